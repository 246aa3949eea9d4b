// The commerce menu's items by account, and the framed-print order sheet against the local
// gallery service: one upload at a time, its progress, the order page, and its failures.

#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"
#include "gallery/wizard/widgets/KWGalleryOrderSheet.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWAlertSheet.h"
#include "ui/KWControls.h"

#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
// Milliseconds, as an upper limit for qWaitFor, which returns as soon as its condition holds. A
// passing test does not sit out the 20 seconds.
constexpr int kWait = 20000;

// Gives the titles as a user reads them, in menu order and without hidden actions. Qt writes a
// literal ampersand as "&&", so "Products && Prices" comes back as "Products & Prices".
QStringList visibleTitles(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        if (action->isVisible()) titles << action->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
    return titles;
}

// Seconds since the epoch on the system clock, with fractions, used to date the expiry of the test
// session.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A connection folder of the test's own: the commerce menu and the sheet read the one
// account of the process, which reads its saved session from there until it loads it.
class GalleryCommerce : public testing::Test {
protected:
    // Must stay above work_, which takes its path from this folder. Members are destroyed in
    // reverse order, so the folder also outlasts the environment setting that points into it.
    kw_test::TempFolder temp_;
    ScopedEnvironment work_{KWGalleryWorkRootVariable, temp_.path() + "/galleries"};
};

TEST_F(GalleryCommerce, theMenuShowsTheAccountsCommandsEachTimeItOpens) {
    // Both menus report into this one list, so it shows which actions ran and in what order.
    std::vector<std::string> asked;
    QMenu* submenu = KWGalleryCommerceSubmenu([&](const std::string& action) { asked.push_back(action); });
    KWPopUpButton* pullDown = KWGalleryCommerceMenu([&](const std::string& action) { asked.push_back(action); });
    EXPECT_EQ(submenu->title(), QStringLiteral("Velmor Gallery"));
    EXPECT_EQ(pullDown->displayedTitle(), QStringLiteral("Velmor Gallery"));
    EXPECT_EQ(pullDown->accessibleName(), QStringLiteral("Velmor Gallery"));
    ASSERT_NE(KWGalleryCommerceMenuOf(pullDown), nullptr);

    const QStringList guest = {QString::fromUtf8("My Galleries\u2026"), QString::fromUtf8("Order Framed Print\u2026"),
                               QString::fromUtf8("Apply as Partner\u2026"), QString::fromUtf8("Sign In\u2026")};
    const QStringList partner = {QString::fromUtf8("My Galleries\u2026"),      QString::fromUtf8("Order Framed Print\u2026"),
                                 QString::fromUtf8("Products & Prices\u2026"), QString::fromUtf8("Orders\u2026"),
                                 QString::fromUtf8("Finance\u2026"),           QString::fromUtf8("Account\u2026"),
                                 QString::fromUtf8("Gallery Settings\u2026"),  QString::fromUtf8("Sign Out\u2026")};
    const json session = {{"access_token", std::string(43, 'a')}, {"refresh_token", std::string(43, 'b')},
                          {"expires_at", wallSeconds() + 3600}};
    // Signing in and out while the menus are closed shows the next time they open.
    for (const bool signedIn : {false, true, false}) {
        // The session is written straight to the secret store and the menus are not told, so they
        // have to look at the account again when they open. The run goes guest, partner, guest,
        // and the last pass would catch partner items left visible after signing out.
        ASSERT_TRUE(KWGallerySecretSave("oauth", signedIn ? std::optional<std::string>(session.dump())
                                                          : std::optional<std::string>())
                        .ok());
        for (QMenu* menu : {submenu, KWGalleryCommerceMenuOf(pullDown)}) {
            // QMenu emits this signal just before it appears. Emitting it by hand runs the update
            // without opening a popup.
            emit menu->aboutToShow();
            EXPECT_EQ(visibleTitles(menu), signedIn ? partner : guest) << signedIn;
        }
    }
    for (QAction* action : submenu->actions()) EXPECT_TRUE(action->shortcut().isEmpty());

    // Controller items reach the controller with their action; the web panel answers its own.
    for (QAction* action : submenu->actions())
        if (action->text() == QString::fromUtf8("Order Framed Print\u2026") ||
            action->text() == QString::fromUtf8("Finance\u2026"))
            action->trigger();
    // The loop goes through the submenu alone, so there are two entries and not four, in menu
    // order. The last pass left the account signed out, so Finance is hidden at this point and its
    // action still reports when triggered.
    EXPECT_EQ(asked, (std::vector<std::string>{"orderGalleryPrint:", "openGalleryStatements:"}));
    // Neither menu was given a parent, so the test deletes both. Their callbacks refer to the
    // local list, which must still exist as long as they do.
    delete submenu;
    delete pullDown;
}

// ---- The order sheet -----------------------------------------------------------------------

class OrderSheet : public GalleryCommerce {
protected:
    // Prepares what an upload needs before a test starts one: a running local service, a signed-in
    // account, a window to attach sheets to and two photos on disk. The portal opener is replaced
    // by a recorder, so a finished order shows up in opened_ and opens no page.
    void SetUp() override {
        ASSERT_TRUE(service_.running());
        const json grant = service_.grant({{"user_id", "user_partner"}, {"scope", KWGalleryRequiredOAuthScopes}});
        ASSERT_TRUE(KWGalleryAccount::shared().saveTokens(grant, false).ok());
        KWOrderUploadSheet::setPortalOpener([this](const std::string& destination,
                                                   const std::map<std::string, std::string>& parameters,
                                                   const std::string& title, QWidget* parent) {
            // The partner page comes without an order, so a missing order_id is recorded as an
            // empty string. The count check keeps at() from throwing in that case.
            opened_.push_back({destination, parameters.count("order_id") ? parameters.at("order_id") : "", title});
            EXPECT_EQ(parent, &window_);
        });
        window_.resize(800, 600);
        window_.show();
        for (int i = 0; i < 2; ++i) {
            QImage image(QSize(320, 200), QImage::Format_RGB32);
            // Hues 0 and 40 make the two photos different pictures.
            image.fill(QColor::fromHsv(40 * i, 200, 200));
            const std::string path = temp_.path() + "/IMG_" + std::to_string(i) + ".jpg";
            ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG"));
            photos_.push_back(path);
        }
    }
    // An upload may still be running when a test ends, and it uses the window and the recorder,
    // which belong to this fixture. The order is therefore to let it finish, then dismiss any
    // sheet still attached, then drop the opener that captures this object.
    void TearDown() override {
        (void)QTest::qWaitFor([] { return KWOrderUploadSheet::active() == nullptr; }, kWait);
        if (QDialog* sheet = KWAttachedSheet(&window_)) KWEndSheet(sheet, KWModalResponse::cancel);
        KWOrderUploadSheet::setPortalOpener(nullptr);
    }

    // One call to the portal opener, reduced to the values the tests compare.
    struct Opened {
        std::string destination, orderID, title;
    };
    // Declared before local_, whose value is this service's origin. That setting points the
    // gallery code at the local service while the test runs.
    kw_test::LocalGalleryService service_{temp_.path() + "/service"};
    ScopedEnvironment local_{KWGalleryLocalURLVariable, service_.origin()};
    QWidget window_;
    std::vector<std::string> photos_;
    std::vector<Opened> opened_;
};

TEST_F(OrderSheet, uploadsOneOrderAtATimeAndOpensItsOrderPage) {
    KWOrderUploadSheet::startWithPaths(photos_, &window_, &window_);
    // Holding the pointer keeps the object alive after active() has let go of it, so its closed
    // sheet can still be asked about below.
    const std::shared_ptr<KWOrderUploadSheet> first = KWOrderUploadSheet::active();
    ASSERT_NE(first, nullptr);
    // The same active object shows that the second call started nothing. The single POST counted
    // at the end confirms it from the service's side.
    KWOrderUploadSheet::startWithPaths({photos_[0]}, &window_, &window_);
    EXPECT_EQ(KWOrderUploadSheet::active(), first) << "a second order waits for nobody: it is ignored";

    // The call to the portal is the sign that the upload finished. By then the sheet must be gone
    // and the active slot free for another order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_.empty(); }, kWait));
    EXPECT_EQ(KWOrderUploadSheet::active(), nullptr);
    EXPECT_EQ(first->sheet(), nullptr) << "the sheet closed";
    EXPECT_EQ(KWAttachedSheet(&window_), nullptr);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0].destination, "create_order");
    EXPECT_EQ(opened_[0].title, "Order Framed Print");
    const json drafts = service_.call("GET", "/_control/order-drafts")["drafts"];
    ASSERT_EQ(drafts.size(), 1u);
    // Compares the service's own record with the ID passed to the portal, so the page that opens
    // belongs to the draft just made. Two photos produce one draft.
    EXPECT_EQ(drafts[0]["id"], opened_[0].orderID);
    EXPECT_EQ(service_.count("/api/v2/order-drafts", "POST"), 1);
}

TEST_F(OrderSheet, progressIsIndeterminateUntilATotalIsKnownAndNeverOverfull) {
    {
        // Built directly instead of through startWithPaths, so the test can feed report() its own
        // numbers.
        const auto sheet = std::make_shared<KWOrderUploadSheet>(photos_, &window_, &window_);
        sheet->showSheet();
        ASSERT_NE(sheet->sheet(), nullptr);
        EXPECT_EQ(KWAttachedSheet(&window_), sheet->sheet());
        EXPECT_EQ(sheet->sheet()->size(), QSize(468, 168));
        EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Uploading Photos for Framed Print"));
        struct Report {
            std::uint64_t completed, total;
            const char* message;
            int maximum, value;
            const char* status;
            const char* bytes;
        };
        // The rows build on each other, because an empty message keeps the status already shown. A
        // total of 0 gives a maximum of 0, which Qt draws as a busy bar. With a total, the bar
        // runs to 1000: 1500 of 3000 gives 500, and 4000 of 3000 is held at 1000. The byte text is
        // not held back and reads "4 KB / 3 KB"; it also rounds 1500 to "2 KB".
        const std::vector<Report> reports = {
            {5, 0, "", 0, -1, "Preparing selected photographs\u2026", ""},
            {0, 0, "Uploading 1 of 2\u2026", 0, -1, "Uploading 1 of 2\u2026", ""},
            {1500, 3000, "", 1000, 500, "Uploading 1 of 2\u2026", "2 KB / 3 KB"},
            {4000, 3000, "Finishing\u2026", 1000, 1000, "Finishing\u2026", "4 KB / 3 KB"},
        };
        for (const Report& r : reports) {
            sheet->report(r.completed, r.total, r.message);
            EXPECT_EQ(sheet->progress()->maximum(), r.maximum) << r.completed;
            // A value of -1 marks the rows with a busy bar, where the position is not compared.
            if (r.value >= 0) EXPECT_EQ(sheet->progress()->value(), r.value);
            EXPECT_EQ(sheet->statusLabel()->text(), QString::fromUtf8(r.status));
            EXPECT_EQ(sheet->bytesLabel()->text(), QString::fromUtf8(r.bytes));
        }
        KWEndSheet(sheet->sheet(), KWModalResponse::cancel);
    }

    // Cancel during a real upload ends it without an alert or an order page.
    service_.fault({{"kind", "slow"}, {"delay", 3}, {"path", "^/api/v2/order-drafts$"}});
    KWOrderUploadSheet::startWithPaths(photos_, &window_, &window_);
    const std::shared_ptr<KWOrderUploadSheet> running = KWOrderUploadSheet::active();
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return running->sheet() != nullptr; }, kWait));
    QTest::mouseClick(running->sheet()->findChild<KWButton*>(QStringLiteral("KWOrderUploadCancel")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return KWOrderUploadSheet::active() == nullptr; }, kWait));
    // The checks below expect nothing to appear, so the event loop runs a little longer to give a
    // late alert or order page the chance to show itself.
    QTest::qWait(100);
    EXPECT_EQ(KWAttachedSheet(&window_), nullptr);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(OrderSheet, failuresExplainThemselvesAndRetryUploadsTheSamePhotosAgain) {
    // The buttons are listed in the order the test expects, and the first one is the one it
    // clicks.
    struct Case {
        const char* code;
        QString message;
        QStringList buttons;
    };
    const std::vector<Case> cases = {
        {"PARTNERSHIP_REQUIRED", QStringLiteral("Partner Approval Required"),
         {QString::fromUtf8("Open Partner Status\u2026"), QStringLiteral("Cancel")}},
        {"INVALID_REQUEST", QStringLiteral("Could not upload photos for your framed print order."),
         {QStringLiteral("Retry"), QStringLiteral("Cancel")}},
    };
    for (const Case& c : cases) {
        // Both cases answer with status 403, so the error code alone decides which alert appears.
        // The test relies on the fault being used up by one request, since the upload started by
        // Retry has to succeed.
        service_.fault({{"kind", "status"}, {"status", 403}, {"code", c.code}, {"path", "^/api/v2/order-drafts$"}});
        KWOrderUploadSheet::startWithPaths(photos_, &window_, &window_);
        QDialog* alert = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The upload's own sheet is attached to the window first. The wait therefore goes
                // on until the attached dialog has another name, which is the alert.
                alert = KWAttachedSheet(&window_);
                return alert && alert->objectName() != QStringLiteral("KWOrderUploadSheet");
            },
            kWait))
            << c.code;
        EXPECT_EQ(KWOrderUploadSheet::active(), nullptr);
        QStringList buttons;
        KWButton* first = nullptr;
        for (KWButton* button : alert->findChildren<KWButton*>()) {
            // The buttons are found in the reverse of the expected order, so each is put at the
            // front of the list.
            buttons.push_front(button->text());
            if (button->text() == c.buttons.front()) first = button;
        }
        EXPECT_EQ(buttons, c.buttons) << c.code;
        bool titled = false;
        // The message may be in any of the alert's labels, so one match among them is enough.
        for (QLabel* label : alert->findChildren<QLabel*>()) titled = titled || label->text() == c.message;
        EXPECT_TRUE(titled) << c.code;
        ASSERT_NE(first, nullptr);
        // The click opens the partner page in the first case and starts a new upload in the
        // second. That upload is still running when the loop ends.
        QTest::mouseClick(first, Qt::LeftButton);
    }
    // The partner page was offered, and Retry made a fresh upload of the same photos.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened_.size() == 2; }, kWait));
    // The entries follow the order of the cases. The first comes from the partner button, and the
    // second, with an order ID, from the upload that Retry started.
    EXPECT_EQ(opened_[0].destination, "partner");
    EXPECT_EQ(opened_[0].title, "Apply as Partner");
    EXPECT_EQ(opened_[1].destination, "create_order");
    EXPECT_FALSE(opened_[1].orderID.empty());
}

}  // namespace
