// The whole preview finder on a file: the fast path, the TIFF directory walk, the RAF
// header candidate and the byte scan, in both modes.
//
// Input: the file's bytes (at most 1 MiB), written into one memory file per process
// (memfd) that the finder opens as /proc/self/fd/N, so no disk file is involved. Every
// preview found must be a stream that validates by itself in memory with the same size
// (which also compares the byte scan's streaming window with the in-memory reader), and
// must be bytes of the file. The core writes no logs, so there is nothing to mute.

#include "core/kw.h"
#include "core/preview.h"
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

struct MemoryFile {
    int fd = -1;
    std::string path;
};

const MemoryFile& memory_file() {
    static const MemoryFile file = [] {
        MemoryFile f;
        f.fd = ::memfd_create("kw-fuzz-preview", MFD_CLOEXEC);
        fuzz::check(f.fd >= 0, "memfd_create");
        f.path = "/proc/self/fd/" + std::to_string(f.fd);
        return f;
    }();
    return file;
}

void write_file(int fd, std::span<const std::uint8_t> bytes) {
    fuzz::check(::ftruncate(fd, 0) == 0, "ftruncate");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        fuzz::check(n > 0, "pwrite");
        done += static_cast<std::size_t>(n);
    }
}

// A found preview: a whole valid stream of the stated size, taken from the file.
void check_preview(std::span<const std::uint8_t> file, std::span<const std::uint8_t> bytes,
                   std::uint32_t width, std::uint32_t height, std::uint32_t orientation) {
    fuzz::touch(bytes);
    auto stream = preview::jpeg(bytes);
    fuzz::check(stream.has_value(), "a preview validates in memory");
    fuzz::check(stream->end == bytes.size(), "a preview ends at its EOI");
    fuzz::check(stream->width == width && stream->height == height, "a preview has its frame's size");
    fuzz::check(orientation <= 8, "display orientation 0-8");
    fuzz::check(::memmem(file.data(), file.size(), bytes.data(), bytes.size()) != nullptr,
                "a preview is bytes of the file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const MemoryFile& file = memory_file();
    std::span<const std::uint8_t> bytes(data, size);
    write_file(file.fd, bytes);

    // Both modes: the C++ entry for the full one, the C boundary (record and free) for
    // thumbnails.
    if (auto image = preview::preview_for_path(file.path.c_str(), preview::Mode::full))
        check_preview(bytes, image->bytes.span(), image->width, image->height, image->orientation);
    if (PreviewImage* record = kw_thumbnail_preview(file.path.c_str())) {
        check_preview(bytes, {record->bytes, record->length}, record->width, record->height,
                      record->orientation);
        kw_preview_free(record);
    }

    fuzz::check(preview::read_tiff_orientation(file.path.c_str()) <= 8, "file orientation 0-8");

    auto header = bytes.first(std::min<std::size_t>(size, preview::kHeaderBytes));
    auto walk = preview::embedded::walk_tiff(file.fd, header, size);
    fuzz::check(walk.orientation <= 8, "walk orientation 0-8");
    fuzz::check(walk.candidates.size() <= 2 * static_cast<std::size_t>(preview::kMaxDirectories),
                "at most two candidates per directory");
    auto ordered = walk.candidates;
    preview::embedded::order(ordered, preview::Mode::thumbnail);
    fuzz::check(std::is_sorted(ordered.begin(), ordered.end(),
                               [](const auto& a, const auto& b) { return a.length < b.length; }),
                "thumbnail candidates shortest first");

    // The streaming window over the file validates exactly as the bytes in memory do.
    preview::FileWindow window(file.fd);
    int hits = 0;
    for (std::size_t i = 0; i + 3 <= size && hits < 4; ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
        ++hits;
        window.reset(i, size - i);
        auto streamed = preview::jpeg(window);
        fuzz::check(!window.failed(), "window reads inside the file succeed");
        auto in_memory = preview::jpeg(bytes.subspan(i));
        fuzz::check(streamed.has_value() == in_memory.has_value() &&
                        (!streamed || (streamed->end == in_memory->end && streamed->width == in_memory->width &&
                                       streamed->height == in_memory->height &&
                                       streamed->orientation == in_memory->orientation)),
                    "the window validates as memory does");
    }
    return 0;
}
