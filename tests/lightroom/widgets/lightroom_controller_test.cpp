// The hand-off's commands over a fake application: which copy records count, the request
// written for a few photos and the run started on the given desktop, and the notices of
// scopes with nothing to send and of a resume with nothing pending.

#include "lightroom/widgets/KWLightroomController.h"

#include "cache/KWCopyStamp.h"
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomImport.h"
#include "marks/KWSelectionMarks.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Answers the controller from public fields, read afresh at each call, so a test can change
// `copied` or `copyFolder` between two calls and the same controller sees it. There is no window
// and no settings store behind it.
class FakeApplication final : public KWLightroomHost {
public:
    QWidget* lightroomWindow() const override { return nullptr; }
    void lightroomNotice(const std::string& text) override { notices.push_back(text); }
    std::shared_ptr<kw::Defaults> lightroomDefaults() const override { return nullptr; }
    KWLightroomBrowserScope lightroomBrowserScope() const override { return scope; }
    KWLightroomCopies lightroomCopies() const override { return {copyFolder, records, copied}; }

    std::vector<std::string> notices;
    KWLightroomBrowserScope scope;
    std::optional<std::string> copyFolder;
    std::vector<json> records;
    std::set<std::string> copied;
};

/// A desktop without Lightroom Classic that records what the run asks of it.
class NoLightroom final : public KWLightroomImportHost {
public:
    void showNotice(const std::string& text) override { notices.push_back(text); }
    // Calls `done` before returning, with -1, which can't be an index into the list passed along:
    // the alert is over without a choice, and a run goes on from there within the same call.
    void alert(const std::string& message, const std::string&, const std::vector<std::string>&,
               std::function<void(int)> done) override {
        alerts.push_back(message);
        done(-1);
    }
    void endAttachedSheet() override {}
    // Drops the callback, so nothing delayed ever runs and a test sees just what the run does
    // synchronously.
    void after(double, std::function<void()>) override {}
    std::optional<std::string> findApplication() override { return std::nullopt; }
    void chooseApplication(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    bool isLightroomApplication(const std::string&) override { return false; }
    std::optional<KWLightroomProcess> runningApplication() override { return std::nullopt; }
    void openApplication(const std::string&, std::function<void(std::optional<std::string>)> done) override {
        done(std::string());
    }
    void openURL(const std::string&, const std::string&) override {}
    void terminateApplication(const KWLightroomProcess&) override {}
    std::string pluginSource() override { return {}; }
    std::string applicationPath() override { return {}; }
    void revealPath(const std::string&) override {}
    void copyText(const std::string&) override {}
    void openInstallationHelp() override {}

    std::vector<std::string> notices;
    std::vector<std::string> alerts;
};

class LightroomControllerTest : public ::testing::Test {
protected:
    // The root is shared by the whole process, so a request left by an earlier test would be
    // counted by `requests()` or picked up by `resumeImport()`. Clearing it first makes the tests
    // independent of their order.
    void SetUp() override {
        fs::remove_all(KWLightroomRoot() + "/Transfers");
        shoot_ = folder_.path() + "/shoot";
        copies_ = folder_.path() + "/copies";
        fs::create_directories(shoot_);
        fs::create_directories(copies_);
        // The factory runs when the controller needs a desktop, not here. Until then `desktop_` is
        // null, and the tests read that as "no run was started". Keeping a shared pointer leaves
        // the recorded notices readable after the run.
        controller_.setHostFactory([this] {
            desktop_ = std::make_shared<NoLightroom>();
            return desktop_;
        });
    }
    void TearDown() override { fs::remove_all(KWLightroomRoot() + "/Transfers"); }

    std::string photo(const std::string& folder, const std::string& name) {
        const std::string path = folder + "/" + name;
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a stamp of it can be taken.
        std::ofstream(path) << name;
        return path;
    }
    // The stamp is taken now, so `target` must already be written. A later change to that file
    // makes the record stale, which is what the stamp check is tested with.
    json record(const std::string& source, const std::string& target) {
        return {{"source", source}, {"target", target}, {"destination", copies_}, {"stamp", KWCopyStamp(target)}};
    }
    std::vector<json> requests() {
        std::vector<json> found;
        std::error_code ec;
        // With the error code a missing folder gives an empty range instead of an exception, so
        // "nothing written yet" comes back as an empty list.
        for (const auto& entry : fs::directory_iterator(KWLightroomRoot() + "/Transfers", ec)) {
            const std::string name = entry.path().filename().string();
            // The suffix is 13 characters long and the name must be longer: "x.request.json"
            // counts, a bare ".request.json" doesn't.
            if (name.size() > 13 && name.compare(name.size() - 13, 13, ".request.json") == 0)
                found.push_back(KWReadTransfer(entry.path().string()));
        }
        return found;
    }

    kw_test::TempFolder folder_;
    std::string shoot_;
    std::string copies_;
    // Declared before the controller, which is built from it, so it is constructed first and
    // destroyed after it.
    FakeApplication application_;
    KWLightroomController controller_{application_};
    std::shared_ptr<NoLightroom> desktop_;
};

// Four records, two of which count: A and B. D lies outside the shoot folder and isn't in the
// copied set, and C's record names another destination.
TEST_F(LightroomControllerTest, onlyRecordsOfTheCopyFolderAndTheNamedFolderCount) {
    const std::string a = photo(shoot_, "A.JPG"), b = photo(shoot_, "B.JPG"), c = photo(shoot_, "C.JPG");
    const std::string elsewhere = photo(folder_.path(), "D.JPG");
    const std::string copyA = photo(copies_, "A.JPG"), copyB = photo(copies_, "B.JPG");
    const std::string copyD = photo(copies_, "D.JPG");
    application_.copyFolder = copies_;
    // C's target does lie in the copy folder and C is in the copied set, so nothing but the
    // destination field keeps it out of the count.
    json otherFolder = record(c, photo(copies_, "C.JPG"));
    otherFolder["destination"] = folder_.path() + "/old-copies";
    application_.records = {record(a, copyA), record(b, copyB), record(elsewhere, copyD), otherFolder};
    application_.copied = {a, b, c};

    EXPECT_EQ(controller_.copyCountForPaths({a, b, c, elsewhere}, shoot_), 2u);
    EXPECT_EQ(controller_.copyCountForPaths({a}, shoot_), 1u);
    // An empty folder name matches no photo; it doesn't mean "every folder".
    EXPECT_EQ(controller_.copyCountForPaths({a, b}, ""), 0u);
    // Not in the copied set any more: the count drops it, the stamp check still finds it.
    application_.copied = {a};
    EXPECT_EQ(controller_.copyCountForPaths({a, b}, shoot_), 1u);
    EXPECT_EQ(controller_.copiedPhotos({a, b}, shoot_, true).size(), 2u);
    // A copy changed since it was made no longer passes the stamp check.
    std::ofstream(copyB, std::ios::app) << "edited";
    const std::vector<json> verified = controller_.copiedPhotos({a, b}, shoot_, true);
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0]["target"], copyA);
    // A's copy still passes its stamp, but without a copy folder no record has a destination to
    // match.
    application_.copyFolder.reset();
    EXPECT_TRUE(controller_.copiedPhotos({a, b}, shoot_, true).empty());
}

TEST_F(LightroomControllerTest, aScopeWithNothingToSendWritesNoRequest) {
    const std::string a = photo(shoot_, "A.JPG");
    application_.copyFolder = copies_;
    // Two ways to have nothing to send: a photo that exists but has no copy record while copies
    // are asked for, and an empty list.
    controller_.add({a}, shoot_, true, false);
    controller_.add({}, shoot_, false, false);
    // Parentheses, not braces, pick the count constructor: the same notice twice, one for each
    // call.
    EXPECT_EQ(application_.notices, (std::vector<std::string>(
                                        2, "No available photographs in this selection. Choose another import scope.")));
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(desktop_, nullptr);
}

TEST_F(LightroomControllerTest, aFewPhotosGoDirectlyAndTheRunStartsOnTheGivenDesktop) {
    const std::string a = photo(shoot_, "A.JPG"), b = photo(shoot_, "B.JPG");
    application_.scope = {shoot_, {a, b}};
    controller_.add({a, b}, shoot_, false, false);
    const std::vector<json> written = requests();
    ASSERT_EQ(written.size(), 1u);
    // For a few photos the request holds the list itself, so its size can be checked without
    // opening another file.
    ASSERT_TRUE(written[0]["photos"].is_array());
    EXPECT_EQ(written[0]["photos"].size(), 2u);
    EXPECT_EQ(application_.notices, (std::vector<std::string>{"Adding 2 photographs to Lightroom Classic\u2026"}));
    ASSERT_NE(desktop_, nullptr);
    // The run has its own notices, apart from the application's. No Lightroom is found, so it says
    // the import is saved and then raises the alert, which the fake answers with -1.
    EXPECT_EQ(desktop_->notices,
              (std::vector<std::string>{"Import saved. Install or select Adobe Lightroom Classic to continue."}));
    EXPECT_EQ(desktop_->alerts, (std::vector<std::string>{"Lightroom Classic is required"}));

    // The request is still pending: resuming starts a new run on it.
    desktop_.reset();
    controller_.resumeImport();
    ASSERT_NE(desktop_, nullptr);
    EXPECT_EQ(desktop_->alerts, (std::vector<std::string>{"Lightroom Classic is required"}));
}

TEST_F(LightroomControllerTest, resumingWithNothingPendingSaysSo) {
    controller_.resumeImport();
    EXPECT_EQ(application_.notices, (std::vector<std::string>{"There is no pending Lightroom Classic import."}));
    EXPECT_EQ(desktop_, nullptr);
    // An https address is refused even though it names a JSON file.
    EXPECT_FALSE(controller_.openShare(QUrl("https://example.com/share.json")));
}

}  // namespace
