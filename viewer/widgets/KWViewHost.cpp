/*
 * Supplies the default behaviour a photo view's host falls back on when a subclass overrides
 * nothing. Navigation commands go straight to the object returned by navigator(), while path
 * checks, the drag itself and the shortcuts drawing are handed to shared helper functions. The
 * button and handle factories return widgets built under the given parent, and the view's callback
 * is moved into the buttons. The only state kept here is the settings handle, shared by all hosts.
 */
#include "viewer/widgets/KWViewHost.h"

#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include "cache/KWCachePlist.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "ui/KWCopyShortcuts.h"

#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace {

/// The default drag handle: a small document outline in light grey.
class DragHandle final : public QWidget {
public:
    // Handles no mouse events itself, so QWidget's default lets a press travel on to the parent.
    explicit DragHandle(QWidget* parent) : QWidget(parent) {
        setToolTip("Drag the original file to the file manager or another app. You can also Alt-drag the photo.");
        setAccessibleName("Drag original photo");
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // In a 24 by 24 widget the page runs from (4.5, 3.5) to (19.5, 20.5), and the fold cuts
        // the corner between (14.5, 3.5) and (19.5, 8.5). The inset also keeps the 1.2 wide pen
        // from being clipped at the edges.
        const QRectF page = QRectF(rect()).adjusted(4.5, 3.5, -4.5, -3.5);
        const double fold = 5;
        QPainterPath outline;
        outline.moveTo(page.left(), page.top());
        outline.lineTo(page.right() - fold, page.top());
        outline.lineTo(page.right(), page.top() + fold);
        outline.lineTo(page.right(), page.bottom());
        outline.lineTo(page.left(), page.bottom());
        outline.closeSubpath();
        painter.setPen(QPen(QColor::fromRgbF(0.75f, 0.75f, 0.75f), 1.2));
        painter.drawPath(outline);
        painter.drawLine(QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold));
        painter.drawLine(QPointF(page.right() - fold, page.top() + fold), QPointF(page.right(), page.top() + fold));
    }
};

}  // namespace

kw::Defaults& KWViewHost::browserDefaults() {
    // The static pointer keeps the store alive after this returns; a reference into a temporary
    // would dangle. Each call fetches the standard store again, so callers should ask anew rather
    // than keep the reference.
    static std::shared_ptr<kw::Defaults> held;
    held = kw::Defaults::standard();
    return *held;
}

bool KWViewHost::canTransferOriginals(const QWidget* window) const {
    // The null test must come first, as it stops a missing window from reaching the sheet lookup.
    // choosing() is virtual, so a host's override counts here.
    return window && !KWAttachedSheet(window) && !choosing();
}

std::vector<std::string> KWViewHost::originalFilePaths(const std::vector<std::string>& paths) const {
    return KWOriginalFilePaths(paths);
}

void KWViewHost::move(std::ptrdiff_t delta) { navigator().move(delta); }

void KWViewHost::fullRaw() { navigator().fullRaw(); }

void KWViewHost::beginOriginalDrag(KWView& view, const std::vector<std::string>& paths, const KWPhotoRef& photo,
                                   QPointF point) {
    QPixmap pixmap;
    QPoint hotSpot;
    // Without a decoded photo the drag still starts, with a null pixmap and a zero hot spot.
    if (photo && !photo->image.isNull()) {
        // The drag image is the photo at 80 points on its long side.
        const double dpr = view.devicePixelRatioF();
        // Scaled in device pixels to stay sharp: at a ratio of 2, a 4000 by 3000 photo becomes 160
        // by 120 pixels, shown as 80 by 60 points.
        QImage image = photo->image.pixels.scaled(QSize(80, 80) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(dpr);
        pixmap = QPixmap::fromImage(image);
        // width() and height() still count device pixels, hence the division; the example gives
        // (40, 30), the image's centre, wherever the press was.
        hotSpot = QPoint(int(image.width() / dpr / 2), int(image.height() / dpr / 2));
    }
    (void)point;
    KWDragOriginalFiles(&view, KWFileURLs(paths), paths, pixmap, hotSpot);
}

QAbstractButton* KWViewHost::makeShareButton(QWidget* parent, std::function<void()> action) {
    auto* button = KWButton::buttonWithTitle("Share", parent, std::move(action));
    // Compact footers show the image alone.
    button->setImage(KWSymbolImage("square.and.arrow.up"));
    button->setImagePosition(KWImagePosition::leading);
    button->setToolTip("Share original files with the sharing services of this computer");
    button->setAccessibleName("Share original photos");
    // Matches the canSharePhotos() default of false until the view updates it.
    button->setEnabled(false);
    return button;
}

QAbstractButton* KWViewHost::makePrintButton(QWidget* parent, std::function<void()> action) {
    auto* button = KWButton::buttonWithTitle("Print", parent, std::move(action));
    button->setEnabled(false);
    return button;
}

QAbstractButton* KWViewHost::makeShortcutsButton(QWidget* parent, std::function<void()> action) {
    return KWShortcutsButton(parent, std::move(action));
}

// With a parent given, Qt deletes the handle along with it.
QWidget* KWViewHost::makeDragIcon(QWidget* parent) { return new DragHandle(parent); }

void KWViewHost::drawCopyShortcuts(QPainter& painter, double x, double y, double viewHeight) {
    KWDrawCopyShortcuts(painter, x, y, viewHeight);
}
