// "Set as default…" from the welcome sheet, through the real controller: in a scratch
// desktop, choosing JPEG and Canon CR3 makes this application their default in the user's
// mimeapps.list (xdg-mime agrees) and installs its desktop entry; a later apply from the
// Edit menu with JPEG unticked brings the earlier JPEG application back.

#include "app/KWController.h"
#include "app/KWMenuBar.h"
#include "app/KWWelcomeDialog.h"
#include "defaultapps/KWDefaultApplicationController.h"
#include "defaultapps/KWDefaultApplicationSettings.h"
#include "defaultapps/KWMimeApps.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "tests/support/temp_folder.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Drives the real controller inside a scratch XDG desktop and checks what choosing default formats
// leaves on disk. SetUp redirects the XDG variables, seeds a viewer as the JPEG default and runs
// the launch calls, and TearDown puts the environment back. Both rounds of the test go through
// waitForSettings, tickOnly and apply in that order, then read the outcome through query. The
// second round starts from the lists the first one wrote, so the two cannot be swapped. Waits are
// in milliseconds, 20 seconds at most.
constexpr int kWait = 20'000;

// A file that cannot be opened reads as an empty string, so a missing file fails the text checks
// below instead of throwing.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DefaultApplicationWiringTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        // Variables that are unset get no entry in saved_, which is how TearDown knows to unset
        // them again rather than set them to an empty string.
        for (const char* name : kVariables)
            if (const char* value = std::getenv(name)) saved_[name] = value;
        // The environment has to change before the controller is built, or its launch could read
        // or write the user's own lists.
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/etc").c_str(), 1);
        // The shared MIME database stays reachable; the system's lists name no image default.
        setenv("XDG_DATA_DIRS", (root_ + "/usr:/usr/share").c_str(), 1);
        // Desktop-specific lists such as gnome-mimeapps.list outrank the plain one. With no
        // desktop named, mimeapps.list decides alone.
        unsetenv("XDG_CURRENT_DESKTOP");
        // The image viewer that opened JPEGs before.
        fs::create_directories(root_ + "/data/applications");
        fs::create_directories(root_ + "/config");
        // The list below names this entry by its file name, and a default whose entry is not
        // installed is passed over, so both files are needed. Each stream is a temporary that
        // closes at the end of its statement, so the text is on disk before launch.
        std::ofstream(root_ + "/data/applications/viewer.desktop")
            << "[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %F\nMimeType=image/jpeg;\n";
        std::ofstream(root_ + "/config/mimeapps.list") << "[Default Applications]\nimage/jpeg=viewer.desktop;\n";

        KWController::Options options;
        options.defaults = defaults_;  // the welcome sheet is owed
        options.arguments = {"velmor-select"};
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        controller_->connectDefaultApplication();
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }

    // The controller goes first, while the variables still point at the scratch folder. Objects it
    // handed to deleteLater are then destroyed by hand, because no event loop runs between tests
    // to do it.
    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const char* name : kVariables) {
            if (saved_.count(name))
                setenv(name, saved_[name].c_str(), 1);
            else
                unsetenv(name);
        }
    }

    /// The settings sheet once it is attached to the main window.
    KWDefaultApplicationSettings* waitForSettings() {
        KWDefaultApplicationSettings* settings = nullptr;
        // An EXPECT is used because ASSERT cannot return a value. On a timeout the last polled
        // pointer comes back, possibly null, so callers check it.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                settings = controller_->defaultApplication().settings();
                return settings != nullptr && settings->panel() != nullptr &&
                       KWAttachedSheet(controller_->window()) == settings->panel();
            },
            kWait));
        return settings;
    }

    /// Ticks exactly the rows holding one of `extensions`.
    static void tickOnly(KWDefaultApplicationSettings* settings, const std::vector<std::string>& extensions) {
        // Clearing comes first because click() toggles: a box that was already ticked would end up
        // unticked.
        QTest::mouseClick(settings->noneButton(), Qt::LeftButton);
        for (size_t i = 0; i < settings->options().size(); ++i) {
            const auto& row = settings->options()[i].extensions;
            // A row can hold several extensions. Asking once per row gives one click even when two
            // wanted extensions share it; a click per extension would tick the box and untick it
            // again.
            const bool wanted = std::any_of(extensions.begin(), extensions.end(),
                                            [&](const std::string& e) { return row.count(e) > 0; });
            // Boxes and options are matched by index, so formatBoxes() must keep the order of
            // options().
            if (wanted) settings->formatBoxes()[i]->click();
        }
    }

    /// Presses the primary button and waits for the summary.
    static void apply(KWDefaultApplicationSettings* settings) {
        // A disabled button ignores the click, and the wait below would then run to its timeout.
        ASSERT_TRUE(settings->primaryButton()->isEnabled());
        QTest::mouseClick(settings->primaryButton(), Qt::LeftButton);
        // Testing running alone would also accept a job that has not begun, hence the check on
        // started.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return settings->job() && settings->job()->started && !settings->job()->running; }, kWait));
    }

    std::string query(const std::string& mime) {
        // Without the tool, a type with no default becomes an empty string, the same answer as
        // empty output from xdg-mime.
        if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) return KWMimeApps::defaultApplication(mime).value_or("");
        QProcess process;
        // The child process inherits the variables set in SetUp, so it looks at the scratch
        // desktop.
        process.start("xdg-mime", {"query", "default", QString::fromStdString(mime)});
        process.waitForFinished(kWait);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
    }

    // SetUp and TearDown both walk this list. A variable changed in SetUp but missing here would
    // leak into later tests.
    static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS",
                                                 "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"};
    std::string root_;
    std::map<std::string, std::string> saved_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

TEST_F(DefaultApplicationWiringTest, welcomeSheetSetsJpegAndCr3AndUntickingRestoresTheEarlierDefault) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty())
        std::fprintf(stderr, "xdg-mime is not installed: checking the lists by our own lookup only\n");
    QWidget* window = controller_->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->welcomeDialog() && controller_->welcomeDialog()->panel(); }, kWait));
    KWButton* offer = controller_->welcomeDialog()->defaultButton();
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text(), QString::fromUtf8("Set as default\u2026"));
    ASSERT_TRUE(offer->isEnabled());
    QTest::mouseClick(offer, Qt::LeftButton);

    KWDefaultApplicationSettings* settings = waitForSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->panel()->size(), QSize(580, 540));
    tickOnly(settings, {"jpg", "cr3"});
    // JPEG and CR3 sit in separate rows, so two are counted. The total comes from the sheet itself
    // and may grow with new formats.
    EXPECT_TRUE(settings->status()->text().startsWith(
        QString("2 of %1 formats selected.").arg(settings->options().size())));
    const QString shots = QStringLiteral(KW_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    EXPECT_TRUE(settings->panel()->grab().save(shots + "/default-application-sheet.png"));
    apply(settings);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(settings->job()->failures.empty()) << settings->job()->failures.front();
    EXPECT_TRUE(settings->status()->text().startsWith("Defaults updated.\nVelmor Select is the default for "));
    EXPECT_EQ(query("image/jpeg"), KWDesktopEntryId);
    EXPECT_EQ(query("image/x-canon-cr3"), KWDesktopEntryId);
    // An unticked type is not written (xdg-mime itself may still fall back on any entry
    // that lists the type).
    EXPECT_EQ(KWMimeApps::defaultApplication("image/png"), std::nullopt);
    const std::string entry = read(root_ + "/data/applications/velmor-select.desktop");
    // %F stands for a list of files, so one launch can receive several photos.
    EXPECT_NE(entry.find(" %F\n"), std::string::npos);
    EXPECT_NE(entry.find("image/x-canon-cr3;"), std::string::npos);
    // Order is preference: the new entry leads and the viewer stays behind it as second choice.
    EXPECT_NE(read(root_ + "/config/mimeapps.list").find("image/jpeg=velmor-select.desktop;viewer.desktop;"),
              std::string::npos);
    QTest::mouseClick(settings->primaryButton(), Qt::LeftButton);  // "Done"
    // The first sheet must be gone before the second round, or waitForSettings could accept it as
    // the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(window) == nullptr; }, kWait));

    // Later, from the Edit menu: CR3 only. JPEG goes back to the viewer.
    QAction* item = controller_->menuBar()->actionFor(KWMenuAction::setAsDefault);
    ASSERT_NE(item, nullptr);
    // The menu is never opened here, so its items are refreshed by hand; trigger() on a disabled
    // action does nothing.
    controller_->menuBar()->validate();
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    settings = waitForSettings();
    ASSERT_NE(settings, nullptr);
    // CR3 is ticked again on purpose: this round must release JPEG and leave CR3 in place.
    tickOnly(settings, {"cr3"});
    apply(settings);
    EXPECT_EQ(query("image/jpeg"), "viewer.desktop");
    EXPECT_EQ(query("image/x-canon-cr3"), KWDesktopEntryId);
    settings->close();
}

}  // namespace
