#pragma once

// Turns a gallery draft into the files that are uploaded: for every photo a master and a web
// preview in the draft folder (through the preview workers under the current profile, in this
// process under the earlier ones), then "Previews.zip" and "Originals.zip" with their
// manifests. A bounded pool of operations prepares the photos, each feeding its own batch
// worker; every finished photo is handed to the main thread, which owns the draft. A run can
// be paused (finished photos stay and are only checked next time) or cancelled, and records
// its outcome in the draft's status.
//
// Threads: start(), pause(), cancel(), the setters and the readers belong to the main thread
// (kw::main_queue()); the callbacks run there. stopRequested(), trackTask() and trackBudget()
// may be called from any thread.

#include "gallery/prep/workers/KWGalleryWorkerSlot.h"

#include "gallery/prep/KWGalleryDraft.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Operation;
class OperationQueue;
}  // namespace kw
class KWDecodeBudget;

/// The messages of a run (KWGalleryErrorDomain, code 2, where they are errors).
inline constexpr const char* KWGalleryCheckingMessage = "Checking source files and prepared copies\xE2\x80\xA6";
inline constexpr const char* KWGalleryZippingMessage = "Creating previews and originals ZIPs on this computer\xE2\x80\xA6";
inline constexpr const char* KWGalleryPreparedMessage = "Prepared on this computer. Not published.";
inline constexpr const char* KWGalleryStoppedMessage =
    "Preparation stopped. Completed copies are kept; resume when ready.";
inline constexpr const char* KWGalleryNameConflictMessage = "Use unique filenames without line breaks in one folder.";
inline constexpr const char* KWGallerySomePhotosMessage = "Some photos could not be prepared. Please retry.";
inline constexpr const char* KWGalleryNotPreparedMessage = "Your gallery could not be prepared for upload.";
inline constexpr const char* KWGalleryPausingMessage = "Pausing\xE2\x80\xA6";
inline constexpr const char* KWGalleryCancellingMessage = "Cancelling\xE2\x80\xA6";
inline constexpr const char* KWGalleryCancelledDiscardMessage = "Cancelled.";

/// The messages of one photo.
inline constexpr const char* KWGallerySourceUnusableMessage =
    "The source is missing, linked or unsupported. Choose the photo again.";
inline constexpr const char* KWGallerySourceInsideMessage =
    "Choose originals outside this gallery's working folder. Generated copies cannot be used as its source.";
inline constexpr const char* KWGalleryPreviewSpaceMessage = "Not enough disk space to prepare the gallery.";
inline constexpr const char* KWGalleryFlattenedMessage = "Use a single flattened JPEG/TIFF up to 200 MP.";
inline constexpr const char* KWGalleryChangedMessage = "A source or output changed. Please retry.";
inline constexpr const char* KWGallerySafeSpaceMessage = "Not enough free disk space for safe preparation.";
inline constexpr const char* KWGalleryDecodeMessage = "Cannot decode this image.";
inline constexpr const char* KWGalleryEncodeMessage = "Image encoding failed.";
inline constexpr const char* KWGalleryLocalPreviewMessage = "Cannot create the local preview.";
inline constexpr const char* KWGallerySourceChangedMessage =
    "The source changed during preparation. Retry from the final file.";
inline constexpr const char* KWGalleryOutputNotRegularMessage = "An output path is not a regular file.";
inline constexpr const char* KWGalleryPublishLocalMessage = "Cannot publish local copies. Check the gallery disk.";
inline constexpr const char* KWGalleryPreparationFailedMessage = "Preparation failed.";

/// The number of parallel operations for `processors` active processors and a decode budget
/// of `budgetLimit` bytes: the smaller of the preview workers and the batch workers at
/// 256 MiB per image.
unsigned KWGalleryPreparationWorkers(unsigned processors, std::uint64_t budgetLimit);

/// Removes the stale temporaries of the draft folder: entries ".working-" + UUID + nothing,
/// ".webp", ".zip" or "-preview" that are regular files or folders (links are left). With
/// `final` also the UUID-named masters and previews that no record of `records` names.
/// Nothing happens unless the draft folder is safe. Any thread.
void KWGalleryClean(const KWGalleryDraft& draft, const nlohmann::json& records, bool final);

/// What the user sees of a run: photos finished out of all, and the bytes of their sources.
/// Within a run neither figure ever goes down.
struct KWGalleryProgress {
    std::uint64_t photos = 0;
    std::uint64_t photoTotal = 0;
    std::uint64_t bytes = 0;
    std::uint64_t byteTotal = 0;
};

class KWGalleryPreparation final : public KWGalleryWorkerJob,
                                   public std::enable_shared_from_this<KWGalleryPreparation> {
public:
    /// A job is always shared: its run keeps it alive until the completion.
    static std::shared_ptr<KWGalleryPreparation> make();
    ~KWGalleryPreparation() override;

    /// The draft to prepare; kept by the job. Set before start().
    void setDraft(std::shared_ptr<KWGalleryDraft> draft) { draft_ = std::move(draft); }
    const std::shared_ptr<KWGalleryDraft>& draft() const { return draft_; }
    /// Called on the main thread after every visible change.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }
    /// Called on the main thread once "Previews.zip" is complete.
    void setPreviewsReady(std::function<void()> ready) { previewsReady_ = std::move(ready); }
    /// Set by the wizard when a cancelled draft will be discarded: it is then not saved.
    void setDiscardOnCancel(bool discard) { discardOnCancel_ = discard; }
    /// The budget the decode tickets come from; KWDecodeBudget::shared() unless set.
    void setBudget(KWDecodeBudget* budget) { budget_ = budget; }
    /// The processor count the worker number is taken from; the machine's unless set.
    void setProcessors(unsigned processors) { processors_ = processors; }

    /// Begins a run; nothing happens while one is under way or when the draft has no photos.
    void start();
    /// Asks the run to stop; finished photos stay.
    void pause();
    /// pause() as a cancel.
    void cancel();

    bool running() const { return running_; }
    const std::string& message() const { return message_; }
    std::uint64_t completed() const { return completed_; }
    /// "photos", "download" or "finished" (empty before the first run).
    const std::string& phase() const { return phase_; }
    unsigned workers() const { return workers_; }
    unsigned peakWorkers() const;
    KWGalleryProgress progress() const { return progress_; }

    bool stopRequested() const override { return stopRequested_.load(); }
    void trackTask(pid_t process, bool add) override;
    void trackBudget(KWDecodeTicket& ticket, bool add) override;

private:
    KWGalleryPreparation() = default;
    struct Run;
    struct PhotoResult;

    void runInBackground(std::shared_ptr<Run> run);
    void operationLoop(const std::shared_ptr<Run>& run);
    void record(Run& run, PhotoResult result);
    void complete(Run& run);
    void notify() const;

    std::shared_ptr<KWGalleryDraft> draft_;
    std::function<void()> changed_;
    std::function<void()> previewsReady_;
    KWDecodeBudget* budget_ = nullptr;
    unsigned processors_ = 0;

    bool running_ = false;
    unsigned workers_ = 0;
    bool discardOnCancel_ = false;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> cancelRequested_{false};
    std::string message_;
    std::uint64_t completed_ = 0;
    std::string phase_;
    KWGalleryProgress progress_;

    mutable std::mutex lock_;
    /// The queue of the current run; under lock_.
    std::shared_ptr<kw::OperationQueue> preparationQueue_;
    std::set<std::shared_ptr<kw::Operation>> budgetOperations_;
    std::set<pid_t> activeTasks_;
    unsigned peakWorkers_ = 0;
};
