/*
 * Paints the folder sidebar, turns clicks, keys and menu choices on its rows into calls on the
 * host, and runs the divider that resizes the column. The nodes carry the expanded state and the
 * view mirrors it: expand and collapse signals go to the tree, and after rows are replaced the
 * view expands the marked ones again. A selection change opens the selected row, so code that
 * selects a row just to show it must have the tree's updating flag set. The two children-replaced
 * handlers work as a pair, the first storing the scroll position that the second puts back.
 */
#include "browser/sidebar/KWSidebar.h"

#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSidebarMenu.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "platform/foundation/files.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>
#include <deque>
#include <functional>

double KWSidebarWidthFor(double width, double contentWidth) {
    return KWClampSidebarWidth(width, contentWidth);
}

// --- rows --------------------------------------------------------------------------------

void KWSidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // A copy, because the option arrives const and initStyleOption fills it with this row's data.
    QStyleOptionViewItem styled = option;
    initStyleOption(&styled, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // The selection and hover background, without the style's own text and icon.
    styled.text.clear();
    styled.icon = QIcon();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &styled, painter, widget);

    const auto kind = static_cast<KWSidebarRowKind>(index.data(KWFolderTreeModel::KindRole).toInt());
    const QRect cell = option.rect;
    double labelX = 2;
    if (kind == KWSidebarRowKind::folder) {
        labelX = 25;
        const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
        if (!icon.isNull()) icon.paint(painter, QRect(cell.x() + 2, cell.y() + 5, 17, 17));
    } else if (kind == KWSidebarRowKind::favoritesHint) {
        labelX = 4;
    }
    const QFont font = qvariant_cast<QFont>(index.data(Qt::FontRole));
    QColor colour = qvariant_cast<QColor>(index.data(Qt::ForegroundRole));
    // Just folder rows switch to the highlight colour; group, section and hint labels keep the
    // model's colour even when selected.
    if ((option.state & QStyle::State_Selected) != 0 && kind == KWSidebarRowKind::folder) {
        colour = option.palette.color(QPalette::HighlightedText);
    }
    const auto elide = static_cast<Qt::TextElideMode>(index.data(KWFolderTreeModel::ElideModeRole).toInt());
    // What is left of the cell after the label's offset and a 2 point right margin: a folder cell
    // 210 wide gives 210 - 25 - 2 = 183. The lower bound of 0 keeps a very narrow column from
    // producing a negative width.
    const QRectF label(cell.x() + labelX, cell.y() + 5, std::max(0.0, cell.width() - labelX - 2), 17);
    const QString text = QFontMetricsF(font).elidedText(index.data(Qt::DisplayRole).toString(), elide, label.width());
    // The view paints its other rows with the same painter, so the font and pen must not leak out
    // of this one.
    painter->save();
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize KWSidebarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height fits the fixed offsets in paint: 5 above, 17 for the icon and text, 5 below.
    return {210, KWFolderOutline::kRowHeight};
}

// --- outline -----------------------------------------------------------------------------

KWFolderOutline::KWFolderOutline(KWFolderTreeModel& model, QWidget* parent)
    : QTreeView(parent), model_(model), tree_(model.tree()), host_(model.tree().host()) {
    setModel(&model_);
    setItemDelegate(new KWSidebarDelegate(this));
    setHeaderHidden(true);
    setIndentation(kIndentation);
    // The view may then measure one row and use its height for the rest, which holds because
    // sizeHint returns a constant.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on a title expands it already; a second click must not fold it again.
    setExpandsOnDoubleClick(false);
    setTextElideMode(Qt::ElideMiddle);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Folders"));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);

    // These signals also fire when code calls expand(), so expansions made by the handlers below
    // reach the tree the same way as the user's.
    connect(this, &QTreeView::expanded, this, &KWFolderOutline::rowExpanded);
    connect(this, &QTreeView::collapsed, this, &KWFolderOutline::rowCollapsed);
    // Must come after setModel, which creates the selection model this connects to.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { openSelectedRow(); });
    connect(&model_, &KWFolderTreeModel::childrenAboutToBeReplaced, this,
            &KWFolderOutline::childrenAboutToBeReplaced);
    connect(&model_, &KWFolderTreeModel::childrenReplaced, this, &KWFolderOutline::childrenReplaced);
    connect(&model_, &KWFolderTreeModel::expandRequested, this, [this](const QModelIndex& index) { expand(index); });
    connect(&model_, &KWFolderTreeModel::favoritesReloaded, this, &KWFolderOutline::favoritesReloaded);
}

KWFolderOutline::~KWFolderOutline() = default;

void KWFolderOutline::expandSections() {
    const QModelIndex favorites = model_.favoritesIndex();
    // Either section may be absent. A Favorites group the user closed stays closed; no such memory
    // is kept for Collections.
    if (favorites.isValid() && !favoritesClosed_) expand(favorites);
    const QModelIndex collections = model_.collectionsIndex();
    if (collections.isValid()) expand(collections);
}

// Rows are taken from the front and their children added at the back, so a parent is expanded
// before its descendants. Children of collapsed rows are visited too, which restores expanded
// folders hidden under a closed one. The start row itself is not expanded.
void KWFolderOutline::restoreExpansion(const QModelIndex& start) {
    std::deque<QModelIndex> work;
    for (int row = 0; row < model_.rowCount(start); ++row) work.push_back(model_.index(row, 0, start));
    while (!work.empty()) {
        const QModelIndex index = work.front();
        work.pop_front();
        const auto node = model_.nodeForIndex(index);
        if (node && node->expanded()) expand(index);
        // Counted after the expand above, so rows added during that call are visited as well. A
        // row without a node is still descended into.
        for (int row = 0; row < model_.rowCount(index); ++row) work.push_back(model_.index(row, 0, index));
    }
}

void KWFolderOutline::rowExpanded(const QModelIndex& index) {
    if (index == model_.favoritesIndex()) favoritesClosed_ = false;
    if (const auto node = model_.nodeForIndex(index)) tree_.expandFolder(node);
}

void KWFolderOutline::rowCollapsed(const QModelIndex& index) {
    // Read by expandSections and favoritesReloaded, which then leave the group closed until it is
    // next expanded.
    if (index == model_.favoritesIndex()) favoritesClosed_ = true;
    if (const auto node = model_.nodeForIndex(index)) tree_.collapseFolder(node);
}

void KWFolderOutline::openSelectedRow() {
    if (tree_.updating()) return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Clearing the selection also signals a change; there is nothing to open then.
    if (rows.isEmpty()) return;
    const auto node = model_.nodeForIndex(rows.front());
    if (!node) return;
    // Tested before the collection case, so a collection link that points to a folder is shown as
    // a folder. A file path outside a collection ends in the beep even if the file exists.
    if (KWIsFolder(node->path())) {
        host_.selectFolder(node->path());
    } else if (node->collectionName() && QFile::exists(QFile::decodeName(QByteArray::fromStdString(node->path())))) {
        host_.openPath(node->path());
    } else {
        host_.beep();
    }
}

void KWFolderOutline::followFolder(const std::string& folder) {
    if (folder.empty()) return;
    const std::string parent = kw::files::parent_of(folder);
    QModelIndex row;
    QModelIndex parentRow;
    // Depth-first search in row order that stops at the first row for the folder, so a folder
    // listed twice is selected at its upper place. On the way it notes the first row of the
    // parent: for /a/b/c without a row, that is the row of /a/b.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& under) {
        const int count = model_.rowCount(under);
        for (int i = 0; i < count && !row.isValid(); ++i) {
            const QModelIndex child = model_.index(i, 0, under);
            if (const auto node = model_.nodeForIndex(child)) {
                if (node->path() == folder) row = child;
                else if (node->path() == parent && !parentRow.isValid()) parentRow = child;
            }
            walk(child);
        }
    };
    walk(QModelIndex());
    if (row.isValid()) {
        // The old value is put back afterwards, so a call made during an outer update does not end
        // that update early.
        const bool wasUpdating = tree_.updating();
        tree_.setUpdating(true);
        // The selection signal arrives inside this call, and the flag makes openSelectedRow ignore
        // it; otherwise the folder would be opened a second time.
        selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        tree_.setUpdating(wasUpdating);
        // Also expands collapsed ancestors of the row, since the match may lie inside a closed
        // folder.
        scrollTo(row);
    } else if (parentRow.isValid()) {
        // The folder has no row yet. Once the parent's children are listed, childrenReplaced
        // selects it if it is the host's current folder.
        expand(parentRow);
    }
}

void KWFolderOutline::childrenAboutToBeReplaced(const QModelIndex&) {
    // Taken before the rows change, because removing them can shorten the scroll range and move
    // the view.
    rememberedScroll_ = verticalScrollBar()->value();
}

void KWFolderOutline::childrenReplaced(const QModelIndex& index) {
    const auto node = model_.nodeForIndex(index);
    if (!node) return;
    if (node->children() && node->children()->empty()) {
        // Listed without subfolders: the disclosure triangle must go, which the view only
        // learns from a new layout.
        scheduleDelayedItemsLayout();
    }
    // Fresh rows start collapsed in the view, so the expanded marks on the node and its direct
    // children are applied again.
    if (node->expanded()) expand(index);
    const int count = model_.rowCount(index);
    for (int row = 0; row < count; ++row) {
        const QModelIndex child = model_.index(row, 0, index);
        const auto childNode = model_.nodeForIndex(child);
        if (childNode && childNode->expanded()) expand(child);
    }
    // The selected row keeps its selection through the row changes; the scroll position
    // is put back where it was.
    verticalScrollBar()->setValue(rememberedScroll_);
    // Completes followFolder for a folder whose row did not exist when it was opened.
    const std::string current = host_.currentFolder();
    if (current.empty()) return;
    for (int row = 0; row < count; ++row) {
        const QModelIndex child = model_.index(row, 0, index);
        const auto childNode = model_.nodeForIndex(child);
        if (childNode && childNode->path() == current) {
            // The tree is updating: selecting here opens nothing.
            selectionModel()->setCurrentIndex(child, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
            break;
        }
    }
}

void KWFolderOutline::favoritesReloaded() {
    const bool wasUpdating = tree_.updating();
    tree_.setUpdating(true);
    const QModelIndex favorites = model_.favoritesIndex();
    if (!favoritesClosed_) expand(favorites);
    // Runs even when the group is closed, so its folders show their earlier expansion once the
    // user opens it again.
    restoreExpansion(favorites);
    tree_.setUpdating(wasUpdating);
}

void KWFolderOutline::mousePressEvent(QMouseEvent* event) {
    // A context click only shows the row's menu: selecting the row would open its folder.
    if (event->button() == Qt::RightButton) {
        // The base class is not called, so the selection stays as it was; the menu comes from
        // contextMenuEvent.
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void KWFolderOutline::mouseReleaseEvent(QMouseEvent* event) {
    // Runs first, so the view finishes its own click handling before the row is expanded.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || (event->modifiers() & Qt::MetaModifier) != 0) return;
    if (tree_.updating()) return;
    const QPoint point = event->position().toPoint();
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return;
    // The disclosure triangle lies left of the row's own rectangle; the view handles it.
    if (point.x() < visualRect(index).x()) return;
    const auto kind = model_.kindOf(index);
    if (kind == KWSidebarRowKind::favoritesGroup) {
        // Expands and never toggles: clicking the title of an open group leaves it open.
        expand(index);
        return;
    }
    const auto node = model_.nodeForIndex(index);
    if (node && KWIsFolder(node->path())) expand(index);
}

void KWFolderOutline::keyPressEvent(QKeyEvent* event) {
    const bool deleteKey = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    // Shift does not count here, so Shift+Delete removes a favourite too.
    const bool plain = (event->modifiers() & (Qt::AltModifier | Qt::ControlModifier)) == 0;
    if (deleteKey && plain) {
        const QModelIndexList rows = selectionModel()->selectedRows();
        const auto node = rows.isEmpty() ? nullptr : model_.nodeForIndex(rows.front());
        // The row must be the favourite's own object. A tree row with the same path fails the
        // test, and the key goes on to the base class.
        if (node && host_.isFavoriteRow(*node)) {
            host_.removeFavorite(node);
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

namespace {

void add_items(QMenu& menu, const std::vector<KWSidebarMenuItem>& items, const KWFolderNodePtr& node,
               KWSidebarHost& host) {
    for (const auto& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        const QString title = KWMenuTitle(QString::fromStdString(item.title));
        // An item with no action becomes a submenu even when its list is empty, so it never turns
        // into an entry that does nothing when chosen.
        if (!item.submenu.empty() || item.action == KWSidebarMenuAction::none) {
            QMenu* submenu = menu.addMenu(title);
            submenu->setEnabled(item.enabled);
            add_items(*submenu, item.submenu, node, host);
            continue;
        }
        QAction* action = menu.addAction(title);
        action->setEnabled(item.enabled);
        // The item and node are captured by value, so the action does not depend on the caller's
        // list still existing. The host is held by reference and must outlive the menu.
        QObject::connect(action, &QAction::triggered, &menu, [item, node, &host] {
            KWPerformSidebarMenuItem(item, node, host);
        });
    }
}

}  // namespace

std::unique_ptr<QMenu> KWFolderOutline::makeContextMenu(const QModelIndex& index, QWidget* parent) {
    const auto node = model_.nodeForIndex(index);
    if (!node) return nullptr;
    // The menu has a Qt parent as well as this owner; deleting it through the pointer detaches it
    // from the parent first, so it is not deleted twice.
    auto menu = std::make_unique<QMenu>(parent);
    KWMenuFollowsParentAppearance(menu.get());
    add_items(*menu, KWSidebarMenuItems(KWSidebarMenuContextFor(host_, *node)), node, host_);
    return menu;
}

void KWFolderOutline::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    auto menu = makeContextMenu(index, this);
    if (!menu) return;
    // Blocks until the menu closes, which keeps the locally owned menu alive while it is in use.
    menu->exec(event->globalPos());
}

// --- divider -----------------------------------------------------------------------------

KWSidebarDivider::KWSidebarDivider(KWSidebarHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setCursor(Qt::SizeHorCursor);
    setAccessibleName(QStringLiteral("Folder column width"));
    setToolTip(QStringLiteral("Drag to resize the folder column. Double-click for the default width."));
}

void KWSidebarDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centres a one-pixel line: a divider 9 wide draws it at x 4, with 4 pixels on either side.
    const int x = static_cast<int>(std::floor(width() / 2.0));
    painter.fillRect(QRect(x, 0, 1, height()), QColor::fromRgbF(0.2f, 0.2f, 0.2f));
}

void KWSidebarDivider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    // Measured in the parent, because the divider itself moves as the column resizes and its own
    // coordinates would shift under the pointer.
    dragStartX_ = mapToParent(event->position()).x();
    dragStartWidth_ = host_.sidebarWidth();
}

void KWSidebarDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const double x = mapToParent(event->position()).x();
    // Computed from the values at the press, not from the last move, so steps do not add up
    // rounding or limits. Pressed at x 268 with width 265, a move to 308 asks for 265 + 40 = 305.
    host_.setSidebarWidth(dragStartWidth_ + (x - dragStartX_), false);
}

void KWSidebarDivider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return;
    dragging_ = false;
    // Saves the width the host reports now, not the one last asked for, as the host may have
    // limited it.
    host_.setSidebarWidth(host_.sidebarWidth(), true);
}

void KWSidebarDivider::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The second press of a double-click arrives here and not in mousePressEvent, so the release
    // that follows finds no drag and does not save again.
    dragging_ = false;
    host_.setSidebarWidth(KWDefaultSidebarWidth, true);
}
