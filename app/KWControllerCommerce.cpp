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
    startFramedPrintOrderSheet = [self](const std::vector<std::string>& paths) {
        if (self) KWOrderUploadSheet::startWithPaths(paths, self, self->window_.get());
    };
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
        // The partner account is asked for first; the order sheet then uploads the photos.
        KWGalleryWizardHost* const host = KWGalleryPanel::host();
        orderGalleryPrintWithPaths(host ? host->sharingPaths() : std::vector<std::string>());
        return;
    }
    if (action == "showGallerySettings:") KWGalleryPanel::shared().showSettings();
}
