/*
 * These tests check how free text, such as a customer's list of photos, is matched to a list of
 * file names. A helper runs the C function and gathers its callbacks into a vector of hits, so
 * that tokens, matched positions and their order can be compared in one step. A table covers the
 * rules for single queries against one fixed list, and separate tests use their own lists for
 * number matching, Unicode and missing input.
 */
#include "core/filenames.h"
#include "core/kw.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// One callback: the token as written in the query and the positions of the matching names. Empty
// indices mean that the token was reported but matched nothing.
struct Hit {
    std::string token;
    std::vector<size_t> indices;
    bool operator==(const Hit& o) const { return std::tie(token, indices) == std::tie(o.token, o.indices); }
};

// Lets googletest print a failed comparison in readable form, for example {412: 1 2}.
std::ostream& operator<<(std::ostream& out, const Hit& h) {
    out << "{" << h.token << ":";
    for (size_t i : h.indices) out << " " << i;
    return out << "}";
}

// The lambda captures nothing, so that it converts to a plain C function pointer; the vector
// travels through the context pointer instead.
std::vector<Hit> resolve(const std::vector<const char*>& names, const char* query) {
    std::vector<Hit> hits;
    kw_resolve_filenames(names.data(), names.size(), query, &hits,
                         [](void* ctx, const char* token, const size_t* indices, size_t n) {
                             // Token and indices are copied, so the hits do not depend on the
                             // callback's pointers after it returns. With n at 0 the range is
                             // empty.
                             static_cast<std::vector<Hit>*>(ctx)->push_back(
                                 {token, std::vector<size_t>(indices, indices + n)});
                         });
    return hits;
}

// The cases refer to these by position, 0 to 4, so inserting or reordering names changes the
// expected hits.
const std::vector<const char*> kNames = {"IMG_0409.CR3", "IMG_0412.CR3", "IMG_0412.JPG", "DSC_0007.NEF",
                                         "Wedding 042 (2).jpg"};

struct QueryCase {
    const char* name;
    const char* query;
    // An ignored word has no entry here, while an unmatched token has one with empty indices.
    std::vector<Hit> hits;
};

void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

class FileNameSelection : public testing::TestWithParam<QueryCase> {};

TEST_P(FileNameSelection, reportsEachMeaningfulTokenOnceInTextOrder) {
    EXPECT_EQ(resolve(kNames, GetParam().query), GetParam().hits);
}

// A number beside a quantity word is dropped: in "0412 x 2" that is 0412, which leaves 2. The 2
// matches nothing, since the stem "Wedding 042 (2)" ends in a bracket. In "412 7" no such word
// follows, so 7 counts as a frame and finds DSC_0007. The em space case splits its literal because
// the hex escape would otherwise swallow the digits of 412.
INSTANTIATE_TEST_SUITE_P(
    Queries, FileNameSelection,
    testing::Values(
        QueryCase{"frameNumbers", "412, 409", {{"412", {1, 2}}, {"409", {0}}}},
        QueryCase{"fullNameMatchesOnlyThatFile", "img_0412.jpg", {{"img_0412.jpg", {2}}}},
        QueryCase{"jpegNameFindsItsRaw", "IMG_0409.jpg", {{"IMG_0409.jpg", {0}}}},
        QueryCase{"otherPhotoTypeNotInTheList", "IMG_0409.tif", {{"IMG_0409.tif", {}}}},
        QueryCase{"quantityAfterTheNumber", "0412 2 pcs", {{"0412", {1, 2}}}},
        QueryCase{"numberBeforeAQuantityWordIsTheQuantity", "0412 x 2", {{"2", {}}}},
        QueryCase{"lithuanianQuantityWords",
                  "409 3 vnt\n412 2 kopij\xC5\xB3\n7 1 KOPIJOS",
                  {{"409", {0}}, {"412", {1, 2}}, {"7", {3}}}},
        QueryCase{"quantityIsUnmarkedSoTheSameNumberCountsLater",
                  "409 7 copies\n7",
                  {{"409", {0}}, {"7", {3}}}},
        QueryCase{"trailingNumberOfALineIsAFrame", "IMG_0409 x\n412 7", {{"IMG_0409", {0}}, {"412", {1, 2}}, {"7", {3}}}},
        QueryCase{"sameTokenInAnotherCaseOnce",
                  "IMG_0412\nimg_0412",
                  {{"IMG_0412", {1, 2}}}},
        QueryCase{"zeroPaddedAndPlainNumbersAreTwoTokens",
                  "412 0412",
                  {{"412", {1, 2}}, {"0412", {1, 2}}}},
        QueryCase{"fullNameWithSpacesOnItsOwnLine", "  Wedding 042 (2).jpg \r\n", {{"Wedding 042 (2).jpg", {4}}}},
        QueryCase{"fullNameWithSpacesInsideALongerLine",
                  "please: Wedding 042 (2).jpg",
                  {{"042", {}}, {"2", {}}}},
        QueryCase{"unknownFileNameShapedToken", "DSC_9999", {{"DSC_9999", {}}}},
        QueryCase{"ordinaryWordsAreIgnored", "thanks, see you 2x", {}},
        QueryCase{"stemOfAnotherCamera", "dsc_0007", {{"dsc_0007", {3}}}},
        QueryCase{"fullStopAfterTheName", "IMG_0412.", {{"IMG_0412", {1, 2}}}},
        QueryCase{"quotedNameOnItsOwnLine", "\"IMG_0412\"", {{"IMG_0412", {1, 2}}}},
        QueryCase{"quotedFullNameWithSpaces", "\t\"Wedding 042 (2).jpg\"", {{"Wedding 042 (2).jpg", {4}}}},
        QueryCase{"unicodeSpacesSeparate",
                  "409\xE2\x80\x83" "412",  // an em space between the numbers
                  {{"409", {0}}, {"412", {1, 2}}}},
        QueryCase{"emptyQuery", "", {}},
        QueryCase{"onlySeparators", " ,;\n\r\n ... \"\" ", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileNameSelection, numbersMatchTrailingDigitsOfTheStemWithoutLeadingZeros) {
    const std::vector<const char*> names = {"DSC00000.jpg", "frame_10.tif", "frame_010.tif", "cover.png",
                                            "scan 7b.png"};
    // Leading zeros are ignored on both sides, so 10 finds frame_10 and frame_010. An all-zero
    // number still counts as zero: 0 and 00 both find DSC00000.
    EXPECT_EQ(resolve(names, "0 00 10"), (std::vector<Hit>{{"0", {0}}, {"00", {0}}, {"10", {1, 2}}}));
    EXPECT_EQ(resolve(names, "7"), (std::vector<Hit>{{"7", {}}})) << "7b does not end in a digit";
}

TEST(FileNameSelection, namesAreComparedUnderFullUnicodeLowerCase) {
    // The first name is written in UTF-8 with capital accented letters. The second holds a byte
    // that is not valid UTF-8, yet its trailing number must still be found.
    const std::vector<const char*> names = {"\xC3\x89T\xC3\x89_01.JPG", "bad\xFF_02.jpg"};
    EXPECT_EQ(resolve(names, "\xC3\xa9t\xC3\xa9_01"), (std::vector<Hit>{{"\xC3\xa9t\xC3\xa9_01", {0}}}));
    EXPECT_EQ(resolve(names, "2"), (std::vector<Hit>{{"2", {1}}}));
}

TEST(FileNameSelection, nothingIsReportedWithoutNamesOrQuery) {
    std::vector<Hit> hits;
    // Fails the test if it is called at all.
    auto fail = [](void*, const char*, const size_t*, size_t) { ADD_FAILURE(); };
    kw_resolve_filenames(kNames.data(), 0, "412", &hits, fail);
    // The count says five but there is no array, so the pointer has to be checked before the count
    // is used.
    kw_resolve_filenames(nullptr, 5, "412", &hits, fail);
    kw_resolve_filenames(kNames.data(), kNames.size(), nullptr, &hits, fail);
}

}  // namespace
