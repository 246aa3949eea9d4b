// The gallery service's commands end to end against the local gallery service: the main
// menu's "Velmor Gallery" submenu and the browser's "Velmor Gallery" pull-down follow the
// account, "Order Framed Print…" uploads the chosen photos as an order draft and opens its
// order page, and Share with Client adds only new photos to a published gallery.

#include "tests/app/wiring/browser_wiring_fixture.h"

#include "app/KWMenuBar.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/widgets/KWGalleryAppendDestination.h"
#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryOrderSheet.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <sys/time.h>

namespace wiring {
namespace {

namespace fs = std::filesystem;

// Runs the gallery commands in the real window while a local service answers them, so a result can
// be checked both in the interface and at the service. Each test starts the service, points the
// environment at it and only then launches the browser. Signing in is done by saving a grant
// issued by that service. The first test reads menus through shown(), which keeps the visible
// titles in menu order, and follows an order from the selection to its draft; the second follows a
// draft as its destination switches to an existing gallery and back.
QStringList shown(QMenu* menu) {
    QStringList titles;
    for (QAction* action : menu->actions())
        if (action->isVisible()) titles << action->text();
    return titles;
}

class GalleryCommerceWiringTest : public BrowserWiringTest {
protected:
    void TearDown() override {
        // The opener is static and outlives a test, while the one installed below captures that
        // test's locals by reference. Clearing it keeps a later call from reaching variables that
        // are gone.
        KWOrderUploadSheet::setPortalOpener(nullptr);
        BrowserWiringTest::TearDown();
    }
};

TEST_F(GalleryCommerceWiringTest, theMenusFollowTheAccountAndOrderFramedPrintUploadsTheSelection) {
    // Declared before the environment overrides, so it is destroyed after them and the address
    // they hold stays served while they are in force.
    kw_test::LocalGalleryService service(root_ + "/service");
    ASSERT_TRUE(service.running());
    ScopedEnvironment local(KWGalleryLocalURLVariable, service.origin());
    ScopedEnvironment work(KWGalleryWorkRootVariable, root_ + "/galleries");
    const auto photos = makeFolder("shoot", 4);
    ASSERT_NO_FATAL_FAILURE(launchWithGallery(root_ + "/shoot", 4));

    auto* pullDown = qobject_cast<KWPopUpButton*>(browser().viewTree()->view(KWBrowserView::galleryPopup));
    ASSERT_NE(pullDown, nullptr);
    EXPECT_EQ(pullDown->displayedTitle(), QStringLiteral("Velmor Gallery"));
    QMenu* browserMenu = KWGalleryCommerceMenuOf(pullDown);
    ASSERT_NE(browserMenu, nullptr);
    QMenu* mainMenu = controller_->menuBar()->submenuTitled("Velmor Gallery");
    ASSERT_NE(mainMenu, nullptr);
    // Emitting aboutToShow runs the handlers that bring a menu up to date without putting it on
    // screen. Titles are read right afterwards, so that update has to finish within the signal.
    const auto open = [](QMenu* menu) {
        emit menu->aboutToShow();
        return shown(menu);
    };
    // Hidden actions are left out, but a visible separator would count as an item with an empty
    // title. Signed out the menu shows 4 items, as a partner 8.
    EXPECT_EQ(open(mainMenu).size(), 4);
    EXPECT_TRUE(open(mainMenu).contains(QString::fromUtf8("Sign In\u2026")));
    EXPECT_TRUE(open(browserMenu).contains(QString::fromUtf8("Apply as Partner\u2026")));

    // Signed in as a partner, both show the partner's pages on their next opening.
    const nlohmann::json grant = service.grant({{"user_id", "user_partner"}, {"scope", KWGalleryRequiredOAuthScopes}});
    // Storing the grant signs the account in without the sign-in pages. The menus are opened again
    // afterwards, as their items are brought up to date on opening.
    ASSERT_TRUE(KWGalleryAccount::shared().saveTokens(grant, false).ok());
    for (QMenu* menu : {mainMenu, browserMenu}) {
        const QStringList items = open(menu);
        EXPECT_EQ(items.size(), 8);
        EXPECT_TRUE(items.contains(QString::fromUtf8("Sign Out\u2026")));
        EXPECT_FALSE(items.contains(QString::fromUtf8("Sign In\u2026")));
    }

    // "Gallery Settings…" opens the wizard on its settings page.
    open(mainMenu);
    for (QAction* action : mainMenu->actions())
        if (action->text() == QString::fromUtf8("Gallery Settings\u2026")) action->trigger();
    EXPECT_EQ(KWGalleryPanel::shared().state().step, KWGalleryStepSettings);
    // The window is closed only after signingIn has cleared, so no sign-in is still running when
    // the order begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !KWGalleryPanel::shared().state().signingIn; }, kWait));
    KWGalleryPanel::shared().window()->close();

    // "Order Framed Print…" from the main menu uploads the two chosen photos and opens the
    // order page of the new draft over the main window.
    std::vector<std::pair<std::string, std::string>> opened;
    // Stands in for the order page: it records each request and shows nothing. A request without
    // an order_id is stored with an empty one, which the comparison with the draft's id below
    // would expose.
    KWOrderUploadSheet::setPortalOpener([&](const std::string& destination,
                                            const std::map<std::string, std::string>& parameters,
                                            const std::string& title, QWidget* parent) {
        EXPECT_EQ(parent, controller_->window());
        EXPECT_EQ(title, "Order Framed Print");
        opened.push_back({destination, parameters.count("order_id") ? parameters.at("order_id") : ""});
    });
    browser().selectIndices({1, 2});
    // Opened afresh after the selection, so the item looked up next belongs to the current state
    // of the menu.
    open(mainMenu);
    QAction* order = nullptr;
    for (QAction* action : mainMenu->actions())
        if (action->text() == QString::fromUtf8("Order Framed Print\u2026")) order = action;
    ASSERT_NE(order, nullptr);
    order->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) != nullptr; }, kWait));
    // Only the opener adds to this list, so an entry means that the sheet has got as far as asking
    // for the order page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, kWait));
    EXPECT_EQ(opened[0].first, "create_order");
    // The draft is read from the service itself, which proves that the upload arrived and that the
    // page was opened for that very draft.
    const nlohmann::json drafts = service.call("GET", "/_control/order-drafts")["drafts"];
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0]["id"], opened[0].second);
    EXPECT_EQ(drafts[0]["photos"].size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(controller_->window()) == nullptr; }, kWait));
}

TEST_F(GalleryCommerceWiringTest, addingToAPublishedGalleryKeepsOnlyNewPhotosUnderFreeNamesInCaptureOrder) {
    kw_test::LocalGalleryService service(root_ + "/service");
    ASSERT_TRUE(service.running());
    ScopedEnvironment local(KWGalleryLocalURLVariable, service.origin());
    ScopedEnvironment storage(KWGalleryStorageVariable, std::string("local"));
    ScopedEnvironment work(KWGalleryWorkRootVariable, root_ + "/galleries");
    // Three new JPEGs: one the gallery already holds, one whose name it uses, and one more;
    // their capture times are their modification times.
    const std::string folder = root_ + "/shoot";
    fs::create_directories(folder);
    // The second value is an offset in seconds. By time the order is 0007, 0010, 0002, which
    // differs from both the list and the names. With 0010 skipped, time order gives 0007, 0002,
    // while list or name order would give 0002, 0007.
    const std::vector<std::pair<std::string, long>> files = {
        {"IMG_0010.jpg", 200}, {"IMG_0002.jpg", 300}, {"IMG_0007.jpg", 100}};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        QImage image(QSize(64, 48), QImage::Format_RGB32);
        // Hues 0, 90 and 180 give each file different content, so only the first one matches the
        // hash seeded below.
        image.fill(QColor::fromHsv(int(i) * 90, 200, 220));
        const std::string path = folder + "/" + files[i].first;
        ASSERT_TRUE(image.save(QString::fromStdString(path), "JPEG"));
        // utimes takes the access time and then the modification time. It has to follow the save,
        // which sets the modification time anew.
        const timeval times[2] = {{1'700'000'000 + files[i].second, 0}, {1'700'000'000 + files[i].second, 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
        paths.push_back(path);
    }
    QFile held(QString::fromStdString(paths[0]));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    const std::string heldSHA = KWGallerySHA256(held.readAll().toStdString());
    const nlohmann::json grant = service.grant({{"user_id", "user_me"}, {"scope", KWGalleryRequiredOAuthScopes}});
    ASSERT_TRUE(KWGalleryAccount::shared().saveTokens(grant, false).ok());
    // The first asset matches a chosen photo by content. The second has a made-up hash and shares
    // only its name with IMG_0002.jpg, in different letter case, so the match on names must ignore
    // case.
    const nlohmann::json seeded = service.call(
        "POST", "/_control/seed-galleries",
        nlohmann::json{{"user_id", "user_me"},
                       {"title", "Wedding"},
                       {"assets",
                        {{{"sha256", heldSHA}, {"filename", "IMG_0010.jpg"}, {"display_filename", "IMG_0010.jpg"}},
                         {{"sha256", std::string(64, 'e')}, {"display_filename", "img_0002.JPG"}}}}}
            .dump());
    const std::string galleryID = seeded["ids"][0];

    ASSERT_NO_FATAL_FAILURE(launchWithGallery(folder, 3));
    shareSelection({0, 1, 2});
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    KWGalleryAppendDestination& destination = panel.appendDestination();
    // Kept before a gallery is chosen, because that choice replaces the draft's title; the way
    // back to a new gallery must restore this one.
    const std::string folderTitle = panel.state().draft.title();
    ASSERT_FALSE(folderTitle.empty());
    // Three items mean that the seeded gallery has been loaded into the list, which puts it at
    // index 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return destination.popUp()->numberOfItems() == 3; }, kWait));
    EXPECT_EQ(destination.popUp()->itemTitle(0), QStringLiteral("New gallery"));
    EXPECT_EQ(destination.popUp()->itemTitle(2), QStringLiteral("Add to: Wedding (2 photos)"));
    EXPECT_EQ(destination.summary()->text(), QStringLiteral("Or choose an existing gallery to add only new photos."));

    destination.popUp()->selectItem(2);
    emit destination.popUp()->changed(2);
    // Target and title are checked at once, without a wait; only the search for duplicates may
    // finish later.
    EXPECT_EQ(panel.state().draft.targetGalleryID(), galleryID);
    EXPECT_EQ(panel.state().draft.title(), "Wedding");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.state().checkingAppendDuplicates; }, kWait));
    EXPECT_EQ(destination.summary()->text(),
              QString::fromUtf8("2 new \u00B7 1 already in gallery (skipped) \u00B7 Expiry unchanged"));
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& asset : panel.state().draft.assets())
        listed.push_back({asset.value("source", std::string()), asset.value("download_name", std::string())});
    // 0007 keeps its name, so it has no download_name and reads as "". 0002 finds its name taken
    // and becomes IMG_0002-2.jpg. 0010 is missing here and appears among the skipped paths.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{paths[2], ""}, {paths[1], "IMG_0002-2.jpg"}}));
    EXPECT_EQ(panel.state().appendInspection["skipped_paths"], nlohmann::json::array({paths[0]}));

    // "New gallery" brings every chosen photo back under its own name, and the folder's title.
    emit destination.popUp()->changed(0);
    EXPECT_EQ(panel.state().draft.targetGalleryID(), "");
    EXPECT_EQ(panel.state().draft.title(), folderTitle);
    EXPECT_EQ(panel.state().draft.assets().size(), 3u);
    // The key itself must be gone; an empty download_name left behind would fail as well.
    for (const auto& asset : panel.state().draft.assets()) EXPECT_FALSE(asset.contains("download_name"));
    panel.window()->close();
}

}  // namespace
}  // namespace wiring
