/*
 * Checks the input rules of the thumbnail grid without showing a window. Selection clicks, arrow
 * steps, key tables, wheel and pinch zoom and size-change anchoring are called directly with plain
 * values, many of them as table rows run through one parameterized test body. Pointer gestures
 * need something to act on, so they run against a fake host that lays cells out in one row, keeps
 * the selection and records what the pointer code asks of it. A gesture is a press, then drags,
 * then a release on the same pointer object, which carries its state from one call to the next;
 * the wheel tests likewise feed one zoom object a sequence of events whose order matters.
 */
#include "browser/grid/KWGridInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// The four flags stand in the order Shift, Control, Option, Command, as these constants and
// kControlCommand below use them. Swapping two would still compile and quietly test the wrong
// keys.
constexpr KWModifiers kNone{};
constexpr KWModifiers kShift{true, false, false, false};
constexpr KWModifiers kControl{false, true, false, false};
constexpr KWModifiers kOption{false, false, true, false};

// Builds a complete state in one expression so that table rows can hold before and after values.
// The arguments are the selected set, the active index, the anchor that Shift ranges start from,
// and whether the user made the selection explicitly.
KWSelectionState state(KWIndexSet selection, std::ptrdiff_t selected, std::ptrdiff_t anchor, bool explicitSelection) {
    KWSelectionState s;
    s.selection = std::move(selection);
    s.selectedIndex = selected;
    s.selectionAnchor = anchor;
    s.explicitSelection = explicitSelection;
    return s;
}

// ---- Selection rule ------------------------------------------------------------------------

struct SelectionCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique within the table and hold only letters, digits and underscores, as GoogleTest
    // requires.
    const char* name;
    KWSelectionState before;
    std::ptrdiff_t index;
    KWModifiers modifiers;
    KWSelectionState after;
};

class SelectionRule : public ::testing::TestWithParam<SelectionCase> {};

// Each row runs against a list of 20 photos. Comparing the whole state also catches a wrong active
// index, anchor or explicit flag behind a correct selection.
TEST_P(SelectionRule, appliesShiftRangesCommandTogglesAndPlainClicks) {
    const SelectionCase& c = GetParam();
    KWSelectionState s = c.before;
    EXPECT_TRUE(KWApplySelectionRule(s, c.index, 20, c.modifiers));
    EXPECT_EQ(s, c.after);
}

// Shift replaces the selection with the range from the anchor and leaves the anchor alone: with
// anchor 5, clicking 2 gives 2 to 5, and clicking 8 next gives 5 to 8. Shift with Command adds the
// range instead. Command moves both active index and anchor to the clicked cell even when it has
// just been deselected, as in the row that leaves {4} with both at 3. An anchor of 30 in a list of
// 20 is kept, but the range from 17 ends at 19.
INSTANTIATE_TEST_SUITE_P(
    Rows, SelectionRule,
    ::testing::Values(
        SelectionCase{"plainClickSelectsOnlyTheIndex", state({1, 2}, 1, 1, true), 4, kNone, state({4}, 4, 4, true)},
        SelectionCase{"shiftBackwardsFromTheAnchor", state({5}, 5, 5, true), 2, kShift, state({2, 3, 4, 5}, 2, 5, true)},
        SelectionCase{"shiftAgainKeepsTheAnchor", state({2, 3, 4, 5}, 2, 5, true), 8, kShift,
                      state({5, 6, 7, 8}, 8, 5, true)},
        SelectionCase{"shiftCommandAddsTheRange", state({0}, 0, 5, true), 7, KWShiftCommand,
                      state({0, 5, 6, 7}, 7, 5, true)},
        SelectionCase{"commandTogglesOff", state({3, 4}, 4, 4, true), 3, KWCommand, state({4}, 3, 3, true)},
        SelectionCase{"commandTogglesOn", state({3}, 3, 3, true), 9, KWCommand, state({3, 9}, 9, 9, true)},
        SelectionCase{"commandOnTheImplicitPhotoStartsANewSelection", state({3}, 3, 3, false), 3, KWCommand,
                      state({3}, 3, 3, true)},
        SelectionCase{"commandOffTheLastOneLeavesNoExplicitSelection", state({6}, 6, 6, true), 6, KWCommand,
                      state({}, 6, 6, false)},
        SelectionCase{"shiftFromAnAnchorPastTheListStopsAtTheEnd", state({}, 0, 30, false), 17, kShift,
                      state({17, 18, 19}, 17, 30, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid indexes run from 0 to count - 1, so 20 is the first one refused in a list of 20, and an
// empty list refuses even 0. A refused call returns false and must leave every part of the state
// as it was.
TEST(SelectionRuleBounds, ignoresIndexesOutsideTheList) {
    KWSelectionState s = state({2}, 2, 2, true);
    const KWSelectionState before = s;
    EXPECT_FALSE(KWApplySelectionRule(s, -1, 20, kNone));
    EXPECT_FALSE(KWApplySelectionRule(s, 20, 20, kShift));
    EXPECT_FALSE(KWApplySelectionRule(s, 0, 0, kNone));
    EXPECT_EQ(s, before);
}

// Selecting all makes an implicit selection explicit, but an empty list has nothing to select and
// so must not end up marked as an explicit selection.
TEST(SelectAll, selectsEveryIndexAndIsExplicitOnlyForAList) {
    KWSelectionState s = state({2}, 2, 2, false);
    KWSelectAllIndexes(s, 4);
    EXPECT_EQ(s.selection, (KWIndexSet{0, 1, 2, 3}));
    EXPECT_TRUE(s.explicitSelection);
    KWSelectionState empty;
    KWSelectAllIndexes(empty, 0);
    EXPECT_FALSE(empty.explicitSelection);
}

// ---- Arrow steps ---------------------------------------------------------------------------

struct ArrowCase {
    const char* name;
    KWThumbnailMode mode;
    std::ptrdiff_t from;
    KWArrowKey arrow;
    std::ptrdiff_t to;
};

class ArrowStep : public ::testing::TestWithParam<ArrowCase> {};

// 23 photos: the grid has 5 columns, the list 4 rows per column.
TEST_P(ArrowStep, movesByCellRowOrColumnWithinTheList) {
    const ArrowCase& c = GetParam();
    // The last three arguments are the grid's column count, the list's rows per column and the
    // number of photos, so the valid targets are 0 to 22.
    EXPECT_EQ(KWArrowTarget(c.from, c.arrow, c.mode, 5, 4, 23), c.to);
}

// In the grid, left and right move by 1 and up and down by the 5 columns; in the list, up and down
// move by 1 and left and right by the 4 rows of a column. Targets outside the list are clamped
// rather than refused: grid up from 2 gives -3 and so 0, grid down from 20 gives 25 and so 22, and
// list right from 21 also gives 25 and so 22.
INSTANTIATE_TEST_SUITE_P(
    Rows, ArrowStep,
    ::testing::Values(ArrowCase{"gridLeft", KWThumbnailMode::grid, 7, KWArrowKey::left, 6},
                      ArrowCase{"gridRight", KWThumbnailMode::grid, 7, KWArrowKey::right, 8},
                      ArrowCase{"gridUp", KWThumbnailMode::grid, 7, KWArrowKey::up, 2},
                      ArrowCase{"gridDown", KWThumbnailMode::grid, 7, KWArrowKey::down, 12},
                      ArrowCase{"gridUpFromTheFirstRowGoesTo0", KWThumbnailMode::grid, 2, KWArrowKey::up, 0},
                      ArrowCase{"gridDownFromTheLastRowStopsAtTheEnd", KWThumbnailMode::grid, 20, KWArrowKey::down, 22},
                      ArrowCase{"gridLeftAt0Stays", KWThumbnailMode::grid, 0, KWArrowKey::left, 0},
                      ArrowCase{"listDownFromTheLastRowStartsTheNextColumn", KWThumbnailMode::list, 3,
                                KWArrowKey::down, 4},
                      ArrowCase{"listUp", KWThumbnailMode::list, 4, KWArrowKey::up, 3},
                      ArrowCase{"listRightMovesAColumn", KWThumbnailMode::list, 2, KWArrowKey::right, 6},
                      ArrowCase{"listRightStopsAtTheLastPhoto", KWThumbnailMode::list, 21, KWArrowKey::right, 22},
                      ArrowCase{"listLeftFromTheFirstColumnGoesTo0", KWThumbnailMode::list, 1, KWArrowKey::left, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero or negative counts are raised to 1, so an arrow pressed with no usable layout still moves:
// 3 + 1 = 4 in both modes. Without this, a count of 0 would leave the selection stuck and -2 would
// move it backwards.
TEST(ArrowStepBounds, treatsMissingColumnsAsOne) {
    EXPECT_EQ(KWArrowTarget(3, KWArrowKey::down, KWThumbnailMode::grid, 0, 0, 10), 4);
    EXPECT_EQ(KWArrowTarget(3, KWArrowKey::right, KWThumbnailMode::list, 0, -2, 10), 4);
}

// ---- Key tables ------------------------------------------------------------------------------

KWKeyEvent key(int code, std::string characters, KWModifiers modifiers = {}, bool repeat = false) {
    KWKeyEvent event;
    event.keyCode = code;
    // Copied before the next line moves from the same string; in the opposite order this field
    // would receive a moved-from value.
    event.characters = characters;
    // Both character fields get the same text, so a row that needs a capital letter, such as Caps
    // Lock with Command, has to pass the capital itself.
    event.charactersIgnoringModifiers = std::move(characters);
    event.modifiers = modifiers;
    event.isARepeat = repeat;
    return event;
}

struct GridKeyCase {
    const char* name;
    KWKeyEvent event;
    bool searchVisible;
    KWGridKeyCommand command;
};

class GridKeys : public ::testing::TestWithParam<GridKeyCase> {};

TEST_P(GridKeys, followTheTableInOrder) {
    // Compares just the command. What an action carries besides it, such as the mark or the arrow,
    // is checked in GridKeyAction below.
    EXPECT_EQ(KWGridKeyActionFor(GetParam().event, GetParam().searchVisible).command, GetParam().command);
}

using C = KWGridKeyCommand;
const KWModifiers kOptionCommand = KWOptionCommand;
// Used to show that Command shortcuts need an exact combination: adding Control to Command-C must
// no longer copy.
const KWModifiers kControlCommand{false, true, false, true};

// One key can mean different things depending on its modifiers: "c" alone copies the current
// photo, with Command it copies, and with Shift or with Control and Command it is passed on. Caps
// Lock must not break Command-C, hence the capital "C" row. Holding a key down is swallowed for
// Escape, marks and opening, while arrows and Command-A still act on repeats. Open search changes
// what Escape does: it ends the search first instead of minimizing the browser.
INSTANTIATE_TEST_SUITE_P(
    Rows, GridKeys,
    ::testing::Values(
        GridKeyCase{"escapeClosesTheOpenSearch", key(53, "\x1b"), true, C::endSearch},
        GridKeyCase{"escapeWithoutSearchMinimizes", key(53, "\x1b"), false, C::minimizeBrowser},
        GridKeyCase{"escapeRepeatIsSwallowed", key(53, "\x1b", kNone, true), false, C::repeatIgnored},
        GridKeyCase{"digitRates", key(20, "3"), false, C::applyMark},
        GridKeyCase{"pPicks", key(35, "p"), false, C::applyMark},
        GridKeyCase{"markRepeatIsSwallowed", key(35, "p", kNone, true), false, C::repeatIgnored},
        GridKeyCase{"deleteToTheTrash", key(51, "\x7f"), false, C::deletePhotos},
        GridKeyCase{"forwardDelete", key(117, "\uF728"), false, C::deletePhotos},
        GridKeyCase{"commandDeleteDeletesPermanently", key(51, "\x7f", KWCommand), false, C::permanentlyDeletePhotos},
        GridKeyCase{"commandC", key(8, "c", KWCommand), false, C::copy},
        GridKeyCase{"commandCWithCapsLock", key(8, "C", KWCommand), false, C::copy},
        GridKeyCase{"commandX", key(7, "x", KWCommand), false, C::cut},
        GridKeyCase{"commandV", key(9, "v", KWCommand), false, C::paste},
        GridKeyCase{"optionCommandVMovesHere", key(9, "v", kOptionCommand), false, C::moveFilesHere},
        GridKeyCase{"controlCommandCIsNotCopy", key(8, "c", kControlCommand), false, C::passOn},
        GridKeyCase{"commandA", key(0, "a", KWCommand), false, C::selectAll},
        GridKeyCase{"commandARepeats", key(0, "a", KWCommand, true), false, C::selectAll},
        GridKeyCase{"otherCommandKeysGoToTheMenus", key(6, "z", KWCommand), false, C::passOn},
        GridKeyCase{"optionArrowGoesOn", key(123, "\uF702", kOption), false, C::passOn},
        GridKeyCase{"cCopiesTheCurrentPhoto", key(8, "c"), false, C::copyCurrent},
        GridKeyCase{"shiftCIsNotTheCopyKey", key(8, "C", kShift), false, C::passOn},
        GridKeyCase{"returnOpens", key(36, "\r"), false, C::open},
        GridKeyCase{"enterOpens", key(76, "\x03"), false, C::open},
        GridKeyCase{"spaceOpens", key(49, " "), false, C::open},
        GridKeyCase{"openRepeatIsSwallowed", key(49, " ", kNone, true), false, C::repeatIgnored},
        GridKeyCase{"leftSteps", key(123, "\uF702"), false, C::step},
        GridKeyCase{"shiftDownSteps", key(125, "\uF701", kShift), false, C::step},
        GridKeyCase{"arrowRepeatsAct", key(124, "\uF703", kNone, true), false, C::step},
        GridKeyCase{"otherLettersGoOn", key(3, "f"), false, C::passOn}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GridKeyAction, carryTheMarkFieldAndValue) {
    const KWGridKeyAction rating = KWGridKeyActionFor(key(20, "3"), false);
    EXPECT_EQ(rating.markField, "rating");
    // The value's type follows the field: a number for the rating, a boolean for the picked flag.
    // "u" therefore yields the picked field with false, not an empty action.
    EXPECT_EQ(rating.markValue, 3);
    const KWGridKeyAction unpick = KWGridKeyActionFor(key(32, "u"), false);
    EXPECT_EQ(unpick.markField, "picked");
    EXPECT_EQ(unpick.markValue, false);
    EXPECT_EQ(KWGridKeyActionFor(key(126, "\uF700"), false).arrow, KWArrowKey::up);
}

struct ContentKeyCase {
    const char* name;
    KWKeyEvent event;
    KWContentKeyCommand command;
};

class ContentKeys : public ::testing::TestWithParam<ContentKeyCase> {};

TEST_P(ContentKeys, handleSingleCharactersWithoutCommandKeys) {
    EXPECT_EQ(KWContentKeyCommandFor(GetParam().event), GetParam().command);
}

using K = KWContentKeyCommand;

// Shift does not block these keys, since "?" arrives with it, but Command and Control send the
// event on so that menu shortcuts keep working. Swallowing repeats keeps a held "f" from switching
// full screen back and forth.
INSTANTIATE_TEST_SUITE_P(Rows, ContentKeys,
                         ::testing::Values(ContentKeyCase{"z", key(6, "z"), K::undoCopy},
                                           ContentKeyCase{"questionMark", key(44, "?", kShift), K::toggleHelp},
                                           ContentKeyCase{"slash", key(44, "/"), K::toggleHelp},
                                           ContentKeyCase{"h", key(4, "h"), K::toggleHelp},
                                           ContentKeyCase{"f", key(3, "f"), K::toggleFullScreen},
                                           ContentKeyCase{"v", key(9, "v"), K::chooseDestination},
                                           ContentKeyCase{"repeatIsSwallowed", key(3, "f", kNone, true),
                                                          K::repeatIgnored},
                                           ContentKeyCase{"commandZGoesOn", key(6, "z", KWCommand), K::passOn},
                                           ContentKeyCase{"controlFGoesOn", key(3, "f", kControl), K::passOn},
                                           ContentKeyCase{"otherKeysGoOn", key(0, "a"), K::passOn}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Pointer ---------------------------------------------------------------------------------

// A grid of cells 100 points square in one row: cell i spans x = i * 110 ... i * 110 + 100,
// y = 0 ... 100; the gaps between them hit nothing.
class FakeGrid : public KWGridInputHost {
public:
    explicit FakeGrid(std::size_t count) : count_(count) {}

    std::size_t photoCount() const override { return count_; }
    const KWSelectionState& selectionState() const override { return state; }
    void setSelectionState(const KWSelectionState& s) override { state = s; }
    // Logs the request and then applies the real selection rule, so a test can check both which
    // calls were made and the selection they lead to.
    void selectIndex(std::ptrdiff_t index, KWModifiers modifiers) override {
        calls.push_back("select " + std::to_string(index));
        KWApplySelectionRule(state, index, count_, modifiers);
    }
    // Opening a photo is just logged and leaves the selection alone, so any selection change seen
    // in a double-click test comes from selectIndex or setSelectionState.
    void chooseIndex(std::ptrdiff_t index) override { calls.push_back("choose " + std::to_string(index)); }
    void updateBatchUI() override { ++batchUpdates; }
    void invalidateSelectionFrom(const KWIndexSet&) override { ++partialRedraws; }
    void redrawAll() override { ++fullRedraws; }
    void redrawRect(const QRectF& rect) override { redrawn.push_back(rect); }
    std::ptrdiff_t indexAtPoint(QPointF p) const override {
        // Negative x is turned away before the division below, because converting a negative
        // floating-point value to an unsigned index is undefined behaviour.
        if (p.y() < 0 || p.y() > 100 || p.x() < 0) return KWNotFound;
        const auto i = std::size_t(p.x() / 110);
        // Separates a cell from the gap to its right: x = 105 gives i = 0 with 105 left over,
        // which is more than 100, so it hits nothing. The edge at exactly 100 still counts as the
        // cell.
        if (i >= count_ || p.x() - double(i) * 110 > 100) return KWNotFound;
        return std::ptrdiff_t(i);
    }
    // Relies on QRectF::intersects, which wants a real overlap: touching edges do not count, and a
    // rectangle of zero width or height hits nothing. A band dragged straight along one axis
    // therefore has to be given some thickness before it reaches this method.
    std::vector<std::size_t> indicesInRect(const QRectF& rect) const override {
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < count_; ++i)
            if (QRectF(double(i) * 110, 0, 100, 100).intersects(rect)) hits.push_back(i);
        return hits;
    }
    bool batchVisible() const override { return batch; }
    // Derives the paths from the selection at the time of the call, so the recorded drags show
    // which selection was in force when the drag began.
    std::vector<std::string> selectedFilePaths() const override {
        std::vector<std::string> paths;
        for (std::size_t i : state.selection) paths.push_back("/p/" + std::to_string(i) + ".jpg");
        return paths;
    }
    bool canTransferOriginals() const override { return transfers; }
    void beginFileDrag(const std::vector<std::string>& paths, QPointF) override { drags.push_back(paths); }
    void autoscroll(QPointF) override { ++autoscrolls; }

    // Public so that tests can set up a selection directly, without going through
    // setSelectionState or adding to the call log.
    KWSelectionState state;
    bool batch = false;
    bool transfers = true;
    std::vector<std::string> calls;
    // One entry per drag session, each holding all of its paths, so the size tells how many
    // sessions were started.
    std::vector<std::vector<std::string>> drags;
    std::vector<QRectF> redrawn;
    int batchUpdates = 0, partialRedraws = 0, fullRedraws = 0, autoscrolls = 0;

private:
    std::size_t count_;
};

// The centre of cell i, for example (270, 50) for cell 2, which leaves 50 points to each side
// before a small movement could leave the cell.
QPointF cell(std::size_t i) { return QPointF(double(i) * 110 + 50, 50); }
// Between the end of cell 0 at x = 100 and the start of cell 1 at x = 110, so it is empty space at
// a height where cells exist.
const QPointF kGap(105, 50);

// A press on a selected cell cannot reduce the selection at once, since it may be the start of
// dragging the whole group. The decision waits for the release, and a movement of 3 points still
// counts as a click.
TEST(GridPointer, aPlainReleaseOnOneOfSeveralSelectedCellsSelectsItAlone) {
    FakeGrid grid(6);
    grid.state = state({1, 2, 3}, 1, 1, true);
    KWGridPointer pointer;
    EXPECT_EQ(pointer.mouseDown(grid, {cell(2), kNone, 1}), KWGridPointer::PressResult::tracked);
    EXPECT_TRUE(pointer.collapseOnMouseUp());
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1, 2, 3})) << "kept until release";
    pointer.mouseDragged(grid, cell(2) + QPointF(3, 0));  // under the threshold
    pointer.mouseUp(grid);
    EXPECT_EQ(grid.state.selection, (KWIndexSet{2}));
    EXPECT_EQ(grid.state.selectedIndex, 2);
    EXPECT_TRUE(grid.drags.empty());
}

TEST(GridPointer, movingFourPointsDragsEverySelectedOriginalOnce) {
    FakeGrid grid(6);
    grid.state = state({1, 2, 3}, 1, 1, true);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {cell(2), kNone, 1});
    pointer.mouseDragged(grid, cell(2) + QPointF(2.8, 2.8));  // 3.96 points
    EXPECT_TRUE(grid.drags.empty());
    // The distance is taken from the press point, and exactly 4 points is enough. Measured from
    // the previous drag position it would be about 3.05 points and no drag would start.
    pointer.mouseDragged(grid, cell(2) + QPointF(0, 4));
    ASSERT_EQ(grid.drags.size(), 1u);
    EXPECT_EQ(grid.drags[0], (std::vector<std::string>{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"}));
    pointer.mouseDragged(grid, cell(2) + QPointF(0, 40));
    EXPECT_EQ(grid.drags.size(), 1u) << "one drag session per press";
    pointer.mouseUp(grid);
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1, 2, 3})) << "no collapse after a drag";
    // The release drops the paths kept for the drag, so they cannot carry over into the next
    // press.
    EXPECT_TRUE(pointer.fileDragPaths().empty());
}

// An unselected cell is selected at the press rather than the release, so the same gesture can go
// on to drag it; the path list then holds the new photo and not the previously selected one.
TEST(GridPointer, aPlainPressOnAnUnselectedCellSelectsItAndDragsIt) {
    FakeGrid grid(6);
    grid.state = state({0}, 0, 0, true);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {cell(4), kNone, 1});
    EXPECT_EQ(grid.state.selection, (KWIndexSet{4}));
    EXPECT_TRUE(pointer.dragSelectedGroup());
    pointer.mouseDragged(grid, cell(4) + QPointF(10, 0));
    ASSERT_EQ(grid.drags.size(), 1u);
    EXPECT_EQ(grid.drags[0], (std::vector<std::string>{"/p/4.jpg"}));
}

// The open batch queue changes the meaning of the same gesture from dragging files to selecting.
// The band runs from x = 160 to 380 and touches cells 1, 2 and 3. Both points have y = 50, so the
// band must be given some height for the fake host to find any cell.
TEST(GridPointer, withTheBatchQueueOpenAPressOnAnUnselectedCellDrawsARubberBand) {
    FakeGrid grid(6);
    grid.batch = true;
    KWGridPointer pointer;
    pointer.mouseDown(grid, {cell(1), kNone, 1});
    EXPECT_FALSE(pointer.dragSelectedGroup());
    pointer.mouseDragged(grid, cell(3));
    EXPECT_TRUE(grid.drags.empty());
    EXPECT_TRUE(pointer.rubberBand());
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1, 2, 3}));
}

TEST(GridPointer, aShiftDragFromEmptySpaceAddsTheCellsUnderTheBandToTheOldSelection) {
    FakeGrid grid(8);
    grid.state = state({0}, 0, 0, true);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {QPointF(325, 150), kShift, 1});  // below cell 2/3
    EXPECT_EQ(grid.state.selection, (KWIndexSet{0})) << "Shift keeps the selection";
    // The band spans x = 325 to 560 and y = 60 to 150, whichever corner was pressed first. It
    // overlaps cell 3 (330 to 430), cell 4 (440 to 540) and cell 5 (550 to 650), and these join
    // the photo 0 selected before the press.
    pointer.mouseDragged(grid, QPointF(560, 60));  // up into cells 3..5
    EXPECT_TRUE(pointer.rubberBand());
    EXPECT_EQ(pointer.selectionRect(), QRectF(325, 60, 235, 90));
    EXPECT_EQ(grid.state.selection, (KWIndexSet{0, 3, 4, 5}));
    EXPECT_EQ(grid.state.selectedIndex, 0) << "the active photo is still selected";
    EXPECT_GT(grid.autoscrolls, 0);
    EXPECT_GT(grid.fullRedraws, 0);

    // The band is now y = 140 to 150, below the cells. Each drag starts again from the selection
    // held at the press, so 3, 4 and 5 leave while 0 stays.
    pointer.mouseDragged(grid, QPointF(330, 140));  // the band shrinks again
    EXPECT_EQ(grid.state.selection, (KWIndexSet{0})) << "cells outside the band drop out";
    pointer.mouseUp(grid);
    ASSERT_EQ(grid.redrawn.size(), 1u);
    // The last band is (325, 140) with size 5 x 10; 2 points on each side give (323, 138) with
    // size 9 x 14.
    EXPECT_EQ(grid.redrawn[0], QRectF(323, 138, 9, 14)) << "the last band, 2 points larger";
    EXPECT_FALSE(pointer.rubberBand());
}

TEST(GridPointer, aPlainRubberBandMovesTheActivePhotoIntoTheSelection) {
    FakeGrid grid(8);
    grid.state = state({7}, 7, 7, true);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {kGap, kNone, 1});
    EXPECT_TRUE(grid.state.selection.empty()) << "a plain press on empty space clears";
    EXPECT_FALSE(grid.state.explicitSelection);
    EXPECT_EQ(grid.batchUpdates, 1);
    // The band from x = 105 to 250 overlaps cells 1 and 2 but not cell 0, which ends at 100. The
    // former active photo 7 is outside the new selection, so the active index and the anchor both
    // move to its first photo, 1.
    pointer.mouseDragged(grid, QPointF(250, 50));
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1, 2}));
    EXPECT_EQ(grid.state.selectedIndex, 1);
    EXPECT_EQ(grid.state.selectionAnchor, 1);
    EXPECT_TRUE(grid.state.explicitSelection);
}

// A straight vertical drag has no width, and an empty rectangle would intersect no cell. The width
// is raised to 1 while the height stays 80 - 20 = 60.
TEST(GridPointer, aBandNarrowerThanOnePointStillCoversOnePoint) {
    FakeGrid grid(3);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {QPointF(105, 20), kNone, 1});
    pointer.mouseDragged(grid, QPointF(105, 80));
    EXPECT_EQ(pointer.selectionRect(), QRectF(105, 20, 1, 60));
}

TEST(GridPointer, doNothingWhileTransfersAreBlocked) {
    FakeGrid grid(6);
    grid.transfers = false;
    KWGridPointer pointer;
    pointer.mouseDown(grid, {cell(1), kNone, 1});
    // This moves 330 points, far past the drag threshold, so it is the block on transfers that
    // keeps both a file drag and a rubber band from starting.
    pointer.mouseDragged(grid, cell(4));
    EXPECT_TRUE(grid.drags.empty());
    EXPECT_FALSE(pointer.rubberBand());
    EXPECT_FALSE(pointer.dragged());
}

// The Shift of the second click must not reach the selection rule: with anchor 1 it would select
// the range 1 to 2 instead of photo 2 alone. The log also fixes the order, selecting first and
// opening second.
TEST(GridPointer, aDoubleClickSelectsAndOpensThePhoto) {
    FakeGrid grid(6);
    grid.state = state({1, 2}, 1, 1, true);
    KWGridPointer pointer;
    EXPECT_EQ(pointer.mouseDown(grid, {cell(2), kShift, 2}), KWGridPointer::PressResult::opened);
    EXPECT_EQ(grid.calls, (std::vector<std::string>{"select 2", "choose 2"}));
    EXPECT_EQ(grid.state.selection, (KWIndexSet{2})) << "opened with no modifiers";
}

// Command acts at the press: cell 2 leaves {1, 2} right away. The release must then do nothing, or
// it would undo the toggle by selecting the pressed cell.
TEST(GridPointer, commandPressTogglesAtOnceAndNeverCollapses) {
    FakeGrid grid(6);
    grid.state = state({1, 2}, 1, 1, true);
    KWGridPointer pointer;
    pointer.mouseDown(grid, {cell(2), KWCommand, 1});
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1}));
    EXPECT_FALSE(pointer.collapseOnMouseUp());
    EXPECT_FALSE(pointer.dragSelectedGroup());
    pointer.mouseUp(grid);
    EXPECT_EQ(grid.state.selection, (KWIndexSet{1}));
}

// The press itself reports the menu request and selects nothing; contextClick, tested next, does
// the selecting.
TEST(GridPointer, controlPressAsksForTheContextMenu) {
    FakeGrid grid(6);
    KWGridPointer pointer;
    EXPECT_EQ(pointer.mouseDown(grid, {cell(1), kControl, 1}), KWGridPointer::PressResult::contextMenu);
    EXPECT_TRUE(grid.calls.empty());
}

TEST(GridPointer, theContextMenuSelectsAnUnselectedCellOrNamesTheFirstSelectedPhoto) {
    FakeGrid grid(6);
    grid.state = state({2, 4}, 4, 4, true);
    EXPECT_EQ(KWGridPointer::contextClick(grid, cell(4)), 4);
    EXPECT_EQ(grid.state.selection, (KWIndexSet{2, 4})) << "a selected cell keeps the selection";
    // Empty space answers with the first selected photo, 2, and not with the active one, 4. With
    // nothing selected, the last check below gets KWNotFound although the active index is 0.
    EXPECT_EQ(KWGridPointer::contextClick(grid, kGap), 2);
    EXPECT_EQ(KWGridPointer::contextClick(grid, cell(5)), 5);
    EXPECT_EQ(grid.state.selection, (KWIndexSet{5}));
    grid.state = state({}, 0, 0, false);
    EXPECT_EQ(KWGridPointer::contextClick(grid, kGap), KWNotFound);
}

// ---- Wheel and pinch -------------------------------------------------------------------------

KWWheelEvent wheel(double dy, bool precise, unsigned phase, bool command, unsigned momentum = 0, double dx = 0) {
    // The phase follows the fingers on the trackpad and the momentum phase the glide after they
    // lift. An event with neither is an ordinary wheel step.
    KWWheelEvent e;
    e.deltaX = dx;
    e.deltaY = dy;
    e.precise = precise;
    e.phase = phase;
    e.momentumPhase = momentum;
    e.command = command;
    return e;
}

TEST(WheelZoom, aCommandGestureZoomsUntilItEndsAndSwallowsItsMomentum) {
    using P = KWWheelAction::Kind;
    KWWheelZoom zoom;
    KWWheelAction a = zoom.handle(wheel(10, true, KWScrollPhase::began, true), false);
    EXPECT_EQ(a.kind, P::zoom);
    // Precise deltas zoom by e to the power of delta times 0.012, so 10 gives exp(0.12) and -5
    // below gives exp(-0.06). Being exponential, equal movements up and down cancel out.
    EXPECT_DOUBLE_EQ(a.factor, std::exp(0.12));
    EXPECT_TRUE(zoom.zoomGestureActive());

    a = zoom.handle(wheel(-5, true, KWScrollPhase::changed, false), false);  // Command let go mid-gesture
    EXPECT_EQ(a.kind, P::zoom);
    EXPECT_DOUBLE_EQ(a.factor, std::exp(-0.06));

    a = zoom.handle(wheel(0, true, KWScrollPhase::ended, false), false);
    EXPECT_EQ(a.kind, P::ignore);
    EXPECT_FALSE(zoom.zoomGestureActive());

    // The glide arrives after the gesture has ended and without Command, so it would look like
    // scrolling unless the zoom object remembered that it belongs to a zoom. The next gesture's
    // start clears that memory.
    a = zoom.handle(wheel(30, true, KWScrollPhase::none, false, KWScrollPhase::changed), false);
    EXPECT_EQ(a.kind, P::ignore) << "momentum after a zoom";
    EXPECT_TRUE(zoom.suppressZoomMomentum());

    a = zoom.handle(wheel(8, true, KWScrollPhase::began, false), false);
    EXPECT_EQ(a.kind, P::scroll) << "a new plain gesture scrolls";
    EXPECT_FALSE(zoom.suppressZoomMomentum());
    a = zoom.handle(wheel(8, true, KWScrollPhase::none, false, KWScrollPhase::changed), false);
    EXPECT_EQ(a.kind, P::scroll) << "its own momentum scrolls";
}

TEST(WheelZoom, aCommandWheelZoomsByLines) {
    KWWheelZoom zoom;
    const KWWheelAction a = zoom.handle(wheel(2, false, KWScrollPhase::none, true), true);
    EXPECT_EQ(a.kind, KWWheelAction::Kind::zoom);
    // Steps of an ordinary wheel count 0.08 each, so 2 gives exp(0.16). The last argument of
    // handle says that the list is showing; Command zooms there too instead of scrolling sideways.
    EXPECT_DOUBLE_EQ(a.factor, std::exp(0.16));
    EXPECT_EQ(zoom.handle(wheel(0, false, KWScrollPhase::none, true), true).kind, KWWheelAction::Kind::ignore);
    EXPECT_EQ(zoom.handle(wheel(3, true, KWScrollPhase::none, true, KWScrollPhase::changed), false).kind,
              KWWheelAction::Kind::ignore)
        << "momentum with Command held";
    EXPECT_EQ(zoom.handle(wheel(3, false, KWScrollPhase::none, false), false).kind, KWWheelAction::Kind::scroll)
        << "a plain wheel event after the zoom scrolls";
}

// The delta changes sign on its way to the list offset. A wheel step counts 20 points, so 1 gives
// -20, while a precise delta is used as it is, so 5 gives -5. Sizes are compared without sign: -9
// sideways beats 2 vertically and gives 9.
TEST(WheelZoom, inTheListVerticalWheelsScrollSideways) {
    KWWheelZoom zoom;
    KWWheelAction a = zoom.handle(wheel(1, false, KWScrollPhase::none, false), true);
    EXPECT_EQ(a.kind, KWWheelAction::Kind::scrollList);
    EXPECT_DOUBLE_EQ(a.listDelta, -20);
    a = zoom.handle(wheel(5, true, KWScrollPhase::changed, false), true);
    EXPECT_DOUBLE_EQ(a.listDelta, -5);
    a = zoom.handle(wheel(2, true, KWScrollPhase::changed, false, 0, -9), true);
    EXPECT_DOUBLE_EQ(a.listDelta, 9) << "the larger horizontal delta wins";
}

// 0.2 times 1.5 is 0.3. A magnification that is not a number gives the neutral factor 1, since
// multiplying by it would otherwise make the cell size not a number as well.
TEST(PinchZoom, multipliesBy_eToTheMagnificationTimes1Point5) {
    EXPECT_DOUBLE_EQ(KWPinchZoomFactor(0.2), std::exp(0.3));
    EXPECT_DOUBLE_EQ(KWPinchZoomFactor(0), 1);
    EXPECT_DOUBLE_EQ(KWPinchZoomFactor(std::nan("")), 1);
}

// ---- Size change anchor ------------------------------------------------------------------------

TEST(SizeChangeAnchor, prefersTheVisibleActivePhotoThenThePointerThenTheFirstVisible) {
    // The arguments are the active index, whether it is visible, the index under the pointer, the
    // first visible index and the photo count. Each candidate is tried in that order, and an empty
    // list has no anchor even though 0 is passed as first visible.
    EXPECT_EQ(KWSizeChangeAnchorIndex(7, true, 3, 0, 20), 7);
    EXPECT_EQ(KWSizeChangeAnchorIndex(7, false, 3, 0, 20), 3);
    EXPECT_EQ(KWSizeChangeAnchorIndex(7, false, KWNotFound, 12, 20), 12);
    EXPECT_EQ(KWSizeChangeAnchorIndex(25, true, KWNotFound, 12, 20), 12) << "the active index is not in the list";
    EXPECT_EQ(KWSizeChangeAnchorIndex(0, false, KWNotFound, 0, 0), KWNotFound);
}

TEST(SizeChangeAnchor, keepsTheCellCentreAtItsOffsetFromTheVisibleOrigin) {
    const QRectF oldCell(40, 90, 120, 148);
    const QRectF newCell(200, 500, 180, 208);
    // The old cell's centre is (100, 164), which lies at (100, 104) from the visible origin (0,
    // 60). The new centre is (290, 604), so subtracting the same offset gives the origin (190,
    // 500), and the photo's centre stays put on screen while the cells change size.
    const QPointF origin = KWAnchoredScrollOrigin(oldCell, QPointF(0, 60), newCell);
    EXPECT_EQ(origin, QPointF(190, 500));
    EXPECT_EQ(newCell.center() - origin, oldCell.center() - QPointF(0, 60));
}

}  // namespace
