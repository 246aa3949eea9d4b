#include "gallery/wizard/widgets/KWGalleryCommerceMenu.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {

constexpr const char* kTitle = "Velmor Gallery";
constexpr const char* kTagProperty = "kwGalleryCommerceTag";
constexpr const char* kMenuProperty = "kwGalleryCommerceMenu";
constexpr const char* kUpdatesProperty = "kwGalleryCommerceUpdates";

void updateItems(QMenu* menu) {
    const bool partner = KWGalleryAccount::shared().hasPartnerSession();
    for (QAction* action : menu->actions()) {
        const QVariant tag = action->property(kTagProperty);
        if (!tag.isValid()) continue;
        // Items that are always shown are left as they are.
        if (tag.toInt() == KWGalleryCommercePartner || tag.toInt() == KWGalleryCommerceGuest)
            action->setVisible(KWGalleryCommerceShown(tag.toInt(), partner));
    }
}

}  // namespace

const std::vector<KWGalleryCommerceEntry>& KWGalleryCommerceTable() {
    static const std::vector<KWGalleryCommerceEntry> table = {
        {"My Galleries\u2026", "openAccount:", true, KWGalleryCommerceAlways},
        {"Order Framed Print\u2026", "orderGalleryPrint:", false, KWGalleryCommerceAlways},
        {"Products & Prices\u2026", "openGalleryPrices:", false, KWGalleryCommercePartner},
        {"Orders\u2026", "openGalleryOrders:", false, KWGalleryCommercePartner},
        {"Finance\u2026", "openGalleryStatements:", false, KWGalleryCommercePartner},
        {"Account\u2026", "openGalleryAccount:", false, KWGalleryCommercePartner},
        {"Gallery Settings\u2026", "showGallerySettings:", false, KWGalleryCommercePartner},
        {"Apply as Partner\u2026", "applyAsPartner:", true, KWGalleryCommerceGuest},
        {"Sign In\u2026", "signInPartner:", true, KWGalleryCommerceGuest},
        {"Sign Out\u2026", "disconnectAccount:", true, KWGalleryCommercePartner},
    };
    return table;
}

bool KWGalleryCommerceShown(int tag, bool partnerSession) {
    if (tag == KWGalleryCommercePartner) return partnerSession;
    if (tag == KWGalleryCommerceGuest) return !partnerSession;
    return true;
}

bool KWGalleryPerformWebCommand(const std::string& action) {
    if (action == "openAccount:") KWGalleryWebPanel::openAccount();
    else if (action == "applyAsPartner:") KWGalleryWebPanel::applyAsPartner();
    else if (action == "signInPartner:") KWGalleryWebPanel::signInPartner();
    else if (action == "disconnectAccount:") KWGalleryWebPanel::disconnectAccount();
    else return false;
    return true;
}

void KWGalleryPopulateCommerceMenu(QMenu* menu, KWGalleryCommerceController controller) {
    if (!menu) return;
    for (const KWGalleryCommerceEntry& entry : KWGalleryCommerceTable()) {
        // "&" is a mnemonic marker in a menu title: "Products & Prices…" shows it as written.
        QAction* item = menu->addAction(QString::fromUtf8(entry.title).replace('&', QStringLiteral("&&")));
        item->setProperty(kTagProperty, entry.tag);
        item->setShortcut(QKeySequence());
        const std::string action = entry.action;
        if (entry.web) {
            QObject::connect(item, &QAction::triggered, menu, [action] { KWGalleryPerformWebCommand(action); });
        } else {
            QObject::connect(item, &QAction::triggered, menu, [controller, action] {
                if (controller) controller(action);
            });
        }
    }
    // The menu itself keeps the update for its lifetime: it runs each time the menu opens,
    // so signing in or out while it is closed shows on the next opening. A menu filled
    // again (the main menu's submenu is emptied and refilled as it opens) keeps one.
    if (!menu->property(kUpdatesProperty).toBool()) {
        menu->setProperty(kUpdatesProperty, true);
        QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { updateItems(menu); });
    }
    updateItems(menu);
}

QMenu* KWGalleryCommerceSubmenu(KWGalleryCommerceController controller, QWidget* parent) {
    auto* menu = new QMenu(QString::fromUtf8(kTitle), parent);
    KWGalleryPopulateCommerceMenu(menu, std::move(controller));
    return menu;
}

KWPopUpButton* KWGalleryCommerceMenu(KWGalleryCommerceController controller, QWidget* parent) {
    auto* button = new KWPopUpButton(parent, true);
    // The pull-down's own item list holds only its title; the commands live in a menu of
    // their own so that their visibility follows the account.
    button->addItems({QString::fromUtf8(kTitle)});
    button->setAccessibleName(QString::fromUtf8(kTitle));
    button->setGeometry(0, 0, 0, 0);
    QMenu* menu = KWGalleryCommerceSubmenu(std::move(controller), button);
    button->setProperty(kMenuProperty, QVariant::fromValue<QObject*>(menu));
    const QPointer<KWPopUpButton> guard(button);
    QObject::connect(button, &QPushButton::pressed, button, [guard, menu] {
        if (!guard) return;
        guard->setDown(false);
        menu->popup(guard->mapToGlobal(QPoint(0, guard->height())));
    });
    return button;
}

QMenu* KWGalleryCommerceMenuOf(KWPopUpButton* button) {
    if (!button) return nullptr;
    return qobject_cast<QMenu*>(button->property(kMenuProperty).value<QObject*>());
}
