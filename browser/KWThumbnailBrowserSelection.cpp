// Selecting a set of photos chosen outside the grid (the file-name selection).

#include "browser/KWThumbnailBrowser.h"

#include "browser/grid/KWThumbnailGrid.h"

void KWThumbnailBrowser::selectIndices(const KWIndexSet& indices) {
    KWIndexSet kept;
    for (const std::size_t index : indices)
        if (index < paths_.size()) kept.insert(index);
    if (kept.empty()) return;
    const KWIndexSet old = selection_.selection;
    openingSelection_ = false;
    selection_.selection = kept;
    selection_.explicitSelection = true;
    selection_.selectedIndex = std::ptrdiff_t(*kept.begin());
    selection_.selectionAnchor = std::ptrdiff_t(*kept.begin());
    if (grid_) {
        grid_->invalidateSelectionFrom(old);
        grid_->update();
    }
    // The header's count and the Lightroom button follow every change of the selection.
    updateBatchUI();
    revealSelection();
}
