#pragma once

// The gallery service's commands in one table, offered twice: as the "Velmor Gallery" submenu
// of the main menu and as the "Velmor Gallery" pull-down of the thumbnail browser. Both are
// filled from the same table and show the account commands that fit the account each time
// they open: with a partner session the partner's pages and "Sign Out…", without one "Apply
// as Partner…" and "Sign In…". Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWPopUpButton;
class QMenu;
class QWidget;

/// One command of the table: its title, the action it names, whether the web panel answers
/// it (else the application controller) and its tag.
struct KWGalleryCommerceEntry {
    const char* title;
    const char* action;
    bool web;
    int tag;
};

/// Shown always.
inline constexpr int KWGalleryCommerceAlways = 0;
/// Shown only with a partner session.
inline constexpr int KWGalleryCommercePartner = 1001;
/// Shown only without a partner session.
inline constexpr int KWGalleryCommerceGuest = 1002;

/// The ten commands in menu order.
const std::vector<KWGalleryCommerceEntry>& KWGalleryCommerceTable();

/// Whether an item of `tag` is shown for the account.
bool KWGalleryCommerceShown(int tag, bool partnerSession);

/// What answers the controller's actions ("orderGalleryPrint:", "openGalleryPrices:", …).
using KWGalleryCommerceController = std::function<void(const std::string& action)>;

/// Appends the ten items to `menu` (their targets: the web panel's commands, or
/// `controller`), and brings their visibility in line with the account now and each time
/// the menu is about to open.
void KWGalleryPopulateCommerceMenu(QMenu* menu, KWGalleryCommerceController controller);

/// A new menu titled "Velmor Gallery" filled by KWGalleryPopulateCommerceMenu.
QMenu* KWGalleryCommerceSubmenu(KWGalleryCommerceController controller, QWidget* parent = nullptr);

/// A new pull-down button titled "Velmor Gallery" (also its accessible name) whose menu is
/// filled by KWGalleryPopulateCommerceMenu; the caller lays it out.
KWPopUpButton* KWGalleryCommerceMenu(KWGalleryCommerceController controller, QWidget* parent = nullptr);

/// The commerce menu of a pull-down made by KWGalleryCommerceMenu (tests and the layout).
QMenu* KWGalleryCommerceMenuOf(KWPopUpButton* button);

/// The web panel's commands by action name; false for an action it does not answer.
bool KWGalleryPerformWebCommand(const std::string& action);
