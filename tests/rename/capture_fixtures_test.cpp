// Capture records of the real camera and phone files against what a general metadata
// reader reports for them (metadata.tsv of the fixtures).

#include "rename/KWCapture.h"
#include "rename/KWCaptureStore.h"

#include "cache/KWFolderCache.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace rename_test;

struct Expected {
    std::string file;    // relative to the camera folder
    std::string type;
    std::string original;
    std::string subseconds;
    std::string offset;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Where this application's reading rightly differs from the reference reader's report.
void apply_known_differences(Expected& row) {
    // The reference reader reports a date from another metadata group; the file's Exif
    // DateTimeOriginal (the one capture reading uses) says 2001.
    if (row.file == "exiftool/ExifTool.jpg") row.original = "2001:05:19 18:36:41";
    // The imaging layer's metadata library has no reader for Kyocera's RAW format nor for
    // Sigma's X3F: those files have no capture time here.
    if (row.file == "exiftool/KyoceraRaw.raw" || row.type == "X3F") row.original.clear();
}

std::vector<Expected> read_metadata(const std::string& folder) {
    std::ifstream in(folder + "/metadata.tsv");
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = split_tabs(line);
    auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t path = column("path"), type = column("type"), dto = column("dto"),
                      subsec = column("subsec"), offset = column("offset");
    std::vector<Expected> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split_tabs(line);
        if (f.size() <= std::max({path, type, dto, subsec, offset})) continue;
        rows.push_back({f[path], f[type], f[dto], f[subsec], f[offset]});
        apply_known_differences(rows.back());
    }
    return rows;
}

// What a capture record must say for a row: the reader's DateTimeOriginal only when it is a
// valid 19-character time, its digits-only sub-seconds added, its offset as the zone.
std::optional<double> expected_time(const Expected& row) {
    if (row.original.size() != 19) return std::nullopt;
    auto time = KWDateFormatter("yyyy:MM:dd HH:mm:ss").dateFromString(row.original);
    if (!time) return std::nullopt;
    const bool digits = !row.subseconds.empty() &&
                        row.subseconds.find_first_not_of("0123456789") == std::string::npos;
    if (digits) *time += std::stod("0." + row.subseconds);
    return time;
}

class CameraFiles : public testing::Test {
protected:
    void SetUp() override {
        folder = camera_fixtures();
        if (folder.empty()) GTEST_SKIP() << "camera fixtures not found under " << KW_FIXTURES_DIR;
        rows = read_metadata(folder);
        ASSERT_GT(rows.size(), 50u);
    }
    std::string folder;
    std::vector<Expected> rows;
};

// The sort's time read from Exif alone is the record's wall time for every file it decides
// (and it decides most camera JPEGs); the others are left to the record.
TEST_F(CameraFiles, theTimeReadAloneIsTheRecordsWallTime) {
    int decided = 0, jpegs = 0;
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = folder + "/" + row.file;
        const KWCaptureTimeAlone alone = KWReadCaptureTime(path);
        if (row.type == "JPEG") ++jpegs;
        if (!alone.decided) continue;
        ++decided;
        EXPECT_EQ(alone.time, KWReadCapture(path).wallTime);
    }
    EXPECT_GT(decided, jpegs / 2) << "of " << jpegs << " JPEGs";
}

TEST_F(CameraFiles, captureTimesWithSubSecondsAndZonesMatchTheMetadata) {
    int dated = 0, zoned = 0, fractional = 0;
    for (const Expected& row : rows) {
        SCOPED_TRACE(row.file);
        const KWCapture capture = KWReadCapture(folder + "/" + row.file);
        const auto time = expected_time(row);
        if (!time) {
            EXPECT_FALSE(capture.wallTime);
            continue;
        }
        EXPECT_TRUE(capture.wallTime) << capture.originalTime;
        if (!capture.wallTime) continue;
        EXPECT_NEAR(*capture.wallTime, *time, 1e-6);
        EXPECT_EQ(capture.zone, KWCaptureZone(row.offset.empty() ? nlohmann::json() : nlohmann::json(row.offset)));
        EXPECT_EQ(capture.originalTime.substr(0, 19), row.original);
        ++dated;
        if (capture.zone) ++zoned;
        if (*time != std::floor(*time)) ++fractional;
    }
    // The folder holds many dated files, some with zones and sub-seconds; a reader that lost
    // them all must not pass by skipping.
    EXPECT_GT(dated, 60);
    EXPECT_GT(zoned, 8);
    EXPECT_GT(fractional, 15);
}

TEST_F(CameraFiles, storeGivesTheSameRecordsFromMemoryAndFromTheFolderCache) {
    // The folder cache writes into photo folders, and the fixtures are not ours to write
    // into: the store works on links to them in a folder of the test's own.
    TempDir photos, cacheHome;
    KWFolderCache cache(cacheHome / "folders");
    std::vector<std::string> paths;
    for (const Expected& row : rows) paths.push_back(link_fixture(folder + "/" + row.file, photos));

    std::vector<KWCapture> first;
    {
        KWCaptureStore store(KWCaptureStoreSetup{&cache});
        for (const auto& path : paths) first.push_back(store.captureForPath(path));
    }
    int reads = 0;
    KWCaptureStore again(KWCaptureStoreSetup{&cache, KWPlanPreparation, [&](const std::string& path) {
                                                 ++reads;
                                                 return KWReadCapture(path);
                                             }});
    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const KWCapture cached = again.captureForPath(paths[i]);
        EXPECT_EQ(cached, first[i]);
        EXPECT_EQ(cached, KWReadCapture(paths[i]));
    }
    EXPECT_EQ(reads, 0);
}

}  // namespace
