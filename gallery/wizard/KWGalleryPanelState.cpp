/*
 * Answers questions about the wizard panel's state and moves the panel from step to step. The
 * answers are worked out from the draft, the input fields and the running-work flags on each call,
 * so there is no cached result to refresh. A move combines two separate tests: whether a step is
 * open under the step facts, and whether its input is valid. KWGalleryMoveStep and
 * KWGalleryJumpToStep are the two functions here that change the state, and the step is the one
 * field they write.
 */
#include "gallery/wizard/KWGalleryPanelState.h"

#include "gallery/wizard/KWGalleryPricebook.h"
#include "platform/foundation/unicode.h"

#include <sys/stat.h>

bool KWGalleryIsAppendMode(const KWGalleryPanelState& state) { return !state.draft.targetGalleryID().empty(); }

// An address alone is not enough: while discardWhenStopped is set, the gallery counts as
// unpublished even though its address is still there.
bool KWGalleryIsPublished(const KWGalleryPanelState& state) {
    return !state.publishedURL.empty() && !state.discardWhenStopped;
}

bool KWGalleryIsBusy(const KWGalleryPanelState& state) {
    return state.signingIn || state.managing || state.acceptingTerms || state.uploading || state.preparing;
}

// The facts are a snapshot, so they have to be taken again after the state changes.
KWGalleryStepFacts KWGalleryStepFactsOf(const KWGalleryPanelState& state) {
    KWGalleryStepFacts facts;
    facts.appendMode = KWGalleryIsAppendMode(state);
    facts.published = KWGalleryIsPublished(state);
    facts.salesEnabled = state.draft.salesEnabled();
    facts.internalDevice = state.isInternalDevice;
    facts.accountProfileKnown = state.accountProfileKnown;
    facts.partner = state.isPartner;
    return facts;
}

double KWGalleryTotalPhotoMegabytes(const KWGalleryDraft& draft) {
    double bytes = 0;
    const nlohmann::json& assets = draft.assets();
    if (!assets.is_array()) return 0;
    for (const nlohmann::json& asset : assets) {
        if (!asset.is_object()) continue;
        double recorded = 0;
        // A recorded size is preferred because it needs no file access.
        if (auto it = asset.find("bytes"); it != asset.end() && it->is_number()) recorded = it->get<double>();
        // A missing, non-numeric, zero or negative size falls through to the file on disk.
        if (recorded > 0) {
            bytes += recorded;
            continue;
        }
        auto source = asset.find("source");
        if (source == asset.end() || !source->is_string() || source->get_ref<const std::string&>().empty())
            continue;
        struct stat info {};
        // A file that cannot be examined adds nothing, so the total covers the photos whose size
        // could be found.
        if (::stat(source->get_ref<const std::string&>().c_str(), &info) == 0) bytes += double(info.st_size);
    }
    // Divides by 1024 × 1024, so 3145728 bytes give 3.0.
    return bytes / 1048576.0;
}

// Preparing or uploading keeps the directory active after the window is hidden, because that work
// is still going on.
std::optional<std::string> KWGalleryActiveDirectory(const KWGalleryPanelState& state, bool windowVisible) {
    if (!(windowVisible || state.preparing || state.uploading)) return std::nullopt;
    if (state.draft.directory().empty()) return std::nullopt;
    return state.draft.directory();
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Its codes are the six that the offer templates have texts for.
const std::vector<KWGalleryLanguageChoice>& KWGallerySupportedLanguages() {
    static const std::vector<KWGalleryLanguageChoice> languages = {
        {"en", "English (EN)"}, {"lt", "Lietuvi\u0173 (LT)"}, {"de", "Deutsch (DE)"},
        {"it", "Italiano (IT)"}, {"es", "Espa\u00f1ol (ES)"},   {"pl", "Polski (PL)"},
    };
    return languages;
}

// The length is counted in UTF-16 units after trimming, so many emoji count as two and a name of
// spaces counts as 0 and fails.
bool KWGalleryNameFits(const std::string& text) {
    const std::size_t length = kw::unicode::utf16_length(kw::unicode::trim_white_space(text));
    return length >= 1 && length <= KWGalleryNameLimit;
}

bool KWGalleryDeviceTermsOutstanding(const KWGalleryPanelState& state) {
    return state.isInternalDevice && !state.deviceTermsAccepted;
}

bool KWGalleryStepValid(const KWGalleryPanelState& state, int tag) {
    switch (tag) {
    case KWGalleryStepPhotos: return state.draft.assets().is_array() && !state.draft.assets().empty();
    case KWGalleryStepClientAccess: {
        if (!KWGalleryNameFits(state.nameField) || !KWGalleryNameFits(state.titleField)) return false;
        const std::string email = kw::unicode::trim_white_space(state.emailField);
        // The address is optional: an empty or blank field passes, and other input is checked
        // without its surrounding white space.
        return email.empty() || KWValidEmail(email);
    }
    case KWGalleryStepPrintPrices:
        // Without sales there are no prices to check, so the tests below must not hold the user
        // back.
        if (!state.draft.salesEnabled()) return true;
        if (state.draft.salesConflict() || state.loadingGalleryPrices || state.galleryPricebook.is_null()) return false;
        // A ticked box is enough to pass this step, even while the acceptance itself is not yet
        // recorded in the state.
        if (KWGalleryDeviceTermsOutstanding(state) && !state.termsCheckOn) return false;
        return KWGalleryAllProductPricesValid(state);
    default: return true;
    }
}

bool KWGalleryAllowsFramedPrintOffer(const KWGalleryPanelState& state) {
    return state.draft.salesEnabled() && !state.isInternalDevice;
}

// Comparing the identifiers ties the mark to one draft, so opening another draft or choosing a
// target gallery ends the condition.
bool KWGalleryIsAppendOnlyDraftWithoutTarget(const KWGalleryPanelState& state) {
    return !state.appendOnlyDraftID.empty() && state.appendOnlyDraftID == state.draft.identifier() &&
           !KWGalleryIsAppendMode(state);
}

bool KWGalleryAllProductPricesValid(const KWGalleryPanelState& state) {
    return KWGalleryAllProductPricesValid(KWGalleryActiveProductRows(state), KWGalleryPriceChoicesOf(state),
                                          state.draft.salesEnabled(), state.isPartner);
}

std::int64_t KWGalleryVatBasisPoints(const KWGalleryPanelState& state) {
    return KWGalleryPricebookVatBasisPoints(state.galleryPricebook);
}

std::int64_t KWGalleryEffectiveGiftMinor(const KWGalleryPanelState& state, std::int64_t retailMinor,
                                         std::int64_t baseMinor) {
    return KWGalleryEffectiveGiftMinor(
        retailMinor, baseMinor, {state.draft.salesEnabled(), state.draft.printCreditMinor(), state.isPartner});
}

bool KWGalleryMoveStep(KWGalleryPanelState& state, int direction) {
    if (KWGalleryIsBusy(state) || state.discardWhenStopped) return false;
    // Validity matters when going forward; the user may step back from unfinished input.
    if (direction > 0 && !KWGalleryStepValid(state, state.step)) return false;
    const int next = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), state.step, direction);
    // Getting the current step back means that there is nowhere to go in this direction.
    if (next == state.step) return false;
    state.step = next;
    return true;
}

// An empty answer means there is no message to show, not that the step changed; callers have to
// read `moved` for that.
std::string KWGalleryJumpToStep(KWGalleryPanelState& state, int tag, bool& moved) {
    moved = false;
    // Unlike KWGalleryMoveStep, a jump is not refused while photos are prepared or uploaded or
    // while terms are being accepted.
    if (state.signingIn || state.managing || state.discardWhenStopped) return {};
    switch (KWGalleryStepAvailabilityFor(KWGalleryStepFactsOf(state), tag)) {
    case KWGalleryStepAvailability::closedWhenLive:
        return "The gallery is live. Change photos, prices or access from Manage Gallery.";
    case KWGalleryStepAvailability::skipped:
    case KWGalleryStepAvailability::lockedUntilLive: return {};
    case KWGalleryStepAvailability::open: break;
    }
    if (tag == state.step) return {};
    const int from = KWGalleryStepPosition(state.step);
    const int to = KWGalleryStepPosition(tag);
    // Going forward checks each step from the current one up to, but not including, the target. A
    // backward jump skips the checks, and a current step without a position must not be used as an
    // index.
    if (from >= 0 && to > from) {
        const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
        const std::vector<int>& tags = KWGalleryOrderedStepTags();
        for (int i = from; i < to; ++i) {
            const int passing = tags[size_t(i)];
            // Steps that are not open are passed over, since the user could not go there to
            // complete them.
            if (KWGalleryStepAvailabilityFor(facts, passing) == KWGalleryStepAvailability::open &&
                !KWGalleryStepValid(state, passing)) {
                // The jump stops at the first unfinished step. Going from position 0 to 3 with
                // position 1 invalid lands on 1 with `moved` true; if position 0 itself is
                // invalid, the message comes with `moved` false.
                moved = passing != state.step;
                state.step = passing;
                return "Please finish this step first.";
            }
        }
    }
    state.step = tag;
    moved = true;
    return {};
}
