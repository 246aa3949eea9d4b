/*
 * Gives neutral answers for host members a browser leaves alone, plus working ones for revealing
 * folders and reading defaults.
 */
#include "browser/sidebar/KWSidebarHost.h"

#include "browser/sidebar/KWSidebarMenu.h"
#include "browser/sidebar/KWSubfolderCards.h"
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

// Defined here because the by-value vector needs the complete card type, which the header only
// declares.
void KWSidebarHost::showSubfolderCards(std::vector<KWSubfolderCard>) {}
