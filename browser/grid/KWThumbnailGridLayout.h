#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstddef>
#include <limits>
#include <vector>

/// The index answered where there is none (no cell under a point, no photo chosen).
inline constexpr std::ptrdiff_t KWNotFound = std::numeric_limits<std::ptrdiff_t>::max();

/// The two layouts of the thumbnail grid, chosen by the thumbnail size alone.
enum class KWThumbnailMode {
    /// Above 64 points: rows of square cells with a label line, scrolling vertically.
    grid,
    /// 64 points or less: one-line rows with a 28-point thumbnail in columns filled top to
    /// bottom, scrolling sideways.
    list,
};

/// The largest thumbnail size that shows the list.
inline constexpr double KWListThreshold = 64;

KWThumbnailMode KWThumbnailModeForSize(double thumbnailSize);

/// One layout of the grid, in the grid view's coordinates (points, origin at the top left,
/// y downwards). A plain value computed by KWLayoutThumbnailGrid.
struct KWGridLayout {
    KWThumbnailMode mode = KWThumbnailMode::grid;
    /// The browser's thumbnail size in points.
    double thumbnailSize = 180;
    std::size_t count = 0;
    /// Grid: cells per row. List: list columns. At least 1.
    std::ptrdiff_t columns = 1;
    /// List: rows per list column. At least 1.
    std::ptrdiff_t listRows = 1;
    /// The view's frame size; its width is the bounds width the cells are centred in.
    QSizeF frame;

    bool listMode() const { return mode == KWThumbnailMode::list; }
    /// The vertical distance between rows: 36 in the list, thumbnail size + 40 in the grid.
    double rowStep() const;
};

namespace KWGridMetrics {
inline constexpr double listRowStep = 36;
inline constexpr double listColumnWidth = 240;
inline constexpr double gridPitchExtra = 16;  ///< horizontal pitch = size + 16
inline constexpr double gridRowExtra = 40;    ///< row step = size + 40
inline constexpr double gridTopMargin = 12;
inline constexpr double gridLeftMargin = 8;   ///< the least left edge of the centred block
inline constexpr double listMargin = 8;       ///< list top and left margin
inline constexpr double gridLabelHeight = 28; ///< cell height = size + 28
inline constexpr double listCellWidth = 232;
inline constexpr double listCellHeight = 34;
inline constexpr double listThumbnail = 28;
}  // namespace KWGridMetrics

/// The layout for a viewport (the scroll view's content size) of `viewport`, `count`
/// photos and thumbnails of `thumbnailSize` points. `fallbackHeight` stands in for a
/// viewport height of 0 in the list (the view's own bounds height).
KWGridLayout KWLayoutThumbnailGrid(QSizeF viewport, std::size_t count, double thumbnailSize,
                                   double fallbackHeight = 0);

/// The cell of photo `index`: grid cells are size wide and size + 28 tall (the thumbnail box
/// is their top square), the block of columns centred but never left of x = 8; list cells
/// are 232 x 34, filled column by column.
QRectF KWGridCellRect(const KWGridLayout& layout, std::size_t index);

/// The thumbnail box of a cell: its top square in the grid, (x + 4, y + 3, 28, 28) in the
/// list.
QRectF KWGridThumbnailBox(const KWGridLayout& layout, const QRectF& cell);

/// The half-open range [first, second) of the indexes whose cells can meet `visible`.
std::pair<std::size_t, std::size_t> KWGridVisibleRange(const KWGridLayout& layout, const QRectF& visible);

/// The index of the cell that contains `point`, or KWNotFound (gaps and margins hit
/// nothing).
std::ptrdiff_t KWGridIndexAtPoint(const KWGridLayout& layout, QPointF point);

/// The indexes, ascending, whose cells intersect `rect`.
std::vector<std::size_t> KWGridIndicesInRect(const KWGridLayout& layout, const QRectF& rect);
