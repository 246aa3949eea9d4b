/*
 * Checks, with tables of paths and expected answers, how a path is sorted into raw, JPEG or
 * otherwise supported, how its file name becomes a pairing key, and how a list loses the JPEGs
 * that have a raw partner. The paths are plain strings, and the tests create no files for them.
 * The grouping tests hand catalog::pair_key to photo_rules::group_pairs, so a change to the key
 * rule can break both the key table and the grouping.
 */
#include "core/kw.h"
#include "core/photo_rules.h"

#include <gtest/gtest.h>

namespace {

// In the table raw and jpeg are never both true, and either one implies supported; HEIC and TIFF
// rows are supported while being neither.
struct TypeCase {
    const char* name;
    const char* path;
    bool raw;
    bool jpeg;
    bool supported;
};

class PhotoRulesTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(PhotoRulesTypes, classifiesByExtensionOnly) {
    const auto& c = GetParam();
    EXPECT_EQ(photo_rules::is_raw(c.path), c.raw) << c.path;
    EXPECT_EQ(photo_rules::is_jpeg(c.path), c.jpeg) << c.path;
    EXPECT_EQ(photo_rules::is_supported(c.path), c.supported) << c.path;
    // The same column serves both entry points, so they cannot drift apart unnoticed.
    EXPECT_EQ(kw_is_raw(c.path), c.raw) << c.path;
}

// The name column becomes part of each test's name, so it must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Names, PhotoRulesTypes,
    testing::Values(
        TypeCase{"upperRaw", "/p/A.NEF", true, false, true},
        TypeCase{"mixedCaseRaw", "/p/a.Nef", true, false, true},
        TypeCase{"lowerRaw", "/p/b.nef", true, false, true},
        TypeCase{"rawThenText", "/p/a.nef.txt", false, false, false},
        TypeCase{"dotOnlyName", "/p/.nef", false, false, false},
        TypeCase{"doubleExtension", "/p/x.tar.nef", true, false, true},
        TypeCase{"hiddenWithExtension", "/p/.hidden.cr2", true, false, true},
        TypeCase{"jpe", "/p/IMG_1.JPE", false, true, true},
        TypeCase{"jfifIsNothing", "/p/IMG_1.jfif", false, false, false},
        TypeCase{"tifUpper", "/p/scan.TIF", false, false, true},
        TypeCase{"tiff", "/p/scan.tiff", false, false, true},
        TypeCase{"trailingSeparator", "/p/folder.dng/", true, false, true},
        TypeCase{"trailingDotComponent", "/p/folder.dng/.", true, false, true},
        TypeCase{"emptyExtension", "/p/photo.", false, false, false},
        TypeCase{"endsInDotDot", "/p/a.cr2/..", false, false, false},
        TypeCase{"root", "/", false, false, false},
        TypeCase{"nonAsciiCapitalExtension", "/p/a.JP\xC3\x89G", false, false, false},
        TypeCase{"invalidUtf8Extension", "/p/a.\xFFjpg", false, false, false},
        TypeCase{"heic", "/p/a.HEIC", false, false, true},
        TypeCase{"threeFr", "/p/a.3FR", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KwIsRaw, nullIsFalse) { EXPECT_FALSE(kw_is_raw(nullptr)); }

struct KeyCase {
    const char* name;
    const char* path;
    const char* key;
};

class PairKey : public testing::TestWithParam<KeyCase> {};

TEST_P(PairKey, lowerCasesTheStem) {
    EXPECT_EQ(catalog::pair_key(GetParam().path), GetParam().key);
}

// Keys are compared byte for byte as UTF-8: C3 89 (capital E acute) must come out as C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Stems, PairKey,
    testing::Values(
        KeyCase{"asciiUpper", "/p/IMG_0001.CR2", "img_0001"},
        KeyCase{"noExtension", "/p/README", "readme"},
        KeyCase{"dotFirstIsItsOwnStem", "/p/.CR2", ".cr2"},
        KeyCase{"onlyLastExtensionDropped", "/p/X.TAR.NEF", "x.tar"},
        KeyCase{"accentedCapitals", "/p/\xC3\x89T\xC3\x89.jpg", "\xC3\xA9t\xC3\xA9"},
        // Greek capital sigma at the end of a word becomes the final sigma.
        KeyCase{"finalSigma", "/p/\xCE\x9F\xCE\xA3.jpg", "\xCE\xBF\xCF\x82"},
        // A capital I with dot above becomes "i" plus a combining dot: one letter, two code points.
        KeyCase{"expandingMapping", "/p/\xC4\xB0.jpg", "i\xCC\x87"},
        KeyCase{"invalidUtf8AsciiOnly", "/p/AB\xFF\xC3.jpg", "ab\xFF\xC3"},
        KeyCase{"noFileName", "/p/..", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A.CR2 has the key "a", so a.jpg and a.JPEG both go. b.jpg has no raw partner, and c.heic stays
// beside C.CR3 because only JPEGs are dropped.
TEST(GroupPairs, removesJpegsWithARawPartnerKeepingOrder) {
    std::vector<std::string> in = {"/p/A.CR2", "/p/a.jpg", "/p/a.JPEG", "/p/b.jpg", "/p/c.heic", "/p/C.CR3"};
    std::vector<std::string> want = {"/p/A.CR2", "/p/b.jpg", "/p/c.heic", "/p/C.CR3"};
    EXPECT_EQ(photo_rules::group_pairs(in, catalog::pair_key), want);
}

// All four share the key "x" and one is raw, yet the list must come back unchanged.
TEST(GroupPairs, nonJpegPhotosNeverPair) {
    std::vector<std::string> in = {"/p/x.heic", "/p/X.CR2", "/p/x.tif", "/p/x.png"};
    EXPECT_EQ(photo_rules::group_pairs(in, catalog::pair_key), in);
}

// Raws with the same key do not displace each other.
TEST(GroupPairs, twoRawsWithOneJpeg) {
    std::vector<std::string> in = {"/p/X.CR2", "/p/x.nef", "/p/X.jpg"};
    std::vector<std::string> want = {"/p/X.CR2", "/p/x.nef"};
    EXPECT_EQ(photo_rules::group_pairs(in, catalog::pair_key), want);
}

}  // namespace
