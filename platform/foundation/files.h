#pragma once

#include "platform/foundation/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kw::files {

/// Moves `from` to `to` atomically without ever replacing an existing `to`.
/// Fails with EEXIST when `to` is taken. Uses renameat2(RENAME_NOREPLACE); on file
/// systems without it, link() then unlink(), which is just as exclusive. Never a plain
/// rename(). A path holding a NUL byte is refused with EINVAL.
Status rename_exclusive(const std::string& from, const std::string& to);

/// rename_exclusive() of the entry `from` in the folder descriptor `from_dir` to `to` in
/// `to_dir` (AT_FDCWD for either means the current folder), so that the names are looked
/// up in folders already opened and checked, not by walking their paths again.
Status rename_exclusive_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

/// renameat2(RENAME_NOREPLACE) alone, for folders: a folder cannot be linked, so where the
/// file system refuses the exclusive rename this fails with EINVAL (or ENOSYS) and never
/// falls back to a rename that could replace.
Status rename_directory_exclusive(const std::string& from, const std::string& to);

/// fsync() of an open descriptor, retried when interrupted.
Status sync_descriptor(int fd);

/// Opens `path` read-only and fsyncs it (a file or a folder).
Status sync_path(const std::string& path);

/// Flushes the folder that holds `path`, so that a new name in it survives a crash.
Status sync_parent(const std::string& path);

/// The folder part of `path` ("." when it has none, "/" for entries of the root).
std::string parent_of(const std::string& path);

/// `name` inside `folder`: one "/" between them, none added when `folder` ends in one.
std::string join(std::string_view folder, std::string_view name);

/// A descriptor closed when the guard goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

/// How the last component of a path is opened.
enum class Links {
    /// A symbolic link is followed (the settings file may be a link kept by the user).
    follow,
    /// A symbolic link is refused (ELOOP): journals are only ever files of our own.
    refuse,
};

/// What reading a file gave.
struct RegularFile {
    enum class State {
        /// Nothing at the path (ENOENT).
        missing,
        /// It could not be opened or read (no permission, a link refused, an I/O error):
        /// `osCode` says why.
        unreadable,
        /// Something other than a regular file (a FIFO, a device, a folder): never read.
        notRegular,
        /// A regular file larger than the bounds: not read.
        tooLarge,
        /// `bytes` holds the whole file.
        read,
    };
    State state = State::missing;
    int osCode = 0;
    std::string bytes;
};

/// Reads the whole regular file at `path` within `maxBytes`. The open uses O_NONBLOCK, so
/// a FIFO without a writer (or a device) answers at once, and is then refused as not
/// regular; a file that grows past the bound while it is read is `tooLarge`.
RegularFile read_regular(const std::string& path, std::size_t maxBytes, Links links);

/// read() that retries EINTR; returns the byte count or -1 with errno set.
long read_retrying(int fd, void* buffer, unsigned long size);

/// Writes all of `size` bytes, retrying EINTR and short writes.
Status write_all(int fd, const void* buffer, unsigned long size);

/// pread() of exactly `size` bytes at `offset`; false on a failed or short read.
bool pread_exact(int fd, void* buffer, unsigned long size, unsigned long long offset);

}  // namespace kw::files
