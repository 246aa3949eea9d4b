#pragma once

// The export and batch commands of the application: the one batch queue that every
// browser's batch bar shares, and the "Export / Resize" sheet on the queue or on the
// grid's selection. The application reaches it through KWExportHost.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWOriginalsHost;
class KWResizePanel;
class QWidget;
struct KWBatchState;

namespace kw {
class Defaults;
}

/// What the export commands need of the application. Main thread only.
class KWExportHost {
public:
    virtual ~KWExportHost() = default;

    /// The main window the sheet attaches to; null before launch and once it closed.
    virtual QWidget* exportWindow() const = 0;
    /// The settings the export recipe is read from and saved to.
    virtual std::shared_ptr<kw::Defaults> exportDefaults() const = 0;
    /// Work that changes the files of a folder (a folder operation, a recovery, a paste, a
    /// copy, an export) is running or pending now: no export sheet opens.
    virtual bool folderFilesActive() const = 0;
    /// The originals questions asked before the first start; held weakly by the sheet.
    virtual std::shared_ptr<KWOriginalsHost> exportOriginalsHost() = 0;
    /// The grid's selected files in the browser attached to the window; nullopt without one.
    virtual std::optional<std::vector<std::string>> browserSelection() const = 0;
    /// Ends batch mode in the browser attached now, when it is still there at the call: the
    /// export made from the sheet opened now calls it once it saved every queued photo.
    /// Null without a browser.
    virtual std::function<void()> batchModeFinisher() = 0;
};

/// Owns the batch queue and the export sheet; made once by the application with its host,
/// which must outlive it. Main thread only.
class KWExportController final : public QObject {
    Q_OBJECT
public:
    explicit KWExportController(KWExportHost& host);
    ~KWExportController() override;

    /// The one batch queue, made on first use and lent to every browser, so that it survives
    /// a change of folder; a running export of it counts as file work.
    KWBatchState& batchState();
    /// The batch queue, or null before its first use.
    const std::shared_ptr<KWBatchState>& batchQueue() const { return batch_; }
    /// An export of the batch queue runs.
    bool exportRunning() const;

    /// "Export / Resize…": the export sheet on the batch queue while it holds photos, else on
    /// the browser's selection. Nothing (false) without a browser, while file work runs or
    /// while a sheet is up.
    bool beginResize();
    /// The export sheet on `inputs`, with `configure` applied to the panel before it shows
    /// (a preset, an override); false when it cannot open now.
    bool beginResizeOf(std::vector<std::string> inputs, const std::function<void(KWResizePanel&)>& configure);
    /// The open export sheet, else null.
    KWResizePanel* resizePanel() const;

private:
    KWExportHost& host_;
    std::shared_ptr<KWBatchState> batch_;
    QPointer<KWResizePanel> resizePanel_;
};
