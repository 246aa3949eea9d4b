// Cache blobs, as they come from a ".dorvik-cache" that arrived with a folder: the binary
// property-list check, libplist behind it, and the capture record read from the result.
//
// Input: any bytes (at most 1 MiB).

#include "cache/KWCachePlist.h"
#include "fuzz/fuzz_support.h"
#include "rename/KWCaptureStore.h"

namespace {
constexpr std::size_t kMaxInput = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    std::vector<std::uint8_t> bytes(data, data + size);
    const nlohmann::json blob = KWCacheDictionary(bytes);
    fuzz::check(blob.is_null() || blob.is_object(), "a blob is a dictionary or nothing");
    if (blob.is_null()) return 0;
    fuzz::touch_json(blob);
    // What was read can be written back as the cache writes it (a hostile blob's texts need
    // not be valid UTF-8, so it need not read back alike).
    if (auto again = KWCachePlist(blob)) fuzz::touch(std::span<const std::uint8_t>(*again));
    if (auto capture = KWCaptureFromData("/photos/IMG_0001.CR2", bytes)) {
        fuzz::touch(capture->camera);
        fuzz::touch(capture->cameraName);
        fuzz::touch(capture->serial);
        fuzz::touch(capture->originalTime);
    }
    return 0;
}
