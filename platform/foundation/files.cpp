#include "platform/foundation/files.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw::files {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Status rename_exclusive(const std::string& from, const std::string& to) {
    return rename_exclusive_at(AT_FDCWD, from, AT_FDCWD, to);
}

Status rename_exclusive_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
    if (has_nul(from) || has_nul(to)) return os_error(EINVAL);
    if (::syscall(SYS_renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return os_error(err);
    // The file system cannot rename exclusively: link() refuses an existing name just as
    // strictly, and the source name is dropped only once the new one exists.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return os_error(errno);
    if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
        err = errno;
        ::unlinkat(to_dir, to.c_str(), 0);
        return os_error(err);
    }
    return {};
}

Status sync_descriptor(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return {};
}

Status sync_path(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return os_error(errno);
    return sync_descriptor(fd.get());
}

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string join(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

Status sync_parent(const std::string& path) { return sync_path(parent_of(path)); }

Fd& Fd::operator=(Fd&& other) noexcept {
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
        if (n == 0) return false;
        p += n;
        size -= static_cast<unsigned long>(n);
        offset += static_cast<unsigned long long>(n);
    }
    return true;
}

}  // namespace kw::files
