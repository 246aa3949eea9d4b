/*
 * Decides which wizard steps can be shown and in what order, and whether a text reads as an e-mail
 * address. One fixed list of steps is the source of the order: the tag list, positions, titles and
 * sidebar rows all come from it. The skip rule is asked first, the availability rule builds on its
 * answer, and moving forward or back walks the list until it meets an open step. Nothing is kept
 * between calls but the two lists, which are built on first use.
 */
#include "gallery/wizard/KWGalleryWizardSteps.h"

#include "platform/foundation/unicode.h"

#include <string_view>

namespace {

// The next code point of valid UTF-8 at `i` (advancing it); U+FFFD for a broken sequence,
// which is no white space and no at sign, as the pattern treats any other character.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the sequence length. A stray continuation byte also counts as
    // length 1, so `i` moves on at every call and the caller's loop ends.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (length == 1) {
        ++i;
        return c < 0x80 ? char32_t(c) : char32_t(0xFFFD);
    }
    if (i + length > s.size()) {
        i = s.size();
        return 0xFFFD;
    }
    // The shifted mask keeps the lead byte's payload bits, and each further byte adds six. For C3
    // A9 the length is 2, the mask 0x1F, and (3 << 6) | 0x29 gives U+00E9.
    char32_t cp = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += length;
    return cp;
}

// Unicode White_Space, which the pattern's white-space class covers.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool KWValidEmail(const std::string& text) {
    const std::size_t length = kw::unicode::utf16_length(text);
    if (length < 1 || length > 254) return false;
    std::size_t ats = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_code_point(text, i);
        if (is_white_space(c)) return false;
        if (c == U'@' && ++ats > 1) return false;
    }
    const std::size_t at = text.find('@');
    if (ats != 1 || at == 0) return false;
    // The domain needs a full stop with at least one character on each side; a full stop is
    // one byte, so byte positions 1 to size - 2 are exactly those.
    const std::string_view domain = std::string_view(text).substr(at + 1);
    // Keeps size() - 2 below from wrapping round and substr(1) from throwing on an empty domain.
    // "b.c" has the inner part "." and passes; ".bc" has the inner part "b" and fails.
    if (domain.size() < 3) return false;
    return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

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
    // Stands before the append rule because sales alone decide this step, whether the photos go
    // into a new gallery or an existing one.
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
    // Skipped wins over the other answers, so a step that does not apply is never reported as
    // locked or closed.
    if (KWGalleryStepSkipped(facts, tag)) return A::skipped;
    const bool liveOnly = tag == KWGalleryStepMessageSend || tag == KWGalleryStepFeaturedPrint;
    if (facts.published) {
        const bool editing = tag == KWGalleryStepPhotos || tag == KWGalleryStepClientAccess ||
                             tag == KWGalleryStepPrintPrices || tag == KWGalleryStepFirstPrintGift;
        return editing ? A::closedWhenLive : A::open;
    }
    return liveOnly ? A::lockedUntilLive : A::open;
}

// A `direction` of 0 counts as forward. In append mode, going forward from Photos (0) passes the
// skipped 1, 4 and 7 and returns Review & Upload (2). Before publishing, going forward from 2
// finds 8 and 5 skipped or locked and returns 2 itself.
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
        // Skipped steps never reach `lastGroup`, so the caption moves to the group's first
        // remaining row: without Featured Print, Message & Send carries "Client offer".
        row.firstOfGroup = row.group != lastGroup;
        lastGroup = row.group;
        rows.push_back(std::move(row));
    }
    return rows;
}
