/*
 * Holds the sidebar's root folders and fills in their children on demand. A request passes from
 * loadChildren to the folder queue, which lists the path, and returns through the main queue to
 * applyListing, which changes the node and tells the listeners. Each node's loading and
 * needsRefresh flags decide whether a new listing starts. Roots must be set by makeRoots or
 * setRoots before present has anything to show.
 */
#include "browser/sidebar/KWSidebarTree.h"

#include "browser/sidebar/KWSidebarHost.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/paths.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string user_name() {
    // The password database names the user the way udisks names its media folder; $USER
    // may have been changed by the session.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit, hence the fallback size. If the buffer is
    // still too small, getpwuid_r fails and $USER is used.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    // A return value of 0 with found still null means that the user has no entry, so both are
    // tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return found->pw_name;
    }
    const char* fromEnvironment = std::getenv("USER");
    return fromEnvironment != nullptr ? fromEnvironment : "";
}

}  // namespace

// alive_ points back at this tree. Queued results lock it weakly, and failing to lock tells them
// that the tree is gone.
KWSidebarTree::KWSidebarTree(KWSidebarHost& host, kw::OperationQueue& folderQueue,
                             kw::MainQueue& mainQueue)
    : host_(host),
      folderQueue_(folderQueue),
      mainQueue_(mainQueue),
      alive_(std::make_shared<KWSidebarTree*>(this)) {}

KWSidebarTree::~KWSidebarTree() = default;

std::vector<std::string> KWSidebarTree::rootPaths(const std::string& currentFolder) {
    return rootPaths(currentFolder, kw::paths::home(), user_name());
}

std::vector<std::string> KWSidebarTree::rootPaths(const std::string& currentFolder,
                                                  const std::string& home,
                                                  const std::string& userName) {
    std::vector<std::string> candidates;
    candidates.push_back(currentFolder.empty() ? home : KWDeletingLastPathComponent(currentFolder));
    candidates.push_back(home);
    // An empty name would yield the bare base folder, and a slash would make the name more than
    // one path component; both skip the media folders.
    if (!userName.empty() && userName.find('/') == std::string::npos) {
        for (const char* base : {"/run/media/", "/media/"}) {
            std::string media = std::string(base) + userName;
            if (KWIsFolder(media)) candidates.push_back(std::move(media));
        }
    }
    candidates.push_back("/");
    std::vector<std::string> roots;
    for (auto& path : candidates) {
        // The first occurrence wins, which keeps the order. For "/home/u/Pictures" with home
        // "/home/u", the parent equals the home folder, so the roots are "/home/u", any media
        // folders and "/".
        if (path.empty() || std::find(roots.begin(), roots.end(), path) != roots.end()) continue;
        roots.push_back(std::move(path));
    }
    return roots;
}

// Replaces the roots without telling the listeners, and lists nothing yet.
void KWSidebarTree::makeRoots() {
    KWFolderNodeList roots;
    for (auto& path : rootPaths(host_.currentFolder())) roots.push_back(KWFolderNode::node(std::move(path)));
    roots_ = std::move(roots);
}

void KWSidebarTree::present() {
    if (roots_.empty()) return;
    roots_.front()->setExpanded(true);
    loadChildren(roots_.front());
}

void KWSidebarTree::loadChildren(const KWFolderNodePtr& node) {
    if (!node || !host_.isLive() || node->loading()) return;
    if (node->children() && !node->needsRefresh()) return;
    node->setLoading(true);
    // Cleared before the listing starts, so a refresh asked for while it runs stays recorded and
    // the next loadChildren call lists again.
    node->setNeedsRefresh(false);
    ++inFlight_;
    std::weak_ptr<KWSidebarTree*> weak = alive_;
    kw::MainQueue& mainQueue = mainQueue_;
    // The worker reads the path only; the node rides along untouched to the main queue,
    // where alone node state changes.
    auto apply = std::make_shared<std::function<void(KWSubfolderListing)>>(
        [weak, node](KWSubfolderListing listing) {
            const auto alive = weak.lock();
            if (!alive) return;
            (*alive)->applyListing(node, std::move(listing));
        });
    folderQueue_.addOperation([path = node->path(), apply, &mainQueue]() mutable {
        KWSubfolderListing listing = KWListSubfolders(path);
        mainQueue.post([apply = std::move(apply), listing = std::move(listing)]() mutable {
            (*apply)(std::move(listing));
        });
    });
}

void KWSidebarTree::applyListing(const KWFolderNodePtr& node, KWSubfolderListing listing) {
    // The counter and the loading flag are reset before the live check; otherwise a browser that
    // ended would leave the node marked as loading and the count too high.
    --inFlight_;
    node->setLoading(false);
    // A browser that ended keeps its old children.
    if (!host_.isLive()) return;
    KWFolderNodeList merged = KWMergeChildren(listing.nodes, node->children());
    // The loops run over a copy, so a callback may add or remove listeners without invalidating
    // them. Such changes count from the next notification round on.
    const auto listeners = listeners_;
    // The old value is put back rather than false, since a caller may already have set the flag
    // around a larger update.
    const bool wasUpdating = updating_;
    updating_ = true;
    for (auto* listener : listeners) listener->childrenWillChange(node);
    // Copied before setChildren, so that listeners can compare the old children with the new ones.
    std::optional<KWFolderNodeList> previous = node->children();
    node->setDirectoryStamp(std::move(listing.stamp));
    node->setChildren(std::move(merged));
    for (auto* listener : listeners) listener->childrenDidChange(node, previous);
    updating_ = wasUpdating;
    // Sent in a separate loop after updating_ is restored, so work continued here is no longer
    // treated as part of the reload.
    for (auto* listener : listeners) listener->listingDidFinish(node);
}

void KWSidebarTree::expandFolder(const KWFolderNodePtr& node) {
    if (!node) return;
    node->setExpanded(true);
    loadChildren(node);
}

void KWSidebarTree::collapseFolder(const KWFolderNodePtr& node) {
    if (node) node->setExpanded(false);
}

// Neither marks the node expanded nor lists it; both are left to expandFolder.
void KWSidebarTree::expandInOutline(const KWFolderNodePtr& node) {
    const auto listeners = listeners_;
    for (auto* listener : listeners) listener->expandNode(node);
}

void KWSidebarTree::addListener(KWSidebarTreeListener* listener) {
    if (listener != nullptr && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
        listeners_.push_back(listener);
    }
}

void KWSidebarTree::removeListener(KWSidebarTreeListener* listener) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
