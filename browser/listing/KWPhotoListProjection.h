#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// Indexes into the browser's displayed photo list, ascending.
using KWIndexSet = std::set<std::size_t>;

/// A photo's marks as the filters read them.
struct KWPhotoMarks {
    /// 0-5; 0 when unrated.
    std::int64_t rating = 0;
    bool picked = false;
};

/// The browser's filters of its folder list.
struct KWPhotoFilters {
    /// The collection whose members are shown; nothing for no collection filter.
    std::optional<std::string> collectionFilter;
    /// The collection's members: photo paths and folders.
    std::set<std::string> collectionPaths;
    /// Every word must occur in the searched text.
    std::vector<std::string> findWords;
    /// The search field's text begins with "@": the words search the camera metadata
    /// (the browser's scanned metadata texts) instead of the file name.
    bool searchMetadata = false;
    /// 0 any, 1 picked only, any other value unpicked only.
    std::int64_t pickFilter = 0;
    /// 0 any, 1-5 at least that rating, negative unrated only.
    std::int64_t starsFilter = 0;
    /// Only photos with a tracked copy in the current copy destination.
    bool copiedFilter = false;

    /// True when any filter or search word is set (the browser's marksFilterActive).
    bool active() const;
};

/// What the projection reads beside the list and the filters.
struct KWProjectionContext {
    /// The folder being browsed; empty when there is none.
    std::string currentFolder;
    /// Path -> scanned metadata text, for "@" searches; may be null (nothing scanned).
    const std::map<std::string, std::string>* searchMetadata = nullptr;
    /// The marks of a path; may be empty (every photo unrated and unpicked).
    std::function<KWPhotoMarks(const std::string&)> marks;
    /// The controller's set of copied photos; null when no controller answers it, in which
    /// case the copied filter admits nothing.
    const std::set<std::string>* copied = nullptr;
};

/// The photos of `unfiltered`, in order, that pass the filters: collection, search words,
/// pick, stars and copied, in that order. Without an active filter the list is returned
/// unchanged. A collection that holds the current folder itself restricts nothing.
std::vector<std::string> KWProjectPhotoList(const std::vector<std::string>& unfiltered,
                                            const KWPhotoFilters& filters,
                                            const KWProjectionContext& context);

/// Case-insensitive containment of `word` in `text` under the full Unicode case mapping
/// (ASCII only for bytes that are not valid UTF-8). An empty word is contained in anything.
bool KWTextContainsWord(const std::string& text, const std::string& word);

/// The browser's selection: the active photo, the selected indexes, the anchor of range
/// selections and whether the user made the selection.
struct KWSelectionState {
    std::ptrdiff_t selectedIndex = 0;
    KWIndexSet selection;
    std::ptrdiff_t selectionAnchor = 0;
    bool explicitSelection = false;

    bool operator==(const KWSelectionState&) const = default;
};

/// What a folder read keeps of the selection, taken from the list on screen just before the
/// new listing is applied.
struct KWListingSelection {
    /// The photo to make active again, if any.
    std::optional<std::string> activePath;
    /// Whether that photo was asked for (a pending active path), rather than taken from the
    /// selection on screen.
    bool activeWasPending = false;
    /// The paths to select again.
    std::set<std::string> keptPaths;
};

/// Takes the active photo and the kept selection of a finished listing: the pending active
/// path when set, else the photo at the selected index; the pending selection paths when
/// set, else the selected photos. Both pending values are consumed (reset).
KWListingSelection KWTakeListingSelection(const std::vector<std::string>& paths,
                                          const KWSelectionState& state,
                                          std::optional<std::string>& pendingActivePath,
                                          std::optional<std::set<std::string>>& pendingSelectionPaths);

/// The selection on the new list `list` after a listing: the active photo found again (or
/// index 0), the kept paths selected again; an empty selection of a non-empty list becomes
/// the active photo alone (and no longer explicit); with a multi-selection and no pending
/// active path the first selected photo becomes the active one.
void KWApplyListingSelection(const std::vector<std::string>& list, const KWListingSelection& kept,
                             KWSelectionState& state);

/// What a re-projection keeps of the selection.
struct KWProjectionSelection {
    /// The selected paths in index order.
    std::vector<std::string> selectedPaths;
    /// The photo at the selected index, when it lies within the list.
    std::optional<std::string> activePath;
    std::ptrdiff_t oldIndex = 0;
};

KWProjectionSelection KWTakeProjectionSelection(const std::vector<std::string>& paths,
                                                const KWSelectionState& state);

/// The selection on the re-projected list `list`: the remembered photos that are still
/// listed stay selected; the active photo stays active when listed, otherwise the old index
/// clamped to the list; a selection that lost the active photo makes its first photo active;
/// an empty selection is no longer explicit and, when there was an active photo and the list
/// is not empty, becomes the active photo alone.
void KWApplyProjectionSelection(const std::vector<std::string>& list, const KWProjectionSelection& kept,
                                KWSelectionState& state);
