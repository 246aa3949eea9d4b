/*
 * Keeps one strip of photos per camera on a shared time axis and lets the user shift each camera's
 * clock or give a photo a manual time. Host records are grouped into rows by updateCameraMenus,
 * refreshStrips fills the lanes and applies the offsets, rebuildTimeAxis computes a new axis on a
 * queue, and updateTimelineDisplay hands axis, view time and offsets to the lanes and ruler. The
 * view time is shared, so panning or zooming one strip moves them together. While a correction is
 * dragged the axis is frozen, and the rebuild waits for the release. A generation counter discards
 * outdated axis results, and a navigation counter tells a finished build that the view has moved
 * meanwhile.
 */
#include "rename/lanes/KWTimeSync.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/lanes/KWFrameList.h"
#include "rename/lanes/KWLaneText.h"
#include "rename/lanes/KWTimeRuler.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace {

constexpr char kManualFormat[] = "yyyy-MM-dd HH:mm:ss.SSS";

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

// Moves the hue on by about 0.618 of the colour circle per row and keeps the fraction, so
// neighbouring rows differ clearly: rows 0, 1 and 2 get about 0.56, 0.18 and 0.80.
QColor accentForRow(std::size_t index) {
    double hue = 0.56 + static_cast<double>(index) * 0.61803398875;
    hue -= std::floor(hue);
    return QColor::fromHsvF(static_cast<float>(hue), 0.65f, 0.95f, 1.0f);
}

/// A window-modal alert with a text field under its texts; `done` gets the text on
/// "Assign".
void beginTextAlert(QWidget* window, const QString& message, const QString& informative, QSize fieldSize,
                    const QString& placeholder, const QString& text, std::function<void(QString)> done) {
    auto* dialog = new QDialog(window);
    dialog->setObjectName(QStringLiteral("timeSyncAlert"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(message, dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* info = new QLabel(informative, dialog);
    info->setWordWrap(true);
    layout->addWidget(info);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("alertField"));
    field->setFixedSize(fieldSize);
    field->setPlaceholderText(placeholder);
    field->setText(text);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* assign = buttons->addButton(QStringLiteral("Assign"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    assign->setDefault(true);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The field belongs to the dialog, so its text is read here, while the dialog still exists.
    // Cancel or closing the dialog leaves `done` uncalled.
    auto completion = [field, done = std::move(done)](int response) {
        if (response == QDialog::Accepted) done(field->text());
    };
    // Without a window, or when the sheet cannot begin, the dialog opens by itself with the same
    // completion. open() returns at once, so callers must not expect an answer when beginTextAlert
    // returns.
    if (!window || !KWBeginSheet(window, dialog, completion)) {
        QObject::connect(dialog, &QDialog::finished, dialog, completion);
        dialog->open();
    }
}

}  // namespace

KWTimeSync::KWTimeSync(KWTimeSyncHost& host, QObject* parent)
    : QObject(parent), host_(host), corrections_(host.timeSyncCorrections()), lanes_(host.timeSyncLanes()) {
    // The header and the area start without a parent, which is why the destructor deletes them
    // itself if they still exist.
    header_ = new QWidget;
    header_->setObjectName(QStringLiteral("syncIntro"));
    syncTitle_ = new QLabel(QStringLiteral("Camera clock correction"), header_);
    syncTitle_->setFont(KWSystemFont(13, QFont::Bold));
    guideLabel_ = new QLineEdit(QStringLiteral("+00:00:00.000"), header_);
    guideLabel_->setObjectName(QStringLiteral("guideLabel"));
    guideLabel_->setFont(KWSystemFont(32, QFont::DemiBold));
    guideLabel_->setAccessibleName(QStringLiteral("Camera clock correction"));
    guideLabel_->setToolTip(
        QStringLiteral("Edit \u00B1HH:MM:SS.SSS or drag this camera\u2019s strip. Originals are unchanged."));
    guideLabel_->setFrame(false);
    guideLabel_->installEventFilter(this);
    // textEdited fires for typing only, not for setText, so the text written by refreshHeader does
    // not come back as a new correction.
    connect(guideLabel_, &QLineEdit::textEdited, this, [this](const QString& text) { correctionTextChanged(text); });
    resetClock_ = new KWButton(QStringLiteral("Reset"), header_);
    resetClock_->setObjectName(QStringLiteral("resetClock"));
    connect(resetClock_, &QPushButton::clicked, this, [this] { resetClock(); });
    syncHint_ = new QLabel(QStringLiteral("Select a camera; drag its photos or enter a correction above."), header_);
    syncHint_->setFont(KWSystemFont(11));
    header_->installEventFilter(this);

    area_ = new QWidget;
    area_->setObjectName(QStringLiteral("syncContent"));
    fitButton_ = new KWButton(QStringLiteral("Fit all"), area_);
    fitButton_->setObjectName(QStringLiteral("fitButton"));
    connect(fitButton_, &QPushButton::clicked, this, [this] { fitTimeline(); });
    navigationHint_ = new QLabel(QStringLiteral("Scroll to browse \u00B7 Pinch / Ctrl scroll to zoom"), area_);
    navigationHint_->setFont(KWSystemFont(11));
    navigationHint_->setWordWrap(true);
    syncStatus_ = new QLabel(QStringLiteral("Preparing time axis\u2026"), area_);
    syncStatus_->setObjectName(QStringLiteral("syncStatus"));
    syncStatus_->setFont(KWSystemFont(11));
    ruler_ = new KWTimeRuler(area_);
    // The ruler reports to the same delegate as the camera lanes, so dragging and pinching on it
    // run through the same pan and zoom methods.
    ruler_->setDelegate(this);
    cameraScroll_ = new QScrollArea(area_);
    cameraScroll_->setFrameShape(QFrame::NoFrame);
    cameraScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cameraScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutArea sizes the document itself, because the rows need a fixed height and a width that
    // leaves room for the scroll bar.
    cameraScroll_->setWidgetResizable(false);
    cameraScroll_->viewport()->setAutoFillBackground(false);
    cameraDocument_ = new QWidget;
    cameraScroll_->setWidget(cameraDocument_);
    guide_ = new KWTimeGuide(area_);
    area_->installEventFilter(this);
}

KWTimeSync::~KWTimeSync() {
    // Pending builds are cancelled and the queue is released before the widgets and the remaining
    // members go.
    if (axisQueue_) axisQueue_->cancelAllOperations();
    axisQueue_.reset();
    // The views may outlive this object's filters only if they are taken off first.
    if (header_) {
        guideLabel_->removeEventFilter(this);
        header_->removeEventFilter(this);
        delete header_;
    }
    // The rows, the ruler, the scroll area and the guide are children below this widget, so
    // deleting it removes them too.
    if (area_) {
        area_->removeEventFilter(this);
        delete area_;
    }
}

QMenu* KWTimeSync::cameraMenu() const {
    return cameraMenu_;
}

// Created at the first build, so other code must test the pointer instead of calling this when it
// only wants to cancel work.
kw::OperationQueue& KWTimeSync::axisQueue() {
    if (!axisQueue_) {
        axisQueue_ = std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "rename.axis");
    }
    return *axisQueue_;
}

// Lays out both containers when they are resized and tracks the focus of the correction field. The
// event is always passed on to the base class, so the widgets still handle it themselves.
bool KWTimeSync::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_ && event->type() == QEvent::Resize) {
        layoutArea();
    } else if (watched == header_ && event->type() == QEvent::Resize) {
        layoutHeader(header_->width());
    } else if (watched == guideLabel_ && event->type() == QEvent::FocusIn) {
        // While this is set, refreshHeader leaves the field's text alone; otherwise each refresh
        // would overwrite what is being typed.
        editing_ = true;
        stopStripMotion();
        if (const KWCapture* selected = selectedRecord(corrections_.activeCamera)) host_.timeSyncFollowPath(selected->path);
    } else if (watched == guideLabel_ && event->type() == QEvent::FocusOut) {
        editing_ = false;
        refreshHeader();
    }
    return QObject::eventFilter(watched, event);
}

KWCameraLane* KWTimeSync::laneForCamera(const std::string& camera) const {
    const auto found = rows_.find(camera);
    return found == rows_.end() ? nullptr : found->second.lane;
}

// Follows the order of corrections_.cameras and leaves out cameras that have no row yet, so
// callers never meet a null lane.
std::vector<KWCameraLane*> KWTimeSync::lanes() const {
    std::vector<KWCameraLane*> all;
    for (const std::string& camera : corrections_.cameras) {
        if (KWCameraLane* lane = laneForCamera(camera)) all.push_back(lane);
    }
    return all;
}

// Points into the lane's own copy of the records. The pointer is good only until refreshStrips
// refills that lane, and changes must go to the host's record found by recordForPath.
const KWCapture* KWTimeSync::selectedRecord(const std::string& camera) const {
    const KWCameraLane* lane = laneForCamera(camera);
    if (!lane) return nullptr;
    const std::int64_t index = lane->selectedIndex();
    if (index < 0 || index >= static_cast<std::int64_t>(lane->records().size())) return nullptr;
    return &lane->records()[static_cast<std::size_t>(index)];
}

// Searches the host's records one by one and returns the first with this path. The pointer refers
// into the host's vector, so it must not be kept while that vector can change.
KWCapture* KWTimeSync::recordForPath(const std::string& path) {
    for (KWCapture& record : host_.timeSyncRecords()) {
        if (record.path == path) return &record;
    }
    return nullptr;
}

double KWTimeSync::rulerWidth() const {
    return ruler_->width();
}

double KWTimeSync::rulerCentre() const {
    return ruler_->width() / 2.0;
}

// An index outside the records counts as not manual, so a drag that grabbed no photo (-1) passes
// the check in laneBeginCorrection.
bool KWTimeSync::isManualAt(const KWCameraLane& lane, std::int64_t index) const {
    if (index < 0 || index >= static_cast<std::int64_t>(lane.records().size())) return false;
    return corrections_.isManual(lane.records()[static_cast<std::size_t>(index)]);
}

void KWTimeSync::updateInvalidState() {
    // The header shows the state; the panel reads corrections().invalidOffset() when it plans.
    refreshHeader();
}

void KWTimeSync::imageArrived(const std::string& path) {
    for (KWCameraLane* lane : lanes()) {
        lane->update();
        lane->refreshImageAtPath(path);
    }
}

void KWTimeSync::setSyncStatus(const QString& text) {
    syncStatus_->setText(text);
}

QString KWTimeSync::syncStatusText() const {
    return syncStatus_->text();
}

// The strips share one view time, so a strip still scrolling by itself would move the view again
// after the caller has set it.
void KWTimeSync::stopStripMotion() {
    ruler_->stopScrolling();
    for (KWCameraLane* lane : lanes()) lane->stopScrolling();
}

void KWTimeSync::endTextEditing() {
    // Losing the focus runs through eventFilter, which refreshes the header; the flag is cleared
    // below as well for the case where the field had no focus.
    if (guideLabel_->hasFocus()) guideLabel_->clearFocus();
    editing_ = false;
}

void KWTimeSync::installRecords() {
    // Comes before updateCameraMenus, which runs assignCameras over the same records.
    corrections_.recordBaseCameras(host_.timeSyncRecords());
    updateCameraMenus();
    // On the first load there is no axis yet, so this only sets fitWhenReady and the finished
    // build does the fitting.
    fitTimeline();
}

// Only marks the rows and the axis as outdated. The lanes keep their present contents until
// refreshStrips runs next.
void KWTimeSync::refillLanes() {
    for (auto& [camera, row] : rows_) row.timeSettings.reset();
    lanes_.axisDirty = true;
}

// Rebuilds all rows from the cameras the records are assigned to now. The new lanes start empty,
// so refreshStrips fills each of them and selects its first photo; earlier selections are not
// carried over.
void KWTimeSync::updateCameraMenus() {
    stopStripMotion();
    std::vector<KWCapture>& records = host_.timeSyncRecords();
    corrections_.assignCameras(records);
    for (auto& [camera, row] : rows_) {
        // Deletion waits for the event loop because this can run from an action of the menu that
        // hangs on a row's button; deleting the row at once would destroy the menu during its own
        // signal. Hiding it keeps the old row from showing until then.
        if (row.view) row.view->deleteLater();
        if (row.view) row.view->hide();
    }
    rows_.clear();
    for (std::size_t i = 0; i < corrections_.cameras.size(); ++i) {
        const std::string& camera = corrections_.cameras[i];
        Row row;
        row.view = new QWidget(cameraDocument_);
        row.lane = new KWCameraLane(row.view);
        row.lane->resize(1000, 140);
        row.lane->setCamera(camera);
        row.lane->setDelegate(this);
        row.lane->setCorrectsOnDrag(true);
        row.lane->setCompact(true);
        row.lane->setToolTip(QStringLiteral(
            "Drag left or right to change this camera\u2019s time correction. Scroll to browse all cameras."));
        row.lane->setAccent(accentForRow(i));
        const std::string name = KWCameraDisplayName(records, camera, "Unknown camera");
        row.title = new QLabel(QString::fromStdString(name), row.view);
        row.title->setFont(KWSystemFont(12));
        setTextColour(row.title, row.lane->accent());
        row.offset = new QLabel(QStringLiteral("+00:00:00"), row.view);
        row.offset->setFont(KWSystemFont(11));
        row.offset->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row.actions = new KWButton(QStringLiteral("\u2022\u2022\u2022"), row.view);
        row.actions->setObjectName(QString::fromStdString(camera));
        // The camera name is captured by copy, as the list it comes from can change while the
        // button lives.
        connect(row.actions, &QPushButton::clicked, this, [this, camera] { cameraActions(camera); });
        rows_[camera] = row;
    }
    lanes_.axisDirty = true;
    // The layout gives the ruler its width before refreshStrips uses the ruler's centre for the
    // axis build.
    layoutArea();
    cameraScroll_->verticalScrollBar()->setValue(0);
    refreshStrips();
    setSyncStatus(QStringLiteral("Drag a strip: adjust its clock \u00B7 Scroll / drag the ruler: browse"));
}

// Brings the lanes in line with the records, settings and corrections, and starts an axis build if
// one is due. It is cheap enough in structure to call after any change: a lane is refilled only
// when its stored key is missing or differs from the current settings, while offsets and titles
// are updated for each camera.
void KWTimeSync::refreshStrips() {
    KWRenameSettings& settings = host_.timeSyncSettings();
    corrections_.applyOffsets(settings);
    std::vector<KWCapture>& records = host_.timeSyncRecords();
    // Cameras whose manual times were applied get their key cleared, because the settings key
    // alone would not show that their records changed.
    for (const std::string& camera : corrections_.applyManualTimes(records, settings)) {
        if (auto found = rows_.find(camera); found != rows_.end()) found->second.timeSettings.reset();
    }
    // Taken after the offsets and manual times have been applied, so it describes the settings the
    // lanes are about to be filled with.
    const std::string key = KWTimeSettingsKey(settings);
    for (auto& [camera, row] : rows_) {
        if (row.timeSettings == key) continue;
        KWCameraLane& lane = *row.lane;
        // The selection is remembered by path because a refill can reorder the photos: one
        // selected at index 4 may come back at index 2. If the path is gone, the first photo is
        // selected, or -1 when the lane is empty.
        std::string remembered;
        if (lane.selectedIndex() >= 0 && lane.selectedIndex() < static_cast<std::int64_t>(lane.records().size())) {
            remembered = lane.records()[static_cast<std::size_t>(lane.selectedIndex())].path;
        }
        std::vector<KWCapture> photos;
        for (const KWCapture& record : records) {
            if (record.camera == camera) photos.push_back(record);
        }
        KWLaneFill fill = KWFillLane(std::move(photos), settings);
        std::int64_t selected = fill.records.empty() ? -1 : 0;
        if (!remembered.empty()) {
            for (std::size_t i = 0; i < fill.records.size(); ++i) {
                if (fill.records[i].path == remembered) selected = static_cast<std::int64_t>(i);
            }
        }
        lane.setRecords(std::move(fill.records));
        lane.setTimes(std::move(fill.times));
        lane.setMissingRecords(std::move(fill.missing));
        lane.setSelectedIndex(selected);
        row.timeSettings = key;
        lanes_.axisDirty = true;
    }
    for (std::size_t i = 0; i < corrections_.cameras.size(); ++i) {
        const std::string& camera = corrections_.cameras[i];
        auto found = rows_.find(camera);
        if (found == rows_.end()) continue;
        Row& row = found->second;
        row.lane->setClockOffset(corrections_.offset(camera));
        std::string name = KWCameraDisplayName(records, camera, "Unknown camera");
        const QString title = QStringLiteral("%1 \u00B7 %2%3")
                                  .arg(i + 1)
                                  .arg(QString::fromStdString(name))
                                  .arg(camera == corrections_.referenceCamera ? QStringLiteral(" \u00B7 Reference")
                                                                              : QString());
        row.title->setText(title);
        // With an invalid typed correction the label keeps showing the last valid offset, and the
        // header turns orange instead.
        if (!corrections_.invalidCorrections.count(camera)) {
            row.offset->setText(QString::fromStdString(KWOffsetText(row.lane->clockOffset())));
            setTextColour(row.offset, KWLabelColor(KWAppearance::dark));
        }
    }
    updateTimelineDisplay();
    // During a drag axisDirty stays set, and the build happens after the release. Otherwise the
    // time now at the centre is kept at the centre.
    if (lanes_.axisDirty && !lanes_.axisFrozen) rebuildTimeAxis(lanes_.viewTime, rulerCentre());
}

// Builds a new axis from the corrected times of all lanes, placing `time` at ruler position `x`
// once it is ready. It returns before the axis exists; until then the old one stays in use.
void KWTimeSync::rebuildTimeAxis(double time, double x) {
    if (lanes_.axisFrozen) {
        lanes_.axisDirty = true;
        return;
    }
    kw::OperationQueue& queue = axisQueue();
    queue.cancelAllOperations();
    // Each build takes a new number. A result is accepted only while its number is still the
    // latest, so a cancelled build that posts anyway has no effect.
    const std::uint64_t generation = ++lanes_.axisGeneration;
    const std::uint64_t revision = lanes_.navigationRevision;
    lanes_.axisPreparing = true;
    lanes_.axisDirty = false;
    std::vector<double> times;
    for (const std::string& camera : corrections_.cameras) {
        const KWCameraLane* lane = laneForCamera(camera);
        if (!lane) continue;
        const double offset = corrections_.offset(camera);
        // Times are copied with their offsets added, so the worker works on its own data and never
        // reads a lane or the corrections.
        for (const double t : lane->times()) times.push_back(t + offset);
    }
    // The zoom and the width of collapsed pauses carry over from the old axis, so a rebuild does
    // not change the scale. The first axis starts at 1 second per point and 24 points.
    const double secondsPerPoint = axis_ ? axis_->secondsPerPoint() : 1;
    const double collapsedWidth = axis_ ? axis_->collapsedWidth() : 24;
    const bool compress = lanes_.compressGaps;
    // The destructor waits for this queue, so `this` outlives every build; a result posted
    // to an object that went meanwhile is dropped by Qt.
    KWTimeSync* self = this;
    const QPointer<KWTimeSync> alive(this);
    queue.addOperation([self, alive, times = std::move(times), secondsPerPoint, collapsedWidth, compress, generation,
                        revision, time, x](kw::Operation& operation) mutable {
        if (operation.isCancelled()) return;
        auto axis = std::make_shared<KWTimeAxis>(std::move(times));
        axis->setCollapsedWidth(collapsedWidth);
        axis->setCompressGaps(compress);
        axis->setSecondsPerPoint(secondsPerPoint);
        if (operation.isCancelled()) return;
        kw::post_to_main(
            [self, alive, axis, generation, revision, time, x] {
                if (!alive || self->host_.timeSyncClosed() || self->lanes_.axisGeneration != generation) return;
                self->lanes_.axisPreparing = false;
                self->axis_ = axis;
                // A waiting fit, or a time that is not finite, leaves no place to keep, so the
                // whole range is shown. axis_ has to be set first, as fitTimeline would otherwise
                // only ask for another fit.
                if (self->lanes_.fitWhenReady || !std::isfinite(time)) {
                    self->lanes_.fitWhenReady = false;
                    self->fitTimeline();
                    return;
                }
                double t = time;
                double at = x;
                // The user panned, zoomed or fitted while the axis was being built, so the newer
                // view wins over the place asked for at the start.
                if (self->lanes_.navigationRevision != revision) {
                    t = self->lanes_.viewTime;
                    at = self->rulerCentre();
                }
                // Puts `t` at ruler position `at` by choosing the centre time: on a ruler 1000
                // wide with `at` 620, the centre lies 120 points before the position of `t`.
                self->lanes_.viewTime = axis->timeForPosition(axis->positionForTime(t) - (at - self->rulerCentre()));
                // A correction can move every photo away from the place kept: the view then
                // comes back just far enough that the nearest photo is on screen, instead of
                // showing empty lanes.
                if (axis->minimumTime() <= axis->maximumTime()) {
                    // On a ruler 1000 wide the reach is 460 points, so the nearest photo ends up
                    // 40 points inside the edge.
                    const double reach = std::max(self->rulerCentre() - 40, 0.0);
                    const double low = axis->positionForTime(axis->minimumTime()) - reach;
                    const double high = axis->positionForTime(axis->maximumTime()) + reach;
                    const double p = axis->positionForTime(self->lanes_.viewTime);
                    if (p < low || p > high) self->lanes_.viewTime = axis->timeForPosition(std::clamp(p, low, std::max(low, high)));
                }
                self->updateTimelineDisplay();
            });
    });
}

// Shows the current axis, view time and offsets everywhere. Code that changes the view time or the
// zoom has to call this, since the lanes hold their own copy of the view time. Before the first
// axis it does nothing, not even refresh the header.
void KWTimeSync::updateTimelineDisplay() {
    if (!axis_) return;
    for (KWCameraLane* lane : lanes()) {
        lane->setAxis(axis_);
        lane->setViewTime(lanes_.viewTime);
        lane->setClockOffset(corrections_.offset(lane->camera()));
        lane->update();
    }
    ruler_->setAxis(axis_);
    ruler_->setViewTime(lanes_.viewTime);
    ruler_->update();
    guide_->update();
    host_.timeSyncSetTaskSelectorEnabled(!host_.timeSyncPerforming() && !lanes_.axisFrozen);
    refreshHeader();
}

std::string KWTimeSync::headerCamera() const {
    // A running correction keeps its camera in the header whatever else is active; after that come
    // the active camera and then the reference. A camera without a row falls back to the
    // reference.
    std::string camera = lanes_.axisFrozen && !lanes_.correctionCamera.empty() ? lanes_.correctionCamera
                         : !corrections_.activeCamera.empty()     ? corrections_.activeCamera
                                                                  : corrections_.referenceCamera;
    if (!rows_.count(camera)) camera = corrections_.referenceCamera;
    return camera;
}

void KWTimeSync::refreshHeader() {
    const std::string camera = headerCamera();
    // Showing the header also decides the active camera: an empty or vanished one is replaced here
    // by the camera displayed, which resetClock and the menu actions then work on.
    corrections_.activeCamera = camera;
    const auto row = rows_.find(camera);
    syncTitle_->setText(QStringLiteral("Clock correction \u00B7 ") +
                        QString::fromStdString(KWCameraDisplayName(host_.timeSyncRecords(), camera, "No camera selected")));
    guideLabel_->setToolTip(row != rows_.end() ? row->second.title->text() : QString());
    // Stored on the field so that typing changes the camera the header shows, as
    // correctionTextChanged reads it back from here.
    guideLabel_->setProperty("camera", QString::fromStdString(camera));
    const bool enabled = !camera.empty() && !host_.timeSyncLoading() && !host_.timeSyncPerforming();
    guideLabel_->setEnabled(enabled);
    guideLabel_->setReadOnly(lanes_.axisFrozen);
    resetClock_->setEnabled(enabled && !lanes_.axisFrozen);
    if (!editing_) {
        // Typed text is preferred over the formatted offset, so an entry that could not be parsed
        // stays visible for mending after the focus is lost.
        const auto typed = corrections_.correctionInputs.find(camera);
        guideLabel_->setText(typed != corrections_.correctionInputs.end()
                                 ? QString::fromStdString(typed->second)
                                 : QString::fromStdString(KWCorrectionFieldText(corrections_.offset(camera))));
    }
    if (corrections_.invalidCorrections.count(camera)) {
        setTextColour(guideLabel_, KWLaneOrange());
    } else {
        setTextColour(guideLabel_, row != rows_.end() ? row->second.lane->accent() : KWLabelColor(KWAppearance::dark));
    }
}

void KWTimeSync::correctionTextChanged(const QString& text) {
    const std::string camera = guideLabel_->property("camera").toString().toStdString();
    if (camera.empty()) {
        host_.timeSyncChanged();
        return;
    }
    stopStripMotion();
    // A valid entry moves the strips and renews the preview at once, with each keystroke. Anything
    // else, such as a half-typed value, blocks planning, so no plan is made with an offset other
    // than the one in the field.
    if (corrections_.typeCorrection(camera, text.toStdString()) == KWTypedCorrection::valid) {
        setTextColour(guideLabel_, KWLabelColor(KWAppearance::dark));
        alignCameraView();
        host_.timeSyncChanged();
        setSyncStatus(QStringLiteral("Preview follows this camera\u2019s correction."));
    } else {
        setTextColour(guideLabel_, KWLaneOrange());
        host_.timeSyncBlockPlanning(QStringLiteral("Enter the correction as +HH:MM:SS or -HH:MM:SS."));
    }
}

void KWTimeSync::alignCameraView() {
    lanes_.axisDirty = true;
    refreshStrips();
}

void KWTimeSync::compressionChanged() {
    // Nothing needs to be marked here, because the build at the end of the drag reads compressGaps
    // again.
    if (lanes_.axisFrozen) return;
    lanes_.axisDirty = true;
    rebuildTimeAxis(lanes_.viewTime, rulerCentre());
}

void KWTimeSync::fitTimeline() {
    if (lanes_.axisFrozen) return;
    stopStripMotion();
    if (!axis_) {
        // The next finished build sees this flag and calls fitTimeline again.
        lanes_.fitWhenReady = true;
        return;
    }
    // Before the first layout the ruler may have no width, and 1000 points stand in for it.
    const double width = rulerWidth() > 0 ? rulerWidth() : 1000;
    axis_->fitWidth(width);
    // The middle is taken between positions, not times, because collapsed pauses make the two
    // differ: with photos at 10:00 and 10:10 and one at 18:00, the middle time falls inside the
    // long pause.
    lanes_.viewTime = axis_->timeForPosition(
        (axis_->positionForTime(axis_->minimumTime()) + axis_->positionForTime(axis_->maximumTime())) / 2);
    // Tells a build still under way that the place it was asked to keep is outdated.
    ++lanes_.navigationRevision;
    updateTimelineDisplay();
}

std::shared_ptr<const QImage> KWTimeSync::laneImageForPath(KWCameraLane*, const std::string& path) {
    return host_.timeSyncImage(path);
}

void KWTimeSync::lanePanBy(KWCameraLane*, double delta) {
    if (lanes_.axisFrozen || host_.timeSyncClosed() || host_.timeSyncPerforming() || !axis_) return;
    // A positive distance moves the centre to an earlier position, so the photos follow the
    // pointer to the right. The centre may go at most 500 points past the first and last photo.
    double p = axis_->positionForTime(lanes_.viewTime) - delta;
    p = std::min(p, axis_->positionForTime(axis_->maximumTime()) + 500);
    p = std::max(p, axis_->positionForTime(axis_->minimumTime()) - 500);
    lanes_.viewTime = axis_->timeForPosition(p);
    ++lanes_.navigationRevision;
    updateTimelineDisplay();
}

void KWTimeSync::laneZoomBy(KWCameraLane* lane, double magnification, double anchorX) {
    if (lanes_.axisFrozen || !axis_) return;
    // The exponential makes opposite gestures cancel out: 0.1 multiplies the seconds per point by
    // about 0.82 and -0.1 by about 1.22, which together give 1. It also keeps the scale positive
    // for any magnification.
    const double scale = axis_->secondsPerPoint() * std::exp(-2 * magnification);
    lanes_.viewTime = axis_->centerAfterZoom(scale, lanes_.viewTime, anchorX, lane ? lane->width() : rulerWidth());
    ++lanes_.navigationRevision;
    updateTimelineDisplay();
}

void KWTimeSync::laneZoomFrom(KWCameraLane*, double firstTime, double lastTime) {
    if (lanes_.axisFrozen || !axis_) return;
    // Leaves 90 points free on either side: a span of 410 seconds on a ruler 1000 wide gives 410 /
    // 820 = 0.5 seconds per point. The inner limit avoids dividing by zero or less on a narrow
    // ruler, and 0.02 is the closest zoom, also used when both times are equal.
    axis_->setSecondsPerPoint(std::max((lastTime - firstTime) / std::max(rulerWidth() - 180, 1.0), 0.02));
    lanes_.viewTime = (firstTime + lastTime) / 2;
    ++lanes_.navigationRevision;
    updateTimelineDisplay();
}

// Stops the other strips so that only the one being used moves the shared view time.
void KWTimeSync::laneWillNavigate(KWCameraLane* lane) {
    if (lane != ruler_) ruler_->stopScrolling();
    for (KWCameraLane* other : lanes()) {
        if (other != lane) other->stopScrolling();
    }
}

void KWTimeSync::laneSelected(KWCameraLane* lane) {
    // Ends the editing first, so the header can show the offset of the newly selected camera
    // instead of keeping the old text.
    endTextEditing();
    host_.timeSyncLaneSelectionMade();
    const std::string camera = lane->camera();
    corrections_.activeCamera = camera;
    if (!camera.empty()) {
        refreshHeader();
        // Remembers the last camera other than the reference, so selecting a photo in the
        // reference afterwards still leaves a target to match.
        if (camera != corrections_.referenceCamera) corrections_.lastTargetCamera = camera;
    }
    const std::int64_t index = lane->selectedIndex();
    if (index < 0 || index >= static_cast<std::int64_t>(lane->records().size())) return;
    const KWCapture& photo = lane->records()[static_cast<std::size_t>(index)];
    host_.timeSyncSelectPath(photo.path);
    setSyncStatus(QStringLiteral("%1 \u00B7 %2").arg(KWLaneFileName(photo.path), QString::fromStdString(photo.originalTime)));
    const std::string target =
        corrections_.activeCamera == corrections_.referenceCamera ? corrections_.lastTargetCamera : corrections_.activeCamera;
    KWCameraLane* targetLane = laneForCamera(target);
    KWCameraLane* referenceLane = laneForCamera(corrections_.referenceCamera);
    // Once a camera has been matched, further selections show how far the chosen pair is apart,
    // target minus reference: +1.250 s means the target photo lies 1.25 seconds later. The
    // correction itself is not changed.
    if (corrections_.matchPairs.count(target) && targetLane && referenceLane && targetLane != referenceLane) {
        const double residual =
            targetLane->timeAtIndex(targetLane->selectedIndex()) - referenceLane->timeAtIndex(referenceLane->selectedIndex());
        if (std::isfinite(residual)) {
            setSyncStatus(QString::asprintf("Selected pair residual: %+.3f s \u00B7 Match explicitly to replace the correction",
                                            residual));
        }
    }
    const double position = lane->positionAtIndex(index);
    // A photo within 40 points of an edge or outside the view is brought to the centre, but not
    // while it is held, since that would pull it from under the pointer.
    if (lane->grabbedIndex() < 0 && (position < 40 || position > lane->width() - 40)) {
        lanes_.viewTime = lane->timeAtIndex(index);
        ++lanes_.navigationRevision;
        updateTimelineDisplay();
    }
}

// Starts a correction drag from the lane or its handle. If it returns early the axis is not
// frozen, so the laneCorrectBy and laneEndCorrection calls that follow are ignored.
void KWTimeSync::laneBeginCorrection(KWCameraLane* lane) {
    if (lane->camera().empty() || lane->records().empty() || host_.timeSyncClosed() || host_.timeSyncPerforming() ||
        host_.timeSyncLoading() || !axis_) {
        return;
    }
    if (isManualAt(*lane, lane->grabbedIndex())) {
        setSyncStatus(QStringLiteral(
            "This photo has a fixed manual time. Drag a photo with EXIF time to adjust the clock."));
        return;
    }
    endTextEditing();
    stopStripMotion();
    // Retires a build in progress, because a new axis arriving during the drag would move the
    // photos under the pointer. The build at the end of the drag makes up for it.
    ++lanes_.axisGeneration;
    lanes_.axisPreparing = false;
    axisQueue().cancelAllOperations();
    lanes_.axisFrozen = true;
    lanes_.correctionCamera = lane->camera();
    host_.timeSyncFrozenChanged();
    const auto count = static_cast<std::int64_t>(lane->records().size());
    // Picks the photo that stands for the whole strip during the drag, from the grabbed and
    // selected photos, those in view and the one next to the view time, with manual times made
    // known as they do not follow the clock. The lane is not empty here, which the indexing below
    // depends on.
    const std::int64_t anchor = KWCorrectionAnchor(
        count, lane->grabbedIndex(), lane->selectedIndex(),
        [lane](std::int64_t i) {
            const double x = lane->positionAtIndex(i);
            return x >= 0 && x <= lane->width();
        },
        lane->lowerBound(lanes_.viewTime, false), [this, lane](std::int64_t i) { return isManualAt(*lane, i); });
    lane->setSelectedIndex(anchor);
    // Time and offset are taken once at the start, and each later move is worked out from them.
    lanes_.correctionTime = lane->timeAtIndex(anchor);
    lanes_.correctionOffset = corrections_.offset(lanes_.correctionCamera);
    lanes_.correctionX = lane->positionAtIndex(anchor);
    host_.timeSyncFollowPath(lane->records()[static_cast<std::size_t>(anchor)].path);
    corrections_.activeCamera = lanes_.correctionCamera;
    if (lanes_.correctionCamera != corrections_.referenceCamera) corrections_.lastTargetCamera = lanes_.correctionCamera;
    refreshStrips();
}

void KWTimeSync::laneCorrectBy(KWCameraLane* lane, double distance) {
    if (!lanes_.axisFrozen || lane->camera() != lanes_.correctionCamera || !axis_) return;
    // The distance counts from the press and not from the previous move, so rounding cannot add up
    // over many moves and returning to the start restores the old offset.
    const double value = KWDraggedClockOffset(*axis_, lanes_.correctionTime, lanes_.correctionOffset, distance);
    if (!corrections_.setOffset(lanes_.correctionCamera, value)) return;
    lanes_.axisDirty = true;
    // With the axis frozen this moves the strip by its new offset but starts no build, so the
    // collapsed pauses stay where they are until the release.
    refreshStrips();
    host_.timeSyncChanged();
    setSyncStatus(QStringLiteral("Clock correction %1 \u00B7 release to update shared pauses")
                      .arg(QString::fromStdString(KWOffsetText(value))));
}

void KWTimeSync::laneEndCorrection(KWCameraLane* lane) {
    if (!lanes_.axisFrozen || lane->camera() != lanes_.correctionCamera) return;
    // Read while the old axis still applies. The rebuild uses both to keep the dragged photo at
    // the same place on screen, even when the pauses around it change.
    const double time = lane->timeAtIndex(lane->selectedIndex());
    const double x = lane->positionAtIndex(lane->selectedIndex());
    lanes_.axisFrozen = false;
    lanes_.correctionCamera.clear();
    host_.timeSyncFrozenChanged();
    // Runs before refreshStrips because it clears axisDirty. Left set from the drag, the flag
    // would make refreshStrips start its own build, which keeps the centre in place and not the
    // dragged photo.
    rebuildTimeAxis(time, x);
    refreshStrips();
    host_.timeSyncChanged();
    setSyncStatus(QStringLiteral("Check the final order in the preview."));
}

void KWTimeSync::laneMatch(KWCameraLane* lane) {
    // Asked from the reference lane, the active camera stays as it is and matchSelected finds the
    // target itself.
    if (!lane->camera().empty() && lane->camera() != corrections_.referenceCamera) {
        corrections_.activeCamera = lane->camera();
    }
    matchSelected();
}

void KWTimeSync::laneAssignTime(KWCameraLane*, const KWCapture& record) {
    askManualTime(record.path);
}

void KWTimeSync::matchSelected() {
    // With the reference active, the target is the last other camera selected, so the two photos
    // can be picked in either order.
    const std::string target =
        corrections_.activeCamera == corrections_.referenceCamera ? corrections_.lastTargetCamera : corrections_.activeCamera;
    if (target.empty() || target == corrections_.referenceCamera || host_.timeSyncPerforming() || lanes_.axisFrozen) return;
    KWCameraLane* referenceLane = laneForCamera(corrections_.referenceCamera);
    KWCameraLane* targetLane = laneForCamera(target);
    if (!referenceLane || !targetLane) return;
    const double reference = referenceLane->timeAtIndex(referenceLane->selectedIndex());
    const double shown = targetLane->timeAtIndex(targetLane->selectedIndex());
    // Both selections need a finite time. The records are indexed by these selections further down
    // without another range check.
    if (!std::isfinite(reference) || !std::isfinite(shown)) {
        setSyncStatus(QStringLiteral("Select one timed frame in the reference and one in another camera."));
        return;
    }
    if (isManualAt(*targetLane, targetLane->selectedIndex())) {
        setSyncStatus(QStringLiteral("Manual times stay fixed. Select a frame with EXIF time in this camera."));
        return;
    }
    const std::string& referencePath = referenceLane->records()[static_cast<std::size_t>(referenceLane->selectedIndex())].path;
    const std::string& targetPath = targetLane->records()[static_cast<std::size_t>(targetLane->selectedIndex())].path;
    if (!corrections_.match(target, reference, shown, referencePath, targetPath)) return;
    // Both matched moments now belong at the reference time, so the view is centred there.
    lanes_.viewTime = reference;
    lanes_.axisDirty = true;
    refreshStrips();
    host_.timeSyncChanged();
    setSyncStatus(QStringLiteral("Selected moments matched exactly. Select a second pair to inspect the residual."));
}

void KWTimeSync::resetClock() {
    if (host_.timeSyncPerforming() || lanes_.axisFrozen || corrections_.activeCamera.empty()) return;
    // Must end before the reset, as refreshHeader does not replace the field's text during editing
    // and the old value would stay visible.
    endTextEditing();
    corrections_.reset(corrections_.activeCamera);
    alignCameraView();
    host_.timeSyncChanged();
    setSyncStatus(QStringLiteral("Camera correction reset to zero."));
}

void KWTimeSync::cameraActions(const std::string& camera) {
    if (host_.timeSyncPerforming()) return;
    endTextEditing();
    // The menu actions carry only a number, so the camera they apply to is set here as the active
    // one.
    corrections_.activeCamera = camera;
    refreshHeader();
    const auto row = rows_.find(camera);
    if (row == rows_.end()) return;
    if (cameraMenu_) cameraMenu_->deleteLater();
    auto* menu = new QMenu(row->second.actions);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KWMenuFollowsParentAppearance(menu);
    const auto add = [&](int tag, const QString& title, bool enabled) {
        QAction* action = menu->addAction(title);
        action->setData(tag);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, tag] { cameraAction(tag); });
        return action;
    };
    add(0, QStringLiteral("Match selected moment to reference"), camera != corrections_.referenceCamera);
    add(1, QStringLiteral("Reset correction"), true);
    add(2, QStringLiteral("Pin camera on top"), true);
    add(3, QStringLiteral("Assign selected photo to camera\u2026"), true);
    QAction* split = add(4, QStringLiteral("Separate cameras by folder"), true);
    split->setCheckable(true);
    split->setChecked(corrections_.splitByFolder);
    const KWCapture* selected = selectedRecord(camera);
    add(5, QStringLiteral("Clear selected manual time"), selected && corrections_.isManual(*selected));
    cameraMenu_ = menu;
    KWButton* button = row->second.actions;
    // popup() returns at once and the choice arrives later through cameraAction, which therefore
    // checks the state again.
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void KWTimeSync::cameraAction(int tag) {
    stopStripMotion();
    if (corrections_.activeCamera.empty() || host_.timeSyncPerforming() || lanes_.axisFrozen) return;
    switch (tag) {
    case 0:
        matchSelected();
        break;
    case 1:
        resetClock();
        break;
    case 2:
        corrections_.referenceCamera = corrections_.activeCamera;
        // The new reference row moves out of the scroll area to the fixed place on top and the old
        // one moves in; refreshStrips then renews the reference mark in the titles.
        layoutArea();
        refreshStrips();
        break;
    case 3:
        askCameraName();
        break;
    case 4:
        corrections_.splitByFolder = !corrections_.splitByFolder;
        splitChanged();
        break;
    case 5: {
        const KWCapture* selected = selectedRecord(corrections_.activeCamera);
        // The lane holds only a copy of the photo, and a refill copies from the host again, so the
        // manual time has to be cleared on the host's record.
        KWCapture* record = selected ? recordForPath(selected->path) : nullptr;
        if (!record || !corrections_.clearManualTime(*record)) break;
        // Clearing the key forces this lane to be refilled, though the settings have not changed.
        if (auto row = rows_.find(record->camera); row != rows_.end()) row->second.timeSettings.reset();
        refreshStrips();
        host_.timeSyncChanged();
        break;
    }
    default:
        break;
    }
}

void KWTimeSync::splitChanged() {
    updateCameraMenus();
    host_.timeSyncChanged();
}

void KWTimeSync::askCameraName() {
    // The answer comes later, when this object may be gone or the session closed, so both are
    // tested before it is used.
    QPointer<KWTimeSync> self(this);
    beginTextAlert(host_.timeSyncWindow(), QStringLiteral("Assign selected photo to a camera"),
                   QStringLiteral("Use this when two camera bodies have the same model and no serial number. "
                                  "Matching RAW/JPG and XMP/ACR stay together."),
                   QSize(340, 24), QStringLiteral("Camera name"), QString(), [self](const QString& name) {
                       if (self && !self->host_.timeSyncClosed()) self->assignSelectedToGroup(name);
                   });
}

void KWTimeSync::assignSelectedToGroup(const QString& name) {
    const KWCapture* photo = nullptr;
    const std::string ordered = host_.timeSyncOrderSelection();
    // A photo selected in the order list takes precedence over the one selected in the active
    // camera's strip.
    if (!ordered.empty()) {
        photo = recordForPath(ordered);
    } else {
        const std::string camera = corrections_.activeCamera.empty() ? corrections_.referenceCamera : corrections_.activeCamera;
        const KWCapture* selected = selectedRecord(camera);
        if (selected) photo = recordForPath(selected->path);
    }
    if (!photo || !corrections_.assignGroup(*photo, name.toStdString())) return;
    // The photo may now belong to a different camera, so the rows are built anew and not just
    // refilled.
    updateCameraMenus();
    host_.timeSyncChanged();
}

void KWTimeSync::askManualTime(const std::string& path) {
    const KWDateFormatter& formatter = KWCaptureFormatter(kManualFormat);
    double shown = lanes_.viewTime;
    // Proposes the time at the centre of the view. Without photos on the axis it proposes the
    // current time on the display clock: a displayZone of 120 minutes adds 7200 seconds.
    if (!axis_ || axis_->sortedTimes().empty() || !std::isfinite(shown)) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        shown = now + static_cast<double>(host_.timeSyncSettings().displayZone) * 60;
    }
    QPointer<KWTimeSync> self(this);
    beginTextAlert(host_.timeSyncWindow(), QStringLiteral("Assign capture time for this session"),
                   QStringLiteral("Enter the displayed time. This changes the Rename session only; original EXIF is untouched."),
                   QSize(300, 26), QString(), QString::fromStdString(formatter.stringFromDate(shown)),
                   [self, path](const QString& text) {
                       if (!self || self->host_.timeSyncClosed()) return;
                       const KWDateFormatter& parse = KWCaptureFormatter(kManualFormat);
                       const std::string typed = text.toStdString();
                       const auto date = parse.dateFromString(typed);
                       // The parsed date must format back to exactly the typed text, which turns
                       // down entries a lenient parser might accept, such as a month without its
                       // leading zero.
                       if (!date || parse.stringFromDate(*date) != typed) {
                           self->setSyncStatus(QStringLiteral("Time must use yyyy-MM-dd HH:mm:ss.SSS"));
                           return;
                       }
                       self->assignManualDate(*date, path);
                   });
}

void KWTimeSync::assignManualDate(double date, const std::string& path) {
    // Looked up by path only now, since the records may have changed while the alert was open.
    KWCapture* record = recordForPath(path);
    if (!record) return;
    corrections_.assignManualTime(*record, date, host_.timeSyncSettings().displayZone);
    // Turned on before the build that refreshStrips starts, so the new axis is made with pauses
    // compressed.
    lanes_.compressGaps = true;
    if (auto row = rows_.find(record->camera); row != rows_.end()) row->second.timeSettings.reset();
    lanes_.axisDirty = true;
    refreshStrips();
    host_.timeSyncChanged();
}

void KWTimeSync::closing() {
    stopStripMotion();
    for (KWCameraLane* lane : lanes()) {
        if (lane->popover()) lane->popover()->close();
    }
    // Tests the pointer directly, so closing does not create a queue just to cancel it.
    if (axisQueue_) axisQueue_->cancelAllOperations();
    lanes_.close();
}

void KWTimeLaneState::close() {
    // A correction cut short by closing counts as finished: the offset reached so far stays, and
    // the dirty flag has resuming() build the axis the drag had put off.
    if (axisFrozen) {
        axisFrozen = false;
        axisDirty = true;
        correctionCamera.clear();
    }
    // A build still running is about to be discarded by the new generation, so it is noted as due
    // again. This has to be checked before axisPreparing is cleared.
    if (axisPreparing) axisDirty = true;
    ++axisGeneration;
    axisPreparing = false;
}

void KWTimeSync::resuming() {
    // Comes first because the size may have changed meanwhile and the build uses the ruler's
    // present centre.
    layoutArea();
    if (lanes_.axisDirty) refreshStrips();
}

void KWTimeSync::layoutHeader(int width) {
    const int S = width;
    // The lower limit of 1 here and below keeps the sizes positive when the header is very narrow.
    syncTitle_->setGeometry(0, 4, std::max(S - 16, 1), 20);
    guideLabel_->setGeometry(0, 28, std::max(S - 104, 1), 48);
    resetClock_->setGeometry(S - 96, 39, 80, 26);
    syncHint_->setGeometry(0, 82, std::max(S - 16, 1), 18);
}

// Places the reference camera in a fixed row under the ruler and the others in a scrolling list
// below it. With a height of 386 and five cameras, 300 points remain for strips, each row is 100
// high, the reference starts at 86 and the list at 186, showing 200 of its 400 points.
void KWTimeSync::layoutArea() {
    const int c = area_->width();
    const int d = area_->height();
    fitButton_->setGeometry(c - 88, 3, 80, 26);
    navigationHint_->setGeometry(8, 5, std::max(c - 108, 1), 22);
    syncStatus_->setGeometry(8, 33, std::max(c - 16, 1), 20);
    const int n = static_cast<int>(corrections_.cameras.size());
    const int g = std::max(d - 86, 1);
    // Up to three rows share the height, each between 64 and 112 points; with more cameras the
    // list scrolls instead of shrinking the rows further.
    const int h = std::clamp(g / std::min(std::max(n, 1), 3), 64, 112);
    const int visible = std::max(g - h, 1);
    const int documentRows = h * std::max(n - 1, 0);
    const bool scrolls = documentRows > visible;
    const int scrollbar = scrolls ? cameraScroll_->verticalScrollBar()->sizeHint().width() : 0;
    // The scroll bar's width is taken off the ruler, the guide and the reference row too, so all
    // of them share the same centre and a moment lines up across them.
    const int w = std::max(c - scrollbar, 1);
    ruler_->setGeometry(0, 56, w, 28);
    cameraScroll_->setGeometry(0, d - visible, c, visible);
    cameraDocument_->resize(w, std::max(visible, documentRows));
    int k = 0;
    for (const std::string& camera : corrections_.cameras) {
        auto found = rows_.find(camera);
        if (found == rows_.end() || !found->second.view) continue;
        Row& row = found->second;
        QWidget* view = row.view;
        if (camera == corrections_.referenceCamera) {
            // The parent is changed only when needed, as setParent hides the widget; the show() at
            // the end of the loop makes a moved row visible again.
            if (view->parentWidget() != area_) view->setParent(area_);
            view->setGeometry(0, d - g, w, h);
        } else {
            if (view->parentWidget() != cameraDocument_) view->setParent(cameraDocument_);
            view->setGeometry(0, k * h, w, h);
            ++k;
        }
        row.lane->setGeometry(0, 29, w, std::max(h - 30, 1));
        row.title->setGeometry(8, 5, std::max(w - 194, 100), 20);
        row.offset->setGeometry(w - 182, 5, 132, 20);
        row.actions->setGeometry(w - 44, 2, 38, 26);
        view->show();
    }
    guide_->setGeometry(0, d - g, w, g);
    // A row that has just become a child of the area lies above its older siblings and would cover
    // the line.
    guide_->raise();
    // The width may be new, so lanes and ruler are drawn again around the unchanged view time.
    updateTimelineDisplay();
}
