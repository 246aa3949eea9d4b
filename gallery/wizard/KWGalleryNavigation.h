#pragma once

// How the wizard moves between its steps: the primary footer button (Next, Upload, Done), Back,
// a click on a sidebar row, Cancel/Close and Escape, and the work a refresh carries out once a
// running preparation or upload has stopped (finishing a discard, going back, closing, quitting).
// The rules are plain functions over the panel's state; what they make happen beyond the state
// goes through `KWGalleryPanelActions`, which the panel fills and each step's owner completes.
// Main thread only.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <functional>
#include <string>

/// How the status line is coloured.
enum class KWGalleryStatusTone {
    muted,  ///< White at 52 %: the usual explanation.
    red,    ///< The system red: something to fix before going on.
    green,  ///< The sent-message green: a result of the Message & Send step.
};

/// The panel's operations the navigation calls. An unset entry is skipped (`store` then
/// counts as saved, `showGalleryPrices` shows the Print Prices step, the move of
/// `acceptDeviceTermsAndMoveToStep` happens at once), so navigation works before every step is
/// wired.
struct KWGalleryPanelActions {
    std::function<void()> refresh;              ///< Applies the state to the window.
    std::function<void()> updateFooterButtons;  ///< Applies the footer only.
    /// Sets the status line after a refresh (the next refresh replaces it).
    std::function<void(const std::string& text, KWGalleryStatusTone tone)> setStatus;
    std::function<bool()> store;                 ///< Saves the fields and the draft; false after an error sheet.
    std::function<void()> loadFields;            ///< Puts the draft back into the fields, then refreshes.
    std::function<void()> focusClientName;       ///< Puts the keyboard focus in the client name field.
    std::function<void()> closeWindow;           ///< The window's standard close path (it may ask to stop work first).
    std::function<void()> closeWindowDirectly;   ///< Closes without asking again.
    std::function<void()> terminateApplication;  ///< Quits the application.
    std::function<void()> retryUpload;           ///< Publishes (starts or resumes the upload).
    std::function<void()> pauseUpload;           ///< Pauses the delivery and cancels a connection attempt.
    std::function<void()> pausePreparation;      ///< Pauses the running preparation job.
    std::function<void()> showGalleryPrices;     ///< Shows Print Prices and reloads the price book.
    std::function<void()> retryGalleryPrices;    ///< Reloads the price book (refreshes now and on arrival).
    /// Accepts the device account's terms, then moves to `tag`.
    std::function<void(int tag)> acceptDeviceTermsAndMoveToStep;
    std::function<void()> ensureOfferPrepared;   ///< Prepares the featured-print offer.
    std::function<void()> loadStudioAndExample;  ///< Reloads the studio profile and earnings example.
    std::function<void()> saveSettings;          ///< Saves the settings page.
    std::function<void()> cancelPreparation;     ///< Cancels the gallery: stops work, removes uploads, discards.
    std::function<void()> finishCancellation;    ///< Completes a discard once nothing runs.
};

/// The status texts navigation shows.
inline constexpr const char* KWGalleryLiveStepMessage =
    "The gallery is live. Change photos, prices or access from Manage Gallery.";
inline constexpr const char* KWGalleryFinishStepMessage = "Please finish this step first.";
inline constexpr const char* KWGalleryClientNameBeforeUploadMessage = "Enter your client\u2019s name before uploading.";

/// The primary footer button: saves the settings page, closes after Message & Send, uploads
/// from Review & Upload (a client's name first), or goes to the next open step once the
/// current one is complete. Nothing while busy or discarding.
void KWGalleryAdvance(KWGalleryPanelState& state, const KWGalleryPanelActions& actions);
/// Back: from the settings page to where it was opened; from Review & Upload while work runs,
/// pauses it and goes back once it has stopped; otherwise to the previous open step.
void KWGalleryGoBack(KWGalleryPanelState& state, const KWGalleryPanelActions& actions);
/// A sidebar row (or a review row's Edit button): closed steps explain why, skipped and
/// locked ones do nothing, a forward jump stops on the first incomplete open step on the way.
void KWGalleryJumpToSidebarStep(KWGalleryPanelState& state, const KWGalleryPanelActions& actions, int tag);
/// Cancel/Close and Escape: a live gallery's window closes; any other gallery is cancelled.
void KWGalleryCancelOrClose(KWGalleryPanelState& state, const KWGalleryPanelActions& actions);

/// What the first part of a refresh has to do.
enum class KWGalleryRefreshStart {
    proceed,         ///< Show the current step.
    finishedDiscard, ///< A discard was completed through `finishCancellation`; the refresh stops.
    wentBack,        ///< The deferred Back moved the step and refreshed again; the refresh stops.
};
/// What is to be closed or quit once the current refresh has finished.
enum class KWGalleryDeferredExit {
    none,
    close,  ///< Close the window without asking again.
    quit,   ///< Quit the application.
};
/// The deferred work of a refresh, in order: a discard once nothing runs (and no error waits),
/// the Back that waited for the work to pause, then a close or quit (flags cleared, the exit
/// answered in `exit` for the caller to post to a later turn of the main queue).
KWGalleryRefreshStart KWGalleryRunDeferredActions(KWGalleryPanelState& state, const KWGalleryPanelActions& actions,
                                                  KWGalleryDeferredExit& exit);
