// Which file a one-key copy copies and which photos the copy stands for.

#include "copying/KWCopyFamily.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// All names are relative to the test's folder. A trailing slash in files asks for a directory
// instead of a file.
struct FamilyCase {
    // Becomes the suffix of the test's name, so it must be unique and use only characters
    // GoogleTest accepts there.
    const char* name;
    std::vector<std::string> files;  // in the folder
    std::vector<std::string> listed; // the list on screen (file names)
    std::string asked;
    std::string source;
    std::vector<std::string> aliases;
};

class CopyFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(CopyFamilyTest, ChoosesSourceAndAliases) {
    const FamilyCase& c = GetParam();
    kw_test::TempFolder folder;
    for (const auto& file : c.files) {
        // The slash is cut off before the directory is made: "F.cr2/" creates a folder called
        // F.cr2.
        if (file.back() == '/') std::filesystem::create_directory(folder / file.substr(0, file.size() - 1));
        else folder.write(file, "bytes");
    }
    std::vector<std::string> listed;
    for (const auto& name : c.listed) listed.push_back(folder / name);
    const KWCopyFamily family = KWOriginalCopyFamily(folder / c.asked, listed);
    EXPECT_EQ(family.source, folder / c.source);
    std::vector<std::string> aliases;
    for (const auto& name : c.aliases) aliases.push_back(folder / name);
    // Compared as vectors, so the order counts too: the asked photo comes first, then its
    // partners.
    EXPECT_EQ(family.aliases, aliases);
}

// The source and the alias order follow different rules. With E.jpg, E.nef and E.dng, the source
// is E.dng because 'd' sorts before 'n', yet the aliases keep nef ahead of dng as listed.
// PartnerFoundByListing lists only the JPEG, so a.nef has to be found in the folder itself, across
// a difference in case.
INSTANTIATE_TEST_SUITE_P(
    Families, CopyFamilyTest,
    ::testing::Values(
        FamilyCase{"JpegOfPairCopiesRaw", {"A.JPG", "A.CR2"}, {"A.JPG", "A.CR2"}, "A.JPG", "A.CR2", {"A.JPG", "A.CR2"}},
        FamilyCase{"PartnerFoundByListing", {"A.JPG", "a.nef"}, {"A.JPG"}, "A.JPG", "a.nef", {"A.JPG", "a.nef"}},
        FamilyCase{"RawAskedIsItsOwnSource", {"A.jpg", "A.cr2"}, {"A.jpg", "A.cr2"}, "A.cr2", "A.cr2", {"A.cr2", "A.jpg"}},
        FamilyCase{"LoneJpeg", {"B.jpeg", "C.cr2"}, {"B.jpeg"}, "B.jpeg", "B.jpeg", {"B.jpeg"}},
        FamilyCase{"TiffIsItsOwnFamily", {"D.tif", "D.cr2"}, {"D.tif", "D.cr2"}, "D.tif", "D.tif", {"D.tif"}},
        FamilyCase{"FirstRawByByteOrder", {"E.jpg", "E.nef", "E.dng"}, {"E.jpg", "E.nef", "E.dng"}, "E.jpg", "E.dng",
                   {"E.jpg", "E.nef", "E.dng"}},
        FamilyCase{"FolderNamedLikeRawIsNoMember", {"F.jpg", "F.cr2/"}, {"F.jpg"}, "F.jpg", "F.jpg", {"F.jpg"}},
        FamilyCase{"AccentedStemsPairAcrossCase", {"ÉTÉ.JPG", "été.NEF", "ete.nef"}, {"ÉTÉ.JPG"}, "ÉTÉ.JPG", "été.NEF",
                   {"ÉTÉ.JPG", "été.NEF"}},
        FamilyCase{"OtherStemIsNoMember", {"G.jpg", "G2.cr2"}, {"G.jpg", "G2.cr2"}, "G.jpg", "G.jpg", {"G.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CopyRecordSources, SourceThenStringAliasesOnce) {
    // Of the four aliases, 7 is no string, X.CR2 repeats the source and the second X.JPG repeats
    // the first, which leaves two paths.
    const nlohmann::json record = {{"source", "/a/X.CR2"}, {"aliases", {"/a/X.JPG", 7, "/a/X.CR2", "/a/X.JPG"}}};
    EXPECT_EQ(KWCopyRecordSources(record), (std::vector<std::string>{"/a/X.CR2", "/a/X.JPG"}));
    // Aliases that are not a list are ignored and the source still counts; a record that is no
    // object gives nothing.
    EXPECT_EQ(KWCopyRecordSources({{"source", "/a/Y.jpg"}, {"aliases", "not a list"}}),
              std::vector<std::string>{"/a/Y.jpg"});
    EXPECT_TRUE(KWCopyRecordSources(nlohmann::json::array()).empty());
}

}  // namespace
