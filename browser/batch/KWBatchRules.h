#pragma once

// The rules of the batch bar and its strip as plain values: what the bar, the header's
// batch buttons, the hint and the status line show for a state of the queue, the strip's
// cell arithmetic and its click selection, and adding photos to the queue. The widgets
// only apply them.

#include "platform/kit/KWKeys.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

/// What the batch interface is refreshed from.
struct KWBatchFacts {
    bool visible = false;          ///< Batch mode is on.
    std::size_t queued = 0;        ///< Photos in the queue.
    std::size_t selected = 0;      ///< Photos selected in the grid.
    std::size_t listed = 0;        ///< Photos the grid lists.
    bool searchShown = false;      ///< The photo search field shows.
    bool job = false;              ///< A job exists (running or finished).
    bool running = false;          ///< It runs.
    bool cancelled = false;
    bool workersReady = false;     ///< Its workers are set up.
    std::uint64_t completed = 0;
    std::uint64_t total = 0;       ///< The job's photo count.
    std::uint64_t saved = 0;
    std::uint64_t errors = 0;
    bool renaming = false;         ///< The rename store runs.
    bool clipboardRunning = false; ///< The file clipboard runs.
    std::string clipboardStatus;   ///< The file clipboard's status text, empty for none.
};

/// What the batch interface shows for those facts.
struct KWBatchInterface {
    bool batchButtonOn = false;  ///< "Batch Queue" state.
    bool barVisible = false;
    double gridTopOffset = 0;    ///< How far below its normal top the grid starts.
    std::string hint;
    std::string gridToolTip;
    bool addEnabled = false;
    std::string addTitle;
    bool exportEnabled = false;
    bool cancelEnabled = false;
    bool renameEnabled = false;    ///< When the controller offers renaming at all.
    bool exportAndRenameHidden = false;
    bool errorsShown = false;
    std::string status;
};

KWBatchInterface KWBatchInterfaceFor(const KWBatchFacts& facts);

/// The queue after adding `given` in order: each path that is in `listing` and neither
/// queued nor added earlier in the same call is appended.
std::vector<std::string> KWAddBatchPaths(std::vector<std::string> queue, const std::vector<std::string>& listing,
                                         const std::vector<std::string>& given);

// ---- The strip -------------------------------------------------------------------------------

inline constexpr double KWBatchTrayPitch = 104;
inline constexpr double KWBatchTrayHeight = 92;

/// The left edge of queue position `index`'s cell.
inline double KWBatchCellX(std::size_t index) { return 8 + KWBatchTrayPitch * double(index); }
/// The queue position under tray x (negative in the left margin, count or more past the end).
std::ptrdiff_t KWBatchTrayPosition(double x);
/// The positions whose cells meet [minX, maxX], as [first, last).
std::pair<std::size_t, std::size_t> KWBatchTrayVisibleIndices(double minX, double maxX, std::size_t count);
/// The tray width for a scroll view content width and a queue length.
double KWBatchTrayWidth(double contentWidth, std::size_t count);

/// The strip's selection: queue positions and the anchor of Shift-clicks.
struct KWBatchTraySelection {
    std::set<std::size_t> selection;
    std::ptrdiff_t anchor = 0;
};

/// A click at queue position `position` of a queue of `count` photos with `modifiers`.
void KWApplyBatchTrayClick(KWBatchTraySelection& state, std::ptrdiff_t position, std::size_t count,
                           KWModifiers modifiers);

/// The queue paths at the selected positions, ascending; positions past the queue skipped.
std::vector<std::string> KWBatchSelectedPaths(const std::vector<std::string>& queue,
                                              const std::set<std::size_t>& selection);

/// The queue without the selected positions.
std::vector<std::string> KWRemoveBatchPositions(const std::vector<std::string>& queue,
                                                const std::set<std::size_t>& selection);
