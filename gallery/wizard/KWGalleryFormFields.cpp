/*
 * Moves the wizard's field texts into the draft and back. Storing flushes the pending password,
 * copies the Client & Access fields while that step is shown, gives a folderless draft its folder,
 * then saves. Loading flushes the password too, then overwrites the fields from the draft and may
 * change the draft itself, for its author name. Both sides share the panel state and reach
 * defaults, secrets and the storage root through the services passed in.
 */
#include "gallery/wizard/KWGalleryFormFields.h"

#include "gallery/prep/KWGalleryStorage.h"
#include "platform/foundation/defaults.h"

KWStatus KWGalleryStoreDraft(KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    // The last keystrokes' secret write goes first: the password is saved whether or not the
    // draft itself is written.
    (void)KWGalleryFlushPasswordSecret(state, services);
    // A draft about to be discarded counts as stored, so callers see success and no error message.
    if (state.discardWhenStopped) return {};
    KWGalleryDraft& draft = state.draft;
    if (draft.assets().empty() && draft.directory().empty()) return {};  // an empty new draft is never written

    // On other steps the draft keeps its values, as the field texts are not read there.
    if (state.step == KWGalleryStepClientAccess) {
        draft.setClientName(KWGalleryTrimmed(state.nameField));
        draft.setTitle(KWGalleryTrimmed(state.titleField));
        draft.setRecipient(KWGalleryTrimmed(state.emailField));
        std::string author = KWGalleryStoredAuthorOverride(state, state.authorNameField, services);
        if (!KWGalleryUsesSignedInAccountAuthor(state, services))
            services.settings()->setString(KWGalleryDeviceAuthorNameKey, author);
        draft.setAuthorName(std::move(author));
        if (!state.languageField.empty()) draft.setGalleryLanguage(state.languageField);
        std::string password = KWGalleryTrimmed(state.passwordField);
        draft.setPasswordProtected(!password.empty());
        // An empty password field passes no value here, so the saved secret follows the protection
        // flag set just above.
        std::optional<std::string> secret;
        if (!password.empty()) secret = std::move(password);
        (void)services.saveSecret(KWGalleryPasswordSecretName(draft.identifier()), secret);
    }

    if (draft.directory().empty()) {
        const std::optional<std::string> root = services.storageRoot ? services.storageRoot() : std::nullopt;
        if (!root || root->empty()) return KWGalleryStorageError(KWGalleryNoStorageRootMessage);
        draft.setDirectory(*root + "/" + draft.identifier());
        // The folder is set before it is made, and emptied again on failure; otherwise the next
        // store would skip this branch and save into a folder that does not exist.
        if (KWStatus made = KWGalleryMakeDraftFolder(draft.directory()); !made) {
            draft.setDirectory("");
            return made.take_error();
        }
    }
    return draft.save();
}

// The pending password write has to come before the saved password is read and before
// `pendingPasswordSecret` is reset below, or the last typed password would be lost.
void KWGalleryLoadFields(KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    (void)KWGalleryFlushPasswordSecret(state, services);
    KWGalleryDraft& draft = state.draft;
    state.titleField = draft.title();
    state.nameField = draft.clientName();
    state.emailField = draft.recipient();

    state.authorNameFromDeviceDefault = false;
    state.authorNameTouched = false;
    const std::string device = services.settings()->stringForKey(KWGalleryDeviceAuthorNameKey).value_or("");
    if (KWGalleryUsesSignedInAccountAuthor(state, services)) {
        // A device name left in the draft gives way to the account.
        if (!draft.authorName().empty() && !device.empty() && draft.authorName() == device &&
            draft.authorName() != state.studioName)
            draft.setAuthorName("");
        state.authorNameTouched = !draft.authorName().empty();
        state.authorNameField = draft.authorName().empty() ? state.studioName : draft.authorName();
    } else {
        if (draft.authorName().empty() && !device.empty()) {
            draft.setAuthorName(device);
            state.authorNameFromDeviceDefault = true;
        }
        state.authorNameField = draft.authorName();
    }

    // Touched needs both names present and different: client "Anna" with title "Anna" is
    // untouched, with title "Wedding" it is touched.
    state.galleryNameTouched =
        !draft.clientName().empty() && !draft.title().empty() && draft.clientName() != draft.title();

    std::string password = KWGallerySavedPasswordForDraft(draft, services);
    if (draft.passwordProtected() && password.empty() && !KWGalleryIsPublished(state)) {
        // A protected draft whose secret went missing gets a new one; a published gallery's
        // password cannot be known again, so its field stays empty.
        if (KWResult<std::string> made = KWGenerateFriendlyPassword(services)) {
            password = made.value();
            (void)services.saveSecret(KWGalleryPasswordSecretName(draft.identifier()), password);
        }
    }
    // An unprotected draft shows an empty field even when a secret is still saved for it.
    state.passwordField = draft.passwordProtected() ? password : std::string();
    state.pendingPasswordSecret.reset();

    // A draft without a gift leaves the remembered amount as it was.
    if (draft.printCreditMinor() > 0) state.lastNonZeroCreditMinor = draft.printCreditMinor();
    KWGallerySyncLanguage(state);
}
