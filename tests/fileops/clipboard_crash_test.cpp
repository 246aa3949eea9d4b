// A paste killed at any point loses and overwrites nothing: a child process pastes (copies
// or cuts) photos through the file clipboard under ptrace and is killed right after its
// N-th file-changing system call, for N = 1, 2, ... until a run completes. After every kill
// each photo is whole at its source or its destination, and the next paste into the folder
// leaves no partial file behind. The finished run's calls are checked for the order in
// which data reaches the disk.

#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileTransfer.h"

#include "fileops_test_support.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWPasteboard.h"
#include "tests/core/kill_sweep.h"

#include <cstdlib>
#include <memory>
#include <set>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::read_file;
using fileops_test::TempFolder;

namespace {

struct PasteCase {
    const char* name;
    bool cut;
    bool acrossVolumes;
};

class ClipboardCrash : public testing::TestWithParam<PasteCase> {};

// Two photos over two copy blocks each, and a third one small.
const std::vector<std::pair<std::string, std::string>> kPhotos = {
    {"IMG_0001.CR3", std::string(3u << 20, 'r')},
    {"IMG_0001.JPG", std::string(1500000, 'j')},
    {"IMG_0002.JPG", "small"},
};

TEST_P(ClipboardCrash, aKilledPasteLosesNothingAndLeavesNoPartialFile) {
    if (GetParam().acrossVolumes && fileops_test::other_volume_base().empty())
        GTEST_SKIP() << "no second volume (a writable tmpfs at /dev/shm) to paste across";
    int completed = 0;
    for (int limit = 1; limit < 2000 && !completed; ++limit) {
        TempFolder source;
        std::unique_ptr<TempFolder> destinationFolder =
            GetParam().acrossVolumes ? std::make_unique<TempFolder>(fileops_test::other_volume_base())
                                     : std::make_unique<TempFolder>();
        const std::string destination = destinationFolder->path();
        std::vector<std::string> paths;
        for (const auto& [name, bytes] : kPhotos) paths.push_back(source.write(name, bytes));
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";

        kill_sweep::Trace trace;
        std::string list;
        for (const auto& path : paths) list += path + "\n";
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit,
            [&]() -> int {
                kill_sweep::exec_test("ClipboardCrashChild.DISABLED_paste",
                                      {{"KW_SWEEP_PATHS", list},
                                       {"KW_SWEEP_DESTINATION", destination},
                                       {"KW_SWEEP_CUT", GetParam().cut ? "1" : "0"}});
            },
            {.trace = &trace});
        if (testing::Test::HasFatalFailure()) return;

        // Every photo whole at its source, its destination or (a copy, or a cut across
        // volumes not finished) both; never torn under its own name.
        for (const auto& [name, bytes] : kPhotos) {
            const std::string from = source.path() + "/" + name;
            const std::string to = destination + "/" + name;
            const bool atSource = exists(from);
            const bool atDestination = exists(to);
            EXPECT_TRUE(atSource || atDestination) << name << " lost " << when;
            if (GetParam().cut && !GetParam().acrossVolumes) {
                EXPECT_FALSE(atSource && atDestination) << name << " twice " << when;
            }
            if (atSource) {
                EXPECT_EQ(read_file(from), bytes) << from << " " << when;
            }
            if (atDestination) {
                EXPECT_EQ(read_file(to), bytes) << to << " " << when;
            }
        }
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0) << "the uninterrupted paste failed";
            std::set<std::string> photos;
            for (const auto& [name, bytes] : kPhotos) photos.insert(source.path() + "/" + name);
            if (GetParam().cut && !GetParam().acrossVolumes) {
                // Renames within one volume move no data: nothing to flush, nothing removed.
                photos.clear();
            }
            kill_sweep::expect_durable(trace, photos, "\n", when);
            completed = limit;
        }

        // The next paste into that folder takes away what the killed one left.
        const std::string next = source.write("NEXT.JPG", "next");
        const KWFileTransferResult result = KWTransferFile(next, destination, false);
        EXPECT_FALSE(result.error) << result.error.value_or("") << " " << when;
        EXPECT_TRUE(names_with_prefix(destination, ".dorvik-transfer-").empty()) << when;
        if (testing::Test::HasFailure()) return;
    }
    RecordProperty("file_changes", completed - 1);
    EXPECT_GT(completed, 10) << "the sweep ended too early to have covered the steps";
}

// The child of the sweep, in a fresh program image: the clipboard pastes on its own queue.
TEST(ClipboardCrashChild, DISABLED_paste) {
    std::vector<std::string> paths;
    const std::string list = kill_sweep::child_setting("KW_SWEEP_PATHS");
    for (std::size_t from = 0, end; (end = list.find('\n', from)) != std::string::npos; from = end + 1)
        paths.push_back(list.substr(from, end - from));
    const bool cut = kill_sweep::child_setting("KW_SWEEP_CUT") == "1";
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped{main};
    KWMemoryPasteboard pasteboard;
    auto clipboard = std::make_unique<KWFileClipboard>(pasteboard);
    if (!clipboard->writePaths(paths, cut)) std::_Exit(2);
    clipboard->pasteInto(kill_sweep::child_setting("KW_SWEEP_DESTINATION"), false);
    if (!main.pumpUntil([&] { return !clipboard->running(); })) std::_Exit(3);
    const std::string expected = cut ? "Copied: 0 · Moved: 3" : "Copied: 3 · Moved: 0";
    std::_Exit(clipboard->status() == expected ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Points, ClipboardCrash,
                         testing::Values(PasteCase{"copyWithinOneVolume", false, false},
                                         PasteCase{"cutWithinOneVolume", true, false},
                                         PasteCase{"copyAcrossVolumes", false, true},
                                         PasteCase{"cutAcrossVolumes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
