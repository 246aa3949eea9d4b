/*
 * Drives the folder rename panel and the questions about moving originals against real folders in
 * a scratch directory, with a host that records what it is told. The panel reads a date and plans
 * in the background, so a test changes an input, waits until readingDate() or planning() is false,
 * refreshes the controls and then looks at them. The questions answer through a callback, which
 * the tests wait for while they press a button or Escape in the attached sheet. The fixture
 * redirects the data folder, so journals written by one test stay out of the user's own and out of
 * the next test.
 */
#include "fileops/widgets/KWFolderRenamePanel.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "fileops/KWWorkflow.h"
#include "tests/fileops/fileops_test_support.h"
#include "tests/fileops/quiet_pause.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using fileops_test::TempFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Milliseconds, the limit for one poll of a background step or a sheet.
constexpr int kWait = 5000;


using fileops_test::QuietPause;

// One object plays both host roles, so the overrides that the two interfaces have in common, such
// as the files pause, are written once.
class Host final : public KWFolderRenameHost, public KWOriginalsHost {
public:
    Host() { window.resize(1200, 800); window.show(); }
    QWidget* mainWindow() const override { return const_cast<QWidget*>(&window); }
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override { return pause; }
    KWFileWork fileWork() const override { return pause->fileWork(); }
    json workflowSuffixes() const override { return KWBuiltInWorkflowSuffixes(); }
    void applyFolderMapping(const json& mapping) override { mappings.push_back(mapping); }
    void acknowledgeInterruptedOperations() override { ++acknowledged; }
    std::function<std::optional<double>(const std::string&)> captureWallTimeReader() const override {
        // The time is copied when the reader is made: a test has to set wallTime before the panel
        // asks for it. The same time is returned for whatever path is given, and an empty one
        // means that no capture date was found.
        return [wall = wallTime](const std::string&) { return wall; };
    }
    void folderRenameClosed() override { ++closed; }
    kw::Defaults& defaults() override { return settings; }
    void filesRenamed(const json& mapping) override { fileMappings.push_back(mapping); }
    void originalsMoved(const std::string&, const std::string& originals) override { movedTo = originals; }

    QWidget window;
    std::shared_ptr<QuietPause> pause = std::make_shared<QuietPause>();
    kw::MemoryDefaults settings;
    std::optional<double> wallTime;
    std::vector<json> mappings, fileMappings;
    std::string movedTo;
    int acknowledged = 0, closed = 0;
};

// Journals in a scratch data folder, so that the real stores of the registry are used.
class FolderPanelsTest : public testing::Test {
protected:
    // The old value is saved before it is overwritten, and the stores are reset last, so that they
    // start again under the scratch folder.
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        previous = old ? old : "";
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        KWRecoveryStores::shared().reset();
    }
    void TearDown() override {
        // Empty stands for a variable that was not set, so it is removed again and not left behind
        // as an empty value.
        if (previous.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", previous.c_str(), 1);
        KWRecoveryStores::shared().reset();
    }
    // The subfolder repeats the shoot's name, as in "Wedding/Wedding Export", which gives the
    // rename a child to carry along. The raw file and the JPEG share a stem and form one shot.
    std::string shoot(const std::string& name) {
        const std::string folder = dir / name;
        fs::create_directories(folder + "/" + name + " Export");
        std::ofstream(folder + "/IMG_0001.CR3") << "raw";
        std::ofstream(folder + "/IMG_0001.JPG") << "jpeg";
        return folder;
    }
    TempFolder dir;
    std::string previous;
    // KWPrepareOriginals takes the host as a shared pointer, while the panel takes a reference;
    // host below is the same object and must be declared after it.
    std::shared_ptr<Host> owner = std::make_shared<Host>();
    Host& host = *owner;
};

// "2024-05-01 Wedding Smith" is taken apart into date, known type and remaining title, and then
// put together again without the date.
TEST_F(FolderPanelsTest, renamePanelSplitsTheNameAndPreviewsEveryFolder) {
    const std::string folder = shoot("2024-05-01 Wedding Smith");
    KWFolderRenamePanel panel(host, folder);
    panel.show();
    ASSERT_NE(panel.panel(), nullptr);
    EXPECT_EQ(panel.panel()->windowTitle(), "Rename folder");
    EXPECT_EQ(panel.panel()->size(), QSize(640, 570));
    EXPECT_EQ(panel.datePart()->date(), QDate(2024, 5, 1));
    EXPECT_TRUE(panel.includeDate()->isChecked());
    EXPECT_EQ(panel.typePart()->currentText(), "Wedding");
    EXPECT_EQ(panel.titlePart()->text(), "Smith");
    // The date is looked up in the background, so the text about its source is final only after
    // this wait. wallTime is empty here, which gives the message that there is no EXIF date.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.readingDate(); }, kWait));
    EXPECT_EQ(panel.dateSource()->text(), QString::fromUtf8("No EXIF capture date \u2014 choose a date if needed."));

    panel.includeDate()->setChecked(false);
    panel.useSuggestedName();
    EXPECT_EQ(panel.name()->text(), "Wedding Smith");
    // The preview belongs to the finished plan; read earlier it could still show the previous one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.planning(); }, kWait));
    // Folder pairs are separated by a blank line. The child begins with the old folder name, so
    // that part is replaced and " Export" is kept.
    EXPECT_EQ(panel.preview()->toPlainText(),
              QString::fromUtf8("2024-05-01 Wedding Smith\n\u2192 Wedding Smith\n\n2024-05-01 Wedding Smith Export\n\u2192 "
                                "Wedding Smith Export"));
    panel.updateControls();
    EXPECT_TRUE(panel.rename()->isEnabled());
    EXPECT_TRUE(panel.status()->text().startsWith("Photographs keep their file names."));

    // Subfolders are included at first, so one click leaves them out and the second pair
    // disappears from the new plan.
    panel.children()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.planning(); }, kWait));
    EXPECT_EQ(panel.preview()->toPlainText(), QString::fromUtf8("2024-05-01 Wedding Smith\n\u2192 Wedding Smith"));

    host.pause->copyQueued = true;
    // The panel looks at the host's file work when it refreshes, so a copy queued later disables
    // the button even though the plan is still good.
    panel.updateControls();
    EXPECT_FALSE(panel.rename()->isEnabled());
    EXPECT_EQ(panel.status()->text(), "Wait for copying, exporting or another file operation to finish.");
}

TEST_F(FolderPanelsTest, namesThatDoNotSplitStayWhole) {
    struct Case {
        const char* name;
        const char* title;
        // Month 13 is not a date, so the first name stays whole. The second splits fully. The
        // third is a date with nothing after it and is kept as the title. "Weddings" merely begins
        // like a known type and does not count as one.
        const char* type;
    } cases[] = {{"2024-13-01 Wedding", "2024-13-01 Wedding", ""}, {"2024-05-01 Portrait Kim", "Kim", "Portrait"}, {"2024-05-01", "2024-05-01", ""}, {"Weddings 2024", "Weddings 2024", ""}};
    for (const auto& row : cases) {
        KWFolderRenamePanel panel(host, shoot(row.name));
        panel.show();
        EXPECT_EQ(panel.titlePart()->text(), row.title) << row.name;
        EXPECT_EQ(panel.typePart()->currentText(), row.type) << row.name;
        // The type serves as the mark of the one row that splits; the date box must be ticked
        // there and clear in the other three.
        EXPECT_EQ(panel.includeDate()->isChecked(), std::string(row.type) == "Portrait") << row.name;
        // Closing frees the shared window for the next row's panel.
        panel.close();
    }
}

TEST_F(FolderPanelsTest, renameRunsAppliesTheMappingAndCloses) {
    const std::string folder = shoot("Shoot");
    // 19844 days of 86400 seconds plus 43200 for noon. At noon a small shift of the clock would
    // not change the date.
    host.wallTime = 1714564800.0;  // 2024-05-01 12:00 on the camera's clock
    KWFolderRenamePanel panel(host, folder);
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.readingDate(); }, kWait));
    // The folder name holds no date, so this one must come from the reader.
    EXPECT_EQ(panel.datePart()->date(), QDate(2024, 5, 1));
    EXPECT_EQ(panel.dateSource()->text(), "EXIF date: IMG_0001.CR3");
    panel.name()->setText("Shoot 2");
    panel.updatePreview();
    // The wait is for planning() to be false, which would also hold if no plan had begun;
    // updatePreview() comes first for that reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.planning(); }, kWait));
    panel.updateControls();
    panel.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.closed == 1; }, kWait));
    // Folder and subfolder both change: Shoot/Shoot Export ends as Shoot 2/Shoot 2 Export. The
    // mapping leads from the child's original path straight to its final one, with no step
    // between.
    EXPECT_TRUE(fs::is_directory(dir / "Shoot 2/Shoot 2 Export"));
    ASSERT_EQ(host.mappings.size(), 1u);
    EXPECT_EQ(host.mappings[0][folder + "/Shoot Export"], dir / "Shoot 2/Shoot 2 Export");
    // A completed rename must leave no journal behind, or it would later be reported as
    // interrupted.
    EXPECT_FALSE(KWHasInterruptedOperations());
}

// A start the files pause refuses journals nothing: the message shows, the button keeps its
// title and stays disabled, and Cancel closes.
TEST_F(FolderPanelsTest, aRefusedStartWithoutAJournalKeepsRenameDisabled) {
    KWFolderRenamePanel panel(host, shoot("Shoot"));
    panel.show();
    panel.name()->setText("Other");
    panel.updatePreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.planning(); }, kWait));
    panel.updateControls();
    ASSERT_TRUE(panel.rename()->isEnabled());
    host.pause->copyQueued = true;  // a copy starts between the last refresh and the click
    panel.start();
    // The refusal is known when start() returns, so nothing has to be waited for.
    EXPECT_FALSE(panel.working());
    EXPECT_EQ(panel.failureMessage(), std::string(KWFilesPauseRefusal));
    EXPECT_EQ(panel.rename()->text(), "Rename");
    host.pause->copyQueued = false;
    panel.updateControls();
    // The copy is over, yet the failure stays in force: the button and the name field remain
    // disabled and the status keeps the message.
    EXPECT_FALSE(panel.rename()->isEnabled());
    EXPECT_EQ(panel.status()->text(), KWFilesPauseRefusal);
    EXPECT_FALSE(panel.name()->isEnabled());
    panel.cancel()->click();
    EXPECT_EQ(host.closed, 1);
}

TEST_F(FolderPanelsTest, aPendingFolderRenameShowsTheNoticeInstead) {
    const std::string folder = shoot("Shoot");
    std::string message;
    auto plan = KWPlanFolderRename(folder, "New", true, KWBuiltInWorkflowSuffixes(), &message);
    ASSERT_TRUE(plan) << message;
    // Writes the journal without renaming anything, which is the state an interrupted rename
    // leaves. An empty result means that there was no error.
    ASSERT_EQ(KWFolderRenameStore::shared()->prepare(*plan), std::nullopt);
    KWFolderRenamePanel panel(host, folder);
    panel.show();
    // No sheet is made. The host is asked to show its notice and is told that the panel closed,
    // once each, although it never opened.
    EXPECT_EQ(panel.panel(), nullptr);
    EXPECT_EQ(host.acknowledged, 1);
    EXPECT_EQ(host.closed, 1);
}

TEST_F(FolderPanelsTest, suggestionPanelShowsTheShootLayoutAndRemembersTheChoice) {
    const std::string folder = shoot("Wedding");
    int answered = -1;
    // The suggested folder is just a path at this point; shoot() does not create it.
    QDialog* panel = KWOriginalsSuggestionPanel(folder, folder + "/Wedding Originals", KWBuiltInWorkflowSuffixes(),
                                                std::nullopt, &host.window, [&](int tag) { answered = tag; });
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), "Organize your shoot");
    EXPECT_EQ(panel->width(), 680);
    QStringList texts;
    for (auto* label : panel->findChildren<QLabel*>()) texts << label->text();
    // The folder names in the layout take the shoot's own name as a prefix, so "Wedding" gives
    // "Wedding Originals" and "Wedding Selected".
    for (const char* expected : {"Keep your shoot folder organized", "Wedding Originals", "Wedding Selected",
                                 "Original photos and matching sidecar files", "Images prepared for sharing"})
        EXPECT_TRUE(texts.contains(expected)) << expected;
    // Each of the four folder rows has its blue folder symbol beside the name.
    const QList<QLabel*> icons = panel->findChildren<QLabel*>("folderIcon");
    ASSERT_EQ(icons.size(), 4);
    for (QLabel* icon : icons) {
        ASSERT_FALSE(icon->pixmap().isNull());
        // The expected y is the icon's own, so the check covers the left edge and the size but not
        // the row's height in the panel.
        EXPECT_EQ(icon->geometry(), QRect(0, icon->y(), 22, 20));
        const QImage image = icon->pixmap().toImage();
        // The middle pixel must be nearly opaque and clearly bluer than red. A black or grey
        // symbol has equal channels and would fail the second check.
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        EXPECT_GT(centre.alpha(), 200);
        EXPECT_GT(centre.blue(), centre.red() + 100) << "tinted blue";
    }
    panel->findChild<QCheckBox*>("remember")->setChecked(true);
    // The choice is stored by this call and not by the answer itself, so the box is ticked first;
    // keeping the files gives the preference 1.
    KWRememberOriginalsChoice(panel, KWOriginalsKeepTag, host.settings);
    EXPECT_EQ(KWOriginalsPreference(host.settings), 1);
    QTest::keyClick(panel, Qt::Key_Escape);
    EXPECT_EQ(answered, KWOriginalsKeepTag) << "Escape is Keep in Current Folder";
    // The panel was not begun as a sheet, so the test deletes it, and does so while the variable
    // its callback writes to still exists.
    delete panel;
}

TEST_F(FolderPanelsTest, questionsMoveOrKeepAndHandOnThePaths) {
    const std::string folder = shoot("Wedding");
    const std::vector<std::string> photos = {folder + "/IMG_0001.CR3", folder + "/IMG_0001.JPG"};
    // The outer optional tells whether the callback has run. The inner one is its answer: the
    // paths to go on with, or nothing when the work is to stop.
    std::optional<std::optional<std::vector<std::string>>> result;
    KWPrepareOriginals(owner, photos, &host.window, [&](auto paths) { result = paths; });
    QDialog* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = KWAttachedSheet(&host.window)) != nullptr; }, kWait));
    KWButton* move = nullptr;
    for (auto* button : question->findChildren<KWButton*>())
        if (button->text() == "Move to Originals") move = button;
    ASSERT_NE(move, nullptr);
    move->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
    ASSERT_TRUE(result->has_value());
    // The caller gets the new locations, in the order of the paths it passed in, so that it can go
    // on with the moved files.
    EXPECT_EQ(**result, (std::vector<std::string>{folder + "/Wedding Originals/IMG_0001.CR3",
                                                  folder + "/Wedding Originals/IMG_0001.JPG"}));
    EXPECT_TRUE(fs::exists(folder + "/Wedding Originals/IMG_0001.JPG"));
    EXPECT_EQ(host.movedTo, folder + "/Wedding Originals");

    // Keeping in place is remembered for the folder: no second question.
    const std::string other = shoot("Portrait");
    // Emptied before the next question, or the wait would succeed at once on the former answer.
    result.reset();
    KWPrepareOriginals(owner, {other + "/IMG_0001.CR3"}, &host.window, [&](auto paths) { result = paths; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = KWAttachedSheet(&host.window)) != nullptr; }, kWait));
    QTest::keyClick(question, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
    // Declining does not stop the work: the path comes back unchanged.
    EXPECT_EQ(**result, std::vector<std::string>{other + "/IMG_0001.CR3"});
    EXPECT_TRUE(KWOriginalsDeclined(other, host.settings));
    result.reset();
    KWPrepareOriginals(owner, {other + "/IMG_0001.CR3"}, &host.window, [&](auto paths) { result = paths; });
    // No key is pressed this time, so the callback can only run if no question waits for an
    // answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait)) << "a declined folder is not asked again";
}

}  // namespace

namespace {

TEST_F(FolderPanelsTest, aQuestionAnsweredAfterItsHostWentMovesNothing) {
    const std::string folder = shoot("Wedding");
    // The sheet needs a window of its own here, because the host holds its window by value and
    // would take the question along with it.
    QWidget window;
    window.resize(1200, 800);
    window.show();
    auto gone = std::make_shared<Host>();
    std::optional<std::optional<std::vector<std::string>>> result;
    KWPrepareOriginals(gone, {folder + "/IMG_0001.CR3"}, &window, [&](auto paths) { result = paths; });
    QDialog* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (question = KWAttachedSheet(&window)) != nullptr; }, kWait));
    // Drops the test's only reference while the question is up; the answer below then finds no
    // host.
    gone.reset();
    for (auto* button : question->findChildren<KWButton*>())
        if (button->text() == "Move to Originals") button->click();
    // The callback must still run, as a caller would otherwise wait for ever; its empty inner
    // value tells it to stop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kWait));
    EXPECT_FALSE(result->has_value()) << "nothing is copied or exported for a host that is gone";
    EXPECT_TRUE(fs::exists(folder + "/IMG_0001.CR3"));
    EXPECT_FALSE(fs::exists(folder + "/Wedding Originals"));
}

}  // namespace
