#include "app/KWMainWindow.h"

#include "platform/kit/KWPalette.h"

#include <QCloseEvent>
#include <QLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QWindow>
#include <QWindowStateChangeEvent>

KWMainWindow::KWMainWindow(KWMainWindowDelegate* delegate)
    : delegate_(delegate), leaveSettle_(new QTimer(this)) {
    setWindowTitle("Velmor Select");
    KWSetAppearance(this, KWAppearance::dark);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setMinimumSize(760, 400);
    resize(1180, 780);
    setMouseTracking(true);

    auto* content = new QWidget(this);
    content->setAutoFillBackground(true);
    content->setMouseTracking(true);
    stack_ = new QStackedLayout(content);
    stack_->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(content);

    // Leaving full screen ends when the window manager has given the window its normal
    // frame back (the next resize), so the frame remembered then is the windowed one.
    leaveSettle_->setSingleShot(true);
    leaveSettle_->setInterval(250);
    connect(leaveSettle_, &QTimer::timeout, this, &KWMainWindow::finishLeaving);
}

KWMainWindow::~KWMainWindow() = default;

void KWMainWindow::setContentView(QWidget* view) {
    if (view == nullptr) return;
    if (stack_->indexOf(view) < 0) stack_->addWidget(view);
    stack_->setCurrentWidget(view);
    // The layouts would place the view at the next event-loop turn; its owner lays its
    // own views out as soon as this returns, so the geometry is settled now.
    view->setGeometry(QRect(QPoint(0, 0), contentSize()));
}

QWidget* KWMainWindow::contentView() const { return stack_->currentWidget(); }

QSize KWMainWindow::contentSize() const {
    // A window not shown yet (launch builds the browser before showing it) has had no
    // layout pass: run it, so the content area already has the window's size.
    if (QLayout* frame = layout()) frame->activate();
    return centralWidget()->size();
}

void KWMainWindow::toggleFullScreen() {
    if (isFullScreen()) {
        leaving_ = true;
        if (delegate_) delegate_->windowWillExitFullScreen();
        setWindowState(windowState() & ~Qt::WindowFullScreen);
    } else {
        entering_ = true;
        if (delegate_) delegate_->windowWillEnterFullScreen();
        setWindowState(windowState() | Qt::WindowFullScreen);
    }
    if (!isVisible()) show();
}

void KWMainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (delegate_) delegate_->windowShouldClose();
}

void KWMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (delegate_) delegate_->windowDidMove();
}

void KWMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (delegate_) delegate_->windowDidResize();
    if (leaving_ && !isFullScreen()) {
        leaveSettle_->stop();
        finishLeaving();
    }
}

void KWMainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    const bool was = change->oldState().testFlag(Qt::WindowFullScreen);
    const bool now = windowState().testFlag(Qt::WindowFullScreen);
    if (!was && now) {
        // Entered, by our toggle or by the window manager's own command.
        if (!entering_ && delegate_) delegate_->windowWillEnterFullScreen();
        entering_ = false;
        if (delegate_) delegate_->windowDidEnterFullScreen();
    } else if (was && !now) {
        if (!leaving_ && delegate_) delegate_->windowWillExitFullScreen();
        leaving_ = true;
        leaveSettle_->start();
    }
}

void KWMainWindow::finishLeaving() {
    if (!leaving_) return;
    leaving_ = false;
    if (delegate_) delegate_->windowDidExitFullScreen();
}

void KWMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (screenWatched_ || windowHandle() == nullptr) return;
    screenWatched_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this] {
        if (delegate_) delegate_->windowDidChangeBackingProperties();
    });
}
