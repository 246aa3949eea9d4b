// A file name that is not UTF-8 cannot be written into a journal: Move to Originals leaves
// that one file in place and reports it, instead of refusing the whole shoot.

#include "fileops/KWOriginalsMove.h"
#include "fileops_test_support.h"

#include <filesystem>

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

}  // namespace
