// The settings page, the Print Prices step and the First-Print Gift step of the shared wizard
// against the local gallery service: the device account's Terms, signing in from the settings
// page, the default markup saved on the price book, every size re-priced by a bulk markup,
// reloads debounced and stale replies dropped, the gift, the service's errors shown; and the
// coupon and the Terms card checked by sampling pixels of offscreen renders.

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/KWGalleryPriceModel.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "gallery/wizard/widgets/KWGalleryGiftCoupon.h"
#include "gallery/wizard/widgets/KWGalleryGiftStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPrintPricesStep.h"
#include "gallery/wizard/widgets/KWGallerySettingsPage.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

using nlohmann::json;

// Sends one request and returns the raw response headers: a POST when a form is given, otherwise a
// GET. Redirects are not followed, since libcurl leaves that off by default, so the caller can
// read the target from location. It is set to an empty string when the reply names none, and may
// be null when the caller doesn't need it.
std::string curlPost(const std::string& url, const std::string& form, std::string* location) {
    CURL* easy = curl_easy_init();
    std::string headers;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps a proxy configured in the environment from catching requests meant for the loopback
    // service.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    // Setting the fields is what turns the request into a POST. libcurl keeps the pointer without
    // copying the text, so form has to live until the transfer is done, as it does here.
    if (!form.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form.c_str());
    // The plus sign turns the lambda into a plain function pointer, which a variadic call needs.
    // The callback must report all bytes as handled, or libcurl aborts the transfer.
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
    // Drops the body. Without a write callback libcurl would print it to the test's output.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (location) {
        // The value starts 10 characters after the match, the length of "Location: ", and ends
        // before the line break.
        const std::size_t at = headers.find("Location: ");
        *location = at == std::string::npos ? std::string() : headers.substr(at + 10, headers.find("\r\n", at) - at - 10);
    }
    return headers;
}

// Plays the browser of a sign-in: approves on the service's consent page and follows the
// redirect to the loopback callback.
class ApprovingBrowser final : public KWGallerySignInPresenter {
public:
    explicit ApprovingBrowser(std::string origin) : origin_(std::move(origin)) {}
    // The page's thread uses this object's origin, so the object may not go away while the thread
    // runs.
    ~ApprovingBrowser() override { wait(); }
    // Returns at once and plays the page on another thread. The test's thread stays free to run
    // the event loop while the sign-in waits for its callback.
    void signIn(const std::string& url, const std::string&, bool, KWGalleryWindow, std::function<void()>) override {
        ++shown;
        // The consent page is skipped: the query of the sign-in address is sent back as the form,
        // with the approval added to it.
        const std::string form = url.substr(url.find('?') + 1) + "&decision=approve";
        page_ = std::async(std::launch::async, [this, form] {
            std::string location;
            curlPost(origin_ + "/oauth/authorize", form, &location);
            // An empty form makes this a GET, as a browser would do on a redirect. The answer
            // needs no further step, so no location is asked for.
            if (!location.empty()) curlPost(location, "", nullptr);
        });
    }
    void finishAuthentication() override {}
    void wait() {
        // The future is invalid until the first sign-in, and waiting on an invalid one is
        // undefined behaviour.
        if (page_.valid()) page_.wait();
    }
    std::atomic<int> shown{0};

private:
    std::string origin_;
    std::future<void> page_;
};

// ---- Drawing ------------------------------------------------------------------------------

QImage render(QWidget* widget) {
    // One image pixel per widget unit, so the coordinates sampled in the tests are widget
    // coordinates.
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    // Dark grey stands for the page behind the widget. The coupon test looks for this same colour
    // where the notches leave the card open.
    image.fill(QColor(0x1E, 0x1E, 0x1E));
    widget->render(&image);
    return image;
}

// Sum of the differences of the three channels, from 0 for equal colours to 765 for black against
// white. Alpha is not compared.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// One service and one sign-in for the suite: the account is the process's own.
class GalleryAccountPages : public testing::Test {
protected:
    static inline kw_test::TempFolder* temp = nullptr;
    static inline kw_test::LocalGalleryService* service = nullptr;
    static inline ScopedEnvironment* local = nullptr;
    static inline std::shared_ptr<ApprovingBrowser> browser;

    static void SetUpTestSuite() {
        temp = new kw_test::TempFolder;
        service = new kw_test::LocalGalleryService(temp->path() + "/service");
        // Directs the gallery code to the local service, and has to happen before any test makes a
        // call.
        local = new ScopedEnvironment(KWGalleryLocalURLVariable, service->origin());
        browser = std::make_shared<ApprovingBrowser>(service->origin());
        KWGalleryAccount::shared().setSignInPresenter(browser);
    }
    static void TearDownTestSuite() {
        // The browser's thread may still be talking to the service, so it is waited for before the
        // service is deleted.
        browser->wait();
        // Reverse order of creation. The service works in a folder inside temp, so it has to be
        // gone before that folder is.
        delete local;
        delete service;
        delete temp;
    }

    void SetUp() override {
        // Fatal here means the test body is skipped, which spares each test a long wait for a
        // service that isn't there.
        ASSERT_TRUE(service->running()) << "the local gallery service did not start";
        KWGalleryPanel& p = panel();
        // The panel is shared by the whole process, so its state is reset for every test. The
        // account's session is not reset and carries over from one test to the next.
        p.state() = KWGalleryPanelState();
        p.showWindow();
    }
    void TearDown() override {
        panel().window()->close();
        // Removes faults a test set but didn't use up, so that they can't hit a call of the next
        // test.
        service->call("DELETE", "/_control/faults");
    }

    static KWGalleryPanel& panel() { return KWGalleryPanel::shared(); }
    static KWGallerySettingsPage& settings() {
        return *dynamic_cast<KWGallerySettingsPage*>(panel().stepContent(KWGalleryStepSettings));
    }
    static KWGalleryPrintPricesStep& prices() {
        return *dynamic_cast<KWGalleryPrintPricesStep*>(panel().stepContent(KWGalleryStepPrintPrices));
    }
    static KWGalleryGiftStep& gift() {
        return *dynamic_cast<KWGalleryGiftStep*>(panel().stepContent(KWGalleryStepFirstPrintGift));
    }
    // Keeps the event loop running while it polls, for up to 30 seconds, and returns false on
    // timeout. Replies and timers are handled in that loop, so a plain sleep would never see the
    // condition change.
    static bool wait(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
    // Says only that loading has ended, not that it succeeded; a test that needs the price book
    // checks for it separately.
    static bool pricesLoaded() { return wait([] { return !panel().state().loadingGalleryPrices; }); }

    static void signIn() {
        // Both conditions are needed. The session survives between tests but the panel's state
        // doesn't, so a signed-in account still has to go through the settings page once for the
        // state to learn that it is a partner.
        if (KWGalleryAccount::shared().hasPartnerSession() && panel().state().isPartner) return;
        panel().showSettings();
        ASSERT_TRUE(wait([] { return !panel().state().signingIn; }));
        ASSERT_TRUE(panel().state().accountProfileKnown) << panel().state().settingsStatus;
    }
};

// Has to run before any test that signs in, because it checks the account as the device first has
// it.
TEST_F(GalleryAccountPages, aDeviceAccountAcceptsTheTermsTheServiceNamesBeforeGoingOn) {
    service->settings({{"device_terms_required", true}, {"terms_version", "2027-01-05"}});
    KWGalleryPanelState& state = panel().state();
    panel().showGalleryPrices();
    ASSERT_EQ(state.step, KWGalleryStepPrintPrices);
    ASSERT_TRUE(pricesLoaded());
    ASSERT_TRUE(state.isInternalDevice) << "the suite starts before any sign-in";
    EXPECT_EQ(state.requiredTermsVersion, "2027-01-05");
    ASSERT_TRUE(prices().deviceTermsCard()->isVisible());
    // Samples the card's background, away from its text. Amber has clearly more red than blue, and
    // the margin of 8 keeps a neutral grey from passing.
    const QColor amber = render(prices().deviceTermsCard()).pixelColor(780, 35);
    EXPECT_GT(amber.red(), amber.blue() + 8) << amber.name().toStdString();
    // Not a partner: the service's client prices only, with the invitation and a sign-in.
    EXPECT_FALSE(prices().markupField()->isVisible());
    EXPECT_EQ(prices().clientPriceLabelsBySize().size(), 6u);
    EXPECT_TRUE(prices().partnerPromoLabel()->isVisible());
    EXPECT_TRUE(prices().signInButton()->isVisible());

    // Ticking the box turns the card green; a failed acceptance says why and stays.
    EXPECT_FALSE(state.termsCheckOn);
    prices().deviceTermsCheck()->click();
    EXPECT_TRUE(state.termsCheckOn);
    // The same spot as before, so only the change of the card's colour can turn the result.
    const QColor green = render(prices().deviceTermsCard()).pixelColor(780, 35);
    EXPECT_GT(green.green(), green.red() + 8) << green.name().toStdString();
    // Asks the step model for the next open step rather than naming one, so the test doesn't
    // depend on which steps this account may skip.
    const int next = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), KWGalleryStepPrintPrices, +1);
    // The count of 1 makes the first acceptance fail and lets the identical second call through.
    service->fault({{"kind", "status"}, {"status", 500}, {"path", "accept-terms"}, {"count", 1}});
    panel().acceptDeviceTermsAndMoveToStep(next);
    ASSERT_TRUE(wait([&] { return !state.acceptingTerms; }));
    EXPECT_EQ(state.step, KWGalleryStepPrintPrices);
    EXPECT_FALSE(panel().statusLabel()->text().isEmpty());
    EXPECT_TRUE(prices().deviceTermsCheck()->isChecked());

    panel().acceptDeviceTermsAndMoveToStep(next);
    ASSERT_TRUE(wait([&] { return !state.acceptingTerms; }));
    EXPECT_TRUE(state.deviceTermsAccepted);
    EXPECT_EQ(state.step, next);
    // The service refuses any other version, so one accepted call means the named one went.
    int accepted = 0;
    // Only replies with status 200 are counted, so the refused first try doesn't add to the sum.
    for (const auto& entry : service->requests())
        if (entry["path"] == "/api/v2/me/accept-terms" && entry["status"] == 200) ++accepted;
    EXPECT_EQ(accepted, 1);
}

TEST_F(GalleryAccountPages, theSettingsPageSignsInAndSavesTheDefaultMarkup) {
    signIn();
    KWGalleryPanelState& state = panel().state();
    EXPECT_EQ(state.step, KWGalleryStepSettings);
    EXPECT_TRUE(state.isPartner);
    EXPECT_EQ(settings().accountButton()->text(), QStringLiteral("Refresh Account"));
    EXPECT_EQ(settings().accountSubtitle()->text(), QString::fromUtf8("Local Studio \u00B7 Approved partner"));
    ASSERT_TRUE(settings().markupField()->isVisible());
    ASSERT_TRUE(settings().markupField()->isEnabled());
    const std::string before = settings().markupField()->text().toStdString();
    EXPECT_FALSE(before.empty());

    // A refused save shows the service's text and keeps the page with what was typed.
    service->fault({{"kind", "409"}, {"path", "price-book"}, {"count", 1}});
    // A decimal comma is typed on purpose: the text must survive the refused save exactly as
    // entered, not in a normalised form.
    settings().markupField()->setText(QStringLiteral("150,5"));
    panel().saveSettings();
    // The same flag marks a save in progress, so it clearing means that the service has answered.
    ASSERT_TRUE(wait([&] { return !state.signingIn; }));
    EXPECT_EQ(state.step, KWGalleryStepSettings);
    EXPECT_NE(state.settingsStatus, "");
    // Rules out the progress text, so that what remains in the status must be the outcome.
    EXPECT_NE(state.settingsStatus, "Saving your markup\xE2\x80\xA6");
    EXPECT_EQ(panel().statusLabel()->text().toStdString(), state.settingsStatus);
    EXPECT_EQ(settings().markupField()->text(), QStringLiteral("150,5"));

    // An invalid markup is refused without a call.
    const int puts = service->count("/api/v2/price-book", "PUT");
    // Just above the upper limit of 1000 percent. The status is checked without waiting, because
    // the refusal happens before any request is made.
    settings().markupField()->setText(QStringLiteral("1000.5"));
    panel().saveSettings();
    EXPECT_EQ(state.settingsStatus, "Enter a markup from 0 to 1000%.");
    EXPECT_EQ(service->count("/api/v2/price-book", "PUT"), puts);

    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    render(panel().window()).save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_settings_page.png"));
    settings().markupField()->setText(QStringLiteral(" 150,5 "));
    panel().saveSettings();
    ASSERT_TRUE(wait([&] { return state.step != KWGalleryStepSettings; }));
    // A percent is 100 basis points, so 150.5 % is stored as 15050. Spaces and the decimal comma
    // are accepted on the way in.
    EXPECT_EQ(state.settingsPricebook["markup_basis_points"], 15050);
    EXPECT_EQ(state.step, KWGalleryStepPhotos);
    // Saving again unchanged sends nothing.
    panel().showSettings();
    ASSERT_TRUE(wait([&] { return !state.signingIn; }));
    // Read back from the price book, the value is normalised: a point and two decimals in place of
    // the comma that was typed.
    EXPECT_EQ(settings().markupField()->text(), QStringLiteral("150.50"));
    const int saved = service->count("/api/v2/price-book", "PUT");
    panel().saveSettings();
    EXPECT_EQ(service->count("/api/v2/price-book", "PUT"), saved);
    EXPECT_EQ(state.step, KWGalleryStepPhotos);
}

TEST_F(GalleryAccountPages, aBulkMarkupRepricesEverySizeAndStaleRepliesAreDropped) {
    signIn();
    KWGalleryPanelState& state = panel().state();
    panel().showGalleryPrices();
    ASSERT_TRUE(pricesLoaded());
    ASSERT_FALSE(state.galleryPricebook.is_null());
    ASSERT_EQ(prices().priceInputsBySize().size(), 6u);
    ASSERT_TRUE(prices().markupField()->isVisible());

    // The base prices are taken once here, so that every expected price below can be worked out
    // from them whatever happens to the price book later.
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    for (int percent : {50, 150}) {
        prices().applyBulkPercentValue(percent, true);
        EXPECT_EQ(panel().statusLabel()->text(), QStringLiteral("+%1% applied to all prices.").arg(percent));
        EXPECT_EQ(prices().markupField()->text(), QString::number(percent));
        for (const KWGalleryProductRow& row : rows) {
            // Percent times 100 gives basis points: 50 becomes 5000. The expected price comes from
            // the price model itself, so this proves that every field is filled from its own row;
            // the fixed value after the loop checks the arithmetic.
            const std::int64_t expected = KWGalleryMarkupRetailMinor(row.baseMinor, percent * 100, true);
            EXPECT_EQ(prices().priceInputsBySize().at(row.sizeKey)->text().toStdString(), KWGalleryPriceInputText(expected))
                << row.sizeKey << " at +" << percent << "%";
        }
    }
    // 8500 at +150 %: 21250, rounded to nine.
    EXPECT_EQ(prices().priceInputsBySize().at("760x560")->text(), QStringLiteral("219"));

    // Quick successive markup edits without a price book fetch once, 0.25 s after the last,
    // with the markup typed last.
    state.galleryPricebook = nullptr;
    const int before = service->count("/api/v2/galleries/sales-preview");
    prices().markupField()->clear();
    // Types three separate characters, so the field changes to 1, 12 and 120 in quick succession.
    QTest::keyClicks(prices().markupField(), QStringLiteral("120"));
    // Loading is flagged at once and not when the delayed request starts, otherwise the wait below
    // would end before anything was fetched.
    EXPECT_TRUE(state.loadingGalleryPrices);
    EXPECT_EQ(state.draft.galleryMarkup(), 12000);
    ASSERT_TRUE(pricesLoaded());
    // Longer than the delay of 0.25 s, so a second request that was wrongly scheduled would have
    // been sent by the time of the count.
    QTest::qWait(400);
    EXPECT_EQ(service->count("/api/v2/galleries/sales-preview"), before + 1);
    EXPECT_EQ(service->requests().back()["query"], "markup_basis_points=12000&locale=en");
    for (const KWGalleryProductRow& row : rows)
        EXPECT_EQ(prices().priceInputsBySize().at(row.sizeKey)->text().toStdString(),
                  KWGalleryPriceInputText(KWGalleryMarkupRetailMinor(row.baseMinor, 12000, true)));

    // A typed price overrides its size only and clears the markup field.
    QLineEdit* memory = prices().priceInputsBySize().at("760x560");
    // Selecting the old price first makes the typed digits replace it instead of extending it.
    memory->selectAll();
    QTest::keyClicks(memory, QStringLiteral("99"));
    EXPECT_TRUE(prices().markupField()->text().isEmpty());
    EXPECT_FALSE(state.activeBulkPercent);
    // 99 € less the base price of 85 € leaves 14 €, yet the label is expected to read 11.57 €: the
    // profit is not the plain difference of the two.
    EXPECT_EQ(prices().profitLabelsBySize().at("760x560")->text(), QString::fromUtf8("+11.57 \u20AC"));

    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    render(panel().window()).save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_print_prices_partner.png"));
    // A reply that arrives after the user moved on is dropped.
    service->fault({{"kind", "slow"}, {"delay", 1}, {"path", "sales-preview"}, {"count", 1}});
    panel().retryGalleryPrices();
    // Moves on while the reply is still held back for a second, so it arrives for a step that is
    // no longer shown.
    state.step = KWGalleryStepPhotos;
    panel().refresh();
    // Half a second more than the delay, which gives the late reply time to arrive and be dropped
    // before the checks.
    QTest::qWait(1500);
    EXPECT_TRUE(state.galleryPricebook.is_null());
    EXPECT_TRUE(state.loadingGalleryPrices) << "the dropped reply changes nothing";
}

TEST_F(GalleryAccountPages, aGiftIsSetFromThePresetsAndShownOnTheCoupon) {
    signIn();
    KWGalleryPanelState& state = panel().state();
    panel().showGalleryPrices();
    ASSERT_TRUE(pricesLoaded());
    state.step = KWGalleryStepFirstPrintGift;
    panel().refresh();

    // A press alone selects a card; no release is needed. The card at index 3 is the one for 50 €,
    // stored as 5000.
    QTest::mousePress(gift().giftPresetCards()[3], Qt::LeftButton);
    EXPECT_EQ(state.draft.printCreditMinor(), 5000);
    EXPECT_TRUE(gift().giftPresetCards()[3]->selectedState());
    EXPECT_FALSE(gift().giftPresetCards()[2]->selectedState());
    EXPECT_EQ(gift().couponCard()->amountEUR(), 50);
    EXPECT_EQ(gift().couponCard()->studioName(), QStringLiteral("Local Studio"));
    // The example value at the chosen index is highlighted in green.
    EXPECT_EQ(gift().exampleValues()[3]->palette().color(QPalette::WindowText), QColor(48, 209, 88));
    gift().pickGiftDays(30);
    EXPECT_EQ(state.draft.printCreditDays(), 30);
    EXPECT_EQ(gift().couponCard()->validDays(), 30);

    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    render(panel().window()).save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_first_print_gift.png"));
    // Off is stored as an amount of 0 and not as a separate flag, so the coupon, the cards and the
    // example texts all have to follow from it.
    gift().giftEnabledCheck()->click();
    EXPECT_EQ(state.draft.printCreditMinor(), 0);
    EXPECT_FALSE(gift().couponCard()->enabledLook());
    EXPECT_FALSE(gift().giftPresetCards()[0]->isEnabled());
    EXPECT_EQ(gift().exampleSubs()[1]->text(), QStringLiteral("No gift"));
    gift().giftEnabledCheck()->click();
    // Switching the gift back on returns the amount chosen earlier, so that choice must be
    // remembered while the draft holds 0.
    EXPECT_EQ(state.draft.printCreditMinor(), 5000);
}

TEST(GalleryCouponCard, paperWhenOnGreyWhenOffWithNotchesAndDashes) {
    KWGalleryCouponCard coupon;
    // A fixed size, because all the sampled coordinates below refer to it.
    coupon.resize(276, 160);
    KWSetAppearance(&coupon, KWAppearance::dark);
    const QImage on = render(&coupon);
    // Paper between the texts, lighter at the upper left than at the lower right.
    const QColor upper = on.pixelColor(240, 20), lower = on.pixelColor(250, 125);
    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    on.save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_gift_coupon.png"));
    EXPECT_GT(upper.lightness(), 200) << upper.name().toStdString();
    EXPECT_GT(upper.red(), upper.blue() + 6) << "warm paper";
    EXPECT_GT(upper.lightness(), lower.lightness());
    // The notches show the page behind the card.
    EXPECT_LT(distance(on.pixelColor(3, 80), QColor(0x1E, 0x1E, 0x1E)), 12);
    EXPECT_LT(distance(on.pixelColor(272, 80), QColor(0x1E, 0x1E, 0x1E)), 12);
    // The amount is drawn in dark ink on the paper.
    int ink = 0;
    // Each dark pixel in the area of the amount adds one. More than 80 of the 3332 means that text
    // was drawn, without depending on the exact shape of the font.
    for (int x = 22; x < 120; ++x)
        for (int y = 40; y < 74; ++y) ink += on.pixelColor(x, y).lightness() < 90;
    EXPECT_GT(ink, 80);
    // The dashed line 36 points above the bottom: ink and paper alternate along it.
    int changes = 0;
    // Counts jumps between neighbouring pixels along one row. A solid or missing line would give
    // hardly any, while dashes give two each, one at either end.
    for (int x = 30; x < 240; ++x)
        changes += (distance(on.pixelColor(x, 123), on.pixelColor(x + 1, 123)) > 30);
    EXPECT_GT(changes, 20);

    coupon.setEnabledLook(false);
    const QImage off = render(&coupon);
    const QColor grey = off.pixelColor(240, 20);
    // Red and blue nearly equal means a neutral grey. The same spot was above 200 in lightness
    // with a warm tint while the gift was on.
    EXPECT_LT(std::abs(grey.red() - grey.blue()), 6) << "no warm tint while the gift is off";
    EXPECT_LT(grey.lightness(), 90);
}

}  // namespace
