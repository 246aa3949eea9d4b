/*
 * Runs the sheet that renames photos or syncs their times: it takes capture records, plans names
 * off the main thread, shows the plan and then performs or undoes the rename. A control change
 * goes through changed(), which restarts a short timer; refreshPreview() then plans from a
 * snapshot and hands the result to applyPlan() on the main thread. generation_ lets late plans be
 * dropped, while closed_, loading_ and performing_ decide which calls do anything. show() comes
 * first, installPreparation() ends the loading, and close() leaves the panel to the host, which
 * may bring it back with resume(). runTransaction() works on the store's queue and ends in
 * finishRun().
 */
#include "rename/panel/KWRenamePanel.h"

#include "rename/lanes/KWTimeSync.h"
#include "rename/panel/KWRenamePanelSync.h"

#include "browser/thumbnails/KWThumbnailDecode.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCaptureStore.h"
#include "rename/KWRenamePlanner.h"
#include "rename/panel/KWOrderPreview.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kImageLimit = 180;
constexpr int kPlanDelay = 120;        // ms after the last change
constexpr int kDragPlanDelay = 40;     // ms during a clock drag
// layoutStrips also uses this height inside its literal settings heights (164 and 288), so a
// change here has to be carried over there.
constexpr int kRowsOrder = 116;        // "Photo order" box height
constexpr int kRowsNames = 156;        // "File names" box height

QString text(const std::string& value) { return QString::fromStdString(value); }

QColor orange() { return QColor(255, 159, 10); }

// The sheet window: Escape and closing go to the panel's "Cancel"; a resize lays it out again.
class KWRenameSheet final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    std::function<void()> onCancel;
    std::function<void()> onResize;
    void cancelOperation() override {
        if (onCancel) onCancel();
    }

protected:
    // The base class handles the event first, so the new size is in place when onResize lays the
    // controls out. The callback is empty until buildSheet sets it, hence the check.
    void resizeEvent(QResizeEvent* event) override {
        KWSheetPanel::resizeEvent(event);
        if (onResize) onResize();
    }
};

// One settings box: a rounded fill of white 0.14 with a 1-point separator border.
class KWRenameBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-point inset centres the 1-point pen on whole pixels: in a box 100 wide the path
        // runs from 0.5 to 99.5, so the left stroke covers 0 to 1. Without it the border would
        // blur and lose its outer half at the edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter.fillPath(path, QColor::fromRgbF(0.14, 0.14, 0.14));
        painter.setPen(QPen(KWSeparatorColor(KWAppearance::dark), 1));
        painter.drawPath(path);
    }
};

// A wrapping hint label: font 11, secondary label colour, at most two lines.
QLabel* rename_hint(QWidget* parent, const QString& value) {
    auto* label = new QLabel(value, parent);
    label->setFont(KWSystemFont(11));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, KWSecondaryLabelColor(KWAppearance::dark));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* plain_label(QWidget* parent, const QString& value, double size, bool bold = false) {
    auto* label = new QLabel(value, parent);
    label->setFont(KWSystemFont(size, bold ? QFont::Bold : QFont::Normal));
    return label;
}

void set_text_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

// The panel has to be owned by a std::shared_ptr: its callbacks come from weak_from_this(), and
// close() and finishRun() call shared_from_this(), which throws without such an owner.
KWRenamePanel::KWRenamePanel(KWRenamePanelHost* host) : host_(host) {}

KWRenamePanel::~KWRenamePanel() {
    *alive_ = false;
    // Cancelling does not recall results already posted to the main thread. Those find the shared
    // alive flag false and return before they touch the panel.
    if (planQueue_) planQueue_->cancelAllOperations();
    if (imageQueue_) imageQueue_->cancelAllOperations();
    orderPreview_.reset();
    if (panel_) {
        KWEndSheet(panel_, 0);
        // The deletion is deferred so that a handler of the sheet still on the call stack can
        // return first. Until then the sheet's callbacks find their weak pointer expired and do
        // nothing.
        panel_->deleteLater();
    }
}

// ---- Building the sheet ------------------------------------------------------------------

void KWRenamePanel::show() {
    // A panel is built once. A second call would append to sectionTitles_ and sectionHints_ again
    // and leave the first sheet behind; a closed panel comes back through resume().
    if (shown_ || !host_) return;
    shown_ = true;
    if (!store_) store_ = KWRenameStore::shared();
    settings_ = KWRenameSettings{};
    clock = KWClockCorrections{};
    lanes = KWTimeLaneState{};
    images_.clear();
    imageOrder_.clear();
    loadingImages_.clear();
    // Two images may decode at once, while plans run one at a time, because a newer plan replaces
    // the older one anyway.
    imageQueue_ = std::make_unique<kw::OperationQueue>(2, kw::QualityOfService::userInitiated, "rename images");
    planQueue_ = std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "rename plans");

    buildSheet();
    // Until installPreparation clears this flag, changed() and refreshPreview() return at once, so
    // the visible controls cannot start a plan without records.
    loading_ = true;
    // The presentation comes before the layout because layoutStrips reads whether the prefix field
    // is hidden, and updateModePresentation sets that.
    updateModePresentation();
    layoutStrips();
    KWBeginSheet(host_->sheetWindow(), panel_, [](int) {});

    loadedPaths_ = inputPaths_ ? *inputPaths_ : host_->queuePaths();
    const std::shared_ptr<KWCaptureStore> captures = host_->captureStore();
    if (!captures) return;  // captures never arrive: the sheet stays in Loading, Cancel closes it
    // The request holds a weak pointer, so a slow preparation does not keep the panel alive, and
    // one that ends after close() is ignored.
    const std::weak_ptr<KWRenamePanel> weak = weak_from_this();
    captures->preparePaths(loadedPaths_, [weak](const std::shared_ptr<const KWRenamePreparation>& preparation) {
        auto self = weak.lock();
        if (self && !self->closed_ && preparation) self->installPreparation(*preparation);
    });
}

// Derives the sheet's size from the host window, or from 1040 by 886 when there is none. Fractions
// are cut off by the conversion to int.
void KWRenamePanel::sizeSheet() {
    QWidget* window = host_ ? host_->sheetWindow() : nullptr;
    const QSize host = window != nullptr ? window->size() : QSize(1040, 886);
    const KWRenameSheetSize size = KWRenameSheetSizeFor(host.width(), host.height());
    panel_->resize(int(size.width), int(size.height));
}

void KWRenamePanel::buildSheet() {
    auto* sheet = new KWRenameSheet(host_->sheetWindow());
    // The callbacks below hold weak pointers because the panel owns the sheet: strong ones would
    // form a cycle and neither would be freed.
    const std::weak_ptr<KWRenamePanel> weak = weak_from_this();
    sheet->onCancel = [weak] {
        if (auto self = weak.lock()) self->close();
    };
    sheet->setWindowTitle("Sync & Rename");
    KWSetAppearance(sheet, KWAppearance::dark);
    sheet->setMinimumSize(1040, 800);
    panel_ = sheet;
    sizeSheet();
    content_ = new KWResizeContent(sheet);
    content_->setGeometry(sheet->rect());

    heading_ = plain_label(content_, "Rename photographs", 22);
    intro_ = plain_label(content_, "Choose a task on the left. The preview shows the final file names and photo order.",
                         12);
    set_text_colour(intro_, KWSecondaryLabelColor(KWAppearance::dark));
    workspace_ = new QWidget(content_);
    status_ = plain_label(content_, KWRenameReadingText, 12);
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Mode view: the task selector and its hint.
    modeView_ = new QWidget(workspace_);
    modeSelector_ = KWSegmentedControl::segmentedControlWithLabels(
        {"Rename", "Time sync"}, KWSegmentedControl::TrackingMode::selectOne, modeView_, [weak](int segment) {
            if (auto self = weak.lock()) self->modeChanged(segment);
        });
    modeSelector_->setSelectedSegment(0);
    modeSelector_->setAccessibleName("Rename task");
    modeHint_ = rename_hint(modeView_, QString());

    // Settings column: the "Photo order" and "File names" boxes.
    settingsView_ = new QWidget(workspace_);
    photoOrderBox_ = new KWRenameBox(settingsView_);
    fileNamesBox_ = new KWRenameBox(settingsView_);
    const std::pair<QWidget*, std::pair<const char*, const char*>> boxes[] = {
        {photoOrderBox_, {"Photo order", "Choose the sequence used to assign photo numbers."}},
        {fileNamesBox_, {"File names", "Choose a name template. The example shows the first final name."}}};
    // The order of the boxes fixes the indices layoutStrips uses: 0 is "Photo order" and 1 is
    // "File names".
    for (const auto& [box, texts] : boxes) {
        sectionTitles_.push_back(plain_label(box, texts.first, 13, true));
        QLabel* hint = rename_hint(box, texts.second);
        sectionHints_.push_back(hint);
    }

    sortLabel_ = plain_label(photoOrderBox_, "Order by", 12);
    sort_ = new KWPopUpButton(photoOrderBox_);
    sort_->addItems({KWRenameOrderTitles[0], KWRenameOrderTitles[1]});
    sort_->selectItem(0);
    sort_->setToolTip("The counter follows this order. Capture time includes clock corrections.");
    // With the sheet as context object the connection ends when the sheet is destroyed.
    QObject::connect(sort_, &KWPopUpButton::changed, sheet, [weak](int) {
        if (auto self = weak.lock()) self->changed(Sender::sort);
    });

    formatLabel_ = plain_label(fileNamesBox_, "Template", 12);
    format_ = new KWPopUpButton(fileNamesBox_);
    QStringList templates;
    for (const char* title : KWRenameTemplateTitles) templates << QString::fromUtf8(title);
    format_->addItems(templates);
    format_->selectItem(0);
    QObject::connect(format_, &KWPopUpButton::changed, sheet, [weak](int) {
        if (auto self = weak.lock()) self->changed(Sender::format);
    });
    prefixLabel_ = plain_label(fileNamesBox_, "Text", 12);
    prefix_ = new QLineEdit(fileNamesBox_);
    prefix_->setText("Photo_");
    prefix_->setToolTip("Text at the beginning of every new file name.");
    // textEdited reports typing but not changes made by code, so the prefix_->clear() in changed()
    // does not call changed() again.
    QObject::connect(prefix_, &QLineEdit::textEdited, sheet, [weak] {
        if (auto self = weak.lock()) self->changed(Sender::prefix);
    });
    nameExample_ = plain_label(fileNamesBox_, QString::fromUtf8("\u2014"), 11);
    nameExample_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    nameExample_->setAccessibleName("First proposed file name");
    numberingHint_ = rename_hint(fileNamesBox_, "Automatic numbering. RAW/JPG and XMP/ACR stay together.");

    orderPreview_ = std::make_unique<KWOrderPreview>(*this, workspace_);
    previewDivider_ = new KWOrderDivider(*this, workspace_);
    previewDivider_->setToolTip("Drag left or right to give the preview more space.");
    buildTimeSync();

    // Bottom buttons.
    undoButton_ = KWButton::buttonWithTitle("Undo last Rename", content_, [weak] {
        if (auto self = weak.lock()) self->undoRename();
    });
    changesButton_ = KWButton::buttonWithTitle(QString::fromUtf8("All file changes\u2026"), content_, [weak] {
        if (auto self = weak.lock()) self->showChanges();
    });
    gridTimesButton_ = KWButton::buttonWithTitle("Apply times to grid", content_, [weak] {
        if (auto self = weak.lock()) self->applyGridTimes();
    });
    gridTimesButton_->setToolTip("Only changes the view until you change folders or sort mode.");
    closeButton_ = KWButton::buttonWithTitle("Cancel", content_, [weak] {
        if (auto self = weak.lock()) self->close();
    });
    rename_ = KWButton::buttonWithTitle("Sync & rename", content_, [weak] {
        if (auto self = weak.lock()) self->performRename();
    });
    // There is no plan yet. applyPlan turns the button on once one has arrived and nothing blocks
    // it.
    rename_->setEnabled(false);
    updateUndoButton(false);

    // Each start() of a running single-shot timer begins the wait again, so a burst of changes
    // gives one plan. Letters typed at 0, 50 and 100 ms lead to a single refresh at about 220 ms.
    planTimer_ = new QTimer(sheet);
    planTimer_->setSingleShot(true);
    QObject::connect(planTimer_, &QTimer::timeout, sheet, [weak] {
        if (auto self = weak.lock()) self->refreshPreview();
    });
    // Set last, so that a resize during construction cannot run layoutStrips on controls that do
    // not exist yet.
    sheet->onResize = [weak] {
        if (auto self = weak.lock()) self->layoutStrips();
    };
}

// Takes the title and state from the store's journal. The button stays off while performing_ is
// set, so a caller that ends a run has to clear that flag first, as finishRun does.
void KWRenamePanel::updateUndoButton(bool afterFailure) {
    if (!undoButton_ || !store_) return;
    const KWUndoButtonState state = KWRenameUndoButton(store_->journal(), afterFailure);
    undoButton_->setText(text(state.title));
    undoButton_->setEnabled(state.enabled && !performing_);
}

// ---- Layout ----------------------------------------------------------------------------------

void KWRenamePanel::layoutStrips() {
    if (!panel_ || !content_) return;
    const int W = panel_->width();
    const int H = panel_->height();
    // A y counted from the bottom depends on the parent's height, so a parent gets its geometry
    // before its children are placed.
    content_->setGeometry(0, 0, W, H);
    // Fixed content, in bottom-left coordinates of the content view.
    KWPlace(heading_, {24, double(H - 46), 500, 28});
    KWPlace(intro_, {24, double(H - 70), double(W - 48), 20});
    // The workspace leaves 90 points below for the status line and buttons and 80 above for the
    // heading. A sheet of 1040 by 886 gives it 1008 by 716.
    KWPlace(workspace_, {16, 90, double(W - 32), double(H - 170)});
    KWPlace(status_, {24, 56, double(W - 48), 30});
    KWPlace(undoButton_, {24, 14, 228, 32});
    KWPlace(changesButton_, {264, 14, 176, 32});
    KWPlace(gridTimesButton_, {450, 14, 180, 32});
    // The two right-hand buttons follow the sheet's width. At the minimum of 1040 this one starts
    // at 748, clear of the grid button, which ends at 630.
    KWPlace(closeButton_, {double(W - 292), 14, 110, 32});
    KWPlace(rename_, {double(W - 168), 14, 144, 32});

    const double Ww = workspace_->width();
    const double Wh = workspace_->height();
    // previewFraction_ sets how the width is shared. The column takes S, the divider the next 8
    // points and the preview the rest, which is kept at least 1 point wide.
    const double S = KWRenameColumnWidth(Ww, previewFraction_);
    previewDivider_->setGeometry(int(S), 0, 8, int(Wh));
    const int previewX = int(S) + 8;
    orderPreview_->view()->setGeometry(previewX, 0, std::max(int(Ww) - previewX, 1), int(Wh));
    orderPreview_->layout();

    // The left column, from the top (the workspace's y grows downwards here).
    modeView_->setGeometry(0, 0, int(S), 76);
    KWPlace(modeSelector_, {8, 44, S - 16, 26});
    KWPlace(modeHint_, {8, 2, S - 16, 34});
    // The heights are sums of the boxes and their gaps: 8 + 156 = 164 when synchronizing, and 8 +
    // 116 + 8 + 156 = 288 with the order box shown. The time sync area starts right below, at 76
    // plus this value.
    const int settingsHeight = synchronizing_ ? 164 : 288;
    settingsView_->setGeometry(0, 76, int(S), settingsHeight);
    // During a rename or undo the mode and settings views are hidden. finishRun lays the sheet out
    // again after a failure to bring them back.
    const bool hidden = performing_;
    modeView_->setVisible(!hidden);
    settingsView_->setVisible(!hidden);

    int top = 8;
    const int boxWidth = int(S) - 16;
    photoOrderBox_->setVisible(!synchronizing_);
    if (!synchronizing_) {
        photoOrderBox_->setGeometry(8, top, boxWidth, kRowsOrder);
        top += kRowsOrder + 8;
    }
    fileNamesBox_->setGeometry(8, top, boxWidth, kRowsNames);
    layoutTimeSync(int(S), 76 + settingsHeight, int(Wh));

    const double cw = boxWidth;
    const double G = cw - 96;
    // Titles 8 points below each box's top, hints below them.
    KWPlace(sectionTitles_[0], {14, kRowsOrder - 28.0, cw - 28, 20});
    KWPlace(sectionHints_[0], {14, 56, cw - 28, 28});
    KWPlace(sectionTitles_[1], {14, kRowsNames - 28.0, cw - 28, 20});
    KWPlace(sectionHints_[1], {14, 104, cw - 28, 18});
    KWPlace(sortLabel_, {14, 18, 64, 20});
    KWPlace(sort_, {82, 15, G, 26});
    KWPlace(formatLabel_, {14, 80, 64, 20});
    KWPlace(format_, {82, 77, G, 26});
    KWPlace(prefixLabel_, {14, 48, 56, 20});
    // The prefix field takes 38 percent of the free width, up to 150. In a box 400 wide, G is 304
    // and the field 115.52, so the example name starts at 209.52 and has 176.48 left.
    const double prefixWidth = std::min(0.38 * G, 150.0);
    KWPlace(prefix_, {82, 44, prefixWidth, 24});
    // isHidden gives the field's own state as last set by updateModePresentation. isVisible would
    // also be false whenever the sheet or the settings column is hidden, and the example would
    // then be placed over the field's space.
    const double exampleX = prefix_->isHidden() ? 14 : 82 + prefixWidth + 12;
    KWPlace(nameExample_, {exampleX, 46, std::max(cw - 14 - exampleX, 1.0), 20});
    KWPlace(numberingHint_, {14, 4, cw - 28, 28});
}

// ---- Controls and settings ------------------------------------------------------------------

KWRenameControls KWRenamePanel::controls() const {
    // Without the controls the indices and the prefix keep their defaults, and controlsExist tells
    // the reader not to rely on them.
    KWRenameControls state;
    state.controlsExist = format_ != nullptr && sort_ != nullptr && prefix_ != nullptr;
    state.synchronizing = synchronizing_;
    state.invalidOffset = clock.invalidOffset();
    if (state.controlsExist) {
        state.sortIndex = sort_->indexOfSelectedItem();
        state.formatIndex = format_->indexOfSelectedItem();
        state.prefixText = prefix_->text().toStdString();
    }
    return state;
}

// Merges the controls and the clock offsets into settings_. On false the settings cannot be used
// for a plan, and refreshPreview and applyGridTimes stop there.
bool KWRenamePanel::readSettings() { return KWReadRenameSettings(controls(), clock.offsets, settings_); }

// Writes the titles, hints and visibility that follow from mode, template, running work and a
// frozen axis. It does not move anything, so callers that change what is visible call layoutStrips
// next.
void KWRenamePanel::updateModePresentation() {
    if (!panel_) return;
    const int formatIndex = format_->indexOfSelectedItem();
    const KWRenamePresentation shown =
        KWRenamePresentationFor(synchronizing_, formatIndex, performing_, lanes.axisFrozen);
    modeSelector_->setSelectedSegment(synchronizing_ ? 1 : 0);
    modeSelector_->setEnabled(shown.modeSelectorEnabled);
    panel_->setWindowTitle(text(shown.windowTitle));
    heading_->setText(text(shown.windowTitle));
    rename_->setText(text(shown.renameTitle));
    modeHint_->setText(text(shown.modeHint));
    prefixLabel_->setVisible(shown.prefixVisible);
    prefix_->setVisible(shown.prefixVisible);
    numberingHint_->setText(text(shown.numberingHint));
}

void KWRenamePanel::modeChanged(int segment) {
    if (performing_ || lanes.axisFrozen) {
        // The control has already moved to the clicked segment, so it is set back to the mode
        // still in force.
        modeSelector_->setSelectedSegment(synchronizing_ ? 1 : 0);
        return;
    }
    // The mode has to change before readSettings, because controls() passes it on and the sort
    // order read back can depend on it.
    synchronizing_ = segment == 1;
    if (panel_) panel_->setFocus();
    stopStripMotion();
    const bool byTime = settings_.byTime;
    readSettings();
    updateModePresentation();
    layoutStrips();
    // Names are planned again when the switch changed the order between time and the other choice;
    // otherwise the present plan still fits.
    if (byTime != settings_.byTime) refreshPreview();
}

// Entry point for a change that makes the plan out of date. Sender::none asks for a new plan
// without the handling of a control, which is how applyPlan uses it.
void KWRenamePanel::changed(Sender sender) {
    if (loading_ || performing_) return;
    // While the axis is frozen by a drag, a plan in progress is left to finish instead of being
    // cancelled at each step, or the preview would not move until the drag paused. The dirty mark
    // makes applyPlan ask for another one afterwards.
    if (lanes.axisFrozen) {
        previewDirty_ = true;
        rename_->setEnabled(false);
        if (planning_) return;
    }
    if (sender != Sender::none) {
        stopStripMotion();
        if (sender == Sender::format) {
            const int index = format_->indexOfSelectedItem();
            // settings_.series still comes from the last read, before this choice, so the effects
            // can compare the new template with the previous one.
            const KWTemplateEffects effects = KWTemplateChangeEffects(index, settings_.series);
            if (effects.clearPrefix) prefix_->clear();
            if (effects.sortByCaptureTime) sort_->selectItem(0);
            prefix_->setToolTip(text(effects.prefixToolTip));
            prefix_->setPlaceholderText(text(effects.prefixPlaceholder));
            sort_->setEnabled(effects.sortEnabled);
            // The settings follow the template at once, so that the next choice sees it.
            readSettings();
            updateModePresentation();
            layoutStrips();
        }
    }
    // A plan already posted to the main thread can no longer be cancelled; the new number makes
    // refreshPreview's callback discard it.
    ++generation_;
    if (planQueue_) planQueue_->cancelAllOperations();
    // Set when the wait begins, not when the work starts, so the old plan cannot be renamed with
    // or applied to the grid in between.
    planning_ = true;
    rename_->setEnabled(false);
    if (planTimer_) planTimer_->start(lanes.axisFrozen ? kDragPlanDelay : kPlanDelay);
}

// Gives the worker its own copies, so the main thread may go on changing records_. Fields are
// copied by name: one that the planner starts to read has to be added here, or it will see the
// default value.
std::vector<KWCapture> KWRenamePanel::snapshotRecords() const {
    std::vector<KWCapture> snapshot;
    snapshot.reserve(records_.size());
    for (const KWCapture& record : records_) {
        KWCapture copy;
        copy.path = record.path;
        copy.camera = record.camera;
        copy.cameraName = record.cameraName;
        copy.serial = record.serial;
        copy.wallTime = record.wallTime;
        copy.zone = record.zone;
        copy.originalTime = record.originalTime;
        copy.companions = record.companions;
        snapshot.push_back(std::move(copy));
    }
    return snapshot;
}

void KWRenamePanel::installPreparation(const KWRenamePreparation& preparation) {
    records_ = preparation.records;
    captureRevision_ = preparation.revision;
    // Cleared before the end of this method, since refreshPreview does nothing while loading_ is
    // set.
    loading_ = false;
    if (preparation.settings) {
        settings_.assumedZone = preparation.settings->assumedZone;
        settings_.displayZone = preparation.settings->displayZone;
    }
    readSettings();
    // The task records the cameras read from the files into `clock`.
    if (timeSync_) timeSync_->installRecords();
    // A plan that came with the records is shown directly, with the settings it was made for.
    // Explicitly given paths, or a preparation without plan or settings, are planned here.
    if (inputPaths_ || !preparation.plan || !preparation.settings) {
        refreshPreview();
    } else {
        applyPlan(preparation.plan, *preparation.settings);
    }
}

void KWRenamePanel::refreshPreview() {
    if (closed_ || loading_ || performing_) return;
    // A refresh may come from elsewhere while the timer is pending; stopping it prevents a second
    // plan of the same state.
    if (planTimer_) planTimer_->stop();
    rename_->setEnabled(false);
    if (!readSettings()) {
        planning_ = false;
        return;
    }
    // The offsets and manual times reach the records and the lanes before the snapshot.
    if (timeSync_) timeSync_->refreshStrips();
    planning_ = true;
    const std::uint64_t g = ++generation_;
    std::vector<KWCapture> records = snapshotRecords();
    KWRenameSettings settings = settings_;
    setStatus(KWRenameUpdatingText, false);
    const bool frozen = lanes.axisFrozen;
    previewDirty_ = false;
    // Holding the base plan by shared pointer keeps base.get() valid on the worker even if
    // applyPlan replaces plan_ meanwhile.
    std::shared_ptr<const KWRenamePlan> base = plan_;
    if (!planQueue_) planQueue_ = std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "rename plans");
    planQueue_->cancelAllOperations();
    const std::weak_ptr<KWRenamePanel> weak = weak_from_this();
    std::shared_ptr<bool> alive = alive_;
    // The worker carries the weak pointer but does not lock it. A lock there could make the worker
    // the last owner and destroy the widgets off the main thread.
    planQueue_->addOperation([weak, alive, g, frozen, base, records = std::move(records),
                              settings = std::move(settings)](kw::Operation& operation) {
        if (operation.isCancelled()) return;
        auto plan = std::make_shared<const KWRenamePlan>(frozen ? KWPreviewRename(records, settings, base.get())
                                                                : KWPlanRename(records, settings));
        // Checked again after planning, so a plan cancelled while it was being computed is not
        // posted.
        if (operation.isCancelled()) return;
        kw::post_to_main([weak, alive, g, plan, settings] {
            if (!*alive) return;
            auto self = weak.lock();
            // Plans are accepted by number: if this one is 7 and a later change raised generation_
            // to 8, it is dropped and the newer plan fills the view.
            if (self && !self->closed_ && self->generation_ == g) self->applyPlan(plan, settings);
        });
    });
}

bool KWRenamePanel::storeBlocks() const {
    return store_ && KWRenameJournalBlocks(store_->journal(), store_->loadError());
}

void KWRenamePanel::setStatus(const std::string& value, bool warning) {
    statusWarning_ = warning;
    if (!status_) return;
    status_->setText(text(value));
    set_text_colour(status_, warning ? orange() : KWLabelColor(KWAppearance::dark));
}

void KWRenamePanel::applyPlan(std::shared_ptr<const KWRenamePlan> plan, const KWRenameSettings& settings) {
    // An empty plan stands in for null, so the code below and later readers of plan_ need no check
    // of their own.
    if (!plan) plan = std::make_shared<const KWRenamePlan>();
    plan_ = plan;
    // Has to be cleared before the last line of this method: during a drag, changed() returns
    // early while planning_ is set, and the follow-up plan would not start.
    planning_ = false;
    rows_ = plan->ordered;
    const KWNameExample example = KWRenameNameExample(*plan);
    nameExample_->setText(text(example.text));
    nameExample_->setToolTip(text(example.toolTip));
    updateModePresentation();
    const bool blocks = storeBlocks();
    const KWRenameStatus line = KWRenamePlanStatus(*plan, settings, blocks);
    setStatus(line.text, line.warning);
    // Removes the error text that finishRun may have left as a tooltip.
    status_->setToolTip(QString());
    rename_->setEnabled(KWRenameButtonEnabled(*plan, blocks, lanes.axisFrozen));
    if (orderPreview_) orderPreview_->applyPlan(plan, settings);
    // Changes made after the snapshot was taken are picked up here. This comes last because
    // changed() turns the rename button off again and marks a new plan as pending.
    if (lanes.axisFrozen && previewDirty_) changed(Sender::none);
}

// ---- Thumbnails --------------------------------------------------------------------------------

void KWRenamePanel::cacheImage(const std::string& path, KWThumbnailImage image) {
    const auto found = images_.find(path);
    if (found != images_.end()) {
        // The map entry holds an iterator into the order list, so the list node goes first, while
        // that iterator can still be read. Each path is then in both containers exactly once.
        imageOrder_.erase(found->second.second);
        images_.erase(found);
    }
    imageOrder_.push_front(path);
    images_.emplace(path, std::make_pair(std::move(image), imageOrder_.begin()));
    // The list runs from newest to oldest by time of caching, and looking an image up does not
    // move it. The 181st image pushes out the one cached first. The map entry is erased before
    // pop_back because the key is the string in that node.
    while (images_.size() > kImageLimit) {
        images_.erase(imageOrder_.back());
        imageOrder_.pop_back();
    }
}

// Answers at once from the panel's cache or the host's. Otherwise it returns null and starts a
// load, and the views are redrawn when the image arrives.
KWThumbnailImage KWRenamePanel::imageForPath(const std::string& path) {
    const auto found = images_.find(path);
    if (found != images_.end()) return found->second.first;
    if (host_) {
        if (KWThumbnailImage held = host_->cachedThumbnail(path)) return held;
    }
    requestImage(path);
    return nullptr;
}

// loadingImages_ keeps repeated redraws from queueing the same path twice. An image the host
// already holds is taken into the cache without a load.
void KWRenamePanel::requestImage(const std::string& path) {
    if (closed_ || loadingImages_.count(path) > 0 || images_.count(path) > 0 || !host_) return;
    if (KWThumbnailImage held = host_->cachedThumbnail(path)) {
        cacheImage(path, std::move(held));
        return;
    }
    std::shared_ptr<KWThumbnailStore> thumbnails = host_->thumbnailStore();
    if (!imageQueue_) return;
    loadingImages_.insert(path);
    const std::weak_ptr<KWRenamePanel> weak = weak_from_this();
    std::shared_ptr<bool> alive = alive_;
    imageQueue_->addOperation([weak, alive, thumbnails, path](kw::Operation& operation) {
        if (operation.isCancelled()) return;
        KWThumbnailImage image = thumbnails ? thumbnails->imageForPath(path, [&path] { return KWDecodeThumbnail(path); })
                                            : KWDecodeThumbnail(path);
        kw::post_to_main([weak, alive, path, image] {
            if (!*alive) return;
            auto self = weak.lock();
            if (!self || self->closed_) return;
            self->loadingImages_.erase(path);
            // A null image is cached as well, so a file that could not be decoded is not requested
            // again on every redraw while its entry lasts.
            self->cacheImage(path, image);
            if (self->orderPreview_) self->orderPreview_->redrawAll();
            if (self->timeSync_) self->timeSync_->imageArrived(path);
        });
    });
}

// ---- Closing and resuming ------------------------------------------------------------------

void KWRenamePanel::close() {
    // A running rename cannot be closed; finishRun clears performing_ before it calls this method.
    if (performing_) return;
    // The host may drop its last reference in renamePanelClosed, so this one keeps the panel alive
    // until the method returns.
    const std::shared_ptr<KWRenamePanel> keepAlive = shared_from_this();
    stopStripMotion();
    // Read before the code below clears planning_ and closes the lanes. It records that the plan
    // on show is not final, so that resume() makes a new one.
    if (planning_ || lanes.axisFrozen || (plan_ && plan_->provisional)) pathsNeedPlan_ = true;
    closed_ = true;
    if (timeSync_) {
        timeSync_->closing();
    } else {
        lanes.close();
    }
    ++generation_;
    if (planTimer_) planTimer_->stop();
    if (imageQueue_) imageQueue_->cancelAllOperations();
    if (planQueue_) planQueue_->cancelAllOperations();
    planning_ = false;
    if (panel_) {
        KWEndSheet(panel_, 0);
        panel_->hide();
    }
    // Cancelled loads return without removing their path. Left in the set, those paths would not
    // be requested again after a resume.
    loadingImages_.clear();
    // A panel is worth keeping when it shows the host's own queue, has not started a rename or
    // undo, and the host is still active.
    const bool keep = !inputPaths_ && !discardOnClose_ && host_ && host_->active();
    if (host_) host_->renamePanelClosed(*this, keep);
}

// True when the closed panel still matches the host: a plan exists, the capture revision is
// unchanged and the queue holds the same paths. Sorting makes {b, a} equal to {a, b}, while a path
// listed twice still has to be listed twice in both.
bool KWRenamePanel::canResume() const {
    if (!closed_ || discardOnClose_ || loading_ || planning_ || !plan_ || !host_) return false;
    const std::shared_ptr<KWCaptureStore> captures = host_->captureStore();
    if (!captures || captures->revision() != captureRevision_) return false;
    // The same photos: a selection that stands in for the queue is listed in the grid's order,
    // which a rename may change.
    std::vector<std::string> queue = host_->queuePaths();
    if (queue.size() != loadedPaths_.size()) return false;
    std::vector<std::string> loaded = loadedPaths_;
    std::sort(queue.begin(), queue.end());
    std::sort(loaded.begin(), loaded.end());
    return queue == loaded;
}

void KWRenamePanel::resume() {
    if (!closed_ || !panel_) return;
    // Cleared first, because refreshPreview returns while the panel counts as closed.
    closed_ = false;
    const bool byTime = settings_.byTime;
    // A resumed sheet opens in the "Rename" mode. If leaving time sync changes the sort order, the
    // kept plan no longer fits and is made again.
    synchronizing_ = false;
    readSettings();
    if (byTime != settings_.byTime) pathsNeedPlan_ = true;
    updateModePresentation();
    if (pathsNeedPlan_) {
        pathsNeedPlan_ = false;
        rename_->setEnabled(false);
        refreshPreview();
    }
    sizeSheet();
    KWBeginSheet(host_->sheetWindow(), panel_, [](int) {});
    layoutStrips();
    if (timeSync_) timeSync_->resuming();
    if (orderPreview_) orderPreview_->redrawAll();
}

// Carries renames into a kept panel: the mapping's keys are old paths. Records, companions and the
// time sync host follow the new names, so resume() need not read the files again, but the names
// are planned anew.
void KWRenamePanel::remapPaths(const nlohmann::json& mapping, std::uint64_t revision) {
    if (mapping.is_object() && !mapping.empty()) {
        const bool touched = std::any_of(loadedPaths_.begin(), loadedPaths_.end(),
                                         [&](const std::string& path) { return mapping.contains(path); });
        if (touched) {
            const nlohmann::json loaded = KWRemappedRenameValue(nlohmann::json(loadedPaths_), mapping);
            loadedPaths_ = loaded.get<std::vector<std::string>>();
            for (KWCapture& record : records_) {
                record.path = KWRemappedRenameValue(record.path, mapping).get<std::string>();
                record.companions =
                    KWRemappedRenameValue(nlohmann::json(record.companions), mapping).get<std::vector<std::string>>();
            }
            if (syncHost_) syncHost_->remap(mapping);
            pathsNeedPlan_ = true;
            // The cached images are keyed by the old paths.
            images_.clear();
            imageOrder_.clear();
        }
    }
    // Taken over even if none of the photos were renamed; otherwise canResume would see a
    // different revision and refuse the panel.
    captureRevision_ = revision;
}

// ---- Apply times to grid, all changes ------------------------------------------------------------

void KWRenamePanel::applyGridTimes() {
    // Needs a finished plan that is not provisional, so the times handed to the grid are not those
    // of a drag in progress.
    if (planning_ || loading_ || performing_ || !plan_ || plan_->provisional || rows_.empty() || !host_) return;
    if (!readSettings()) return;
    const std::optional<std::string> folder = host_->currentFolder();
    std::map<std::string, double> dates =
        folder ? KWGridCaptureDates(rows_, settings_, *folder) : std::map<std::string, double>{};
    if (dates.empty()) {
        setStatus(KWRenameNoDatesText, false);
        return;
    }
    // Copied because close() may let the host release the panel, after which no member should be
    // read.
    KWRenamePanelHost* host = host_;
    host->setGridCaptureDates(std::move(dates));
    close();
    host->sortByDateTaken();
}

void KWRenamePanel::showChanges() {
    // One sheet at a time: while another is attached to the panel, the request is ignored.
    if (performing_ || !panel_ || KWAttachedSheet(panel_) != nullptr || !plan_) return;
    auto* alert = new KWSheetPanel(panel_);
    alert->setWindowTitle("All proposed file names");
    KWSetAppearance(alert, KWAppearance::dark);
    alert->setFixedSize(828, 520);
    auto* content = new KWResizeContent(alert);
    content->setGeometry(0, 0, 828, 520);
    QLabel* message = KWBatchLabel(content, "All proposed file names", {24, 474, 780, 24}, 13);
    message->setFont(KWSystemFont(13, QFont::Bold));
    QLabel* informative = KWBatchLabel(
        content, "Includes RAW, JPEG, XMP and ACR companions. Paths remain in their original folders.",
        {24, 446, 780, 22}, 11);
    informative->setWordWrap(true);
    auto* view = new QTextEdit(content);
    view->setReadOnly(true);
    view->setFont(KWSystemFont(12));
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setPlainText(text(KWRenameChangesText(*plan_)));
    view->setObjectName("allFileChanges");
    KWPlace(view, {24, 72, 780, 360});
    // "OK" and Escape can each end the sheet. The guarded pointer turns null once the sheet is
    // deleted, so a late call does nothing, and the deletion itself is left to the end handler.
    QPointer<KWSheetPanel> weakAlert(alert);
    KWButton* ok = KWButton::buttonWithTitle("OK", content, [weakAlert] {
        if (weakAlert) KWEndSheet(weakAlert, 0);
    });
    ok->setKeyEquivalent("\r");
    KWPlace(ok, {708, 20, 96, 32});
    // A list to read: Escape closes it as OK does.
    alert->setCancelAction([weakAlert] {
        if (weakAlert) KWEndSheet(weakAlert, 0);
    });
    KWBeginSheet(panel_, alert, [weakAlert](int) {
        if (weakAlert) weakAlert->deleteLater();
    });
}

// ---- Rename and undo ----------------------------------------------------------------------------

void KWRenamePanel::performRename() {
    // The enabled state is checked as well, since it carries applyPlan's verdict on the plan and
    // the store.
    if (planning_ || loading_ || !rename_ || !rename_->isEnabled()) return;
    runTransaction(false);
}

void KWRenamePanel::undoRename() {
    if (performing_ || !store_ || !store_->journal().is_object()) return;
    runTransaction(true);
}

// Runs a rename or an undo on the store's queue and reports back to finishRun on the main thread.
// The panel is locked by performing_, and the store's running flag keeps a second transaction out.
void KWRenamePanel::runTransaction(bool undo) {
    stopStripMotion();
    if (!host_ || !store_ || store_->running() || host_->fileWorkBusy()) {
        setStatus(KWRenameBusyText, false);
        return;
    }
    // From here on the panel is not kept for resume(), even if the work fails, because its records
    // may no longer match the files.
    discardOnClose_ = true;
    performing_ = true;
    // A plan still under way must not replace the one about to be carried out, so its result is
    // made out of date.
    ++generation_;
    if (planTimer_) planTimer_->stop();
    closeButton_->setEnabled(false);
    undoButton_->setEnabled(false);
    rename_->setEnabled(false);
    updateModePresentation();
    layoutStrips();
    setStatus(undo ? "Restoring previous names\u2026" : "Renaming files\u2026", false);
    store_->setRunning(true);
    host_->renameWillRun();
    host_->updateBatchUI();

    const std::shared_ptr<KWRenameStore> store = store_;
    const std::vector<std::string> paths = loadedPaths_;
    const std::shared_ptr<KWCaptureStore> captures = host_->captureStore();
    const std::shared_ptr<const KWRenamePlan> plan = plan_;
    const std::uint64_t revision = captureRevision_;
    const std::weak_ptr<KWRenamePanel> weak = weak_from_this();
    std::shared_ptr<bool> alive = alive_;
    // The store, paths and plan are held by the task itself, so the work is completed even if the
    // panel goes away meanwhile.
    store->queue().addOperation([store, paths, captures, plan, revision, weak, alive, undo] {
        // Taken before the work, because undo() changes the store's mapping and KWUndoMapping
        // needs both states.
        const nlohmann::json before = store->currentMapping();
        const nlohmann::json journalBefore = store->journal();
        std::optional<std::string> error;
        nlohmann::json mapping = nlohmann::json::object();
        std::vector<std::string> skipped;
        if (undo) {
            error = store->undo();
            mapping = KWUndoMapping(before, store->currentMapping());
        } else {
            std::map<std::string, std::vector<std::string>> folders;
            // Validation works folder by folder: /a/1.jpg, /a/2.jpg and /b/3.jpg make two calls,
            // one with two paths and one with one.
            for (const std::string& path : paths) folders[KWRenameFolderOf(path)].push_back(path);
            if (captures) {
                for (const auto& [folder, listed] : folders) captures->validatePaths(listed, folder);
            }
            // Compared after the validation, so a revision that moved since the plan was made
            // stops the rename with an error instead of using names planned from old data. Without
            // a capture store there is nothing to compare.
            if (plan && (!captures || captures->revision() == revision)) {
                error = store->execute(*plan);
            } else {
                error = std::string(KWRenameChangedText);
            }
            if (error) {
                // A failed rename may have moved some files already, so the mapping is worked out
                // from the store and from whether this run changed the journal.
                mapping = KWFailedRenameMapping(store->currentMapping(), store->journal() != journalBefore);
            } else {
                mapping = KWRenamedMapping(*plan);
                // Files whose names cannot be journalled kept them.
                skipped = store->skippedNames();
                // Without this, listeners would look for the skipped files under names they never
                // received.
                for (const std::string& kept : skipped) mapping.erase(kept);
            }
        }
        kw::post_to_main([store, weak, alive, undo, error, mapping, skipped] {
            // Reset before the panel is looked up, so the store is free for other work even if the
            // panel is gone.
            store->setRunning(false);
            auto self = *alive ? weak.lock() : nullptr;
            if (!self) {
                // The files have changed all the same, so the rest of the program is told even
                // without a panel.
                KWPostFilesRenamed(mapping);
                return;
            }
            self->finishRun(undo, error, mapping, skipped.size());
        });
    });
}

void KWRenamePanel::finishRun(bool undo, const std::optional<std::string>& error, const nlohmann::json& mapping,
                              std::size_t skipped) {
    const std::shared_ptr<KWRenamePanel> keepAlive = shared_from_this();
    // Has to come first: close() returns while this is set, and the layout and undo button would
    // stay in their running state.
    performing_ = false;
    KWRenamePanelHost* host = host_;
    if (host) host->renameDidRun(mapping);
    KWPostFilesRenamed(mapping);
    if (host) host->updateBatchUI();
    if (error) {
        // When the host reports interrupted operations, the sheet closes before they are
        // acknowledged, and the error is not shown in it.
        if (host && host->interruptedOperations()) {
            close();
            host->acknowledgeInterruptedOperations();
            return;
        }
        // After other failures the sheet stays open with its settings back in view. The rename
        // button remains off until a new plan is applied, while "Cancel" works again.
        updateModePresentation();
        layoutStrips();
        closeButton_->setEnabled(true);
        updateUndoButton(true);
        setStatus(*error, true);
        status_->setToolTip(text(*error));
        rename_->setEnabled(false);
        return;
    }
    close();
    if (!host) return;
    // Batch mode ends after a rename but not after an undo. The notices come after close(), and
    // the host is reached through the local copy.
    if (!undo) host->finishBatchMode();
    if (undo) host->showNotice(KWRenameUndoneNotice);
    // The files left under their names matter more than the way back (still in the menu).
    else if (skipped > 0) host->showNotice(std::string("Photographs renamed. ") + KWRenameSkippedText(skipped));
    else host->showNotice(KWRenameDoneNotice);
}
