/*
 * Supports adding photos to a gallery that is already published. Publishing a folder leaves a
 * record in the defaults, which later yields a suggested gallery; the menu puts that gallery first
 * and the summary line points to it. Once a target is chosen, the inspection in the panel state
 * tells which photos the gallery already has and which names are taken. The transform uses it to
 * drop duplicates, give free download names and sort the rest, and it takes effect only while the
 * inspection belongs to the draft's current target.
 */
#include "gallery/wizard/KWGalleryAppendFlow.h"

#include "core/catalog.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"

#include <algorithm>
#include <set>

namespace {

using nlohmann::json;

// A non-object, a missing key and a value of another type all read as empty, so callers can pass
// unchecked json.
std::string stringMember(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Changes ASCII letters alone, 'A' (65) to 'a' (97). Bytes of UTF-8 letters stay as they are, so
// names that differ in the case of an accented letter count as different.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// "a/b.jpg" gives "b.jpg"; a path without a slash is returned whole.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

KWGalleryAppendSummary colour(std::string text, double r, double g, double b, double a) {
    return {std::move(text), r, g, b, a};
}

KWGalleryAppendSummary white(std::string text, double alpha) { return colour(std::move(text), 1, 1, 1, alpha); }

}  // namespace

// Recording and suggesting both build their key here and must go on doing so, or a recorded folder
// would not be found again. An empty folder gives an empty key, which both take as nothing to
// remember.
std::string KWGalleryPublishedFolderDefaultsKey(const std::string& folder) {
    if (folder.empty()) return {};
    std::string prefix = "GalleryPublishedFolder:";
    if (KWGalleryLocalMode()) {
        // Test runs against a local service keep their own memory: a gallery of one service
        // or storage root is never suggested against another.
        prefix += KWGalleryServiceOrigin().value_or(std::string()) + ":" +
                  KWGalleryStorage::root().value_or(std::string()) + ":";
    }
    return prefix + kw::paths::standardized(folder);
}

// Needs the folder, the server id and the URL, since a record without them could not lead back to
// the gallery. The key depends on the folder, so publishing it again replaces the earlier record.
bool KWGalleryRecordPublishedFolder(const KWGalleryDraft& draft, const std::string& publishedURL) {
    if (draft.sourceFolder().empty() || draft.serverID().empty() || publishedURL.empty()) return false;
    const std::string key = KWGalleryPublishedFolderDefaultsKey(draft.sourceFolder());
    if (key.empty()) return false;
    kw::Defaults::standard()->setObject(key, json{{"gallery_id", draft.serverID()},
                                                  {"title", draft.title()},
                                                  {"share_url", publishedURL},
                                                  {"expires_at", draft.expiresAt()}});
    return true;
}

KWGalleryFolderSuggestion KWGalleryPublishedFolderSuggestion(const std::string& folder,
                                                             const KWGalleryDraft* existingDraft) {
    // A draft that is itself published answers for its own gallery, and the stored record is not
    // read.
    if (existingDraft && !existingDraft->publishedURL().empty() && !existingDraft->serverID().empty())
        return {existingDraft->serverID(), existingDraft->title()};
    const std::string key = KWGalleryPublishedFolderDefaultsKey(folder);
    if (key.empty()) return {};
    const json entry = kw::Defaults::standard()->objectForKey(key);
    const std::string id = stringMember(entry, "gallery_id");
    // The id is what makes a suggestion; the title may be empty, and the summary line has other
    // words for that case.
    if (id.empty()) return {};
    return {id, stringMember(entry, "title")};
}

std::string KWGalleryAppendItemTitle(const json& gallery, bool suggested) {
    std::string title = stringMember(gallery, "title");
    if (title.empty()) title = "Untitled gallery";
    std::size_t count = 0;
    if (gallery.is_object()) {
        auto ids = gallery.find("ordered_asset_ids");
        if (ids != gallery.end() && ids->is_array()) count = ids->size();
    }
    return std::string(suggested ? "\u2605 " : "") + "Add to: " + title + " (" + std::to_string(count) + " " +
           (count == 1 ? "photo" : "photos") + ")";
}

// The mark is tied to one draft's identifier, so it lapses when the panel holds another draft. The
// empty test keeps an unset mark from matching a draft without an identifier.
bool KWGalleryIsAppendOnlyEntry(const KWGalleryPanelState& state) {
    return !state.appendOnlyDraftID.empty() && state.appendOnlyDraftID == state.draft.identifier();
}

KWGalleryAppendMenu KWGalleryAppendMenuFor(const KWGalleryPanelState& state) {
    KWGalleryAppendMenu menu;
    // This first item has an empty gallery id, so a draft without a target selects it in the loop
    // at the end.
    menu.items.push_back(
        {false, KWGalleryIsAppendOnlyEntry(state) ? "Choose an existing gallery\u2026" : "New gallery", ""});
    const std::string& suggested = state.folderSuggestedGalleryID;
    if (state.activeGalleries.is_array() && !state.activeGalleries.empty()) {
        menu.items.push_back({true, "", ""});
        // Works on a copy, so moving the suggestion forward does not reorder the list in the
        // state.
        std::vector<json> galleries(state.activeGalleries.begin(), state.activeGalleries.end());
        if (!suggested.empty()) {
            auto found = std::find_if(galleries.begin(), galleries.end(),
                                      [&](const json& g) { return stringMember(g, "id") == suggested; });
            // The rotation moves one entry and keeps the order of the others: A, B, C with C
            // suggested becomes C, A, B, where a swap would give C, B, A.
            if (found != galleries.end() && found != galleries.begin()) std::rotate(galleries.begin(), found, found + 1);
        }
        for (const json& gallery : galleries) {
            const std::string id = stringMember(gallery, "id");
            menu.items.push_back({false, KWGalleryAppendItemTitle(gallery, !suggested.empty() && suggested == id), id});
        }
    }
    const std::string& target = state.draft.targetGalleryID();
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        // Separators carry an empty id as well, hence the extra test. If the target is not listed,
        // `selected` keeps the value the menu was created with.
        if (!menu.items[i].separator && menu.items[i].galleryID == target) {
            menu.selected = i;
            break;
        }
    }
    return menu;
}

std::string KWGalleryActiveGalleryTitle(const json& activeGalleries, const std::string& galleryID) {
    if (!activeGalleries.is_array()) return {};
    for (const json& gallery : activeGalleries) {
        if (stringMember(gallery, "id") != galleryID) continue;
        // A match without a string title does not end the search; the loop goes on and the result
        // is empty if nothing better follows.
        auto title = gallery.find("title");
        if (title != gallery.end() && title->is_string()) return title->get<std::string>();
    }
    return {};
}

// Comparing the gallery id means that choosing another target makes the old inspection stale
// without anyone having to clear it.
bool KWGalleryInspectionIsCurrent(const KWGalleryPanelState& state) {
    return KWGalleryIsAppendMode(state) && state.appendInspection.is_object() &&
           stringMember(state.appendInspection, "gallery_id") == state.draft.targetGalleryID();
}

// The order of the tests is the priority of the messages. A running check hides the result of an
// earlier one, and outside append mode a folder suggestion comes before the loading text and the
// general hints.
KWGalleryAppendSummary KWGalleryAppendSummaryFor(const KWGalleryPanelState& state, std::size_t newPhotos) {
    if (KWGalleryIsAppendMode(state)) {
        if (state.checkingAppendDuplicates) return white("Checking duplicates (SHA-256)\u2026", 0.75);
        if (KWGalleryInspectionIsCurrent(state)) {
            std::size_t skipped = 0;
            if (auto it = state.appendInspection.find("skipped_paths");
                it != state.appendInspection.end() && it->is_array())
                skipped = it->size();
            if (newPhotos > 0)
                return colour(std::to_string(newPhotos) + " new \u00B7 " + std::to_string(skipped) +
                                  " already in gallery (skipped) \u00B7 Expiry unchanged",
                              0.62, 0.9, 0.7, 0.95);
            return colour("All selected photos are already in gallery (" + std::to_string(skipped) + " skipped)", 0.95,
                          0.65, 0.45, 0.95);
        }
        return white("New photos sorted by capture time \u00B7 Gallery expiry unchanged.", 0.65);
    }
    if (!state.folderSuggestedGalleryID.empty()) {
        const std::string title =
            state.folderSuggestedGalleryTitle.empty() ? "existing gallery" : state.folderSuggestedGalleryTitle;
        return colour("Folder already shared as \u201C" + title + "\u201D \u2014 pick it to add new photos", 0.86, 0.74,
                      0.46, 0.95);
    }
    if (state.loadingActiveGalleries) return white("Loading your published galleries\u2026", 0.5);
    if (state.activeGalleries.is_array() && !state.activeGalleries.empty())
        return white("Or choose an existing gallery to add only new photos.", 0.52);
    return white("Creates a new client gallery (45-day access).", 0.52);
}

KWGalleryAppendSummary KWGalleryAppendFailureSummary(const std::string& message, const std::string& fallback,
                                                     bool red) {
    // The system red of a dark appearance.
    if (red) return colour(message.empty() ? fallback : message, 1.0, 0.271, 0.227, 1.0);
    return white(message.empty() ? fallback : message, 0.52);
}

// The names in `used` must already be lower case, because only the candidate is lowered here. With
// "img_1.jpg" and "img_1-2.jpg" taken, "IMG_1.jpg" becomes "IMG_1-3.jpg".
std::string KWGalleryUniqueDownloadName(const std::string& base, const std::vector<std::string>& used) {
    const std::set<std::string> taken(used.begin(), used.end());
    if (!taken.count(lowered(base))) return base;
    // The extension is what follows the last "." of the name, unless the name starts with it.
    const std::size_t dot = base.rfind('.');
    // A leading or a trailing dot starts no extension, so a taken ".scan" becomes ".scan-2" and
    // not "-2.scan".
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < base.size();
    const std::string stem = hasExtension ? base.substr(0, dot) : base;
    const std::string extension = hasExtension ? base.substr(dot + 1) : std::string();
    for (std::size_t n = 2;; ++n) {
        std::string name = stem + "-" + std::to_string(n) + (hasExtension ? "." + extension : std::string());
        if (!taken.count(lowered(name))) return name;
    }
}

// Removes the names KWGalleryAppendTransform wrote into the records. Records without one are
// unchanged, and positions in the array stay valid.
void KWGalleryClearDownloadNames(json& assets) {
    if (!assets.is_array()) return;
    for (json& record : assets)
        if (record.is_object()) record.erase("download_name");
}

// Answers positions in `assets`, filtered and sorted, while the array itself keeps its order. It
// does write or erase "download_name" in the records it keeps. Without a current inspection the
// positions come back as they were passed and no record is touched.
std::vector<std::size_t> KWGalleryAppendTransform(const KWGalleryPanelState& state, json& assets,
                                                  const std::vector<std::size_t>& passed,
                                                  const KWGalleryCaptureTime& captureTime) {
    if (!KWGalleryInspectionIsCurrent(state) || !assets.is_array()) return passed;
    const json& inspection = state.appendInspection;
    std::set<std::string> skipped;
    if (auto it = inspection.find("skipped_paths"); it != inspection.end() && it->is_array())
        for (const json& path : *it)
            if (path.is_string()) skipped.insert(path.get<std::string>());
    // File names and display names of the gallery go into one list, in lower case as
    // KWGalleryUniqueDownloadName expects, so a new photo collides with neither.
    std::vector<std::string> used;
    for (const char* key : {"existing_filenames", "existing_display_names"})
        if (auto it = inspection.find(key); it != inspection.end() && it->is_array())
            for (const json& name : *it)
                if (name.is_string()) used.push_back(lowered(name.get<std::string>()));

    struct Kept {
        std::size_t index;
        std::optional<std::int64_t> time;
        std::string fileName;
    };
    std::vector<Kept> kept;
    // Names are given out before the sorting, so the numbers added to equal names follow the order
    // of `passed` and not the capture time.
    for (const std::size_t index : passed) {
        if (index >= assets.size() || !assets[index].is_object()) continue;
        json& record = assets[index];
        const std::string source = stringMember(record, "source");
        if (skipped.count(source)) continue;
        // Removed before the name is worked out, so a name left by an earlier run cannot influence
        // this one.
        record.erase("download_name");
        const std::string own = state.draft.downloadNameForAsset(record);
        const std::string base = own.empty() ? "photo.jpg" : own;
        const std::string name = KWGalleryUniqueDownloadName(base, used);
        // Each name given out is taken from then on: two new photos both called "a.jpg" become
        // "a.jpg" and "a-2.jpg" when the gallery has neither.
        used.push_back(lowered(name));
        // Stored only when it differs from the record's own name. That includes a record with no
        // name of its own, which gets "photo.jpg" or a numbered form of it.
        if (name != own) record["download_name"] = name;
        // The capture time callback may be unset; the photo then has no time and the file name is
        // what it is sorted by.
        kept.push_back({index, captureTime ? captureTime(source) : std::nullopt, fileNameOf(source)});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.time && b.time && *a.time != *b.time) return *a.time < *b.time;
        return catalog::natural_less(a.fileName, b.fileName);
    });
    std::vector<std::size_t> order;
    order.reserve(kept.size());
    for (const Kept& k : kept) order.push_back(k.index);
    return order;
}
