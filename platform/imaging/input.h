#pragma once

#include "platform/foundation/files.h"
#include "platform/foundation/result.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kw::imaging::detail {

/// Files larger than this are never read whole into memory (decoders that need all bytes
/// refuse them with TooLarge; libtiff and LibRaw read such files by offset instead).
inline constexpr std::uint64_t kMaxWholeFileBytes = 1ull << 30;

/// The bytes behind an ImageSource: an open descriptor read by offset, or bytes in memory.
/// Reads are positional, so one Input may be shared by the decoders of one source.
class Input {
public:
    static kw::Result<std::shared_ptr<Input>> openPath(const std::string& path);
    static std::shared_ptr<Input> fromBytes(QByteArray bytes);

    /// The path it was opened from, empty for bytes.
    const std::string& path() const { return path_; }
    /// The open descriptor, -1 for bytes.
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }
    bool inMemory() const { return !fd_.valid(); }

    /// Exactly `length` bytes at `offset`; false when they are not all there.
    bool read(std::uint64_t offset, void* into, std::size_t length) const;

    /// Up to the first `length` bytes.
    QByteArray head(std::size_t length) const;

    /// The same bytes, for reading at once: where the input is in memory they are not
    /// copied, so the result is valid only while this input lives and is never kept.
    QByteArray headView(std::size_t length) const;

    /// All bytes, read once and kept (TooLarge above kMaxWholeFileBytes).
    kw::Result<QByteArray> all();

private:
    std::string path_;
    kw::files::Fd fd_;
    std::uint64_t size_ = 0;
    std::mutex mutex_;
    QByteArray bytes_;
    bool loaded_ = false;
};

}  // namespace kw::imaging::detail
