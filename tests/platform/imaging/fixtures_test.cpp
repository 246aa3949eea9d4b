// Real camera and phone files: their properties against the reference facts in
// metadata.tsv, and every file through properties, decode and thumbnail without a crash
// (the sanitizer build runs the same loop).

#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/RawDevelop.h"
#include "tests/platform/imaging/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kw::imaging {
namespace {

namespace p = property;
namespace fs = std::filesystem;

const std::string kCamera = std::string(KW_FIXTURES_DIR) + "/camera";

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.push_back("");
    return fields;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

std::string stringAt(const nlohmann::json& props, const char* dict, const char* key) {
    auto d = props.find(dict);
    if (d == props.end() || !d->is_object()) return {};
    auto v = d->find(key);
    return (v != d->end() && v->is_string()) ? trimmed(v->get<std::string>()) : std::string();
}

// Containers exiv2 0.27 has no reader for: their metadata is not expected.
bool metadataReadable(const std::string& type) {
    static const std::set<std::string> kUnread = {"X3F", "IIQ", "RAW", "JXL Codestream", ""};
    return !kUnread.count(type);
}

// Files whose Exif block and the reference reader disagree by design of the reference.
bool knownDivergence(const std::string& path) {
    // The Exif APP1 names a Fujifilm body; the reference prefers a later Canon CIFF block.
    return path == "exiftool/ExifTool.jpg";
}

struct Row {
    std::string path, type, make, model, dto, orient, size;
};

std::vector<Row> metadataRows() {
    std::vector<Row> rows;
    std::ifstream in(kCamera + "/metadata.tsv");
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        auto fields = splitTabs(line);
        if (header.empty()) {
            header = fields;
            continue;
        }
        auto at = [&](const char* name) {
            for (std::size_t i = 0; i < header.size(); ++i)
                if (header[i] == name) return i < fields.size() ? fields[i] : std::string();
            return std::string();
        };
        rows.push_back({at("path"), at("type"), at("make"), at("model"), at("dto"), at("orient"), at("imgsize")});
    }
    return rows;
}

TEST(CameraFixtures, reportTheMakeModelDateAndOrientationTheReferenceGives) {
    if (!fs::exists(kCamera + "/metadata.tsv")) GTEST_SKIP() << "camera fixtures not found at " << kCamera;
    int compared = 0;
    for (const Row& row : metadataRows()) {
        SCOPED_TRACE(row.path);
        auto source = ImageSource::fromPath(kCamera + "/" + row.path);
        if (!source) {
            ADD_FAILURE() << "does not open: " << source.error().message;
            continue;
        }
        const nlohmann::json& props = source->properties(0);
        if (!metadataReadable(row.type) || knownDivergence(row.path)) continue;
        ++compared;
        if (!trimmed(row.make).empty()) {
            EXPECT_EQ(stringAt(props, p::TIFFDictionary, p::tiff::Make), trimmed(row.make));
        }
        if (!trimmed(row.model).empty()) {
            EXPECT_EQ(stringAt(props, p::TIFFDictionary, p::tiff::Model), trimmed(row.model));
        }
        if (!trimmed(row.dto).empty()) {
            EXPECT_EQ(stringAt(props, p::ExifDictionary, p::exif::DateTimeOriginal), trimmed(row.dto));
        }
        const bool heif = row.type == "HEIC" || row.type == "HEIF" || row.type == "AVIF";
        if (!row.orient.empty() && !heif) {
            EXPECT_EQ(props.value(p::Orientation, 1), std::stoi(row.orient));
        }
        // Pixel sizes of RAWs depend on the developer; compare the others. HEIF pixels
        // may come upright already, so for them the upright size is what must agree.
        std::istringstream size(row.size);
        int w = 0, h = 0;
        if (size >> w >> h && source->format() != Format::Raw) {
            const QSize stored(props.value(p::PixelWidth, 0), props.value(p::PixelHeight, 0));
            if (heif) {
                const int reference = row.orient.empty() ? 1 : std::stoi(row.orient);
                EXPECT_EQ(orientedSize(stored, props.value(p::Orientation, 1)), orientedSize(QSize(w, h), reference));
            } else {
                EXPECT_EQ(stored, QSize(w, h));
            }
        }
    }
    EXPECT_GT(compared, 50);
}

TEST(CameraFixtures, allGoThroughPropertiesDecodeAndThumbnailWithoutACrash) {
    if (!fs::exists(kCamera)) GTEST_SKIP() << "camera fixtures not found at " << kCamera;
    int opened = 0, decoded = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kCamera)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        if (ext == ".tsv" || ext == ".md") continue;
        SCOPED_TRACE(path);
        auto source = ImageSource::fromPath(path);
        if (!source) continue;
        ++opened;
        for (int i = 0; i < std::min(source->count(), 3); ++i) {
            EXPECT_NO_THROW((void)source->properties(i).dump());
            DecodeOptions decode;
            decode.maxPixels = 64u << 20;
            if (auto image = source->decode(i, decode)) {
                ++decoded;
                EXPECT_FALSE(image->pixels.isNull());
            }
            for (ThumbnailSource from : {ThumbnailSource::FromImageIfAbsent, ThumbnailSource::EmbeddedOnly}) {
                ThumbnailOptions thumb;
                thumb.maxPixelSize = 160;
                thumb.source = from;
                thumb.transform = ThumbnailTransform::ApplyOrientation;
                thumb.maxPixels = 64u << 20;
                if (auto image = source->thumbnail(i, thumb)) {
                    EXPECT_LE(std::max(image->pixels.width(), image->pixels.height()), 160);
                }
            }
        }
        (void)source->rawPreview();
    }
    EXPECT_GT(opened, 80);
    EXPECT_GT(decoded, 40);
}

// A Phase One test file edited the way the fuzzer found: four bytes in front, one byte
// inserted and a block of its own bytes repeated make LibRaw's Phase One parser walk a
// huge directory count for minutes. It must fail as a damaged file, from bytes and from
// a path alike.
TEST(ARawWithALoopingDirectory, failsAsDamagedInsteadOfReadingForMinutes) {
    const std::string original = kCamera + "/exiftool/PhaseOne.iiq";
    if (!fs::exists(original)) GTEST_SKIP() << "camera fixtures not found at " << kCamera;
    std::ifstream in(original, std::ios::binary);
    const std::string o((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(o.size(), 3364u);
    const std::string crafted = "MMOR" + o.substr(0, 1097) + "\xec" + o.substr(1097, 1466 - 1097) +
                                o.substr(1459, 2262 - 1459) + o.substr(1466);
    const QByteArray bytes(crafted.data(), static_cast<qsizetype>(crafted.size()));

    auto info = readRawInfo(bytes);
    ASSERT_FALSE(info);
    EXPECT_EQ(errorCode(info.error()), ImageError::Corrupt);
    EXPECT_FALSE(developRaw(bytes));
    if (auto source = ImageSource::fromBytes(bytes)) {
        EXPECT_FALSE(source->decode(0, DecodeOptions{}));
        EXPECT_NO_THROW((void)source->properties(0).dump());
    }

    test::TempDir dir;
    const std::string path = dir.file("looping.iiq");
    std::ofstream(path, std::ios::binary) << crafted;
    auto fromPath = readRawInfo(path);
    ASSERT_FALSE(fromPath);
    EXPECT_EQ(errorCode(fromPath.error()), ImageError::Corrupt);
}

}  // namespace
}  // namespace kw::imaging
