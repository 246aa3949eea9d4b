/*
 * Places the cells by plain arithmetic on a layout value, with no state of its own. One function
 * fixes the mode, columns and rows; another turns an index into a rectangle; the range, point and
 * rectangle queries go the other way, dividing coordinates by the row or column step. Grid cells
 * are numbered along rows and list cells down columns, so each query has two branches. A spacing
 * changed in one direction must be changed in the other too.
 */
#include "browser/grid/KWThumbnailGridLayout.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace KWGridMetrics;

std::ptrdiff_t at_least_one(std::ptrdiff_t value) { return std::max<std::ptrdiff_t>(value, 1); }

// Flooring, unlike a cast, sends -0.5 to -1, so an area ending before the first row or column does
// not count as touching it. Casting a non-finite value would be undefined: positive infinity
// becomes a large index, negative infinity and NaN become 0.
std::ptrdiff_t floor_index(double value) {
    if (!std::isfinite(value)) return value > 0 ? std::numeric_limits<std::ptrdiff_t>::max() / 4 : 0;
    return static_cast<std::ptrdiff_t>(std::floor(value));
}

// NSPointInRect: the minimum edges belong to the rectangle, the maximum edges do not.
bool contains(const QRectF& rect, QPointF point) {
    return point.x() >= rect.left() && point.x() < rect.right() && point.y() >= rect.top() &&
           point.y() < rect.bottom();
}

std::size_t bounded(std::ptrdiff_t value, std::size_t count) {
    // Negative values are caught before the cast, which would wrap them to huge indexes.
    if (value <= 0) return 0;
    return std::min(count, static_cast<std::size_t>(value));
}

}  // namespace

KWThumbnailMode KWThumbnailModeForSize(double thumbnailSize) {
    return thumbnailSize <= KWListThreshold ? KWThumbnailMode::list : KWThumbnailMode::grid;
}

double KWGridLayout::rowStep() const {
    return listMode() ? listRowStep : thumbnailSize + gridRowExtra;
}

KWGridLayout KWLayoutThumbnailGrid(QSizeF viewport, std::size_t count, double thumbnailSize,
                                   double fallbackHeight) {
    KWGridLayout layout;
    layout.mode = KWThumbnailModeForSize(thumbnailSize);
    layout.thumbnailSize = thumbnailSize;
    layout.count = count;
    const double W = std::max(viewport.width(), 1.0);
    if (!layout.listMode()) {
        // At width 1000 and size 180 this is 984 / 196, so 5 columns. A viewport too narrow for
        // one cell still gets one, which keeps the divisions by columns valid.
        layout.columns = at_least_one(floor_index((W - 16) / (thumbnailSize + gridPitchExtra)));
        // Rounds up so a partly filled row counts: 11 photos in 5 columns give 15 / 5 = 3 rows.
        const std::size_t rows = (count + std::size_t(layout.columns) - 1) / std::size_t(layout.columns);
        layout.frame = QSizeF(W, std::max(viewport.height(), double(rows) * layout.rowStep() + 16));
    } else {
        double H = viewport.height() > 0 ? viewport.height() : fallbackHeight;
        H = std::max(H, listRowStep);
        // A height of 400 gives 384 / 36, so 10 rows; 25 photos then need 34 / 10 = 3 columns, and
        // the frame is at least 3 * 240 + 16 = 736 wide.
        layout.listRows = at_least_one(floor_index((H - 16) / listRowStep));
        layout.columns = at_least_one(
            std::ptrdiff_t((count + std::size_t(layout.listRows) - 1) / std::size_t(layout.listRows)));
        layout.frame = QSizeF(std::max(W, double(layout.columns) * listColumnWidth + 16), H);
    }
    return layout;
}

QRectF KWGridCellRect(const KWGridLayout& layout, std::size_t index) {
    const auto i = std::ptrdiff_t(index);
    const std::ptrdiff_t columns = at_least_one(layout.columns);
    if (!layout.listMode()) {
        const double size = layout.thumbnailSize;
        // Adding 16 takes back the gap counted after the last column. For 5 columns of 180 in a
        // width of 1000 the left edge is (1000 - 980 + 16) / 2 = 18, and 18 remain on the right.
        const double left = std::max((layout.frame.width() - double(columns) * (size + gridPitchExtra) + 16) / 2,
                                     gridLeftMargin);
        return QRectF(left + double(i % columns) * (size + gridPitchExtra),
                      gridTopMargin + double(i / columns) * (size + gridRowExtra), size, size + gridLabelHeight);
    }
    const std::ptrdiff_t rows = at_least_one(layout.listRows);
    // With 10 rows, index 23 falls in column 2, row 3, at x = 8 + 480 = 488 and y = 8 + 108 = 116.
    return QRectF(listMargin + double(i / rows) * listColumnWidth, listMargin + double(i % rows) * listRowStep,
                  listCellWidth, listCellHeight);
}

QRectF KWGridThumbnailBox(const KWGridLayout& layout, const QRectF& cell) {
    if (layout.listMode()) return QRectF(cell.x() + 4, cell.y() + 3, listThumbnail, listThumbnail);
    return QRectF(cell.x(), cell.y(), layout.thumbnailSize, layout.thumbnailSize);
}

std::pair<std::size_t, std::size_t> KWGridVisibleRange(const KWGridLayout& layout, const QRectF& visible) {
    const std::size_t count = layout.count;
    std::size_t first = 0;
    std::size_t last = 0;
    if (!layout.listMode()) {
        const std::ptrdiff_t columns = at_least_one(layout.columns);
        const double step = layout.rowStep();
        // For a view from y = 500 to 1300, a step of 220 and 5 columns, the rows are 2 to 5 and
        // the range is [10, 30). Gaps count with the row above them, so the range may include
        // cells that are not visible.
        const std::ptrdiff_t firstRow = std::max<std::ptrdiff_t>(floor_index((visible.y() - gridTopMargin) / step), 0);
        const std::ptrdiff_t lastRow =
            std::max(floor_index((visible.y() + visible.height() - gridTopMargin) / step), firstRow);
        first = bounded(columns * firstRow, count);
        last = bounded(columns * (lastRow + 1), count);
    } else {
        const std::ptrdiff_t rows = at_least_one(layout.listRows);
        const std::ptrdiff_t firstColumn =
            std::max<std::ptrdiff_t>(floor_index((visible.x() - listMargin) / listColumnWidth), 0);
        const std::ptrdiff_t lastColumn = floor_index((visible.x() + visible.width() - listMargin) / listColumnWidth);
        first = bounded(rows * firstColumn, count);
        last = bounded(rows * (lastColumn + 1), count);
    }
    // A list view lying wholly left of the margin has last column -1, which bounds to 0; the
    // maximum keeps the range from ever being reversed.
    return {first, std::max(first, last)};
}

std::ptrdiff_t KWGridIndexAtPoint(const KWGridLayout& layout, QPointF point) {
    const std::size_t count = layout.count;
    if (!layout.listMode()) {
        const std::ptrdiff_t columns = at_least_one(layout.columns);
        // A cell in row r spans y from r * step + 12 up to (r + 1) * step, so taking off 8 still
        // divides to r for every point inside it. Points in the gaps are rejected by the rectangle
        // test below.
        const std::ptrdiff_t row = std::max<std::ptrdiff_t>(floor_index((point.y() - 8) / layout.rowStep()), 0);
        const std::size_t begin = bounded(row * columns, count);
        const std::size_t end = bounded(row * columns + columns, count);
        for (std::size_t i = begin; i < end; ++i)
            if (contains(KWGridCellRect(layout, i), point)) return std::ptrdiff_t(i);
        return KWNotFound;
    }
    // Tested before dividing because truncation would round a point just outside the margin to row
    // or column 0.
    if (point.x() < listMargin || point.y() < listMargin) return KWNotFound;
    const std::ptrdiff_t rows = at_least_one(layout.listRows);
    const auto row = static_cast<std::ptrdiff_t>(std::trunc((point.y() - listMargin) / listRowStep));
    // Without this, row 10 of column 0 in a list of 10 rows would compute as index 10, the top
    // cell of column 1.
    if (row >= rows) return KWNotFound;
    const auto column = static_cast<std::ptrdiff_t>(std::trunc((point.x() - listMargin) / listColumnWidth));
    const std::ptrdiff_t index = column * rows + row;
    if (index < 0 || std::size_t(index) >= count) return KWNotFound;
    return contains(KWGridCellRect(layout, std::size_t(index)), point) ? index : KWNotFound;
}

std::vector<std::size_t> KWGridIndicesInRect(const KWGridLayout& layout, const QRectF& rect) {
    std::vector<std::size_t> found;
    const std::size_t count = layout.count;
    if (!layout.listMode()) {
        const std::ptrdiff_t columns = at_least_one(layout.columns);
        const double step = layout.rowStep();
        const std::ptrdiff_t firstRow = std::max<std::ptrdiff_t>(floor_index((rect.y() - gridTopMargin) / step), 0);
        // The top margin is not taken off here, so the estimate can run one row too far: a
        // rectangle ending at 225 with a step of 220 reaches row 1, whose cells start at 232. The
        // intersection test drops them.
        const std::ptrdiff_t lastRow = floor_index((rect.y() + rect.height()) / step);
        for (std::ptrdiff_t row = firstRow; row <= lastRow; ++row) {
            const std::size_t begin = bounded(row * columns, count);
            const std::size_t end = bounded(row * columns + columns, count);
            if (begin >= count) break;
            // QRectF::intersects is false for a rectangle without width or height, so such a
            // rectangle finds nothing.
            for (std::size_t i = begin; i < end; ++i)
                if (KWGridCellRect(layout, i).intersects(rect)) found.push_back(i);
        }
        return found;
    }
    const std::ptrdiff_t rows = at_least_one(layout.listRows);
    const std::ptrdiff_t firstColumn = std::max<std::ptrdiff_t>(floor_index((rect.x() - listMargin) / listColumnWidth), 0);
    const std::ptrdiff_t lastColumn =
        std::min(at_least_one(layout.columns) - 1, floor_index((rect.x() + rect.width() - listMargin) / listColumnWidth));
    for (std::ptrdiff_t column = firstColumn; column <= lastColumn; ++column) {
        for (std::ptrdiff_t row = 0; row < rows; ++row) {
            const std::ptrdiff_t index = column * rows + row;
            // Only the last column can be partly filled, so running past the count ends the search
            // there.
            if (std::size_t(index) >= count) break;
            if (KWGridCellRect(layout, std::size_t(index)).intersects(rect)) found.push_back(std::size_t(index));
        }
    }
    return found;
}
