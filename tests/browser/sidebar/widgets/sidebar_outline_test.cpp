/*
 * Drives the folder outline and the sidebar divider with selections, keys and mouse events, and
 * checks what reaches the fake host. The outline tests prepare folders and host state, call
 * build(), and expand the root so that its subfolders get rows. Selecting a row ends in
 * host.selected, host.opened or host.beeps, depending on what its node points to. A selection that
 * the outline restores or makes by itself must leave those logs alone, so several tests check them
 * for what is absent. The divider test needs no model and uses a host of its own.
 */
#include "tests/browser/sidebar/widgets/sidebar_widget_support.h"

#include "browser/sidebar/KWSidebar.h"

#include <QMenu>
#include <QScrollBar>
#include <QTest>

using namespace sidebar_test;

namespace {

class FolderOutline : public SidebarFixture {
protected:
    /// Expands the root row the way a user does and waits for its listing.
    void expandRoot() {
        // Expanding is what starts the listing; the child rows exist only after settle() has
        // brought in the result.
        outline->expand(rootIndex());
        ASSERT_TRUE(settle());
    }
    // Compares the whole title, including the single ellipsis character that some entries end
    // with. The result is null when no entry matches.
    QAction* action(QMenu& menu, const QString& title) {
        for (QAction* candidate : menu.actions()) {
            if (candidate->text() == title) return candidate;
        }
        return nullptr;
    }
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
    // outline itself. The row must be showing, since a row under a collapsed parent has an empty
    // rectangle. The click lands 30 pixels inside the row's left edge, on the title.
    void clickTitle(const QModelIndex& index) {
        const QRect rect = outline->visualRect(index);
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.x() + 30, rect.center().y()));
    }
};

TEST_F(FolderOutline, isSetUpAsTheFolderSourceList) {
    build();
    EXPECT_TRUE(outline->isHeaderHidden());
    EXPECT_EQ(outline->indentation(), 13);
    EXPECT_EQ(outline->accessibleName(), "Folders");
    // The height that the view asks for in the first top-level row.
    EXPECT_EQ(outline->sizeHintForRow(0), 27);
}

TEST_F(FolderOutline, expandingAndCollapsingARowMarksItsNode) {
    make_folder(root / "Shoot 10");
    make_folder(root / "Shoot 2");
    build();
    expandRoot();
    const auto node = tree.roots().front();
    EXPECT_TRUE(node->expanded());
    ASSERT_EQ(model->rowCount(rootIndex()), 2);
    EXPECT_EQ(model->data(model->index(0, 0, rootIndex())).toString(), "Shoot 2");
    outline->collapse(rootIndex());
    EXPECT_FALSE(node->expanded());
}

TEST_F(FolderOutline, relistingKeepsExpandedRowsExpandedAndTheSelectedRowSelected) {
    make_folder(root / "A/inner");
    make_folder(root / "B");
    build();
    expandRoot();
    const QModelIndex a = childIndex(rootIndex(), "A");
    outline->expand(a);
    ASSERT_TRUE(settle());
    const QModelIndex b = childIndex(rootIndex(), "B");
    // Making the row current also selects it, which opens the folder just as a user's choice
    // would. This puts the one entry into host.selected that the end of the test compares with.
    outline->selectionModel()->setCurrentIndex(b, QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(host.selected, (std::vector<std::string>{root / "B"}));

    // Sorts before A, so both existing rows move down: A from 0 to 1 and B from 1 to 2. Keeping
    // state by row number would expand or select the wrong folder.
    make_folder(root / "0 first");
    tree.roots().front()->setNeedsRefresh(true);
    tree.loadChildren(tree.roots().front());
    ASSERT_TRUE(settle());

    ASSERT_EQ(model->rowCount(rootIndex()), 3);
    // The row is looked up again because a plain QModelIndex does not follow inserted rows.
    EXPECT_TRUE(outline->isExpanded(childIndex(rootIndex(), "A")));
    const QModelIndexList selected = outline->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), childIndex(rootIndex(), "B"));
    EXPECT_EQ(host.selected.size(), 1u);  // the reload opened nothing
}

TEST_F(FolderOutline, theCurrentFoldersRowIsSelectedWhenItsParentIsListed) {
    make_folder(root / "Day 1");
    // Set before build(), while the folder has no row yet. The selection can be made only once the
    // root's listing has added it.
    host.current = root / "Day 1";
    build();
    expandRoot();
    const QModelIndexList selected = outline->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front(), childIndex(rootIndex(), "Day 1"));
    // The row was selected to match the folder the browser already shows, so the browser must not
    // be asked to open it again.
    EXPECT_TRUE(host.selected.empty());
}

TEST_F(FolderOutline, selectingRowsOpensFoldersLinkedPhotosOrBeeps) {
    make_folder(root / "Shoot");
    write_file(root / "photo.jpg");
    auto photoLink = KWFolderNode::node(root / "photo.jpg");
    photoLink->setCollectionName("Portfolio");
    photoLink->setChildren(KWFolderNodeList{});
    // This file is not created, which makes the second link a dead one.
    auto goneLink = KWFolderNode::node(root / "gone.jpg");
    goneLink->setCollectionName("Portfolio");
    goneLink->setChildren(KWFolderNodeList{});
    host.collectionSection = KWSidebarCollections{"Collections", {{"Portfolio", {photoLink, goneLink}}}};
    build();
    expandRoot();
    // Opens the group rows, so that the links in the collection can be reached.
    outline->expandSections();

    // The three selections take different ways: a folder goes to selectFolder, a link to an
    // existing photo goes to openPath, and a link to a missing file just beeps.
    outline->selectionModel()->setCurrentIndex(childIndex(rootIndex(), "Shoot"), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(host.selected, (std::vector<std::string>{root / "Shoot"}));
    const QModelIndex portfolio = model->index(0, 0, model->collectionsIndex());
    outline->selectionModel()->setCurrentIndex(model->index(0, 0, portfolio), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(host.opened, (std::vector<std::string>{root / "photo.jpg"}));
    outline->selectionModel()->setCurrentIndex(model->index(1, 0, portfolio), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(host.beeps, 1);
}

TEST_F(FolderOutline, clickingTheTitleOfACollapsedFolderExpandsAndSelectsIt) {
    make_folder(root / "Shoot/Day 1");
    build();
    expandRoot();
    const QModelIndex shoot = childIndex(rootIndex(), "Shoot");
    ASSERT_FALSE(outline->isExpanded(shoot));
    clickTitle(shoot);
    // The row opens at once, while its listing is still running; that is why the child count is
    // checked after settle().
    EXPECT_TRUE(outline->isExpanded(shoot));
    EXPECT_EQ(host.selected, (std::vector<std::string>{root / "Shoot"}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(model->rowCount(shoot), 1);

    // A Control-click (Meta here) neither expands nor opens.
    outline->collapse(shoot);
    // The rectangle is taken anew, as collapsing a row can change the layout.
    const QRect rect = outline->visualRect(shoot);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, Qt::MetaModifier, QPoint(rect.x() + 30, rect.center().y()));
    EXPECT_FALSE(outline->isExpanded(shoot));
}

TEST_F(FolderOutline, deleteOnAFavouriteRowRemovesTheFavourite) {
    make_folder(root / "Fav");
    auto favorite = KWFolderNode::node(root / "Fav");
    host.favorites = {favorite};
    build();
    outline->expandSections();
    const QModelIndex row = model->index(0, 0, model->favoritesIndex());
    outline->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(outline.get(), Qt::Key_Backspace);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"removeFavorite " + root / "Fav"}));
    // The fake host only recorded the removal, so the favourite's row is still there and would be
    // recorded again if this key combination were accepted. The count of 1 shows that a modified
    // Delete is ignored.
    QTest::keyClick(outline.get(), Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(FolderOutline, theCurrentFoldersMenuDisablesTheTransfersAndTheDestination) {
    make_folder(root / "Shoot");
    host.current = root / "Shoot";
    // Three photos are selected so that the disabled entries below cannot be explained by an empty
    // selection. They are disabled because the folder is the one being shown.
    host.explicitSelectionValue = true;
    host.selectedCount = 3;
    build();
    expandRoot();
    auto menu = outline->makeContextMenu(childIndex(rootIndex(), "Shoot"));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(action(*menu, QString::fromUtf8("Copy Selected Photos Here\u2026"))->isEnabled());
    EXPECT_FALSE(action(*menu, QString::fromUtf8("Move Selected Photos Here\u2026"))->isEnabled());
    EXPECT_FALSE(action(*menu, "Set as Copy Destination")->isEnabled());
    // Runs the entry as if it had been chosen, without the menu being opened on screen.
    action(*menu, "Show in File Manager")->trigger();
    EXPECT_EQ(host.revealed, (std::vector<std::string>{root / "Shoot"}));
    // Rows that are not folders have no menu.
    EXPECT_EQ(outline->makeContextMenu(model->favoritesIndex()), nullptr);
}

TEST_F(FolderOutline, favouritesRebuiltComeBackExpanded) {
    make_folder(root / "Fav/Inner");
    auto favorite = KWFolderNode::node(root / "Fav");
    host.favorites = {favorite};
    build();
    outline->expandSections();
    outline->expand(model->index(0, 0, model->favoritesIndex()));
    ASSERT_TRUE(settle());
    // Rebuilding replaces the favourites' rows, and the view forgets the expansion of rows that go
    // away. Both the group and the favourite in it must be expanded again.
    model->reloadFavorites();
    EXPECT_TRUE(outline->isExpanded(model->favoritesIndex()));
    EXPECT_TRUE(outline->isExpanded(model->index(0, 0, model->favoritesIndex())));
    // Selections made while the tree is updating open nothing, so a flag left on after the rebuild
    // would make later clicks do nothing.
    EXPECT_FALSE(tree.updating());
}

// --- divider -----------------------------------------------------------------------------

TEST(SidebarDivider, dragsStopAtTheLimitsAndPersistOnlyOnReleaseAndDoubleClick) {
    FakeHost host;
    host.contentWidth = 800;
    QWidget content;
    content.resize(800, 400);
    // Declared after `content`, so it is destroyed first and leaves its parent. In the other order
    // the parent would try to delete an object on the stack.
    KWSidebarDivider divider(host, &content);
    divider.setGeometry(277, 0, 12, 400);
    content.show();

    QTest::mousePress(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(6, 100));
    EXPECT_EQ(divider.dragStartWidth(), 265);
    // The start is kept in the parent's coordinates: the divider stands at x 277 and is pressed at
    // 6, which gives 283.
    EXPECT_EQ(divider.dragStartX(), 283);
    // Built by hand because a move event has to report the left button as held while naming no
    // button as its cause. The pointer goes to 277 - 200 = 77, which is 206 left of the start; 265
    // - 206 would be 59, so the width stops at 170.
    QMouseEvent farLeft(QEvent::MouseMove, QPointF(-200, 100), divider.mapToGlobal(QPointF(-200, 100)),
                        Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&divider, &farLeft);
    EXPECT_EQ(host.width, 170);
    // Now the pointer is at 277 + 600 = 877, or 594 right of the start. That would make 859, and
    // the width stops at 400. The divider itself has not moved, since the fake host lays nothing
    // out.
    QMouseEvent farRight(QEvent::MouseMove, QPointF(600, 100), divider.mapToGlobal(QPointF(600, 100)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&divider, &farRight);
    EXPECT_EQ(host.width, 400);
    // The moves changed the width twice without storing it. Releasing the button, next, saves the
    // limited 400 and not the 859 asked for.
    EXPECT_TRUE(host.store->objectForKey("sidebarWidth").is_null());
    QTest::mouseRelease(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(600, 100));
    EXPECT_EQ(host.store->doubleForKey("sidebarWidth"), 400);

    // A double-click brings back the width of 265 and stores it at once, replacing the saved 400.
    QTest::mouseDClick(&divider, Qt::LeftButton, Qt::NoModifier, QPoint(6, 100));
    EXPECT_EQ(host.width, 265);
    EXPECT_EQ(host.store->doubleForKey("sidebarWidth"), 265);
    EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);
}

}  // namespace
