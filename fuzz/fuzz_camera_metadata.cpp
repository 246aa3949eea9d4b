// The camera metadata readers: JPEG metadata properties, the Xiaomi identity and embedded
// preview, the completion of camera properties and the primary JPEG data of a file.
//
// Input: any bytes (at most 4 MiB), written as a JPEG file.

#include "fuzz/fuzz_support.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <unistd.h>

#include <string>

namespace {

constexpr std::size_t kMaxInput = 4u << 20;

const std::string& folder() {
    static const std::string made = fuzz::process_folder("kw-fuzz-metadata");
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string path = folder() + "/photo.jpg";
    fuzz::write_whole(path, fuzz::text_of(data, size));
    const auto properties = KWJPEGMetadataProperties(path);
    if (properties) fuzz::touch_json(*properties);
    if (auto identity = KWXiaomiIdentity(path)) fuzz::touch_json(*identity);
    const nlohmann::json completed = KWCompleteCameraProperties(path, properties.value_or(nlohmann::json::object()));
    fuzz::touch_json(completed);
    if (const auto tiff = completed.find("{TIFF}"); tiff != completed.end() && tiff->is_object())
        for (const auto& [key, value] : tiff->items())
            if (auto text = KWMetadataText(value)) fuzz::touch(*text);
    if (auto preview = KWXiaomiEmbeddedPreview(path)) {
        fuzz::check(preview->size() <= size, "a preview lies inside its file");
        fuzz::touch(*preview);
    }
    if (auto primary = KWJPEGPrimaryImageData(path)) {
        fuzz::check(primary->size() <= size, "the primary image lies inside its file");
        fuzz::touch(*primary);
    }
    ::unlink(path.c_str());
    return 0;
}
