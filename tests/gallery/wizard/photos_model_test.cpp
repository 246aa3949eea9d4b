// The Photos step's rules without widgets: the filter, the cover, reordering and removing
// with a filter on, adding, and the texts and badges of the step and its cells.

#include "gallery/wizard/KWGalleryPhotos.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

/// A draft of `count` photos "p0.jpg" ... with marks from a table; the marks lookup reads it.
class GalleryPhotos : public ::testing::Test {
protected:
    // The photos are real one-byte files in here. Declared first, the folder is destroyed last,
    // after the state that refers to its paths.
    kw_test::TempFolder temp_;
    KWGalleryPanelState state_;
    // Keyed by the full path that photo() returns, because that is what the lookup is asked for.
    std::map<std::string, KWGalleryPhotoMarks> marks_;

    std::string photo(int i) { return temp_.write("p" + std::to_string(i) + ".jpg", std::string("x")); }

    /// Photos 0..marks.size()-1 with the given (picked, rating) marks, all in the gallery.
    void make(const std::vector<KWGalleryPhotoMarks>& marks) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            paths.push_back(photo(int(i)));
            marks_[paths.back()] = marks[i];
        }
        // A fatal failure returns from make() only; the calling test would run on.
        ASSERT_TRUE(state_.draft.addPaths(paths).empty());
        // The full list that filters select from; the draft itself then holds just the photos that
        // pass. Without this copy a filter would have nothing to choose from.
        state_.sourceAssets = state_.draft.assets();
    }
    KWGalleryMarksLookup lookup() {
        // Reads marks_ at the time of each call, so later changes count, and returns empty marks
        // for a path that is not in the table. It captures this, so it must not outlive the test.
        return [this](const std::string& path) { return marks_.count(path) ? marks_.at(path) : KWGalleryPhotoMarks{}; };
    }
    /// Names ("p3") of a list, in order.
    static std::vector<std::string> names(const nlohmann::json& list) {
        std::vector<std::string> out;
        for (const auto& record : list) out.push_back(std::filesystem::path(record.value("source", "")).stem().string());
        return out;
    }
    std::vector<std::string> gallery() const { return names(state_.draft.assets()); }
    std::vector<std::string> chosen() const { return names(state_.sourceAssets); }
    // The index counts the photos shown now, not the number in the file name: with p2 and p4
    // shown, idOf(0) is p2's id.
    std::string idOf(std::size_t i) const { return state_.draft.assets()[i].value("id", ""); }
    void filter(bool picked, int stars) {
        state_.filterPickedOnly = picked;
        state_.filterStars = stars;
        KWGalleryApplyPhotoFilters(state_, lookup());
    }
};

TEST(GalleryPhotosFilter, predicateOverPickAndStars) {
    struct Case {
        bool pickedOnly;
        int stars;
        bool picked;
        int rating;
        bool passes;
    };
    // For stars, 0 means no star filter, -1 means only unrated photos, and a positive number is a
    // minimum, so a filter of 2 passes 4. The pick condition applies on top: a photo with 5 stars
    // still fails when a pick is required and it has none.
    const Case cases[] = {
        {false, 0, false, 0, true},  {true, 0, false, 5, false}, {true, 0, true, 0, true},
        {false, -1, false, 0, true}, {false, -1, true, 1, false}, {false, 3, false, 2, false},
        {false, 3, false, 3, true},  {false, 5, false, 5, true},  {false, 5, false, 4, false},
        {true, 2, true, 1, false},   {true, 2, true, 4, true},    {true, -1, true, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWGalleryPhotoMatchesFilter(c.pickedOnly, c.stars, {c.picked, c.rating}), c.passes)
            << c.pickedOnly << " " << c.stars << " " << c.picked << " " << c.rating;
}

TEST(GalleryPhotosFilter, starSegmentsMapBothWays) {
    // The position is the segment. Segment 1 is the unrated filter, so from segment 2 on the star
    // count is the segment minus one: segment 4 means 3 stars.
    const int filters[] = {0, -1, 1, 2, 3, 4, 5};
    for (int segment = 0; segment < 7; ++segment) {
        EXPECT_EQ(KWGalleryStarFilterForSegment(segment), filters[segment]);
        EXPECT_EQ(KWGalleryStarSegmentForFilter(filters[segment]), segment);
    }
    EXPECT_EQ(KWGalleryStarFilterForSegment(-3), 0);
    EXPECT_EQ(KWGalleryStarSegmentLabels().front(), "All");
    EXPECT_EQ(KWGalleryStarSegmentLabels()[1], "0\u2605");
    EXPECT_EQ(KWGalleryStarSegmentLabels().back(), "5\u2605");
}

TEST_F(GalleryPhotos, filtersKeepTheUsersOrderAndMoveAHiddenCoverForGood) {
    make({{true, 1}, {false, 3}, {true, 5}, {false, 0}, {false, 5}});
    // p1 has 3 stars, so the first filter already hides it and p3 becomes the cover. The next
    // filter hides p3 in turn and p2 takes over. Clearing the filter later does not make p1 the
    // cover again.
    state_.draft.setCoverID(idOf(1));
    filter(false, -1);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p3"}));
    filter(false, 5);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p2", "p4"}));
    EXPECT_EQ(state_.draft.coverID(), idOf(0)) << "the hidden cover passed to the first photo shown";
    const std::string cover = state_.draft.coverID();
    filter(false, 0);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4"}));
    EXPECT_EQ(state_.draft.coverID(), cover) << "clearing the filter keeps the new cover";

    state_.offerInitializedKey = "set";
    filter(true, 4);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p2"}));
    EXPECT_TRUE(state_.offerInitializedKey.empty());
    // p3 is the one unrated photo and it is not picked, so the two conditions together leave
    // nothing.
    filter(true, -1);
    EXPECT_TRUE(gallery().empty());
    EXPECT_EQ(state_.draft.coverID(), "") << "an empty gallery has no cover";
    EXPECT_EQ(chosen().size(), 5u) << "a filter never drops a chosen photo";
}

TEST_F(GalleryPhotos, aRebuildKeepsWhatTheDraftsRecordsLearnt) {
    make({{true, 0}, {false, 0}});
    // Written to the draft's record only, not to sourceAssets. The two filter calls rebuild the
    // draft's list, so the values survive only if they are carried over from the old records.
    state_.draft.assets()[0]["bytes"] = 4096;
    state_.draft.assets()[0]["download_name"] = "first.jpg";
    filter(true, 0);
    filter(false, 0);
    ASSERT_EQ(gallery(), (std::vector<std::string>{"p0", "p1"}));
    EXPECT_EQ(state_.draft.assets()[0].value("bytes", 0), 4096);
    EXPECT_EQ(state_.draft.assets()[0].value("download_name", ""), "first.jpg");
}

TEST_F(GalleryPhotos, photoActionsAndTheSelectionTheyLeave) {
    struct Case {
        const char* word;
        std::ptrdiff_t index;
        bool changed;
        // The index to select afterwards, checked just for rows that change something. It follows
        // a moved photo; after a removal it is the photo that slid into the gap, or the new last
        // one. Removing the only photo gives -1, as the check after the loop shows.
        std::ptrdiff_t selection;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"earlier", 0, false, -1, {"p0", "p1", "p2"}},
        {"later", 2, false, -1, {"p0", "p1", "p2"}},
        {"earlier", 2, true, 1, {"p0", "p2", "p1"}},
        {"later", 0, true, 1, {"p1", "p0", "p2"}},
        {"remove", 2, true, 1, {"p0", "p1"}},
        {"remove", 0, true, 0, {"p1", "p2"}},
        {"cover", 1, true, 1, {"p0", "p1", "p2"}},
        {"remove", 3, false, -1, {"p0", "p1", "p2"}},
        {"remove", -1, false, -1, {"p0", "p1", "p2"}},
    };
    for (const Case& c : cases) {
        state_ = KWGalleryPanelState();
        make({{}, {}, {}});
        // Every word in the table has to be a known one, because dereferencing an empty optional,
        // as "delete" gives below, is undefined.
        const auto result = KWGalleryPerformPhotoAction(state_, *KWGalleryPhotoActionNamed(c.word), c.index);
        EXPECT_EQ(result.changed, c.changed) << c.word << " " << c.index;
        if (c.changed) EXPECT_EQ(result.selection, c.selection) << c.word << " " << c.index;
        EXPECT_EQ(gallery(), c.order) << c.word << " " << c.index;
        EXPECT_EQ(chosen(), c.order) << "the unfiltered list follows: " << c.word << " " << c.index;
    }
    state_ = KWGalleryPanelState();
    make({{}});
    EXPECT_EQ(KWGalleryPerformPhotoAction(state_, KWGalleryPhotoAction::remove, 0).selection, -1);
    EXPECT_FALSE(KWGalleryPhotoActionNamed("delete"));
}

TEST_F(GalleryPhotos, actionsAreRefusedAtAnotherStepAndDuringASignIn) {
    make({{}, {}});
    state_.step = KWGalleryStepClientAccess;
    EXPECT_FALSE(KWGalleryPerformPhotoAction(state_, KWGalleryPhotoAction::later, 0).changed);
    EXPECT_EQ(KWGalleryRemovePhotos(state_, {0}), 0u);
    state_.step = KWGalleryStepPhotos;
    // The step is right again, so the sign-in alone must cause the refusals below.
    state_.signingIn = true;
    EXPECT_FALSE(KWGalleryDropMovePhoto(state_, idOf(0), 2));
    EXPECT_FALSE(KWGalleryAddPhotoPaths(state_, {photo(7)}, lookup()));
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p1"}));
}

TEST_F(GalleryPhotos, reorderingWithAFilterKeepsTheHiddenPhotosPlaces) {
    // p1 and p3 are hidden by the pick filter.
    make({{true, 0}, {false, 0}, {true, 0}, {false, 0}, {true, 0}});
    filter(true, 0);
    ASSERT_EQ(gallery(), (std::vector<std::string>{"p0", "p2", "p4"}));
    ASSERT_TRUE(KWGalleryPerformPhotoAction(state_, KWGalleryPhotoAction::earlier, 2).changed);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p4", "p2"}));
    // p4 goes right in front of p2, the photo it passed in the gallery. p1 keeps its place and p3
    // stays behind p2, so this is an insertion, not a swap of the places of p2 and p4.
    EXPECT_EQ(chosen(), (std::vector<std::string>{"p0", "p1", "p4", "p2", "p3"}));
    // Dragging the first photo to the end of the gallery puts it at the end of every photo.
    ASSERT_EQ(KWGalleryDropMovePhoto(state_, idOf(0), 3), std::optional<std::size_t>(2));
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p4", "p2", "p0"}));
    EXPECT_EQ(chosen(), (std::vector<std::string>{"p1", "p4", "p2", "p3", "p0"}));
    filter(false, 0);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p1", "p4", "p2", "p3", "p0"}));
}

TEST_F(GalleryPhotos, dropsBeforeTheProposedPhoto) {
    struct Case {
        std::size_t from;
        // A gap counted before the photo is taken out: n means in front of photo n, and the list
        // size means the end.
        std::ptrdiff_t proposed;
        std::optional<std::size_t> target;
        std::vector<std::string> order;
    };
    // Moving right costs one place, since taking the photo out shifts the rest: gap 2 from index 0
    // gives target 1. Moving left does not: gap 1 from index 3 stays 1. The gaps on both sides of
    // the photo, 1 and 2 for index 1, change nothing and give nullopt, as do the gaps -1 and 5
    // outside the list.
    const std::vector<Case> cases = {
        {0, 2, 1, {"p1", "p0", "p2", "p3"}}, {3, 1, 1, {"p0", "p3", "p1", "p2"}},
        {1, 4, 3, {"p0", "p2", "p3", "p1"}}, {1, 1, std::nullopt, {"p0", "p1", "p2", "p3"}},
        {1, 2, std::nullopt, {"p0", "p1", "p2", "p3"}}, {0, 5, std::nullopt, {"p0", "p1", "p2", "p3"}},
        {0, -1, std::nullopt, {"p0", "p1", "p2", "p3"}},
    };
    for (const Case& c : cases) {
        state_ = KWGalleryPanelState();
        make({{}, {}, {}, {}});
        EXPECT_EQ(KWGalleryDropMovePhoto(state_, idOf(c.from), c.proposed), c.target) << c.from << "->" << c.proposed;
        EXPECT_EQ(gallery(), c.order) << c.from << "->" << c.proposed;
        EXPECT_EQ(chosen(), c.order) << c.from << "->" << c.proposed;
    }
    EXPECT_FALSE(KWGalleryDropMovePhoto(state_, "no-such-id", 0));
}

TEST_F(GalleryPhotos, removingWithAFilterOnRemovesFromEveryPhotoAndCountsTheSelection) {
    make({{true, 0}, {false, 0}, {true, 0}, {true, 0}});
    filter(true, 0);
    ASSERT_EQ(gallery(), (std::vector<std::string>{"p0", "p2", "p3"}));
    // Index 9 does not exist, so two photos go, yet the result is 3, the size of the selection.
    EXPECT_EQ(KWGalleryRemovePhotos(state_, {0, 2, 9}), 3u) << "the message counts the selected cells";
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p2"}));
    filter(false, 0);
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p1", "p2"})) << "removed photos do not come back";
    EXPECT_EQ(KWGalleryRemovePhotos(state_, {}), 0u);
}

TEST_F(GalleryPhotos, addingSkipsChosenPhotosAndPutsFilteredOnesAsideOnly) {
    make({{true, 0}, {true, 0}});
    filter(true, 0);
    const std::string unpicked = photo(5);
    const std::string again = state_.draft.assets()[0].value("source", "");
    const std::string text = temp_.write("notes.txt", std::string("x"));
    ASSERT_TRUE(KWGalleryAddPhotoPaths(state_, {again, unpicked, text}, lookup()));
    EXPECT_EQ(chosen(), (std::vector<std::string>{"p0", "p1", "p5"}));
    EXPECT_EQ(gallery(), (std::vector<std::string>{"p0", "p1"})) << "an unpicked photo waits behind the filter";
    // The photo that was already chosen is not counted here, so skipped is 1 and not 2.
    EXPECT_EQ(state_.skipped, 1u) << "the text file was refused";
    EXPECT_FALSE(KWGalleryAddPhotoPaths(state_, {text}, lookup())) << "nothing supported: no change";
    EXPECT_EQ(chosen().size(), 3u);
    state_.preparing = true;
    EXPECT_FALSE(KWGalleryAddPhotoPaths(state_, {photo(6)}, lookup()));
}

TEST_F(GalleryPhotos, aDroppedFolderGivesItsVisibleFilesInNaturalOrder) {
    const std::string folder = temp_.path() + "/drop";
    std::filesystem::create_directories(folder + "/sub");
    // Natural order puts IMG_9 before IMG_10, where a plain string sort would do the opposite. The
    // hidden file and the one in the subfolder are left out, so the folder is not searched in
    // depth.
    for (const char* name : {"IMG_10.jpg", "IMG_9.jpg", ".hidden.jpg", "sub/IMG_1.jpg"})
        temp_.write(std::string("drop/") + name, std::string("x"));
    const std::string loose = photo(1);
    // The trailing slash must not turn up doubled in the results, and the loose file keeps its
    // place after the folder's files.
    EXPECT_EQ(KWGalleryPhotoPathsIn({folder + "/", loose}),
              (std::vector<std::string>{folder + "/IMG_9.jpg", folder + "/IMG_10.jpg", loose}));
}

TEST_F(GalleryPhotos, theFilterCardsTexts) {
    make({{true, 2}, {false, 0}, {true, 0}});
    KWGalleryFilterBar bar = KWGalleryFilterBarFor(state_, lookup());
    EXPECT_EQ(bar.pickTitle, "\u2713 Picked (2)");
    EXPECT_EQ(bar.summary, "All 3 \u00b7 2 picked \u00b7 1 rated");
    EXPECT_DOUBLE_EQ(bar.summaryAlpha, 0.55);
    EXPECT_FALSE(bar.resetEnabled);
    EXPECT_TRUE(bar.controlsEnabled);
    filter(false, 2);
    bar = KWGalleryFilterBarFor(state_, lookup());
    EXPECT_EQ(bar.summary, "Showing 1 of 3 for this gallery");
    EXPECT_TRUE(bar.summaryBlue);
    EXPECT_TRUE(bar.resetEnabled);
    EXPECT_EQ(bar.starSegment, 3);
    // The filter is still on, but a sign-in locks the reset along with the other controls.
    state_.signingIn = true;
    bar = KWGalleryFilterBarFor(state_, lookup());
    EXPECT_FALSE(bar.resetEnabled);
    EXPECT_FALSE(bar.controlsEnabled);

    state_ = KWGalleryPanelState();
    marks_.clear();
    make({{}});
    bar = KWGalleryFilterBarFor(state_, lookup());
    EXPECT_EQ(bar.pickTitle, "\u2713 Picked");
    EXPECT_EQ(bar.summary, "All 1 photo included");
    EXPECT_DOUBLE_EQ(bar.summaryAlpha, 0.48);
}

TEST_F(GalleryPhotos, theToolbarForASelection) {
    make({{true, 0}, {false, 0}, {true, 0}});
    struct Case {
        std::set<std::size_t> selected;
        bool cover;
        bool remove;
        const char* removeTitle;
        const char* selectionText;
    };
    // Making a cover needs exactly one selected photo that is not the cover yet; p0 already is, as
    // the first photo added. The remove button shows a number from two photos up.
    const Case cases[] = {
        {{}, false, false, "Remove", "Click to select \u00b7 Ctrl/\u21e7 for several"},
        {{0}, false, true, "Remove", "1 selected"},  // already the cover
        {{1}, true, true, "Remove", "1 selected"},
        {{1, 2}, false, true, "Remove 2", "2 selected"},
    };
    for (const Case& c : cases) {
        const KWGalleryPhotoToolbar bar = KWGalleryPhotoToolbarFor(state_, c.selected);
        EXPECT_EQ(bar.coverEnabled, c.cover) << c.selectionText;
        EXPECT_EQ(bar.removeEnabled, c.remove) << c.selectionText;
        EXPECT_EQ(bar.removeTitle, c.removeTitle);
        EXPECT_EQ(bar.selectionText, c.selectionText);
    }
    // Three one-byte files.
    EXPECT_EQ(KWGalleryPhotoToolbarFor(state_, {}).countText, "3 photos \u00b7 0.0 MB");
    // 3 × 1048576 bytes read as 3.0 MB, so a megabyte is 1024 × 1024 bytes here. The filter drops
    // p1, and p2's single byte does not show in the sum.
    state_.draft.assets()[0]["bytes"] = 3 * 1048576;
    filter(true, 0);
    const KWGalleryPhotoToolbar bar = KWGalleryPhotoToolbarFor(state_, {});
    EXPECT_EQ(bar.countText, "2 of 3 photos \u00b7 3.0 MB");
    EXPECT_TRUE(bar.countBlue);
    EXPECT_EQ(KWGalleryCoverSource(state_), state_.draft.assets()[0].value("source", ""));
}

TEST(GalleryPhotoCell, marksBadgeAndLabel) {
    struct Case {
        bool picked;
        int rating;
        bool visible;
        std::string check;
        std::string stars;
        std::string label;
    };
    // The check mark gets a trailing space only when stars follow it. A rating of 7 draws just
    // five stars, while the label still says 7.
    const Case cases[] = {
        {false, 0, false, "", "", "a.jpg"},
        {true, 0, true, "\u2713", "", "a.jpg, Picked"},
        {true, 3, true, "\u2713 ", "\u2605\u2605\u2605", "a.jpg, Picked, 3 stars"},
        {false, 7, true, "", "\u2605\u2605\u2605\u2605\u2605", "a.jpg, 7 stars"},
    };
    for (const Case& c : cases) {
        const KWGalleryMarksBadge badge = KWGalleryMarksBadgeFor(c.picked, c.rating);
        EXPECT_EQ(badge.visible, c.visible) << c.rating;
        EXPECT_EQ(badge.check, c.check) << c.rating;
        EXPECT_EQ(badge.stars, c.stars) << c.rating;
        EXPECT_EQ(KWGalleryPhotoCellLabel("a.jpg", false, c.picked, c.rating), c.label);
    }
    EXPECT_EQ(KWGalleryPhotoCellLabel("b.jpg", true, false, 0), "b.jpg, Cover");
    int width = 0;
    // The width comes back through the second argument, and the position is 112 minus that width,
    // so the right edge stays at 112: 112 - 51 = 61 here and 112 - 102 = 10 below.
    EXPECT_EQ(KWGalleryMarksBadgeX(40.2, width), 112 - 51);
    EXPECT_EQ(width, 51);
    EXPECT_EQ(KWGalleryMarksBadgeX(400, width), 10) << "the badge never grows past 102 points";
    EXPECT_EQ(width, 102);
}

}  // namespace
