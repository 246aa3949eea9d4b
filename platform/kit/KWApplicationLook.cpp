/*
 * Sets the application's style and palette and adjusts dialogs at the moment they open.
 * KWUseApplicationLook installs an event filter on the application; the filter passes every
 * top-level QDialog that gets a Show event to KWFitOpeningWindow. That function works out the room
 * left inside the screen once the frame is counted, enlarges file dialogs within it, then shrinks
 * and finally moves the window. Size comes before position because the move depends on the final
 * frame.
 */
#include "platform/kit/KWApplicationLook.h"

#include "platform/kit/KWPalette.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QStyleFactory>
#include <QTreeView>

#include <algorithm>

namespace {

// A file dialog shows a folder's photos by name, size and date: below this it cuts them.
constexpr int kFileDialogWidth = 900;
constexpr int kFileDialogHeight = 560;
// Room kept for the window manager's title bar and frame.
constexpr int kFrameAllowance = 40;

class KWOpeningWindowWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // Plain windows and dialogs embedded in another widget are left alone. The event still
            // goes on to its receiver through the base filter.
            if (widget->isWindow() && qobject_cast<QDialog*>(widget) != nullptr) KWFitOpeningWindow(widget);
        }
        return QObject::eventFilter(watched, event);
    }
};

void roomyFileDialog(QFileDialog* dialog, const QSize& limit) {
    // The roomy size gives way to a small screen: with a limit of 800 by 1000 the wanted size is
    // 800 by 560.
    const QSize wanted(std::min(kFileDialogWidth, limit.width()), std::min(kFileDialogHeight, limit.height()));
    // This only enlarges; a dimension that is already bigger keeps its value.
    if (dialog->width() < wanted.width() || dialog->height() < wanted.height())
        dialog->resize(dialog->size().expandedTo(wanted));
    for (QTreeView* details : dialog->findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        // Section 0 must exist before its resize mode can be set.
        if (header == nullptr || header->count() == 0) continue;
        header->setStretchLastSection(false);
        // The first column takes the width left over after the others have fitted their contents.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

}  // namespace

void KWUseApplicationLook() {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(KWPaletteFor(KWAppearance::dark));
    static KWOpeningWindowWatch* watch = nullptr;
    // A second call sets style and palette again but must not install a second filter.
    if (watch == nullptr) {
        watch = new KWOpeningWindowWatch(qApp);
        qApp->installEventFilter(watch);
    }
}

void KWFitOpeningWindow(QWidget* window) {
    if (window == nullptr) return;
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    // The frame, title bar included, must lie inside; a frame not known yet gets an allowance.
    const QSize margins = (window->frameGeometry().size() - window->size()).expandedTo(QSize(0, 0));
    // Before a frame is known its margins are 0, so an available area of 1920 by 1080 gives a
    // limit of 1920 by 1040.
    const QSize limit(std::max(available.width() - margins.width(), 0),
                      std::max(available.height() - std::max(margins.height(), kFrameAllowance), 0));
    if (auto* files = qobject_cast<QFileDialog*>(window)) roomyFileDialog(files, limit);

    if (window->width() > limit.width() || window->height() > limit.height()) {
        // The lowered maximum also stops the window from growing past the screen later. In the
        // resize the minimum size is applied last and wins over the limit.
        window->setMaximumSize(window->maximumSize().boundedTo(limit));
        window->resize(window->size().boundedTo(limit).expandedTo(window->minimumSize()));
    }
    // move() places the frame.
    QRect frame = window->frameGeometry();
    if (!available.contains(frame)) {
        // QRect::right() is left + width - 1, hence the + 1. A frame 800 wide at 1500 on an area
        // from 0 to 1919 moves to 1120. The inner max keeps the upper bound from falling below the
        // lower one, which std::clamp requires; an oversized frame lines up with the left edge.
        frame.moveLeft(std::clamp(frame.left(), available.left(),
                                  std::max(available.right() + 1 - frame.width(), available.left())));
        frame.moveTop(std::clamp(frame.top(), available.top(),
                                 std::max(available.bottom() + 1 - frame.height(), available.top())));
        window->move(frame.topLeft());
    }
}
