/*
 * Fills one slot of the menu action table, replacing a handler set there earlier.
 */
#include "app/KWGalleryCommands.h"

#include "app/KWShellServices.h"
#include "gallery/prep/widgets/KWGalleryStoragePanel.h"

void KWConnectGalleryCommands(KWShellServices& services) {
    services.menuActions[KWMenuAction::showGalleryStorage] = [](int) { KWGalleryStoragePanel::show(); };
}
