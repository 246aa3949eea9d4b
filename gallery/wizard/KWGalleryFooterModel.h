#pragma once

// What the wizard's chrome shows for a state: the heading and subtitle of the shown step, the
// footer (the Cancel/Close, Back and primary buttons with their titles and enabled states, and
// the status line) and, on Review & Upload while work runs or can resume, the transfer panel's
// figures. Pure functions over the panel's state, so every step's footer lives in one table
// and the widgets only apply it. Main thread only.

#include "gallery/wizard/KWGalleryNavigation.h"
#include "gallery/wizard/KWGalleryPanelState.h"

#include <cstdint>
#include <functional>
#include <string>

/// The heading and subtitle over the shown step.
struct KWGalleryHeader {
    std::string heading;
    std::string subtitle;
};
KWGalleryHeader KWGalleryHeaderFor(const KWGalleryPanelState& state);

/// The footer of the shown step.
struct KWGalleryFooter {
    std::string cancelTitle;
    std::string cancelToolTip;
    bool cancelEnabled = true;
    std::string backTitle = "Back";
    bool backEnabled = false;
    std::string primaryTitle = "Next";
    bool primaryEnabled = false;
    /// Return presses the primary button and it is the window's default button.
    bool primaryIsDefault = true;
    std::string status;
    KWGalleryStatusTone statusTone = KWGalleryStatusTone::muted;

    bool operator==(const KWGalleryFooter&) const = default;
};
KWGalleryFooter KWGalleryFooterFor(const KWGalleryPanelState& state);

/// Review & Upload is uploading, preparing, discarding, or its delivery paused or failed.
bool KWGalleryUploadInProgressOrResumable(const KWGalleryPanelState& state);

/// One of the transfer panel's two rows (preview photos, originals ZIP).
struct KWGalleryTransferRow {
    std::string label;
    double fraction = 0;         ///< 0-1 when determinate.
    bool indeterminate = false;  ///< The bar animates (the originals archive is being packed).
    std::string detail;
};

/// The transfer panel while Review & Upload shows work in progress or resumable.
struct KWGalleryTransferViews {
    std::string heading;
    std::string subtitle;
    bool discarding = false;        ///< The gallery is being cancelled: only the overall bar shows.
    bool overallIndeterminate = false;
    double overallFraction = 0;     ///< `workflowProgress` after this update.
    KWGalleryTransferRow rows[2];   ///< Shown unless discarding.
    std::string statusDetail;
    bool detailsButtonShown = false;
    bool pauseResumeShown = false;
    std::string pauseResumeTitle;   ///< "Pause" while work runs, else "Resume".
};
/// The transfer panel's figures, raising `workflowProgress` to the overall fraction (it never
/// falls within a run). `byteCount` writes a byte count as the file manager does.
KWGalleryTransferViews KWGalleryUpdateTransferViews(KWGalleryPanelState& state,
                                                    const std::function<std::string(std::uint64_t)>& byteCount);
