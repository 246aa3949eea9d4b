#pragma once

#include "fileops/KWRecoveryJournal.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

/// The journalled rename of a shoot folder together with its workflow child folders. The
/// plan is checked first and journalled (flushed) before any folder moves; every folder then
/// moves in two exclusive steps through a hidden ".dorvik-folder-<UUID>" name, children
/// first, and is found again by its identity (device, inode), so that a rename cut short can
/// be resumed from wherever each folder got to. Every operation answers nullopt on success
/// or a user-facing message. The store has no lock: the files pause serialises its use.

/// The folder name rule: not empty, not "." or "..", its own last component, none of "/",
/// ":", line feed, carriage return or NUL.
bool KWFolderName(const std::string& name);
/// Nothing is at `path`, or the directory there has `identity`.
bool KWTargetFree(const std::string& path, const nlohmann::json& identity);
bool KWValidFolderEntry(const nlohmann::json& entry, bool absolute);
/// Where the entry's folder is now: the first of its "source", "temp", "target" (below
/// `base` when given) that holds its identity under the name exactly as written.
std::optional<std::string> KWLocation(const nlohmann::json& entry, const std::string* base);
/// Moves the entry's folder to its target through its temporary name.
std::optional<std::string> KWMoveDirectory(const nlohmann::json& entry, const std::string* base);

/// The plan (a journal in state "prepared") for renaming `folder` to `newName`, with its
/// workflow children when `children`; nullopt and `message` when refused.
std::optional<nlohmann::json> KWPlanFolderRename(const std::string& folder, const std::string& newName, bool children,
                                                 const nlohmann::json& endings, std::string* message);

/// The message of a folder that the file system cannot rename without the risk of replacing.
inline constexpr const char* KWFolderRenameUnsupportedMessage =
    "This disk cannot rename folders safely (it does not support exclusive renames). No folder was replaced; "
    "rename the folders in the file manager instead.";

class KWFolderRenameStore final : public KWJournalledFolderStore {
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

/// The load rule of a folder-rename journal.
bool KWValidFolderRenameJournal(const nlohmann::json& journal);
