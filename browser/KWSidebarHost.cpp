/*
 * Gives a sidebar host its plain behavior: no favorite rows, no linking collections, subfolder
 * cards ignored, folders revealed through KWRevealFolder, and the standard defaults as its
 * settings store.
 */
#include "browser/KWSidebarHost.h"

#include "browser/KWSidebarMenu.h"
#include "browser/KWSubfolderCards.h"
#include "platform/foundation/defaults.h"

bool KWSidebarHost::isFavoriteRow(const KWFolderNode&) const {
    return false;
}

std::vector<std::string> KWSidebarHost::collectionsLinking(const std::string&) const {
    return {};
}

void KWSidebarHost::revealInFileManager(const std::string& path) {
    KWRevealFolder(path);
}

std::shared_ptr<kw::Defaults> KWSidebarHost::defaults() const {
    return kw::Defaults::standard();
}

void KWSidebarHost::showSubfolderCards(std::vector<KWSubfolderCard>) {}
