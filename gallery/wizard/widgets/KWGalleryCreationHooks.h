#pragma once

// What creating and opening drafts and the Photos step ask of the wizard's other parts.
// Each part installs its function on the panel (`KWGalleryPanel::hooks()`); an unset one
// does nothing. Main thread only.

#include "gallery/wizard/KWGalleryPhotos.h"

#include <functional>
#include <optional>
#include <string>

struct KWGalleryCreationHooks {
    /// The studio name and the earnings example of the account.
    std::function<void()> loadStudioAndExample;
    /// The published-folder suggestion for a source folder (with whether a draft was found),
    /// the add-to-gallery target menu and the list of active galleries.
    std::function<void(const std::string& folder, bool foundDraft)> refreshPublishedTargets;
    /// The append mode's reduction of the filtered list (duplicates out, download names,
    /// capture-time order); unset or in a new gallery the list stays as it is.
    KWGalleryAppendReduction appendTransform;
    /// The destination summary on the Photos step's destination card.
    std::function<void()> updateDestinationSummary;
};
