#pragma once

#include "rename/KWCapture.h"
#include "rename/KWTimeAxis.h"
#include "rename/lanes/KWLaneRenditions.h"
#include "viewer/widgets/KWFilmstripMotion.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KWCameraLane;
class KWFrameList;
class QNativeGestureEvent;

/// What a lane (and the time ruler) reports to its owner, the rename panel: the lane itself
/// never changes an offset, the axis or the view time. Main thread.
class KWCameraLaneDelegate {
public:
    virtual ~KWCameraLaneDelegate() = default;
    /// A thumbnail of the file, or null while none is ready.
    virtual std::shared_ptr<const QImage> laneImageForPath(KWCameraLane* lane, const std::string& path) = 0;
    /// Shift the shared view time by `delta` points and give every lane its new view time.
    virtual void lanePanBy(KWCameraLane* lane, double delta) = 0;
    /// Rescale the axis by the pinch `magnification` around the lane x `anchorX`.
    virtual void laneZoomBy(KWCameraLane* lane, double magnification, double anchorX) = 0;
    /// Fit the axis to the span of a clicked cluster (seconds on the display clock).
    virtual void laneZoomFrom(KWCameraLane* lane, double firstTime, double lastTime) = 0;
    /// The user set `selectedIndex`.
    virtual void laneSelected(KWCameraLane* lane) = 0;
    /// The user starts navigating in this lane: stop every other lane's coasting.
    virtual void laneWillNavigate(KWCameraLane* lane) = 0;
    /// A correcting drag passed its threshold; `grabbedIndex` and `selectedIndex` are set.
    virtual void laneBeginCorrection(KWCameraLane* lane) = 0;
    /// The correcting drag is `distance` points from the press.
    virtual void laneCorrectBy(KWCameraLane* lane, double distance) = 0;
    /// The correcting drag ended.
    virtual void laneEndCorrection(KWCameraLane* lane) = 0;
    /// Return or Enter: align this camera's selected photo with the reference's.
    virtual void laneMatch(KWCameraLane* lane) = 0;
    /// A photo without a capture time was chosen from the lane's list.
    virtual void laneAssignTime(KWCameraLane* lane, const KWCapture& record) = 0;
};

/// One visible cluster of a lane: the photos of one 96-point bucket of the axis.
struct KWCameraCluster {
    /// The first index into the lane's records and the number of photos (at least 1).
    std::int64_t location = 0;
    std::int64_t length = 1;
    /// The lane x of the centre of the cluster's bucket.
    double x = 0;
    /// The lane x of its first and its last photo.
    double first = 0;
    double last = 0;
};

/// A horizontal strip of one camera's photos at their capture times plus the camera's clock
/// offset, on the time axis all lanes and the ruler share. Photos are gathered into 96-point
/// buckets of the axis; each draws one thumbnail, a marker bar over its photos' span and a
/// caption. Dragging a correcting lane shifts its camera's clock; dragging any other lane
/// pans with momentum; clicks select, zoom onto a cluster or list its photos.
///
/// Coordinates are the widget's own (origin top left, y down). Main thread only.
class KWCameraLane : public QWidget {
    Q_OBJECT

public:
    /// Bucket width in points.
    static constexpr double kBucket = 96;
    /// Renditions cache size of a lane.
    static constexpr std::size_t kRenditionBytes = 16 * 1024 * 1024;

    explicit KWCameraLane(QWidget* parent = nullptr);
    ~KWCameraLane() override;

    KWCameraLaneDelegate* delegate() const { return delegate_; }
    /// Held weakly: the owner outlives its lanes.
    void setDelegate(KWCameraLaneDelegate* delegate) { delegate_ = delegate; }
    const std::string& camera() const { return camera_; }
    void setCamera(std::string camera) { camera_ = std::move(camera); }
    const std::shared_ptr<KWTimeAxis>& axis() const { return axis_; }
    void setAxis(std::shared_ptr<KWTimeAxis> axis) { axis_ = std::move(axis); }
    const std::vector<KWCapture>& records() const { return records_; }
    void setRecords(std::vector<KWCapture> records) { records_ = std::move(records); }
    const std::vector<KWCapture>& missingRecords() const { return missing_; }
    void setMissingRecords(std::vector<KWCapture> records) { missing_ = std::move(records); }
    /// Display-clock times of the records without the clock offset, ascending.
    const std::vector<double>& times() const { return times_; }
    void setTimes(std::vector<double> times) { times_ = std::move(times); }
    double viewTime() const { return viewTime_; }
    void setViewTime(double time) { viewTime_ = time; }
    double clockOffset() const { return clockOffset_; }
    void setClockOffset(double seconds) { clockOffset_ = seconds; }
    std::int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(std::int64_t index) { selectedIndex_ = index; }
    std::int64_t grabbedIndex() const { return grabbedIndex_; }
    const QColor& accent() const { return accent_; }
    void setAccent(const QColor& accent) { accent_ = accent; }
    bool correctsOnDrag() const { return correctsOnDrag_; }
    void setCorrectsOnDrag(bool corrects) { correctsOnDrag_ = corrects; }
    bool compact() const { return compact_; }
    void setCompact(bool compact) { compact_ = compact; }
    bool hovering() const { return hovering_; }
    bool dragged() const { return dragged_; }
    double hoverX() const { return hoverX_; }
    double downX() const { return downX_; }
    int scrollAxis() const { return scrollAxis_; }
    KWFilmstripMotion& motion() { return *motion_; }
    KWLaneRenditions& renditions() { return renditions_; }
    /// The open photo list, or null.
    KWFrameList* popover() const;

    /// Stops the coasting and ends a drag.
    void stopScrolling();
    /// times[i] + clockOffset; NaN outside the records.
    double timeAtIndex(std::int64_t index) const;
    /// The lane x of photo `index`.
    double positionAtIndex(std::int64_t index) const;
    /// The axis position of the lane's left edge.
    double leftEdge() const;
    /// The first index whose time (offset removed) is not less than `time` (`upper` false)
    /// or greater than it (`upper` true); the count when there is none.
    std::int64_t lowerBound(double time, bool upper) const;
    std::vector<KWCameraCluster> visibleClusters() const;
    QRectF imageRectForCluster(const KWCameraCluster& cluster) const;
    /// The same at rest (no magnification under the pointer).
    QRectF restingImageRect(const KWCameraCluster& cluster) const;
    std::int64_t displayedIndexForCluster(const KWCameraCluster& cluster) const;
    /// The displayed photo of the first cluster whose widened thumbnail holds `point`; -1.
    std::int64_t indexAtPoint(const QPointF& point) const;
    /// Clamps, selects, tells the delegate and redraws; nothing on an empty lane.
    void selectIndex(std::int64_t index);
    /// Opens the photo list (nothing for an empty list).
    void showRecords(const std::vector<KWCapture>& records, bool missing);
    void showMissing();
    /// Redraws the list rows of `path` while the list is shown.
    void refreshImageAtPath(const std::string& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    /// Draws the lane; the ruler draws itself instead.
    virtual void drawLane(QPainter& painter);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void hoverAt(double x);
    void magnify(const QNativeGestureEvent& event);

    KWCameraLaneDelegate* delegate_ = nullptr;
    std::string camera_;
    std::shared_ptr<KWTimeAxis> axis_;
    std::vector<KWCapture> records_;
    std::vector<KWCapture> missing_;
    std::vector<double> times_;
    double viewTime_ = 0;
    double clockOffset_ = 0;
    std::int64_t selectedIndex_ = -1;
    std::int64_t grabbedIndex_ = -1;
    QColor accent_;
    std::unique_ptr<KWFilmstripMotion> motion_;
    QPointer<KWFrameList> popover_;
    KWLaneRenditions renditions_{kRenditionBytes};
    double hoverX_ = 0;
    double downX_ = 0;
    double lastX_ = 0;
    bool hovering_ = false;
    bool dragged_ = false;
    bool pressed_ = false;
    bool correctsOnDrag_ = false;
    bool compact_ = false;
    int scrollAxis_ = 0;
};
