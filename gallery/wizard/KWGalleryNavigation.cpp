/*
 * Turns footer buttons, sidebar clicks and stopped background work into a new `state.step` and
 * calls to the panel's actions. Advance, Back and the sidebar jump first turn away states that
 * forbid moving. Where they store the fields, they do so before walking to another step, because
 * the walk depends on the stored draft. Back from running work only sets a flag and asks for a
 * pause; KWGalleryRunDeferredActions, called by a later refresh, completes the move. Nothing is
 * remembered here between calls except in the panel state passed in.
 */
#include "gallery/wizard/KWGalleryNavigation.h"

#include "platform/foundation/unicode.h"

namespace {

// Calling an empty std::function throws std::bad_function_call, so optional actions go through
// this check.
template <typename F, typename... Args>
void call(const F& f, Args&&... args) {
    if (f) f(std::forward<Args>(args)...);
}

bool store(const KWGalleryPanelActions& actions) { return !actions.store || actions.store(); }

void show_gallery_prices(KWGalleryPanelState& state, const KWGalleryPanelActions& actions) {
    if (actions.showGalleryPrices) return actions.showGalleryPrices();
    state.step = KWGalleryStepPrintPrices;
    call(actions.refresh);
}

// When the action is set, `state.step` still names the old step on return: the action itself has
// to move to `tag` once the terms are accepted. Callers therefore return straight after this call.
void accept_terms_and_move(KWGalleryPanelState& state, const KWGalleryPanelActions& actions, int tag) {
    if (actions.acceptDeviceTermsAndMoveToStep) return actions.acceptDeviceTermsAndMoveToStep(tag);
    state.step = tag;
    call(actions.refresh);
}

// No refresh follows a set `loadFields`, because that action refreshes by itself.
void load_fields(const KWGalleryPanelActions& actions) {
    if (actions.loadFields) return actions.loadFields();
    call(actions.refresh);
}

bool delivery_resumable(const KWGalleryPanelState& state) {
    const std::string& delivery = state.draft.deliveryState();
    return delivery == "paused" || delivery == "failed";
}

bool work_runs(const KWGalleryPanelState& state) { return state.uploading || state.preparing; }

// Pauses what runs of an upload and a preparation and drops a publish that waited for it.
void pause_work(KWGalleryPanelState& state, const KWGalleryPanelActions& actions) {
    state.publishWhenPrepared = false;
    if (state.uploading) call(actions.pauseUpload);
    if (state.preparing) call(actions.pausePreparation);
}

}  // namespace

void KWGalleryAdvance(KWGalleryPanelState& state, const KWGalleryPanelActions& actions) {
    if (KWGalleryIsBusy(state) || state.discardWhenStopped) return;
    const int tag = state.step;
    if (tag == KWGalleryStepSettings) return call(actions.saveSettings);
    if (tag == KWGalleryStepMessageSend) return call(actions.closeWindow);
    // These facts serve only the Review & Upload branches. The other steps store first and then
    // read new ones.
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);

    if (tag == KWGalleryStepReviewUpload && !facts.published) {
        // A client's name is needed only for a first upload of a new gallery. A "failed" delivery
        // with an empty name may start again, while a new draft whose name is only spaces is sent
        // to Client & Access.
        const bool mayStart = delivery_resumable(state) || facts.appendMode ||
                              !kw::unicode::trim_white_space(state.draft.clientName()).empty();
        if (mayStart) {
            if (store(actions)) call(actions.retryUpload);
            return;
        }
        state.step = KWGalleryStepClientAccess;
        // The order matters: the refresh shows the step that holds the name field, then the focus
        // can go there, and the status comes last because a refresh would replace it.
        call(actions.refresh);
        call(actions.focusClientName);
        call(actions.setStatus, std::string(KWGalleryClientNameBeforeUploadMessage), KWGalleryStatusTone::red);
        return;
    }
    if (tag == KWGalleryStepReviewUpload) {
        if (state.draft.deliveryState() == "revoked") return call(actions.closeWindow);
        state.step = KWGalleryNextOpenStep(facts, tag, +1);
        call(actions.ensureOfferPrepared);
        return call(actions.refresh);
    }

    // Photos, Client & Access, Print Prices, First-Print Gift, Featured Print.
    if (!KWGalleryStepValid(state, tag)) return call(actions.updateFooterButtons);
    if (!store(actions)) return;
    // The store may have changed what is skipped (the fields), so the walk reads afresh.
    const int next = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), tag, +1);
    // The step is not changed yet, so the wizard stays on Print Prices until the terms are
    // accepted.
    if (tag == KWGalleryStepPrintPrices && KWGalleryDeviceTermsOutstanding(state))
        return accept_terms_and_move(state, actions, next);
    state.step = next;
    switch (next) {
    case KWGalleryStepClientAccess:
        call(actions.loadStudioAndExample);
        call(actions.refresh);
        call(actions.focusClientName);
        break;
    case KWGalleryStepPrintPrices: show_gallery_prices(state, actions); break;
    case KWGalleryStepMessageSend:
    case KWGalleryStepFeaturedPrint:
        call(actions.ensureOfferPrepared);
        call(actions.refresh);
        break;
    default: call(actions.refresh); break;
    }
}

void KWGalleryGoBack(KWGalleryPanelState& state, const KWGalleryPanelActions& actions) {
    // Running uploads and preparations are not refused here, unlike sign-in or a live change,
    // because Back from Review & Upload is allowed to pause them.
    if (state.discardWhenStopped || state.signingIn || state.managing) return;
    const int tag = state.step;
    if (tag == KWGalleryStepSettings) {
        // Leaves settings without storing; the fields are filled from the draft again.
        state.step = state.settingsReturnStep;
        return load_fields(actions);
    }
    if (tag == KWGalleryStepReviewUpload && work_runs(state)) {
        // The move happens in the refresh that finds both stopped.
        const bool uploading = state.uploading, preparing = state.preparing;
        state.publishWhenPrepared = false;
        // Set before the pause calls, so a refresh they trigger already finds the request. The two
        // copies taken above make sure preparation is paused even if pausing the upload changes
        // the flags.
        state.backWhenStopped = true;
        if (uploading) call(actions.pauseUpload);
        if (preparing) call(actions.pausePreparation);
        return call(actions.refresh);
    }
    if (tag == KWGalleryStepPhotos || (tag == KWGalleryStepReviewUpload && KWGalleryIsPublished(state))) return;
    if (!store(actions)) return;
    state.step = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), tag, -1);
    if (state.step == KWGalleryStepPrintPrices) return show_gallery_prices(state, actions);
    load_fields(actions);
}

void KWGalleryJumpToSidebarStep(KWGalleryPanelState& state, const KWGalleryPanelActions& actions, int target) {
    if (state.signingIn || state.managing || state.discardWhenStopped) return;
    switch (KWGalleryStepAvailabilityFor(KWGalleryStepFactsOf(state), target)) {
    case KWGalleryStepAvailability::closedWhenLive:
        return call(actions.setStatus, std::string(KWGalleryLiveStepMessage), KWGalleryStatusTone::muted);
    case KWGalleryStepAvailability::skipped:
    case KWGalleryStepAvailability::lockedUntilLive: return;
    case KWGalleryStepAvailability::open: break;
    }
    const int current = state.step;
    if (target == current) return;
    // The work stops in the background; the jump does not wait for it.
    if (current == KWGalleryStepReviewUpload && work_runs(state)) pause_work(state, actions);
    // A failed store holds back only a forward jump. A jump to an earlier step goes ahead
    // regardless.
    const bool stored = store(actions);

    const int from = KWGalleryStepPosition(current);
    const int to = KWGalleryStepPosition(target);
    // A current step with a negative position skips the completeness checks and goes straight to
    // the target.
    if (from >= 0 && to > from) {
        if (!stored) return;
        const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
        const std::vector<int>& tags = KWGalleryOrderedStepTags();
        // Checks the current step and those passed over, but not the target: from position 1 to 4
        // it tests 1, 2 and 3. Steps that are not open are passed without a check.
        for (int i = from; i < to; ++i) {
            const int passing = tags[std::size_t(i)];
            if (KWGalleryStepAvailabilityFor(facts, passing) == KWGalleryStepAvailability::open &&
                !KWGalleryStepValid(state, passing)) {
                state.step = passing;
                call(actions.refresh);
                call(actions.setStatus, std::string(KWGalleryFinishStepMessage), KWGalleryStatusTone::muted);
                return;
            }
        }
        if (current == KWGalleryStepPrintPrices && KWGalleryDeviceTermsOutstanding(state))
            return accept_terms_and_move(state, actions, target);
    }

    state.step = target;
    // Prices are fetched only when sales are on, no price book is held and no load is running, so
    // repeated clicks do not start a second load.
    const bool needsPrices = (target == KWGalleryStepReviewUpload || target == KWGalleryStepPrintPrices ||
                              target == KWGalleryStepFirstPrintGift) &&
                             state.draft.salesEnabled() && state.galleryPricebook.is_null() && !state.loadingGalleryPrices;
    if (needsPrices) {
        if (target == KWGalleryStepPrintPrices) return show_gallery_prices(state, actions);
        // Returns without refreshing because this action refreshes at once and again when the
        // prices arrive.
        if (actions.retryGalleryPrices) return actions.retryGalleryPrices();
        return call(actions.refresh);
    }
    if (target == KWGalleryStepFeaturedPrint || target == KWGalleryStepMessageSend) call(actions.ensureOfferPrepared);
    call(actions.refresh);
}

void KWGalleryCancelOrClose(KWGalleryPanelState& state, const KWGalleryPanelActions& actions) {
    if (KWGalleryIsPublished(state)) return call(actions.closeWindow);
    call(actions.cancelPreparation);
}

KWGalleryRefreshStart KWGalleryRunDeferredActions(KWGalleryPanelState& state, const KWGalleryPanelActions& actions,
                                                  KWGalleryDeferredExit& exit) {
    exit = KWGalleryDeferredExit::none;
    // A cancellation error keeps the discard waiting, as does remote cancelling still in progress.
    // With `finishCancellation` unset, the checks below run instead.
    if (state.discardWhenStopped && !state.preparing && !state.uploading && !state.signingIn &&
        !state.cancellingRemote && state.cancellationError.empty() && actions.finishCancellation) {
        // The flag stays: the cancellation clears it when it is done (a purge may come first).
        actions.finishCancellation();
        return KWGalleryRefreshStart::finishedDiscard;
    }
    if (state.backWhenStopped && !state.preparing && !state.uploading && !state.signingIn) {
        // Cleared before the refresh below, because that refresh comes back into this function and
        // would otherwise go back again.
        state.backWhenStopped = false;
        state.step = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), KWGalleryStepReviewUpload, -1);
        if (state.step == KWGalleryStepPrintPrices) show_gallery_prices(state, actions);
        else call(actions.refresh);
        return KWGalleryRefreshStart::wentBack;
    }
    if (!state.preparing && !state.uploading && (state.closeWhenStopped || state.quitWhenStopped)) {
        // Quit wins when both flags are set. Both are cleared, so the exit is reported once, and
        // the refresh still proceeds to show the current step.
        const bool quit = state.quitWhenStopped;
        state.closeWhenStopped = false;
        state.quitWhenStopped = false;
        exit = quit ? KWGalleryDeferredExit::quit : KWGalleryDeferredExit::close;
    }
    return KWGalleryRefreshStart::proceed;
}
