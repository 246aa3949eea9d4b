#pragma once

#include "platform/foundation/folder_rules.h"
#include "rename/KWLocalizedCompare.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KWFolderNode;
using KWFolderNodePtr = std::shared_ptr<KWFolderNode>;
using KWFolderNodeList = std::vector<KWFolderNodePtr>;

/// One row of the sidebar folder tree: a folder (or, inside a collection, a linked folder
/// or photo file) whose subfolders are listed on demand.
///
/// Threads: a node is made on any thread (listings make their nodes on the folder queue),
/// but once handed to the main thread it is read and changed only there. Children lists
/// replace each other wholesale; a node is shared by whoever shows it (the tree, the
/// favourites, a collection section) through KWFolderNodePtr.
class KWFolderNode {
public:
    /// A new node for the absolute `path`, never listed.
    static KWFolderNodePtr node(std::string path);

    explicit KWFolderNode(std::string path) : path_(std::move(path)) {}
    KWFolderNode(const KWFolderNode&) = delete;
    KWFolderNode& operator=(const KWFolderNode&) = delete;

    /// Absolute path of the folder, or of a linked file in a collection.
    const std::string& path() const { return path_; }
    /// After the folder was renamed or moved (the folder mapping).
    void setPath(std::string path) { path_ = std::move(path); }

    /// Set only on rows inside a collection section: the collection the path belongs to.
    const std::optional<std::string>& collectionName() const { return collectionName_; }
    void setCollectionName(std::optional<std::string> name) { collectionName_ = std::move(name); }

    /// nullopt: never listed. An empty list: listed without subfolders, or a leaf that
    /// must never be listed (collection rows, unavailable favourites).
    const std::optional<KWFolderNodeList>& children() const { return children_; }
    void setChildren(std::optional<KWFolderNodeList> children) { children_ = std::move(children); }

    /// The listed children are stale and must be listed again.
    bool needsRefresh() const { return needsRefresh_; }
    void setNeedsRefresh(bool value) { needsRefresh_ = value; }

    /// The folder-tree stamp taken when the children were listed (or by the first poll
    /// that saw the node); nullopt before either.
    const std::optional<std::string>& directoryStamp() const { return directoryStamp_; }
    void setDirectoryStamp(std::optional<std::string> stamp) { directoryStamp_ = std::move(stamp); }

    /// A listing of this node is running.
    bool loading() const { return loading_; }
    void setLoading(bool value) { loading_ = value; }

    /// Expanded by the user or by the system; kept across reloads so that expansion can be
    /// restored.
    bool expanded() const { return expanded_; }
    void setExpanded(bool value) { expanded_ = value; }

private:
    std::optional<std::string> collectionName_;
    std::string path_;
    std::optional<KWFolderNodeList> children_;
    bool needsRefresh_ = false;
    std::optional<std::string> directoryStamp_;
    bool loading_ = false;
    bool expanded_ = false;
};

/// Path helpers with the usual path-string rules: "/a/b" and "/a/b/" have the last
/// component "b" and the parent "/a"; "/a" has the parent "/", "/" has the parent "/" and
/// the last component "/"; a relative single name has the parent "".
std::string KWLastPathComponent(std::string_view path);
std::string KWDeletingLastPathComponent(std::string_view path);
/// `folder` + "/" + `name`, without doubling the slash of "/".
std::string KWAppendPathComponent(std::string_view folder, std::string_view name);

/// What one listing of a folder's subfolders found, taken on the folder queue.
struct KWSubfolderListing {
    /// The folder-tree stamp of the folder, taken before its entries were read.
    std::string stamp;
    /// One new node per visible subfolder (not hidden, not a package, not a symbolic
    /// link), sorted by name with KWLocalizedStandardCompare.
    KWFolderNodeList nodes;
};

/// Lists the subfolders of `path` one level deep. A folder that cannot be read lists
/// empty. Blocks on the file system: call it on the browser's folder queue.
KWSubfolderListing KWListSubfolders(const std::string& path);

/// The new children of a node after a listing: each listed node whose path equals the
/// path of one of `existing` is replaced by that existing node, so that expansion state
/// and grandchildren survive the listing.
KWFolderNodeList KWMergeChildren(const KWFolderNodeList& listed,
                                 const std::optional<KWFolderNodeList>& existing);
