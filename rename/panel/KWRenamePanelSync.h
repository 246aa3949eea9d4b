#pragma once

#include "rename/lanes/KWTimeSync.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class KWRenamePanel;

/// The rename panel as the host of its "Time sync" task: it lends the task its records,
/// settings, plan pipeline, thumbnails, order preview and window, and keeps the panel's
/// plain clock and lane state in step with the task after every change. Main thread.
class KWRenamePanelSync : public KWTimeSyncHost {
public:
    explicit KWRenamePanelSync(KWRenamePanel& panel) : panel_(panel) {}

    /// Copies the task's offsets, invalid state, cameras and drag state into the panel's
    /// `clock` and `lanes`, which its plan pipeline and presentation read.
    void mirror();
    /// Rewrites the task's stored paths (base cameras, groups, manual times, matches) with
    /// `mapping` (old -> new).
    void remap(const nlohmann::json& mapping);

    std::vector<KWCapture>& timeSyncRecords() override;
    KWRenameSettings& timeSyncSettings() override;
    bool timeSyncLoading() const override;
    bool timeSyncPerforming() const override;
    bool timeSyncClosed() const override;
    void timeSyncChanged() override;
    void timeSyncBlockPlanning(const QString& status) override;
    void timeSyncFrozenChanged() override;
    std::shared_ptr<const QImage> timeSyncImage(const std::string& path) override;
    void timeSyncFollowPath(const std::string& path) override;
    void timeSyncSelectPath(const std::string& path) override;
    std::string timeSyncOrderSelection() override;
    void timeSyncLaneSelectionMade() override;
    QWidget* timeSyncWindow() override;
    void timeSyncSetTaskSelectorEnabled(bool enabled) override;

private:
    KWRenamePanel& panel_;
};
