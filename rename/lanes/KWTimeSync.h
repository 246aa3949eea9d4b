#pragma once

#include "rename/KWCapture.h"
#include "rename/KWClockCorrections.h"
#include "rename/KWRenameSettings.h"
#include "rename/KWTimeAxis.h"
#include "rename/lanes/KWCameraLane.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWButton;
class KWTimeGuide;
class KWTimeRuler;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollArea;
class QWidget;

namespace kw {
class OperationQueue;
}

/// Where the time lanes stand: the axis build, the user's place on it and a clock drag in
/// progress. One value, kept by the rename panel across close and resume, that the task
/// and the panel's plan pipeline both read and change.
struct KWTimeLaneState {
    /// Moves with every axis build started or dropped; a build that finds it moved is dropped.
    std::uint64_t axisGeneration = 0;
    /// Moves with every pan or zoom that the user made, so that a finished build keeps it.
    std::uint64_t navigationRevision = 0;
    /// The time under the guide, in seconds since 1970; NaN before the first axis.
    double viewTime = std::numeric_limits<double>::quiet_NaN();
    /// The camera being dragged, where the drag began (time, offset and x) while frozen.
    std::string correctionCamera;
    double correctionTime = 0;
    double correctionOffset = 0;
    double correctionX = 0;
    /// A clock drag is under way: the axis stands still and plans are provisional.
    bool axisFrozen = false;
    /// The axis no longer matches the corrections: the next refresh builds it again.
    bool axisDirty = false;
    /// A build runs on the axis queue.
    bool axisPreparing = false;
    /// The next finished build fits every photo into the view.
    bool fitWhenReady = false;
    bool compressGaps = true;

    /// The sheet closes: a drag ends without committing and a build under way is dropped;
    /// either leaves the axis to be built again on resume.
    void close();
};

/// What the time sync task needs of the rename panel that holds it. Main thread.
class KWTimeSyncHost {
public:
    virtual ~KWTimeSyncHost() = default;
    /// The clock corrections of the session and the lanes' state: the panel keeps them (its
    /// plans read them) and the task changes them. Both outlive the task.
    virtual KWClockCorrections& timeSyncCorrections() = 0;
    virtual KWTimeLaneState& timeSyncLanes() = 0;
    /// The panel's own copies of the captures; the task changes their camera, camera name,
    /// wall time and capture-time text (never the files).
    virtual std::vector<KWCapture>& timeSyncRecords() = 0;
    /// The settings the panel plans with; the task writes their offsets.
    virtual KWRenameSettings& timeSyncSettings() = 0;
    /// Captures are being read, a rename or undo runs, or the sheet is closed.
    virtual bool timeSyncLoading() const = 0;
    virtual bool timeSyncPerforming() const = 0;
    virtual bool timeSyncClosed() const = 0;
    /// A correction changed: plan again (a live preview while a drag is under way).
    virtual void timeSyncChanged() = 0;
    /// A typed correction is invalid: no plan may be made or shown, the rename button is
    /// disabled and the status line shows `status`.
    virtual void timeSyncBlockPlanning(const QString& status) = 0;
    /// A clock drag began or ended (see KWTimeSync::axisFrozen()).
    virtual void timeSyncFrozenChanged() = 0;
    /// A thumbnail of the file, or null while none is ready.
    virtual std::shared_ptr<const QImage> timeSyncImage(const std::string& path) = 0;
    /// The order preview follows or selects a photo.
    virtual void timeSyncFollowPath(const std::string& path) = 0;
    virtual void timeSyncSelectPath(const std::string& path) = 0;
    /// The order preview's selected path when the last photo selection was made there;
    /// empty otherwise (a selection in a lane clears it).
    virtual std::string timeSyncOrderSelection() = 0;
    virtual void timeSyncLaneSelectionMade() = 0;
    /// The window alerts of the task are attached to.
    virtual QWidget* timeSyncWindow() = 0;
    /// The task selector may be used (no drag, no run).
    virtual void timeSyncSetTaskSelectorEnabled(bool enabled) = 0;
};

/// The "Time sync" task of the rename panel: one lane per camera on the shared,
/// gap-compressed time axis, the ruler, the guide, the camera rows with their menus and
/// the clock-correction header. It holds the clock corrections of the session, fills the
/// lanes from the panel's records, builds the axis in the background without losing the
/// user's place, and answers every lane's navigation and correction.
///
/// Threads: main thread; the axis is built on a queue of its own.
class KWTimeSync : public QObject, public KWCameraLaneDelegate {
    Q_OBJECT

public:
    /// One camera's row.
    struct Row {
        QPointer<QWidget> view;
        KWCameraLane* lane = nullptr;
        QLabel* title = nullptr;
        QLabel* offset = nullptr;
        KWButton* actions = nullptr;
        /// The time-settings key the lane was last filled with; nothing forces a refill.
        std::optional<std::string> timeSettings;
    };

    explicit KWTimeSync(KWTimeSyncHost& host, QObject* parent = nullptr);
    ~KWTimeSync() override;

    /// The clock-correction header (100 high) and the sync area; the panel places them.
    QWidget* header() const { return header_; }
    QWidget* area() const { return area_; }

    KWClockCorrections& corrections() { return corrections_; }
    const KWTimeLaneState& laneState() const { return lanes_; }
    const std::shared_ptr<KWTimeAxis>& timeAxis() const { return axis_; }
    double viewTime() const { return lanes_.viewTime; }
    bool axisFrozen() const { return lanes_.axisFrozen; }
    bool axisDirty() const { return lanes_.axisDirty; }
    bool axisPreparing() const { return lanes_.axisPreparing; }
    std::uint64_t navigationRevision() const { return lanes_.navigationRevision; }
    const std::map<std::string, Row>& cameraRows() const { return rows_; }
    KWCameraLane* laneForCamera(const std::string& camera) const;
    KWTimeRuler* ruler() const { return ruler_; }
    KWTimeGuide* guide() const { return guide_; }
    QLineEdit* guideLabel() const { return guideLabel_; }
    QLabel* syncTitle() const { return syncTitle_; }
    QLabel* syncStatus() const { return syncStatus_; }
    KWButton* resetButton() const { return resetClock_; }
    KWButton* fitButton() const { return fitButton_; }
    QScrollArea* cameraScroll() const { return cameraScroll_; }
    /// The camera menu last opened from a row (null before).
    QMenu* cameraMenu() const;

    /// The captures arrived: remembers their cameras, builds the rows and asks for a fit.
    void installRecords();
    /// Every lane is filled again from the records at the next refresh (their paths changed).
    void refillLanes();
    /// Rebuilds camera keys, cameras, the reference and the rows.
    void updateCameraMenus();
    /// Applies offsets and manual times to the records and lanes; rebuilds the axis when needed.
    void refreshStrips();
    void rebuildTimeAxis(double time, double x);
    void updateTimelineDisplay();
    void fitTimeline();
    void alignCameraView();
    void compressionChanged();
    void stopStripMotion();
    /// Lays out the header (column width) and the sync area (its own size).
    void layoutHeader(int width);
    void layoutArea();

    void matchSelected();
    void resetClock();
    /// The "•••" button of a camera's row: makes it active and opens its menu.
    void cameraActions(const std::string& camera);
    /// A camera-menu item by its tag (0-5).
    void cameraAction(int tag);
    void assignSelectedToGroup(const QString& name);
    void splitChanged();
    /// Gives the record at `path` the displayed time `date`.
    void assignManualDate(double date, const std::string& path);
    /// Opens the alert that asks for a manual capture time of the record at `path`.
    void askManualTime(const std::string& path);
    /// Opens the alert that asks for a camera name for the selected photo.
    void askCameraName();
    /// The text typed into the correction field (also its edits).
    void correctionTextChanged(const QString& text);
    /// The sheet closes: a drag in progress ends without committing, builds are dropped.
    void closing();
    /// The sheet opened again: refreshes the lanes when the axis is dirty.
    void resuming();
    /// A thumbnail of `path` arrived: every lane redraws and its open photo list reloads the row.
    void imageArrived(const std::string& path);
    /// Status text of the sync area.
    void setSyncStatus(const QString& text);
    /// The sync status last set.
    QString syncStatusText() const;

    // KWCameraLaneDelegate
    std::shared_ptr<const QImage> laneImageForPath(KWCameraLane* lane, const std::string& path) override;
    void lanePanBy(KWCameraLane* lane, double delta) override;
    void laneZoomBy(KWCameraLane* lane, double magnification, double anchorX) override;
    void laneZoomFrom(KWCameraLane* lane, double firstTime, double lastTime) override;
    void laneSelected(KWCameraLane* lane) override;
    void laneWillNavigate(KWCameraLane* lane) override;
    void laneBeginCorrection(KWCameraLane* lane) override;
    void laneCorrectBy(KWCameraLane* lane, double distance) override;
    void laneEndCorrection(KWCameraLane* lane) override;
    void laneMatch(KWCameraLane* lane) override;
    void laneAssignTime(KWCameraLane* lane, const KWCapture& record) override;

    /// The axis queue (tests wait on it).
    kw::OperationQueue& axisQueue();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshHeader();
    void endTextEditing();
    std::string headerCamera() const;
    std::vector<KWCameraLane*> lanes() const;
    const KWCapture* selectedRecord(const std::string& camera) const;
    KWCapture* recordForPath(const std::string& path);
    double rulerCentre() const;
    double rulerWidth() const;
    bool isManualAt(const KWCameraLane& lane, std::int64_t index) const;
    void updateInvalidState();

    KWTimeSyncHost& host_;
    KWClockCorrections& corrections_;  // the host's
    KWTimeLaneState& lanes_;           // the host's
    std::map<std::string, Row> rows_;
    std::shared_ptr<KWTimeAxis> axis_;
    std::unique_ptr<kw::OperationQueue> axisQueue_;
    bool editing_ = false;

    QPointer<QWidget> header_;
    QLabel* syncTitle_ = nullptr;
    QLineEdit* guideLabel_ = nullptr;
    KWButton* resetClock_ = nullptr;
    QLabel* syncHint_ = nullptr;
    QPointer<QWidget> area_;
    KWButton* fitButton_ = nullptr;
    QLabel* navigationHint_ = nullptr;
    QLabel* syncStatus_ = nullptr;
    KWTimeRuler* ruler_ = nullptr;
    QScrollArea* cameraScroll_ = nullptr;
    QWidget* cameraDocument_ = nullptr;
    KWTimeGuide* guide_ = nullptr;
    QPointer<QMenu> cameraMenu_;
};
