/*
 * Handles the wizard window's keys and closing, and paints the backdrop behind it. A close request
 * runs through closeEvent, which consults the shouldClose_ hook unless closeWithoutAsking has set
 * closingAgreed_, and willClose follows only an accepted close. The backdrop keeps one blurred
 * image, and without it paints just the tint.
 */
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"

#include "gallery/wizard/KWGalleryBackdropRules.h"
#include "gallery/wizard/widgets/KWGalleryBlur.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// A spin box is listed because it holds the focus itself on behalf of its inner line edit. With no
// focus widget the casts give null and the answer is false.
bool is_text_editor(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

}  // namespace

KWGalleryWizardWindow::KWGalleryWizardWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Titled and closable, neither resizable nor minimisable from its frame.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
}

void KWGalleryWizardWindow::keyPressEvent(QKeyEvent* event) {
    const char32_t key = KWGalleryDeleteCharacterForKey(event->key());
    // The hook is called last because calling it performs the deletion. If it answers false, the
    // key continues to the Escape test and then to the base class.
    if (KWGalleryDeleteKeyGoesToHook(key, is_text_editor(focusWidget()), bool(onDeleteKey_)) && onDeleteKey_()) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        emit cancelRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

// close() delivers closeEvent before it returns, so the flag covers just this one close and a
// later one asks again.
void KWGalleryWizardWindow::closeWithoutAsking() {
    closingAgreed_ = true;
    close();
    closingAgreed_ = false;
}

void KWGalleryWizardWindow::closeEvent(QCloseEvent* event) {
    // Without a hook the window simply closes.
    if (!closingAgreed_ && shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    event->accept();
    emit willClose();
}

void KWGalleryWizardWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) emit didMiniaturize();
}

// ---- Backdrop -------------------------------------------------------------------------

KWGalleryBackdropOverlay::KWGalleryBackdropOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void KWGalleryBackdropOverlay::setBlurredSnapshot(QImage snapshot) {
    snapshot_ = std::move(snapshot);
    update();
}

// The old image goes first, so each early return leaves the tint alone. grab() also renders
// visible children, so an overlay already showing inside `view` would be captured too.
void KWGalleryBackdropOverlay::captureBlurredFromView(QWidget* view) {
    snapshot_ = QImage();
    if (view == nullptr || !KWGalleryBackdropCapturable(view->width(), view->height())) return;
    const QImage capture = view->grab().toImage();
    if (capture.isNull()) return;
    // Taken from the capture's own pixel size, which on a high-density screen is larger than the
    // view's size.
    const double scale = KWGalleryBackdropScale(capture.width(), capture.height());
    snapshot_ = KWGalleryGaussianBlur(capture, scale, KWGalleryBackdropBlurRadius);
}

bool KWGalleryBackdropOverlay::eventFilter(QObject* watched, QEvent* event) {
    // Takes effect once this object is installed as an event filter on its parent, which the
    // constructor does not do.
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void KWGalleryBackdropOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool snapshot = !snapshot_.isNull();
    if (snapshot) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), snapshot_);
    }
    painter.fillRect(rect(), QColor::fromRgbF(0.05f, 0.05f, 0.06f, float(KWGalleryBackdropTintAlpha(snapshot))));
}

KWGalleryPushButton::KWGalleryPushButton(const QString& title, QWidget* parent) : KWButton(title, parent) {
    setCheckable(false);
}
