/*
 * Derives a draft's title, file list and storage keys from folder paths, and prepares the panel
 * state a draft starts from. A found draft and a new one take separate routes: the first keeps its
 * photos and has the filter reset, the second also clears account-derived fields and per-draft
 * choices. The close and quit functions only record the wish and answer what to do next; storing
 * the draft or waiting for work to stop is left to the caller.
 */
#include "gallery/wizard/KWGalleryCreation.h"

#include "core/catalog.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

std::string last_component(const std::string& path) {
    // Trailing slashes are cut first, so "/jobs/harbour//" gives "harbour"; a lone "/" is kept and
    // returned as it is.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    if (trimmed == "/") return trimmed;
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // A bare name such as "photos" has no parent and gives "", while "/photos" gives "/".
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : trimmed.substr(0, slash);
}

std::string ascii_lower(std::string text) {
    // Changes ASCII letters only; the bytes of other UTF-8 characters pass through untouched,
    // which is enough for the English folder names compared below.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string KWGallerySuggestedTitleForFolder(const std::string& folder) {
    const std::string name = last_component(folder);
    const std::string lower = ascii_lower(name);
    if (lower == "export" || lower == "exports" || lower == "exported" || lower == "output") {
        // "/jobs/harbour/Export" is proposed as "harbour". "/Export" has only the root above it
        // and gives no title.
        const std::string parent = last_component(parent_of(folder));
        return parent.empty() || parent == "/" ? std::string() : parent;
    }
    return name == "/" ? std::string() : name;
}

kw::Result<std::vector<std::string>> KWGalleryFolderFiles(const std::string& folder) {
    // The smart pointer closes the directory on each way out, and does not call closedir when
    // opendir failed.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return kw::os_error(errno);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name.empty() || name.front() == '.') continue;
        struct stat info {};
        // Links count as what they point to: a link to a photo is offered, a dangling one not.
        if (::stat((folder + "/" + name).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
        names.push_back(name);
    }
    // Bare names are sorted before the folder is put in front, so the folder's own name plays no
    // part in the order.
    std::sort(names.begin(), names.end(), catalog::natural_less);
    // One trailing slash is dropped so that "/photos/" and "a.jpg" join as "/photos/a.jpg"; the
    // root keeps its slash and is handled apart below, which avoids "//a.jpg".
    const std::string base = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) paths.push_back(base == "/" ? "/" + name : base + "/" + name);
    return paths;
}

std::string KWGalleryFolderMemoryKey(const std::string& folder, bool localMode, const std::string& origin,
                                     const std::string& root) {
    // KWGalleryHandOff::discardAndClose finds these entries by this same prefix, in local mode
    // too, so the two must change together.
    std::string prefix = "GalleryFolder:";
    if (localMode) prefix += origin + ":" + root + ":";
    return prefix + kw::paths::standardized(folder);
}

std::optional<std::string> KWGalleryLightroomDraftFolder(const std::optional<std::string>& root,
                                                         const std::string& identifier) {
    // An empty root is refused as well, since it would turn the result into a folder directly
    // under "/".
    if (!root || root->empty() || !KWGalleryIsUUID(identifier)) return std::nullopt;
    return *root + "/" + identifier;
}

void KWGalleryClearDraftState(KWGalleryPanelState& state, bool keepAccountEmail) {
    state.uploadError.clear();
    state.publishedURL.clear();
    state.studioName.clear();
    if (!keepAccountEmail) state.accountEmail.clear();
    state.accountProfileKnown = false;
    state.isPartner = false;
    state.isInternalDevice = false;
    state.deviceTermsAccepted = false;
    state.acceptingTerms = false;
}

void KWGalleryEnterDraft(KWGalleryPanelState& state, KWGalleryDraft draft) {
    draft.setSalesEnabled(true);
    state.draft = std::move(draft);
    // Read from state.draft because the parameter has just been moved from. Photos that are not a
    // JSON array become an empty one, so sourceAssets is always an array here.
    state.sourceAssets = state.draft.assets().is_array() ? state.draft.assets() : nlohmann::json::array();
    state.filterPickedOnly = false;
    state.filterStars = 0;
    state.preparing = false;
    state.step = KWGalleryStepPhotos;
    state.skipped = 0;
}

void KWGalleryStartNewDraft(KWGalleryPanelState& state, const std::optional<bool>& sharingPassword,
                            bool haveSharingDefaults) {
    KWGalleryClearDraftState(state, false);
    state.preparing = false;
    KWGalleryDraft draft;
    draft.setSalesEnabled(true);
    // Without sharing defaults protection is on. With them their value decides, and a missing
    // value means off.
    draft.setPasswordProtected(haveSharingDefaults ? sharingPassword.value_or(false) : true);
    state.draft = std::move(draft);
    state.step = KWGalleryStepPhotos;
    state.settingsReturnStep = KWGalleryStepPhotos;
    state.invitationStatus.clear();
    state.offerInitializedKey.clear();
    state.giftCustomSelected = false;
    state.sentActionLog.clear();
    state.sourceAssets = nlohmann::json::array();
    state.filterPickedOnly = false;
    state.filterStars = 0;
    state.skipped = 0;
    state.folderSuggestedGalleryID.clear();
    state.folderSuggestedGalleryTitle.clear();
    // Late answers of a duplicate check made for the previous draft are dropped.
    ++state.appendCheckToken;
}

KWGalleryLeaveAction KWGalleryPrepareClose(KWGalleryPanelState& state) {
    // Dropped even when nothing runs, so no publish request stays pending past the close.
    state.publishWhenPrepared = false;
    if (!state.uploading && !state.preparing) return KWGalleryLeaveAction::store;
    state.closeWhenStopped = true;
    return KWGalleryLeaveAction::waitForStop;
}

KWGalleryLeaveAction KWGalleryPrepareQuit(KWGalleryPanelState& state, bool haveStorageRoot) {
    state.publishWhenPrepared = false;
    // Running work is checked before the storage root, so a quit waits for an upload even when
    // there is nowhere to store the draft.
    if (state.uploading || state.preparing) {
        state.quitWhenStopped = true;
        return KWGalleryLeaveAction::waitForStop;
    }
    return haveStorageRoot ? KWGalleryLeaveAction::store : KWGalleryLeaveAction::goAhead;
}
