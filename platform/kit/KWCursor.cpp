/*
 * Hides the pointer with a blank override cursor and restores it on the next mouse movement. One
 * application-wide event filter holds the hidden flag, which keeps each override paired with one
 * restore.
 */
#include "platform/kit/KWCursor.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>

namespace {

class MouseWatcher final : public QObject {
public:
    bool hidden = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (hidden && (event->type() == QEvent::MouseMove || event->type() == QEvent::HoverMove)) {
            KWShowCursor();
        }
        return QObject::eventFilter(watched, event);
    }
};

MouseWatcher* watcher() {
    static MouseWatcher* instance = nullptr;
    if (instance == nullptr && qApp != nullptr) {
        instance = new MouseWatcher();
        instance->setParent(qApp);
        qApp->installEventFilter(instance);
        // The watcher dies with its parent, the application; clearing the pointer avoids a
        // dangling one and lets a later application get its own.
        QObject::connect(instance, &QObject::destroyed, [] { instance = nullptr; });
    }
    return instance;
}

}  // namespace

void KWHideCursorUntilMouseMoves() {
    MouseWatcher* w = watcher();
    // Override cursors stack, so a second push would outlast the single restore.
    if (w == nullptr || w->hidden) return;
    w->hidden = true;
    QGuiApplication::setOverrideCursor(Qt::BlankCursor);
}

void KWShowCursor() {
    MouseWatcher* w = watcher();
    if (w == nullptr || !w->hidden) return;
    w->hidden = false;
    QGuiApplication::restoreOverrideCursor();
}

bool KWCursorHidden() {
    MouseWatcher* w = watcher();
    return w != nullptr && w->hidden;
}
