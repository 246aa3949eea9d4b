/*
 * Checks what a gallery wizard window shows in its footer, its page heading and its upload
 * progress panel, given a plain state object and no real window, network or upload. Each test
 * builds a state that could go on at any step, changes the few fields a case is about, passes it
 * to one of the three view functions and compares the returned text and flags. Footer and heading
 * cases are table rows run through one shared body each. The progress tests call their function
 * repeatedly on the same state, because it stores its progress there between calls.
 */
#include "gallery/wizard/KWGalleryFooterModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using json = nlohmann::json;
using Tone = KWGalleryStatusTone;

// A gallery ready to go on at every step: photos, names, a loaded price book.
KWGalleryPanelState ready(int step) {
    // Cases describe just their difference from this baseline, so a change here shifts the
    // expected text of many rows at once. A row that wants a blocked button has to break one of
    // these fields itself.
    KWGalleryPanelState state;
    state.step = step;
    // The two entries are what the counts in the expected strings come from: "Add 2 New Photos" in
    // the append rows and "Preparing 1 of 2 photos" in the transfer test. Adding an asset here
    // breaks both.
    state.draft.setAssets(json::array({{{"source", "/p/a.jpg"}}, {{"source", "/p/b.jpg"}}}));
    state.nameField = "Ana";
    state.titleField = "Ana & Tom";
    // The price book has three distinct conditions in the price rows: this one gives "Clients can
    // order framed prints.", an empty object still lets the user go on but says checkout is not
    // ready, and a null value blocks the primary button with a request to retry.
    state.galleryPricebook = json{{"checkout_ready", true}};
    return state;
}
// A published URL is what turns a state into a live gallery for these tests. It has the signature
// of a setup step, so rows can pass it directly or call it first and then change more fields.
void publish(KWGalleryPanelState& s) { s.publishedURL = "https://g.example/a"; }

// One row of the footer table. It is an aggregate filled by position, so the field order is part
// of every row; the two defaulted fields sit last so that most rows can stop after the status
// text.
struct FooterCase {
    const char* name;
    // The numbers are identifiers, not the visiting order. Going by the "Next:" titles, the pages
    // run 0, 1, 4, 7, 2, 8, 5, with 7 or 8 left out in some cases, and 3 is the settings page
    // outside that chain.
    int step;
    // Holding the setup as std::function with a fixed parameter type lets rows use generic
    // lambdas, whose auto& then resolves to the panel state.
    std::function<void(KWGalleryPanelState&)> setup;
    bool back;
    std::string primary;
    bool primaryEnabled;
    std::string status;
    // A row that omits this still asserts a muted tone, so an unexpected red or green status fails
    // it. Rows that need to set cancelEnabled must spell the tone out first, which is why some end
    // in "Tone::muted, false".
    Tone tone = Tone::muted;
    bool cancelEnabled = true;
};

class GalleryFooter : public ::testing::TestWithParam<FooterCase> {};

// Every row from both footer suites runs through this body. The setup is applied after the
// baseline so it can overwrite any field, and the footer is computed once from the finished state.
// The checks do not stop at the first mismatch, so one run shows all the differences of a row.
TEST_P(GalleryFooter, table) {
    const FooterCase& c = GetParam();
    KWGalleryPanelState state = ready(c.step);
    c.setup(state);
    const KWGalleryFooter f = KWGalleryFooterFor(state);
    EXPECT_EQ(f.backEnabled, c.back);
    EXPECT_EQ(f.primaryTitle, c.primary);
    EXPECT_EQ(f.primaryEnabled, c.primaryEnabled);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.statusTone, c.tone);
    EXPECT_EQ(f.cancelEnabled, c.cancelEnabled);
    EXPECT_EQ(f.backTitle, "Back");
    // Derived from the step instead of being a column: on the message and send page the primary
    // button must not be the default one, while on the other pages tested it must be, even when it
    // is disabled.
    EXPECT_EQ(f.primaryIsDefault, c.step != KWGalleryStepMessageSend);
}

// The test bodies call setup without checking it, and calling an empty std::function throws, so
// rows with nothing to change need this do-nothing function.
auto none = [](KWGalleryPanelState&) {};
const char* kArrowClient = "Next: Client & Access \u2192";

// Rows are grouped by page. The last argument turns the row's name into the test name, so names
// must be unique within the suite and use only letters, digits or underscores, or googletest
// rejects them.
INSTANTIATE_TEST_SUITE_P(
    Steps, GalleryFooter,
    ::testing::Values(
        // Settings page.
        FooterCase{"settingsUnknownProfile", 3, none, true, "Connect to Continue", true,
                   "Prints are sold by Velmor Gallery. Partnership enables your earnings."},
        FooterCase{"settingsKnownWithStatus", 3,
                   [](auto& s) {
                       // With the profile known, the button reads "Next" instead of "Connect to
                       // Continue". The row sets both a settings status and an earnings example to
                       // pin their priority: the status wins, and the next row shows the example
                       // appearing when there is no status.
                       s.accountProfileKnown = true;
                       s.settingsStatus = "Saved.";
                       s.earningsExample = "Framed prints from 179 \u20ac";
                   },
                   true, "Next", true, "Saved."},
        FooterCase{"settingsEarningsExample", 3, [](auto& s) { s.earningsExample = "Framed prints from 179 \u20ac"; },
                   true, "Connect to Continue", true, "Framed prints from 179 \u20ac"},
        FooterCase{"settingsBusy", 3, [](auto& s) { s.signingIn = true; }, false, "Connect to Continue", false,
                   "Prints are sold by Velmor Gallery. Partnership enables your earnings."},
        // Photos.
        FooterCase{"photos", 0, none, false, kArrowClient, true, "Your draft is saved automatically."},
        FooterCase{"photosSkippedFiles", 0, [](auto& s) { s.skipped = 3; }, false, kArrowClient, true,
                   "3 files skipped. Only JPEG, TIFF and RAW are included."},
        FooterCase{"photosFilteredAway", 0,
                   [](auto& s) {
                       // The order matters: the photos must be kept as source assets before the
                       // draft's list is emptied, or both lists would be empty. A non-empty source
                       // with an empty draft yields the filter message, whereas the row after this
                       // one, with no source photos set, yields the unsupported folder message.
                       s.sourceAssets = s.draft.assets();
                       s.draft.setAssets(json::array());
                   },
                   false, kArrowClient, false,
                   "No photos match the current filter. Adjust or reset filters to continue."},
        FooterCase{"photosNone", 0, [](auto& s) { s.draft.setAssets(json::array()); }, false, kArrowClient, false,
                   "This folder has no supported photos. Choose JPEG, TIFF or supported RAW files."},
        FooterCase{"photosPreparing", 0, [](auto& s) { s.preparing = true; }, false, kArrowClient, false,
                   "Your draft is saved automatically."},
        FooterCase{"appendPhotos", 0, [](auto& s) { s.draft.setTargetGalleryID("gallery_1"); }, false,
                   "Add 2 New Photos \u2192", true,
                   "Only new photos will be uploaded. Gallery link, password, and expiry stay unchanged."},
        FooterCase{"appendOnePhoto", 0,
                   [](auto& s) {
                       s.draft.setTargetGalleryID("gallery_1");
                       // Pins the singular wording: one asset gives "1 New Photo", while the
                       // neighbouring rows expect the plural for both 2 and 0.
                       s.draft.setAssets(json::array({{{"source", "/p/a.jpg"}}}));
                   },
                   false, "Add 1 New Photo \u2192", true,
                   "Only new photos will be uploaded. Gallery link, password, and expiry stay unchanged."},
        FooterCase{"appendNothingNew", 0,
                   [](auto& s) {
                       s.draft.setTargetGalleryID("gallery_1");
                       s.draft.setAssets(json::array());
                   },
                   false, "Add 0 New Photos \u2192", false,
                   "No new photos to add \u2014 all selected photos are already in this gallery."},
        FooterCase{"appendChecking", 0,
                   [](auto& s) {
                       s.draft.setTargetGalleryID("gallery_1");
                       // The draft still holds two photos here, so the row shows that a running
                       // duplicate check replaces the count in the title and blocks the button
                       // until it is over.
                       s.checkingAppendDuplicates = true;
                   },
                   false, "Checking duplicates\u2026", false,
                   "Comparing SHA-256 checksums against existing gallery photos\u2026"},
        FooterCase{"appendIgnoresOverrides", 0,
                   [](auto& s) {
                       s.draft.setTargetGalleryID("gallery_1");
                       // In append mode a sign-in disables the button but leaves the title and
                       // status as they are. Compare signingInOnClient in the second suite, where
                       // the same flag changes the title to "Connecting…".
                       s.signingIn = true;
                   },
                   false, "Add 2 New Photos \u2192", false,
                   "Only new photos will be uploaded. Gallery link, password, and expiry stay unchanged."},
        FooterCase{"appendOnlyWithoutTarget", 0, [](auto& s) { s.appendOnlyDraftID = s.draft.identifier(); }, false,
                   "Choose gallery", false, "Select a destination. RAW photos will be converted to JPEG."},
        // Client & Access.
        FooterCase{"client", 1, none, true, "Next: Print Prices \u2192", true,
                   "Available for 45 days. Nothing is sent automatically."},
        FooterCase{"clientNoName", 1, [](auto& s) { s.nameField = " "; }, true, "Next: Print Prices \u2192", false,
                   "Enter your client\u2019s name to continue.", Tone::red},
        FooterCase{"clientNoGalleryName", 1, [](auto& s) { s.titleField.clear(); }, true, "Next: Print Prices \u2192",
                   false, "Enter a gallery name to continue.", Tone::red},
        FooterCase{"clientBadEmail", 1, [](auto& s) { s.emailField = "ana@"; }, true, "Next: Print Prices \u2192", false,
                   "Check the email address or leave it empty.", Tone::red},
        // Print Prices, first match wins.
        FooterCase{"pricesReady", 4, none, true, "Next: First-Print Gift \u2192", true,
                   "Clients can order framed prints."},
        FooterCase{"pricesCheckoutNotReady", 4, [](auto& s) { s.galleryPricebook = json::object(); }, true,
                   "Next: First-Print Gift \u2192", true, "Prints selected. Checkout is not ready yet."},
        FooterCase{"pricesNoGiftStep", 4, [](auto& s) { s.accountProfileKnown = true; }, true,
                   "Next: Review & Upload \u2192", true, "Clients can order framed prints."},
        FooterCase{"pricesAcceptingTerms", 4, [](auto& s) { s.acceptingTerms = true; }, false,
                   "Next: First-Print Gift \u2192", false, "Saving your terms acceptance\u2026"},
        FooterCase{"pricesConflict", 4, [](auto& s) { s.draft.setSalesConflict(true); }, true,
                   "Next: First-Print Gift \u2192", false,
                   "Another session edited this gallery. Reload its saved sales settings."},
        FooterCase{"pricesSalesOff", 4, [](auto& s) { s.draft.setSalesEnabled(false); }, true,
                   "Next: Review & Upload \u2192", true, "Print sales are off for this gallery."},
        FooterCase{"pricesLoading", 4, [](auto& s) { s.loadingGalleryPrices = true; }, true,
                   "Next: First-Print Gift \u2192", false, "Checking prices and checkout readiness\u2026"},
        FooterCase{"pricesNoBook", 4, [](auto& s) { s.galleryPricebook = nullptr; }, true,
                   "Next: First-Print Gift \u2192", false,
                   "Could not check prices. Check your connection and click Retry Prices."},
        FooterCase{"pricesDeviceTerms", 4, [](auto& s) { s.isInternalDevice = true; }, true,
                   "Next: Review & Upload \u2192", false, "Accept the Terms of Use and Privacy Policy to continue."},
        FooterCase{"pricesDeviceTicked", 4,
                   [](auto& s) {
                       // The device flag alone blocks the page until the terms are accepted, as
                       // the row before shows; the ticked box unblocks it. In both rows the next
                       // page is the review, so the gift page is skipped on such a device.
                       s.isInternalDevice = true;
                       s.termsCheckOn = true;
                   },
                   true, "Next: Review & Upload \u2192", true, "Framed prints are sold directly by Velmor Gallery."},
        FooterCase{"pricesBelowCost", 4,
                   [](auto& s) {
                       // The low price is tested together with the partner flag. The price is
                       // written straight into the draft's map under its size key, and one entry
                       // that is too low is enough to block the page and turn the status red.
                       s.isPartner = true;
                       s.draft.productPrices()["540x390"] = 100;
                   },
                   true, "Next: First-Print Gift \u2192", false, "Some prices are below production cost.", Tone::red},
        // First-Print Gift.
        FooterCase{"gift", 7, none, true, "Next: Review & Upload \u2192", true,
                   "30 \u20ac first-print gift valid for 14 days."},
        FooterCase{"giftDaysZeroReadFourteen", 7,
                   [](auto& s) {
                       // Two conversions in one row: 2550 minor units are shown as 25 €, so the
                       // remaining 50 are dropped and not rounded up, and a stored 0 days reads as
                       // 14. A zero amount is different: the next row expects it to mean no gift
                       // at all.
                       s.draft.setPrintCreditMinor(2550);
                       s.draft.setPrintCreditDays(0);
                   },
                   true, "Next: Review & Upload \u2192", true, "25 \u20ac first-print gift valid for 14 days."},
        FooterCase{"giftNone", 7, [](auto& s) { s.draft.setPrintCreditMinor(0); }, true, "Next: Review & Upload \u2192",
                   true, "No gift coupon attached."},
        // Review & Upload.
        FooterCase{"reviewIdle", 2, none, true, "Upload Gallery", true,
                   "The gallery goes live after upload. Nothing is sent to your client."},
        FooterCase{"reviewPaused", 2, [](auto& s) { s.draft.setDeliveryState("paused"); }, true, "Resume Upload", true,
                   "Your progress is saved. Resume when ready."},
        FooterCase{"reviewFailed", 2,
                   [](auto& s) {
                       s.draft.setDeliveryState("failed");
                       // The footer takes its failure text from this field. The transfer panel's
                       // failure case further down sets the draft's delivery error instead, so the
                       // two displays have separate sources.
                       s.uploadError = "Upload could not continue.";
                   },
                   true, "Resume Upload", true, "Upload could not continue."},
        FooterCase{"reviewUploading", 2, [](auto& s) { s.uploading = true; }, true, "Uploading\u2026", false,
                   "You can pause or go Back safely."},
        FooterCase{"reviewPreparing", 2, [](auto& s) { s.preparing = true; }, true, "Uploading\u2026", false,
                   "You can pause or go Back safely."},
        FooterCase{"reviewLive", 2, publish, false, "Next: Featured Print \u2192", true,
                   "Gallery is live. Nothing has been sent to your client yet."},
        FooterCase{"reviewLiveWithoutSales", 2,
                   [](auto& s) {
                       publish(s);
                       // With sales off there is no print to feature, so the live review page
                       // leads directly to the message page. The same switch makes the price page
                       // skip the gift.
                       s.draft.setSalesEnabled(false);
                   },
                   false, "Next: Message & Send \u2192", true,
                   "Gallery is live. Nothing has been sent to your client yet."},
        FooterCase{"reviewRevoked", 2,
                   [](auto& s) {
                       publish(s);
                       // The URL is still set, so this row fixes the priority: a revoked gallery
                       // is reported as revoked, not live, and the primary button ends the wizard
                       // with "Done".
                       s.draft.setDeliveryState("revoked");
                   },
                   false, "Done", true, "This gallery\u2019s link has been revoked."},
        FooterCase{"reviewLiveManaging", 2,
                   [](auto& s) {
                       publish(s);
                       // Managing a live gallery locks the primary and cancel buttons but keeps
                       // their page's wording. Back is already off on a live review page, so the
                       // featured row below is the one that shows managing disables it too.
                       s.managing = true;
                   },
                   false, "Next: Featured Print \u2192", false,
                   "Gallery is live. Nothing has been sent to your client yet.", Tone::muted, false},
        // Client offer.
        FooterCase{"featured", 8, publish, true, "Next: Message & Send \u2192", true,
                   "Your client can order this framed print or swap to any photo in one click."},
        FooterCase{"featuredManaging", 8,
                   [](auto& s) {
                       publish(s);
                       s.managing = true;
                   },
                   false, "Next: Message & Send \u2192", false,
                   "Your client can order this framed print or swap to any photo in one click.", Tone::muted, false},
        FooterCase{"message", 5, publish, true, "Done", true, "Nothing is sent until you choose a delivery option above."},
        FooterCase{"messageSent", 5,
                   [](auto& s) {
                       publish(s);
                       // A delivery result replaces the standing hint and is the one green status
                       // in the table.
                       s.invitationStatus = "Sent to ana@example.com";
                   },
                   true, "Done", true, "Sent to ana@example.com", Tone::green}),
    [](const auto& info) { return std::string(info.param.name); });

// The same test body with rows for states that cut across pages: signing in, a requested step back
// and a discard. Each locks Back and the primary button whatever the page would allow, apart from
// the settings row at the end. The separate prefix keeps these test names apart from those of the
// first suite.
INSTANTIATE_TEST_SUITE_P(
    Overrides, GalleryFooter,
    ::testing::Values(
        FooterCase{"signingInOnClient", 1, [](auto& s) { s.signingIn = true; }, false, "Connecting\u2026", false,
                   "Available for 45 days. Nothing is sent automatically."},
        FooterCase{"signingInOnReview", 2, [](auto& s) { s.signingIn = true; }, false, "Connecting\u2026", false,
                   "The gallery goes live after upload. Nothing is sent to your client."},
        FooterCase{"backWhileUploading", 2,
                   [](auto& s) {
                       s.uploading = true;
                       // An upload alone leaves Back enabled with a hint that going back is
                       // possible. Once a step back has been requested, Back is disabled as well
                       // and the status tells the user to wait, while the title stays
                       // "Uploading…".
                       s.backWhenStopped = true;
                   },
                   false, "Uploading\u2026", false, "Pausing safely before going back\u2026"},
        FooterCase{"backOverridesARedStatus", 1,
                   [](auto& s) {
                       // An empty client name would give a red status on this page. The row leaves
                       // the tone at its muted default, so it fails if the new text is shown in
                       // the red of the message it replaced.
                       s.nameField.clear();
                       s.backWhenStopped = true;
                   },
                   false, "Next: Print Prices \u2192", false, "Pausing safely before going back\u2026"},
        FooterCase{"discarding", 2, [](auto& s) { s.discardWhenStopped = true; }, false, "Upload Gallery", false,
                   "Removing uploaded files from storage\u2026", Tone::muted, false},
        FooterCase{"discardFailed", 2,
                   [](auto& s) {
                       s.discardWhenStopped = true;
                       // While removal is running Cancel is disabled, as in the row above. An
                       // error brings Cancel back and replaces the progress text, but the other
                       // two buttons stay locked because the discard is still pending.
                       s.cancellationError = "Server removal could not be confirmed.";
                   },
                   false, "Upload Gallery", false, "Server removal could not be confirmed.", Tone::muted, true},
        FooterCase{"discardOfALiveGalleryIsNotLive", 2,
                   [](auto& s) {
                       publish(s);
                       // The discard outranks the published URL: the title returns to "Upload
                       // Gallery" and nothing on the footer says the gallery is live.
                       s.discardWhenStopped = true;
                   },
                   false, "Upload Gallery", false, "Removing uploaded files from storage\u2026", Tone::muted, false},
        FooterCase{"settingsIgnoresOverrides", 3,
                   [](auto& s) {
                       // The settings page keeps the exact result of settingsUnknownProfile even
                       // with both flags set. Signing in is the exception there, as settingsBusy
                       // shows by locking its buttons.
                       s.discardWhenStopped = true;
                       s.backWhenStopped = true;
                   },
                   true, "Connect to Continue", true,
                   "Prints are sold by Velmor Gallery. Partnership enables your earnings."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GalleryFooter, cancelBecomesCloseOnceLive) {
    KWGalleryPanelState state = ready(KWGalleryStepReviewUpload);
    KWGalleryFooter f = KWGalleryFooterFor(state);
    EXPECT_EQ(f.cancelTitle, "Cancel");
    EXPECT_EQ(f.cancelToolTip,
              "Cancel this gallery and remove any uploaded files. Original photos on your computer are kept.");
    // Publishing is the single change between the two halves, so the new title and tooltip can
    // come from nothing else. The tooltip matters because the button's effect differs: before this
    // point it removes uploaded files, afterwards the gallery stays online.
    publish(state);
    f = KWGalleryFooterFor(state);
    EXPECT_EQ(f.cancelTitle, "Close");
    EXPECT_EQ(f.cancelToolTip, "Close this window. Your published gallery stays live.");
}

// ---- Headings ------------------------------------------------------------------------------

struct HeaderCase {
    // Used both as the generated test name and, through the name function of the suite, as the
    // label in test output, so it follows the same naming rules as the footer rows.
    const char* name;
    int step;
    std::function<void(KWGalleryPanelState&)> setup;
    std::string heading;
    std::string subtitle;
};

class GalleryHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GalleryHeader, table) {
    KWGalleryPanelState state = ready(GetParam().step);
    // The baseline fills in just the title field, so the draft gets the same title here. The rows
    // for a running, failed or paused upload expect it as their subtitle. It is set before the
    // row's setup, which could still replace it.
    state.draft.setTitle("Ana & Tom");
    GetParam().setup(state);
    const KWGalleryHeader h = KWGalleryHeaderFor(state);
    EXPECT_EQ(h.heading, GetParam().heading);
    EXPECT_EQ(h.subtitle, GetParam().subtitle);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GalleryHeader,
    ::testing::Values(
        HeaderCase{"photos", 0, none, "Photos",
                   "Filter by Pick or stars to choose which photos enter the gallery, then set the cover."},
        HeaderCase{"appendPhotos", 0, [](auto& s) { s.draft.setTargetGalleryID("gallery_1"); }, "Add Photos to Gallery",
                   "Only new photos (by SHA-256) will be added and ordered by capture time."},
        HeaderCase{"client", 1, none, "Client & Access", "Who the gallery is for, and how they open it."},
        HeaderCase{"pricesPartnerOrUnknown", 4, none, "Print Prices",
                   "Type what your client pays for each framed print. Your profit updates as you type."},
        HeaderCase{"pricesKnownNonPartner", 4, [](auto& s) { s.accountProfileKnown = true; }, "Framed Print Sales",
                   "Framed prints in this gallery are sold and delivered by Velmor Gallery. Apply as a partner to earn."},
        HeaderCase{"pricesDevice", 4,
                   [](auto& s) {
                       // Both flags are set to pin their priority: on a device the page uses the
                       // non-partner wording even for a partner.
                       s.isInternalDevice = true;
                       s.isPartner = true;
                   },
                   "Framed Print Sales",
                   "Framed prints in this gallery are sold and delivered by Velmor Gallery. Apply as a partner to earn."},
        HeaderCase{"gift", 7, none, "First-Print Gift",
                   "An optional discount from you that encourages your client to order their first framed print."},
        HeaderCase{"review", 2, none, "Review & Upload",
                   "Check everything once, then publish. Nothing is sent to your client yet."},
        HeaderCase{"reviewUploadingPreviews", 2,
                   [](auto& s) {
                       // While uploading, the stage picks the heading: "previews", "archive" and
                       // "publishing" each have a row. The publishing stage shares its heading
                       // with the preparation before the upload.
                       s.uploading = true;
                       s.uploadState = {{"stage", "previews"}};
                   },
                   "Uploading preview photos", "Ana & Tom"},
        HeaderCase{"reviewUploadingArchive", 2,
                   [](auto& s) {
                       s.uploading = true;
                       s.uploadState = {{"stage", "archive"}};
                   },
                   "Uploading originals ZIP", "Ana & Tom"},
        HeaderCase{"reviewPublishing", 2,
                   [](auto& s) {
                       s.uploading = true;
                       s.uploadState = {{"stage", "publishing"}};
                   },
                   "Preparing your gallery", "Ana & Tom"},
        HeaderCase{"reviewPreparing", 2, [](auto& s) { s.preparing = true; }, "Preparing your gallery", "Ana & Tom"},
        HeaderCase{"reviewFailed", 2, [](auto& s) { s.draft.setDeliveryState("failed"); },
                   "Your upload needs attention", "Ana & Tom"},
        HeaderCase{"reviewPaused", 2, [](auto& s) { s.draft.setDeliveryState("paused"); }, "Upload paused", "Ana & Tom"},
        HeaderCase{"reviewDiscarding", 2, [](auto& s) { s.discardWhenStopped = true; }, "Cancelling gallery",
                   "Stopping upload and cleaning up temporary gallery files."},
        HeaderCase{"reviewLive", 2, publish, "Review & Upload", "Your gallery is live and ready to share with your client."},
        HeaderCase{"reviewRevoked", 2,
                   [](auto& s) {
                       // Like the footer row of the same name, this checks that revocation wins
                       // over a URL that is still present.
                       publish(s);
                       s.draft.setDeliveryState("revoked");
                   },
                   "Gallery access is closed", "This gallery\u2019s link has been revoked."},
        HeaderCase{"featured", 8, none, "Featured Print",
                   "Pick one photo to show your client as a framed print on the wall. It goes into your message."},
        HeaderCase{"message", 5, none, "Message & Send",
                   "Check the message exactly as your client will see it, then send it."},
        HeaderCase{"settings", 3, none, "Gallery settings", "Connect your account and choose defaults for new galleries."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The transfer panel ------------------------------------------------------------------------

std::string bytes(std::uint64_t n) { return std::to_string(n) + " B"; }

// Follows one upload through three moments on a single state object: preparing, uploading
// previews, then uploading the archive. The calls must stay in this order, since the last
// expectation depends on the progress reached by the second.
TEST(GalleryTransferViews, overallProgressOnlyGrowsAndTheRateGoesToTheRunningRow) {
    KWGalleryPanelState state = ready(KWGalleryStepReviewUpload);
    state.preparing = true;
    state.preparationCompleted = 1;
    // The byte formatter is passed in, so the tests use a trivial one and can expect exact counts
    // such as "400 B". The rate does not go through it: 3000000 bytes per second is expected as
    // "3.0 MB/s".
    KWGalleryTransferViews v = KWGalleryUpdateTransferViews(state, bytes);
    EXPECT_DOUBLE_EQ(v.overallFraction, 0.04);
    EXPECT_EQ(v.rows[0].detail, "Preparing 1 of 2 photos");
    EXPECT_EQ(v.rows[1].detail, "Waiting to upload");
    EXPECT_EQ(v.statusDetail, "Preparing optimized previews and full-resolution archive\u2026");
    EXPECT_EQ(v.pauseResumeTitle, "Pause");

    // Preparation is deliberately still on, so previews upload while the originals are being
    // packed. That overlap is what makes the second row indeterminate instead of waiting.
    state.uploading = true;
    state.preparationPhase = "download";
    state.uploadedBytes = 500;
    state.totalUploadBytes = 1000;
    // Rows and overall bar use different numbers: the preview row has 400 of 800 bytes, giving
    // 0.5, while the overall bar goes by 500 of 1000 bytes, giving the 0.45 added to 0.08.
    state.uploadState = {{"stage", "previews"}, {"preview_total", 800}, {"preview_completed", 400},
                         {"bytes_per_second", 3000000}, {"message", "Uploading photo 3 of 9"}};
    v = KWGalleryUpdateTransferViews(state, bytes);
    EXPECT_DOUBLE_EQ(v.overallFraction, 0.08 + 0.45);
    EXPECT_EQ(v.heading, "Uploading preview photos");
    EXPECT_EQ(v.rows[0].label, "1 \u00b7 Preview photos");
    EXPECT_EQ(v.rows[0].detail, "400 B of 800 B \u00b7 3.0 MB/s");
    EXPECT_DOUBLE_EQ(v.rows[0].fraction, 0.5);
    EXPECT_TRUE(v.rows[1].indeterminate) << "the originals are still being packed";
    EXPECT_EQ(v.rows[1].detail, "Preparing originals ZIP in the background\u2026");
    EXPECT_EQ(v.statusDetail, "Uploading photo 3 of 9");

    // A stage that restarts with fewer bytes never moves the overall bar back.
    state.preparing = false;
    // By the proportion above, half the bytes gave 0.45, so 100 of 1000 would give 0.09 and a
    // total of 0.17. The bar is expected to hold at 0.53 instead.
    state.uploadedBytes = 100;
    state.uploadState = {{"stage", "archive"}, {"preview_total", 800}, {"preview_completed", 800},
                         {"archive_total", 2000}, {"archive_completed", 0}, {"bytes_per_second", 3000000}};
    v = KWGalleryUpdateTransferViews(state, bytes);
    EXPECT_DOUBLE_EQ(v.overallFraction, 0.53);
    // The highest value reached is kept in the state, which is why the function needs a modifiable
    // state and callers must pass the same one each time. A fresh state would lose the earlier
    // progress.
    EXPECT_DOUBLE_EQ(state.workflowProgress, 0.53);
    EXPECT_EQ(v.rows[0].detail, "Uploaded \u00b7 800 B of 800 B") << "the rate belongs to the running row only";
    EXPECT_EQ(v.rows[1].detail, "0 B of 2000 B \u00b7 3.0 MB/s");
    EXPECT_EQ(v.heading, "Uploading originals ZIP");
}

// Runs its cases in a plain loop inside one test, so each check appends the case name; without it
// a failure would not tell which case it came from.
TEST(GalleryTransferViews, statusDetailsAndButtons) {
    struct Case {
        const char* name;
        std::function<void(KWGalleryPanelState&)> setup;
        std::string detail;
        bool details;
        std::string pause;
    };
    for (const Case& c : std::vector<Case>{
             {"connecting", [](auto& s) { s.uploading = true; }, "Connecting securely\u2026", false, "Pause"},
             {"phase",
              [](auto& s) {
                  s.uploading = true;
                  // A phase text from the upload replaces the "Connecting securely…" fallback that
                  // the case above expects when there is none.
                  s.uploadPhase = "Checking photos";
              },
              "Checking photos", false, "Pause"},
             {"failed", [](auto& s) { s.draft.setDeliveryState("failed"); }, "Upload failed. Your files are saved.", true,
              "Resume"},
             {"failedWithError",
              [](auto& s) {
                  s.draft.setDeliveryState("failed");
                  // A stored delivery error replaces the general failure text, yet the details
                  // button and "Resume" stay the same as for a failure without one.
                  s.draft.setDeliveryError("Storage is full.");
              },
              "Storage is full.", true, "Resume"},
             {"paused", [](auto& s) { s.draft.setDeliveryState("paused"); },
              "Your progress is saved. Resume when you\u2019re ready.", false, "Resume"},
         }) {
        // A new state for each case is needed because the call writes progress into it; a shared
        // one would also carry over the previous case's flags and delivery state.
        KWGalleryPanelState state = ready(KWGalleryStepReviewUpload);
        c.setup(state);
        const KWGalleryTransferViews v = KWGalleryUpdateTransferViews(state, bytes);
        EXPECT_EQ(v.statusDetail, c.detail) << c.name;
        // The details button is expected for the two failed cases and not for a paused or running
        // upload. The pause or resume button is shown in all of them, with just its title
        // changing.
        EXPECT_EQ(v.detailsButtonShown, c.details) << c.name;
        EXPECT_TRUE(v.pauseResumeShown) << c.name;
        EXPECT_EQ(v.pauseResumeTitle, c.pause) << c.name;
    }
}

// During a discard there is nothing to pause or inspect, so both buttons are hidden and the
// overall bar runs without a fraction, as no amount of removal work is known.
TEST(GalleryTransferViews, discardingShowsOnlyTheOverallBar) {
    KWGalleryPanelState state = ready(KWGalleryStepReviewUpload);
    state.discardWhenStopped = true;
    KWGalleryTransferViews v = KWGalleryUpdateTransferViews(state, bytes);
    EXPECT_TRUE(v.discarding);
    EXPECT_TRUE(v.overallIndeterminate);
    EXPECT_FALSE(v.pauseResumeShown);
    EXPECT_FALSE(v.detailsButtonShown);
    EXPECT_EQ(v.heading, "Cancelling gallery");
    EXPECT_EQ(v.statusDetail, "Stopping the upload and removing its files from gallery storage. Your original photos "
                              "on this computer are kept.");
    // Set on the same state, so the discard is still requested. The error stops the moving bar,
    // which would otherwise suggest that removal is still running, and takes over the status text.
    state.cancellationError = "Server removal could not be confirmed.";
    v = KWGalleryUpdateTransferViews(state, bytes);
    EXPECT_FALSE(v.overallIndeterminate);
    EXPECT_EQ(v.statusDetail, "Server removal could not be confirmed.");
}

}  // namespace
