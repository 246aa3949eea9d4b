/*
 * Drives import runs against a fake desktop and checks what the user is shown, what Lightroom is
 * asked to do and which files are left. A test sets the fake's fields, starts a run, then moves it
 * on by hand: tick() runs one piece of scheduled work and answer() presses a button of the oldest
 * alert. The run and the fake plug-in program meet through files below the hand-off root, where
 * the fixture has already written a request for two photos. Delays are recorded but not waited
 * out, so tests end a polling loop when the queue is empty or an alert appears.
 */
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomImport.h"
#include "tests/lightroom/lightroom_test_support.h"

#include <spawn.h>
#include <sys/wait.h>

#include <deque>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this. Passing it on gives the fake plug-in program the
// variables that the fixture has set.
extern char** environ;

namespace {

using namespace lightroom_test;

/// The desktop as a run sees it: alerts wait for the test's answer, timed work waits for
/// the test's clock, and opening the import URL starts the fake plug-in program, which
/// answers in the hand-off root as the real plug-in would.
class FakeDesktop final : public KWLightroomImportHost {
public:
    // A question waiting for the test. done takes the index of the pressed button within buttons,
    // or -1 when the sheet is closed without a press.
    struct Alert {
        std::string message, detail;
        std::vector<std::string> buttons;
        std::function<void(int)> done;
    };

    void showNotice(const std::string& text) override { notices.push_back(text); }
    void alert(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
               std::function<void(int)> done) override {
        alerts.push_back({message, detail, buttons, std::move(done)});
    }
    void endAttachedSheet() override {
        ++endedSheets;
        // Closing the sheet counts as an answer of -1, which is no button's index. The check comes
        // first because answer() fails the test when no alert is waiting.
        if (!alerts.empty()) answer(-1);
    }
    // The delay is stored but does not order the work: tick() goes by the order of scheduling, so
    // 5 seconds queued before 1 second still runs first.
    void after(double seconds, std::function<void()> work) override { timed.push_back({seconds, std::move(work)}); }
    std::optional<std::string> findApplication() override { return installed; }
    // Answers before it returns. With chosen unset, the run sees a user who picked nothing.
    void chooseApplication(std::function<void(std::optional<std::string>)> done) override { done(chosen); }
    bool isLightroomApplication(const std::string& application) override { return application == "/apps/lr.desktop"; }
    std::optional<KWLightroomProcess> runningApplication() override { return running; }
    void openApplication(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        ++applicationOpens;
        // The process appears before done runs, so a callback that looks for it finds pid 4242.
        // The fields are independent: with openError set and launches still true, the process
        // exists although the opening is reported as failed.
        if (launches) running = KWLightroomProcess{4242, 800'000'000.5};
        done(openError);
    }
    void openURL(const std::string& url, const std::string&) override {
        urls.push_back(url);
        // An empty mode leaves the plug-in out: the URL is recorded and no result is written, so a
        // test can write its own.
        if (mode.empty()) return;
        std::vector<std::string> args = {KW_FAKE_LIGHTROOM, "--root", root, "--mode", mode, url};
        std::vector<char*> argv;
        // argv points into the strings of args, so args must not change until the spawn is done.
        // The null entry marks the end of the list for posix_spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // A failed assertion returns from this function, so waitpid is not reached with pid 0,
        // which would mean a whole process group. After a good spawn the wait makes sure that the
        // answer is on disk before the run goes on.
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    void terminateApplication(const KWLightroomProcess& process) override {
        terminated.push_back(process.pid);
        // With quits false the request is recorded but the process stays, as when Lightroom keeps
        // a dialog open.
        if (quits) running.reset();
    }
    std::string pluginSource() override { return source; }
    std::string applicationPath() override { return "/usr/bin/velmor-select"; }
    void revealPath(const std::string& path) override { revealed.push_back(path); }
    void copyText(const std::string& text) override { copied.push_back(text); }
    void openInstallationHelp() override { ++helpPages; }

    /// Runs the timed work that is due, one step of the clock.
    bool tick() {
        if (timed.empty()) return false;
        // Taken off the queue before it runs, because the work may schedule more. A poll that
        // queues its successor leaves it for the next tick().
        auto work = std::move(timed.front().second);
        timed.pop_front();
        work();
        return true;
    }
    void answer(int button) {
        ASSERT_FALSE(alerts.empty());
        // Moved out and removed before done is called, since done may raise another alert. That
        // one is then alone in the queue, which is why tests can count 1 again after an answer.
        Alert alert = std::move(alerts.front());
        alerts.pop_front();
        alert.done(button);
    }

    std::string root, source, mode;
    // The defaults describe a first use that goes well: Lightroom is installed but not running,
    // opens when asked and quits when asked.
    std::optional<std::string> installed = std::string("/apps/lr.desktop");
    std::optional<std::string> chosen;
    std::optional<KWLightroomProcess> running;
    std::optional<std::string> openError;
    bool launches = true;
    bool quits = true;
    std::vector<std::string> notices, urls, revealed, copied;
    std::deque<Alert> alerts;
    std::deque<std::pair<double, std::function<void()>>> timed;
    std::vector<std::int64_t> terminated;
    int applicationOpens = 0, helpPages = 0, endedSheets = 0;
};

// Gives a test a saved request for two photos and a plug-in source folder, and checks after the
// test that the request file still has the same bytes.
class LightroomImportRun : public HandOffTest {
protected:
    void SetUp() override {
        // The base goes first: it sets root_, which transfers() builds on, and the variables that
        // point the code under test at this test's folders.
        HandOffTest::SetUp();
        desktop_ = std::make_shared<FakeDesktop>();
        desktop_->root = root_;
        desktop_->source = temp_.path() + "/resources/Quillmar.lrplugin";
        spit(desktop_->source + "/Info.lua", "return { LrToolkitIdentifier = 'lt.ludro.quillmar.lightroom' }\n");
        ASSERT_TRUE(KWWriteTransfer({{"version", 1},
                                     {"id", id_},
                                     {"store", "S"},
                                     {"develop", false},
                                     {"photos", {{{"path", "/p/a.cr3"}}, {{"path", "/p/b.cr3"}}}}},
                                    transfers(id_ + ".request.json")));
        // Kept as raw text rather than JSON, so that TearDown also notices a rewrite with equal
        // values in another layout.
        request_ = slurp(transfers(id_ + ".request.json"));
    }
    void TearDown() override {
        // Every stop keeps the request.
        EXPECT_EQ(slurp(transfers(id_ + ".request.json")), request_);
        // Pending alerts and polls hold their run, as the desktop's queue would until they end.
        desktop_->alerts.clear();
        desktop_->timed.clear();
    }

    std::shared_ptr<KWLightroomImport> run() {
        auto r = KWLightroomImport::make(desktop_, id_);
        // Where nothing stands in the way, start() goes as far as opening the import URL, so tests
        // see that before their first tick().
        r->start();
        return r;
    }
    void writeResult(const nlohmann::json& result) { ASSERT_TRUE(KWWriteTransfer(result, transfers(id_ + ".result.json"))); }
    std::string url() const { return KWLightroomImportURL(id_); }

    const std::string id_ = "0d9c2f4e-4a1b-4c3d-9e8f-001122334455";
    std::string request_;
    std::shared_ptr<FakeDesktop> desktop_;
};

TEST_F(LightroomImportRun, succeedsWithThePluginAnswering) {
    desktop_->mode = "complete";
    auto r = run();
    // First use: not running, so Lightroom is opened (never asked to restart), then polled.
    EXPECT_TRUE(desktop_->alerts.empty());
    EXPECT_EQ(desktop_->applicationOpens, 1);
    EXPECT_TRUE(r->launchedClassic());
    EXPECT_EQ(desktop_->notices.front(), "Opening Lightroom Classic to continue the saved import…");
    EXPECT_EQ(desktop_->urls, std::vector<std::string>{url()});
    EXPECT_EQ(KWReadTransfer(root_ + "/App.json"), (nlohmann::json{{"appPath", "/usr/bin/velmor-select"}}));
    EXPECT_TRUE(fs::exists(data_ + "/Adobe/Lightroom/Modules/Quillmar.lrplugin/Info.lua"));
    EXPECT_FALSE(fs::exists(root_ + "/Restart.json"));
    // The fake program wrote its result while the URL was being opened, so one more poll is enough
    // to find it and end the run.
    ASSERT_TRUE(desktop_->tick());
    EXPECT_EQ(desktop_->notices.back(), "Lightroom Classic: 2 added, 0 already in the catalog, 0 failed.");
    EXPECT_TRUE(desktop_->alerts.empty());
    EXPECT_FALSE(desktop_->tick()) << "the run ended";
}

TEST_F(LightroomImportRun, aSilentPluginTimesOutWithHelpWhenThisRunOpenedLightroom) {
    desktop_->mode = "silent";
    auto r = run();
    // A poll queues the next one until the limit is reached. The loop ends when nothing was
    // queued.
    while (desktop_->tick()) {
    }
    // Poll 0 ran inside start(), so ten attempts are polls 0 to 9. The URL goes out again at every
    // third of them.
    EXPECT_EQ(r->attempts(), 10u);
    EXPECT_EQ(desktop_->urls.size(), 4u) << "polls 0, 3, 6 and 9";
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().message, "Finish connecting Lightroom Classic");
    EXPECT_EQ(desktop_->alerts.front().buttons,
              (std::vector<std::string>{"Retry Import", "Show Plug-in in File Manager", "Copy Plug-in Path",
                                        "Open Lightroom Classic", "Later"}));
    EXPECT_NE(desktop_->alerts.front().detail.find("did not respond"), std::string::npos);
    // The tools show the help again; Later ends the run.
    desktop_->answer(2);
    // Button 2 is "Copy Plug-in Path". answer() has removed the old alert, so the one counted next
    // was raised anew.
    EXPECT_EQ(desktop_->copied, std::vector<std::string>{r->pluginURL()});
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    desktop_->answer(4);
    EXPECT_TRUE(desktop_->alerts.empty());
    EXPECT_FALSE(r->showingHelp());
}

TEST_F(LightroomImportRun, aSilentPluginInARunningLightroomAsksForARestart) {
    desktop_->mode = "silent";
    bool updated = false;
    ASSERT_TRUE(KWInstallLightroomPlugin(desktop_->source, &updated));  // installed before: nothing copied now
    desktop_->running = KWLightroomProcess{77, 700'000'000.25};
    auto r = run();
    EXPECT_EQ(desktop_->applicationOpens, 0);
    // The plug-in was in place and nothing was copied, so no restart is asked for at first. The
    // question comes after the polls have run out without an answer, and it replaces the
    // connection help because this run did not open Lightroom.
    while (desktop_->tick()) {
    }
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().message, "Restart Lightroom Classic to continue");
    EXPECT_NE(desktop_->alerts.front().detail.find("has not loaded"), std::string::npos);
    desktop_->answer(1);
    EXPECT_EQ(desktop_->notices.back(), "Import paused. To continue, choose File → Resume Lightroom Classic Import…");
}

TEST_F(LightroomImportRun, anUpdatedPluginInARunningLightroomAsksForRestartsUntilThatProcessQuits) {
    desktop_->mode = "complete";
    desktop_->running = KWLightroomProcess{77, 700'000'000.25};
    auto r = run();
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().message, "Restart Lightroom Classic to continue");
    // Pid and launch time are stored together, since a system can give the same pid to a later
    // process. The time ends in .25, which a double holds exactly, so the value read back compares
    // equal.
    EXPECT_EQ(KWReadTransfer(root_ + "/Restart.json"), (nlohmann::json{{"pid", 77}, {"launched", 700'000'000.25}}));
    // "Later", then a retry with nothing to copy: the same process still runs, so again.
    desktop_->answer(1);
    // A second run for the same request. The first has already installed the plug-in, so this
    // question rests on the recorded process 77 still running, not on a fresh copy.
    auto again = KWLightroomImport::make(desktop_, id_);
    again->connect();
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    // Restart and Import: Lightroom keeps a dialog open for 30 checks.
    desktop_->quits = false;
    desktop_->answer(0);
    EXPECT_EQ(desktop_->terminated, std::vector<std::int64_t>{77});
    EXPECT_EQ(desktop_->notices.back(), "Waiting for Lightroom Classic to close. Finish any dialog in Lightroom.");
    // Counts checks until the run gives up and raises an alert. An emptied queue would also end
    // the loop, and the assertion on the alert count below would then fail.
    int checks = 0;
    while (desktop_->alerts.empty() && desktop_->tick()) ++checks;
    EXPECT_EQ(checks, 30);
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_NE(desktop_->alerts.front().detail.find("is still open"), std::string::npos);
    // Now it quits: the run connects, opens Lightroom and the plug-in answers.
    desktop_->quits = true;
    desktop_->answer(0);
    // Gone before any tick(): pressing the button was enough for the run to see that process 77
    // had quit and to connect.
    EXPECT_FALSE(fs::exists(root_ + "/Restart.json"));
    ASSERT_TRUE(desktop_->tick());
    EXPECT_EQ(desktop_->notices.back(), "Lightroom Classic: 2 added, 0 already in the catalog, 0 failed.");
}

TEST_F(LightroomImportRun, aRefusalPausesAndAPollFromBeforeLaterNeverActs) {
    desktop_->mode = "blocked";
    auto r = run();
    ASSERT_TRUE(desktop_->tick());
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().message, "Lightroom Classic import paused");
    EXPECT_EQ(desktop_->alerts.front().detail, "A dialog is open in Lightroom Classic.");
    // A poll scheduled by the superseded generation does nothing.
    const std::uint64_t old = r->generation() - 1;
    r->waitForResult(old);
    EXPECT_EQ(desktop_->alerts.size(), 1u);
    desktop_->answer(1);
    EXPECT_FALSE(desktop_->tick());
    // Button 1 ends the polling but leaves the refusal on disk.
    EXPECT_TRUE(fs::exists(transfers(id_ + ".result.json")));
}

// The refusal is still on disk when the retry begins. If it stayed there, a poll could take it for
// the new answer and pause the import again.
TEST_F(LightroomImportRun, retryAfterARefusalDeletesTheResultAndConnects) {
    desktop_->mode = "blocked";
    auto r = run();
    ASSERT_TRUE(desktop_->tick());
    desktop_->mode = "complete";
    desktop_->answer(0);
    while (desktop_->tick()) {
    }
    EXPECT_EQ(desktop_->notices.back(), "Lightroom Classic: 2 added, 0 already in the catalog, 0 failed.");
}

TEST_F(LightroomImportRun, aPartialResultListsTheFirstFiveFailures) {
    // Lightroom is running and the plug-in is in place, so the run gets to the result written
    // below without opening or restarting anything.
    desktop_->running = KWLightroomProcess{5, 1};
    bool updated = false;
    ASSERT_TRUE(KWInstallLightroomPlugin(desktop_->source, &updated));
    nlohmann::json files = nlohmann::json::array();
    for (int i = 1; i <= 8; ++i)
        files.push_back({{"path", "/p/IMG_" + std::to_string(i) + ".CR3"}, {"error", "Unreadable"}});
    // What goes in after the first failure has no error and must not use up one of the five lines:
    // the detail still runs from IMG_1 to IMG_5 and leaves out 6 to 8.
    files.insert(files.begin() + 1, {{"path", "/p/fine.CR3"}, {"linked", "/p/fine.CR3"}});
    // The plug-in's numbers may arrive as floating point: 8.0 has to print as 8. No count of
    // existing photos is given, so it prints as 0.
    writeResult({{"state", "partial"}, {"added", 1}, {"failed", 8.0}, {"files", files}});
    auto r = run();
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    const std::string summary = "Lightroom Classic: 1 added, 0 already in the catalog, 8 failed.";
    EXPECT_EQ(desktop_->notices.back(), summary);
    EXPECT_EQ(desktop_->alerts.front().message, summary);
    EXPECT_EQ(desktop_->alerts.front().detail,
              "IMG_1.CR3: Unreadable\nIMG_2.CR3: Unreadable\nIMG_3.CR3: Unreadable\nIMG_4.CR3: Unreadable\n"
              "IMG_5.CR3: Unreadable");
    EXPECT_EQ(desktop_->alerts.front().buttons, (std::vector<std::string>{"Retry Failed Photos", "Close"}));
    // Set before the answer, because the retry opens the URL, and with it runs the fake program,
    // inside answer(). The count of 1 afterwards also shows that the first run, finding a finished
    // result, opened none.
    desktop_->mode = "complete";
    desktop_->answer(0);
    EXPECT_EQ(desktop_->urls.size(), 1u) << "the retry opened the import again";
    ASSERT_TRUE(desktop_->tick());
    EXPECT_EQ(desktop_->notices.back(), "Lightroom Classic: 2 added, 0 already in the catalog, 0 failed.");
}

TEST_F(LightroomImportRun, progressNoticesFollowEachChangeOfState) {
    desktop_->running = KWLightroomProcess{5, 1};
    bool updated = false;
    ASSERT_TRUE(KWInstallLightroomPlugin(desktop_->source, &updated));
    auto r = run();
    // Pairs of a result and the notice it should bring, where an empty text means no new notice. A
    // repeated state stays quiet, but "waiting" speaks again after "working" came between. A state
    // that the run does not know is passed over without ending the polling.
    const std::vector<std::pair<nlohmann::json, std::string>> steps = {
        {{{"state", "waiting"}}, "Waiting for Lightroom Classic to finish its current catalog update…"},
        {{{"state", "working"}, {"folderImport", false}}, "Adding photographs to Lightroom Classic in place…"},
        {{{"state", "working"}, {"folderImport", false}}, ""},
        {{{"state", "waiting"}}, "Waiting for Lightroom Classic to finish its current catalog update…"},
        {{{"state", "working"}, {"folderImport", true}}, "Applying your stars and picks in Lightroom Classic…"},
        {{{"state", "awaitingAdd"}, {"subset", true}},
         "Lightroom shows the entire source folder. Check the selection before clicking Import."},
        {{{"state", "awaitingAdd"}, {"subset", true}}, ""},
        {{{"state", "somethingNew"}}, ""},
        {{{"state", "awaitingAdd"}}, "Your photos are ready in Lightroom Classic. Click Import at the bottom right."},
    };
    for (const auto& [result, notice] : steps) {
        writeResult(result);
        // Silence is checked by the number of notices, because the last one would look the same if
        // it were shown twice.
        const std::size_t before = desktop_->notices.size();
        ASSERT_TRUE(desktop_->tick());
        if (notice.empty()) EXPECT_EQ(desktop_->notices.size(), before) << result.dump();
        else EXPECT_EQ(desktop_->notices.back(), notice) << result.dump();
    }
    EXPECT_EQ(desktop_->urls.size(), 1u) << "with a result the URL opens only at poll 0";
    // Poll 0 and the nine steps make ten attempts, the number at which a silent plug-in brings up
    // the help. Here the next poll is still queued.
    EXPECT_GT(r->attempts(), 9u) << "no limit while the plug-in answers";
    EXPECT_FALSE(desktop_->timed.empty());
}

TEST_F(LightroomImportRun, lightroomClosingBeforeTheResultOffersARestart) {
    desktop_->mode = "working";
    auto r = run();
    // The fake program has reported "working" and the process now disappears, so the result on
    // disk can no longer be expected to finish.
    desktop_->running.reset();
    ASSERT_TRUE(desktop_->tick());
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_NE(desktop_->alerts.front().detail.find("closed before confirming"), std::string::npos);
    // Restart and Import while it does not run: connect again, which opens it.
    desktop_->mode.clear();
    desktop_->answer(0);
    EXPECT_EQ(desktop_->applicationOpens, 2);
    EXPECT_FALSE(fs::exists(transfers(id_ + ".result.json"))) << "a working result goes before Lightroom opens";
}

TEST_F(LightroomImportRun, missingLightroomEndsInTheHelpForInstalling) {
    // Neither found nor chosen: chosen is unset too, so the file chooser gives the run nothing to
    // go on with.
    desktop_->installed.reset();
    auto r = run();
    EXPECT_EQ(desktop_->notices, std::vector<std::string>{"Import saved. Install or select Adobe Lightroom Classic to continue."});
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().message, "Lightroom Classic is required");
    EXPECT_EQ(desktop_->alerts.front().buttons, (std::vector<std::string>{"Adobe Installation Help", "Close"}));
    desktop_->answer(0);
    EXPECT_EQ(desktop_->helpPages, 1);
    // A chosen application that is Lightroom Classic connects.
    desktop_->chosen = "/apps/lr.desktop";
    desktop_->mode = "complete";
    auto chosen = run();
    EXPECT_EQ(chosen->appURL(), "/apps/lr.desktop");
    ASSERT_TRUE(desktop_->tick());
    EXPECT_EQ(desktop_->notices.back(), "Lightroom Classic: 2 added, 0 already in the catalog, 0 failed.");
}

TEST_F(LightroomImportRun, failuresToInstallOrOpenShowTheHelp) {
    // Without Info.lua the source folder is not a plug-in that can be installed, and the run stops
    // before it opens Lightroom.
    fs::remove(desktop_->source + "/Info.lua");
    auto r = run();
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().detail,
              "Velmor Select could not install its plug-in. Check that the Adobe Lightroom Modules folder is writable.");
    r->showHelp("again");
    EXPECT_EQ(desktop_->alerts.size(), 1u) << "one help alert at a time";
    desktop_->answer(4);

    spit(desktop_->source + "/Info.lua", "return { LrToolkitIdentifier = 'lt.ludro.quillmar.lightroom' }\n");
    // The error is set but its text is empty. That still counts as a failure, and the help uses a
    // general sentence in place of the missing text.
    desktop_->openError = "";
    auto opened = run();
    ASSERT_EQ(desktop_->alerts.size(), 1u);
    EXPECT_EQ(desktop_->alerts.front().detail, "Lightroom Classic did not open.");
}

// Counts come from a file that another program writes, so a wrong type must not stop the summary:
// the string "3" and null read as 0, while 2.0 reads as 2. A files value that is not a list gives
// no failure lines.
TEST(LightroomSummary, missingCountsReadAsZero) {
    EXPECT_EQ(KWLightroomSummary(nlohmann::json::object()), "Lightroom Classic: 0 added, 0 already in the catalog, 0 failed.");
    EXPECT_EQ(KWLightroomSummary({{"added", "3"}, {"existing", 2.0}, {"failed", nullptr}}),
              "Lightroom Classic: 0 added, 2 already in the catalog, 0 failed.");
    EXPECT_EQ(KWLightroomFailureLines({{"files", "not a list"}}), "");
}

}  // namespace
