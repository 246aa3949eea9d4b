/*
 * Checks the batch queue from its rules up to its bar. Facts about the job, queue and selection go
 * into KWBatchInterfaceFor, which returns the texts, button states and grid offset to show.
 * Separate functions add and remove queued paths, map strip coordinates to cells and apply clicks
 * to a selection. These take plain values and are tested without a window, while the drag and bar
 * tests use real Qt objects.
 */
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/batch/KWBatchActions.h"
#include "browser/batch/KWBatchRules.h"
#include "browser/batch/KWBatchTray.h"
#include "cache/KWCachePlist.h"
#include "export/KWBatchJob.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

const std::string kDot = "\u00b7";

TEST(BatchInterface, statusLineFollowsTheJobAndTheRenames) {
    struct Case {
        const char* name;
        KWBatchFacts facts;
        std::string status;
    };
    // Each row starts from default facts with 7 queued and changes only what its state needs; the
    // other flags stay at their defaults.
    const auto facts = [](auto change) {
        KWBatchFacts f;
        f.queued = 7;
        change(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"no job", facts([](auto&) {}), "7 queued  " + kDot + "  Select in this strip + Delete to remove"},
        {"preparing", facts([](auto& f) { f.job = f.running = true; }), "Preparing batch\u2026"},
        {"resizing", facts([](auto& f) {
             // workersReady separates this row from the preparing one, whose status shows no
             // counts yet.
             f.job = f.running = f.workersReady = true;
             f.completed = 3, f.total = 7, f.saved = 2;
         }),
         "Resizing 3 / 7  " + kDot + "  2 saved"},
        {"cancelling", facts([](auto& f) { f.job = f.running = f.workersReady = f.cancelled = true; }),
         "Cancelling\u2026"},
        {"finished", facts([](auto& f) {
             // A job that exists but no longer runs counts as finished; with cancelled set as
             // well, the same layout begins with "Cancelled".
             f.job = true;
             f.saved = 5, f.errors = 2;
         }),
         "Finished  " + kDot + "  5 saved  " + kDot + "  2 errors  " + kDot + "  7 queued"},
        {"cancelled", facts([](auto& f) {
             f.job = f.cancelled = true;
             f.saved = 1;
         }),
         "Cancelled  " + kDot + "  1 saved  " + kDot + "  0 errors  " + kDot + "  7 queued"},
        {"renaming wins", facts([](auto& f) { f.job = f.running = f.renaming = true; }), "Renaming files\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(KWBatchInterfaceFor(c.facts).status, c.status) << c.name;
}

TEST(BatchInterface, buttonsAreRefusedWhileAnExportOrARenameRunsOrTheClipboardWorks) {
    KWBatchFacts idle;
    idle.visible = true;
    idle.queued = 3;
    idle.selected = 2;
    idle.listed = 9;
    KWBatchInterface ui = KWBatchInterfaceFor(idle);
    EXPECT_TRUE(ui.addEnabled && ui.exportEnabled && ui.renameEnabled);
    EXPECT_FALSE(ui.cancelEnabled);
    EXPECT_EQ(ui.addTitle, "Add selected (2)");

    KWBatchFacts running = idle;
    running.job = running.running = true;
    ui = KWBatchInterfaceFor(running);
    EXPECT_FALSE(ui.addEnabled || ui.exportEnabled || ui.renameEnabled);
    EXPECT_TRUE(ui.cancelEnabled);
    running.cancelled = true;
    EXPECT_FALSE(KWBatchInterfaceFor(running).cancelEnabled);

    KWBatchFacts renaming = idle;
    renaming.renaming = true;
    ui = KWBatchInterfaceFor(renaming);
    EXPECT_FALSE(ui.addEnabled || ui.exportEnabled || ui.renameEnabled);

    KWBatchFacts clipboard = idle;
    clipboard.clipboardRunning = true;
    ui = KWBatchInterfaceFor(clipboard);
    EXPECT_TRUE(ui.addEnabled);
    EXPECT_FALSE(ui.exportEnabled || ui.renameEnabled);

    KWBatchFacts empty = idle;
    empty.queued = 0;
    empty.selected = 0;
    ui = KWBatchInterfaceFor(empty);
    EXPECT_FALSE(ui.addEnabled || ui.exportEnabled || ui.renameEnabled);
    EXPECT_FALSE(ui.exportAndRenameHidden);
    empty.visible = false;
    EXPECT_TRUE(KWBatchInterfaceFor(empty).exportAndRenameHidden);
}

TEST(BatchInterface, gridOffsetHintAndErrorsButton) {
    KWBatchFacts f;
    f.visible = true;
    f.searchShown = true;
    // Search alone takes 36, and the shown queue adds 164 to make 200.
    EXPECT_EQ(KWBatchInterfaceFor(f).gridTopOffset, 200);
    f.visible = false;
    EXPECT_EQ(KWBatchInterfaceFor(f).gridTopOffset, 36);
    f.searchShown = false;
    EXPECT_EQ(KWBatchInterfaceFor(f).gridTopOffset, 0);

    f.selected = 2;
    f.listed = 10;
    // rfind with position 0 tests only the start of the text, so the rest of the hint may change
    // freely.
    EXPECT_EQ(KWBatchInterfaceFor(f).hint.rfind("2 selected of 10 " + kDot + " Click to select", 0), 0u);
    f.clipboardStatus = "Copying 3 files\u2026";
    EXPECT_EQ(KWBatchInterfaceFor(f).hint, f.clipboardStatus);
    // The clipboard status replaces the usual hint, so it has to be cleared before the next text
    // can show.
    f.clipboardStatus.clear();
    f.selected = 0;
    f.visible = true;
    EXPECT_EQ(KWBatchInterfaceFor(f).hint.rfind("Drag a selection to the queue", 0), 0u);

    EXPECT_FALSE(KWBatchInterfaceFor(f).errorsShown);
    f.job = true;
    f.errors = 1;
    EXPECT_TRUE(KWBatchInterfaceFor(f).errorsShown);
}

TEST(BatchQueue, addingKeepsListedPhotosNotQueuedYetInTheGivenOrder) {
    const std::vector<std::string> listing = {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg"};
    // Going through the new paths in order: d is appended, x is not in the listing, b is already
    // queued, a is appended and the second d is now a duplicate. The listing only filters; it does
    // not decide the order.
    EXPECT_EQ(KWAddBatchPaths({"/s/b.jpg"}, listing, {"/s/d.jpg", "/o/x.jpg", "/s/b.jpg", "/s/a.jpg", "/s/d.jpg"}),
              (std::vector<std::string>{"/s/b.jpg", "/s/d.jpg", "/s/a.jpg"}));
    EXPECT_EQ(KWAddBatchPaths({"/s/a.jpg"}, listing, {"/o/x.jpg"}), (std::vector<std::string>{"/s/a.jpg"}));
    EXPECT_EQ(KWRemoveBatchPositions({"a", "b", "c", "d"}, {1, 3, 9}), (std::vector<std::string>{"a", "c"}));
    // The result follows queue order, not the order in which the positions are written, and 7 is
    // ignored because it lies past the end.
    EXPECT_EQ(KWBatchSelectedPaths({"a", "b", "c"}, {2, 0, 7}), (std::vector<std::string>{"a", "c"}));
}

TEST(BatchStrip, cellArithmetic) {
    struct Case {
        double x;
        std::ptrdiff_t position;
    };
    // Cells start at 8 and repeat every 104: x = 420 gives (420 - 8) / 104 = 3.96, so position 3.
    // Left of 8 there is no cell and the result is -1.
    for (const Case& c : std::vector<Case>{{0, -1}, {7.9, -1}, {8, 0}, {101, 0}, {111.9, 0}, {112, 1}, {420, 3}})
        EXPECT_EQ(KWBatchTrayPosition(c.x), c.position) << c.x;
    EXPECT_EQ(KWBatchTrayVisibleIndices(0, 400, 10), (std::pair<std::size_t, std::size_t>{0, 5}));
    // The end is exclusive and includes one spare cell: 300 falls in cell 2 and 500 in cell 4, so
    // the range is 2 to 6. It is clamped to the count, and past the last cell it is empty.
    EXPECT_EQ(KWBatchTrayVisibleIndices(300, 500, 10), (std::pair<std::size_t, std::size_t>{2, 6}));
    EXPECT_EQ(KWBatchTrayVisibleIndices(0, 400, 3), (std::pair<std::size_t, std::size_t>{0, 3}));
    EXPECT_EQ(KWBatchTrayVisibleIndices(2000, 2400, 3), (std::pair<std::size_t, std::size_t>{3, 3}));
    EXPECT_EQ(KWBatchTrayWidth(600, 2), 600);
    // Ten cells need 10 * 104 = 1040 plus 12, which makes 1052; two cells need less than the 600
    // available, so the strip fills that width.
    EXPECT_EQ(KWBatchTrayWidth(600, 10), 1052);
}

TEST(BatchStrip, clicksSelectLikeAList) {
    KWBatchTraySelection s;
    const KWModifiers shift{true, false, false, false};
    const KWModifiers commandShift{true, false, false, true};
    KWApplyBatchTrayClick(s, 2, 10, {});
    EXPECT_EQ(s.selection, (std::set<std::size_t>{2}));
    KWApplyBatchTrayClick(s, 5, 10, shift);
    EXPECT_EQ(s.selection, (std::set<std::size_t>{2, 3, 4, 5}));
    EXPECT_EQ(s.anchor, 2);
    // A command click toggles one cell and moves the anchor to it, which is why the next range
    // starts at 8.
    KWApplyBatchTrayClick(s, 8, 10, KWCommand);
    EXPECT_EQ(s.selection, (std::set<std::size_t>{2, 3, 4, 5, 8}));
    KWApplyBatchTrayClick(s, 9, 10, commandShift);  // adds 8...9 to the selection
    EXPECT_EQ(s.selection, (std::set<std::size_t>{2, 3, 4, 5, 8, 9}));
    KWApplyBatchTrayClick(s, 8, 10, KWCommand);
    EXPECT_EQ(s.selection, (std::set<std::size_t>{2, 3, 4, 5, 9}));
    KWApplyBatchTrayClick(s, 1, 10, shift);  // from the anchor 8 back to 1, alone
    EXPECT_EQ(s.selection, (std::set<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Valid positions are 0 to 9, so 10 is a click beside the cells, and a plain one clears the
    // selection.
    KWApplyBatchTrayClick(s, 10, 10, {});
    EXPECT_TRUE(s.selection.empty());
    KWApplyBatchTrayClick(s, -1, 10, KWCommand);
    EXPECT_TRUE(s.selection.empty());
}

QMimeData* with_bytes(const QByteArray& bytes) {
    auto* data = new QMimeData;
    data->setData(KWBatchPathsMimeType, bytes);
    return data;
}

QByteArray plist(const nlohmann::json& value) {
    const auto bytes = KWCachePlist(value);
    // QByteArray copies the bytes, so the result outlives the local buffer. The size is passed
    // because binary data may contain zero bytes.
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
}

TEST(BatchStrip, aDraggedListMustBeABoundedArray) {
    std::unique_ptr<QMimeData> good(with_bytes(plist(nlohmann::json::array({"/a.jpg", "/b.jpg"}))));
    EXPECT_EQ(KWDraggedBatchPaths(*good), (std::vector<std::string>{"/a.jpg", "/b.jpg"}));
    std::unique_ptr<QMimeData> dictionary(with_bytes(plist({{"paths", "/a.jpg"}})));
    EXPECT_FALSE(KWDraggedBatchPaths(*dictionary));
    std::unique_ptr<QMimeData> garbage(with_bytes("bplist00 not really"));
    EXPECT_FALSE(KWDraggedBatchPaths(*garbage));
    std::unique_ptr<QMimeData> deep(with_bytes(plist(nlohmann::json::array({{{{{{"/a.jpg"}}}}}}))));
    EXPECT_FALSE(KWDraggedBatchPaths(*deep));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/a.jpg")});
    EXPECT_FALSE(KWDraggedBatchPaths(files));
}

TEST(BatchBar, startsWithItsDropLineAndTruncatesItsTitleBeforeTheButtons) {
    auto actions = std::make_shared<KWBatchActions>(std::weak_ptr<KWThumbnailBrowser>(), nullptr);
    std::unique_ptr<QWidget> bar(actions->createBar());
    EXPECT_EQ(dynamic_cast<KWElidingLabel*>(actions->statusLabel())->fullText(), "Drop photos here");
    bar->resize(320, 154);
    bar->show();
    // Pending layout events must run before sizes and positions are read.
    QApplication::processEvents();
    EXPECT_EQ(actions->addButton()->width(), 160);
    EXPECT_EQ(actions->stopButton()->width(), 76);
    EXPECT_EQ(actions->stopButton()->x(), 320 - 76);
    EXPECT_EQ(actions->titleLabel()->x(), 172);
    // The title gets what remains, 320 - 76 - 8 - 172 = 64, which is too narrow for its text,
    // hence the ellipsis.
    EXPECT_EQ(actions->titleLabel()->width(), 320 - 76 - 8 - 172);
    EXPECT_TRUE(actions->titleLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(actions->scrollView()->geometry(), QRect(0, 34, 320, 96));
    // A wider bar widens the empty strip with its scroll view.
    bar->resize(900, 154);
    QApplication::processEvents();
    EXPECT_EQ(actions->tray()->width(), actions->scrollView()->viewport()->width());
    EXPECT_GE(actions->tray()->width(), 880);
}

}  // namespace
