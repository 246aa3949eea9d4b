// The gallery service's commands in the main menu's "Velmor Gallery" submenu and the browser's
// "Velmor Gallery" pull-down, and the controller's half of them: framed-print orders and the
// portal's pages over the main window.

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"
#include "gallery/wizard/widgets/KWGalleryOrderSheet.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardHost.h"

#include <QMenu>
#include <QPointer>

#include <map>
#include <utility>

void KWController::connectGalleryCommerce() {
    const QPointer<KWController> self(this);
    services_.galleryCommerceSubmenu = [self](QMenu* menu) {
        if (!self) return;
        KWGalleryPopulateCommerceMenu(menu, [self](const std::string& action) {
            if (self) self->performGalleryCommerce(action);
        });
    };
    services_.galleryWebPanelWindow = [] { return KWGalleryWebPanel::activeWindow(); };
}

void KWController::performGalleryCommerce(const std::string& action) {
    if (auto command = services_.galleryCommerceCommands.find(action);
        command != services_.galleryCommerceCommands.end() && command->second) {
        command->second();
        return;
    }
    static const std::map<std::string, std::pair<const char*, const char*>> portals = {
        {"openGalleryPrices:", {"prices", "Prices & Earnings"}},
        {"openGalleryOrders:", {"orders", "My Orders"}},
        {"openGalleryStatements:", {"statements", "Monthly Statements and Payouts"}},
        {"openGalleryAccount:", {"account", "My Account"}},
    };
    if (auto page = portals.find(action); page != portals.end()) {
        KWGalleryWebPanel::shared().openPortal(QString::fromUtf8(page->second.first), {},
                                               QString::fromUtf8(page->second.second), window_.get());
        return;
    }
    if (action == "orderGalleryPrint:") {
        KWGalleryWizardHost* const host = KWGalleryPanel::host();
        const std::vector<std::string> paths = host ? host->sharingPaths() : std::vector<std::string>();
        // Without photos the portal's own order page lets the photographer choose them there.
        if (paths.empty()) {
            KWGalleryWebPanel::shared().openPortal(QStringLiteral("create_order"), {},
                                                   QStringLiteral("Order Framed Print"), window_.get());
            return;
        }
        KWOrderUploadSheet::startWithPaths(paths, this, window_.get());
        return;
    }
    if (action == "showGallerySettings:") KWGalleryPanel::shared().showWindow();
}
