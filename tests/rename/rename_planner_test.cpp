// The rename planner over real folders: families, order, every naming series, collisions
// and the texts of refused plans. Captures are injected (camera, wall time, zone), their
// companions found on disk as the capture store finds them.

#include "rename/KWRenamePlanner.h"
#include "rename/KWRenamePreparation.h"

#include "cache/KWCopyStamp.h"
#include "platform/foundation/files.h"
#include "platform/foundation/result.h"
#include "platform/foundation/unicode.h"

#include "rename_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sys/stat.h>

namespace {

using namespace rename_test;

// Each literal is cut after \x1f because a hex escape takes in every hex digit that follows: the C
// of "Canon EOS R5" and the digits of "123" would otherwise become part of the escape.
constexpr char kCanon[] = "Canon\x1f" "Canon EOS R5\x1f" "123";
// The last field is left empty, but its separator stays. Rows must use this exact string both as a
// photo's camera and as the key in settings.offsets, or the offset would not apply.
constexpr char kNikon[] = "NIKON\x1f" "NIKON Z 6\x1f";
// A whole second, so date names made from it carry no milliseconds: 20240501_140322. Cases add
// fractions or seconds to it where order or milliseconds matter.
const double T = utc(2024, 5, 1, 14, 3, 22.0);

// One photo of a case: its file name, wall time, zone and camera.
struct Photo {
    std::string name;
    // Wall time in seconds. A photo given by name alone gets T, so several such photos tie on time
    // and fall back to name order; nullopt makes a photo undated.
    std::optional<double> wall = T;
    // Minutes east of UTC, so 120 is +02:00 and a wall time of 14:00 means 12:00 UTC. Camera clock
    // offsets, in contrast, are given in seconds.
    std::optional<std::int64_t> zone = std::nullopt;
    std::string camera = kCanon;
};

using Settings = std::function<void(KWRenameSettings&)>;

// Files written into a fresh folder, captures read for the selected ones with their
// companions, as the capture store hands them to the planner.
class Shoot {
public:
    // Every file a case relies on, companions included, has to be listed here, because select()
    // writes nothing. A photo selected but not listed yields a capture whose file does not exist,
    // which the case of a missing source uses on purpose.
    explicit Shoot(const std::vector<std::string>& files) {
        for (const std::string& name : files) dir_.write(name, name);
    }

    std::string path(const std::string& name) const { return dir_ / name; }
    const std::string& folder() const { return dir_.path(); }

    // Builds one capture per photo, keyed by full path, and lets the capture code add companions
    // from the folder. Only camera, time and zone are injected, so no image data has to be
    // readable.
    std::vector<KWCapture> select(const std::vector<Photo>& photos) const {
        std::map<std::string, KWCapture> injected;
        std::vector<std::string> paths;
        for (const Photo& photo : photos) {
            KWCapture capture;
            capture.path = path(photo.name);
            capture.camera = photo.camera;
            capture.wallTime = photo.wall;
            capture.zone = photo.zone;
            injected[capture.path] = capture;
            paths.push_back(capture.path);
        }
        return KWReadCapturesWithReader(paths, [&](const std::string& p) -> std::optional<KWCapture> {
            // at() throws for a path that was not selected, so a reader call for a companion or an
            // unrelated file would fail the test instead of passing with an empty capture.
            return injected.at(p);
        });
    }

private:
    TempDir dir_;
};

// For a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string
// is returned.
std::string file_name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// old file name -> new file name, over the plan's names.
std::map<std::string, std::string> renamed(const KWRenamePlan& plan) {
    // Keyed by bare name, so it suits plans within one folder; equal names from two folders would
    // overwrite each other here.
    std::map<std::string, std::string> names;
    for (const auto& [from, to] : plan.names) names[file_name(from)] = file_name(to);
    return names;
}

std::vector<std::string> ordered_names(const KWRenamePlan& plan) {
    std::vector<std::string> names;
    // The ordered list holds one head per family, so companions do not show up here: a CR2 with
    // its JPG contributes only the CR2.
    for (const KWCapture& head : plan.ordered) names.push_back(file_name(head.path));
    return names;
}

// What every executable plan must hold: one source per target, no target that is an
// unrelated file on disk, and exactly one move (with the source's identity) per change.
void expect_safe(const KWRenamePlan& plan) {
    // A failed ASSERT leaves only this helper, not the test that called it, so callers check the
    // error themselves before relying on the plan.
    ASSERT_FALSE(plan.error) << *plan.error;
    std::set<std::string> targets;
    std::map<std::string, std::string> changes;
    for (const auto& [from, to] : plan.names) {
        // Targets are compared in lower case: Photo_0001.JPG and Photo_0001.jpg count as the same
        // name, even where the folder could hold both.
        EXPECT_TRUE(targets.insert(kw::unicode::lower_text(to)).second) << "two sources to " << to;
        EXPECT_EQ(kw::files::parent_of(from), kw::files::parent_of(to));
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a missing destination still counts
        // as an existing file. An existing target is accepted only if it is itself a source of the
        // plan, as when two photos swap names. The lookup uses the exact spelling.
        if (::lstat(to.c_str(), &st) == 0) {
            EXPECT_TRUE(plan.names.count(to)) << "unrelated file targeted: " << to;
        }
        // The names map also lists files that keep their name; these must not appear among the
        // moves.
        if (from != to) changes[from] = to;
    }
    std::map<std::string, std::string> moved;
    for (const KWRenameMove& move : plan.moves) {
        moved[move.source] = move.target;
        // The stamp is taken again from the file at its old path, so this check has to run before
        // anything is moved or changed on disk.
        EXPECT_EQ(move.identity, KWCopyStamp(move.source)) << move.source;
    }
    EXPECT_EQ(moved, changes);
    // The moved map folds repeated sources into one entry and would hide a duplicate; comparing
    // the raw number of moves brings it out.
    EXPECT_EQ(plan.moves.size(), changes.size()) << "a file moved twice";
}

// One naming case. The three file lists together form the whole folder, but only the selected
// photos are passed to the planner as captures.
struct NamingRow {
    const char* name;
    std::vector<std::string> unrelated;  // other files in the folder
    std::vector<Photo> selected;         // each also written to the folder
    // Null keeps the default settings. Calling an empty std::function throws, hence the check
    // before each call.
    Settings settings;
    // Compared as a whole map: a file that keeps its name must be listed as mapping to itself, and
    // an unrelated file that turned up in the plan would fail the case.
    std::map<std::string, std::string> expected;  // old name -> new name, companions included
    std::vector<std::string> companionFiles = {};  // written too, not selected
};

// GoogleTest finds this overload through the row's namespace and prints the case name on failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const NamingRow& row, std::ostream* out) { *out << row.name; }

class PlanNames : public ::testing::TestWithParam<NamingRow> {};

TEST_P(PlanNames, matchTheSeriesRulesAndNeverCollide) {
    const NamingRow& row = GetParam();
    std::vector<std::string> files = row.unrelated;
    // Photos and companions are written before select() runs, because companions are looked up on
    // disk at that moment.
    for (const Photo& photo : row.selected) files.push_back(photo.name);
    files.insert(files.end(), row.companionFiles.begin(), row.companionFiles.end());
    const Shoot shoot(files);
    KWRenameSettings settings;
    if (row.settings) row.settings(settings);
    const KWRenamePlan plan = KWPlanRename(shoot.select(row.selected), settings);
    ASSERT_FALSE(plan.error) << *plan.error;
    EXPECT_FALSE(plan.provisional);
    EXPECT_EQ(renamed(plan), row.expected);
    // The map above fixes the names; this ties them to the real folder and to the moves, so the
    // shoot must still be in place, with no file renamed yet.
    expect_safe(plan);
}

// Every stage has its provisional form (families, ranks, occupied names, minimum and padding
// taken from the base): over an unchanged shoot a preview must name every file as the final
// plan does, and in the same order, without a move.
TEST_P(PlanNames, aPreviewOverTheFinalPlanNamesEveryFileAlike) {
    const NamingRow& row = GetParam();
    std::vector<std::string> files = row.unrelated;
    for (const Photo& photo : row.selected) files.push_back(photo.name);
    files.insert(files.end(), row.companionFiles.begin(), row.companionFiles.end());
    const Shoot shoot(files);
    KWRenameSettings settings;
    if (row.settings) row.settings(settings);
    // The same captures go to both calls, so a difference between the two results can only come
    // from the provisional path.
    const auto captures = shoot.select(row.selected);
    const KWRenamePlan plan = KWPlanRename(captures, settings);
    ASSERT_FALSE(plan.error) << *plan.error;
    const KWRenamePlan preview = KWPreviewRename(captures, settings, &plan);
    ASSERT_FALSE(preview.error) << *preview.error;
    EXPECT_TRUE(preview.provisional);
    EXPECT_TRUE(preview.moves.empty());
    // Checked against the row's own expectation and not merely against the plan, so each series
    // rule is tested for the preview as well.
    EXPECT_EQ(renamed(preview), row.expected);
    EXPECT_EQ(ordered_names(preview), ordered_names(plan));
    EXPECT_EQ(preview.padding, plan.padding);
}

// Without a counter nothing in the name is unique by itself, so equal times depend on suffixes:
// the first photo keeps the plain name and the next ones get _2 and _3.
const Settings dateOnly = [](KWRenameSettings& s) { s.dateNames = s.omitCounter = true; };

// GoogleTest builds test names from the row names, so these must be unique and free of spaces and
// punctuation. Names are ordered by numeric value: IMG_2 comes before IMG_10. Numbering goes on
// after the highest unrelated number with the same prefix: Photo_0007 leads to 0008, and
// Photo_00123 to 00124 because its five digits widen the counter. Photo_12a does not count, since
// more than digits follows the prefix. With dates, the number after the date part is continued:
// ..._000_0007 leads to ..._0008.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanNames,
    ::testing::Values(
        NamingRow{"equalTimesFollowNameOrder",
                  {},
                  {{"IMG_2.jpg"}, {"IMG_10.jpg"}, {"IMG_1.jpg"}},
                  nullptr,
                  {{"IMG_1.jpg", "Photo_0001.jpg"}, {"IMG_2.jpg", "Photo_0002.jpg"}, {"IMG_10.jpg", "Photo_0003.jpg"}}},
        NamingRow{"undatedPhotosComeLastInNameOrder",
                  {},
                  {{"A_3.jpg", std::nullopt}, {"A_1.jpg", T + 10}, {"A_2.jpg", std::nullopt}, {"A_0.jpg", T + 20}},
                  nullptr,
                  {{"A_1.jpg", "Photo_0001.jpg"}, {"A_0.jpg", "Photo_0002.jpg"}, {"A_2.jpg", "Photo_0003.jpg"},
                   {"A_3.jpg", "Photo_0004.jpg"}}},
        NamingRow{"fileNameOrderIgnoresTimes",
                  {},
                  {{"IMG_2.jpg", T}, {"IMG_1.jpg", T + 5}},
                  [](KWRenameSettings& s) { s.byTime = false; },
                  {{"IMG_1.jpg", "Photo_0001.jpg"}, {"IMG_2.jpg", "Photo_0002.jpg"}}},
        NamingRow{"zonesAndClockOffsetsDecideTheOrder",
                  {},
                  // 14:00 at +02:00 is 12:00 UTC; 13:00 unzoned is 13:00 UTC; the Nikon's
                  // 12:30 becomes 11:30 with its clock an hour fast.
                  {{"A.jpg", utc(2024, 5, 1, 13, 0, 0)},
                   {"B.jpg", utc(2024, 5, 1, 14, 0, 0), 120},
                   {"C.jpg", utc(2024, 5, 1, 12, 30, 0), std::nullopt, kNikon}},
                  [](KWRenameSettings& s) { s.offsets[kNikon] = -3600; },
                  {{"C.jpg", "Photo_0001.jpg"}, {"B.jpg", "Photo_0002.jpg"}, {"A.jpg", "Photo_0003.jpg"}}},
        NamingRow{"subSecondsOrderEqualSeconds",
                  {},
                  {{"A.jpg", T + 0.7}, {"B.jpg", T + 0.05}},
                  nullptr,
                  {{"B.jpg", "Photo_0001.jpg"}, {"A.jpg", "Photo_0002.jpg"}}},
        NamingRow{"anExistingNumberIsContinued",
                  {"Photo_0007.jpg"},
                  {{"IMG_1.jpg"}},
                  nullptr,
                  {{"IMG_1.jpg", "Photo_0008.jpg"}}},
        NamingRow{"aWiderExistingNumberWidensTheCounter",
                  {"Photo_00123.jpg"},
                  {{"IMG_1.jpg"}},
                  nullptr,
                  {{"IMG_1.jpg", "Photo_00124.jpg"}}},
        NamingRow{"aSidecarOfARawCarriesItsNumber",
                  {"Photo_0042.CR2.xmp"},
                  {{"IMG_1.jpg"}},
                  nullptr,
                  {{"IMG_1.jpg", "Photo_0043.jpg"}}},
        NamingRow{"thePrefixMatchesWithoutCase",
                  {"photo_0042.JPG", "Photo_12a.jpg", "Other_0099.jpg"},
                  {{"IMG_1.jpg"}},
                  nullptr,
                  {{"IMG_1.jpg", "Photo_0043.jpg"}}},
        NamingRow{"theStartNumberIsAFloor",
                  {"Photo_0007.jpg"},
                  {{"IMG_1.jpg"}},
                  [](KWRenameSettings& s) { s.start = 100; },
                  {{"IMG_1.jpg", "Photo_0100.jpg"}}},
        NamingRow{"selectedFilesDoNotRaiseTheirOwnNumbers",
                  {},
                  {{"Photo_0009.jpg"}, {"IMG_1.jpg", T + 1}},
                  nullptr,
                  {{"Photo_0009.jpg", "Photo_0001.jpg"}, {"IMG_1.jpg", "Photo_0002.jpg"}}},
        NamingRow{"namesSwapWithinTheSelection",
                  {},
                  {{"Photo_0002.jpg", T}, {"Photo_0001.jpg", T + 1}},
                  nullptr,
                  {{"Photo_0002.jpg", "Photo_0001.jpg"}, {"Photo_0001.jpg", "Photo_0002.jpg"}}},
        NamingRow{"aShotIsRenamedAsOneFamily",
                  {},
                  {{"IMG_1.JPG"}, {"IMG_1.CR2"}},
                  nullptr,
                  {{"IMG_1.CR2", "Photo_0001.CR2"}, {"IMG_1.JPG", "Photo_0001.JPG"}, {"IMG_1.xmp", "Photo_0001.xmp"},
                   {"IMG_1.CR2.xmp", "Photo_0001.CR2.xmp"}},
                  {"IMG_1.xmp", "IMG_1.CR2.xmp"}},
        NamingRow{"withoutCompanionsEveryPhotoIsItsOwnFamily",
                  {},
                  {{"IMG_1.JPG"}, {"IMG_1.CR2"}},
                  [](KWRenameSettings& s) { s.companions = false; },
                  {{"IMG_1.CR2", "Photo_0001.CR2"}, {"IMG_1.JPG", "Photo_0002.JPG"}},
                  {"IMG_1.xmp"}},
        NamingRow{"dateOnlyNamesDropZeroMilliseconds",
                  {},
                  {{"A.jpg", T}, {"B.jpg", T + 60.7}},
                  dateOnly,
                  {{"A.jpg", "Photo_20240501_140322.jpg"}, {"B.jpg", "Photo_20240501_140422_700.jpg"}}},
        NamingRow{"equalDateNamesGetSuffixes",
                  {},
                  {{"C.jpg"}, {"A.jpg"}, {"B.jpg"}},
                  dateOnly,
                  {{"A.jpg", "Photo_20240501_140322.jpg"}, {"B.jpg", "Photo_20240501_140322_2.jpg"},
                   {"C.jpg", "Photo_20240501_140322_3.jpg"}}},
        NamingRow{"aDateNameTakenByAnotherFileGetsASuffix",
                  {"photo_20240501_140322.JPG"},
                  {{"A.jpg"}},
                  dateOnly,
                  {{"A.jpg", "Photo_20240501_140322_2.jpg"}}},
        NamingRow{"dateAndTimeAloneNeedNoPrefix",
                  {},
                  {{"A.jpg", T, 120}, {"B.jpg", std::nullopt}},
                  [](KWRenameSettings& s) {
                      s.dateNames = s.omitCounter = true;
                      // An empty prefix is accepted here because the date alone makes the name; an
                      // undated photo becomes NO_DATE.
                      s.prefix = "";
                      // Photo and display zone are both +02:00, so the wall time is printed
                      // unchanged: 14:03:22 gives 140322.
                      s.displayZone = 120;
                  },
                  {{"A.jpg", "20240501_140322.jpg"}, {"B.jpg", "NO_DATE.jpg"}}},
        NamingRow{"dateNamesWithACounter",
                  {"Photo_20240401_101010_000_0007.jpg"},
                  {{"A.jpg", T + 0.7}, {"B.jpg", std::nullopt}},
                  [](KWRenameSettings& s) { s.dateNames = true; },
                  {{"A.jpg", "Photo_20240501_140322_700_0008.jpg"}, {"B.jpg", "Photo_NO_DATE_0009.jpg"}}},
        NamingRow{"aSinglePhotoKeepsItsExtensions",
                  {},
                  {{"IMG_1.CR2"}},
                  [](KWRenameSettings& s) {
                      // For a single photo the prefix is the complete new name without extension.
                      // No number is added, and each family member keeps its own extension, so the
                      // CR2 and its JPG both become Portrait.
                      s.series = KWRenameSeries::single;
                      s.prefix = "Portrait";
                  },
                  {{"IMG_1.CR2", "Portrait.CR2"}, {"IMG_1.jpg", "Portrait.jpg"}},
                  {"IMG_1.jpg"}},
        NamingRow{"aChangeOfLetterCaseIsAMove",
                  {},
                  {{"IMG_1.jpg"}},
                  [](KWRenameSettings& s) {
                      s.series = KWRenameSeries::single;
                      // Only the letter case differs from IMG_1. The comparison of old and new
                      // path is exact, so a move is planned, although both names are equal in
                      // lower case.
                      s.prefix = "img_1";
                  },
                  {{"IMG_1.jpg", "img_1.jpg"}}},
        NamingRow{"aNameDifferingOnlyInCaseFromASelectedFileStillCounts",
                  // A case-sensitive folder holds both: the unrelated one is another file.
                  {"photo_0001.jpg"},
                  {{"Photo_0001.jpg"}},
                  [](KWRenameSettings& s) {
                      // The unselected photo_0001.jpg holds number 1, so the selected photo gets
                      // 2. Treating the two spellings as one file would free number 1 and aim the
                      // move at the other file.
                      s.prefix = "photo_";
                      // With companions off the family is the selected photo alone, so the other
                      // file can only count as unrelated.
                      s.companions = false;
                  },
                  {{"Photo_0001.jpg", "photo_0002.jpg"}}},
        NamingRow{"insertSlotsNewPhotosIntoTheSeries",
                  {},
                  {{"Wedding_001.jpg", T}, {"IMG_5.jpg", T + 1}, {"Wedding_002.jpg", T + 2}},
                  [](KWRenameSettings& s) {
                      // Insert keeps the numbers already present. IMG_5 falls between 001 and 002
                      // by time and gets the letter form 001a, so neither neighbour is renamed.
                      s.series = KWRenameSeries::insert;
                      // With no example given, the series name and its digit width come from the
                      // numbered photos in the selection: Wedding_ with three digits.
                      s.prefix = "";
                  },
                  {{"Wedding_001.jpg", "Wedding_001.jpg"}, {"IMG_5.jpg", "Wedding_001a.jpg"},
                   {"Wedding_002.jpg", "Wedding_002.jpg"}}},
        NamingRow{"renumberGivesConsecutiveNumbers",
                  {},
                  {{"Wedding_001.jpg", T}, {"IMG_5.jpg", T + 1}, {"Wedding_002.jpg", T + 2}},
                  [](KWRenameSettings& s) {
                      // All three are numbered afresh in time order. IMG_5 takes Wedding_002 while
                      // the old Wedding_002 goes on to 003, so a target may exist on disk as long
                      // as it is itself a source of the plan.
                      s.series = KWRenameSeries::renumber;
                      s.prefix = "";
                  },
                  {{"Wedding_001.jpg", "Wedding_001.jpg"}, {"IMG_5.jpg", "Wedding_002.jpg"},
                   {"Wedding_002.jpg", "Wedding_003.jpg"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanRename, reportsCountsWidthAndRanks) {
    const Shoot shoot({"Photo_00123.jpg", "IMG_2.CR2", "IMG_2.JPG", "IMG_2.xmp", "IMG_10.jpg", "IMG_3.jpg"});
    KWRenameSettings settings;
    // Undated photos are left out of the plan instead of being put last, so IMG_3.jpg counts as
    // skipped and keeps its name.
    settings.skipMissing = true;
    const KWRenamePlan plan =
        KWPlanRename(shoot.select({{"IMG_10.jpg", T}, {"IMG_2.CR2", T + 1}, {"IMG_3.jpg", std::nullopt}}), settings);
    ASSERT_FALSE(plan.error) << *plan.error;
    EXPECT_EQ(ordered_names(plan), (std::vector<std::string>{"IMG_10.jpg", "IMG_2.CR2"}));
    EXPECT_EQ(plan.skipped, 1u);
    // The JPG and the xmp that join IMG_2.CR2 count as additional files; the selected heads do
    // not.
    EXPECT_EQ(plan.additional, 2u);
    // The highest existing number, 123, plus one. Its leading zeros make it five digits wide,
    // which sets the padding.
    EXPECT_EQ(plan.minimum, 124u);
    EXPECT_EQ(plan.padding, 5u);
    // Ranks follow name order and not the plan's order: IMG_2 ranks before IMG_10 although it was
    // taken a second later.
    EXPECT_EQ(plan.nameRanks->at(shoot.path("IMG_2.CR2")), 0u);
    EXPECT_EQ(plan.nameRanks->at(shoot.path("IMG_10.jpg")), 1u);
    EXPECT_EQ(plan.families->at(shoot.path("IMG_2.CR2")),
              (std::vector<std::string>{shoot.path("IMG_2.CR2"), shoot.path("IMG_2.JPG"), shoot.path("IMG_2.xmp")}));
    // Holds the lower-cased full paths of files that the plan does not rename. The skipped photo
    // is among them, because it stays on disk and its name must not be given away.
    EXPECT_EQ(*plan.occupiedNames,
              (KWRenamePlan::Paths{kw::unicode::lower_text(shoot.path("Photo_00123.jpg")),
                                   kw::unicode::lower_text(shoot.path("IMG_3.jpg"))}));
    EXPECT_EQ(plan.names.count(shoot.path("IMG_3.jpg")), 0u);
}

TEST(PlanRename, numbersTheCounterWiderWhenTheSequenceNeedsIt) {
    const Shoot shoot({"A.jpg", "B.jpg"});
    KWRenameSettings settings;
    settings.start = 9999;
    // Two photos from 9999 end at 10000. The width follows the last number, so the first becomes
    // 09999 and both names sort correctly as text.
    const KWRenamePlan plan = KWPlanRename(shoot.select({{"A.jpg", T}, {"B.jpg", T + 1}}), settings);
    EXPECT_EQ(plan.padding, 5u);
    EXPECT_EQ(renamed(plan), (std::map<std::string, std::string>{{"A.jpg", "Photo_09999.jpg"}, {"B.jpg", "Photo_10000.jpg"}}));
}

TEST(PlanRename, aFileAlreadyNamedRightHasNoMove) {
    const Shoot shoot({"Photo_0001.jpg"});
    // The file's own number must not count as taken; otherwise the next free number would be 2 and
    // a photo already named correctly would be renamed.
    const KWRenamePlan plan = KWPlanRename(shoot.select({{"Photo_0001.jpg"}}), KWRenameSettings());
    ASSERT_FALSE(plan.error) << *plan.error;
    EXPECT_EQ(plan.names.at(shoot.path("Photo_0001.jpg")), shoot.path("Photo_0001.jpg"));
    EXPECT_TRUE(plan.moves.empty());
}

TEST(PlanRename, anEmptySelectionIsAnEmptyPlan) {
    const KWRenamePlan plan = KWPlanRename({}, KWRenameSettings());
    EXPECT_FALSE(plan.error);
    EXPECT_TRUE(plan.ordered.empty() && plan.moves.empty() && plan.names.empty());
    // Four digits is the least width, which holds even when there is nothing to number.
    EXPECT_EQ(plan.padding, 4u);
}

// Refused plans: the exact text, with {} standing for the shoot's folder.
struct ErrorRow {
    const char* name;
    std::vector<std::string> files;
    std::vector<Photo> selected;
    Settings settings;
    // An optional file path follows the message on a second line; it can be the source or the
    // proposed target, depending on the refusal.
    std::string error;
};

void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class PlanErrors : public ::testing::TestWithParam<ErrorRow> {};

std::string in_folder(std::string text, const std::string& folder) {
    // The search resumes behind the inserted folder, so the replacement is never scanned again,
    // even if the folder's path contained {} itself.
    for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + folder.size()))
        text.replace(at, 2, folder);
    return text;
}

TEST_P(PlanErrors, refuseWithTheirText) {
    const ErrorRow& row = GetParam();
    const Shoot shoot(row.files);
    KWRenameSettings settings;
    if (row.settings) row.settings(settings);
    const KWRenamePlan plan = KWPlanRename(shoot.select(row.selected), settings);
    // Stops the test before the error is dereferenced below.
    ASSERT_TRUE(plan.error);
    EXPECT_EQ(*plan.error, in_folder(row.error, shoot.folder()));
    // A refused plan must carry neither moves nor names, so a caller that overlooked the error
    // would find nothing to carry out.
    EXPECT_TRUE(plan.moves.empty());
    EXPECT_TRUE(plan.names.empty());
}

Settings single(const char* name) {
    // The lambda keeps the pointer and not a copy of the text, so the argument has to outlive it;
    // string literals do.
    return [name](KWRenameSettings& s) {
        s.series = KWRenameSeries::single;
        s.prefix = name;
    };
}

// The too long name has 251 letters, 4 digits and ".jpg", 259 bytes against a limit of 255.
// Companions IMG_1.JPG and IMG_1.jpg would become Photo_0001.JPG and Photo_0001.jpg, equal in
// lower case. 18446744073709551615 is the largest 64-bit number, so no number follows it, and the
// 23-digit one does not fit at all. Starting at the maximum less one, two photos are already
// refused, since start plus count passes the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanErrors,
    ::testing::Values(
        ErrorRow{"aTooLongName", {"A.jpg"}, {{"A.jpg"}},
                 [](KWRenameSettings& s) { s.prefix = std::string(251, 'p'); },
                 "A proposed filename is too long. Shorten the prefix."},
        ErrorRow{"twoCompanionsDifferOnlyInCase", {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.jpg"}, {{"IMG_1.CR2"}}, nullptr,
                 "Two files would receive the same name.\n{}/Photo_0001.jpg"},
        ErrorRow{"aSinglePhotoNameIsTakenByAnotherFile", {"A.jpg", "Other.jpg"}, {{"A.jpg"}}, single("Other"),
                 "The proposed name is occupied. Refresh the preview and try again.\n{}/Other.jpg"},
        ErrorRow{"aCaseVariantOfASelectedNameIsAnotherFile", {"IMG_1.jpg", "img_1.jpg"}, {{"IMG_1.jpg"}},
                 [](KWRenameSettings& s) {
                     // Unlike the naming case that turns IMG_1 into img_1, the folder here also
                     // holds a separate img_1.jpg. The target belongs to another file, so the plan
                     // is refused.
                     single("img_1")(s);
                     s.companions = false;
                 },
                 "The proposed name is occupied. Refresh the preview and try again.\n{}/img_1.jpg"},
        ErrorRow{"aSelectedFileIsGone", {"A.jpg"}, {{"A.jpg"}, {"Gone.jpg", T + 1}}, nullptr,
                 "The source is missing or is not a regular file.\n{}/Gone.jpg"},
        ErrorRow{"anExistingNumberIsTheLargest", {"A.jpg", "Photo_18446744073709551615.jpg"}, {{"A.jpg"}}, nullptr,
                 "An existing number is too large. Choose a different prefix."},
        ErrorRow{"anExistingNumberOverflows", {"A.jpg", "photo_99999999999999999999999.tif"}, {{"A.jpg"}}, nullptr,
                 "An existing number is too large. Choose a different prefix."},
        ErrorRow{"theSequenceRunsOutOfNumbers", {"A.jpg", "B.jpg"}, {{"A.jpg"}, {"B.jpg"}},
                 [](KWRenameSettings& s) { s.start = std::numeric_limits<std::uint64_t>::max() - 1; },
                 "The sequence is too large."},
        ErrorRow{"aSinglePhotoNeedsOnePhoto", {"A.jpg", "B.jpg"}, {{"A.jpg"}, {"B.jpg"}}, single("New"),
                 "Select one photo and enter a name without extension."},
        ErrorRow{"aSinglePhotoNeedsAName", {"A.jpg"}, {{"A.jpg"}}, single(""),
                 "Select one photo and enter a name without extension."},
        ErrorRow{"aSinglePhotoNameHasNoExtension", {"A.jpg"}, {{"A.jpg"}}, single("New.jpg"),
                 "Select one photo and enter a name without extension."},
        ErrorRow{"renumberRefusesAManualAnchor", {"Wedding_001.jpg", "IMG_5.jpg"}, {{"Wedding_001.jpg"}, {"IMG_5.jpg", T + 1}},
                 [](KWRenameSettings& s) {
                     s.series = KWRenameSeries::renumber;
                     // A leading = marks a manual anchor. Renumber refuses it even though
                     // Wedding_001 alone would be a valid example.
                     s.prefix = "=Wedding_001";
                 },
                 "Use a numbered example without = to renumber."},
        // A 255-byte name without extension is legal; one more letter is not.
        ErrorRow{"theSequenceWouldOutgrowAFileName",
                 {std::string(252, 'P') + "001", "IMG_5.jpg", std::string(252, 'P') + "002"},
                 {{std::string(252, 'P') + "001", T}, {"IMG_5.jpg", T + 1}, {std::string(252, 'P') + "002", T + 2}},
                 [](KWRenameSettings& s) {
                     // IMG_5 lies between the two numbered files by time, so it would be named
                     // 001a: 252 letters plus 4 characters make 256 bytes even before ".jpg".
                     s.series = KWRenameSeries::insert;
                     s.prefix = "";
                 },
                 "The numbered sequence gave a name that cannot be a file name.\n{}/IMG_5.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanRename, refusesPrefixesThatCannotStartAFileName) {
    const Shoot shoot({"A.jpg"});
    const auto captures = shoot.select({{"A.jpg"}});
    // The last prefix is built with an explicit length of 3. From a plain C string it would end at
    // the zero byte and become "a", which is a valid prefix.
    for (const std::string& prefix :
         std::vector<std::string>{"", "a/b", "a:b", ".hidden", "a\nb", "a\rb", std::string("a\0b", 3)}) {
        KWRenameSettings settings;
        settings.prefix = prefix;
        // Comparing the optional directly with the text also fails when there is no error, without
        // dereferencing an empty value.
        EXPECT_EQ(KWPlanRename(captures, settings).error, "Enter a non-empty prefix without /, :, or a leading dot.")
            << prefix;
    }
    // Date-only names and the numbered-sequence series need no prefix.
    KWRenameSettings dates;
    dates.prefix = "";
    dates.dateNames = dates.omitCounter = true;
    EXPECT_FALSE(KWPlanRename(captures, dates).error);
    KWRenameSettings one;
    one.prefix = "";
    one.series = KWRenameSeries::single;
    // The message is that of the single series and not the general prefix one, which shows that
    // the prefix check is passed over for this series.
    EXPECT_EQ(KWPlanRename(captures, one).error, "Select one photo and enter a name without extension.");
}

TEST(PlanRename, refusesACompanionOfTwoPhotos) {
    const Shoot shoot({"A.jpg", "B.jpg", "shared.xmp"});
    auto captures = shoot.select({{"A.jpg"}, {"B.jpg"}});
    // Set by hand, because shared.xmp has neither photo's name and would not be found as a
    // companion of either.
    for (KWCapture& capture : captures) capture.companions = {shoot.path("shared.xmp")};
    const KWRenamePlan plan = KWPlanRename(captures, KWRenameSettings());
    EXPECT_EQ(plan.error, "A companion belongs to more than one photograph. Review the original RAW/JPG/XMP/ACR file "
                          "names.\n" +
                              shoot.path("shared.xmp"));
    // The families table is present but empty after a refusal, so it can be read without a
    // separate check.
    EXPECT_TRUE(plan.ordered.empty() && plan.families->empty());
}

TEST(PlanRename, refusesAFolderThatCannotBeListed) {
    const Shoot shoot({});
    KWCapture lost;
    // Here the parent folder itself is missing, so listing it fails with ENOENT and the message
    // names the folder. A missing file in an existing folder gets a different text and its own
    // path.
    lost.path = shoot.path("gone/A.jpg");
    lost.wallTime = T;
    EXPECT_EQ(KWPlanRename({lost}, KWRenameSettings()).error,
              kw::os_error_text(ENOENT) + "\n" + shoot.path("gone"));
}

TEST(PlanRename, numberedSequencesStayInOneFolder) {
    const Shoot left({"Wedding_001.jpg"});
    // Each Shoot has its own folder, so the two photos carry matching series names but different
    // parents.
    const Shoot right({"Wedding_002.jpg"});
    auto captures = left.select({{"Wedding_001.jpg"}});
    const auto more = right.select({{"Wedding_002.jpg", T + 1}});
    captures.insert(captures.end(), more.begin(), more.end());
    KWRenameSettings settings;
    settings.series = KWRenameSeries::insert;
    settings.prefix = "";
    EXPECT_EQ(KWPlanRename(captures, settings).error, "Use a single folder and names without line breaks.");
}

TEST(PreviewRename, reordersFromTheBasePlanWithoutTouchingTheDisk) {
    const Shoot shoot({"Photo_0041.jpg", "A.CR2", "A.JPG", "B.jpg"});
    const auto captures = shoot.select({{"A.CR2", T, std::nullopt, kNikon}, {"B.jpg", T + 30}});
    KWRenameSettings settings;
    const KWRenamePlan base = KWPlanRename(captures, settings);
    ASSERT_FALSE(base.error) << *base.error;
    // Photo_0041.jpg is unrelated and sets the next number to 42; the preview has to take this
    // over from the base, as the expected names below depend on it.
    ASSERT_EQ(base.minimum, 42u);

    // The Nikon's clock was a minute slow; the preview follows the drag. The files change
    // meanwhile and the preview does not notice.
    settings.offsets[kNikon] = 60;
    // A final plan would now refuse B.jpg as missing, so a preview without error shows that the
    // sources are not checked again.
    ASSERT_EQ(::unlink(shoot.path("B.jpg").c_str()), 0);
    const KWRenamePlan preview = KWPreviewRename(captures, settings, &base);
    ASSERT_FALSE(preview.error) << *preview.error;
    EXPECT_TRUE(preview.provisional);
    EXPECT_TRUE(preview.moves.empty());
    EXPECT_EQ(preview.families, base.families);
    EXPECT_EQ(preview.occupiedNames, base.occupiedNames);
    EXPECT_EQ(preview.minimum, 42u);
    EXPECT_EQ(ordered_names(preview), (std::vector<std::string>{"B.jpg", "A.CR2"}));
    // The JPG follows its CR2 to number 43 through the base's families, although only the CR2 was
    // selected.
    EXPECT_EQ(renamed(preview), (std::map<std::string, std::string>{
                                    {"B.jpg", "Photo_0042.jpg"}, {"A.CR2", "Photo_0043.CR2"}, {"A.JPG", "Photo_0043.JPG"}}));
}

TEST(PreviewRename, avoidsTheBasePlansOccupiedNamesForDateNames) {
    const Shoot shoot({"A.jpg", "Photo_20240501_140322.jpg"});
    const auto captures = shoot.select({{"A.jpg", T - 5}});
    KWRenameSettings settings;
    settings.dateNames = settings.omitCounter = true;
    const KWRenamePlan base = KWPlanRename(captures, settings);
    ASSERT_FALSE(base.error) << *base.error;
    // At T - 5 the base name ends in 140317 and meets no other file. The offset moves it to
    // 140322, which the unrelated file holds, so the preview has to find that name in the base's
    // occupied names and add _2.
    settings.offsets[kCanon] = 5;
    EXPECT_EQ(renamed(KWPreviewRename(captures, settings, &base)),
              (std::map<std::string, std::string>{{"A.jpg", "Photo_20240501_140322_2.jpg"}}));
}

TEST(PreviewRename, withoutABasePlansFromTheCapturesAlone) {
    KWCapture one;
    one.path = "/nowhere/IMG_2.jpg";
    one.wallTime = T;
    // The copy keeps the time equal, so only the names decide: IMG_1 comes first although it is
    // passed second.
    KWCapture two = one;
    two.path = "/nowhere/IMG_1.jpg";
    const KWRenamePlan plan = KWPreviewRename({one, two}, KWRenameSettings());
    ASSERT_FALSE(plan.error) << *plan.error;
    EXPECT_TRUE(plan.provisional);
    // No folder is read, so no existing number is known and the minimum stays 0; numbering still
    // begins at 1, the default start.
    EXPECT_EQ(plan.minimum, 0u);
    EXPECT_TRUE(plan.moves.empty());
    EXPECT_EQ(renamed(plan), (std::map<std::string, std::string>{{"IMG_1.jpg", "Photo_0001.jpg"},
                                                                 {"IMG_2.jpg", "Photo_0002.jpg"}}));
}

TEST(PlanPreparation, makesDefaultSettingsInTheZoneAndAFinalPlan) {
    const Shoot shoot({"A.jpg"});
    const KWPreparedPlan prepared = KWPlanPreparation(shoot.select({{"A.jpg", T, 60}}), 60);
    // Both parts must be present before they are dereferenced below.
    ASSERT_TRUE(prepared.settings && prepared.plan);
    // The one zone argument fills both settings: the zone assumed for photos without their own and
    // the zone used to show dates.
    EXPECT_EQ(prepared.settings->assumedZone, 60);
    EXPECT_EQ(prepared.settings->displayZone, 60);
    EXPECT_EQ(prepared.settings->prefix, "Photo_");
    EXPECT_FALSE(prepared.plan->provisional);
    EXPECT_EQ(prepared.plan->moves.size(), 1u);
}

}  // namespace
