#pragma once

// How a draft gets into the wizard, without widgets: the title proposed for a folder, the
// files a folder offers, the user default that finds a folder's draft again, the folder of a
// Lightroom share's draft, the state a new or opened draft starts from, and whether closing
// or quitting may go ahead. Main thread only.

#include "gallery/wizard/KWGalleryPanelState.h"
#include "platform/foundation/result.h"

#include <optional>
#include <string>
#include <vector>

/// The title proposed for a draft of `folder`: its name, or for a generic export folder
/// ("export", "exports", "exported", "output", any case) the parent's name; "" for none.
std::string KWGallerySuggestedTitleForFolder(const std::string& folder);

/// The files `folder` offers a new draft: the entries that exist and are not folders, hidden
/// names left out, in natural name order. The listing error's text when it cannot be listed.
kw::Result<std::vector<std::string>> KWGalleryFolderFiles(const std::string& folder);

/// The user default that remembers the draft folder of `folder` (standardized):
/// "GalleryFolder:" + folder, or in local test mode "GalleryFolder:" + origin + ":" + root +
/// ":" + folder, so local test drafts never meet production ones.
std::string KWGalleryFolderMemoryKey(const std::string& folder, bool localMode, const std::string& origin,
                                     const std::string& root);

/// The draft folder of a Lightroom share: root + "/" + identifier, only for an identifier
/// that is a UUID and a root that is known; nothing otherwise, so that no other text can
/// name a folder under or beside the storage root.
std::optional<std::string> KWGalleryLightroomDraftFolder(const std::optional<std::string>& root,
                                                         const std::string& identifier);

/// Clears what belongs to the previous draft: the upload error, the published link and the
/// account-derived state; the account's e-mail too unless `keepAccountEmail`.
void KWGalleryClearDraftState(KWGalleryPanelState& state, bool keepAccountEmail);

/// Puts `draft` in as a found or opened draft: sales on, the unfiltered list a copy of its
/// photos, the filter off, step 0, no refused paths.
void KWGalleryEnterDraft(KWGalleryPanelState& state, KWGalleryDraft draft);

/// Starts a new empty draft: cleared state, sales on, password protection from the
/// account's sharing defaults (`sharingPassword`: their "password" value, nothing without
/// sharing defaults), the wizard back at step 0 with its per-draft choices reset.
void KWGalleryStartNewDraft(KWGalleryPanelState& state, const std::optional<bool>& sharingPassword,
                            bool haveSharingDefaults);

/// What closing the window or quitting does now.
enum class KWGalleryLeaveAction {
    store,             ///< Nothing runs: store the draft, then go ahead when that worked.
    goAhead,           ///< Nothing runs and there is nowhere to store: go ahead.
    waitForStop,       ///< Work runs: it is paused first and the close or quit follows.
};
/// Closing the window: clears `publishWhenPrepared`; with work running sets
/// `closeWhenStopped`.
KWGalleryLeaveAction KWGalleryPrepareClose(KWGalleryPanelState& state);
/// Quitting: clears `publishWhenPrepared`; with work running sets `quitWhenStopped`. While
/// nothing runs and the storage has no root the draft cannot be stored anywhere, so the quit
/// goes ahead instead of being refused for good.
KWGalleryLeaveAction KWGalleryPrepareQuit(KWGalleryPanelState& state, bool haveStorageRoot);
