/*
 * Shows the photos of a rename plan in their coming order as a scrolling thumbnail grid, with a
 * detail line, a size slider and a draggable divider beside it. Each plan enters through
 * applyPlan, which replaces the list and carries selection and scroll position over by path,
 * because indices change whenever the order does. The grid reads paths, sizes and captions back
 * from the preview, its host, and adds empty leading cells and padding so that a followed photo
 * can keep its place on screen. followPath records that place before the plans that move the photo
 * arrive. Thumbnails and the panel-wide selection state stay with the owning panel.
 */
#include "rename/panel/KWOrderPreview.h"
#include "platform/foundation/counts.h"

#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/KWLocalizedCompare.h"
#include "rename/panel/KWRenamePanel.h"
#include "ui/KWControlDrawing.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace {

// Both limits serve the slider's range and the clamp in setThumbnailSize, so a pinch can't reach a
// size that the slider can't show.
constexpr double kMinimumSize = 80;
constexpr double kMaximumSize = 320;

// A path without a slash comes back whole; one that ends in a slash gives an empty name.
std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QLabel* preview_label(QWidget* parent, const QString& value, double size) {
    auto* label = new QLabel(value, parent);
    label->setFont(KWSystemFont(size));
    return label;
}

// The time in the display zone, or nothing without a corrected time.
std::optional<double> shown_time(const KWCapture& capture, const KWRenameSettings& settings) {
    const auto time = KWCorrectedTime(capture, settings);
    if (!time) return std::nullopt;
    // displayZone counts minutes, so a zone of 120 adds 7200 seconds. The result is a shifted time
    // for display only and must not be mixed with corrected times.
    return *time + double(settings.displayZone) * 60;
}

}  // namespace

// ---- Order grid geometry -------------------------------------------------------------------

std::pair<std::size_t, std::size_t> KWOrderIndicesFromY(double y0, double y1, std::ptrdiff_t columns, double step,
                                                         double topPadding, std::size_t leadingCells,
                                                         std::size_t count) {
    // The range covers whole rows, end excluded. With 3 columns, step 100, no padding, 1 leading
    // cell and 10 photos, y from 112 to 250 gives first = 3 * 1 - 1 = 2 and end = 3 + 3 * 2 - 1 =
    // 8, which are the photos of the second and third rows.
    const auto cols = double(std::max<std::ptrdiff_t>(columns, 1));
    // Without a row height there is nothing to divide by, so the range is empty.
    if (step <= 0) return {0, 0};
    const double lead = double(leadingCells);
    const double first = cols * std::floor((y0 - topPadding - 12) / step) - lead;
    const double end = cols + cols * std::floor((y1 - topPadding - 12) / step) - lead;
    // The sums stay in double until here because leading cells or a y above the first row make
    // them negative, which an unsigned index can't hold.
    const auto clamp = [count](double value) {
        return std::size_t(std::clamp(value, 0.0, double(count)));
    };
    const std::size_t a = clamp(first);
    const std::size_t b = clamp(end);
    // A y1 in a row well above y0 gives an empty range at a, so that callers can loop from first
    // to end without a check.
    if (b < a) return {a, a};
    return {a, b};
}

std::size_t KWOrderLeadingCells(std::ptrdiff_t columns, std::size_t column, std::size_t index) {
    const std::size_t cols = std::size_t(std::max<std::ptrdiff_t>(columns, 1));
    const std::size_t target = std::min(column, cols - 1);
    // Adding cols first keeps the unsigned subtraction from wrapping. With 4 columns, index 10 and
    // target column 1, this is (4 + 1 - 2) % 4 = 3 blanks, and 10 + 3 = 13 does fall in column 1.
    return (cols + target - (index % cols)) % cols;
}

KWOrderGrid::KWOrderGrid(KWOrderPreview& preview, QWidget* parent) : KWThumbnailGrid(parent), preview_(preview) {}

QRectF KWOrderGrid::baseCell(std::size_t index) const {
    // Leading cells push an index past the real number of photos, so a copy of the layout gets a
    // count that includes it; layout_ itself keeps the true count.
    KWGridLayout shifted = layout_;
    shifted.count = std::max(shifted.count, index + 1);
    return KWGridCellRect(shifted, index);
}

// Photo index to place in the grid: the blanks shift it along the columns and rows, the top
// padding shifts it down. Painting, hit tests and scrolling all go through here and so agree.
QRectF KWOrderGrid::cellRect(std::size_t index) const {
    return baseCell(index + leadingCells_).translated(0, topPadding_);
}

void KWOrderGrid::updateGeometry() {
    // The base class goes first, since the row step and column count read below come from the
    // layout; the height is then set again to include blanks and padding.
    KWThumbnailGrid::updateGeometry();
    if (!host()) return;
    const double step = layout_.rowStep();
    const std::size_t count = host()->paths().size();
    // Blanks take up cells too: 10 photos after 3 blanks in 4 columns need ceil(13 / 4) = 4 rows,
    // not 3.
    const double rows = std::ceil(double(count + leadingCells_) / double(cols()));
    const double content = scrollView() != nullptr ? viewportSize().height() : height();
    const double tall = std::max(content, rows * step + 16 + topPadding_ + bottomPadding_);
    const int target = int(std::ceil(tall));
    // Resizing only on a real change avoids needless resize events.
    if (height() != target) resize(width(), target);
    update();
}

std::pair<std::size_t, std::size_t> KWOrderGrid::indicesFromY(double y0, double y1) const {
    return KWOrderIndicesFromY(y0, y1, cols(), layout_.rowStep(), topPadding_, leadingCells_,
                               host() ? host()->paths().size() : 0);
}

std::pair<std::size_t, std::size_t> KWOrderGrid::visibleIndices() const {
    const QRectF visible = visibleRect();
    return indicesFromY(visible.top(), visible.bottom());
}

std::ptrdiff_t KWOrderGrid::indexAtPoint(QPointF point) const {
    // A single y yields one row of candidates at most; the exact test against each cell then rules
    // out the gaps, which report KWNotFound.
    const auto [first, end] = indicesFromY(point.y(), point.y());
    for (std::size_t index = first; index < end; ++index) {
        if (cellRect(index).contains(point)) return std::ptrdiff_t(index);
    }
    return KWNotFound;
}

std::vector<std::size_t> KWOrderGrid::indicesInRect(const QRectF& rect) const {
    std::vector<std::size_t> found;
    // The y range picks whole rows, and the intersection test then drops the cells left or right
    // of the rectangle.
    const auto [first, end] = indicesFromY(rect.top(), rect.bottom());
    for (std::size_t index = first; index < end; ++index) {
        if (cellRect(index).intersects(rect)) found.push_back(index);
    }
    return found;
}

// Arranges the grid so that the photo at index lies in the given column and its centre can be y
// below the top of the viewport. It doesn't scroll: the caller sets the scroll bar to the cell's
// centre minus y afterwards.
void KWOrderGrid::placeReferenceAtIndex(std::size_t index, std::size_t column, double y) {
    const std::ptrdiff_t c = cols();
    leadingCells_ = (std::size_t(c) + std::min<std::size_t>(column, std::size_t(std::max<std::ptrdiff_t>(columns() - 1, 0))) -
                     (index % std::size_t(c))) %
                    std::size_t(c);
    // Needed when the photo lies too near the top to scroll into place: a centre at 120 with y =
    // 300 gets 180 of padding and sits right at scroll 0. A centre already below y gets none.
    topPadding_ = std::max(y - baseCell(index + leadingCells_).center().y(), 0.0);
    // The old bottom padding must be gone before height() is read below, or it would count as
    // content.
    bottomPadding_ = 0;
    updateGeometry();
    const double content = viewportSize().height();
    // Scrolling to centre - y takes a height of centre - y plus the viewport. With a centre at
    // 900, y = 300, a viewport of 600 and a height of 1000, that is 1200, so 200 is added.
    bottomPadding_ = std::max(cellRect(index).center().y() - y + content - double(height()), 0.0);
    updateGeometry();
}

void KWOrderGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (!host()) return;
    KWGridDrawPass pass;
    pass.layout = layout_;
    pass.dirty = QRectF(event->rect());
    pass.visible = visibleRect();
    pass.rubberBand = rubberBand();
    pass.selectionRect = selectionRect();
    pass.view = this;
    // The shared drawing code gets this grid's own cell positions and range, because its plain
    // layout knows nothing of blanks and padding.
    pass.cellRect = [this](std::size_t index) { return cellRect(index); };
    pass.visibleRange = [this] { return visibleIndices(); };
    KWDrawThumbnailGrid(painter, *host(), pass);

    // The camera and corrected time under every visible cell's caption.
    const std::vector<std::string>& paths = host()->paths();
    const double side = host()->thumbnailSize();
    const auto [first, end] = visibleIndices();
    painter.setFont(KWSystemFont(10));
    painter.setPen(KWSecondaryLabelColor(KWAppearance::dark));
    for (std::size_t index = first; index < end && index < paths.size(); ++index) {
        const QRectF cell = cellRect(index);
        const QRectF line(cell.x(), cell.y() + side + 25, cell.width(), 13);
        // Skipped before cellLine runs, which looks up the capture and formats its time; a small
        // repaint then pays only for the cells it touches.
        if (!line.intersects(pass.dirty)) continue;
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromStdString(preview_.cellLine(paths[index])));
    }
}

// Qt hands an ignored context-menu event on to the parent; accepting it means that a right click
// here opens nothing.
void KWOrderGrid::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---- Order preview ----------------------------------------------------------------------------

KWOrderPreview::KWOrderPreview(KWRenamePanel& owner, QWidget* parent) : owner_(owner) {
    view_ = new QWidget(parent);
    heading_ = preview_label(view_, "Final order & new names", 17);
    scroll_ = new KWThumbnailScrollView(view_);
    scroll_->setHost(this);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_ = new KWOrderGrid(*this);
    grid_->setHost(this);
    scroll_->setWidget(grid_);
    // view_ is the context object, so Qt drops the connection when the view is destroyed.
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, view_,
                     [this] { refreshVisibleThumbnails(); });
    countLabel_ = preview_label(view_, QString::fromUtf8("Scroll to browse \u00b7 Pinch or Ctrl + scroll to zoom"), 11);
    countLabel_->hide();
    scroll_->setToolTip(countLabel_->text());
    zoomLabel_ = preview_label(view_, "Size", 11);
    zoom_ = new QSlider(Qt::Horizontal, view_);
    zoom_->setRange(int(kMinimumSize), int(kMaximumSize));
    // Set before the connection below, so that the initial value doesn't call setThumbnailSize on
    // a half-built preview.
    zoom_->setValue(int(thumbnailSize_));
    QObject::connect(zoom_, &QSlider::valueChanged, view_, [this](int value) { setThumbnailSize(value); });
    detail_ = preview_label(view_, "Choose a photo to inspect its camera, corrected time and new name.", 11);
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (KWRenamePanelHost* host = owner_.host()) fill_ = host->fillThumbnails();
    layout();
}

// Both widgets hold a plain pointer to this object as their host and can outlive it under their Qt
// parent; with a null host the grid paints nothing.
KWOrderPreview::~KWOrderPreview() {
    if (grid_) grid_->setHost(nullptr);
    if (scroll_) scroll_->setHost(nullptr);
}

void KWOrderPreview::layout() {
    if (!view_) return;
    const double W = view_->width();
    const double H = view_->height();
    KWPlace(heading_, {8, H - 24, W - 16, 22});
    // The photos take the height between 70 and H - 28: 502 at a height of 600, and never less
    // than 50.
    KWPlace(scroll_, {0, 70, W, std::max(H - 98, 50.0)});
    // Follows the placing of the scroll area, since the grid's height depends on the viewport's.
    grid_->updateGeometry();
    KWPlace(zoomLabel_, {8, 43, 42, 20});
    KWPlace(zoom_, {52, 43, std::max(W - 60, 1.0), 20});
    KWPlace(detail_, {8, 0, W - 16, 38});
}

void KWOrderPreview::setThumbnailSize(double size) {
    size = std::clamp(size, kMinimumSize, kMaximumSize);
    if (size == thumbnailSize_) return;
    thumbnailSize_ = size;
    // The slider holds whole numbers and its signal calls this method again at once. From 150, a
    // factor of 1.25 gives 187.5; the slider moves to 187 and the nested call stores 187. There
    // the slider already matches, which ends the recursion.
    if (zoom_->value() != int(size)) zoom_->setValue(int(size));
    grid_->updateGeometry();
    grid_->revealSelection();
    redrawAll();
}

// The pointer position is ignored: the selected photo is kept in view, not the one under the
// pointer.
void KWOrderPreview::zoomThumbnails(double factor, QPointF) { setThumbnailSize(thumbnailSize_ * factor); }

// Maps a family member that has no cell of its own to the head that stands for it in the grid. An
// unknown path comes back unchanged, and selectPath then finds no cell for it. The families are
// searched only when the path isn't shown itself.
std::string KWOrderPreview::representativePath(const std::string& path) const {
    if (captures_.count(path) > 0) return path;
    if (plan_) {
        for (const auto& [head, family] : *plan_->families) {
            if (std::find(family.begin(), family.end(), path) != family.end()) return head;
        }
    }
    return path;
}

void KWOrderPreview::applyPlan(std::shared_ptr<const KWRenamePlan> plan, const KWRenameSettings& settings) {
    // A null plan counts as an empty one, so plan_ is non-null from here on.
    if (!plan) plan = std::make_shared<const KWRenamePlan>();
    // 1. What must survive the change.
    std::optional<std::string> keep = followedPath_;
    // A followed photo goes before the selected one. Paths are kept rather than indices, and all
    // of this is read before the list and the layout change.
    if (!keep && selection_.selectedIndex >= 0 && std::size_t(selection_.selectedIndex) < paths_.size())
        keep = paths_[std::size_t(selection_.selectedIndex)];
    const std::vector<std::string> selected = KWSelectedFilePaths(paths_, selection_.selection);
    std::optional<std::string> anchorPath;
    double anchorOffset = 0;
    const QRectF visible = grid_->visibleRect();
    {
        std::ptrdiff_t anchor = -1;
        // The scroll anchor is the selected cell if any part of it is visible, otherwise the first
        // cell of the visible rows.
        if (selection_.selectedIndex >= 0 && std::size_t(selection_.selectedIndex) < paths_.size() &&
            grid_->cellRect(std::size_t(selection_.selectedIndex)).intersects(visible)) {
            anchor = selection_.selectedIndex;
        } else {
            const auto [first, end] = grid_->visibleIndices();
            if (first < end) anchor = std::ptrdiff_t(first);
        }
        if (anchor >= 0 && std::size_t(anchor) < paths_.size()) {
            anchorPath = paths_[std::size_t(anchor)];
            // Distance from the top of the viewport, restored in step 8: a cell top of 540 with
            // the view at 500 gives 40, and if that cell moves to 900 the bar goes to 860.
            anchorOffset = grid_->cellRect(std::size_t(anchor)).top() - visible.top();
        }
    }

    // 2. Heading.
    heading_->setText(QString::fromUtf8("Final order & new names \u00b7 %1%2")
                          .arg(QString::fromStdString(kw::count_of(plan->ordered.size(), "photo", "photos")))
                          .arg(plan->provisional ? QString::fromUtf8(" \u00b7 Live preview") : QString()));

    // 3. Insert mode.
    const bool insert = settings.series == KWRenameSeries::insert && !plan->error;
    // Read before plan_ and displaySettings_ are overwritten, as it compares with the plan shown
    // until now. It is true only on entering insert mode or on the first usable plan there, so
    // later plans leave the user's selection alone.
    const bool newlyInsert = insert && (displaySettings_.series != KWRenameSeries::insert || !plan_ ||
                                        plan_->error || plan_->names.empty());

    // 4.
    plan_ = plan;
    displaySettings_ = settings;
    // The first photo is the fallback; the loop below replaces it when the kept path is still
    // listed.
    selection_.selectedIndex = plan->ordered.empty() ? -1 : 0;

    // 5. The order to show.
    std::vector<const KWCapture*> order;
    order.reserve(plan->ordered.size());
    for (const KWCapture& capture : plan->ordered) order.push_back(&capture);
    // Insert mode shows the files as they would sort by their new names. Each key is computed once
    // rather than per comparison, a file without a new name sorts by its present one, and the
    // stable sort leaves equal keys in plan order.
    if (insert) {
        std::vector<std::pair<std::string, const KWCapture*>> keyed;
        keyed.reserve(order.size());
        for (const KWCapture* capture : order) {
            const auto found = plan->names.find(capture->path);
            keyed.emplace_back(KWLocalizedSortKey(file_name(found != plan->names.end() ? found->second : capture->path)),
                               capture);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    }

    // 6-7. The new list, the kept selection and anchor.
    std::vector<std::string> list;
    list.reserve(order.size());
    // Keys and values point into plan->ordered, which plan_ keeps alive. Until the move below,
    // captures_ still refers to the previous plan, which may already be freed, so nothing in
    // between may look anything up in it.
    std::unordered_map<std::string_view, const KWCapture*> captures;
    captures.reserve(order.size());
    std::optional<std::string> firstRenamed;
    std::ptrdiff_t anchorIndex = -1;
    std::set<std::string> wasSelected(selected.begin(), selected.end());
    KWIndexSet newSelection;
    for (const KWCapture* capture : order) {
        const std::size_t position = list.size();
        list.push_back(capture->path);
        captures.emplace(capture->path, capture);
        // The first photo in display order whose path really changes; files that keep their name
        // are passed over.
        if (insert && !firstRenamed) {
            const auto found = plan->names.find(capture->path);
            if (found != plan->names.end() && found->second != capture->path) firstRenamed = capture->path;
        }
        if (keep && *keep == capture->path) selection_.selectedIndex = std::ptrdiff_t(position);
        if (anchorPath && *anchorPath == capture->path) anchorIndex = std::ptrdiff_t(position);
        if (wasSelected.count(capture->path) > 0) newSelection.insert(position);
    }
    captures_ = std::move(captures);
    paths_ = std::move(list);
    // When none of the selected photos survived, the selection falls back to the current one.
    if (newSelection.empty() && !paths_.empty() && selection_.selectedIndex >= 0)
        newSelection.insert(std::size_t(selection_.selectedIndex));
    selection_.selection = std::move(newSelection);
    selection_.selectionAnchor = selection_.selectedIndex;
    // Must precede the scrolling: cell positions and the scroll range depend on the new count.
    grid_->updateGeometry();

    // 8. Scrolling.
    QScrollBar* bar = scroll_->verticalScrollBar();
    const bool following =
        followedPath_ && std::find(paths_.begin(), paths_.end(), *followedPath_) != paths_.end();
    if (following && selection_.selectedIndex >= 0) {
        const std::size_t index = std::size_t(selection_.selectedIndex);
        grid_->placeReferenceAtIndex(index, followColumn_, followY_);
        selectPath(*followedPath_);
        // Comes last because selectPath scrolls to reveal the selection, which would otherwise
        // undo the exact position.
        bar->setValue(int(std::lround(grid_->cellRect(index).center().y() - followY_)));
    } else if (anchorIndex >= 0) {
        bar->setValue(int(std::lround(grid_->cellRect(std::size_t(anchorIndex)).top() - anchorOffset)));
    }

    // 9-11.
    updateDetail();
    redrawAll();
    // After the scrolling, so that entering insert mode ends at the first photo that gets a new
    // name.
    if (newlyInsert && firstRenamed) selectPath(*firstRenamed);
    // Live plans during a clock drag keep following the photo; the first final plan with the axis
    // released ends it.
    if (!plan->provisional && !owner_.lanes.axisFrozen) followedPath_.reset();
}

// Selection made by the program: unlike selectIndex it doesn't tell the panel that the user
// selected here. A path that isn't listed leaves the selection as it is.
void KWOrderPreview::selectPath(const std::string& path) {
    const std::string shown = representativePath(path);
    const auto found = std::find(paths_.begin(), paths_.end(), shown);
    if (found == paths_.end()) return;
    const auto index = std::ptrdiff_t(found - paths_.begin());
    selection_.selectedIndex = index;
    selection_.selection = KWIndexSet{std::size_t(index)};
    selection_.selectionAnchor = index;
    grid_->revealSelection();
    redrawAll();
    updateDetail();
}

void KWOrderPreview::followPath(const std::string& path) {
    followedPath_ = representativePath(path);
    selectPath(path);
    if (selection_.selectedIndex < 0 || std::size_t(selection_.selectedIndex) >= paths_.size()) return;
    const std::size_t cols = std::size_t(std::max<std::ptrdiff_t>(grid_->columns(), 1));
    // The blanks count towards the column: index 7 after 2 blanks in 4 columns is in column 1.
    // Column and height are taken after selectPath, which may have scrolled.
    followColumn_ = (std::size_t(selection_.selectedIndex) + grid_->leadingCells()) % cols;
    followY_ = grid_->cellRect(std::size_t(selection_.selectedIndex)).center().y() - grid_->visibleRect().top();
}

std::string KWOrderPreview::cellLine(const std::string& path) const {
    const auto found = captures_.find(path);
    if (found == captures_.end()) return {};
    const KWCapture& capture = *found->second;
    const auto& cameras = owner_.clock.cameras;
    const auto camera = std::find(cameras.begin(), cameras.end(), capture.camera);
    // The camera's number is its place in the session's camera list, counted from 1, or a question
    // mark if it isn't there.
    const std::string number = camera == cameras.end() ? std::string("?") : std::to_string(camera - cameras.begin() + 1);
    const auto time = shown_time(capture, displaySettings_);
    return number + " \u00b7 " + (time ? KWCaptureFormatter("HH:mm:ss").stringFromDate(*time) : "No EXIF time");
}

void KWOrderPreview::updateDetail() {
    if (selection_.selectedIndex < 0 || std::size_t(selection_.selectedIndex) >= paths_.size()) {
        detail_->setText("No photographs in this preview.");
        return;
    }
    const std::string& path = paths_[std::size_t(selection_.selectedIndex)];
    const auto found = captures_.find(path);
    if (found == captures_.end()) return;
    const KWCapture& capture = *found->second;
    const auto time = shown_time(capture, displaySettings_);
    const std::string when =
        time ? KWCaptureFormatter("yyyy-MM-dd HH:mm:ss.SSS").stringFromDate(*time) : std::string("No capture time");
    std::string renamed = "\u2014";
    if (plan_) {
        const auto name = plan_->names.find(path);
        if (name != plan_->names.end()) renamed = file_name(name->second);
    }
    const std::string line = std::to_string(selection_.selectedIndex + 1) + " / " + std::to_string(paths_.size()) +
                             " \u00b7 " + capture.cameraName + " \u00b7 " + when + " UTC" +
                             KWZoneName(displaySettings_.displayZone) + "\n" + file_name(path) + " \u2192 " + renamed;
    detail_->setText(QString::fromStdString(line));
}

KWThumbnailImage KWOrderPreview::thumbnailForPath(const std::string& path) { return owner_.imageForPath(path); }

void KWOrderPreview::requestThumbnail(std::ptrdiff_t index) {
    if (index >= 0 && std::size_t(index) < paths_.size()) owner_.requestImage(paths_[std::size_t(index)]);
}

std::string KWOrderPreview::displayNameForPath(const std::string& path) {
    if (!plan_) return file_name(path);
    const auto found = plan_->names.find(path);
    if (found == plan_->names.end()) return file_name(path);
    const std::string name = file_name(found->second);
    // Whole paths are compared, so only files whose path changes get the prefix.
    if (displaySettings_.series == KWRenameSeries::insert && found->second != path) return "New \u00b7 " + name;
    return name;
}

void KWOrderPreview::refreshVisibleThumbnails() { redrawAll(); }

void KWOrderPreview::selectAll() {
    KWSelectAllIndexes(selection_, paths_.size());
    redrawAll();
}

// Returns true when the key is used up; only passOn leaves it to others.
bool KWOrderPreview::handleGridKey(const KWKeyEvent& key) {
    const KWGridKeyAction action = KWGridKeyActionFor(key, false);
    switch (action.command) {
    case KWGridKeyCommand::passOn:
        return false;
    case KWGridKeyCommand::minimizeBrowser:
        owner_.close();
        return true;
    case KWGridKeyCommand::open:
        chooseIndex(selection_.selectedIndex);
        return true;
    case KWGridKeyCommand::selectAll:
        selectAll();
        return true;
    case KWGridKeyCommand::step:
        if (action.arrow) {
            const std::ptrdiff_t target =
                KWArrowTarget(selection_.selectedIndex, *action.arrow, KWThumbnailModeForSize(thumbnailSize_),
                              grid_->columns(), grid_->listRows(), paths_.size());
            // Only Shift is passed on, so an arrow pressed with another modifier selects as a
            // plain arrow does.
            KWModifiers modifiers;
            modifiers.shift = key.modifiers.shift;
            selectIndex(target, modifiers);
            grid_->revealSelection();
        }
        return true;
    default:
        // Marks, deletion, copies and the clipboard work on no file here.
        return true;
    }
}

void KWOrderPreview::selectIndex(std::ptrdiff_t index, KWModifiers modifiers) {
    // When the rule rejects the index nothing is redrawn, and the panel isn't told of a selection.
    if (!KWApplySelectionRule(selection_, index, paths_.size(), modifiers)) return;
    redrawAll();
    updateDetail();
    owner_.setOrderSelectionActive(true);
}

void KWOrderPreview::redrawAll() {
    if (grid_) grid_->update();
}

void KWOrderPreview::redrawRect(const QRectF& rect) {
    // Rounds outwards, so that partly covered pixels at the edges are repainted too.
    if (grid_) grid_->update(rect.toAlignedRect());
}

std::ptrdiff_t KWOrderPreview::indexAtPoint(QPointF point) const { return grid_->indexAtPoint(point); }

std::vector<std::size_t> KWOrderPreview::indicesInRect(const QRectF& rect) const { return grid_->indicesInRect(rect); }

std::vector<std::string> KWOrderPreview::selectedFilePaths() const {
    return KWSelectedFilePaths(paths_, selection_.selection);
}

// Scrolls by as much as the point, in grid coordinates, lies outside the view, so dragging farther
// scrolls faster: a point at 1130 with the view ending at 1100 moves it by 30. The scroll bar
// stops at its own limits.
void KWOrderPreview::autoscroll(QPointF point) {
    const QRectF visible = grid_->visibleRect();
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (point.y() < visible.top()) bar->setValue(bar->value() - int(visible.top() - point.y()));
    if (point.y() > visible.bottom()) bar->setValue(bar->value() + int(point.y() - visible.bottom()));
}

// ---- Divider -------------------------------------------------------------------------------------

KWOrderDivider::KWOrderDivider(KWRenamePanel& owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setCursor(Qt::SplitHCursor);
}

void KWOrderDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double centre = width() / 2.0;
    painter.fillRect(QRectF(centre - 0.5, 0, 1, height()), KWSeparatorColor(KWAppearance::dark));
    painter.setPen(Qt::NoPen);
    painter.setBrush(KWSecondaryLabelColor(KWAppearance::dark));
    painter.drawRoundedRect(QRectF(centre - 2, height() / 2.0 - 22, 4, 44), 2, 2);
}

// A plain QWidget ignores the press and Qt offers it to the parent; accepting it keeps the drag
// with the divider.
void KWOrderDivider::mousePressEvent(QMouseEvent* event) { event->accept(); }

void KWOrderDivider::mouseMoveEvent(QMouseEvent* event) {
    QWidget* workspace = owner_.workspaceView();
    if (workspace == nullptr || !(event->buttons() & Qt::LeftButton)) return;
    // Measured in the workspace, not in the divider, because layoutStrips moves the divider during
    // the drag and its own coordinates would shift with it.
    const double x = workspace->mapFromGlobal(event->globalPosition().toPoint()).x();
    owner_.setPreviewFraction(KWRenamePreviewFraction(x, workspace->width()));
    owner_.layoutStrips();
}
