#pragma once

// Adding photos to a published gallery, as plain decisions: which gallery a photo folder was
// last published as, the destination pop-up's items, the summary line beside it, and the
// list of new photos (duplicates dropped, download names the gallery does not use yet, in
// capture order). The widgets and the service calls that use them live in
// gallery/wizard/widgets. Main thread, except where a function says otherwise.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// The user-defaults key of the gallery last published from `folder`: "GalleryPublishedFolder:"
/// and the standardized folder; in local test mode the prefix also names the service origin
/// and the storage root ("GalleryPublishedFolder:<origin>:<root>:"). Empty for an empty folder.
std::string KWGalleryPublishedFolderDefaultsKey(const std::string& folder);

/// Remembers the published gallery of `draft`'s source folder ({"gallery_id", "title",
/// "share_url", "expires_at"}) when the folder, the draft's service id and `publishedURL` are
/// all known; an earlier entry is replaced. Answers whether it wrote.
bool KWGalleryRecordPublishedFolder(const KWGalleryDraft& draft, const std::string& publishedURL);

/// The gallery to suggest for a folder: the kept draft's own gallery when it is published,
/// else the remembered one. Both empty when there is none.
struct KWGalleryFolderSuggestion {
    std::string galleryID;
    std::string title;
};
KWGalleryFolderSuggestion KWGalleryPublishedFolderSuggestion(const std::string& folder,
                                                             const KWGalleryDraft* existingDraft);

/// One item of the destination pop-up: a separator, or a title and the gallery id it stands
/// for ("" for "New gallery" / "Choose an existing gallery…").
struct KWGalleryAppendMenuItem {
    bool separator = false;
    std::string title;
    std::string galleryID;
};
struct KWGalleryAppendMenu {
    std::vector<KWGalleryAppendMenuItem> items;
    std::size_t selected = 0;
};

/// The title of one published gallery's item: "★ " when it is the suggestion, its title (or
/// "Untitled gallery") and its photo count ("(1 photo)", "(n photos)").
std::string KWGalleryAppendItemTitle(const nlohmann::json& gallery, bool suggested);

/// The pop-up for `state`: the first item, then after a separator the galleries of
/// `activeGalleries` with the suggestion moved to the front; the item of the draft's target
/// is selected, else the first.
KWGalleryAppendMenu KWGalleryAppendMenuFor(const KWGalleryPanelState& state);

/// Whether the wizard was opened only to add photos to an existing gallery.
bool KWGalleryIsAppendOnlyEntry(const KWGalleryPanelState& state);

/// The title of gallery `galleryID` in `activeGalleries` (its string "title"), else "".
std::string KWGalleryActiveGalleryTitle(const nlohmann::json& activeGalleries, const std::string& galleryID);

/// Whether `state.appendInspection` answers for the draft's current target.
bool KWGalleryInspectionIsCurrent(const KWGalleryPanelState& state);

/// The summary line beside the pop-up: its text and its sRGB colour with alpha.
struct KWGalleryAppendSummary {
    std::string text;
    double red = 1, green = 1, blue = 1, alpha = 1;
};
/// The summary for `state`; `newPhotos` is the number of photos the gallery list holds.
KWGalleryAppendSummary KWGalleryAppendSummaryFor(const KWGalleryPanelState& state, std::size_t newPhotos);
/// The red line of a failed list load or duplicate check: `message`, else `fallback`.
KWGalleryAppendSummary KWGalleryAppendFailureSummary(const std::string& message, const std::string& fallback,
                                                     bool red);

/// The capture time of a photo in seconds, or nothing; any thread.
using KWGalleryCaptureTime = std::function<std::optional<std::int64_t>(const std::string& path)>;

/// The first name of "stem-n.ext" (n = 2, 3, …; "stem-n" without an extension) whose
/// lower-cased form is not in `used` (lower-cased names); `base` itself when it is free.
std::string KWGalleryUniqueDownloadName(const std::string& base, const std::vector<std::string>& used);

/// The new photos of an append: of the records of `assets` at `passed` (the indices that pass
/// the Photos filter, in order), those whose "source" is not among the inspection's
/// "skipped_paths", each with a download name the gallery does not use yet ("download_name"
/// stored only when it differs from the draft's own name, removed otherwise), ordered by
/// capture time where both photos have different times, else by file name in natural order.
/// Answers the kept indices in that order. Only when the inspection is for the draft's
/// target; otherwise `passed` unchanged and nothing is written.
std::vector<std::size_t> KWGalleryAppendTransform(const KWGalleryPanelState& state, nlohmann::json& assets,
                                                  const std::vector<std::size_t>& passed,
                                                  const KWGalleryCaptureTime& captureTime);

/// Removes "download_name" from every record of `assets`.
void KWGalleryClearDownloadNames(nlohmann::json& assets);
