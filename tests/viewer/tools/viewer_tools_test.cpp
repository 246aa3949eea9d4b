// The plain rules behind the viewer tools: the file-name review, the compare view's layout
// and right-hand cycle, saved session folders and their history, candidate comparisons.

#include "viewer/tools/KWCompareLayout.h"
#include "viewer/tools/KWNameReview.h"
#include "viewer/tools/KWRelatedPhotos.h"
#include "viewer/tools/KWSessionFolders.h"

#include "rename/KWCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using nlohmann::json;

// ---- File-name review ------------------------------------------------------------------

std::vector<std::string> titles(const KWNameReview& review) {
    // Flattens each entry to one string so that a single comparison covers order, text and check
    // state: " [x]" is checked, " [ ]" unchecked, and no suffix means the entry has no box, as
    // with a name that was not found.
    std::vector<std::string> out;
    for (const KWNameReviewEntry& entry : review.entries)
        out.push_back(entry.title + (entry.checkBox ? (entry.checked ? " [x]" : " [ ]") : ""));
    return out;
}

TEST(NameReview, framesAndQuantitiesPreCheckSingleMatches) {
    const std::vector<std::string> candidates = {"/s/IMG_0412.CR3", "/s/IMG_0413.CR3", "/s/IMG_0415.CR3"};
    // The 2 before "pcs" is a quantity and must not be looked up as a frame. 0412 and 0415 each
    // match one candidate, so both boxes start checked, and IMG_0413 is never offered.
    const KWNameReview review = KWPlanNameReview(KWNameRowsForText(candidates, "0412 2 pcs, 0415"), candidates);
    EXPECT_EQ(titles(review), (std::vector<std::string>{"0412 \u2192 IMG_0412.CR3 [x]", "0415 \u2192 IMG_0415.CR3 [x]"}));
    EXPECT_EQ(review.informative, "Check the files to select. Ambiguous numbers need your choice.");
    EXPECT_EQ(review.buttons, (std::vector<std::string>{"Select", "Cancel", "Edit in Lightroom Classic\u2026"}));
}

TEST(NameReview, anAmbiguousNumberOffersEveryMatchUncheckedAndMissingNamesAreListed) {
    const std::vector<std::string> candidates = {"/a/DSC_0412.JPG", "/b/IMG_0412.JPG", "/b/IMG_0500.JPG"};
    // Each row pairs the text found with indices into the candidates: 0412 fits files 0 and 1,
    // IMG_0777 fits none, and the last row points at file 1 again.
    const std::vector<KWNameRow> rows = {{"0412", {0, 1}}, {"IMG_0777", {}}, {"0412 again", {1}}};
    const KWNameReview review = KWPlanNameReview(rows, candidates);
    // The later single match reuses the second box and checks it.
    EXPECT_EQ(titles(review), (std::vector<std::string>{"0412 \u00B7 Choose \u2192 DSC_0412.JPG [ ]",
                                                        "0412 \u00B7 Choose \u2192 IMG_0412.JPG [x]",
                                                        "Not found: IMG_0777"}));
    // Three entries but two boxes: the missing name has none, and the repeated match adds neither
    // an entry nor a box.
    EXPECT_EQ(review.checkBoxes, 2u);
}

TEST(NameReview, aTextWithoutNamesOffersOnlyClose) {
    const std::vector<std::string> candidates = {"/s/IMG_0412.CR3"};
    const KWNameReview review = KWPlanNameReview(KWNameRowsForText(candidates, "thanks, lovely!"), candidates);
    EXPECT_TRUE(review.entries.empty());
    EXPECT_EQ(review.informative, "No references found.");
    // With nothing to check there is nothing to select, so neither Select nor the Lightroom button
    // is offered.
    EXPECT_EQ(review.buttons, std::vector<std::string>{"Close"});
}

// ---- Compare layout ----------------------------------------------------------------------

TEST(CompareLayout, twoPhotosShareOneRowThreeAndFourTwoRows) {
    // A 1000 x 644 view: 600 points below the control row.
    EXPECT_EQ(KWCompareCell(0, 2, 1000, 644), (KWRect{4, 4, 492, 592}));
    // Each cell is half the width, 500, inset by 4 on every side: x is 500 + 4 = 504, the width
    // 500 - 8 = 492 and the height 600 - 8 = 592.
    EXPECT_EQ(KWCompareCell(1, 2, 1000, 644), (KWRect{504, 4, 492, 592}));
    // Three: two on the top row, one at the bottom left.
    EXPECT_EQ(KWCompareCell(0, 3, 1000, 644), (KWRect{4, 304, 492, 292}));
    // A second row halves the 600 points, so a cell is 300 - 8 = 292 high. y counts upwards from
    // the bottom: the top row starts at 300 + 4 = 304, the bottom row at 4.
    EXPECT_EQ(KWCompareCell(1, 3, 1000, 644), (KWRect{504, 304, 492, 292}));
    EXPECT_EQ(KWCompareCell(2, 3, 1000, 644), (KWRect{4, 4, 492, 292}));
    EXPECT_EQ(KWCompareCell(3, 4, 1000, 644), (KWRect{504, 4, 492, 292}));
}

// After the image size come the zoom step and the position as fractions of the image. Each step
// doubles the fitted scale, so steps 0, 1 and 2 show 1x, 2x and 4x. At step 0 the position 0.9,
// 0.9 has no effect, because a fitted image stays centred.
TEST(CompareLayout, zoomScalesTheFittedImageAroundTheSlotsPosition) {
    // The area spans y 32 to 332, so its centre is (200, 182). The fitted image starts at 32 +
    // (300 - 200) / 2 = 82. At 2x the origin is 200 - 0.5 * 800 = -200 and 182 - 0.5 * 400 = -18;
    // at 4x with position 0, 0 it is the centre itself.
    const KWRect cell{0, 0, 400, 332};  // 300 points of image area above the caption
    // A 3200 x 1600 image fits at 1/8: 400 x 200, centred in the area.
    EXPECT_EQ(KWCompareImageRect(cell, 3200, 1600, 0, 0.9, 0.9), (KWRect{0, 82, 400, 200}));
    // 2x with the centre kept: the image's middle at the area's middle.
    EXPECT_EQ(KWCompareImageRect(cell, 3200, 1600, 1, 0.5, 0.5), (KWRect{-200, -18, 800, 400}));
    // 4x at the lower left corner: that corner sits at the area's centre.
    EXPECT_EQ(KWCompareImageRect(cell, 3200, 1600, 2, 0, 0), (KWRect{200, 182, 1600, 800}));
}

struct CycleCase {
    const char* name;
    std::vector<std::string> pool;
    std::vector<std::string> photos;
    // Index in the pool of the current right-hand photo, from which the next step starts; 1 with
    // the pool "1" to "6" is photo "2".
    std::size_t cursor;
    std::vector<int> directions;
    std::vector<std::string> shown;  // the right-hand photo after each step ("-" none)
};

class CompareCycle : public testing::TestWithParam<CycleCase> {};

TEST_P(CompareCycle, stepsThroughThePoolSkippingShownPhotos) {
    const CycleCase& c = GetParam();
    std::vector<std::string> photos = c.photos;
    std::size_t cursor = c.cursor;
    std::vector<std::string> shown;
    for (const int direction : c.directions) {
        const auto next = KWCompareNextRight(c.pool, photos, cursor, direction);
        // No result means that every photo in the pool is already shown. The cursor and the photos
        // then stay as they were for the next step.
        if (!next) {
            shown.push_back("-");
            continue;
        }
        cursor = next->cursor;
        // Slot 1 is the right-hand one. Both it and the cursor must be carried forward, since each
        // step works from the photos on show at that moment.
        photos[1] = next->candidate;
        shown.push_back(next->candidate);
    }
    EXPECT_EQ(shown, c.shown);
}

const std::vector<std::string> six = {"1", "2", "3", "4", "5", "6"};

// Traced from the cursor: going left from index 1 meets "1", which is on show, and wraps round to
// "6". With four shown, going right passes "3" and "4" in the other slots and reaches "5". From
// index 5 going right wraps to "1", skips it as the left photo and lands on "2".
INSTANTIATE_TEST_SUITE_P(
    Pools, CompareCycle,
    testing::Values(CycleCase{"rightWalksOn", six, {"1", "2"}, 1, {1, 1, 1}, {"3", "4", "5"}},
                    CycleCase{"leftSkipsTheLeftPhoto", six, {"1", "2"}, 1, {-1}, {"6"}},
                    CycleCase{"aPoolOfTheShownPhotosDoesNothing", {"1", "2"}, {"1", "2"}, 1, {1, -1}, {"-", "-"}},
                    CycleCase{"fourShownSkipsTheOtherSlots", six, {"1", "2", "3", "4"}, 1, {1, 1}, {"5", "6"}},
                    CycleCase{"wrapsPastTheEnd", six, {"1", "6"}, 5, {1}, {"2"}}),
    [](const testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// ---- Session folders ---------------------------------------------------------------------

TEST(SessionFolders, theSameNameAndRoleIsStoredOnceAndAFilterIsASecondEntry) {
    const json filter = {{"pick", 1}, {"stars", 3}, {"copied", false}};
    // The name is stored trimmed, which is why saving plain "Wedding" next counts as the same
    // entry and reports no change.
    KWSessionSave save = KWSaveSessionEntry(json::array(), "  Wedding \n", "Originals", "/shoot", filter, std::nullopt);
    EXPECT_TRUE(save.changed);
    save = KWSaveSessionEntry(save.entries, "Wedding", "Originals", "/shoot", filter, std::nullopt);
    EXPECT_FALSE(save.changed);
    ASSERT_EQ(save.entries.size(), 1u);
    // The filter was passed in too, but a plain role does not store it: the entry has only name,
    // folder and role.
    EXPECT_EQ(save.entries[0], (json{{"name", "Wedding"}, {"folder", "/shoot"}, {"role", "Originals"}}));
    save = KWSaveSessionEntry(save.entries, "Picks", "Save current filter", "/shoot", filter, std::nullopt);
    ASSERT_EQ(save.entries.size(), 2u);
    EXPECT_EQ(save.entries[1]["filter"], filter);
    // Titles count from 1, so index 1 reads "2.". A filter entry spells out its values in place of
    // the role, with false written as 0.
    EXPECT_EQ(KWSessionEntryTitle(1, save.entries[1]), "2. Picks \u00B7 Pick 1 \u00B7 Stars 3 \u00B7 Copied 0 \u00B7 /shoot");
    EXPECT_EQ(KWSessionEntryTitle(0, save.entries[0]), "1. Wedding \u00B7 Originals \u00B7 /shoot");
}

TEST(SessionFolders, aFilterAcrossTheSessionNeedsALinkedSession) {
    const json filter = {{"pick", 1}, {"stars", 0}, {"copied", false}};
    KWSessionSave save = KWSaveSessionEntry(json::array(), "Best", "Filter across session", "/a", filter, std::nullopt);
    // Without a chosen entry there is no session whose folders could be used, so the caller gets a
    // notice and the entries come back unchanged.
    EXPECT_EQ(save.notice, "Choose a linked session in the list first.");
    EXPECT_TRUE(save.entries.empty());
    // One session of three entries but only two different folders, since /a appears under two
    // roles.
    json entries = json::array({json{{"name", "Wedding"}, {"folder", "/a"}, {"role", "Originals"}},
                                json{{"name", "Wedding"}, {"folder", "/b"}, {"role", "Exports"}},
                                json{{"name", "Wedding"}, {"folder", "/a"}, {"role", "Selected"}}});
    // Index 1 picks the Wedding session through its /b entry. One filter entry is added for each
    // different folder, /a and then /b, so 3 entries become 5.
    save = KWSaveSessionEntry(entries, "Best", "Filter across session", "/a", filter, std::size_t(1));
    ASSERT_EQ(save.entries.size(), 5u);
    EXPECT_EQ(save.entries[3]["folder"], "/a");
    EXPECT_EQ(save.entries[4]["folder"], "/b");
    EXPECT_EQ(save.entries[4]["role"], "Save current filter");
    // A name of nothing but white space is empty once trimmed, and the entries are returned as
    // they came.
    EXPECT_TRUE(KWSaveSessionEntry(entries, " \n", "Originals", "/a", filter, std::nullopt).entries == entries);
}

TEST(SessionFolders, theHistoryListsOfflineFoldersThenDatedEvents) {
    // /gone belongs to two sessions but is reported once; /here is reachable and gets no line.
    const json entries = json::array({json{{"name", "W"}, {"folder", "/gone"}, {"role", "Originals"}},
                                      json{{"name", "W"}, {"folder", "/here"}, {"role", "Exports"}},
                                      json{{"name", "X"}, {"folder", "/gone"}, {"role", "Prints"}}});
    // A valid line is seconds, one tab and the text. The second line has no tab and the third has
    // two, so both are left out without stopping the rest.
    const std::string history = "100\tCopy \u00B7 a.jpg \u2192 /b/a.jpg\nnot a line\n200\ttoo\tmany\n";
    // The folder check and the date format are passed in, so the result depends on neither the
    // disk nor the time zone.
    const std::string text = KWSessionHistoryText(
        history, entries, [](const std::string& folder) { return folder == "/here"; },
        [](double seconds) { return "t" + std::to_string(int(seconds)); });
    EXPECT_EQ(text, "Offline or missing \u00B7 /gone\nt100 \u00B7 Copy \u00B7 a.jpg \u2192 /b/a.jpg\n");
    // With no history and no entries there is nothing to check or format, so null callbacks are
    // accepted.
    EXPECT_EQ(KWSessionHistoryText("", json::array(), nullptr, nullptr), "");
}

// ---- Related photos ----------------------------------------------------------------------

struct ComparisonCase {
    const char* name;
    std::string cameraA;
    // Without a value the capture has no known time, which is different from a time of zero.
    std::optional<double> timeA;
    std::string cameraB;
    std::optional<double> timeB;
    const char* text;
};

class CandidateComparison : public testing::TestWithParam<ComparisonCase> {};

TEST_P(CandidateComparison, describesCameraAndTime) {
    KWCapture a, b;
    a.cameraName = GetParam().cameraA;
    a.wallTime = GetParam().timeA;
    b.cameraName = GetParam().cameraB;
    b.wallTime = GetParam().timeB;
    EXPECT_EQ(KWCandidateComparison(a, b), GetParam().text);
}

// The camera is judged first: R5 and Z9 differ even at equal times. A missing time leaves only the
// similar filename. Times 10.0 and 10.01 count as different, so a hundredth of a second is enough.
// An empty camera name is unknown rather than different, so equal times still match, but the text
// does not claim the same camera.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CandidateComparison,
    testing::Values(ComparisonCase{"differentCameras", "R5", 10.0, "Z9", 10.0, "Different cameras"},
                    ComparisonCase{"noTime", "R5", std::nullopt, "R5", 10.0, "Similar filename"},
                    ComparisonCase{"differentTimes", "R5", 10.0, "R5", 10.01, "Different capture times"},
                    ComparisonCase{"sameTimeAndCamera", "R5", 10.5, "R5", 10.5, "Same time and camera"},
                    ComparisonCase{"oneCameraUnknown", "", 10.5, "R5", 10.5, "Same capture time"}),
    [](const testing::TestParamInfo<ComparisonCase>& info) { return std::string(info.param.name); });

TEST(RelatedPhotos, itemTitlesDescribeTheResult) {
    // Comparison texts are looked up by path. A candidate whose path is not in the map falls back
    // to "Possible match".
    const std::map<std::string, std::string> comparisons = {{"/a/IMG_1_web.jpg", "Same time and camera"}};
    EXPECT_EQ(KWRelatedItemTitle({"/a/IMG_1_web.jpg", "Candidate:img_1", 1}, comparisons),
              "Same time and camera \u00B7 /a/IMG_1_web.jpg");
    EXPECT_EQ(KWRelatedItemTitle({"/a/IMG_1.tif", "Candidate:img_1", 1}, comparisons),
              "Possible match \u00B7 /a/IMG_1.tif");
    // A relation that is not a candidate is shown under its own name, and the 0 in the last field
    // adds the note that the file is missing or changed.
    EXPECT_EQ(KWRelatedItemTitle({"/c/IMG_1.jpg", "Copy", 0}, comparisons),
              "Copy \u00B7 /c/IMG_1.jpg (missing or changed)");
}

// ---- Gallery selection links ---------------------------------------------------------------

struct LinkCase {
    const char* name;
    std::string link;
    bool valid;
};

class GallerySelectionLink : public testing::TestWithParam<LinkCase> {};

const std::string slug43(43, 'a');

TEST_P(GallerySelectionLink, acceptsOnlyTheServicesSelectionLinks) {
    const std::vector<std::string> hosts = {"velmor.example", "www.velmor.example"};
    const auto parsed = KWParseGallerySelectionLink(GetParam().link, hosts);
    EXPECT_EQ(parsed.has_value(), GetParam().valid);
    // Guarded because a rejected link leaves the optional empty, and reading an empty optional is
    // undefined.
    if (parsed) EXPECT_EQ(parsed->slug, slug43);
}

// Surrounding white space and capitals in the scheme or host are accepted, but the host must match
// in full, with no port or user name, over https. The length limit applies to the whole fragment:
// "fav=asset_" is 10 characters, so 1990 digits make 2000 and pass, while 1991 make 2001 and fail.
INSTANTIATE_TEST_SUITE_P(
    Links, GallerySelectionLink,
    testing::Values(LinkCase{"favourites", "https://velmor.example/g/" + slug43 + "#fav=asset_0123", true},
                    LinkCase{"namedSetOnTheOtherHostInCapitals", " HTTPS://WWW.Velmor.Example/g/" + slug43 + "#set=favset_9\n", true},
                    LinkCase{"slugOf42", "https://velmor.example/g/" + std::string(42, 'a') + "#fav=asset_1", false},
                    LinkCase{"fragmentNotAnAsset", "https://velmor.example/g/" + slug43 + "#fav=photo_1", false},
                    LinkCase{"noFragment", "https://velmor.example/g/" + slug43, false},
                    LinkCase{"plainHttp", "http://velmor.example/g/" + slug43 + "#fav=asset_1", false},
                    LinkCase{"withPort", "https://velmor.example:8443/g/" + slug43 + "#fav=asset_1", false},
                    LinkCase{"withUser", "https://me@velmor.example/g/" + slug43 + "#fav=asset_1", false},
                    LinkCase{"otherHost", "https://velmor.example.evil/g/" + slug43 + "#fav=asset_1", false},
                    LinkCase{"deeperPath", "https://velmor.example/x/g/" + slug43 + "#fav=asset_1", false},
                    LinkCase{"longFragment", "https://velmor.example/g/" + slug43 + "#fav=asset_" + std::string(1991, '1'), false},
                    LinkCase{"longestFragment", "https://velmor.example/g/" + slug43 + "#fav=asset_" + std::string(1990, '1'), true}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// ---- Gallery selections ----------------------------------------------------------------------

// A client's favourites: a photo published from this computer with RAW and JPEG sources, one
// the core does not know, one without a name, one known without live source, one published
// from a JPEG only.
const json kGallery = {
    {"title", "Wedding"},
    {"items",
     {{{"asset_id", "a1"}, {"name", "IMG_0412.JPG"}},
      {{"asset_id", "a2"}, {"name", "IMG_0413.JPG"}},
      {{"asset_id", "a3"}},
      {{"asset_id", "a4"}, {"name", "IMG_0414.JPG"}},
      {{"asset_id", "a5"}, {"name", "IMG_0415.jpg"}}}},
    {"linked",
     {{"a1", {"/v/IMG_0412.JPG", "/v/IMG_0412.CR3", "/elsewhere/IMG_0412.NEF"}},
      {"a4", json::array()},
      {"a5", {"/v/IMG_0415.jpg"}}}}};
// img_0413.jpg differs from the gallery's IMG_0413.JPG in case only, so finding it shows that
// names are matched without regard to case. The NEF linked to a1 is absent here.
const std::vector<std::string> kVisible = {"/v/IMG_0412.CR3", "/v/IMG_0412.JPG", "/v/img_0413.jpg",
                                           "/v/IMG_0414.JPG", "/v/IMG_0415.jpg"};

TEST(GallerySelectionReview, linkedRawWinsNameMatchesAreNotPreChecked) {
    const std::vector<KWNameRow> rows = KWNameRowsForGallery(kVisible, kGallery, false);
    ASSERT_EQ(rows.size(), 5u);
    const KWNameReview review = KWPlanGalleryReview(rows, kVisible, {"Wedding", false});
    // a1 has two visible linked files and takes the CR3 over the JPEG. a2 is matched by name
    // alone, so its box stays open for review. a3 has no name and is called by its position. a4 is
    // known but has no source, so the visible file of the same name is not offered. a5 has only a
    // linked JPEG, which is accepted and checked.
    EXPECT_EQ(titles(review), (std::vector<std::string>{"IMG_0412.JPG \u2192 IMG_0412.CR3 [x]",
                                                        "IMG_0413.JPG \u2192 img_0413.jpg [ ]",
                                                        "Not found: Unavailable #3", "Not found: IMG_0414.JPG",
                                                        "IMG_0415.jpg \u2192 IMG_0415.jpg [x]"}));
    EXPECT_EQ(review.informative, "Wedding \u00B7 5 photos \u00B7 Linked files checked, review name matches");
    EXPECT_EQ(review.buttons, (std::vector<std::string>{"Select", "Cancel", "Edit in Lightroom Classic\u2026"}));
    // The flag says that the gallery data has a linked entry for the photo, not that a file was
    // found: a4 has an empty list and is still linked.
    EXPECT_EQ((std::vector<bool>{rows[0].linked, rows[1].linked, rows[2].linked, rows[3].linked, rows[4].linked}),
              (std::vector<bool>{true, false, false, true, true}));
}

TEST(GallerySelectionReview, lightroomModeReviewsOnlyLinkedRawOriginals) {
    // JPEGs are dropped, so a5 adds nothing. The NEF is kept although it is not among the visible
    // files, because this list comes from the links alone.
    const std::vector<std::string> raws = KWGalleryLinkedRAWPaths(kGallery);
    EXPECT_EQ(raws, (std::vector<std::string>{"/v/IMG_0412.CR3", "/elsewhere/IMG_0412.NEF"}));
    // Rows refer to files by index, so the rows and the review must be given the same list.
    const KWNameReview review = KWPlanGalleryReview(KWNameRowsForGallery(raws, kGallery, true), raws, {"Wedding", true});
    // The photo has two RAW originals, a CR3 and a NEF, so neither is checked in advance and the
    // choice is left to the user.
    EXPECT_EQ(titles(review)[0], "IMG_0412.JPG \u00B7 Choose \u2192 IMG_0412.CR3 [ ]");
    EXPECT_EQ(titles(review)[1], "IMG_0412.JPG \u00B7 Choose \u2192 IMG_0412.NEF [ ]");
    EXPECT_EQ(review.buttons, (std::vector<std::string>{"Edit in Lightroom Classic\u2026", "Cancel"}));
}

TEST(GallerySelectionReview, theRequestNamesTheSlugByItsHashAndCarriesTheFragment) {
    // The fragment holds "=" and "&" on purpose: unescaped, "&x" would read as another query
    // parameter. They must arrive as %3D and %26.
    const KWGallerySelectionLink link{std::string(43, 'a'), "set=favset_9&x"};
    EXPECT_EQ(KWGallerySelectionRequestPath(link),
              "/galleries/selection?gallery_hash=66d34fba71f8f450f7e45598853e53bfc23bbd129027cbb131a2f4ffd7878cd0"
              "&ref=set%3Dfavset_9%26x");
}

struct ServiceLinkCase {
    const char* name;
    std::string link;
    bool valid;
};

class ServiceSelectionLink : public testing::TestWithParam<ServiceLinkCase> {
protected:
    // The last argument replaces a value already in the environment, so the cases do not depend on
    // the shell that runs them.
    void SetUp() override { ::setenv("QUILLMAR_GALLERY_LOCAL_URL", "http://127.0.0.1:8765", 1); }
    // Runs even when a case fails, so the local address does not reach later tests in the same
    // process.
    void TearDown() override { ::unsetenv("QUILLMAR_GALLERY_LOCAL_URL"); }
};

TEST_P(ServiceSelectionLink, theLocalServiceAcceptsItsOwnShareLinksOnly) {
    // Only the link is passed in; the address it must match comes from the variable set above.
    EXPECT_EQ(KWParseServiceSelectionLink(GetParam().link).has_value(), GetParam().valid);
}

// Plain http and a port are accepted here because they are the configured service's own. The port
// must match too, so 8766 fails against 8765, and the public host is refused while a local service
// is set.
INSTANTIATE_TEST_SUITE_P(
    Links, ServiceSelectionLink,
    testing::Values(ServiceLinkCase{"ownShareLink", "http://127.0.0.1:8765/g/" + slug43 + "#fav=asset_1", true},
                    ServiceLinkCase{"otherPort", "http://127.0.0.1:8766/g/" + slug43 + "#fav=asset_1", false},
                    ServiceLinkCase{"production", "https://velmor.example/g/" + slug43 + "#fav=asset_1", false},
                    ServiceLinkCase{"badFragment", "http://127.0.0.1:8765/g/" + slug43 + "#fav=1", false},
                    ServiceLinkCase{"noFragment", "http://127.0.0.1:8765/g/" + slug43, false}),
    [](const testing::TestParamInfo<ServiceLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
