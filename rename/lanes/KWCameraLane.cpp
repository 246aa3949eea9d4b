/*
 * Draws one camera's photos as clusters along a shared time axis and turns mouse, wheel, pinch and
 * key input into selections and delegate calls. The view time sits at the middle of the widget;
 * leftEdge derives the visible range from it, visibleClusters groups the photos there, and
 * painting and hit testing use the same rectangles. Panning goes through the motion object, whose
 * callback asks the delegate to move the view time. times_ and records_ are parallel lists: an
 * index found in the ascending times_ is used directly in records_, so both must be set to match.
 */
#include "rename/lanes/KWCameraLane.h"

#include "platform/kit/KWPalette.h"
#include "rename/lanes/KWFrameList.h"
#include "rename/lanes/KWLaneText.h"
#include "viewer/widgets/KWScrollInput.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

KWCameraLane::KWCameraLane(QWidget* parent)
    : QWidget(parent), accent_(KWAccentBlue()), motion_(std::make_unique<KWFilmstripMotion>()) {
    KWPrepareStripView(this);
    motion_->setView(this);
    motion_->setMove([this](double delta) {
        // The delegate is expected to call setViewTime before it returns; comparing the view time
        // around the call tells the motion whether the pan had an effect.
        const double before = viewTime_;
        if (delegate_) delegate_->lanePanBy(this, delta);
        return std::fabs(viewTime_ - before) > 1e-7;
    });
    renditions_.setReady([this](const std::string&) { update(); });
}

KWCameraLane::~KWCameraLane() {
    // popover_ is a QPointer, so a list that is already destroyed reads as null here.
    if (popover_) popover_->deleteLater();
}

KWFrameList* KWCameraLane::popover() const {
    return popover_;
}

void KWCameraLane::stopScrolling() {
    motion_->stop();
    dragged_ = false;
}

double KWCameraLane::timeAtIndex(std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(times_.size())) return NAN;
    return times_[static_cast<std::size_t>(index)] + clockOffset_;
}

double KWCameraLane::leftEdge() const {
    // Needs an axis; callers check for one first.
    return axis_->positionForTime(viewTime_) - width() / 2.0;
}

double KWCameraLane::positionAtIndex(std::int64_t index) const {
    if (!axis_) return NAN;
    // Subtracts two axis positions instead of scaling a time difference, because a compressed gap
    // between the two times takes fewer points. An index out of range gives NaN through
    // timeAtIndex.
    return axis_->positionForTime(timeAtIndex(index)) - axis_->positionForTime(viewTime_) + width() / 2.0;
}

std::int64_t KWCameraLane::lowerBound(double time, bool upper) const {
    // Takes the offset off the target rather than adding it to each stored time, so a clock
    // correction leaves times_ untouched. With an offset of 3600, display time 5000 is searched as
    // 1400.
    const double target = time - clockOffset_;
    const auto found = upper ? std::upper_bound(times_.begin(), times_.end(), target)
                             : std::lower_bound(times_.begin(), times_.end(), target);
    return found - times_.begin();
}

// Buckets are fixed to the axis, not to the view, so panning does not regroup photos. Each bucket
// costs a few binary searches however many photos it holds.
std::vector<KWCameraCluster> KWCameraLane::visibleClusters() const {
    std::vector<KWCameraCluster> clusters;
    if (!axis_ || times_.empty()) return clusters;
    const double left = leftEdge();
    // The extra bucket on each side keeps thumbnails that are partly outside in the result.
    // Starting here can cut a bucket short, but its centre is then at least 48 points left of the
    // lane and its thumbnail reaches 46 points at most.
    std::int64_t i = lowerBound(axis_->timeForPosition(left - kBucket), false);
    const std::int64_t end = lowerBound(axis_->timeForPosition(left + width() + kBucket), true);
    clusters.reserve(static_cast<std::size_t>(std::max<std::int64_t>(end - i, 0)) / 4 + 4);
    while (i < end) {
        const double p = axis_->positionForTime(timeAtIndex(i));
        if (!std::isfinite(p)) break;
        // A photo at position 250 falls in bucket 2, which spans 192 to 288; with the left edge at
        // 100 the cluster is centred at x 140 and its first photo is at 150.
        const double bucket = std::floor(p / kBucket);
        const std::int64_t next = lowerBound(axis_->timeForPosition((bucket + 1) * kBucket), false);
        // Rounding in the conversion to time and back could return i itself; taking at least one
        // photo keeps the loop moving and the length at 1 or more. The limit end is not applied,
        // so the last bucket is counted in full.
        const std::int64_t j = std::max(next, i + 1);
        KWCameraCluster cluster;
        cluster.location = i;
        cluster.length = j - i;
        cluster.x = (bucket + 0.5) * kBucket - left;
        cluster.first = p - left;
        cluster.last = axis_->positionForTime(timeAtIndex(j - 1)) - left;
        clusters.push_back(cluster);
        i = j;
    }
    return clusters;
}

// Must match imageRectForCluster at magnification 1. A lane 145 points high that is not compact
// gives an image of 88 by 100 with its top at 15.
QRectF KWCameraLane::restingImageRect(const KWCameraCluster& cluster) const {
    const double H = height();
    double w, h, y;
    if (compact_) {
        h = std::max(H - 22, 16.0);
        w = std::min(1.5 * h, 92.0);
        y = H - 18 - h;
    } else {
        h = std::max(std::min(H - 45, 170.0), 24.0);
        w = std::min(std::min(88.0, 92.0), 1.5 * h);
        y = H - 30 - h;
    }
    return QRectF(cluster.x - w / 2, y, w, h);
}

QRectF KWCameraLane::imageRectForCluster(const KWCameraCluster& cluster) const {
    double m = 1;
    // Magnification is 1.2 with the pointer on the cluster's centre, 1.1 at 60 points away and 1
    // from 120 points on. It is off during a drag, so thumbnails keep their size while they move.
    if (hovering_ && !dragged_) m = 1 + 0.2 * std::max(1 - std::fabs(cluster.x - hoverX_) / 120, 0.0);
    const double H = height();
    double w, h, y;
    if (compact_) {
        h = m * std::max(H - 22, 16.0);
        w = std::min(1.5 * h, 92.0);
        y = H - 18 - h;
    } else {
        h = m * std::max(std::min(H - 45, 170.0), 24.0);
        // The limit of 92 leaves room for the plate's 2-point border within a 96-point bucket. The
        // bottom edge does not depend on m, so a magnified image grows upwards.
        w = std::min(std::min(m * 88, 92.0), 1.5 * h);
        y = H - 30 - h;
    }
    return QRectF(cluster.x - w / 2, y, w, h);
}

std::int64_t KWCameraLane::displayedIndexForCluster(const KWCameraCluster& cluster) const {
    // A selected photo stands in for its cluster, so stepping through a cluster with the arrow
    // keys changes the thumbnail shown.
    if (selectedIndex_ >= cluster.location && selectedIndex_ < cluster.location + cluster.length) {
        return selectedIndex_;
    }
    return cluster.location;
}

std::int64_t KWCameraLane::indexAtPoint(const QPointF& point) const {
    for (const KWCameraCluster& cluster : visibleClusters()) {
        // The widened areas of neighbouring clusters can overlap; the left one wins because
        // clusters run from left to right. The release handler repeats these margins, so change
        // both together.
        if (imageRectForCluster(cluster).adjusted(-8, -15, 8, 15).contains(point)) {
            return displayedIndexForCluster(cluster);
        }
    }
    return -1;
}

void KWCameraLane::selectIndex(std::int64_t index) {
    if (records_.empty()) return;
    // The clamp lets callers pass an index one step outside. With nothing selected (-1), both the
    // Left and the Right key arrive at photo 0.
    selectedIndex_ = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(records_.size()) - 1);
    if (delegate_) delegate_->laneSelected(this);
    update();
}

void KWCameraLane::showRecords(const std::vector<KWCapture>& records, bool missing) {
    if (records.empty()) return;
    // Closes the earlier list before popover_ is pointed at the new one, as the lane tracks a
    // single list.
    if (popover_) popover_->close();
    auto* list = new KWFrameList(this, records, missing);
    popover_ = list;
    if (window() && isVisible()) {
        const double x = std::max(std::min(width() - 20.0, hoverX_), 0.0);
        // Centres the list 10 points right of the last hover position: hover at 300 with a list
        // 240 wide puts its left edge at lane x 190.
        const QPoint anchor = mapToGlobal(QPoint(static_cast<int>(x) + 10 - list->width() / 2, 30));
        list->move(anchor);
        list->show();
    }
}

void KWCameraLane::showMissing() {
    showRecords(missing_, true);
}

void KWCameraLane::refreshImageAtPath(const std::string& path) {
    if (popover_ && popover_->isVisible()) popover_->refreshPath(path);
}

void KWCameraLane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawLane(painter);
}

void KWCameraLane::drawLane(QPainter& painter) {
    const double W = width();
    const double H = height();
    const KWAppearance appearance = KWAppearanceOf(this);
    painter.fillRect(rect(), KWLaneWhite(0.075));
    if (axis_) {
        const double left = leftEdge();
        // Starts at the first band that ends at or right of the left edge and stops at the first
        // one beyond the right edge, so bands outside the view cost nothing.
        for (std::size_t g = axis_->firstGapAfterPosition(left); g < axis_->gapCount(); ++g) {
            const KWTimeAxisGap& gap = axis_->gapAtIndex(g);
            if (gap.position - left > W) break;
            painter.fillRect(QRectF(gap.position - left, 0, gap.width, H), KWLaneWhite(0.13));
        }
    }
    renditions_.noteBox(QRectF(0, 0, 88, std::max(std::min(H - 45, 170.0), 24.0)), 0.17, this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor label = KWLabelColor(appearance);
    for (const KWCameraCluster& cluster : visibleClusters()) {
        const std::int64_t shown = displayedIndexForCluster(cluster);
        const KWCapture& record = records_[static_cast<std::size_t>(shown)];
        const QRectF image = imageRectForCluster(cluster);
        QPainterPath plate;
        plate.addRoundedRect(image.adjusted(-2, -2, 2, 2), 5, 5);
        // The plate is painted before the thumbnail is asked for, so it serves as a placeholder
        // while none is ready.
        painter.fillPath(plate, KWLaneWhite(0.17));
        if (delegate_) {
            const auto thumbnail = delegate_->laneImageForPath(this, record.path);
            if (thumbnail && thumbnail->width() > 0 && thumbnail->height() > 0) {
                renditions_.drawImage(painter, thumbnail, record.path, image, restingImageRect(cluster).size());
            }
        }
        if (shown == selectedIndex_) {
            painter.setPen(QPen(accent_, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(image.adjusted(-3, -3, 3, 3), 5, 5);
        }
        QPainterPath bar;
        if (compact_) {
            bar.addRoundedRect(QRectF(cluster.first - 2, H - 3, cluster.last - cluster.first + 4, 2), 2, 2);
        } else {
            // Two points are added at each end, so a single photo still gets a mark 4 points wide.
            bar.addRoundedRect(QRectF(cluster.first - 2, H - 7, cluster.last - cluster.first + 4, 4), 2, 2);
        }
        painter.fillPath(bar, accent_);
        const QString caption = cluster.length > 1 ? QStringLiteral("\u00D7%1").arg(cluster.length)
                                                   : KWLaneFileName(record.path);
        if (compact_) {
            KWLaneText(painter, caption, label, QRectF(cluster.x - 46, H - 17, 92, 14), 10);
        } else {
            KWLaneText(painter, caption, label, QRectF(cluster.x - 46, H - 27, 92, 18), 11);
        }
    }
    if (!missing_.empty()) {
        // The release handler tests for a click on this label with its own numbers; moving the
        // label means changing them too.
        KWLaneText(painter, QStringLiteral("No capture time \u00B7 %1").arg(missing_.size()), KWLaneOrange(),
                   QRectF(W - 150, 0, 145, 20), 11);
    }
    if (records_.empty()) {
        KWLaneText(painter, QStringLiteral("No timed photographs"), KWSecondaryLabelColor(appearance),
                   QRectF(20, 30, W - 40, H - 60), 12);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Marks the view time. It is drawn last to lie over the thumbnails, and without antialiasing
    // so that the one-point line stays sharp.
    painter.fillRect(QRectF(std::floor(W / 2), 0, 1, H), KWLaneWhite(1, 0.25));
}

void KWCameraLane::hoverAt(double x) {
    hovering_ = true;
    hoverX_ = x;
    update();
}

void KWCameraLane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (delegate_) delegate_->laneWillNavigate(this);
    motion_->beginAtTime(KWEventSeconds(*event));
    setFocus(Qt::MouseFocusReason);
    pressed_ = true;
    downX_ = lastX_ = event->position().x();
    // Cleared before the hit test below, because imageRectForCluster leaves out the magnification
    // while a drag is on.
    dragged_ = false;
    grabbedIndex_ = correctsOnDrag_ ? indexAtPoint(event->position()) : -1;
    // Selecting on the press means the photo is already set when laneBeginCorrection is called. A
    // press beside all thumbnails leaves -1, and dragging from there still corrects the clock.
    if (grabbedIndex_ >= 0) selectIndex(grabbedIndex_);
}

void KWCameraLane::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        hoverAt(x);
        return;
    }
    // Movement under 3 points still counts as a click.
    if (!dragged_ && std::fabs(x - downX_) < 3) return;
    if (!dragged_) {
        if (correctsOnDrag_ && delegate_) delegate_->laneBeginCorrection(this);
        // After a plain press the two are equal. They differ when stopScrolling ended a drag while
        // the button was down; the distance then restarts from the last drag position.
        downX_ = lastX_;
    }
    dragged_ = true;
    if (correctsOnDrag_) {
        // A correction gets the whole distance from the press, a pan only the step since the last
        // move: press at 100, then moves to 104 and 110, give 4 and 10 here but 4 and 6 to dragBy.
        if (delegate_) delegate_->laneCorrectBy(this, x - downX_);
    } else {
        motion_->dragBy(x - lastX_, KWEventSeconds(*event));
    }
    lastX_ = x;
    update();
}

void KWCameraLane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    pressed_ = false;
    const QPointF point = event->position();
    if (dragged_) {
        if (correctsOnDrag_) {
            if (delegate_) delegate_->laneEndCorrection(this);
        } else {
            motion_->releaseAtTime(KWEventSeconds(*event));
        }
    } else {
        // Tested before the clusters, so the label wins over a thumbnail underneath it.
        if (!missing_.empty() && point.y() < 22 && point.x() > width() - 150) {
            showMissing();
            return;
        }
        for (const KWCameraCluster& cluster : visibleClusters()) {
            if (!imageRectForCluster(cluster).adjusted(-8, -15, 8, 15).contains(point)) continue;
            selectIndex(displayedIndexForCluster(cluster));
            if (cluster.length >= 2) {
                const double first = timeAtIndex(cluster.location);
                const double last = timeAtIndex(cluster.location + cluster.length - 1);
                // Zooming helps only if the photos differ in time and the scale is above the axis
                // minimum of 0.02 s per point. Otherwise the cluster cannot be spread further and
                // its photos are listed instead.
                if (first < last && axis_ && axis_->secondsPerPoint() > 0.020001) {
                    if (delegate_) delegate_->laneZoomFrom(this, first, last);
                } else {
                    std::vector<KWCapture> members(records_.begin() + cluster.location,
                                                   records_.begin() + cluster.location + cluster.length);
                    showRecords(members, false);
                }
            }
            break;
        }
    }
    // Reset after the delegate calls, so laneEndCorrection can still read the grabbed photo;
    // hoverAt then brings the magnification back.
    dragged_ = false;
    grabbedIndex_ = -1;
    hoverAt(point.x());
}

void KWCameraLane::enterEvent(QEnterEvent* event) {
    hoverAt(event->position().x());
}

void KWCameraLane::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void KWCameraLane::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl with the wheel zooms like a pinch: a notch is a tenth, a trackpad's points a
        // hundredth each.
        const KWScrollInput input = KWScrollInputFromQt(*event);
        const double amount = input.precise ? input.deltaY / 100 : input.deltaY * 0.1;
        if (amount != 0 && delegate_) {
            delegate_->laneWillNavigate(this);
            // Ends any coasting first, so that leftover momentum does not pan the rescaled axis.
            stopScrolling();
            delegate_->laneZoomBy(this, amount, event->position().x());
        }
        event->accept();
        return;
    }
    if (!KWIsScrollEvent(*event)) {
        event->ignore();
        return;
    }
    const KWScrollInput input = KWScrollInputFromQt(*event);
    scrollAxis_ = KWFilmstripAxis(scrollAxis_, input);
    if (scrollAxis_ == 2 && input.precise) {
        // A two-finger vertical swipe scrolls the list of cameras around the lane.
        motion_->stop();
        // An ignored wheel event is passed on by Qt to the parent widget.
        event->ignore();
        return;
    }
    // Momentum events continue an earlier swipe, so they are not announced as new navigation.
    if (input.momentumPhase == KWGesturePhase::none && delegate_) delegate_->laneWillNavigate(this);
    // A vertical wheel without precise deltas gets here too and moves the lane sideways.
    motion_->wheel(input, scrollAxis_ == 2 ? input.deltaY : input.deltaX);
    event->accept();
}

void KWCameraLane::magnify(const QNativeGestureEvent& event) {
    if (delegate_) delegate_->laneWillNavigate(this);
    stopScrolling();
    if (delegate_) delegate_->laneZoomBy(this, event.value(), event.position().x());
}

// QWidget has no separate handler for native gestures, so the pinch is picked out here; other
// gesture types go to the base class.
bool KWCameraLane::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(*gesture);
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KWCameraLane::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (delegate_) delegate_->laneMatch(this);
        return;
    case Qt::Key_Left:
        selectIndex(selectedIndex_ - 1);
        return;
    case Qt::Key_Right:
        selectIndex(selectedIndex_ + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void KWCameraLane::hideEvent(QHideEvent* event) {
    // Without this a hidden lane could go on coasting and pan the view time the other lanes share.
    stopScrolling();
    if (popover_) popover_->close();
    QWidget::hideEvent(event);
}
