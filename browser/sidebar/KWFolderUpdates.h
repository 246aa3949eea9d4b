#pragma once

#include "browser/sidebar/KWFolderNode.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/notification_center.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kw {
class MainQueue;
class OperationQueue;
}  // namespace kw
class KWSidebarHost;

/// A folder modified less than this long before its stamp is taken may still change
/// without its modification time moving (file times tick in steps of a few milliseconds).
inline constexpr long long KWFolderStampSettleNanoseconds = 50'000'000;

/// The folder-tree stamp of `path`: "<inode>:<modification seconds>:<nanoseconds>" as
/// stat (symbolic links followed) reports them, with "+" appended while the modification
/// time is less than KWFolderStampSettleNanoseconds old (or in the future), or "missing"
/// when stat fails. Compared for equality only. Blocks on the file system; any thread.
std::string KWFolderTreeStamp(const std::string& path);

/// True when `path` equals `folder` or lies below it ("/" holds every absolute path).
bool KWInsideFolder(std::string_view path, std::string_view folder);

/// Appends `node` when it has listed children or is expanded, then does the same for its
/// children, depth first: the folders a poll watches.
void KWCollectLoaded(const KWFolderNodePtr& node, KWFolderNodeList& out);

/// What a poll's stamps ask for.
struct KWPollChanges {
    /// Watched nodes (other than the shown folder's node) whose stamp changed: list again.
    KWFolderNodeList relist;
    /// A changed node stands for the current folder: re-read its photos and sizes.
    bool currentFolderChanged = false;
};

/// Applies one poll to the watched nodes, `stamps[i]` being the new stamp of
/// `watched[i]`: a node seen for the first time records its stamp; a changed stamp is
/// recorded and marks the node needsRefresh. `catalogNode` (may be null) is the node that
/// stands for the shown folder: it is never listed again. Main thread.
KWPollChanges KWApplyPollStamps(const KWFolderNodeList& watched, const std::vector<std::string>& stamps,
                                const KWFolderNode* catalogNode, const std::string& currentFolder);

/// One step of revealing a folder in the tree, level by level.
struct KWRevealStep {
    /// A node for the folder itself was found: the reveal is over.
    bool reached = false;
    /// Nodes on the way, marked expanded: expand their rows.
    KWFolderNodeList expand;
    /// Nodes on the way whose children do not hold the folder, marked needsRefresh: list
    /// them again.
    KWFolderNodeList relist;
    /// Nothing on the way can bring the folder closer (every node on the way was already
    /// listed again for it and none is loading): the folder is out of the tree's reach, as
    /// inside a hidden folder or a symbolic link.
    bool stalled = false;
};

/// Walks from `start` (the roots, then the favourite rows) towards `target`, breadth
/// first, into nodes that contain it; a start row that holds another start row on the way
/// (Computer around the shown folder's parent) is left as it is. `relisted` holds the nodes already listed again for
/// this target; a node is listed again for one target at most once, so a folder the tree
/// cannot show never makes the walk list the same folder over and over. Main thread.
KWRevealStep KWRevealWalk(const std::string& target, const KWFolderNodeList& start,
                          std::unordered_set<KWFolderNodePtr>& relisted);

/// The header's size text: KWFormatFileBytes of `total`, plus " (partial · N unavailable)"
/// when some paths were unavailable.
std::string KWSizeSummaryText(std::uint64_t total, std::size_t unavailable);

/// Adds up the sizes of the regular files among `paths` (stat, links followed); paths that
/// cannot be stat'ed or are not regular files count as unavailable. `current` is asked
/// before each path; once it answers false the work stops and nothing is answered.
/// Blocks on the file system; any thread.
std::optional<std::string> KWComputeSizeSummary(const std::vector<std::string>& paths,
                                                const std::function<bool()>& current);

/// The background size summary of the browser's photo list. A newer refresh wins over an
/// older one (`fileSizeGeneration`).
///
/// Threads: main thread, apart from the sums, which run on `queue`. The main queue must
/// outlive the work queued on `queue`.
class KWFileSizeSummary {
public:
    KWFileSizeSummary(kw::OperationQueue& queue, kw::MainQueue& mainQueue);
    ~KWFileSizeSummary();
    KWFileSizeSummary(const KWFileSizeSummary&) = delete;
    KWFileSizeSummary& operator=(const KWFileSizeSummary&) = delete;

    /// Forgets the summary at once and sums `paths` in the background; when that is still
    /// the newest refresh, stores the summary and calls `changed`.
    void refresh(std::vector<std::string> paths, std::function<void()> changed);
    /// The summary of the newest finished refresh; nullopt while one runs.
    const std::optional<std::string>& sizeSummary() const { return summary_; }
    /// `fileSizeGeneration`: refreshes started.
    std::uint64_t generation() const;

private:
    struct Shared;
    kw::OperationQueue& queue_;
    kw::MainQueue& mainQueue_;
    std::shared_ptr<Shared> shared_;
    std::optional<std::string> summary_;
    std::shared_ptr<KWFileSizeSummary*> alive_;
};

/// Keeps the sidebar tree, the photo list and the size summary of one browser in step with
/// the file system: a poll every 1.5 seconds of the stamps of every listed or expanded
/// folder and of the shown folder, and the reveal of folders announced with
/// KWAnnounceFolder.
///
/// Threads: main thread; the stamps are taken on `folderQueue` and the size sums on
/// `sizeQueue`. The main queue must outlive the work queued on both; everything queued
/// after the monitor is gone is dropped.
class KWFolderMonitor final : public KWSidebarTreeListener {
public:
    /// The poll timer's interval.
    static constexpr std::chrono::milliseconds kPollInterval{1500};

    KWFolderMonitor(KWSidebarHost& host, KWSidebarTree& tree, kw::OperationQueue& folderQueue,
                    kw::MainQueue& mainQueue, kw::OperationQueue& sizeQueue,
                    kw::NotificationCenter& center = kw::NotificationCenter::defaultCenter());
    ~KWFolderMonitor() override;
    KWFolderMonitor(const KWFolderMonitor&) = delete;
    KWFolderMonitor& operator=(const KWFolderMonitor&) = delete;

    /// Once per browser: starts the repeating poll and observes "KWFoldersChanged".
    void startFolderMonitoring();
    /// One poll, unless the browser is neither active nor suspended or a poll runs.
    void pollFolderTree();
    /// An announced folder: revealed when it is an existing folder; then a poll.
    void folderCreated(const std::string& folder);
    /// Expands the tree one more level towards the announced folder.
    void revealCreatedFolder();
    /// Recomputes the size summary of the browser's photo list in the background.
    void refreshFileSizes();

    /// The shown folder was listed: `stamp` is its folder-tree stamp taken on the folder
    /// queue just before the listing. The shown folder's watch node takes it as its
    /// baseline, so that a file written after the listing differs at the next poll.
    /// Call it on the main queue when the listing is applied (its generation current).
    void seedShownFolder(const std::string& folder, std::string stamp);

    const std::optional<std::string>& sizeSummary() const { return sizes_.sizeSummary(); }
    std::uint64_t fileSizeGeneration() const { return sizes_.generation(); }
    bool treeChecking() const { return treeChecking_; }
    /// A files pause drained the folder queue: no tree check is in flight any more.
    void clearTreeChecking() { treeChecking_ = false; }
    const KWFolderNodePtr& catalogFolderNode() const { return catalogFolderNode_; }
    const std::optional<std::string>& revealFolder() const { return revealFolder_; }

    void listingDidFinish(const KWFolderNodePtr& node) override;

private:
    void schedulePoll();
    void applyPoll(const KWFolderNodeList& watched, const std::vector<std::string>& stamps);

    KWSidebarHost& host_;
    KWSidebarTree& tree_;
    kw::OperationQueue& folderQueue_;
    kw::MainQueue& mainQueue_;
    kw::NotificationCenter& center_;
    KWFileSizeSummary sizes_;
    bool started_ = false;
    bool treeChecking_ = false;
    KWFolderNodePtr catalogFolderNode_;
    std::optional<std::string> revealFolder_;
    std::unordered_set<KWFolderNodePtr> relistedForReveal_;
    kw::NotificationCenter::Token observer_;
    std::shared_ptr<KWFolderMonitor*> alive_;
};
