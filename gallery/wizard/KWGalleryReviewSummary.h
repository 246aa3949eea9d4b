#pragma once

// What the Review & Upload step shows before the upload: one summary row per part of the
// gallery (photos, the gallery, the client, access, print sales and the first-print gift),
// each with the step its Edit button opens, and which of the step's three faces shows. Plain
// values over the wizard's state; the widgets draw them. Main thread only.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <optional>

#include <string>
#include <vector>

/// The colours a row names.
enum class KWGalleryReviewTint { blue, green, amber, grey, value };

struct KWGalleryReviewRow {
    std::string icon;       ///< The badge's symbol name.
    KWGalleryReviewTint tint = KWGalleryReviewTint::blue;
    std::string label;
    std::string primary;    ///< The value's first part.
    KWGalleryReviewTint primaryTint = KWGalleryReviewTint::value;
    std::string secondary;  ///< After "  ·  ", or empty.
    KWGalleryReviewTint secondaryTint = KWGalleryReviewTint::value;
    std::string secondLine;
    int step = 0;           ///< The step the row's Edit button opens.
};

/// What the rows need besides the state.
struct KWGalleryReviewFacts {
    std::string savedPassword;        ///< The draft's saved password, or empty.
    /// The protection of the gallery photos are added to, when it is not the draft's own.
    std::optional<bool> galleryProtected;
    std::size_t unfilteredCount = 0;  ///< The photos before the Photos filter (0: the draft's).
    std::string publicHost;           ///< The service's public host, without scheme.
};

/// The rows in their order; the gift row only while the First-Print Gift step applies.
std::vector<KWGalleryReviewRow> KWGalleryReviewRows(const KWGalleryPanelState& state, const KWGalleryReviewFacts& facts);

/// "%ld €" for whole euros, else "%.2f €".
std::string KWGalleryReviewEuros(std::int64_t minor);

/// The step's face.
enum class KWGalleryReviewFace {
    review,    ///< The summary before the upload.
    transfer,  ///< Preparing, uploading, paused, failed or being cancelled.
    live,      ///< Published (also after access was revoked).
};
KWGalleryReviewFace KWGalleryReviewFaceFor(const KWGalleryPanelState& state);

/// The texts of the live face.
struct KWGalleryLiveTexts {
    bool revoked = false;
    std::string heading, subtitle, headline, subline, link, password, facts, next;
    bool passwordCopyEnabled = false;
};
KWGalleryLiveTexts KWGalleryLiveTextsFor(const KWGalleryPanelState& state, const std::string& savedPassword);

struct KWGalleryFieldServices;

/// How the client opens the gallery the wizard's draft stands for.
struct KWGalleryClientAccess {
    bool passwordProtected = false;
    std::string password;  ///< The password the client enters; empty when open or not kept here.
};
/// A draft of its own gallery: its protection and its saved password. Photos added to a
/// published gallery: the protection and saved password of the draft that published that
/// gallery, when that draft is kept under the storage root; without it, no password at all,
/// because the one the added draft was given never protected that gallery.
KWGalleryClientAccess KWGalleryClientAccessFor(const KWGalleryPanelState& state, const KWGalleryFieldServices& services);

/// The live face's texts for the gallery's own access.
KWGalleryLiveTexts KWGalleryLiveTextsFor(const KWGalleryPanelState& state, const KWGalleryClientAccess& access);

/// The public host of the gallery service as a client's link names it: the apex host in
/// production, "127.0.0.1:<port>" in local test mode.
std::string KWGalleryPublicHost();
