/*
 * Gives decoders one view of image bytes that come either from an open regular file or from
 * memory. openPath and fromBytes build the object, and from then on the validity of fd_ decides
 * whether read and head call pread or copy from bytes_. File bytes stay on disk until all() loads
 * them once under mutex_; it then also updates size_, which the other methods use as their bound.
 */
#include "platform/imaging/input.h"

#include "platform/imaging/ImageError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kw::imaging::detail {

kw::Result<std::shared_ptr<Input>> Input::openPath(const std::string& path) {
    // open() stops at the first NUL, so a name with one inside would open a different, shorter
    // path.
    if (path.find('\0') != std::string::npos) return kw::os_error(EINVAL);
    // O_NONBLOCK: a FIFO or device carrying a photo name must not stall the caller; it is
    // refused below, and on a regular file the flag changes nothing.
    kw::files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return kw::os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return kw::os_error(errno);
    if (S_ISDIR(st.st_mode)) return kw::os_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return imageError(ImageError::UnknownFormat);
    auto input = std::make_shared<Input>();
    input->path_ = path;
    input->fd_ = std::move(fd);
    input->size_ = static_cast<std::uint64_t>(st.st_size);
    return input;
}

std::shared_ptr<Input> Input::fromBytes(QByteArray bytes) {
    auto input = std::make_shared<Input>();
    input->size_ = static_cast<std::uint64_t>(bytes.size());
    input->bytes_ = std::move(bytes);
    // bytes_ is already complete, so all() returns it and never reaches pread with the invalid
    // descriptor.
    input->loaded_ = true;
    return input;
}

bool Input::read(std::uint64_t offset, void* into, std::size_t length) const {
    // Subtracting after the offset check avoids the overflow that offset + length could have: with
    // size_ 100 and offset 90, a length of 20 is compared with 10 and refused.
    if (offset > size_ || length > size_ - offset) return false;
    if (length == 0) return true;
    if (!fd_.valid()) {
        std::memcpy(into, bytes_.constData() + offset, length);
        return true;
    }
    return kw::files::pread_exact(fd_.get(), into, length, offset);
}

QByteArray Input::head(std::size_t length) const {
    const std::uint64_t n = std::min<std::uint64_t>(length, size_);
    if (!fd_.valid()) return bytes_.left(static_cast<qsizetype>(n));
    QByteArray out(static_cast<qsizetype>(n), Qt::Uninitialized);
    // A file that shrank since it was opened reads short; keep what is there.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_.get(), out.data() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.truncate(static_cast<qsizetype>(got));
    return out;
}

QByteArray Input::headView(std::size_t length) const {
    if (fd_.valid()) return head(length);
    const std::uint64_t n = std::min<std::uint64_t>(length, size_);
    return QByteArray::fromRawData(bytes_.constData(), static_cast<qsizetype>(n));
}

kw::Result<QByteArray> Input::all() {
    std::lock_guard lock(mutex_);
    if (loaded_) return bytes_;
    if (size_ > kMaxWholeFileBytes) return imageError(ImageError::TooLarge);
    QByteArray out(static_cast<qsizetype>(size_), Qt::Uninitialized);
    std::size_t got = 0;
    while (got < size_) {
        const ssize_t r = ::pread(fd_.get(), out.data() + got, size_ - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return kw::os_error(errno);
        if (r == 0) break;  // the file shrank: the decoders see a truncated file
        got += static_cast<std::size_t>(r);
    }
    out.truncate(static_cast<qsizetype>(got));
    // Later bounds checks go by the bytes actually obtained: a file that shrank from 100 to 60
    // bytes reports 60 from here on.
    size_ = got;
    bytes_ = out;
    loaded_ = true;
    return bytes_;
}

}  // namespace kw::imaging::detail
