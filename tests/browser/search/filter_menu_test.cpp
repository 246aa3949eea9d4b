/*
 * Checks the marks filter of the photo browser: which rows its menu lists, ticks and enables, how
 * a chosen row changes a KWPhotoFilters, which photos a folder-wide clearing covers, and how the
 * filter is stored and restored as JSON. Tags link the first two parts: the row tests pin the
 * number on each row, and the tag tests feed such numbers to KWApplyMarksFilterTag. Each test
 * builds its own filters, so no state passes between tests and they can run in any order. Only the
 * folder clearing test touches the disk.
 */
#include "browser/search/KWFilterMenu.h"

#include "marks/KWSelectionMarks.h"
#include "tests/browser/browser_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Flattens the rows to pairs so that one comparison checks titles, tags and order together. A
// separator's own title is ignored in favour of "---", but its tag is still compared.
std::vector<std::pair<std::string, int>> titles_and_tags(const std::vector<KWFilterMenuRow>& rows) {
    std::vector<std::pair<std::string, int>> out;
    for (const KWFilterMenuRow& row : rows) {
        out.emplace_back(row.kind == KWFilterMenuRowKind::separator ? std::string("---") : row.title, row.tag);
    }
    return out;
}

TEST(MarksFilterMenu, listsItsRowsWithTheirTagsInOrder) {
    const std::vector<KWFilterMenuRow> rows = KWMarksFilterMenuRows({}, true);
    const std::vector<std::pair<std::string, int>> expected = {
        {"Any pick status", 0},
        {"Picked \u2713", 1},
        {"Unpicked", 2},
        {"---", 0},
        {"Any rating", 10},
        {"1\u2605 and above", 11},
        {"2\u2605 and above", 12},
        {"3\u2605 and above", 13},
        {"4\u2605 and above", 14},
        {"5\u2605", 15},
        {"Unrated", 19},
        {"---", 0},
        {"Copied to current destination", 20},
        {"Clear filters", 30},
        {"---", 0},
        {"Set Marks", 0},
        {"---", 0},
        {"Clear all stars", 0},
        {"Clear all picks", 1},
    };
    EXPECT_EQ(titles_and_tags(rows), expected);
    // Tags repeat across kinds of row: 1 is both Picked and Clear all picks, and 0 is shared by
    // several rows. The kind is what tells a clearing row from a filter row.
    EXPECT_EQ(rows[15].kind, KWFilterMenuRowKind::setMarks);
    EXPECT_EQ(rows[17].kind, KWFilterMenuRowKind::clearMarks);
    EXPECT_EQ(rows[18].kind, KWFilterMenuRowKind::clearMarks);
}

std::vector<std::string> ticked(const KWPhotoFilters& filters) {
    std::vector<std::string> out;
    for (const KWFilterMenuRow& row : KWMarksFilterMenuRows(filters, true)) {
        if (row.checked) out.push_back(row.title);
    }
    return out;
}

TEST(MarksFilterMenu, ticksTheRowsOfTheValuesSet) {
    // No filter still ticks two rows, one for picks and one for ratings. The copied filter has no
    // "any" row, so nothing is ticked for it while it is off.
    EXPECT_EQ(ticked({}), (std::vector<std::string>{"Any pick status", "Any rating"}));
    KWPhotoFilters filters;
    filters.pickFilter = 2;
    // The value -1 stands for unrated photos, 0 for any rating, and 1 to 5 for the star rows.
    filters.starsFilter = -1;
    filters.copiedFilter = true;
    EXPECT_EQ(ticked(filters), (std::vector<std::string>{"Unpicked", "Unrated", "Copied to current destination"}));
    filters.pickFilter = 1;
    filters.starsFilter = 5;
    filters.copiedFilter = false;
    EXPECT_EQ(ticked(filters), (std::vector<std::string>{"Picked \u2713", "5\u2605"}));
}

TEST(MarksFilterMenu, clearingRowsNeedPhotosInTheFolderAndEverythingElseIsEnabled) {
    for (bool folderHasPhotos : {true, false}) {
        for (const KWFilterMenuRow& row : KWMarksFilterMenuRows({}, folderHasPhotos)) {
            // Reads as an implication: a row of another kind is expected enabled whatever the
            // folder holds, a clearing row only when there are photos.
            const bool expected = row.kind != KWFilterMenuRowKind::clearMarks || folderHasPhotos;
            EXPECT_EQ(row.enabled, expected) << row.title << " with photos " << folderHasPhotos;
        }
    }
}

// One case: the tags to apply and the three field values expected afterwards. The name becomes
// part of the gtest case name, so it must be unique and free of spaces.
struct TagRow {
    const char* name;
    std::vector<int> tags;  // chosen one after another from no filter
    std::int64_t pick;
    std::int64_t stars;
    bool copied;
};

class MarksFilterTags : public ::testing::TestWithParam<TagRow> {};

TEST_P(MarksFilterTags, setTheFilterValues) {
    KWPhotoFilters filters;
    // The tags act on the same filters one after another, so a later choice sees what the earlier
    // ones left: {19, 13} sets the stars to -1 and then to 3.
    for (int tag : GetParam().tags) KWApplyMarksFilterTag(tag, filters);
    EXPECT_EQ(filters.pickFilter, GetParam().pick);
    EXPECT_EQ(filters.starsFilter, GetParam().stars);
    EXPECT_EQ(filters.copiedFilter, GetParam().copied);
}

// Star tags are the star value plus ten, so 13 gives 3 and 10 gives 0, while 19 gives -1. Tag 20
// toggles, which is why two in a row end at false; the pick and star tags set their value
// outright.
INSTANTIATE_TEST_SUITE_P(
    Rows, MarksFilterTags,
    ::testing::Values(TagRow{"picked", {1}, 1, 0, false}, TagRow{"unpicked", {2}, 2, 0, false},
                      TagRow{"anyPickAfterPicked", {1, 0}, 0, 0, false},
                      TagRow{"threeStars", {13}, 0, 3, false}, TagRow{"fiveStars", {15}, 0, 5, false},
                      TagRow{"unratedThenThreeStarsLeavesThree", {19, 13}, 0, 3, false},
                      TagRow{"anyRatingAfterUnrated", {19, 10}, 0, 0, false},
                      TagRow{"copiedOnce", {20}, 0, 0, true}, TagRow{"copiedTwiceIsOffAgain", {20, 20}, 0, 0, false},
                      TagRow{"clearFiltersClearsAll", {1, 14, 20, 30}, 0, 0, false},
                      TagRow{"marksCombine", {2, 19, 20}, 2, -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarksFilterTagEffects, onlyClearFiltersAsksToDropTheCollectionAndTheSearch) {
    KWPhotoFilters filters;
    filters.collectionFilter = "Wedding";
    filters.findWords = {"img"};
    EXPECT_EQ(KWApplyMarksFilterTag(30, filters), KWFilterTagEffect::clearAll);
    EXPECT_EQ(filters.collectionFilter, "Wedding") << "the browser clears it with its collection tree";
    for (int tag : {0, 1, 2, 10, 13, 19, 20}) {
        EXPECT_EQ(KWApplyMarksFilterTag(tag, filters), KWFilterTagEffect::marksOnly) << tag;
    }
}

TEST(FolderMarksClearing, clearsTheFieldOfItsRow) {
    EXPECT_EQ(KWClearFolderMarksField(KWClearMarksTagStars), "rating");
    EXPECT_EQ(KWClearFolderMarksField(KWClearMarksTagPicks), "picked");
}

TEST(FolderMarksClearing, coversThePhotosTheFilterHides) {
    browser_test::TempDir dir;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) browser_test::write_file(dir / name, "x");
    // Three files are on disk but one is shown, so a result built from the shown list alone would
    // miss a.jpg and c.jpg.
    const std::vector<std::string> shown = {dir / "b.jpg"};  // the others filtered out
    const std::vector<std::string> paths = KWClearFolderMarksPaths(KWSelectionFolderPhotos(dir.path()), shown);
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "a.jpg", dir / "b.jpg", dir / "c.jpg"}));

    // A folder the core cannot list falls back to the browser's own list.
    EXPECT_EQ(KWClearFolderMarksPaths(KWSelectionFolderPhotos(dir / "gone"), shown), shown);
}

TEST(SessionFilter, roundTripsThePickStarsAndCopiedValues) {
    KWPhotoFilters filters;
    filters.pickFilter = 2;
    filters.starsFilter = -1;
    filters.copiedFilter = true;
    const nlohmann::json stored = KWSessionFilter(filters);
    EXPECT_EQ(stored, (nlohmann::json{{"pick", 2}, {"stars", -1}, {"copied", true}}));
    EXPECT_TRUE(stored["copied"].is_boolean());

    KWPhotoFilters restored;
    // These two fields are not part of the stored JSON; filling them first shows that restoring
    // leaves them alone.
    restored.collectionFilter = "Kept";
    restored.findWords = {"kept"};
    KWRestoreSessionFilter(stored, restored);
    EXPECT_EQ(restored.pickFilter, 2);
    EXPECT_EQ(restored.starsFilter, -1);
    EXPECT_TRUE(restored.copiedFilter);
    EXPECT_EQ(restored.collectionFilter, "Kept");
    EXPECT_EQ(restored.findWords, std::vector<std::string>{"kept"});
}

TEST(SessionFilter, absentKeysAndOddValuesReadAsNoFilter) {
    KWPhotoFilters filters;
    // Starting from values other than the defaults shows that an absent key resets its field
    // instead of leaving it as it was.
    filters.starsFilter = 4;
    filters.copiedFilter = true;
    KWRestoreSessionFilter({{"pick", 1}}, filters);
    EXPECT_EQ(filters.pickFilter, 1);
    EXPECT_EQ(filters.starsFilter, 0);
    EXPECT_FALSE(filters.copiedFilter);

    // Values of another JSON type are converted: the text "2" reads as 2, 3.7 is cut to 3, and the
    // number 1 reads as true.
    KWRestoreSessionFilter({{"pick", "2"}, {"stars", 3.7}, {"copied", 1}}, filters);
    EXPECT_EQ(filters.pickFilter, 2);
    EXPECT_EQ(filters.starsFilter, 3);
    EXPECT_TRUE(filters.copiedFilter);

    // An array has no keys to look up, so the 2, 3 and true left by the step above must all go
    // back to the defaults.
    KWRestoreSessionFilter(nlohmann::json::array({1, 2}), filters);
    EXPECT_EQ(filters.pickFilter, 0);
    EXPECT_EQ(filters.starsFilter, 0);
    EXPECT_FALSE(filters.copiedFilter);
}

}  // namespace
