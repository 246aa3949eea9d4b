/*
 * Checks the wizard's rules without making a window. One half turns a few yes-or-no facts about a
 * gallery into each step's availability, and from there into the next open step and the sidebar's
 * rows. The other half works on the panel's state: whether it is published or busy, which folder
 * is in use, how large the photos are, and where Next, Back or a jump leads. Moving changes the
 * state that is passed in, so the navigation test is one continuous run in which each check starts
 * where the one before it ended.
 */
#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/KWGalleryWizardSteps.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using A = KWGalleryStepAvailability;

// Names the six facts by position. They are all bool, so two swapped arguments still compile:
// facts(false, true, true, false, true, true) is a live, selling gallery of a partner whose
// profile has been loaded.
KWGalleryStepFacts facts(bool append, bool published, bool sales, bool device, bool known, bool partner) {
    KWGalleryStepFacts f;
    f.appendMode = append;
    f.published = published;
    f.salesEnabled = sales;
    f.internalDevice = device;
    f.accountProfileKnown = known;
    f.partner = partner;
    return f;
}

TEST(GalleryWizardSteps, orderTitlesAndPositions) {
    EXPECT_EQ(KWGalleryOrderedStepTags(), (std::vector<int>{0, 1, 4, 7, 2, 8, 5}));
    // Positions count from 0 in the order above, so tag 2 is at 4, after 0, 1, 4 and 7. A tag
    // outside the order gives -1.
    EXPECT_EQ(KWGalleryStepPosition(KWGalleryStepReviewUpload), 4);
    EXPECT_EQ(KWGalleryStepPosition(KWGalleryStepSettings), -1);
    EXPECT_EQ(KWGalleryStepTitle(7), "First-Print Gift");
    EXPECT_EQ(KWGalleryStepTitle(3), "Settings");
    EXPECT_EQ(KWGalleryStepTitle(6), "");
}

struct AvailabilityCase {
    // Becomes part of the test's name, so it has to be unique and made of letters and digits.
    const char* name;
    KWGalleryStepFacts facts;
    // Availability of tags 0, 1, 2, 3, 4, 5, 7, 8.
    std::vector<A> expected;
};

class GalleryStepAvailability : public ::testing::TestWithParam<AvailabilityCase> {};

TEST_P(GalleryStepAvailability, table) {
    const AvailabilityCase& c = GetParam();
    // Must keep the order in which the expected values are listed, as the two are matched by index
    // and each case has to give eight. The values are compared as int so that a failure prints
    // numbers.
    const int tags[] = {0, 1, 2, 3, 4, 5, 7, 8};
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(int(KWGalleryStepAvailabilityFor(c.facts, tags[i])), int(c.expected[i])) << "tag " << tags[i];
}

// The cases show which rule wins. An unknown profile keeps the gift open; only a loaded profile
// that is not a partner's drops it. Skipped goes before locked: with sales off, Featured Print is
// skipped although the gallery is not live. Going live closes 0, 1, 4 and 7 and opens 8 and 5.
// Append mode skips 1, 4 and 7 but leaves 8 and 5 locked, as in any draft.
INSTANTIATE_TEST_SUITE_P(
    Cases, GalleryStepAvailability,
    ::testing::Values(
        AvailabilityCase{"draftSellingProfileUnknown", facts(false, false, true, false, false, false),
                         {A::open, A::open, A::open, A::open, A::open, A::lockedUntilLive, A::open, A::lockedUntilLive}},
        AvailabilityCase{"nonPartnerLoadedDropsGift", facts(false, false, true, false, true, false),
                         {A::open, A::open, A::open, A::open, A::open, A::lockedUntilLive, A::skipped, A::lockedUntilLive}},
        AvailabilityCase{"partnerKeepsGift", facts(false, false, true, false, true, true),
                         {A::open, A::open, A::open, A::open, A::open, A::lockedUntilLive, A::open, A::lockedUntilLive}},
        AvailabilityCase{"salesOffSkipsGiftAndFeatured", facts(false, false, false, false, false, false),
                         {A::open, A::open, A::open, A::open, A::open, A::lockedUntilLive, A::skipped, A::skipped}},
        AvailabilityCase{"deviceAccountSkipsGiftAndFeatured", facts(false, false, true, true, true, true),
                         {A::open, A::open, A::open, A::open, A::open, A::lockedUntilLive, A::skipped, A::skipped}},
        AvailabilityCase{"publishedClosesEditing", facts(false, true, true, false, true, true),
                         {A::closedWhenLive, A::closedWhenLive, A::open, A::open, A::closedWhenLive, A::open,
                          A::closedWhenLive, A::open}},
        AvailabilityCase{"appendSkipsClientPricesGift", facts(true, false, true, false, true, true),
                         {A::open, A::skipped, A::open, A::open, A::skipped, A::lockedUntilLive, A::skipped,
                          A::lockedUntilLive}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GalleryWizardSteps, nextOpenStepWalksTheOrder) {
    const KWGalleryStepFacts draft = facts(false, false, true, false, false, false);
    // The last argument is the direction. When no open step lies that way the result is the
    // starting step itself, so a caller sees that there is nowhere to go by comparing the two.
    EXPECT_EQ(KWGalleryNextOpenStep(draft, 0, +1), 1);
    EXPECT_EQ(KWGalleryNextOpenStep(draft, 7, +1), 2);
    EXPECT_EQ(KWGalleryNextOpenStep(draft, 2, +1), 2) << "Featured Print and Message are locked until live";
    EXPECT_EQ(KWGalleryNextOpenStep(draft, 0, -1), 0);
    EXPECT_EQ(KWGalleryNextOpenStep(draft, 3, +1), 3) << "the settings page lies outside the order";
    // In append mode Photos leads straight to Review & Upload.
    EXPECT_EQ(KWGalleryNextOpenStep(facts(true, false, true, false, true, true), 0, +1), 2);
    // Once live, Review & Upload leads to Featured Print, and nothing lies before it.
    const KWGalleryStepFacts live = facts(false, true, true, false, true, true);
    EXPECT_EQ(KWGalleryNextOpenStep(live, 2, +1), 8);
    EXPECT_EQ(KWGalleryNextOpenStep(live, 2, -1), 2);
}

TEST(GalleryWizardSteps, sidebarRowsLeaveSkippedStepsOutAndMarkGroups) {
    // Sales are off, which leaves out the gift and Featured Print: seven ordered steps become five
    // rows. The 4 is the current step's tag, Print Prices, not an index.
    const auto rows = KWGallerySidebarRows(facts(false, false, false, false, false, false), 4);
    std::vector<std::string> titles;
    // Writes the flags into the title, "*" for the first row of a group and "<" for the current
    // one, so a single comparison covers order, grouping and position.
    for (const auto& row : rows) titles.push_back(row.title + (row.firstOfGroup ? "*" : "") + (row.current ? "<" : ""));
    EXPECT_EQ(titles, (std::vector<std::string>{"Photos*", "Client & Access", "Print Prices<", "Review & Upload*",
                                                "Message & Send*"}));
    // A locked step keeps its row, unlike a skipped one, and the row carries the reason.
    EXPECT_EQ(int(rows.back().availability), int(A::lockedUntilLive));
}

// ---- The panel's state ----------------------------------------------------------------

TEST(GalleryPanelState, initialChoices) {
    // The chrome tests reset the shared panel by assigning such a default state, so these values
    // are also where they start.
    const KWGalleryPanelState state;
    EXPECT_EQ(state.step, 0);
    EXPECT_EQ(state.activeBulkPercent, 100);
    EXPECT_EQ(state.lastNonZeroCreditMinor, 3000);
    EXPECT_EQ(state.giftExampleSizeKey, "760x560");
    EXPECT_EQ(state.offerSelectedSizeKey, "760x560");
    EXPECT_EQ(state.offerSelectedFrameColor, "black");
    EXPECT_EQ(state.offerSelectedStyleKey, "framed");
    EXPECT_EQ(state.offerSelectedLangCode, "en");
    EXPECT_TRUE(state.sentActionLog.empty());
    EXPECT_FALSE(state.presenting);
}

TEST(GalleryPanelState, publishedAndBusy) {
    KWGalleryPanelState state;
    state.publishedURL = "https://gallery.example/g/1";
    EXPECT_TRUE(KWGalleryIsPublished(state));
    // The URL stays set: the wish to discard outweighs it, without making the state busy by
    // itself.
    state.discardWhenStopped = true;
    EXPECT_FALSE(KWGalleryIsPublished(state)) << "a gallery being discarded never counts as published";
    EXPECT_FALSE(KWGalleryIsBusy(state));
    for (bool KWGalleryPanelState::*flag : {&KWGalleryPanelState::signingIn, &KWGalleryPanelState::managing,
                                            &KWGalleryPanelState::acceptingTerms, &KWGalleryPanelState::uploading,
                                            &KWGalleryPanelState::preparing}) {
        // A fresh state for each flag shows that any one of the five is enough by itself.
        KWGalleryPanelState busy;
        busy.*flag = true;
        EXPECT_TRUE(KWGalleryIsBusy(busy));
    }
}

TEST(GalleryPanelState, totalPhotoMegabytesReadsFilesWithoutBytes) {
    kw_test::TempFolder temp;
    const std::string file = temp.path() + "/a.jpg";
    // The stream is a temporary that closes at the end of the statement, so the full half MiB is
    // on disk before the size is read.
    std::ofstream(file) << std::string(524288, 'x');
    KWGalleryDraft draft;
    draft.setAssets(nlohmann::json::array({
        {{"source", file}, {"bytes", 1048576}},
        {{"source", file}},                         // half a MiB from the file
        {{"source", file}, {"bytes", 0}},           // 0 reads the file too
        {{"source", temp.path() + "/missing.jpg"}}, // a missing file counts 0
        {{"source", ""}},
    }));
    // The sum is 1 + 0.5 + 0.5 + 0 + 0. The first asset counts its recorded 1048576 bytes and not
    // the file's half MiB, so a recorded size above 0 goes before the file.
    EXPECT_DOUBLE_EQ(KWGalleryTotalPhotoMegabytes(draft), 2.0);
}

TEST(GalleryPanelState, activeDirectoryWhileShownOrWorking) {
    KWGalleryPanelState state;
    // The second argument says whether the wizard is shown. Being shown is not enough: without a
    // folder there is nothing to name.
    EXPECT_FALSE(KWGalleryActiveDirectory(state, true)) << "a draft without a folder";
    state.draft.setDirectory("/drafts/A");
    EXPECT_EQ(KWGalleryActiveDirectory(state, true), "/drafts/A");
    EXPECT_FALSE(KWGalleryActiveDirectory(state, false));
    state.preparing = true;
    EXPECT_EQ(KWGalleryActiveDirectory(state, false), "/drafts/A");
    state.preparing = false;
    state.uploading = true;
    EXPECT_EQ(KWGalleryActiveDirectory(state, false), "/drafts/A");
}

TEST(GalleryPanelState, languagesInTheirOrder) {
    std::vector<std::string> codes;
    for (const auto& language : KWGallerySupportedLanguages()) codes.push_back(language.code);
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "lt", "de", "it", "es", "pl"}));
    // Relies on the order checked above, where Lithuanian is at index 1. The title is a C string,
    // so its text is compared and not its address.
    EXPECT_STREQ(KWGallerySupportedLanguages()[1].title, "Lietuvi\u0173 (LT)");
}

TEST(GalleryPanelState, navigation) {
    KWGalleryPanelState state;
    // Photos needs a photo before Next moves, and a forward jump stops on it.
    EXPECT_FALSE(KWGalleryMoveStep(state, +1));
    // Starts as true so that the false below proves the jump wrote it.
    bool moved = true;
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepPrintPrices, moved), "Please finish this step first.");
    EXPECT_FALSE(moved);
    EXPECT_EQ(state.step, 0);
    state.draft.setAssets(nlohmann::json::array({{{"source", "/p/a.jpg"}}}));
    EXPECT_TRUE(KWGalleryMoveStep(state, +1));
    EXPECT_EQ(state.step, 1);
    // The jump passes Client & Access and Print Prices only once they are complete.
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepReviewUpload, moved), "Please finish this step first.");
    EXPECT_EQ(state.step, 1);
    state.nameField = "Ana";
    state.titleField = "Ana & Tom";
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepReviewUpload, moved), "Please finish this step first.");
    // A jump can return its message and still have moved: it passed Client & Access, now complete,
    // and stopped at Print Prices. The step has to be read again even after a message.
    EXPECT_EQ(state.step, KWGalleryStepPrintPrices) << "no price book loaded yet";
    state.galleryPricebook = nlohmann::json::object();
    // The jump from Print Prices also passes the gift, which needs nothing filled in here.
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepReviewUpload, moved), "");
    EXPECT_TRUE(moved);
    EXPECT_EQ(state.step, 2);
    // Locked steps do nothing; busy work blocks Next and Back.
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepMessageSend, moved), "");
    EXPECT_FALSE(moved);
    state.uploading = true;
    // The plain move refuses while the upload runs, although the footer keeps Back enabled: a
    // click there asks for a pause first, and the step changes later.
    EXPECT_FALSE(KWGalleryMoveStep(state, -1));
    const KWGalleryChrome busy = KWGalleryChromeFor(state);
    EXPECT_TRUE(busy.backEnabled) << "Back pauses the upload and goes back once it has stopped";
    EXPECT_FALSE(busy.primaryEnabled);
    EXPECT_EQ(busy.primaryTitle, "Uploading\u2026");
    EXPECT_EQ(busy.heading, "Uploading your gallery") << "the transfer panel names the running stage";
    state.uploading = false;
    // Once live the editing steps are closed, with the live gallery's note.
    state.publishedURL = "https://gallery.example/g/1";
    // A closed step returns a note to show and leaves the step as it was.
    EXPECT_EQ(KWGalleryJumpToStep(state, KWGalleryStepPhotos, moved),
              "The gallery is live. Change photos, prices or access from Manage Gallery.");
    EXPECT_FALSE(moved);
    EXPECT_EQ(KWGalleryChromeFor(state).cancelTitle, "Close");
}

}  // namespace
