#pragma once

#include "rename/KWCapture.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace rename_test {

namespace fs = std::filesystem;

/// Prints a table row by its name, so that test logs name the row instead of dumping it.
template <typename Row>
    requires requires(const Row& row) { row.name; }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

using TempDir = kw_test::TempFolder;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Sets the file's modification time to `seconds` + `nanoseconds` (links not followed).
inline void set_mtime(const std::string& path, std::time_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

/// Image properties with the EXIF capture fields given (empty texts are left out).
inline nlohmann::json exif_properties(const std::string& original, const std::string& subseconds = {},
                                      const std::string& offset = {}) {
    nlohmann::json exif = nlohmann::json::object();
    if (!original.empty()) exif["DateTimeOriginal"] = original;
    if (!subseconds.empty()) exif["SubsecTimeOriginal"] = subseconds;
    if (!offset.empty()) exif["OffsetTimeOriginal"] = offset;
    return {{"{Exif}", exif}, {"{TIFF}", {{"Make", "Canon"}, {"Model", "Canon EOS R5"}}}};
}

/// A reader for capture stores under test: the file's content is its DateTimeOriginal
/// text, and every call is counted.
struct CountingReader {
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    KWCapture operator()(const std::string& path) const {
        ++*reads;
        return KWReadCaptureProperties(path, exif_properties(read_file(path)));
    }
};

/// Seconds since 1970 of a UTC calendar time.
inline double utc(int year, int month, int day, int hour, int minute, double second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    return static_cast<double>(::timegm(&tm)) + second;
}

/// Where the real camera files are, or empty when the fixtures are absent.
inline std::string camera_fixtures() {
    const std::string folder = std::string(KW_FIXTURES_DIR) + "/camera";
    std::error_code error;
    return fs::exists(folder + "/metadata.tsv", error) ? folder : std::string();
}

/// A hard link to the fixture file in `into` (a copy where linking fails), named after its
/// path below the camera folder with "/" turned into "_"; answers the new path.
inline std::string link_fixture(const std::string& fixture, const TempDir& into) {
    std::string name = fixture.substr(fixture.find("/camera/") + 8);
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string target = into / name;
    std::error_code error;
    fs::create_hard_link(fixture, target, error);
    if (error) fs::copy_file(fixture, target, error);
    EXPECT_FALSE(error) << fixture << ": " << error.message();
    return target;
}

}  // namespace rename_test
