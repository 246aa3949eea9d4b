// The browser's photo action menus: the grid's context menu, the header's "Print ▾" and
// "Batch ▾" pull-downs and the filter menu's "Set Marks". The controller builds them; the
// browser gives the clicked photo, the selection and its folder, and shows them.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserLayout.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/grid/KWThumbnailGrid.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>

#include <memory>

// Opens menus of photo actions whose content comes from the delegate, chosen by a kind number.
// Both routes hand over the current selection and folder; the context menu adds the photo at the
// given index, while photoActionMenu lets the first selected path, or an empty string, stand for
// it. The callers here take ownership of the returned menu and destroy it after use. Button
// handlers ask for a fresh menu at each click, so it reflects the selection of that moment.
QMenu* KWThumbnailBrowser::photoActionMenu(int kind) {
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr) return nullptr;
    const std::vector<std::string> selection = selectedFilePaths();
    return controller->photoActionMenu(kind, selection.empty() ? std::string() : selection.front(), selection,
                                       currentFolder_.value_or(""));
}

void KWThumbnailBrowser::showPhotoContextMenu(std::ptrdiff_t index, QPoint globalPosition) {
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr || !active()) return;
    // An index outside the list gives an empty path, and the menu is still requested: with three
    // photos, 2 names the last one, while -1 and 3 give "".
    const std::string path = index >= 0 && std::size_t(index) < paths_.size() ? paths_[std::size_t(index)] : "";
    std::unique_ptr<QMenu> menu(
        controller->photoActionMenu(0, path, selectedFilePaths(), currentFolder_.value_or("")));
    if (!menu) return;
    // exec() runs its own event loop, during which the grid can be destroyed; the guarded pointer
    // then turns null and the focus step is skipped.
    QPointer<KWThumbnailGrid> grid = grid_;
    menu->exec(globalPosition);
    if (grid) grid->setFocus(Qt::PopupFocusReason);
}

void KWThumbnailBrowser::connectPhotoMenuButtons() {
    if (!views_) return;
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    if (auto* share = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::share))) {
        const KWBrowserDelegate* controller = delegate();
        share->setEnabled(controller != nullptr && controller->offersSharing());
        QObject::connect(share, &QAbstractButton::clicked, content_, [weak, share] {
            auto self = weak.lock();
            KWBrowserDelegate* owner = self ? self->delegate() : nullptr;
            if (owner) owner->sharePhotos(share);
        });
    }
    for (auto [view, kind] : {std::pair{KWBrowserView::print, 1}, std::pair{KWBrowserView::batchMenu, 3}}) {
        auto* button = qobject_cast<QAbstractButton*>(views_->view(view));
        if (button == nullptr) continue;
        // Offered only when the controller builds photo menus.
        const std::unique_ptr<QMenu> probe(photoActionMenu(kind));
        // The probe only answers whether a menu exists and is deleted at the end of this pass. A
        // button without one stays disabled and gets no click handler.
        button->setEnabled(probe != nullptr);
        if (!probe) continue;
        QObject::connect(button, &QAbstractButton::clicked, content_, [weak, button, kind = kind] {
            // The strong reference lasts until the handler returns, so grid_ can still be read
            // after the menu's event loop ends.
            auto self = weak.lock();
            if (!self) return;
            std::unique_ptr<QMenu> menu(self->photoActionMenu(kind));
            if (!menu) return;
            // The point is the button's lower left corner: for a button 24 high, the menu opens 24
            // below its top edge.
            menu->exec(button->mapToGlobal(QPoint(0, button->height())));
            if (self->grid_) self->grid_->setFocus(Qt::PopupFocusReason);
        });
    }
}
