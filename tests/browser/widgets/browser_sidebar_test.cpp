// The sidebar, the folder updates, the subfolder cards and the ancestor menu inside a real
// browser presented in a window, offscreen, on the Qt event loop.

#include "tests/browser/sidebar/widgets/sidebar_widget_support.h"

#include "browser/sidebar/KWAncestorMenu.h"
#include "platform/foundation/announce_folder.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/sidebar/KWSubfolderCardsView.h"
#include "browser/KWThumbnailBrowser.h"
#include "tests/browser/browser_host_window.h"
#include "tests/support/thumbnail_browser_access.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

#include <cstdio>

using namespace sidebar_test;

namespace {

// Milliseconds, as QTest::qWaitFor takes them. A wait returns as soon as its condition holds, so a
// passing test doesn't spend this time; a failing one does.
constexpr int kLimit = 10'000;

class BrowserSidebar : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the browser may still be null here. The order matters:
    // the browser is ended, its queue drained, and then the last reference held by the fixture is
    // dropped, all while the window and the temporary folder still exist.
    void TearDown() override {
        if (browser) {
            // Cleared before finish(), so that ending the browser here has no completion left to
            // call.
            kw_test::access(browser).setCompletion(nullptr);
            browser->finish(KWNotFound);
            browser->folderQueue().waitUntilAllOperationsAreFinished();
        }
        browser.reset();
        // Objects handed to deleteLater() wait for an event loop, and none runs here. Sending the
        // deferred deletes by hand destroys them now instead of leaving them to the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    /// A browser reading `folder`, presented in the window.
    void present(const std::string& folder) {
        // The catalog starts empty and the folder is set before presentation, so the grid gets its
        // photos from a folder read that is still under way when this returns. Tests call listed()
        // before looking at the paths. A failed assertion in here leaves this method alone, not
        // the calling test.
        window.show();
        browser = KWThumbnailBrowser::create({}, 0, defaults);
        browser->selectFolder(folder);
        browser->presentForWindow(&window, [](std::ptrdiff_t) {});
        // No model tester here: it would fetch every row down to the bottom of "/", one of
        // the roots; the model is checked with it on trees of temporary folders.
        ASSERT_NE(kw_test::access(browser).folderModel(), nullptr);
    }
    /// Waits until the shown folder's listing has been applied.
    bool listed() {
        // Runs the event loop while it waits and returns false on a timeout, so callers have to
        // assert the result.
        return QTest::qWaitFor([&] { return !browser->readingFolder(); }, kLimit);
    }
    // Tree rows arrive through listings of their own, apart from the grid's read. Rows may be
    // counted or looked up once none is in flight.
    bool treeSettled() {
        return QTest::qWaitFor([&] { return kw_test::access(browser).sidebarTree()->listingsInFlight() == 0; }, kLimit);
    }
    // Takes the front root without a check, so it needs a presented browser with at least one
    // root.
    QModelIndex firstRoot() const {
        return kw_test::access(browser).folderModel()->indexForNode(kw_test::access(browser).sidebarTree()->roots().front().get());
    }
    // Compares the displayed text row by row and returns an invalid index when nothing matches. By
    // Qt's convention an invalid parent means the top level, so a nested call whose outer row is
    // missing searches the roots instead. The result is not persistent: look the row up again
    // after the model has changed.
    QModelIndex childRow(const QModelIndex& parent, const std::string& name) const {
        KWFolderTreeModel* model = kw_test::access(browser).folderModel();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (model->data(index).toString() == QString::fromStdString(name)) return index;
        }
        return {};
    }
    // Order counts as well as content, since the two vectors are compared element by element.
    bool shows(const std::vector<std::string>& paths) const { return browser->paths() == paths; }

    // Declared first and therefore destroyed last, after the window and the browser that use the
    // folder.
    TempFolder root;
    KWTestHostWindow window{QSize(1100, 760)};
    // Kept in memory and shared with the browser, so a test can set a value before present() and
    // read back what the browser stored.
    std::shared_ptr<kw::Defaults> defaults = std::make_shared<kw::MemoryDefaults>();
    std::shared_ptr<KWThumbnailBrowser> browser;
};

TEST_F(BrowserSidebar, listsTheFirstRootAndAClickedRowReadsThatFolderIntoTheGrid) {
    make_folder(root / "Shoot");
    make_folder(root / "Other");
    make_folder(root / ".hidden");
    write_file(root / "Shoot/a.jpg");
    write_file(root / "Other/b.jpg");
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    EXPECT_TRUE(shows({root / "Shoot/a.jpg"}));

    // The folder's parent is the first root, expanded and listed at presentation.
    ASSERT_EQ(kw_test::access(browser).sidebarTree()->roots().front()->path(), root.path());
    ASSERT_TRUE(treeSettled());
    KWFolderOutline* outline = kw_test::access(browser).folders();
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(outline->isExpanded(firstRoot()));
    // Three folders were made and two rows are expected: the one whose name starts with a dot is
    // left out.
    ASSERT_EQ(kw_test::access(browser).folderModel()->rowCount(firstRoot()), 2);
    const QModelIndex other = childRow(firstRoot(), "Other");
    ASSERT_TRUE(other.isValid());

    // The row may lie outside the viewport, where its rectangle would give the click a point that
    // nobody could reach.
    outline->scrollTo(other);
    const QRect rect = outline->visualRect(other);
    ASSERT_FALSE(rect.isEmpty());
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, rect.center());
    // The paths are checked along with the flag, because a flag that is down before the new read
    // begins must not end the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->readingFolder() && shows({root / "Other/b.jpg"}); }, kLimit));
    EXPECT_EQ(browser->currentFolder().value_or(""), root / "Other");
    ASSERT_TRUE(treeSettled());
}

TEST_F(BrowserSidebar, theContextMenuFollowsTheBrowsersFolderAndSelection) {
    make_folder(root / "Shoot");
    make_folder(root / "Other");
    write_file(root / "Shoot/a.jpg");
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    ASSERT_TRUE(treeSettled());
    KWFolderOutline* outline = kw_test::access(browser).folders();
    // Builds a new menu for each question, so the answer reflects the browser's state at that
    // moment. A missing item is reported as a failure of its own; otherwise the false returned for
    // it would satisfy the EXPECT_FALSE checks below.
    const auto enabled = [&](const std::string& row, const char* title) {
        auto menu = outline->makeContextMenu(childRow(firstRoot(), row));
        EXPECT_NE(menu, nullptr);
        for (QAction* action : menu ? menu->actions() : QList<QAction*>{})
            if (action->text() == QString::fromUtf8(title)) return action->isEnabled();
        ADD_FAILURE() << "no item " << title;
        return false;
    };
    const char* copyHere = "Copy Selected Photos Here\u2026";
    const char* destination = "Set as Copy Destination";

    // "Shoot" is the folder being shown, so it is refused as a destination for its own photos,
    // while its sibling is accepted.
    EXPECT_FALSE(enabled("Shoot", destination));
    EXPECT_FALSE(enabled("Shoot", copyHere));
    EXPECT_TRUE(enabled("Other", destination));
    // The grid shows an active photo, but the user chose nothing yet.
    EXPECT_FALSE(enabled("Other", copyHere));
    // With a chosen selection the item would follow it, but the application offers no
    // reviewed transfers yet, so it stays disabled rather than doing nothing.
    browser->setExplicitSelection(true);
    EXPECT_FALSE(enabled("Other", copyHere));
    EXPECT_TRUE(enabled("Other", "Show in File Manager"));
}

TEST_F(BrowserSidebar, whatAnotherProgramCreatesReachesTheGridAndTheTree) {
    make_folder(root / "Shoot");
    write_file(root / "Shoot/a.jpg");
    // Aged, so that the next change is certain to move the folder's time.
    set_time_from_now(root / "Shoot", -30);
    // The parent is aged as well, because the mkdir further down has to move its time in the same
    // way.
    set_time_from_now(root.path(), -30);
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    ASSERT_TRUE(shows({root / "Shoot/a.jpg"}));

    // The listing left its stamp, taken just before it, as the shown folder's baseline:
    // the first poll after the write below compares against it.
    const KWFolderMonitor* monitor = kw_test::access(browser).folderMonitor();
    ASSERT_NE(monitor, nullptr);
    ASSERT_NE(monitor->catalogFolderNode(), nullptr);
    EXPECT_EQ(monitor->catalogFolderNode()->path(), root / "Shoot");
    EXPECT_TRUE(monitor->catalogFolderNode()->directoryStamp().has_value());

    QElapsedTimer clock;
    clock.start();
    run_program({"touch", root / "Shoot/b.jpg"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows({root / "Shoot/a.jpg", root / "Shoot/b.jpg"}); }, kLimit));
    std::fprintf(stderr, "the new photo reached the grid after %lld ms\n", static_cast<long long>(clock.elapsed()));
    // Re-read keeping the state: the photo that was selected still is.
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser->selectedFilePaths(), std::vector<std::string>{root / "Shoot/a.jpg"});
    // The size summary is worked out separately from the listing and may still be empty when the
    // new photo is already shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser->sizeSummary().has_value(); }, kLimit));

    // Settled first, so that the row for the new folder comes from noticing the change and not
    // from a listing that was already running.
    ASSERT_TRUE(treeSettled());
    clock.restart();
    run_program({"mkdir", root / "Selects"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return childRow(firstRoot(), "Selects").isValid(); }, kLimit));
    std::fprintf(stderr, "the new folder reached the tree after %lld ms\n", static_cast<long long>(clock.elapsed()));
    // The new row must arrive without rebuilding the root, which would have collapsed it.
    EXPECT_TRUE(kw_test::access(browser).folders()->isExpanded(firstRoot()));
    ASSERT_TRUE(treeSettled());
}

TEST_F(BrowserSidebar, aChangeSeenWhileSuspendedIsReadOnResume) {
    make_folder(root / "Shoot");
    write_file(root / "Shoot/a.jpg");
    set_time_from_now(root / "Shoot", -30);
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    // With the retain flag set, finish() suspends the browser instead of ending it, so it can be
    // presented again below.
    browser->setRetainForPhoto(true);
    browser->finish(0);
    ASSERT_TRUE(browser->suspended());

    run_program({"touch", root / "Shoot/b.jpg"});
    // While suspended, the change is noted in this flag and the list stays as it was: the next
    // check still finds a.jpg alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kw_test::access(browser).needsFolderRefresh(); }, kLimit));
    EXPECT_TRUE(shows({root / "Shoot/a.jpg"}));

    browser->presentForWindow(&window, [](std::ptrdiff_t) {});
    // No event loop has run since the presentation, so the flag is cleared inside that call. The
    // read it starts delivers b.jpg later, hence the wait.
    EXPECT_FALSE(kw_test::access(browser).needsFolderRefresh());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows({root / "Shoot/a.jpg", root / "Shoot/b.jpg"}); }, kLimit));
}

TEST_F(BrowserSidebar, anAnnouncedFolderIsRevealedInTheBrowsersTree) {
    make_folder(root / "Shoot");
    make_folder(root / "Exports/2024/Wedding");
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    ASSERT_TRUE(treeSettled());

    KWAnnounceFolder(root / "Exports/2024/Wedding");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up anew on each try, since the levels appear one after another and earlier
            // indexes may be stale by then.
            const QModelIndex year = childRow(childRow(firstRoot(), "Exports"), "2024");
            return year.isValid() && kw_test::access(browser).folders()->isExpanded(year) && childRow(year, "Wedding").isValid();
        },
        kLimit));
    // The target is cleared once the reveal is over. Waiting for it shows that the monitor isn't
    // still looking for the folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kw_test::access(browser).folderMonitor()->revealFolder().has_value(); }, kLimit));
    ASSERT_TRUE(treeSettled());
}

TEST_F(BrowserSidebar, aFolderWithOnlySubfoldersShowsCardsThatOpenTheirFolder) {
    make_folder(root / "Wedding/Ceremony");
    make_folder(root / "Wedding/Party");
    make_folder(root / "Wedding/.cache");
    write_file(root / "Wedding/Ceremony/c1.jpg");
    write_file(root / "Wedding/Ceremony/c2.nef");
    present(root / "Wedding");
    ASSERT_TRUE(listed());
    EXPECT_TRUE(browser->paths().empty());

    ASSERT_TRUE(QTest::qWaitFor([&] { return kw_test::access(browser).subfolderCards() != nullptr; }, kLimit));
    // A guarded pointer, because the view is destroyed during this test and the last wait has to
    // notice that without touching freed memory.
    QPointer<KWSubfolderCardsView> cards = kw_test::access(browser).subfolderCards();
    // Two cards for three subfolders: ".cache" gets none. The JPEG and the NEF both count towards
    // the "2 files" of the first card.
    ASSERT_EQ(cards->buttons().size(), 2u);
    EXPECT_EQ(cards->buttons()[0]->text(), QString::fromUtf8("Ceremony  \u00b7  2 files"));
    EXPECT_EQ(cards->buttons()[1]->text(), QString::fromUtf8("Party  \u00b7  0 files"));
    EXPECT_EQ(cards->geometry(), browser->viewTree()->view(KWBrowserView::gridScroll)->geometry());

    cards->buttons()[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser->readingFolder() && browser->paths().size() == 2; }, kLimit));
    EXPECT_EQ(browser->currentFolder().value_or(""), root / "Wedding/Ceremony");
    // The browser lets go of the cards before the widget itself is destroyed, so the accessor is
    // already null here while the guarded pointer may need more turns of the event loop.
    EXPECT_EQ(kw_test::access(browser).subfolderCards(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cards.isNull(); }, kLimit));
}

TEST_F(BrowserSidebar, hiddenCardsAreNeverShown) {
    defaults->setBool(KWHideFolderCardsKey, true);
    make_folder(root / "Wedding/Ceremony");
    present(root / "Wedding");
    ASSERT_TRUE(listed());
    // The scan would run on the folder queue: once it is idle nothing can come any more.
    browser->folderQueue().waitUntilAllOperationsAreFinished();
    // Delivers what the finished operations may have posted to this thread; without it a card view
    // could still be on its way when the check runs.
    QCoreApplication::processEvents();
    EXPECT_EQ(kw_test::access(browser).subfolderCards(), nullptr);
}

TEST_F(BrowserSidebar, aClickOnTheHeadingOffersTheFolderAndItsAncestors) {
    make_folder(root / "2024/Wedding");
    present(root / "2024/Wedding");
    ASSERT_TRUE(listed());

    KWHeadingLabel* heading = browser->viewTree()->heading();
    QTest::mouseClick(heading, Qt::LeftButton, {}, QPoint(2, heading->height() / 2));
    auto* ancestors = heading->findChild<KWAncestorMenu*>();
    ASSERT_NE(ancestors, nullptr);
    QMenu* menu = ancestors->shownMenu();
    ASSERT_NE(menu, nullptr);
    // The number of ancestors depends on where the temporary folder lies, so it is computed
    // instead of written down.
    const std::vector<std::string> expected = KWAncestorFolders(root / "2024/Wedding");
    ASSERT_EQ(menu->actions().size(), static_cast<int>(expected.size()));
    EXPECT_EQ(menu->actions().front()->text(), QString::fromStdString(root / "2024/Wedding"));
    EXPECT_EQ(menu->actions().back()->text(), "/");

    // The entries run from the folder itself up to "/", so index 1 is the parent: for
    // ".../2024/Wedding" it is ".../2024".
    menu->actions()[1]->trigger();
    // Triggering an action from code does not close the menu the way a click does.
    menu->close();
    ASSERT_TRUE(listed());
    EXPECT_EQ(browser->currentFolder().value_or(""), root / "2024");
}

TEST_F(BrowserSidebar, theDividerResetsTheColumnWidthAndTheBrowserKeepsIt) {
    make_folder(root / "Shoot");
    present(root / "Shoot");
    // Any width other than 265 would do here; starting from it would make the reset below
    // invisible.
    browser->setSidebarWidth(320, true);
    ASSERT_EQ(browser->viewTree()->sidebarWidth(), 320);

    KWSidebarDivider* divider = kw_test::access(browser).divider();
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->accessibleName(), "Folder column width");
    QTest::mouseDClick(divider, Qt::LeftButton, {}, divider->rect().center());
    // The same 265 has to turn up in three places: the layout's value, the stored default and the
    // real width of the sidebar's scroll view.
    EXPECT_EQ(browser->viewTree()->sidebarWidth(), 265);
    EXPECT_EQ(defaults->doubleForKey("sidebarWidth"), 265);
    EXPECT_EQ(browser->viewTree()->view(KWBrowserView::sidebarScroll)->width(), 265);
}

TEST_F(BrowserSidebar, anEndedBrowserStopsWatchingItsFolders) {
    make_folder(root / "Shoot");
    present(root / "Shoot");
    ASSERT_TRUE(listed());
    ASSERT_NE(kw_test::access(browser).folderMonitor(), nullptr);

    // TearDown ends this browser a second time, so finish() has to tolerate being called again.
    kw_test::access(browser).setCompletion(nullptr);
    browser->finish(KWNotFound);
    EXPECT_EQ(kw_test::access(browser).folderMonitor(), nullptr);
    // A row expanded now lists nothing: the tree answers to an ended browser.
    const int inFlight = kw_test::access(browser).sidebarTree()->listingsInFlight();
    const auto node = kw_test::access(browser).sidebarTree()->roots().back();
    kw_test::access(browser).sidebarTree()->loadChildren(node);
    EXPECT_EQ(kw_test::access(browser).sidebarTree()->listingsInFlight(), inFlight);
    EXPECT_FALSE(node->loading());
}

}  // namespace
