// The menu's side of the controller: which commands are connected, their validation and
// dispatch, and the window commands the menu runs itself (About, welcome, full screen, help).

#include "app/KWController.h"

#include "app/KWAboutWindow.h"
#include "app/KWMenuBar.h"
#include "app/KWShortcutsDialog.h"
#include "fileops/KWFileDeletion.h"
#include "app/KWWelcomeDialog.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWCursor.h"
#include "platform/kit/KWWorkspace.h"
#include "rename/panel/KWRenameController.h"
#include "viewer/widgets/KWView.h"

#include <QApplication>
#include <QCursor>

// Runs a registered handler with tag 0 and tells whether there was one. It bypasses
// performMenuItem(), so a command the controller answers itself, such as about, gives false unless
// a handler is registered for it too.
bool KWController::performConnected(KWMenuAction action) {
    const auto handler = services_.menuActions.find(action);
    if (handler == services_.menuActions.end() || !handler->second) return false;
    handler->second(0);
    return true;
}

// ---- Menu ---------------------------------------------------------------------------

void KWController::revalidateMenu() {
    if (menuBar_ != nullptr) menuBar_->validate();
}

// A photo view that exists but is not the window's content, or that sits behind an active browser,
// does not count. Validation and dispatch both ask this, so an edit item is accepted and carried
// out under the same condition.
bool KWController::photoViewResponds() const {
    return photoView_ != nullptr && window_ && window_->contentView() == photoView_ && !browserActive();
}

// The dialog object is kept for reuse after it closes, so its panel is what tells whether help is
// showing.
bool KWController::showHelp() const {
    return shortcutsDialog_ != nullptr && shortcutsDialog_->panel() != nullptr;
}

// Tells whether a command has something to run, not whether it would do anything right now. The
// first group is carried out inside performMenuItem(), and the others depend on a hook or a
// subsystem. A new action registered in menuActions needs no case here, since the default finds
// it.
bool KWController::actionConnected(KWMenuAction action) const {
    switch (action) {
    case KWMenuAction::about:
    case KWMenuAction::terminate:
    case KWMenuAction::reveal:
    case KWMenuAction::showWelcome:
    case KWMenuAction::fullScreen:
    case KWMenuAction::toggleInfo:
    case KWMenuAction::toggleHelp:
    case KWMenuAction::toggleDeletionConfirmation:
    case KWMenuAction::restoreDeletionConfirmations:
    case KWMenuAction::fullRaw:
    case KWMenuAction::openPanel:
        return true;
    case KWMenuAction::setAsDefault:
        return bool(services_.presentDefaultApplicationSettings);
    case KWMenuAction::openRename:
        return renaming_->connected();
    case KWMenuAction::showThumbnails:
        return bool(services_.showThumbnails);
    case KWMenuAction::transferDetails:
        // Only while there is a paste to report on.
        return services_.menuActions.count(action) != 0 && attachedBrowser_ && attachedBrowser_->canShowTransferDetails();
    case KWMenuAction::acknowledgeInterruptedOperations:
        return bool(services_.acknowledgeInterruptedOperations);
    default:
        return services_.menuActions.count(action) != 0;
    }
}

namespace {

// An action with no edit counterpart gives nullopt, which both callers treat as nothing to do.
std::optional<KWEditCommand> edit_command(KWMenuAction action) {
    switch (action) {
    case KWMenuAction::cut: return KWEditCommand::cut;
    case KWMenuAction::copy: return KWEditCommand::copy;
    case KWMenuAction::paste: return KWEditCommand::paste;
    case KWMenuAction::moveFilesHere: return KWEditCommand::moveFilesHere;
    case KWMenuAction::selectAll: return KWEditCommand::selectAll;
    default: return std::nullopt;
    }
}

// selectAll has no photo-view form, so with the photo view up and no edit responder in focus it is
// neither accepted nor carried out.
std::optional<KWPhotoFileCommand> photo_file_command(KWEditCommand command) {
    switch (command) {
    case KWEditCommand::cut: return KWPhotoFileCommand::cut;
    case KWEditCommand::copy: return KWPhotoFileCommand::copy;
    case KWEditCommand::paste: return KWPhotoFileCommand::paste;
    case KWEditCommand::moveFilesHere: return KWPhotoFileCommand::moveFilesHere;
    default: return std::nullopt;
    }
}

}  // namespace

// The flags are a snapshot, but connected and responderAccepts are callbacks that capture this and
// ask when called, so the result must not be used after the controller is gone.
KWMenuValidation KWController::menuValidation() const {
    KWMenuValidation state;
    state.showHelp = showHelp();
    state.connected = [this](KWMenuAction action) { return actionConnected(action); };
    state.responderAccepts = [this](KWMenuAction action) {
        const std::optional<KWEditCommand> command = edit_command(action);
        if (!command) return false;
        KWEditResponder* responder = KWFindEditResponder(QApplication::focusWidget());
        // A focused responder has the last word: when it refuses, the photo view is not asked.
        if (responder != nullptr) return responder->validateEditCommand(*command);
        // The photo view answers the file commands of its own menus.
        const std::optional<KWPhotoFileCommand> file = photo_file_command(*command);
        if (!file || !photoViewResponds()) return false;
        // Asking builds the view's menus from its menu state; a question starts no work.
        return photoView_->canPerformFileCommand(*file);
    };
    // Calling an empty std::function throws, so the hook is tested first and a missing one reads
    // as false.
    state.canSharePhotos = services_.canSharePhotos && services_.canSharePhotos();
    state.canPrintPhotos = services_.canPrintPhotos && services_.canPrintPhotos();
    // While the photo view is on screen its own answer stands, even a no. The hook is asked only
    // in the other case.
    state.canDeletePhotos = photoViewResponds() ? photoView_->canDeletePhotos()
                                                : services_.canDeletePhotos && services_.canDeletePhotos();
    state.confirmMoveToTrash = KWConfirmFileDeletion(*defaults_, false);
    state.confirmPermanentDelete = KWConfirmFileDeletion(*defaults_, true);
    state.galleryCommerceAvailable = bool(services_.galleryCommerceSubmenu);
    return state;
}

// Routes by target first and by action second. An application item leads to terminate() whatever
// its action, and a first-responder item returns before it can reach the switch or the registered
// handlers.
void KWController::performMenuItem(const KWMenuItemSpec& item) {
    if (item.target == KWMenuTarget::application) {
        terminate();
        return;
    }
    if (item.target == KWMenuTarget::firstResponder) {
        const std::optional<KWEditCommand> command = edit_command(item.action);
        KWEditResponder* responder = KWFindEditResponder(QApplication::focusWidget());
        if (command && responder != nullptr) {
            // Asked again at the moment of use, since focus or selection may have moved after the
            // menu was validated. A refusal ends the command here and does not pass it on to the
            // photo view.
            if (responder->validateEditCommand(*command)) responder->performEditCommand(*command);
            return;
        }
        const std::optional<KWPhotoFileCommand> file =
            command ? photo_file_command(*command) : std::nullopt;
        if (file && photoViewResponds() && photoView_->canPerformFileCommand(*file)) {
            photoView_->performFileCommand(*file);
        }
        return;
    }
    switch (item.action) {
    case KWMenuAction::about: about(); return;
    case KWMenuAction::terminate: terminate(); return;
    case KWMenuAction::reveal: reveal(); return;
    case KWMenuAction::setAsDefault: setAsDefault(); return;
    case KWMenuAction::openRename: renaming_->open(); return;
    case KWMenuAction::showWelcome: showWelcome(); return;
    case KWMenuAction::fullScreen: fullScreen(); return;
    case KWMenuAction::toggleInfo: toggleInfo(); return;
    case KWMenuAction::openPanel: openPanel(); return;
    case KWMenuAction::toggleHelp: toggleHelp(); return;
    case KWMenuAction::toggleDeletionConfirmation: toggleDeletionConfirmation(item.tag); return;
    case KWMenuAction::restoreDeletionConfirmations: restoreDeletionConfirmations(); return;
    case KWMenuAction::showThumbnails:
        if (services_.showThumbnails) services_.showThumbnails();
        return;
    case KWMenuAction::fullRaw:
        // The action always counts as connected, so the case of an active browser has to be turned
        // away here.
        if (navigator_ && !browserActive()) navigator_->fullRaw();
        return;
    case KWMenuAction::acknowledgeInterruptedOperations:
        if (services_.acknowledgeInterruptedOperations) services_.acknowledgeInterruptedOperations();
        return;
    default:
        break;
    }
    const auto handler = services_.menuActions.find(item.action);
    // An entry may hold an empty function, so both the key and the function are tested before the
    // call. Unlike performConnected(), this passes on the item's own tag.
    if (handler != services_.menuActions.end() && handler->second) handler->second(item.tag);
}

void KWController::about() {
    if (!aboutWindow_) aboutWindow_ = std::make_unique<KWAboutWindowController>();
    // With no active window in the application, the controller's own window is used.
    QWidget* key = QApplication::activeWindow();
    aboutWindow_->presentForWindow(key != nullptr ? key : window_.get());
}

void KWController::reveal() {
    const QString path = current();
    if (!path.isEmpty()) KWRevealFile(path);
}

void KWController::setAsDefault() {
    // Nothing opens while choosing_ is set, without a window or over another sheet. showWelcome()
    // and toggleHelp() begin with the same test before they present anything.
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (!services_.presentDefaultApplicationSettings) return;
    if (view_ != nullptr) view_->hideInspector();
    services_.presentDefaultApplicationSettings(window_.get());
}

void KWController::showWelcome() {
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (!welcomeDialog_) welcomeDialog_ = std::make_unique<KWWelcomeDialog>();
    const QPointer<KWController> self(this);
    welcomeDialog_->setDefault = [self] {
        if (self) self->setAsDefault();
    };
    // Set again at each showing, because the offer depends on the very hook that setAsDefault()
    // needs to do its work.
    welcomeDialog_->defaultOffered = static_cast<bool>(services_.presentDefaultApplicationSettings);
    if (view_ != nullptr) view_->hideInspector();
    KWShowCursor();
    // Pending is cleared only when the dialog reports that it was presented. Otherwise the flag
    // stays set, and welcomeSheetDidEnd() can try again.
    if (welcomeDialog_->presentForWindow(window_.get(), defaults_)) welcomePending_ = false;
}

void KWController::showWelcomeIfNeeded() {
    // A welcome recorded as completed clears the pending flag first, so it is not shown again even
    // when the window is ready.
    if (defaults_->boolForKey(KWWelcomeCompletedKey)) welcomePending_ = false;
    if (welcomePending_ && welcomeWindowReady_) showWelcome();
}

void KWController::welcomeSheetDidEnd() {
    if (!welcomePending_) return;
    const QPointer<KWController> self(this);
    // Deferred by a turn because the sheet that just ended may still be attached, and
    // showWelcome() gives up while KWAttachedSheet() finds one.
    kw::post_to_main([self] {
        if (self) self->showWelcomeIfNeeded();
    });
}

void KWController::fullScreen() {
    if (window_) window_->toggleFullScreen();
}

void KWController::toggleInfo() {
    showInfo_ = !showInfo_;
    if (view_ == nullptr) return;
    if (showInfo_) {
        // The cursor may already rest on the photo, so its screen position is mapped into the view
        // and the inspector is updated at once, without waiting for a mouse move.
        QWidget* widget = view_->widget();
        view_->updateInspectorAt(QPointF(widget->mapFromGlobal(QCursor::pos())));
    } else {
        view_->hideInspector();
    }
}

void KWController::toggleHelp() {
    // Closing comes ahead of the sheet test below, which could otherwise find the help dialog
    // itself and refuse to close it.
    if (showHelp()) {
        shortcutsDialog_->close();
        return;
    }
    if (choosing_ || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    if (view_ != nullptr) {
        view_->hideInspector();
        // A held zoom or a magnification in progress is ended before the dialog takes over the
        // input.
        if (view_->holdingZoom() || view_->magnifying()) view_->resetZoom();
    }
    KWShowCursor();
    if (!shortcutsDialog_) shortcutsDialog_ = std::make_unique<KWShortcutsDialog>();
    const QPointer<KWController> self(this);
    shortcutsDialog_->closed = [self] {
        if (!self) return;
        self->focusContent();
        if (self->view_ != nullptr) {
            self->view_->setLastInteraction(self->now());
            self->view_->redraw();
        }
        // showHelp() feeds the menu's state, so the menu is validated both when the dialog closes
        // and after it is presented.
        self->revalidateMenu();
    };
    shortcutsDialog_->presentForWindow(window_.get());
    revalidateMenu();
}

void KWController::toggleDeletionConfirmation(int tag) {
    // Tag 1 means permanent deletion and any other tag the move to trash. The new value is the
    // opposite of what KWConfirmFileDeletion() reports, which is also what menuValidation() reads,
    // so one call flips what the menu shows.
    const bool permanent = tag == 1;
    const char* key = permanent ? KWConfirmPermanentDeleteKey : KWConfirmMoveToTrashKey;
    defaults_->setBool(key, !KWConfirmFileDeletion(*defaults_, permanent));
    revalidateMenu();
}

void KWController::restoreDeletionConfirmations() {
    // Both keys are written as true, not removed, so the outcome does not depend on what an absent
    // key means.
    defaults_->setBool(KWConfirmMoveToTrashKey, true);
    defaults_->setBool(KWConfirmPermanentDeleteKey, true);
    revalidateMenu();
    showNotice("Delete confirmations restored.");
}
