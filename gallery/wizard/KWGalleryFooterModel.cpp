/*
 * Turns the wizard's state into what its window shows: a heading and subtitle, the footer's
 * buttons and status line, and the progress rows of the Review & Upload step. The header and
 * footer are each chosen by a switch over the current step; the footer then lets running work
 * override the step's own result. The window chrome is assembled from those two results, so its
 * texts cannot differ from theirs. Everything here only reads the state, except the transfer view,
 * which also stores the overall progress so that the bar never moves backwards.
 */
#include "gallery/wizard/KWGalleryFooterModel.h"

#include "platform/foundation/json_read.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cstdio>

namespace jr = kw::json_read;

namespace {

// Formats into a fixed buffer, so a result longer than 511 bytes is cut there. The arguments must
// match the pattern's conversions exactly, because they pass unchecked into a C variadic call; a
// std::string has to be given as c_str().
std::string format(const char* pattern, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The array check matters: a JSON string or number reports a size of 1 and an object its member
// count, which would otherwise pass for photos.
std::size_t asset_count(const KWGalleryPanelState& state) {
    return state.draft.assets().is_array() ? state.draft.assets().size() : 0;
}

bool revoked(const KWGalleryPanelState& state) { return state.draft.deliveryState() == "revoked"; }

// Reads only the draft's delivery state, so it can also hold when nothing is running.
bool resumable(const KWGalleryPanelState& state) {
    return state.draft.deliveryState() == "paused" || state.draft.deliveryState() == "failed";
}

bool blocked_by_work(const KWGalleryPanelState& state) { return KWGalleryIsBusy(state); }

// The Print Prices step speaks of sales by the service rather than the partner's own prices.
bool sold_by_service(const KWGalleryPanelState& state) {
    // While the account profile is not yet known, a computer that is not an internal device gets
    // the partner wording.
    return state.isInternalDevice || (state.accountProfileKnown && !state.isPartner);
}

// Picks the Review & Upload header by precedence: published first, then idle, then discarding,
// then the kind of work. The transfer view uses the same function, so the page and the window show
// one heading.
KWGalleryHeader review_header(const KWGalleryPanelState& state) {
    if (KWGalleryIsPublished(state)) {
        if (revoked(state)) return {"Gallery access is closed", "This gallery\u2019s link has been revoked."};
        return {"Review & Upload", "Your gallery is live and ready to share with your client."};
    }
    // Past this check at least one of uploading, preparing, discarding or a paused or failed
    // delivery holds; the branches below rely on that.
    if (!KWGalleryUploadInProgressOrResumable(state))
        return {"Review & Upload", "Check everything once, then publish. Nothing is sent to your client yet."};
    if (state.discardWhenStopped)
        return {"Cancelling gallery", "Stopping upload and cleaning up temporary gallery files."};
    std::string heading;
    if (state.uploading) {
        // A missing stage becomes an empty string and ends at the general uploading heading, as
        // does any stage not named below.
        const std::string stage = jr::string_value(jr::member(state.uploadState, "stage")).value_or("");
        if (stage == "verifying" || stage == "publishing") heading = "Preparing your gallery";
        else if (stage == "archive") heading = "Uploading originals ZIP";
        else if (stage == "previews") heading = "Uploading preview photos";
        else heading = "Uploading your gallery";
    } else if (state.preparing) {
        heading = "Preparing your gallery";
    } else if (state.draft.deliveryState() == "failed") {
        heading = "Your upload needs attention";
    } else {
        // Only a paused delivery can get here: discarding has returned, uploading, preparing and
        // failed were tested above, and the earlier check ruled out idle.
        heading = "Upload paused";
    }
    return {heading, state.draft.title()};
}

// Only exactly 1 is singular, so 0 takes the plural form.
std::string plural(std::size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

// True from the start of preparation until the work is finished or dropped, including the pauses
// and failures in between. An idle draft that was never started answers false.
bool KWGalleryUploadInProgressOrResumable(const KWGalleryPanelState& state) {
    return state.uploading || state.preparing || state.discardWhenStopped || resumable(state);
}

KWGalleryHeader KWGalleryHeaderFor(const KWGalleryPanelState& state) {
    switch (state.step) {
    case KWGalleryStepSettings:
        return {"Gallery settings", "Connect your account and choose defaults for new galleries."};
    case KWGalleryStepClientAccess: return {"Client & Access", "Who the gallery is for, and how they open it."};
    // The same step has two headers: one for sales made by the service and one for a partner who
    // sets the prices.
    case KWGalleryStepPrintPrices:
        if (sold_by_service(state))
            return {"Framed Print Sales",
                    "Framed prints in this gallery are sold and delivered by Velmor Gallery. Apply as a partner to earn."};
        return {"Print Prices", "Type what your client pays for each framed print. Your profit updates as you type."};
    case KWGalleryStepFirstPrintGift:
        return {"First-Print Gift",
                "An optional discount from you that encourages your client to order their first framed print."};
    case KWGalleryStepReviewUpload: return review_header(state);
    case KWGalleryStepFeaturedPrint:
        return {"Featured Print",
                "Pick one photo to show your client as a framed print on the wall. It goes into your message."};
    case KWGalleryStepMessageSend:
        return {"Message & Send", "Check the message exactly as your client will see it, then send it."};
    case KWGalleryStepPhotos:
        if (KWGalleryIsAppendMode(state))
            return {"Add Photos to Gallery", "Only new photos (by SHA-256) will be added and ordered by capture time."};
        return {"Photos", "Filter by Pick or stars to choose which photos enter the gallery, then set the cover."};
    default: return {};
    }
}

// Each step fills in its own buttons and status first. Steps that break out of the switch then
// pass through the overrides at the end, while those that return inside it keep their footer as it
// is.
KWGalleryFooter KWGalleryFooterFor(const KWGalleryPanelState& state) {
    KWGalleryFooter f;
    const bool busy = blocked_by_work(state);
    const bool published = KWGalleryIsPublished(state);
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    const std::size_t assets = asset_count(state);
    // This start value holds for each step; only the discard override at the end replaces it.
    f.cancelEnabled = !state.managing;
    if (published) {
        f.cancelTitle = "Close";
        f.cancelToolTip = "Close this window. Your published gallery stays live.";
    } else {
        f.cancelTitle = "Cancel";
        f.cancelToolTip = "Cancel this gallery and remove any uploaded files. Original photos on your computer are kept.";
    }

    switch (state.step) {
    case KWGalleryStepSettings:
        f.backEnabled = !busy;
        f.primaryTitle = state.accountProfileKnown ? "Next" : "Connect to Continue";
        f.primaryEnabled = !busy;
        // The first non-empty text wins: the settings status, then the earnings example, then the
        // fixed sentence.
        f.status = !state.settingsStatus.empty()    ? state.settingsStatus
                   : !state.earningsExample.empty() ? state.earningsExample
                                                    : "Prints are sold by Velmor Gallery. Partnership enables your earnings.";
        // Returning here skips the overrides after the switch, so signing in does not change this
        // step's button title.
        return f;

    case KWGalleryStepPhotos:
        f.backEnabled = false;
        if (facts.appendMode) {
            // With 3 new photos the title reads "Add 3 New Photos →", with 1 "Add 1 New Photo →".
            // The temporary string behind c_str() lives until the whole expression ends, and
            // format has copied its text by then.
            f.primaryTitle = state.checkingAppendDuplicates
                                 ? "Checking duplicates\u2026"
                                 : format("Add %zu New %s \u2192", assets, plural(assets, "Photo", "Photos").c_str());
            f.primaryEnabled = !busy && assets > 0 && !state.checkingAppendDuplicates;
            f.status = state.checkingAppendDuplicates
                           ? "Comparing SHA-256 checksums against existing gallery photos\u2026"
                       : assets > 0 ? "Only new photos will be uploaded. Gallery link, password, and expiry stay unchanged."
                                    : "No new photos to add \u2014 all selected photos are already in this gallery.";
            return f;
        }
        // An append-only draft with no destination cannot go on, however many photos it holds, so
        // this is tested before the photo count matters.
        if (KWGalleryIsAppendOnlyDraftWithoutTarget(state)) {
            f.primaryTitle = "Choose gallery";
            f.primaryEnabled = false;
            f.status = "Select a destination. RAW photos will be converted to JPEG.";
            return f;
        }
        f.primaryTitle = "Next: Client & Access \u2192";
        f.primaryEnabled = !busy && assets > 0;
        // Two reasons for an empty selection are told apart: source photos exist but the filter
        // removed them all, or the folder gave none. The skipped count is mentioned only when at
        // least one photo remains.
        if (assets == 0 && state.sourceAssets.is_array() && !state.sourceAssets.empty())
            f.status = "No photos match the current filter. Adjust or reset filters to continue.";
        else if (assets == 0)
            f.status = "This folder has no supported photos. Choose JPEG, TIFF or supported RAW files.";
        else if (state.skipped > 0)
            f.status = format("%u files skipped. Only JPEG, TIFF and RAW are included.", state.skipped);
        else
            f.status = "Your draft is saved automatically.";
        break;

    case KWGalleryStepClientAccess: {
        // One validity result drives both the button and the message, so a disabled Next caused by
        // the fields comes with a red explanation.
        const bool valid = KWGalleryStepValid(state, KWGalleryStepClientAccess);
        f.backEnabled = !busy;
        f.primaryTitle = "Next: Print Prices \u2192";
        f.primaryEnabled = !busy && valid;
        if (valid) {
            f.status = "Available for 45 days. Nothing is sent automatically.";
        } else {
            f.statusTone = KWGalleryStatusTone::red;
            // The tests run in field order and the first failing one is shown. With both names
            // filled in, the e-mail address is taken as the remaining reason.
            if (kw::unicode::trim_white_space(state.nameField).empty()) f.status = "Enter your client\u2019s name to continue.";
            else if (kw::unicode::trim_white_space(state.titleField).empty()) f.status = "Enter a gallery name to continue.";
            else f.status = "Check the email address or leave it empty.";
        }
        break;
    }

    case KWGalleryStepPrintPrices:
        f.backEnabled = !busy;
        // The title follows the step rules: when the gift step is skipped for this draft, the
        // button names Review & Upload instead.
        f.primaryTitle = KWGalleryStepSkipped(facts, KWGalleryStepFirstPrintGift) ? "Next: Review & Upload \u2192"
                                                                                   : "Next: First-Print Gift \u2192";
        f.primaryEnabled = !busy && KWGalleryStepValid(state, KWGalleryStepPrintPrices);
        // The first matching condition decides the status. Prices are judged only after loading
        // has ended and a price book is present, so the red below-cost message cannot appear
        // merely because prices have not arrived.
        if (state.acceptingTerms) f.status = "Saving your terms acceptance\u2026";
        else if (state.draft.salesConflict())
            f.status = "Another session edited this gallery. Reload its saved sales settings.";
        else if (!state.draft.salesEnabled()) f.status = "Print sales are off for this gallery.";
        else if (state.loadingGalleryPrices) f.status = "Checking prices and checkout readiness\u2026";
        else if (state.galleryPricebook.is_null())
            f.status = "Could not check prices. Check your connection and click Retry Prices.";
        else if (KWGalleryDeviceTermsOutstanding(state) && !state.termsCheckOn)
            f.status = "Accept the Terms of Use and Privacy Policy to continue.";
        else if (KWGalleryAllProductPricesValid(state)) {
            if (state.isInternalDevice) f.status = "Framed prints are sold directly by Velmor Gallery.";
            else if (jr::bool_value(jr::member(state.galleryPricebook, "checkout_ready")).value_or(false))
                f.status = "Clients can order framed prints.";
            else f.status = "Prints selected. Checkout is not ready yet.";
        } else {
            f.status = "Some prices are below production cost.";
            f.statusTone = KWGalleryStatusTone::red;
        }
        break;

    case KWGalleryStepFirstPrintGift: {
        f.backEnabled = !busy;
        f.primaryTitle = "Next: Review & Upload \u2192";
        f.primaryEnabled = !busy;
        const std::int64_t credit = state.draft.printCreditMinor();
        // A stored duration below 1 day is shown as 14 days.
        const std::int64_t days = state.draft.printCreditDays() < 1 ? 14 : state.draft.printCreditDays();
        // The credit is in cents: 2500 is shown as 25 €. The casts make the 64-bit values match
        // %lld on platforms where std::int64_t is not long long.
        f.status = credit < 1 ? std::string("No gift coupon attached.")
                              : format("%lld \u20ac first-print gift valid for %lld days.", (long long)(credit / 100),
                                       (long long)days);
        break;
    }

    case KWGalleryStepReviewUpload:
        // Once published there is no way back to the editing steps from here, and only managing
        // blocks the main button.
        if (published) {
            f.backEnabled = false;
            if (revoked(state)) {
                f.primaryTitle = "Done";
                f.status = "This gallery\u2019s link has been revoked.";
            } else {
                f.primaryTitle = KWGalleryStepSkipped(facts, KWGalleryStepFeaturedPrint) ? "Next: Message & Send \u2192"
                                                                                          : "Next: Featured Print \u2192";
                f.status = "Gallery is live. Nothing has been sent to your client yet.";
            }
            f.primaryEnabled = !state.managing;
        } else if (!state.uploading && !state.preparing) {
            // Reached with no transfer running, so signing in is the only thing that blocks Back
            // and the upload button.
            f.backEnabled = !state.signingIn;
            f.primaryTitle = resumable(state) ? "Resume Upload" : "Upload Gallery";
            f.primaryEnabled = !state.signingIn;
            // A stored upload error takes the place of the reassuring text; without one, a paused
            // or failed upload reads as saved progress.
            if (resumable(state))
                f.status = !state.uploadError.empty() ? state.uploadError : "Your progress is saved. Resume when ready.";
            else
                f.status = "The gallery goes live after upload. Nothing is sent to your client.";
        } else {
            // Back stays enabled during the transfer; once going back waits for the work to stop,
            // the override below disables it.
            f.backEnabled = true;
            f.primaryTitle = "Uploading\u2026";
            f.primaryEnabled = false;
            f.status = "You can pause or go Back safely.";
        }
        break;

    case KWGalleryStepFeaturedPrint:
        f.backEnabled = !state.managing;
        f.primaryTitle = "Next: Message & Send \u2192";
        f.primaryEnabled = !state.managing;
        f.status = "Your client can order this framed print or swap to any photo in one click.";
        break;

    case KWGalleryStepMessageSend:
        f.backEnabled = !state.managing;
        f.primaryTitle = "Done";
        // This is the one step that clears the flag; the others leave the footer's initial value.
        f.primaryIsDefault = false;
        f.primaryEnabled = !state.managing;
        if (!state.invitationStatus.empty()) {
            f.status = state.invitationStatus;
            f.statusTone = KWGalleryStatusTone::green;
        } else {
            f.status = "Nothing is sent until you choose a delivery option above.";
        }
        break;

    default: break;
    }

    // What runs overrides the step's own footer, in this order.
    if (state.signingIn) {
        // Only the button changes here; the step's status line and Back setting stay as they were.
        f.primaryEnabled = false;
        f.primaryTitle = "Connecting\u2026";
    }
    if (state.backWhenStopped) {
        f.primaryEnabled = false;
        f.backEnabled = false;
        f.status = "Pausing safely before going back\u2026";
        // The tone is reset because the step may already have set red or green for the text this
        // replaces.
        f.statusTone = KWGalleryStatusTone::muted;
    }
    // Comes last so that discarding wins over signing in and going back when several flags are
    // set.
    if (state.discardWhenStopped) {
        f.primaryEnabled = false;
        f.backEnabled = false;
        // Cancel is locked while removal runs and becomes available again once a cancellation
        // error is recorded, which also replaces the status text.
        f.cancelEnabled = !state.cancellationError.empty();
        f.status = !state.cancellationError.empty() ? state.cancellationError : "Removing uploaded files from storage\u2026";
        f.statusTone = KWGalleryStatusTone::muted;
    }
    return f;
}

KWGalleryChrome KWGalleryChromeFor(const KWGalleryPanelState& state) {
    const KWGalleryFooter footer = KWGalleryFooterFor(state);
    KWGalleryChrome chrome;
    chrome.heading = KWGalleryHeaderFor(state).heading;
    chrome.backEnabled = footer.backEnabled;
    chrome.primaryEnabled = footer.primaryEnabled;
    chrome.primaryTitle = footer.primaryTitle;
    chrome.cancelTitle = footer.cancelTitle;
    return chrome;
}

// Call this on each progress change: besides building the view it advances the stored overall
// progress. The byteCount callback must be set, since it is called for any row with a known total
// outside the special preparation cases.
KWGalleryTransferViews KWGalleryUpdateTransferViews(KWGalleryPanelState& state,
                                                    const std::function<std::string(std::uint64_t)>& byteCount) {
    KWGalleryTransferViews v;
    const KWGalleryHeader header = review_header(state);
    v.heading = header.heading;
    v.subtitle = header.subtitle;
    // Returns before the fractions are computed, so the stored progress is left alone and both
    // rows keep their initial values. The bar is indeterminate until an error is recorded, then
    // shows the last stored fraction.
    if (state.discardWhenStopped) {
        v.discarding = true;
        v.overallIndeterminate = state.cancellationError.empty();
        v.overallFraction = state.workflowProgress;
        v.statusDetail = !state.cancellationError.empty()
                             ? state.cancellationError
                             : "Stopping the upload and removing its files from gallery storage. Your original photos "
                               "on this computer are kept.";
        return v;
    }

    const std::size_t assets = asset_count(state);
    double fraction = 0;
    // Preparation fills the first 8 % of the bar and uploading the next 90 %. Preparing 50 of 200
    // photos gives 0.08 × 0.25 = 0.02; half the bytes uploaded gives 0.08 + 0.45 = 0.53. A zero
    // total or no photos counts as no progress instead of dividing by zero.
    if (state.uploading)
        fraction = 0.08 + 0.9 * (state.totalUploadBytes == 0 ? 0.0 : double(state.uploadedBytes) / double(state.totalUploadBytes));
    else
        fraction = assets == 0 ? 0.0 : 0.08 * double(state.preparationCompleted) / double(assets);
    // Keeps the highest value reached: if 0.53 is stored and a resumed run computes 0.02, the bar
    // stays at 0.53. Starting again from zero therefore needs the stored value reset outside this
    // function.
    state.workflowProgress = std::clamp(std::max(state.workflowProgress, fraction), 0.0, 1.0);
    v.overallFraction = state.workflowProgress;

    const nlohmann::json& upload = state.uploadState;
    const std::string stage = jr::string_value(jr::member(upload, "stage")).value_or("");
    const double rate = jr::double_value(jr::member(upload, "bytes_per_second")).value_or(0);
    struct Source {
        const char* label;
        const char* total;
        const char* completed;
        const char* stage;
    };
    // Ties each row to its byte counters and its stage name in the upload state. The order
    // matters, because the loop treats index 0 as the previews and index 1 as the ZIP.
    static constexpr Source sources[2] = {{"1 \u00b7 Preview photos", "preview_total", "preview_completed", "previews"},
                                          {"2 \u00b7 Originals ZIP", "archive_total", "archive_completed", "archive"}};
    for (int i = 0; i < 2; ++i) {
        KWGalleryTransferRow& row = v.rows[i];
        const Source& source = sources[i];
        row.label = source.label;
        const std::uint64_t total = jr::uint64_value(jr::member(upload, source.total)).value_or(0);
        const std::uint64_t completed = jr::uint64_value(jr::member(upload, source.completed)).value_or(0);
        // Only the ZIP row can be indeterminate, and only in the download phase of preparation.
        row.indeterminate = i == 1 && state.preparing && state.preparationPhase == "download";
        // The cap at 1 covers a completed count above the total, and an unknown total gives an
        // empty bar.
        row.fraction = row.indeterminate || total == 0 ? 0.0 : std::min(1.0, double(completed) / double(total));
        if (row.indeterminate) {
            row.detail = "Preparing originals ZIP in the background\u2026";
        } else if (i == 0 && state.preparing && !state.uploading) {
            // Before uploading starts, the preview row counts prepared photos rather than bytes;
            // its bar still follows the byte counters.
            row.detail = format("Preparing %u of %zu photos", state.preparationCompleted, assets);
        } else if (total > 0) {
            row.detail = byteCount(completed) + " of " + byteCount(total);
            if (completed >= total) row.detail = "Uploaded \u00b7 " + row.detail;
        } else {
            row.detail = "Waiting to upload";
        }
        // The speed goes only on the row whose stage is running. It is in decimal megabytes:
        // 2,500,000 bytes per second reads "2.5 MB/s".
        if (stage == source.stage && rate > 0) row.detail += format(" \u00b7 %.1f MB/s", rate / 1000000.0);
    }

    // The running work is described first; the saved delivery state counts only when nothing runs,
    // so a resumed upload does not still read as failed.
    if (state.uploading) {
        const std::string message = jr::string_value(jr::member(upload, "message")).value_or("");
        v.statusDetail = !message.empty()           ? message
                         : !state.uploadPhase.empty() ? state.uploadPhase
                                                      : "Connecting securely\u2026";
    } else if (state.preparing) {
        v.statusDetail = "Preparing optimized previews and full-resolution archive\u2026";
    } else if (state.draft.deliveryState() == "failed") {
        v.statusDetail = !state.draft.deliveryError().empty() ? state.draft.deliveryError()
                                                              : "Upload failed. Your files are saved.";
    } else if (state.draft.deliveryState() == "paused") {
        v.statusDetail = "Your progress is saved. Resume when you\u2019re ready.";
    } else {
        v.statusDetail = "Ready to upload.";
    }
    const bool working = state.uploading || state.preparing;
    // Needs both a failed delivery and no running work, so the button disappears as soon as a
    // retry begins.
    v.detailsButtonShown = !working && state.draft.deliveryState() == "failed";
    v.pauseResumeShown = true;
    // Every state without running work gets Resume, including a draft whose upload has not
    // started.
    v.pauseResumeTitle = working ? "Pause" : "Resume";
    return v;
}
