/*
 * Checks the texts and stored options around the photo grid. KWComposeHeading turns one state
 * struct into heading, window title, tooltips, button states and the session to remember, so its
 * tests vary a few fields and compare the results. The zoom and thumbnail tests write values to
 * in-memory defaults and read them back through the functions that map or limit them. The last
 * group composes the copy destination line, directly and through a source object that may give no
 * answer.
 */
#include "browser/KWBrowserHeading.h"
#include "browser/KWCopyDestinationLine.h"
#include "browser/KWDisplayOptions.h"

#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// ---- Heading -------------------------------------------------------------------------------

KWHeadingState shoot(std::size_t listed) {
    KWHeadingState state;
    state.currentFolder = "/home/ana/Pictures/Shoot";
    state.listedCount = listed;
    state.unfilteredCount = listed;
    return state;
}

// The name becomes part of the gtest name, so it must be unique in the table and use only letters,
// digits and underscores.
struct HeadingRow {
    const char* name;
    KWHeadingState state;
    std::string heading;
    std::string windowTitle;
};

class BrowserHeading : public ::testing::TestWithParam<HeadingRow> {};

TEST_P(BrowserHeading, composesTheHeadingAndTheWindowTitle) {
    const KWHeadingTexts texts = KWComposeHeading(GetParam().state);
    EXPECT_EQ(texts.heading, GetParam().heading);
    EXPECT_EQ(texts.windowTitle, GetParam().windowTitle);
}

// Takes the state by value, so the caller's copy stays unchanged and can serve as the base for
// several variants.
KWHeadingState with(KWHeadingState state, const std::function<void(KWHeadingState&)>& change) {
    change(state);
    return state;
}

// The parts are joined in a fixed order: folder, count, size, sort progress. While a folder is
// read, an empty list shows "Reading folder" instead of the count, but a list of 7 keeps its count
// and size. A missing size reads "Calculating size". Two spaces surround only the dot after the
// folder name.
INSTANTIATE_TEST_SUITE_P(
    States, BrowserHeading,
    ::testing::Values(
        HeadingRow{"sizeStillComputed", shoot(120),
                   "Shoot  \u00B7  120 photos \u00B7 Calculating size\u2026", "Velmor Select \u2014 Shoot"},
        HeadingRow{"sizeKnown", with(shoot(3), [](auto& s) { s.sizeSummary = "84.2 MB"; }),
                   "Shoot  \u00B7  3 photos \u00B7 84.2 MB", "Velmor Select \u2014 Shoot"},
        HeadingRow{"readingAnEmptyList", with(shoot(0), [](auto& s) { s.readingFolder = true; }),
                   "Shoot  \u00B7  Reading folder\u2026", "Velmor Select \u2014 Shoot"},
        HeadingRow{"readingAgainKeepsTheCount", with(shoot(7), [](auto& s) { s.readingFolder = true; }),
                   "Shoot  \u00B7  7 photos \u00B7 Calculating size\u2026", "Velmor Select \u2014 Shoot"},
        HeadingRow{"sortingByDateModified",
                   with(shoot(2),
                        [](auto& s) {
                            s.sorting = true;
                            // Both date orders announce "Reading dates"; the default order, used
                            // by the sortingByName row, announces "Sorting".
                            s.sortOrder = KWPhotoSortOrder::modified;
                            s.sizeSummary = "1 MB";
                        }),
                   "Shoot  \u00B7  2 photos \u00B7 1 MB \u00B7 Reading dates\u2026", "Velmor Select \u2014 Shoot"},
        HeadingRow{"sortingByDateTaken",
                   with(shoot(2),
                        [](auto& s) {
                            s.sorting = true;
                            s.sortOrder = KWPhotoSortOrder::taken;
                        }),
                   "Shoot  \u00B7  2 photos \u00B7 Calculating size\u2026 \u00B7 Reading dates\u2026",
                   "Velmor Select \u2014 Shoot"},
        HeadingRow{"sortingByName", with(shoot(2), [](auto& s) { s.sorting = true; }),
                   "Shoot  \u00B7  2 photos \u00B7 Calculating size\u2026 \u00B7 Sorting\u2026",
                   "Velmor Select \u2014 Shoot"},
        HeadingRow{"noFolder", KWHeadingState{}, "Photographs  \u00B7  0 photos \u00B7 Calculating size\u2026",
                   "Velmor Select \u2014 Photographs"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrowserHeadingFolder, theWindowRepresentsTheFolderAndTheTooltipNamesIt) {
    KWHeadingTexts texts = KWComposeHeading(shoot(1));
    EXPECT_EQ(texts.representedFolder, "/home/ana/Pictures/Shoot");
    EXPECT_EQ(texts.headingToolTip, "/home/ana/Pictures/Shoot");

    texts = KWComposeHeading({});
    EXPECT_FALSE(texts.representedFolder) << "no proxy icon without a folder";
    EXPECT_EQ(texts.headingToolTip, texts.heading);
}

TEST(BrowserHeadingFolder, namesTheLastPathComponent) {
    EXPECT_EQ(KWHeadingFolderName(std::string("/a/Shoot")), "Shoot");
    // Trailing slashes are dropped before the last component is taken, but the root has nothing
    // else and keeps its slash. No folder and an empty string both give "Photographs".
    EXPECT_EQ(KWHeadingFolderName(std::string("/a/Shoot//")), "Shoot");
    EXPECT_EQ(KWHeadingFolderName(std::string("/")), "/");
    EXPECT_EQ(KWHeadingFolderName(std::string("relative")), "relative");
    EXPECT_EQ(KWHeadingFolderName(std::string()), "Photographs");
    EXPECT_EQ(KWHeadingFolderName(std::nullopt), "Photographs");
}

TEST(BrowserHeadingButtons, openNeedsAListedPhotoAndFilterShowsItsCounts) {
    EXPECT_FALSE(KWComposeHeading(shoot(0)).openEnabled);
    EXPECT_TRUE(KWComposeHeading(shoot(1)).openEnabled);

    KWHeadingState state = shoot(3);
    // The tooltip's "3 of 10" comes from the listed count and this unfiltered one.
    state.unfilteredCount = 10;
    state.filterActive = true;
    KWHeadingTexts texts = KWComposeHeading(state);
    EXPECT_TRUE(texts.filterHighlighted);
    EXPECT_EQ(texts.filterToolTip,
              "Filter active: 3 of 10 photographs \u00B7 Click to adjust filters or clear stars/picks.");

    texts = KWComposeHeading(shoot(10));
    EXPECT_FALSE(texts.filterHighlighted);
    EXPECT_EQ(texts.filterToolTip, "Filter photographs, change marks or clear folder stars and picks.");
}

TEST(BrowserHeadingSession, isRememberedOnlyWithAnActivePhotoWhileNothingIsReadOrSorted) {
    KWHeadingState state = shoot(5);
    state.activePath = "/home/ana/Pictures/Shoot/IMG_2.CR2";
    state.sessionFilter = {{"pick", 1}, {"stars", 0}, {"copied", false}};
    std::optional<KWHeadingSession> session = KWComposeHeading(state).session;
    ASSERT_TRUE(session);
    EXPECT_EQ(session->folder, "/home/ana/Pictures/Shoot");
    EXPECT_EQ(session->photo, "/home/ana/Pictures/Shoot/IMG_2.CR2");
    EXPECT_EQ(session->filter, state.sessionFilter);

    // Each change is applied to a fresh copy of a state that does yield a session, so each one
    // alone must be enough to withhold it.
    for (const auto& change : std::vector<std::function<void(KWHeadingState&)>>{
             [](auto& s) { s.readingFolder = true; }, [](auto& s) { s.sorting = true; },
             [](auto& s) { s.activePath.reset(); }, [](auto& s) { s.currentFolder.reset(); }}) {
        EXPECT_FALSE(KWComposeHeading(with(state, change)).session);
    }
}

// ---- Display options ---------------------------------------------------------------------

struct ZoomRow {
    const char* name;
    // JSON rather than int, so that a row can also hold null for an absent value.
    nlohmann::json stored;
    int segment;
};

class PhotoZoomControl : public ::testing::TestWithParam<ZoomRow> {};

TEST_P(PhotoZoomControl, selectsTheSegmentOfTheStoredPercent) {
    kw::MemoryDefaults defaults;
    defaults.setObject(KWPhotoZoomPercentKey, GetParam().stored);
    EXPECT_EQ(KWStoredPhotoZoomSegment(defaults), GetParam().segment);
}

// Segments 0 to 3 stand for auto, 50, 100 and 200 percent. A stored 150 matches none of them and
// falls back to auto instead of the nearest segment.
INSTANTIATE_TEST_SUITE_P(Stored, PhotoZoomControl,
                         ::testing::Values(ZoomRow{"absentIsAuto", nullptr, 0}, ZoomRow{"auto", 0, 0},
                                           ZoomRow{"fifty", 50, 1}, ZoomRow{"hundred", 100, 2},
                                           ZoomRow{"twoHundred", 200, 3}, ZoomRow{"oddValueIsAuto", 150, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoZoomChoice, storesThePercentOfTheSegmentAsAnInteger) {
    kw::MemoryDefaults defaults;
    // Every segment must survive the round trip; the loop ends with segment 3, which is why 200 is
    // the stored value afterwards.
    for (int segment = 0; segment < KWPhotoZoomSegmentCount; ++segment) {
        ASSERT_TRUE(KWStorePhotoZoomSegment(defaults, segment));
        const nlohmann::json stored = defaults.objectForKey(KWPhotoZoomPercentKey);
        EXPECT_TRUE(stored.is_number_integer());
        EXPECT_EQ(KWStoredPhotoZoomSegment(defaults), segment);
    }
    EXPECT_EQ(defaults.objectForKey(KWPhotoZoomPercentKey), 200);
    // The values -1 and 4 lie just outside the range 0 to 3. They are refused and must leave the
    // stored 200 untouched.
    EXPECT_FALSE(KWStorePhotoZoomSegment(defaults, -1)) << "no segment selected";
    EXPECT_FALSE(KWStorePhotoZoomSegment(defaults, 4));
    EXPECT_EQ(defaults.objectForKey(KWPhotoZoomPercentKey), 200);
}

TEST(ThumbnailOptions, fillAndSizeHaveTheirDefaults) {
    kw::MemoryDefaults defaults;
    EXPECT_FALSE(KWStoredThumbnailFill(defaults));
    EXPECT_EQ(KWStoredThumbnailSize(defaults), KWDefaultThumbnailSize);
    KWStoreThumbnailFill(defaults, true);
    EXPECT_TRUE(KWStoredThumbnailFill(defaults));
    EXPECT_TRUE(defaults.objectForKey(KWThumbnailFillSquareKey).is_boolean());

    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative and non-finite sizes fall back to 180. The others are clamped to 40 to 320,
    // so 12 becomes 40 and 500 becomes 320, while 96.5 passes through without rounding.
    for (auto [stored, expected] : std::vector<std::pair<double, double>>{
             {0, 180}, {-5, 180}, {inf, 180}, {std::nan(""), 180}, {12, 40}, {500, 320}, {96.5, 96.5}}) {
        defaults.setDouble(KWThumbnailSizeKey, stored);
        EXPECT_EQ(KWStoredThumbnailSize(defaults), expected) << stored;
    }
}

TEST(ThumbnailOptions, sizeLabelReadsListUpTo64Points) {
    EXPECT_EQ(KWThumbnailSizeLabel(40), "List");
    EXPECT_EQ(KWThumbnailSizeLabel(64), "List");
    // The limit is tested before rounding: 64.4 is above 64, so it gets a number, even though that
    // number reads 64.
    EXPECT_EQ(KWThumbnailSizeLabel(64.4), "64");
    EXPECT_EQ(KWThumbnailSizeLabel(180), "180");
    EXPECT_EQ(KWThumbnailSizeLabel(201.7), "202");
}

// ---- Copy destination line -----------------------------------------------------------------

TEST(CopyDestinationLine, describesTheDestinationAndWhetherItIsConfirmed) {
    EXPECT_EQ(KWDestinationDisplayText(std::nullopt, false), "Copy to: not chosen \u00B7 C or V to choose folder");
    // An empty path counts as not chosen, and then the confirmed flag has no effect.
    EXPECT_EQ(KWDestinationDisplayText(std::string(), true), "Copy to: not chosen \u00B7 C or V to choose folder");
    EXPECT_EQ(KWDestinationDisplayText(std::string("/mnt/Selects"), true),
              "Copy to: /mnt/Selects \u00B7 V to change");
    EXPECT_EQ(KWDestinationDisplayText(std::string("/mnt/Selects"), false),
              "Copy to: /mnt/Selects \u00B7 confirm on first C \u00B7 V to change");
}

// A source that exists but has no text to give, as opposed to the null source.
class SilentSource final : public KWCopyDestinationSource {
public:
    std::optional<std::string> destinationDisplayText() const override { return std::nullopt; }
};

TEST(CopyDestinationLine, fallsBackWhenNothingAnswers) {
    EXPECT_EQ(KWCopyDestinationLineText(nullptr), "Copy to: not chosen \u00B7 V to choose folder");
    SilentSource silent;
    EXPECT_EQ(KWCopyDestinationLineText(&silent), KWCopyDestinationFallbackText);

    auto defaults = std::make_shared<kw::MemoryDefaults>();
    KWStoredCopyDestination stored(defaults);
    // An empty store still answers with a text of its own, which offers C as well as V, so the
    // fallback is not used.
    EXPECT_EQ(KWCopyDestinationLineText(&stored), "Copy to: not chosen \u00B7 C or V to choose folder");
    // Written after the source was built, so the source has to look the value up when asked
    // instead of keeping an early copy.
    defaults->setString("copyDestination", "/mnt/Selects");
    EXPECT_EQ(KWCopyDestinationLineText(&stored),
              "Copy to: /mnt/Selects \u00B7 confirm on first C \u00B7 V to change")
        << "a destination read back at launch is not confirmed yet";
}

}  // namespace
