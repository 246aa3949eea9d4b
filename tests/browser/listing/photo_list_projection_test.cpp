/*
 * Checks two things about a browser's photo list: which photos of a folder pass a set of filters,
 * and where the selection lands once the list has changed. The filter table projects one fixed
 * folder under one shared context and names the survivors by index. The selection tests work in
 * two steps: a snapshot is taken from the old list and state, then applied to the new list,
 * writing into that same state. A folder read and a re-projection have their own pair of
 * functions, and a small helper runs each pair in order.
 */
#include "browser/listing/KWPhotoListProjection.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The rows below refer to these photos by position, so inserting or reordering a path shifts their
// expected indexes. A photo added at the end still has to be added to rows such as noFilter that
// would keep it.
const std::vector<std::string> kFolder = {
    "/shoot/IMG_0001.CR2", "/shoot/IMG_0002.CR2", "/shoot/IMG_0003.CR2",
    "/shoot/IMG_0004.CR2", "/shoot/Ärger.JPG",    "/shoot/beach.jpg",
};

// Ratings and picks of the folder above: 0 unrated, 3, 4 picked, 5, 1 picked, unrated.
KWPhotoMarks marks_of(const std::string& path) {
    static const std::map<std::string, KWPhotoMarks> marks = {
        {"/shoot/IMG_0002.CR2", {3, false}}, {"/shoot/IMG_0003.CR2", {4, true}},
        {"/shoot/IMG_0004.CR2", {5, false}}, {"/shoot/Ärger.JPG", {1, true}},
    };
    auto it = marks.find(path);
    // A photo without an entry gets default marks, which must count as unrated and unpicked: that
    // is why unratedOnly keeps 0 and 5, and unpickedOnly keeps them too.
    return it == marks.end() ? KWPhotoMarks{} : it->second;
}

struct ProjectionRow {
    const char* name;
    KWPhotoFilters filters;
    std::vector<int> kept;  // indexes into kFolder
};

// Starts from default filters, so a row states just what it changes. The std::function parameter
// also fixes the type that auto& takes in the rows' lambdas.
KWPhotoFilters with(std::function<void(KWPhotoFilters&)> change) {
    KWPhotoFilters filters;
    change(filters);
    return filters;
}

class PhotoListProjection : public ::testing::TestWithParam<ProjectionRow> {};

TEST_P(PhotoListProjection, keepsThePhotosThatPassEveryFilterInOrder) {
    const ProjectionRow& row = GetParam();
    const std::set<std::string> copied = {"/shoot/IMG_0001.CR2", "/shoot/IMG_0003.CR2"};
    // Photos 0 and 2 have metadata here and the others have none, so a search for "canon" through
    // metadata must give {0, 2} and drop the photos without an entry.
    const std::map<std::string, std::string> metadata = {{"/shoot/IMG_0001.CR2", "Canon EOS R5 RF24-70mm"},
                                                         {"/shoot/IMG_0003.CR2", "Canon EOS R6"}};
    KWProjectionContext context;
    context.currentFolder = "/shoot";
    // The context holds pointers to these locals, so they have to outlive the projection call.
    context.searchMetadata = &metadata;
    context.marks = marks_of;
    context.copied = &copied;

    std::vector<std::string> expected;
    // The comparison below is between vectors, so a row must list its indexes in folder order.
    for (int index : row.kept) expected.push_back(kFolder[std::size_t(index)]);
    EXPECT_EQ(KWProjectPhotoList(kFolder, row.filters, context), expected);
}

// A positive starsFilter is a minimum and -1 asks for unrated photos; pickFilter 1 asks for picked
// and 2 for unpicked ones. Filters combine by narrowing: pick 1 leaves {2, 4}, and four stars then
// drops photo 4, which has one star, leaving {2}.
INSTANTIATE_TEST_SUITE_P(
    Filters, PhotoListProjection,
    ::testing::Values(
        ProjectionRow{"noFilter", {}, {0, 1, 2, 3, 4, 5}},
        ProjectionRow{"atLeastThreeStars", with([](auto& f) { f.starsFilter = 3; }), {1, 2, 3}},
        ProjectionRow{"unratedOnly", with([](auto& f) { f.starsFilter = -1; }), {0, 5}},
        ProjectionRow{"pickedOnly", with([](auto& f) { f.pickFilter = 1; }), {2, 4}},
        ProjectionRow{"unpickedOnly", with([](auto& f) { f.pickFilter = 2; }), {0, 1, 3, 5}},
        ProjectionRow{"pickedWithFourStars", with([](auto& f) { f.pickFilter = 1; f.starsFilter = 4; }), {2}},
        ProjectionRow{"copiedOnly", with([](auto& f) { f.copiedFilter = true; }), {0, 2}},
        ProjectionRow{"nameWordAnyCase", with([](auto& f) { f.findWords = {"img_000"}; }), {0, 1, 2, 3}},
        ProjectionRow{"everyWordMustMatch", with([](auto& f) { f.findWords = {"img", "3"}; }), {2}},
        ProjectionRow{"unicodeCaseFolded", with([](auto& f) { f.findWords = {"ärg"}; }), {4}},
        ProjectionRow{"noNameMatches", with([](auto& f) { f.findWords = {"zebra"}; }), {}},
        ProjectionRow{"metadataWordsSkipUnscanned",
                      with([](auto& f) { f.findWords = {"canon"}; f.searchMetadata = true; }), {0, 2}},
        ProjectionRow{"wordsThenStars", with([](auto& f) { f.findWords = {"img"}; f.starsFilter = 4; }), {2, 3}},
        ProjectionRow{"collectionOfPhotos",
                      with([](auto& f) {
                          f.collectionFilter = "Keepers";
                          // The path in /elsewhere belongs to the collection but not to the
                          // folder, and must not show up: a projection narrows the given list and
                          // adds nothing to it.
                          f.collectionPaths = {"/shoot/IMG_0002.CR2", "/shoot/beach.jpg", "/elsewhere/x.CR2"};
                      }),
                      {1, 5}},
        ProjectionRow{"collectionWithTheFolderItself",
                      with([](auto& f) {
                          f.collectionFilter = "Trips";
                          // The collection holds the folder's own path, equal to
                          // context.currentFolder, and so admits all six photos.
                          f.collectionPaths = {"/shoot"};
                      }),
                      {0, 1, 2, 3, 4, 5}},
        ProjectionRow{"collectionThenPick",
                      with([](auto& f) {
                          f.collectionFilter = "Keepers";
                          f.collectionPaths = {"/shoot/IMG_0002.CR2", "/shoot/IMG_0003.CR2"};
                          // The collection leaves photos 1 and 2; photo 1 is not picked, so 2
                          // remains.
                          f.pickFilter = 1;
                      }),
                      {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoListProjectionWithoutController, admitsNothingUnderTheCopiedFilter) {
    KWPhotoFilters filters;
    filters.copiedFilter = true;
    // No copied set is supplied here. The filter must then reject every photo rather than be
    // ignored.
    KWProjectionContext context;
    context.currentFolder = "/shoot";
    EXPECT_TRUE(KWProjectPhotoList(kFolder, filters, context).empty());
}

TEST(PhotoFilters, areActiveWithAnyFilterOrWord) {
    EXPECT_FALSE(KWPhotoFilters{}.active());
    EXPECT_TRUE(with([](auto& f) { f.findWords = {"a"}; }).active());
    // Having a collection set is what counts, even when its name is empty.
    EXPECT_TRUE(with([](auto& f) { f.collectionFilter = ""; }).active());
    EXPECT_TRUE(with([](auto& f) { f.starsFilter = -1; }).active());
}

// ---- Selection after a folder read ------------------------------------------------------

KWSelectionState state_of(std::ptrdiff_t active, KWIndexSet selection, bool explicitSelection) {
    KWSelectionState state;
    state.selectedIndex = active;
    state.selection = std::move(selection);
    state.selectionAnchor = active;
    state.explicitSelection = explicitSelection;
    return state;
}

// Runs one folder read: snapshot, then apply. The pending values are local copies that
// KWTakeListingSelection must clear, so that a request is used for one listing and does not return
// at the next.
KWSelectionState after_listing(const std::vector<std::string>& before, KWSelectionState state,
                               const std::vector<std::string>& after, std::optional<std::string> pendingActive = {},
                               std::optional<std::set<std::string>> pendingSelection = {}) {
    const KWListingSelection kept = KWTakeListingSelection(before, state, pendingActive, pendingSelection);
    EXPECT_FALSE(pendingActive);
    EXPECT_FALSE(pendingSelection);
    KWApplyListingSelection(after, kept, state);
    return state;
}

TEST(ListingSelection, followsTheSelectedPhotosToTheirNewIndexes) {
    const std::vector<std::string> before = {"/f/b", "/f/c", "/f/d"};
    const std::vector<std::string> after = {"/f/a", "/f/b", "/f/c", "/f/d"};
    // Old indexes 1 and 2 are /f/c and /f/d, which the new /f/a pushes to 2 and 3.
    const KWSelectionState state = after_listing(before, state_of(1, {1, 2}, true), after);
    EXPECT_EQ(state.selection, (KWIndexSet{2, 3}));
    // Without a pending active photo the first selected one becomes active.
    EXPECT_EQ(state.selectedIndex, 2);
    EXPECT_EQ(state.selectionAnchor, 2);
    EXPECT_TRUE(state.explicitSelection);
}

TEST(ListingSelection, makesTheFirstSelectedPhotoActiveForAMultiSelection) {
    const std::vector<std::string> list = {"/f/a", "/f/b", "/f/c", "/f/d"};
    const KWSelectionState state = after_listing(list, state_of(3, {1, 3}, true), list);
    EXPECT_EQ(state.selectedIndex, 1);
    EXPECT_EQ(state.selection, (KWIndexSet{1, 3}));
}

TEST(ListingSelection, keepsAPendingActivePhotoThatIsSelected) {
    const std::vector<std::string> list = {"/f/a", "/f/b", "/f/c", "/f/d"};
    // The pending values win over the state: its selection {0} gives way to /f/b and /f/d, and
    // /f/d stays active although /f/b comes first.
    const KWSelectionState state =
        after_listing(list, state_of(0, {0}, false), list, std::string("/f/d"), std::set<std::string>{"/f/b", "/f/d"});
    EXPECT_EQ(state.selectedIndex, 3);
    EXPECT_EQ(state.selection, (KWIndexSet{1, 3}));
}

TEST(ListingSelection, selectsTheActivePhotoAloneWhenNothingSelectedIsListed) {
    const std::vector<std::string> before = {"/f/a", "/f/b"};
    const std::vector<std::string> after = {"/f/c", "/f/b"};
    // The selected /f/a is gone while the active /f/b is still listed, so /f/b is selected alone
    // and the selection no longer counts as explicit.
    const KWSelectionState state = after_listing(before, state_of(1, {0}, true), after);
    EXPECT_EQ(state.selectedIndex, 1);
    EXPECT_EQ(state.selection, (KWIndexSet{1}));
    EXPECT_FALSE(state.explicitSelection);
}

TEST(ListingSelection, fallsBackToTheFirstPhotoAndAnEmptyListToNothing) {
    const std::vector<std::string> before = {"/f/a", "/f/b"};
    KWSelectionState state = after_listing(before, state_of(1, {1}, false), {"/f/x", "/f/y"});
    EXPECT_EQ(state.selectedIndex, 0);
    EXPECT_EQ(state.selection, (KWIndexSet{0}));
    state = after_listing(before, state_of(1, {1}, false), {});
    // The index is 0 even with no photo to point at, so an empty list has to be recognised by its
    // empty selection or its size.
    EXPECT_EQ(state.selectedIndex, 0);
    EXPECT_TRUE(state.selection.empty());
}

// ---- Selection after a re-projection ----------------------------------------------------

KWSelectionState after_projection(const std::vector<std::string>& before, KWSelectionState state,
                                  const std::vector<std::string>& after) {
    // The snapshot needs the old list, because the state's indexes have meaning only against it.
    const KWProjectionSelection kept = KWTakeProjectionSelection(before, state);
    KWApplyProjectionSelection(after, kept, state);
    return state;
}

TEST(ProjectionSelection, keepsTheActivePhotoAndTheSelectedPhotosThatStayListed) {
    const std::vector<std::string> before = {"/f/a", "/f/b", "/f/c", "/f/d"};
    // /f/a drops out of the selection; the active /f/c moves from 2 to 1, and the anchor follows
    // it.
    const KWSelectionState state = after_projection(before, state_of(2, {0, 2, 3}, true), {"/f/b", "/f/c", "/f/d"});
    EXPECT_EQ(state.selectedIndex, 1);
    EXPECT_EQ(state.selection, (KWIndexSet{1, 2}));
    EXPECT_EQ(state.selectionAnchor, 1);
}

TEST(ProjectionSelection, clampsTheOldIndexWhenTheActivePhotoIsFilteredOut) {
    const std::vector<std::string> before = {"/f/a", "/f/b", "/f/c", "/f/d"};
    // Index 3 is cut to 1, the last of two photos. A folder read falls back to index 0 instead.
    const KWSelectionState state = after_projection(before, state_of(3, {3}, true), {"/f/a", "/f/b"});
    EXPECT_EQ(state.selectedIndex, 1);
    EXPECT_EQ(state.selection, (KWIndexSet{1}));
    EXPECT_FALSE(state.explicitSelection);
}

TEST(ProjectionSelection, movesToTheSelectionWhenTheActivePhotoLeftIt) {
    const std::vector<std::string> before = {"/f/a", "/f/b", "/f/c"};
    // The list is unchanged, but the active /f/a lies outside the selection {1, 2}, so the first
    // selected photo takes over.
    const KWSelectionState state = after_projection(before, state_of(0, {1, 2}, true), {"/f/a", "/f/b", "/f/c"});
    EXPECT_EQ(state.selectedIndex, 1);
}

TEST(ProjectionSelection, leavesAnEmptyListWithoutSelection) {
    const KWSelectionState state = after_projection({"/f/a"}, state_of(0, {0}, true), {});
    EXPECT_EQ(state.selectedIndex, 0);
    EXPECT_TRUE(state.selection.empty());
    EXPECT_FALSE(state.explicitSelection);
}

}  // namespace
