// The camera metadata readers: JPEG metadata properties, the Xiaomi identity and embedded
// preview, the completion of camera properties and the primary JPEG data of a file.
//
// Input: any bytes (at most 4 MiB), written as a JPEG file.

#include "fuzz/fuzz_support.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 4u << 20;

// A scratch folder removed when the process ends.
struct Scratch {
    std::string path;
    Scratch() {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/kw-fuzz-metadata-XXXXXX";
        fuzz::check(::mkdtemp(path.data()) != nullptr, "a scratch folder");
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& folder() {
    static const Scratch scratch;
    return scratch.path;
}

void touch(const nlohmann::json& value) {
    fuzz::touch(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string path = folder() + "/photo.jpg";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto properties = KWJPEGMetadataProperties(path);
    if (properties) touch(*properties);
    if (auto identity = KWXiaomiIdentity(path)) touch(*identity);
    const nlohmann::json completed = KWCompleteCameraProperties(path, properties.value_or(nlohmann::json::object()));
    touch(completed);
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
