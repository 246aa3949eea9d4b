#pragma once

// The Photos step without widgets: the unfiltered list of chosen photos beside the draft's
// filtered one, the pick and star filter, the cover rule, reordering and removing that keep
// both lists in step, adding photos, and the texts and badges the step and its cells show.
// The marks of a photo come from a lookup the caller passes (the marks store in the
// application, a table in tests). Main thread only.

#include "gallery/wizard/KWGalleryPanelState.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// The two marks the wizard reads of a photo; a missing mark reads as not picked and 0.
struct KWGalleryPhotoMarks {
    bool picked = false;
    int rating = 0;  ///< 0-5.
};

/// The marks of the photo at an absolute path (never called with an empty path).
using KWGalleryMarksLookup = std::function<KWGalleryPhotoMarks(const std::string& path)>;

/// The pasteboard type that carries a dragged photo's asset id inside the wizard.
inline constexpr const char* KWGalleryPhotoPasteboardType = "lt.ludro.quillmar.gallery-photo";

/// The marks of `asset` through `lookup`: not picked and 0 without a source or a lookup, the
/// rating clamped to 0-5.
KWGalleryPhotoMarks KWGalleryMarksOfAsset(const nlohmann::json& asset, const KWGalleryMarksLookup& lookup);

/// The pick filter is on or a star filter is set.
bool KWGalleryPhotoFilterActive(const KWGalleryPanelState& state);
/// Whether a photo with `marks` passes the filter: the pick filter needs the pick mark;
/// `filterStars` -1 keeps only unrated photos, 1-5 at least that many stars.
bool KWGalleryPhotoMatchesFilter(bool pickedOnly, int stars, const KWGalleryPhotoMarks& marks);

/// The star control's segment for `filterStars` and back: All, 0★, 1★+ ... 5★.
int KWGalleryStarSegmentForFilter(int filterStars);
int KWGalleryStarFilterForSegment(int segment);
/// The seven labels of the star control.
const std::vector<std::string>& KWGalleryStarSegmentLabels();

/// Makes the unfiltered list from the draft's assets when there is none yet (an empty list
/// beside a draft with photos counts as none).
nlohmann::json& KWGalleryEnsureSourceAssets(KWGalleryPanelState& state);

/// Turns the draft's asset list into the filtered list that append mode then reduces; the
/// default keeps the list as it is.
using KWGalleryAppendReduction = std::function<nlohmann::json(nlohmann::json kept)>;

/// Rebuilds the draft's assets from the unfiltered list: the photos that pass the filter in
/// the user's order, then `appendTransform` when given. The cover stays while its photo is
/// listed, else passes to the first photo ("" for none); the Featured Print's selection is
/// set up again. What the draft's records learnt since (prepared sizes, hashes, download
/// names) is carried into the unfiltered list first, so a rebuild never loses it.
void KWGalleryApplyPhotoFilters(KWGalleryPanelState& state, const KWGalleryMarksLookup& marks,
                                const KWGalleryAppendReduction& appendTransform = {});

/// Repeats a move of the draft in the unfiltered list: the record with `movedID` goes just
/// before the one with `beforeID`, or to the end when that is empty or not listed. Nothing
/// for an empty list or an id that is not listed.
void KWGalleryMirrorMove(KWGalleryPanelState& state, const std::string& movedID, const std::string& beforeID);

/// The cell actions a photo's menu and double-click ask for.
enum class KWGalleryPhotoAction {
    cover,    ///< Make the photo the gallery's cover.
    earlier,  ///< Move it one place towards the start.
    later,    ///< Move it one place towards the end.
    remove,   ///< Take it out of the gallery (never off the disk).
};
/// "cover", "earlier", "later", "remove"; nothing for another word.
std::optional<KWGalleryPhotoAction> KWGalleryPhotoActionNamed(const std::string& word);

/// What a photo action did: nothing (`changed` false), or the grid's new selection (-1
/// none). A change must be stored and the grid reloaded.
struct KWGalleryPhotoActionResult {
    bool changed = false;
    std::ptrdiff_t selection = -1;
};
/// Runs `action` on the gallery photo at `index`; refused at another step, during a sign-in
/// or outside the list. A refused move (first or last photo) changes nothing.
KWGalleryPhotoActionResult KWGalleryPerformPhotoAction(KWGalleryPanelState& state, KWGalleryPhotoAction action,
                                                       std::ptrdiff_t index);

/// Removes the gallery photos at `indices` from the draft and, by id, from the unfiltered
/// list. Answers how many indices were asked for (the status line counts the selection), 0
/// when refused (another step, a sign-in, nothing selected).
std::size_t KWGalleryRemovePhotos(KWGalleryPanelState& state, const std::set<std::size_t>& indices);

/// A drop of the grid's own photo `assetID` before item `proposed`: answers the index it
/// now has, or nothing when the drop is refused (unknown id, outside 0..count, or the draft
/// refusing the move).
std::optional<std::size_t> KWGalleryDropMovePhoto(KWGalleryPanelState& state, const std::string& assetID,
                                                  std::ptrdiff_t proposed);

/// The paths a set of dropped or chosen files stands for: a folder its visible entries that
/// are not folders and exist, in natural name order, without descending; anything else
/// itself.
std::vector<std::string> KWGalleryPhotoPathsIn(const std::vector<std::string>& paths);

/// Adds photos from `paths` (already expanded): a scratch draft keeps the supported ones,
/// those whose source is not yet chosen are appended to the unfiltered list, the refused
/// paths are counted in `skipped`, and the filters are applied again. False without a
/// change when refused (another step, a sign-in, preparation or upload) or when no path
/// gave a photo.
bool KWGalleryAddPhotoPaths(KWGalleryPanelState& state, const std::vector<std::string>& paths,
                            const KWGalleryMarksLookup& marks, const KWGalleryAppendReduction& appendTransform = {});

/// Records the refused paths of the last add.
void KWGalleryRecordExcluded(KWGalleryPanelState& state, const std::vector<std::string>& refused);

/// The filter card's texts and states.
struct KWGalleryFilterBar {
    std::string pickTitle;        ///< "✓ Picked" or "✓ Picked (n)".
    bool pickAccent = false;      ///< The pick filter is on.
    bool controlsEnabled = false; ///< Pick button and star control.
    int starSegment = 0;
    bool resetEnabled = false;
    std::string summary;
    bool summaryBlue = false;     ///< The filter's blue at full opacity; else white at `summaryAlpha`.
    double summaryAlpha = 0.48;
};
KWGalleryFilterBar KWGalleryFilterBarFor(const KWGalleryPanelState& state, const KWGalleryMarksLookup& marks);

/// The toolbar above the grid for `selected` gallery indices.
struct KWGalleryPhotoToolbar {
    bool coverEnabled = false;
    bool removeEnabled = false;
    std::string removeTitle = "Remove";
    std::string selectionText;
    std::string countText;
    bool countBlue = false;  ///< The filter's blue; else white at 56 %.
};
KWGalleryPhotoToolbar KWGalleryPhotoToolbarFor(const KWGalleryPanelState& state, const std::set<std::size_t>& selected);

/// The cover photo's source path ("" when the gallery has no cover photo).
std::string KWGalleryCoverSource(const KWGalleryPanelState& state);

/// The marks badge of a cell: the check ("✓", or "✓ " before stars) and up to five stars;
/// nothing to show when the photo is neither picked nor rated.
struct KWGalleryMarksBadge {
    bool visible = false;
    std::string check;
    std::string stars;
};
KWGalleryMarksBadge KWGalleryMarksBadgeFor(bool picked, int rating);
/// The badge's frame x for a text `textWidth` wide: its right edge stays at 112, its width at
/// most 102. `width` receives the width.
int KWGalleryMarksBadgeX(double textWidth, int& width);

/// The accessibility label of a cell: the name, then ", Cover", ", Picked", ", n stars".
std::string KWGalleryPhotoCellLabel(const std::string& name, bool cover, bool picked, int rating);
