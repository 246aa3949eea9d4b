#include "gallery/wizard/KWGalleryPanelState.h"

#include <sys/stat.h>

bool KWGalleryIsAppendMode(const KWGalleryPanelState& state) { return !state.draft.targetGalleryID().empty(); }

bool KWGalleryIsPublished(const KWGalleryPanelState& state) {
    return !state.publishedURL.empty() && !state.discardWhenStopped;
}

bool KWGalleryIsBusy(const KWGalleryPanelState& state) {
    return state.signingIn || state.managing || state.acceptingTerms || state.uploading || state.preparing;
}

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
        if (auto it = asset.find("bytes"); it != asset.end() && it->is_number()) recorded = it->get<double>();
        if (recorded > 0) {
            bytes += recorded;
            continue;
        }
        auto source = asset.find("source");
        if (source == asset.end() || !source->is_string() || source->get_ref<const std::string&>().empty())
            continue;
        struct stat info {};
        if (::stat(source->get_ref<const std::string&>().c_str(), &info) == 0) bytes += double(info.st_size);
    }
    return bytes / 1048576.0;
}

std::optional<std::string> KWGalleryActiveDirectory(const KWGalleryPanelState& state, bool windowVisible) {
    if (!(windowVisible || state.preparing || state.uploading)) return std::nullopt;
    if (state.draft.directory().empty()) return std::nullopt;
    return state.draft.directory();
}

const std::vector<KWGalleryLanguageChoice>& KWGallerySupportedLanguages() {
    static const std::vector<KWGalleryLanguageChoice> languages = {
        {"en", "English (EN)"}, {"lt", "Lietuvi\u0173 (LT)"}, {"de", "Deutsch (DE)"},
        {"it", "Italiano (IT)"}, {"es", "Espa\u00f1ol (ES)"},   {"pl", "Polski (PL)"},
    };
    return languages;
}

KWGalleryChrome KWGalleryChromeFor(const KWGalleryPanelState& state) {
    KWGalleryChrome chrome;
    chrome.heading = KWGalleryStepTitle(state.step);
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    const bool blocked = KWGalleryIsBusy(state) || state.discardWhenStopped;
    chrome.backEnabled = !blocked && KWGalleryNextOpenStep(facts, state.step, -1) != state.step;
    chrome.primaryEnabled = !blocked && KWGalleryNextOpenStep(facts, state.step, +1) != state.step;
    if (facts.published) chrome.cancelTitle = "Close";
    return chrome;
}

bool KWGalleryStepValid(const KWGalleryPanelState& state, int tag) {
    if (tag == KWGalleryStepPhotos) return state.draft.assets().is_array() && !state.draft.assets().empty();
    return true;
}

bool KWGalleryMoveStep(KWGalleryPanelState& state, int direction) {
    if (KWGalleryIsBusy(state) || state.discardWhenStopped) return false;
    if (direction > 0 && !KWGalleryStepValid(state, state.step)) return false;
    const int next = KWGalleryNextOpenStep(KWGalleryStepFactsOf(state), state.step, direction);
    if (next == state.step) return false;
    state.step = next;
    return true;
}

std::string KWGalleryJumpToStep(KWGalleryPanelState& state, int tag, bool& moved) {
    moved = false;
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
    if (from >= 0 && to > from) {
        const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
        const std::vector<int>& tags = KWGalleryOrderedStepTags();
        for (int i = from; i < to; ++i) {
            const int passing = tags[size_t(i)];
            if (KWGalleryStepAvailabilityFor(facts, passing) == KWGalleryStepAvailability::open &&
                !KWGalleryStepValid(state, passing)) {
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
