/*
 * Opens a menu of a folder and its ancestors when a heading widget is clicked. An event filter on
 * the heading spots the click, asks a callback for the current folder, builds one item per path
 * and pops the menu up below the heading. Choosing an item passes its path to the open callback.
 */
#include "browser/sidebar/KWAncestorMenu.h"

#include "browser/sidebar/KWFolderNode.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

std::vector<std::string> KWAncestorFolders(const std::string& folder) {
    std::vector<std::string> folders;
    if (folder.empty()) return folders;
    folders.push_back(folder);
    std::string path = folder;
    for (;;) {
        std::string parent = KWDeletingLastPathComponent(path);
        // Ends the walk whether the top gives an empty parent or itself; without the second test,
        // a root that is its own parent would loop forever.
        if (parent.empty() || parent == path) break;
        folders.push_back(parent);
        path = std::move(parent);
    }
    return folders;
}

std::unique_ptr<QMenu> KWMakeAncestorMenu(const std::string& folder,
                                          std::function<void(const std::string&)> open, QWidget* parent) {
    auto menu = std::make_unique<QMenu>(parent);
    KWMenuFollowsParentAppearance(menu.get());
    for (const auto& path : KWAncestorFolders(folder)) {
        QAction* action = menu->addAction(KWMenuTitle(QFile::decodeName(QByteArray::fromStdString(path))));
        // The label is decoded for display, while the data keeps the path's raw bytes.
        action->setData(QByteArray::fromStdString(path));
        QObject::connect(action, &QAction::triggered, menu.get(), [open, path] {
            if (open) open(path);
        });
    }
    return menu;
}

KWAncestorMenu::KWAncestorMenu(QWidget* heading, std::function<std::string()> currentFolder,
                               std::function<void(const std::string&)> open)
    : QObject(heading), heading_(heading), currentFolder_(std::move(currentFolder)), open_(std::move(open)) {
    if (heading_ != nullptr) heading_->installEventFilter(this);
}

KWAncestorMenu::~KWAncestorMenu() = default;

void KWAncestorMenu::showAncestors() {
    if (heading_ == nullptr || !currentFolder_) return;
    const std::string folder = currentFolder_();
    if (folder.empty()) return;
    // Closing the earlier menu hides it, which also schedules its deletion.
    if (shown_) shown_->close();
    // Deleted later, once hidden: the chosen item's action may still be running.
    QMenu* menu = KWMakeAncestorMenu(folder, open_, heading_).release();
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    shown_ = menu;
    menu->popup(heading_->mapToGlobal(QPoint(0, heading_->height())));
}

bool KWAncestorMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == heading_ && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the widget that got the press, even if the pointer has since
        // left it, so letting go outside the heading cancels the click.
        if (mouse->button() == Qt::LeftButton && heading_->rect().contains(mouse->position().toPoint())) {
            showAncestors();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
