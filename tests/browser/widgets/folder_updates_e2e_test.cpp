// End to end, offscreen, on the Qt event loop: what another program creates in the
// folders the browser shows reaches the sidebar and the photo list at the next poll.

#include "tests/browser/sidebar/widgets/sidebar_widget_support.h"

#include "platform/foundation/announce_folder.h"

#include <QElapsedTimer>

#include <cstdio>

using namespace sidebar_test;

namespace {

/// The promise is about two seconds (a poll every 1.5 s, then the stamps, the listing and
/// the trip through the main queue); the tests print how long it took and wait far longer,
/// since a loaded machine may stall any step.
constexpr int kWaitMilliseconds = 10000;

class FolderUpdatesEndToEnd : public SidebarFixture {
protected:
    void TearDown() override {
        monitor.reset();
        SidebarFixture::TearDown();
    }
    void startMonitor() {
        monitor = std::make_unique<KWFolderMonitor>(host, tree, folderQueue, kw::main_queue(), sizeQueue);
        monitor->startFolderMonitoring();
    }

    kw::OperationQueue sizeQueue{2, kw::QualityOfService::utility, "test.sizes"};
    std::unique_ptr<KWFolderMonitor> monitor;
};

TEST_F(FolderUpdatesEndToEnd, aFolderCreatedByAnotherProgramAppearsInTheExpandedTree) {
    make_folder(root / "Shoot 1");
    build();
    startMonitor();
    outline->expand(rootIndex());
    ASSERT_TRUE(settle());
    ASSERT_EQ(model->rowCount(rootIndex()), 1);
    outline->expand(childIndex(rootIndex(), "Shoot 1"));
    ASSERT_TRUE(settle());

    QElapsedTimer clock;
    clock.start();
    run_program({"mkdir", root / "Shoot 2"});
    run_program({"mkdir", root / "Shoot 1/Selects"});
    const bool appeared = QTest::qWaitFor(
        [&] {
            return childIndex(rootIndex(), "Shoot 2").isValid() &&
                   childIndex(childIndex(rootIndex(), "Shoot 1"), "Selects").isValid();
        },
        kWaitMilliseconds);
    std::fprintf(stderr, "new folders appeared after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(appeared);
    // Nothing else moved: the expanded row stays expanded.
    EXPECT_TRUE(outline->isExpanded(childIndex(rootIndex(), "Shoot 1")));
    EXPECT_TRUE(warnings.failures().isEmpty()) << warnings.failures().join("\n").toStdString();
}

TEST_F(FolderUpdatesEndToEnd, aPhotoWrittenIntoTheShownFolderRereadsIt) {
    make_folder(root / "Shoot");
    host.current = root / "Shoot";
    host.photos = {root / "Shoot/a.jpg"};
    write_file(root / "Shoot/a.jpg", std::string(700, 'a'));
    build();
    startMonitor();
    // The browser's folder read: the stamp on the folder queue just before the listing,
    // handed to the monitor when the listing is applied.
    std::string stamp;
    folderQueue.addOperation([&, folder = root / "Shoot"] { stamp = KWFolderTreeStamp(folder); });
    folderQueue.waitUntilAllOperationsAreFinished();
    monitor->seedShownFolder(root / "Shoot", stamp);

    QElapsedTimer clock;
    clock.start();
    run_program({"touch", root / "Shoot/b.jpg"});
    const bool reread = QTest::qWaitFor([&] { return host.folderRefreshes > 0; }, kWaitMilliseconds);
    std::fprintf(stderr, "shown folder re-read after %lld ms\n", static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(reread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor->sizeSummary().has_value(); }, 10000));
    EXPECT_GE(host.summaryChanges, 1);
}

TEST_F(FolderUpdatesEndToEnd, anAnnouncedFolderIsRevealedLevelByLevel) {
    make_folder(root / "Exports/2024/Wedding");
    build();
    startMonitor();
    outline->expand(rootIndex());
    ASSERT_TRUE(settle());

    KWAnnounceFolder(root / "Exports/2024/Wedding");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QModelIndex year = childIndex(childIndex(rootIndex(), "Exports"), "2024");
            return year.isValid() && outline->isExpanded(year) && childIndex(year, "Wedding").isValid();
        },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->revealFolder().has_value(); }, 10000));
    EXPECT_TRUE(outline->isExpanded(childIndex(rootIndex(), "Exports")));
    const QModelIndex wedding = childIndex(childIndex(childIndex(rootIndex(), "Exports"), "2024"), "Wedding");
    EXPECT_FALSE(outline->isExpanded(wedding));
}

}  // namespace
