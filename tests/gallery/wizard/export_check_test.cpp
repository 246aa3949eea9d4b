// The check of which visible exports a folder's published gallery holds, as tables.

#include "gallery/wizard/KWGalleryExportCheck.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Gives a string of the length of a SHA-256 in hexadecimal; different characters stand for
// different file contents.
std::string hex(char c) { return std::string(64, c); }

TEST(GalleryExportCheck, onlyAListOf64CharacterStringsIsUsable) {
    EXPECT_EQ(KWGalleryPublishedHashes({{"hashes", {hex('a'), hex('b')}}}), (std::set<std::string>{hex('a'), hex('b')}));
    // An empty list is a valid answer, meaning that nothing is published yet. It must stay
    // distinct from an unusable reply, which gives no set at all.
    EXPECT_EQ(KWGalleryPublishedHashes({{"hashes", nlohmann::json::array()}}), std::set<std::string>{});
    // One wrong entry makes the whole reply unusable. Dropping just that entry would make a
    // published photo look new.
    for (const nlohmann::json& reply :
         {nlohmann::json::object(), nlohmann::json{{"hashes", "abc"}}, nlohmann::json{{"hashes", {hex('a'), 7}}},
          nlohmann::json{{"hashes", {std::string(63, 'a')}}}, nlohmann::json{{"hashes", {std::string(65, 'a')}}},
          nlohmann::json(nullptr)})
        EXPECT_FALSE(KWGalleryPublishedHashes(reply)) << reply.dump();
}

TEST(GalleryExportCheck, visibleFilesCountAsPublishedNewOrOther) {
    const std::map<std::string, std::optional<std::string>> files = {
        {"/s/a.jpg", hex('1')},   // published
        {"/s/b.JPG", hex('1')},   // the same published content again: published too
        {"/s/c.jpeg", hex('2')},  // new
        {"/s/d.jpe", hex('2')},   // the same new content: other
        {"/s/e.heic", hex('3')},  // not a JPEG: other
        {"/s/f.jpg", std::nullopt},                 // unreadable: other
        {"/s/g.jpg", std::string(10, 'x')},         // no hash: other
        {"/s/h.jpg", hex('4')},   // new
    };
    const std::vector<std::string> paths = {"/s/a.jpg", "/s/b.JPG", "/s/c.jpeg", "/s/d.jpe",
                                            "/s/e.heic", "/s/f.jpg", "/s/g.jpg", "/s/h.jpg"};
    // The hash comes from a callback, so no real files are needed. The table's at() throws for a
    // path it does not hold, which would reveal a lookup with an altered path.
    const KWGalleryExportCount count = KWGalleryCountExports(
        paths, {hex('1')}, [&](const std::string& path) { return files.at(path); });
    // The three counts add up to the eight paths, so each path is counted exactly once.
    EXPECT_EQ(count.published, 2u);
    EXPECT_EQ(count.fresh, 2u);
    EXPECT_EQ(count.other, 4u);
    // The indexes point into the given paths: 2 is c.jpeg and 7 is h.jpg. d.jpe has the content of
    // c.jpeg, so only the first of the two is listed.
    EXPECT_EQ(count.newIndexes, (std::vector<std::size_t>{2, 7}));
    EXPECT_EQ(KWGalleryExportSummary(count), "2 published \u00b7 2 new JPEG \u00b7 4 other or unverified");
}

TEST(GalleryExportCheck, jpegExtensionsAreReadWithoutCase) {
    for (const char* path : {"/a/x.jpg", "/a/x.JPG", "/a/x.Jpeg", "/a/x.jpe"}) EXPECT_TRUE(KWGalleryIsJPEGExport(path)) << path;
    // Only the ending after the last dot of the file name counts. A folder called "a.jpg", a file
    // called "jpg" and an inner ".jpg" before ".png" do not make a JPEG.
    for (const char* path : {"/a/x.heic", "/a/x.tif", "/a/jpg", "/a.jpg/x", "/a/x.jpg.png"})
        EXPECT_FALSE(KWGalleryIsJPEGExport(path)) << path;
}

}  // namespace
