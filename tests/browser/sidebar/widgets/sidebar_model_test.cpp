/*
 * Checks how the folder model turns the host's favourites and collections and the tree's nodes
 * into rows. A test prepares folders and host fields, calls build(), triggers listings through
 * fetchMore or loadChildren, and lets settle() bring in the results before it compares rows. The
 * model does not notice changed host fields by itself: favourites and collections appear after
 * reloadFavorites or reloadCollections. Several tests end by requiring that no warnings were
 * collected, so a fault in the row signalling fails them even when the final rows are right.
 */
#include "tests/browser/sidebar/widgets/sidebar_widget_support.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>

using namespace sidebar_test;

namespace {

using Kind = KWSidebarRowKind;

class FolderTreeModel : public SidebarFixture {};

TEST_F(FolderTreeModel, topLevelIsFavoritesThenCollectionsThenTheRoots) {
    make_folder(root / "Fav");
    auto favorite = KWFolderNode::node(root / "Fav");
    auto missing = KWFolderNode::node(root / "Gone");
    missing->setChildren(KWFolderNodeList{});  // unavailable favourites are never listed
    host.favorites = {favorite, missing};
    // A second node for the same folder: the collection name belongs to the node, so the link
    // cannot share the favourite's object.
    auto link = KWFolderNode::node(root / "Fav");
    link->setCollectionName("Weddings");
    link->setChildren(KWFolderNodeList{});
    host.collectionSection = KWSidebarCollections{"Collections", {{"Weddings", {link}}}};
    build({KWFolderNode::node(root.path()), KWFolderNode::node("/")});

    // Row 0 is the favourites group, row 1 the collections, and rows 2 and 3 are the two roots in
    // the order given to build().
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->kindOf(model->index(0, 0)), Kind::favoritesGroup);
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Favorites");
    EXPECT_EQ(model->kindOf(model->index(1, 0)), Kind::collections);
    EXPECT_EQ(model->data(model->index(1, 0), Qt::ToolTipRole).toString(),
              "Right-click a folder to add it to a collection.");
    EXPECT_EQ(model->data(model->index(3, 0)).toString(), "Computer");
    EXPECT_EQ(model->data(model->index(2, 0), Qt::ToolTipRole).toString(), QString::fromStdString(root.path()));

    const QModelIndex favorites = model->favoritesIndex();
    ASSERT_EQ(model->rowCount(favorites), 2);
    EXPECT_EQ(model->data(model->index(0, 0, favorites)).toString(), "Fav");
    const QModelIndex gone = model->index(1, 0, favorites);
    EXPECT_EQ(model->data(gone, Qt::ToolTipRole).toString(), QString::fromStdString(root / "Gone") + " (not available)");
    // An unavailable favourite keeps its row. Its empty child list, set above, means listed
    // without subfolders, so no disclosure triangle is offered.
    EXPECT_FALSE(model->hasChildren(gone));
    // The row is drawn dimmed: its text colour is less than half opaque.
    EXPECT_LT(qvariant_cast<QColor>(model->data(gone, Qt::ForegroundRole)).alphaF(), 0.5);

    const QModelIndex weddings = model->index(0, 0, model->collectionsIndex());
    // The number in the title is the count of links in the collection.
    EXPECT_EQ(model->data(weddings).toString(), "Weddings (1)");
    EXPECT_EQ(model->kindOf(model->index(0, 0, weddings)), Kind::folder);
    // A collection's title row cannot be selected, but the links below it can.
    EXPECT_FALSE(model->flags(weddings).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(model->flags(model->index(0, 0, weddings)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(warnings.failures().isEmpty()) << warnings.failures().join("\n").toStdString();
}

TEST_F(FolderTreeModel, withoutFavoritesTheGroupHoldsTheHint) {
    build();
    const QModelIndex favorites = model->favoritesIndex();
    // The hint is a real child row, so an empty favourites group has one row and not none.
    ASSERT_EQ(model->rowCount(favorites), 1);
    const QModelIndex hint = model->index(0, 0, favorites);
    EXPECT_EQ(model->kindOf(hint), Kind::favoritesHint);
    EXPECT_EQ(model->data(hint).toString(), "Drag folders here");
    EXPECT_FALSE(model->collectionsIndex().isValid());
    // The favourites group and one root: without a collection section there is no collections row.
    EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(FolderTreeModel, listingsInsertAndRemoveRowsAndKeepTheRowsThatStay) {
    make_folder(root / "A");
    make_folder(root / "C");
    build();
    const QModelIndex rootRow = rootIndex();
    // A folder that was not listed yet claims to have children, as the view needs a triangle to
    // expand before anything is known.
    EXPECT_TRUE(model->hasChildren(rootRow));  // never listed
    // The model tester fetched already; a second fetch while listing starts nothing.
    model->fetchMore(rootRow);
    EXPECT_EQ(tree.listingsInFlight(), 1);
    EXPECT_FALSE(model->canFetchMore(rootRow));
    ASSERT_TRUE(settle());
    ASSERT_EQ(model->rowCount(rootRow), 2);
    // Follows its row through insertions and removals, but would become invalid if the model were
    // reset or the row removed and added again.
    QPersistentModelIndex c = childIndex(rootRow, "C");
    ASSERT_TRUE(c.isValid());

    make_folder(root / "B");
    make_folder(root / "D");
    fs::remove_all(root / "A");
    // Both steps are needed: a listed node is listed again only once it is marked as stale.
    tree.roots().front()->setNeedsRefresh(true);
    tree.loadChildren(tree.roots().front());
    ASSERT_TRUE(settle());
    ASSERT_EQ(model->rowCount(rootRow), 3);
    EXPECT_EQ(model->data(model->index(0, 0, rootRow)).toString(), "B");
    EXPECT_EQ(model->data(model->index(2, 0, rootRow)).toString(), "D");
    EXPECT_TRUE(c.isValid());
    // The rows go from A, C to B, C, D. One row leaves before C and another arrives there, so C is
    // at row 1 again. The valid persistent index, not the number, shows that the row itself
    // stayed.
    EXPECT_EQ(c.row(), 1);
    EXPECT_EQ(model->nodeForIndex(c), tree.roots().front()->children()->at(1));

    // A folder listed without subfolders loses its disclosure triangle.
    const QModelIndex b = model->index(0, 0, rootRow);
    model->fetchMore(b);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(model->hasChildren(b));
    EXPECT_FALSE(model->canFetchMore(b));
    EXPECT_TRUE(warnings.failures().isEmpty()) << warnings.failures().join("\n").toStdString();
}

TEST_F(FolderTreeModel, favoritesAndCollectionsRebuildInPlace) {
    make_folder(root / "Fav");
    build();
    // Created after build(), so it counts only the reloads that this test asks for.
    QSignalSpy reloaded(model.get(), &KWFolderTreeModel::favoritesReloaded);
    auto favorite = KWFolderNode::node(root / "Fav");
    host.favorites = {favorite};
    model->reloadFavorites();
    EXPECT_EQ(reloaded.count(), 1);
    // The favourite takes the place of the hint row, so the count stays at 1. The node comparison
    // on the next line tells the two apart.
    ASSERT_EQ(model->rowCount(model->favoritesIndex()), 1);
    EXPECT_EQ(model->nodeForIndex(model->index(0, 0, model->favoritesIndex())), favorite);

    // A favourite's listed children survive its rebuild.
    model->fetchMore(model->index(0, 0, model->favoritesIndex()));
    ASSERT_TRUE(settle());
    // The first listing found no subfolder. Inner is added afterwards and comes in with the
    // relisting, before the favourites are rebuilt.
    make_folder(root / "Fav/Inner");
    favorite->setNeedsRefresh(true);
    tree.loadChildren(favorite);
    ASSERT_TRUE(settle());
    model->reloadFavorites();
    // The host still holds the same favourite node, and the rebuilt row takes its child from it
    // without another listing.
    EXPECT_EQ(model->rowCount(model->index(0, 0, model->favoritesIndex())), 1);

    auto link = KWFolderNode::node(root / "Fav");
    link->setCollectionName("Weddings");
    link->setChildren(KWFolderNodeList{});
    host.collectionSection = KWSidebarCollections{"Collections", {{"Weddings", {link}}}};
    model->reloadCollections();
    ASSERT_TRUE(model->collectionsIndex().isValid());
    // The collections row is inserted between the favourites at row 0 and the root, which moves to
    // row 2.
    EXPECT_EQ(model->collectionsIndex().row(), 1);
    EXPECT_EQ(model->rowCount(), 3);
    // A collection without links still gets a row of its own.
    host.collectionSection->sections.push_back({"Portraits", {}});
    model->reloadCollections();
    EXPECT_EQ(model->rowCount(model->collectionsIndex()), 2);
    host.collectionSection.reset();
    model->reloadCollections();
    EXPECT_FALSE(model->collectionsIndex().isValid());
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(warnings.failures().isEmpty()) << warnings.failures().join("\n").toStdString();
}

// With `true` the media folder keeps its full path instead of being cut to "ann", while "/" has a
// title of its own. With `false` the last path component is used.
TEST(FolderRowTitles, nameTheRootComputerAndMediaFoldersByPath) {
    EXPECT_EQ(KWFolderTreeModel::titleForPath("/", true), "Computer");
    EXPECT_EQ(KWFolderTreeModel::titleForPath("/run/media/ann", true), "/run/media/ann");
    EXPECT_EQ(KWFolderTreeModel::titleForPath("/home/ann/Shoot 2", false), "Shoot 2");
}

}  // namespace
