#pragma once

// A batch export: one recipe applied to a list of photos on the job's own queue, the
// number of photos at once bounded by memory and processors, every result written to a
// hidden temporary file in its output folder and published under its final name by an
// exclusive rename, so that no existing file is ever replaced. KWBatchState is the queue
// of photos the browsers show in their batch bar; the controller owns one and lends it to
// every browser.

#include "export/KWExportNaming.h"
#include "export/KWResizeOptions.h"

#include "platform/foundation/operation_queue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class KWDecodeBudget;

/// The error of a queued photo whose file is gone when its turn comes.
inline constexpr const char* KWBatchMissingSource = "This original file is no longer available.";

/// The worker count for `processors` active processors and a memory budget: max(1,
/// min(processors - 1, budget / max(bytesPerItem, 128 MiB))), where processors - 1 is 1
/// for 1 or 2 processors.
unsigned KWBatchWorkers(unsigned processors, std::uint64_t budgetBytes, std::uint64_t bytesPerItem);

/// The memory one photo of `recipe` needs at its peak, from the stored size and EXIF
/// orientation of the source: max(output pixels x 24, stored pixels x 20) + 32 MiB, output
/// pixels at most 2e8. None for a side of 1,000,000 or more.
std::optional<std::uint64_t> KWExportEstimate(std::uint64_t width, std::uint64_t height, int orientation,
                                              const KWResizeOptions& recipe);

/// The export memory budget: a quarter of the physical memory, at most half of the free
/// and inactive memory when that is known.
std::uint64_t KWExportMemoryBudget(std::uint64_t physicalBytes, std::optional<std::uint64_t> freeAndInactiveBytes);

/// "MemFree" + "Inactive" of a /proc/meminfo text, in bytes; none when either is missing.
std::optional<std::uint64_t> KWFreeAndInactiveMemory(const std::string& meminfo);

/// The worker count of a run: max(1, min(C, max(budget, 256 MiB) / estimate)) with C the
/// processors minus one (1 for at most 2 processors).
unsigned KWExportWorkers(unsigned processors, std::uint64_t budgetBytes, std::uint64_t estimateBytes);

/// The numbering state of one output folder during a run; the lock serialises the
/// publishing of that folder's photos.
struct KWBatchSequence {
    std::mutex lock;
    KWExportSequence sequence;
};

/// One export run. Make it with std::make_shared (its operations keep weak references),
/// set paths, options, folderCounts and changed, then start(). Counters, arrays and the
/// callback belong to the main thread; the photos are exported on the job's queue.
class KWBatchJob : public std::enable_shared_from_this<KWBatchJob> {
public:
    KWBatchJob();
    ~KWBatchJob();
    KWBatchJob(const KWBatchJob&) = delete;
    KWBatchJob& operator=(const KWBatchJob&) = delete;

    // Set by the creator.
    std::vector<std::string> paths;
    KWResizeOptions options;
    std::map<std::string, std::uint64_t> folderCounts;
    std::function<void()> changed;
    /// Where the photos take their decode tickets; null means KWDecodeBudget::shared().
    KWDecodeBudget* budget = nullptr;
    /// The processor count the worker count is made from; 0 means the machine's.
    unsigned processors = 0;

    // Set during the run.
    std::map<std::string, std::shared_ptr<KWBatchSequence>> sequences;
    std::vector<std::uint64_t> exportNumbers;
    std::vector<std::shared_ptr<kw::Operation>> work;
    std::vector<std::string> errors;
    std::vector<std::string> outputs;
    std::uint64_t completed = 0;
    std::uint64_t succeeded = 0;
    unsigned workers = 0;
    /// The memory estimate per photo of this run, the size of each decode ticket.
    std::uint64_t estimate = 0;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> running{false};

    /// Starts the run; does nothing while it runs. Main thread.
    void start();
    /// Stops the photos not yet started and makes running ones stop at their next check.
    void cancel();

    /// Reserves the numbers of a numbered run, in path order, per output folder.
    void prepareNumbering();
    /// Exports one photo; the published path, or none with `error` set (left empty after
    /// a cancellation).
    std::optional<std::string> exportPath(const std::string& source, std::uint64_t number, std::string& error);
    /// Publishes a written temporary file as the folder's next free number.
    std::optional<std::string> publishNumbered(const std::string& temporaryPath, const std::string& directory,
                                               std::uint64_t number, KWBatchSequence& sequence, std::string& error);

    /// The largest bytes of decode tickets this job held at once; for tests.
    std::uint64_t peakTicketBytes() const { return peakTickets_.load(); }

private:
    void prepare();
    void exportOne(std::size_t index, std::uint64_t number, kw::Operation& operation);
    void finish();
    void notify();
    /// Creates every output folder of the run once; remembers the ones it made.
    void prepareFolders();
    /// Removes the folders the run made that stayed empty.
    void removeEmptyFolders();
    bool folderReady(const std::string& folder);

    kw::OperationQueue queue_;
    std::vector<std::optional<std::string>> results_;
    std::atomic<std::size_t> remaining_{0};
    std::mutex foldersLock_;
    std::set<std::string> madeFolders_;
    std::set<std::string> unavailableFolders_;
    std::set<std::string> readyFolders_;
    std::atomic<std::uint64_t> heldTickets_{0};
    std::atomic<std::uint64_t> peakTickets_{0};
};

/// The batch queue of the browsers.
struct KWBatchState {
    std::vector<std::string> paths;
    std::map<std::string, std::uint64_t> folderCounts;
    std::shared_ptr<KWBatchJob> job;
    bool visible = false;
    std::function<void()> changed;

    /// True while the last job runs.
    bool running() const { return job && job->running.load(); }
};
