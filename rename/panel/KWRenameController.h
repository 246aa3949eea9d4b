#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QWidget;

/// The attached browser's photos as the rename command sees them.
struct KWRenameBrowserPhotos {
    /// The user chose photos (not just the grid's active cell).
    bool explicitSelection = false;
    std::vector<std::string> selected;
    /// Every photo the browser lists, in its order.
    std::vector<std::string> listed;
};

/// What the rename command needs of the application: the window, the browsers, the batch
/// queue and the other file work. Main thread only.
class KWRenameHost {
public:
    virtual ~KWRenameHost() = default;
    /// The window the sheet attaches to; null before launch and once it is gone.
    virtual QWidget* renameWindow() const = 0;
    /// The browser is the window's content, and showing it for the current context.
    virtual bool renameBrowserShown() const = 0;
    virtual void showRenameBrowser() = 0;
    /// Opens (or resumes) the sheet in the attached browser when it takes work.
    virtual void beginRenameInBrowser() = 0;
    /// The attached browser's photos; empty without one.
    virtual KWRenameBrowserPhotos renameBrowserPhotos() const = 0;
    /// The batch queue's paths (nullopt without a batch queue), and replacing them with the
    /// folder counts that go with them.
    virtual std::optional<std::vector<std::string>> batchQueuePaths() const = 0;
    virtual void setBatchQueuePaths(std::vector<std::string> paths, std::map<std::string, std::uint64_t> folderCounts) = 0;
    /// Batch mode ends (the queued paths stay).
    virtual void endBatchMode() = 0;
    /// The batch export, one-key copies or an undo of a copy run.
    virtual bool copyWorkBusy() const = 0;
    /// The attached and the kept browser follow `mapping` (old path -> new path).
    virtual void browsersFollowRenames(const nlohmann::json& mapping) = 0;
    /// The command became available: the menu and the quit checks may ask for it now.
    virtual void renamingConnected() = 0;
};

/// The application's rename command: "Batch Rename / Undo Rename…" and the browser's
/// "Rename…" button open the "Sync & Rename" sheet; the photos it works on, the guards
/// against other file work, the rename store's queue for the quit checks, and the batch
/// queue and browsers following renames. Main thread only; the host outlives it.
class KWRenameController {
public:
    explicit KWRenameController(KWRenameHost& host) : host_(host) {}

    /// Makes the command part of the application.
    void connect();
    bool connected() const { return connected_; }

    /// The menu command: nothing while a sheet is attached to the window or a rename runs;
    /// otherwise the browser is shown and opens the sheet.
    void open();
    /// The photos a rename works on: the batch queue's, else the browser's explicit
    /// selection, else every photo the browser lists.
    std::vector<std::string> queuePaths() const;
    /// The batch export, one-key copies or an undo of a copy run.
    bool workBusy() const;
    /// Batch mode ends after a rename (its queued paths stay).
    void finishBatchMode();
    /// The batch queue is remapped (its folder counts taken again from its paths), then the
    /// browsers follow. Nothing for an empty mapping.
    void followRenames(const std::map<std::string, std::string>& mapping);

    /// The rename store runs a rename or undo.
    bool running() const;
    /// Calls `done` on the rename store's queue once the work queued before it has ended.
    void afterRunning(std::function<void()> done);

private:
    KWRenameHost& host_;
    bool connected_ = false;
};
