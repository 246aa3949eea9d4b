#pragma once

#include "platform/foundation/operation_queue.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}

/// A RAW file (by the core's rule) or a JPEG ("jpg", "jpeg", "jpe"): the files that pair
/// up by stem into one shot.
bool KWDeletionPairImage(const std::string& path);

/// What a deletion will remove, decided before the user confirms: one group per shot
/// (its files in file-manager order), every file stamped when it was planned. A plan with
/// errors is never carried out.
struct KWFileDeletionPlan {
    std::vector<std::vector<std::string>> groups;
    std::map<std::string, nlohmann::json> stamps;
    std::vector<std::string> errors;

    /// Every planned file, in file-manager order.
    std::vector<std::string> files() const;
};

/// Plans the deletion of `paths` with their pair partners and sidecars. An "xmp"/"acr"
/// sidecar named after a whole file (IMG_0001.CR3.xmp) goes with that file; one named after
/// the stem (IMG_0001.xmp) goes only when no image of that stem is left behind, since it
/// then still describes a surviving photo. Synchronous: lists each folder once.
KWFileDeletionPlan KWPlanFileDeletion(const std::vector<std::string>& paths);

/// Carries out a plan on a background queue. A group whose files changed since planning
/// is kept whole; a file that fails to go to the Trash is reported and kept, never removed
/// another way. Made for one request: prepare, then (after confirmation) execute once.
/// Its phases count in KWDeletionWorkers. Main thread, except the work on its queue.
class KWFileDeletionJob : public std::enable_shared_from_this<KWFileDeletionJob> {
public:
    /// Removal of one file: answers true, or false with `error` set.
    using DeleteFile = std::function<bool(const std::string& path, bool permanent, std::string& error)>;

    static std::shared_ptr<KWFileDeletionJob> create();
    ~KWFileDeletionJob();

    bool permanent = false;
    /// Used instead of the built-in removal when set (tests).
    DeleteFile deleteFile;

    bool running() const { return running_; }
    const std::shared_ptr<const KWFileDeletionPlan>& plan() const { return plan_; }
    const std::vector<std::string>& removed() const { return removed_; }
    const std::vector<std::string>& errors() const { return errors_; }
    kw::OperationQueue& queue() { return *queue_; }

    /// Plans `paths` on the queue; `completion` runs on the main queue once the plan is set.
    /// Does nothing while a phase runs.
    void preparePaths(std::vector<std::string> paths, std::function<void()> completion);
    /// Removes the planned groups on the queue; `completion` runs on the main queue. Does
    /// nothing (and never calls `completion`) while a phase runs; without groups, or with
    /// plan errors, reports them at once.
    void executeWithCompletion(std::function<void()> completion);

private:
    KWFileDeletionJob();

    bool running_ = false;
    std::shared_ptr<const KWFileDeletionPlan> plan_;
    std::vector<std::string> removed_;
    std::vector<std::string> errors_;
    std::unique_ptr<kw::OperationQueue> queue_;
};

/// The built-in removal: unlink (permanent) or the freedesktop trash.
bool KWRemoveFile(const std::string& path, bool permanent, std::string& error);

/// The user default "confirmPermanentDelete" (permanent) or "confirmMoveToTrash" (moving
/// to the Trash); yes when it is absent.
bool KWConfirmFileDeletion(const kw::Defaults& defaults, bool permanent);

inline constexpr char KWConfirmMoveToTrashKey[] = "confirmMoveToTrash";
inline constexpr char KWConfirmPermanentDeleteKey[] = "confirmPermanentDelete";
