// The gallery service's commands end to end against the local gallery service: the main
// menu's "Velmor Gallery" submenu and the browser's "Velmor Gallery" pull-down follow the
// account, and "Order Framed Print…" uploads the chosen photos as an order draft and opens
// its order page.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"
#include "gallery/wizard/widgets/KWGalleryOrderSheet.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"

#include <QAction>
#include <QMenu>

namespace wiring {
namespace {

QStringList shown(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        if (action->isVisible()) titles << action->text();
    return titles;
}

class GalleryCommerceWiringTest : public BrowserWiringTest {
protected:
    void TearDown() override {
        KWOrderUploadSheet::setPortalOpener(nullptr);
        BrowserWiringTest::TearDown();
    }
};

TEST_F(GalleryCommerceWiringTest, theMenusFollowTheAccountAndOrderFramedPrintUploadsTheSelection) {
    kw_test::LocalGalleryService service(root_ + "/service");
    ASSERT_TRUE(service.running());
    ScopedEnvironment local(KWGalleryLocalURLVariable, service.origin());
    ScopedEnvironment work(KWGalleryWorkRootVariable, root_ + "/galleries");
    const auto photos = makeFolder("shoot", 4);
    launch(root_ + "/shoot", false, [](KWController& c) { c.connectGallery(); });
    ASSERT_TRUE(waitForGrid(4));
    controller_->window()->show();

    auto* pullDown = qobject_cast<KWPopUpButton*>(browser().viewTree()->view(KWBrowserView::galleryPopup));
    ASSERT_NE(pullDown, nullptr);
    EXPECT_EQ(pullDown->displayedTitle(), QStringLiteral("Velmor Gallery"));
    QMenu* browserMenu = KWGalleryCommerceMenuOf(pullDown);
    ASSERT_NE(browserMenu, nullptr);
    QMenu* mainMenu = controller_->menuBar()->submenuTitled("Velmor Gallery");
    ASSERT_NE(mainMenu, nullptr);
    const auto open = [](QMenu* menu) {
        emit menu->aboutToShow();
        return shown(menu);
    };
    EXPECT_EQ(open(mainMenu).size(), 4);
    EXPECT_TRUE(open(mainMenu).contains(QString::fromUtf8("Sign In\u2026")));
    EXPECT_TRUE(open(browserMenu).contains(QString::fromUtf8("Apply as Partner\u2026")));

    // Signed in as a partner, both show the partner's pages on their next opening.
    const nlohmann::json grant = service.grant({{"user_id", "user_partner"}, {"scope", KWGalleryRequiredOAuthScopes}});
    ASSERT_TRUE(KWGalleryAccount::shared().saveTokens(grant, false).ok());
    for (QMenu* menu : {mainMenu, browserMenu}) {
        const QStringList items = open(menu);
        EXPECT_EQ(items.size(), 8);
        EXPECT_TRUE(items.contains(QString::fromUtf8("Sign Out\u2026")));
        EXPECT_FALSE(items.contains(QString::fromUtf8("Sign In\u2026")));
    }

    // "Order Framed Print…" from the main menu uploads the two chosen photos and opens the
    // order page of the new draft over the main window.
    std::vector<std::pair<std::string, std::string>> opened;
    KWOrderUploadSheet::setPortalOpener([&](const std::string& destination,
                                            const std::map<std::string, std::string>& parameters,
                                            const std::string& title, QWidget* parent) {
        EXPECT_EQ(parent, controller_->window());
        EXPECT_EQ(title, "Order Framed Print");
        opened.push_back({destination, parameters.count("order_id") ? parameters.at("order_id") : ""});
    });
    browser().selectIndices({1, 2});
    open(mainMenu);
    QAction* order = nullptr;
    for (QAction* action : mainMenu->actions())
        if (action->text() == QString::fromUtf8("Order Framed Print\u2026")) order = action;
    ASSERT_NE(order, nullptr);
    order->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kWait));
    EXPECT_EQ(opened[0].first, "create_order");
    const nlohmann::json drafts = service.call("GET", "/_control/order-drafts")["drafts"];
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]["id"], opened[0].second);
    EXPECT_EQ(drafts[0]["photos"].size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
}

}  // namespace
}  // namespace wiring
