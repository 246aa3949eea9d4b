/*
 * Joins the rename panel and its time sync task from both sides. The host methods hand out
 * references into the panel's own state or forward a call to its widgets, so the task and the
 * panel work on the same records, settings, corrections and lanes. Changes the task makes through
 * those references show in the panel at once, and timeSyncChanged then tells the panel about them.
 * The panel's methods at the end create the host and the task, place the task's two widgets and
 * stop its motion.
 */
#include "rename/panel/KWRenamePanelSync.h"

#include "rename/lanes/KWTimeRuler.h"
#include "rename/panel/KWOrderPreview.h"
#include "rename/panel/KWRenamePanel.h"
#include "ui/KWControls.h"

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace {

// A path that the mapping lacks, or maps to something other than a string, comes back unchanged.
// With {"/a": "/b"}, "/a" gives "/b" and "/c" stays "/c".
std::string remapped(const std::string& path, const nlohmann::json& mapping) {
    const auto found = mapping.find(path);
    return found != mapping.end() && found->is_string() ? found->get<std::string>() : path;
}

// Builds a new map because map keys cannot be edited in place. Lookups use the old keys, so a swap
// of two names works in one pass. If two old keys end up the same, the later one in key order
// wins.
template <typename Value, typename Rewrite>
std::map<std::string, Value> remappedKeys(const std::map<std::string, Value>& values, const nlohmann::json& mapping,
                                          Rewrite rewrite) {
    std::map<std::string, Value> result;
    for (const auto& [key, value] : values) result[remapped(key, mapping)] = rewrite(value);
    return result;
}

}  // namespace

void KWRenamePanelSync::remap(const nlohmann::json& mapping) {
    if (!mapping.is_object()) return;
    KWClockCorrections& corrections = panel_.clock;
    const auto same = [](const auto& value) { return value; };
    corrections.baseCameras = remappedKeys(corrections.baseCameras, mapping, same);
    corrections.manualGroups = remappedKeys(corrections.manualGroups, mapping, same);
    corrections.manualTimes = remappedKeys(corrections.manualTimes, mapping, same);
    // The values of this map are paths too, so both ends of a match are rewritten along with its
    // key.
    corrections.matchPairs = remappedKeys(corrections.matchPairs, mapping, [&](const std::pair<std::string, std::string>& pair) {
        return std::make_pair(remapped(pair.first, mapping), remapped(pair.second, mapping));
    });
    if (panel_.timeSync_) panel_.timeSync_->refillLanes();
}

KWClockCorrections& KWRenamePanelSync::timeSyncCorrections() {
    return panel_.clock;
}

KWTimeLaneState& KWRenamePanelSync::timeSyncLanes() {
    return panel_.lanes;
}

std::vector<KWCapture>& KWRenamePanelSync::timeSyncRecords() {
    return panel_.records_;
}

KWRenameSettings& KWRenamePanelSync::timeSyncSettings() {
    return panel_.settings_;
}

bool KWRenamePanelSync::timeSyncLoading() const {
    return panel_.loading_;
}

bool KWRenamePanelSync::timeSyncPerforming() const {
    return panel_.performing_;
}

bool KWRenamePanelSync::timeSyncClosed() const {
    return panel_.closed_;
}

void KWRenamePanelSync::timeSyncChanged() {
    panel_.changed(KWRenamePanel::Sender::none);
}

void KWRenamePanelSync::timeSyncBlockPlanning(const QString& status) {
    if (panel_.rename_) panel_.rename_->setEnabled(false);
    panel_.planning_ = false;
    if (panel_.planQueue_) panel_.planQueue_->cancelAllOperations();
    if (panel_.planTimer_) panel_.planTimer_->stop();
    // Moves the count on, so a value taken before this call no longer equals it.
    ++panel_.generation_;
    panel_.setStatus(status.toStdString(), true);
}

void KWRenamePanelSync::timeSyncFrozenChanged() {
    if (panel_.lanes.axisFrozen && panel_.rename_) panel_.rename_->setEnabled(false);
    panel_.updateModePresentation();
}

std::shared_ptr<const QImage> KWRenamePanelSync::timeSyncImage(const std::string& path) {
    return panel_.imageForPath(path);
}

void KWRenamePanelSync::timeSyncFollowPath(const std::string& path) {
    if (panel_.orderPreview_) panel_.orderPreview_->followPath(path);
}

void KWRenamePanelSync::timeSyncSelectPath(const std::string& path) {
    if (panel_.orderPreview_) panel_.orderPreview_->selectPath(path);
}

// An empty result means that there is no order selection to follow. With several files selected,
// the first one stands for them.
std::string KWRenamePanelSync::timeSyncOrderSelection() {
    if (!panel_.orderSelectionActive_ || !panel_.orderPreview_) return {};
    const std::vector<std::string> selected = panel_.orderPreview_->selectedFilePaths();
    return selected.empty() ? std::string() : selected.front();
}

void KWRenamePanelSync::timeSyncLaneSelectionMade() {
    panel_.orderSelectionActive_ = false;
}

QWidget* KWRenamePanelSync::timeSyncWindow() {
    return panel_.panel_;
}

void KWRenamePanelSync::timeSyncSetTaskSelectorEnabled(bool enabled) {
    if (panel_.modeSelector_) panel_.modeSelector_->setEnabled(enabled);
}

// The panel's side of the task: built with the sheet, laid out in its column, and told of
// closing, resuming and motion.

void KWRenamePanel::buildTimeSync() {
    // The host comes first because the task is constructed on a reference to it.
    syncHost_ = std::make_unique<KWRenamePanelSync>(*this);
    timeSync_ = std::make_unique<KWTimeSync>(*syncHost_);
    timeSync_->header()->setParent(workspace_);
    timeSync_->area()->setParent(workspace_);
    timeSync_->header()->hide();
    timeSync_->area()->hide();
}

// With a column of 300, a top of 40 and a height of 600, the header gets 292 x 100 at (8, 40) and
// the area 300 x 460 at (0, 140). The lower bound of 1 keeps sizes positive in a tiny workspace.
void KWRenamePanel::layoutTimeSync(int columnWidth, int top, int workspaceHeight) {
    if (!timeSync_) return;
    const bool shown = synchronizing_ && !performing_;
    QWidget* header = timeSync_->header();
    QWidget* area = timeSync_->area();
    header->setGeometry(8, top, std::max(columnWidth - 8, 1), 100);
    area->setGeometry(0, top + 100, std::max(columnWidth, 1), std::max(workspaceHeight - top - 100, 1));
    header->setVisible(shown);
    area->setVisible(shown);
    // Runs after setGeometry, so it reads the new width.
    timeSync_->layoutHeader(header->width());
    timeSync_->layoutArea();
}

void KWRenamePanel::stopStripMotion() {
    if (timeSync_) timeSync_->stopStripMotion();
}
