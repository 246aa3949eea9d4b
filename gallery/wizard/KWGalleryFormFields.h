#pragma once

// The wizard's form fields and its draft: storing the Client & Access fields into the draft
// and the draft into its folder (the wizard's autosave, run after nearly every change), and
// filling the fields from a draft that was created or opened. Main thread only.

#include "gallery/wizard/KWGalleryFieldEditing.h"

/// The message shown when local test mode has no absolute work root to keep drafts in.
inline constexpr const char* KWGalleryNoStorageRootMessage =
    "Start Velmor Select with the local gallery launcher to use its project storage folder.";

/// Stores the wizard: a pending password write first; then, unless the draft is being
/// discarded or is a new draft without photos (nothing is written for those), the Client &
/// Access fields while that step is shown (trimmed texts, the author override, which is also
/// remembered as the device's author name while no account supplies the author, the
/// language, and the password's protection and secret), the draft's folder under the storage
/// root on its first store ("masters" and "previews", mode 0700), and "draft.json". The error
/// is the message for the "Share with Client" sheet; a new folder that could not be made is
/// forgotten again. Secret store failures are not reported.
KWStatus KWGalleryStoreDraft(KWGalleryPanelState& state, const KWGalleryFieldServices& services);

/// Fills the fields from the draft: the texts, the author (the account's studio name, or the
/// device's remembered name, as the account rules say), whether the gallery name has a name
/// of its own, the password (a protected unpublished draft whose secret is missing gets a new
/// one, saved at once; a published one shows an empty field), the language, and the last gift
/// credit above 0. A pending password write is made first.
void KWGalleryLoadFields(KWGalleryPanelState& state, const KWGalleryFieldServices& services);
