// The rename sheet's rules without a window: settings from the controls, template effects,
// texts per task and template, the status line, the mappings a run announces, remapping of
// kept values and the workspace arithmetic.

#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanelModel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using json = nlohmann::json;

// One set of control positions with the settings expected from it. Sort 0 is capture time and 1 is
// file name; format is the index of the template, 0 to 5.
struct SettingsCase {
    const char* name;
    bool synchronizing;
    int sort;
    int format;
    // From here on the fields are expected results, not inputs.
    KWRenameSeries series;
    bool byTime;
    bool dateNames;
    const char* prefix;  // what the planner receives for the text " Wed "
};

class ReadSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ReadSettings, ControlsBecomeSettings) {
    const SettingsCase& c = GetParam();
    // Only four controls are set. The others keep their defaults, and the checks on digits, start,
    // companions, skipMissing and useZones below pin what those defaults turn into.
    KWRenameControls controls;
    controls.synchronizing = c.synchronizing;
    controls.sortIndex = c.sort;
    controls.formatIndex = c.format;
    controls.prefixText = " Wed ";
    KWRenameSettings settings;
    // Set before the call, because the point is that reading the controls leaves it alone.
    settings.assumedZone = 120;
    ASSERT_TRUE(KWReadRenameSettings(controls, {{"cam", 3.5}}, settings));
    EXPECT_EQ(settings.series, c.series);
    EXPECT_EQ(settings.byTime, c.byTime);
    EXPECT_EQ(settings.dateNames, c.dateNames);
    // Compared with dateNames on purpose: a name made from the date carries no counter, so the two
    // flags go together.
    EXPECT_EQ(settings.omitCounter, c.dateNames);
    EXPECT_EQ(settings.prefix, c.prefix);
    EXPECT_EQ(settings.digits, 4u);
    EXPECT_EQ(settings.start, 1u);
    EXPECT_TRUE(settings.companions);
    EXPECT_FALSE(settings.skipMissing);
    EXPECT_TRUE(settings.useZones);
    EXPECT_EQ(settings.offsets.at("cam"), 3.5);
    EXPECT_EQ(settings.assumedZone, 120);  // zones come from the preparation, not the controls
}

// The sort control counts only for templates 0 to 2 outside time sync. Templates 3 to 5 come out
// by time although their rows choose sort 1, and so does template 0 while synchronizing. Only
// template 1 drops the typed text, since its names have no place for it.
INSTANTIATE_TEST_SUITE_P(
    Templates, ReadSettings,
    ::testing::Values(
        SettingsCase{"textNumberByTime", false, 0, 0, KWRenameSeries::counter, true, false, " Wed "},
        SettingsCase{"textNumberByName", false, 1, 0, KWRenameSeries::counter, false, false, " Wed "},
        SettingsCase{"dateTimeDropsText", false, 1, 1, KWRenameSeries::counter, false, true, ""},
        SettingsCase{"textDateTime", false, 0, 2, KWRenameSeries::counter, true, true, " Wed "},
        SettingsCase{"insertAlwaysByTime", false, 1, 3, KWRenameSeries::insert, true, false, " Wed "},
        SettingsCase{"renumber", false, 1, 4, KWRenameSeries::renumber, true, false, " Wed "},
        SettingsCase{"single", false, 1, 5, KWRenameSeries::single, true, false, " Wed "},
        SettingsCase{"syncIgnoresOrderBy", true, 1, 0, KWRenameSeries::counter, true, false, " Wed "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSettingsRefusal, InvalidOffsetOrMissingControlsWriteNothing) {
    // The first round has controls with an invalid offset, the second has a valid offset but no
    // controls, so each refusal is tested without the other.
    for (const bool invalid : {true, false}) {
        KWRenameControls controls;
        controls.invalidOffset = invalid;
        controls.controlsExist = invalid;  // one of the two refusals in each round
        controls.formatIndex = 1;
        KWRenameSettings settings;
        // A successful read with format 1 would empty the prefix and turn dateNames on. Finding
        // both as they were shows that the refusal comes before the first write.
        settings.prefix = "kept";
        EXPECT_FALSE(KWReadRenameSettings(controls, {}, settings));
        EXPECT_EQ(settings.prefix, "kept");
        EXPECT_FALSE(settings.dateNames);
    }
}

// The arguments are the template being chosen and the series in use before it. Text typed as a
// counter prefix makes no sense as an example name, so it goes; between two insert templates it is
// already an example name and stays.
TEST(TemplateEffects, InsertTemplatesClearTheTextOnlyWhenComingFromACounterTemplate) {
    const KWTemplateEffects fromCounter = KWTemplateChangeEffects(3, KWRenameSeries::counter);
    EXPECT_TRUE(fromCounter.clearPrefix);
    EXPECT_TRUE(fromCounter.sortByCaptureTime);
    EXPECT_FALSE(fromCounter.sortEnabled);
    EXPECT_EQ(fromCounter.prefixPlaceholder, "Auto or 042");
    EXPECT_FALSE(KWTemplateChangeEffects(4, KWRenameSeries::insert).clearPrefix);
    EXPECT_EQ(KWTemplateChangeEffects(5, KWRenameSeries::renumber).prefixPlaceholder, "New name");
    // Going back to a counter template keeps the text, enables the order control again and removes
    // the placeholder.
    const KWTemplateEffects counter = KWTemplateChangeEffects(2, KWRenameSeries::insert);
    EXPECT_FALSE(counter.clearPrefix);
    EXPECT_TRUE(counter.sortEnabled);
    EXPECT_EQ(counter.prefixToolTip, "Filename prefix");
    EXPECT_EQ(counter.prefixPlaceholder, "");
}

// The arguments are the task (true for time sync), the template index and two flags, each of which
// locks the mode selector by itself.
TEST(Presentation, TitlesHintsAndVisibilityPerTaskAndTemplate) {
    const KWRenamePresentation rename = KWRenamePresentationFor(false, 0, false, false);
    EXPECT_EQ(rename.windowTitle, "Rename photographs");
    EXPECT_EQ(rename.renameTitle, "Rename files");
    EXPECT_EQ(rename.modeHint, "Choose the photo order and file names, then check the preview.");
    EXPECT_EQ(rename.numberingHint, "Automatic numbering \u00b7 RAW/JPG and XMP/ACR stay together.");
    EXPECT_TRUE(rename.prefixVisible);
    EXPECT_TRUE(rename.photoOrderVisible);
    EXPECT_TRUE(rename.modeSelectorEnabled);

    // Two separate reasons hide controls here: the text field goes because template 1 uses no
    // text, and the photo order goes because time sync fixes the order.
    const KWRenamePresentation sync = KWRenamePresentationFor(true, 1, false, false);
    EXPECT_EQ(sync.windowTitle, "Time sync & rename");
    EXPECT_EQ(sync.renameTitle, "Sync & rename");
    EXPECT_EQ(sync.modeHint, "Align the camera clocks, choose file names, then check the preview.");
    EXPECT_FALSE(sync.prefixVisible);
    EXPECT_FALSE(sync.photoOrderVisible);

    // Templates 3 and 4 share one hint, since both take an example name; 0 is checked above with
    // the titles.
    const std::pair<int, const char*> hints[] = {
        {2, "Corrected capture time \u00b7 RAW/JPG and XMP/ACR share one name."},
        {3, "Example name \u00b7 042 or Wedding_042. Renaming may break Lightroom links."},
        {4, "Example name \u00b7 042 or Wedding_042. Renaming may break Lightroom links."},
        {5, "Enter a name without extension. Check Lightroom links."}};
    for (const auto& [index, hint] : hints) EXPECT_EQ(KWRenamePresentationFor(false, index, false, false).numberingHint, hint);
    EXPECT_FALSE(KWRenamePresentationFor(false, 0, true, false).modeSelectorEnabled);
    EXPECT_FALSE(KWRenamePresentationFor(false, 0, false, true).modeSelectorEnabled);
}

// Makes a plan with the given number of moves and nothing else. The status line and the button
// look at the number of moves, the error and the provisional flag, so the names can stay empty.
KWRenamePlan plan_with_moves(std::size_t moves) {
    KWRenamePlan plan;
    for (std::size_t i = 0; i < moves; ++i) plan.moves.push_back({"/a/" + std::to_string(i), "/a/x" + std::to_string(i), {}});
    return plan;
}

TEST(StatusLine, FirstRuleThatApplies) {
    KWRenameSettings settings;
    // A negative zone that is not a whole number of hours: 330 minutes are 5 hours and 30 minutes,
    // to be written as UTC-05:30 with the sign in front only.
    settings.displayZone = -330;
    KWRenamePlan failed = plan_with_moves(0);
    failed.error = "Two files would receive the same name.\n/a/b.jpg";
    KWRenamePlan live = plan_with_moves(0);
    live.provisional = true;
    const KWRenamePlan ready = plan_with_moves(3);

    // One plan, whether the journal blocks, and the line expected for the two.
    struct Row {
        const KWRenamePlan* plan;
        bool blocks;
        std::string text;
        bool warning;
    };
    // The rows follow the precedence of the rules. A blocking journal wins even over a plan with
    // an error, the error wins over the count, and a live plan shows its own text without a
    // warning. Only a finished plan gets the count of its moves, 3 here.
    const Row rows[] = {
        {&ready, true, KWRenameInterruptedText, true},
        {&failed, true, KWRenameInterruptedText, true},
        {&failed, false, *failed.error, true},
        {&live, false, KWRenameLiveText, false},
        {&ready, false,
         "3 file names will change \u00b7 Originals stay in their folders \u00b7 Times shown in UTC-05:30", false},
    };
    for (const Row& row : rows) {
        const KWRenameStatus status = KWRenamePlanStatus(*row.plan, settings, row.blocks);
        EXPECT_EQ(status.text, row.text);
        EXPECT_EQ(status.warning, row.warning) << row.text;
    }
    // The button needs a plan with at least one move, no error and no provisional mark, and both
    // flags off. Each line below breaks just one of these conditions.
    EXPECT_TRUE(KWRenameButtonEnabled(ready, false, false));
    EXPECT_FALSE(KWRenameButtonEnabled(ready, true, false));
    EXPECT_FALSE(KWRenameButtonEnabled(ready, false, true));
    EXPECT_FALSE(KWRenameButtonEnabled(failed, false, false));
    EXPECT_FALSE(KWRenameButtonEnabled(live, false, false));
    EXPECT_FALSE(KWRenameButtonEnabled(plan_with_moves(0), false, false));
}

TEST(StatusLine, JournalStatesThatBlock) {
    // A null journal means that nothing was ever recorded, so nothing blocks.
    EXPECT_FALSE(KWRenameJournalBlocks(nullptr, std::nullopt));
    EXPECT_FALSE(KWRenameJournalBlocks({{"state", "committed"}}, std::nullopt));
    EXPECT_TRUE(KWRenameJournalBlocks({{"state", "prepared"}}, std::nullopt));
    // A journal without a state counts as interrupted, like any state that is not known to be
    // finished.
    EXPECT_TRUE(KWRenameJournalBlocks(json::object(), std::nullopt));
    // A load error blocks by itself, even with no journal to look at.
    EXPECT_TRUE(KWRenameJournalBlocks(nullptr, std::string("unreadable")));

    // The title depends on the state and on the second argument, but without a journal the button
    // stays disabled whatever that argument is.
    EXPECT_EQ(KWRenameUndoButton(nullptr, false).title, "Undo last Rename");
    EXPECT_FALSE(KWRenameUndoButton(nullptr, false).enabled);
    EXPECT_EQ(KWRenameUndoButton({{"state", "committed"}}, false).title, "Undo last Rename");
    EXPECT_TRUE(KWRenameUndoButton({{"state", "committed"}}, false).enabled);
    EXPECT_EQ(KWRenameUndoButton({{"state", "prepared"}}, false).title, "Recover interrupted rename");
    EXPECT_EQ(KWRenameUndoButton({{"state", "committed"}}, true).title, "Recover / Undo last Rename");
    EXPECT_FALSE(KWRenameUndoButton(nullptr, true).enabled);
}

TEST(NameExample, FirstRowsNewNameElseDashWithWhy) {
    // With no rows there is no first name to show, so the text is a dash and the tool tip gives
    // the reason.
    KWRenamePlan empty;
    EXPECT_EQ(KWRenameNameExample(empty).text, "\u2014");
    EXPECT_EQ(KWRenameNameExample(empty).toolTip, "No photos to rename.");

    KWRenamePlan plan;
    KWCapture first;
    first.path = "/s/DSC_1.jpg";
    plan.ordered.push_back(first);
    plan.names[first.path] = "/s/Photo_0001.jpg";
    EXPECT_EQ(KWRenameNameExample(plan).text, "Photo_0001.jpg");
    EXPECT_EQ(KWRenameNameExample(plan).toolTip, "Photo_0001.jpg");

    // The plan still holds a name for its first row. The error has to win over it, or the sheet
    // would offer an example from a plan that cannot run.
    plan.error = "Enter a non-empty prefix without /, :, or a leading dot.";
    EXPECT_EQ(KWRenameNameExample(plan).text, "\u2014");
    EXPECT_EQ(KWRenameNameExample(plan).toolTip, *plan.error);
}

TEST(AllChanges, SortedInFileManagerOrderWithArrows) {
    KWRenamePlan plan;
    // Chosen so that plain byte order would fail: it would give IMG_10, IMG_2, img_3. Comparing
    // digits by value and ignoring case gives 2, 3, 10.
    plan.names = {{"/s/IMG_10.jpg", "/s/P_3.jpg"}, {"/s/IMG_2.jpg", "/s/P_1.jpg"}, {"/s/img_3.xmp", "/s/P_2.xmp"}};
    EXPECT_EQ(KWRenameChangesText(plan),
              "/s/IMG_2.jpg\n\u2192 /s/P_1.jpg\n\n/s/img_3.xmp\n\u2192 /s/P_2.xmp\n\n/s/IMG_10.jpg\n\u2192 /s/P_3.jpg");
    // An empty plan gives an empty text, with no stray separator or arrow.
    EXPECT_EQ(KWRenameChangesText(KWRenamePlan{}), "");
}

TEST(RemappedValue, EveryLevelKeysIncluded) {
    // The value below holds these paths as a key at the top, as a key further in, as an array
    // element and inside an array within an array, so that a remap which stops at some level is
    // caught.
    const json mapping = {{"/a/1.jpg", "/a/X.jpg"}, {"/a/2.cr2", "/a/Y.cr2"}};
    const json value = {{"/a/1.jpg", {{"pair", json::array({"/a/2.cr2", "/b/keep.jpg"})}, {"/a/2.cr2", 7}}},
                        {"other", json::array({json::array({"/a/1.jpg"}), 3, nullptr, true})}};
    // Paths outside the mapping, numbers, null and booleans come through unchanged, and so do keys
    // such as "pair" that are not paths.
    const json expected = {{"/a/X.jpg", {{"pair", json::array({"/a/Y.cr2", "/b/keep.jpg"})}, {"/a/Y.cr2", 7}}},
                           {"other", json::array({json::array({"/a/X.jpg"}), 3, nullptr, true})}};
    EXPECT_EQ(KWRemappedRenameValue(value, mapping), expected);
    // A bare string is remapped too, so callers need not wrap a single path.
    EXPECT_EQ(KWRemappedRenameValue("/a/1.jpg", mapping), "/a/X.jpg");
    // A mapping that is not an object changes nothing, instead of failing on the lookup.
    EXPECT_EQ(KWRemappedRenameValue("/a/1.jpg", json::array()), "/a/1.jpg");
}

TEST(RunMappings, UndoFailedAndSucceeded) {
    // Before the undo the journal's files sit at their new names; afterwards at the old.
    const json before = {{"/s/a.jpg", "/s/P1.jpg"}, {"/s/b.jpg", "/s/P2.jpg"}, {"/s/c.jpg", "/s/c.jpg"}};
    // Only a.jpg is listed after the undo. The missing b.jpg is taken to be back at its old name.
    const json after = {{"/s/a.jpg", "/s/a.jpg"}};
    // The result leads from where a file was before the undo to where it is now: P1 to a, P2 to b.
    // c.jpg was at the same place both times and is left out.
    EXPECT_EQ(KWUndoMapping(before, after), json({{"/s/P1.jpg", "/s/a.jpg"}, {"/s/P2.jpg", "/s/b.jpg"}}));

    const json moved = {{"/s/a.jpg", "/s/P1.jpg"}, {"/s/b.jpg", "/s/b.jpg"}};
    // After a failed run only files that did move are announced, so b.jpg, still at its old name,
    // is dropped.
    EXPECT_EQ(KWFailedRenameMapping(moved, true), json({{"/s/a.jpg", "/s/P1.jpg"}}));
    // With false the result is an empty object and not null, so a receiver can treat it like any
    // other mapping.
    EXPECT_EQ(KWFailedRenameMapping(moved, false), json::object());

    KWRenamePlan plan;
    plan.names = {{"/s/a.jpg", "/s/P1.jpg"}, {"/s/a.xmp", "/s/P1.xmp"}, {"/s/same.jpg", "/s/same.jpg"}};
    // A file that keeps its name is no rename, so same.jpg is missing, while the sidecar counts as
    // a file of its own.
    EXPECT_EQ(KWRenamedMapping(plan), json({{"/s/a.jpg", "/s/P1.jpg"}, {"/s/a.xmp", "/s/P1.xmp"}}));
}

TEST(GridDates, OnlyRowsOfTheCurrentFolderWithATime) {
    KWRenameSettings settings;
    std::vector<KWCapture> rows(3);
    rows[0].path = "/s/a.jpg";
    rows[0].wallTime = 1000;
    rows[1].path = "/s/b.jpg";  // no time
    rows[2].path = "/other/c.jpg";
    rows[2].wallTime = 2000;
    // The rows have no camera set, so their offsets are looked up under the empty key: 1000 + 5 =
    // 1005 for a.jpg.
    settings.offsets[""] = 5;
    const auto dates = KWGridCaptureDates(rows, settings, "/s");
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates.at("/s/a.jpg"), 1005);
    // No row lies in this folder, which gives an empty map.
    EXPECT_TRUE(KWGridCaptureDates(rows, settings, "/nowhere").empty());
}

// The column gets the share that the preview leaves: 2000 * (1 - 0.6) = 800. Below 480 the least
// width takes over, as in the first line.
TEST(Workspace, ColumnDividerAndSheetSize) {
    EXPECT_EQ(KWRenameColumnWidth(1008, 0.6), 480);   // floor(403.2) is below the least column
    EXPECT_EQ(KWRenameColumnWidth(2000, 0.6), 800);
    EXPECT_EQ(KWRenameColumnWidth(2000, 0.2), 1600);
    EXPECT_EQ(KWRenameColumnWidth(2000, 0), 800);     // 0 stands for the initial share
    // The divider's position becomes the preview's share of the width, held between 0.35 and 0.72.
    // At 0 the preview would take everything and is cut to 0.72; at 1000 it would get nothing and
    // is raised to 0.35.
    EXPECT_DOUBLE_EQ(KWRenamePreviewFraction(0, 1000), 0.72);
    EXPECT_DOUBLE_EQ(KWRenamePreviewFraction(1000, 1000), 0.35);
    EXPECT_DOUBLE_EQ(KWRenamePreviewFraction(500, 1000), 0.5);
    // Both sides are below the least size of 1040 by 860, so the sheet comes out larger than its
    // window.
    const KWRenameSheetSize small = KWRenameSheetSizeFor(900, 700);
    EXPECT_EQ(small.width, 1040);
    EXPECT_EQ(small.height, 860);
    const KWRenameSheetSize large = KWRenameSheetSizeFor(1500, 1100);
    EXPECT_EQ(large.width, 1500);
    // The height stays 26 below the window's 1100, while the width may fill the window.
    EXPECT_EQ(large.height, 1074);
}

TEST(OrderGridGeometry, RowsFromHeightsWithLeadingCellsAndPadding) {
    // 4 columns, row step 200, 10 photos after 2 empty cells, 50 points of padding on top.
    struct Row {
        // The y range asked for, then the expected photos as a half-open range: end is one past
        // the last photo, and first equal to end means none.
        double y0, y1;
        std::size_t first, end;
    };
    // 262 and 461 are the two ends of the second row, 200 apart with both counted. The padding
    // alone would put 461 into the third row (411 / 200 is over 2), so rows begin 12 points below
    // it. The second row holds cells 4 to 7; minus the 2 leading cells, these are photos 2 to 5.
    // Ranges past either end shrink to an empty range at 10 or at 0.
    const Row rows[] = {
        {100, 100, 0, 2},    // the first row holds the two leading cells and photos 0, 1
        {262, 262, 2, 6},    // the second row
        {0, 461, 0, 6},      // from above the padding into the second row
        {5000, 6000, 10, 10},
        {-500, -400, 0, 0},
    };
    for (const Row& row : rows) {
        const auto range = KWOrderIndicesFromY(row.y0, row.y1, 4, 200, 50, 2, 10);
        EXPECT_EQ(range.first, row.first) << row.y0;
        EXPECT_EQ(range.second, row.end) << row.y0;
    }
    // The wanted column minus the photo's own column, modulo the number of columns: photo 6 of 4
    // columns sits in column 2, and 1 - 2 wraps to 3. Check: 6 + 3 = 9, which is column 1.
    EXPECT_EQ(KWOrderLeadingCells(4, 1, 6), 3u);   // photo 6 lands in column 1 after 3 cells
    EXPECT_EQ(KWOrderLeadingCells(4, 2, 6), 0u);
    EXPECT_EQ(KWOrderLeadingCells(4, 9, 0), 3u);   // a column beyond the grid is the last one
    // Before the first layout there may be no columns, and a remainder by zero must not be taken.
    EXPECT_EQ(KWOrderLeadingCells(0, 0, 5), 0u);
}

}  // namespace
