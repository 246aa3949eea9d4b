/*
 * Derives what the wizard shows around its current step: the sidebar entries, the "Step x of y"
 * line, the help card and the window title. Everything is computed afresh from the panel state and
 * nothing is kept between calls. The sidebar walks all ordered steps and asks for a summary of
 * each, while ranks count only the steps that are not skipped, so a step's sidebar number and its
 * rank can differ. Step facts taken from the state decide skipping and availability, and prices
 * come from the same pricebook functions that the review rows use.
 */
#include "gallery/wizard/KWGallerySidebarModel.h"

#include "gallery/wizard/KWGalleryPricebook.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cstdio>

namespace jr = kw::json_read;

namespace {

// Output is cut at 511 bytes. Arguments pass through C varargs, so strings need c_str() and each
// number must match its conversion.
std::string format(const char* pattern, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The array test is needed because size() on other JSON values also answers: an object gives its
// member count and a number gives 1.
std::size_t count_of(const nlohmann::json& list) { return list.is_array() ? list.size() : 0; }

// A duration below one day means the default of 14, as in the review row for the gift.
std::int64_t gift_days(const KWGalleryDraft& draft) {
    return draft.printCreditDays() < 1 ? 14 : draft.printCreditDays();
}

// The profit of the account's last direct sale, else the one it could have made.
std::int64_t recent_profit(const nlohmann::json& opportunity, bool latestMustBeNumber) {
    const nlohmann::json& latest = jr::member(opportunity, "latest_profit_minor");
    const std::int64_t value = KWJSONInteger(latest);
    if (value != 0 && (!latestMustBeNumber || jr::is_number(latest))) return value;
    return KWJSONInteger(jr::member(opportunity, "potential_profit_minor"));
}

// Picks between explaining how prints earn and announcing a client's order. The device-account
// branch comes first and always returns, so the partner and order-count tests below apply to other
// accounts only.
KWGalleryHelp print_prices_help(const KWGalleryPanelState& state) {
    const KWGalleryHelp earn{"How you earn",
                             {"Velmor Gallery prints, frames and ships. You set the retail price.",
                              "Your profit = client price minus production cost.",
                              "Edit any price directly or apply a markup % to all sizes."}};
    // Added only to the two texts for device accounts.
    const std::string terms = "Accept the Terms of Use once to publish galleries from this computer.";
    if (state.isInternalDevice) {
        // Here the profit itself decides: zero or less gives the general text, a positive one is
        // named as the amount a partner would earn.
        const std::int64_t profit = recent_profit(state.directSalesOpportunity, true);
        if (profit <= 0)
            return {"Print sales",
                    {"Framed prints are sold and delivered directly by Velmor Gallery.",
                     "Apply as a partner (portfolio or Instagram review) to set your own prices and earn.", terms}};
        return {"Client ordered a print!",
                {format("As a partner you will earn +%s on your next order like this.", KWEurString(profit).c_str()),
                 "Apply as a partner (portfolio or Instagram review) to set your own prices.", terms}};
    }
    // Until the account profile is known, the neutral text is used, so someone who is already a
    // partner is not invited to apply while it loads.
    if (state.isPartner || !state.accountProfileKnown) return earn;
    // For a known non-partner the order count decides whether to announce an order; the profit
    // only fills in the amount.
    if (KWJSONInteger(jr::member(state.directSalesOpportunity, "orders_count")) <= 0) return earn;
    const std::int64_t profit = recent_profit(state.directSalesOpportunity, false);
    return {"Client ordered a print!",
            {format("As a partner you will earn +%s on your next order like this.", KWEurString(profit).c_str()),
             "Apply as a partner to set your own prices and receive payouts.",
             "Framed print ordering is always enabled and funds free galleries."}};
}

// Tags not named here, the settings step included, fall under "Prepare".
const char* group_of(int tag) {
    if (tag == KWGalleryStepReviewUpload) return "Publish";
    if (tag == KWGalleryStepMessageSend || tag == KWGalleryStepFeaturedPrint) return "Client offer";
    return "Prepare";
}

}  // namespace

bool KWGalleryCompactLayout(const KWGalleryPanelState& state) { return state.step == KWGalleryStepSettings; }

// Looks up the selected size among the rows in force now and puts the longer side first, so a row
// 40 wide and 50 high is labelled as 50 by 40. When the key matches no row, for example because
// nothing is selected, 76 by 56 is used.
std::string KWGalleryDefaultOfferSizeLabel(const KWGalleryPanelState& state) {
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    const KWGalleryProductRow* row = KWGalleryProductRowForSizeKey(rows, state.offerSelectedSizeKey);
    if (row == nullptr) return KWGallerySizeLabel(76, 56);
    return KWGallerySizeLabel(std::max(row->widthCm, row->heightCm), std::min(row->widthCm, row->heightCm));
}

// One line of status per step. Within each case the order of the tests sets which reason wins, and
// an unknown tag gives an empty text.
std::string KWGallerySidebarSummary(const KWGalleryPanelState& state, int tag,
                                    const KWGalleryOfferSizeLabelSource& offerSizeLabel) {
    const KWGalleryDraft& draft = state.draft;
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    switch (tag) {
    case KWGalleryStepPhotos: {
        const std::size_t assets = count_of(draft.assets());
        const std::size_t sources = count_of(state.sourceAssets);
        // The source list is the set before filtering; when it is empty the draft's own count
        // stands in. With 12 assets, 40 sources and a filter on, the text is "12 of 40 photos";
        // without a filter it is "12 photos".
        const std::size_t total = sources == 0 ? assets : sources;
        const bool filtered = state.filterPickedOnly || state.filterStars != 0;
        if (filtered && total > 0) return format("%zu of %zu photos", assets, total);
        return format("%zu %s", assets, assets == 1 ? "photo" : "photos");
    }
    case KWGalleryStepClientAccess: {
        // Trimmed first, so a title made only of spaces counts as not filled in.
        const std::string title = kw::unicode::trim_white_space(draft.title());
        if (title.empty()) return "Not filled in yet";
        return title + " \u00b7 " + (draft.passwordProtected() ? "Password" : "Open link");
    }
    case KWGalleryStepReviewUpload:
        // Published wins over everything, then a running transfer over the stored delivery state,
        // so a resumed upload reads "Uploading…" even while the draft still says paused.
        if (facts.published) return "Live \u2713";
        if (state.uploading || state.preparing) return "Uploading\u2026";
        if (draft.deliveryState() == "paused") return "Paused";
        if (draft.deliveryState() == "failed") return "Needs attention";
        return "Not uploaded yet";
    case KWGalleryStepPrintPrices: {
        if (!draft.salesEnabled()) return "Print sales off";
        const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
        if (rows.empty()) return "Print sales on";
        // Reading the first row is allowed because an empty list has already returned. Taking it
        // as the start means no artificial maximum is needed.
        std::int64_t lowest = KWGalleryRetailFor(state, &rows.front());
        for (const KWGalleryProductRow& row : rows) lowest = std::min(lowest, KWGalleryRetailFor(state, &row));
        return "From " + KWEurString(lowest);
    }
    case KWGalleryStepMessageSend:
        if (state.sentActionLog.empty()) return "Not sent yet";
        return format("Sent \u2713 (%zu)", state.sentActionLog.size());
    case KWGalleryStepFirstPrintGift:
        // Sales being off is tested before the general skip rule, so the text names that reason; a
        // step skipped with sales on is shown as a partner feature.
        if (!draft.salesEnabled()) return "Skipped \u2014 no prints";
        if (KWGalleryStepSkipped(facts, tag)) return "Partner feature";
        if (draft.printCreditMinor() < 1) return "No gift";
        // A gift of 2500 with no duration set reads "25 € · 14 d."; cents are not shown.
        return format("%lld \u20ac \u00b7 %lld d.", (long long)(draft.printCreditMinor() / 100),
                      (long long)gift_days(draft));
    case KWGalleryStepFeaturedPrint: {
        if (!draft.salesEnabled()) return "Skipped \u2014 no prints";
        if (KWGalleryStepSkipped(facts, tag)) return "Partner feature";
        // The caller's label source takes precedence and is called only when this step is shown as
        // active. An empty one falls back to the label worked out from the state.
        const std::string label = offerSizeLabel ? offerSizeLabel() : KWGalleryDefaultOfferSizeLabel(state);
        const std::string frame = state.offerSelectedFrameColor.empty() ? "black" : state.offerSelectedFrameColor;
        return label + " cm \u00b7 " + frame;
    }
    default: return {};
    }
}

// Counts the steps that are not skipped and notes the count reached at `tag`. If the third step is
// skipped, the fourth gets rank 3. The loop runs on after the match because the total is needed as
// well.
KWGalleryStepRank KWGalleryRankOfStep(const KWGalleryPanelState& state, int tag) {
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    KWGalleryStepRank rank;
    bool found = false;
    for (int each : KWGalleryOrderedStepTags()) {
        if (KWGalleryStepSkipped(facts, each)) continue;
        ++rank.count;
        if (each == tag) {
            rank.rank = rank.count;
            found = true;
        }
    }
    // A skipped or unlisted tag has no place of its own and is given rank 1; the count is still
    // the full number of shown steps.
    if (!found) rank.rank = 1;
    return rank;
}

// Produces an entry for every ordered step, skipped ones included, since their summaries say why
// they are skipped.
std::vector<KWGallerySidebarStepInfo> KWGallerySidebarInfos(const KWGalleryPanelState& state,
                                                            const KWGalleryOfferSizeLabelSource& offerSizeLabel) {
    const KWGalleryStepFacts facts = KWGalleryStepFactsOf(state);
    const int currentPosition = KWGalleryStepPosition(state.step);
    std::vector<KWGallerySidebarStepInfo> infos;
    int index = 0;
    for (const KWGalleryStepInfo& step : KWGalleryOrderedSteps()) {
        KWGallerySidebarStepInfo info;
        info.stepTag = step.tag;
        // Raised before use, so numbering starts at 1 and includes skipped steps. Below, `index -
        // 1` is the zero-based place compared with the current position.
        info.displayNumber = ++index;
        info.groupTitle = step.group;
        info.title = step.title;
        info.current = step.tag == state.step;
        info.availability = KWGalleryStepAvailabilityFor(facts, step.tag);
        // The first matching rule decides. The current step is never marked completed, and a step
        // closed because the gallery is live always is. An open step before the current one counts
        // as done by position alone. Only after that do the message and upload steps rely on
        // facts, which lets them show as completed while the user is on an earlier step.
        if (info.current) info.completed = false;
        else if (info.availability == KWGalleryStepAvailability::closedWhenLive) info.completed = true;
        else if (index - 1 < currentPosition && info.availability == KWGalleryStepAvailability::open) info.completed = true;
        else if (step.tag == KWGalleryStepMessageSend) info.completed = !state.sentActionLog.empty();
        else if (step.tag == KWGalleryStepReviewUpload) info.completed = facts.published;
        info.summary = KWGallerySidebarSummary(state, step.tag, offerSizeLabel);
        infos.push_back(std::move(info));
    }
    return infos;
}

// Uses the rank, not the sidebar number, so "x of y" has no gaps when steps are skipped.
std::string KWGalleryEyebrow(const KWGalleryPanelState& state) {
    const KWGalleryStepRank rank = KWGalleryRankOfStep(state, state.step);
    return format("Step %zu of %zu \u00b7 %s", rank.rank, rank.count, group_of(state.step));
}

// Chooses the card by the current step alone, except for print prices, which also depends on the
// account and its orders. A step without a card gets an empty one.
KWGalleryHelp KWGalleryHelpFor(const KWGalleryPanelState& state) {
    switch (state.step) {
    case KWGalleryStepPhotos:
        return {"About this step",
                {"Filter by Pick or 0\u20135\u2605 \u2014 only matching photos go into the gallery.",
                 "Select a photo, then click Set as Cover (or double-click).",
                 "Drag to reorder or drop files from the file manager. RAW originals never change."}};
    case KWGalleryStepClientAccess:
        return {"About this step",
                {"Gallery name fills from client name and appears as the title.",
                 "Client email is optional \u2014 nothing is sent automatically.",
                 "Leave password empty for an open link, or click Generate."}};
    case KWGalleryStepReviewUpload: {
        // The message step's number among the steps this gallery shows.
        const std::size_t message = KWGalleryRankOfStep(state, KWGalleryStepMessageSend).rank;
        return {"What happens now",
                {"Previews upload first, then the full-resolution originals ZIP.",
                 "You can pause safely and continue later.",
                 format("After upload the gallery is live, but nothing is sent until Step %zu.", message)}};
    }
    case KWGalleryStepFirstPrintGift:
        return {"Why a gift?",
                {"Clients order most in the first days after receiving their gallery.",
                 "A gift with a deadline turns \u201cmaybe later\u201d into an order now.",
                 "This is your discount \u2014 taken from your profit on the first order only."}};
    case KWGalleryStepFeaturedPrint:
        return {"Show, don\u2019t tell",
                {"Clients order what they can picture on their wall.", "Your cover photo appears first in the picker.",
                 "Your client can still swap to any photo, size or frame in one click."}};
    case KWGalleryStepMessageSend:
        return {"Recommended",
                {"Send it to yourself first to check the real email in your inbox.",
                 "Forward from your own email \u2014 it arrives personally and avoids spam.",
                 "Or copy the formatted message for a messenger."}};
    case KWGalleryStepPrintPrices: return print_prices_help(state);
    default: return {};
    }
}

// An empty title drops the dash as well, so the window title never ends in a bare separator.
std::string KWGalleryWindowTitle(const KWGalleryPanelState& state) {
    if (state.draft.title().empty()) return "Share with Client";
    return "Share with Client \u2014 " + state.draft.title();
}
