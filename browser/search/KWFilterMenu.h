#pragma once

// The browser's "Filter" menu as plain data: its rows with their tags and states, what
// choosing a row does to the filters, folder-wide mark clearing, and the session filter
// that recent sessions and session folders store. KWFilterMenuWidget.h turns the rows into
// a menu.

#include "browser/listing/KWPhotoListProjection.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/// The kind of one row of the filter menu.
enum class KWFilterMenuRowKind {
    separator,   ///< A separator line.
    filter,      ///< A filter row: choosing it applies its tag (KWApplyMarksFilterTag).
    setMarks,    ///< "Set Marks": the submenu of mark commands for the selected photos.
    clearMarks,  ///< "Clear all stars" (tag 0) or "Clear all picks" (tag 1) of the folder.
};

/// One row of the filter menu.
struct KWFilterMenuRow {
    KWFilterMenuRowKind kind = KWFilterMenuRowKind::separator;
    std::string title;
    int tag = 0;
    bool checked = false;
    bool enabled = true;

    bool operator==(const KWFilterMenuRow&) const = default;
};

/// The tags of the filter rows that are not plain pick values or stars values.
inline constexpr int KWFilterTagAnyRating = 10;
inline constexpr int KWFilterTagUnrated = 19;
inline constexpr int KWFilterTagCopied = 20;
inline constexpr int KWFilterTagClearFilters = 30;
/// The tags of the two clearing rows.
inline constexpr int KWClearMarksTagStars = 0;
inline constexpr int KWClearMarksTagPicks = 1;

/// The rows of the menu for the filters now set: the pick rows, a separator, the rating
/// rows, a separator, "Copied to current destination" and "Clear filters", a separator,
/// "Set Marks", a separator, and the two clearing rows, which are enabled only when
/// `folderHasPhotos` (the folder's unfiltered list is not empty). Every other row is
/// enabled; a filter row is ticked when the filters hold its value ("Clear filters" never).
std::vector<KWFilterMenuRow> KWMarksFilterMenuRows(const KWPhotoFilters& filters, bool folderHasPhotos);

/// What choosing a filter row asks of the browser beyond the values it changed.
enum class KWFilterTagEffect {
    marksOnly,  ///< Only the pick, stars or copied value changed.
    clearAll,   ///< "Clear filters": the marks filters are cleared; the browser also clears the
                ///< collection filter (reloading the collection tree) and resets the search.
};

/// Applies the filter row `tag` to the pick, stars and copied values of `filters`: 30
/// clears all three; 20 toggles the copied filter; 10-19 set the stars filter to tag - 10,
/// or -1 (unrated) for 19; 9 and below set the pick filter to the tag. The browser then
/// runs refreshMarksFilter and sortPhotos.
KWFilterTagEffect KWApplyMarksFilterTag(int tag, KWPhotoFilters& filters);

/// The mark field a clearing row resets: "picked" for tag 1, "rating" otherwise.
std::string KWClearFolderMarksField(int tag);

/// The photos whose marks a clearing row resets: every photo of the folder as the core lists
/// it (`folderPhotos`, the filters notwithstanding), or `unfilteredPaths` when that listing
/// is empty.
std::vector<std::string> KWClearFolderMarksPaths(std::vector<std::string> folderPhotos,
                                                 const std::vector<std::string>& unfilteredPaths);

/// The session filter {"pick": integer, "stars": integer, "copied": boolean} of `filters`.
nlohmann::json KWSessionFilter(const KWPhotoFilters& filters);

/// Sets the pick, stars and copied values of `filters` from a stored session filter: the
/// integer values of "pick" and "stars" and the boolean value of "copied", read as stored
/// settings are (numbers and numeric strings); absent keys, and anything that is not a
/// dictionary, give 0 and NO. The collection filter and the search are left alone.
void KWRestoreSessionFilter(const nlohmann::json& sessionFilter, KWPhotoFilters& filters);
