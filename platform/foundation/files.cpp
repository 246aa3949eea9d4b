/*
 * Wraps the POSIX file calls: exclusive renames, flushing, path handling, and reads and writes of
 * whole buffers. Failures come back as a Status built from errno or, from read_regular(), as a
 * state with osCode. The loops around read, write, pread and fsync start again on EINTR.
 * read_regular() opens first and then checks type and size on the open descriptor, so the checks
 * and the bytes concern one file even if the name is replaced meanwhile.
 */
#include "platform/foundation/files.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw::files {

namespace {

// c_str() ends at the first NUL for the kernel, so "a\0b" would act on the file "a".
bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Status rename_exclusive(const std::string& from, const std::string& to) {
    return rename_exclusive_at(AT_FDCWD, from, AT_FDCWD, to);
}

Status rename_exclusive_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return os_error(EINVAL);
    if (::syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // EINVAL and ENOSYS alone lead to the fallback; EEXIST and the rest are answered as they are.
    // A folder that gets there still fails, since linkat() does not link folders.
    if (err != EINVAL && err != ENOSYS) return os_error(err);
    // The file system cannot rename exclusively: link() refuses an existing name just as
    // strictly, and the source name is dropped only once the new one exists.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return os_error(errno);
    // At this point both names lead to the same file. When the old one cannot be dropped the new
    // one is taken back, and errno is saved first because the second unlinkat() may overwrite it.
    if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
        err = errno;
        ::unlinkat(to_dir, to.c_str(), 0);
        return os_error(err);
    }
    return {};
}

Status rename_directory_exclusive(const std::string& from, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return os_error(EINVAL);
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return os_error(errno);
}

Status sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

Status sync_path(const std::string& path) {
    // Linux accepts fsync() on a read-only descriptor, which lets this serve folders too: they
    // cannot be opened for writing.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return os_error(errno);
    return sync_descriptor(fd.get());
}

// Works on the text alone: "a.jpg" gives ".", "/a" gives "/", "/a/b" gives "/a". A trailing slash
// counts as a separator, so "/a/b/" gives "/a/b".
std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // An empty folder also gets the slash, so join("", "x") is "/x", a name in the root and not in
    // the current folder.
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

Status sync_parent(const std::string& path) { return sync_path(parent_of(path)); }

Fd& Fd::operator=(Fd&& other) noexcept {
    // release() leaves `other` at -1, so a single guard closes the descriptor; reset() closes the
    // one held here before.
    if (this != &other) reset(other.release());
    return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::reset(int fd) {
    // `fd` must not be the number already held, since that one is closed before the new one is
    // stored.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

long read_retrying(int fd, void* buffer, unsigned long size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

Status write_all(int fd, const void* buffer, unsigned long size) {
    auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        // A short write moves on by what was taken: 4 of 10 bytes written leaves 6 to go from p +
        // 4.
        p += n;
        size -= static_cast<unsigned long>(n);
    }
    return {};
}

bool pread_exact(int fd, void* buffer, unsigned long size, unsigned long long offset) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // End of file before `size` bytes. The buffer may be partly filled by then, and errno does
        // not describe this case.
        if (n == 0) return false;
        p += n;
        size -= static_cast<unsigned long>(n);
        offset += static_cast<unsigned long long>(n);
    }
    return true;
}

RegularFile read_regular(const std::string& path, std::size_t maxBytes, Links links) {
    RegularFile text;
    if (path.empty() || path.find('\0') != std::string::npos) {
        text.state = RegularFile::State::unreadable;
        text.osCode = EINVAL;
        return text;
    }
    // O_NONBLOCK: a FIFO in place of the file would otherwise hold the open until some
    // writer appears; on a regular file the flag changes nothing.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    // Concerns the last component only; links among the folders leading to it are still followed.
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    Fd fd(::open(path.c_str(), flags));
    if (!fd.valid()) {
        text.osCode = errno;
        // ENOENT also stands for a missing folder on the way and, when links are followed, for a
        // link whose target is gone.
        text.state = errno == ENOENT ? RegularFile::State::missing : RegularFile::State::unreadable;
        return text;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        text.osCode = errno;
        text.state = RegularFile::State::unreadable;
        return text;
    }
    if (!S_ISREG(st.st_mode)) {
        text.state = RegularFile::State::notRegular;
        return text;
    }
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        text.state = RegularFile::State::tooLarge;
        return text;
    }
    text.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const long got = read_retrying(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            text.osCode = errno;
            text.state = RegularFile::State::unreadable;
            text.bytes.clear();
            return text;
        }
        if (got == 0) break;
        // The size from fstat() is only a snapshot, so the bound is checked again before each
        // append. With maxBytes 100, a file of 90 bytes that grows to 120 ends as tooLarge;
        // exactly 100 bytes is accepted.
        if (text.bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            text.state = RegularFile::State::tooLarge;
            text.bytes.clear();
            return text;
        }
        text.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    text.state = RegularFile::State::read;
    return text;
}

}  // namespace kw::files
