#pragma once

// The parent side of the preview workers: a slot owns one batch worker process, feeds it
// one request at a time and watches it while it works; the RAW master run starts one
// single-file worker per RAW. A worker is killed when the job stops, when its resident
// memory passes its decode ticket, when its memory can no longer be read, or when one file
// takes longer than the time limit; only the file at hand is lost.
//
// Every failure is KWGalleryErrorDomain code 2 with one of the texts below, except a launch
// failure, which is the system's (POSIX domain). Watching is polling in 25 ms steps; no
// extra thread watches a worker.

#include "gallery/service/KWGalleryError.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class KWDecodeBudget;
struct KWDecodeTicket;

inline constexpr const char* KWGalleryCancelledMessage = "Preparation cancelled.";
inline constexpr const char* KWGalleryMemoryLimitMessage =
    "This photo exceeded the preview memory limit. Original files are unchanged.";
inline constexpr const char* KWGalleryMemoryUnobservedMessage = "Cannot monitor preview memory safely.";
inline constexpr const char* KWGalleryWorkerFailedMessage =
    "Preview or archive preparation failed. Original files are unchanged.";
inline constexpr const char* KWGalleryRAWUnreadableMessage = "This RAW cannot be read or exceeds 200 MP.";
inline constexpr const char* KWGalleryRAWDiskSpaceMessage = "Not enough disk space to convert this RAW.";

/// What a slot and a RAW run need of the preparation they work for. Called from the
/// operation's own thread; the implementation locks its registries itself.
class KWGalleryWorkerJob {
public:
    virtual ~KWGalleryWorkerJob() = default;
    /// Pause or cancel was asked for.
    virtual bool stopRequested() const = 0;
    /// A worker process was started (add) or has ended and been reaped (not add).
    virtual void trackTask(pid_t process, bool add) = 0;
    /// A decode ticket is waited on or held (add), or was given back (not add); the job
    /// cancels the ticket's operation when it stops.
    virtual void trackBudget(KWDecodeTicket& ticket, bool add) = 0;
};

/// The time one file may take in a worker.
inline constexpr std::chrono::milliseconds KWGalleryWorkerTimeLimit{120'000};
/// The polling step of every watch.
inline constexpr std::chrono::milliseconds KWGalleryWorkerPollStep{25};
/// How long the resident size of a running worker may be unreadable.
inline constexpr std::chrono::milliseconds KWGalleryMemoryBlindLimit{1'000};

/// The program a worker runs: this process's own executable (/proc/self/exe), with the
/// executable's path as the worker's first argument.
std::string KWGalleryWorkerExecutable();

/// The resident size of process `process` in bytes from /proc/<pid>/statm; -1 when it
/// cannot be read.
std::int64_t KWGalleryResidentBytes(pid_t process);

/// One batch worker serving one preparation operation. Not thread-safe: one operation's
/// thread uses it.
class KWGalleryWorkerSlot {
public:
    KWGalleryWorkerSlot() { readBuffer_.reserve(256); }
    KWGalleryWorkerSlot(const KWGalleryWorkerSlot&) = delete;
    KWGalleryWorkerSlot& operator=(const KWGalleryWorkerSlot&) = delete;
    /// Kills a worker still running.
    ~KWGalleryWorkerSlot();

    /// A healthy batch worker is running: the one there, or a new one.
    KWStatus ensureRunningForJob(KWGalleryWorkerJob& job);

    /// Sends one request and waits for its answer line (without its newline), killing the
    /// worker when the job stops, the worker passes `memoryLimit` bytes of resident memory,
    /// its memory cannot be read for a second, or the time limit passes.
    KWResult<std::string> processSource(const std::string& source, const std::string& destination,
                                        KWGalleryWorkerJob& job, std::uint64_t memoryLimit);

    /// Ends the worker: with `force` it is killed first, else it sees the end of its input
    /// and exits on its own. Waits until it has exited.
    void closeForJob(KWGalleryWorkerJob* job, bool force);

    /// Writes every byte to the worker's input; false on a failed or empty write.
    bool writeAllBytes(const void* bytes, std::size_t length);

    /// The worker's process id, or -1 without one (for tests).
    pid_t process() const { return task_; }

    /// The time one file may take; the default is KWGalleryWorkerTimeLimit.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

private:
    bool running() const;

    pid_t task_ = -1;
    int inFD_ = -1;
    int outFD_ = -1;
    std::vector<char> readBuffer_;
    std::chrono::milliseconds timeLimit_ = KWGalleryWorkerTimeLimit;
};

/// The decode ticket of a RAW master: max(pixels x 32, 512 MiB) bytes (the budget reduces
/// it to its limit).
std::uint64_t KWGalleryRAWTicketBytes(std::uint64_t pixels);
/// The free space a RAW master needs: pixels x 8 + 128 MiB.
std::uint64_t KWGalleryRAWDiskBytes(std::uint64_t pixels);

/// Converts the RAW `source` into the JPEG master `masterPath` inside `draftFolder` with a
/// single-file worker: checks its size and the free space, writes a ".working-" temporary
/// in the draft folder under a decode ticket of `budget`, and renames it over the master
/// only when the worker succeeded, nothing stopped, the master path is not a folder and the
/// draft folder is still safe. The temporary never survives the run.
KWStatus KWGalleryRunRAWMaster(const std::string& source, const std::string& draftFolder,
                               const std::string& masterPath, KWGalleryWorkerJob& job, KWDecodeBudget& budget,
                               std::chrono::milliseconds timeLimit = KWGalleryWorkerTimeLimit);
