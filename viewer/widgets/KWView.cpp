/*
 * Displays the current photo with its footer, inspector and notices, and turns keys, mouse,
 * trackpad and drops into zoom changes or calls on the host. The host supplies navigation, file
 * commands and marks, while the zoom object holds all zoom and pan state. Geometry uses
 * bottom-left coordinates and is flipped only where Qt is involved. Footer layout comes first,
 * because its height decides the viewport from which image placement, rendition size and hit tests
 * follow. Painting refreshes the footer controls too, so the helpers that set them write only real
 * changes.
 */
#include "viewer/widgets/KWView.h"

#include "viewer/KWDisplayRenditions.h"
#include "viewer/widgets/KWInspector.h"
#include "viewer/KWPhotoKeys.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWViewHost.h"

#include "core/photo_rules.h"
#include "platform/foundation/files.h"
#include "platform/imaging/Colour.h"
#include "platform/kit/KWClock.h"
#include "platform/kit/KWKeys.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextEdit>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

QColor grey(double white, double alpha = 1) { return QColor::fromRgbF(float(white), float(white), float(white), float(alpha)); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A path that yields no file name is shown whole.
std::string file_name_of(const std::string& path) {
    return std::string(photo_rules::file_name(path).value_or(path));
}

// Runs on every paint through updateFileControls; setting unchanged text each time would ask for
// needless repaints and layouts.
void set_label_text(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void set_tooltip(QWidget* widget, const QString& text) {
    if (widget->toolTip() != text) widget->setToolTip(text);
}

// Takes a bottom-left frame and the parent's height, and rounds outward to whole pixels so that
// fractional frames are not cut off.
void place(QWidget* widget, const KWRect& frame, double height) {
    const QRect target = KWFlipRect(frame, height).toAlignedRect();
    if (widget->geometry() != target) widget->setGeometry(target);
}

// The copy folder's line breaks between path components (and at spaces), never inside a
// name; a component wider than the line is shortened in its middle instead.
QString breakable_path(const QString& text, const QFont& font, double width) {
    const QFontMetricsF metrics(font);
    const QStringList components = text.split(QLatin1Char('/'));
    QStringList shown;
    for (const QString& component : components) {
        // The width test skips shortening while the line is too narrow for it, as before a first
        // real layout. The 4 points keep a shortened name from touching the line's edge.
        if (width > 8 && metrics.horizontalAdvance(component) > width - 4)
            shown << metrics.elidedText(component, Qt::ElideMiddle, width - 4);
        else
            shown << component;
    }
    // The zero-width space after each slash gives the label's word wrap a place to break without
    // showing a character.
    return shown.join(QStringLiteral("/\u200B"));
}

// The 4 extra points are taken off again when the name is shortened to its label, so a name given
// its full width is not shortened.
double text_width(const QLabel* label, const QString& text) {
    return std::ceil(QFontMetricsF(label->font()).horizontalAdvance(text)) + 4;
}

// Focus in another window does not count when a window is given; with a null window, any focused
// text field does.
bool first_responder_is_text(const QWidget* window) {
    const QWidget* focus = QApplication::focusWidget();
    if (!focus || (window && focus->window() != window)) return false;
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
           qobject_cast<const QPlainTextEdit*>(focus);
}

}  // namespace

// ---- Creation ------------------------------------------------------------------------------

KWView::KWView(KWViewHost& host, QWidget* parent)
    : QWidget(parent), host_(host), clock_(KWTimeIntervalSinceReferenceDate) {
    // Promises Qt that each paint covers the whole widget, which paintEvent keeps by filling the
    // full rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Moves without a button pressed must arrive as well, since they show and hide the inspector.
    setMouseTracking(true);
    setAcceptDrops(true);
    setAccessibleName("Velmor Select photo viewer");
    lastInteraction_ = now();

    inspector_ = new KWInspector(this);
    inspector_->hide();
    inspector_->setGeometry(0, 0, 0, 0);

    shortcutsButton_ = host_.makeShortcutsButton(this, [this] { host_.toggleHelp(); });
    shareButton_ = host_.makeShareButton(this, [this] { host_.sharePhotos(); });
    printButton_ = host_.makePrintButton(this, [this] { host_.printPhotos(); });
    fileDragIcon_ = host_.makeDragIcon(this);
    // The handle's presses belong to the view, which starts the drag.
    fileDragIcon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    fileDragIcon_->hide();

    auto make_label = [this] {
        auto* label = new QLabel(this);
        label->setFont(KWSystemFont(11));
        label->setStyleSheet("color: rgb(191, 191, 191);");
        label->setTextFormat(Qt::PlainText);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        return label;
    };
    nameLabel_ = make_label();
    statusLabel_ = make_label();
    destinationLabel_ = make_label();
    nameLabel_->setStyleSheet("color: white;");
    nameLabel_->setFont(KWSystemFont(12, QFont::Medium));
    statusLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    destinationLabel_->setText("Choose a copy folder with V");
    destinationLabel_->setWordWrap(true);
    destinationLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Comes last, because the layout reads the labels and buttons made above.
    layoutShortcuts();
}

KWView::~KWView() = default;

void KWView::setClock(std::function<double()> clock) {
    // An empty function restores the real clock, so now() can call clock_ without a test.
    clock_ = clock ? std::move(clock) : std::function<double()>(KWTimeIntervalSinceReferenceDate);
}

double KWView::now() const { return clock_(); }

void KWView::setPaintObserver(std::function<void(const KWViewPaint&)> observer) {
    paintObserver_ = std::move(observer);
}

void KWView::setAccessibilityValue(const std::string& value) { setAccessibleDescription(qs(value)); }

// ---- Coordinates and geometry ------------------------------------------------------------

QPointF KWView::fromQt(QPointF point) const { return {point.x(), height() - point.y()}; }
// The flip is its own inverse: at height 600, y 100 becomes 500, and 500 becomes 100 again.
QPointF KWView::toQt(QPointF point) const { return {point.x(), height() - point.y()}; }

double KWView::backingScale() const { return devicePixelRatioF(); }

double KWView::photoFooterHeight() const { return footer_.footerHeight; }

// Depends on the last footer layout, so after a size or text change the footer must be laid out
// before this is used.
KWRect KWView::photoViewport() const {
    return KWPhotoViewport(KWRect{0, 0, double(width()), double(height())}, photoFooterHeight());
}

KWZoomFrame KWView::zoomFrame() const {
    KWZoomFrame frame;
    // Without an image the size stays 0 x 0, which the zoom code takes as nothing to zoom.
    if (photo_ && !photo_->image.isNull()) {
        frame.imageWidth = photo_->image.width();
        frame.imageHeight = photo_->image.height();
    }
    frame.viewport = photoViewport();
    frame.backingScale = backingScale();
    return frame;
}

KWRect KWView::imageRect() const { return zoom_.imageRect(zoomFrame()); }

QPointF KWView::pointerLocation() const { return fromQt(mapFromGlobal(QCursor::pos())); }

bool KWView::helpShown() const { return host_.showHelp(); }

bool KWView::windowHasSheet() const { return KWAttachedSheet(window()) != nullptr; }

// ---- Photo and zoom ----------------------------------------------------------------------

void KWView::setPhoto(KWPhotoRef photo) {
    // Read before the photo is replaced; photoChanged needs the old width to keep a pinch zoom's
    // drawn size.
    const double oldWidth = photo_ && !photo_->image.isNull() ? photo_->image.width() : 0;
    photo_ = std::move(photo);
    // Both cached images belong to the old photo and are dropped together. The next paint makes
    // whichever one it needs.
    fitted_ = QImage();
    fittedSize_ = QSize();
    full_ = QImage();
    inspector_->setPhoto(photo_);
    if (photo_) {
        // zoomFrame() must already describe the new photo, so this follows the assignment of
        // photo_.
        zoom_.photoChanged(zoomFrame(), oldWidth);
        if (window() && window()->isVisible()) updateInspectorAt(pointerLocation());
    } else {
        hideInspector();
    }
    update();
}

void KWView::presentPhoto(KWPhotoRef photo, bool samePath, const std::string& name) {
    // A held zoom survives any change of photo, while a pinch zoom survives only a new version of
    // the same path. That lets a better rendering of one file arrive without losing the zoom.
    const bool keep = (zoom_.pinchZoom && samePath) || zoom_.holdingZoom;
    // Resetting before setPhoto matters, since photoChanged would otherwise carry a pinch zoom
    // over to a different photo.
    if (!keep) zoom_.resetZoom();
    setPhoto(std::move(photo));
    clampPan();
    setAccessibilityValue(name);
    lastInteraction_ = now();
    redraw();
}

void KWView::resetZoom() {
    zoom_.resetZoom();
    update();
}

void KWView::clampPan() { zoom_.clampPan(zoomFrame()); }

void KWView::positionZoomAtAnchor() { zoom_.positionZoomAtAnchor(zoomFrame()); }

void KWView::toggleZoomAt(QPointF point) {
    if (!photo_) return;
    zoom_.toggleZoomAt(zoomFrame(), point);
    update();
}

void KWView::beginHeldZoomAt(QPointF point) {
    if (!photo_) return;
    // The zoom object refuses points outside the image, and in that case the inspector stays as it
    // is.
    if (zoom_.beginHeldZoomAt(zoomFrame(), point, KWPhotoZoomPercent(host_.browserDefaults()))) {
        hideInspector();
        update();
    }
}

void KWView::panHeldZoomTo(QPointF point) {
    if (!zoom_.holdingZoom || !photo_) return;
    zoom_.panHeldZoomTo(zoomFrame(), point);
    update();
}

void KWView::zoomPhotoBy(double factor, QPointF point) {
    zoom_.zoomPhotoBy(zoomFrame(), factor, point);
    update();
}

void KWView::backingPropertiesChanged() {
    publishViewport();
    // An automatic scale depends on the backing scale, so it is worked out again here and the
    // anchor is put back under its point.
    if (zoom_.zoomed && photo_) positionZoomAtAnchor();
    // An empty size matches no real request, which makes the next fitted paint fetch an image for
    // the new pixel density.
    fittedSize_ = QSize();
    update();
}

// ---- Footer and overlay ------------------------------------------------------------------

void KWView::layoutShortcuts() {
    // Measures the current texts, lets KWLayoutPhotoFooter compute the frames and then places the
    // widgets. The footer height it stores is what photoViewport() uses from then on.
    KWFooterInput input;
    input.width = width();
    input.height = height();
    input.statusWidth = text_width(statusLabel_, statusLabel_->text());
    input.nameWidth = text_width(nameLabel_, qs(nameText_));
    // isHidden reports the handle's own state. isVisible would also be false while the window has
    // not been shown yet, and the handle would get no room.
    input.dragHandleVisible = !fileDragIcon_->isHidden();
    // Measures the label with the text it holds at that moment, which is why a newly broken text
    // needs a second layout.
    input.destinationHeight = [this](double w) { return KWWrappedLabelHeight(destinationLabel_, w); };
    const double oldFooter = footer_.footerHeight;
    footer_ = KWLayoutPhotoFooter(input);
    // The line is broken for the width it gets; a new width breaks it again and lays out once more.
    if (!destinationText_.isEmpty()) {
        const QString broken = breakable_path(destinationText_, destinationLabel_->font(), footer_.destinationLabel.width);
        // The second pass runs only when the line breaks really changed, so repeated calls with
        // the same width settle after one layout.
        if (broken != destinationLabel_->text()) {
            set_label_text(destinationLabel_, broken);
            footer_ = KWLayoutPhotoFooter(input);
        }
    }
    // Text changes can alter the footer height without a resize, and the viewport is then
    // published from here.
    if (footer_.footerHeight != oldFooter) publishViewport();

    const double h = height();
    if (auto* button = qobject_cast<QAbstractButton*>(shortcutsButton_)) {
        const QString title = footer_.compact ? "?" : "Shortcuts";
        if (button->text() != title) button->setText(title);
    }
    if (auto* share = qobject_cast<KWButton*>(shareButton_)) {
        const KWImagePosition position = footer_.compact ? KWImagePosition::imageOnly : KWImagePosition::leading;
        // The position is changed only for a button that has an image; without one, imageOnly
        // would leave nothing to show.
        if (!share->image().isNull() && share->imagePosition() != position) share->setImagePosition(position);
    }
    place(shortcutsButton_, footer_.shortcutsButton, h);
    place(shareButton_, footer_.shareButton, h);
    place(printButton_, footer_.printButton, h);
    place(nameLabel_, footer_.nameLabel, h);
    place(statusLabel_, footer_.statusLabel, h);
    place(fileDragIcon_, footer_.dragHandle, h);
    place(destinationLabel_, footer_.destinationLabel, h);
    // The name shortens in the middle to the width it was given.
    set_label_text(nameLabel_, KWElidedText(qs(nameText_), nameLabel_->font(), std::max(footer_.nameLabel.width - 4, 0.0),
                                            Qt::ElideMiddle));
    layoutInspector();
}

void KWView::publishViewport() {
    const KWRect viewport = photoViewport();
    // Passes the size in points with the backing scale, so that renditions can be prepared for the
    // pixels this view will ask for.
    KWDisplayRenditions::shared().setViewport(viewport.width, viewport.height, backingScale());
}

void KWView::layoutInspector() {
    place(inspector_, KWInspectorFrame(width(), photoViewport()), height());
}

// Pulls all footer state from the host, the navigator and the photo, and then lays out. It runs on
// every redraw and paint, so it must stay cheap and must not set unchanged values.
void KWView::updateFileControls() {
    shareButton_->setEnabled(host_.canSharePhotos());
    printButton_->setEnabled(host_.canPrintPhotos());

    const KWPhotoNavigator& navigator = host_.navigator();
    const std::string current = navigator.current();
    const bool hasCurrent = !current.empty();
    // Visibility is set before the layout at the end, which leaves room for the handle only when
    // it is not hidden.
    fileDragIcon_->setVisible(hasCurrent);
    nameLabel_->setVisible(hasCurrent);
    statusLabel_->setVisible(hasCurrent);

    nameText_ = hasCurrent ? file_name_of(current) : std::string();
    set_tooltip(nameLabel_, hasCurrent ? qs(current + (host_.isCopied(current) ? "\nCopied \u00B7 Z Undo" : "")) : QString());

    std::string position;
    if (hasCurrent) {
        // While a new photo loads, the position follows the photo still on screen. Only when
        // nothing is displayed does it follow the requested one.
        const std::ptrdiff_t shown = navigator.displayedPath().empty() ? navigator.index() : navigator.displayedIndex();
        position = KWPositionText(shown, navigator.paths().size());
    }
    const bool hasImage = photo_ && !photo_->image.isNull();
    const std::string zoom = KWZoomText(zoom_.zoomed, zoom_.automaticZoom, zoom_.zoomScale);
    statusText_ = KWStatusText(hasImage, hasImage ? photo_->image.width() : 0, hasImage ? photo_->image.height() : 0,
                               zoom, position);
    set_label_text(statusLabel_, qs(statusText_));
    const std::string kind = photo_ ? photo_->kind : std::string();
    set_tooltip(statusLabel_, qs(kind + (kind.empty() ? "" : " \u00B7 ") + statusText_));

    const std::string destination = host_.destination();
    const QString destinationText =
        destination.empty() ? QString("Choose a copy folder with V") : qs("Copy to: " + destination);
    destinationText_ = destinationText;
    // Uses the width of the previous layout as a first guess; layoutShortcuts breaks the text
    // again if the width turns out different.
    set_label_text(destinationLabel_, breakable_path(destinationText, destinationLabel_->font(), footer_.destinationLabel.width));
    set_tooltip(destinationLabel_, destinationText);
    set_tooltip(shortcutsButton_, "C Copy \u00B7 V Folder \u00B7 Z Undo copy\n" + destinationText);
    layoutShortcuts();
}

void KWView::redraw() {
    updateFileControls();
    update();
}

void KWView::updateInspectorAt(QPointF point) {
    layoutInspector();
    KWInspectorVisibility state;
    state.hasPhoto = photo_ != nullptr;
    state.holdingZoom = zoom_.holdingZoom;
    state.magnifying = zoom_.magnifying;
    state.showHelp = helpShown();
    state.choosing = host_.choosing();
    state.showInfo = host_.showInfo();
    // The rule is told whether the panel is already up, so it can answer differently for showing
    // and for keeping it.
    state.visible = inspectorVisible_;
    state.frame = KWInspectorFrame(width(), photoViewport());
    state.viewport = photoViewport();
    state.width = width();
    const bool show = KWInspectorShouldShow(state, point);
    // Called for every pointer move, so an unchanged answer must leave here; otherwise the fade
    // would start again each time.
    if (show == inspectorVisible_) return;
    if (!show) {
        hideInspector();
        return;
    }
    inspectorVisible_ = true;
    auto* effect = new QGraphicsOpacityEffect(inspector_);
    effect->setOpacity(0);
    // The inspector takes ownership of the effect, which starts at opacity 0 so that show() does
    // not flash the full panel.
    inspector_->setGraphicsEffect(effect);
    inspector_->show();
    inspector_->raise();
    auto* fade = new QPropertyAnimation(effect, "opacity", inspector_);
    fade->setDuration(160);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // A finished fade drops the effect, so the panel draws directly again.
    connect(fade, &QPropertyAnimation::finished, inspector_, [this] { inspector_->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void KWView::hideInspector() {
    inspectorVisible_ = false;
    // Removing the effect here keeps a fade that was cut short from leaving a half-transparent
    // panel for the next showing.
    inspector_->setGraphicsEffect(nullptr);
    inspector_->hide();
}

// ---- Drawing -----------------------------------------------------------------------------

const QImage& KWView::fullDisplayImage() {
    // Made on the first zoomed paint and kept until the photo changes, so panning does not convert
    // the whole image again.
    if (full_.isNull() && photo_ && !photo_->image.isNull()) {
        kw::imaging::Image image = photo_->image;
        if (!kw::imaging::isSRGB(image.icc)) {
            auto converted = kw::imaging::convertImage(image, kw::imaging::ColourSpace::SRGB);
            // If the conversion fails, the unconverted pixels are shown rather than nothing.
            if (converted.ok()) image = std::move(converted.value());
        }
        full_ = image.pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return full_;
}

const QImage& KWView::displayImageFor(const QSize& deviceSize) {
    // Holds one size only. A null image does not count as cached, so a rendition that failed is
    // tried again on the next paint.
    if (fittedSize_ == deviceSize && !fitted_.isNull()) return fitted_;
    fittedSize_ = deviceSize;
    fitted_ = QImage();
    if (!photo_ || photo_->image.isNull() || deviceSize.isEmpty()) return fitted_;
    // The decode worker has usually made it already; otherwise it is made here once.
    KWDisplayRenditions& renditions = KWDisplayRenditions::shared();
    fitted_ = renditions.rendition(photo_, deviceSize);
    if (fitted_.isNull()) {
        fitted_ = KWDisplayRenditions::render(*photo_, deviceSize);
        // Kept in the shared store, so another request for this photo and size can find it there.
        renditions.keep(photo_, fitted_);
    }
    return fitted_;
}

void KWView::drawPhoto(QPainter& painter, const KWRect& viewport) {
    const KWRect rect = imageRect();
    // Written with negations so that a size that is not a number is turned away too.
    if (!(rect.width > 0) || !(rect.height > 0)) return;
    const double h = height();
    painter.save();
    painter.setClipRect(KWFlipRect(viewport, h));
    const QRectF target = KWFlipRect(rect, h);
    const double dpr = backingScale();
    if (!zoom_.zoomed) {
        // The rendition is asked for in device pixels: 500.4 points at scale 2 give 1001. The
        // lower bound of 1 keeps a very thin image from getting an empty size.
        const QSize device(std::max(1, int(std::lround(target.width() * dpr))),
                           std::max(1, int(std::lround(target.height() * dpr))));
        const QImage& image = displayImageFor(device);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, image);
    } else {
        const QImage& image = fullDisplayImage();
        // At fixed scales of 100 % and more the single pixels stay sharp; automatic, pinch and
        // smaller scales are smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !zoom_.drawsWithoutSmoothing());
        // Only the visible part of the source is handed to the painter.
        const QRectF visible = target.intersected(KWFlipRect(viewport, h));
        if (!visible.isEmpty()) {
            const double sx = image.width() / target.width();
            // A 4000 pixel image drawn over 2000 points has a factor of 2, so a visible part
            // starting 300 points from the image's left edge reads from source x 600.
            const double sy = image.height() / target.height();
            const QRectF source((visible.x() - target.x()) * sx, (visible.y() - target.y()) * sy, visible.width() * sx,
                                visible.height() * sy);
            painter.drawImage(visible, image, source);
        }
    }
    // Ends the clip to the viewport before the badge is drawn.
    painter.restore();

    if (KWViewMarks* marks = host_.marks()) {
        // Marks are shown for the displayed path, which can differ from the requested one while a
        // photo loads.
        const std::string& displayed = host_.navigator().displayedPath();
        if (!displayed.empty()) {
            // The badge gets only the visible part of the image, so it stays on screen when a
            // zoomed photo reaches beyond the viewport.
            const KWRect area = KWIntersection(viewport, rect);
            marks->drawBadge(painter, marks->labelForPath(displayed), area, h);
        }
    }
}

void KWView::drawEmptyState(QPainter& painter) {
    const double w = width();
    const double hh = height() / 2.0;
    const double h = height();
    // KWText takes Qt rectangles; the layout below is in bottom-left coordinates.
    auto text = [&](const QString& string, const QColor& colour, bool medium, KWRect rect, double size) {
        const QRectF r = KWFlipRect(rect, h);
        KWText(painter, string, colour, Qt::AlignHCenter, medium, r.x(), r.y(), r.width(), r.height(), size);
    };
    // A current path without an image means either that loading still runs or that it failed; the
    // two get different messages.
    if (!host_.navigator().current().empty()) {
        const bool loading = host_.navigator().loading();
        text(loading ? QString::fromUtf8("Opening photograph\u2026") : QString("This photo could not be opened."), grey(0.75),
             false, {30, hh, w - 60, 40}, 18);
        if (!loading)
            text(QString::fromUtf8("Try the next image with \u2192. Camera support depends on the preview and LibRaw RAW support."),
                 grey(0.5), false, {30, hh - 40, w - 60, 35}, 12);
        return;
    }
    text("QUILLMAR", grey(0.94), true, {0, hh + 55, w, 42}, 30);
    text("Just you and the photograph.", grey(0.5), false, {0, hh + 8, w, 30}, 17);
    // Only a drawing, not a widget: mouseReleaseEvent opens the panel for a click anywhere in the
    // empty photo area.
    const KWRect button{w / 2 - 90, hh - 65, 180, 40};
    QPainterPath shape;
    shape.addRoundedRect(KWFlipRect(button, h), 8, 8);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(shape, grey(0.14));
    painter.restore();
    text("Open photo or folder", Qt::white, true, {button.x + 4, button.y + 10, button.width - 8, button.height - 20}, 13);
    text(QString::fromUtf8("Drop a RAW here  \u00B7  Ctrl+O"), grey(0.4), false, {0, hh - 111, w, 25}, 12);
}

void KWView::drawNotice(QPainter& painter) {
    const std::string notice = host_.notice();
    // Expiry is tested at paint time, so a notice disappears with the first paint at or after its
    // end time.
    if (notice.empty() || !(now() < host_.noticeUntil())) return;
    const QString text = qs(notice);
    // Sized by the number of UTF-16 units in the text rather than its UTF-8 bytes, so a character
    // such as an ellipsis counts once instead of three times.
    const KWRect frame = KWNoticeFrame(static_cast<std::size_t>(text.size()), width(), photoFooterHeight());
    const QRectF bubble = KWFlipRect(frame, height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(bubble, 10, 10);
    painter.fillPath(shape, grey(0.1, 0.96));
    painter.restore();
    const QRectF inner = bubble.adjusted(14, 13, -14, -13);
    KWText(painter, text, Qt::white, Qt::AlignHCenter, false, inner.x(), inner.y(), inner.width(), inner.height(), 12);
}

void KWView::paintEvent(QPaintEvent*) {
    // Must come before photoViewport() is read below, because new text can change the footer
    // height and with it the photo's place.
    updateFileControls();
    QPainter painter(this);
    painter.fillRect(rect(), grey(0.025));
    const KWRect viewport = photoViewport();
    const double h = height();
    // Records what this paint really showed: a displayed path, the opening message, or neither.
    KWViewPaint paint;
    if (photo_ && !photo_->image.isNull()) {
        drawPhoto(painter, viewport);
        paint.drawnPath = host_.navigator().displayedPath();
    } else {
        drawEmptyState(painter);
        paint.openingShown = !host_.navigator().current().empty() && host_.navigator().loading();
    }

    const double w = width();
    painter.fillRect(KWFlipRect(KWRect{0, 0, w, photoFooterHeight()}, h), grey(0.055));
    host_.drawCopyShortcuts(painter, 20, 8, h);
    const std::string current = host_.navigator().current();
    if (!current.empty() && host_.isCopied(current)) {
        // The copied mark sits at the right end of the drag handle, reaching 3 points beyond it.
        const KWRect dot{footer_.dragHandle.maxX() - 5, 8, 8, 8};
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0.25f, 1.0f, 0.4f));
        painter.drawEllipse(KWFlipRect(dot, h));
        painter.restore();
    }
    drawNotice(painter);
    // The painter is closed before the observer runs, so the observer meets a finished paint and
    // may use the widget.
    painter.end();
    if (paintObserver_) paintObserver_(paint);
}

// ---- Events ------------------------------------------------------------------------------

void KWView::resizeEvent(QResizeEvent*) {
    // The footer wraps to the new width first; the published viewport and the zoom position below
    // both rest on its height.
    layoutShortcuts();
    publishViewport();
    // A zoomed photo is placed by its anchor again, so the same detail stays under zoomPoint after
    // the resize.
    if (zoom_.zoomed && photo_)
        positionZoomAtAnchor();
    else
        clampPan();
    update();
    host_.refreshCopyFeedback();
}

void KWView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* handle = window()->windowHandle()) {
        // The view can be shown again or in another window, so the old connection goes first and a
        // screen change is reported once.
        disconnect(screenConnection_);
        screenConnection_ = connect(handle, &QWindow::screenChanged, this, [this] { backingPropertiesChanged(); });
    }
}

bool KWView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The zoom chords are the view's before they are the menus'.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the chord as a key press instead of triggering a
        // menu shortcut. Without an image the menus keep it.
        if (KWPhotoZoomKeyFor(KWKeyEventFromQt(*key)) != KWPhotoZoomKey::none && photo_ && !photo_->image.isNull()) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        KWMagnifyInput input;
        input.location = fromQt(gesture->position());
        // Qt gives milliseconds, while the gesture filters compare seconds.
        input.timestamp = static_cast<double>(gesture->timestamp()) / 1000.0;
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: input.phase = KWGesturePhase::began; break;
        case Qt::EndNativeGesture: input.phase = KWGesturePhase::ended; break;
        case Qt::ZoomNativeGesture:
            input.phase = KWGesturePhase::changed;
            input.magnification = gesture->value();
            break;
        // Gestures other than pinch, such as rotation, go to the base class.
        default: return QWidget::event(event);
        }
        magnify(input);
        event->accept();
        return true;
    }
    default:
        break;
    }
    return QWidget::event(event);
}

bool KWView::handlePhotoZoomKey(const KWKeyEvent& event) {
    const KWPhotoZoomKey key = KWPhotoZoomKeyFor(event);
    if (key == KWPhotoZoomKey::none) return false;
    // A refused key returns false and is not swallowed here, so handleKey goes on to its other
    // rules with it.
    if (!photo_ || photo_->image.isNull() || helpShown() || host_.choosing() || windowHasSheet() ||
        first_responder_is_text(window()) || fileDragPrepared_ || fileDragging_ || zoom_.magnifying)
        return false;
    const QPointF pointer = pointerLocation();
    const KWRect viewport = photoViewport();
    QPointF point = pointer;
    // With the pointer off the photo, the zoom works around the middle of the viewport.
    if (!KWRectContains(viewport, pointer) || !KWRectContains(imageRect(), pointer))
        point = {viewport.x + viewport.width / 2, viewport.y + viewport.height / 2};
    lastInteraction_ = now();
    // Drops part of a trackpad step, so scrolling after a key zoom starts from zero.
    zoom_.wheelAccumulator = 0;
    // The two factors are inverse, 1.25 * 0.8 = 1, so one step in and one step out return to the
    // same scale.
    zoomPhotoBy(key == KWPhotoZoomKey::zoomIn ? 1.25 : 0.8, point);
    return true;
}

bool KWView::handleKey(const KWKeyEvent& event) {
    // Every key counts as handled while help is shown, so none reaches the photo commands or the
    // base class.
    if (helpShown()) return true;
    // The order sets priority: zoom chords first, then mark keys, deletion and the plain photo
    // commands. A key claimed by one stage does not reach the next.
    if (handlePhotoZoomKey(event)) return true;

    KWPhotoNavigator& navigator = host_.navigator();
    if (KWViewMarks* marks = host_.marks()) {
        nlohmann::json value;
        const std::string field = marks->fieldForEvent(event, value);
        if (!field.empty()) {
            const std::string& displayed = navigator.displayedPath();
            // Repeats and presses without a displayed photo are still consumed, but nothing is
            // written for them.
            if (!event.isARepeat && !displayed.empty()) {
                if (marks->setValue(value, field, {displayed})) {
                    host_.selectionMarksChanged();
                    update();
                } else {
                    host_.showNotice("Could not save the photograph marks.");
                }
            }
            return true;
        }
    }

    // Holding the key asks for deletion once, as repeats are consumed without effect.
    if (const int mode = KWPhotoDeletionKeyMode(event); mode != 0) {
        // Handled here, so a Command chord does not reach the menu a second time.
        if (!event.isARepeat) {
            if (mode == 1)
                host_.deletePhotos();
            else
                host_.permanentlyDeletePhotos();
        }
        return true;
    }

    lastInteraction_ = now();
    const KWPhotoKeyCommand command = KWPhotoKeyCommandFor(event);
    if (command == KWPhotoKeyCommand::passOn) return false;
    // Repeats of a command that must not repeat are swallowed rather than passed on, so a held key
    // cannot toggle something over and over.
    if (event.isARepeat && !KWPhotoKeyRepeats(command)) return true;
    switch (command) {
    case KWPhotoKeyCommand::previous:
    case KWPhotoKeyCommand::next: {
        const int direction = command == KWPhotoKeyCommand::next ? 1 : -1;
        // The navigator may refuse a step, for which the key still counts as handled.
        if (navigator.prepareStep(direction, event.isARepeat)) host_.move(direction);
        break;
    }
    case KWPhotoKeyCommand::showThumbnails: host_.showThumbnails(); break;
    case KWPhotoKeyCommand::escape:
        // The zoom is cleared before leaving, so the photo is fitted when the view is next used.
        resetZoom();
        host_.showThumbnails();
        break;
    case KWPhotoKeyCommand::copy: host_.copyCurrent(); break;
    case KWPhotoKeyCommand::chooseDestination: host_.chooseDestination(); break;
    case KWPhotoKeyCommand::fullScreen: host_.fullScreen(); break;
    case KWPhotoKeyCommand::fullRaw: host_.fullRaw(); break;
    case KWPhotoKeyCommand::undoCopy: host_.undoCopy(); break;
    case KWPhotoKeyCommand::toggleInfo: host_.toggleInfo(); break;
    case KWPhotoKeyCommand::toggleHelp: host_.toggleHelp(); break;
    case KWPhotoKeyCommand::fit: resetZoom(); break;
    case KWPhotoKeyCommand::actualSize: {
        const QPointF pointer = pointerLocation();
        QPointF point = pointer;
        // The pointer must be over the image and inside the view, since a zoomed image can reach
        // past the view's edges.
        if (!KWRectContains(imageRect(), pointer) || !KWRectContains(KWRect{0, 0, double(width()), double(height())}, pointer))
            point = {width() / 2.0, height() / 2.0};
        zoom_.zoomToActualSize(zoomFrame(), point);
        update();
        break;
    }
    case KWPhotoKeyCommand::passOn: return false;
    }
    return true;
}

void KWView::keyPressEvent(QKeyEvent* event) {
    if (handleKey(KWKeyEventFromQt(*event)))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Common to hovering, entering and pressing: a held zoom follows the pointer, otherwise the
// inspector is updated. The point is in bottom-left coordinates.
void KWView::moved(QPointF point) {
    lastInteraction_ = now();
    if (zoom_.holdingZoom)
        panHeldZoomTo(point);
    else
        updateInspectorAt(point);
}

void KWView::clearFileDrag() {
    fileDragPrepared_ = false;
    fileDragging_ = false;
    fileDragPath_.clear();
    // Releases the reference to the photo, so an ended drag does not keep its image in memory.
    fileDragPhoto_.reset();
}

void KWView::press(QMouseEvent* event, int clickCount) {
    clickCount_ = clickCount;
    // With the Meta key down, any button opens the menu. This test comes before the left-button
    // test for that reason.
    if (event->button() == Qt::RightButton || event->modifiers().testFlag(Qt::MetaModifier)) {
        showPhotoContextMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    const QPointF point = fromQt(event->position());
    moved(point);
    zoom_.dragged = false;
    clearFileDrag();
    // Recorded for every left press, even one that starts no zoom, because mouseMoveEvent measures
    // its distance from here.
    zoom_.mouseDownPoint = point;
    zoom_.mouseDownPan = zoom_.pan;

    // Compared in Qt coordinates, as the icon's geometry is; the Option test beside it uses the
    // flipped point.
    const bool onHandle = fileDragIcon_->isVisible() && fileDragIcon_->geometry().contains(event->position().toPoint());
    const bool optionPress = event->modifiers().testFlag(Qt::AltModifier) && KWRectContains(photoViewport(), point) &&
                             KWRectContains(imageRect(), point);
    if (onHandle || optionPress) {
        const std::string current = host_.navigator().current();
        // If originals may not be transferred now, the press still ends below and does not turn
        // into a zoom.
        if (host_.canTransferOriginals(window()) && !current.empty()) {
            fileDragPrepared_ = true;
            fileDragPath_ = current;
            // The path and photo of the press are kept, so the drag carries what was pressed even
            // if the view moves on to another photo first.
            fileDragPhoto_ = photo_;
            fileDragPress_ = event->position();
        }
        hideInspector();
        return;
    }
    if (!helpShown() && KWRectContains(photoViewport(), point)) beginHeldZoomAt(point);
}

void KWView::mousePressEvent(QMouseEvent* event) { press(event, 1); }

void KWView::mouseDoubleClickEvent(QMouseEvent* event) { press(event, 2); }

void KWView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF point = fromQt(event->position());
    // Without the left button this is only hovering, which may show or hide the inspector.
    if (!(event->buttons() & Qt::LeftButton)) {
        moved(point);
        return;
    }
    lastInteraction_ = now();
    if (!fileDragPrepared_) {
        const QPointF d = point - zoom_.mouseDownPoint;
        // Once set, it stays set until the next press; moving back to the start does not make the
        // press a click again.
        if (std::hypot(d.x(), d.y()) > 3) zoom_.dragged = true;
        panHeldZoomTo(point);
        return;
    }
    if (fileDragging_) return;
    const QPointF d = event->position() - fileDragPress_;
    // Movement under 4 points counts as an unsteady press, so a click on the handle starts no
    // drag.
    if (std::hypot(d.x(), d.y()) < 4) return;
    zoom_.dragged = true;
    // Set before the checks below, so a drag that is refused shows its notice once and is not
    // tried again on every further move.
    fileDragging_ = true;
    if (!host_.canTransferOriginals(window())) return;
    const std::vector<std::string> paths = host_.originalFilePaths({fileDragPath_});
    if (paths.empty()) {
        host_.showNotice("This original file is no longer available.");
        return;
    }
    // A local reference keeps the photo alive during the call even if the member is cleared
    // meanwhile.
    const KWPhotoRef photo = fileDragPhoto_;
    host_.beginOriginalDrag(*this, paths, photo, fileDragPress_);
    // The drag session has ended.
    clearFileDrag();
    lastInteraction_ = now();
    update();
}

void KWView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // A release that belongs to a file drag must neither end a zoom nor open the panel.
    if (fileDragPrepared_ || fileDragging_) {
        clearFileDrag();
        return;
    }
    if (zoom_.holdingZoom) {
        // A pinch zoom outlives the hold, so it can be panned by dragging and then let go. Only a
        // double click without a drag returns it to fit. A zoom that the press itself started ends
        // with the release.
        if (zoom_.pinchZoom && !(clickCount_ == 2 && !zoom_.dragged)) {
            zoom_.holdingZoom = false;
            update();
        } else {
            resetZoom();
        }
        return;
    }
    // Reached only when no hold or file drag was active; a current photo that is loading or failed
    // does not open the panel.
    if (!helpShown() && KWRectContains(photoViewport(), fromQt(event->position())) &&
        host_.navigator().current().empty())
        host_.openPanel();
}

void KWView::enterEvent(QEnterEvent* event) {
    // Entering with the left button down may belong to a press begun elsewhere, so it is not
    // treated as hovering.
    if (!(QApplication::mouseButtons() & Qt::LeftButton)) moved(fromQt(event->position()));
}

void KWView::leaveEvent(QEvent*) { hideInspector(); }

void KWView::magnify(const KWMagnifyInput& input) {
    // A held zoom and a prepared file drag both own the pointer, so a pinch is refused until they
    // end.
    const bool blocked = !photo_ || photo_->image.isNull() || zoom_.holdingZoom || fileDragPrepared_ || fileDragging_ ||
                         helpShown() || host_.choosing() || windowHasSheet();
    if (zoom_.magnify(zoomFrame(), input, blocked)) {
        lastInteraction_ = now();
        hideInspector();
    }
    update();
}

void KWView::scroll(const KWScrollInput& input) {
    bool interacted = false;
    // The zoom object decides how many steps the event is worth and whether it counts as input;
    // for example, scrolling that trails a pinch gives no steps and leaves the time alone.
    const KWWheelSteps steps = zoom_.scroll(input, !host_.navigator().paths().empty(), interacted);
    if (interacted) lastInteraction_ = now();
    // Each step is a separate move, so a fast trackpad event makes at most four.
    for (int i = 0; i < steps.count; ++i) host_.move(steps.direction);
}

void KWView::wheelEvent(QWheelEvent* event) {
    scroll(KWScrollInputFromQt(*event));
    // Accepted even when it makes no step, so the parent widget does not scroll as well.
    event->accept();
}

// ---- Menus and file commands -------------------------------------------------------------

KWPhotoMenuState KWView::photoMenuState() const {
    KWPhotoMenuState state;
    // The menu acts on the photo that is on screen, not on one still loading. With nothing
    // displayed, path and folder stay empty.
    state.path = host_.navigator().displayedPath();
    if (!state.path.empty()) state.folder = kw::files::parent_of(state.path);
    state.photo = photo_;
    return state;
}

void KWView::showPhotoContextMenu(QPoint globalPosition) {
    hideInspector();
    host_.prepareFolderInBackground();
    // The host may give no menu. The pointer owns the menu, which is destroyed after exec returns
    // and the choice has been handled.
    std::unique_ptr<QMenu> menu(host_.photoContextMenu(photoMenuState()));
    if (menu) menu->exec(globalPosition);
}

void KWView::contextMenuEvent(QContextMenuEvent* event) {
    // Right presses open the menu themselves; this serves the keyboard's menu key.
    if (event->reason() != QContextMenuEvent::Mouse) showPhotoContextMenu(event->globalPos());
    event->accept();
}

namespace {

// Searches depth first through submenus and returns the first match, or null. The action belongs
// to its menu, so the result is valid only as long as the menu is.
QAction* action_with_tag(QMenu* menu, int tag) {
    if (!menu) return nullptr;
    for (QAction* action : menu->actions()) {
        bool ok = false;
        // An action without data converts to 0; testing ok keeps it from matching a search for tag
        // 0.
        if (action->data().toInt(&ok) == tag && ok) return action;
        if (QMenu* sub = action->menu()) {
            if (QAction* found = action_with_tag(sub, tag)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// Menu bar commands use the same menus as the pointer does, so what is offered and enabled is
// decided in one place. Each call builds a new menu that the caller owns.
std::unique_ptr<QMenu> KWView::fileCommandMenu(KWPhotoFileCommand command) const {
    const KWPhotoMenuState state = photoMenuState();
    return std::unique_ptr<QMenu>(command == KWPhotoFileCommand::moveFilesHere ? host_.folderActionMenu(state)
                                                                                : host_.photoContextMenu(state));
}

bool KWView::canPerformFileCommand(KWPhotoFileCommand command) const {
    // A question: the menu is built from the state and asked, nothing else happens.
    const std::unique_ptr<QMenu> menu = fileCommandMenu(command);
    QAction* action = action_with_tag(menu.get(), static_cast<int>(command));
    // The action is read while the menu still lives; both go at the end of this function.
    return action && action->isEnabled();
}

void KWView::performFileCommand(KWPhotoFileCommand command) {
    if (command != KWPhotoFileCommand::moveFilesHere) hideInspector();
    host_.prepareFolderInBackground();
    const std::unique_ptr<QMenu> menu = fileCommandMenu(command);
    // A command whose tag is not in the menu does nothing. The menu stays alive until trigger()
    // returns.
    if (QAction* action = action_with_tag(menu.get(), static_cast<int>(command))) action->trigger();
}

bool KWView::canDeletePhotos() const { return host_.canDeletePhotos(); }

// ---- Drag and drop -----------------------------------------------------------------------

namespace {

// Files dragged in from elsewhere are opened, never moved; the view's own drag of its
// original is not taken back.
bool accept_copy_from_elsewhere(QDropEvent* event, const QWidget* view) {
    // Drags from other programs have no source widget, so only this view's own drag matches here.
    if (event->source() == view || !event->mimeData()->hasUrls()) {
        event->ignore();
        return false;
    }
    // Naming copy explicitly tells the source that its files stay, even if it proposed a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

void KWView::dragEnterEvent(QDragEnterEvent* event) { accept_copy_from_elsewhere(event, this); }

// Checked again on each move, as Qt asks for an answer at every position.
void KWView::dragMoveEvent(QDragMoveEvent* event) { accept_copy_from_elsewhere(event, this); }

void KWView::dropEvent(QDropEvent* event) {
    if (!accept_copy_from_elsewhere(event, this)) return;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only the first local file or folder in the list is opened; web links before it are
        // skipped.
        if (!url.isLocalFile()) continue;
        // Converted to the file system's byte encoding, the form in which paths are kept here.
        host_.openPath(QFile::encodeName(url.toLocalFile()).toStdString());
        return;
    }
    // The drop was accepted above because it had URLs; with no local one among them, that answer
    // is taken back.
    event->ignore();
}
