/*
 * Turns clicks, drags, keys, wheel and pinch input for the thumbnail grid into selection changes
 * or command values, without touching widgets. The selection and key functions work only on their
 * arguments; the key functions return a command for the caller to carry out. KWGridPointer keeps
 * the state of one press, set up in mouseDown() and used by mouseDragged() and mouseUp(), and
 * reaches the grid through its host. KWWheelZoom remembers between events whether the current
 * gesture zooms. The last functions choose a photo and a scroll origin that keep the view steady
 * when the thumbnail size changes.
 */
#include "browser/grid/KWGridInput.h"

#include "marks/KWSelectionMarks.h"
#include "viewer/KWPhotoKeys.h"

#include <algorithm>
#include <cmath>

namespace {

// Changes A to Z only and leaves other bytes alone, so UTF-8 text stays intact and the result does
// not depend on the locale.
std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

KWGridKeyAction action(KWGridKeyCommand command) {
    KWGridKeyAction result;
    result.command = command;
    return result;
}

// A key that acts once per press: its auto-repeats are swallowed.
KWGridKeyAction once(const KWKeyEvent& event, KWGridKeyCommand command) {
    // A repeat gets its own command instead of passOn, so the caller can tell a swallowed key from
    // one meant for the next responder.
    return action(event.isARepeat ? KWGridKeyCommand::repeatIgnored : command);
}

}  // namespace

// ---- Selection ------------------------------------------------------------------------------

bool KWApplySelectionRule(KWSelectionState& state, std::ptrdiff_t index, std::size_t count, KWModifiers modifiers) {
    if (index < 0 || std::size_t(index) >= count) return false;
    // Shift selects from the anchor to the clicked photo and leaves the anchor in place, so
    // further Shift-clicks pivot around the same photo. With Command the range is added to what is
    // selected. Example: anchor 12, click on 3, 8 photos: positions 3 to 7.
    if (modifiers.shift) {
        if (!modifiers.command) state.selection.clear();
        const std::ptrdiff_t anchor = state.selectionAnchor;
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(std::min(anchor, index), 0);
        // The anchor may be left over from a longer list (a filter shrank it): the range
        // ends at the last photo, so the selection never holds indexes past the list.
        const std::ptrdiff_t to = std::min<std::ptrdiff_t>(std::max(anchor, index), std::ptrdiff_t(count) - 1);
        for (std::ptrdiff_t i = from; i <= to; ++i) state.selection.insert(std::size_t(i));
    } else if (modifiers.command) {
        // A selection not marked as explicit is dropped before toggling. If photo 3 is selected
        // that way, a Command-click on 5 leaves only 5, and one on 3 selects 3 instead of removing
        // it.
        if (!state.explicitSelection) state.selection.clear();
        if (!state.selection.erase(std::size_t(index))) state.selection.insert(std::size_t(index));
        state.selectionAnchor = index;
    } else {
        state.selection = {std::size_t(index)};
        state.selectionAnchor = index;
    }
    // Toggling off the last photo empties the selection, which then no longer counts as explicit.
    // The clicked photo still becomes the current one.
    state.explicitSelection = !state.selection.empty();
    state.selectedIndex = index;
    return true;
}

void KWSelectAllIndexes(KWSelectionState& state, std::size_t count) {
    // The indexes arrive in ascending order, so the hint at the end keeps each insertion cheap.
    // The anchor and the current photo stay as they were.
    for (std::size_t i = 0; i < count; ++i) state.selection.insert(state.selection.end(), i);
    state.explicitSelection = count > 0;
}

std::vector<std::string> KWSelectedFilePaths(const std::vector<std::string>& paths, const KWIndexSet& selection) {
    std::vector<std::string> selected;
    for (std::size_t index : selection) {
        if (index >= paths.size()) break;  // ascending: the rest lie beyond the list too
        selected.push_back(paths[index]);
    }
    return selected;
}

// ---- Keys ------------------------------------------------------------------------------------

std::optional<KWArrowKey> KWArrowKeyForCode(int keyCode) {
    switch (keyCode) {
    case KWKeyCode::leftArrow: return KWArrowKey::left;
    case KWKeyCode::rightArrow: return KWArrowKey::right;
    case KWKeyCode::downArrow: return KWArrowKey::down;
    case KWKeyCode::upArrow: return KWArrowKey::up;
    default: return std::nullopt;
    }
}

// Steps from the current photo and clamps to the list without wrapping. Outside list mode with 5
// columns, down from 7 aims at 12; with 10 photos it lands on 9. An empty list gives 0, so a
// caller must still compare the result with the count.
std::ptrdiff_t KWArrowTarget(std::ptrdiff_t selectedIndex, KWArrowKey arrow, KWThumbnailMode mode,
                             std::ptrdiff_t columns, std::ptrdiff_t listRows, std::size_t count) {
    const bool list = mode == KWThumbnailMode::list;
    // At least 1, so an arrow still moves when no columns or rows have been counted yet. In list
    // mode photos run down the columns, which makes left and right jump by a full column and up
    // and down by one.
    const std::ptrdiff_t row = std::max<std::ptrdiff_t>(columns, 1);
    const std::ptrdiff_t column = std::max<std::ptrdiff_t>(listRows, 1);
    std::ptrdiff_t step = 0;
    switch (arrow) {
    case KWArrowKey::left: step = list ? -column : -1; break;
    case KWArrowKey::right: step = list ? column : 1; break;
    case KWArrowKey::up: step = list ? -1 : -row; break;
    case KWArrowKey::down: step = list ? 1 : row; break;
    }
    std::ptrdiff_t target = selectedIndex + step;
    target = std::min(target, std::ptrdiff_t(count) - 1);
    return std::max<std::ptrdiff_t>(target, 0);
}

// The order of the tests decides which meaning a key gets. Ending a search comes before the other
// use of Escape, marks and deletion come before the letter shortcuts, and modified keys are passed
// on before the plain keys are looked at.
KWGridKeyAction KWGridKeyActionFor(const KWKeyEvent& event, bool searchVisible) {
    if (!event.keyDown) return action(KWGridKeyCommand::passOn);
    const KWModifiers& m = event.modifiers;
    if (event.keyCode == KWKeyCode::escape && searchVisible) return action(KWGridKeyCommand::endSearch);

    nlohmann::json value;
    const std::string field = KWMarkFieldForEvent(event, value);
    if (!field.empty()) {
        KWGridKeyAction mark = once(event, KWGridKeyCommand::applyMark);
        // The field and value are filled in only for a first press; a repeat returns as
        // repeatIgnored without them.
        if (mark.command == KWGridKeyCommand::applyMark) {
            mark.markField = field;
            mark.markValue = std::move(value);
        }
        return mark;
    }

    switch (KWPhotoDeletionKeyMode(event)) {
    case 1: return once(event, KWGridKeyCommand::deletePhotos);
    case 2: return once(event, KWGridKeyCommand::permanentlyDeletePhotos);
    default: break;
    }

    const std::string key = ascii_lower(event.charactersIgnoringModifiers);
    if (m.command && !m.control) {
        if (key == "c") return once(event, KWGridKeyCommand::copy);
        if (key == "x") return once(event, KWGridKeyCommand::cut);
        if (key == "v") return once(event, m.option ? KWGridKeyCommand::moveFilesHere : KWGridKeyCommand::paste);
    }
    // Not limited to one action per press, as selecting everything again changes nothing.
    if (m.command && key == "a") return action(KWGridKeyCommand::selectAll);
    // From here on only Shift can still be held, so a Command, Control or Option combination not
    // handled above never triggers a plain key's action.
    if (m.control || m.option || m.command) return action(KWGridKeyCommand::passOn);

    if (m.none() && event.charactersIgnoringModifiers == "c") return once(event, KWGridKeyCommand::copyCurrent);
    if (event.keyCode == KWKeyCode::escape) return once(event, KWGridKeyCommand::minimizeBrowser);
    if (event.keyCode == KWKeyCode::returnKey || event.keyCode == KWKeyCode::keypadEnter ||
        event.keyCode == KWKeyCode::space)
        return once(event, KWGridKeyCommand::open);
    if (auto arrow = KWArrowKeyForCode(event.keyCode)) {
        // Uses action() instead of once(), so holding an arrow key keeps stepping through the
        // photos.
        KWGridKeyAction step = action(KWGridKeyCommand::step);
        step.arrow = arrow;
        return step;
    }
    return action(KWGridKeyCommand::passOn);
}

KWContentKeyCommand KWContentKeyCommandFor(const KWKeyEvent& event) {
    if (!event.keyDown) return KWContentKeyCommand::passOn;
    const KWModifiers& m = event.modifiers;
    // Shift is not excluded, because many keyboard layouts need it to type the question mark. The
    // characters are compared as typed, so a capital letter does not match.
    if (m.control || m.option || m.command) return KWContentKeyCommand::passOn;
    KWContentKeyCommand command = KWContentKeyCommand::passOn;
    const std::string& c = event.characters;
    if (c == "z") command = KWContentKeyCommand::undoCopy;
    else if (c == "?" || c == "/" || c == "h") command = KWContentKeyCommand::toggleHelp;
    else if (c == "f") command = KWContentKeyCommand::toggleFullScreen;
    else if (c == "v") command = KWContentKeyCommand::chooseDestination;
    // Only keys with a command here have their repeats swallowed; repeats of other keys are still
    // passed on.
    if (command != KWContentKeyCommand::passOn && event.isARepeat) return KWContentKeyCommand::repeatIgnored;
    return command;
}

// ---- Pointer ---------------------------------------------------------------------------------

KWGridPointer::PressResult KWGridPointer::mouseDown(KWGridInputHost& host, const KWPointerPress& press) {
    if (press.modifiers.control) return PressResult::contextMenu;

    const bool plain = !press.modifiers.shift && !press.modifiers.command;
    dragOrigin_ = press.point;
    downIndex_ = host.indexAtPoint(press.point);
    dragged_ = false;
    rubberBand_ = false;
    collapseOnMouseUp_ = false;
    const KWSelectionState& state = host.selectionState();
    // The base a rubber band adds to: nothing for a plain press, the present selection when Shift
    // or Command is held.
    selectionBeforeDrag_ = plain ? KWIndexSet{} : state.selection;

    const bool onCell = downIndex_ != KWNotFound;
    const bool onSelected = onCell && state.selection.count(std::size_t(downIndex_)) > 0;
    if (!onCell) {
        dragSelectedGroup_ = false;
    } else if (onSelected) {
        // True means a drag carries files, false that it draws a rubber band. A Shift or Command
        // press never starts a file drag, even on a selected photo.
        dragSelectedGroup_ = plain;
    } else {
        // With the batch queue open a drag from an unselected cell collects by rubber band.
        dragSelectedGroup_ = plain && !host.batchVisible();
    }
    fileDragPaths_.clear();

    if (!onCell) {
        // A press on empty space clears the selection, or keeps it with Shift or Command. The old
        // set is copied first, since state refers to the host's own data and the redraw needs the
        // cells that were selected before.
        KWSelectionState next = state;
        const KWIndexSet old = next.selection;
        next.selection = selectionBeforeDrag_;
        next.explicitSelection = !next.selection.empty();
        host.setSelectionState(next);
        host.updateBatchUI();
        host.invalidateSelectionFrom(old);
        return PressResult::tracked;
    }
    if (press.clickCount == 2) {
        host.selectIndex(downIndex_, KWModifiers{});
        host.chooseIndex(downIndex_);
        return PressResult::opened;
    }
    if (onSelected && plain) {
        // A press on the selection keeps it, so that a drag takes all of it; the release
        // without movement selects the pressed photo alone.
        collapseOnMouseUp_ = true;
    } else {
        host.selectIndex(downIndex_, press.modifiers);
    }
    // Read after selectIndex(), so a newly pressed photo is included. The paths are fixed at the
    // press, and a drag carries these even if the selection changes before it starts.
    if (dragSelectedGroup_) fileDragPaths_ = host.selectedFilePaths();
    return PressResult::tracked;
}

void KWGridPointer::mouseDragged(KWGridInputHost& host, QPointF point) {
    if (!host.canTransferOriginals()) return;
    // The threshold applies only until the drag has begun; moving back near the origin afterwards
    // does not pause it.
    if (!dragged_) {
        const QPointF d = point - dragOrigin_;
        if (std::hypot(d.x(), d.y()) < KWDragThreshold) return;
    }
    if (dragSelectedGroup_) {
        if (dragged_) return;  // one drag session per press
        dragged_ = true;
        host.beginFileDrag(fileDragPaths_, dragOrigin_);
        return;
    }

    dragged_ = true;
    rubberBand_ = true;
    host.autoscroll(point);
    const double x = std::min(dragOrigin_.x(), point.x());
    const double y = std::min(dragOrigin_.y(), point.y());
    // At least 1 point in each direction, so a straight drag still covers an area: from (10, 40)
    // to (60, 40) the band is 50 by 1.
    const double w = std::max(std::abs(point.x() - dragOrigin_.x()), 1.0);
    const double h = std::max(std::abs(point.y() - dragOrigin_.y()), 1.0);
    selectionRect_ = QRectF(x, y, w, h);

    KWSelectionState next = host.selectionState();
    // Rebuilt from the selection at the press on each move, so photos drop out again when the band
    // shrinks away from them.
    next.selection = selectionBeforeDrag_;
    for (std::size_t index : host.indicesInRect(selectionRect_)) next.selection.insert(index);
    next.explicitSelection = !next.selection.empty();
    // The current photo stays current while it is in the selection; otherwise the lowest selected
    // index takes over, together with the anchor. An empty band leaves both unchanged.
    const bool holdsActive = next.selectedIndex >= 0 && next.selection.count(std::size_t(next.selectedIndex)) > 0;
    if (!next.selection.empty() && !holdsActive) {
        next.selectedIndex = std::ptrdiff_t(*next.selection.begin());
        next.selectionAnchor = next.selectedIndex;
    }
    host.setSelectionState(next);
    host.updateBatchUI();
    host.redrawAll();
}

void KWGridPointer::mouseUp(KWGridInputHost& host) {
    // This has to run before the flags are reset below. The band's area is then redrawn with 2
    // points around it, so that no edge stays behind.
    if (collapseOnMouseUp_ && !dragged_) host.selectIndex(downIndex_, KWModifiers{});
    if (rubberBand_) host.redrawRect(selectionRect_.adjusted(-2, -2, 2, 2));
    rubberBand_ = false;
    collapseOnMouseUp_ = false;
    fileDragPaths_.clear();
}

// Returns the photo a context menu is for. A click on an unselected photo first selects it alone;
// one on a selected photo keeps the whole selection. Away from the photos the lowest selected
// index is used, or KWNotFound when nothing is selected.
std::ptrdiff_t KWGridPointer::contextClick(KWGridInputHost& host, QPointF point) {
    const std::ptrdiff_t index = host.indexAtPoint(point);
    if (index != KWNotFound && !host.selectionState().selection.count(std::size_t(index)))
        host.selectIndex(index, KWModifiers{});
    if (index != KWNotFound && std::size_t(index) < host.photoCount()) return index;
    const KWIndexSet& selection = host.selectionState().selection;
    if (!selection.empty() && *selection.begin() < host.photoCount()) return std::ptrdiff_t(*selection.begin());
    return KWNotFound;
}

// ---- Wheel, pinch and thumbnail size --------------------------------------------------------

KWWheelAction KWWheelZoom::handle(const KWWheelEvent& event, bool listMode) {
    KWWheelAction result;
    // Momentum events arrive after the fingers have lifted. They are dropped after a zoom, or
    // while Command is held, so that a finished zoom does not run on as scrolling.
    if (event.momentumPhase != KWScrollPhase::none && (event.command || suppressZoomMomentum_)) return result;

    if (event.phase & KWScrollPhase::began) {
        zoomGestureActive_ = event.command;
        suppressZoomMomentum_ = event.command;
    }

    // A gesture that began as a zoom stays one until it ends, even if Command is released halfway.
    // Pressing Command during a scroll turns the rest of the gesture into a zoom.
    if (event.command || zoomGestureActive_) {
        suppressZoomMomentum_ = true;
        if (event.phase & (KWScrollPhase::ended | KWScrollPhase::cancelled)) {
            zoomGestureActive_ = false;
            return result;
        }
        // Events without a phase, as from a plain mouse wheel, send no end that could clear the
        // flag, so they must not set it.
        if (event.phase != KWScrollPhase::none) zoomGestureActive_ = true;
        if (event.deltaY != 0 && std::isfinite(event.deltaY)) {
            const double k = event.precise ? 0.012 : 0.08;
            result.kind = KWWheelAction::Kind::zoom;
            // The exponential makes equal steps cancel out: scrolling up and then down by the same
            // amount restores the size. A precise delta of 10 gives exp(0.12), about 1.13.
            result.factor = std::exp(event.deltaY * k);
        }
        return result;
    }

    // Momentum is let through again only after a new scroll begins or a wheel step without a phase
    // arrives.
    if (event.phase == KWScrollPhase::none || (event.phase & KWScrollPhase::began)) suppressZoomMomentum_ = false;
    if (!listMode) {
        result.kind = KWWheelAction::Kind::scroll;
        return result;
    }
    // List mode scrolls along one axis, so the larger delta counts, and the vertical one on a tie.
    // Steps from a device without precise deltas are scaled by 20: a deltaY of 2 gives a listDelta
    // of -40.
    const double delta = std::abs(event.deltaX) > std::abs(event.deltaY) ? event.deltaX : event.deltaY;
    result.kind = KWWheelAction::Kind::scrollList;
    result.listDelta = -delta * (event.precise ? 1.0 : 20.0);
    return result;
}

double KWPinchZoomFactor(double magnification) {
    // A factor of 1 leaves the size unchanged, so a NaN or infinite value cannot spoil it. A
    // magnification of 0.1 gives exp(0.15), about 1.16.
    if (!std::isfinite(magnification)) return 1;
    return std::exp(magnification * 1.5);
}

std::ptrdiff_t KWSizeChangeAnchorIndex(std::ptrdiff_t selectedIndex, bool selectedVisible,
                                       std::ptrdiff_t indexAtAnchor, std::size_t firstVisible, std::size_t count) {
    std::ptrdiff_t index = KWNotFound;
    if (selectedIndex >= 0 && std::size_t(selectedIndex) < count && selectedVisible) {
        index = selectedIndex;
    } else if (indexAtAnchor != KWNotFound) {
        index = indexAtAnchor;
    } else {
        index = std::ptrdiff_t(firstVisible);
    }
    // One check covers all three sources, so an empty list, or an index past its end, gives
    // KWNotFound.
    if (index < 0 || std::size_t(index) >= count) return KWNotFound;
    return index;
}

QPointF KWAnchoredScrollOrigin(const QRectF& oldCell, QPointF oldOrigin, const QRectF& newCell) {
    // Keeps the cell's centre at the same place in the viewport. An old centre of (100, 200) with
    // origin (0, 150) lies at (100, 50) in view; a new centre of (120, 400) then needs the origin
    // (20, 350). The result is not clamped to the scrollable range here.
    return newCell.center() - (oldCell.center() - oldOrigin);
}
