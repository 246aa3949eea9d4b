// A whole export run: numbering from the output folder, never overwriting, cancelling,
// the worker count and the memory the photos hold at once.

#include "export/KWBatchJob.h"

#include "platform/foundation/main_queue.h"
#include "tests/platform/imaging/codec_writers.h"
#include "tests/core/kill_sweep.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "viewer/KWDecodeBudget.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;
using kw_test::TempFolder;
namespace test = kw::imaging::test;
constexpr std::uint64_t kMiB = 1024ull * 1024ull;

void save(const std::string& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

std::vector<std::string> photos(const std::string& folder, int count, int side = 64, const char* stem = "IMG_") {
    const QByteArray jpeg = test::encodeJpeg(test::gradient(side, side * 2 / 3));
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        paths.push_back(folder + "/" + stem + std::to_string(i) + ".JPG");
        save(paths.back(), jpeg);
    }
    return paths;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) text += path + "\n";
    return text;
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

class BatchRun : public testing::Test {
protected:
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scope{main};
    TempFolder folder;

    std::shared_ptr<KWBatchJob> job(std::vector<std::string> paths, KWResizeOptions recipe) {
        auto made = std::make_shared<KWBatchJob>();
        made->paths = std::move(paths);
        made->options = std::move(recipe);
        made->processors = 4;
        return made;
    }

    void run(KWBatchJob& j) {
        j.start();
        ASSERT_TRUE(main.pumpUntil([&] { return !j.running.load(); }));
    }

    static KWResizeOptions small(bool rename = false) {
        KWResizeOptions recipe;
        recipe.pixels = 32;
        recipe.rename = rename;
        recipe.copyMetadata = false;
        return recipe;
    }
};

TEST_F(BatchRun, continuesTheNumberingOfTheOutputFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        std::uint64_t start;
        int photos;
        std::vector<std::string> added;
    } cases[] = {
        {"afterTheExisting", {"Photo_0001.jpg", "Photo_0012.jpg"}, 1, 5,
         {"Photo_0013.jpg", "Photo_0014.jpg", "Photo_0015.jpg", "Photo_0016.jpg", "Photo_0017.jpg"}},
        {"fromTheStartNumber", {}, 100, 3, {"Photo_100.jpg", "Photo_101.jpg", "Photo_102.jpg"}},
    };
    for (const auto& c : cases) {
        TempFolder shoot;
        const auto paths = photos(shoot.path(), c.photos);
        const std::string output = shoot.path() + "/output";
        if (!c.existing.empty()) ::mkdir(output.c_str(), 0755);
        for (const auto& name : c.existing) save(output + "/" + name, "x");
        auto recipe = small(true);
        recipe.startNumber = c.start;
        auto j = job(paths, recipe);
        run(*j);
        EXPECT_TRUE(j->errors.empty()) << c.name << ": " << (j->errors.empty() ? "" : j->errors[0]);
        auto expected = c.existing;
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names(output), expected) << c.name;
        EXPECT_EQ(j->succeeded, static_cast<std::uint64_t>(c.photos)) << c.name;
        EXPECT_EQ(j->outputs.size(), c.added.size()) << c.name;
    }
}

TEST_F(BatchRun, neverOverwritesAndNumbersEachFolderOnItsOwn) {
    const std::string a = folder.path() + "/a", b = folder.path() + "/b";
    fs::create_directories(a);
    fs::create_directories(b);
    auto paths = photos(a, 1);
    const auto more = photos(b, 1);
    paths.insert(paths.end(), more.begin(), more.end());
    run(*job(paths, small(true)));
    EXPECT_EQ(names(a + "/output"), (std::vector<std::string>{"Photo_1.jpg"}));
    EXPECT_EQ(names(b + "/output"), (std::vector<std::string>{"Photo_1.jpg"}));

    // Same names from two sources, then the same run again: every file stays, new ones
    // take the next free "_n" name.
    const std::string c = folder.path() + "/c";
    fs::create_directories(c);
    const QByteArray jpeg = test::encodeJpeg(test::gradient(40, 30));
    save(c + "/IMG_1.JPG", jpeg);
    save(c + "/IMG_1.PNG", jpeg);
    run(*job({c + "/IMG_1.JPG", c + "/IMG_1.PNG"}, small()));
    run(*job({c + "/IMG_1.JPG"}, small()));
    EXPECT_EQ(names(c + "/output"), (std::vector<std::string>{"IMG_1.jpg", "IMG_1_2.jpg", "IMG_1_3.jpg"}));
}

TEST_F(BatchRun, numberedPublishMovesBehindAForeignFile) {
    const std::string output = folder.path() + "/out";
    fs::create_directories(output);
    KWBatchJob j;
    j.options = small(true);
    KWBatchSequence sequence;
    sequence.sequence.lastNumber = 3;
    save(output + "/Photo_3.jpg", "foreign");
    const std::string temporary = output + "/.kestrunel-resize-x.partial";
    save(temporary, "ours");
    std::string error;
    EXPECT_EQ(j.publishNumbered(temporary, output, 3, sequence, error), output + "/Photo_4.jpg");
    EXPECT_EQ(sequence.sequence.lastNumber, 4u);
    std::ifstream foreign(output + "/Photo_3.jpg");
    std::string kept;
    foreign >> kept;
    EXPECT_EQ(kept, "foreign");
}

TEST_F(BatchRun, reportsEachFailedPhotoAndARefusedRecipe) {
    auto paths = photos(folder.path(), 2);
    save(folder.path() + "/broken.jpg", "not a jpeg");
    paths.insert(paths.begin() + 1, folder.path() + "/broken.jpg");
    auto j = job(paths, small());
    run(*j);
    EXPECT_EQ(j->completed, 3u);
    EXPECT_EQ(j->succeeded, 2u);
    ASSERT_EQ(j->errors.size(), 1u);
    EXPECT_EQ(j->errors[0].rfind("broken.jpg: ", 0), 0u) << j->errors[0];

    auto recipe = small(true);
    recipe.prefix = ".x";
    auto refused = job(photos(folder.path(), 1, 64, "R"), recipe);
    refused->start();
    EXPECT_FALSE(refused->running.load());
    EXPECT_EQ(refused->errors, (std::vector<std::string>{"Use a filename prefix without /, \\, : or a leading dot."}));
}

TEST_F(BatchRun, tellsAPhotoDeletedSinceItWasQueuedFromOneThatDoesNotDecode) {
    auto paths = photos(folder.path(), 3);
    save(folder.path() + "/broken.jpg", "not a jpeg");
    paths.push_back(folder.path() + "/broken.jpg");
    fs::remove(paths[1]);
    auto j = job(paths, small());
    run(*j);
    EXPECT_EQ(j->succeeded, 2u);
    std::vector<std::string> errors = j->errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, (std::vector<std::string>{"IMG_2.JPG: This original file is no longer available.",
                                                "broken.jpg: Cannot decode the image."}));
}

// The first export into a folder takes away the partial files killed pastes and exports
// left there, and those of earlier versions without a process id, never one that this
// process may still be writing.
TEST_F(BatchRun, removesPartialCopiesOfKilledPastesFromTheOutputFolder) {
    const auto paths = photos(folder.path(), 1);
    const std::string output = folder.path() + "/output";
    fs::create_directory(output);
    const pid_t gone = [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return pid;
    }();
    const std::string stale =
        output + "/.dorvik-transfer-" + std::to_string(gone) + "-0a1b2c3d-0000-4000-8000-00000000abcd.partial";
    save(stale, "left by a killed paste");
    const std::string uuid = "-0a1b2c3d-0000-4000-8000-00000000abce.partial";
    save(output + "/.kestrunel-resize-" + std::to_string(gone) + uuid, "left by a killed export");
    save(output + "/.kestrunel-resize" + uuid, "left by an earlier version");
    const std::string live = ".kestrunel-resize-" + std::to_string(::getpid()) + uuid;
    save(output + "/" + live, "being written");
    run(*job(paths, small()));
    EXPECT_EQ(names(output), (std::vector<std::string>{live, "IMG_1.jpg"}));
}

// Run without the right to write (root may write anywhere): a folder that takes no files is
// named as read-only, never reported as a full disk.
TEST_F(BatchRun, aReadOnlyOutputFolderIsSaidToBeReadOnly) {
    const auto paths = photos(folder.path(), 2);
    const std::string output = folder.path() + "/Locked";
    fs::create_directory(output);
    ::chmod(folder.path().c_str(), 0755);
    for (const auto& path : paths) ::chmod(path.c_str(), 0644);
    ::chmod(output.c_str(), 0555);
    auto recipe = small();
    recipe.outputFolder = output;
    const int code = kw_test::run_in_child(
        [&]() -> int {
            kill_sweep::exec_test("BatchRun.DISABLED_child", {{"KW_SWEEP_PATHS", lines(paths)},
                                                              {"KW_SWEEP_OUTPUT", output},
                                                              {"KW_SWEEP_EXPECT", "read-only"}});
        },
        true);
    EXPECT_EQ(code, 0) << "1: an export was written, 4: other errors than read-only";
    EXPECT_TRUE(names(output).empty());
}

// A batch export killed after each file-changing call in turn: the output folder holds
// only whole exports under their final names (a temporary may stay hidden), the photos are
// untouched, and in the finished run every export's data was on disk before its name.
TEST_F(BatchRun, aKilledExportLeavesOnlyWholeFiles) {
    const auto paths = photos(folder.path(), 3, 400);
    std::map<std::string, std::string> originals;
    for (const auto& path : paths) originals[path] = read_bytes(path);
    const std::string output = folder.path() + "/output";
    int completed = 0;
    for (int limit = 1; limit < 1000 && !completed; ++limit) {
        fs::remove_all(output);
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit,
            [&]() -> int { kill_sweep::exec_test("BatchRun.DISABLED_child", {{"KW_SWEEP_PATHS", lines(paths)}}); },
            {.trace = &trace});
        if (testing::Test::HasFatalFailure()) return;
        for (const auto& name : names(output)) {
            if (name.front() == '.') continue;
            const std::string bytes = read_bytes(output + "/" + name);
            EXPECT_TRUE(bytes.size() > 4 && bytes.compare(0, 2, "\xFF\xD8") == 0 &&
                        bytes.compare(bytes.size() - 2, 2, "\xFF\xD9") == 0)
                << name << " is not a whole JPEG " << when;
        }
        for (const auto& [path, bytes] : originals) EXPECT_EQ(read_bytes(path), bytes) << path << " " << when;
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0);
            EXPECT_EQ(names(output).size(), 3u);
            kill_sweep::expect_durable(trace, {}, "\n", when);
            completed = limit;
        }
        if (testing::Test::HasFailure()) return;
    }
    EXPECT_GT(completed, 6) << "the sweep ended too early to have covered the steps";
}

// The child of the sweeps above, in a fresh program image (the job runs on queues): exports
// the listed photos with the small recipe, into KW_SWEEP_OUTPUT when set, and ends with 0
// when every photo was exported, or with KW_SWEEP_EXPECT "read-only" when every photo
// failed with the read-only message.
TEST_F(BatchRun, DISABLED_child) {
    std::vector<std::string> paths;
    const std::string list = kill_sweep::child_setting("KW_SWEEP_PATHS");
    for (std::size_t from = 0, end; (end = list.find('\n', from)) != std::string::npos; from = end + 1)
        paths.push_back(list.substr(from, end - from));
    auto recipe = small();
    const std::string output = kill_sweep::child_setting("KW_SWEEP_OUTPUT");
    if (!output.empty()) recipe.outputFolder = output;
    auto j = job(paths, recipe);
    j->start();
    if (!main.pumpUntil([&] { return !j->running.load(); })) std::_Exit(3);
    if (kill_sweep::child_setting("KW_SWEEP_EXPECT") != "read-only") std::_Exit(j->succeeded == paths.size() ? 0 : 1);
    if (j->succeeded != 0) std::_Exit(1);
    const std::string expected = "The output folder is read-only: " + output + ". Choose another destination.";
    for (const auto& error : j->errors)
        if (error.find(expected) == std::string::npos) std::_Exit(4);
    std::_Exit(j->errors.size() == paths.size() ? 0 : 4);
}

TEST_F(BatchRun, cancelLeavesWholeFilesOnlyAndRemovesFoldersLeftEmpty) {
    // Cancelled before any photo ran: the output folder the run made stays empty and goes.
    const auto paths = photos(folder.path(), 6, 1200);
    auto j = job(paths, small());
    j->start();
    j->cancel();
    ASSERT_TRUE(main.pumpUntil([&] { return !j->running.load(); }));
    EXPECT_FALSE(fs::exists(folder.path() + "/output"));
    EXPECT_TRUE(j->errors.empty());

    // Cancelled in the middle: whatever is there is published and whole, no temporary.
    auto k = job(paths, small());
    k->start();
    ASSERT_TRUE(main.pumpUntil([&] { return k->completed >= 1 || !k->running.load(); }));
    k->cancel();
    ASSERT_TRUE(main.pumpUntil([&] { return !k->running.load(); }));
    EXPECT_TRUE(k->errors.empty());
    for (const auto& name : names(folder.path() + "/output")) {
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        EXPECT_EQ(name.find(".kestrunel"), std::string::npos) << name;
    }
    EXPECT_EQ(names(folder.path() + "/output").size(), k->succeeded);
}

TEST_F(BatchRun, keepsAFolderAnotherPhotoWroteIntoWhenOneFails) {
    // One photo fails after the run made the shared output folder; the other photo's file
    // must stay, so the folder is not removed under it.
    auto paths = photos(folder.path(), 1);
    save(folder.path() + "/broken.jpg", "not a jpeg");
    paths.insert(paths.begin(), folder.path() + "/broken.jpg");
    auto j = job(paths, small());
    run(*j);
    EXPECT_EQ(names(folder.path() + "/output"), (std::vector<std::string>{"IMG_1.jpg"}));

    // Every photo failed: the folder the run made stayed empty and is gone again.
    TempFolder other;
    save(other.path() + "/broken.jpg", "not a jpeg");
    run(*job({other.path() + "/broken.jpg"}, small()));
    EXPECT_FALSE(fs::exists(other.path() + "/output"));
}

TEST_F(BatchRun, heldTicketsStayWithinTheBudget) {
    // Large photos against a budget that fits two estimates: never more held at once.
    const auto paths = photos(folder.path(), 8, 3000);
    KWDecodeBudget budget(2 * 160 * kMiB);
    auto j = job(paths, small());
    j->processors = 8;
    j->budget = &budget;
    run(*j);
    EXPECT_EQ(j->succeeded, 8u);
    EXPECT_GT(j->estimate, 128 * kMiB);
    EXPECT_GE(j->peakTicketBytes(), j->estimate);
    EXPECT_LE(j->peakTicketBytes(), budget.limit());
    EXPECT_EQ(budget.used(), 0u);
}

TEST(BatchWorkers, boundByProcessorsAndMemory) {
    constexpr std::uint64_t GiB = 1024 * kMiB;
    struct Case {
        unsigned processors;
        std::uint64_t budget, estimate;
        unsigned workers;
    } cases[] = {
        {2, 64 * GiB, 200 * kMiB, 1},
        {1, 64 * GiB, 200 * kMiB, 1},
        {10, 16 * GiB, 432791552, 9},      // a quarter of 64 GiB, 5472 x 3648 sources
        {10, 1 * GiB, 432791552, 2},
        {10, 100 * kMiB, 432791552, 1},    // the budget counts as at least 256 MiB
    };
    for (const auto& c : cases)
        EXPECT_EQ(KWExportWorkers(c.processors, c.budget, c.estimate), c.workers) << c.processors << " " << c.budget;
    EXPECT_EQ(KWBatchWorkers(8, 1 * GiB, 1), 7u);  // per item at least 128 MiB
    EXPECT_EQ(KWBatchWorkers(8, 512 * kMiB, 256 * kMiB), 2u);

    KWResizeOptions recipe;
    EXPECT_EQ(KWExportEstimate(5472, 3648, 1, recipe), 432791552u);
    EXPECT_EQ(KWExportEstimate(1000000, 10, 1, recipe), std::nullopt);
    EXPECT_EQ(KWExportMemoryBudget(64 * GiB, std::nullopt), 16 * GiB);
    EXPECT_EQ(KWExportMemoryBudget(64 * GiB, 8 * GiB), 4 * GiB);
    EXPECT_EQ(KWFreeAndInactiveMemory("MemTotal: 100 kB\nMemFree:  3 kB\nInactive:   5 kB\n"), 8u * 1024u);
    EXPECT_EQ(KWFreeAndInactiveMemory("MemFree: 3 kB\n"), std::nullopt);
}

}  // namespace
