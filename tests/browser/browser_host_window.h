#pragma once

// The main window's content swapping as the controller's window does it, for tests and
// benchmarks that show a browser without the whole application, and a wait that keeps the
// event loop turning.

#include "browser/KWThumbnailBrowser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QResizeEvent>
#include <QSize>
#include <QWidget>

#include <functional>

class KWTestHostWindow : public QWidget, public KWBrowserWindow {
public:
    /// A window of `size`; `delegate` (not owned) answers for the controller, or nobody.
    explicit KWTestHostWindow(QSize size = QSize(1000, 700), KWBrowserDelegate* delegate = nullptr)
        : delegate(delegate) {
        resize(size);
    }

    QWidget* windowWidget() override { return this; }
    QSize contentSize() const override { return size(); }
    void setContentView(QWidget* view) override {
        if (current_ && current_ != view) current_->hide();
        if (view->parentWidget() != this) view->setParent(this);
        view->setGeometry(rect());
        view->show();
        current_ = view;
    }
    QWidget* contentView() const override { return current_; }
    KWBrowserDelegate* browserDelegate() override { return delegate; }

    KWBrowserDelegate* delegate = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (current_) current_->setGeometry(rect());
    }

private:
    QPointer<QWidget> current_;
};

namespace kw_test {

/// Processes events until `done` answers true (true) or `milliseconds` pass (false).
inline bool wait_for(const std::function<bool()>& done, int milliseconds = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace kw_test
