#pragma once

// The Photos step's grid: the gallery's photos as cells in rows of a flow layout (cells
// 122 x 124, 9 points apart in a row and 10 between rows), with single, Ctrl and Shift
// selection, double-click and the photo menu, reordering by dragging a cell, and photo
// files dropped from elsewhere. Only the visible cells are drawn and only they ask for
// thumbnails, so a gallery of thousands opens as fast as one of twenty. The grid knows
// nothing of the wizard's rules: what it shows and what its gestures do come through
// `Source` and the callbacks. Main thread only.

#include "gallery/wizard/widgets/KWGalleryPhotoCell.h"

#include <QAbstractScrollArea>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class KWGalleryPhotoThumbnails;

class KWGalleryPhotoGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    /// What the grid shows.
    struct Source {
        std::function<std::size_t()> count;
        /// The cell at an index, without its image.
        std::function<KWGalleryPhotoCellContent(std::size_t)> content;
        /// The photo file of the cell (its thumbnail's key) and the asset id a drag carries.
        std::function<std::string(std::size_t)> sourcePath;
        std::function<std::string(std::size_t)> assetID;
    };

    /// `thumbnails` must outlive the grid.
    KWGalleryPhotoGrid(KWGalleryPhotoThumbnails& thumbnails, QWidget* parent = nullptr);

    void setSource(Source source) { source_ = std::move(source); }
    /// Whether cells may be dragged and drops accepted now.
    void setCanEdit(std::function<bool()> canEdit) { canEdit_ = std::move(canEdit); }
    /// A cell's menu item or double-click ("cover") on the photo at an index.
    void setOnPhotoAction(std::function<void(const std::string& word, std::size_t index)> action) {
        onPhotoAction_ = std::move(action);
    }
    void setOnSelectionChanged(std::function<void()> changed) { onSelectionChanged_ = std::move(changed); }
    /// The grid's own photo `assetID` dropped before item `proposed`; answers whether it moved.
    void setOnMoveDrop(std::function<bool(const std::string& assetID, std::size_t proposed)> drop) {
        onMoveDrop_ = std::move(drop);
    }
    /// Files dropped from elsewhere (file paths as given); answers whether photos were added.
    void setOnFileDrop(std::function<bool(const std::vector<std::string>& paths)> drop) { onFileDrop_ = std::move(drop); }

    /// Drops the waiting thumbnail loads, takes the count again and selects `index` alone when
    /// it is inside the list (else nothing).
    void reload(std::ptrdiff_t index);
    const std::set<std::size_t>& selection() const { return selection_; }
    void setSelection(std::set<std::size_t> selection);

    /// Columns for the current width; the cell rectangle of `index` in viewport coordinates;
    /// the cell under a viewport point.
    int columns() const;
    QRect cellRect(std::size_t index) const;
    std::optional<std::size_t> indexAt(const QPoint& point) const;
    /// The index a drag from the grid proposes at a viewport point: before the cell under it,
    /// or after it when the point is in its right half; the count past the end.
    std::size_t dropIndexAt(const QPoint& point) const;
    /// Scrolls so that the cell at `index` is visible.
    void scrollToIndex(std::size_t index);
    /// The MIME type that carries a dragged photo's asset id.
    static QString photoMimeType();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::size_t count() const { return source_.count ? source_.count() : 0; }
    int rowCount() const;
    void updateScrollRange();
    bool canEdit() const { return !canEdit_ || canEdit_(); }
    void selectionChanged();
    /// Whether the drag is this grid's own reorder.
    bool ownDrag(const QDropEvent* event) const;
    /// Accepts a drag the grid can take (a move of its own photos, files to add) with its
    /// action; ignores any other.
    bool acceptDrag(QDragMoveEvent* event);

    KWGalleryPhotoThumbnails& thumbnails_;
    Source source_;
    std::function<bool()> canEdit_;
    std::function<void(const std::string&, std::size_t)> onPhotoAction_;
    std::function<void()> onSelectionChanged_;
    std::function<bool(const std::string&, std::size_t)> onMoveDrop_;
    std::function<bool(const std::vector<std::string>&)> onFileDrop_;
    std::set<std::size_t> selection_;
    std::optional<std::size_t> anchor_;
    std::optional<std::size_t> pressed_;
    QPoint pressPoint_;
    std::optional<std::size_t> dropMarker_;
};
