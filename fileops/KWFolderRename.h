#pragma once

#include "fileops/KWRecoveryJournal.h"

#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

/// The journalled rename of a shoot folder together with its workflow child folders. The
/// plan is checked first and journalled (flushed) before any folder moves; every folder then
/// moves in two exclusive steps through a hidden ".dorvik-folder-<UUID>" name, children
/// first, and is found again by its identity (device, inode), so that a rename cut short can
/// be resumed from wherever each folder got to. Every operation answers nullopt on success
/// or a user-facing message. The store has no lock: the files pause serialises its use.

/// One folder of a folder rename: the shoot folder (absolute paths) or one of its workflow
/// children (names inside the shoot folder).
struct KWFolderRenameEntry {
    /// Where the folder was, where it goes, and the hidden ".dorvik-folder-" name it passes
    /// through, all in one folder.
    std::string source;
    std::string target;
    std::string temp;
    /// The folder's identity (device, inode) when the rename was planned.
    nlohmann::json identity = nlohmann::json::object();
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// A folder-rename journal ("version" 1); also the plan before it is saved.
struct KWFolderRenameJournal {
    KWFolderJournalState state = KWFolderJournalState::prepared;
    KWFolderRenameEntry root;
    /// The root as first recorded, once a retry from another place rebased it.
    std::optional<KWFolderRenameEntry> previousRoot;
    std::vector<KWFolderRenameEntry> children;
    /// Old child name -> new child name for every workflow ending.
    std::map<std::string, std::string> planned;
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// The folder-rename journal in `value`, or the folder rename's load error when it is not
/// one that may be acted on: version 1, "prepared" or "complete", a root of absolute paths
/// in one folder, children of plain names, every identity a device and inode, every hidden
/// name starting ".dorvik-folder-", and "planned" a map of folder names.
kw::Result<KWFolderRenameJournal> KWParseFolderRenameJournal(const nlohmann::json& value);
/// The JSON written to disk for `journal`: the keys it was read with (unknown ones too).
nlohmann::json KWFolderRenameJournalJson(const KWFolderRenameJournal& journal);

/// The folder name rule: not empty, not "." or "..", its own last component, none of "/",
/// ":", line feed, carriage return or NUL.
bool KWFolderName(const std::string& name);
/// Nothing is at `path`, or the directory there has `identity`.
bool KWTargetFree(const std::string& path, const nlohmann::json& identity);
/// The entry's names follow the rule: absolute paths in one folder (`absolute`) or plain
/// folder names, the hidden one starting ".dorvik-folder-", all three different.
bool KWValidFolderEntry(const KWFolderRenameEntry& entry, bool absolute);
/// Where the entry's folder is now: the first of its "source", "temp", "target" (below
/// `base` when given) that holds its identity under the name exactly as written.
std::optional<std::string> KWLocation(const KWFolderRenameEntry& entry, const std::string* base);
/// Moves the entry's folder to its target through its temporary name.
std::optional<std::string> KWMoveDirectory(const KWFolderRenameEntry& entry, const std::string* base);

/// The plan (a journal in state "prepared") for renaming `folder` to `newName`, with its
/// workflow children when `children`; nullopt and `message` when refused.
std::optional<nlohmann::json> KWPlanFolderRename(const std::string& folder, const std::string& newName, bool children,
                                                 const nlohmann::json& endings, std::string* message);

/// The message of a folder that the file system cannot rename without the risk of replacing.
inline constexpr const char* KWFolderRenameUnsupportedMessage =
    "This disk cannot rename folders safely (it does not support exclusive renames). No folder was replaced; "
    "rename the folders in the file manager instead.";

class KWFolderRenameStore final : public KWJournalledFolderStore<KWFolderRenameJournal> {
public:
    /// The store in the recovery registry's slot (on "folder-rename-journal.json" in the
    /// recovery folder); null while a test stands another store there.
    static std::shared_ptr<KWFolderRenameStore> shared();
    explicit KWFolderRenameStore(std::string path);

    KWRecoveryKind kind() const override { return KWRecoveryKind::folderRename; }

    std::optional<std::string> prepare(const nlohmann::json& plan);
    std::optional<std::string> finish();
    nlohmann::json mapping() const override;
    std::optional<std::string> complete() override;
    std::optional<std::string> retryInFolder(const std::string& folder) override;
    /// Before archiving, brings the parent and every child folder still under its hidden
    /// ".dorvik-folder-" name back under a visible one (KWBringBackHidden).
    std::optional<std::string> stopRecovery() override;
    nlohmann::json broughtBack() const override { return broughtBack_; }

private:
    nlohmann::json broughtBack_ = nlohmann::json::object();
};

/// The load rule of a folder-rename journal: KWParseFolderRenameJournal accepts it.
bool KWValidFolderRenameJournal(const nlohmann::json& journal);
