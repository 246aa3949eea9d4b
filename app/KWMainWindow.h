#pragma once

#include "browser/KWThumbnailBrowser.h"

#include <QMainWindow>

class QStackedLayout;
class QTimer;

/// The main window's events as its controller handles them. Main thread only.
class KWMainWindowDelegate {
public:
    virtual ~KWMainWindowDelegate() = default;
    /// The user or the window manager asked to close the window. The window stays open
    /// until the delegate decides (the quit checks).
    virtual void windowShouldClose() = 0;
    virtual void windowDidMove() = 0;
    virtual void windowDidResize() = 0;
    virtual void windowWillEnterFullScreen() = 0;
    virtual void windowDidEnterFullScreen() = 0;
    virtual void windowWillExitFullScreen() = 0;
    virtual void windowDidExitFullScreen() = 0;
    /// The window moved to a display of another scale.
    virtual void windowDidChangeBackingProperties() = 0;
};

/// The application's main window: dark, black behind its content, 1180 x 780 at first
/// and at least 760 x 400, titled "Velmor Select". Its content is one view at a time (the
/// photo view or the browser's view tree). Closing only asks its delegate; the window is
/// kept for reuse. Owned by the controller; main thread only.
class KWMainWindow final : public QMainWindow, public KWBrowserWindow {
    Q_OBJECT
public:
    explicit KWMainWindow(KWMainWindowDelegate* delegate);
    ~KWMainWindow() override;

    /// Makes `view` the content, filling the content area with its final geometry when the
    /// call returns. The view shown before is hidden, not deleted: each view stays owned by
    /// whoever made it (it becomes a child of the window, and leaves the window's content
    /// by itself when its owner deletes it). Nothing for nullptr.
    void setContentView(QWidget* view) override;
    QWidget* contentView() const override;
    /// The size of the content area (the window below its menu bar), in points.
    QSize contentSize() const override;
    QWidget* windowWidget() override { return this; }
    /// The controller, as the browser shown in this window asks it; not owned.
    KWBrowserDelegate* browserDelegate() override { return browserDelegate_; }
    void setBrowserDelegate(KWBrowserDelegate* delegate) { browserDelegate_ = delegate; }

    /// Enters or leaves full screen; the delegate hears will and did.
    void toggleFullScreen();
    /// Whether a full-screen transition has begun and not yet finished.
    bool transitioning() const { return entering_ || leaving_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void finishLeaving();

    KWMainWindowDelegate* delegate_;
    KWBrowserDelegate* browserDelegate_ = nullptr;
    QStackedLayout* stack_;
    QTimer* leaveSettle_;
    bool entering_ = false;
    bool leaving_ = false;
    bool screenWatched_ = false;
};
