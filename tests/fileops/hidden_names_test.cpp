// OK never leaves a photo under the application's own hidden name: a rename killed at many
// points of its run (and a second time during the one retry), then OK, brings every file
// still under a ".dorvik-rename-" name back under a visible one and says how many; the same
// for folders under ".dorvik-folder-" names.

#include "cache/KWCopyStamp.h"
#include "fileops/KWFolderRename.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "fileops/KWWorkflow.h"
#include "fileops_test_support.h"
#include "rename/KWRenamePlan.h"
#include "tests/core/kill_sweep.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// `count` small photos renamed so that every new name but the last is another photo's old
// one (IMG_0002 -> IMG_0001 ...): a file brought back finds its old name taken as often as
// not, and its new name too.
struct Shoot {
    explicit Shoot(int count) : journal(journals / "Dorvik/rename-journal.json") {
        for (int i = 1; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
            const std::string contents = "photo " + std::to_string(i);
            order.push_back(folder.write(name, contents));
            contents_.insert(contents);
        }
    }
    KWRenamePlan plan() const {
        KWRenamePlan plan;
        for (std::size_t i = 0; i < order.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.JPG", i + 1);
            plan.moves.push_back({order[i], folder / name, KWCopyStamp(order[i])});
        }
        return plan;
    }
    std::size_t hidden() const { return names_with_prefix(folder.path(), ".dorvik-rename-").size(); }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& item : fs::directory_iterator(folder.path())) found.insert(item.path().filename());
        return found;
    }
    // Every photo is there exactly once under a visible name, with its own bytes.
    void expectEveryPhotoVisible(const std::string& when) const {
        std::multiset<std::string> found;
        for (const auto& item : fs::directory_iterator(folder.path())) {
            const std::string name = item.path().filename();
            EXPECT_NE(name.front(), '.') << when << ": " << name << " is hidden";
            found.insert(read_file(item.path()));
        }
        EXPECT_EQ(found.size(), contents_.size()) << when;
        for (const std::string& contents : contents_) EXPECT_EQ(found.count(contents), 1u) << when << ": " << contents;
    }

    TempFolder folder;
    TempFolder journals;
    std::string journal;
    std::vector<std::string> order;

private:
    std::set<std::string> contents_;
};

// OK at the next launch: the store archives its journal and reports what it brought back.
void acknowledge(Shoot& shoot, const std::string& when) {
    KWRenameStore store(shoot.journal);
    EXPECT_FALSE(store.loadError()) << when;
    const std::size_t hidden = shoot.hidden();
    if (!store.interrupted()) {
        EXPECT_EQ(hidden, 0u) << when << ": hidden files without an interrupted journal";
        return;
    }
    EXPECT_EQ(store.stopRecovery(), std::nullopt) << when;
    EXPECT_FALSE(store.interrupted()) << when;
    const json restored = store.broughtBack();
    EXPECT_EQ(restored.size(), hidden) << when;
    for (const auto& [source, visible] : restored.items())
        EXPECT_TRUE(exists(visible.get<std::string>())) << when << ": " << source;
    EXPECT_FALSE(exists(shoot.journal)) << when;
    shoot.expectEveryPhotoVisible(when);
}

constexpr int kPhotos = 300;

TEST(HiddenNames, aRenameKilledAtManyPointsThenOKLeavesNoPhotoHidden) {
    int killedWithHidden = 0;
    for (int limit = 1;; limit += 29) {
        Shoot shoot(kPhotos);
        const KWRenamePlan plan = shoot.plan();
        const kill_sweep::Traced traced = kill_sweep::run_until(limit, [&] {
            KWRenameStore store(shoot.journal);
            return store.execute(plan) ? 1 : 0;
        });
        if (shoot.hidden() > 0) ++killedWithHidden;
        acknowledge(shoot, "killed after " + std::to_string(limit));
        if (traced.finished || ::testing::Test::HasFailure()) break;
        ASSERT_LT(limit, 5000) << "never completed";
    }
    // Both phases leave photos hidden at most kill points.
    EXPECT_GE(killedWithHidden, 15);
}

TEST(HiddenNames, aSecondKillDuringTheOneRetryThenOKLeavesNoPhotoHidden) {
    // The first kill half way through phase 1: half the photos hidden.
    int checked = 0;
    for (int retryLimit = 1;; retryLimit += 41) {
        Shoot shoot(kPhotos);
        const KWRenamePlan plan = shoot.plan();
        kill_sweep::run_until(kPhotos / 2 + 10, [&] {
            KWRenameStore store(shoot.journal);
            return store.execute(plan) ? 1 : 0;
        });
        ASSERT_GT(shoot.hidden(), 0u);
        const std::set<std::string> beforeRetry = shoot.names();
        const kill_sweep::Traced retry = kill_sweep::run_until(retryLimit, [&] {
            KWRenameStore store(shoot.journal);
            return store.retryInFolder(shoot.folder.path()) ? 1 : 0;
        });
        const std::string when = "retry killed after " + std::to_string(retryLimit);
        {
            // The next launch: a retry that touched any file has spent itself, so only OK is
            // offered. A kill before it marked itself used (how many system calls that takes
            // depends on the build) must have left the folder as it was.
            KWRenameStore store(shoot.journal);
            if (!retry.finished && !KWReadRecoveryRetry(store).used) {
                EXPECT_EQ(shoot.names(), beforeRetry) << when << ": the retry moved files before it was marked used";
            }
        }
        acknowledge(shoot, when);
        ++checked;
        if (retry.finished || ::testing::Test::HasFailure()) break;
        ASSERT_LT(retryLimit, 5000) << "the retry never completed";
    }
    EXPECT_GE(checked, 10);
}

TEST(HiddenNames, aFileBroughtBackTakesItsSourceNameThenItsTargetThenANumberedName) {
    TempFolder dir;
    const std::string hidden = dir.write(".dorvik-rename-A", "a");
    EXPECT_EQ(KWBringBackHidden(hidden, dir / "IMG_1.JPG", dir / "New_1.JPG"), dir / "IMG_1.JPG");
    dir.write(".dorvik-rename-B", "b");
    EXPECT_EQ(KWBringBackHidden(dir / ".dorvik-rename-B", dir / "IMG_1.JPG", dir / "New_1.JPG"), dir / "New_1.JPG");
    dir.write(".dorvik-rename-C", "c");
    dir.write("IMG_1_2.JPG", "taken");
    EXPECT_EQ(KWBringBackHidden(dir / ".dorvik-rename-C", dir / "IMG_1.JPG", dir / "New_1.JPG"),
              dir / "IMG_1_3.JPG");
    EXPECT_EQ(read_file(dir / "IMG_1.JPG"), "a");
    EXPECT_EQ(read_file(dir / "New_1.JPG"), "b");
    EXPECT_EQ(read_file(dir / "IMG_1_2.JPG"), "taken");
    EXPECT_EQ(read_file(dir / "IMG_1_3.JPG"), "c");
    EXPECT_EQ(KWBringBackHidden(dir / ".dorvik-rename-gone", dir / "IMG_9.JPG", dir / "New_9.JPG"), std::nullopt);
}

TEST(HiddenNames, OKBringsBackAFolderRenameLeftUnderHiddenNames) {
    TempFolder dir;
    const std::string root = dir / "2024-05-01 Wedding";
    fs::create_directories(root + "/2024-05-01 Wedding Originals");
    dir.write("2024-05-01 Wedding/A.JPG", "photo");
    std::string message;
    const auto plan = KWPlanFolderRename(root, "2024-05-02 Wedding", true, KWBuiltInWorkflowSuffixes(), &message);
    ASSERT_TRUE(plan) << message;
    const std::string journal = dir / "Dorvik/folder-rename-journal.json";
    {
        KWFolderRenameStore store(journal);
        ASSERT_EQ(store.prepare(*plan), std::nullopt);
    }
    // Stopped with the child and the parent both under their hidden names.
    const std::string childTemp = (*plan)["children"][0]["temp"];
    fs::rename(root + "/2024-05-01 Wedding Originals", root + "/" + childTemp);
    const std::string rootTemp = (*plan)["root"]["temp"];
    fs::rename(root, rootTemp);

    KWFolderRenameStore store(journal);
    ASSERT_TRUE(store.interrupted());
    EXPECT_EQ(store.stopRecovery(), std::nullopt);
    EXPECT_EQ(store.broughtBack(), (json{{root, root}, {root + "/2024-05-01 Wedding Originals",
                                                         root + "/2024-05-01 Wedding Originals"}}));
    EXPECT_EQ(read_file(root + "/A.JPG"), "photo");
    EXPECT_TRUE(fs::is_directory(root + "/2024-05-01 Wedding Originals"));
    EXPECT_TRUE(names_with_prefix(dir.path(), ".dorvik-folder-").empty());
    EXPECT_TRUE(names_with_prefix(root, ".dorvik-folder-").empty());
}

}  // namespace
