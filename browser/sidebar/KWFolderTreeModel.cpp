/*
 * Presents the sidebar as a one-column Qt item model: the Favorites group first, then the
 * collections section if the host has one, then the roots of the folder tree. It mirrors the nodes
 * in a tree of Items, whose addresses serve as the internal pointers of the model indexes. One
 * node can appear in several rows, so items_ maps a node to each Item that shows it. The tree
 * reports changes through the listener methods, which bring the rows in line inside Qt's begin/end
 * calls, and data() derives texts, colours and icons from node and host when asked.
 */
#include "browser/sidebar/KWFolderTreeModel.h"

#include "browser/sidebar/KWSidebarHost.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"

#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <unordered_set>

// One row of the mirror tree, owned by its parent's `children`. Model indexes hold its raw
// address, so an Item may be destroyed only within a row removal or a model reset. `node` is set
// on folder rows alone; headings, the hint and the invisible root leave it null.
struct KWFolderTreeModel::Item {
    KWSidebarRowKind kind = KWSidebarRowKind::folder;
    KWFolderNodePtr node;
    std::string title;
    // The number shown behind a collection's title.
    std::size_t links = 0;
    Item* parent = nullptr;
    // Position within the parent, cached so that indexOf() needs no search. It is stale after any
    // insertion or removal until the parent's renumber() has run.
    int row = 0;
    std::vector<std::unique_ptr<Item>> children;

    void renumber() {
        for (std::size_t i = 0; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
    }
};

namespace {

// Paths are raw file name bytes, so they go through Qt's file name decoding; collection titles are
// converted as UTF-8 instead.
QString decoded(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The sidebar always draws in the dark appearance of the main window.
QColor label_colour() { return KWLabelColor(KWAppearance::dark); }
QColor secondary_colour() { return KWSecondaryLabelColor(KWAppearance::dark); }
QColor tertiary_colour() {
    QColor colour = KWLabelColor(KWAppearance::dark);
    colour.setAlphaF(0.25f);
    return colour;
}
QColor system_yellow() { return QColor(255, 214, 10); }
QColor system_blue() { return QColor(10, 132, 255); }

enum class Glyph { folder, star, link };

/// A small stand-in drawing, used when the application's symbol set lacks the symbol.
void draw_glyph(QPainter& painter, Glyph glyph, double size, const QColor& tint) {
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes are laid out on a grid of 17 units, so u is 1 for the 17-pixel image and 2 for
    // the 34-pixel one.
    const double u = size / 17.0;
    QPainterPath path;
    switch (glyph) {
    case Glyph::folder:
        path.moveTo(1.5 * u, 4 * u);
        path.lineTo(6.5 * u, 4 * u);
        path.lineTo(8 * u, 5.5 * u);
        path.lineTo(15.5 * u, 5.5 * u);
        path.lineTo(15.5 * u, 14 * u);
        path.lineTo(1.5 * u, 14 * u);
        path.closeSubpath();
        painter.fillPath(path, tint);
        break;
    case Glyph::star: {
        const double cx = 8.5 * u, cy = 9 * u, outer = 7.5 * u, inner = 3.1 * u;
        // Ten corners, 36 degrees apart, alternate between the outer and inner radius. The first
        // is at −90 degrees, which is straight up because y grows downwards; the sixth (i = 5) is
        // an inner one at the bottom.
        for (int i = 0; i < 10; ++i) {
            const double angle = -M_PI / 2 + i * M_PI / 5;
            const double radius = (i % 2 == 0) ? outer : inner;
            const QPointF point(cx + radius * std::cos(angle), cy + radius * std::sin(angle));
            if (i == 0) path.moveTo(point); else path.lineTo(point);
        }
        path.closeSubpath();
        painter.fillPath(path, tint);
        break;
    }
    case Glyph::link: {
        QPen pen(tint, 1.8 * u);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Moves the origin to the centre and tilts the axes, so both chain links can be drawn as
        // level rounded boxes. They span −7 to 1 and −1 to 7, overlapping by 2 units.
        painter.translate(8.5 * u, 8.5 * u);
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-7 * u, -2.5 * u, 8 * u, 5 * u), 2.5 * u, 2.5 * u);
        painter.drawRoundedRect(QRectF(-1 * u, -2.5 * u, 8 * u, 5 * u), 2.5 * u, 2.5 * u);
        break;
    }
    }
}

// Builds the icon from two renderings, 17 and 34 pixels square, so that Qt can pick the larger one
// for dense screens.
QIcon make_icon(const QString& symbol, Glyph glyph, const QColor& tint) {
    QIcon icon;
    for (int scale : {1, 2}) {
        const int pixels = 17 * scale;
        QImage image;
        const KWImage artwork = KWSymbolImage(symbol);
        if (!artwork.isNull()) image = KWRenderImage(artwork, QSize(pixels, pixels), tint);
        // Reached with a null image both when the symbol does not exist and when rendering it gave
        // nothing. The painter ends with this block, before the image is made into a pixmap.
        if (image.isNull()) {
            image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            draw_glyph(painter, glyph, pixels, tint);
        }
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

KWFolderTreeModel::KWFolderTreeModel(KWSidebarTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree), root_(std::make_unique<Item>()) {
    // The destructor takes the listener off again through the same reference, so the tree has to
    // outlive the model.
    tree_.addListener(this);
    reload();
}

KWFolderTreeModel::~KWFolderTreeModel() {
    tree_.removeListener(this);
}

// --- structure ---------------------------------------------------------------------------

KWFolderTreeModel::Item* KWFolderTreeModel::itemOf(const QModelIndex& index) const {
    // Qt uses the invalid index for the top level, which the invisible root Item represents here;
    // indexOf() is the reverse.
    if (!index.isValid()) return root_.get();
    return static_cast<Item*>(index.internalPointer());
}

QModelIndex KWFolderTreeModel::indexOf(const Item* item) const {
    // A null item also gives the invalid index, which is how collectionsIndex() answers while
    // there is no section.
    if (item == nullptr || item == root_.get()) return {};
    return createIndex(item->row, 0, const_cast<Item*>(item));
}

QModelIndex KWFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0)) return {};
    const Item* owner = itemOf(parent);
    if (static_cast<std::size_t>(row) >= owner->children.size()) return {};
    return createIndex(row, 0, owner->children[static_cast<std::size_t>(row)].get());
}

QModelIndex KWFolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    // For a top-level row the parent is the root Item, which indexOf() turns into the invalid
    // index as Qt expects.
    return indexOf(itemOf(child)->parent);
}

int KWFolderTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(itemOf(parent)->children.size());
}

int KWFolderTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

bool KWFolderTreeModel::hasChildren(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return false;
    const Item* item = itemOf(parent);
    // The root must be handled before the switch: its kind is the default `folder`, but it has no
    // node to dereference.
    if (item == root_.get()) return !item->children.empty();
    switch (item->kind) {
    // There is at least the hint row below the group, even without favourites.
    case KWSidebarRowKind::favoritesGroup: return true;
    case KWSidebarRowKind::favoritesHint: return false;
    case KWSidebarRowKind::collections:
    case KWSidebarRowKind::collection: return !item->children.empty();
    case KWSidebarRowKind::folder:
        // A folder that was never listed claims to have children although rowCount() is 0. That
        // gives it an expander, and expanding it makes the view ask for the listing. Once the
        // listing turns out empty, the expander goes.
        return !item->node->children() || !item->node->children()->empty();
    }
    return false;
}

bool KWFolderTreeModel::canFetchMore(const QModelIndex& parent) const {
    const auto node = nodeForIndex(parent);
    // A running listing blocks a second request for the same node, and nothing is fetched while
    // the host is not live.
    return node && !node->children() && !node->loading() && tree_.host().isLive();
}

void KWFolderTreeModel::fetchMore(const QModelIndex& parent) {
    // Inserts no rows itself; they appear when the tree reports the new children through
    // childrenDidChange().
    if (const auto node = nodeForIndex(parent)) tree_.loadChildren(node);
}

std::optional<KWSidebarRowKind> KWFolderTreeModel::kindOf(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    return itemOf(index)->kind;
}

KWFolderNodePtr KWFolderTreeModel::nodeForIndex(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const Item* item = itemOf(index);
    // Headings and the hint give null, so callers can use this as the test for a folder row.
    return item->kind == KWSidebarRowKind::folder ? item->node : nullptr;
}

QModelIndex KWFolderTreeModel::indexForNode(const KWFolderNode* node) const {
    // With several rows for one node, which of them is returned is not defined.
    const auto found = items_.find(node);
    return found == items_.end() ? QModelIndex() : indexOf(found->second);
}

QModelIndex KWFolderTreeModel::favoritesIndex() const {
    return indexOf(favorites_);
}

QModelIndex KWFolderTreeModel::collectionsIndex() const {
    return indexOf(collections_);
}

// Builds the row together with rows for all descendants that are already listed, and registers
// each in items_. The caller must place the result in the parent's `children` and renumber, as its
// row number is still 0. `node` must not be null.
std::unique_ptr<KWFolderTreeModel::Item> KWFolderTreeModel::makeFolderItem(const KWFolderNodePtr& node,
                                                                          Item* parent) {
    auto item = std::make_unique<Item>();
    item->kind = KWSidebarRowKind::folder;
    item->node = node;
    item->parent = parent;
    items_.emplace(node.get(), item.get());
    addFolderChildren(item.get());
    return item;
}

void KWFolderTreeModel::addFolderChildren(Item* item) {
    const auto& children = item->node->children();
    // Never listed: the item stays without rows until the listing arrives.
    if (!children) return;
    for (const auto& child : *children) {
        if (child) item->children.push_back(makeFolderItem(child, item));
    }
    item->renumber();
}

// Unregisters a row and everything below it. It has to run before the Item is destroyed, or items_
// would keep a dangling pointer.
void KWFolderTreeModel::forget(Item* item) {
    for (auto& child : item->children) forget(child.get());
    if (!item->node) return;
    auto [first, last] = items_.equal_range(item->node.get());
    for (auto it = first; it != last; ++it) {
        // Only the entry of this very row goes; other rows showing the same node stay registered.
        if (it->second == item) {
            items_.erase(it);
            break;
        }
    }
}

std::vector<std::unique_ptr<KWFolderTreeModel::Item>> KWFolderTreeModel::favoriteRows(Item* group) {
    std::vector<std::unique_ptr<Item>> rows;
    for (const auto& node : tree_.host().favoriteNodes()) {
        if (node) rows.push_back(makeFolderItem(node, group));
    }
    if (rows.empty()) {
        auto hint = std::make_unique<Item>();
        hint->kind = KWSidebarRowKind::favoritesHint;
        hint->parent = group;
        rows.push_back(std::move(hint));
    }
    return rows;
}

std::vector<std::unique_ptr<KWFolderTreeModel::Item>> KWFolderTreeModel::collectionRows(Item* section) {
    std::vector<std::unique_ptr<Item>> rows;
    const auto collections = tree_.host().collections();
    if (!collections) return rows;
    // Besides building the rows, this refreshes the heading of the section passed in.
    section->title = collections->title;
    for (const auto& collection : collections->sections) {
        auto item = std::make_unique<Item>();
        item->kind = KWSidebarRowKind::collection;
        item->title = collection.title;
        // Counts the links as the host delivers them, before null entries are skipped below.
        item->links = collection.items.size();
        item->parent = section;
        for (const auto& link : collection.items) {
            if (link) item->children.push_back(makeFolderItem(link, item.get()));
        }
        item->renumber();
        rows.push_back(std::move(item));
    }
    return rows;
}

// Rebuilds everything as a model reset, which invalidates all indexes that views hold. The map can
// be cleared in one go because the whole old Item tree is replaced with it.
void KWFolderTreeModel::reload() {
    beginResetModel();
    items_.clear();
    root_ = std::make_unique<Item>();
    auto group = std::make_unique<Item>();
    group->kind = KWSidebarRowKind::favoritesGroup;
    group->parent = root_.get();
    // The raw pointer stays good after the move into root_->children, since moving a unique_ptr
    // does not move the Item.
    favorites_ = group.get();
    group->children = favoriteRows(group.get());
    group->renumber();
    root_->children.push_back(std::move(group));
    collections_ = nullptr;
    if (tree_.host().collections()) {
        auto section = std::make_unique<Item>();
        section->kind = KWSidebarRowKind::collections;
        section->parent = root_.get();
        section->children = collectionRows(section.get());
        section->renumber();
        collections_ = section.get();
        root_->children.push_back(std::move(section));
    }
    for (const auto& node : tree_.roots()) {
        if (node) root_->children.push_back(makeFolderItem(node, root_.get()));
    }
    root_->renumber();
    endResetModel();
}

// Swaps all rows below an item in two separate steps, a removal and an insertion. Either is
// skipped when there is nothing to do, because Qt's row ranges are inclusive and an empty one
// would read 0 to −1. The new rows must have been built with `parentItem` as their parent.
void KWFolderTreeModel::replaceChildren(Item* parentItem, std::vector<std::unique_ptr<Item>> rows) {
    const QModelIndex parentIndex = indexOf(parentItem);
    if (!parentItem->children.empty()) {
        beginRemoveRows(parentIndex, 0, static_cast<int>(parentItem->children.size()) - 1);
        // Unregistering comes before clear(), while the Items still exist.
        for (auto& child : parentItem->children) forget(child.get());
        parentItem->children.clear();
        endRemoveRows();
    }
    if (!rows.empty()) {
        beginInsertRows(parentIndex, 0, static_cast<int>(rows.size()) - 1);
        parentItem->children = std::move(rows);
        parentItem->renumber();
        endInsertRows();
    }
}

void KWFolderTreeModel::reloadFavorites() {
    if (favorites_ == nullptr) return;
    // The new rows register their nodes before the old ones are forgotten; a node kept
    // across the rebuild stays registered through its new row.
    std::vector<std::unique_ptr<Item>> rows = favoriteRows(favorites_);
    replaceChildren(favorites_, std::move(rows));
    // Sent after the insertion has ended, so receivers can already look up the new rows.
    emit favoritesReloaded();
}

// Handles three cases: the section is no longer wanted and is removed, it is wanted for the first
// time and is inserted, or it exists and gets new rows.
void KWFolderTreeModel::reloadCollections() {
    const bool wanted = tree_.host().collections().has_value();
    if (!wanted) {
        if (collections_ == nullptr) return;
        // Copied out first, because the erase below destroys the Item that holds it.
        const int row = collections_->row;
        beginRemoveRows({}, row, row);
        forget(collections_);
        root_->children.erase(root_->children.begin() + row);
        collections_ = nullptr;
        root_->renumber();
        endRemoveRows();
        return;
    }
    if (collections_ == nullptr) {
        auto section = std::make_unique<Item>();
        section->kind = KWSidebarRowKind::collections;
        section->parent = root_.get();
        section->children = collectionRows(section.get());
        section->renumber();
        const int row = 1;  // just below the Favorites group
        beginInsertRows({}, row, row);
        collections_ = section.get();
        root_->children.insert(root_->children.begin() + row, std::move(section));
        root_->renumber();
        endInsertRows();
        return;
    }
    std::vector<std::unique_ptr<Item>> rows = collectionRows(collections_);
    replaceChildren(collections_, std::move(rows));
    const QModelIndex index = indexOf(collections_);
    // The section's own title may have changed along with its rows, and replacing the rows does
    // not announce that.
    emit dataChanged(index, index);
}

// Brings the rows below a folder in line with its node's children while touching as few rows as
// possible, so that untouched ones keep their indexes and view state. With rows A, B, C, D and
// wanted A, D, E, it removes B and C as the run 1 to 2, finds A, D in order, and inserts E at 2.
void KWFolderTreeModel::syncChildren(Item* item) {
    const QModelIndex parentIndex = indexOf(item);
    static const KWFolderNodeList kNone;
    // A node set back to "never listed" is treated like an empty list, so all its rows go.
    const KWFolderNodeList& wanted = item->node->children() ? *item->node->children() : kNone;
    std::unordered_set<const KWFolderNode*> wantedSet;
    for (const auto& node : wanted) wantedSet.insert(node.get());

    // Rows whose node left the list go, in contiguous runs from the end.
    auto& rows = item->children;
    // Working from the end keeps the positions of the rows still to be checked valid after each
    // erase.
    for (int last = static_cast<int>(rows.size()) - 1; last >= 0;) {
        if (wantedSet.count(rows[static_cast<std::size_t>(last)]->node.get()) != 0) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && wantedSet.count(rows[static_cast<std::size_t>(first - 1)]->node.get()) == 0) --first;
        beginRemoveRows(parentIndex, first, last);
        for (int i = first; i <= last; ++i) forget(rows[static_cast<std::size_t>(i)].get());
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
        item->renumber();
        endRemoveRows();
        // The row before the run, if there is one, is known to be wanted; the next pass steps over
        // it.
        last = first - 1;
    }

    // The kept rows must already stand in the new order; otherwise (the sort order itself
    // changed) they are taken out and put back in order.
    std::vector<const KWFolderNode*> keptOrder;
    // Collects the surviving rows in the order of the new list, to compare with the order they
    // have now.
    for (const auto& node : wanted) {
        for (const auto& row : rows) {
            if (row->node.get() == node.get()) {
                keptOrder.push_back(node.get());
                break;
            }
        }
    }
    // A node that occurs twice in the list makes the lengths differ, which also leads to taking
    // all rows out; the insertion below then places it once.
    bool inOrder = keptOrder.size() == rows.size();
    for (std::size_t i = 0; inOrder && i < rows.size(); ++i) inOrder = rows[i]->node.get() == keptOrder[i];
    if (!inOrder && !rows.empty()) {
        beginRemoveRows(parentIndex, 0, static_cast<int>(rows.size()) - 1);
        for (auto& row : rows) forget(row.get());
        rows.clear();
        endRemoveRows();
    }

    // New nodes go in where they stand in the list, in contiguous runs.
    std::size_t at = 0;
    // Nodes that already have a row, so that a repeated entry does not get a second one.
    std::unordered_set<const KWFolderNode*> placed;
    for (std::size_t w = 0; w < wanted.size();) {
        const KWFolderNode* node = wanted[w].get();
        // This row already stands where the list wants it, so both positions advance.
        if (at < rows.size() && rows[at]->node.get() == node) {
            placed.insert(node);
            ++at;
            ++w;
            continue;
        }
        std::vector<std::unique_ptr<Item>> run;
        // Gathers the nodes up to the next kept row, so that they go in with a single
        // notification. The check above failed for the current node, so at least one entry is
        // consumed and the outer loop makes progress.
        while (w < wanted.size() && !(at < rows.size() && rows[at]->node.get() == wanted[w].get())) {
            if (wanted[w] && placed.insert(wanted[w].get()).second) run.push_back(makeFolderItem(wanted[w], item));
            ++w;
        }
        // Happens when the run held nothing but null or repeated entries.
        if (run.empty()) continue;
        const int first = static_cast<int>(at);
        beginInsertRows(parentIndex, first, first + static_cast<int>(run.size()) - 1);
        // `at` moves along with each inserted row and ends on the kept row that follows the run.
        for (auto& row : run) rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at++), std::move(row));
        item->renumber();
        endInsertRows();
    }
    // The folder may have gained or lost its expander, so its own row must be redrawn too.
    if (parentIndex.isValid()) emit dataChanged(parentIndex, parentIndex);
}

// --- listener ----------------------------------------------------------------------------

void KWFolderTreeModel::childrenWillChange(const KWFolderNodePtr& node) {
    // Announces the change for each row of the node while the old child rows are still in place,
    // which is the last moment to record state that depends on them.
    auto [first, last] = items_.equal_range(node.get());
    for (auto it = first; it != last; ++it) emit childrenAboutToBeReplaced(indexOf(it->second));
}

void KWFolderTreeModel::childrenDidChange(const KWFolderNodePtr& node, const std::optional<KWFolderNodeList>&) {
    // The rows are copied out first because syncChildren() adds to and erases from items_, which
    // must not happen while iterating over it.
    std::vector<Item*> shown;
    auto [first, last] = items_.equal_range(node.get());
    for (auto it = first; it != last; ++it) shown.push_back(it->second);
    for (Item* item : shown) syncChildren(item);
    // A second loop, so that all rows of the node are up to date before the first receiver reacts.
    for (Item* item : shown) emit childrenReplaced(indexOf(item));
}

void KWFolderTreeModel::expandNode(const KWFolderNodePtr& node) {
    // Copied out so that no map iterator is held while receivers of the signal run.
    std::vector<Item*> shown;
    auto [first, last] = items_.equal_range(node.get());
    for (auto it = first; it != last; ++it) shown.push_back(it->second);
    for (Item* item : shown) emit expandRequested(indexOf(item));
}

// --- presentation ------------------------------------------------------------------------

bool KWFolderTreeModel::isMediaRoot(const Item* item) const {
    if (item->parent != root_.get() || !item->node) return false;
    const std::string& path = item->node->path();
    for (std::string_view base : {std::string_view("/run/media/"), std::string_view("/media/")}) {
        // True for exactly one component below the base: "/media/u" matches, "/media/u/disk" has a
        // further slash and does not, and "/media/" alone is too short.
        if (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
            path.find('/', base.size()) == std::string::npos) {
            return true;
        }
    }
    return false;
}

QString KWFolderTreeModel::titleForPath(const std::string& path, bool mediaRoot) {
    if (path == "/") return QStringLiteral("Computer");
    // The folder that holds the mounted media is named after the user; its path says
    // what it is.
    if (mediaRoot) return decoded(path);
    return decoded(KWLastPathComponent(path));
}

QIcon KWFolderTreeModel::iconFor(const Item* item, bool favorite, bool available) const {
    const bool link = item->node->collectionName().has_value();
    // Packs kind and availability into a key from 0 to 5; a missing favourite gets 1 * 2 + 1 = 3.
    // A row that is both favourite and link counts as a favourite, here and in the choice of
    // symbol.
    const int key = (favorite ? 1 : link ? 2 : 0) * 2 + (available ? 0 : 1);
    const auto found = icons_.find(key);
    if (found != icons_.end()) return found->second;
    QColor tint = favorite ? system_yellow() : system_blue();
    if (!available) tint = tertiary_colour();
    const QIcon icon = favorite ? make_icon("star.fill", Glyph::star, tint)
                       : link   ? make_icon("link", Glyph::link, tint)
                                : make_icon("folder", Glyph::folder, tint);
    icons_.emplace(key, icon);
    return icon;
}

QVariant KWFolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Item* item = itemOf(index);
    // Answered ahead of the switch, as it applies to all kinds of row.
    if (role == KindRole) return static_cast<int>(item->kind);
    switch (item->kind) {
    case KWSidebarRowKind::favoritesGroup:
        switch (role) {
        case Qt::DisplayRole: return QStringLiteral("Favorites");
        case Qt::FontRole: return KWSystemFont(11, QFont::DemiBold);
        case Qt::ForegroundRole: return secondary_colour();
        case ElideModeRole: return static_cast<int>(Qt::ElideRight);
        default: return {};
        }
    case KWSidebarRowKind::favoritesHint:
        switch (role) {
        case Qt::DisplayRole: return QStringLiteral("Drag folders here");
        case Qt::ToolTipRole:
            return QStringLiteral(
                "Drag a folder from the tree into Favorites, or right-click it and choose Add to Favorites.");
        case Qt::FontRole: return KWSystemFont(11);
        case Qt::ForegroundRole: return secondary_colour();
        case ElideModeRole: return static_cast<int>(Qt::ElideRight);
        default: return {};
        }
    case KWSidebarRowKind::collections:
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(item->title.empty() ? "Collections" : item->title);
        case Qt::ToolTipRole: return QStringLiteral("Right-click a folder to add it to a collection.");
        case Qt::FontRole: return KWSystemFont(11, QFont::DemiBold);
        case Qt::ForegroundRole: return secondary_colour();
        case ElideModeRole: return static_cast<int>(Qt::ElideRight);
        default: return {};
        }
    case KWSidebarRowKind::collection:
        switch (role) {
        case Qt::DisplayRole:
            return QStringLiteral("%1 (%2)").arg(QString::fromStdString(item->title)).arg(item->links);
        case Qt::ToolTipRole: return QString::fromStdString(item->title);
        case Qt::FontRole: return KWSystemFont(12, QFont::DemiBold);
        case Qt::ForegroundRole: return label_colour();
        case ElideModeRole: return static_cast<int>(Qt::ElideRight);
        default: return {};
        }
    case KWSidebarRowKind::folder: break;
    }
    // A folder row has a node in every case, because the callers of makeFolderItem() skip null
    // ones.
    const KWFolderNode& node = *item->node;
    const bool favorite = tree_.host().isFavoriteRow(node);
    // A lambda, so that the file system is asked only for the roles that depend on it, and only
    // for favourites; other folder rows count as available.
    const auto available = [&] { return !favorite || KWIsFolder(node.path()); };
    switch (role) {
    case Qt::DisplayRole: return titleForPath(node.path(), isMediaRoot(item));
    case Qt::ToolTipRole:
        return available() ? decoded(node.path()) : decoded(node.path()) + QStringLiteral(" (not available)");
    case Qt::DecorationRole: return iconFor(item, favorite, available());
    case Qt::FontRole: return KWSystemFont(12);
    case Qt::ForegroundRole: return available() ? label_colour() : tertiary_colour();
    case Qt::AccessibleTextRole: return titleForPath(node.path(), isMediaRoot(item));
    case Qt::AccessibleDescriptionRole:
        return favorite ? QStringLiteral("Favorite") : QStringLiteral("Folder");
    case PathRole: return decoded(node.path());
    // Folder names are shortened in the middle, which keeps their start and end readable; the
    // other kinds lose their end.
    case ElideModeRole: return static_cast<int>(Qt::ElideMiddle);
    default: return {};
    }
}

Qt::ItemFlags KWFolderTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Folder rows drag their path (into Favourites, or out to other applications).
    if (itemOf(index)->kind == KWSidebarRowKind::folder)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Headings and the hint are enabled but can be neither selected nor dragged.
    return Qt::ItemIsEnabled;
}
