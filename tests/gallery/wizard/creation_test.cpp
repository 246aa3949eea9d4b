// How drafts enter the wizard, without widgets: titles, a folder's files, the folder's user
// default, a Lightroom share's folder, the state of a new draft, and closing and quitting.

#include "gallery/wizard/KWGalleryCreation.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The last path component is skipped when, as a whole word and in either letter case, it is one of
// the generic export names, and its parent gives the title. A trailing slash does not count as a
// component.
TEST(GalleryCreation, titleSuggestions) {
    struct Case {
        const char* folder;
        const char* title;
    };
    // "/photos/Wedding/OUTPUT" gives "Wedding", but "/photos/Exporting" keeps its own name because
    // a mere prefix match is not enough. "/output" has no named parent to fall back on, so the
    // title is empty rather than "output" or "/".
    const Case cases[] = {
        {"/photos/Wedding/Export", "Wedding"}, {"/photos/Wedding/exported/", "Wedding"},
        {"/photos/Wedding/OUTPUT", "Wedding"}, {"/photos/Wedding/exports", "Wedding"},
        {"/output", ""},                       {"/photos/Wedding", "Wedding"},
        {"/photos/Exporting", "Exporting"},    {"/", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(KWGallerySuggestedTitleForFolder(c.folder), c.title) << c.folder;
}

TEST(GalleryCreation, aFolderOffersItsVisibleFilesInNaturalOrder) {
    kw_test::TempFolder temp;
    // IMG_10 is written before IMG_2 and also sorts first byte by byte, so only a comparison that
    // reads the digits as numbers gives the expected order. notes.txt shows that files are not
    // filtered by type here, while the name with a leading dot is left out.
    for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", ".DS_Store", "notes.txt"}) temp.write(name, std::string("x"));
    // A subfolder and a link without a target are directory entries too, yet neither may be
    // offered as a file.
    std::filesystem::create_directories(temp.path() + "/sub");
    std::filesystem::create_symlink(temp.path() + "/missing.jpg", temp.path() + "/dangling.jpg");
    const auto files = KWGalleryFolderFiles(temp.path());
    ASSERT_TRUE(files);
    EXPECT_EQ(files.value(), (std::vector<std::string>{temp.path() + "/IMG_2.jpg", temp.path() + "/IMG_10.jpg",
                                                       temp.path() + "/notes.txt"}));
    // A folder that cannot be read is an error carrying the system's text, not an empty list, so a
    // caller can tell it from a folder without files.
    const auto missing = KWGalleryFolderFiles(temp.path() + "/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
}

// With the flag false the service address and storage root are ignored. With it true both become
// part of the key, so the same photo folder is remembered separately for each local service and
// root. Doubled and trailing slashes are removed first, otherwise one folder would have several
// keys.
TEST(GalleryCreation, folderMemoryKeysKeepLocalTestDraftsApart) {
    EXPECT_EQ(KWGalleryFolderMemoryKey("/photos//Wedding/", false, "https://x", "/root"), "GalleryFolder:/photos/Wedding");
    EXPECT_EQ(KWGalleryFolderMemoryKey("/photos/Wedding", true, "http://127.0.0.1:8421", "/tmp/work"),
              "GalleryFolder:http://127.0.0.1:8421:/tmp/work:/photos/Wedding");
}

// The identifier becomes a path component below the root, so the whole string has to be a UUID. A
// valid UUID followed by "/.." is refused as well, which a check of the first 36 characters would
// let through. An empty root counts as no root.
TEST(GalleryCreation, onlyAUUIDNamesALightroomSharesFolder) {
    const std::string uuid = "0F8C3A52-7B1D-4E8A-9C0B-2D4E6F8A1B3C";
    struct Case {
        std::optional<std::string> root;
        std::string identifier;
        std::optional<std::string> folder;
    };
    const std::vector<Case> cases = {
        {"/root", uuid, "/root/" + uuid},
        {"/root", "../../etc", std::nullopt},
        {"/root", uuid + "/..", std::nullopt},
        {"/root", "", std::nullopt},
        {std::nullopt, uuid, std::nullopt},
        {std::string(), uuid, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWGalleryLightroomDraftFolder(c.root, c.identifier), c.folder) << c.identifier;
}

TEST(GalleryCreation, aNewDraftStartsClean) {
    struct Case {
        std::optional<bool> password;
        bool haveDefaults;
        bool protectedDraft;
    };
    // Without stored defaults and without a password choice the draft is protected. Once defaults
    // exist, a missing choice means unprotected, as the last case shows, so the two flags cannot
    // be merged into one.
    const Case cases[] = {{std::nullopt, false, true}, {true, true, true}, {false, true, false}, {std::nullopt, true, false}};
    for (const Case& c : cases) {
        // The state is filled with leftovers of an earlier gallery that differ from the expected
        // starting values, so a field the reset forgets shows up below.
        KWGalleryPanelState state;
        state.step = KWGalleryStepReviewUpload;
        state.publishedURL = "http://127.0.0.1:9/g/x";
        state.uploadError = "failed";
        state.accountEmail = "a@b.c";
        state.filterPickedOnly = true;
        state.filterStars = 3;
        state.skipped = 4;
        state.sentActionLog = {"sent"};
        // The token is read before the reset because the expectation is relative: a check started
        // under the old number must no longer match afterwards.
        const unsigned token = state.appendCheckToken;
        state.draft.setTitle("old");
        KWGalleryStartNewDraft(state, c.password, c.haveDefaults);
        EXPECT_EQ(state.draft.passwordProtected(), c.protectedDraft);
        EXPECT_TRUE(state.draft.salesEnabled());
        EXPECT_EQ(state.draft.title(), "Untitled gallery");
        EXPECT_EQ(state.step, KWGalleryStepPhotos);
        EXPECT_TRUE(state.publishedURL.empty() && state.uploadError.empty() && state.accountEmail.empty());
        EXPECT_FALSE(state.filterPickedOnly);
        EXPECT_EQ(state.filterStars, 0);
        EXPECT_EQ(state.skipped, 0u);
        EXPECT_TRUE(state.sentActionLog.empty());
        EXPECT_EQ(state.appendCheckToken, token + 1) << "late duplicate checks are dropped";
    }
}

TEST(GalleryCreation, anOpenedDraftKeepsTheAccountsEmailAndShowsItsPhotosUnfiltered) {
    KWGalleryPanelState state;
    state.accountEmail = "a@b.c";
    state.publishedURL = "http://x";
    // A negative star filter is a value of its own, so opening a draft has to set it back to 0 and
    // not merely leave positive filters behind.
    state.filterStars = -1;
    state.step = KWGalleryStepMessageSend;
    KWGalleryDraft draft;
    // Sales are switched off in the draft itself, so the later expectation proves that entering a
    // draft turns them on whatever was stored.
    draft.setSalesEnabled(false);
    draft.setAssets(nlohmann::json::array({{{"id", "1"}, {"source", "/a.jpg"}}}));
    // Clearing comes before entering, because it empties what belonged to the previous draft. The
    // true argument is what keeps the account's email here; the new-draft test above sees the
    // email emptied.
    KWGalleryClearDraftState(state, true);
    KWGalleryEnterDraft(state, std::move(draft));
    EXPECT_EQ(state.accountEmail, "a@b.c");
    EXPECT_TRUE(state.publishedURL.empty());
    EXPECT_TRUE(state.draft.salesEnabled());
    EXPECT_EQ(state.filterStars, 0);
    EXPECT_EQ(state.step, KWGalleryStepPhotos);
    // The one asset stored in the draft has to reach the state's own list, since the photo step
    // starts from there.
    EXPECT_EQ(state.sourceAssets.size(), 1u);
}

TEST(GalleryCreation, closingAndQuittingWaitOnlyForRunningWork) {
    struct Case {
        bool uploading;
        bool preparing;
        bool root;
        KWGalleryLeaveAction close;
        KWGalleryLeaveAction quit;
    };
    using L = KWGalleryLeaveAction;
    const Case cases[] = {
        {false, false, true, L::store, L::store},
        // Without a storage root nothing can be stored: the quit is never refused for it.
        {false, false, false, L::store, L::goAhead},
        {true, false, true, L::waitForStop, L::waitForStop},
        {false, true, false, L::waitForStop, L::waitForStop},
    };
    for (const Case& c : cases) {
        KWGalleryPanelState state;
        state.uploading = c.uploading;
        state.preparing = c.preparing;
        // A pending wish to publish is set first, since leaving must cancel it in each of these
        // cases, also when the answer is to store or to go ahead.
        state.publishWhenPrepared = true;
        EXPECT_EQ(KWGalleryPrepareClose(state), c.close);
        EXPECT_FALSE(state.publishWhenPrepared);
        // The flag is set only when the close has to wait, so that the end of the running work can
        // complete it. With nothing running it stays false.
        EXPECT_EQ(state.closeWhenStopped, c.close == L::waitForStop);
        // The close above has already cleared the wish, so it is set again; otherwise the check
        // after the quit would pass without the quit doing anything.
        state.publishWhenPrepared = true;
        // Only the quit is given the root. That is why an idle state without a root still answers
        // store for the close but goAhead for the quit, while running work makes both wait
        // regardless of the root.
        EXPECT_EQ(KWGalleryPrepareQuit(state, c.root), c.quit);
        EXPECT_FALSE(state.publishWhenPrepared);
        EXPECT_EQ(state.quitWhenStopped, c.quit == L::waitForStop);
    }
}

}  // namespace
