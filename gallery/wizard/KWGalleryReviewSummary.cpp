/*
 * Turns the wizard's state into the values the Review & Upload step shows: the summary rows, the
 * choice of face and the texts of the live face. Nothing here changes the state; the functions
 * read the draft and the flags beside it and return plain strings and tints. The client's access
 * is worked out separately, because in append mode the password belongs to another draft on disk,
 * and its result is what the live texts take. That disk search keeps the one piece of shared data,
 * a mutex-guarded map of where each publishing draft was found, which counts while the storage
 * folder's modification time stays the same.
 */
#include "gallery/wizard/KWGalleryReviewSummary.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryPricebook.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace {

// UTF-8 bytes of a middle dot with two spaces on each side. It is a plain pointer, so one operand
// next to it in a "+" must be a std::string.
const char* kDot = "  \xC2\xB7  ";

// Text beyond 255 bytes is cut, so this suits single lines only. The values go through C varargs:
// strings must be passed as c_str() and 64-bit amounts cast to long long to match "%lld".
std::string formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string orDash(const std::string& text) { return text.empty() ? std::string("\xE2\x80\x94") : text; }

// "shoot/day1/a.jpg" gives "a.jpg"; a path without a slash comes back whole.
std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Finds the cover by comparing asset ids with the draft's cover id, and gives a dash when none
// matches. The empty-id test matters because an asset without an "id" reads as "" and would
// otherwise match a draft that has no cover.
std::string coverName(const KWGalleryDraft& draft) {
    for (const auto& asset : draft.assets())
        if (asset.is_object() && asset.value("id", "") == draft.coverID() && !draft.coverID().empty())
            return fileName(asset.value("source", ""));
    return "\xE2\x80\x94";
}

// A code outside the supported list, the empty one included, is shown as English.
std::string languageName(const std::string& code) {
    for (const KWGalleryLanguageChoice& language : KWGallerySupportedLanguages())
        if (code == language.code) return language.title;
    return "English (EN)";
}

}  // namespace

// Amounts are in cents: 4900 gives "49 €" and 4950 gives "49.50 €". Zero counts as whole euros and
// gives "0 €".
std::string KWGalleryReviewEuros(std::int64_t minor) {
    if (minor % 100 == 0) return formatted("%lld \xE2\x82\xAC", static_cast<long long>(minor / 100));
    return formatted("%.2f \xE2\x82\xAC", static_cast<double>(minor) / 100.0);
}

std::string KWGalleryPublicHost() {
    const std::string origin = KWGalleryServiceOrigin().value_or(KWGalleryProductionOrigin);
    const auto scheme = origin.find("://");
    return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

// Builds the rows top to bottom in the order they are pushed. The draft supplies most values;
// `facts` carries what has to be looked up elsewhere, such as the saved password and the host.
std::vector<KWGalleryReviewRow> KWGalleryReviewRows(const KWGalleryPanelState& state, const KWGalleryReviewFacts& facts) {
    using T = KWGalleryReviewTint;
    const KWGalleryDraft& draft = state.draft;
    std::vector<KWGalleryReviewRow> rows;
    const std::size_t count = draft.assets().is_array() ? draft.assets().size() : 0;

    KWGalleryReviewRow photos{"photo.on.rectangle", T::blue, "Photos",
                              formatted("%zu %s", count, count == 1 ? "photo" : "photos"), T::blue,
                              formatted("%.0f MB", KWGalleryTotalPhotoMegabytes(draft)), T::value,
                              "Cover: " + coverName(draft), KWGalleryStepPhotos};
    const bool filtered = state.filterPickedOnly || state.filterStars != 0;
    // With 12 photos in the draft and 40 before filtering, the line gains "Filtered from 40". When
    // the unfiltered count is 0 it falls back to the draft's own count, so the comparison below
    // fails and nothing is added.
    const std::size_t unfiltered = facts.unfilteredCount ? facts.unfilteredCount : count;
    if (filtered && count < unfiltered) photos.secondLine += kDot + formatted("Filtered from %zu", unfiltered);
    rows.push_back(photos);

    // The draft's own author name wins over the studio name; with neither, the second line is the
    // address alone.
    const std::string author = !draft.authorName().empty() ? draft.authorName() : state.studioName;
    // The address is composed from the title's slug, so it follows every title edit. The live face
    // shows the published URL instead.
    const std::string address = facts.publicHost + "/g/" + KWSlugFromTitle(draft.title());
    rows.push_back({"rectangle.stack.fill", T::blue, "Gallery", orDash(draft.title()), T::value,
                    languageName(draft.galleryLanguage()), T::value,
                    author.empty() ? address : "Photographer: " + author + kDot + address, KWGalleryStepClientAccess});

    rows.push_back({"person.fill", T::blue, "Client", orDash(draft.clientName()), T::value, draft.recipient(), T::value,
                    draft.recipient().empty() ? "No email \xE2\x80\x94 you can send or copy the message in the final step"
                                              : "Prefills the last step \xE2\x80\x94 nothing is sent automatically",
                    KWGalleryStepClientAccess});

    // Photos added to a published gallery get no password of their own: without the gallery's
    // saved one there is nothing to name.
    const std::string unsaved = KWGalleryIsAppendMode(state) ? "Not saved on this computer" : "Generated before upload";
    // The target gallery's protection, when given, overrides the draft's flag, since added photos
    // open under that gallery's access.
    if (facts.galleryProtected.value_or(draft.passwordProtected()))
        rows.push_back({"lock.fill", T::green, "Access", "Password protected", T::green,
                        facts.savedPassword.empty() ? unsaved : facts.savedPassword, T::blue,
                        "Your client enters this password before viewing", KWGalleryStepClientAccess});
    else
        rows.push_back({"link", T::amber, "Access", "Open link \xE2\x80\x94 no password", T::amber, "", T::value,
                        "Anyone with the link can open and download", KWGalleryStepClientAccess});

    if (draft.salesEnabled()) {
        const std::vector<KWGalleryProductRow> products = KWGalleryActiveProductRows(state);
        // Starting at the largest value lets the first price replace it. With no products the loop
        // never runs, so the start must be 0 to print "0 €" rather than a huge number. Prices of
        // 4900 and 12900 end as "49 € – 129 €".
        std::int64_t low = products.empty() ? 0 : std::numeric_limits<std::int64_t>::max();
        std::int64_t high = 0;
        for (const KWGalleryProductRow& row : products) {
            // The same price function serves the sidebar's "From" text, so the lower bound here
            // and the price there agree.
            const std::int64_t retail = KWGalleryRetailFor(state, &row);
            low = std::min(low, retail);
            high = std::max(high, retail);
        }
        rows.push_back({"tag.fill", T::green, "Print sales", "On", T::green,
                        KWGalleryReviewEuros(low) + " \xE2\x80\x93 " + KWGalleryReviewEuros(high), T::blue,
                        state.isInternalDevice ? std::string("Sold & delivered by Velmor Gallery \xC2\xB7 client orders directly")
                                               : formatted("%zu framed formats \xC2\xB7 client orders directly", products.size()),
                        KWGalleryStepPrintPrices});
    } else {
        rows.push_back({"tag.fill", T::grey, "Print sales", "Off \xE2\x80\x94 view and download only", T::grey, "", T::value,
                        "Digital downloads only", KWGalleryStepPrintPrices});
    }

    // The row is left out when the step rules skip the gift step, so its Edit button cannot lead
    // to a skipped step.
    if (!KWGalleryStepSkipped(KWGalleryStepFactsOf(state), KWGalleryStepFirstPrintGift)) {
        // Anything below one cent counts as no gift. Otherwise the amount is shown in whole euros,
        // 2500 as "25 €", and a duration below one day is shown as 14 days, the same default as in
        // the sidebar.
        const std::int64_t gift = draft.printCreditMinor();
        if (gift < 1)
            rows.push_back({"gift.fill", T::grey, "First-print gift", "No gift", T::grey, "", T::value,
                            "Standard prices shown to client", KWGalleryStepFirstPrintGift});
        else
            rows.push_back({"gift.fill", T::blue, "First-print gift",
                            formatted("%lld \xE2\x82\xAC", static_cast<long long>(gift / 100)), T::blue,
                            formatted("%lld days", static_cast<long long>(draft.printCreditDays() < 1 ? 14 : draft.printCreditDays())),
                            T::value, "Paid by you, from your profit on the first order", KWGalleryStepFirstPrintGift});
    }
    return rows;
}

// The published test comes first, so a live gallery keeps the live face even if a transfer flag is
// still set. A pending discard stays on the transfer face until the flag clears.
KWGalleryReviewFace KWGalleryReviewFaceFor(const KWGalleryPanelState& state) {
    if (KWGalleryIsPublished(state)) return KWGalleryReviewFace::live;
    const std::string& delivery = state.draft.deliveryState();
    if (state.uploading || state.preparing || state.discardWhenStopped || delivery == "paused" || delivery == "failed")
        return KWGalleryReviewFace::transfer;
    return KWGalleryReviewFace::review;
}

// Uses the draft's own protection flag, which fits a draft with its own gallery. For photos added
// to another gallery, pass the result of KWGalleryClientAccessFor to the other overload.
KWGalleryLiveTexts KWGalleryLiveTextsFor(const KWGalleryPanelState& state, const std::string& savedPassword) {
    return KWGalleryLiveTextsFor(state, KWGalleryClientAccess{state.draft.passwordProtected(), savedPassword});
}

// Fills every text from the state and the given access. Revocation is decided once and then
// overrides the heading, subtitle and headline; the link, password and facts are filled either
// way.
KWGalleryLiveTexts KWGalleryLiveTextsFor(const KWGalleryPanelState& state, const KWGalleryClientAccess& access) {
    const std::string& savedPassword = access.password;
    KWGalleryLiveTexts texts;
    const KWGalleryDraft& draft = state.draft;
    texts.revoked = draft.deliveryState() == "revoked";
    const std::size_t count = draft.assets().is_array() ? draft.assets().size() : 0;
    const char* noun = count == 1 ? "photo" : "photos";
    const std::string title = draft.title().empty() ? std::string("Gallery") : draft.title();
    texts.heading = texts.revoked ? "Gallery access is closed" : "Review & Upload";
    texts.subtitle = texts.revoked ? "This gallery\xE2\x80\x99s link has been revoked."
                                   : "Your gallery is live and ready to share with your client.";
    // Revoked is tested before append mode, so a closed gallery is never announced as having
    // gained photos.
    if (texts.revoked) texts.headline = "Gallery access is closed";
    else if (KWGalleryIsAppendMode(state))
        texts.headline = formatted("\xE2\x9C\x93 Added %zu %s to \xE2\x80\x9C%s\xE2\x80\x9D", count, noun, title.c_str());
    else texts.headline = formatted("\xE2\x9C\x93 \xE2\x80\x9C%s\xE2\x80\x9D is live", title.c_str());
    texts.subline = KWGalleryIsAppendMode(state)
                        ? std::string("Merged by capture time \xC2\xB7 Gallery link, password & expiry date unchanged")
                        : formatted("%zu %s \xC2\xB7 nothing has been sent to your client yet", count, noun);
    texts.link = state.publishedURL;
    // A protected gallery whose password is not kept here shows a notice in the password's place.
    // Copying is then disabled, so the notice cannot be pasted to a client as if it were the
    // password.
    if (access.passwordProtected) {
        texts.password = savedPassword.empty() ? std::string("Not saved on this computer") : savedPassword;
        texts.passwordCopyEnabled = !savedPassword.empty();
    } else {
        texts.password = "No password \xE2\x80\x94 open link";
    }
    texts.facts = draft.salesEnabled() ? "Clients can view, download, and order museum-framed prints."
                                       : "Clients can view and download full-resolution photos.";
    // Follows the same skip rule as the wizard's navigation facts, so the featured print is only
    // announced when that step applies.
    texts.next = KWGalleryStepSkipped(KWGalleryStepFactsOf(state), KWGalleryStepFeaturedPrint)
                     ? "Next: prepare your personal message with the gallery link and send it to yourself or your client."
                     : "Next: prepare your client offer. Choose a featured framed print on the wall, then send a "
                       "personal message.";
    return texts;
}

namespace {

// Tells whether a draft is the one that created the gallery. Its identifier must equal its folder
// name, and an empty target id rules out drafts that added photos to a gallery. It is checked on a
// fresh find and again on every remembered one.
bool publishes(const KWGalleryDraft& draft, const std::string& name, const std::string& galleryID) {
    return draft.identifier() == name && draft.serverID() == galleryID && draft.targetGalleryID().empty() &&
           draft.deliveryState() == "published" && !draft.publishedURL().empty();
}

// The kept draft that published `galleryID` itself (not one that added photos to it).
// Finding it opens every kept draft, and the message step asks on every change of its
// preview, so where it was found (or that it was not) is remembered while the storage folder
// lists the same drafts.
std::optional<KWGalleryDraft> publishingDraft(const std::string& galleryID, const std::string& except,
                                              const std::optional<std::string>& root) {
    if (galleryID.empty() || !root || root->empty()) return std::nullopt;
    std::error_code error;
    // A folder's modification time moves when entries are added or removed, so it stands for the
    // list of drafts. It is read before the scan: a draft added during the scan leaves an older
    // time in the map, and the next call searches again.
    const auto listed = std::filesystem::last_write_time(*root, error);
    if (error) return std::nullopt;
    struct Found {
        std::filesystem::file_time_type listed;
        std::string name;  // empty: none
    };
    static std::mutex mutex;
    static std::map<std::tuple<std::string, std::string, std::string>, Found> remembered;
    // The excluded draft is part of the key because leaving out a different one can change the
    // answer for the same gallery.
    const auto key = std::make_tuple(*root, galleryID, except);
    {
        // This lock ends with its block. The scan below takes the same non-recursive mutex when it
        // stores its result, so holding it further would deadlock.
        const std::lock_guard lock(mutex);
        if (auto it = remembered.find(key); it != remembered.end() && it->second.listed == listed) {
            if (it->second.name.empty()) return std::nullopt;
            // Only the folder name is remembered; the draft is opened anew, so the caller gets its
            // current protection and password data.
            auto draft = KWGalleryDraft::openDirectory((std::filesystem::path(*root) / it->second.name).string());
            if (draft && publishes(*draft, it->second.name, galleryID)) return std::move(*draft);
            // The remembered folder no longer holds a matching draft, so the entry is dropped and
            // the full scan follows.
            remembered.erase(it);
        }
    }
    std::filesystem::directory_iterator entries(*root, error);
    if (error) return std::nullopt;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Checked before opening, so that other entries in the root and the excluded draft cost no
        // read.
        if (!KWGalleryIsUUID(name) || name == except) continue;
        auto draft = KWGalleryDraft::openDirectory(entry.path().string());
        if (draft && publishes(*draft, name, galleryID)) {
            const std::lock_guard lock(mutex);
            remembered[key] = Found{listed, name};
            return std::move(*draft);
        }
    }
    // Reached only after a complete scan without a match. Storing the empty name spares later
    // calls the same fruitless search; the early returns on errors store nothing, so those are
    // retried.
    const std::lock_guard lock(mutex);
    remembered[key] = Found{listed, std::string()};
    return std::nullopt;
}

}  // namespace

// Outside append mode the draft answers for itself. In append mode the draft that published the
// target gallery is looked up, with the current draft excluded from the search.
KWGalleryClientAccess KWGalleryClientAccessFor(const KWGalleryPanelState& state, const KWGalleryFieldServices& services) {
    if (!KWGalleryIsAppendMode(state))
        return {state.draft.passwordProtected(), KWGallerySavedPasswordForDraft(state.draft, services)};
    // The storage root is an optional callback; without it the lookup ends at once with no owner.
    const auto root = services.storageRoot ? services.storageRoot() : std::nullopt;
    if (auto owner = publishingDraft(state.draft.targetGalleryID(), state.draft.identifier(), root))
        return {owner->passwordProtected(), KWGallerySavedPasswordForDraft(*owner, services)};
    // No owner was found: the protection flag is still the draft's, but the password stays empty,
    // which the live texts show as not saved on this computer.
    return {state.draft.passwordProtected(), std::string()};
}
