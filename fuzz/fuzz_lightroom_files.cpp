// The Lightroom Classic hand-off files as the application reads them from its "Transfers"
// folder: a request, its result, the sources list and the ".quillmar-share" file of one
// hand-off, and "Plugin.json" in the hand-off root, each through the bounded reader; then
// the questions asked of them (the pending request, the result's state, whether a request
// still uses a copy, the share intake and the unacknowledged shares).
//
// Input (at most 256 KiB): up to five parts separated by NUL bytes, in the order request,
// result, sources, share file, Plugin.json. "$R" in a part stands for the hand-off root.
// Each fuzzer process makes its own hand-off root (QUILLMAR_LIGHTROOM_ROOT) with one photo,
// rewrites the five files for every input and removes the root at exit.

#include "fuzz/fuzz_support.h"
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomRequest.h"
#include "lightroom/KWLightroomShare.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 256u << 10;
constexpr const char* kId = "0F3C2A1B-1111-4222-8333-444455556666";

const std::string& root() {
    static const std::string made = [] {
        const std::string path = fuzz::process_folder("kw-fuzz-lightroom");
        std::filesystem::create_directories(path + "/Transfers");
        std::filesystem::create_directories(path + "/Exports");
        fuzz::write_whole(path + "/IMG_0001.CR3", "raw");
        ::setenv("QUILLMAR_LIGHTROOM_ROOT", path.c_str(), 1);
        return path;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string& r = root();
    std::vector<std::string> parts;
    fuzz::split(fuzz::text_of(data, size), '\0', [&](std::string_view part) {
        if (parts.size() < 5) parts.push_back(fuzz::expanded(part, {{'R', r}}));
    });
    parts.resize(5);
    const std::string id = kId;
    const std::string files[5] = {KWTransferURL(id + ".request.json"), KWLightroomResultURL(id),
                                  KWTransferURL(id + ".sources.json"), KWTransferURL(id + ".quillmar-share"),
                                  KWLightroomRootEntry("Plugin.json")};
    for (int i = 0; i < 5; ++i) fuzz::write_whole(files[i], parts[static_cast<std::size_t>(i)]);
    ::unlink(KWLightroomAcknowledgementURL(id).c_str());

    for (const std::string& file : files) {
        const nlohmann::json value = KWReadTransfer(file);
        fuzz::check(value.is_null() || value.is_object(), "a hand-off file reads as an object or nothing");
        fuzz::touch_json(value);
    }
    if (auto pending = KWPendingLightroomRequest()) fuzz::check(KWIsUUIDString(*pending), "a pending request's id");
    fuzz::touch(KWLightroomResultState(id));
    (void)KWLightroomRequestsReferenceCopy(r + "/IMG_0001.CR3");
    const KWLightroomShareIntake intake = KWCheckLightroomShare(files[3], [](const std::string&) { return false; });
    if (intake.notice) fuzz::touch(*intake.notice);
    if (intake.share && !intake.notice) {
        fuzz::check(KWIsUUIDString(intake.identifier), "an accepted hand-off names its id");
        fuzz::touch(intake.folder);
    }
    for (const std::string& share : KWUnacknowledgedLightroomShares()) fuzz::touch(share);
    return 0;
}
