/*
 * Checks how photos are added to a gallery that is already published. An inspection of the target
 * gallery says which photos it holds and which names are taken; the transform uses that to drop,
 * rename and sort the selection, and the summary line reports the result. The pop-up and the
 * summary are computed from a KWGalleryPanelState alone, so the tests set fields and read back
 * titles, texts and shades. The last part covers the defaults entry that remembers which gallery a
 * folder was published to, which is where a folder's suggestion can come from.
 */
#include "gallery/wizard/KWGalleryAppendFlow.h"

#include "platform/foundation/defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// ---- Unique download names -----------------------------------------------------------------

struct NameCase {
    // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    std::string base;
    std::vector<std::string> used;  // lower-cased
    std::string expected;
};

class UniqueDownloadName : public testing::TestWithParam<NameCase> {};

// Numbering starts at 2 and goes before the last extension: with "img_1.jpg" and "img_1-2.jpg" in
// use, "IMG_1.JPG" becomes "IMG_1-3.JPG". The comparison ignores case, but the result keeps the
// case of the base name.
TEST_P(UniqueDownloadName, takesTheFirstFreeNumberIgnoringCase) {
    EXPECT_EQ(KWGalleryUniqueDownloadName(GetParam().base, GetParam().used), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, UniqueDownloadName,
    testing::Values(NameCase{"free", "IMG_1.jpg", {"img_2.jpg"}, "IMG_1.jpg"},
                    NameCase{"takenInOtherCase", "img_1.jpg", {"img_1.jpg"}, "img_1-2.jpg"},
                    NameCase{"keepsItsOwnCase", "IMG_1.JPG", {"img_1.jpg", "img_1-2.jpg"}, "IMG_1-3.JPG"},
                    NameCase{"noExtension", "scan", {"scan", "scan-2"}, "scan-3"},
                    NameCase{"onlyTheLastExtension", "a.b.tif", {"a.b.tif"}, "a.b-2.tif"},
                    NameCase{"photoFallback", "photo.jpg", {"photo.jpg", "photo-2.jpg"}, "photo-3.jpg"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// ---- The transform: duplicates, names and capture order ------------------------------------

KWGalleryPanelState appendState(const json& inspection) {
    // The target is the id that a matching inspection must carry. A test that passes an inspection
    // with another id gets the mismatch case.
    KWGalleryPanelState state;
    state.draft.setTargetGalleryID("gallery_0123456789abcdef0123456789abcdef");
    state.appendInspection = inspection;
    return state;
}

// All records share one id, so photos can be told apart only by their source path.
json record(const std::string& source) { return json{{"id", "x"}, {"source", source}}; }

TEST(GalleryAppendTransform, dropsDuplicatesNamesTheRestAndSortsByCaptureTime) {
    // Two lists of taken names are given, and both count: "img_1.jpg" collides with a file name
    // and "cover.JPG" with a display name, each in a different case.
    const json inspection = {{"gallery_id", "gallery_0123456789abcdef0123456789abcdef"},
                             {"skipped_paths", {"/s/IMG_3.jpg"}},
                             {"existing_filenames", {"IMG_1.JPG"}},
                             {"existing_display_names", {"Cover.jpg"}}};
    KWGalleryPanelState state = appendState(inspection);
    json assets = json::array({record("/s/img_1.jpg"), record("/s/IMG_3.jpg"), record("/s/cover.JPG"),
                               record("/s/IMG_10.jpg"), record("/s/IMG_2.jpg"), record("/t/img_1.jpg")});
    // A name set beforehand on the photo that will be skipped shows whether the transform writes
    // to records it drops.
    assets[1]["download_name"] = "kept-from-before.jpg";
    const std::map<std::string, std::int64_t> times = {
        {"/s/img_1.jpg", 300}, {"/s/cover.JPG", 100}, {"/s/IMG_10.jpg", 200}, {"/s/IMG_2.jpg", 200}};
    // Paths without an entry have no capture time. Here those are the skipped photo and the one
    // outside the filter, so each photo that is sorted has a time.
    const auto capture = [&](const std::string& path) -> std::optional<std::int64_t> {
        auto it = times.find(path);
        return it == times.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
    };
    // Index 5 does not pass the filter.
    const std::vector<std::size_t> order = KWGalleryAppendTransform(state, assets, {0, 1, 2, 3, 4}, capture);
    // cover (100); IMG_2 and IMG_10 tie at 200 and go by natural name order; img_1 (300).
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 4, 3, 0}));
    // Assets are renamed in place, while the returned order holds indices into the unchanged
    // array. A photo whose own name is free gets no "download_name" at all.
    EXPECT_EQ(assets[0]["download_name"], "img_1-2.jpg");
    EXPECT_EQ(assets[2]["download_name"], "cover-2.JPG");
    EXPECT_FALSE(assets[3].contains("download_name"));
    EXPECT_FALSE(assets[4].contains("download_name"));
    EXPECT_EQ(assets[1]["download_name"], "kept-from-before.jpg") << "a skipped photo is not touched";
    // This photo's name is taken as well, but since its index was not passed in, it is neither
    // renamed nor returned.
    EXPECT_FALSE(assets[5].contains("download_name"));
}

TEST(GalleryAppendTransform, newPhotosSharingANameAreNumberedAmongThemselves) {
    // Without lists of skipped paths or existing names the inspection still applies, so the
    // collisions can come only from the new photos themselves.
    KWGalleryPanelState state = appendState({{"gallery_id", "gallery_0123456789abcdef0123456789abcdef"}});
    json assets = json::array({record("/a/IMG_1.jpg"), record("/b/IMG_1.jpg"), record("/c/img_1.jpg")});
    // No capture function is given, which has to work too; the test then checks only that all
    // three photos stay, not their sequence.
    const std::vector<std::size_t> order = KWGalleryAppendTransform(state, assets, {0, 1, 2}, nullptr);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_FALSE(assets[0].contains("download_name"));
    EXPECT_EQ(assets[1]["download_name"], "IMG_1-2.jpg");
    // The third photo collides with the first despite its case, and "-2" has already gone to the
    // second, so it gets "-3" in its own spelling.
    EXPECT_EQ(assets[2]["download_name"], "img_1-3.jpg");
}

TEST(GalleryAppendTransform, anInspectionOfAnotherGalleryChangesNothing) {
    // The inspection belongs to a gallery that is no longer the target. Using it would drop
    // "/s/a.jpg" on the word of the wrong gallery.
    KWGalleryPanelState state = appendState({{"gallery_id", "gallery_ffffffffffffffffffffffffffffffff"},
                                             {"skipped_paths", {"/s/a.jpg"}}});
    json assets = json::array({record("/s/b.jpg"), record("/s/a.jpg")});
    const json before = assets;
    // The indices come back just as passed, with b.jpg still ahead of a.jpg: nothing is skipped
    // and nothing is sorted.
    EXPECT_EQ(KWGalleryAppendTransform(state, assets, {0, 1}, nullptr), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(assets, before);
}

// ---- The destination pop-up ----------------------------------------------------------------

json gallery(const std::string& id, const json& title, std::size_t photos) {
    json g = {{"id", id}, {"ordered_asset_ids", json::array()}};
    // A null title leaves the key out, so the menu can be tested with a missing title as well as
    // an empty one. Both read "Untitled gallery".
    if (!title.is_null()) g["title"] = title;
    // The menu's photo count comes from the length of this list; the ids in it do not matter.
    for (std::size_t i = 0; i < photos; ++i) g["ordered_asset_ids"].push_back("asset_" + std::to_string(i));
    return g;
}

std::vector<std::string> titles(const KWGalleryAppendMenu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) out.push_back(item.separator ? "---" : item.title);
    return out;
}

TEST(GalleryAppendMenu, listsTheSuggestionFirstWithItsMarkAndSelectsTheTarget) {
    KWGalleryPanelState state;
    state.activeGalleries = json::array({gallery("g1", "Wedding", 1), gallery("g2", nullptr, 12),
                                         gallery("g3", "", 0)});
    // g2 is second in the list but moves to the top with a star, and it is not repeated further
    // down.
    state.folderSuggestedGalleryID = "g2";
    KWGalleryAppendMenu menu = KWGalleryAppendMenuFor(state);
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"New gallery", "---",
                                                      "\u2605 Add to: Untitled gallery (12 photos)",
                                                      "Add to: Wedding (1 photo)", "Add to: Untitled gallery (0 photos)"}));
    EXPECT_EQ(menu.items[2].galleryID, "g2");
    // A suggestion is only offered: without a target the selection stays on "New gallery".
    EXPECT_EQ(menu.selected, 0u);

    state.draft.setTargetGalleryID("g1");
    // The index counts the separator: 0 new gallery, 1 separator, 2 the suggested g2, 3 g1.
    EXPECT_EQ(KWGalleryAppendMenuFor(state).selected, 3u);
    // A target that is not among the listed galleries falls back to the first entry instead of an
    // index outside the menu.
    state.draft.setTargetGalleryID("gone");
    EXPECT_EQ(KWGalleryAppendMenuFor(state).selected, 0u);

    // Once the draft is marked as append-only, creating a gallery is no longer offered. A prompt
    // takes the first place, and with no galleries there is no separator either.
    state.appendOnlyDraftID = state.draft.identifier();
    state.activeGalleries = json::array();
    EXPECT_EQ(titles(KWGalleryAppendMenuFor(state)), (std::vector<std::string>{"Choose an existing gallery\u2026"}));
}

// ---- The summary line ----------------------------------------------------------------------

struct SummaryCase {
    const char* name;
    std::string target;
    bool checking;
    json inspection;
    // How many photos are left after the duplicates are dropped; 0 switches the text to "already
    // in gallery".
    std::size_t newPhotos;
    std::string suggestion;
    std::string suggestionTitle;
    json galleries;
    bool loading;
    std::string text;
    double green;
    double alpha;
};

class GalleryAppendSummaryTable : public testing::TestWithParam<SummaryCase> {};

// A running check hides an earlier result, and a result counts only while its gallery id equals
// the target. Without a target, a suggestion comes before the loading text, which comes before the
// hint about the list.
TEST_P(GalleryAppendSummaryTable, matchesTheStateOfTheCheckAndTheList) {
    const SummaryCase& c = GetParam();
    KWGalleryPanelState state;
    state.draft.setTargetGalleryID(c.target);
    state.checkingAppendDuplicates = c.checking;
    state.appendInspection = c.inspection;
    state.folderSuggestedGalleryID = c.suggestion;
    state.folderSuggestedGalleryTitle = c.suggestionTitle;
    state.activeGalleries = c.galleries;
    state.loadingActiveGalleries = c.loading;
    const KWGalleryAppendSummary summary = KWGalleryAppendSummaryFor(state, c.newPhotos);
    EXPECT_EQ(summary.text, c.text);
    EXPECT_DOUBLE_EQ(summary.green, c.green);
    EXPECT_DOUBLE_EQ(summary.alpha, c.alpha);
}

// Two skipped paths for g1, the source of the "2" in the summaries. The same value is used with
// target g2 to show that it is then ignored.
const json kResult = {{"gallery_id", "g1"}, {"skipped_paths", {"/a", "/b"}}};

INSTANTIATE_TEST_SUITE_P(
    Summaries, GalleryAppendSummaryTable,
    testing::Values(
        SummaryCase{"checking", "g1", true, kResult, 3, "", "", nullptr, false, "Checking duplicates (SHA-256)\u2026", 1, 0.75},
        SummaryCase{"newLeft", "g1", false, kResult, 3, "", "", nullptr, false,
                    "3 new \u00B7 2 already in gallery (skipped) \u00B7 Expiry unchanged", 0.9, 0.95},
        SummaryCase{"nothingLeft", "g1", false, kResult, 0, "", "", nullptr, false,
                    "All selected photos are already in gallery (2 skipped)", 0.65, 0.95},
        SummaryCase{"resultOfAnotherTarget", "g2", false, kResult, 3, "", "", nullptr, false,
                    "New photos sorted by capture time \u00B7 Gallery expiry unchanged.", 1, 0.65},
        SummaryCase{"suggestion", "", false, nullptr, 0, "g1", "Wedding", nullptr, true,
                    "Folder already shared as \u201CWedding\u201D \u2014 pick it to add new photos", 0.74, 0.95},
        SummaryCase{"untitledSuggestion", "", false, nullptr, 0, "g1", "", nullptr, false,
                    "Folder already shared as \u201C" "existing gallery\u201D \u2014 pick it to add new photos", 0.74, 0.95},
        SummaryCase{"loading", "", false, nullptr, 0, "", "", nullptr, true, "Loading your published galleries\u2026", 1, 0.5},
        SummaryCase{"galleriesListed", "", false, nullptr, 0, "", "", json::array({{{"id", "g1"}}}), false,
                    "Or choose an existing gallery to add only new photos.", 1, 0.52},
        SummaryCase{"noGalleries", "", false, nullptr, 0, "", "", json::array(), false,
                    "Creates a new client gallery (45-day access).", 1, 0.52}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// ---- The published-folder memory ------------------------------------------------------------

class PublishedFolderMemory : public testing::Test {
protected:
    // The process-wide defaults are swapped for a store in memory, so the tests neither read nor
    // change the user's settings. The local URL is unset because it would become part of each key.
    void SetUp() override {
        previous_ = kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
        ::unsetenv("QUILLMAR_GALLERY_LOCAL_URL");
    }
    // Puts back the store that SetUp replaced, so tests that run later in the process do not see
    // this one.
    void TearDown() override { kw::Defaults::setStandard(previous_); }
    std::shared_ptr<kw::Defaults> previous_;
};

TEST_F(PublishedFolderMemory, keysAreStandardizedAndLocalModeKeepsItsOwn) {
    EXPECT_EQ(KWGalleryPublishedFolderDefaultsKey(""), "");
    // Doubled and trailing slashes are removed, so different spellings of one folder share an
    // entry.
    EXPECT_EQ(KWGalleryPublishedFolderDefaultsKey("/shoot//day1/"), "GalleryPublishedFolder:/shoot/day1");
    ::setenv("QUILLMAR_GALLERY_LOCAL_URL", "http://127.0.0.1:8765", 1);
    ::setenv("QUILLMAR_GALLERY_WORK_ROOT", "/tmp/work", 1);
    // Service address and work root are both in the key, which keeps a local run's entries apart
    // from the normal ones. The check does not abort on failure, so the variables are still unset
    // below it.
    EXPECT_EQ(KWGalleryPublishedFolderDefaultsKey("/shoot"),
              "GalleryPublishedFolder:http://127.0.0.1:8765:/tmp/work:/shoot");
    ::unsetenv("QUILLMAR_GALLERY_LOCAL_URL");
    ::unsetenv("QUILLMAR_GALLERY_WORK_ROOT");
}

TEST_F(PublishedFolderMemory, aPublishedDraftIsRememberedAndSuggestedAgain) {
    KWGalleryDraft draft;
    draft.setSourceFolder("/shoot");
    draft.setTitle("Wedding");
    EXPECT_FALSE(KWGalleryRecordPublishedFolder(draft, "https://velmor.example/g/x")) << "no service id yet";
    draft.setServerID("gallery_1");
    // Both a service id and a share link are required; with either one missing nothing is recorded
    // and the call returns false.
    EXPECT_FALSE(KWGalleryRecordPublishedFolder(draft, ""));
    ASSERT_TRUE(KWGalleryRecordPublishedFolder(draft, "https://velmor.example/g/x"));
    EXPECT_EQ(kw::Defaults::standard()->objectForKey("GalleryPublishedFolder:/shoot"),
              (json{{"gallery_id", "gallery_1"}, {"title", "Wedding"}, {"share_url", "https://velmor.example/g/x"},
                    {"expires_at", ""}}));

    // The lookup uses a trailing slash although the folder was recorded without one, so it depends
    // on the standardized key.
    KWGalleryFolderSuggestion remembered = KWGalleryPublishedFolderSuggestion("/shoot/", nullptr);
    EXPECT_EQ(remembered.galleryID, "gallery_1");
    EXPECT_EQ(remembered.title, "Wedding");

    // The kept draft's own publication wins over the memory.
    KWGalleryDraft kept;
    kept.setServerID("gallery_2");
    kept.setPublishedURL("https://velmor.example/g/y");
    kept.setTitle("Reception");
    EXPECT_EQ(KWGalleryPublishedFolderSuggestion("/shoot", &kept).galleryID, "gallery_2");
    // The service id alone is not enough for the kept draft to win. Without its published link the
    // lookup falls back to the remembered gallery_1.
    kept.setPublishedURL("");
    EXPECT_EQ(KWGalleryPublishedFolderSuggestion("/shoot", &kept).galleryID, "gallery_1");

    // A stored entry may be malformed: an id that is a number gives an empty suggestion rather
    // than an exception.
    kw::Defaults::standard()->setObject("GalleryPublishedFolder:/other", json{{"gallery_id", 7}});
    EXPECT_EQ(KWGalleryPublishedFolderSuggestion("/other", nullptr).galleryID, "");
    EXPECT_EQ(KWGalleryPublishedFolderSuggestion("", nullptr).galleryID, "");
}

}  // namespace
