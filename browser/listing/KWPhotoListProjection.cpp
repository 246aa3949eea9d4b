/*
 * Narrows a folder's photo list to what the filters admit, and carries the selection across a
 * change of that list. Each photo runs through the filters as a chain of early exits, so the
 * survivors keep their order. Indexes lose their meaning once the list changes, so each Take
 * function turns them into paths against the old list, and its Apply partner looks those paths up
 * in the new one. Take must therefore run while the state still describes the old list, and Apply
 * after the new list is known.
 */
#include "browser/listing/KWPhotoListProjection.h"

#include "core/photo_rules.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Text and search word both go through this before they are compared; folding only one side would
// miss matches that differ in case.
std::string folded(const std::string& text) {
    return kw::unicode::lower_text(text);
}

// A path without a file name gives empty text, which only empty search words can match.
std::string last_component(const std::string& path) {
    const auto name = photo_rules::file_name(path);
    return name ? std::string(*name) : std::string();
}

// Of a path listed twice the earlier position wins. Positions start at 0, which leaves -1 free to
// mean absent.
std::ptrdiff_t index_of(const std::vector<std::string>& list, const std::string& path) {
    auto it = std::find(list.begin(), list.end(), path);
    return it == list.end() ? -1 : std::ptrdiff_t(it - list.begin());
}

}  // namespace

bool KWPhotoFilters::active() const {
    return collectionFilter.has_value() || pickFilter != 0 || starsFilter != 0 || copiedFilter ||
           !findWords.empty();
}

bool KWTextContainsWord(const std::string& text, const std::string& word) {
    if (word.empty()) return true;
    return folded(text).find(folded(word)) != std::string::npos;
}

std::vector<std::string> KWProjectPhotoList(const std::vector<std::string>& unfiltered,
                                            const KWPhotoFilters& filters,
                                            const KWProjectionContext& context) {
    if (!filters.active()) return unfiltered;

    // Decided once per projection.
    const bool restrictToCollection =
        filters.collectionFilter && !filters.collectionPaths.count(context.currentFolder);
    // Tells whether a photo that passed the collection and word tests still has tests ahead; if
    // not, it is kept at once.
    const bool marksOrCopies = filters.pickFilter != 0 || filters.starsFilter != 0 || filters.copiedFilter;
    std::vector<std::string> foldedWords;
    foldedWords.reserve(filters.findWords.size());
    for (const std::string& word : filters.findWords) foldedWords.push_back(folded(word));

    std::vector<std::string> kept;
    for (const std::string& path : unfiltered) {
        if (restrictToCollection) {
            if (!filters.collectionPaths.count(path)) continue;
            if (foldedWords.empty() && !marksOrCopies) {
                kept.push_back(path);
                continue;
            }
        }
        if (!foldedWords.empty()) {
            std::string text;
            if (filters.searchMetadata) {
                // A photo whose metadata has not been scanned yet cannot match.
                if (!context.searchMetadata) continue;
                auto it = context.searchMetadata->find(path);
                if (it == context.searchMetadata->end()) continue;
                text = folded(it->second);
            } else {
                text = folded(last_component(path));
            }
            // Words may occur in any order and inside longer runs: "img" and "12" both match
            // img_0123.jpg.
            const bool all = std::all_of(foldedWords.begin(), foldedWords.end(), [&](const std::string& word) {
                return text.find(word) != std::string::npos;
            });
            if (!all) continue;
            if (!marksOrCopies) {
                kept.push_back(path);
                continue;
            }
        }
        if (filters.pickFilter != 0 || filters.starsFilter != 0) {
            // Marks are looked up only for photos that got this far, and only when the pick or
            // stars filter needs them.
            const KWPhotoMarks marks = context.marks ? context.marks(path) : KWPhotoMarks{};
            if (filters.pickFilter == 1 && !marks.picked) continue;
            if (filters.pickFilter != 0 && filters.pickFilter != 1 && marks.picked) continue;
            if (filters.starsFilter < 0 && marks.rating != 0) continue;
            // With a filter of 3, a rating of 2 is dropped and 3 stays; an unrated photo holds 0
            // and so fails every positive filter.
            if (filters.starsFilter > 0 && marks.rating < filters.starsFilter) continue;
        }
        if (filters.copiedFilter && (!context.copied || !context.copied->count(path))) continue;
        kept.push_back(path);
    }
    return kept;
}

KWListingSelection KWTakeListingSelection(const std::vector<std::string>& paths,
                                          const KWSelectionState& state,
                                          std::optional<std::string>& pendingActivePath,
                                          std::optional<std::set<std::string>>& pendingSelectionPaths) {
    KWListingSelection kept;
    if (pendingActivePath) {
        // The pending path is not checked against the old list, since it may name a photo that
        // only the new listing holds.
        kept.activePath = pendingActivePath;
        kept.activeWasPending = true;
    } else if (state.selectedIndex >= 0 && std::size_t(state.selectedIndex) < paths.size()) {
        kept.activePath = paths[std::size_t(state.selectedIndex)];
    }
    pendingActivePath.reset();

    if (pendingSelectionPaths) {
        // The reset after the move matters: a moved-from optional still holds a value, and would
        // replace the selection again at the next listing.
        kept.keptPaths = std::move(*pendingSelectionPaths);
        pendingSelectionPaths.reset();
    } else {
        // Indexes past the end are skipped, so a state left over from a longer list cannot read
        // out of bounds.
        for (std::size_t index : state.selection)
            if (index < paths.size()) kept.keptPaths.insert(paths[index]);
    }
    return kept;
}

void KWApplyListingSelection(const std::vector<std::string>& list, const KWListingSelection& kept,
                             KWSelectionState& state) {
    const std::ptrdiff_t found = kept.activePath ? index_of(list, *kept.activePath) : -1;
    // Index 0 is also the result for an empty list, so it is a valid position only when the list
    // has photos.
    state.selectedIndex = found >= 0 ? found : 0;

    state.selection.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (kept.keptPaths.count(list[i])) state.selection.insert(i);

    // Runs before the anchor and the active photo are settled, so that both see the filled
    // selection. An empty list keeps its empty selection and its explicit flag.
    if (state.selection.empty() && !list.empty()) {
        state.explicitSelection = false;
        state.selection.insert(std::size_t(state.selectedIndex));
    }
    state.selectionAnchor = state.selectedIndex;
    // Take kept paths at indexes 1 and 3 with the active photo at 3. Taken from the screen, the
    // active photo moves to 1; asked for by a pending path, it stays at 3. A pending photo that is
    // not listed gave index 0, which is not selected, so 1 is used.
    if (!state.selection.empty() &&
        (!kept.activeWasPending || !state.selection.count(std::size_t(state.selectedIndex)))) {
        state.selectedIndex = std::ptrdiff_t(*state.selection.begin());
        state.selectionAnchor = state.selectedIndex;
    }
}

KWProjectionSelection KWTakeProjectionSelection(const std::vector<std::string>& paths,
                                                const KWSelectionState& state) {
    KWProjectionSelection kept;
    for (std::size_t index : state.selection)
        if (index < paths.size()) kept.selectedPaths.push_back(paths[index]);
    if (state.selectedIndex >= 0 && std::size_t(state.selectedIndex) < paths.size())
        kept.activePath = paths[std::size_t(state.selectedIndex)];
    kept.oldIndex = state.selectedIndex;
    return kept;
}

void KWApplyProjectionSelection(const std::vector<std::string>& list, const KWProjectionSelection& kept,
                                KWSelectionState& state) {
    // A hash set keeps the pass over the new list linear, however many photos were selected.
    const std::unordered_set<std::string> selected(kept.selectedPaths.begin(), kept.selectedPaths.end());
    state.selection.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (selected.count(list[i])) state.selection.insert(i);

    const std::ptrdiff_t found = kept.activePath ? index_of(list, *kept.activePath) : -1;
    if (found >= 0) {
        state.selectedIndex = found;
    } else if (list.empty()) {
        state.selectedIndex = 0;
    } else {
        // Keeps the active position near where it was: old index 7 in a list of 5 becomes 4. The
        // empty list is handled above because clamp needs an upper bound no lower than 0.
        state.selectedIndex = std::clamp<std::ptrdiff_t>(kept.oldIndex, 0, std::ptrdiff_t(list.size()) - 1);
    }
    // The active photo must belong to a non-empty selection, so a clamped index 4 with photos 1
    // and 3 selected becomes 1.
    if (!state.selection.empty() && !state.selection.count(std::size_t(state.selectedIndex)))
        state.selectedIndex = std::ptrdiff_t(*state.selection.begin());

    state.selectionAnchor = state.selectedIndex;
    if (state.selection.empty()) {
        state.explicitSelection = false;
        // The path only shows that there was an active photo before; if it has gone, the photo at
        // the clamped index is selected in its place.
        if (kept.activePath && !list.empty()) state.selection.insert(std::size_t(state.selectedIndex));
    }
}
