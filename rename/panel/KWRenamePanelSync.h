#pragma once

#include "rename/lanes/KWTimeSync.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class KWRenamePanel;

/// The rename panel as the host of its "Time sync" task: it lends the task its records,
/// settings, clock corrections and lane state, plan pipeline, thumbnails, order preview and
/// window. Main thread.
class KWRenamePanelSync : public KWTimeSyncHost {
public:
    explicit KWRenamePanelSync(KWRenamePanel& panel) : panel_(panel) {}

    /// Rewrites the stored paths of the clock corrections (base cameras, groups, manual
    /// times, matches) with `mapping` (old -> new); the lanes fill again.
    void remap(const nlohmann::json& mapping);

    KWClockCorrections& timeSyncCorrections() override;
    KWTimeLaneState& timeSyncLanes() override;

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
