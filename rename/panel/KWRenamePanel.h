#pragma once

#include "browser/thumbnails/KWThumbnailStore.h"
#include "platform/foundation/operation_queue.h"
#include "rename/KWCapture.h"
#include "rename/KWClockCorrections.h"
#include "rename/KWRenamePlan.h"
#include "rename/KWRenamePreparation.h"
#include "rename/KWRenameSettings.h"
#include "rename/lanes/KWTimeSync.h"
#include "rename/panel/KWRenamePanelModel.h"

#include <nlohmann/json.hpp>

#include <QDialog>
#include <QPointer>

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class KWButton;
class KWCaptureStore;
class KWOrderDivider;
class KWOrderPreview;
class KWPopUpButton;
class KWRenamePanel;
class KWRenameStore;
class KWSegmentedControl;
class KWRenamePanelSync;
class KWTimeSync;
class QLabel;
class QLineEdit;
class QTimer;
class QWidget;

/// What the rename sheet asks of the thumbnail browser that opened it. Main thread only.
class KWRenamePanelHost {
public:
    virtual ~KWRenamePanelHost() = default;
    /// The window the sheet attaches to.
    virtual QWidget* sheetWindow() = 0;
    /// The paths of the batch queue the sheet works on.
    virtual std::vector<std::string> queuePaths() = 0;
    virtual std::shared_ptr<KWCaptureStore> captureStore() = 0;
    virtual std::shared_ptr<KWThumbnailStore> thumbnailStore() = 0;
    /// The browser's thumbnail of `path` held in memory, without starting work.
    virtual KWThumbnailImage cachedThumbnail(const std::string& path) = 0;
    virtual std::optional<std::string> currentFolder() = 0;
    /// The thumbnail size and fill mode of the browser's grid.
    virtual double thumbnailSize() = 0;
    virtual bool fillThumbnails() = 0;
    /// The browser takes work (it is neither suspended nor ended).
    virtual bool active() = 0;
    /// Other file work runs: a folder operation or pending folder recovery, the rename store,
    /// the batch export, the file clipboard, one-key copies or an undo of a copy.
    virtual bool fileWorkBusy() = 0;
    virtual bool interruptedOperations() = 0;
    virtual void acknowledgeInterruptedOperations() = 0;
    virtual void updateBatchUI() = 0;
    virtual void finishBatchMode() = 0;
    virtual void showNotice(const std::string& text) = 0;
    /// "Apply times to grid": the grid sorts by these corrected capture times (seconds since
    /// 1970) from now on, by date taken, ascending.
    virtual void setGridCaptureDates(std::map<std::string, double> dates) = 0;
    virtual void sortByDateTaken() = 0;
    /// The sheet closed; `keep` when the browser may keep it for resuming.
    virtual void renamePanelClosed(KWRenamePanel& panel, bool keep) = 0;
    /// A rename or undo starts, and has ended with `mapping` about to be announced: a folder
    /// listing taken meanwhile would name files the announcement has not reached yet.
    virtual void renameWillRun() {}
    virtual void renameDidRun(const nlohmann::json& mapping) { (void)mapping; }
};

/// The "Sync & Rename" sheet of a thumbnail browser: choose the photo order and a name
/// template, check the final names in the order preview, rename the photos (with their RAW,
/// JPEG, XMP and ACR companions) through the journalled rename store, and undo or recover
/// the last rename. Only file names change; no metadata is written.
///
/// Threads: main thread only. Plans are made on the panel's plan queue (one at a time),
/// thumbnails on its image queue (two at a time), the rename on the store's queue; results
/// come back on the main queue and are dropped when the panel went, closed, or its plan
/// generation moved. Always held by std::shared_ptr.
class KWRenamePanel : public std::enable_shared_from_this<KWRenamePanel> {
public:
    /// Which control reported a change.
    enum class Sender { none, format, sort, prefix, other };

    explicit KWRenamePanel(KWRenamePanelHost* host);
    ~KWRenamePanel();
    KWRenamePanel(const KWRenamePanel&) = delete;
    KWRenamePanel& operator=(const KWRenamePanel&) = delete;

    // ---- Inputs (before show) ---------------------------------------------------------
    void setHost(KWRenamePanelHost* host) { host_ = host; }
    KWRenamePanelHost* host() const { return host_; }
    /// The paths of a sheet opened for a selection; none for the batch queue's sheet.
    void setInputPaths(std::optional<std::vector<std::string>> paths) { inputPaths_ = std::move(paths); }
    const std::optional<std::vector<std::string>>& inputPaths() const { return inputPaths_; }
    void setUpdateSession(bool value) { updateSession_ = value; }
    bool updateSession() const { return updateSession_; }
    /// The rename store; the shared one unless set before show().
    void setStore(std::shared_ptr<KWRenameStore> store) { store_ = std::move(store); }
    const std::shared_ptr<KWRenameStore>& store() const { return store_; }

    // ---- Life cycle -------------------------------------------------------------------
    /// Builds and opens the sheet and starts reading captures. Once per panel.
    void show();
    bool canResume() const;
    void resume();
    /// "Cancel", and the end of a successful run.
    void close();

    // ---- The plan pipeline --------------------------------------------------------------
    void installPreparation(const KWRenamePreparation& preparation);
    /// Every control and correction reports here; schedules a plan 0.12 s later.
    void changed(Sender sender);
    /// Starts a plan request now.
    void refreshPreview();
    void applyPlan(std::shared_ptr<const KWRenamePlan> plan, const KWRenameSettings& settings);
    bool readSettings();
    void updateModePresentation();
    void modeChanged(int segment);
    void layoutStrips();
    /// Stops the kinetic scrolling of the ruler and of every lane.
    void stopStripMotion();
    std::vector<KWCapture> snapshotRecords() const;

    // ---- Commands -----------------------------------------------------------------------
    void applyGridTimes();
    /// "All file changes…".
    void showChanges();
    void performRename();
    void undoRename();
    void runTransaction(bool undo);

    // ---- Thumbnails ---------------------------------------------------------------------
    /// The thumbnail for lanes and the preview: the panel's cache, then the browser's
    /// memory; otherwise it is requested and nothing is answered yet.
    KWThumbnailImage imageForPath(const std::string& path);
    void requestImage(const std::string& path);
    std::size_t cachedImageCount() const { return images_.size(); }

    // ---- For the browser: a kept panel follows renames ---------------------------------
    /// Rewrites the kept state with `mapping` (old -> new) when any loaded path moved, and
    /// takes the capture store's current `revision`.
    void remapPaths(const nlohmann::json& mapping, std::uint64_t revision);
    const std::vector<std::string>& loadedPaths() const { return loadedPaths_; }
    const std::vector<KWCapture>& records() const { return records_; }
    std::uint64_t captureRevision() const { return captureRevision_; }
    void setCaptureRevision(std::uint64_t revision) { captureRevision_ = revision; }
    bool pathsNeedPlan() const { return pathsNeedPlan_; }
    void setPathsNeedPlan(bool value) { pathsNeedPlan_ = value; }

    // ---- State --------------------------------------------------------------------------
    const std::shared_ptr<const KWRenamePlan>& plan() const { return plan_; }
    const std::vector<KWCapture>& rows() const { return rows_; }
    const KWRenameSettings& settings() const { return settings_; }
    std::uint64_t generation() const { return generation_; }
    bool synchronizing() const { return synchronizing_; }
    bool loading() const { return loading_; }
    bool planning() const { return planning_; }
    bool performing() const { return performing_; }
    bool closed() const { return closed_; }
    bool discardOnClose() const { return discardOnClose_; }
    bool previewDirty() const { return previewDirty_; }
    bool orderSelectionActive() const { return orderSelectionActive_; }
    void setOrderSelectionActive(bool value) { orderSelectionActive_ = value; }
    double previewFraction() const { return previewFraction_; }
    void setPreviewFraction(double fraction) { previewFraction_ = fraction; }
    bool statusWarning() const { return statusWarning_; }

    /// The clock corrections and time-lane state of the "Time sync" task: the one copy, which
    /// the task changes and the plans read; kept across close and resume, remapped by renames.
    KWClockCorrections clock;
    KWTimeLaneState lanes;

    // ---- Views --------------------------------------------------------------------------
    QDialog* panel() const { return panel_; }
    QWidget* workspaceView() const { return workspace_; }
    KWSegmentedControl* modeSelector() const { return modeSelector_; }
    QLabel* modeHint() const { return modeHint_; }
    QWidget* settingsView() const { return settingsView_; }
    QWidget* photoOrderBox() const { return photoOrderBox_; }
    QWidget* fileNamesBox() const { return fileNamesBox_; }
    KWPopUpButton* sort() const { return sort_; }
    KWPopUpButton* format() const { return format_; }
    QLineEdit* prefix() const { return prefix_; }
    QLabel* prefixLabel() const { return prefixLabel_; }
    QLabel* nameExample() const { return nameExample_; }
    QLabel* numberingHint() const { return numberingHint_; }
    QLabel* heading() const { return heading_; }
    QLabel* status() const { return status_; }
    KWButton* undoButton() const { return undoButton_; }
    KWButton* changesButton() const { return changesButton_; }
    KWButton* gridTimesButton() const { return gridTimesButton_; }
    KWButton* closeButton() const { return closeButton_; }
    KWButton* renameButton() const { return rename_; }
    KWOrderPreview* orderPreview() const { return orderPreview_.get(); }
    KWOrderDivider* previewDivider() const { return previewDivider_; }
    /// The "Time sync" task (lanes, ruler, guide, correction header); made with the sheet.
    KWTimeSync* timeSync() const { return timeSync_.get(); }

private:
    friend class KWRenamePanelSync;

    void buildSheet();
    void buildTimeSync();
    void layoutTimeSync(int columnWidth, int top, int workspaceHeight);
    KWRenameControls controls() const;
    void setStatus(const std::string& text, bool warning);
    void updateUndoButton(bool afterFailure);
    // `skipped`: files the rename left under their names (KWRenameStore::skippedNames).
    void finishRun(bool undo, const std::optional<std::string>& error, const nlohmann::json& mapping,
                   std::size_t skipped = 0);
    bool storeBlocks() const;
    void cacheImage(const std::string& path, KWThumbnailImage image);
    void sizeSheet();

    KWRenamePanelHost* host_ = nullptr;
    std::optional<std::vector<std::string>> inputPaths_;
    bool updateSession_ = false;
    std::vector<std::string> loadedPaths_;

    std::shared_ptr<KWRenameStore> store_;
    KWRenameSettings settings_;
    std::vector<KWCapture> records_;
    std::shared_ptr<const KWRenamePlan> plan_;
    std::vector<KWCapture> rows_;
    std::uint64_t captureRevision_ = 0;
    std::uint64_t generation_ = 0;

    bool synchronizing_ = false;
    bool loading_ = false;
    bool planning_ = false;
    bool performing_ = false;
    bool closed_ = false;
    bool discardOnClose_ = false;
    bool pathsNeedPlan_ = false;
    bool previewDirty_ = false;
    bool orderSelectionActive_ = false;
    bool shown_ = false;
    bool statusWarning_ = false;
    double previewFraction_ = 0.6;

    // Thumbnails: path -> image (null: the photo has none), most recent first, at most 180.
    std::list<std::string> imageOrder_;
    std::unordered_map<std::string, std::pair<KWThumbnailImage, std::list<std::string>::iterator>> images_;
    std::set<std::string> loadingImages_;
    std::unique_ptr<kw::OperationQueue> imageQueue_;
    std::unique_ptr<kw::OperationQueue> planQueue_;

    QPointer<QDialog> panel_;
    QPointer<QTimer> planTimer_;
    QWidget* content_ = nullptr;
    QWidget* workspace_ = nullptr;
    QWidget* modeView_ = nullptr;
    KWSegmentedControl* modeSelector_ = nullptr;
    QLabel* modeHint_ = nullptr;
    QWidget* settingsView_ = nullptr;
    QWidget* photoOrderBox_ = nullptr;
    QWidget* fileNamesBox_ = nullptr;
    std::vector<QLabel*> sectionTitles_;
    std::vector<QLabel*> sectionHints_;
    QLabel* sortLabel_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QLabel* prefixLabel_ = nullptr;
    KWPopUpButton* sort_ = nullptr;
    KWPopUpButton* format_ = nullptr;
    QLineEdit* prefix_ = nullptr;
    QLabel* nameExample_ = nullptr;
    QLabel* numberingHint_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* intro_ = nullptr;
    QLabel* status_ = nullptr;
    KWButton* undoButton_ = nullptr;
    KWButton* changesButton_ = nullptr;
    KWButton* gridTimesButton_ = nullptr;
    KWButton* closeButton_ = nullptr;
    KWButton* rename_ = nullptr;
    std::unique_ptr<KWOrderPreview> orderPreview_;
    std::unique_ptr<KWRenamePanelSync> syncHost_;
    std::unique_ptr<KWTimeSync> timeSync_;
    KWOrderDivider* previewDivider_ = nullptr;

    // Results posted to the main queue check it, so they are dropped once the panel went.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
