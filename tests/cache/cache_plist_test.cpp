#include "cache/KWCachePlist.h"
#include "platform/foundation/plist_json.h"
#include "cache/KWFolderCache.h"

#include "cache_test_support.h"

#include <cmath>
#include <cstring>



using cache_test::TempDir;
using nlohmann::json;

namespace {

std::vector<std::uint8_t> xml_plist(const std::string& body) {
    return cache_test::bytes_of(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>");
}

TEST(KWCachePlist, roundTripsADictionaryThroughABinaryPropertyList) {
    json details = {
        {"camera", "X-T5 · Fujifilm"},
        {"exposureBias", -0.7},
        {"iso", 3200},
        {"offset", -7200},
        {"largest", std::numeric_limits<std::int64_t>::max()},
        {"smallest", std::numeric_limits<std::int64_t>::min()},
        {"flash", false},
        {"histogram", json::array({0, 1, 2, 255})},
        {"nested", {{"empty", json::object()}, {"list", json::array()}}},
        {"profile", json::binary({0x00, 0xff, 0x10})},
    };
    auto blob = KWCachePlist(details);
    ASSERT_TRUE(blob);
    ASSERT_GE(blob->size(), 8u);
    EXPECT_EQ(std::string(blob->begin(), blob->begin() + 8), "bplist00");
    EXPECT_EQ(KWCacheDictionary(*blob), details);
}

TEST(KWCachePlist, keepsDatesWithinWhatAPropertyListHolds) {
    auto date = [](double seconds) {
        std::vector<std::uint8_t> bytes(sizeof seconds);
        std::memcpy(bytes.data(), &seconds, sizeof seconds);
        return json::binary(bytes, kw::plist::kDateSubtype);
    };
    EXPECT_TRUE(KWCachePlist(json{{"d", date(-3e9)}}).has_value());
    EXPECT_TRUE(KWCachePlist(json{{"d", date(1e300)}}).has_value());
    EXPECT_FALSE(KWCachePlist(json{{"d", date(std::nan(""))}}).has_value());
}

TEST(KWCachePlist, givesNothingForNullOrAValueHoldingNull) {
    EXPECT_FALSE(KWCachePlist(json(nullptr)));
    EXPECT_FALSE(KWCachePlist(json{{"a", nullptr}}));
    EXPECT_FALSE(KWCachePlist(json{{"list", json::array({1, nullptr})}}));
}

TEST(KWCacheDictionary, isNullForMissingUnparsableOrNonDictionaryData) {
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        cache_test::bytes_of("not a property list"),
        cache_test::bytes_of("bplist00"),
        *KWCachePlist(json::array({1, 2})),
        *KWCachePlist(json("text")),
        // The cache writes binary lists only; XML is not taken from a cache file.
        xml_plist("<dict><key>a</key><integer>1</integer></dict>"),
    };
    for (const auto& input : inputs) EXPECT_TRUE(KWCacheDictionary(input).is_null()) << input.size();
    EXPECT_TRUE(KWCacheDictionary(std::optional<std::vector<std::uint8_t>>()).is_null());
}

// A hand-made binary property list: objects given as raw bytes, 4-byte offsets, 4-byte
// references. Object 0 is the top.
std::vector<std::uint8_t> binary_plist(const std::vector<std::vector<std::uint8_t>>& objects) {
    std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    const std::uint64_t table = out.size();
    for (auto offset : offsets) put(offset, 4);
    out.insert(out.end(), 6, 0);  // unused, sort version
    out.push_back(4);             // offset width
    out.push_back(4);             // reference width
    put(objects.size(), 8);       // object count
    put(0, 8);                    // top object
    put(table, 8);                // offset table position
    return out;
}

// An array marker (0xA_) with its references as 4-byte numbers.
std::vector<std::uint8_t> array_of(const std::vector<std::uint32_t>& references) {
    std::vector<std::uint8_t> object;
    if (references.size() < 15) {
        object.push_back(static_cast<std::uint8_t>(0xA0 | references.size()));
    } else {
        object = {0xAF, 0x12};  // count follows as a 4-byte integer
        for (int shift = 24; shift >= 0; shift -= 8) object.push_back(static_cast<std::uint8_t>(references.size() >> shift));
    }
    for (auto reference : references)
        for (int shift = 24; shift >= 0; shift -= 8) object.push_back(static_cast<std::uint8_t>(reference >> shift));
    return object;
}

std::vector<std::uint8_t> dictionary_holding(std::vector<std::vector<std::uint8_t>> rest) {
    // {"k": object 2}: dictionary, key string "k", then the value.
    std::vector<std::vector<std::uint8_t>> objects = {{0xD1, 0, 0, 0, 1, 0, 0, 0, 2}, {0x51, 'k'}};
    for (auto& object : rest) objects.push_back(std::move(object));
    return binary_plist(objects);
}

TEST(KWCacheDictionary, refusesHostileStructuresWithoutCrashing) {
    // A chain of 100,000 nested arrays: libplist alone would recurse until the stack ends.
    std::vector<std::vector<std::uint8_t>> deep;
    constexpr std::uint32_t kDepth = 100000;
    for (std::uint32_t i = 2; i < kDepth + 2; ++i)
        deep.push_back(i + 1 < kDepth + 2 ? array_of({i + 1}) : array_of({}));
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding(deep)).is_null());

    // Forty levels that each reference the next twice expand to 2^40 nodes.
    std::vector<std::vector<std::uint8_t>> shared;
    for (std::uint32_t i = 2; i < 42; ++i) shared.push_back(i + 1 < 42 ? array_of({i + 1, i + 1}) : array_of({}));
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding(shared)).is_null());

    // An array that holds itself.
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding({array_of({2})})).is_null());

    // References and counts that point outside the object table.
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding({array_of({9})})).is_null());
    // A dictionary whose key is a number, or a key holding a NUL: libplist would assert
    // when reading it.
    EXPECT_TRUE(KWCacheDictionary(binary_plist({{0xD1, 0, 0, 0, 1, 0, 0, 0, 1}, {0x10, 0x07}})).is_null());
    EXPECT_TRUE(KWCacheDictionary(binary_plist({{0xD1, 0, 0, 0, 1, 0, 0, 0, 1}, {0x52, 'k', 0}})).is_null());
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding({{0x62, 0, 'a', 0, 0}})).is_null());

    auto truncated = dictionary_holding({array_of({})});
    truncated[8] = 0xDF;  // dictionary whose count byte is missing
    EXPECT_TRUE(KWCacheDictionary(truncated).is_null());
}

// A data object (0x4_) of `size` bytes, its length as a 4-byte integer.
std::vector<std::uint8_t> data_of(std::uint32_t size) {
    std::vector<std::uint8_t> object = {0x4F, 0x12};
    for (int shift = 24; shift >= 0; shift -= 8) object.push_back(static_cast<std::uint8_t>(size >> shift));
    object.resize(object.size() + size, 0x5A);
    return object;
}

TEST(KWCacheDictionary, boundsWhatSharedReferencesExpandTo) {
    // One 1 MiB data object referenced 100 times: 1 MiB in the file, 100 MiB once libplist
    // has copied it for every reference.
    const std::vector<std::uint32_t> hundred(100, 3);
    EXPECT_TRUE(KWCacheDictionary(dictionary_holding({array_of(hundred), data_of(1u << 20)})).is_null());

    // The same object referenced twice is an ordinary blob.
    json value = KWCacheDictionary(dictionary_holding({array_of({3, 3}), data_of(1u << 20)}));
    ASSERT_TRUE(value.is_object());
    ASSERT_EQ(value["k"].size(), 2u);
    EXPECT_EQ(value["k"][1].get_binary().size(), 1u << 20);
}

TEST(KWCacheDictionary, acceptsModestNesting) {
    std::vector<std::vector<std::uint8_t>> chain;
    for (std::uint32_t i = 2; i < 100; ++i) chain.push_back(i + 1 < 100 ? array_of({i + 1}) : array_of({}));
    json value = KWCacheDictionary(dictionary_holding(chain));
    ASSERT_TRUE(value.is_object());
    int depth = 0;
    for (const json* node = &value["k"]; node->is_array() && !node->empty(); node = &(*node)[0]) ++depth;
    EXPECT_EQ(depth, 97);
}

TEST(KWCacheDigest, isLowerCaseHexSha256) {
    EXPECT_EQ(KWCacheDigest(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(KWCacheDigest(std::span<const std::uint8_t>()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

class KWCacheFolderStampTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = dir_ / "shoot";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        cache_test::write_file(folder_ + "/b.jpg", "b");
        cache_test::write_file(folder_ + "/a.CR3", "a");
    }
    TempDir dir_;
    std::string folder_;
};

TEST_F(KWCacheFolderStampTest, digestsTheSortedNamesAndCountsThem) {
    json stamp = KWCacheFolderStamp(folder_);
    ASSERT_TRUE(stamp.is_object());
    struct stat st {};
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(stamp["device"], static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(stamp["inode"], static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(stamp["size"], 2);
    EXPECT_EQ(stamp["mtime"], 0);
    EXPECT_EQ(stamp["mtimeNS"], KWCacheDigest(*KWCachePlist(json::array({"a.CR3", "b.jpg"}))));
}

TEST_F(KWCacheFolderStampTest, ignoresTheCacheFilesAndSeesOtherNames) {
    json before = KWCacheFolderStamp(folder_);
    for (const char* name : {".dorvik-cache", ".dorvik-cache-journal", ".dorvik-cache-wal", ".dorvik-cache-shm"})
        cache_test::write_file(folder_ + "/" + name, "x");
    EXPECT_EQ(KWCacheFolderStamp(folder_), before);
    EXPECT_TRUE(KWCacheStampMatches(before, KWCacheFolderStamp(folder_), true));

    // A rename keeps the count but not the digest.
    ASSERT_EQ(::rename((folder_ + "/b.jpg").c_str(), (folder_ + "/c.jpg").c_str()), 0);
    json renamed = KWCacheFolderStamp(folder_);
    EXPECT_EQ(renamed["size"], 2);
    EXPECT_FALSE(KWCacheStampMatches(before, renamed, true));

    // Names that are not UTF-8 still give a stable stamp.
    cache_test::write_file(folder_ + "/\xff\xfe.jpg", "x");
    json odd = KWCacheFolderStamp(folder_);
    EXPECT_EQ(odd["size"], 3);
    EXPECT_EQ(KWCacheFolderStamp(folder_), odd);
}

TEST_F(KWCacheFolderStampTest, followsLinksAndIsNullForFilesAndMissingPaths) {
    ASSERT_EQ(::symlink(folder_.c_str(), (dir_ / "link").c_str()), 0);
    EXPECT_EQ(KWCacheFolderStamp(dir_ / "link"), KWCacheFolderStamp(folder_));
    EXPECT_TRUE(KWCacheFolderStamp(folder_ + "/b.jpg").is_null());
    EXPECT_TRUE(KWCacheFolderStamp(dir_ / "missing").is_null());
    EXPECT_TRUE(KWCacheFolderStamp("").is_null());
}

}  // namespace
