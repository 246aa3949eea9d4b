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

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 256u << 10;
constexpr const char* kId = "0F3C2A1B-1111-4222-8333-444455556666";

void write_whole(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::check(fd >= 0, "open for writing");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        fuzz::check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

const std::string& root() {
    static const std::string& made = *[] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kw-fuzz-lightroom-XXXXXX").string();
        fuzz::check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
        auto* path = new std::string(pattern);
        std::filesystem::create_directories(*path + "/Transfers");
        std::filesystem::create_directories(*path + "/Exports");
        write_whole(*path + "/IMG_0001.CR3", "raw");
        ::setenv("QUILLMAR_LIGHTROOM_ROOT", path->c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(root(), ignored);
        });
        return path;
    }();
    return made;
}

std::string expanded(std::string_view text, const std::string& r) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == 'R') {
            out += r;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void touch_json(const nlohmann::json& value) {
    fuzz::touch(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string& r = root();
    std::vector<std::string> parts;
    fuzz::split(fuzz::text_of(data, size), '\0', [&](std::string_view part) {
        if (parts.size() < 5) parts.push_back(expanded(part, r));
    });
    parts.resize(5);
    const std::string id = kId;
    const std::string files[5] = {KWTransferURL(id + ".request.json"), KWLightroomResultURL(id),
                                  KWTransferURL(id + ".sources.json"), KWTransferURL(id + ".quillmar-share"),
                                  KWLightroomRootEntry("Plugin.json")};
    for (int i = 0; i < 5; ++i) write_whole(files[i], parts[static_cast<std::size_t>(i)]);
    ::unlink(KWLightroomAcknowledgementURL(id).c_str());

    for (const std::string& file : files) {
        const nlohmann::json value = KWReadTransfer(file);
        fuzz::check(value.is_null() || value.is_object(), "a hand-off file reads as an object or nothing");
        touch_json(value);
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
