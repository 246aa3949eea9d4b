/*
 * Builds the filter menu's rows from the current filters and turns a chosen row's tag back into
 * filter values. The tag is the link between the two: ticked and KWApplyMarksFilterTag must read
 * it the same way, or a row would set one value and show another. The session functions store and
 * restore only the pick, stars and copied values.
 */
#include "browser/search/KWFilterMenu.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"

namespace {

struct FilterRow {
    const char* title;
    int tag;
};

// These tags are the pickFilter values themselves, so they need no conversion.
constexpr FilterRow kPickRows[] = {{"Any pick status", 0}, {"Picked \u2713", 1}, {"Unpicked", 2}};
// A tag here is 10 plus the least rating, so 13 means three stars and above; 19 is the exception
// and stands for -1.
constexpr FilterRow kRatingRows[] = {
    {"Any rating", 10},       {"1\u2605 and above", 11}, {"2\u2605 and above", 12}, {"3\u2605 and above", 13},
    {"4\u2605 and above", 14}, {"5\u2605", 15},           {"Unrated", 19},
};

// The special tags are tested before the range: 19 would otherwise be compared as 9 stars, and 20
// as 10.
bool ticked(int tag, const KWPhotoFilters& filters) {
    if (tag == KWFilterTagClearFilters) return false;
    if (tag == KWFilterTagCopied) return filters.copiedFilter;
    if (tag == KWFilterTagUnrated) return filters.starsFilter == -1;
    if (tag >= KWFilterTagAnyRating) return filters.starsFilter == tag - KWFilterTagAnyRating;
    return filters.pickFilter == tag;
}

KWFilterMenuRow filter_row(const FilterRow& row, const KWPhotoFilters& filters) {
    return {KWFilterMenuRowKind::filter, row.title, row.tag, ticked(row.tag, filters), true};
}

// A default row is already a separator, enabled and without a title.
KWFilterMenuRow separator() { return {}; }

}  // namespace

std::vector<KWFilterMenuRow> KWMarksFilterMenuRows(const KWPhotoFilters& filters, bool folderHasPhotos) {
    std::vector<KWFilterMenuRow> rows;
    for (const FilterRow& row : kPickRows) rows.push_back(filter_row(row, filters));
    rows.push_back(separator());
    for (const FilterRow& row : kRatingRows) rows.push_back(filter_row(row, filters));
    rows.push_back(separator());
    rows.push_back(filter_row({"Copied to current destination", KWFilterTagCopied}, filters));
    rows.push_back(filter_row({"Clear filters", KWFilterTagClearFilters}, filters));
    rows.push_back(separator());
    rows.push_back({KWFilterMenuRowKind::setMarks, "Set Marks", 0, false, true});
    rows.push_back(separator());
    // The clearing tags 0 and 1 are also pick tags, so a row's kind must be read before its tag.
    rows.push_back({KWFilterMenuRowKind::clearMarks, "Clear all stars", KWClearMarksTagStars, false, folderHasPhotos});
    rows.push_back({KWFilterMenuRowKind::clearMarks, "Clear all picks", KWClearMarksTagPicks, false, folderHasPhotos});
    return rows;
}

KWFilterTagEffect KWApplyMarksFilterTag(int tag, KWPhotoFilters& filters) {
    if (tag == KWFilterTagClearFilters) {
        // The collection filter and search words stay as they are here; the returned effect tells
        // the caller to deal with them.
        filters.copiedFilter = false;
        filters.starsFilter = 0;
        filters.pickFilter = 0;
        return KWFilterTagEffect::clearAll;
    }
    if (tag == KWFilterTagCopied) {
        filters.copiedFilter = !filters.copiedFilter;
    } else if (tag >= KWFilterTagAnyRating && tag <= KWFilterTagUnrated) {
        // Tag 14 gives 4 and tag 10 gives 0, which switches the stars filter off.
        filters.starsFilter = tag == KWFilterTagUnrated ? -1 : tag - KWFilterTagAnyRating;
    } else if (tag <= 9) {
        // Tags above 9 that no branch takes, such as 25, change nothing.
        filters.pickFilter = tag;
    }
    return KWFilterTagEffect::marksOnly;
}

std::string KWClearFolderMarksField(int tag) { return tag == KWClearMarksTagPicks ? "picked" : "rating"; }

// The fallback also applies to a folder that is really empty; the result is then whatever
// unfilteredPaths holds.
std::vector<std::string> KWClearFolderMarksPaths(std::vector<std::string> folderPhotos,
                                                 const std::vector<std::string>& unfilteredPaths) {
    return folderPhotos.empty() ? unfilteredPaths : folderPhotos;
}

nlohmann::json KWSessionFilter(const KWPhotoFilters& filters) {
    // The keys must match those read in KWRestoreSessionFilter, or a stored filter would come back
    // as 0 and false.
    return {{"pick", filters.pickFilter}, {"stars", filters.starsFilter}, {"copied", filters.copiedFilter}};
}

void KWRestoreSessionFilter(const nlohmann::json& sessionFilter, KWPhotoFilters& filters) {
    // A stored dictionary is read with the coercions of stored settings, so a value written
    // as a number, a boolean or a numeric string reads the same way here as anywhere else.
    const kw::MemoryDefaults stored(kw::json_read::is_dictionary(sessionFilter) ? sessionFilter
                                                                                 : nlohmann::json::object());
    // All three values are overwritten, so restoring from an empty object switches these filters
    // off rather than leaving them as they were.
    filters.pickFilter = stored.integerForKey("pick");
    filters.starsFilter = stored.integerForKey("stars");
    filters.copiedFilter = stored.boolForKey("copied");
}
