/*
 * Checks the arithmetic and bookkeeping behind correcting camera clocks. Text becomes an offset in
 * seconds per camera key, offsets are copied into the planner's settings, and corrected times
 * follow from the settings and each record's own wall time and zone. Manual times, camera groups
 * and matched pairs live in one corrections object, so several tests check that changing one part
 * leaves the others consistent. The remaining tests cover the functions behind dragging on the
 * time axis and filling a camera's lane. Everything works on records built in memory, with made-up
 * paths.
 */
#include "rename/KWClockCorrections.h"
#include "rename/KWRenamePlanner.h"
#include "rename/KWTimeAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// The UTF-8 bytes of the true minus sign, which is not the ASCII hyphen. Parsing accepts both
// signs.
const std::string kMinus = "\xE2\x88\x92";

// The display name differs from the key by a suffix, so a test can tell which of the two it got.
// The zone is left unset unless a test assigns one.
KWCapture capture(std::string path, std::string camera, std::optional<double> wall,
                  std::string serial = {}) {
    KWCapture record;
    record.path = std::move(path);
    record.camera = camera;
    record.cameraName = camera + " name";
    record.serial = std::move(serial);
    record.wallTime = wall;
    record.originalTime = wall ? "2024:05:01 10:00:00" : KWNoCaptureTimeText;
    return record;
}

TEST(ClockCorrections, TypedCorrections) {
    // Minutes and seconds need two digits and stay below 60, and a fraction has one to six digits.
    // For example, "+1:02:03.25" is 3600 + 120 + 3 + 0.25 = 3723.25. The largest value, 87600
    // hours, is 315360000 seconds and is itself accepted.
    const struct {
        std::string text;
        std::optional<double> seconds;
    } rows[] = {
        {kMinus + "0:30:00", -1800},
        {"+1:02:03.25", 3723.25},
        {"1:02:03", 3723},
        {"-000001:00:00.000001", -3600.000001},
        {"87600:00:00", 315360000},  // 3,650 days: the largest correction
        {"87600:00:01", std::nullopt},
        {"1:2:3", std::nullopt},
        {"+1:60:00", std::nullopt},
        {"+1:00:60", std::nullopt},
        {"1234567:00:00", std::nullopt},
        {"+1:00:00.", std::nullopt},
        {"+1:00:00.1234567", std::nullopt},
        {" +1:00:00", std::nullopt},
        {"", std::nullopt},
        {"++1:00:00", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto parsed = KWParseClockCorrection(row.text);
        // Stops the test on a mismatch, so the expected value read below is known to exist.
        ASSERT_EQ(parsed.has_value(), row.seconds.has_value()) << row.text;
        if (parsed) {
            EXPECT_NEAR(*parsed, *row.seconds, 1e-9) << row.text;
        }
    }
}

TEST(ClockCorrections, OffsetTexts) {
    // The first text drops the fraction when the milliseconds are zero, and the second keeps three
    // digits. They also differ for -0.0004, which rounds to zero: the first keeps its minus and
    // the second shows a plus. Hours do not wrap at a day, so 90000 seconds gives 25.
    const struct {
        double seconds;
        std::string row, field;
    } rows[] = {
        {0, "+00:00:00", "+00:00:00.000"},
        {-3723.5, "-01:02:03.500", kMinus + "01:02:03.500"},
        {0.5, "+00:00:00.500", "+00:00:00.500"},
        {-0.0004, "-00:00:00.000", "+00:00:00.000"},
        {3780, "+01:03:00", "+01:03:00.000"},
        {90000, "+25:00:00", "+25:00:00.000"},
        {-0.0005, "-00:00:00.001", kMinus + "00:00:00.001"},  // halves away from zero
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KWOffsetText(row.seconds), row.row) << row.seconds;
        EXPECT_EQ(KWCorrectionFieldText(row.seconds), row.field) << row.seconds;
    }
}

TEST(ClockCorrections, InvalidTextBlocksUntilValidTextOrReset) {
    KWClockCorrections corrections;
    corrections.offsets["b"] = 60;
    EXPECT_EQ(corrections.typeCorrection("b", "+1:2"), KWTypedCorrection::invalid);
    EXPECT_TRUE(corrections.invalidOffset());
    // The rejected text is kept as typed, apart from the offset, until valid text or a reset
    // removes it.
    EXPECT_EQ(corrections.correctionInputs.at("b"), "+1:2");
    EXPECT_DOUBLE_EQ(corrections.offset("b"), 60);  // the lanes keep the previous offset

    EXPECT_EQ(corrections.typeCorrection("b", "-0:01:00"), KWTypedCorrection::valid);
    EXPECT_FALSE(corrections.invalidOffset());
    EXPECT_TRUE(corrections.correctionInputs.empty());
    EXPECT_DOUBLE_EQ(corrections.offset("b"), -60);

    corrections.typeCorrection("b", "x");
    corrections.matchPairs["b"] = {"/r.jpg", "/t.jpg"};
    // A reset clears the typed text, the offset and the matched pair together.
    corrections.reset("b");
    EXPECT_FALSE(corrections.invalidOffset());
    EXPECT_DOUBLE_EQ(corrections.offset("b"), 0);
    EXPECT_TRUE(corrections.matchPairs.empty());
}

TEST(ClockCorrections, AssigningAManualTimeClearsTypedTextsAndTheirInvalidStateTogether) {
    KWClockCorrections corrections;
    corrections.offsets["a"] = 30;
    corrections.typeCorrection("a", "+99:99");
    corrections.typeCorrection("b", "nonsense");
    ASSERT_TRUE(corrections.invalidOffset());

    KWCapture photo = capture("/s/IMG_1.JPG", "a", std::nullopt);
    // The photo belongs to camera "a", yet the bad text typed for "b" is cleared as well. The
    // accepted offset of "a" stays.
    corrections.assignManualTime(photo, 1'700'000'000.25, 120);
    EXPECT_TRUE(corrections.correctionInputs.empty());
    EXPECT_TRUE(corrections.invalidCorrections.empty());
    EXPECT_FALSE(corrections.invalidOffset());  // planning is free again
    EXPECT_DOUBLE_EQ(corrections.offset("a"), 30);
    // The time is shown as given: 1700000000 is 22:13:20 on that date in UTC, and the zone of 120
    // minutes does not shift the text.
    EXPECT_EQ(photo.originalTime, "Manual \xC2\xB7 2023-11-14 22:13:20.250");
    EXPECT_FALSE(photo.wallTime.has_value());
}

TEST(ClockCorrections, ManualTimeKeepsItsInstantWhateverTheOffset) {
    KWClockCorrections corrections;
    std::vector<KWCapture> records = {capture("/s/A.JPG", "a", 1000), capture("/s/B.JPG", "a", std::nullopt)};
    records[1].zone = 60;
    KWRenameSettings settings;
    settings.assumedZone = 30;
    settings.displayZone = 120;
    corrections.assignManualTime(records[1], 5000, settings.displayZone);
    EXPECT_TRUE(corrections.isManual(records[1]));
    EXPECT_FALSE(corrections.isManual(records[0]));

    for (const double offset : {0.0, 3780.0, -86400.5}) {
        corrections.offsets["a"] = offset;
        // Has to come first, because the manual times are worked out from the offsets held in the
        // settings.
        corrections.applyOffsets(settings);
        const auto changed = corrections.applyManualTimes(records, settings);
        EXPECT_EQ(changed, std::set<std::string>{"a"});
        EXPECT_TRUE(corrections.applyManualTimes(records, settings).empty());  // stable
        const auto corrected = KWCorrectedTime(records[1], settings);
        ASSERT_TRUE(corrected);
        // 5000 was entered in a display zone of 120 minutes, so the instant is 5000 - 7200 =
        // -2200. It stays the same for all three offsets.
        EXPECT_NEAR(*corrected, 5000 - 120 * 60, 1e-6) << offset;
    }
    // A second assignment keeps the file's own time to restore; clearing restores it.
    corrections.assignManualTime(records[1], 9000, 0);
    ASSERT_TRUE(corrections.clearManualTime(records[1]));
    EXPECT_FALSE(records[1].wallTime.has_value());
    EXPECT_EQ(records[1].originalTime, KWNoCaptureTimeText);
    EXPECT_FALSE(corrections.clearManualTime(records[1]));
}

TEST(ClockCorrections, CameraKeysGroupsAndFolderSplit) {
    // The literal is split before 123 because a hex escape takes in every hex digit that follows,
    // and the serial number would become part of it.
    std::vector<KWCapture> records = {
        capture("/shoot/a/1.JPG", "Fuji\x1fX-T4\x1f", 1), capture("/shoot/b/2.JPG", "Fuji\x1fX-T4\x1f", 2),
        capture("/shoot/a/3.JPG", "Canon\x1fR5\x1f" "123", 3, "123"), capture("/shoot/b/4.JPG", "", 4)};
    records[3].cameraName.clear();
    records[0].companions = {"/shoot/a/1.RAF"};
    KWClockCorrections corrections;
    // Must run before the cameras are assigned, since assigning overwrites the key in each record
    // and later regrouping needs the original one.
    corrections.recordBaseCameras(records);
    corrections.offsets["Fuji\x1fX-T4\x1f"] = 5;
    corrections.assignCameras(records);
    // Cameras are listed in order of first appearance without repeats, and a record with an empty
    // key goes under "unknown".
    EXPECT_EQ(corrections.cameras, (std::vector<std::string>{"Fuji\x1fX-T4\x1f", "Canon\x1fR5\x1f" "123", "unknown"}));
    EXPECT_EQ(corrections.referenceCamera, "Fuji\x1fX-T4\x1f");
    EXPECT_EQ(records[3].cameraName, "Unknown camera");

    // Only records without a serial number are separated by folder.
    corrections.splitByFolder = true;
    corrections.assignCameras(records);
    EXPECT_EQ(records[0].camera, "Fuji\x1fX-T4\x1f|/shoot/a");
    EXPECT_EQ(records[0].cameraName, "Fuji\x1fX-T4\x1f name \xC2\xB7 a");
    EXPECT_EQ(records[1].camera, "Fuji\x1fX-T4\x1f|/shoot/b");
    EXPECT_EQ(records[2].camera, "Canon\x1fR5\x1f" "123");
    // The reference left the list of cameras: the first camera takes its place.
    EXPECT_EQ(corrections.referenceCamera, "Fuji\x1fX-T4\x1f|/shoot/a");
    EXPECT_DOUBLE_EQ(corrections.offset(records[0].camera), 0);  // new key, no correction

    EXPECT_FALSE(corrections.assignGroup(records[0], " \t\n"));
    ASSERT_TRUE(corrections.assignGroup(records[0], "  Second body\n"));
    // The group is stored for the companion file too, and the surrounding white space is trimmed
    // from its name.
    EXPECT_EQ(corrections.manualGroups.at("/shoot/a/1.RAF"), "Second body");
    corrections.assignCameras(records);
    // A manual group wins over the folder split, which is still switched on here.
    EXPECT_EQ(records[0].camera, "manual:Second body");
    EXPECT_EQ(records[0].cameraName, "Second body");
    EXPECT_EQ(KWCameraDisplayName(records, "manual:Second body", "x"), "Second body");
    EXPECT_EQ(KWCameraDisplayName(records, "none", "No camera selected"), "No camera selected");
}

TEST(ClockCorrections, MatchAndDragStayWithinTheLimit) {
    KWClockCorrections corrections;
    corrections.offsets["b"] = 10;
    ASSERT_TRUE(corrections.match("b", 5000, 1220, "/r.jpg", "/t.jpg"));
    // The target's 1220 already includes its old offset of 10, so that is added back: 5000 + 10 -
    // 1220 = 3790.
    EXPECT_DOUBLE_EQ(corrections.offset("b"), 5000 + 10 - 1220);
    EXPECT_EQ(corrections.lastTargetCamera, "b");
    EXPECT_EQ(corrections.matchPairs.at("b").second, "/t.jpg");
    // The same pair now shows its residual of zero.
    EXPECT_DOUBLE_EQ((1220 - 10 + corrections.offset("b")) - 5000, 0);

    // The result would lie beyond the limit of 315360000 seconds, so the match is refused and the
    // earlier pair stays.
    EXPECT_FALSE(corrections.match("b", 4e8, 0, "/r.jpg", "/u.jpg"));
    EXPECT_EQ(corrections.matchPairs.at("b").second, "/t.jpg");
    EXPECT_FALSE(corrections.setOffset("b", NAN));
    EXPECT_FALSE(corrections.setOffset("b", -315360000.5));
    EXPECT_TRUE(corrections.setOffset("b", -315360000));

    KWTimeAxis axis({0, 100, 2000});
    // 12 points right on a linear stretch at 1 s per point is 12 s later.
    EXPECT_DOUBLE_EQ(KWDraggedClockOffset(axis, 50, 7, 12), 19);
    // Dragged across the whole band of 24 points, the photo jumps the pause.
    EXPECT_DOUBLE_EQ(KWDraggedClockOffset(axis, 110, 0, 24), 1880);
}

TEST(ClockCorrections, DragAnchorSkipsManualTimes) {
    const auto all = [](std::int64_t) { return true; };
    const auto none = [](std::int64_t) { return false; };
    // With no photos there is no anchor, and the result is -1.
    EXPECT_EQ(KWCorrectionAnchor(0, -1, -1, all, 0, none), -1);
    EXPECT_EQ(KWCorrectionAnchor(5, 3, 1, all, 0, none), 3);
    EXPECT_EQ(KWCorrectionAnchor(5, -1, 1, all, 0, none), 1);
    // The centre index of 9 lies past the end of five photos and is limited to the last one, 4.
    EXPECT_EQ(KWCorrectionAnchor(5, -1, 1, none, 9, none), 4);  // off screen: the centre's
    const auto manual = [](std::int64_t i) { return i == 2 || i == 1 || i == 3; };
    EXPECT_EQ(KWCorrectionAnchor(5, 2, -1, all, 0, manual), 0);  // left first at distance 2
    // The search moves outwards from 2: photos 1 and 3 are manual, then 0 is too, which leaves 4.
    EXPECT_EQ(KWCorrectionAnchor(5, 2, -1, all, 0, [](std::int64_t i) { return i != 4; }), 4);
    // With nothing better to be found, the starting photo is returned although its time is manual.
    EXPECT_EQ(KWCorrectionAnchor(3, 1, -1, all, 0, all), 1);  // every photo manual
}

TEST(ClockCorrections, LaneFillSortsOnTheCameraClockAndSplitsUntimed) {
    std::vector<KWCapture> photos = {capture("/s/c.jpg", "a", std::nullopt), capture("/s/b.jpg", "a", 200),
                                     capture("/s/a.jpg", "a", 200), capture("/s/d.jpg", "a", 100),
                                     capture("/s/a0.jpg", "a", std::nullopt)};
    photos[3].zone = 60;  // 100 s at +01:00 is 3500 s before the others at UTC
    KWRenameSettings settings;
    settings.offsets["a"] = 1e6;  // never applied to the lane's own times
    settings.displayZone = 30;
    // Sorted by time and then by path: d.jpg comes first at 100 - 3600 = -3500, and a.jpg precedes
    // b.jpg at the same 200 seconds. Photos without a time are kept apart, here with a0.jpg first
    // although it was given last.
    const KWLaneFill fill = KWFillLane(photos, settings);
    ASSERT_EQ(fill.records.size(), 3u);
    EXPECT_EQ(fill.records[0].path, "/s/d.jpg");
    EXPECT_EQ(fill.records[1].path, "/s/a.jpg");
    EXPECT_EQ(fill.records[2].path, "/s/b.jpg");
    // The display zone of 30 minutes adds 1800 seconds to each lane time, so this one is -1700.
    EXPECT_DOUBLE_EQ(fill.times[0], 100 - 3600 + 1800);
    EXPECT_DOUBLE_EQ(fill.times[2], 200 + 1800);
    ASSERT_EQ(fill.missing.size(), 2u);
    EXPECT_EQ(fill.missing[0].path, "/s/a0.jpg");
    EXPECT_EQ(KWTimeSettingsKey(settings), "1:0:30");
}

}  // namespace
