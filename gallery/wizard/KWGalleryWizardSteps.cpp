#include "gallery/wizard/KWGalleryWizardSteps.h"

const std::vector<KWGalleryStepInfo>& KWGalleryOrderedSteps() {
    static const std::vector<KWGalleryStepInfo> steps = {
        {KWGalleryStepPhotos, "Photos", "Prepare"},
        {KWGalleryStepClientAccess, "Client & Access", "Prepare"},
        {KWGalleryStepPrintPrices, "Print Prices", "Prepare"},
        {KWGalleryStepFirstPrintGift, "First-Print Gift", "Prepare"},
        {KWGalleryStepReviewUpload, "Review & Upload", "Publish"},
        {KWGalleryStepFeaturedPrint, "Featured Print", "Client offer"},
        {KWGalleryStepMessageSend, "Message & Send", "Client offer"},
    };
    return steps;
}

const std::vector<int>& KWGalleryOrderedStepTags() {
    static const std::vector<int> tags = [] {
        std::vector<int> out;
        for (const KWGalleryStepInfo& step : KWGalleryOrderedSteps()) out.push_back(step.tag);
        return out;
    }();
    return tags;
}

int KWGalleryStepPosition(int tag) {
    const std::vector<int>& tags = KWGalleryOrderedStepTags();
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == tag) return int(i);
    return -1;
}

std::string KWGalleryStepTitle(int tag) {
    if (tag == KWGalleryStepSettings) return "Settings";
    for (const KWGalleryStepInfo& step : KWGalleryOrderedSteps())
        if (step.tag == tag) return step.title;
    return {};
}

bool KWGalleryStepSkipped(const KWGalleryStepFacts& facts, int tag) {
    const bool sells = facts.salesEnabled && !facts.internalDevice;
    if (tag == KWGalleryStepFeaturedPrint) return !sells;
    if (facts.appendMode)
        return tag == KWGalleryStepClientAccess || tag == KWGalleryStepPrintPrices ||
               tag == KWGalleryStepFirstPrintGift;
    if (tag == KWGalleryStepFirstPrintGift) {
        if (!sells) return true;
        // Until the profile is known the gift step stays in; a loaded non-partner drops it.
        return facts.accountProfileKnown && !facts.partner;
    }
    return false;
}

KWGalleryStepAvailability KWGalleryStepAvailabilityFor(const KWGalleryStepFacts& facts, int tag) {
    using A = KWGalleryStepAvailability;
    if (KWGalleryStepSkipped(facts, tag)) return A::skipped;
    const bool liveOnly = tag == KWGalleryStepMessageSend || tag == KWGalleryStepFeaturedPrint;
    if (facts.published) {
        const bool editing = tag == KWGalleryStepPhotos || tag == KWGalleryStepClientAccess ||
                             tag == KWGalleryStepPrintPrices || tag == KWGalleryStepFirstPrintGift;
        return editing ? A::closedWhenLive : A::open;
    }
    return liveOnly ? A::lockedUntilLive : A::open;
}

int KWGalleryNextOpenStep(const KWGalleryStepFacts& facts, int tag, int direction) {
    const int position = KWGalleryStepPosition(tag);
    if (position < 0) return tag;
    const std::vector<int>& tags = KWGalleryOrderedStepTags();
    const int step = direction < 0 ? -1 : 1;
    for (int i = position + step; i >= 0 && i < int(tags.size()); i += step)
        if (KWGalleryStepAvailabilityFor(facts, tags[size_t(i)]) == KWGalleryStepAvailability::open)
            return tags[size_t(i)];
    return tag;
}

std::vector<KWGallerySidebarRow> KWGallerySidebarRows(const KWGalleryStepFacts& facts, int currentStep) {
    std::vector<KWGallerySidebarRow> rows;
    std::string lastGroup;
    for (const KWGalleryStepInfo& step : KWGalleryOrderedSteps()) {
        const KWGalleryStepAvailability availability = KWGalleryStepAvailabilityFor(facts, step.tag);
        if (availability == KWGalleryStepAvailability::skipped) continue;
        KWGallerySidebarRow row;
        row.tag = step.tag;
        row.title = step.title;
        row.group = step.group;
        row.availability = availability;
        row.current = step.tag == currentStep;
        row.firstOfGroup = row.group != lastGroup;
        lastGroup = row.group;
        rows.push_back(std::move(row));
    }
    return rows;
}
