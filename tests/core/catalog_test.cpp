/*
 * Checks the folder listing behind kw_list_new and the name order it relies on. The listing tests
 * build a small tree in a temporary folder, open a path through list() and compare full paths and
 * the selected index. The order tests try natural_compare on chosen pairs, check on random names
 * that it is a strict total order, and compare it with reference_compare, a second implementation
 * that has to change whenever the intended order does. The random samples use fixed seeds, so a
 * failure can be repeated.
 */
#include "core/catalog.h"
#include "core/kw.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fresh folder per test under the system temporary folder, canonical so that expected
// paths compare byte for byte with the catalog's.
class ListingFolder : public testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        // Other users must reach the folders for the tests that drop privileges.
        ::chmod(root_.c_str(), 0755);
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }
    // Does not create missing folders, and a stream that fails to open gives no error, so folder()
    // has to come first.
    void touch(const std::string& relative, const std::string& content = "x") const {
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    void folder(const std::string& relative) const { fs::create_directories(path(relative)); }

    std::string root_;
};

// ok separates a null list from an empty one; both leave paths empty and index at 0.
struct Listed {
    bool ok = false;
    std::vector<std::string> paths;
    size_t index = 0;
};

// Opens, reads and frees a list in one go. The paths are copied into strings before the list is
// freed, so the result does not depend on it.
Listed list(const std::string& path) {
    Listed out;
    CatalogList* list = kw_list_new(path.c_str());
    if (list == nullptr) return out;
    out.ok = true;
    for (size_t i = 0; i < kw_list_count(list); ++i) out.paths.emplace_back(kw_list_path(list, i));
    out.index = kw_list_index(list);
    // One past the end must give null and not read beyond the list.
    EXPECT_EQ(kw_list_path(list, kw_list_count(list)), nullptr);
    kw_list_free(list);
    return out;
}

// ---- Listing one folder ------------------------------------------------------------------

struct OpenCase {
    const char* name;
    const char* opened;                  // relative to the shoot folder; "" is the folder
    std::vector<std::string> expected;   // names in the shoot folder, in list order
    size_t index;
};

// GoogleTest calls this to show the parameter; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class ShootFolder : public ListingFolder, public testing::WithParamInterface<OpenCase> {
protected:
    void SetUp() override {
        // Has to run first, because folder() and touch() build their paths from root_.
        ListingFolder::SetUp();
        // A folder with a photo's name. It has to stay out of the list in every case, as do the
        // hidden photo and the text file unless they are the path opened. IMG_2.JPG is represented
        // by its RAW.
        folder("shoot/IMG_4.JPG");
        for (const char* name :
             {"IMG_10.CR2", "IMG_2.CR2", "IMG_2.JPG", "img_1.jpg", ".IMG_3.JPG", "notes.txt"})
            touch(std::string("shoot/") + name);
    }
};

TEST_P(ShootFolder, listsPhotosInNaturalOrderWithPairsCollapsed) {
    const auto& c = GetParam();
    // The opened part is appended unchanged, so separators and ".." in it reach the catalog as
    // written.
    std::string opened = std::string(c.opened).empty() ? path("shoot") : path("shoot/") + c.opened;
    Listed got = list(opened);
    ASSERT_TRUE(got.ok) << opened;
    std::vector<std::string> expected;
    for (const auto& name : c.expected) expected.push_back(path("shoot/") + name);
    EXPECT_EQ(got.paths, expected);
    EXPECT_EQ(got.index, c.index);
}

// Bytewise order would give IMG_10, IMG_2, img_1. Here case is ignored and numbers count by value,
// so 1, 2 and 10 follow each other.
const std::vector<std::string> kShoot = {"img_1.jpg", "IMG_2.CR2", "IMG_10.CR2"};

// The extra file goes behind the sorted names instead of being sorted in: .IMG_3.JPG would
// otherwise stand first, since a dot sorts before letters. Its index is therefore 3.
std::vector<std::string> shoot_and(const std::string& extra) {
    auto names = kShoot;
    names.push_back(extra);
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Opening, ShootFolder,
    testing::Values(
        OpenCase{"theFolder", "", kShoot, 0},
        OpenCase{"theFolderWithTrailingSeparator", ".//", kShoot, 0},
        OpenCase{"aJpegShowsItsRaw", "IMG_2.JPG", kShoot, 1},
        OpenCase{"theRaw", "IMG_2.CR2", kShoot, 1},
        OpenCase{"theLastPhoto", "IMG_10.CR2", kShoot, 2},
        OpenCase{"anUnpairedJpeg", "img_1.jpg", kShoot, 0},
        OpenCase{"anUnsupportedFileIsAppended", "notes.txt", shoot_and("notes.txt"), 3},
        OpenCase{"aHiddenPhotoIsAppended", ".IMG_3.JPG", shoot_and(".IMG_3.JPG"), 3},
        OpenCase{"aPathWithDotDot", "IMG_4.JPG/../IMG_2.JPG", kShoot, 1},
        OpenCase{"aSubfolderNamedLikeAPhotoListsItself", "IMG_4.JPG", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListingFolder, aSubfolderNamedLikeAJpegIsNeverSelected) {
    folder("f/IMG_2.JPG");
    touch("f/IMG_2.JPG/IMG_2.CR2");
    Listed got = list(path("f/IMG_2.JPG"));
    ASSERT_TRUE(got.ok);
    // The folder is listed itself. Taking it for a JPEG would have listed its parent f and looked
    // for a RAW partner there.
    EXPECT_EQ(got.paths, std::vector<std::string>{path("f/IMG_2.JPG/IMG_2.CR2")});
    EXPECT_EQ(got.index, 0u);
}

TEST_F(ListingFolder, aJpegWithTwoRawPartnersSelectsTheFirstInListOrder) {
    folder("f");
    touch("f/X.nef");
    touch("f/x.CR2");
    touch("f/X.jpg");
    touch("f/Y.jpg");
    Listed got = list(path("f/X.jpg"));
    ASSERT_TRUE(got.ok);
    // Pairs are matched without regard to case, so x.CR2 also hides X.jpg. The stems being equal,
    // the folded extensions decide the order, c before n, and the selection falls on index 0.
    EXPECT_EQ(got.paths, (std::vector<std::string>{path("f/x.CR2"), path("f/X.nef"), path("f/Y.jpg")}));
    EXPECT_EQ(got.index, 0u);
}

// Name and target are judged separately: link.jpg counts although its target is a .bin, while
// link.txt does not although it leads to a photo. The dangling link, the link to a folder and the
// pipe fail on the target.
TEST_F(ListingFolder, linksAreListedUnderTheirOwnNameOnlyWhenTheyReachARegularFile) {
    folder("f");
    folder("elsewhere/folder.jpg");
    touch("elsewhere/real.bin");
    touch("f/a.jpg");
    fs::create_symlink("../elsewhere/real.bin", path("f/link.jpg"));
    fs::create_symlink("../elsewhere/missing.jpg", path("f/dangling.jpg"));
    fs::create_symlink("../elsewhere/folder.jpg", path("f/tofolder.jpg"));
    fs::create_symlink("a.jpg", path("f/link.txt"));
    ASSERT_EQ(::mkfifo(path("f/pipe.jpg").c_str(), 0600), 0);

    Listed got = list(path("f"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.paths, (std::vector<std::string>{path("f/a.jpg"), path("f/link.jpg")}));

    // Opening through the link resolves it: the target's folder is listed, and the target,
    // not being a photo by name, is appended and selected.
    got = list(path("f/link.jpg"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.paths, std::vector<std::string>{path("elsewhere/real.bin")});
    EXPECT_EQ(got.index, 0u);
}

TEST_F(ListingFolder, aFolderReachedThroughALinkListsUnderItsCanonicalPath) {
    folder("real/inner");
    touch("real/inner/b.jpg");
    touch("real/inner/a.dng");
    fs::create_symlink("real/inner", path("via"));
    Listed got = list(path("via"));
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.paths, (std::vector<std::string>{path("real/inner/a.dng"), path("real/inner/b.jpg")}));

    got = list(path("via/b.jpg"));
    ASSERT_TRUE(got.ok);
    // The file is found although it was opened through the link; a.dng sorts before it, so its
    // index is 1.
    EXPECT_EQ(got.index, 1u);
}

TEST_F(ListingFolder, anEmptyFolderIsAnEmptyListNotAFailure) {
    folder("empty");
    CatalogList* l = kw_list_new(path("empty").c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(kw_list_count(l), 0u);
    // The index is 0 here too, although there is no entry 0, so a caller must look at the count
    // before using it.
    EXPECT_EQ(kw_list_index(l), 0u);
    EXPECT_EQ(kw_list_path(l, 0), nullptr);
    kw_list_free(l);
}

TEST_F(ListingFolder, namesThatAreNotUtf8AreListed) {
    folder("f");
    touch("f/\xff\xfe.jpg");
    touch("f/a.jpg");
    Listed got = list(path("f"));
    ASSERT_TRUE(got.ok);
    // The bytes are kept as they are and compared as unsigned values, which puts 0xff after a.
    EXPECT_EQ(got.paths, (std::vector<std::string>{path("f/a.jpg"), path("f/\xff\xfe.jpg")}));
}

TEST_F(ListingFolder, pathsThatCannotBeListedGiveNull) {
    EXPECT_EQ(kw_list_new(nullptr), nullptr);
    EXPECT_EQ(kw_list_new(path("missing").c_str()), nullptr);
    EXPECT_EQ(kw_list_new(path("missing/a.jpg").c_str()), nullptr);
    // An empty path is a failure and does not mean the current folder.
    EXPECT_EQ(kw_list_new(""), nullptr);
}

TEST_F(ListingFolder, aFolderWithoutReadPermissionGivesNull) {
    folder("locked");
    touch("locked/a.jpg");
    // Others may enter the folder but not read its names. The photo inside can thus be reached by
    // its path, yet its neighbours cannot be listed, so both calls must give null.
    ASSERT_EQ(::chmod(path("locked").c_str(), 0311), 0);
    const std::string locked = path("locked"), inside = path("locked/a.jpg");
    // Root would ignore the mode, so the calls run without privileges. The exit code tells which
    // of the two returned a list.
    int code = kw_test::run_unprivileged([&] {
        if (kw_list_new(locked.c_str()) != nullptr) return 1;
        if (kw_list_new(inside.c_str()) != nullptr) return 2;
        return 0;
    });
    ::chmod(path("locked").c_str(), 0755);
    EXPECT_EQ(code, 0);
}

// A null list behaves like an empty one and may be freed, so the result of a failed kw_list_new
// can be passed on unchecked.
TEST(CatalogListAccessors, acceptNull) {
    EXPECT_EQ(kw_list_count(nullptr), 0u);
    EXPECT_EQ(kw_list_index(nullptr), 0u);
    EXPECT_EQ(kw_list_path(nullptr, 0), nullptr);
    kw_list_free(nullptr);
}

// The iterator holds a descriptor of its own while counting. It is included in both counts, so the
// comparison still works.
size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(ListingFolder, listingLeavesNoDescriptorOpen) {
    folder("f");
    touch("f/a.jpg");
    fs::create_symlink("a.jpg", path("f/b.jpg"));
    const size_t before = open_descriptors();
    // Covers a listing that succeeds and a path that does not exist. A descriptor lost per call
    // would show as 20 extra.
    for (int i = 0; i < 20; ++i) {
        kw_list_free(kw_list_new(path("f").c_str()));
        kw_list_free(kw_list_new(path("f/missing.jpg").c_str()));
    }
    EXPECT_EQ(open_descriptors(), before);
}

// ---- Natural order -------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::string first;
    std::string second;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class NaturalOrder : public testing::TestWithParam<OrderCase> {};

// Only the sign of natural_compare is checked, not its size. Both directions are tried, and
// natural_less must agree with it.
TEST_P(NaturalOrder, putsFirstBeforeSecond) {
    const auto& c = GetParam();
    EXPECT_LT(catalog::natural_compare(c.first, c.second), 0);
    EXPECT_GT(catalog::natural_compare(c.second, c.first), 0);
    EXPECT_TRUE(catalog::natural_less(c.first, c.second));
    EXPECT_FALSE(catalog::natural_less(c.second, c.first));
}

// Folding goes to lower case, which matters for "_x" before "Ax": the underscore is 95, below a at
// 97 but above A at 65. IMG_007 and IMG_7 have equal values, so their bytes decide, 0 before 7.
// The 20 and 21 digit numbers exceed 64 bits and must not overflow.
INSTANTIATE_TEST_SUITE_P(
    Examples, NaturalOrder,
    testing::Values(
        OrderCase{"smallNumberFirst", "img_1.jpg", "IMG_2.CR2"},
        OrderCase{"numbersByValue", "IMG_2.CR2", "IMG_10.CR2"},
        OrderCase{"upperCaseBytesBreakTies", "IMG_1.jpg", "img_1.jpg"},
        OrderCase{"leadingZerosBreakTiesBytewise", "IMG_007.jpg", "IMG_7.jpg"},
        OrderCase{"dotBeforeDigit", "a.jpg", "a1.jpg"},
        OrderCase{"shorterRemainderFirst", "a", "a1"},
        OrderCase{"prefixFirst", "0", "00"},
        OrderCase{"zeroRunsEqualThenBytes", "x00y", "x0y"},
        OrderCase{"equalNumbersContinue", "a01b", "a1c"},
        OrderCase{"numbersBeyondSixtyFourBits", "a99999999999999999999", "a100000000000000000000"},
        OrderCase{"caseFoldedLetters", "a", "B"},
        OrderCase{"underscoreBeforeFoldedLetter", "_x", "Ax"},
        OrderCase{"punctuationBeforeDigits", "a-b", "a1"},
        OrderCase{"digitsBeforeLetters", "a9", "aa"},
        OrderCase{"highBytesAfterAscii", "z", "\xc3\xa9"},
        OrderCase{"emptyFirst", "", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// An independent formulation: each name becomes a sequence of tokens (a digit run by its
// value, any other byte folded), compared lexicographically, then the bytes break ties.
int reference_compare(const std::string& a, const std::string& b) {
    using Token = std::tuple<int, size_t, std::string>;  // class byte, digit count, digits
    // "A007" becomes the letter a and a number token with count 1 and digits "7". The count is
    // compared before the digits, so 9 comes before 10 without converting either to an integer.
    auto tokens = [](const std::string& s) {
        std::vector<Token> out;
        for (size_t i = 0; i < s.size();) {
            // Where char is signed, bytes above 127 would be negative and sort before ASCII.
            auto c = static_cast<unsigned char>(s[i]);
            if (c >= '0' && c <= '9') {
                size_t end = i;
                while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
                std::string digits = s.substr(i, end - i);
                // Strips leading zeros but keeps the last digit: for "00" the search finds
                // nothing, the limit of size minus one applies, and "0" remains.
                digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
                // Numbers take the class of the character 0, which places them after "-" and "."
                // and before letters.
                out.emplace_back('0', digits.size(), digits);
                i = end;
            } else {
                out.emplace_back(c >= 'A' && c <= 'Z' ? c + 32 : c, 0, "");
                ++i;
            }
        }
        return out;
    };
    auto ta = tokens(a), tb = tokens(b);
    if (ta != tb) return ta < tb ? -1 : 1;
    auto ua = std::vector<unsigned char>(a.begin(), a.end());
    auto ub = std::vector<unsigned char>(b.begin(), b.end());
    if (ua != ub) return ua < ub ? -1 : 1;
    return 0;
}

// The small alphabet, with 0 in it three times, makes names that differ only in case or leading
// zeros likely. The set drops duplicates, so all names returned are distinct; count must stay
// below the number of possible names or the loop would not end.
std::vector<std::string> random_names(size_t count) {
    std::mt19937 random(20240611);
    const std::string alphabet = "aAbB01900._-";
    std::uniform_int_distribution<size_t> length(0, 8), letter(0, alphabet.size() - 1);
    std::set<std::string> names;
    while (names.size() < count) {
        std::string name;
        for (size_t n = length(random); n > 0; --n) name += alphabet[letter(random)];
        names.insert(name);
    }
    return {names.begin(), names.end()};
}

TEST(NaturalOrderProperties, isAStrictTotalOrderOnRandomNames) {
    auto names = random_names(2500);
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(catalog::natural_compare(names[i], names[i]), 0) << names[i];
        for (size_t j = i + 1; j < names.size(); ++j) {
            int ab = catalog::natural_compare(names[i], names[j]);
            int ba = catalog::natural_compare(names[j], names[i]);
            // Distinct names may never tie, not even when they differ only in case or zeros;
            // otherwise the list order would depend on the order in which the folder was read.
            ASSERT_NE(ab, 0) << names[i] << " | " << names[j];
            ASSERT_EQ(ab < 0, ba > 0) << names[i] << " | " << names[j];
        }
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
    for (int n = 0; n < 300000; ++n) {
        const auto &a = names[pick(random)], &b = names[pick(random)], &c = names[pick(random)];
        // About one random triple in six is in rising order, so some 50000 of the 300000 reach the
        // check.
        if (catalog::natural_less(a, b) && catalog::natural_less(b, c)) {
            ASSERT_TRUE(catalog::natural_less(a, c)) << a << " | " << b << " | " << c;
        }
    }
    // After sorting, every earlier name must precede every later one: with totality this
    // proves transitivity on the whole sample.
    std::stable_sort(names.begin(), names.end(), catalog::natural_less);
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = i + 1; j < names.size(); ++j) {
            ASSERT_TRUE(catalog::natural_less(names[i], names[j])) << names[i] << " | " << names[j];
        }
    }
}

TEST(NaturalOrderProperties, agreesWithATokenisedReference) {
    auto names = random_names(1200);
    for (const auto& a : names) {
        for (const auto& b : names) {
            int got = catalog::natural_compare(a, b);
            int want = reference_compare(a, b);
            // natural_compare may return any magnitude, so the result is reduced to -1, 0 or 1
            // first: -5 gives 0 - 1 = -1. The loops also pair each name with itself, where 0 is
            // expected.
            ASSERT_EQ((got > 0) - (got < 0), want) << a << " | " << b;
        }
    }
}

// Whole components are compared: neither "/a/bc" nor "/a/b/c" matches "/a/b", though both begin
// with it. The leading separator counts, so an absolute path never equals a relative one.
TEST(SameComponents, ignoresRepeatedAndTrailingSeparatorsOnly) {
    EXPECT_TRUE(catalog::same_components("/a//b/", "/a/b"));
    EXPECT_TRUE(catalog::same_components("/", "//"));
    EXPECT_FALSE(catalog::same_components("/a/b", "/a/bc"));
    EXPECT_FALSE(catalog::same_components("/a/b", "a/b"));
    EXPECT_FALSE(catalog::same_components("/a/b", "/a/b/c"));
}

}  // namespace
