/*
 * Keeps two JSON lists of photos in step: the full chosen list in the panel state and the filtered
 * one in the draft. Adding photos grows the full list, then rebuilds the draft's list from it
 * through the pick and star filter and settles the cover. Moves and removals run the other way:
 * the draft changes first and the full list repeats the change by id, because the two lists'
 * indices differ while a filter hides photos. The other functions read that state and turn it into
 * segments, texts and badges for the filter card, toolbar and cells.
 */
#include "gallery/wizard/KWGalleryPhotos.h"

#include "core/catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

namespace {

// A missing key, a value that is not a string and a record that is not an object all read as "",
// so callers treat "" as "has none" and cannot tell these cases apart.
std::string string_of(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text beyond 255 bytes is cut off, so use it for short texts only. The values go straight to
// snprintf: each must match its conversion, such as std::size_t with %zu, and a std::string cannot
// be passed.
std::string formatted(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

const char* photos_word(std::size_t count) { return count == 1 ? "photo" : "photos"; }

// The common gate of the functions that change the photos. It does not look at a running
// preparation or upload; adding photos checks those itself.
bool may_edit_photos(const KWGalleryPanelState& state) {
    return state.step == KWGalleryStepPhotos && !state.signingIn;
}

// Answers the first match, or -1. An empty `id` would match a record that has no id, so callers
// that may hold an empty id must test for it separately.
std::ptrdiff_t index_of_id(const nlohmann::json& list, const std::string& id) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (string_of(list[i], "id") == id) return std::ptrdiff_t(i);
    return -1;
}

}  // namespace

KWGalleryPhotoMarks KWGalleryMarksOfAsset(const nlohmann::json& asset, const KWGalleryMarksLookup& lookup) {
    const std::string source = string_of(asset, "source");
    if (source.empty() || !lookup) return {};
    KWGalleryPhotoMarks marks = lookup(source);
    // A stored rating outside the range still lands on a star filter: -1 becomes 0 and counts as
    // unrated, 7 becomes 5 and passes "5★".
    marks.rating = std::clamp(marks.rating, 0, 5);
    return marks;
}

bool KWGalleryPhotoFilterActive(const KWGalleryPanelState& state) {
    return state.filterPickedOnly || state.filterStars != 0;
}

// Both filters must agree: with the pick filter on and `stars` 3, a picked photo rated 3 passes, a
// picked one rated 2 and an unpicked one rated 5 do not.
bool KWGalleryPhotoMatchesFilter(bool pickedOnly, int stars, const KWGalleryPhotoMarks& marks) {
    if (pickedOnly && !marks.picked) return false;
    if (stars < 0) return marks.rating == 0;
    if (stars >= 1) return marks.rating >= stars;
    return true;
}

// Segment 1 is taken by "only unrated", so star counts sit one higher: 0 gives 0, -1 gives 1, 3
// gives 4, and 5 or more gives 6.
int KWGalleryStarSegmentForFilter(int filterStars) {
    if (filterStars == 0) return 0;
    if (filterStars < 0) return 1;
    return std::min(filterStars, 5) + 1;
}

// The inverse of KWGalleryStarSegmentForFilter: segment 4 gives 3 and segment 6 gives 5. Segments
// past the end also give 5.
int KWGalleryStarFilterForSegment(int segment) {
    if (segment <= 0) return 0;
    if (segment == 1) return -1;
    return std::min(segment - 1, 5);
}

const std::vector<std::string>& KWGalleryStarSegmentLabels() {
    // The position in this list is the segment number, so the order must match the two conversions
    // above: index 2, "1★+", stands for filter value 1.
    static const std::vector<std::string> labels = {"All",       "0\u2605",  "1\u2605+", "2\u2605+",
                                                    "3\u2605+", "4\u2605+", "5\u2605"};
    return labels;
}

nlohmann::json& KWGalleryEnsureSourceAssets(KWGalleryPanelState& state) {
    // An empty list beside a draft with photos has not been made yet.
    if (!state.sourceAssets.is_array() || (state.sourceAssets.empty() && !state.draft.assets().empty())) {
        const nlohmann::json& assets = state.draft.assets();
        // This is a copy, not a view: later changes to the draft's list do not reach it, which is
        // why moves and removals are repeated here by id.
        state.sourceAssets = assets.is_array() ? assets : nlohmann::json::array();
    }
    return state.sourceAssets;
}

void KWGalleryApplyPhotoFilters(KWGalleryPanelState& state, const KWGalleryMarksLookup& marks,
                                const KWGalleryAppendReduction& appendTransform) {
    nlohmann::json& source = KWGalleryEnsureSourceAssets(state);
    // The draft's records are the ones preparation and append mode write into; the
    // unfiltered list takes them over so that rebuilding from it keeps what they learnt.
    std::unordered_map<std::string, const nlohmann::json*> current;
    // Records without an id are left out, as they could not be matched. The map points into the
    // draft's own list, so it may only be used until setAssets replaces that list below.
    for (const nlohmann::json& record : state.draft.assets())
        if (const std::string id = string_of(record, "id"); !id.empty()) current.emplace(id, &record);
    if (!current.empty())
        for (nlohmann::json& record : source)
            if (auto it = current.find(string_of(record, "id")); it != current.end()) record = *it->second;

    nlohmann::json kept = nlohmann::json::array();
    for (const nlohmann::json& record : source)
        if (KWGalleryPhotoMatchesFilter(state.filterPickedOnly, state.filterStars, KWGalleryMarksOfAsset(record, marks)))
            kept.push_back(record);
    // Runs after the filter, so it sees only photos that passed. What it drops leaves the draft
    // but stays in the unfiltered list.
    if (appendTransform) kept = appendTransform(std::move(kept));
    state.draft.setAssets(std::move(kept));

    const nlohmann::json& assets = state.draft.assets();
    // The extra test for an empty cover id matters because the search for "" would find a record
    // that lacks an id and leave the gallery without a cover.
    if (index_of_id(assets, state.draft.coverID()) < 0 || state.draft.coverID().empty())
        state.draft.setCoverID(assets.empty() ? std::string() : string_of(assets.front(), "id"));
    state.offerInitializedKey.clear();
}

void KWGalleryMirrorMove(KWGalleryPanelState& state, const std::string& movedID, const std::string& beforeID) {
    if (!state.sourceAssets.is_array() || state.sourceAssets.empty() || movedID.empty())
        return;
    nlohmann::json& source = state.sourceAssets;
    const std::ptrdiff_t from = index_of_id(source, movedID);
    if (from < 0) return;
    nlohmann::json record = std::move(source[std::size_t(from)]);
    source.erase(source.begin() + from);
    // Looked up only after the erase, so the index fits the shortened list. Moving A before D in A
    // B C D leaves B C D, finds D at 2 and gives B C A D.
    const std::ptrdiff_t before = beforeID.empty() ? -1 : index_of_id(source, beforeID);
    if (before < 0) source.push_back(std::move(record));
    else source.insert(source.begin() + before, std::move(record));
}

std::optional<KWGalleryPhotoAction> KWGalleryPhotoActionNamed(const std::string& word) {
    if (word == "cover") return KWGalleryPhotoAction::cover;
    if (word == "earlier") return KWGalleryPhotoAction::earlier;
    if (word == "later") return KWGalleryPhotoAction::later;
    if (word == "remove") return KWGalleryPhotoAction::remove;
    return std::nullopt;
}

KWGalleryPhotoActionResult KWGalleryPerformPhotoAction(KWGalleryPanelState& state, KWGalleryPhotoAction action,
                                                       std::ptrdiff_t index) {
    nlohmann::json& assets = state.draft.assets();
    if (!may_edit_photos(state) || index < 0 || std::size_t(index) >= assets.size()) return {};
    // Copied before the draft changes, since the removal or move below alters the list this record
    // sits in.
    const std::string id = string_of(assets[std::size_t(index)], "id");
    switch (action) {
    case KWGalleryPhotoAction::remove: {
        state.draft.removeAtIndex(index);
        if (state.sourceAssets.is_array())
            if (const std::ptrdiff_t at = index_of_id(state.sourceAssets, id); at >= 0)
                state.sourceAssets.erase(state.sourceAssets.begin() + at);
        const std::size_t left = state.draft.assets().size();
        // The selection stays at the same place, which now holds the next photo. Removing index 4
        // of five selects 3, the new last photo; removing the only photo selects none.
        return {true, left == 0 ? -1 : std::min<std::ptrdiff_t>(index, std::ptrdiff_t(left) - 1)};
    }
    case KWGalleryPhotoAction::cover:
        state.draft.setCoverID(id);
        // Making a photo the cover also selects it for the framed-print offer.
        state.offerSelectedIndex = unsigned(index);
        return {true, index};
    case KWGalleryPhotoAction::earlier:
    case KWGalleryPhotoAction::later: {
        const bool earlier = action == KWGalleryPhotoAction::earlier;
        if (!state.draft.moveIndexBy(index, earlier ? -1 : 1)) return {};
        // The photo that now follows the moved one: for a step back the one that was at its
        // old place, for a step on the one two places after its old place.
        const std::size_t follower = earlier ? std::size_t(index) : std::size_t(index) + 2;
        // Naming the follower by id keeps hidden photos in place. With A X B C in full and X
        // filtered out, moving B earlier makes the draft B A C; the follower is A, so the full
        // list becomes B A X C.
        const nlohmann::json& moved = state.draft.assets();
        KWGalleryMirrorMove(state, id, follower < moved.size() ? string_of(moved[follower], "id") : std::string());
        return {true, earlier ? index - 1 : index + 1};
    }
    }
    return {};
}

std::size_t KWGalleryRemovePhotos(KWGalleryPanelState& state, const std::set<std::size_t>& indices) {
    if (indices.empty() || !may_edit_photos(state)) return 0;
    std::unordered_set<std::string> removed;
    // Goes from the highest index down, so that a removal does not shift the indices still to
    // come: for 1 and 3, taking 1 first would put another photo at 3.
    for (auto it = indices.rbegin(); it != indices.rend(); ++it) {
        if (*it >= state.draft.assets().size()) continue;
        if (const std::string id = string_of(state.draft.assets()[*it], "id"); !id.empty()) removed.insert(id);
        state.draft.removeAtIndex(std::int64_t(*it));
    }
    if (state.sourceAssets.is_array()) {
        nlohmann::json& source = state.sourceAssets;
        nlohmann::json left = nlohmann::json::array();
        // A record without an id stays, because "" is never put into `removed`.
        for (nlohmann::json& record : source)
            if (removed.count(string_of(record, "id")) == 0) left.push_back(std::move(record));
        source = std::move(left);
    }
    return indices.size();
}

std::optional<std::size_t> KWGalleryDropMovePhoto(KWGalleryPanelState& state, const std::string& assetID,
                                                  std::ptrdiff_t proposed) {
    if (!may_edit_photos(state)) return std::nullopt;
    const nlohmann::json& assets = state.draft.assets();
    const std::ptrdiff_t from = assetID.empty() ? -1 : index_of_id(assets, assetID);
    if (from < 0 || proposed < 0 || proposed > std::ptrdiff_t(assets.size())) return std::nullopt;
    // `proposed` is a gap counted while the photo is still in its old place. Taking it out closes
    // up the later ones: from 1 to gap 4 ends at index 3, from 3 to gap 1 ends at 1.
    const std::ptrdiff_t target = from < proposed ? proposed - 1 : proposed;
    if (!state.draft.moveIndexToIndex(from, target)) return std::nullopt;
    const nlohmann::json& moved = state.draft.assets();
    const std::size_t next = std::size_t(target) + 1;
    KWGalleryMirrorMove(state, assetID, next < moved.size() ? string_of(moved[next], "id") : std::string());
    return std::size_t(target);
}

std::vector<std::string> KWGalleryPhotoPathsIn(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (const std::string& path : paths) {
        std::error_code error;
        // A path that cannot be examined also counts as no folder and is passed on unchanged.
        if (!fs::is_directory(path, error)) {
            out.push_back(path);
            continue;
        }
        std::vector<std::string> names;
        // An error while listing ends the loop without throwing; the names read so far are kept.
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (name.empty() || name.front() == '.') continue;
            std::error_code status_error;
            // Follows symbolic links, so a link to a folder is left out like a folder and a
            // dangling link like a missing file.
            const fs::file_status status = fs::status(it->path(), status_error);
            if (status_error || !fs::exists(status) || fs::is_directory(status)) continue;
            names.push_back(std::move(name));
        }
        // A directory iterator promises no order, so the names are sorted to make the order of
        // added photos predictable.
        std::sort(names.begin(), names.end(), catalog::natural_less);
        // Drops one trailing slash so that "/a/b/" joins as "/a/b/name". The root keeps its slash
        // and is joined separately, which avoids "//name".
        const std::string folder = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
        for (const std::string& name : names) out.push_back(folder == "/" ? "/" + name : folder + "/" + name);
    }
    return out;
}

void KWGalleryRecordExcluded(KWGalleryPanelState& state, const std::vector<std::string>& refused) {
    // Replaces the count of the previous add instead of adding to it.
    state.skipped = unsigned(refused.size());
}

bool KWGalleryAddPhotoPaths(KWGalleryPanelState& state, const std::vector<std::string>& paths,
                            const KWGalleryMarksLookup& marks, const KWGalleryAppendReduction& appendTransform) {
    if (!may_edit_photos(state) || state.preparing || state.uploading) return false;
    KWGalleryDraft scratch;
    // The scratch draft checks sources against the real draft's folder, so a prepared file
    // of this gallery never comes back as one of its photos.
    scratch.setDirectory(state.draft.directory());
    std::vector<std::string> refused = scratch.addPaths(paths);
    // Returns before anything in `state` is touched, so the `skipped` count of an earlier add also
    // stays.
    if (scratch.assets().empty()) return false;
    nlohmann::json& source = KWGalleryEnsureSourceAssets(state);
    std::unordered_set<std::string> chosen;
    for (const nlohmann::json& record : source) chosen.insert(string_of(record, "source"));
    for (nlohmann::json& record : scratch.assets()) {
        const std::string path = string_of(record, "source");
        // A photo already chosen is passed over without counting as refused, even when the filter
        // currently hides it.
        if (chosen.count(path) != 0) continue;
        // One gallery holds at most as many photos as one draft.
        if (source.size() >= KWGalleryAssetLimit) {
            refused.push_back(path);
            continue;
        }
        chosen.insert(path);
        source.push_back(std::move(record));
    }
    KWGalleryRecordExcluded(state, refused);
    KWGalleryApplyPhotoFilters(state, marks, appendTransform);
    return true;
}

KWGalleryFilterBar KWGalleryFilterBarFor(const KWGalleryPanelState& state, const KWGalleryMarksLookup& marks) {
    // The state is const here, so the unfiltered list cannot be created; the draft's photos stand
    // in for it until it exists.
    const nlohmann::json& base =
        state.sourceAssets.is_array() && !state.sourceAssets.empty() ? state.sourceAssets : state.draft.assets();
    const std::size_t total = base.size();
    std::size_t picked = 0;
    std::size_t rated = 0;
    for (const nlohmann::json& record : base) {
        const KWGalleryPhotoMarks m = KWGalleryMarksOfAsset(record, marks);
        picked += m.picked ? 1 : 0;
        rated += m.rating > 0 ? 1 : 0;
    }
    KWGalleryFilterBar bar;
    bar.pickTitle = picked > 0 ? formatted("\u2713 Picked (%zu)", picked) : std::string("\u2713 Picked");
    bar.pickAccent = state.filterPickedOnly;
    bar.controlsEnabled = total > 0 && !state.signingIn;
    bar.starSegment = KWGalleryStarSegmentForFilter(state.filterStars);
    if (KWGalleryPhotoFilterActive(state)) {
        bar.resetEnabled = !state.signingIn;
        // The first number is the draft's size, so photos taken out by an append reduction are
        // missing from it as well.
        bar.summary = formatted("Showing %zu of %zu for this gallery", state.draft.assets().size(), total);
        bar.summaryBlue = true;
        bar.summaryAlpha = 1.0;
    } else if (picked > 0 || rated > 0) {
        bar.summary = formatted("All %zu \u00b7 %zu picked \u00b7 %zu rated", total, picked, rated);
        bar.summaryAlpha = 0.55;
    } else {
        bar.summary = formatted("All %zu %s included", total, photos_word(total));
        bar.summaryAlpha = 0.48;
    }
    return bar;
}

KWGalleryPhotoToolbar KWGalleryPhotoToolbarFor(const KWGalleryPanelState& state, const std::set<std::size_t>& selected) {
    const nlohmann::json& assets = state.draft.assets();
    KWGalleryPhotoToolbar bar;
    if (selected.size() == 1 && !state.signingIn) {
        const std::size_t index = *selected.begin();
        // The bounds test covers a selection that outlived the photo it pointed at.
        bar.coverEnabled = index < assets.size() && string_of(assets[index], "id") != state.draft.coverID();
    }
    bar.removeEnabled = !selected.empty() && !state.signingIn;
    bar.removeTitle = selected.size() <= 1 ? std::string("Remove") : formatted("Remove %zu", selected.size());
    bar.selectionText = selected.empty() ? std::string("Click to select \u00b7 Ctrl/\u21e7 for several")
                                         : formatted("%zu selected", selected.size());
    const double megabytes = KWGalleryTotalPhotoMegabytes(state.draft);
    std::size_t base = state.sourceAssets.is_array() ? state.sourceAssets.size() : 0;
    if (base == 0) base = assets.size();
    if (KWGalleryPhotoFilterActive(state) && base > 0) {
        bar.countText = formatted("%zu of %zu photos \u00b7 %.1f MB", assets.size(), base, megabytes);
        bar.countBlue = true;
    } else {
        bar.countText = formatted("%zu %s \u00b7 %.1f MB", assets.size(), photos_word(assets.size()), megabytes);
    }
    return bar;
}

std::string KWGalleryCoverSource(const KWGalleryPanelState& state) {
    const std::string& cover = state.draft.coverID();
    // Without this return, an empty cover id would match a record that has no id and answer its
    // source.
    if (cover.empty()) return {};
    for (const nlohmann::json& record : state.draft.assets())
        if (string_of(record, "id") == cover) return string_of(record, "source");
    return {};
}

KWGalleryMarksBadge KWGalleryMarksBadgeFor(bool picked, int rating) {
    KWGalleryMarksBadge badge;
    if (!picked && rating <= 0) return badge;
    badge.visible = true;
    if (picked) badge.check = rating > 0 ? "\u2713 " : "\u2713";
    for (int i = 0; i < std::min(rating, 5); ++i) badge.stars += "\u2605";
    return badge;
}

int KWGalleryMarksBadgeX(double textWidth, int& width) {
    // Five units of padding a side on average, ten in all: a text 30.2 wide gives 31 + 10 = 41 and
    // x 71. A text 120 wide is held at 102, which gives x 10.
    width = std::min(int(std::ceil(textWidth)) + 10, 102);
    return 112 - width;
}

std::string KWGalleryPhotoCellLabel(const std::string& name, bool cover, bool picked, int rating) {
    // The name is appended rather than formatted, so a long file name is not cut by the buffer of
    // `formatted`.
    std::string label = name;
    if (cover) label += ", Cover";
    if (picked) label += ", Picked";
    if (rating > 0) label += formatted(", %d stars", rating);
    return label;
}
