#pragma once

// How the user acts on the thumbnail grid, as plain rules that run without a window: the
// selection rule of clicks and keys, the press-drag-release tracking with its 4-point
// threshold, rubber band and file drag, the key tables of the grid and of the browser's
// content view, the arrow steps, the wheel and pinch zoom of the thumbnail size and the
// list's sideways scrolling, and the cell a size change keeps steady. The widgets feed
// events in and carry out what comes back. Main thread only.

#include "browser/listing/KWPhotoListProjection.h"
#include "browser/grid/KWThumbnailGridLayout.h"
#include "platform/kit/KWKeys.h"

#include <nlohmann/json.hpp>

#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// A pointer movement shorter than this (points, Euclidean) from the press is no drag.
inline constexpr double KWDragThreshold = 4;

// ---- Selection ------------------------------------------------------------------------------

/// The one selection rule of grid, list and session restore, applied to `state` for a
/// click or key on `index` of a list of `count` photos:
/// - Shift: the closed range between the anchor and the index is added (the selection is
///   cleared first unless Command is held too); the anchor stays.
/// - Command: the index is toggled; an implicit selection (`explicitSelection` NO) is
///   cleared first, so the active photo alone is not extended; the anchor moves there.
/// - Neither: the selection becomes the index alone, and the anchor moves there.
/// The index always becomes the active photo (also when a Command-click removed it), and
/// `explicitSelection` is whether anything is selected. Ranges stop at the list's end, so
/// an anchor left behind by a shorter list never selects missing photos. Answers false,
/// changing nothing, for an index outside 0 ... count - 1.
bool KWApplySelectionRule(KWSelectionState& state, std::ptrdiff_t index, std::size_t count, KWModifiers modifiers);

/// Select All: adds every index of a list of `count` photos.
void KWSelectAllIndexes(KWSelectionState& state, std::size_t count);

/// The paths at the selected indexes in increasing index order; indexes at or beyond the
/// end of `paths` are skipped.
std::vector<std::string> KWSelectedFilePaths(const std::vector<std::string>& paths, const KWIndexSet& selection);

// ---- Keys ------------------------------------------------------------------------------------

/// The four arrows.
enum class KWArrowKey {
    left,   ///< Key code 123.
    right,  ///< Key code 124.
    down,   ///< Key code 125.
    up,     ///< Key code 126.
};

std::optional<KWArrowKey> KWArrowKeyForCode(int keyCode);

/// The photo an arrow moves to from `selectedIndex`: in the grid left and right step by one
/// and up and down by a row (`columns`); in the column-major list up and down step by one
/// and left and right by a column (`listRows`). The target stays within the list (at most
/// count - 1, then at least 0).
std::ptrdiff_t KWArrowTarget(std::ptrdiff_t selectedIndex, KWArrowKey arrow, KWThumbnailMode mode,
                             std::ptrdiff_t columns, std::ptrdiff_t listRows, std::size_t count);

/// What a key does in the grid, in the order the table is tested.
enum class KWGridKeyCommand {
    passOn,                   ///< Not the grid's: the next responder (menus) gets it.
    repeatIgnored,            ///< An auto-repeat of a key that acts once: swallowed.
    endSearch,                ///< Escape while the search field shows: close the search.
    applyMark,                ///< 0-5, p, u: set the mark on the selected photos.
    deletePhotos,             ///< Delete or Forward Delete: to the Trash.
    permanentlyDeletePhotos,  ///< Command with a deletion key: delete permanently.
    copy,                     ///< Command-C: file references to the clipboard.
    cut,                      ///< Command-X.
    paste,                    ///< Command-V.
    moveFilesHere,            ///< Option-Command-V: move the clipboard's files here.
    selectAll,                ///< Command-A (repeats act).
    copyCurrent,              ///< c: the one-key copy to the copy folder.
    minimizeBrowser,          ///< Escape without search: minimise the browser.
    open,                     ///< Return, Enter, Space: open the active photo.
    step,                     ///< An arrow (Shift extends; repeats act).
};

struct KWGridKeyAction {
    KWGridKeyCommand command = KWGridKeyCommand::passOn;
    /// applyMark: the field ("rating" or "picked") and its value.
    std::string markField;
    nlohmann::json markValue;
    /// step: the arrow.
    std::optional<KWArrowKey> arrow;
};

/// The grid's key table for `event`; `searchVisible` is whether the browser's search field
/// exists and shows. Deletion keys are tested before the Command shortcuts, so
/// Command-Delete deletes permanently.
KWGridKeyAction KWGridKeyActionFor(const KWKeyEvent& event, bool searchVisible);

/// What a key does in the browser's content view (outside the grid).
enum class KWContentKeyCommand {
    passOn,             ///< The next responder gets it.
    repeatIgnored,      ///< An auto-repeat of one of the keys below: swallowed.
    undoCopy,           ///< z.
    toggleHelp,         ///< ?, / or h.
    toggleFullScreen,   ///< f.
    chooseDestination,  ///< v.
};

/// The content view's key table: single characters without Control, Option or Command.
KWContentKeyCommand KWContentKeyCommandFor(const KWKeyEvent& event);

// ---- Pointer ---------------------------------------------------------------------------------

/// What the pointer tracking asks of the grid and its browser.
class KWGridInputHost {
public:
    virtual ~KWGridInputHost() = default;

    virtual std::size_t photoCount() const = 0;
    virtual const KWSelectionState& selectionState() const = 0;
    /// Replaces the selection state as it stands (no rule applied, nothing redrawn).
    virtual void setSelectionState(const KWSelectionState& state) = 0;
    /// The browser's selection command (KWApplySelectionRule, redraw of the changed cells,
    /// batch interface).
    virtual void selectIndex(std::ptrdiff_t index, KWModifiers modifiers) = 0;
    /// Opens the photo at `index` (ends the browser).
    virtual void chooseIndex(std::ptrdiff_t index) = 0;
    /// The batch interface follows the selection.
    virtual void updateBatchUI() = 0;
    /// Redraws the visible cells whose selected state differs from `oldSelection`.
    virtual void invalidateSelectionFrom(const KWIndexSet& oldSelection) = 0;
    virtual void redrawAll() = 0;
    /// Redraws `rect` (grid coordinates).
    virtual void redrawRect(const QRectF& rect) = 0;
    virtual std::ptrdiff_t indexAtPoint(QPointF point) const = 0;
    virtual std::vector<std::size_t> indicesInRect(const QRectF& rect) const = 0;
    /// The batch queue is shown (a plain press on an unselected cell then draws a rubber
    /// band instead of dragging files).
    virtual bool batchVisible() const = 0;
    /// The paths the browser's file actions work on.
    virtual std::vector<std::string> selectedFilePaths() const = 0;
    /// Transfers of originals are allowed (no sheet, chooser, pending recovery or busy
    /// file work).
    virtual bool canTransferOriginals() const = 0;
    /// Drags `paths` out as original files from the press at `origin`: shows "A selected
    /// original file is no longer available." when one is missing or unreadable.
    virtual void beginFileDrag(const std::vector<std::string>& paths, QPointF origin) = 0;
    /// Scrolls the grid toward `point` when it lies outside the visible rectangle.
    virtual void autoscroll(QPointF point) = 0;
};

/// One press of the pointer on the grid.
struct KWPointerPress {
    /// Grid coordinates.
    QPointF point;
    KWModifiers modifiers;
    /// 1 for a single press, 2 for the second press of a double click.
    int clickCount = 1;
};

/// The tracking of one press until its release: click, extend, toggle, collapse on
/// release, rubber band, and file drag past the threshold.
class KWGridPointer {
public:
    enum class PressResult {
        tracked,      ///< The press is tracked until release.
        contextMenu,  ///< Control was held: show the context menu (contextClick) instead.
        opened,       ///< A double click opened the photo; nothing more happens.
    };

    PressResult mouseDown(KWGridInputHost& host, const KWPointerPress& press);
    void mouseDragged(KWGridInputHost& host, QPointF point);
    void mouseUp(KWGridInputHost& host);
    /// A drag session ended: the dragged paths are forgotten.
    void dragSessionEnded() { fileDragPaths_.clear(); }

    /// The context menu's press at `point`: selects an unselected cell under it, and answers
    /// the photo the menu is for: the cell's index, or the first selected index when the
    /// press was on no cell; KWNotFound when there is neither.
    static std::ptrdiff_t contextClick(KWGridInputHost& host, QPointF point);

    QPointF dragOrigin() const { return dragOrigin_; }
    std::ptrdiff_t downIndex() const { return downIndex_; }
    bool dragged() const { return dragged_; }
    bool rubberBand() const { return rubberBand_; }
    bool collapseOnMouseUp() const { return collapseOnMouseUp_; }
    bool dragSelectedGroup() const { return dragSelectedGroup_; }
    const std::vector<std::string>& fileDragPaths() const { return fileDragPaths_; }
    const QRectF& selectionRect() const { return selectionRect_; }
    const KWIndexSet& selectionBeforeDrag() const { return selectionBeforeDrag_; }

private:
    QPointF dragOrigin_;
    std::ptrdiff_t downIndex_ = KWNotFound;
    bool dragged_ = false;
    bool rubberBand_ = false;
    bool collapseOnMouseUp_ = false;
    bool dragSelectedGroup_ = false;
    std::vector<std::string> fileDragPaths_;
    QRectF selectionRect_;
    KWIndexSet selectionBeforeDrag_;
};

// ---- Wheel, pinch and thumbnail size --------------------------------------------------------

/// Scroll phases, as bits.
namespace KWScrollPhase {
inline constexpr unsigned none = 0;
inline constexpr unsigned began = 1;
inline constexpr unsigned stationary = 2;
inline constexpr unsigned changed = 4;
inline constexpr unsigned ended = 8;
inline constexpr unsigned cancelled = 16;
inline constexpr unsigned mayBegin = 32;
}  // namespace KWScrollPhase

/// One wheel or trackpad scroll event.
struct KWWheelEvent {
    /// Positive y scrolls toward the top (wheel turned away from the user).
    double deltaX = 0;
    double deltaY = 0;
    /// Trackpad deltas in points; otherwise wheel deltas in lines.
    bool precise = false;
    /// KWScrollPhase bits of the gesture, and of its momentum (0 outside momentum).
    unsigned phase = KWScrollPhase::none;
    unsigned momentumPhase = KWScrollPhase::none;
    bool command = false;
};

/// What the scroll view does with a wheel event.
struct KWWheelAction {
    enum class Kind {
        ignore,      ///< Swallow it.
        zoom,        ///< Multiply the thumbnail size by `factor`, anchored at the pointer.
        scroll,      ///< Scroll normally (vertically, the grid).
        scrollList,  ///< The grid's scrollListBy with `listDelta` (the list, sideways).
    };
    Kind kind = Kind::ignore;
    double factor = 1;
    double listDelta = 0;
};

/// The scroll view's wheel handling: Command-scroll zooms the thumbnails, the momentum that
/// follows a zoom gesture is swallowed, and in the list vertical wheels scroll sideways.
class KWWheelZoom {
public:
    KWWheelAction handle(const KWWheelEvent& event, bool listMode);

    bool zoomGestureActive() const { return zoomGestureActive_; }
    bool suppressZoomMomentum() const { return suppressZoomMomentum_; }

private:
    bool zoomGestureActive_ = false;
    bool suppressZoomMomentum_ = false;
};

/// The size factor of a pinch of `magnification`: e^(magnification x 1.5).
double KWPinchZoomFactor(double magnification);

/// The index of the cell that a size change keeps steady: the active photo when it is in
/// the list and its cell meets the visible rectangle (`selectedVisible`), else the cell
/// under the anchor point (`indexAtAnchor`, KWNotFound for none), else the first visible
/// index; KWNotFound when the chosen index is not in the list.
std::ptrdiff_t KWSizeChangeAnchorIndex(std::ptrdiff_t selectedIndex, bool selectedVisible,
                                       std::ptrdiff_t indexAtAnchor, std::size_t firstVisible, std::size_t count);

/// The visible origin after a size change that keeps the anchor cell's centre at its offset
/// from the visible origin: new centre - (old centre - old origin). The scroll view then
/// limits it to the scrollable range.
QPointF KWAnchoredScrollOrigin(const QRectF& oldCell, QPointF oldOrigin, const QRectF& newCell);
