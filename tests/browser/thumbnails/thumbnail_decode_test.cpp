/*
 * Decodes real files into thumbnails and checks their size, their orientation and what the decoder
 * passes on to a capture sink. Pictures written into a temporary folder cover scaling and failure.
 * Camera fixtures, listed in a table of expected values, cover rotation and RAW previews. The
 * fixture tests skip themselves when the folder is absent or no file in it fits, so a pass means
 * that at least one file was checked.
 */
#include "browser/thumbnails/KWThumbnailDecode.h"

#include "tests/browser/browser_test_support.h"

#include "core/kw.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using browser_test::TempDir;

// Stands in for the capture store and keeps each seeded path, but only the last properties and
// stamp. The lock covers the writes; the tests read the fields after the decode call has returned.
class RecordingCapture : public KWCaptureSink {
public:
    void seedPath(const std::string& path, const nlohmann::json& properties, const nlohmann::json& stamp) override {
        std::lock_guard lock(mutex);
        seeded.push_back(path);
        lastProperties = properties;
        lastStamp = stamp;
    }
    void validatePaths(const std::vector<std::string>&, const std::string&) override {}

    std::mutex mutex;
    std::vector<std::string> seeded;
    nlohmann::json lastProperties;
    nlohmann::json lastStamp;
};

// Rows of metadata.tsv: path and the orientation and image size a metadata reader gives.
struct FixtureRow {
    std::string path;
    int orientation = 0;
    int width = 0;
    int height = 0;
};

// Without a readable table the result is empty, and the tests that use it skip.
std::vector<FixtureRow> fixture_rows(const std::string& dir) {
    std::vector<FixtureRow> rows;
    std::ifstream in(dir + "/metadata.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) fields.push_back(field);
        // Column 12 has to exist. A line that ends in a tab yields no last empty field, so a row
        // with an empty size column is passed over here too.
        if (fields.size() < 13) continue;
        FixtureRow row;
        row.path = dir + "/" + fields[0];
        row.orientation = std::atoi(fields[11].c_str());
        std::stringstream size(fields[12]);
        // The column holds two numbers separated by white space, such as "6000 4000". Text that is
        // no number leaves 0, which the size checks in the rotation test turn away.
        size >> row.width >> row.height;
        rows.push_back(row);
    }
    return rows;
}

TEST(DecodeThumbnail, scalesAPictureToAtMost640PixelsAndSeedsItsProperties) {
    TempDir folder;
    const std::string path = folder / "wide.png";
    browser_test::write_png(path, 1600, 1000);
    RecordingCapture capture;

    const KWThumbnailImage image = KWDecodeThumbnailWithCapture(path, &capture);
    ASSERT_TRUE(image);
    // The longer side sets the scale: 640 / 1600 = 0.4, and 1000 * 0.4 = 400.
    EXPECT_EQ(image->size(), QSize(640, 400));
    EXPECT_EQ(image->format(), QImage::Format_RGB32);
    EXPECT_EQ(image->pixelColor(320, 200), QColor(200, 40, 40));
    ASSERT_EQ(capture.seeded, std::vector<std::string>{path});
    EXPECT_FALSE(capture.lastStamp.is_null());
}

// The limit only shrinks: with both sides below 640 the picture is not enlarged.
TEST(DecodeThumbnail, keepsASmallPictureAtItsOwnSize) {
    TempDir folder;
    const std::string path = folder / "small.png";
    browser_test::write_png(path, 120, 80);
    const KWThumbnailImage image = KWDecodeThumbnail(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(120, 80));
}

// Wrong content, a missing file and a RAW name over zero bytes all give an empty result, not an
// exception or a blank image.
TEST(DecodeThumbnail, givesNothingForAFileThatIsNoImage) {
    TempDir folder;
    const std::string text = folder / "notes.jpg";
    browser_test::write_file(text, "plain text, not a JPEG");
    EXPECT_FALSE(KWDecodeThumbnail(text));
    EXPECT_FALSE(KWDecodeThumbnail(folder / "missing.jpg"));
    const std::string raw = folder / "empty.CR2";
    browser_test::write_file(raw, std::string(4096, '\0'));
    EXPECT_FALSE(KWDecodeThumbnail(raw));
}

TEST(DecodeThumbnail, turnsARotatedCameraJPEGUpright) {
    const std::string dir = browser_test::fixtures_dir();
    if (dir.empty()) GTEST_SKIP() << "camera fixtures not found at " << KW_FIXTURES_DIR;
    int checked = 0;
    for (const FixtureRow& row : fixture_rows(dir)) {
        const bool jpeg = row.path.size() > 4 && row.path.substr(row.path.size() - 4) == ".jpg";
        // Orientation 6 means the stored picture needs a quarter turn clockwise. Only rows stored
        // wider than high are used, because only for them does a result higher than wide prove the
        // turn: 6000 x 4000 has to come out about 427 x 640.
        if (!jpeg || row.orientation != 6 || row.width <= row.height || row.width < 64) continue;
        const KWThumbnailImage image = KWDecodeThumbnail(row.path);
        if (!image) continue;  // some fixtures are cut short
        EXPECT_LE(std::max(image->width(), image->height()), 640) << row.path;
        EXPECT_GT(image->height(), image->width()) << row.path << " stays on its side";
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no decodable rotated JPEG among the fixtures";
}

TEST(DecodeThumbnail, readsARawFilesMetadataOnlyWhenItsPreviewSaysNothingOfItsOrientation) {
    const std::string dir = browser_test::fixtures_dir();
    if (dir.empty()) GTEST_SKIP() << "camera fixtures not found at " << KW_FIXTURES_DIR;
    int oriented = 0;
    int unoriented = 0;
    for (const FixtureRow& row : fixture_rows(dir)) {
        if (!kw_is_raw(row.path.c_str())) continue;
        PreviewImage* preview = kw_thumbnail_preview(row.path.c_str());
        if (!preview) continue;
        // Read before the preview is freed, as the pointer is not valid afterwards. Zero means the
        // preview gives no orientation.
        const bool hasOrientation = preview->orientation != 0;
        kw_preview_free(preview);
        // A new sink for each file, so the count below belongs to this file alone.
        RecordingCapture capture;
        const KWThumbnailImage image = KWDecodeThumbnailWithCapture(row.path, &capture);
        if (!image) continue;
        EXPECT_LE(std::max(image->width(), image->height()), 640) << row.path;
        if (hasOrientation) {
            // Seeding shows that the file's metadata was read. With an orientation in the preview
            // that read is left out; without one it has to happen exactly once.
            EXPECT_TRUE(capture.seeded.empty()) << row.path;
            ++oriented;
        } else {
            EXPECT_EQ(capture.seeded.size(), 1u) << row.path;
            ++unoriented;
        }
    }
    if (oriented + unoriented == 0) GTEST_SKIP() << "no RAW fixture with a decodable preview";
}

}  // namespace
