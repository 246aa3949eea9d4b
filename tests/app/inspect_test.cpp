/*
 * Checks the JSON line that describes one photo: first by calling KWInspectLine, then through the
 * executable's --inspect option, and last against a collection of real camera files. The direct
 * tests use small generated JPEGs or paths with no file behind them. The tests of the executable
 * match output lines to arguments by position, so the number of lines is checked before their
 * contents. The camera test takes the expected types, sizes and orientations from tab-separated
 * tables, and for RAW files it also asks the preview finder which embedded picture to expect.
 */
#include "app/KWInspect.h"

#include "core/kw.h"
#include "core/photo_rules.h"
#include "process_runner.h"
#include "tests/viewer/viewer_test_files.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using viewer_test::PrintTo;

using nlohmann::json;
using app_test::Launch;
using app_test::lines_of;
using app_test::run;
using namespace viewer_test;

// Alphabetical order. The quotes and the colon belong to the search text, so "source": is not
// found inside "histogramSource":.
const char* const kKeyOrder[] = {"\"decoded\":", "\"details\":", "\"file\":", "\"height\":",
                                 "\"histogramReady\":", "\"milliseconds\":", "\"source\":",
                                 "\"width\":"};

// Looks up the first place of each key and requires the places to rise. A missing key ends this
// helper but not the test that called it.
void expect_sorted_keys(const std::string& line) {
    std::size_t previous = 0;
    for (const char* key : kKeyOrder) {
        const std::size_t at = line.find(key);
        ASSERT_NE(at, std::string::npos) << key << " in " << line;
        EXPECT_GE(at, previous) << key << " in " << line;
        previous = at;
    }
}

// The child gets just these variables, so the locale and HOME do not depend on who runs the tests.
std::vector<std::string> environment(const std::string& home) {
    return {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home};
}

TEST(InspectLine, failedDecodeHasTheFixedLine) {
    TempFolder folder;
    EXPECT_EQ(KWInspectLine(folder.path() + "/photos/x.raf"),
              R"({"decoded":0,"details":{},"file":"x.raf","height":0,"histogramReady":0,)"
              R"("milliseconds":0,"source":"unsupported","width":0})");
}

TEST(InspectLine, fileIsTheLastPathComponentOfTheArgumentAsGiven) {
    // Trailing slashes are dropped before the last component is taken, so "shoot//" gives "shoot".
    // The root stays "/", ".." is not resolved, and an empty argument gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"}, {"/tmp/", "tmp"}, {"shoot//", "shoot"}, {"x.raf", "x.raf"}, {"shoot/..", ".."}, {"", ""}};
    for (const auto& [argument, file] : cases)
        EXPECT_EQ(json::parse(KWInspectLine(argument))["file"], file) << argument;
}

TEST(InspectLine, decodedPhotoCarriesSizeKindDetailsAndHistogram) {
    TempFolder folder;
    // Orientation 6 is a quarter turn, so the 64 x 48 picture must be reported as 48 x 64. The
    // aperture 28/10 must come out as 2.8, and 3072 pixels round to 0.0 MP.
    const Bytes exif = segment(
        0xE1, exif_payload({ascii(0x010F, "Canon"), ascii(0x0110, "Canon EOS R5"), short_value(0x0112, 6)},
                           {rational(0x829A, 1, 250), rational(0x829D, 28, 10)}));
    const std::string path = folder.write("IMG_0001.JPG", with_segments(encode_jpeg(64, 48), {exif}));
    const std::string line = KWInspectLine(path);
    expect_sorted_keys(line);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find(": "), std::string::npos) << "compact form";
    const json parsed = json::parse(line);
    EXPECT_EQ(parsed["decoded"], 1);
    EXPECT_EQ(parsed["file"], "IMG_0001.JPG");
    EXPECT_EQ(parsed["width"], 48);  // turned upright
    EXPECT_EQ(parsed["height"], 64);
    EXPECT_EQ(parsed["source"], "Photo");
    EXPECT_EQ(parsed["histogramReady"], 1);
    EXPECT_TRUE(parsed["milliseconds"].is_number_float());
    EXPECT_EQ(parsed["details"]["camera"], "Canon EOS R5");
    EXPECT_EQ(parsed["details"]["shutter"], "1/250 s");
    EXPECT_EQ(parsed["details"]["aperture"], "\u0192/2.8");
    EXPECT_EQ(parsed["details"]["dimensions"], "48 \u00D7 64 \u00B7 0.0 MP");
    EXPECT_EQ(parsed["details"]["histogramSource"], "Photo");
}

TEST(InspectCommand, printsOneLinePerFileInOrderAndNothingElse) {
    TempFolder folder;
    const std::string jpeg = folder.write("a.jpg", encode_jpeg(20, 10));
    std::filesystem::create_directory(folder.path() + "/photos");
    Launch launch;
    launch.environment = environment(folder.path());
    // The second path has a folder but no file. It must still get its line, and the exit status
    // must stay 0.
    launch.arguments = {"--inspect", jpeg, folder.path() + "/photos/x.raf"};
    const auto outcome = run(KW_APP_EXECUTABLE, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const auto lines = lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 2u);
    // lines_of also accepts a last line without a line feed, so the end of the output is checked
    // separately. The size check before it ensures that there is a last character.
    ASSERT_EQ(outcome.out.back(), '\n');
    for (const auto& line : lines) expect_sorted_keys(line);
    EXPECT_EQ(json::parse(lines[0])["file"], "a.jpg");
    EXPECT_EQ(json::parse(lines[0])["width"], 20);
    EXPECT_EQ(json::parse(lines[1])["file"], "x.raf");
    EXPECT_EQ(json::parse(lines[1])["decoded"], 0);
}

// ---- Real camera files -------------------------------------------------------------------

std::vector<std::map<std::string, std::string>> read_tsv(const std::string& path) {
    // Each row becomes a map from column name to field. A file that cannot be opened gives no
    // rows.
    std::ifstream in(path);
    std::string line;
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
    auto split = [](const std::string& text) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream stream(text);
        while (std::getline(stream, field, '\t')) fields.push_back(field);
        // getline reports no empty field after a final tab: "a\t" would split into "a" alone and
        // lose the last column.
        if (!text.empty() && text.back() == '\t') fields.push_back("");
        return fields;
    };
    if (std::getline(in, line)) header = split(line);
    while (std::getline(in, line)) {
        const auto fields = split(line);
        std::map<std::string, std::string> row;
        // A short row is filled up with empty strings, so at() finds every column the header
        // names. Fields beyond the header are dropped.
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

struct Size {
    long width = 0, height = 0;
    bool operator==(const Size&) const = default;
    long area() const { return width * height; }
};

std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << "x" << s.height; }

// Orientations 5 to 8 include a quarter turn and swap the sides: 64 x 48 with "6" gives 48 x 64.
// An empty orientation counts as 1, which changes nothing.
Size upright(Size size, const std::string& orientation) {
    const int o = orientation.empty() ? 1 : std::atoi(orientation.c_str());
    if (o >= 5 && o <= 8) std::swap(size.width, size.height);
    return size;
}

// Expects two numbers parted by white space, as "64 48". What cannot be read stays 0.
Size parse_size(const std::string& text) {
    Size size;
    std::istringstream stream(text);
    stream >> size.width >> size.height;
    return size;
}

// The sizes of the JPEG streams embedded.tsv lists ("Name@offset+length WxH", with
// "(not a whole JPEG)" after streams whose declared range does not end the JPEG).
std::vector<Size> listed_streams(const std::string& field) {
    std::vector<Size> sizes;
    std::istringstream stream(field);
    std::string entry;
    while (std::getline(stream, entry, ';')) {
        // Searches from the right, so an x or a space in the file name does no harm. In
        // "a.raf@10+20 160x120" the last x and the space before it enclose the width; atol stops
        // at the first character that is not a digit. Entries without a size are skipped.
        const std::size_t x = entry.rfind('x');
        const std::size_t space = entry.rfind(' ', x);
        if (x == std::string::npos || space == std::string::npos) continue;
        sizes.push_back({std::atol(entry.c_str() + space + 1), std::atol(entry.c_str() + x + 1)});
    }
    return sizes;
}

// Samples that are not whole images although their type is decodable, as the collection's
// sources.tsv describes them.
const std::map<std::string, std::string> kNotWhole = {
    {"exiftool/QuickTime.heic", "minimal HEIF structure of 623 bytes, no image data"},
    {"exiftool/JXL2.jxl", "container without a stated image size"},
    {"exiv2/Sony.HIF", "trimmed after its header"},
    {"exiftool/JXL.jxl", "a 22-byte codestream header"},
};

const std::set<std::string> kDecodableTypes = {"JPEG", "PNG",  "TIFF", "WEBP", "Extended WEBP",
                                               "HEIC", "HEIF", "AVIF", "JXL",  "JXL Codestream"};

TEST(InspectCameraFiles, decodeToTheSizesTheFilesState) {
    const std::string root = std::string(KW_FIXTURES_DIR) + "/camera";
    if (!std::filesystem::exists(root + "/metadata.tsv"))
        GTEST_SKIP() << "camera fixtures not found at " << root;

    // A path without a row in embedded.tsv later yields an empty string here, and so an empty list
    // of known streams.
    std::map<std::string, std::string> previews;
    for (auto& row : read_tsv(root + "/embedded.tsv")) previews[row["path"]] = row["embedded"];
    const auto rows = read_tsv(root + "/metadata.tsv");

    TempFolder home;
    Launch launch;
    launch.arguments.push_back("--inspect");
    // One run takes all files, so line i of the output belongs to row i of the table.
    for (const auto& row : rows) launch.arguments.push_back(root + "/" + row.at("path"));
    launch.environment = environment(home.path());
    // The decoder keeps its cache next to the photos when it can write there; as root it
    // could, so the run drops to an unprivileged user and the cache lands in HOME instead.
    if (::geteuid() == 0) {
        launch.dropToUser = 65534;
        // HOME was created by root; the process that drops to the other user has to own it to
        // write there.
        ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    }
    const auto outcome = run(KW_APP_EXECUTABLE, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto lines = lines_of(outcome.out);
    ASSERT_EQ(lines.size(), rows.size());

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const std::string& path = row.at("path");
        SCOPED_TRACE(path);
        // Parsing without exceptions turns bad text into a value that is not an object, so the
        // next check can print the line.
        const json line = json::parse(lines[i], nullptr, false);
        ASSERT_TRUE(line.is_object()) << lines[i];
        EXPECT_EQ(line["file"], photo_rules::file_name(path).value_or(""));
        const bool decoded = line["decoded"] == 1;
        const Size got{line["width"].get<long>(), line["height"].get<long>()};
        if (decoded) {
            EXPECT_GT(got.area(), 0);
            EXPECT_EQ(line["histogramReady"], 1);
        } else {
            EXPECT_EQ(line["source"], "unsupported");
        }

        if (photo_rules::is_raw(path)) {
            // A RAW shows the preview the finder picks, at that stream's size once upright.
            // The stream must be one that the file is known to hold: a stream of
            // embedded.tsv (which judges wholeness by the declared length, so streams it calls
            // cut may still end properly), or the file itself when it is a JPEG under a RAW
            // name. A file whose listing is empty is not checked against it.
            std::vector<Size> known = listed_streams(previews[path]);
            if (row.at("type") == "JPEG") known.push_back(parse_size(row.at("imgsize")));
            PreviewImage* preview = kw_preview((root + "/" + path).c_str());
            if (!preview) {
                EXPECT_FALSE(decoded) << "decoded " << got << " without a preview";
                continue;
            }
            // The size and the orientation are copied out because the preview is freed before they
            // are compared.
            const Size stored{long(preview->width), long(preview->height)};
            const int file_orientation = row.at("orient").empty() ? 0 : std::atoi(row.at("orient").c_str());
            int orientation = int(preview->orientation);
            kw_preview_free(preview);
            // The file's orientation is used when the preview states none, or when it claims to be
            // upright but lies wide while the file asks for a quarter turn. A 1620 x 1080 preview
            // with 1 in a file with 8 is thus expected as 1080 x 1620; a 1080 x 1620 preview with
            // 1 is left alone.
            if (orientation == 0 ||
                (orientation == 1 && stored.width > stored.height && file_orientation >= 5 && file_orientation <= 8))
                orientation = file_orientation;
            if (!known.empty()) {
                EXPECT_NE(std::find(known.begin(), known.end(), stored), known.end())
                    << "the finder picked " << stored << ", which the file is not known to hold";
            }
            EXPECT_TRUE(decoded);
            EXPECT_EQ(got, upright(stored, std::to_string(orientation)));
            EXPECT_EQ(line["source"], "Embedded JPEG");
            continue;
        }
        if (!kDecodableTypes.count(row.at("type")) || kNotWhole.count(path)) {
            // These samples need not decode, but if one does, its size must still be right.
            if (decoded) {
                EXPECT_EQ(got, upright(parse_size(row.at("imgsize")), row.at("orient")));
            }
            continue;
        }
        EXPECT_TRUE(decoded);
        EXPECT_EQ(got, upright(parse_size(row.at("imgsize")), row.at("orient")));
    }
}

}  // namespace
