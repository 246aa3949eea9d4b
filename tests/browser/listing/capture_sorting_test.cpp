// Sorting the real camera files by "taken" through the capture store, as the browser does.

#include "browser/listing/KWPhotoSorting.h"
#include "cache/KWFolderCache.h"
#include "rename/KWCaptureStore.h"

#include "tests/rename/rename_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace {

using namespace rename_test;

// path below the camera folder -> the wall time a general metadata reader reports
// (DateTimeOriginal plus digits-only sub-seconds), for the files whose time this
// application reads as well (see capture_fixtures_test.cpp for the few it cannot).
std::map<std::string, std::optional<double>> reference_times(const std::string& folder) {
    std::ifstream in(folder + "/metadata.tsv");
    std::string line;
    std::getline(in, line);
    std::map<std::string, std::optional<double>> times;
    const KWDateFormatter formatter("yyyy:MM:dd HH:mm:ss");
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() < 11) continue;
        const std::string& file = f[0];
        std::string original = f[8];
        const std::string& subseconds = f[9];
        if (file == "exiftool/ExifTool.jpg") original = "2001:05:19 18:36:41";
        if (file == "exiftool/KyoceraRaw.raw" || f[2] == "X3F") original.clear();
        std::optional<double> time;
        if (original.size() == 19) time = formatter.dateFromString(original);
        if (time && !subseconds.empty() && subseconds.find_first_not_of("0123456789") == std::string::npos)
            *time += std::stod("0." + subseconds);
        times[file] = time;
    }
    return times;
}

class SortingCameraFiles : public testing::Test {
protected:
    void SetUp() override {
        const std::string folder = camera_fixtures();
        if (folder.empty()) GTEST_SKIP() << "camera fixtures not found under " << KW_FIXTURES_DIR;
        for (const auto& [file, time] : reference_times(folder)) {
            const std::string path = link_fixture(folder + "/" + file, photos);
            paths.push_back(path);
            expected[path] = time;
        }
        ASSERT_GT(paths.size(), 50u);
    }

    std::vector<std::string> sort(bool descending) {
        KWCaptureStore store(KWCaptureStoreSetup{&cache});
        auto sorted = KWSortAdjusted(
            nullptr, paths, KWPhotoSortOrder::taken, descending,
            [&](const std::string& path) { return store.captureForPath(path).wallTime; }, {});
        EXPECT_TRUE(sorted);
        return sorted.value_or(std::vector<std::string>());
    }

    // The sorted list holds every photo once; dated photos come first, their reference
    // times run in the asked direction, equal times and undated photos go by ascending name.
    void expect_ordered(const std::vector<std::string>& sorted, bool descending) {
        ASSERT_EQ(std::multiset<std::string>(sorted.begin(), sorted.end()),
                  std::multiset<std::string>(paths.begin(), paths.end()));
        for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
            const auto& a = expected[sorted[i]];
            const auto& b = expected[sorted[i + 1]];
            SCOPED_TRACE(sorted[i] + " / " + sorted[i + 1]);
            ASSERT_FALSE(!a && b);
            if (a && b && *a != *b) {
                EXPECT_EQ(*a < *b, !descending);
            } else if (a.has_value() == b.has_value()) {
                EXPECT_LT(KWNaturalPhotoName(sorted[i], sorted[i + 1]), 0);
            }
        }
    }

    TempDir photos, cacheHome;
    KWFolderCache cache{cacheHome / "folders"};
    std::vector<std::string> paths;
    std::map<std::string, std::optional<double>> expected;
};

TEST_F(SortingCameraFiles, byCaptureTimeWithSubSecondsAscending) {
    const auto sorted = sort(false);
    expect_ordered(sorted, false);
    // Two HEIC files of one shot share 18:39:11.644 and fall back to their names.
    const auto first = std::find(sorted.begin(), sorted.end(), photos / "mde_heic_exif-at-eof.heic");
    ASSERT_NE(first, sorted.end());
    ASSERT_NE(first + 1, sorted.end());
    EXPECT_EQ(*(first + 1), photos / "mde_heic_IMG_2927.HEIC");
}

TEST_F(SortingCameraFiles, byCaptureTimeDescendingKeepsUndatedLast) {
    expect_ordered(sort(true), true);
}

}  // namespace
