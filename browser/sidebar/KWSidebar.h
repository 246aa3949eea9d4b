#pragma once

#include "browser/sidebar/KWSidebarWidth.h"
#include "browser/sidebar/KWFolderNode.h"

#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class KWFolderTreeModel;
class KWSidebarHost;
class KWSidebarTree;
class QMenu;

/// The sidebar width the browser applies for a wanted width `width` in a content view
/// `contentWidth` wide (KWClampSidebarWidth): at most min(contentWidth − 400, 560), at
/// least 170, rounded; a non-finite width counts as 0.
double KWSidebarWidthFor(double width, double contentWidth);

/// Draws the sidebar rows: a 17 × 17 icon at (2, 5) and the title at x 25 for folder
/// rows, the group and section labels at x 2 (the hint at x 4), in the row's font and
/// colour, truncated as the row asks; rows are 27 points tall.
class KWSidebarDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

/// The sidebar's folder outline (the Mac's source-list outline): presents a
/// KWFolderTreeModel, forwards expansion to the tree, opens the selected row, expands a
/// folder on a click on its title, removes a favourite with Delete and shows the context
/// menu of folder rows.
///
/// Threads: main thread only. The model, its tree and host must outlive the outline.
class KWFolderOutline final : public QTreeView {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 27;
    static constexpr int kIndentation = 13;

    explicit KWFolderOutline(KWFolderTreeModel& model, QWidget* parent = nullptr);
    ~KWFolderOutline() override;

    KWFolderTreeModel& folderModel() const { return model_; }

    /// At presentation: expands the Favorites group and the Collections section.
    void expandSections();
    /// Expands again, breadth first, every row under `index` whose node is marked
    /// expanded (after the favourites or collections were rebuilt).
    void restoreExpansion(const QModelIndex& index);

    /// Opens the selected row: its folder's photos, a linked photo of a collection, or a
    /// beep for a row whose path vanished. Nothing while the tree is updating.
    void openSelectedRow();
    /// The context menu of the row at `index`, or null for rows that are not folders. The
    /// caller owns it; its actions carry out the items.
    std::unique_ptr<QMenu> makeContextMenu(const QModelIndex& index, QWidget* parent = nullptr);
    /// Shows `folder`, opened elsewhere (a subfolder card, the ancestor menu), as the
    /// selected row without opening it again: its row when it is listed, else its parent's
    /// row is expanded and the listing selects it.
    void followFolder(const std::string& folder);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Folder rows drag their path; folders dropped on the Favorites group, its rows or just
    // below it become favourites (KWSidebarDrops.cpp).
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    /// The folder row that photos dragged from the grid would be transferred into, when
    /// transfers are offered.
    std::optional<std::string> photoDrop(const QDropEvent& event) const;
    /// The favourites index and the folder a drag at `point` would add, or nullopt.
    std::optional<std::pair<std::size_t, std::string>> favoriteDrop(const QDropEvent& event) const;

    void rowExpanded(const QModelIndex& index);
    void rowCollapsed(const QModelIndex& index);
    void childrenAboutToBeReplaced(const QModelIndex& index);
    void childrenReplaced(const QModelIndex& index);
    void favoritesReloaded();

    KWFolderTreeModel& model_;
    KWSidebarTree& tree_;
    KWSidebarHost& host_;
    int rememberedScroll_ = 0;
    // The user closed the Favorites group: a reload of its rows (after a folder rename, say)
    // leaves it closed.
    bool favoritesClosed_ = false;
};

/// The thin divider between the sidebar and the grid: drags resize the column (persisted
/// on release), a double-click restores the default width (persisted).
///
/// Threads: main thread only. The host must outlive the divider.
class KWSidebarDivider final : public QWidget {
    Q_OBJECT

public:
    explicit KWSidebarDivider(KWSidebarHost& host, QWidget* parent = nullptr);

    /// Pointer x in the parent at the press, and the column width then.
    double dragStartX() const { return dragStartX_; }
    double dragStartWidth() const { return dragStartWidth_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    KWSidebarHost& host_;
    double dragStartX_ = 0;
    double dragStartWidth_ = 0;
    bool dragging_ = false;
};
