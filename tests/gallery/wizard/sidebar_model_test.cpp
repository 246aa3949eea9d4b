/*
 * Checks the texts and marks that the wizard's sidebar, eyebrow, help and window title derive from
 * a panel state. Each test starts from a default state, changes a few fields and compares the
 * resulting strings, so the defaults themselves are part of what is tested. A table covers the
 * one-line summary of each step, and separate tests cover ranking, completed rows and the help for
 * print prices. Step tags, row positions and displayed numbers are three different things here:
 * the review step has tag 2, row index 4 and number 5.
 */
#include "gallery/wizard/KWGallerySidebarModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using json = nlohmann::json;
using A = KWGalleryStepAvailability;

// Makes n assets that have only a source path, since the summaries under test count the photos and
// need no ids or sizes.
json photos(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"source", "/p/" + std::to_string(i) + ".jpg"}});
    return list;
}

struct SummaryCase {
    // Also serves as the test's name in the output, so it must be unique and made of letters and
    // digits.
    const char* name;
    // The step's tag, not the number the user sees.
    int tag;
    // Gets a fresh default state and sets only what the case is about.
    std::function<void(KWGalleryPanelState&)> setup;
    std::string summary;
};

class GallerySidebarSummary : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(GallerySidebarSummary, table) {
    KWGalleryPanelState state;
    GetParam().setup(state);
    EXPECT_EQ(KWGallerySidebarSummary(state, GetParam().tag), GetParam().summary);
}

// For cases that check what an untouched state says.
auto none = [](KWGalleryPanelState&) {};

// Grouped by tag. For photos, an active filter switches the text to "kept of total", unless there
// are no photos at all. For the gift and the featured print, switching sales off skips the step,
// and an account that can't use it sees "Partner feature".
INSTANTIATE_TEST_SUITE_P(
    Cases, GallerySidebarSummary,
    ::testing::Values(
        SummaryCase{"onePhoto", 0, [](auto& s) { s.draft.setAssets(photos(1)); }, "1 photo"},
        SummaryCase{"noPhotos", 0, none, "0 photos"},
        SummaryCase{"starFilterKeeps12Of80", 0,
                    [](auto& s) {
                        // The source list holds everything before filtering and the draft holds
                        // what passed, which gives 12 of 80.
                        s.sourceAssets = photos(80);
                        s.draft.setAssets(photos(12));
                        s.filterStars = 3;
                    },
                    "12 of 80 photos"},
        SummaryCase{"pickFilterWithoutSources", 0,
                    [](auto& s) {
                        // With no source list to count, the total falls back to the draft's own 4
                        // photos, so it is never smaller than the number kept.
                        s.draft.setAssets(photos(4));
                        s.filterPickedOnly = true;
                    },
                    "4 of 4 photos"},
        SummaryCase{"unratedOnlyFilter", 0,
                    [](auto& s) {
                        // A negative star value counts as an active filter too; a test for values
                        // above zero would lose the "of 5".
                        s.sourceAssets = photos(5);
                        s.draft.setAssets(photos(2));
                        s.filterStars = -1;
                    },
                    "2 of 5 photos"},
        SummaryCase{"filterWithNothingAtAll", 0, [](auto& s) { s.filterStars = 2; }, "0 photos"},
        SummaryCase{"clientProtected", 1, [](auto& s) { s.draft.setTitle(" Ana & Tom "); }, "Ana & Tom \u00b7 Password"},
        SummaryCase{"clientOpen", 1,
                    [](auto& s) {
                        // Protection is on by default, so the open-link text needs the flag
                        // cleared explicitly.
                        s.draft.setTitle("Ana");
                        s.draft.setPasswordProtected(false);
                    },
                    "Ana \u00b7 Open link"},
        SummaryCase{"clientEmpty", 1, [](auto& s) { s.draft.setTitle("  "); }, "Not filled in yet"},
        SummaryCase{"reviewNotUploaded", 2, none, "Not uploaded yet"},
        SummaryCase{"reviewUploading", 2, [](auto& s) { s.preparing = true; }, "Uploading\u2026"},
        SummaryCase{"reviewPaused", 2, [](auto& s) { s.draft.setDeliveryState("paused"); }, "Paused"},
        SummaryCase{"reviewFailed", 2, [](auto& s) { s.draft.setDeliveryState("failed"); }, "Needs attention"},
        SummaryCase{"reviewLive", 2, [](auto& s) { s.publishedURL = "https://g.example/a"; }, "Live \u2713"},
        SummaryCase{"pricesOff", 4, [](auto& s) { s.draft.setSalesEnabled(false); }, "Print sales off"},
        SummaryCase{"pricesFromBuiltIn", 4, none, "From 139 \u20ac"},
        SummaryCase{"pricesFromWholeEuros", 4,
                    [](auto& s) {
                        // One own price of 4900 lies below the built-in lowest of 139 €, so it
                        // becomes the "From" price.
                        s.isPartner = true;
                        s.draft.productPrices()["540x390"] = 4900;
                    },
                    "From 49 \u20ac"},
        SummaryCase{"pricesFromCents", 4,
                    [](auto& s) {
                        // Prices keep their cents, unlike the gift below, where 2550 is cut to 25
                        // €.
                        s.isPartner = true;
                        s.draft.productPrices()["540x390"] = 4950;
                    },
                    "From 49.50 \u20ac"},
        SummaryCase{"messageNotSent", 5, none, "Not sent yet"},
        SummaryCase{"messageSent", 5, [](auto& s) { s.sentActionLog = {"a", "b"}; }, "Sent \u2713 (2)"},
        SummaryCase{"giftSalesOff", 7, [](auto& s) { s.draft.setSalesEnabled(false); }, "Skipped \u2014 no prints"},
        SummaryCase{"giftNonPartner", 7, [](auto& s) { s.accountProfileKnown = true; }, "Partner feature"},
        SummaryCase{"giftNone", 7, [](auto& s) { s.draft.setPrintCreditMinor(0); }, "No gift"},
        SummaryCase{"gift2550For7Days", 7,
                    [](auto& s) {
                        s.draft.setPrintCreditMinor(2550);
                        s.draft.setPrintCreditDays(7);
                    },
                    "25 \u20ac \u00b7 7 d."},
        SummaryCase{"giftDaysZeroReadFourteen", 7, [](auto& s) { s.draft.setPrintCreditDays(0); },
                    "30 \u20ac \u00b7 14 d."},
        SummaryCase{"featuredSalesOff", 8, [](auto& s) { s.draft.setSalesEnabled(false); }, "Skipped \u2014 no prints"},
        SummaryCase{"featuredDevice", 8, [](auto& s) { s.isInternalDevice = true; }, "Partner feature"},
        SummaryCase{"featuredDefaultLabel", 8, [](auto& s) { s.offerSelectedFrameColor = "oak"; },
                    "76 \u00d7 56 cm \u00b7 oak"},
        SummaryCase{"featuredFrameMissing", 8,
                    [](auto& s) {
                        // The size key is in millimetres and the label in centimetres, so 1060
                        // reads 106. An empty frame colour falls back to black.
                        s.offerSelectedSizeKey = "1060x1060";
                        s.offerSelectedFrameColor.clear();
                    },
                    "106 \u00d7 106 cm \u00b7 black"},
        SummaryCase{"settingsNone", 3, none, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The optional callback replaces only the size part of the text. It returns the sides the other
// way round from the built-in "76 × 56", which proves that its result is used; the unit and the
// frame are still added after it.
TEST(GallerySidebar, theFeaturedPrintsLabelComesFromTheOfferSizing) {
    KWGalleryPanelState state;
    EXPECT_EQ(KWGallerySidebarSummary(state, 8, [] { return std::string("56 \u00d7 76"); }), "56 \u00d7 76 cm \u00b7 black");
}

// When photos are added to an existing gallery, some steps don't apply. The eyebrow counts only
// the steps that remain, while the sidebar keeps all seven rows with their usual numbers, so
// review is second of four and still number 5.
TEST(GallerySidebar, appendModeRanksReviewSecondOfFourButKeepsItsNumber) {
    KWGalleryPanelState state;
    state.draft.setTargetGalleryID("gallery_1");
    state.step = KWGalleryStepReviewUpload;
    EXPECT_EQ(KWGalleryEyebrow(state), "Step 2 of 4 \u00b7 Publish");
    const auto infos = KWGallerySidebarInfos(state);
    ASSERT_EQ(infos.size(), 7u) << "skipped steps stay listed, dimmed";
    // Rows follow the order of the wizard, not of the tags, which is why tag 2 sits at index 4.
    EXPECT_EQ(infos[4].stepTag, 2);
    EXPECT_EQ(infos[4].displayNumber, 5);
    EXPECT_TRUE(infos[4].current);
    EXPECT_EQ(infos[1].availability, A::skipped);
    // The help names the message step by its place in this gallery's steps.
    EXPECT_EQ(KWGalleryHelpFor(state).bullets[2], "After upload the gallery is live, but nothing is sent until Step 4.");
    // Clearing the target brings the skipped steps back: the same review step is now fifth of
    // seven, and the message step named in the help moves from 4 to 7.
    state.draft.setTargetGalleryID("");
    EXPECT_EQ(KWGalleryHelpFor(state).bullets[2], "After upload the gallery is live, but nothing is sent until Step 7.");
    EXPECT_EQ(KWGalleryEyebrow(state), "Step 5 of 7 \u00b7 Publish");
}

// The settings page has no rank among the steps, so it is counted as the first. Turning sales off
// takes the gift and the featured print out of the count, which leaves the message step as the
// fifth of five.
TEST(GallerySidebar, eyebrowOfASkippedOrOutsideStepCountsFromOne) {
    KWGalleryPanelState state;
    state.step = KWGalleryStepSettings;
    EXPECT_EQ(KWGalleryEyebrow(state), "Step 1 of 7 \u00b7 Prepare");
    state.step = KWGalleryStepMessageSend;
    state.draft.setSalesEnabled(false);
    EXPECT_EQ(KWGalleryEyebrow(state), "Step 5 of 5 \u00b7 Client offer");
}

TEST(GallerySidebar, completedRows) {
    KWGalleryPanelState state;
    state.step = KWGalleryStepReviewUpload;
    // Reads the state by reference at each call and turns the rows into one character each: C for
    // the current row, v for a completed one and a dot for the rest. Being current wins over being
    // completed.
    auto completed = [&] {
        std::string marks;
        for (const auto& info : KWGallerySidebarInfos(state)) marks += info.current ? 'C' : info.completed ? 'v' : '.';
        return marks;
    };
    EXPECT_EQ(completed(), "vvvvC..") << "open rows before the current one";
    // A logged send completes the message row although it lies after the current one.
    state.sentActionLog = {"x"};
    EXPECT_EQ(completed(), "vvvvC.v");
    state.sentActionLog.clear();
    state.publishedURL = "https://g.example/a";
    state.step = KWGalleryStepMessageSend;
    EXPECT_EQ(completed(), "vvvvvvC") << "closed rows carry the check; Review is live";
    // Going back one step takes the mark from the message row, since nothing was sent, while the
    // rows before the current one keep theirs.
    state.step = KWGalleryStepFeaturedPrint;
    EXPECT_EQ(completed(), "vvvvvC.");
    state.step = KWGalleryStepClientAccess;
    // The link goes first, because a live gallery would otherwise still give the review row its
    // check.
    state.publishedURL.clear();
    state.draft.setSalesEnabled(false);
    EXPECT_EQ(completed(), "vC.....") << "a skipped row before the current one is not completed";
}

// The title and first line depend on whether there is a profit to show. An internal device needs
// only an amount, while a known account that is not a partner needs an order as well.
TEST(GallerySidebar, printPricesHelpByAccount) {
    struct Case {
        const char* name;
        std::function<void(KWGalleryPanelState&)> setup;
        std::string title;
        std::string first;
    };
    for (const Case& c : std::vector<Case>{
             {"unknownProfile", [](auto&) {}, "How you earn", "Velmor Gallery prints, frames and ships. You set the retail price."},
             {"partner",
              [](auto& s) {
                  s.accountProfileKnown = true;
                  s.isPartner = true;
              },
              "How you earn", "Velmor Gallery prints, frames and ships. You set the retail price."},
             {"deviceNoProfit", [](auto& s) { s.isInternalDevice = true; }, "Print sales",
              "Framed prints are sold and delivered directly by Velmor Gallery."},
             {"deviceLatestProfit",
              [](auto& s) {
                  // With both amounts present the latest profit wins, so 4950 is shown as +49.50 €
                  // and 9000 is ignored.
                  s.isInternalDevice = true;
                  s.directSalesOpportunity = {{"latest_profit_minor", 4950}, {"potential_profit_minor", 9000}};
              },
              "Client ordered a print!", "As a partner you will earn +49.50 \u20ac on your next order like this."},
             {"devicePotentialProfit",
              [](auto& s) {
                  // A latest profit that is not a number is passed over for the potential one:
                  // 9000 reads +90 €.
                  s.isInternalDevice = true;
                  s.directSalesOpportunity = {{"latest_profit_minor", "x"}, {"potential_profit_minor", 9000}};
              },
              "Client ordered a print!", "As a partner you will earn +90 \u20ac on your next order like this."},
             {"nonPartnerNoOrders",
              [](auto& s) {
                  // An amount without an order count is not enough for this account, so it gets
                  // the general text.
                  s.accountProfileKnown = true;
                  s.directSalesOpportunity = {{"latest_profit_minor", 4900}};
              },
              "How you earn", "Velmor Gallery prints, frames and ships. You set the retail price."},
             {"nonPartnerOrdered",
              [](auto& s) {
                  // Two orders unlock the offer. A latest profit of 0 is passed over like a
                  // missing one, so the potential 4900 gives +49 €.
                  s.accountProfileKnown = true;
                  s.directSalesOpportunity = {{"orders_count", 2}, {"latest_profit_minor", 0}, {"potential_profit_minor", 4900}};
              },
              "Client ordered a print!", "As a partner you will earn +49 \u20ac on your next order like this."},
         }) {
        KWGalleryPanelState state;
        state.step = KWGalleryStepPrintPrices;
        c.setup(state);
        const KWGalleryHelp help = KWGalleryHelpFor(state);
        EXPECT_EQ(help.title, c.title) << c.name;
        // Fatal, because the next line indexes the list.
        ASSERT_EQ(help.bullets.size(), 3u) << c.name;
        EXPECT_EQ(help.bullets[0], c.first) << c.name;
        // The wizard is shared between platforms, so its help must not name one of them.
        for (const std::string& bullet : help.bullets) EXPECT_EQ(bullet.find("Mac"), std::string::npos) << bullet;
    }
}

// Of the two steps tried, only the settings page uses the compact layout. An empty gallery title
// must leave no dangling dash in the window title.
TEST(GallerySidebar, layoutAndWindowTitle) {
    KWGalleryPanelState state;
    EXPECT_FALSE(KWGalleryCompactLayout(state));
    state.step = KWGalleryStepSettings;
    EXPECT_TRUE(KWGalleryCompactLayout(state));
    state.draft.setTitle("");
    EXPECT_EQ(KWGalleryWindowTitle(state), "Share with Client");
    state.draft.setTitle("Ana & Tom");
    EXPECT_EQ(KWGalleryWindowTitle(state), "Share with Client \u2014 Ana & Tom");
}

}  // namespace
