/*
 * Exports a list of photos on worker threads, each through a temporary file that takes its final
 * name once its data is on disk. start() queues one preparation step that reserves numbers, makes
 * the output folders and estimates memory to choose the worker count; the main thread then queues
 * one operation per photo. An operation holds a memory ticket while it resizes, writes and
 * publishes, and posts its outcome back to the main thread, where it is stored under the photo's
 * index so that outputs keep the input order. The operation that ends last posts finish(), which
 * clears the running flag.
 */
#include "export/KWBatchJob.h"

#include "core/copying.h"
#include "core/kw.h"
#include "export/KWExportPipeline.h"
#include "export/KWImageWriting.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/result.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "rename/KWExportNumbers.h"
#include "viewer/KWDecodeBudget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024ull;
constexpr std::uint64_t kMinimumEstimate = 128 * kMiB;
constexpr std::uint64_t kEstimateSlack = 32 * kMiB;
constexpr std::uint64_t kMinimumBudget = 256 * kMiB;
// The largest 64-bit value marks a sequence that is used up: adding one to it would wrap to 0, so
// it is tested before a next number is taken.
constexpr std::uint64_t kNoNumberLeft = std::numeric_limits<std::uint64_t>::max();
constexpr unsigned kPublishAttempts = 100000;
constexpr unsigned long kMaximumNameVariant = 99999;

const char kNoNumbersLeft[] = "No numbers remain after the existing output sequence.";
const char kFolderUnavailable[] = "The output folder is unavailable or is not a directory.";

std::string fileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Leaves one processor free, but answers at least 1: 8 processors give 7, while 0, 1 and 2 give 1.
unsigned processorsMinusOne(unsigned processors) { return processors <= 2 ? 1 : processors - 1; }

// lstat looks at the path itself, so a symbolic link to a folder does not count as a directory
// here.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// Worker threads never drop the last reference to a job: its queue would wait for them.
void releaseOnMain(std::shared_ptr<KWBatchJob>&& job) {
    if (job) kw::post_to_main([keep = std::move(job)] {});
}

std::int64_t integerProperty(const nlohmann::json& properties, const char* key, std::int64_t fallback) {
    const auto found = properties.find(key);
    return found != properties.end() && found->is_number_integer() ? found->get<std::int64_t>() : fallback;
}

std::uint64_t physicalMemory() { return KWDecodeBudget::physicalMemory(); }

// Nothing when the file cannot be opened; KWExportMemoryBudget then goes by physical memory alone.
std::optional<std::uint64_t> freeAndInactiveNow() {
    std::ifstream in("/proc/meminfo");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return KWFreeAndInactiveMemory(text.str());
}

/// Publishes under the wanted name or the first free "_n" variant of it.
std::optional<std::string> publishUnderName(const std::string& temporaryPath, const std::string& wanted,
                                            std::string& error) {
    const auto slash = wanted.find_last_of('/');
    const auto dot = wanted.find_last_of('.');
    // The dot must lie in the file name and not be its first character. "/out/a.jpg" splits into
    // "/out/a" and ".jpg"; "/out/.hidden" and "/a.b/c" have no extension, so a suffix goes at
    // their end.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string base = hasExtension ? wanted.substr(0, dot) : wanted;
    const std::string extension = hasExtension ? wanted.substr(dot) : std::string();
    // Attempt 1 is the wanted name itself and later ones put the attempt number before the
    // extension: a.jpg, a_2.jpg, a_3.jpg.
    auto published = kw::files::publish_numbered(
        1, kMaximumNameVariant,
        [&](unsigned long n) { return n == 1 ? wanted : base + "_" + std::to_string(n) + extension; },
        [&](const std::string& candidate) { return KWPublishExport(temporaryPath, candidate); },
        kw::Error{"Too many existing files with this name."});
    if (published) return std::move(published).value();
    error = published.error().os_code ? std::strerror(published.error().os_code) : published.error().message;
    return std::nullopt;
}

}  // namespace

// An item counts as at least 128 MiB. With 8 processors and a 512 MiB budget, items of 100 MiB
// give 512 / 128 = 4 workers; a budget too small for one item still gives 1.
unsigned KWBatchWorkers(unsigned processors, std::uint64_t budgetBytes, std::uint64_t bytesPerItem) {
    const std::uint64_t byMemory = budgetBytes / std::max(bytesPerItem, kMinimumEstimate);
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(processorsMinusOne(processors), byMemory)));
}

// Takes the larger of 24 bytes per output pixel and 20 per source pixel, plus 32 MiB. A 6000 x
// 4000 photo written at 3000 x 2000 needs max(144,000,000, 480,000,000), so the source decides.
std::optional<std::uint64_t> KWExportEstimate(std::uint64_t width, std::uint64_t height, int orientation,
                                              const KWResizeOptions& recipe) {
    // Orientations 5 to 8 turn the picture by a quarter, so the resize must see the sides as
    // shown, not as stored.
    const bool swaps = orientation >= 5 && orientation <= 8;
    const std::uint64_t shownWidth = swaps ? height : width;
    const std::uint64_t shownHeight = swaps ? width : height;
    // Besides refusing absurd sizes, this bound keeps the products below far inside 64 bits.
    if (shownWidth >= 1000000 || shownHeight >= 1000000) return std::nullopt;
    const KWExportSize size = KWResizeDimensions(shownWidth, shownHeight, recipe);
    // The cap of 200 million pixels is applied while the value is still a double, before the
    // conversion to an integer.
    const double out = std::min(size.width * size.height, 2e8);
    const auto outPixels = static_cast<std::uint64_t>(out);
    return std::max(outPixels * 24, width * height * 20) + kEstimateSlack;
}

// A quarter of physical memory, or half of the free memory when that is less: 16 GiB with 6 GiB
// free gives min(4, 3) = 3 GiB.
std::uint64_t KWExportMemoryBudget(std::uint64_t physicalBytes, std::optional<std::uint64_t> freeAndInactiveBytes) {
    std::uint64_t budget = physicalBytes / 4;
    if (freeAndInactiveBytes) budget = std::min(budget, *freeAndInactiveBytes / 2);
    return budget;
}

// Both lines must be present, otherwise there is no answer. The colon in the pattern keeps
// "Inactive(anon):" and "Inactive(file):" from being taken for the total; the figures are in KiB
// and the sum is returned in bytes.
std::optional<std::uint64_t> KWFreeAndInactiveMemory(const std::string& meminfo) {
    std::optional<std::uint64_t> freeKiB, inactiveKiB;
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemFree: %llu kB", &kib) == 1) freeKiB = kib;
        else if (std::sscanf(line.c_str(), "Inactive: %llu kB", &kib) == 1) inactiveKiB = kib;
    }
    if (!freeKiB || !inactiveKiB) return std::nullopt;
    return (*freeKiB + *inactiveKiB) * 1024ull;
}

// Unlike KWBatchWorkers, this raises the budget, not the item size, to a minimum, and guards the
// estimate just against zero. 8 processors, 3 GiB and 512 MiB per photo give min(7, 6) = 6.
unsigned KWExportWorkers(unsigned processors, std::uint64_t budgetBytes, std::uint64_t estimateBytes) {
    const std::uint64_t byMemory = std::max(budgetBytes, kMinimumBudget) / std::max<std::uint64_t>(estimateBytes, 1);
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(processorsMinusOne(processors), byMemory)));
}

KWBatchJob::KWBatchJob() : queue_(1, kw::QualityOfService::userInitiated, "export batch") {}

KWBatchJob::~KWBatchJob() { queue_.cancelAllOperations(); }

void KWBatchJob::notify() {
    if (changed) changed();
}

void KWBatchJob::start() {
    // The exchange tests and sets in one step, so a second call during a run does nothing. The
    // early exits below must clear the flag again, or no later start would get through.
    if (running.exchange(true)) return;
    cancelled = false;
    options = KWResizeOptions(options);
    paths = std::vector<std::string>(paths);
    if (auto refused = options.validationError()) {
        errors.push_back(*refused);
        running = false;
        notify();
        return;
    }
    if (paths.empty()) {
        running = false;
        notify();
        return;
    }
    queue_.setMaxConcurrentOperationCount(1);
    // Queued work holds the job weakly, so waiting operations do not keep it alive. The strong
    // reference taken while running is handed to the main thread, since the destructor must not
    // run on the job's own queue.
    std::weak_ptr<KWBatchJob> weak = weak_from_this();
    queue_.addOperation([weak] {
        auto job = weak.lock();
        if (job) job->prepare();
        releaseOnMain(std::move(job));
    });
    notify();
}

// The flag is what the running steps test between stages. A cancel during preparation finds no
// operations yet; the main thread step then sees the flag, queues nothing and goes straight to
// finish().
void KWBatchJob::cancel() {
    cancelled = true;
    for (const auto& operation : work) operation->cancel();
    notify();
}

// Reserves the numbers in list order before the workers start, so the numbering does not depend on
// which photo is done first. Runs before the folders are made and counts separately in each output
// folder.
void KWBatchJob::prepareNumbering() {
    if (!options.rename) return;
    const std::uint64_t start = std::max<std::uint64_t>(options.startNumber, 1);
    for (auto& [folder, found] : KWReadExportSequencesForOptions(paths, options)) {
        auto entry = std::make_shared<KWBatchSequence>();
        entry->sequence = found;
        // Stores the number before the first one to use. With start 5 and an existing last number
        // 12, the next is 13; with start 20 it is 20. The start is at least 1, so the subtraction
        // cannot wrap.
        entry->sequence.lastNumber = std::max(entry->sequence.lastNumber, start - 1);
        sequences[folder] = entry;
    }
    // Zero stays for a photo that gets no number here: its folder is unknown, has no sequence or
    // has a sequence error. exportPath() then reports the error or works out a number itself.
    exportNumbers.assign(paths.size(), 0);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto folder = KWExportFolder(paths[i], options);
        if (!folder) continue;
        const auto found = sequences.find(*folder);
        if (found == sequences.end()) continue;
        KWExportSequence& sequence = found->second->sequence;
        if (!sequence.error && sequence.lastNumber == kNoNumberLeft) sequence.error = kNoNumbersLeft;
        if (sequence.error) continue;
        exportNumbers[i] = ++sequence.lastNumber;
    }
    const std::uint64_t folderCount = KWBatchFolderCount(folderCounts);
    // Comes after the numbers are given out, because the width depends on the last one; names in a
    // folder then share one width.
    for (auto& [folder, entry] : sequences) {
        KWExportSequence& sequence = entry->sequence;
        sequence.padding = std::max(sequence.padding,
                                    KWPadding(options, folderCount, std::max<std::uint64_t>(sequence.lastNumber, paths.size())));
    }
}

void KWBatchJob::prepareFolders() {
    std::set<std::string> folders;
    for (const auto& path : paths)
        if (auto folder = KWExportFolder(path, options)) folders.insert(*folder);
    for (const auto& folder : folders) {
        if (cancelled) return;
        const bool made = ::mkdir(folder.c_str(), 0755) == 0;
        // errno is saved at once, before later calls can overwrite it.
        const int failure = made ? 0 : errno;
        std::lock_guard hold(foldersLock_);
        if (made) {
            // Remembers just the folders this job created, so removeEmptyFolders() leaves alone an
            // empty folder that was there before.
            madeFolders_.insert(folder);
            KWAnnounceFolder(folder);
        }
        // EEXIST is fine when the existing thing is a directory; a plain file of that name makes
        // the folder unavailable.
        if ((failure != 0 && failure != EEXIST) || !isDirectory(folder)) unavailableFolders_.insert(folder);
        else readyFolders_.insert(folder);
    }
}

// A ready folder is looked up on disk again each time, as it may have vanished since, and is not
// made anew. A failure is remembered for the run. The lock is held throughout, so two workers
// cannot both try to make the same folder.
bool KWBatchJob::folderReady(const std::string& folder) {
    std::lock_guard hold(foldersLock_);
    if (readyFolders_.count(folder)) return isDirectory(folder);
    if (unavailableFolders_.count(folder)) return false;
    // The folder answer changed since the run was prepared: make this one now, once.
    const bool made = ::mkdir(folder.c_str(), 0755) == 0;
    const int failure = made ? 0 : errno;
    if (made) {
        madeFolders_.insert(folder);
        KWAnnounceFolder(folder);
    }
    if ((failure != 0 && failure != EEXIST) || !isDirectory(folder)) {
        unavailableFolders_.insert(folder);
        return false;
    }
    readyFolders_.insert(folder);
    return true;
}

void KWBatchJob::removeEmptyFolders() {
    std::lock_guard hold(foldersLock_);
    // rmdir refuses a folder that holds anything, so only folders that stayed empty go.
    for (const auto& folder : madeFolders_) ::rmdir(folder.c_str());
    madeFolders_.clear();
}

// Runs on the queue while it is limited to one operation. The largest estimate among the photos
// stands for all of them, as any mix may run side by side.
void KWBatchJob::prepare() {
    prepareNumbering();
    std::uint64_t largest = kMinimumEstimate;
    for (const auto& path : paths) {
        if (cancelled) break;
        auto source = kw::imaging::ImageSource::fromPath(path);
        // A photo that cannot be opened or gives no size is just left out of the estimate; its own
        // export reports the failure later.
        if (!source.ok()) continue;
        const auto& properties = source.value().properties(0);
        namespace property = kw::imaging::property;
        const auto width = integerProperty(properties, property::PixelWidth, 0);
        const auto height = integerProperty(properties, property::PixelHeight, 0);
        const int orientation = static_cast<int>(integerProperty(properties, property::Orientation, 1));
        if (width <= 0 || height <= 0) continue;
        if (auto guess = KWExportEstimate(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                          orientation, options))
            largest = std::max(largest, *guess);
    }
    prepareFolders();
    // A preset processor count wins. The system may answer 0 for unknown, which counts as 1.
    const unsigned cores = processors ? processors : std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = KWExportWorkers(cores, KWExportMemoryBudget(physicalMemory(), freeAndInactiveNow()), largest);
    std::weak_ptr<KWBatchJob> weak = weak_from_this();
    // The job's fields are filled in on the main thread, before the operations that read them are
    // queued.
    kw::post_to_main([weak, count, largest] {
        auto job = weak.lock();
        if (!job) return;
        job->workers = count;
        job->estimate = largest;
        job->queue_.setMaxConcurrentOperationCount(static_cast<int>(count));
        job->results_.assign(job->paths.size(), std::nullopt);
        if (!job->cancelled) {
            for (std::size_t i = 0; i < job->paths.size(); ++i) {
                // Without renaming, the number is the photo's position counted from 1.
                const std::uint64_t number = job->options.rename ? job->exportNumbers[i] : i + 1;
                auto operation = std::make_shared<kw::Operation>([weak, i, number](kw::Operation& self) {
                    auto running = weak.lock();
                    if (running) running->exportOne(i, number, self);
                    releaseOnMain(std::move(running));
                });
                job->work.push_back(operation);
            }
        }
        // The count and the completion blocks must be complete before the first operation is
        // queued; otherwise a quick one could end uncounted and finish() would come at the wrong
        // time or not at all.
        job->remaining_ = job->work.size();
        for (const auto& operation : job->work) {
            operation->setCompletionBlock([weak] {
                auto finishing = weak.lock();
                // fetch_sub returns the value before the subtraction, so with three operations
                // they see 3, 2 and 1, and the one that sees 1 is the last.
                if (finishing && finishing->remaining_.fetch_sub(1) == 1)
                    kw::post_to_main([weak] {
                        if (auto ended = weak.lock()) ended->finish();
                    });
                releaseOnMain(std::move(finishing));
            });
        }
        for (const auto& operation : job->work) job->queue_.addOperation(operation);
        if (job->work.empty()) job->finish();
        else job->notify();
    });
}

// Runs on a worker thread. A photo cancelled before it gets its ticket posts nothing, so it does
// not count as completed.
void KWBatchJob::exportOne(std::size_t index, std::uint64_t number, kw::Operation& operation) {
    if (cancelled || operation.isCancelled()) return;
    const std::string source = paths[index];
    KWDecodeTicket ticket;
    // Every ticket has the size of the largest estimate, matching the figure the worker count was
    // based on.
    ticket.bytes = std::max(estimate, kMinimumEstimate);
    ticket.operation = operation.shared_from_this();
    KWDecodeBudget& account = budget ? *budget : KWDecodeBudget::shared();
    if (!account.acquire(ticket)) return;
    const std::uint64_t held = heldTickets_.fetch_add(ticket.bytes) + ticket.bytes;
    std::uint64_t peak = peakTickets_.load();
    // Raises the peak without a lock. A failed exchange reloads the peak, and the loop ends once
    // another worker has stored a value at least as high.
    while (held > peak && !peakTickets_.compare_exchange_weak(peak, held)) {
    }
    std::string error;
    std::optional<std::string> output;
    {
        kw::CurrentOperation scope(ticket.operation);
        output = exportPath(source, number, error);
    }
    // The memory is given back after exportPath() has returned, when its decoded image is gone.
    heldTickets_.fetch_sub(ticket.bytes);
    account.releaseTicket(ticket);
    if (output) kw_record_version(source.c_str(), output->c_str(), 2);
    std::weak_ptr<KWBatchJob> weak = weak_from_this();
    kw::post_to_main([weak, index, output, error, source] {
        auto job = weak.lock();
        if (!job) return;
        ++job->completed;
        if (output) {
            ++job->succeeded;
            job->results_[index] = output;
            // Rebuilt from the slots each time, so if photo 3 ends before photo 1, photo 1 still
            // comes first in the list. No output together with an empty error means cancelled and
            // adds no message.
            job->outputs.clear();
            for (const auto& result : job->results_)
                if (result) job->outputs.push_back(*result);
        } else if (!error.empty()) {
            job->errors.push_back(fileName(source) + ": " + error);
        }
        job->notify();
    });
}

// Answers the published path, or nothing with the reason in `error`; a cancelled export leaves
// `error` empty. Cancellation is tested between the slow stages.
std::optional<std::string> KWBatchJob::exportPath(const std::string& source, std::uint64_t number, std::string& error) {
    if (cancelled) return std::nullopt;
    const auto folder = KWExportFolder(source, options);
    if (!folder) {
        error = "Cannot determine shoot folder. Choose a destination.";
        return std::nullopt;
    }
    std::shared_ptr<KWBatchSequence> sequence;
    if (options.rename) {
        const auto found = sequences.find(*folder);
        if (found != sequences.end()) {
            sequence = found->second;
        } else {
            // This folder was not among those numbered in advance, so the reserved number does not
            // apply. The next one is read from disk: last number 12 with start 1 gives 13. The
            // sequence belongs to this call alone, and publishNumbered() moves on if another
            // worker takes the name first.
            sequence = std::make_shared<KWBatchSequence>();
            sequence->sequence = KWReadExportSequence(*folder, options.prefix);
            if (!sequence->sequence.error) {
                number = std::max<std::uint64_t>(std::max<std::uint64_t>(options.startNumber, 1),
                                                 sequence->sequence.lastNumber == kNoNumberLeft
                                                     ? kNoNumberLeft
                                                     : sequence->sequence.lastNumber + 1);
                sequence->sequence.padding =
                    std::max(sequence->sequence.padding,
                             KWPadding(options, KWBatchFolderCount(folderCounts),
                                       std::max<std::uint64_t>(number, paths.size())));
            }
        }
        if (sequence->sequence.error) {
            error = *sequence->sequence.error;
            return std::nullopt;
        }
    }
    auto resized = KWResizeImage(source, options);
    if (!resized.ok()) {
        // A photo deleted or moved away since it was queued is missing, not undecodable.
        struct stat st {};
        error = ::lstat(source.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)
                    ? std::string(KWBatchMissingSource)
                    : resized.error().message;
        return std::nullopt;
    }
    // Held in an optional so that the pixels can be freed as soon as they are written, before the
    // slow sync and the publishing.
    std::optional<kw::imaging::Image> image(std::move(resized).value());
    if (cancelled) return std::nullopt;
    if (!folderReady(*folder)) {
        error = kFolderUnavailable;
        return std::nullopt;
    }
    // Copies left by killed pastes and imports go when the first export writes here.
    copying::remove_stale_temporaries_once(*folder);
    const std::string temporary = KWExportTemporaryPath(*folder);
    // From here on, failures leave through this helper so that no temporary file stays behind.
    // Once the job is cancelled the message is dropped, as a stop is not an error.
    auto fail = [&](std::string message) -> std::optional<std::string> {
        ::unlink(temporary.c_str());
        error = cancelled ? std::string() : std::move(message);
        return std::nullopt;
    };
    nlohmann::json metadata;
    if (options.copyMetadata && !cancelled) metadata = KWExportMetadata(source, *image);
    if (cancelled) return fail({});
    const auto written = KWWriteImageMetadata(*image, temporary, options, metadata);
    image.reset();
    if (!written.ok()) {
        // A folder that takes no files fails every photo alike; the encoder's "check free
        // disk space" would send the photographer looking in the wrong place.
        const int probe = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // If the writer left a partial file, the probe fails with EEXIST, which is none of the
        // codes below, and the writer's own message is used. A probe that succeeds has created the
        // file, and fail() removes it.
        const int refused = probe < 0 ? errno : 0;
        if (probe >= 0) ::close(probe);
        if (refused == EACCES || refused == EROFS || refused == EPERM)
            return fail("The output folder is read-only: " + *folder + ". Choose another destination.");
        return fail(written.error().message);
    }
    if (cancelled) return fail({});
    // The export takes its name only with its data on disk: after a crash a name that
    // exists holds the whole image, never an empty or torn file.
    if (auto synced = kw::files::sync_path(temporary); !synced) return fail(kw::os_error_text(synced.error().os_code));
    std::optional<std::string> published;
    std::string publishError;
    if (options.rename) {
        // `sequence` is set whenever renaming is on, either from the prepared map or by the
        // fallback above.
        published = publishNumbered(temporary, *folder, number, *sequence, publishError);
    } else {
        const std::string wanted = *folder + "/" +
                                   KWExportName(source, options, number, KWBatchFolderCount(folderCounts), paths.size());
        published = publishUnderName(temporary, wanted, publishError);
    }
    if (!published) return fail(publishError);
    (void)kw::files::sync_path(*folder);
    KWAnnounceFolder(*folder);
    return published;
}

// Tries the reserved number first and moves on when the name is taken. If 13 to 20 were reserved
// and 13 now exists, the retry uses 21, leaving 14 to 20 to their photos; if 25 exists as well, it
// uses 26. The lock lets one worker at a time publish into the same sequence.
std::optional<std::string> KWBatchJob::publishNumbered(const std::string& temporaryPath, const std::string& directory,
                                                       std::uint64_t number, KWBatchSequence& entry,
                                                       std::string& error) {
    std::lock_guard hold(entry.lock);
    KWExportSequence& sequence = entry.sequence;
    for (unsigned attempt = 0; attempt < kPublishAttempts; ++attempt) {
        if (cancelled) return std::nullopt;
        // Pads with zeros and never cuts: width 4 turns 27 into 0027, while 12345 keeps its five
        // digits.
        const unsigned width = std::max(sequence.padding, KWNumberDigits(number));
        std::string digits = std::to_string(number);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        const std::string target = directory + "/" + options.prefix + digits + "." + options.format;
        const auto published = KWPublishExport(temporaryPath, target);
        if (published.ok()) return target;
        // A taken name is the one failure worth another attempt; others, such as a full disk,
        // would come back with each number.
        if (!published.error().is_os(EEXIST)) {
            error = published.error().os_code ? std::strerror(published.error().os_code) : published.error().message;
            return std::nullopt;
        }
        const KWExportSequence now = KWReadExportSequence(directory, options.prefix);
        if (now.error) {
            error = *now.error;
            return std::nullopt;
        }
        sequence.lastNumber = std::max(sequence.lastNumber, now.lastNumber);
        if (sequence.lastNumber == kNoNumberLeft) {
            error = kNoNumbersLeft;
            return std::nullopt;
        }
        number = ++sequence.lastNumber;
        // The width can grow but not shrink, so later names are no narrower than those already in
        // the folder.
        sequence.padding = std::max(sequence.padding, now.padding);
    }
    if (!cancelled) error = "Too many simultaneous changes to the output sequence.";
    return std::nullopt;
}

// Runs on the main thread after the last operation, or at once when none was queued. Empty folders
// go now because a worker might still have needed them earlier, and the flag is cleared before
// notify() so that the listener sees the run as ended.
void KWBatchJob::finish() {
    outputs.clear();
    for (const auto& result : results_)
        if (result) outputs.push_back(*result);
    removeEmptyFolders();
    running = false;
    work.clear();
    notify();
}
