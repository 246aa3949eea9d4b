// A transfer killed at any point loses and overwrites nothing: a child process runs the
// move (or the undo) under ptrace and is killed with SIGKILL right after its N-th
// file-changing system call returned, for N = 1, 2, ... until a run completes. After every
// kill the parent checks that no photo is lost, then recovers with an undo or with the next
// transfer and checks that each photo exists exactly once, byte for byte, at its source or
// at its destination.

#include "core/transfer.h"

#include "tests/core/kill_sweep.h"
#include "tests/core/transfer_support.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using kill_sweep::run_until;
using kill_sweep::Traced;
using transfer_test::content;
using transfer_test::exists;
using transfer_test::make_folder;
using transfer_test::names_in;
using transfer_test::read_file;
using transfer_test::TempFolder;
using transfer_test::write_file;

enum class Volume { same, across };
enum class Interrupted { move, undo };
enum class Recovery { undo, next_move };

struct CrashCase {
    const char* name;
    Volume volume;
    Interrupted interrupted;
    Recovery recovery;
    /// The interrupted run finds no exclusive rename (renameat2 refused with EINVAL) and
    /// publishes by link and unlink.
    bool without_exclusive_rename = false;
    /// The raw file is several MB (a copy of hundreds of blocks), swept at every 23rd point.
    bool several_mb = false;
};

// One photo file of the fixture and the two places it may be.
struct Tracked {
    std::string source;
    std::string destination;
    std::string bytes;
};

class TransferCrash : public testing::TestWithParam<CrashCase> {
protected:
    // A fresh scene: an earlier completed move, the files to move, a file in the way of
    // nothing that must stay untouched.
    struct Scene {
        std::unique_ptr<TempFolder> root;
        std::unique_ptr<TempFolder> far;
        std::string work, source, destination, plan, sources;
        std::vector<Tracked> files;
        Tracked earlier;
        std::string keep;

        std::optional<std::string> run(std::string_view action, const std::string& srcs,
                                       const std::string& dest, const std::string& text,
                                       std::string* error = nullptr) {
            transfer::Request request{work, srcs, dest, action, text, nullptr};
            auto result = transfer::run(request);
            if (result) return *result;
            if (error) *error = result.error().message;
            return std::nullopt;
        }
    };

    std::optional<Scene> make_scene() {
        Scene scene;
        scene.root = std::make_unique<TempFolder>();
        const std::string& root = scene.root->path();
        scene.work = root + "/work";
        scene.source = root + "/src";
        make_folder(scene.work);
        make_folder(scene.source);
        make_folder(root + "/old");
        make_folder(root + "/old-target");
        if (GetParam().volume == Volume::across) {
            auto other = transfer_test::other_volume();
            if (!other) return std::nullopt;
            scene.far = std::make_unique<TempFolder>(*other);
            scene.destination = scene.far->path();
        } else {
            scene.destination = root + "/dst";
            make_folder(scene.destination);
        }

        // The earlier move leaves a completed journal (and receipts) for the new move to
        // set aside.
        scene.earlier = {root + "/old/OLD.JPG", root + "/old-target/OLD.JPG", content("old", 9000)};
        write_file(scene.earlier.source, scene.earlier.bytes);
        std::string plan = *scene.run("review", scene.earlier.source, root + "/old-target", "");
        EXPECT_EQ(scene.run("move", scene.earlier.source, root + "/old-target", plan), "Files moved.");

        // Sizes over two copy blocks, so that a copy can be cut between writes.
        for (const char* name : {"IMG_1.CR2", "IMG_1.JPG", "IMG_2.CR2", "IMG_3.JPG", "IMG_3.xmp"}) {
            const bool large = GetParam().several_mb && std::string_view(name) == "IMG_1.CR2";
            Tracked file{scene.source + "/" + name, scene.destination + "/" + name,
                         content(name, large ? 6u << 20 : 17000)};
            write_file(file.source, file.bytes);
            scene.files.push_back(std::move(file));
        }
        scene.keep = scene.destination + "/KEEP.JPG";
        write_file(scene.keep, "keep");
        scene.sources =
            scene.source + "/IMG_1.CR2\n" + scene.source + "/IMG_2.CR2\n" + scene.source + "/IMG_3.JPG";
        scene.plan = *scene.run("review", scene.sources, scene.destination, "");
        return scene;
    }

    // Every photo is at its source or its destination (at both only when `both_allowed`:
    // a copy across volumes not yet removed), byte for byte; nothing else appeared and the
    // bystander is untouched.
    void expect_each_once(const Scene& scene, bool both_allowed, const std::string& when) {
        std::vector<Tracked> all = scene.files;
        all.push_back(scene.earlier);
        for (const auto& file : all) {
            const bool at_source = exists(file.source);
            const bool at_destination = exists(file.destination);
            EXPECT_TRUE(at_source || at_destination) << file.source << " lost " << when;
            if (!both_allowed) {
                EXPECT_FALSE(at_source && at_destination) << file.source << " twice " << when;
            }
            if (at_source) {
                EXPECT_EQ(read_file(file.source), file.bytes) << file.source << " " << when;
            }
            if (at_destination) {
                EXPECT_EQ(read_file(file.destination), file.bytes) << file.destination << " " << when;
            }
        }
        EXPECT_EQ(read_file(scene.keep), "keep") << when;
        std::set<std::string> expected_names = {"KEEP.JPG", "NEXT.JPG"};
        for (const auto& file : scene.files)
            expected_names.insert(file.destination.substr(scene.destination.size() + 1));
        for (const auto& name : names_in(scene.destination))
            EXPECT_TRUE(expected_names.contains(name)) << "unexpected " << name << " " << when;
    }

    // Every photo of the interrupted transfer back at its source, exactly once.
    void expect_all_at_source(const Scene& scene, const std::string& when) {
        for (const auto& file : scene.files) {
            EXPECT_EQ(read_file(file.source), file.bytes) << file.source << " " << when;
            EXPECT_FALSE(exists(file.destination)) << file.destination << " " << when;
        }
    }

    void recover(Scene& scene, const std::string& when) {
        if (GetParam().recovery == Recovery::next_move) {
            const std::string next = scene.root->path() + "/next";
            make_folder(next);
            write_file(next + "/NEXT.JPG", "next");
            std::string error;
            auto plan = scene.run("review", next + "/NEXT.JPG", scene.destination, "", &error);
            ASSERT_TRUE(plan) << error << " " << when;
            auto moved = scene.run("move", next + "/NEXT.JPG", scene.destination, *plan, &error);
            if (moved) {
                EXPECT_EQ(*moved, "Files moved.");
                EXPECT_EQ(read_file(scene.destination + "/NEXT.JPG"), "next");
                expect_each_once(scene, false, when + " after the next move");
                return;
            }
            EXPECT_EQ(error, "Previous move incomplete or changed. Review Undo Move first.") << when;
            EXPECT_TRUE(exists(next + "/NEXT.JPG"));
        }
        std::string error;
        auto journal = scene.run("reviewUndo", "", "", "", &error);
        if (!journal) {
            // Killed before its journal existed (and after the earlier one was set aside):
            // the move had not touched a file.
            EXPECT_EQ(error, "No move journal available.") << when;
            expect_all_at_source(scene, when);
        } else {
            // The journal may still be the earlier move's when the kill came before the new
            // one was written; the interrupted files are back at their sources either way.
            auto undone = scene.run("undo", "", "", *journal, &error);
            EXPECT_TRUE(undone) << error << " " << when;
            expect_all_at_source(scene, when + " after undo");
        }
        expect_each_once(scene, false, when + " after recovery");
        // Nothing half-written survives a finished recovery, hidden names included.
        for (const auto& folder : {scene.source, scene.destination, scene.work})
            for (const auto& name : names_in(folder, true))
                EXPECT_FALSE(name.ends_with(".partial")) << folder << "/" << name << " " << when;
    }
};

TEST_P(TransferCrash, noPhotoIsLostWhereverTheTransferStops) {
    if (GetParam().without_exclusive_rename && !kill_sweep::kCanRefuseRename)
        GTEST_SKIP() << "renameat2 can be refused on x86-64 only";
    int completed_at = 0;
    const int stride = GetParam().several_mb ? 23 : 1;
    for (int limit = 1; limit < 5000 && !completed_at; limit += stride) {
        auto scene = make_scene();
        if (!scene) GTEST_SKIP() << "no second volume (tmpfs) to move across";
        const std::string when = "(killed after file change " + std::to_string(limit) + ")";

        if (GetParam().interrupted == Interrupted::undo) {
            ASSERT_EQ(scene->run("move", scene->sources, scene->destination, scene->plan),
                      "Files moved.");
        }
        kill_sweep::Trace trace;
        Traced traced = run_until(
            limit,
            [&] {
                if (GetParam().interrupted == Interrupted::move)
                    return scene->run("move", scene->sources, scene->destination, scene->plan) ? 0 : 1;
                auto journal = scene->run("reviewUndo", "", "", "");
                return journal && scene->run("undo", "", "", *journal) ? 0 : 1;
            },
            {.trace = &trace, .refuse_exclusive_rename = GetParam().without_exclusive_rename});
        if (testing::Test::HasFatalFailure()) return;
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0) << "the uninterrupted transfer failed";
            completed_at = limit;
            // Power loss keeps no page cache: what a removal relies on must be on disk first.
            // (A link and an unlink within one volume move no data: nothing to flush.)
            std::set<std::string> photos;
            if (GetParam().without_exclusive_rename) photos.clear(), trace.clear();
            for (const auto& file : scene->files) photos.insert({file.source, file.destination});
            for (const auto& fault : kill_sweep::durability_faults(trace, photos, "photo-move-v1.tsv"))
                ADD_FAILURE() << fault;
            if (!GetParam().without_exclusive_rename)
                EXPECT_GT(trace.size(), 10u) << "the trace recorded the transfer's calls";
        }
        // Across volumes a copy may wait for its source's removal; by link, within one
        // volume too, one file under both names.
        expect_each_once(*scene, GetParam().volume == Volume::across || GetParam().without_exclusive_rename, when);
        recover(*scene, when);
        if (testing::Test::HasFailure()) return;
    }
    RecordProperty("file_changes", completed_at - 1);
    // The sweep went through every step of the transfer: each file needs several changes.
    EXPECT_GT(completed_at, 10) << "the sweep ended too early to have covered the steps";
}

// A second crash, during the recovery: for each point where the move stops (every
// `stride`-th), the undo that recovers it is itself killed at each of its own steps, and
// then recovered once more.
class TransferCrashTwice : public TransferCrash {};

TEST_P(TransferCrashTwice, aKilledRecoveryIsRecoveredAgain) {
    const int stride = GetParam().volume == Volume::across ? 11 : 1;
    bool move_completed = false;
    int recoveries = 0;
    for (int first = 1; first < 5000 && !move_completed; first += stride) {
        bool recovery_completed = false;
        for (int second = 1; second < 5000 && !recovery_completed; ++second) {
            auto scene = make_scene();
            if (!scene) GTEST_SKIP() << "no second volume (tmpfs) to move across";
            const std::string when = "(move killed after file change " + std::to_string(first) +
                                     ", its undo after " + std::to_string(second) + ")";
            Traced moved = run_until(first, [&] {
                return scene->run("move", scene->sources, scene->destination, scene->plan) ? 0 : 1;
            });
            if (moved.finished) {
                move_completed = true;
                break;
            }
            Traced undone = run_until(second, [&] {
                auto journal = scene->run("reviewUndo", "", "", "");
                return journal && scene->run("undo", "", "", *journal) ? 0 : 1;
            });
            if (testing::Test::HasFatalFailure()) return;
            recovery_completed = undone.finished;
            ++recoveries;
            expect_each_once(*scene, GetParam().volume == Volume::across, when);
            recover(*scene, when);
            if (testing::Test::HasFailure()) return;
        }
    }
    EXPECT_TRUE(move_completed);
    EXPECT_GT(recoveries, 10) << "the sweep ended too early to have covered the recovery";
}

INSTANTIATE_TEST_SUITE_P(
    Points, TransferCrashTwice,
    testing::Values(CrashCase{"moveWithinOneVolumeThenUndo", Volume::same, Interrupted::move, Recovery::undo},
                    CrashCase{"moveAcrossVolumesThenUndo", Volume::across, Interrupted::move, Recovery::undo}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Points, TransferCrash,
    testing::Values(
        CrashCase{"moveWithinOneVolumeThenUndo", Volume::same, Interrupted::move, Recovery::undo},
        CrashCase{"moveWithinOneVolumeThenNextMove", Volume::same, Interrupted::move,
                  Recovery::next_move},
        CrashCase{"moveAcrossVolumesThenUndo", Volume::across, Interrupted::move, Recovery::undo},
        CrashCase{"moveAcrossVolumesThenNextMove", Volume::across, Interrupted::move,
                  Recovery::next_move},
        CrashCase{"undoWithinOneVolumeThenUndo", Volume::same, Interrupted::undo, Recovery::undo},
        CrashCase{"undoAcrossVolumesThenUndo", Volume::across, Interrupted::undo, Recovery::undo},
        CrashCase{"moveByLinkWithinOneVolumeThenUndo", Volume::same, Interrupted::move, Recovery::undo, true},
        CrashCase{"moveByLinkWithinOneVolumeThenNextMove", Volume::same, Interrupted::move, Recovery::next_move,
                  true},
        CrashCase{"moveByLinkAcrossVolumesThenUndo", Volume::across, Interrupted::move, Recovery::undo, true},
        CrashCase{"undoByLinkWithinOneVolumeThenUndo", Volume::same, Interrupted::undo, Recovery::undo, true},
        CrashCase{"moveOfSeveralMBAcrossVolumesThenUndo", Volume::across, Interrupted::move, Recovery::undo, false,
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
