// A file name that is not UTF-8 cannot be written into a journal: Move to Originals and the
// rename leave that one photo as it is and report it, instead of refusing the whole shoot.

#include "cache/KWCopyStamp.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRenameStore.h"
#include "fileops_test_support.h"
#include "rename/KWRenamePlan.h"

#include <filesystem>
#include <memory>

using fileops_test::exists;
using fileops_test::read_file;
using fileops_test::TempFolder;

namespace {

TEST(NonUtf8Names, moveToOriginalsSkipsAndReportsANameThatIsNotUtf8) {
    TempFolder dir;
    const std::string shoot = dir / "Wedding";
    std::filesystem::create_directories(shoot);
    const std::string broken = "IMG_\xff\xfe.JPG";
    dir.write("Wedding/IMG_0001.JPG", "one");
    dir.write("Wedding/IMG_0001.xmp", "<x:xmpmeta/>");
    dir.write("Wedding/" + broken, "broken name");
    KWOriginalsMove store(dir / "Dorvik/originals-journal.json");
    ASSERT_EQ(store.prepareFolder(shoot, shoot + "/Wedding Originals"), std::nullopt);
    EXPECT_EQ(store.skippedNames(), std::vector<std::string>{broken});
    ASSERT_EQ(store.finish(), std::nullopt);
    ASSERT_EQ(store.complete(), std::nullopt);
    EXPECT_EQ(read_file(shoot + "/Wedding Originals/IMG_0001.JPG"), "one");
    EXPECT_TRUE(exists(shoot + "/Wedding Originals/IMG_0001.xmp"));
    EXPECT_EQ(read_file(shoot + "/" + broken), "broken name");

    // A folder holding only such names has nothing to move.
    const std::string other = dir / "Other";
    std::filesystem::create_directories(other);
    dir.write("Other/" + broken, "x");
    EXPECT_EQ(store.prepareFolder(other, other + "/Other Originals"), "No movable photographs were found in this folder.");
}

// A plan renaming each family of `families` (head first) to "Wedding_<n>" with the same
// extensions.
KWRenamePlan weddingPlan(const TempFolder& dir, const std::vector<std::vector<std::string>>& families) {
    KWRenamePlan plan;
    auto table = std::make_shared<KWRenamePlan::Families>();
    int n = 0;
    for (const auto& family : families) {
        ++n;
        std::vector<std::string>& members = (*table)[dir / family.front()];
        for (const std::string& name : family) {
            const std::string source = dir / name;
            const std::string target = dir / ("Wedding_" + std::to_string(n) + name.substr(name.rfind('.')));
            plan.moves.push_back({source, target, KWCopyStamp(source)});
            plan.names[source] = target;
            members.push_back(source);
        }
    }
    plan.families = table;
    return plan;
}

TEST(NonUtf8Names, theRenameSkipsAndReportsAPhotoWhoseNameIsNotUtf8WithItsSidecar) {
    TempFolder dir;
    TempFolder journals;
    const std::string broken = "IMG_\xff\xfe";
    dir.write("IMG_0001.JPG", "one");
    dir.write(broken + ".JPG", "broken");
    dir.write(broken + ".xmp", "broken sidecar");
    dir.write("IMG_0003.JPG", "three");
    const KWRenamePlan plan =
        weddingPlan(dir, {{"IMG_0001.JPG"}, {broken + ".JPG", broken + ".xmp"}, {"IMG_0003.JPG"}});
    KWRenameStore store(journals / "Dorvik/rename-journal.json");
    ASSERT_EQ(store.execute(plan), std::nullopt);
    EXPECT_EQ(store.skippedNames(), (std::vector<std::string>{dir / (broken + ".JPG"), dir / (broken + ".xmp")}));
    EXPECT_EQ(read_file(dir / "Wedding_1.JPG"), "one");
    EXPECT_EQ(read_file(dir / "Wedding_3.JPG"), "three");
    EXPECT_EQ(read_file(dir / (broken + ".JPG")), "broken");
    EXPECT_EQ(read_file(dir / (broken + ".xmp")), "broken sidecar");
    EXPECT_FALSE(exists(dir / "Wedding_2.JPG"));
    EXPECT_EQ(store.journal()["state"], "committed");
    EXPECT_EQ(store.journal()["entries"].size(), 2u);
    // Undo restores what was renamed and leaves the skipped photo alone.
    ASSERT_EQ(store.undo(), std::nullopt);
    EXPECT_EQ(read_file(dir / "IMG_0001.JPG"), "one");
    EXPECT_EQ(read_file(dir / (broken + ".JPG")), "broken");

    // A rename of nothing but such photos renames nothing and says why.
    TempFolder only;
    only.write(broken + ".JPG", "x");
    KWRenameStore other(journals / "Other/rename-journal.json");
    EXPECT_EQ(other.execute(weddingPlan(only, {{broken + ".JPG"}})), KWRenameSkippedText(1));
    EXPECT_EQ(read_file(only / (broken + ".JPG")), "x");
    EXPECT_FALSE(exists(journals / "Other/rename-journal.json"));
    EXPECT_EQ(KWRenameSkippedText(2), "2 files kept their names: they are not valid UTF-8; rename them in the file manager.");
}

}  // namespace
