// Corrected capture times, the name order of captures and the planner's error texts.

#include "rename/KWLocalizedCompare.h"
#include "rename/KWRenameSettings.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rename_test::utc;

// Checks how a capture's wall time turns into UTC, how captures and names sort, how an error text
// joins its path, and what fresh settings hold. The time tests build captures through one helper
// with a fixed path, so only wall time, zone and camera vary. A clock offset applies when the
// capture's camera text equals a key in the settings' offsets. The sorting tests look only at the
// sign of a comparison, not its size.
KWCapture at(std::optional<double> wall, std::optional<std::int64_t> zone, std::string camera = "Canon\x1f" "R5\x1f" "1") {
    KWCapture capture;
    capture.path = "/photos/IMG_1.JPG";
    capture.camera = std::move(camera);
    capture.wallTime = wall;
    capture.zone = zone;
    return capture;
}

TEST(CorrectedTime, appliesZoneAndCameraOffset) {
    KWRenameSettings settings;
    // Offsets are seconds and are added; zones are minutes and are subtracted. The literal is
    // split because a hex escape takes all hex digits after it, so "\x1f1" would be read as a
    // single escape.
    settings.offsets["Canon\x1f" "R5\x1f" "1"] = -30;
    // 12:00:00 on the camera's clock in zone +02:00, clock 30 s fast: 09:59:30 UTC.
    EXPECT_EQ(KWCorrectedTime(at(utc(2024, 5, 1, 12, 0, 0), 120), settings), utc(2024, 5, 1, 9, 59, 30));
}

TEST(CorrectedTime, usesTheAssumedZoneOnlyWhereTheCaptureHasNoneOrZonesAreOff) {
    KWRenameSettings settings;
    // Minutes again: noon - (-300 * 60) is noon + 18000 s, the five hours expected below.
    settings.assumedZone = -300;
    const double noon = utc(2024, 5, 1, 12, 0, 0);
    EXPECT_EQ(KWCorrectedTime(at(noon, 60), settings), noon - 3600);
    EXPECT_EQ(KWCorrectedTime(at(noon, std::nullopt), settings), noon + 5 * 3600);
    // With zones off, the capture's own 60 is ignored and the assumed -300 applies to it too.
    settings.useZones = false;
    EXPECT_EQ(KWCorrectedTime(at(noon, 60), settings), noon + 5 * 3600);
}

TEST(CorrectedTime, isNothingWithoutAWallTimeAndIgnoresOtherCamerasOffsets) {
    KWRenameSettings settings;
    // Another camera's key, so its hour must not reach the captures below, whose half second also
    // has to survive.
    settings.offsets["Nikon\x1fZ 6\x1f"] = 3600;
    EXPECT_FALSE(KWCorrectedTime(at(std::nullopt, 0), settings));
    EXPECT_EQ(KWCorrectedTime(at(100.5, 0), settings), 100.5);
}

TEST(CaptureNameCompare, ordersNamesLikeAFileManagerThenByFullPath) {
    auto named = [](const char* path) {
        KWCapture capture;
        capture.path = path;
        return capture;
    };
    // Digit runs compare as numbers: byte by byte, "10" would sort before "2".
    EXPECT_LT(KWCaptureNameCompare(named("/a/IMG_2.CR2"), named("/a/IMG_10.CR2")), 0);
    EXPECT_GT(KWCaptureNameCompare(named("/a/IMG_10.CR2"), named("/a/IMG_3.CR2")), 0);
    // Equal names in different folders: the full paths decide.
    EXPECT_LT(KWCaptureNameCompare(named("/a/IMG_1.CR2"), named("/b/IMG_1.CR2")), 0);
    EXPECT_GT(KWCaptureNameCompare(named("/b/IMG_1.CR2"), named("/a/IMG_1.CR2")), 0);
    EXPECT_EQ(KWCaptureNameCompare(named("/a/IMG_1.CR2"), named("/a/IMG_1.CR2")), 0);
}

TEST(LocalizedSortKey, ordersExactlyLikeTheComparison) {
    // The hard cases are leading zeros, case, accents, the empty name, invalid UTF-8 beside a real
    // U+FFFD, and a 22-digit number that overflows 64 bits.
    const std::vector<std::string> names = {
        "IMG_2.CR2", "IMG_10.CR2", "img_3.cr2", "IMG_0003.CR2", "Photo_0001.jpg", "photo_0001.JPG",
        "Émile.jpg", "emile.jpg", "Zebra", "zebra 2", "a-b", "a b", "a_b", "", "1", "01", "001a",
        "\xFF\xFE broken", "\xEF\xBF\xBD broken", "日本.jpg", "Ärger", "arger", "IMG_9999999999999999999999.jpg"};
    auto sign = [](int value) { return (value > 0) - (value < 0); };
    // Each name meets itself and both orders of each pair, so equal keys are tested as well as
    // ordered ones.
    for (const std::string& a : names)
        for (const std::string& b : names)
            EXPECT_EQ(sign(KWLocalizedSortKey(a).compare(KWLocalizedSortKey(b))),
                      sign(KWLocalizedStandardCompare(a, b)))
                << '"' << a << "\" vs \"" << b << '"';
}

TEST(RenameError, putsThePathOnItsOwnLineWhenThereIsOne) {
    EXPECT_EQ(KWRenameError("Two files would receive the same name.", "/a/b.jpg"),
              "Two files would receive the same name.\n/a/b.jpg");
    // Without a path there is no trailing newline.
    EXPECT_EQ(KWRenameError("The sequence is too large.", ""), "The sequence is too large.");
}

TEST(RenameSettings, startWithThePanelsDefaults) {
    const KWRenameSettings settings;
    EXPECT_EQ(settings.series, KWRenameSeries::counter);
    EXPECT_TRUE(settings.byTime && settings.companions && settings.useZones);
    EXPECT_FALSE(settings.dateNames || settings.omitCounter || settings.skipMissing);
    EXPECT_EQ(settings.start, 1u);
    EXPECT_EQ(settings.digits, 4u);
    EXPECT_EQ(settings.assumedZone, 0);
    EXPECT_EQ(settings.displayZone, 0);
    EXPECT_EQ(settings.prefix, "Photo_");
    EXPECT_TRUE(settings.offsets.empty());
}

}  // namespace
