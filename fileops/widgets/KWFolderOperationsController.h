#pragma once

#include "fileops/KWFileGuards.h"
#include "fileops/widgets/KWFolderRenamePanel.h"
#include "fileops/widgets/KWInterruptedOperationNotice.h"
#include "fileops/widgets/KWOriginalsQuestions.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}
class KWFilesPauseHost;
class QWidget;

/// What the folder operations need of the application: the window, the settings, the files
/// pause over its viewer and browsers, what its file work is, and the holders of stored paths
/// that follow a folder or its files to their new place. Main thread only.
class KWFolderOperationsHost {
public:
    virtual ~KWFolderOperationsHost() = default;
    /// The main window, parent of the sheets; null when there is none.
    virtual QWidget* operationsWindow() const = 0;
    virtual kw::Defaults& operationsDefaults() = 0;
    /// The files pause over the viewer and the browser attached (or kept) now.
    virtual std::shared_ptr<KWFilesPauseHost> filesPauseHost() = 0;
    /// What the file guards read of the application.
    virtual KWFileWork fileWork() const = 0;
    virtual void showNotice(const std::string& text) = 0;
    /// Every stored path that an exact-lookup handler keeps (the library, the photo lists,
    /// the batch queue, the copy records and the copied set, the clipboard, the browsers),
    /// appended to `values`.
    virtual void collectStoredPaths(nlohmann::json& values) = 0;
    /// Files that moved with their folder (old path -> new path, all of them so far).
    virtual void followRenamedFiles(const std::map<std::string, std::string>& files) = 0;
    /// What is kept by folder follows `remap`: the copy folder and its shoot, the copy
    /// records, the batch counts, the marks kept by folder and the browsers (with `files`).
    virtual void remapFolders(const std::function<std::string(const std::string&)>& remap,
                              const std::map<std::string, std::string>& files) = 0;
    /// The folders the browsers show now.
    virtual std::vector<std::string> browserFolders() const = 0;
    /// After `shoot`'s originals moved into `originals` (resolved): the browser that showed
    /// the shoot follows into the originals folder.
    virtual void showOriginalsFolder(const std::string& shoot, const std::string& originals) = 0;
    /// Old file -> new file, announced as "KWFilesRenamed".
    virtual void announceFilesRenamed(const nlohmann::json& mapping) = 0;
    /// The recovery was acknowledged: the copy folder's confirmation and the notice go.
    virtual void recoveryAcknowledged() = 0;
    /// The interrupted-operation notice closed: the photo view redraws.
    virtual void recoveryNoticeClosed() = 0;
};

/// The folder operations: the interrupted-operation notice and its retry, the sidebar's
/// "Rename folder…" panel, the originals questions' and move's host, and the application of
/// a folder mapping to every stored path. Held by a shared pointer (the originals questions
/// hold it weakly). Main thread only.
class KWFolderOperationsController final : public KWRecoveryNoticeHost,
                                           public KWFolderRenameHost,
                                           public KWOriginalsHost,
                                           public std::enable_shared_from_this<KWFolderOperationsController> {
public:
    explicit KWFolderOperationsController(KWFolderOperationsHost& host);
    ~KWFolderOperationsController() override;

    /// Before any folder is read: a folder an interrupted operation names stays as it was left.
    void holdRecoveryFolders();
    /// Shows the interrupted-operation notice when none is up and a store is interrupted.
    void acknowledgeInterruptedOperations() override;
    /// The notice while it is shown, else null.
    KWInterruptedOperationNotice* interruptedOperationNotice() const { return notice_.get(); }
    /// "Rename folder…" of the sidebar: opens the folder rename panel for `folder` when no
    /// sheet is attached to the window.
    void renameClickedFolder(const std::string& folder);
    /// The folder rename panel while it is open, else null.
    KWFolderRenamePanel* activeFolderRename() const { return folderRename_.get(); }
    /// What the originals questions and move ask: the one-key copy and the export call
    /// KWPrepareOriginals(originalsHost(), paths, window, completion).
    std::shared_ptr<KWOriginalsHost> originalsHost() { return shared_from_this(); }
    /// Old folder -> current folder: every stored path of the application, the user defaults
    /// and the registered holders (KWFolderMappingHolders) follows.
    void applyFolderMapping(const nlohmann::json& mapping) override;

    // The notice's, the panel's and the originals' host.
    QWidget* mainWindow() const override;
    std::shared_ptr<KWFilesPauseHost> filesPauseHost() override;
    KWFileWork fileWork() const override;
    void chooseRetryFolder(const std::string& startFolder, std::function<void(const std::string&)> chosen) override;
    void declineOriginalsFolders(const std::vector<std::string>& folders) override;
    kw::Defaults& defaults() override;
    void originalsMoved(const std::string& folder, const std::string& originals) override;
    nlohmann::json workflowSuffixes() const override;
    std::function<std::optional<double>(const std::string&)> captureWallTimeReader() const override;
    void folderRenameClosed() override;
    void filesRenamed(const nlohmann::json& mapping) override;
    void recoveryAcknowledged() override;
    void noticeClosed() override;

private:
    KWFolderOperationsHost& host_;
    std::shared_ptr<KWInterruptedOperationNotice> notice_;
    std::shared_ptr<KWFolderRenamePanel> folderRename_;
};
