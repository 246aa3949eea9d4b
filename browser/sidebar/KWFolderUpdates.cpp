/*
 * Detects folder changes by comparing stat stamps, opens the tree towards a newly announced
 * folder, and sums photo sizes in the background. The monitor's timer gathers loaded nodes on the
 * main thread, stats their paths on the folder queue, then returns to the main queue to compare
 * stamps, relist nodes and refresh the shown folder. A reveal advances one walk per finished
 * listing, remembering in relistedForReveal_ which nodes it has already asked for. Work sent to
 * other queues carries copied paths and a weak pointer to its owner, so node state stays on the
 * main thread and late results are dropped.
 */
#include "browser/sidebar/KWFolderUpdates.h"

#include "browser/sidebar/KWSidebarHost.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "viewer/KWFileDetails.h"

#include <cstdio>
#include <algorithm>
#include <deque>
#include <sys/stat.h>
#include <time.h>

std::string KWFolderTreeStamp(const std::string& path) {
    struct stat info {};
    // "missing" is compared like any other stamp, so a folder that disappears or comes back counts
    // as changed.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return "missing";
    char text[96];
    std::snprintf(text, sizeof text, "%llu:%lld:%ld", static_cast<unsigned long long>(info.st_ino),
                  static_cast<long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec));
    // Linux stamps file times from a clock that ticks every few milliseconds, so an entry
    // added in the same tick as the change this stamp sees leaves the time as it is. A
    // stamp of so fresh a time is marked: it then differs from the next poll's stamp, and
    // the folder is listed once more after it has settled.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Both parts are signed, so a nanosecond borrow works out: now 10 s + 5,000,000 ns against 9 s
    // + 990,000,000 ns gives 1,000,000,000 - 985,000,000 = 15,000,000 ns, which is marked. A time
    // in the future gives a negative age and is marked too.
    const long long age = (static_cast<long long>(now.tv_sec) - info.st_mtim.tv_sec) * 1'000'000'000LL +
                          (now.tv_nsec - info.st_mtim.tv_nsec);
    if (age < KWFolderStampSettleNanoseconds) return std::string(text) + "+";
    return text;
}

bool KWInsideFolder(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    // The root needs its own case because it already ends in the separator: for "/a" the general
    // test below would look for a slash at position 1 and find "a".
    if (folder == "/") return !path.empty() && path.front() == '/';
    // The separator test keeps siblings apart: "/a/bc" starts with "/a/b" but is not inside it.
    // The strict size comparison comes first so that the index stays within the path.
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

void KWCollectLoaded(const KWFolderNodePtr& node, KWFolderNodeList& out) {
    if (!node) return;
    // A list that exists but is empty still counts, so the first subfolder created in an empty
    // folder is noticed.
    if (node->children() || node->expanded()) out.push_back(node);
    if (!node->children()) return;
    for (const auto& child : *node->children()) KWCollectLoaded(child, out);
}

KWPollChanges KWApplyPollStamps(const KWFolderNodeList& watched, const std::vector<std::string>& stamps,
                                const KWFolderNode* catalogNode, const std::string& currentFolder) {
    KWPollChanges changes;
    // Stamps pair with nodes by position; taking the shorter length keeps a mismatch from reading
    // past either list.
    const std::size_t count = std::min(watched.size(), stamps.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& node = watched[i];
        const std::string& stamp = stamps[i];
        // Without an earlier stamp there is nothing to compare with, so the first one becomes the
        // baseline and reports no change.
        if (!node->directoryStamp()) {
            node->setDirectoryStamp(stamp);
            continue;
        }
        if (*node->directoryStamp() == stamp) continue;
        node->setDirectoryStamp(stamp);
        node->setNeedsRefresh(true);
        // The catalog node is recognised by identity, whereas the current folder below is matched
        // by path, so a tree row for the same folder is relisted and also reports the photo list
        // as changed.
        if (node.get() != catalogNode) changes.relist.push_back(node);
        if (!currentFolder.empty() && node->path() == currentFolder) changes.currentFolderChanged = true;
    }
    return changes;
}

// For target "/a/b/c" with "/a" listed but lacking "/a/b", the walk expands "/" and "/a" and asks
// to relist "/a". The next call, after that listing, finds "/a/b" and goes on from there.
KWRevealStep KWRevealWalk(const std::string& target, const KWFolderNodeList& start,
                          std::unordered_set<KWFolderNodePtr>& relisted) {
    KWRevealStep step;
    // Only the nearest start rows that hold the target lead to it: a start row around
    // another one that holds it (Computer around the shown folder's parent) keeps the state
    // the user left it in.
    std::deque<KWFolderNodePtr> work;
    for (const auto& node : start) {
        if (!node || !KWInsideFolder(target, node->path())) continue;
        // With "/" and "/a" both in start and target "/a/b", "/" is dropped because "/a" lies
        // inside it and holds the target. The path inequality keeps two rows for the same folder
        // from ruling each other out.
        const bool around = std::any_of(start.begin(), start.end(), [&](const KWFolderNodePtr& other) {
            return other && other->path() != node->path() && KWInsideFolder(other->path(), node->path()) &&
                   KWInsideFolder(target, other->path());
        });
        if (!around) work.push_back(node);
    }
    bool pending = false;  // a node on the way is being listed: its result continues the walk
    while (!work.empty()) {
        KWFolderNodePtr node = std::move(work.front());
        work.pop_front();
        if (!node || !KWInsideFolder(target, node->path())) continue;
        if (node->path() == target) {
            // Returning here leaves stalled false; nodes already gathered in expand and relist
            // still go to the caller.
            step.reached = true;
            return step;
        }
        node->setExpanded(true);
        step.expand.push_back(node);
        bool childHolds = false;
        if (node->children()) {
            for (const auto& child : *node->children()) {
                if (KWInsideFolder(target, child->path())) {
                    childHolds = true;
                    break;
                }
            }
        }
        // A loading node is not listed again, since its pending result may already bring the
        // missing child. Otherwise the insert succeeds only the first time for this node, which
        // bounds the number of relistings.
        if (node->loading()) {
            pending = true;
        } else if (!childHolds && relisted.insert(node).second) {
            node->setNeedsRefresh(true);
            step.relist.push_back(node);
        }
        // Children off the path are queued as well and discarded by the containment test when they
        // are taken out.
        if (node->children()) work.insert(work.end(), node->children()->begin(), node->children()->end());
    }
    // A relisting or a pending load ends in another walk, so only the absence of both means giving
    // up. An empty start list also counts as stalled.
    step.stalled = step.relist.empty() && !pending;
    return step;
}

std::string KWSizeSummaryText(std::uint64_t total, std::size_t unavailable) {
    std::string text = KWFormatFileBytes(total);
    if (unavailable > 0) text += " (partial \u00b7 " + std::to_string(unavailable) + " unavailable)";
    return text;
}

std::optional<std::string> KWComputeSizeSummary(const std::vector<std::string>& paths,
                                                const std::function<bool()>& current) {
    std::uint64_t total = 0;
    std::size_t unavailable = 0;
    for (const auto& path : paths) {
        // An empty `current` function means the sum cannot be cancelled.
        if (current && !current()) return std::nullopt;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            total += static_cast<std::uint64_t>(info.st_size);
        } else {
            ++unavailable;
        }
    }
    return KWSizeSummaryText(total, unavailable);
}

// ---------------------------------------------------------------------------------------

struct KWFileSizeSummary::Shared {
    // Held through a shared pointer by the running operation too, so the counter can still be read
    // after the summary object is destroyed.
    std::atomic<std::uint64_t> generation{0};
};

KWFileSizeSummary::KWFileSizeSummary(kw::OperationQueue& queue, kw::MainQueue& mainQueue)
    : queue_(queue),
      mainQueue_(mainQueue),
      shared_(std::make_shared<Shared>()),
      alive_(std::make_shared<KWFileSizeSummary*>(this)) {}

KWFileSizeSummary::~KWFileSizeSummary() {
    // Work still running sees a moved generation and stops at its next path.
    shared_->generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t KWFileSizeSummary::generation() const {
    return shared_->generation.load(std::memory_order_acquire);
}

void KWFileSizeSummary::refresh(std::vector<std::string> paths, std::function<void()> changed) {
    // fetch_add returns the old value, hence the + 1: moving from 4 to 5 makes this refresh number
    // 5, and an operation holding 4 stops before its next path.
    const std::uint64_t generation = shared_->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
    summary_.reset();
    std::weak_ptr<KWFileSizeSummary*> weak = alive_;
    auto shared = shared_;
    kw::MainQueue& mainQueue = mainQueue_;
    // Runs on the main queue. The weak pointer is checked before the object is touched, and the
    // generation is compared again because a newer refresh may start after the sum ends but before
    // this call runs.
    auto deliver = std::make_shared<std::function<void(std::string)>>(
        [weak, generation, changed = std::move(changed)](std::string summary) {
            const auto alive = weak.lock();
            if (!alive) return;
            KWFileSizeSummary& self = **alive;
            if (self.generation() != generation) return;
            self.summary_ = std::move(summary);
            if (changed) changed();
        });
    // The operation uses only its captures, never `this`, because the summary object may be gone
    // while it runs.
    queue_.addOperation([paths = std::move(paths), shared, generation, deliver, &mainQueue]() mutable {
        auto summary = KWComputeSizeSummary(paths, [&] {
            return shared->generation.load(std::memory_order_acquire) == generation;
        });
        if (!summary) return;
        mainQueue.post([deliver = std::move(deliver), summary = std::move(*summary)]() mutable {
            (*deliver)(std::move(summary));
        });
    });
}

// ---------------------------------------------------------------------------------------

KWFolderMonitor::KWFolderMonitor(KWSidebarHost& host, KWSidebarTree& tree, kw::OperationQueue& folderQueue,
                                 kw::MainQueue& mainQueue, kw::OperationQueue& sizeQueue,
                                 kw::NotificationCenter& center)
    : host_(host),
      tree_(tree),
      folderQueue_(folderQueue),
      mainQueue_(mainQueue),
      center_(center),
      sizes_(sizeQueue, mainQueue),
      alive_(std::make_shared<KWFolderMonitor*>(this)) {
    tree_.addListener(this);
}

// alive_ is declared last and so is the first member destroyed; main-queue callbacks that run
// afterwards fail to lock it and do nothing.
KWFolderMonitor::~KWFolderMonitor() {
    observer_.reset();
    tree_.removeListener(this);
}

void KWFolderMonitor::startFolderMonitoring() {
    // A second start would set up a second chain of timers and another observer.
    if (started_) return;
    started_ = true;
    schedulePoll();
    std::weak_ptr<KWFolderMonitor*> weak = alive_;
    kw::MainQueue& mainQueue = mainQueue_;
    observer_ = center_.addObserver(KWFoldersChangedNotification, nullptr,
                                    [weak, &mainQueue](const kw::Notification& notification) {
        std::string folder;
        // A notification without a string "folder" leaves the name empty; folderCreated is still
        // called and still asks for a poll.
        if (notification.userInfo.is_object()) {
            const auto found = notification.userInfo.find("folder");
            if (found != notification.userInfo.end() && found->is_string()) folder = found->get<std::string>();
        }
        // Delivered on the main queue by KWAnnounceFolder; hopping through our own queue
        // keeps node state on one thread whoever posted.
        mainQueue.post([weak, folder = std::move(folder)] {
            if (const auto alive = weak.lock()) (*alive)->folderCreated(folder);
        });
    });
}

void KWFolderMonitor::schedulePoll() {
    std::weak_ptr<KWFolderMonitor*> weak = alive_;
    // Each firing arms the next one, so the first poll comes one interval after the start.
    mainQueue_.postAfter(kPollInterval, [weak] {
        const auto alive = weak.lock();
        if (!alive) return;  // the browser is gone: the timer ends with it
        (*alive)->pollFolderTree();
        (*alive)->schedulePoll();
    });
}

void KWFolderMonitor::pollFolderTree() {
    // One batch of stamps is in flight at a time: on a slow disk, ticks are skipped instead of
    // piling up on the folder queue.
    if (!host_.isLive() || treeChecking_) return;
    KWFolderNodeList watched;
    for (const auto& root : tree_.roots()) KWCollectLoaded(root, watched);
    for (const auto& favorite : host_.favoriteNodes()) KWCollectLoaded(favorite, watched);
    const std::string current = host_.currentFolder();
    // The shown folder gets a watch node of its own because it may have no loaded row in the tree
    // or the favourites.
    if (!current.empty()) {
        if (!catalogFolderNode_ || catalogFolderNode_->path() != current) {
            catalogFolderNode_ = KWFolderNode::node(current);
        }
        watched.push_back(catalogFolderNode_);
    }
    treeChecking_ = true;
    std::vector<std::string> paths;
    paths.reserve(watched.size());
    // Paths are copied out before `watched` is moved into the callback below. The worker sees only
    // strings, and their order ties each stamp back to its node.
    for (const auto& node : watched) paths.push_back(node->path());
    std::weak_ptr<KWFolderMonitor*> weak = alive_;
    kw::MainQueue& mainQueue = mainQueue_;
    auto apply = std::make_shared<std::function<void(std::vector<std::string>)>>(
        [weak, watched = std::move(watched)](std::vector<std::string> stamps) {
            if (const auto alive = weak.lock()) (*alive)->applyPoll(watched, stamps);
        });
    folderQueue_.addOperation([paths = std::move(paths), apply, &mainQueue]() mutable {
        std::vector<std::string> stamps;
        stamps.reserve(paths.size());
        for (const auto& path : paths) stamps.push_back(KWFolderTreeStamp(path));
        mainQueue.post([apply = std::move(apply), stamps = std::move(stamps)]() mutable {
            (*apply)(std::move(stamps));
        });
    });
}

void KWFolderMonitor::applyPoll(const KWFolderNodeList& watched, const std::vector<std::string>& stamps) {
    // Cleared before the changes are acted on, so a poll requested from here on is not refused.
    treeChecking_ = false;
    const KWPollChanges changes =
        KWApplyPollStamps(watched, stamps, catalogFolderNode_.get(), host_.currentFolder());
    for (const auto& node : changes.relist) tree_.loadChildren(node);
    // The shown folder may be watched twice (its tree row and its watch node): one
    // re-read covers both.
    if (changes.currentFolderChanged) {
        host_.refreshFolderAfterFiles();
        refreshFileSizes();
    }
}

void KWFolderMonitor::seedShownFolder(const std::string& folder, std::string stamp) {
    if (folder.empty()) return;
    if (!catalogFolderNode_ || catalogFolderNode_->path() != folder) {
        catalogFolderNode_ = KWFolderNode::node(folder);
    }
    // Replaces any earlier stamp, so a change the listing already includes is not reported again,
    // while one made after it is not absorbed into a first-poll baseline.
    catalogFolderNode_->setDirectoryStamp(std::move(stamp));
}

void KWFolderMonitor::folderCreated(const std::string& folder) {
    if (KWIsFolder(folder)) {
        // Announcing the same folder again during its reveal keeps the record of relisted nodes,
        // so the once-per-node limit still holds.
        if (revealFolder_ != folder) relistedForReveal_.clear();
        revealFolder_ = folder;
    } else {
        revealFolder_.reset();
        relistedForReveal_.clear();
    }
    // The reveal goes first because it marks nodes expanded, which puts them among the folders the
    // following poll watches.
    revealCreatedFolder();
    pollFolderTree();
}

void KWFolderMonitor::revealCreatedFolder() {
    if (!revealFolder_) return;
    KWFolderNodeList start = tree_.roots();
    for (const auto& favorite : host_.favoriteNodes()) start.push_back(favorite);
    const std::string target = *revealFolder_;
    const KWRevealStep step = KWRevealWalk(target, start, relistedForReveal_);
    // The reveal state is cleared before the tree is called, so a listing that finishes during
    // those calls does not restart a completed reveal.
    if (step.reached || step.stalled) {
        revealFolder_.reset();
        relistedForReveal_.clear();
    }
    for (const auto& node : step.expand) tree_.expandInOutline(node);
    for (const auto& node : step.relist) tree_.loadChildren(node);
}

void KWFolderMonitor::refreshFileSizes() {
    KWSidebarHost& host = host_;
    // The callback refers to the host directly, so the host must outlive the monitor; it is not
    // run once sizes_ is destroyed.
    sizes_.refresh(host_.photoPaths(), [&host] { host.sizeSummaryChanged(); });
}

// Whichever node was listed, the walk starts over from the top; without an active reveal this
// returns at once.
void KWFolderMonitor::listingDidFinish(const KWFolderNodePtr&) {
    revealCreatedFolder();
}
