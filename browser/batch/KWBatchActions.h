#pragma once

// The browser's batch operations: batch mode on and off, adding photos to the queue,
// the export sheet for the queue, cancelling the export and listing its errors, and
// updateBatchUI, which keeps the batch bar, the header's batch
// buttons, the hint and the bar's status line in step with the queue, the export, the
// rename store and the file clipboard. One per browser; the controller makes it with its
// one batch queue. Main thread only.

#include "browser/KWBrowserBatch.h"
#include "browser/batch/KWBatchRules.h"
#include "browser/batch/KWBatchTray.h"
#include "ui/KWControls.h"

#include <QLabel>

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KWBatchScrollView;
class KWBatchTray;
class KWButton;
class KWThumbnailBrowser;
class QLabel;
struct KWBatchState;

class KWBatchActions final : public KWBrowserBatch, public std::enable_shared_from_this<KWBatchActions> {
public:
    KWBatchActions(std::weak_ptr<KWThumbnailBrowser> browser, std::shared_ptr<KWBatchState> batch);
    ~KWBatchActions() override;
    KWBatchActions(const KWBatchActions&) = delete;
    KWBatchActions& operator=(const KWBatchActions&) = delete;

    /// Makes the batch part of `browser` with the shared queue `batch` and lends it.
    static std::shared_ptr<KWBatchActions> install(const std::shared_ptr<KWThumbnailBrowser>& browser,
                                                   std::shared_ptr<KWBatchState> batch);

    // KWBrowserBatch.
    QWidget* createBar() override;
    void update() override;
    bool visible() const override;
    void thumbnailChanged(const std::string& path) override;
    void toggle() override;

    std::shared_ptr<KWThumbnailBrowser> browser() const { return browser_.lock(); }
    KWBatchState& state() const { return *batch_; }
    /// An export of the queue runs.
    bool jobRunning() const;
    /// A journalled rename runs.
    bool renaming() const;
    /// The controller offers the rename sheet.
    bool offersRename() const;

    /// Batch mode off after a fully saved export or a rename; the queue stays.
    void finishBatchMode();
    /// Appends the photos of the browsed listing that are not queued yet.
    void addBatchPaths(const std::vector<std::string>& paths);
    /// "Add selected": the grid's selection, in listing order.
    void addSelected();
    /// "Export / Resize…" through the controller.
    void beginResize();
    /// "Cancel": cancels the running export.
    void stopResize();
    /// "Errors…": the export's errors as a sheet.
    void showBatchErrors();

    // The bar's parts; null before createBar().
    QWidget* bar() const { return bar_.data(); }
    KWButton* addButton() const { return addButton_.data(); }
    KWButton* stopButton() const { return stopButton_.data(); }
    KWButton* detailsButton() const { return detailsButton_.data(); }
    QLabel* titleLabel() const { return title_.data(); }
    QLabel* statusLabel() const { return status_.data(); }
    KWBatchTray* tray() const { return tray_.data(); }
    KWBatchScrollView* scrollView() const { return scroll_.data(); }

    /// The facts of updateBatchUI as they are now.
    KWBatchFacts facts() const;

private:
    std::weak_ptr<KWThumbnailBrowser> browser_;
    std::shared_ptr<KWBatchState> batch_;
    QPointer<QWidget> bar_;
    QPointer<KWButton> addButton_;
    QPointer<KWButton> stopButton_;
    QPointer<KWButton> detailsButton_;
    QPointer<QLabel> title_;
    QPointer<QLabel> status_;
    QPointer<KWBatchTray> tray_;
    QPointer<KWBatchScrollView> scroll_;
    bool layoutReady_ = false;
    bool lastVisible_ = false;
    std::size_t lastCount_ = 0;
    std::string lastHint_;
};
