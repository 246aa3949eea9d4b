#pragma once

// The wizard's steps: their tags, the fixed order the sidebar shows, and which step is open,
// skipped, locked or closed for a given state of the panel. Pure functions over a plain
// state, so that the widgets only apply what they answer. Reentrant.

#include <string>
#include <vector>

/// A step tag. The numbers are stored in the panel's state and are not the positions.
enum KWGalleryWizardStep : int {
    KWGalleryStepPhotos = 0,
    KWGalleryStepClientAccess = 1,
    KWGalleryStepReviewUpload = 2,
    KWGalleryStepSettings = 3,
    KWGalleryStepPrintPrices = 4,
    KWGalleryStepMessageSend = 5,
    KWGalleryStepFirstPrintGift = 7,
    KWGalleryStepFeaturedPrint = 8,
};

/// Whether a step can be shown.
enum class KWGalleryStepAvailability : int {
    open = 0,              ///< The step can be shown and left.
    skipped = 1,           ///< The step does not apply to this gallery.
    lockedUntilLive = 2,   ///< The step opens once the gallery is published.
    closedWhenLive = 3,    ///< The gallery is published; the step is no longer editable.
};

/// What the step rules read of the panel's state.
struct KWGalleryStepFacts {
    bool appendMode = false;          ///< Photos go into an existing published gallery.
    bool published = false;           ///< Published and not being discarded.
    bool salesEnabled = false;        ///< The draft sells prints.
    bool internalDevice = false;      ///< The signed-in account is this computer's device account.
    bool accountProfileKnown = false; ///< The account profile has been loaded.
    bool partner = false;             ///< The account is an approved partner.
};

/// One step as the sidebar lists it.
struct KWGalleryStepInfo {
    int tag;
    const char* title;  ///< The sidebar's title.
    const char* group;  ///< "Prepare", "Publish" or "Client offer".
};

/// The seven steps of the wizard in their order (Photos first, Message & Send last).
const std::vector<KWGalleryStepInfo>& KWGalleryOrderedSteps();
/// The tags of KWGalleryOrderedSteps: 0, 1, 4, 7, 2, 8, 5.
const std::vector<int>& KWGalleryOrderedStepTags();
/// The position of `tag` in the order, or -1 for a tag outside it (the settings page).
int KWGalleryStepPosition(int tag);
/// The sidebar title of `tag`; "Settings" for the settings page, empty for an unknown tag.
std::string KWGalleryStepTitle(int tag);

bool KWGalleryStepSkipped(const KWGalleryStepFacts& facts, int tag);
KWGalleryStepAvailability KWGalleryStepAvailabilityFor(const KWGalleryStepFacts& facts, int tag);
/// The first open step after (`direction` +1) or before (-1) `tag` in the order; `tag` itself
/// when there is none or when `tag` lies outside the order.
int KWGalleryNextOpenStep(const KWGalleryStepFacts& facts, int tag, int direction);

/// Whether `text` reads as an e-mail address: 1-254 characters (UTF-16 units), no white
/// space, exactly one at sign with something before it, and after it a full stop with
/// something on both sides. The caller trims; an empty text fails here.
bool KWValidEmail(const std::string& text);

/// One row of the step sidebar.
struct KWGallerySidebarRow {
    int tag = 0;
    std::string title;
    std::string group;
    KWGalleryStepAvailability availability = KWGalleryStepAvailability::open;
    bool current = false;
    bool firstOfGroup = false;  ///< The group's caption is drawn above this row.
};

/// The sidebar's rows for the current step: every step of the order, skipped ones left out.
std::vector<KWGallerySidebarRow> KWGallerySidebarRows(const KWGalleryStepFacts& facts, int currentStep);
