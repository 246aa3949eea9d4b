/*
 * Works out what the batch bar and its strip show and select, using values alone and no widgets.
 * KWBatchInterfaceFor() maps one snapshot of facts to the texts and flags, with the status line
 * chosen by status_for(). The other functions handle the queue as a list of paths and the strip as
 * a row of cells of equal pitch, where a selection is a set of queue positions. Such positions
 * hold only for the queue they were made for, so a caller that changes the queue has to adjust
 * them.
 */
#include "browser/batch/KWBatchRules.h"
#include "platform/foundation/counts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The values go through C varargs, so each must match its specifier exactly, hence the casts for
// %llu and c_str() for strings. Output beyond 255 bytes is cut off.
std::string format(const char* pattern, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, values...);
    return buffer;
}

const char* const kMiddleDot = "\xc2\xb7";

// The order sets the priority: a rename hides any job, and a cancel request hides progress. With 3
// of 10 completed and 2 saved, a running job reads "Resizing 3 / 10  ·  2 saved".
std::string status_for(const KWBatchFacts& facts) {
    if (facts.renaming) return "Renaming files\xe2\x80\xa6";
    if (facts.running) {
        if (facts.cancelled) return "Cancelling\xe2\x80\xa6";
        if (facts.workersReady)
            return format("Resizing %llu / %llu  %s  %llu saved", (unsigned long long)facts.completed,
                          (unsigned long long)facts.total, kMiddleDot, (unsigned long long)facts.saved);
        return "Preparing batch\xe2\x80\xa6";
    }
    if (facts.job)
        return format("%s  %s  %llu saved  %s  %s  %s  %zu queued", facts.cancelled ? "Cancelled" : "Finished",
                      kMiddleDot, (unsigned long long)facts.saved, kMiddleDot,
                      kw::count_of(facts.errors, "error", "errors").c_str(), kMiddleDot, facts.queued);
    return format("%zu queued  %s  Select in this strip + Delete to remove", facts.queued, kMiddleDot);
}

}  // namespace

KWBatchInterface KWBatchInterfaceFor(const KWBatchFacts& facts) {
    KWBatchInterface ui;
    ui.batchButtonOn = facts.visible;
    ui.barVisible = facts.visible;
    ui.gridTopOffset = (facts.visible ? 164 : 0) + (facts.searchShown ? 36 : 0);
    // Shortcuts read as they are typed here: Command is Ctrl.
    const std::string base =
        facts.visible
            ? "Drag a selection to the queue  \xc2\xb7  Shift / Ctrl+A to select  \xc2\xb7  Ctrl + wheel / pinch to "
              "zoom  \xc2\xb7  Esc to taskbar"
            : "Click to select  \xc2\xb7  Double-click / Enter / Space to open  \xc2\xb7  Esc to taskbar  \xc2\xb7  "
              "Ctrl + wheel / pinch to zoom";
    if (!facts.clipboardStatus.empty()) ui.hint = facts.clipboardStatus;
    else if (facts.selected > 0 && facts.listed > 0)
        ui.hint = format("%zu selected of %zu %s %s", facts.selected, facts.listed, kMiddleDot, base.c_str());
    else ui.hint = base;
    ui.gridToolTip = facts.visible
                         ? "Drag selected photos to the queue or another app. Drag from an unselected photo to select "
                           "a group."
                         : "Drag photos to the file manager or another app. Drag empty space to select a group.";
    const bool R = facts.running, E = facts.renaming, C = facts.clipboardRunning;
    const bool N = facts.queued > 0;
    ui.addEnabled = facts.selected > 0 && !R && !E;
    ui.addTitle = format("Add selected (%zu)", facts.selected);
    // Outside batch mode with an empty queue the sheets work on the grid's selection (the
    // rename sheet on the whole folder without one); the buttons are hidden then and the
    // batch menu offers them.
    ui.exportEnabled = !R && !E && !C && (N || (!facts.visible && facts.selected > 0));
    ui.cancelEnabled = R && !facts.cancelled;
    ui.renameEnabled = !R && !E && !C && (N || !facts.visible);
    ui.exportAndRenameHidden = !facts.visible && !N;
    ui.errorsShown = facts.errors > 0;
    ui.status = status_for(facts);
    return ui;
}

std::vector<std::string> KWAddBatchPaths(std::vector<std::string> queue, const std::vector<std::string>& listing,
                                         const std::vector<std::string>& given) {
    std::set<std::string> listed(listing.begin(), listing.end());
    std::set<std::string> queued(queue.begin(), queue.end());
    for (const std::string& path : given) {
        // insert() both tests and records the path, which also catches repeats within `given`. A
        // queue of a, a listing of a, b, c and given c, b, c, x yield a, c, b.
        if (!listed.count(path) || !queued.insert(path).second) continue;
        queue.push_back(path);
    }
    return queue;
}

std::ptrdiff_t KWBatchTrayPosition(double x) {
    // floor() keeps the left margin negative: x = 5 gives -1, where plain truncation would give 0
    // and hit the first photo.
    return static_cast<std::ptrdiff_t>(std::floor((x - 8) / KWBatchTrayPitch));
}

std::pair<std::size_t, std::size_t> KWBatchTrayVisibleIndices(double minX, double maxX, std::size_t count) {
    const double n = double(count);
    const double first = std::min(std::max(std::floor(minX / KWBatchTrayPitch), 0.0), n);
    // Clamping happens in double, before the conversion to an unsigned type. For 208 to 520 and 20
    // photos the range is [2, 6); with only 3 photos it is [2, 3).
    const double last = std::min(n, std::max(std::ceil(maxX / KWBatchTrayPitch) + 1, 0.0));
    return {std::size_t(first), std::size_t(std::max(first, last))};
}

double KWBatchTrayWidth(double contentWidth, std::size_t count) {
    // The strip fills the view at least: 3 photos need 324, so a content width of 400 wins, while
    // 10 photos need 1052.
    return std::max(contentWidth, KWBatchTrayPitch * double(count) + 12);
}

void KWApplyBatchTrayClick(KWBatchTraySelection& state, std::ptrdiff_t position, std::size_t count,
                           KWModifiers modifiers) {
    // A click beside the photos clears the selection whatever the modifiers, but keeps the anchor.
    if (position < 0 || std::size_t(position) >= count) {
        state.selection.clear();
        return;
    }
    const std::size_t at = std::size_t(position);
    if (modifiers.shift) {
        if (!modifiers.command) state.selection.clear();
        // The queue may have shrunk since the anchor was set, so it is clamped. It is not moved by
        // Shift: from anchor 2, Shift-clicks at 5 and then 0 select 2 to 5, then 0 to 2.
        const std::ptrdiff_t anchor = std::clamp<std::ptrdiff_t>(state.anchor, 0, std::ptrdiff_t(count) - 1);
        for (std::ptrdiff_t i = std::min(anchor, position); i <= std::max(anchor, position); ++i)
            state.selection.insert(std::size_t(i));
        return;
    }
    if (modifiers.command) {
        if (!state.selection.erase(at)) state.selection.insert(at);
    } else {
        state.selection = {at};
    }
    state.anchor = position;
}

std::vector<std::string> KWBatchSelectedPaths(const std::vector<std::string>& queue,
                                              const std::set<std::size_t>& selection) {
    std::vector<std::string> paths;
    for (std::size_t index : selection)
        if (index < queue.size()) paths.push_back(queue[index]);
    return paths;
}

std::vector<std::string> KWRemoveBatchPositions(const std::vector<std::string>& queue,
                                                const std::set<std::size_t>& selection) {
    // Copying the rest keeps the positions valid throughout, which erasing in place would not:
    // removing 1 and 3 from a, b, c, d leaves a, c.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < queue.size(); ++i)
        if (!selection.count(i)) kept.push_back(queue[i]);
    return kept;
}
