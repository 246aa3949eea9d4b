// The copy queue's work: never overwriting, identical files, numbered names, a changing
// source, the folder made for the copy, and the history built from the outcomes.

#include "copying/KWCopyHistory.h"
#include "copying/KWOneKeyCopy.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"

#include "tests/core/kill_sweep.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so comparing it with expected bytes fails
// instead of throwing.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class OneKeyCopyTest : public ::testing::Test {
protected:
    // Runs before any copy in the test. Its work folder lies outside shoot_, so it adds nothing to
    // the folders whose entries are counted.
    void SetUp() override { kw_versions_start((work_ / "work").c_str()); }
    kw_test::TempFolder work_;
    kw_test::TempFolder shoot_;
};

// The statuses used throughout: 0 is a new copy, 1 means the photo is already there, 2 is a
// failure with a message. The JPEG is asked for, but its RAW partner is what gets copied.
TEST_F(OneKeyCopyTest, CopiesRawOfPairIntoNewFolderAndRecordsIt) {
    const std::string jpeg = shoot_.write("P1.JPG", "jpeg bytes");
    const std::string raw = shoot_.write("P1.CR2", std::string(300000, 'r'));
    const std::string folder = shoot_ / "Selected";

    const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(jpeg, folder, {jpeg, raw});
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(outcome.source, raw);
    EXPECT_EQ(outcome.finalPath, folder + "/P1.CR2");
    EXPECT_EQ(readAll(outcome.finalPath), readAll(raw));
    EXPECT_FALSE(outcome.stamp.is_null());

    std::vector<nlohmann::json> history;
    KWAddCopyRecord(history, KWCopyRecordFor(outcome, folder));
    EXPECT_TRUE(KWHasValidCopy(history, jpeg, folder));
    // One file was copied, yet both names of the pair count as copied, because the record carries
    // the aliases as well as the source.
    EXPECT_EQ(KWValidCopiedSources(history, folder), (std::set<std::string>{jpeg, raw}));
    // The destination is part of the match: a copy in Selected says nothing about Other.
    EXPECT_FALSE(KWHasValidCopy(history, jpeg, shoot_ / "Other"));
    // The same copy asked again replaces its record: one record per target.
    const KWOneKeyCopyOutcome again = KWRunOneKeyCopy(jpeg, folder, {jpeg, raw});
    EXPECT_EQ(again.status, 1);
    KWAddCopyRecord(history, KWCopyRecordFor(again, folder));
    EXPECT_EQ(history.size(), 1u);

    // A touched copy no longer counts.
    { std::ofstream(outcome.finalPath, std::ios::app) << "x"; }
    // The appended byte makes the file differ from the stamp in its record, so the record stays in
    // the history but no longer proves a copy.
    EXPECT_FALSE(KWHasValidCopy(history, jpeg, folder));
    EXPECT_TRUE(KWValidCopiedSources(history, folder).empty());
}

TEST_F(OneKeyCopyTest, NeverOverwrites) {
    const std::string photo = shoot_.write("N.jpg", "the photo");
    fs::create_directory(shoot_ / "out");
    // An identical file of the same name is reported, nothing new is written.
    const std::string same = shoot_.write("out/N.jpg", "the photo");
    KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, shoot_ / "out", {photo});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.finalPath, same);
    // Counting the entries also catches a numbered duplicate or a leftover staged file, which the
    // status alone would not show.
    EXPECT_EQ(std::distance(fs::directory_iterator(shoot_ / "out"), fs::directory_iterator()), 1);

    // A different file of the same name stays and the copy takes a numbered name.
    shoot_.write("out/N.jpg", "someone else's photo");
    outcome = KWRunOneKeyCopy(photo, shoot_ / "out", {photo});
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_NE(outcome.finalPath, same);
    EXPECT_EQ(readAll(same), "someone else's photo");
    EXPECT_EQ(readAll(outcome.finalPath), "the photo");
}

// Here the photo itself is what stands at the target. The status is 1 as for an identical copy,
// but the null stamp makes KWCopyRecordFor return null, so an original is never entered in the
// history as its own copy.
TEST_F(OneKeyCopyTest, PhotoInsideCopyFolderEarnsNoRecord) {
    fs::create_directory(shoot_ / "out");
    const std::string photo = shoot_.write("out/In.jpg", "inside");
    const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, shoot_ / "out", {photo});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.stamp.is_null());
    EXPECT_TRUE(KWCopyRecordFor(outcome, shoot_ / "out").is_null());
}

TEST_F(OneKeyCopyTest, FailedCopyRemovesFolderItMade) {
    // Does not exist beforehand, so its absence at the end shows that the failed copy left no
    // empty folder.
    const std::string folder = shoot_ / "planned";
    const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(shoot_ / "missing.jpg", folder, {});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_FALSE(outcome.message.empty());
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(OneKeyCopyTest, SourceChangingDuringCopyIsRefusedAndLeavesNothing) {
    // 64 MiB, to keep the copy reading long enough for the writer to append in the meantime.
    const std::string photo = shoot_.write("Busy.jpg", std::string(64 << 20, 'a'));
    const std::string folder = shoot_ / "out";
    fs::create_directory(folder);
    std::atomic<bool> done{false};
    // A writer keeps appending while the copy reads, as camera software or a sync tool would.
    std::thread writer([&] {
        while (!done) {
            // The temporary stream opens, appends and closes on each turn, so every append reaches
            // the file at once instead of waiting in a buffer.
            std::ofstream(photo, std::ios::app) << "more";
            std::this_thread::yield();
        }
    });
    const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, folder, {photo});
    // The writer is stopped and joined before anything is checked; destroying a thread that is
    // still joinable would end the whole process.
    done = true;
    writer.join();
    EXPECT_EQ(outcome.status, 2);
    // An empty folder means neither a finished copy nor a staged one was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
}

TEST_F(OneKeyCopyTest, LinkNamedLikeAPhotoIsRefusedAndNothingIsCopied) {
    kw_test::TempFolder elsewhere;
    const std::string secret = elsewhere.write("private.pdf", "%PDF private");
    // The link has a photo's name and its target lies in another folder, so following it would
    // publish a file that is no photo under a photo's name.
    const std::string link = shoot_ / "IMG_0100.JPG";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    const std::string folder = shoot_ / "Selected";

    const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(link, folder, {link});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.message, "Only regular files can be copied; symbolic links are not supported");
    EXPECT_TRUE(outcome.stamp.is_null());
    EXPECT_FALSE(fs::exists(folder)) << "the copy folder made for nothing is removed again";
}

// The source is replaced (or removed) under its name while the copy reads the old file:
// the copy must not be published as that photo. A watcher acts as soon as the staged copy
// appears; a run where the copy finished first proves nothing and is repeated.
TEST_F(OneKeyCopyTest, SourceReplacedOrRemovedDuringCopyIsRefusedAndLeavesNothing) {
    for (const bool remove : {false, true}) {
        bool raced = false;
        // Each attempt starts with new folders and files, because the swap uses up other.jpg or
        // removes the photo. The loop ends with the first run in which the swap came in time.
        for (int attempt = 0; attempt < 8 && !raced; ++attempt) {
            kw_test::TempFolder shoot;
            const std::string photo = shoot.write("Swap.jpg", std::string(96 << 20, 'a'));
            const std::string other = shoot.write("other.jpg", "another photo");
            const std::string folder = shoot / "out";
            fs::create_directory(folder);
            std::atomic<bool> done{false};
            std::atomic<bool> during{false};
            std::thread watcher([&] {
                while (!done) {
                    for (const auto& entry : fs::directory_iterator(folder)) {
                        // The staged copy's suffix is the signal that copying has begun; the
                        // watcher depends on that name.
                        if (entry.path().filename().string().ends_with(".partial")) {
                            // On POSIX, a file already open stays readable after its name is
                            // unlinked or renamed over. The copy can therefore read the old bytes
                            // in full without an error, and only a check of the name can reveal
                            // the swap.
                            if (remove) ::unlink(photo.c_str());
                            else ::rename(other.c_str(), photo.c_str());
                            // If the staged file is still there after the swap, the source changed
                            // before the copy took its final name. If it is gone, the run is not
                            // counted.
                            during = fs::exists(entry.path());
                            return;
                        }
                    }
                }
            });
            const KWOneKeyCopyOutcome outcome = KWRunOneKeyCopy(photo, folder, {photo});
            // Releases a watcher that never saw a staged file, so the join cannot hang.
            done = true;
            watcher.join();
            if (!during) continue;
            raced = true;
            EXPECT_EQ(outcome.status, 2) << (remove ? "removed" : "replaced");
            EXPECT_EQ(outcome.message, "The original changed while copying; please try again");
            EXPECT_TRUE(outcome.stamp.is_null());
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 0);
        }
        // Eight runs without a race would otherwise pass without having checked anything.
        if (!raced) ADD_FAILURE() << "the copy always finished before the watcher saw it";
    }
}

// The copy killed after each file-changing call in turn: the copy folder holds the whole
// copy under its name or nothing, never a torn file; what a killed copy left hidden goes
// with the next copy into the folder; and the finished copy's data was on disk before it
// took its name.
TEST_F(OneKeyCopyTest, aKilledCopyLeavesTheWholeCopyOrNothing) {
    const std::string bytes(3u << 20, 'r');
    const std::string photo = shoot_.write("IMG_0007.CR3", bytes);
    const std::string next = shoot_.write("IMG_0008.JPG", "next");
    int completed = 0;
    // The limit grows by one file change per run until a copy runs to its end; 500 only bounds the
    // sweep.
    for (int limit = 1; limit < 500 && !completed; ++limit) {
        // A fresh folder per limit, so each killed copy starts from nothing and no leftovers carry
        // over from the run before.
        kw_test::TempFolder copies;
        const std::string folder = copies / "Selected";
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit, [&] { return KWRunOneKeyCopy(photo, folder, {photo}).status == 0 ? 0 : 1; }, {.trace = &trace});
        // A fatal assertion inside run_until leaves only that function, so this test has to stop
        // itself.
        if (testing::Test::HasFatalFailure()) return;
        // The name may be missing after a kill, but if it exists the contents must be complete.
        if (fs::exists(folder + "/IMG_0007.CR3")) {
            EXPECT_EQ(readAll(folder + "/IMG_0007.CR3"), bytes) << when;
        }
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0);
            kill_sweep::expect_durable(trace, {}, "\n", when);
            // Ends the loop as well, since the condition tests completed.
            completed = limit;
        }
        // A copy killed early may not have made the folder yet. Otherwise a different photo is
        // copied in, which must succeed and clear away the staged file of the killed copy.
        if (fs::exists(folder)) {
            EXPECT_EQ(KWRunOneKeyCopy(next, folder, {next}).status, 0) << when;
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_FALSE(entry.path().filename().string().ends_with(".partial")) << entry.path() << " " << when;
        }
        // Stops at the first failing limit, so the report names one step instead of repeating
        // itself for every later one.
        if (testing::Test::HasFailure()) return;
    }
    // Finishing at limit 5 means the copy was killed after changes 1, 2, 3 and 4 first; anything
    // shorter is treated as a broken sweep.
    EXPECT_GT(completed, 4) << "the sweep ended too early to have covered the steps";
}

TEST(CopyHistory, RenamedTargetKeepsItsRecordOnlyWhileTheSameFile) {
    kw_test::TempFolder folder;
    const std::string target = folder.write("copy.jpg", "c");
    // The stamp is taken before the rename and must still match afterwards, since the record is
    // expected to stay valid under the new name.
    nlohmann::json record = {{"target", target}, {"source", "/s/a.jpg"}, {"aliases", {"/s/a.jpg"}},
                             {"destination", folder.path()}, {"stamp", KWCopyStamp(target)}};
    fs::rename(target, folder / "renamed.jpg");
    // One map carries both kinds of rename: the copy's own path and the original's, which is
    // replaced in source and in aliases.
    const auto remapped = KWRemapCopyRecords({record}, {{target, folder / "renamed.jpg"}, {"/s/a.jpg", "/t/a.jpg"}});
    ASSERT_EQ(remapped.size(), 1u);
    EXPECT_EQ(remapped[0]["target"], folder / "renamed.jpg");
    EXPECT_EQ(remapped[0]["source"], "/t/a.jpg");
    EXPECT_EQ(remapped[0]["aliases"], nlohmann::json({"/t/a.jpg"}));
    EXPECT_TRUE(KWHasValidCopy(remapped, "/t/a.jpg", folder.path()));
}

TEST(CopyHistory, NewestRecordIsChosenForUndoWhateverItsStamp) {
    const std::vector<nlohmann::json> records = {
        {{"target", "/c/1"}, {"source", "/s/a"}, {"destination", "/c"}, {"stamp", nlohmann::json::object()}},
        {{"target", "/c/2"}, {"source", "/s/a"}, {"destination", "/c"}, {"stamp", nlohmann::json::object()}},
        {{"target", "/d/3"}, {"source", "/s/a"}, {"destination", "/d"}, {"stamp", nlohmann::json::object()}}};
    // Position decides what is newest. Records 0 and 1 both match the source and folder, and the
    // later one wins; record 2 is later still but belongs to /d. The empty stamps play no part.
    EXPECT_EQ(KWNewestCopyRecord(records, "/s/a", "/c"), 1u);
    EXPECT_EQ(KWNewestCopyRecord(records, "/s/b", "/c"), std::nullopt);
}

TEST(CopyDestinations, RememberedPerFolderWithinLimit) {
    kw_test::TempFolder root;
    kw::MemoryDefaults defaults;
    nlohmann::json many = nlohmann::json::object();
    // The numbers run from 1000 to 1249, all four digits, so their order as strings equals their
    // order as numbers. That makes /a/1000 the smallest of the 250 keys.
    for (int i = 0; i < 250; ++i) many["/a/" + std::to_string(1000 + i)] = "/x";
    defaults.setObject("copyDestinationsByFolder", many);

    fs::create_directory(root / "copies");
    fs::create_directory(root / "shoot");
    // The destination comes first, then the folder it is remembered for. This is the 251st key, so
    // one has to go to keep the size at 250.
    KWRememberCopyDestination(defaults, root / "copies", root / "shoot");
    const nlohmann::json stored = defaults.objectForKey("copyDestinationsByFolder");
    EXPECT_EQ(stored.size(), 250u);
    EXPECT_FALSE(stored.contains("/a/1000"));  // the smallest key went
    EXPECT_TRUE(stored.contains(root / "shoot"));
    EXPECT_EQ(KWRememberedCopyDestination(defaults, root / "shoot"), root / "copies");

    // Gone, or the source folder itself: not restored.
    KWRememberCopyDestination(defaults, root / "shoot", root / "shoot");
    EXPECT_EQ(KWRememberedCopyDestination(defaults, root / "shoot"), std::nullopt);
    // This folder was never created, so the remembered path is refused when it is read back.
    KWRememberCopyDestination(defaults, root / "gone", root / "shoot");
    EXPECT_EQ(KWRememberedCopyDestination(defaults, root / "shoot"), std::nullopt);
}

}  // namespace
