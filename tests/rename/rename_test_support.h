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

// A JPEG holding one Exif segment whose Exif directory has the given text tags (0x9003
// original time, 0x9291 its sub-seconds), little- or big-endian, after an optional XMP
// segment.
inline std::string exif_jpeg(const std::vector<std::pair<std::uint16_t, std::string>>& tags, bool little = true, bool xmpFirst = false) {
    std::string tiff;
    auto u16 = [&](std::uint32_t v) {
        if (little) tiff += char(v & 0xFF), tiff += char(v >> 8 & 0xFF);
        else tiff += char(v >> 8 & 0xFF), tiff += char(v & 0xFF);
    };
    auto u32 = [&](std::uint32_t v) {
        if (little) u16(v & 0xFFFF), u16(v >> 16);
        else u16(v >> 16), u16(v & 0xFFFF);
    };
    tiff += little ? "II" : "MM";
    u16(42);
    u32(8);
    u16(1);  // IFD0: the Exif directory's offset
    u16(0x8769), u16(4), u32(1), u32(26);
    u32(0);
    const std::uint32_t data = 26 + 2 + 12 * std::uint32_t(tags.size()) + 4;
    std::string values;
    u16(std::uint32_t(tags.size()));
    for (const auto& [tag, text] : tags) {
        const std::string value = text + std::string(1, '\0');
        u16(tag), u16(2), u32(std::uint32_t(value.size()));
        if (value.size() <= 4) {
            tiff += value + std::string(4 - value.size(), '\0');
        } else {
            u32(data + std::uint32_t(values.size()));
            values += value;
        }
    }
    u32(0);
    tiff += values;
    auto segment = [](char marker, const std::string& payload) {
        std::string out = "\xFF";
        out += marker;
        out += char((payload.size() + 2) >> 8), out += char((payload.size() + 2) & 0xFF);
        return out + payload;
    };
    std::string jpeg = "\xFF\xD8";
    if (xmpFirst) jpeg += segment('\xE1', std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
    jpeg += segment('\xE1', std::string("Exif\0\0", 6) + tiff);
    return jpeg + "\xFF\xD9";
}

}  // namespace rename_test
