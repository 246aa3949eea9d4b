#pragma once

// What the wizard's sidebar and header show for a state: one row per step of the order (with
// its number, title, one-line summary, whether it is current or completed and its
// availability), the help card of the current step, the eyebrow "Step K of N · group", the
// window title, and which layout the window takes. Pure functions over the panel's state.
// Main thread only.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <functional>
#include <string>
#include <vector>

/// One sidebar row.
struct KWGallerySidebarStepInfo {
    int stepTag = 0;
    int displayNumber = 0;  ///< 1-7: the row's place in the order, skipped steps counted.
    std::string groupTitle;
    std::string title;
    std::string summary;
    bool current = false;
    bool completed = false;
    KWGalleryStepAvailability availability = KWGalleryStepAvailability::open;

    bool operator==(const KWGallerySidebarStepInfo&) const = default;
};

/// The help card of the current step.
struct KWGalleryHelp {
    std::string title;
    std::vector<std::string> bullets;
};

/// The settings page uses the compact 720 x 540 layout without sidebar and eyebrow; every
/// other step the full 1120 x 760 one.
bool KWGalleryCompactLayout(const KWGalleryPanelState& state);

/// The featured print's size label for the sidebar ("76 × 56"), as the offer's sizing rules
/// give it; the caller supplies it since it reads the featured photo's pixel size.
using KWGalleryOfferSizeLabelSource = std::function<std::string()>;

/// The summary line of `tag`'s row; empty for the settings page and unknown tags.
std::string KWGallerySidebarSummary(const KWGalleryPanelState& state, int tag,
                                    const KWGalleryOfferSizeLabelSource& offerSizeLabel = {});
/// The seven rows in order, skipped ones included (they draw dimmed).
std::vector<KWGallerySidebarStepInfo> KWGallerySidebarInfos(const KWGalleryPanelState& state,
                                                            const KWGalleryOfferSizeLabelSource& offerSizeLabel = {});
/// The current step's 1-based rank among the steps that are not skipped (1 when the current
/// step is not among them), and their number.
struct KWGalleryStepRank {
    std::size_t rank = 1;
    std::size_t count = 0;
};
KWGalleryStepRank KWGalleryRankOfStep(const KWGalleryPanelState& state, int tag);
/// "Step K of N · group".
std::string KWGalleryEyebrow(const KWGalleryPanelState& state);
/// The help card of the current step.
KWGalleryHelp KWGalleryHelpFor(const KWGalleryPanelState& state);
/// "Share with Client — " and the draft's title, or "Share with Client" without one.
std::string KWGalleryWindowTitle(const KWGalleryPanelState& state);
/// The size label of the offer's chosen row for a landscape photo, longer side first, when no
/// featured photo can be measured.
std::string KWGalleryDefaultOfferSizeLabel(const KWGalleryPanelState& state);
