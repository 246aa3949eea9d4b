// The reviewed transfer's rules: what the review alert shows of a plan (and which plans it
// refuses), its buttons and their modes, the sources that cannot travel, the guards of a
// phase, and the names a new folder may take.

#include "fileops/KWReviewedTransfer.h"

#include "fileops_test_support.h"
#include "platform/foundation/main_queue.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

using fileops_test::TempFolder;

namespace {

using Strings = std::vector<std::string>;
// Stands for a transfer whose mode was not fixed beforehand, so the review offers both Copy and
// Move; kCopy and kMove fix it.
const std::optional<std::string> kNone;
const std::optional<std::string> kCopy = std::string("copy");
const std::optional<std::string> kMove = std::string("move");

// A plan is plain text with one file to a line: an id, the source and the destination, parted by
// tabs. The same two-file plan is reviewed with no mode, with each fixed mode and as an undo, so
// the differences come from the arguments alone.
TEST(KWMakeTransferReview, listsEveryLineAndNamesTheButtons) {
    const std::string plan = "s1\t/a/one.jpg\t/b/one.jpg\ns2\t/a/two.CR3\t/b/two.CR3\n";
    const auto review = KWMakeTransferReview(plan, false, kNone);
    ASSERT_TRUE(review.ok());
    EXPECT_EQ(review->entries, (Strings{"/a/one.jpg \u2192 /b/one.jpg", "/a/two.CR3 \u2192 /b/two.CR3"}));
    EXPECT_EQ(review->message, "Review transfer \u00b7 2 files");
    // The joined text puts an empty line between entries, so long paths that wrap stay apart.
    EXPECT_EQ(review->entriesText, "/a/one.jpg \u2192 /b/one.jpg\n\n/a/two.CR3 \u2192 /b/two.CR3");
    EXPECT_EQ(review->buttons, (Strings{"Copy", "Cancel", "Move"}));
    EXPECT_NE(review->informative.find("Move replaces Undo Move"), std::string::npos);

    // A fixed mode drops the other choice but leaves Cancel in second place, so index 1 means
    // Cancel in every variant tested here.
    const auto copy = KWMakeTransferReview(plan, false, kCopy);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy->buttons, (Strings{"Copy", "Cancel"}));
    EXPECT_EQ(copy->informative, "Originals stay in their current folder.");

    const auto move = KWMakeTransferReview(plan, false, kMove);
    ASSERT_TRUE(move.ok());
    EXPECT_EQ(move->buttons, (Strings{"Move", "Cancel"}));

    // An undo goes from the moved place back to the source.
    const auto undo = KWMakeTransferReview(plan, true, kNone);
    ASSERT_TRUE(undo.ok());
    EXPECT_EQ(undo->message, "Undo Move \u00b7 2 files");
    // Only the direction shown is swapped: the plan text is unchanged and s1 is still the first
    // entry.
    EXPECT_EQ(undo->entries.front(), "/b/one.jpg \u2192 /a/one.jpg");
    EXPECT_EQ(undo->buttons, (Strings{"Undo Move", "Cancel"}));
}

// The name becomes the suffix of the generated test, where GoogleTest takes no spaces or
// punctuation, hence the camel case.
struct PlanCase {
    const char* name;
    const char* plan;
};

class UnreadablePlans : public ::testing::TestWithParam<PlanCase> {};

// Every one of these would have shown fewer files than the execution moves.
TEST_P(UnreadablePlans, areRefusedWhole) {
    const auto review = KWMakeTransferReview(GetParam().plan, false, kNone);
    // An assertion, not an expectation, because the next line reads the error, which exists only
    // when the review failed.
    ASSERT_FALSE(review.ok());
    EXPECT_EQ(review.error().message, KWTransferUnreadablePlanMessage);
}

// One bad line condemns the plan even when the lines around it are good. In twoFields the second
// line lacks a destination; in sourceWithTab the tabs inside the paths split the second line into
// five fields instead of three. A line break at the very end is fine, as the plans of the test
// above show, but an empty line between two files is not.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadablePlans,
    ::testing::Values(PlanCase{"empty", ""}, PlanCase{"onlyLineBreak", "\n"},
                      PlanCase{"twoFields", "s1\t/a/one.jpg\t/b/one.jpg\ns2\t/a/two.jpg\n"},
                      PlanCase{"sourceWithTab", "s1\t/a/one.jpg\t/b/one.jpg\ns2\t/a/t\two.jpg\t/b/t\two.jpg\n"},
                      PlanCase{"blankLineInside", "s1\t/a/one.jpg\t/b/one.jpg\n\ns2\t/a/two.jpg\t/b/two.jpg\n"},
                      PlanCase{"emptyDestination", "s1\t/a/one.jpg\t\n"},
                      PlanCase{"summaryText", "Files moved."}),
    [](const auto& info) { return std::string(info.param.name); });

// Button numbers follow the order of the review's buttons, so their meaning depends on the fixed
// mode and on undo: 0 is Copy when both are offered, yet Move when kMove is given. Changing the
// button order in KWMakeTransferReview means changing this mapping too.
TEST(KWTransferModeForButton, followsTheAlertsButtons) {
    EXPECT_EQ(KWTransferModeForButton(0, false, kNone), "copy");
    EXPECT_EQ(KWTransferModeForButton(2, false, kNone), "move");
    EXPECT_EQ(KWTransferModeForButton(0, false, kMove), "move");
    EXPECT_EQ(KWTransferModeForButton(0, false, kCopy), "copy");
    EXPECT_EQ(KWTransferModeForButton(0, true, kNone), "undo");
    // Cancel is 1; -1 matches no button and must likewise start nothing.
    for (int cancel : {1, -1}) EXPECT_FALSE(KWTransferModeForButton(cancel, false, kNone)) << cancel;
    // With a fixed mode or an undo there are just two buttons, so 2 lies past the end and must not
    // fall back to Move.
    EXPECT_FALSE(KWTransferModeForButton(2, false, kCopy));
    EXPECT_FALSE(KWTransferModeForButton(2, true, kNone));
}

// A plan uses tabs between fields and line breaks between files, so a path holding either could
// not be read back from it.
TEST(KWTransferSourcesRefusal, refusesLineBreaksAndTabsBeforeAnyWork) {
    // A null refusal means the path may travel. U+2028 and U+0085 take several bytes in UTF-8, so
    // looking for \n and \r alone would let them through.
    const struct {
        const char* path;
        const char* refusal;
    } cases[] = {
        {"/a/plain name.jpg", nullptr},
        {"/a/line\nfeed.jpg", KWTransferLineBreakMessage},
        {"/a/carriage\rreturn.jpg", KWTransferLineBreakMessage},
        {"/a/line\u2028separator.jpg", KWTransferLineBreakMessage},
        {"/a/next\u0085line.jpg", KWTransferLineBreakMessage},
        {"/a/tab\there.jpg", KWTransferTabMessage},
    };
    for (const auto& c : cases) {
        // The doubtful path comes second, after a good one, so a check of the first source alone
        // would fail.
        const auto refusal = KWTransferSourcesRefusal({"/a/fine.jpg", c.path});
        if (c.refusal == nullptr) EXPECT_FALSE(refusal) << c.path;
        else EXPECT_EQ(refusal.value_or(""), c.refusal) << c.path;
    }
}

// Stands in for the window: it answers at once from its fields and records each call, so a test
// can see what was shown and also what was never asked for.
class FakeTransferHost final : public KWTransferHost {
public:
    std::vector<std::string> selectedFilePaths() const override { return selection; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    bool otherFileWorkRunning() const override { return busy; }
    void setTransferRunning(bool running) override { runningChanges.push_back(running); }
    // Answers straight away with no folder, as a cancelled panel does.
    void chooseFolder(std::function<void(std::optional<std::string>)> completion) override {
        ++folderPanels;
        completion(std::nullopt);
    }
    // Counts the review and drops its completion, so no button is ever pressed and no transfer can
    // follow from it.
    void presentReview(const KWTransferReview&, std::function<void(int)>) override { ++reviews; }
    void refreshFolder() override { ++refreshes; }

    Strings selection;
    bool busy = false;
    Strings notices;
    // Keeps every change in order, so a test can tell a run that started and ended from one that
    // never started.
    std::vector<bool> runningChanges;
    int folderPanels = 0;
    int reviews = 0;
    int refreshes = 0;
};

// Walks one host through the guards in turn, clearing the notices between steps so that each check
// sees only its own call.
TEST(KWReviewTransfer, refusesUnfitSourcesBeforeTheFolderPanelAndWaitsForOtherFileWork) {
    auto host = std::make_shared<FakeTransferHost>();
    host->selection = {"/a/one.jpg", "/a/two\n.jpg"};
    KWReviewTransfer(host, std::nullopt, false, std::nullopt);
    EXPECT_EQ(host->notices, (Strings{KWTransferLineBreakMessage}));
    EXPECT_EQ(host->folderPanels, 0);

    host->notices.clear();
    host->selection = {"/a/tab\t.jpg"};
    // A destination and a mode are given this time, which skips the panel; the sources are still
    // checked, and the transfer is never marked as running.
    KWReviewTransfer(host, std::string("/b"), false, kMove);
    EXPECT_EQ(host->notices, (Strings{KWTransferTabMessage}));
    EXPECT_TRUE(host->runningChanges.empty());

    // Nothing selected: nothing at all.
    host->notices.clear();
    host->selection.clear();
    KWReviewTransfer(host, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(host->notices.empty());
    EXPECT_EQ(host->folderPanels, 0);

    host->selection = {"/a/one.jpg"};
    // Sources and destination are both fit here, so the wait notice can come only from the other
    // file work.
    host->busy = true;
    KWReviewTransfer(host, std::string("/b"), false, std::nullopt);
    EXPECT_EQ(host->notices, (Strings{KWTransferWaitMessage}));
    EXPECT_TRUE(host->runningChanges.empty());

    // A cancelled folder panel ends it quietly.
    host->notices.clear();
    host->busy = false;
    KWReviewTransfer(host, std::nullopt, false, std::nullopt);
    EXPECT_EQ(host->folderPanels, 1);
    EXPECT_TRUE(host->notices.empty());
}

// The executor is declared before the scope that installs it, so it outlives the scope.
TEST(KWTransferPhase, aFailedReviewShowsTheEnginesMessageAndReadsTheFolderAgain) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto host = std::make_shared<FakeTransferHost>();
    // Sources the engine cannot plan (a relative path): its error comes back as the notice.
    KWTransferPhase(host, "relative.jpg", "/nowhere", KWTransferMode::review, "", std::nullopt);
    // The outcome arrives through the main queue, which nothing runs here but this pump; without
    // it the notice would never appear.
    ASSERT_TRUE(main.pumpUntil([&] { return !host->notices.empty(); }));
    // The running mark has to be taken back after a failure too, or the window would go on showing
    // a transfer that has ended.
    EXPECT_EQ(host->runningChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(host->reviews, 0);
    EXPECT_EQ(host->refreshes, 1);
    EXPECT_FALSE(host->notices.front().empty());
}

// Trimming comes before the checks: "  .hidden" is refused because the dot leads once the spaces
// are gone, and " \t\n" because nothing is left. Spaces inside a name stay, as in "Day 2".
TEST(KWValidPhotoFolderName, trimsAndRefusesHiddenAndPathNames) {
    const struct {
        const char* name;
        const char* valid;
    } cases[] = {
        {"Selects", "Selects"}, {"  Day 2 \n", "Day 2"}, {".hidden", nullptr}, {"  .hidden", nullptr},
        {"a/b", nullptr},       {"a:b", nullptr},        {"", nullptr},        {" \t\n", nullptr},
        {"caf\u00e9", "caf\u00e9"},
    };
    for (const auto& c : cases) {
        const auto valid = KWValidPhotoFolderName(c.name);
        if (c.valid == nullptr) EXPECT_FALSE(valid) << c.name;
        else EXPECT_EQ(valid.value_or("?"), c.valid) << c.name;
    }
}

TEST(KWMakePhotoFolder, createsOneLevelAndReportsFailures) {
    TempFolder temp;
    // The parent's closing slash must not be doubled in the result, and the name is trimmed as
    // KWValidPhotoFolderName does it.
    const auto made = KWMakePhotoFolder(temp.path() + "/", " Selects ");
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, temp.path() + "/Selects");
    struct stat st {};
    EXPECT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    EXPECT_FALSE(KWMakePhotoFolder(temp.path(), "Selects").ok());  // exists already
    // Creating missing parents would turn a mistyped or vanished folder into a new tree, so this
    // has to fail.
    EXPECT_FALSE(KWMakePhotoFolder(temp.path() + "/missing", "child").ok());  // no intermediate folders
    const auto refused = KWMakePhotoFolder(temp.path(), "a:b");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, KWFolderNameInvalidMessage);
}

}  // namespace
