/*
 * Checks the gallery ZIP writer at two levels. Parameterised tests compare header and end records
 * byte for byte around the limits where ZIP64 fields take over. Folder tests then build whole
 * archives from generated photos and have unzip, zipinfo and Python's zipfile read them. They also
 * check when an archive is kept, rebuilt or refused, using inode numbers to see whether a file was
 * replaced. Photo records are shared state: a test edits them after addPhoto, and the next write
 * works from the edited values. The folder tests need a shell with those three programs.
 */
#include "gallery/prep/KWGalleryArchive.h"

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"

#include "platform/foundation/files.h"
#include "tests/support/temp_folder.h"

#include "../service/gallery_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// "50 4b 03 04" -> the four bytes; spaces and "|" only separate fields for the reader.
std::string bytes(const std::string& hex) {
    // Hex digits are paired across whatever stands between them. Capital A to F count as
    // separators too, so the tables must use lower case; an odd digit at the end is dropped.
    std::string out;
    // Holds the first digit of a pair, or -1 when the next digit starts a new byte. For "4b", 4
    // waits here and b completes it: 4 x 16 + 11 = 0x4b.
    int high = -1;
    for (char c : hex) {
        int nibble = -1;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        if (nibble < 0) continue;
        if (high < 0) high = nibble;
        else {
            out.push_back(static_cast<char>(high * 16 + nibble));
            high = -1;
        }
    }
    return out;
}

// Expected and actual bytes both pass through this before a comparison, so a mismatch prints as
// readable hex and the table's separators do not matter.
std::string hexOf(const std::string& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive; as a signed char they would give a negative
    // index into digits.
    for (unsigned char c : data) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
        out.push_back(' ');
    }
    return out;
}

// Fixes every field except size and offset, so the table rows differ just where the limits act.
// The constants appear little-endian in the rows: CRC 0x12345678 as 78 56 34 12, date 0x5421 as 21
// 54.
KWZipEntry entryOf(std::uint64_t size, std::uint64_t offset) {
    KWZipEntry entry;
    entry.name = "a.jpg";
    entry.size = size;
    entry.crc = 0x12345678;
    entry.dosTime = 0x6000;
    entry.dosDate = 0x5421;
    entry.localHeaderOffset = offset;
    return entry;
}

// One entry and the two headers expected for it. The single size fills both size fields, since a
// stored entry is as long packed as unpacked.
struct HeaderRow {
    const char* label;
    std::uint64_t size;
    // Where the entry's local header starts. Only the central header records it, so a large offset
    // leaves the local header in its plain form.
    std::uint64_t offset;
    const char* local;
    const char* central;
};

// Fields: signature | versions | flags | method | time | date | CRC | sizes | name length |
// extra length | (central: comment, disk, internal, external attributes, offset) | name |
// extra.
const HeaderRow kHeaderRows[] = {
    {"smallAtTheStart", 10, 0,
     "50 4b 03 04 | 14 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | 0a 00 00 00 | 0a 00 00 00 | 05 00 | 00 00"
     "| 61 2e 6a 70 67",
     "50 4b 01 02 | 14 03 | 14 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | 0a 00 00 00 | 0a 00 00 00 | 05 00"
     "| 00 00 | 00 00 | 00 00 | 00 00 | 00 00 a4 81 | 00 00 00 00 | 61 2e 6a 70 67"},
    {"oneByteBelowTheSizeLimit", 0xFFFFFFFEull, 0xFFFFFFFEull,
     "50 4b 03 04 | 14 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | fe ff ff ff | fe ff ff ff | 05 00 | 00 00"
     "| 61 2e 6a 70 67",
     "50 4b 01 02 | 14 03 | 14 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | fe ff ff ff | fe ff ff ff | 05 00"
     "| 00 00 | 00 00 | 00 00 | 00 00 | 00 00 a4 81 | fe ff ff ff | 61 2e 6a 70 67"},
    {"atTheSizeLimit", 0xFFFFFFFFull, 0,
     "50 4b 03 04 | 2d 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | ff ff ff ff | ff ff ff ff | 05 00 | 14 00"
     "| 61 2e 6a 70 67 | 01 00 10 00 | ff ff ff ff 00 00 00 00 | ff ff ff ff 00 00 00 00",
     "50 4b 01 02 | 2d 03 | 2d 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | ff ff ff ff | ff ff ff ff | 05 00"
     "| 14 00 | 00 00 | 00 00 | 00 00 | 00 00 a4 81 | 00 00 00 00 | 61 2e 6a 70 67"
     "| 01 00 10 00 | ff ff ff ff 00 00 00 00 | ff ff ff ff 00 00 00 00"},
    {"smallPastTheOffsetLimit", 10, 0xFFFFFFFFull,
     "50 4b 03 04 | 14 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | 0a 00 00 00 | 0a 00 00 00 | 05 00 | 00 00"
     "| 61 2e 6a 70 67",
     "50 4b 01 02 | 2d 03 | 2d 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | 0a 00 00 00 | 0a 00 00 00 | 05 00"
     "| 0c 00 | 00 00 | 00 00 | 00 00 | 00 00 a4 81 | ff ff ff ff | 61 2e 6a 70 67 | 01 00 08 00"
     "| ff ff ff ff 00 00 00 00"},
    {"fourGiBAndOnePastTheOffsetLimit", 0x100000001ull, 0x100000005ull,
     "50 4b 03 04 | 2d 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | ff ff ff ff | ff ff ff ff | 05 00 | 14 00"
     "| 61 2e 6a 70 67 | 01 00 10 00 | 01 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00",
     "50 4b 01 02 | 2d 03 | 2d 00 | 00 08 | 00 00 | 00 60 | 21 54 | 78 56 34 12 | ff ff ff ff | ff ff ff ff | 05 00"
     "| 1c 00 | 00 00 | 00 00 | 00 00 | 00 00 a4 81 | ff ff ff ff | 61 2e 6a 70 67 | 01 00 18 00"
     "| 01 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 | 05 00 00 00 01 00 00 00"},
};

// A 32-bit field holding ff ff ff ff says that the real value is in the ZIP64 extra field, so
// 0xFFFFFFFF itself already needs it while 0xFFFFFFFE does not. The extra length counts a 4-byte
// head plus 8 bytes for each moved value: 20 for two sizes, 12 for an offset, 28 for all three.
class ZipHeaders : public testing::TestWithParam<HeaderRow> {};

TEST_P(ZipHeaders, areByteExact) {
    const HeaderRow& row = GetParam();
    const KWZipEntry entry = entryOf(row.size, row.offset);
    // The version needed in the local header follows the size alone: 14 00 (20) normally, 2d 00
    // (45) once the sizes move to the extra field.
    EXPECT_EQ(hexOf(KWZipLocalHeader(entry)), hexOf(bytes(row.local)));
    // Here a large offset is enough to raise the version to 45, even for a 10-byte entry.
    EXPECT_EQ(hexOf(KWZipCentralHeader(entry)), hexOf(bytes(row.central)));
}

// The label becomes part of the test name, so it must be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(AroundTheLimits, ZipHeaders, testing::ValuesIn(kHeaderRows),
                         [](const testing::TestParamInfo<HeaderRow>& info) { return std::string(info.param.label); });

// The totals handed to KWZipEndRecords and the bytes expected from it, which are either the
// classic end record alone or the ZIP64 record and its locator followed by the classic one.
struct EndRow {
    const char* label;
    // size and offset describe the central directory. Their sum is where the ZIP64 end record
    // begins, which the locator has to state.
    std::uint64_t entries, size, offset;
    // Asks for the ZIP64 records even if all three totals would fit the classic one, as the last
    // row does with 1, 10 and 20.
    bool anyZip64;
    const char* expected;
};

// The locator's position can be checked by hand: 100 + 200 = 300 = 0x12c, written 2c 01; 10 +
// 0xFFFFFFFF = 0x100000009, written 09 00 00 00 01. In the classic record a total that fits keeps
// its real value even when ZIP64 records precede it.
const EndRow kEndRows[] = {
    {"entriesBelowTheLimit", 65'534, 100, 200, false,
     "50 4b 05 06 | 00 00 | 00 00 | fe ff | fe ff | 64 00 00 00 | c8 00 00 00 | 00 00"},
    {"entriesAtTheLimit", 65'535, 100, 200, false,
     "50 4b 06 06 | 2c 00 00 00 00 00 00 00 | 2d 03 | 2d 00 | 00 00 00 00 | 00 00 00 00"
     "| ff ff 00 00 00 00 00 00 | ff ff 00 00 00 00 00 00 | 64 00 00 00 00 00 00 00 | c8 00 00 00 00 00 00 00"
     "| 50 4b 06 07 | 00 00 00 00 | 2c 01 00 00 00 00 00 00 | 01 00 00 00"
     "| 50 4b 05 06 | 00 00 | 00 00 | ff ff | ff ff | 64 00 00 00 | c8 00 00 00 | 00 00"},
    {"directoryAtTheOffsetLimit", 3, 10, 0xFFFFFFFEull, false,
     "50 4b 05 06 | 00 00 | 00 00 | 03 00 | 03 00 | 0a 00 00 00 | fe ff ff ff | 00 00"},
    {"directoryPastTheOffsetLimit", 3, 10, 0xFFFFFFFFull, false,
     "50 4b 06 06 | 2c 00 00 00 00 00 00 00 | 2d 03 | 2d 00 | 00 00 00 00 | 00 00 00 00"
     "| 03 00 00 00 00 00 00 00 | 03 00 00 00 00 00 00 00 | 0a 00 00 00 00 00 00 00 | ff ff ff ff 00 00 00 00"
     "| 50 4b 06 07 | 00 00 00 00 | 09 00 00 00 01 00 00 00 | 01 00 00 00"
     "| 50 4b 05 06 | 00 00 | 00 00 | 03 00 | 03 00 | 0a 00 00 00 | ff ff ff ff | 00 00"},
    {"anEntryNeededZip64", 1, 51, 0x100000020ull, true,
     "50 4b 06 06 | 2c 00 00 00 00 00 00 00 | 2d 03 | 2d 00 | 00 00 00 00 | 00 00 00 00"
     "| 01 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 | 33 00 00 00 00 00 00 00 | 20 00 00 00 01 00 00 00"
     "| 50 4b 06 07 | 00 00 00 00 | 53 00 00 00 01 00 00 00 | 01 00 00 00"
     "| 50 4b 05 06 | 00 00 | 00 00 | 01 00 | 01 00 | 33 00 00 00 | ff ff ff ff | 00 00"},
    {"smallEntryNeedingZip64", 1, 10, 20, true,
     "50 4b 06 06 | 2c 00 00 00 00 00 00 00 | 2d 03 | 2d 00 | 00 00 00 00 | 00 00 00 00"
     "| 01 00 00 00 00 00 00 00 | 01 00 00 00 00 00 00 00 | 0a 00 00 00 00 00 00 00 | 14 00 00 00 00 00 00 00"
     "| 50 4b 06 07 | 00 00 00 00 | 1e 00 00 00 00 00 00 00 | 01 00 00 00"
     "| 50 4b 05 06 | 00 00 | 00 00 | 01 00 | 01 00 | 0a 00 00 00 | 14 00 00 00 | 00 00"},
};

class ZipEnd : public testing::TestWithParam<EndRow> {};

// The byte comparison also fixes the order of the records, which readers depend on because they
// look for the classic record at the end of the file.
TEST_P(ZipEnd, isByteExact) {
    const EndRow& row = GetParam();
    EXPECT_EQ(hexOf(KWZipEndRecords(row.entries, row.size, row.offset, row.anyZip64)), hexOf(bytes(row.expected)));
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimits, ZipEnd, testing::ValuesIn(kEndRows),
                         [](const testing::TestParamInfo<EndRow>& info) { return std::string(info.param.label); });

// Builds a timestamp from UTC fields whatever TZ says, because timegm ignores the local zone. tm
// counts years from 1900 and months from 0, hence the two subtractions.
std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// DOS times carry no zone, so the same instant gives different fields in different zones. The test
// fixes TZ first and calls tzset after each change so that the C library picks it up.
TEST(ZipDOSTime, isLocalTimeWithTheFallbackBefore1980AndTheYearCapped) {
    ScopedEnvironment zone("TZ", std::string("UTC"));
    ::tzset();
    using Pair = std::pair<std::uint16_t, std::uint16_t>;
    // 2024-06-15 13:45:31: 13 x 2048 + 45 x 32 + 15; (44 x 512) + 6 x 32 + 15.
    EXPECT_EQ(KWZipDOSTimeDate(utc(2024, 6, 15, 13, 45, 31)), Pair(13 * 2048 + 45 * 32 + 15, 44 * 512 + 6 * 32 + 15));
    // The earliest date the format can hold: year 0 x 512 + month 1 x 32 + day 1 = 0x0021.
    EXPECT_EQ(KWZipDOSTimeDate(utc(1980, 1, 1, 0, 0, 0)), Pair(0, 0x0021));
    // One second earlier cannot be expressed, so a fixed date is used: 0x5421 = 42 x 512 + 1 x 32
    // + 1, which reads as 1 January 2022 at midnight.
    EXPECT_EQ(KWZipDOSTimeDate(utc(1979, 12, 31, 23, 59, 59)), Pair(0, 0x5421));
    EXPECT_EQ(KWZipDOSTimeDate(0), Pair(0, 0x5421));
    // The year field has seven bits: 2200 - 1980 = 220 is capped at 127, while month, day and time
    // stay as they are. Seconds are stored in steps of two, so 8 becomes 4.
    EXPECT_EQ(KWZipDOSTimeDate(utc(2200, 3, 4, 5, 6, 8)), Pair(5 * 2048 + 6 * 32 + 4, 127 * 512 + 3 * 32 + 4));
    ScopedEnvironment vilnius("TZ", std::string("Europe/Vilnius"));
    ::tzset();
    // Midnight in UTC is three in the morning there in summer.
    EXPECT_EQ(KWZipDOSTimeDate(utc(2024, 6, 15, 0, 0, 0)).first, 3 * 2048);
    ::unsetenv("TZ");
    ::tzset();
}

// A draft folder with photos whose previews and masters hold generated bytes.
class GalleryArchiveFolder : public testing::Test {
protected:
    // The draft folder is placed inside the temporary folder beside the masters. The draft must
    // know its directory before addPhoto asks it for a preview path.
    void SetUp() override {
        folder_ = sources_.path() + "/draft";
        ASSERT_TRUE(KWGalleryMakeDraftFolder(folder_));
        draft_.setDirectory(folder_);
    }

    // Fills a string with pseudo-random bytes that depend on the seed alone, so each run gets the
    // same content and different seeds give different files. The arithmetic wraps at 32 bits on
    // purpose.
    static std::string generated(std::size_t size, unsigned seed) {
        std::string data(size, '\0');
        std::uint32_t state = seed * 2654435761u + 1;
        for (char& c : data) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after a short
            // cycle.
            c = static_cast<char>(state >> 24);
        }
        return data;
    }

    // Adds a JPEG-named photo of `size` bytes with a preview of `size / 3 + 7` bytes and
    // records their hashes and (with `withCRC`) checksums as the preparation does.
    void addPhoto(const std::string& name, std::size_t size, bool withCRC = true) {
        // Counting from the current number of assets gives each photo its own id and content.
        const unsigned seed = static_cast<unsigned>(draft_.assets().size()) + 1;
        const std::string source = sources_.write(name, generated(size, seed));
        char id[40];
        // Eight hex digits and the fixed 28 characters make a 36-character id, which fits the
        // buffer with its terminator.
        std::snprintf(id, sizeof id, "%08x-1111-4222-8333-444455556666", seed);
        nlohmann::json record{{"id", id}, {"source", source}, {"recommended", false}, {"state", "ready"}};
        // The record needs its id before this call, because the draft works the preview's path out
        // from the record.
        const std::string preview = *draft_.outputPathForAsset(record, true);
        // The added 7 keeps the preview from being empty even for a master of 0 bytes, and the
        // seed shifted by 100 keeps its bytes apart from the master's.
        std::ofstream(preview, std::ios::binary) << generated(size / 3 + 7, seed + 100);
        // The master itself serves as the output, so its hash goes under output_hash; the preview
        // gets its own pair of keys.
        for (const auto& [path, hashKey, crcKey] :
             {std::tuple{source, "output_hash", "output_crc32"}, std::tuple{preview, "preview_hash", "preview_crc32"}}) {
            std::uint32_t crc = 0;
            record[hashKey] = *KWGalleryJobHashAndCRC(path, nullptr, &crc);
            // Leaving the key out, rather than storing 0, is what tells the archive writer that it
            // has no checksum to go by.
            if (withCRC) record[crcKey] = crc;
        }
        draft_.assets().push_back(record);
    }

    // Writes Previews.zip when previews is true and Originals.zip otherwise. It passes the records
    // as they are now, so edits made since the last call take effect.
    KWStatus write(bool previews, const std::atomic<bool>* stop = nullptr) {
        return KWGalleryArchive(draft_, draft_.assets(), previews, stop);
    }

    // Parses without exceptions, so a missing or damaged manifest gives a discarded value instead
    // of ending the test inside the parser.
    nlohmann::json manifest(const char* name) const {
        std::ifstream in(folder_ + "/" + name);
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Lists what remains of unfinished work, by the ".working-" prefix. The tests expect none
    // after a successful write and none after a refused one.
    std::vector<std::string> workingLeftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string().rfind(".working-", 0) == 0) found.push_back(entry.path());
        return found;
    }

    // Reads the file unchanged, whitespace and zero bytes included; a file that cannot be opened
    // gives an empty string.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Identifies the file behind a path, or 0 if there is none. An equal number before and after a
    // write means the file was not replaced; a different one means a new file took its place.
    static ino_t inode(const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }

    // Runs a command; its exit status, with its output kept in `output`.
    static int run(const std::string& command, std::string* output = nullptr) {
        // The command goes through the shell with its error output merged in, so callers must
        // quote paths. A command that cannot be started or is killed by a signal gives -1, which
        // no exit status can equal.
        std::string text;
        FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
        // The pipe was read to its end above, so the command cannot be stuck on a full pipe when
        // this waits for it.
        const int status = ::pclose(pipe);
        if (output) *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Holds the masters, the draft folder and the checking script. It is declared first and so
    // destroyed last, after the draft that refers to it.
    kw_test::TempFolder sources_;
    std::string folder_;
    KWGalleryDraft draft_;
};

// Checks an archive with Python's zipfile against its manifest: every entry stored, its
// name, size and CRC, its bytes at "byte_offset" (when listed) and the archive's SHA-256.
constexpr const char* kPythonCheck = R"(
import hashlib, json, sys, zipfile
archive, manifest_path = sys.argv[1], sys.argv[2]
manifest = json.load(open(manifest_path))
def digest(f, length=None):
    h = hashlib.sha256()
    while length is None or length > 0:
        block = f.read(1 << 20 if length is None else min(1 << 20, length))
        if not block:
            break
        h.update(block)
        if length is not None:
            length -= len(block)
    return h.hexdigest()
with open(archive, 'rb') as f:
    assert digest(f) == manifest['sha256'], 'archive hash'
    assert f.tell() == manifest['bytes'], 'archive size'
with zipfile.ZipFile(archive) as z, open(archive, 'rb') as raw:
    assert z.testzip() is None, 'crc'
    infos = z.infolist()
    assert [i.filename for i in infos] == [e['filename'] for e in manifest['entries']], 'names'
    for info, entry in zip(infos, manifest['entries']):
        assert info.compress_type == zipfile.ZIP_STORED, 'stored'
        assert info.flag_bits & 0x800, 'utf-8 flag'
        assert info.external_attr >> 16 == 0o100644, 'mode'
        with z.open(info) as data:
            assert digest(data) == entry['sha256'], 'entry hash'
        if 'byte_offset' in entry:
            raw.seek(entry['byte_offset'])
            assert digest(raw, info.file_size) == entry['sha256'], 'offset'
print('ok', len(infos))
)";

// Covers the sizes at which a block-wise copy can go wrong, plus a name outside ASCII, and lets
// three other ZIP readers judge the result.
TEST_F(GalleryArchiveFolder, writesArchivesThatIndependentReadersAccept) {
    addPhoto("IMG_0001.jpg", 300'000);  // more than one copy block
    addPhoto("Été à Vilnius.jpg", 1);
    addPhoto("IMG_0003.jpg", 0);
    addPhoto("IMG_0004.tif", 262'144);  // exactly one block
    ASSERT_TRUE(write(true));
    auto originals = write(false);
    ASSERT_TRUE(originals) << originals.error().message;
    const std::string script = sources_.write("check.py", std::string(kPythonCheck));

    // Each archive is paired with the manifest written for it; the script compares entries in
    // order, so both must list the photos alike.
    for (const auto& [archive, manifestName] : {std::pair{"Previews.zip", "previews.json"},
                                                std::pair{"Originals.zip", "download.json"}}) {
        const std::string path = folder_ + "/" + archive;
        std::string output;
        // unzip -t reads every entry and compares its CRC, so status 0 covers the contents as well
        // as the structure.
        EXPECT_EQ(run("unzip -tq '" + path + "'", &output), 0) << output;
        EXPECT_EQ(run("python3 '" + script + "' '" + path + "' '" + folder_ + "/" + manifestName + "'", &output), 0)
            << output;
        // The whole output is compared, error output included, so a warning from Python would fail
        // here too.
        EXPECT_EQ(output, "ok 4\n");
        EXPECT_EQ(run("zipinfo -v '" + path + "'", &output), 0) << output;
        EXPECT_NE(output.find("compression method:                             none (stored)"), std::string::npos);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        // Readable and writable by the owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    const nlohmann::json download = manifest("download.json");
    EXPECT_EQ(download["schema_version"], 1);
    EXPECT_EQ(download["archive"], "Originals.zip");
    // The first entry's data follows its 30-byte local header and 12-byte name, at byte 42; an
    // entry this small has no extra field.
    EXPECT_EQ(download["entries"][0]["byte_offset"], 30 + std::string("IMG_0001.jpg").size());
    EXPECT_EQ(download["entries"][1]["filename"], "Été à Vilnius.jpg");
    EXPECT_EQ(download["entries"][0]["asset_id"], draft_.assets()[0]["id"]);
    EXPECT_EQ(download["entries"][0]["sha256"], draft_.assets()[0]["output_hash"]);
    const nlohmann::json previews = manifest("previews.json");
    // Previews are named after the asset id, not the photo, so a renamed photo leaves the preview
    // archive's names alone.
    EXPECT_EQ(previews["entries"][2]["filename"], draft_.assets()[2]["id"].get<std::string>() + ".webp");
    EXPECT_FALSE(previews["entries"][0].contains("byte_offset"));
    EXPECT_TRUE(workingLeftovers().empty());
}

// Without a stored checksum the writer must work one out from the file and still hold the file to
// its recorded hash.
TEST_F(GalleryArchiveFolder, computesAMissingChecksumAndChecksItsHash) {
    addPhoto("a.jpg", 5'000, false);
    ASSERT_TRUE(write(false));
    // unzip recomputes the CRC of the entry, so this confirms the checksum the writer came up
    // with.
    std::string output;
    EXPECT_EQ(run("unzip -tq '" + folder_ + "/Originals.zip'", &output), 0) << output;
    // Without a checksum the file is hashed first, and a hash that no longer matches stops it.
    draft_.assets()[0]["download_name"] = "renamed.jpg";
    // The file is untouched; it is the record that now disagrees with it. The new name also sets
    // the record apart from the manifest of the archive written above.
    draft_.assets()[0]["output_hash"] = std::string(64, 'a');
    auto changed = write(false);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, KWGalleryZipChangedMessage);
}

// A write that would produce the same archive leaves it in place. The test then changes one thing
// at a time: a name, the manifest and the archive's own bytes.
TEST_F(GalleryArchiveFolder, keepsArchivesThatMatchTheirManifestsAndRebuildsWhatChanged) {
    addPhoto("a.jpg", 10'000);
    addPhoto("b.jpg", 20'000);
    ASSERT_TRUE(write(true));
    ASSERT_TRUE(write(false));
    // Taken after the first pair of writes, these are the numbers that an unchanged second pair
    // has to reproduce.
    const ino_t previews = inode(folder_ + "/Previews.zip"), originals = inode(folder_ + "/Originals.zip");
    const ino_t previewsManifest = inode(folder_ + "/previews.json");
    const ino_t downloadManifest = inode(folder_ + "/download.json");
    ASSERT_TRUE(write(true));
    ASSERT_TRUE(write(false));
    EXPECT_EQ(inode(folder_ + "/Previews.zip"), previews);
    EXPECT_EQ(inode(folder_ + "/Originals.zip"), originals);
    EXPECT_EQ(inode(folder_ + "/previews.json"), previewsManifest);
    EXPECT_EQ(inode(folder_ + "/download.json"), downloadManifest);

    // A download name appears in the originals alone, so just that archive is made again.
    draft_.assets()[1]["download_name"] = "client-choice.jpg";
    ASSERT_TRUE(write(true));
    ASSERT_TRUE(write(false));
    EXPECT_EQ(inode(folder_ + "/Previews.zip"), previews);
    EXPECT_NE(inode(folder_ + "/Originals.zip"), originals);
    EXPECT_EQ(manifest("download.json")["entries"][1]["filename"], "client-choice.jpg");

    // A manifest without offsets cannot serve the delivery: the archive is made again.
    nlohmann::json stripped = manifest("download.json");
    for (auto& entry : stripped["entries"]) entry.erase("byte_offset");
    std::ofstream(folder_ + "/download.json") << stripped.dump(2);
    // The originals were already replaced once in this test, so the comparison needs the current
    // number and not the first one.
    const ino_t before = inode(folder_ + "/Originals.zip");
    ASSERT_TRUE(write(false));
    EXPECT_NE(inode(folder_ + "/Originals.zip"), before);
    EXPECT_TRUE(manifest("download.json")["entries"][0].contains("byte_offset"));

    // An archive changed on disk no longer matches its manifest's hash.
    {
        // Opening for both reading and writing keeps the existing file; with out alone it would be
        // emptied.
        std::fstream archive(folder_ + "/Previews.zip", std::ios::in | std::ios::out | std::ios::binary);
        // Byte 40 lies within the first entry's name, which starts at 30. The file keeps its
        // length, so its size cannot give the change away.
        archive.seekp(40);
        archive.put('X');
    }
    ASSERT_TRUE(write(true));
    EXPECT_NE(inode(folder_ + "/Previews.zip"), previews);
    std::string output;
    EXPECT_EQ(run("unzip -tq '" + folder_ + "/Previews.zip'", &output), 0) << output;
}

// A refused write must leave the previous archive and manifest exactly as they were and remove its
// own working files.
TEST_F(GalleryArchiveFolder, refusesFilesChangedSincePreparationAndKeepsTheOldArchive) {
    addPhoto("a.jpg", 10'000);
    addPhoto("b.jpg", 20'000);
    ASSERT_TRUE(write(true));
    // Whole contents are kept here, not inodes, because the test is about the old files staying
    // intact byte for byte.
    const std::string old = fileBytes(folder_ + "/Previews.zip");
    const std::string oldManifest = fileBytes(folder_ + "/previews.json");
    const std::string preview = *draft_.outputPathForAsset(draft_.assets()[1], true);

    struct Change {
        const char* label;
        std::string bytes;
    };
    const std::string original = fileBytes(preview);
    std::string edited = original;
    // Flips one bit and keeps the length; the other two cases make the file one byte longer or
    // shorter.
    edited[100] ^= 1;
    for (const Change& change : {Change{"edited", edited}, Change{"grown", original + "x"},
                                 Change{"shortened", original.substr(0, original.size() - 1)}}) {
        // Each case starts from the original bytes, so the changes do not add up from one round to
        // the next.
        std::ofstream(preview, std::ios::binary | std::ios::trunc) << change.bytes;
        draft_.assets()[0]["preview_hash"] = std::string(64, 'b');  // forces a rebuild
        auto result = write(true);
        ASSERT_FALSE(result) << change.label;
        EXPECT_EQ(result.error().domain, KWGalleryErrorDomain);
        EXPECT_EQ(result.error().code, 2);
        EXPECT_EQ(result.error().message, KWGalleryZipChangedMessage) << change.label;
        EXPECT_EQ(fileBytes(folder_ + "/Previews.zip"), old) << change.label;
        EXPECT_EQ(fileBytes(folder_ + "/previews.json"), oldManifest) << change.label;
        EXPECT_TRUE(workingLeftovers().empty()) << change.label;
    }
}

// Collects the refusals that have nothing to do with edited content, and a stop request.
// Previews.zip is not written successfully anywhere in this test, which the check after the stop
// relies on.
TEST_F(GalleryArchiveFolder, refusesBadNamesAndLinkedFilesAndStopsWhenAsked) {
    addPhoto("a.jpg", 1'000);
    // A download name of 65,536 bytes does not fit the 16-bit name length.
    draft_.assets()[0]["download_name"] = std::string(65'532, 'n') + ".jpg";
    auto tooLong = write(false);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message, KWGalleryZipChangedMessage);
    // 65,531 + 4 = 65,535 bytes, the largest length a 16-bit field can hold, is accepted.
    draft_.assets()[0]["download_name"] = std::string(65'531, 'n') + ".jpg";
    EXPECT_TRUE(write(false));

    // A preview replaced by a link to the same bytes is not followed.
    const std::string preview = *draft_.outputPathForAsset(draft_.assets()[0], true);
    const std::string moved = sources_.path() + "/moved.webp";
    ASSERT_EQ(::rename(preview.c_str(), moved.c_str()), 0);
    // The bytes behind the link still match the recorded hash and checksum, so the link itself is
    // the reason for refusing.
    ASSERT_EQ(::symlink(moved.c_str(), preview.c_str()), 0);
    auto linked = write(true);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, KWGalleryZipChangedMessage);
    // Removes the link and not its target, so the preview can be moved back for the steps that
    // follow.
    ASSERT_EQ(::unlink(preview.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), preview.c_str()), 0);

    // The flag is already set when the write begins, so it must end with the cancelled message and
    // without an archive.
    std::atomic<bool> stop{true};
    auto stopped = write(true, &stop);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, KWGalleryZipCancelledMessage);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/Previews.zip"));

    ::unlink(preview.c_str());
    // A file that is gone is reported as ENOENT, distinct from the message for a changed file.
    auto missing = write(true);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(KWPOSIXErrorDomain, ENOENT));
    EXPECT_TRUE(workingLeftovers().empty());
}

// 65,535 is 0xFFFF, the marker value of the 16-bit counts, so this is the smallest gallery that
// needs ZIP64 for its number of photos.
TEST_F(GalleryArchiveFolder, writesAGalleryOf65535PhotosWithZip64EndRecords) {
    // Empty masters: the entry count alone takes the archive past the 16-bit counts.
    const std::string empty = sources_.write("empty.jpg", std::string());
    const std::string emptyHash = *KWGalleryHash(empty);
    // The records are built apart from the draft and passed straight to KWGalleryArchive; the
    // draft supplies the folder.
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < 65'535; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", i);
        // One file serves every photo (a folder holds fewer links than that); the download
        // names keep the entries apart.
        records.push_back({{"id", id},
                           {"source", empty},
                           {"download_name", "p" + std::to_string(i) + ".jpg"},
                           {"output_hash", emptyHash},
                           {"output_crc32", 0}});
    }
    ASSERT_TRUE(KWGalleryArchive(draft_, records, false, nullptr));
    const std::string archive = fileBytes(folder_ + "/Originals.zip");
    // The three closing records take 56 + 20 + 22 = 98 bytes. Stopping on a shorter file keeps the
    // subtractions below from wrapping around.
    ASSERT_GT(archive.size(), 22u + 20 + 56);
    const std::string end = archive.substr(archive.size() - 22);
    // Both counts, entries on this disk and in total, show the marker; the script below confirms
    // that the real count can be read.
    EXPECT_EQ(hexOf(end.substr(0, 12)), hexOf(bytes("50 4b 05 06 | 00 00 | 00 00 | ff ff | ff ff")));
    EXPECT_EQ(hexOf(archive.substr(archive.size() - 22 - 20, 4)), hexOf(bytes("50 4b 06 07")));
    EXPECT_EQ(hexOf(archive.substr(archive.size() - 22 - 20 - 56, 4)), hexOf(bytes("50 4b 06 06")));
    std::string output;
    const std::string script = sources_.write("check.py", std::string(kPythonCheck));
    EXPECT_EQ(run("python3 '" + script + "' '" + folder_ + "/Originals.zip' '" + folder_ + "/download.json'", &output),
              0)
        << output;
    EXPECT_EQ(output, "ok 65535\n");
}

// Writes a 4 GiB + 1 byte master from a sparse file: the entry takes the ZIP64 fields and
// the archive ZIP64 end records. About 8 GiB of reading and 4 GiB of writing: it runs only
// under its own ctest entry with the "slow" label, and only with KW_SLOW_TESTS=1, so that
// parallel suites on one machine do not each write 4 GiB.
TEST_F(GalleryArchiveFolder, DISABLED_writesAnEntryOfFourGiBAndOneByte) {
    // The DISABLED_ prefix already keeps GoogleTest from running this by default; the variable is
    // a second condition for runs that include disabled tests.
    if (std::getenv("KW_SLOW_TESTS") == nullptr || std::string(std::getenv("KW_SLOW_TESTS")) != "1")
        GTEST_SKIP() << "set KW_SLOW_TESTS=1 to write a 4 GiB archive";
    // 2^32 + 1, so the ZIP64 values read 01 00 00 00 01 00 00 00.
    constexpr std::uint64_t size = 4'294'967'297ull;
    // Room is needed for the archive, the gallery's own reserve and 1 GiB to spare; the sparse
    // master takes up hardly any.
    if (KWGalleryFreeBytes(folder_) < size + KWGalleryDiskReserve + (1ull << 30)) GTEST_SKIP() << "not enough disk";
    const std::string source = sources_.path() + "/huge.jpg";
    {
        kw::files::Fd file(::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
        ASSERT_TRUE(file.valid());
        // Stretches the file to 2^32 bytes without writing them; the single byte written next at
        // that offset brings it to the full size.
        ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(size - 1)), 0);
        ASSERT_EQ(::pwrite(file.get(), "Z", 1, static_cast<off_t>(size - 1)), 1);
    }
    nlohmann::json records = nlohmann::json::array();
    records.push_back({{"id", "12345678-0000-4000-8000-000000000000"},
                       {"source", source},
                       {"output_hash", *KWGalleryHash(source)}});
    auto written = KWGalleryArchive(draft_, records, false, nullptr);
    ASSERT_TRUE(written) << written.error().message;
    const std::string archive = folder_ + "/Originals.zip";
    // Local header, the 8 bytes of "huge.jpg" and the 20-byte extra field. The record has no
    // download name, so the entry is named after the source file.
    std::string head(30 + 8 + 20, '\0');
    std::ifstream(archive, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(hexOf(head.substr(4, 2)), hexOf(bytes("2d 00")));
    // Both 32-bit size fields hold the marker, which sends readers on to the extra field.
    EXPECT_EQ(hexOf(head.substr(18, 8)), hexOf(bytes("ff ff ff ff ff ff ff ff")));
    // The extra field starts after the header and name, at 30 + 8 = 38, and gives the real size
    // twice.
    EXPECT_EQ(hexOf(head.substr(38, 20)),
              hexOf(bytes("01 00 10 00 | 01 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00")));
    // The extra field pushes the data 20 bytes further back, and the manifest's offset has to
    // include it.
    EXPECT_EQ(manifest("download.json")["entries"][0]["byte_offset"], 30 + 8 + 20);
    std::string output;
    EXPECT_EQ(run("unzip -tq '" + archive + "'", &output), 0) << output;
    EXPECT_EQ(run("zipinfo '" + archive + "'", &output), 0) << output;
    // The listing must show the real size; a reader that missed the extra field would show
    // 4294967295.
    EXPECT_NE(output.find("4294967297"), std::string::npos) << output;
    const std::string script = sources_.write("check.py", std::string(kPythonCheck));
    EXPECT_EQ(run("python3 '" + script + "' '" + archive + "' '" + folder_ + "/download.json'", &output), 0) << output;
}

}  // namespace
