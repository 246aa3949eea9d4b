/*
 * Draws a scrolling strip of photos and turns mouse, wheel, pinch and key input into calls to its
 * delegate. The strip does not scroll or zoom itself: input goes through the motion object, whose
 * callback asks the delegate to move the origin, and a pinch asks it to change the scale.
 * Positions, hit testing and painting all derive from the origin and scale, so they agree after
 * either changes. The setters do not repaint, so whoever calls them must request an update.
 */
#include "rename/lanes/KWRenameStrip.h"

#include "platform/kit/KWPalette.h"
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
#include <numbers>

KWRenameStrip::KWRenameStrip(QWidget* parent)
    : QWidget(parent), accent_(KWAccentBlue()), motion_(std::make_unique<KWFilmstripMotion>()) {
    KWPrepareStripView(this);
    motion_->setView(this);
    // The delegate changes the origin during the call, and comparing it before and after tells the
    // motion whether the strip really moved. Without a delegate the answer is false.
    motion_->setMove([this](double delta) {
        const double before = origin_;
        if (delegate_) delegate_->stripMovedBy(this, true, delta);
        return std::fabs(origin_ - before) > 1e-6;
    });
}

double KWRenameStrip::positionOfIndex(std::int64_t index) const {
    // This is the x of the photo's centre. With origin 0 and scale 230, photo 0 is at 125 and
    // photo 1 at 355.
    return (static_cast<double>(index) - origin_) * scale_ + scale_ / 2 + 10;
}

std::pair<std::int64_t, std::int64_t> KWRenameStrip::visibleRange() const {
    if (records_.empty() || scale_ <= 0) return {0, -1};
    const double zero = positionOfIndex(0);
    // Half a pitch is added on both sides so that partly visible photos count, and rounding
    // outward may include one just outside. At scale 230, origin 0 and width 1000 the range is 0
    // to 5. An empty strip gives 0 and -1, which makes the paint loop run zero times.
    const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor((-scale_ / 2 - zero) / scale_)), 0);
    const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(records_.size()) - 1,
                                             static_cast<std::int64_t>(std::ceil((width() + scale_ / 2 - zero) / scale_)));
    return {first, last};
}

std::int64_t KWRenameStrip::photoAt(double x) const {
    if (records_.empty() || scale_ <= 0) return -1;
    // Picks the nearest centre, so the gaps between plates belong to a photo too. With photo 0 at
    // 125 and scale 230, x = 300 gives 0.76 and so photo 1, while x = 5 rounds to -1, which is no
    // photo.
    const auto index = static_cast<std::int64_t>(std::llround((x - positionOfIndex(0)) / scale_));
    return index < 0 || index >= static_cast<std::int64_t>(records_.size()) ? -1 : index;
}

double KWRenameStrip::magnificationAt(double x) const {
    const double d = std::fabs(x - hoverX_);
    if (!hovering_ || dragged_ || d >= 2.2 * scale_) return 1;
    // A cosine bell: 1.62 under the pointer, about 1.35 one pitch away, and 1 at 2.2 pitches,
    // where it meets the flat value without a jump. Dragging switches it off.
    return 1 + 0.31 * (std::cos(std::numbers::pi * d / (2.2 * scale_)) + 1);
}

QRectF KWRenameStrip::imageRect(std::int64_t index) const {
    const double H = height();
    const double c = std::max(scale_ - 20, 30.0);
    const double position = positionOfIndex(index);
    double imageHeight, f, margin;
    if (compact_) {
        imageHeight = std::max(H - 48, 20.0);
        f = 1;
        margin = 40;
    } else {
        imageHeight = std::min(std::max(H - 62, 30.0), 300.0);
        // Dividing by the peak of 1.62 makes the full box the largest size, so a photo at rest
        // takes about 0.62 of it and a selected one at least 0.69. At scale 230 the width is 210
        // under the pointer and about 130 at rest.
        f = std::max(index == selectedIndex_ ? 1.12 : 1.0, magnificationAt(position)) / 1.62;
        margin = 50;
    }
    // The bottom edge stays at the height minus the margin for any factor, so photos grow upwards
    // and never into their captions.
    return QRectF(position - c * f / 2, H - margin - f * imageHeight, c * f, f * imageHeight);
}

void KWRenameStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The strip's content is masked by its rounded corners.
    QPainterPath mask;
    mask.addRoundedRect(QRectF(rect()), 12, 12);
    // The widget is opaque, so the corners outside the rounded mask must be filled here, before
    // the clip is set.
    painter.fillRect(rect(), palette().window());
    painter.setClipPath(mask);
    painter.fillRect(rect(), KWLaneWhite(0.075));
    const KWAppearance appearance = KWAppearanceOf(this);
    const QColor secondary = KWSecondaryLabelColor(appearance);
    if (records_.empty()) {
        const double inset = compact_ ? 20 : 45;
        KWStripText(painter, emptyText_.value_or(QStringLiteral("Add photographs to Batch to preview them")),
                    secondary, QRectF(rect()).adjusted(20, inset, -20, -inset), 14);
        return;
    }
    const auto [first, last] = visibleRange();
    const double H = height();
    for (std::int64_t i = first; i <= last; ++i) {
        const KWCapture& record = records_[static_cast<std::size_t>(i)];
        const QRectF image = imageRect(i);
        QPainterPath plate;
        plate.addRoundedRect(image.adjusted(-3, -3, 3, 3), 6, 6);
        painter.fillPath(plate, KWLaneWhite(0.14));
        const auto thumbnail = delegate_ ? delegate_->stripImageForPath(this, record.path) : nullptr;
        if (thumbnail && !thumbnail->isNull()) {
            const double fit = std::min(image.width() / thumbnail->width(), image.height() / thumbnail->height());
            const QSizeF size(thumbnail->width() * fit, thumbnail->height() * fit);
            painter.drawImage(QRectF(image.center().x() - size.width() / 2, image.center().y() - size.height() / 2,
                                     size.width(), size.height()),
                              *thumbnail);
        } else {
            KWStripText(painter, QStringLiteral("\u2026"), secondary, image, 20);
        }
        if (i == selectedIndex_) {
            painter.setPen(QPen(accent_, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(plate);
        }
        QString caption;
        if (delegate_) {
            if (auto own = delegate_->stripCaptionForCapture(this, record)) caption = *own;
        }
        // A null caption selects the strip's own text, such as "3  new.jpg", or a dash when the
        // photo has no new name. An empty but non-null caption from the delegate is kept and
        // leaves the line blank.
        if (caption.isNull()) {
            const auto renamed = names_.find(record.path);
            caption = QStringLiteral("%1  %2").arg(i + 1).arg(
                renamed == names_.end() ? QStringLiteral("\u2014") : KWLaneFileName(renamed->second));
        }
        const double position = positionOfIndex(i);
        const double y = compact_ ? H - 36 : H - 44;
        const QRectF captionRect(position - (scale_ - 12) / 2, y, scale_ - 12, 18);
        KWStripText(painter, caption, i == selectedIndex_ ? accent_ : KWLabelColor(appearance), captionRect, 11);
        KWStripText(painter, KWLaneFileName(record.path), secondary,
                    QRectF(captionRect.x(), y + 19, captionRect.width(), 17), 10);
    }
}

void KWRenameStrip::selectIndex(std::int64_t index) {
    if (records_.empty()) return;
    // With nothing selected (-1), either arrow key ends at photo 0, and at the ends of the strip
    // the selection stays but is reported again.
    selectedIndex_ = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(records_.size()) - 1);
    stopScrolling();
    // The flag is raised just for this call, so the delegate can tell this selection from one made
    // by a mouse press.
    navigating_ = true;
    if (delegate_) delegate_->stripSelected(this);
    navigating_ = false;
    update();
}

void KWRenameStrip::stopScrolling() {
    motion_->stop();
    dragged_ = false;
}

void KWRenameStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (delegate_) delegate_->stripWillBeginScrolling(this);
    // The motion starts with the press, before it is known whether a click or a drag follows. The
    // photo is likewise selected at once, so a drag also selects the photo it starts on.
    motion_->beginAtTime(KWEventSeconds(*event));
    setFocus(Qt::MouseFocusReason);
    pressed_ = true;
    dragged_ = false;
    downX_ = lastDragX_ = event->position().x();
    const std::int64_t index = photoAt(downX_);
    if (index >= 0) {
        selectedIndex_ = index;
        if (delegate_) delegate_->stripSelected(this);
    }
    hovering_ = true;
    hoverX_ = downX_;
    update();
}

void KWRenameStrip::mouseMoveEvent(QMouseEvent* event) {
    const double x = event->position().x();
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        hovering_ = true;
        hoverX_ = x;
        update();
        return;
    }
    // Movement under 3 points still counts as a click. The last position is not advanced
    // meanwhile, so no distance is lost: pressed at 100, a move to 102 is ignored and one to 104
    // drags by 4.
    if (!dragged_ && std::fabs(x - downX_) < 3) return;
    dragged_ = true;
    motion_->dragBy(x - lastDragX_, KWEventSeconds(*event));
    lastDragX_ = x;
    hoverX_ = x;
    update();
}

void KWRenameStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    // A press without a drag is not released into the motion, so a plain click hands it no speed
    // to glide with.
    if (dragged_) motion_->releaseAtTime(KWEventSeconds(*event));
    dragged_ = false;
    hoverX_ = event->position().x();
    update();
}

void KWRenameStrip::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    hoverX_ = event->position().x();
    update();
}

void KWRenameStrip::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

void KWRenameStrip::wheelEvent(QWheelEvent* event) {
    if (!KWIsScrollEvent(*event)) {
        // An ignored event goes on to the parent widget.
        event->ignore();
        return;
    }
    const KWScrollInput input = KWScrollInputFromQt(*event);
    // The previous axis is passed in along with the new input, so the choice can depend on how the
    // gesture began. Axis 2 scrolls by the vertical delta, any other value by the horizontal one.
    scrollAxis_ = KWFilmstripAxis(scrollAxis_, input);
    // Momentum events continue a scroll that was already announced, so they are not reported as a
    // new start.
    if (input.momentumPhase == KWGesturePhase::none && delegate_) delegate_->stripWillBeginScrolling(this);
    motion_->wheel(input, scrollAxis_ == 2 ? input.deltaY : input.deltaX);
    event->accept();
}

bool KWRenameStrip::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // Scrolling stops first, so that a running glide does not move the origin while the
            // delegate changes the scale.
            stopScrolling();
            if (delegate_) delegate_->stripZoomBy(this, gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void KWRenameStrip::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left) {
        selectIndex(selectedIndex_ - 1);
    } else if (event->key() == Qt::Key_Right) {
        selectIndex(selectedIndex_ + 1);
    } else {
        // Other keys go to the base class, which lets them reach the parent.
        QWidget::keyPressEvent(event);
    }
}

void KWRenameStrip::hideEvent(QHideEvent* event) {
    // A hidden strip must not keep gliding and asking its delegate to move the origin.
    stopScrolling();
    QWidget::hideEvent(event);
}
