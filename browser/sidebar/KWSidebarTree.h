#pragma once

#include "browser/sidebar/KWFolderNode.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class MainQueue;
class OperationQueue;
}  // namespace kw
class KWSidebarHost;

/// Told of the changes of a KWSidebarTree, on the main thread, in the order the listeners
/// were added (the outline's model first, then the views and the folder updates).
class KWSidebarTreeListener {
public:
    virtual ~KWSidebarTreeListener() = default;

    /// A listing of `node` arrived and its children are about to be replaced.
    virtual void childrenWillChange(const KWFolderNodePtr& node) { (void)node; }
    /// `node`'s children were replaced; `previous` were its children before (nullopt when
    /// it had never been listed). The node's stamp is already recorded.
    virtual void childrenDidChange(const KWFolderNodePtr& node,
                                   const std::optional<KWFolderNodeList>& previous) {
        (void)node, (void)previous;
    }
    /// Every listener has seen the change of `node` (the pending reveal goes on here).
    virtual void listingDidFinish(const KWFolderNodePtr& node) { (void)node; }
    /// The tree wants `node`'s row expanded in the outline (revealing a folder).
    virtual void expandNode(const KWFolderNodePtr& node) { (void)node; }
};

/// The folder tree of the sidebar: its root folders and the on-demand listing of their
/// subfolders on the browser's folder queue. The outline only presents it.
///
/// Threads: main thread only, except that the listings run on `folderQueue` (they touch
/// nothing but the path they were given). The tree must outlive neither `host` nor the
/// two queues; results that arrive after the tree was destroyed are dropped.
class KWSidebarTree {
public:
    KWSidebarTree(KWSidebarHost& host, kw::OperationQueue& folderQueue, kw::MainQueue& mainQueue);
    ~KWSidebarTree();
    KWSidebarTree(const KWSidebarTree&) = delete;
    KWSidebarTree& operator=(const KWSidebarTree&) = delete;

    /// The root folders of a browser showing `currentFolder` ("" for none): its parent
    /// folder (the home folder when there is none), the home folder, the folders that hold
    /// mounted removable media ("/run/media/<user>" and "/media/<user>", when they exist,
    /// in place of the Mac's "/Volumes") and "/", duplicates dropped, in this order.
    static std::vector<std::string> rootPaths(const std::string& currentFolder);
    /// rootPaths() with the home folder and user name given (tests).
    static std::vector<std::string> rootPaths(const std::string& currentFolder, const std::string& home,
                                              const std::string& userName);

    /// Makes the roots from rootPaths(host.currentFolder()).
    void makeRoots();
    void setRoots(KWFolderNodeList roots) { roots_ = std::move(roots); }
    const KWFolderNodeList& roots() const { return roots_; }

    /// At presentation: the first root is marked expanded and listed.
    void present();

    /// Lists `node`'s subfolders on the folder queue, when the browser is live, the node is
    /// not loading, and it was never listed or needs a refresh.
    void loadChildren(const KWFolderNodePtr& node);
    /// The outline expanded `node`'s row: `expanded` = true, then loadChildren().
    void expandFolder(const KWFolderNodePtr& node);
    /// The outline collapsed `node`'s row: `expanded` = false.
    void collapseFolder(const KWFolderNodePtr& node);
    /// Asks the outline (the listeners) to expand `node`'s row.
    void expandInOutline(const KWFolderNodePtr& node);

    /// Set while the outline is reloaded programmatically: selection changes then open
    /// nothing. The favourites set it too while they rebuild their rows.
    bool updating() const { return updating_; }
    void setUpdating(bool value) { updating_ = value; }

    /// Listings started and not yet applied (for tests and diagnostics).
    int listingsInFlight() const { return inFlight_; }

    void addListener(KWSidebarTreeListener* listener);
    void removeListener(KWSidebarTreeListener* listener);

    KWSidebarHost& host() const { return host_; }

private:
    void applyListing(const KWFolderNodePtr& node, KWSubfolderListing listing);

    KWSidebarHost& host_;
    kw::OperationQueue& folderQueue_;
    kw::MainQueue& mainQueue_;
    KWFolderNodeList roots_;
    std::vector<KWSidebarTreeListener*> listeners_;
    bool updating_ = false;
    int inFlight_ = 0;
    // Queued work holds this weakly: it is gone once the tree is.
    std::shared_ptr<KWSidebarTree*> alive_;
};
