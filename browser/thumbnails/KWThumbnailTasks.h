#pragma once

// The scheduling policy of the browser's thumbnail work, kept apart from the browser so
// that it runs without a window, a queue or a clock: which photos need a thumbnail soon
// (the prefetch window), which task tables an event touches (promotion of background work,
// cancellation of work for cells scrolled away), what the main-thread step between the two
// stages decides, when a cell shows its waiting label, and the spiral walk of background
// preparation with its timing. The browser owns the tables and the queues and calls these
// pieces at the places where it reacts; everything here belongs to the main thread.

#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWClock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// A source of "now" in uptime seconds; tests hand in their own.
using KWUptimeClock = std::function<double()>;

/// The limits and delays of thumbnail work.
namespace KWThumbnailTaskLimits {
/// First stages and prefetches running at once on the browser's `queue`.
inline constexpr int queueWidth = 4;
/// Paths that one prefetch pass may cover.
inline constexpr std::size_t prefetchLimit = 160;
/// A cell shows its waiting label once its thumbnail has been missing this long (seconds).
inline constexpr double pendingLabelDelay = 0.3;
/// Added to the delay of the pending redraw so that it lands after the label is due.
inline constexpr double pendingRedrawSlack = 0.01;
/// Delay of the visible refresh after the grid's geometry changed (seconds).
inline constexpr double renditionRefreshDelay = 0.15;
/// Spiral steps one pump call may take.
inline constexpr std::size_t pumpStepLimit = 512;
/// Background first stages in flight at most.
inline constexpr std::size_t backgroundInFlight = 2;
/// Bounds of the delay between pump calls (seconds).
inline constexpr double pumpMinimumDelay = 0.005;
inline constexpr double pumpMaximumDelay = 0.1;
/// The least delay while the photo view is loading a photo behind a suspended browser.
inline constexpr double pumpViewerDelay = 0.05;
/// How long navigation in the photo view holds background work (seconds).
inline constexpr double pauseHold = 0.35;
}  // namespace KWThumbnailTaskLimits

/// How urgent a piece of thumbnail work is: its queue priority and quality of service.
struct KWThumbnailTaskLevel {
    kw::QueuePriority priority;
    kw::QualityOfService qualityOfService;
};

/// Work for a visible cell: very high (8), user-initiated.
inline constexpr KWThumbnailTaskLevel KWVisibleTaskLevel{kw::QueuePriority::veryHigh,
                                                         kw::QualityOfService::userInitiated};
/// Prefetch around the visible cells: low (-4), at the queue's quality of service (utility).
inline constexpr KWThumbnailTaskLevel KWPrefetchTaskLevel{kw::QueuePriority::low, kw::QualityOfService::standard};
/// Background preparation of the whole folder: very low (-8), utility.
inline constexpr KWThumbnailTaskLevel KWBackgroundTaskLevel{kw::QueuePriority::veryLow,
                                                            kw::QualityOfService::utility};

/// Gives `operation` the priority and quality of service of `level`. The operation may be
/// waiting (the queue then starts it by its new priority) or running.
template <class Op>
void KWApplyTaskLevel(Op& operation, KWThumbnailTaskLevel level) {
    operation.setQueuePriority(level.priority);
    operation.setQualityOfService(level.qualityOfService);
}

// ---- Task tables ----------------------------------------------------------------------

/// One of the browser's task tables: path -> operation. The operation type is a template
/// parameter so that the policy can be checked against operations whose state a test sets;
/// the browser uses kw::Operation. An Op offers cancel(), isExecuting(), isFinished(),
/// setQueuePriority() and setQualityOfService().
template <class Op>
using KWTaskTable = std::unordered_map<std::string, std::shared_ptr<Op>>;

/// Which table a finishing first stage still belongs to.
enum class KWTaskRole {
    visible,     ///< It is the path's entry in `tasks`.
    background,  ///< It is the path's entry in `backgroundTasks`.
    superseded,  ///< Neither: a newer task replaced it, or the tables were reset.
};

template <class Op>
KWTaskRole KWRoleOfTask(const KWTaskTable<Op>& tasks, const KWTaskTable<Op>& backgroundTasks,
                        const std::string& path, const std::shared_ptr<Op>& task) {
    if (auto it = tasks.find(path); it != tasks.end() && it->second == task) return KWTaskRole::visible;
    if (auto it = backgroundTasks.find(path); it != backgroundTasks.end() && it->second == task)
        return KWTaskRole::background;
    return KWTaskRole::superseded;
}

/// Drops visible work for paths no longer in `visible`, unless it already runs: with a
/// second stage, that stage is cancelled and forgotten when it waits, and everything is
/// kept when it runs or has finished; without one, the first stage is cancelled when it
/// waits and kept when it runs or has finished. Cancelled paths leave `tasks`. Background
/// and prefetch work is not touched. Answers the paths dropped.
template <class Op>
std::vector<std::string> KWDropHiddenTasks(KWTaskTable<Op>& tasks, KWTaskTable<Op>& sourceTasks,
                                           const std::set<std::string>& visible) {
    std::vector<std::string> dropped;
    for (auto it = tasks.begin(); it != tasks.end();) {
        if (visible.count(it->first)) {
            ++it;
            continue;
        }
        if (auto source = sourceTasks.find(it->first); source != sourceTasks.end()) {
            if (source->second->isExecuting() || source->second->isFinished()) {
                ++it;
                continue;
            }
            source->second->cancel();
            sourceTasks.erase(source);
        } else {
            if (it->second->isExecuting() || it->second->isFinished()) {
                ++it;
                continue;
            }
            it->second->cancel();
        }
        dropped.push_back(it->first);
        it = tasks.erase(it);
    }
    return dropped;
}

/// Turns the background work for `path` into visible work: its first stage (and its
/// second stage when there is one) gets the visible level and moves from `backgroundTasks`
/// to `tasks`. Answers false, changing nothing, when the path has no background task.
template <class Op>
bool KWPromoteBackgroundTask(KWTaskTable<Op>& tasks, KWTaskTable<Op>& backgroundTasks, KWTaskTable<Op>& sourceTasks,
                             const std::string& path) {
    auto it = backgroundTasks.find(path);
    if (it == backgroundTasks.end()) return false;
    std::shared_ptr<Op> task = it->second;
    KWApplyTaskLevel(*task, KWVisibleTaskLevel);
    if (auto source = sourceTasks.find(path); source != sourceTasks.end())
        KWApplyTaskLevel(*source->second, KWVisibleTaskLevel);
    backgroundTasks.erase(it);
    tasks[path] = std::move(task);
    return true;
}

/// Cancels every background first stage and its second stage, and forgets them (the list
/// being prepared changed).
template <class Op>
void KWCancelBackgroundTasks(KWTaskTable<Op>& backgroundTasks, KWTaskTable<Op>& sourceTasks) {
    for (auto& [path, task] : backgroundTasks) {
        task->cancel();
        if (auto source = sourceTasks.find(path); source != sourceTasks.end()) {
            source->second->cancel();
            sourceTasks.erase(source);
        }
    }
    backgroundTasks.clear();
}

// ---- Prefetch -------------------------------------------------------------------------

/// The indexes to prefetch around the visible range [location, location + length) of a
/// list of `count`: with n = max(length, 1), the 2n indexes after the range, then the n
/// before it going backwards, within the list and never more than 160 in all.
std::vector<std::size_t> KWPrefetchIndices(std::size_t location, std::size_t length, std::size_t count);

/// One prefetch pass as the browser applies it.
struct KWPrefetchPlan {
    /// Paths to prefetch, in prefetch order, that have no work yet: the caller renders
    /// those whose image the store holds in memory ahead, and queues a prefetch operation
    /// (KWPrefetchTaskLevel) for the others.
    std::vector<std::string> wanted;
};

/// Plans the prefetch for the visible range [location, location + length) of `paths`:
/// cancels and forgets every prefetch operation for a path outside the window that is
/// neither running nor finished, and lists the paths of the window that are not visible
/// (`visible`), have no prefetch operation and no visible task, and did not fail.
template <class Op>
KWPrefetchPlan KWPlanPrefetch(const std::vector<std::string>& paths, std::size_t location, std::size_t length,
                              const std::set<std::string>& visible, KWTaskTable<Op>& prefetchTasks,
                              const KWTaskTable<Op>& tasks, const std::set<std::string>& failed) {
    std::vector<std::string> window;
    std::unordered_set<std::string> inWindow;
    for (std::size_t index : KWPrefetchIndices(location, length, paths.size())) {
        window.push_back(paths[index]);
        inWindow.insert(paths[index]);
    }
    for (auto it = prefetchTasks.begin(); it != prefetchTasks.end();) {
        if (inWindow.count(it->first) || it->second->isExecuting() || it->second->isFinished()) {
            ++it;
            continue;
        }
        it->second->cancel();
        it = prefetchTasks.erase(it);
    }
    KWPrefetchPlan plan;
    for (const std::string& path : window) {
        if (visible.count(path) || prefetchTasks.count(path) || tasks.count(path) || failed.count(path)) continue;
        plan.wanted.push_back(path);
    }
    return plan;
}

// ---- The two stages ---------------------------------------------------------------------

/// What the main thread does when a first stage has finished.
struct KWSecondStagePlan {
    /// The task goes on to a second stage on `sourceQueue`.
    bool needed = false;
    /// That stage decodes (the first found no thumbnail); otherwise it only warms the
    /// photo's capture record.
    bool mustDecode = false;
};

/// The step between the stages for a first stage of `role` that found `hasImage` (memory
/// or folder cache), for a file that exists (`hasStamp`) and whose thumbnail the folder
/// cache holds (`stored`, asked by background work only). `warmsCapture` is whether a
/// capture store is there to warm. Visible work decodes when no image came back (also for
/// a missing file, which then fails); background work decodes only an existing file whose
/// thumbnail is nowhere, since a missing file ends it without marking it failed.
KWSecondStagePlan KWPlanSecondStage(KWTaskRole role, bool hasImage, bool hasStamp, bool stored, bool warmsCapture);

/// What a completed task does to its path.
enum class KWCompletionStep {
    show,          ///< Show the image that came back.
    markFailed,    ///< It decoded and got nothing: never ask again until `failed` is cleared.
    requestAgain,  ///< A background task promoted while its second stage ran: the folder
                   ///< cache holds the thumbnail, so load it as visible work.
    nothing,       ///< No image and nothing to do.
};

/// The completion of a task of `role` (visible or background) with or without an image,
/// after a decode (`loadPixels`) or not, for a thumbnail the folder cache holds
/// (`stored`).
KWCompletionStep KWPlanCompletion(KWTaskRole role, bool hasImage, bool loadPixels, bool stored);

// ---- The waiting label --------------------------------------------------------------------

/// When a cell without thumbnail shows its waiting label: only once its path has waited
/// 0.3 s since it was first drawn without one, so that thumbnails that arrive quickly
/// never flash a label. The first question that answers no schedules one redraw of the
/// pending cells for the moment the label falls due. Main thread only.
class KWPendingLabels {
public:
    explicit KWPendingLabels(KWUptimeClock clock = KWSystemUptime) : clock_(std::move(clock)) {}

    struct Answer {
        /// The cell shows its waiting label.
        bool showsLabel = false;
        /// Schedule the pending redraw after this many seconds (it is now marked scheduled);
        /// nothing when no redraw is to be scheduled.
        std::optional<double> redrawAfter;
    };

    /// The grid draws `path` without thumbnail: records when it first did, and answers.
    Answer query(const std::string& path);
    /// The scheduled redraw runs: clears the mark. The caller then invalidates the visible
    /// cells whose path isPending().
    void redrawFired() { redrawScheduled_ = false; }

    bool isPending(const std::string& path) const { return since_.count(path) > 0; }
    bool empty() const { return since_.empty(); }
    bool redrawScheduled() const { return redrawScheduled_; }
    /// The thumbnail arrived: the path no longer waits.
    void forget(const std::string& path) { since_.erase(path); }
    /// Forgets every path that is not in `visible`.
    void retainOnly(const std::set<std::string>& visible);
    void clear() { since_.clear(); }

private:
    KWUptimeClock clock_;
    std::unordered_map<std::string, double> since_;
    bool redrawScheduled_ = false;
};

// ---- Background preparation ---------------------------------------------------------------

/// The index that spiral step `k` visits around `anchor`: anchor, anchor + 1, anchor - 1,
/// anchor + 2, ... (anchor + (k + 1) / 2 for odd k, anchor - k / 2 for even k). May lie
/// outside the list; such steps are skipped.
std::ptrdiff_t KWSpiralIndex(std::size_t anchor, std::size_t k);

/// The delay before the next pump call: `notBefore` - `now` clamped to 5 ... 100 ms, and at
/// least 50 ms while the photo view is loading a photo (`holdForViewer`).
double KWBackgroundPumpDelay(double notBefore, double now, bool holdForViewer);

/// What the pump needs to know of the browser beyond the state of the preparation.
struct KWPumpConditions {
    /// The browser is active or suspended.
    bool live = false;
    bool readingFolder = false;
    /// The browser is suspended and the controller is loading a photo for display.
    bool holdForViewer = false;
    /// Some visible task exists.
    bool visibleWork = false;
};

/// What the pump asks of the task tables and stores while it walks.
struct KWPumpHooks {
    /// Background first stages in flight now.
    std::function<std::size_t()> backgroundTaskCount;
    /// The path has a background task.
    std::function<bool(const std::string&)> hasBackgroundTask;
    /// The store holds the path's image in memory and the capture store its capture: the
    /// path needs no work.
    std::function<bool(const std::string&)> isPrepared;
    /// Queue background work for the path (it then counts in backgroundTaskCount).
    std::function<void(const std::string&)> enqueue;
};

/// How one pump call ended.
enum class KWPumpResult {
    idle,      ///< Nothing to do now (not live, reading a folder, or visible work runs, whose
               ///< completion schedules the pump); nothing is scheduled.
    again,     ///< Schedule the pump again.
    waiting,   ///< Enough background tasks are in flight; their completions schedule it.
    finished,  ///< Every index within reach has been visited: stop for good.
};

/// The background preparation of the browser's whole list, spiralling out from the selected
/// photo: the list it works through, its generation, the spiral's cursor and anchor, the
/// paths done under the current generation, the hold set by navigation in the photo view,
/// and the pump's scheduling mark. Main thread only.
class KWBackgroundPreparation {
public:
    explicit KWBackgroundPreparation(KWUptimeClock clock = KWSystemUptime) : clock_(std::move(clock)) {}

    /// The list being prepared; none before the first start and after reset().
    const std::optional<std::vector<std::string>>& paths() const { return paths_; }
    /// Advanced whenever the preparation restarts; tasks remember it when queued.
    std::uint64_t generation() const { return generation_; }
    /// Spiral steps taken.
    std::size_t cursor() const { return cursor_; }
    /// The index the spiral is centred on.
    std::size_t anchor() const { return anchor_; }
    /// Background work waits until then (uptime seconds).
    double notBefore() const { return notBefore_; }
    const std::set<std::string>& done() const { return done_; }
    bool pumpScheduled() const { return pumpScheduled_; }
    double now() const { return clock_(); }

    /// Adopts `paths` when they differ from the list being prepared: copies them, advances
    /// the generation, puts the cursor at 0 and the anchor at `selectedIndex` clamped to the
    /// list (0 for an empty one), and keeps only listed paths as done. Answers whether it
    /// restarted: the caller then cancels its background tasks (KWCancelBackgroundTasks) and
    /// prunes the folder cache of unlisted files, and in every case schedules the pump.
    bool restart(const std::vector<std::string>& paths, std::ptrdiff_t selectedIndex);
    /// Forgets the list and advances the generation, so that the next start begins afresh
    /// (folder change, tear-down); `forgetDone` also empties the done set.
    void reset(bool forgetDone);
    /// Walks the spiral from its start again (files changed meanwhile).
    void rewind() { cursor_ = 0; }
    /// The path must be prepared again.
    void forgetDone(const std::string& path) { done_.erase(path); }
    /// A task queued under `generation` completed for `path`.
    void taskCompleted(const std::string& path, std::uint64_t generation);

    /// Navigation in the photo view near `index` of a list of `count`: holds background
    /// work for 0.35 s, and re-centres the spiral (cursor 0) when the index lies in the list
    /// and differs from the anchor. The caller then starts the preparation.
    void pauseNear(std::ptrdiff_t index, std::size_t count);

    /// The scheduling decision of the pump: nothing when a pump is already scheduled, the
    /// browser is not `live` or there is nothing to prepare; otherwise marks it scheduled and
    /// answers the delay (KWBackgroundPumpDelay). The caller runs pumpFired() and then the
    /// pump when the delay has passed.
    std::optional<double> schedulePump(bool live, bool holdForViewer);
    void pumpFired() { pumpScheduled_ = false; }

    /// One pump call: unless held, takes up to 512 spiral steps while fewer than two
    /// background tasks are in flight. A visited path that is done or has a background task
    /// is skipped, a prepared one becomes done, any other is queued.
    KWPumpResult pump(const KWPumpConditions& conditions, const KWPumpHooks& hooks);

private:
    KWUptimeClock clock_;
    std::optional<std::vector<std::string>> paths_;
    std::uint64_t generation_ = 0;
    std::size_t cursor_ = 0;
    std::size_t anchor_ = 0;
    double notBefore_ = 0;
    std::set<std::string> done_;
    bool pumpScheduled_ = false;
};
