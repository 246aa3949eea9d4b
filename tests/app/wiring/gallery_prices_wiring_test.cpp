// The account, Print Prices and First-Print Gift pages end to end: "Share with Client" from the
// real window against the local gallery service, the account connected from the settings page
// with its default markup saved, every size re-priced by a markup preset, and a gift chosen on
// its card and shown on the coupon.

#include "tests/app/wiring/browser_wiring_fixture.h"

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
#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <future>

namespace wiring {
namespace {

// Plays the browser of a sign-in: approves on the service's consent page and follows the
// redirect back to the application's loopback callback.
class ConsentingBrowser final : public KWGallerySignInPresenter {
public:
    explicit ConsentingBrowser(std::string origin) : origin_(std::move(origin)) {}
    // The background task reads origin_ through this, so the object must outlive it. A future that
    // was never given a task is not valid, and waiting on one is undefined, hence the check for a
    // browser that was never asked to sign in.
    ~ConsentingBrowser() override {
        if (page_.valid()) page_.wait();
    }
    void signIn(const std::string& url, const std::string&, bool, KWGalleryWindow, std::function<void()>) override {
        // Everything after the '?' becomes the form body: "/authorize?state=x" gives
        // "state=x&decision=approve". Without a '?' find returns npos, npos + 1 wraps to 0, and
        // the whole url is used.
        const std::string form = url.substr(url.find('?') + 1) + "&decision=approve";
        // The requests run on another thread, so signIn returns at once and the test can keep its
        // event loop turning. The form is captured by value because it is local to this call. A
        // second sign-in assigns over page_, which first waits for an earlier task still running.
        page_ = std::async(std::launch::async, [this, form] {
            const std::string location = send(origin_ + "/oauth/authorize", &form);
            if (!location.empty()) send(location, nullptr);
        });
    }
    void finishAuthentication() override {}

private:
    // One request; answers the Location header (empty without one).
    static std::string send(const std::string& url, const std::string* form) {
        CURL* easy = curl_easy_init();
        std::string headers;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
        // libcurl keeps only the pointer, so the form has to live until curl_easy_perform returns.
        // With a null form the request stays a GET, which is how the redirect is followed.
        if (form) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form->c_str());
        // Returning less than size * count would abort the transfer. The unary plus turns the
        // lambda into a plain function pointer, which the variadic curl_easy_setopt needs.
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
        // Drops the body, which libcurl would otherwise write to standard output.
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        // libcurl does not follow redirects unless told to, so the Location header can be read
        // here and requested as a separate step by signIn.
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        // The marker is 10 characters long: found at 20 with the line end at 45, the value starts
        // at 30 and runs for 45 - 20 - 10 = 15 characters.
        const std::size_t at = headers.find("Location: ");
        return at == std::string::npos ? std::string() : headers.substr(at + 10, headers.find("\r\n", at) - at - 10);
    }

    std::string origin_;
    std::future<void> page_;
};

// Member order matters here: local_ and browser_ take the origin from service_, so they are
// declared after it and built once it exists.
class GalleryPricesWiringTest : public BrowserWiringTest {
protected:
    kw_test::LocalGalleryService service_{temp_.path() + "/service"};
    ScopedEnvironment local_{KWGalleryLocalURLVariable, service_.origin()};
    ScopedEnvironment work_{KWGalleryWorkRootVariable, temp_.path() + "/work"};
    // Holds what setStandard returned in SetUp, so that TearDown can hand it back and the
    // process-wide defaults do not stay on this test's own.
    std::shared_ptr<kw::Defaults> standard_;
    std::shared_ptr<ConsentingBrowser> browser_ = std::make_shared<ConsentingBrowser>(service_.origin());

    void SetUp() override {
        BrowserWiringTest::SetUp();
        ASSERT_TRUE(service_.running()) << "the local gallery service did not start";
        fs::create_directories(temp_.path() + "/work");
        standard_ = kw::Defaults::setStandard(defaults_);
    }
    void TearDown() override {
        BrowserWiringTest::TearDown();
        kw::Defaults::setStandard(standard_);
    }
    // Keeps the event loop running while it polls, up to 30 seconds, and answers false when the
    // condition never came true.
    static bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 30000); }
};

TEST_F(GalleryPricesWiringTest, theAccountsMarkupPricesEverySizeAndAGiftIsChosen) {
    makeFolder("shoot", 4);
    launch(root_ + "/shoot", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(4));
    // Has to be in place before the settings page is shown, since that alone starts the first
    // sign-in.
    KWGalleryAccount::shared().setSignInPresenter(browser_);
    controller_->window()->show();
    shareSelection({1, 3});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    ASSERT_EQ(KWGalleryPanel::activeWindow(), panel.window());
    KWGalleryPanelState& state = panel.state();

    // The settings page connects the account through the sign-in page, then saves a markup.
    panel.showSettings();
    auto* settings = dynamic_cast<KWGallerySettingsPage*>(panel.stepContent(KWGalleryStepSettings));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitFor([&] { return !state.signingIn; }));
    ASSERT_TRUE(state.accountProfileKnown) << state.settingsStatus;
    EXPECT_TRUE(settings->settingsView()->isVisible());
    EXPECT_EQ(settings->accountButton()->text(), QStringLiteral("Refresh Account"));
    QTest::mouseClick(settings->accountButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !state.signingIn; }));
    EXPECT_EQ(settings->markupField()->text(), QStringLiteral("100.00"));
    // Selects the old "100.00" so that the typed "80" replaces it instead of being inserted beside
    // it.
    settings->markupField()->selectAll();
    QTest::keyClicks(settings->markupField(), QStringLiteral("80"));
    panel.saveSettings();
    ASSERT_TRUE(waitFor([&] { return state.step != KWGalleryStepSettings; }));
    // A basis point is a hundredth of a percent, so 80 % is stored as 8000.
    EXPECT_EQ(state.settingsPricebook["markup_basis_points"], 8000);

    // Print Prices: the price book's markup prices every size; a preset re-prices them all.
    panel.showGalleryPrices();
    auto* prices = dynamic_cast<KWGalleryPrintPricesStep*>(panel.stepContent(KWGalleryStepPrintPrices));
    ASSERT_NE(prices, nullptr);
    ASSERT_TRUE(waitFor([&] { return !state.loadingGalleryPrices; }));
    ASSERT_TRUE(state.isPartner);
    EXPECT_EQ(state.draft.galleryMarkup(), 8000);
    EXPECT_EQ(prices->markupField()->text(), QStringLiteral("80"));
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    ASSERT_EQ(prices->priceInputsBySize().size(), rows.size());
    for (const KWGalleryProductRow& row : rows)
        EXPECT_EQ(prices->priceInputsBySize().at(row.sizeKey)->text().toStdString(),
                  KWGalleryPriceInputText(KWGalleryMarkupRetailMinor(row.baseMinor, 8000, true)));
    QTest::mouseClick(prices->bulkPresetButtons()[1], Qt::LeftButton);  // +75 %
    EXPECT_EQ(panel.statusLabel()->text(), QStringLiteral("+75% applied to all prices."));
    for (const KWGalleryProductRow& row : rows)
        EXPECT_EQ(prices->priceInputsBySize().at(row.sizeKey)->text().toStdString(),
                  KWGalleryPriceInputText(KWGalleryMarkupRetailMinor(row.baseMinor, 7500, true)))
            << row.sizeKey;
    // A literal price, independent of the pricing functions that the loops above also use for
    // their expected values.
    EXPECT_EQ(prices->priceInputsBySize().at("760x560")->text(), QStringLiteral("149"));

    // First-Print Gift: a preset card and a validity button; the coupon shows both.
    state.step = KWGalleryStepFirstPrintGift;
    panel.refresh();
    auto* gift = dynamic_cast<KWGalleryGiftStep*>(panel.stepContent(KWGalleryStepFirstPrintGift));
    ASSERT_NE(gift, nullptr);
    QTest::mousePress(gift->giftPresetCards()[0], Qt::LeftButton);
    QTest::mouseClick(gift->giftDayButtons()[0], Qt::LeftButton);
    // The draft keeps the credit in minor units: 2000 is the 20 euros on the coupon.
    EXPECT_EQ(state.draft.printCreditMinor(), 2000);
    EXPECT_EQ(state.draft.printCreditDays(), 7);
    EXPECT_EQ(gift->couponCard()->amountEUR(), 20);
    EXPECT_EQ(gift->couponCard()->validDays(), 7);
    EXPECT_EQ(gift->exampleValues()[1]->text(), QString::fromUtf8("129 \u20AC")) << "149 € less the gift";
    // Every change is in the draft's file.
    ASSERT_FALSE(state.draft.directory().empty());
    // Reads the draft back from disk, with no explicit save before it, so the values checked
    // cannot come from the draft in memory. The markup is the preset's 7500, no longer the
    // account's 8000.
    auto saved = KWGalleryDraft::openDirectory(state.draft.directory());
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(saved.value().printCreditMinor(), 2000);
    EXPECT_EQ(saved.value().galleryMarkup(), 7500);
    panel.window()->close();
}

}  // namespace
}  // namespace wiring
