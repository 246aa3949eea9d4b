/*
 * Covers the way from a photo to its capture record: zone offset, wall time, camera identity, kept
 * metadata and the companion files of one shot. Tables of metadata go through
 * KWReadCaptureProperties with paths that need not exist, while other tests write small files to a
 * temporary folder and read those. KWReadCaptureTime, which looks for the time alone, is held
 * against the full KWReadCapture. KWReadCapturesWithReader asks a callback for one record per path
 * and adds the companions it finds in the folder.
 */
#include "rename/KWCapture.h"
#include "rename/KWLocalizedCompare.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

using namespace rename_test;
using nlohmann::json;

// ---- KWCaptureZone / KWZoneName -------------------------------------------------------

struct ZoneCase {
    const char* name;
    // Held as json, not as text, because metadata may also carry a number or nothing here.
    json value;
    // Minutes east of UTC, negative to the west; empty when the value is not a valid offset.
    std::optional<std::int64_t> expected;
};

class CaptureZone : public testing::TestWithParam<ZoneCase> {};

TEST_P(CaptureZone, readsOnlyWellFormedOffsets) {
    EXPECT_EQ(KWCaptureZone(GetParam().value), GetParam().expected);
}

// Both shape and range count. +14:00 is 14 * 60 = 840 and the last offset accepted, and the sign
// covers the minutes too, so -05:30 is -(300 + 30) = -330. Length alone cannot decide: "+5:00 "
// and "002:00" have six characters just like a valid offset.
INSTANTIATE_TEST_SUITE_P(
    ZoneValues, CaptureZone,
    testing::Values(ZoneCase{"east", "+02:00", 120}, ZoneCase{"westWithMinutes", "-05:30", -330},
                    ZoneCase{"largest", "+14:00", 840}, ZoneCase{"negativeZero", "-00:00", 0},
                    ZoneCase{"pastFourteen", "+14:01", std::nullopt},
                    ZoneCase{"fifteenHours", "+15:00", std::nullopt},
                    ZoneCase{"sixtyMinutes", "+05:60", std::nullopt},
                    ZoneCase{"oneDigitHourPadded", "+5:00 ", std::nullopt},
                    ZoneCase{"utcLetter", "Z", std::nullopt}, ZoneCase{"noColon", "+0200", std::nullopt},
                    ZoneCase{"noSign", "002:00", std::nullopt}, ZoneCase{"number", 120, std::nullopt},
                    ZoneCase{"missing", nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneName, writesSignHoursAndMinutes) {
    EXPECT_EQ(KWZoneName(-90), "-01:30");
    EXPECT_EQ(KWZoneName(0), "+00:00");
    EXPECT_EQ(KWZoneName(840), "+14:00");
    // The hour part of -5 is zero, so the minus has to come from the whole value, not from the
    // hours.
    EXPECT_EQ(KWZoneName(-5), "-00:05");
    // Printing has no upper limit, unlike reading: 6000 / 60 gives a three-digit hour.
    EXPECT_EQ(KWZoneName(6000), "+100:00");
    // The smallest 64-bit value has no positive counterpart, so plain negation would overflow.
    // Only the sign is checked.
    EXPECT_EQ(KWZoneName(std::numeric_limits<std::int64_t>::min()).front(), '-');
}

// ---- KWReadCaptureProperties ----------------------------------------------------------

struct TimeCase {
    const char* name;
    json properties;
    // The camera's clock reading taken as if it were UTC, in seconds; the zone is not applied to
    // it.
    std::optional<double> wallTime;
    std::optional<std::int64_t> zone;
    const char* originalTime;
};

class CaptureTime : public testing::TestWithParam<TimeCase> {};

TEST_P(CaptureTime, isTheWallClockReadAsUtc) {
    // The file does not exist, so the time can come only from the dictionary passed in.
    const KWCapture capture = KWReadCaptureProperties("/nonexistent/a.jpg", GetParam().properties);
    ASSERT_EQ(capture.wallTime.has_value(), GetParam().wallTime.has_value());
    if (capture.wallTime) {
        EXPECT_NEAR(*capture.wallTime, *GetParam().wallTime, 1e-6);
    }
    // Compared even when there is no time, because a valid zone is kept beside an unusable date.
    EXPECT_EQ(capture.zone, GetParam().zone);
    EXPECT_EQ(capture.originalTime, GetParam().originalTime);
}

// The zone never shifts the time: 14:03:22 at -05:30 stays 14:03:22. Sub-seconds are the digits
// after the decimal point, so "7" adds 0.7, "05" adds 0.05 and the number 25 adds 0.25. With a
// letter among them, as in "7a", they add nothing but stay in the shown text. An unusable date
// drops them from that text as well, while its zone of 120 survives.
INSTANTIATE_TEST_SUITE_P(
    ExifProperties, CaptureTime,
    testing::Values(
        TimeCase{"subSecondsAndZone", exif_properties("2024:05:01 14:03:22", "7", "-05:30"),
                 utc(2024, 5, 1, 14, 3, 22.7), -330, "2024:05:01 14:03:22.7 -05:30"},
        TimeCase{"leadingZeroSubSeconds", exif_properties("2024:05:01 14:03:22", "05", "+02:00"),
                 utc(2024, 5, 1, 14, 3, 22.05), 120, "2024:05:01 14:03:22.05 +02:00"},
        TimeCase{"subSecondsWithALetterAreShownNotAdded",
                 exif_properties("2024:05:01 14:03:22", "7a"), utc(2024, 5, 1, 14, 3, 22), std::nullopt,
                 "2024:05:01 14:03:22.7a (zone unknown)"},
        TimeCase{"invalidZoneIsUnknown", exif_properties("2024:05:01 14:03:22", "", "+0200"),
                 utc(2024, 5, 1, 14, 3, 22), std::nullopt, "2024:05:01 14:03:22 (zone unknown)"},
        TimeCase{"trailingSpace", exif_properties("2024:05:01 14:03:22 ", "5", "+02:00"), std::nullopt,
                 120, "No EXIF capture time"},
        TimeCase{"monthThirteen", exif_properties("2024:13:01 00:00:00"), std::nullopt, std::nullopt,
                 "No EXIF capture time"},
        TimeCase{"dayThatDoesNotExist", exif_properties("2024:02:30 10:00:00"), std::nullopt,
                 std::nullopt, "No EXIF capture time"},
        TimeCase{"numericSubSecondsCount",
                 json{{"{Exif}", {{"DateTimeOriginal", "2024:05:01 14:03:22"}, {"SubsecTimeOriginal", 25}}}},
                 utc(2024, 5, 1, 14, 3, 22.25), std::nullopt, "2024:05:01 14:03:22.25 (zone unknown)"},
        TimeCase{"dateThatIsNotText", json{{"{Exif}", {{"DateTimeOriginal", 20240501}}}}, std::nullopt,
                 std::nullopt, "No EXIF capture time"},
        TimeCase{"noProperties", json::object(), std::nullopt, std::nullopt, "No EXIF capture time"},
        TimeCase{"nullProperties", nullptr, std::nullopt, std::nullopt, "No EXIF capture time"}),
    [](const auto& info) { return std::string(info.param.name); });

// A null dictionary stands for one that the file does not have; the test then leaves its key out
// altogether.
struct CameraCase {
    const char* name;
    json tiff;
    json exif;
    json aux;
    const char* serial;
    const char* cameraName;
};

class CameraIdentity : public testing::TestWithParam<CameraCase> {};

TEST_P(CameraIdentity, namesTheBody) {
    json properties = json::object();
    if (!GetParam().tiff.is_null()) properties["{TIFF}"] = GetParam().tiff;
    if (!GetParam().exif.is_null()) properties["{Exif}"] = GetParam().exif;
    if (!GetParam().aux.is_null()) properties["{ExifAux}"] = GetParam().aux;
    const KWCapture capture = KWReadCaptureProperties("/nonexistent/a.cr2", properties);
    EXPECT_EQ(capture.serial, GetParam().serial);
    EXPECT_EQ(capture.cameraName, GetParam().cameraName);
    // The key always has three parts: make, model, serial.
    const std::string& key = capture.camera;
    // The parts are joined by the control character 0x1F, so two separators are present even when
    // parts are empty. The check of the last part below relies on that.
    ASSERT_EQ(std::count(key.begin(), key.end(), '\x1f'), 2);
    EXPECT_EQ(key.substr(key.rfind('\x1f') + 1), GetParam().serial);
}

// The make goes before the model unless the model already starts with it or with its first word,
// in any case: "NIKON CORPORATION" is dropped before "NIKON Z 6". A first word of one letter does
// not count, so "X100" becomes "X Corp X100". A body serial that is present but empty still wins
// over the auxiliary 99, and a make of blanks counts as none. The bytes C2 B7 are the middle dot
// in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    CameraBodies, CameraIdentity,
    testing::Values(
        CameraCase{"modelRepeatsTheMake", {{"Make", "Canon"}, {"Model", "Canon EOS R5"}},
                   {{"BodySerialNumber", "123"}}, nullptr, "123", "Canon EOS R5 \xC2\xB7 #123"},
        CameraCase{"modelRepeatsTheFirstWordOfTheMake",
                   {{"Make", "NIKON CORPORATION"}, {"Model", "NIKON Z 6"}}, nullptr, nullptr, "",
                   "NIKON Z 6 \xC2\xB7 no serial"},
        CameraCase{"modelWithoutTheMake", {{"Make", "FUJIFILM"}, {"Model", "X-T4"}}, nullptr, nullptr, "",
                   "FUJIFILM X-T4 \xC2\xB7 no serial"},
        CameraCase{"oneLetterFirstWordIsNotABrand", {{"Make", "X Corp"}, {"Model", "X100"}}, nullptr,
                   nullptr, "", "X Corp X100 \xC2\xB7 no serial"},
        CameraCase{"caseIsIgnored", {{"Make", "SONY"}, {"Model", "Sony ILCE-7M3"}}, nullptr, nullptr, "",
                   "Sony ILCE-7M3 \xC2\xB7 no serial"},
        CameraCase{"noModel", {{"Make", "Canon"}}, nullptr, nullptr, "",
                   "Canon Unknown camera \xC2\xB7 no serial"},
        CameraCase{"nothingAtAll", nullptr, nullptr, nullptr, "", "Unknown camera \xC2\xB7 no serial"},
        CameraCase{"presentEmptyBodySerialWins", {{"Make", "Canon"}, {"Model", "Canon EOS R6"}},
                   {{"BodySerialNumber", ""}}, {{"SerialNumber", "99"}}, "",
                   "Canon EOS R6 \xC2\xB7 no serial"},
        CameraCase{"auxiliarySerialWithoutBodySerial", {{"Make", "Canon"}, {"Model", "Canon EOS R6"}},
                   nullptr, {{"SerialNumber", "99"}}, "99", "Canon EOS R6 \xC2\xB7 #99"},
        CameraCase{"numericSerial", {{"Make", "Canon"}, {"Model", "Canon EOS R6"}}, nullptr,
                   {{"SerialNumber", 4711}}, "4711", "Canon EOS R6 \xC2\xB7 #4711"},
        CameraCase{"unusableMakeIsEmpty", {{"Make", "  "}, {"Model", "Pixel 8"}}, nullptr, nullptr, "",
                   "Pixel 8 \xC2\xB7 no serial"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureRecord, keepsOnlyTheDisplayedDictionaries) {
    const json properties = {{"{Exif}", {{"FNumber", 2.8}}},
                             {"{ExifAux}", {{"LensModel", "RF 50"}}},
                             {"{TIFF}", {{"Make", "Canon"}}},
                             {"{GPS}", {{"Latitude", 1.5}}},
                             {"Orientation", 6},
                             {"{PNG}", {{"Gamma", 2.2}}},
                             {"PixelWidth", 100}};
    const KWCapture capture = KWReadCaptureProperties("/nonexistent/a.jpg", properties);
    // Built by erasing from the input, so whatever is left must come through unchanged, the
    // top-level Orientation included.
    json expected = properties;
    expected.erase("{PNG}");
    expected.erase("PixelWidth");
    EXPECT_EQ(capture.properties.json(), expected);
    EXPECT_TRUE(capture.companions.empty());
    EXPECT_EQ(capture.path, "/nonexistent/a.jpg");
}

// The record keeps its dictionary encoded; every value must come back as it went in, and
// equality must not depend on how a number happens to be stored.
TEST(CaptureRecord, keptPropertiesComeBackAsTheyWereAndCompareByValue) {
    // The length is given because the embedded NUL would otherwise end the string after its first
    // character.
    const std::string oddBytes("a\0b\xff\xfe", 5);  // a NUL and bytes that are not UTF-8
    // Values that a careless encoding would lose: an integer too large for a signed 64-bit type,
    // the smallest positive double, a third with no short decimal form, and empty containers
    // inside an array.
    const json values = {{"{Exif}",
                          {{"FNumber", 2.8},
                           {"ExposureTime", 1.0 / 3.0},
                           {"ISOSpeedRatings", json::array({100, 200})},
                           {"Negative", -7},
                           {"Huge", std::numeric_limits<std::uint64_t>::max()},
                           {"Tiny", 5e-324},
                           {"MakerNote", oddBytes},
                           {"Nothing", nullptr},
                           {"Flag", true},
                           {"Nested", {{"Deep", json::array({json::object(), json::array()})}}}}},
                         {"Orientation", 6}};
    // Roots that are not objects must survive too. The failure message uses the replace handler
    // because dump by default throws on text that is not UTF-8, such as the MakerNote here.
    for (const json& value : {values, json::object(), json::array({1, "two"}), json("text")})
        EXPECT_EQ(KWCaptureProperties(value).json(), value) << value.dump(-1, ' ', true, json::error_handler_t::replace);
    // A record without properties reads back as an empty object, not as null.
    EXPECT_EQ(KWCaptureProperties().json(), json::object());
    // The integer 6 and the double 6.0 are different json types but the same value, so comparing
    // encoded bytes alone would not do.
    EXPECT_TRUE(KWCaptureProperties(json{{"Orientation", 6}}) == KWCaptureProperties(json{{"Orientation", 6.0}}));
    EXPECT_FALSE(KWCaptureProperties(json{{"Orientation", 6}}) == KWCaptureProperties(json{{"Orientation", 8}}));
    EXPECT_TRUE(KWCaptureProperties() == KWCaptureProperties(json::object()));
}

TEST(CaptureRecord, sameBodiesWithoutSerialShareOneKey) {
    const json properties = {{"{TIFF}", {{"Make", "Canon"}, {"Model", "Canon EOS R5"}}}};
    EXPECT_EQ(KWReadCaptureProperties("/a/1.cr3", properties).camera,
              KWReadCaptureProperties("/b/2.cr3", properties).camera);
    // The literal is split because a hex escape takes in all hex digits that follow, and the C of
    // Canon is one. The separator at the end stands before an empty serial.
    EXPECT_EQ(KWReadCaptureProperties("/a/1.cr3", properties).camera, "Canon\x1f" "Canon EOS R5\x1f");
}

// Damaged, empty and missing files all give a record with its path filled in, so a caller can
// still tell which file it belongs to.
TEST(ReadCapture, givesADefaultRecordForAFileItCannotRead) {
    TempDir folder;
    for (const std::string& path :
         {folder.write("broken.jpg", "\xFF\xD8 not really"), folder.write("empty.cr2", ""),
          folder / "missing.nef"}) {
        const KWCapture capture = KWReadCapture(path);
        EXPECT_EQ(capture.path, path);
        EXPECT_EQ(capture.cameraName, "Unknown camera \xC2\xB7 no serial") << path;
        EXPECT_FALSE(capture.wallTime) << path;
        EXPECT_EQ(capture.originalTime, "No EXIF capture time") << path;
    }
}

// ---- KWReadCaptureTime ------------------------------------------------------------------

struct TimeAloneCase {
    const char* name;
    // Exif tag numbers with their texts; in the table 0x9003 carries the original time and 0x9291
    // its sub-seconds.
    std::vector<std::pair<std::uint16_t, std::string>> tags;
    // The first flag picks the byte order of the Exif data, the second puts an XMP block ahead of
    // it.
    bool little, xmpFirst;
    std::optional<double> expected;
};

class CaptureTimeAlone : public testing::TestWithParam<TimeAloneCase> {};

TEST_P(CaptureTimeAlone, isTheRecordsWallTimeOrLeftToTheRecord) {
    const TimeAloneCase& c = GetParam();
    TempDir folder;
    const std::string path = folder.write("IMG_0001.JPG", exif_jpeg(c.tags, c.little, c.xmpFirst));
    const KWCaptureTimeAlone alone = KWReadCaptureTime(path);
    // Decided means that the answer is final, and that includes the answer that there is no time:
    // the rows that expect none must be decided too.
    EXPECT_TRUE(alone.decided);
    // Compared exactly, without a tolerance, as the quick reading has to stand in for the record's
    // time.
    EXPECT_EQ(alone.time, c.expected);
    EXPECT_EQ(alone.time, KWReadCapture(path).wallTime);
}

// 2024-05-01 12:34:56 read as UTC.
constexpr double kTaken = 1714566896.0;

// Sub-seconds that are not digits are ignored and leave the whole second, while a date with an
// impossible day or trailing text gives no time at all.
INSTANTIATE_TEST_SUITE_P(
    Files, CaptureTimeAlone,
    testing::Values(
        TimeAloneCase{"wholeSeconds", {{0x9003, "2024:05:01 12:34:56"}}, true, false, kTaken},
        TimeAloneCase{"subSeconds", {{0x9003, "2024:05:01 12:34:56"}, {0x9291, "05"}}, true, false, kTaken + 0.05},
        TimeAloneCase{"bigEndian", {{0x9003, "2024:05:01 12:34:56"}, {0x9291, "5"}}, false, false, kTaken + 0.5},
        TimeAloneCase{"afterXmp", {{0x9003, "2024:05:01 12:34:56"}}, true, true, kTaken},
        TimeAloneCase{"subSecondsNotDigits", {{0x9003, "2024:05:01 12:34:56"}, {0x9291, "x"}}, true, false, kTaken},
        TimeAloneCase{"noOriginalTime", {{0x9291, "5"}}, true, false, std::nullopt},
        TimeAloneCase{"impossibleDay", {{0x9003, "2024:02:30 12:34:56"}}, true, false, std::nullopt},
        TimeAloneCase{"trailingText", {{0x9003, "2024:05:01 12:34:56 PM"}}, true, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Undecided differs from having no time: it tells the caller to read the full record.
TEST(CaptureTimeAlone, leavesFilesThatAreNotJpegsWithExifToTheRecord) {
    TempDir folder;
    for (const std::string& path : {folder.write("a.cr2", "II*\0 not a jpeg"), folder.write("b.jpg", "\xFF\xD8"),
                                    folder.write("c.jpg", ""), folder / "missing.jpg"})
        EXPECT_FALSE(KWReadCaptureTime(path).decided) << path;
}

// ---- KWReadCapturesWithReader ---------------------------------------------------------

std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    // Without a slash rfind gives npos, and adding one wraps to 0, so a bare name stays whole.
    for (const auto& path : paths) names.push_back(path.substr(path.rfind('/') + 1));
    return names;
}

// Gives an empty record for any path without opening the file, which lets the tests below use
// files that hold just an "x".
KWCaptureReader plain_reader() {
    return [](const std::string& path) -> std::optional<KWCapture> {
        return KWReadCaptureProperties(path, json::object());
    };
}

TEST(Companions, joinTheFilesOfOneShot) {
    TempDir folder;
    for (const char* name : {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR2.xmp", "IMG_2.HEIC", "IMG_2.xmp",
                             "IMG_3.jpeg", "IMG_3.JPG.xmp", "img_3.ARW", "IMG_1.txt"})
        folder.write(name, "x");
    // Only four paths are asked for; the other names can come in only through the listing of their
    // folder.
    const auto records = KWReadCapturesWithReader(
        {folder / "IMG_1.CR2", folder / "IMG_1.JPG", folder / "IMG_2.HEIC", folder / "img_3.ARW"}, plain_reader());
    ASSERT_EQ(records.size(), 4u);
    // A record leaves itself out but names its sibling, so the CR2 lists the JPG and the JPG lists
    // the CR2. IMG_1.txt has the right stem but joins neither.
    EXPECT_EQ(names_of(records[0].companions),
              (std::vector<std::string>{"IMG_1.CR2.xmp", "IMG_1.JPG", "IMG_1.xmp"}));
    // The sidecar named after the CR2 belongs to the whole shot, so the JPG lists it as well.
    EXPECT_EQ(names_of(records[1].companions),
              (std::vector<std::string>{"IMG_1.CR2", "IMG_1.CR2.xmp", "IMG_1.xmp"}));
    // A HEIC is never a companion, but the sidecar of its stem is one of its own.
    EXPECT_EQ(names_of(records[2].companions), (std::vector<std::string>{"IMG_2.xmp"}));
    // Stems match case-insensitively; "IMG_3.JPG.xmp" joins through no member named IMG_3.JPG.
    EXPECT_EQ(names_of(records[3].companions), (std::vector<std::string>{"IMG_3.jpeg"}));
}

TEST(Companions, sortCaseInsensitivelyAndByNumberInTheCAndPosixLocales) {
    // Each thread makes its collator from the locale it starts with, so a new thread sees
    // the locale set here.
    const char* saved = std::getenv("LC_ALL");
    // Copied at once, since the pointer from getenv may not outlive the setenv calls below.
    const std::string previous = saved ? saved : "";
    for (const char* locale : {"C", "POSIX", "C.UTF-8"}) {
        ::setenv("LC_ALL", locale, 1);
        int caseOrder = 0;
        int numberOrder = 0;
        // Joined before the loop goes on, so the environment does not change while the thread
        // reads it.
        std::thread([&] {
            caseOrder = KWLocalizedStandardCompare("img_1.jpg", "IMG_1.xmp");
            numberOrder = KWLocalizedStandardCompare("IMG_2.xmp", "img_10.jpg");
        }).join();
        // In byte order capitals come before small letters and IMG_1.xmp would be first; a
        // negative result needs case to be ignored.
        EXPECT_LT(caseOrder, 0) << locale;
        // With case ignored, comparing digit by digit would put 10 before 2, so the numbers have
        // to be compared as wholes.
        EXPECT_LT(numberOrder, 0) << locale;
    }
    // A variable that was not set is removed again rather than left empty, since the two are
    // different states for later tests.
    if (saved) ::setenv("LC_ALL", previous.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

TEST(Companions, sidecarOfACompanionJoinsThroughIt) {
    TempDir folder;
    for (const char* name : {"DSC_7.NEF", "DSC_7.JPG", "DSC_7.JPG.xmp", "DSC_7.NEF.acr"}) folder.write(name, "x");
    // Only the NEF is asked for. The JPG joins by its stem, and DSC_7.JPG.xmp then joins through
    // the full name of that JPG. DSC_7.NEF.acr carries the full name of the NEF itself.
    const auto records = KWReadCapturesWithReader({folder / "DSC_7.NEF"}, plain_reader());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(names_of(records[0].companions),
              (std::vector<std::string>{"DSC_7.JPG", "DSC_7.JPG.xmp", "DSC_7.NEF.acr"}));
}

TEST(Companions, areEmptyForAFolderThatCannotBeListed) {
    const auto records = KWReadCapturesWithReader({"/nonexistent/folder/IMG_1.CR2"}, plain_reader());
    // A folder that cannot be listed costs the companions, not the record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].companions.empty());
}

TEST(ReadCapturesWithReader, stopsAtTheFirstMissingRecord) {
    TempDir folder;
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) paths.push_back(folder.write("IMG_" + std::to_string(i) + ".JPG", "x"));
    int asked = 0;
    const auto records = KWReadCapturesWithReader(paths, [&](const std::string& path) -> std::optional<KWCapture> {
        // The third answer is empty, so the run ends there: the two records already read are
        // returned, and asked staying at 3 shows that the last two paths were never tried.
        if (++asked == 3) return std::nullopt;
        return KWReadCaptureProperties(path, json::object());
    });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, paths[0]);
    EXPECT_EQ(records[1].path, paths[1]);
    EXPECT_EQ(asked, 3);
}

TEST(ReadCapturesWithReader, attachesCompanionsToACopyOfWhatTheReaderGives) {
    TempDir folder;
    folder.write("A.CR2", "x");
    folder.write("A.JPG", "x");
    const KWCapture kept = KWReadCaptureProperties(folder / "A.CR2", exif_properties("2024:05:01 14:03:22"));
    // Hands out the same kept record whatever the path, as a reader backed by a cache would.
    const auto records = KWReadCapturesWithReader({folder / "A.CR2"}, [&](const std::string&) {
        return std::optional<KWCapture>(kept);
    });
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].companions.size(), 1u);
    // The record found A.JPG beside it, but the reader's own copy must not change, or companions
    // would leak into later answers.
    EXPECT_TRUE(kept.companions.empty());
    EXPECT_EQ(records[0].wallTime, kept.wallTime);
}

}  // namespace
