// Starting, feeding, watching and ending the preview workers.

#include "gallery/prep/workers/KWGalleryWorkerSlot.h"

#include "gallery/prep/KWGalleryFiles.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/uuid.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "viewer/KWDecodeBudget.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

// Runs image work in child copies of the current executable, so that a stuck or oversized decode
// can be killed without taking the application down. A slot keeps one batch worker alive between
// requests, writes path pairs to its input pipe and reads answer lines back. The RAW master run
// instead starts one worker for a single file and judges it by its exit status. Both paths share
// the spawn, liveness and reap helpers, both register the process with the job, and both look for
// a stop, memory and elapsed time on each polling round. A process is reaped before the job is
// told that it is gone.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBatchArgument = "--gallery-preview-worker-batch";
constexpr const char* kSingleArgument = "--gallery-preview-worker";

enum class Stop { None, Cancelled, Memory, Unobserved, Failed };

// The default branch serves Failed and would also catch None, so callers test for None before they
// ask for an error.
KWError stopError(Stop reason) {
    switch (reason) {
    case Stop::Cancelled: return KWGalleryFileError(2, KWGalleryCancelledMessage);
    case Stop::Memory: return KWGalleryFileError(2, KWGalleryMemoryLimitMessage);
    case Stop::Unobserved: return KWGalleryFileError(2, KWGalleryMemoryUnobservedMessage);
    default: return KWGalleryFileError(2, KWGalleryWorkerFailedMessage);
    }
}

// With WNOHANG, waitid succeeds even when the child has not exited, and si_pid then stays 0; an
// exited child puts its own id there. A failing call, for instance for a child already reaped,
// counts as not running.
bool stillRunning(pid_t process) {
    if (process <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves the exit status for the one waitpid that reaps the worker.
    if (::waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

// Blocks until the child has exited and returns the raw wait status, to be decoded with WIFEXITED
// and WEXITSTATUS, or -1 when waitpid fails for a reason other than an interrupting signal.
int reap(pid_t process) {
    int status = 0;
    while (::waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Starts the executable with `arguments` after argv[0]. `input` and `output` become the
// worker's standard input and output (-1: the null device); standard error is always the
// null device, and no other descriptor of ours reaches the worker, so a sibling never keeps
// a worker's input open.
KWResult<pid_t> spawnWorker(const std::vector<std::string>& arguments, int input, int output) {
    const std::string executable = KWGalleryWorkerExecutable();
    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of argv, so they are collected only after argv has its
    // final size; adding a string later could move them.
    std::vector<char*> pointers;
    for (auto& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) return KWPOSIXError(e);
    if (int e = posix_spawnattr_init(&attributes); e != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return KWPOSIXError(e);
    }
    int failure = 0;
    // Keeps the first error and lets the later calls run, so one test before posix_spawn covers
    // the whole setup and both objects are destroyed on a single path.
    auto step = [&failure](int result) {
        if (failure == 0 && result != 0) failure = result;
    };
    if (input >= 0) step(posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO));
    else step(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (output >= 0) step(posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO));
    else step(posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
    step(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
    // File actions run in the order they were added. Closing from 3 upwards must come after the
    // dup2 actions, because it also closes the pipe ends they copy from.
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
    sigset_t empty;
    sigemptyset(&empty);
    // A spawned process inherits the signal mask of the calling thread; the empty mask keeps
    // signals blocked here from staying blocked in the worker. It takes effect only through the
    // flag set next.
    step(posix_spawnattr_setsigmask(&attributes, &empty));
    step(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK));
    pid_t process = -1;
    // The running image itself, even when its file has been replaced meanwhile.
    if (failure == 0) failure = posix_spawn(&process, "/proc/self/exe", &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0) return KWPOSIXError(failure);
    return process;
}

}  // namespace

// readlink does not terminate its result, so the string is built from the returned length. The
// spawn uses this path only as argv[0]; the image itself is opened through /proc/self/exe.
std::string KWGalleryWorkerExecutable() {
    char path[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return "/proc/self/exe";
    return std::string(path, static_cast<std::size_t>(length));
}

std::int64_t KWGalleryResidentBytes(pid_t process) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/statm", static_cast<int>(process));
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[256];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return -1;
    text[length] = 0;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return -1;
    // statm counts pages, so the second field is scaled by the page size: 25,600 resident pages of
    // 4,096 bytes give 104,857,600 bytes.
    return static_cast<std::int64_t>(resident * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)));
}

// The floor applies up to 16,777,216 pixels: 10,000,000 pixels would give 320,000,000 bytes and
// are raised to 536,870,912, while 24,000,000 pixels give 768,000,000.
std::uint64_t KWGalleryRAWTicketBytes(std::uint64_t pixels) {
    return std::max<std::uint64_t>(pixels * 32, 536'870'912);
}

// For 24,000,000 pixels this is 192,000,000 + 134,217,728 = 326,217,728 bytes.
std::uint64_t KWGalleryRAWDiskBytes(std::uint64_t pixels) { return pixels * 8 + 134'217'728; }

// The slot keeps no pointer to a job, so a worker ended here is not reported through trackTask; an
// owner that needs the report calls closeForJob with the job beforehand.
KWGalleryWorkerSlot::~KWGalleryWorkerSlot() { closeForJob(nullptr, true); }

bool KWGalleryWorkerSlot::running() const { return stillRunning(task_); }

KWStatus KWGalleryWorkerSlot::ensureRunningForJob(KWGalleryWorkerJob& job) {
    if (task_ > 0 && running() && inFD_ >= 0 && outFD_ >= 0) return {};
    // Reached also when a worker has died by itself: this reaps it, closes its pipes and drops
    // buffered output, so the new worker starts from a clean state.
    closeForJob(&job, true);
    if (job.stopRequested()) return KWGalleryFileError(2, KWGalleryCancelledMessage);
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0) return KWPOSIXError(errno);
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(inPipe[0]);
        ::close(inPipe[1]);
        return KWPOSIXError(e);
    }
    // The worker's pipe ends are closed here straight after the spawn, whether or not it worked.
    // If the write end of the output pipe stayed open in this process, reading would never report
    // end of file after the worker's death.
    auto launched = spawnWorker({kBatchArgument}, inPipe[0], outPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (!launched) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        return launched.take_error();
    }
    job.trackTask(*launched, true);
    // SIGPIPE is ignored process-wide, so a write to a dead worker fails with EPIPE.
    task_ = *launched;
    inFD_ = inPipe[1];
    outFD_ = outPipe[0];
    readBuffer_.clear();
    // A stop that arrived after the earlier check but before trackTask could not have found this
    // process in the job's registry, so it is looked for once more.
    if (job.stopRequested()) {
        closeForJob(&job, true);
        return KWGalleryFileError(2, KWGalleryCancelledMessage);
    }
    return {};
}

// A pipe may accept only part of the bytes, so the loop continues from where the last write ended;
// an interrupted write is simply repeated.
bool KWGalleryWorkerSlot::writeAllBytes(const void* bytes, std::size_t length) {
    const char* data = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t written = ::write(inFD_, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

KWResult<std::string> KWGalleryWorkerSlot::processSource(const std::string& source, const std::string& destination,
                                                         KWGalleryWorkerJob& job, std::uint64_t memoryLimit) {
    if (auto ready = ensureRunningForJob(job); !ready) return ready.take_error();
    // The size plus one includes the terminating NUL, which is what separates the paths in the
    // protocol.
    if (!writeAllBytes(source.c_str(), source.size() + 1) || !writeAllBytes(destination.c_str(), destination.size() + 1)) {
        closeForJob(&job, true);
        return stopError(job.stopRequested() ? Stop::Cancelled : Stop::Failed);
    }
    const auto start = Clock::now();
    Stop reason = Stop::None;
    for (;;) {
        // Looks for a complete line before polling, since one read can end in the middle of an
        // answer. With "ERR\nOK" buffered, "ERR" is returned and "OK" stays for the next search.
        for (std::size_t i = 0; i < readBuffer_.size(); ++i) {
            if (readBuffer_[i] != '\n') continue;
            std::string line(readBuffer_.data(), i);
            readBuffer_.erase(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            if (job.stopRequested()) {
                closeForJob(&job, true);
                return stopError(Stop::Cancelled);
            }
            return line;
        }
        const auto elapsed = Clock::now() - start;
        bool overLimit = false, unobserved = false;
        // A worker that has exited skips the memory check, so output it left in the pipe can still
        // be read. A failed reading is tolerated during the first second of the request.
        if (running()) {
            const std::int64_t resident = KWGalleryResidentBytes(task_);
            if (resident >= 0) overLimit = static_cast<std::uint64_t>(resident) > memoryLimit;
            else unobserved = elapsed > KWGalleryMemoryBlindLimit;
        }
        // The order decides which message the user gets when several conditions hold at once: a
        // requested stop comes before memory, and memory before time.
        if (job.stopRequested()) reason = Stop::Cancelled;
        else if (overLimit) reason = Stop::Memory;
        else if (unobserved) reason = Stop::Unobserved;
        else if (elapsed > timeLimit_) reason = Stop::Failed;
        if (reason != Stop::None) break;

        pollfd entry{outFD_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(KWGalleryWorkerPollStep.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            closeForJob(&job, true);
            return stopError(Stop::Failed);
        }
        if (ready == 0) continue;
        char chunk[512];
        const ssize_t got = ::read(outFD_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // A closed pipe also wakes poll, and read then returns 0: the worker ended its output
        // without finishing a line.
        if (got <= 0) {
            reason = job.stopRequested() ? Stop::Cancelled : Stop::Failed;
            break;
        }
        readBuffer_.insert(readBuffer_.end(), chunk, chunk + got);
    }
    // The worker is ended on every failure because its request may still be unanswered; a late
    // line would otherwise be taken as the answer to the next request.
    closeForJob(&job, true);
    return stopError(reason);
}

void KWGalleryWorkerSlot::closeForJob(KWGalleryWorkerJob* job, bool force) {
    if (task_ <= 0) return;
    const pid_t process = task_;
    task_ = -1;
    // The process has not been reaped yet, so its id cannot have passed to another process when
    // the signal is sent.
    if (force && stillRunning(process)) ::kill(process, SIGKILL);
    // The input must be closed before the wait: without force, end of input is what makes the
    // worker exit, and reap would otherwise block on a worker still waiting for requests.
    if (inFD_ >= 0) ::close(inFD_);
    inFD_ = -1;
    if (outFD_ >= 0) ::close(outFD_);
    outFD_ = -1;
    readBuffer_.clear();
    (void)reap(process);
    if (job) job->trackTask(process, false);
}

KWStatus KWGalleryRunRAWMaster(const std::string& source, const std::string& draftFolder,
                               const std::string& masterPath, KWGalleryWorkerJob& job, KWDecodeBudget& budget,
                               std::chrono::milliseconds timeLimit) {
    namespace prop = kw::imaging::property;
    std::uint64_t pixels = 0;
    if (auto file = kw::imaging::ImageSource::fromPath(source)) {
        const nlohmann::json& properties = file->properties(0);
        auto side = [&](const char* key) -> std::uint64_t {
            auto it = properties.find(key);
            if (it == properties.end() || !it->is_number()) return 0;
            const double value = it->get<double>();
            // Each side stays below 1e9, so the product fits in 64 bits. A missing or out-of-range
            // side becomes 0, which makes the pixel count 0 and refuses the file below; 6,000 x
            // 4,000 gives 24,000,000.
            return value >= 1 && value < 1e9 ? static_cast<std::uint64_t>(value) : 0;
        };
        pixels = side(prop::PixelWidth) * side(prop::PixelHeight);
    }
    if (pixels < 1 || pixels > 200'000'000) return KWGalleryFileError(2, KWGalleryRAWUnreadableMessage);
    struct statvfs volume{};
    if (::statvfs(draftFolder.c_str(), &volume) != 0 ||
        static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize < KWGalleryRAWDiskBytes(pixels))
        return KWGalleryFileError(2, KWGalleryRAWDiskSpaceMessage);

    // The temporary sits in the draft folder, and its unique name keeps runs from writing to the
    // same file.
    const std::string temporary = draftFolder + "/.working-" + kw::new_uuid();
    KWDecodeTicket ticket;
    ticket.bytes = KWGalleryRAWTicketBytes(pixels);
    ticket.operation = std::make_shared<kw::Operation>();
    // The ticket is registered before the wait in acquire so that a stopping job can cancel that
    // wait; the check that follows covers a stop requested before the registration.
    job.trackBudget(ticket, true);
    if (job.stopRequested()) ticket.operation->cancel();
    const bool granted = budget.acquire(ticket);

    Stop reason = Stop::None;
    KWStatus result;
    if (!granted || job.stopRequested()) {
        reason = job.stopRequested() || !granted ? Stop::Cancelled : Stop::Failed;
    } else if (auto launched = spawnWorker({kSingleArgument, source, temporary}, -1, -1); !launched) {
        result = launched.take_error();
    } else {
        const pid_t process = *launched;
        job.trackTask(process, true);
        const auto start = Clock::now();
        while (stillRunning(process)) {
            const auto elapsed = Clock::now() - start;
            const std::int64_t resident = KWGalleryResidentBytes(process);
            // Liveness is tested again before an unreadable size counts against the worker, since
            // it may have exited after the loop condition was evaluated.
            if (job.stopRequested()) reason = Stop::Cancelled;
            else if (resident >= 0 && static_cast<std::uint64_t>(resident) > ticket.bytes) reason = Stop::Memory;
            else if (resident < 0 && elapsed > KWGalleryMemoryBlindLimit && stillRunning(process)) reason = Stop::Unobserved;
            else if (elapsed > timeLimit) reason = Stop::Failed;
            if (reason != Stop::None) {
                ::kill(process, SIGKILL);
                break;
            }
            std::this_thread::sleep_for(KWGalleryWorkerPollStep);
        }
        // Runs after a normal exit and after a kill alike, so no zombie remains and the ticket is
        // released only once the worker's memory is gone.
        const int status = reap(process);
        job.trackTask(process, false);
        if (reason == Stop::None && job.stopRequested()) reason = Stop::Cancelled;
        if (reason == Stop::None && !(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0))
            reason = Stop::Failed;
    }
    if (granted) budget.releaseTicket(ticket);
    job.trackBudget(ticket, false);

    // A launch error already in result is kept rather than replaced by a general message.
    if (result.ok() && reason != Stop::None) result = stopError(reason);
    if (result.ok()) {
        struct stat existing{};
        // lstat does not follow links, so a symbolic link at the master path is refused just like
        // a folder; only a regular file or a free name is accepted.
        const bool masterUsable = ::lstat(masterPath.c_str(), &existing) != 0 ? errno == ENOENT : S_ISREG(existing.st_mode);
        // The worker's bytes reach the disk before they take the master's name.
        if (!masterUsable || job.stopRequested() || !KWGallerySafeDirectory(draftFolder).ok() ||
            !kw::files::replace_with_flushed(temporary, masterPath))
            result = stopError(job.stopRequested() ? Stop::Cancelled : Stop::Failed);
    }
    ::unlink(temporary.c_str());
    return result;
}
