// The preview finder on real camera files: every file must come through both modes, and
// where the reference listing names whole JPEG streams, the result must be one of them.

#include "core/kw.h"
#include "core/photo_rules.h"
#include "core/preview.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path kCamera = fs::path(KW_FIXTURES_DIR) / "camera";

// A file that cannot be opened gives an empty vector, not an error.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    // getline yields no field after a final separator, so "a" plus a tab would give one cell.
    // Adding the empty one keeps the cells in step with the header; an empty text still gives no
    // cells.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// One row per file of a tab-separated listing, by the value of its "path" column.
std::map<std::string, std::map<std::string, std::string>> read_table(const fs::path& path) {
    std::map<std::string, std::map<std::string, std::string>> rows;
    std::ifstream in(path);
    std::string line;
    // A missing or empty listing gives an empty map, which SetUp turns into a failure.
    if (!std::getline(in, line)) return rows;
    auto header = split(line, '\t');
    while (std::getline(in, line)) {
        auto cells = split(line, '\t');
        std::map<std::string, std::string> row;
        // Cells are matched to columns by position. A short row is filled up with empty cells, and
        // cells beyond the header are ignored.
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
        // A later row with the same path replaces the earlier one.
        rows[row["path"]] = row;
    }
    return rows;
}

// A JPEG stream that the reference listing names, cut to its end-of-image marker.
struct Listed {
    std::string name;  // "PreviewImage", "ThumbnailImage", "JpgFromRaw"
    std::uint64_t offset = 0;
    Bytes bytes;
};

// The whole streams of one embedded.tsv cell ("Name@offset+length [(not a whole JPEG)]
// WxH; ..."). A stream is whole when it is not marked cut, lies inside the file and ends
// in FF D9 once the zero padding that some cameras put after it is taken off.
std::vector<Listed> whole_streams(const std::string& cell, const Bytes& file) {
    std::vector<Listed> streams;
    for (std::string part : split(cell, ';')) {
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        if (part.empty() || part.find("not a whole JPEG") != std::string::npos) continue;
        // In "PreviewImage@1000+500 160x120" the name ends at "@", the offset 1000 at "+" and the
        // length 500 at the first space. An entry that lacks one of the three marks is passed
        // over.
        auto at = part.find('@'), plus = part.find('+'), space = part.find(' ');
        if (at == std::string::npos || plus == std::string::npos || space == std::string::npos) continue;
        std::string offset_text = part.substr(at + 1, plus - at - 1);
        // stoull throws on text without a leading number, so an offset that is not all digits is
        // skipped before the conversion.
        if (offset_text.empty() || offset_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::uint64_t offset = std::stoull(offset_text);
        std::uint64_t length = std::stoull(part.substr(plus + 1, space - plus - 1));
        // Subtracting instead of adding offset and length avoids a wrap-around on huge values.
        // With a file of 100 bytes, offset 90 and length 20, 20 is more than the 10 left, so the
        // entry is skipped.
        if (offset > file.size() || length > file.size() - offset) continue;
        auto begin = file.begin() + static_cast<std::ptrdiff_t>(offset);
        auto end = begin + static_cast<std::ptrdiff_t>(length);
        while (end - begin > 2 && end[-1] == 0) --end;
        // The padding loop above stops at two bytes, so this length check must come before
        // anything shorter than a start and an end marker is accepted.
        if (end - begin < 4 || end[-2] != 0xFF || end[-1] != 0xD9) continue;
        streams.push_back({part.substr(0, at), offset, Bytes(begin, end)});
    }
    return streams;
}

// Width and height from the first baseline, extended or progressive frame header,
// walking segments from the start of the stream.
std::optional<std::pair<std::uint32_t, std::uint32_t>> frame_size(const Bytes& jpeg) {
    // The first two bytes are the start-of-image marker, which has no length field.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        std::uint8_t code = jpeg[i + 1];
        // A marker may be preceded by any number of FF fill bytes; stepping one byte at a time
        // lands on the last FF before the code.
        if (code == 0xFF) {
            ++i;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker's two, hence the step
        // of 2 + length below. FF E0 00 10 has length 16 and moves on by 18.
        std::size_t length = static_cast<std::size_t>(jpeg[i + 2] << 8 | jpeg[i + 3]);
        // After marker, length and one precision byte come the height at i + 5 and the width at i
        // + 7. The pair is returned width first, the reverse of the order in the stream.
        if ((code == 0xC0 || code == 0xC1 || code == 0xC2) && i + 9 <= jpeg.size())
            return std::pair<std::uint32_t, std::uint32_t>(jpeg[i + 7] << 8 | jpeg[i + 8],
                                                           jpeg[i + 5] << 8 | jpeg[i + 6]);
        // Entropy-coded data follows a start of scan, and it cannot be walked as segments.
        if (code == 0xDA) return std::nullopt;
        i += 2 + length;
    }
    return std::nullopt;
}

struct Result {
    Bytes bytes;
    std::uint32_t width = 0, height = 0, orientation = 0;
};

// Goes through the public kw functions, so the tests cover the same path as a caller of the
// library. A null image becomes nullopt.
std::optional<Result> run(const fs::path& path, preview::Mode mode) {
    PreviewImage* image = mode == preview::Mode::full ? kw_preview(path.c_str()) : kw_thumbnail_preview(path.c_str());
    if (image == nullptr) return std::nullopt;
    // The bytes are copied out before the image is freed, so a Result stays valid on its own.
    Result result{Bytes(image->bytes, image->bytes + image->length), image->width, image->height, image->orientation};
    kw_preview_free(image);
    return result;
}

// Goes by content, not by name. The listed-stream test skips the files that pass here, and the
// own-preview test takes only those.
bool is_plain_jpeg(const Bytes& file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

bool is_raw_or_tiff(const std::string& relative) {
    if (photo_rules::is_raw(relative)) return true;
    auto name = photo_rules::file_name(relative);
    auto extension = name ? photo_rules::extension_of_name(*name) : std::nullopt;
    if (!extension) return false;
    std::string lower(*extension);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "tif" || lower == "tiff";
}

// The stream the rules choose in each mode, by its name in the listing; "" for none.
struct Choice {
    const char* full;
    const char* thumbnail;
};

// Returns a reference to one static map, so that iterators from separate calls, such as find() and
// end() in the tests, may be compared.
const std::map<std::string, Choice>& chosen() {
    static const std::map<std::string, Choice> table = {
        // The header candidate (8x8) is the best; the 160x120 thumbnail is below the
        // byte scan's minimum.
        {"exiftool/FujiFilm.raf", {"PreviewImage", "PreviewImage"}},
        // No structure the finder reads, and an 8x8 stream below the scan's minimum.
        {"exiftool/SigmaDP2.x3f", {"", ""}},
        // ISO media: only the byte scan finds streams; the 160x120 thumbnail is too
        // small for it, the 1620x1080 preview is the only one considered.
        {"exiv2/Canon-R6-pruned.CR3", {"PreviewImage", "PreviewImage"}},
        {"nomexif/canon-r6.cr3", {"PreviewImage", "PreviewImage"}},
        {"filetype/fixture.cr3", {"", ""}},
        {"exiv2/exiv2-canon-powershot-s40.crw", {"", ""}},
        // TIFF structure: the structural candidates decide.
        {"filetype/fixture-sony-zv-e10.arw", {"ThumbnailImage", "ThumbnailImage"}},
        {"imagemeta/jølstravatnet.pef", {"PreviewImage", "PreviewImage"}},
        {"imagemeta/sample.cr2", {"ThumbnailImage", "ThumbnailImage"}},
    };
    return table;
}

// Plain JPEG files whose own structure is broken, so that they are not their own preview.
bool is_known_broken(const std::string& relative) {
    return relative == "nomexif/broken.jpg";  // junk bytes after its APP1 segment
}

struct Fixture {
    fs::path path;
    std::string relative;
};

std::vector<Fixture> camera_files() {
    std::vector<Fixture> files;
    for (const auto& entry : fs::recursive_directory_iterator(kCamera)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), kCamera).generic_string();
        if (relative.find('/') == std::string::npos) continue;  // NOTICE.md and the listings
        files.push_back({entry.path(), relative});
    }
    // Directory iteration has no fixed order; sorting makes failures appear in the same order on
    // every run.
    std::sort(files.begin(), files.end(), [](const Fixture& a, const Fixture& b) { return a.relative < b.relative; });
    return files;
}

// Loads both listings afresh for each test, keyed by the path relative to the camera folder with
// forward slashes, the same form as Fixture::relative.
class PreviewCameraFiles : public testing::Test {
protected:
    void SetUp() override {
        // Without the fixture folder the tests are skipped, but a folder with an unreadable or
        // empty listing is a failure.
        if (!fs::is_directory(kCamera)) GTEST_SKIP() << "camera fixtures not found at " << kCamera;
        embedded_ = read_table(kCamera / "embedded.tsv");
        metadata_ = read_table(kCamera / "metadata.tsv");
        ASSERT_FALSE(embedded_.empty());
        ASSERT_FALSE(metadata_.empty());
    }

    std::map<std::string, std::map<std::string, std::string>> embedded_;
    std::map<std::string, std::map<std::string, std::string>> metadata_;
};

const char* mode_name(preview::Mode mode) { return mode == preview::Mode::full ? "full" : "thumbnail"; }

TEST_F(PreviewCameraFiles, rawAndTiffFilesGiveAListedStreamChosenByTheRules) {
    // Counts one comparison per file and mode, so the final check fails if the filters let nothing
    // through.
    int checked = 0;
    for (const auto& fixture : camera_files()) {
        Bytes file = read_all(fixture.path);
        if (is_plain_jpeg(file) || !is_raw_or_tiff(fixture.relative)) continue;
        auto streams = whole_streams(embedded_[fixture.relative]["embedded"], file);
        auto choice = chosen().find(fixture.relative);
        // The table and the listing must agree both ways: a file without whole streams may have no
        // entry, and one with whole streams must have one. New fixtures therefore force a decision
        // in chosen().
        if (streams.empty()) {
            EXPECT_EQ(choice, chosen().end()) << fixture.relative << " lists no whole stream any more";
            continue;
        }
        ASSERT_NE(choice, chosen().end()) << fixture.relative << " lists whole streams: decide what the rules choose";
        for (auto mode : {preview::Mode::full, preview::Mode::thumbnail}) {
            SCOPED_TRACE(fixture.relative + " in " + mode_name(mode) + " mode");
            auto result = run(fixture.path, mode);
            std::string expected = mode == preview::Mode::full ? choice->second.full : choice->second.thumbnail;
            if (expected.empty()) {
                // The message is evaluated only when the check fails, which is when result holds a
                // value to read.
                EXPECT_FALSE(result) << "found " << result->width << "x" << result->height;
                continue;
            }
            ASSERT_TRUE(result);
            // The stream is identified by its exact bytes first and its name is checked after, so
            // a wrong choice is reported apart from a result that matches nothing.
            auto match = std::find_if(streams.begin(), streams.end(),
                                      [&](const Listed& s) { return s.bytes == result->bytes; });
            ASSERT_NE(match, streams.end()) << "the result is none of the listed streams";
            EXPECT_EQ(match->name, expected);
            // The size is read from the stream by this file's own parser, not by the finder under
            // test.
            auto size = frame_size(match->bytes);
            ASSERT_TRUE(size);
            EXPECT_EQ(result->width, size->first);
            EXPECT_EQ(result->height, size->second);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(PreviewCameraFiles, theCr3PreviewIsTheFullSizeOne) {
    for (const char* relative : {"exiv2/Canon-R6-pruned.CR3", "nomexif/canon-r6.cr3"}) {
        auto result = run(kCamera / relative, preview::Mode::full);
        ASSERT_TRUE(result) << relative;
        EXPECT_EQ(result->width, 1620u) << relative;
        EXPECT_EQ(result->height, 1080u) << relative;
    }
}

TEST_F(PreviewCameraFiles, aPlainJpegIsItsOwnFullPreview) {
    int checked = 0;
    for (const auto& fixture : camera_files()) {
        Bytes file = read_all(fixture.path);
        if (!is_plain_jpeg(file) || is_known_broken(fixture.relative)) continue;
        // Each plain JPEG needs a metadata row with "imgsize", two numbers parted by one space,
        // and "orient". For a missing row the lookup inserts an empty one, and at() then throws.
        const auto& row = metadata_[fixture.relative];
        auto size = split(row.at("imgsize"), ' ');
        ASSERT_EQ(size.size(), 2u) << fixture.relative;
        std::uint32_t width = static_cast<std::uint32_t>(std::stoul(size[0]));
        std::uint32_t height = static_cast<std::uint32_t>(std::stoul(size[1]));
        // The byte scan passes over streams smaller than 256 x 128.
        if (width < 256 || height < 128) continue;
        // An empty cell stands for no orientation, which the finder must report as 0.
        std::uint32_t orientation = row.at("orient").empty() ? 0 : static_cast<std::uint32_t>(std::stoul(row.at("orient")));

        SCOPED_TRACE(fixture.relative);
        auto result = run(fixture.path, preview::Mode::full);
        ASSERT_TRUE(result);
        // Must come before the comparison below, which reads as many bytes from the file as the
        // result holds.
        ASSERT_LE(result->bytes.size(), file.size());
        // The result must start at the file's first byte but may be shorter, since data can follow
        // the end of the image.
        EXPECT_TRUE(std::equal(result->bytes.begin(), result->bytes.end(), file.begin())) << "not the file's own stream";
        EXPECT_EQ(result->bytes.end()[-1], 0xD9);
        EXPECT_EQ(result->width, width);
        EXPECT_EQ(result->height, height);
        EXPECT_EQ(result->orientation, orientation);
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

// Names no expected stream and accepts no result at all; it checks what must hold for whatever the
// finder does return.
TEST_F(PreviewCameraFiles, everyFileComesThroughBothModes) {
    for (const auto& fixture : camera_files()) {
        Bytes file = read_all(fixture.path);
        for (auto mode : {preview::Mode::full, preview::Mode::thumbnail}) {
            auto result = run(fixture.path, mode);
            if (!result) continue;
            SCOPED_TRACE(fixture.relative + " in " + mode_name(mode) + " mode");
            // Parsing the result again must end exactly at its last byte, so nothing is left over
            // after the image, and must give the same size.
            auto again = preview::jpeg(result->bytes);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->end, result->bytes.size());
            EXPECT_EQ(again->width, result->width);
            EXPECT_EQ(again->height, result->height);
            // Exif orientations run from 1 to 8, and 0 means none.
            EXPECT_LE(result->orientation, 8u);
            // The bytes must occur in the file as one unbroken run.
            EXPECT_NE(std::search(file.begin(), file.end(), result->bytes.begin(), result->bytes.end()), file.end());
        }
    }
}

// Each write replaces the same file, so a returned path shows the latest cut only.
class TempCopy {
public:
    // size must not exceed bytes.size(), as it is not checked here. The stream closes on return,
    // so the caller finds the whole content on disk.
    fs::path write(const Bytes& bytes, std::size_t size) const {
        fs::path path = folder_.file("cut.raw");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        return path;
    }

private:
    kw_test::TempFolder folder_;
};

TEST_F(PreviewCameraFiles, truncatedFilesGiveAStreamFromWhatIsLeftOrNothing) {
    TempCopy copy;
    for (const char* relative : {"imagemeta/jølstravatnet.pef", "exiv2/Canon-R6-pruned.CR3", "exiftool/FujiFilm.raf",
                                 "imagemeta/sample.cr2", "filetype/fixture-sony-zv-e10.arw", "mde/jpg/Nikon D70.jpg",
                                 "exiv2/IMG_1361.dng"}) {
        fs::path path = kCamera / relative;
        if (!fs::exists(path)) {
            ADD_FAILURE() << relative << " is missing";
            continue;
        }
        Bytes file = read_all(path);
        // Even steps through the file, and the bytes around every stream's start and end.
        std::vector<std::size_t> sizes;
        // A file of 3700 bytes gives steps of 101 and 37 cuts, from 0 to 3636. The + 1 keeps the
        // step above zero for files shorter than 37 bytes.
        for (std::size_t size = 0; size < file.size(); size += file.size() / 37 + 1) sizes.push_back(size);
        for (auto mode : {preview::Mode::full, preview::Mode::thumbnail}) {
            if (auto whole = run(path, mode)) {
                auto at = static_cast<std::size_t>(
                    std::search(file.begin(), file.end(), whole->bytes.begin(), whole->bytes.end()) - file.begin());
                // For a stream of 500 bytes at 1000 the cuts are 1000, 1001, 1499 and 1500: none
                // of it, its first byte, all but its last byte, and the whole stream.
                for (std::size_t edge : {at, at + 1, at + whole->bytes.size() - 1, at + whole->bytes.size()})
                    sizes.push_back(edge);
            }
        }
        for (std::size_t size : sizes) {
            // If the search above found nothing, at is the file size and the edges lie past the
            // end; the clamp keeps write() inside the buffer.
            size = std::min(size, file.size());
            fs::path cut = copy.write(file, size);
            for (auto mode : {preview::Mode::full, preview::Mode::thumbnail}) {
                auto result = run(cut, mode);
                if (!result) continue;
                SCOPED_TRACE(std::string(relative) + " cut to " + std::to_string(size) + " in " + mode_name(mode));
                ASSERT_TRUE(preview::jpeg(result->bytes));
                auto end = file.begin() + static_cast<std::ptrdiff_t>(size);
                // The search stops at the cut, so a stream that needs bytes beyond it counts as a
                // failure even though the full file holds it.
                EXPECT_NE(std::search(file.begin(), end, result->bytes.begin(), result->bytes.end()), end);
            }
        }
    }
}

}  // namespace
