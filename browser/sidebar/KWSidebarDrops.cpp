// Dragging folder rows out of the sidebar and dropping folders into its Favorites group.

#include "browser/sidebar/KWSidebar.h"

#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "platform/foundation/paths.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>

#include <algorithm>

void KWFolderOutline::startDrag(Qt::DropActions) {
    const QModelIndex index = currentIndex();
    const auto node = model_.nodeForIndex(index);
    if (!node || node->path().empty()) return;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(KWFolderPathMimeType), QByteArray::fromStdString(node->path()));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The drop itself decides what changes; nothing is removed here whatever it answers.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
}

std::optional<std::pair<std::size_t, std::string>> KWFolderOutline::favoriteDrop(const QDropEvent& event) const {
    // Photos dragged out of the grid carry no folder path; photoDrop takes them.
    if (!event.mimeData()) return std::nullopt;
    const auto dragged = KWDraggedFolderPath(*event.mimeData());
    if (!dragged) return std::nullopt;
    const std::string path = kw::paths::standardized(*dragged);
    if (!KWIsFolder(path)) return std::nullopt;

    const QPoint point = event.position().toPoint();
    const QModelIndex index = indexAt(point);
    const QModelIndex group = model_.favoritesIndex();
    const std::size_t count = host_.favoriteNodes().size();
    KWFavoriteDropTarget target;
    if (index.isValid()) {
        const QRect rect = visualRect(index);
        const int edge = std::max(2, rect.height() / 4);
        const bool above = point.y() < rect.top() + edge;
        const bool below = point.y() >= rect.bottom() - edge;
        const auto kind = model_.kindOf(index);
        if (kind == KWSidebarRowKind::favoritesGroup) {
            target.kind = KWFavoriteDropTarget::Kind::group;
            target.childIndex = below ? 0 : -1;
        } else if (kind == KWSidebarRowKind::favoritesHint) {
            target.kind = KWFavoriteDropTarget::Kind::hint;
        } else if (index.parent() == group) {
            // Between favourites the folder goes to that gap; onto one, before it.
            target.kind = KWFavoriteDropTarget::Kind::group;
            target.childIndex = above ? index.row() : below ? index.row() + 1 : index.row();
            if (static_cast<std::size_t>(target.childIndex) >= count) target.childIndex = -1;
        } else if (!index.parent().isValid() && index.row() == 1 && above) {
            target.kind = KWFavoriteDropTarget::Kind::topLevel;
            target.childIndex = 1;
        }
    }
    const std::size_t at = KWFavoriteDropIndex(target, count);
    if (at == KWFavorites::npos) return std::nullopt;
    return std::make_pair(at, path);
}

namespace {

// The photo list a drag from the grid carries beside its file URLs.
constexpr char kDraggedPhotosType[] = "application/x-lt.ludro.kestrunel.batch-paths";

}  // namespace

std::optional<std::string> KWFolderOutline::photoDrop(const QDropEvent& event) const {
    if (!event.mimeData() || !event.mimeData()->hasFormat(QString::fromLatin1(kDraggedPhotosType))) return std::nullopt;
    if (!host_.offersTransfers()) return std::nullopt;
    const auto node = model_.nodeForIndex(indexAt(event.position().toPoint()));
    if (!node || node->path().empty() || !KWIsFolder(node->path())) return std::nullopt;
    // Into the folder shown there is nothing to move.
    if (node->path() == host_.currentFolder()) return std::nullopt;
    return node->path();
}

void KWFolderOutline::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasFormat(QString::fromLatin1(kDraggedPhotosType))) {
        event->acceptProposedAction();
        return;
    }
    if (event->mimeData() && KWDraggedFolderPath(*event->mimeData())) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

namespace {

// A folder already among the favourites is reordered (a move); any other is added (a copy).
Qt::DropAction drop_action(const KWSidebarHost& host, const std::string& path) {
    const KWFolderNodeList favorites = host.favoriteNodes();
    const bool reorder = std::any_of(favorites.begin(), favorites.end(),
                                     [&](const KWFolderNodePtr& node) { return node->path() == path; });
    return reorder ? Qt::MoveAction : Qt::CopyAction;
}

}  // namespace

void KWFolderOutline::dragMoveEvent(QDragMoveEvent* event) {
    if (photoDrop(*event)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    const auto drop = favoriteDrop(*event);
    if (!drop) {
        event->ignore();
        return;
    }
    event->setDropAction(drop_action(host_, drop->second));
    event->accept();
}

void KWFolderOutline::dropEvent(QDropEvent* event) {
    if (const auto folder = photoDrop(*event)) {
        // The review decides copy or move; the drag's own source keeps its files either way.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        host_.transferPhotosInto(*folder);
        return;
    }
    const auto drop = favoriteDrop(*event);
    if (!drop) {
        event->ignore();
        return;
    }
    const Qt::DropAction action = drop_action(host_, drop->second);
    if (!host_.addFavoritePath(drop->second, drop->first)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}
