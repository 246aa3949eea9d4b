// Preview-finder defects found by fuzzing and crafted input, one case per symptom.

#include "core/kw.h"
#include "core/preview.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

using TempFolder = kw_test::TempFolder;

// Bytes this process has read through read(2) and pread(2) so far (the kernel's count),
// or nothing where the kernel keeps no count.
std::optional<std::uint64_t> read_chars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return std::nullopt;
}

void put16be(Bytes& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// FF D8 repeated: a start-of-image hit every two bytes, each invalid at its first marker.
Bytes dense_start_markers(std::size_t size) {
    Bytes file(size);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        file[i] = 0xFF;
        file[i + 1] = 0xD8;
    }
    return file;
}

// A chain of APP0 segments of the longest length (65,535), never ended by an EOI, and
// inside each segment a hit every 6 bytes (FF D8, then FF E0 with a length that lands
// exactly on the next segment of the chain): every hit walks the rest of the chain.
Bytes chained_long_segments(std::size_t size) {
    Bytes file(size, 0);
    file[0] = 0xFF;
    file[1] = 0xD8;
    for (std::size_t marker = 2; marker + 4 <= size; marker += 65'537) {
        file[marker] = 0xFF;
        file[marker + 1] = 0xE0;
        put16be(file, marker + 2, 65'535);
        const std::size_t next = marker + 65'537;
        for (std::size_t hit = marker + 4; hit + 6 <= next && hit + 6 <= size; hit += 6) {
            file[hit] = 0xFF;
            file[hit + 1] = 0xD8;
            file[hit + 2] = 0xFF;
            file[hit + 3] = 0xE0;
            put16be(file, hit + 4, static_cast<unsigned>(next - hit - 4));
        }
    }
    return file;
}

void put16le(Bytes& out, std::size_t at, unsigned value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32le(Bytes& out, std::size_t at, std::uint32_t value) {
    put16le(out, at, value & 0xFFFF);
    put16le(out, at + 2, value >> 16);
}

// A little-endian TIFF whose main chain of 64 directories names, in each directory, most
// of the file twice: as interchange stream (offset 8 + 2k) and as JPEG strip (9 + 2k),
// 128 distinct candidates in all, none a stream.
Bytes whole_file_candidates(std::size_t size) {
    Bytes file(size, 0x5A);
    file[0] = 'I';
    file[1] = 'I';
    put16le(file, 2, 42);
    put32le(file, 4, 8);  // first directory
    constexpr std::size_t kEntries = 5, kDirectory = 2 + kEntries * 12 + 4;
    constexpr std::size_t kTables = 8 + 64 * kDirectory;
    for (std::size_t d = 0; d < 64; ++d) {
        const std::size_t at = 8 + d * kDirectory;
        const auto interchange = static_cast<std::uint32_t>(kTables + 2 * d);
        const std::uint32_t strip = interchange + 1;
        struct {
            std::uint16_t tag, type;
            std::uint32_t value;
        } entries[kEntries] = {
            {259, 3, 6},                                                 // Compression: JPEG
            {273, 4, strip},                                             // StripOffsets
            {279, 4, static_cast<std::uint32_t>(size - strip)},          // StripByteCounts
            {513, 4, interchange},                                       // JPEGInterchangeFormat
            {514, 4, static_cast<std::uint32_t>(size - interchange)}};   // ...Length
        put16le(file, at, kEntries);
        for (std::size_t e = 0; e < kEntries; ++e) {
            const std::size_t entry = at + 2 + e * 12;
            put16le(file, entry, entries[e].tag);
            put16le(file, entry + 2, entries[e].type);
            put32le(file, entry + 4, 1);  // count
            put32le(file, entry + 8, entries[e].value);
        }
        put32le(file, at + 2 + kEntries * 12, d == 63 ? 0 : static_cast<std::uint32_t>(at + kDirectory));
    }
    return file;
}

// A baseline stream of 400 x 300 pixels: markers only, nothing decodable.
Bytes small_jpeg() {
    return {0xFF, 0xD8,                                                        // SOI
            0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x2C, 0x01, 0x90, 0x03,        // SOF0 300 x 400, 3 comps
            0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00,
            0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00,  // SOS
            0x00, 0x3F, 0x00,
            0x12, 0x34, 0xFF, 0x00, 0x56,                                      // entropy-coded data
            0xFF, 0xD9};                                                       // EOI
}

struct ScanCase {
    const char* name;
    std::function<Bytes()> build;
    std::uint32_t width;  // of the preview to find, 0 for none
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class PreviewCraftedFileReading : public testing::TestWithParam<ScanCase> {};

// The byte scan read a whole 64 KiB window for every start-of-image hit and walked every
// hit's segment chain anew: a crafted file of 256 KiB made kw_preview read 7 GB, one of
// 512 KiB 19 GB, and one of 4 MiB kept a thumbnail worker busy for minutes. The candidate
// loop read each of up to 128 candidates whole, so that a crafted 64 MiB TIFF cost 8 GiB
// of reading. Whatever the file, each stage of the search should read it about once,
// the candidates and the scan at most one longest stream more.
TEST_P(PreviewCraftedFileReading, readsACraftedFileAFewTimesAtMost) {
    if (!read_chars()) GTEST_SKIP() << "the kernel keeps no read counts (/proc/self/io)";
    TempFolder folder;
    const Bytes file = GetParam().build();
    const std::string path = folder.write("crafted.raw", file);
    const std::uint64_t bound = 8 * file.size() + 2 * preview::kLongestRead;

    for (auto mode : {preview::Mode::full, preview::Mode::thumbnail}) {
        const char* name = mode == preview::Mode::full ? "full" : "thumbnail";
        const std::uint64_t before = *read_chars();
        auto found = preview::preview_for_path(path.c_str(), mode);
        const std::uint64_t read = *read_chars() - before;
        EXPECT_LE(read, bound) << name << " mode read " << read << " bytes of a file of " << file.size();
        if (GetParam().width == 0) {
            EXPECT_FALSE(found) << name;
        } else {
            ASSERT_TRUE(found) << name;
            EXPECT_EQ(found->width, GetParam().width) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crafted, PreviewCraftedFileReading,
    testing::Values(
        ScanCase{"denseStartMarkers", [] { return dense_start_markers(256 * 1024); }, 0},
        ScanCase{"denseStartMarkersBeforeAStream",
                 [] {
                     Bytes file = dense_start_markers(256 * 1024);
                     Bytes stream = small_jpeg();
                     file.push_back(0);  // ends the last FF D8 FF run before the stream
                     file.insert(file.end(), stream.begin(), stream.end());
                     return file;
                 },
                 400},
        ScanCase{"chainedLongSegments", [] { return chained_long_segments(512 * 1024); }, 0},
        ScanCase{"wholeFileCandidates", [] { return whole_file_candidates(4 * 1024 * 1024); }, 0}),
    [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

}  // namespace
