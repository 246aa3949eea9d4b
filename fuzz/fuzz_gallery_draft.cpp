// A gallery draft's "draft.json", as it may come from another machine or a sync folder:
// read through the validator; a draft it accepts is saved, read and saved again, and both
// saved files must be the same, every photo it kept must pass the source check of reading,
// and the draft must start paused.
//
// Input: any bytes (at most 1 MiB), written as the "draft.json" of a fresh draft folder
// whose photos folder beside it holds a few real files.

#include "gallery/prep/KWGalleryDraft.h"
#include "fuzz/fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1u << 20;

struct Place {
    std::string root, draft, json;
};

// The process's scratch folder: the draft folder and "photos" beside it
// ("/tmp/.../photos/a.jpg", "b.CR2", "b.jpg", "c.tif", and the link "l.jpg").
const Place& place() {
    static const Place made = [] {
        const std::string root = fuzz::process_folder("kw-fuzz-draft");
        Place place = {root, root + "/draft", root + "/draft/draft.json"};
        fuzz::check(KWGalleryMakeDraftFolder(place.draft).ok(), "the draft folder");
        ::mkdir((root + "/photos").c_str(), 0700);
        for (const char* name : {"a.jpg", "b.CR2", "b.jpg", "c.tif"}) fuzz::write_whole(root + "/photos/" + name, name);
        ::symlink((root + "/photos/a.jpg").c_str(), (root + "/photos/l.jpg").c_str());
        return place;
    }();
    return made;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const Place& p = place();
    fuzz::write_whole(p.json, fuzz::text_of(data, size));
    auto read = KWGalleryDraft::openDirectory(p.draft);
    if (!read) {
        fuzz::touch(read.error().message);
        fuzz::check(read.error().message == KWGalleryDamagedDraftMessage ||
                        read.error().message == KWGalleryNotADraftMessage,
                    "a refusal names the draft's two messages only");
        fuzz::check(readAll(p.json) == fuzz::text_of(data, size), "a refused draft is left as it was");
        return 0;
    }
    KWGalleryDraft& draft = *read;
    fuzz::check(draft.status() == "paused", "a read draft is paused");
    fuzz::check(draft.deliveryState() != "uploading", "an interrupted upload reads as paused");
    fuzz::check(draft.assets().size() <= KWGalleryAssetLimit, "at most 10,000 photos");
    for (const nlohmann::json& asset : draft.assets()) {
        const std::string source = asset.at("source").get<std::string>();
        fuzz::check(KWGalleryAcceptableSource(source, p.draft, KWSourcePresence::mayBeMissing),
                    "every photo passes the source check");
        fuzz::touch(draft.downloadNameForAsset(asset));
        fuzz::check(KWGalleryIsDownloadName(draft.downloadNameForAsset(asset)) ||
                        draft.downloadNameForAsset(asset).empty(),
                    "download names name one file");
        if (auto master = draft.outputPathForAsset(asset, false)) fuzz::touch(*master);
        if (auto preview = draft.outputPathForAsset(asset, true))
            fuzz::check(preview->rfind(p.draft + "/previews/", 0) == 0, "previews stay in the draft folder");
    }
    fuzz::check(draft.serverID().empty() || KWGalleryIsServiceGalleryID(draft.serverID()), "the gallery id");
    fuzz::check(draft.printCreditDays() >= 1 && draft.printCreditDays() <= KWGalleryCreditDaysLimit, "gift days");
    fuzz::check(draft.printCreditMinor() >= 0 && draft.printCreditMinor() <= KWGalleryCreditMinorLimit, "gift credit");
    if (!draft.save().ok()) return 0;
    const std::string first = readAll(p.json);
    auto again = KWGalleryDraft::openDirectory(p.draft);
    fuzz::check(again.ok(), "a saved draft reads back");
    fuzz::check(again->save().ok(), "and saves again");
    fuzz::check(readAll(p.json) == first, "saving what was read writes the same file");
    return 0;
}
