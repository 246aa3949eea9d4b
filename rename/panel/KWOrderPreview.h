#pragma once

#include "browser/grid/KWGridHost.h"
#include "browser/grid/KWGridInput.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "rename/KWRenamePlan.h"
#include "rename/KWRenameSettings.h"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class KWOrderPreview;
class KWRenamePanel;
class QLabel;
class QSlider;

/// The rows an order grid shows between two heights: cols x floor((y - topPadding - 12) /
/// step) - leadingCells for both ends (the end one row further), clamped to 0 ... count;
/// the half-open range, empty when the end lies before the start.
std::pair<std::size_t, std::size_t> KWOrderIndicesFromY(double y0, double y1, std::ptrdiff_t columns, double step,
                                                         double topPadding, std::size_t leadingCells,
                                                         std::size_t count);

/// The empty cells before the first photo that put photo `index` into `column`.
std::size_t KWOrderLeadingCells(std::ptrdiff_t columns, std::size_t column, std::size_t index);

/// The order preview's grid: the thumbnail grid with empty leading cells and paddings above
/// and below, so that a followed photo can keep its place on screen, and a line under every
/// cell naming the camera and the corrected capture time. Main thread only.
class KWOrderGrid final : public KWThumbnailGrid {
    Q_OBJECT

public:
    KWOrderGrid(KWOrderPreview& preview, QWidget* parent = nullptr);

    std::size_t leadingCells() const { return leadingCells_; }
    double topPadding() const { return topPadding_; }
    double bottomPadding() const { return bottomPadding_; }

    void updateGeometry() override;
    QRectF cellRect(std::size_t index) const override;
    std::pair<std::size_t, std::size_t> visibleIndices() const override;
    std::ptrdiff_t indexAtPoint(QPointF point) const override;
    std::vector<std::size_t> indicesInRect(const QRectF& rect) const override;
    std::pair<std::size_t, std::size_t> indicesFromY(double y0, double y1) const;

    /// Puts photo `index` into `column` with its centre `y` below the visible top.
    void placeReferenceAtIndex(std::size_t index, std::size_t column, double y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The base layout's cell of `index` without the shift.
    QRectF baseCell(std::size_t index) const;
    std::ptrdiff_t cols() const { return std::max<std::ptrdiff_t>(columns(), 1); }

    KWOrderPreview& preview_;
    std::size_t leadingCells_ = 0;
    double topPadding_ = 0;
    double bottomPadding_ = 0;
};

/// The right-hand side of the rename sheet: every family of the current plan in its final
/// order, captioned with its new name and with its camera number and corrected time, and a
/// detail line for the selected photo. It is the grid's host itself (not a browser): it
/// shows the plan's photos, takes its images from the panel, offers no file actions, and a
/// choice (Return, double click) only selects. Main thread only.
class KWOrderPreview final : public KWGridHost, public KWGridInputHost {
public:
    KWOrderPreview(KWRenamePanel& owner, QWidget* parent);
    ~KWOrderPreview() override;
    KWOrderPreview(const KWOrderPreview&) = delete;
    KWOrderPreview& operator=(const KWOrderPreview&) = delete;

    QWidget* view() const { return view_; }
    /// Places the subviews in the container.
    void layout();
    void applyPlan(std::shared_ptr<const KWRenamePlan> plan, const KWRenameSettings& settings);
    void selectPath(const std::string& path);
    void followPath(const std::string& path);
    std::string representativePath(const std::string& path) const;
    void updateDetail();
    /// The size slider and zoom: at least 80, at most 320; nothing is stored.
    void setThumbnailSize(double size);

    const std::optional<std::string>& followedPath() const { return followedPath_; }
    const std::shared_ptr<const KWRenamePlan>& plan() const { return plan_; }
    const KWRenameSettings& displaySettings() const { return displaySettings_; }
    QLabel* heading() const { return heading_; }
    QLabel* detail() const { return detail_; }
    QSlider* zoom() const { return zoom_; }
    KWThumbnailScrollView* scroll() const { return scroll_; }
    /// The text under the cell of `path`: "camera · HH:mm:ss" or "camera · No EXIF time".
    std::string cellLine(const std::string& path) const;

    // ---- KWGridSource -----------------------------------------------------------------
    const std::vector<std::string>& paths() const override { return paths_; }
    const KWIndexSet& selection() const override { return selection_.selection; }
    std::ptrdiff_t selectedIndex() const override { return selection_.selectedIndex; }
    double thumbnailSize() const override { return thumbnailSize_; }
    bool fillThumbnails() const override { return fill_; }
    bool readingFolder() const override { return false; }
    bool marksFilterActive() const override { return false; }
    const std::set<std::string>& failed() const override { return failed_; }
    KWThumbnailRenditions* renditions() const override { return nullptr; }
    KWThumbnailImage thumbnailForPath(const std::string& path) override;
    bool showsPendingLabelForPath(const std::string&) override { return true; }
    void requestThumbnail(std::ptrdiff_t index) override;
    std::string displayNameForPath(const std::string& path) override;

    // ---- KWGridHost -------------------------------------------------------------------
    KWThumbnailGrid* grid() const override { return grid_; }
    KWGridInputHost& gridInput() override { return *this; }
    void refreshVisibleThumbnails() override;
    void selectAll() override;
    void viewportChanged() override { refreshVisibleThumbnails(); }
    void contentResized() override { layout(); }
    bool handleGridKey(const KWKeyEvent& key) override;
    bool handleContentKey(QWidget*, const KWKeyEvent&) override { return false; }
    void zoomThumbnails(double factor, QPointF gridPoint) override;
    bool layoutContent() override { return false; }
    /// The preview works on no files: copy, cut, paste and move are never offered.
    bool canPerformFileAction(KWEditCommand) const override { return false; }
    void performFileAction(KWEditCommand) override {}

    // ---- KWGridInputHost --------------------------------------------------------------
    std::size_t photoCount() const override { return paths_.size(); }
    const KWSelectionState& selectionState() const override { return selection_; }
    void setSelectionState(const KWSelectionState& state) override { selection_ = state; }
    void selectIndex(std::ptrdiff_t index, KWModifiers modifiers) override;
    /// Return and double click select; no photo is opened.
    void chooseIndex(std::ptrdiff_t index) override { selectIndex(index, {}); }
    void updateBatchUI() override { updateDetail(); }
    void invalidateSelectionFrom(const KWIndexSet&) override { redrawAll(); }
    void redrawAll() override;
    void redrawRect(const QRectF& rect) override;
    std::ptrdiff_t indexAtPoint(QPointF point) const override;
    std::vector<std::size_t> indicesInRect(const QRectF& rect) const override;
    bool batchVisible() const override { return true; }  // a press on a cell never drags files
    std::vector<std::string> selectedFilePaths() const override;
    bool canTransferOriginals() const override { return false; }
    void beginFileDrag(const std::vector<std::string>&, QPointF) override {}
    void autoscroll(QPointF point) override;

private:
    KWRenamePanel& owner_;
    QPointer<QWidget> view_;
    QLabel* heading_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QSlider* zoom_ = nullptr;
    KWThumbnailScrollView* scroll_ = nullptr;
    KWOrderGrid* grid_ = nullptr;

    std::optional<std::string> followedPath_;
    KWRenameSettings displaySettings_;
    std::shared_ptr<const KWRenamePlan> plan_;
    // Shown path -> its capture, pointing into `plan_`, which holds the records.
    std::unordered_map<std::string_view, const KWCapture*> captures_;
    std::vector<std::string> paths_;
    KWSelectionState selection_;
    std::set<std::string> failed_;
    double thumbnailSize_ = 160;
    bool fill_ = false;
    std::size_t followColumn_ = 0;
    double followY_ = 0;
};

/// The divider between the lanes and the preview: dragging it gives the preview a share of
/// the workspace between 35 % and 72 %.
class KWOrderDivider final : public QWidget {
    Q_OBJECT

public:
    KWOrderDivider(KWRenamePanel& owner, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    KWRenamePanel& owner_;
};
