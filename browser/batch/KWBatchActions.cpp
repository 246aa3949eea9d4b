/*
 * Connects a photo browser with a batch queue: builds the bar, turns clicks into changes of the
 * queue or its job, and redraws from the result. A command edits the KWBatchState, then update()
 * takes a snapshot with facts(), has KWBatchInterfaceFor() turn it into texts and flags, and
 * writes these to the widgets. createBar() has to run first, because update() returns early while
 * the bar is null. The queue's changed callback leads back to update(), so job progress takes the
 * same path. The browser is held weakly and locked when needed.
 */
#include "browser/batch/KWBatchActions.h"
#include "platform/foundation/counts.h"

#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/batch/KWBatchTray.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/search/KWSearchField.h"
#include "export/KWBatchJob.h"
#include "fileops/KWRenameStore.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor accent(double alpha) {
    QColor color = KWAccentBlue();
    color.setAlphaF(float(alpha));
    return color;
}

/// The bar: a framed dark strip whose parts are placed by its own constraints.
class KWBatchBar final : public QWidget {
public:
    KWBatchBar() {
        // With no opaque painting and no background fill, the corners outside the rounded frame of
        // paintEvent() show the parent. The dark palette passes down to children that set no
        // colours of their own.
        setAttribute(Qt::WA_OpaquePaintEvent, false);
        setPalette(KWPaletteFor(KWAppearance::dark));
        setAutoFillBackground(false);
    }

    QWidget* add = nullptr;
    QWidget* cancel = nullptr;
    QWidget* title = nullptr;
    QWidget* scroll = nullptr;
    QWidget* status = nullptr;
    QWidget* errors = nullptr;

    // The buttons keep fixed widths, and the title and status take what remains. At the initial
    // width of 400, Cancel starts at 324 and the title gets 400 - 76 - 8 - 172 = 144. On a
    // narrower bar max() turns a negative width into 0. The part pointers are used unchecked, so
    // they must be set before the first layout.
    void place() {
        const int w = width();
        const int buttonHeight = std::max(add->sizeHint().height(), 24);
        add->setGeometry(0, 0, 160, buttonHeight);
        cancel->setGeometry(std::max(w - 76, 0), 0, 76, buttonHeight);
        const int titleHeight = title->sizeHint().height();
        const int titleX = 160 + 12;
        title->setGeometry(titleX, (buttonHeight - titleHeight) / 2, std::max(w - 76 - 8 - titleX, 0), titleHeight);
        scroll->setGeometry(0, 34, w, 96);
        const int statusHeight = status->sizeHint().height();
        const int statusTop = 34 + 96 + 4;
        status->setGeometry(4, statusTop, std::max(w - 76 - 8 - 4, 0), statusHeight);
        const int errorsHeight = std::max(errors->sizeHint().height(), 22);
        errors->setGeometry(std::max(w - 76, 0), statusTop + statusHeight / 2 - errorsHeight / 2, 76, errorsHeight);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so half of the 1.5 is taken off each side to keep the
        // frame inside the widget. The strip's frame goes outward by the same amount, because a
        // child paints over its parent and would hide a stroke beneath it.
        painter.setPen(QPen(accent(0.65), 1.5));
        painter.setBrush(QColor::fromRgbF(0.1f, 0.17f, 0.23f));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);
        if (scroll) {
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(scroll->geometry()).adjusted(-0.75, -0.75, 0.75, 0.75), 6, 6);
        }
    }
};

QLabel* label(const QString& text, double size, bool bold, double whiteAlpha, Qt::TextElideMode elide) {
    auto* label = new KWElidingLabel(elide);
    QFont font = KWSystemFont(size);
    if (bold) font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor white = Qt::white;
    white.setAlphaF(float(whiteAlpha));
    palette.setColor(QPalette::WindowText, white);
    label->setPalette(palette);
    label->setFullText(text);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace

// A null `batch` is replaced by a fresh state, so the methods can dereference batch_ without a
// check.
KWBatchActions::KWBatchActions(std::weak_ptr<KWThumbnailBrowser> browser, std::shared_ptr<KWBatchState> batch)
    : browser_(std::move(browser)), batch_(batch ? std::move(batch) : std::make_shared<KWBatchState>()) {}

KWBatchActions::~KWBatchActions() = default;

std::shared_ptr<KWBatchActions> KWBatchActions::install(const std::shared_ptr<KWThumbnailBrowser>& browser,
                                                        std::shared_ptr<KWBatchState> batch) {
    // Shared ownership is required: createBar() and update() use weak_from_this(), which is empty
    // for an object no shared_ptr owns, and the buttons would then do nothing. `browser` must not
    // be null.
    auto actions = std::make_shared<KWBatchActions>(browser, std::move(batch));
    browser->setBatch(actions);
    return actions;
}

QWidget* KWBatchActions::createBar() {
    auto* bar = new KWBatchBar;
    const std::weak_ptr<KWBatchActions> weak = weak_from_this();
    // Each click locks the weak pointer first, so a bar that outlives this object does nothing,
    // and the object stays alive until the method returns.
    const auto call = [weak](void (KWBatchActions::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) (self.get()->*method)();
        };
    };
    auto* add = KWButton::buttonWithTitle(QStringLiteral("Add selected"), bar, call(&KWBatchActions::addSelected));
    auto* cancel = KWButton::buttonWithTitle(QStringLiteral("Cancel"), bar, call(&KWBatchActions::stopResize));
    auto* errors =
        KWButton::buttonWithTitle(QString::fromUtf8("Errors\u2026"), bar, call(&KWBatchActions::showBatchErrors));
    errors->hide();
    auto* scroll = new KWBatchScrollView(bar);
    QPalette stripPalette = scroll->palette();
    stripPalette.setColor(QPalette::Window, QColor::fromRgbF(0.08f, 0.14f, 0.20f));
    scroll->setPalette(stripPalette);
    scroll->viewport()->setPalette(stripPalette);
    scroll->viewport()->setAutoFillBackground(true);
    auto* tray = new KWBatchTray(weak);
    scroll->setWidget(tray);
    QLabel* title = label(QString::fromUtf8("BATCH QUEUE \u00b7 Drag photos here"), 12, true, 1.0, Qt::ElideRight);
    title->setParent(bar);
    QLabel* status = label(QStringLiteral("Drop photos here"), 11, false, 0.82, Qt::ElideMiddle);
    status->setParent(bar);
    bar->add = add;
    bar->cancel = cancel;
    bar->title = title;
    bar->scroll = scroll;
    bar->status = status;
    bar->errors = errors;
    bar->resize(400, 154);
    // Qt holds back the resize event of a hidden widget until it is shown, so the parts are placed
    // by hand here, after the pointers above are set.
    bar->place();
    // The strip loads thumbnails for the part of the queue that scrolls into view.
    QObject::connect(scroll->horizontalScrollBar(), &QScrollBar::valueChanged, tray, [tray] { tray->update(); });
    bar->hide();

    bar_ = bar;
    addButton_ = add;
    stopButton_ = cancel;
    detailsButton_ = errors;
    title_ = title;
    status_ = status;
    tray_ = tray;
    scroll_ = scroll;
    return bar;
}

bool KWBatchActions::visible() const { return batch_->visible; }

bool KWBatchActions::jobRunning() const { return batch_->running(); }

bool KWBatchActions::renaming() const { return KWRenameStore::shared()->running(); }

bool KWBatchActions::offersRename() const {
    const auto browser = browser_.lock();
    KWBrowserWindow* host = browser ? browser->hostWindow() : nullptr;
    const KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr;
    return controller != nullptr && controller->offersRename();
}

// One snapshot serves a whole update, so its texts and flags agree with each other. Without a
// browser or a job, the fields read from them keep their defaults of zero, false and empty.
KWBatchFacts KWBatchActions::facts() const {
    KWBatchFacts facts;
    facts.visible = batch_->visible;
    facts.queued = batch_->paths.size();
    facts.renaming = renaming();
    if (const auto browser = browser_.lock()) {
        facts.listed = browser->paths().size();
        facts.selected = browser->selectedFilePaths().size();
        const QWidget* field = browser->photoSearchField();
        // isHidden() asks about the field's own state, so a field in a window not yet on screen
        // still counts as shown and gets its room above the grid.
        facts.searchShown = field != nullptr && !field->isHidden();
        if (KWFileClipboardAccess* clipboard = browser->fileClipboard()) {
            facts.clipboardRunning = clipboard->running();
            facts.clipboardStatus = clipboard->status();
        }
    }
    if (const auto& job = batch_->job) {
        facts.job = true;
        facts.running = job->running.load();
        // Both flags can be true at once, between the cancel request and the end of the job; the
        // status line then reads as cancelling.
        facts.cancelled = job->cancelled.load();
        facts.workersReady = job->workers > 0;
        facts.completed = job->completed;
        facts.total = job->paths.size();
        facts.saved = job->succeeded;
        facts.errors = job->errors.size();
    }
    return facts;
}

void KWBatchActions::update() {
    const auto browser = browser_.lock();
    // An inactive browser returns before it can take the queue's changed callback, which has one
    // receiver at a time. Each update of an active browser claims it again.
    if (!browser || !browser->active() || !bar_ || !browser->viewTree()) return;
    // The queue tells the browser on screen of its changes (job progress included).
    const std::weak_ptr<KWBatchActions> weak = weak_from_this();
    batch_->changed = [weak] {
        if (auto self = weak.lock()) self->update();
    };

    const KWBatchFacts now = facts();
    const KWBatchInterface ui = KWBatchInterfaceFor(now);
    // The first run counts as both changes, since there is nothing to compare with. The queue is
    // compared by length alone.
    const bool layoutChanged = !layoutReady_ || now.visible != lastVisible_;
    const bool countChanged = !layoutReady_ || now.queued != lastCount_;
    // Stored before any widget is touched, so an update() started from within the calls below
    // would compare with the new values and not repeat the layout.
    layoutReady_ = true;
    lastVisible_ = now.visible;
    lastCount_ = now.queued;

    KWBrowserViewTree& views = *browser->viewTree();
    if (KWButton* queue = views.batchButton()) queue->setChecked(ui.batchButtonOn);
    bar_->setVisible(ui.barVisible);
    views.setGridTopOffset(ui.gridTopOffset);
    // The hint is written when its text changes, so a notice shown there stays until the
    // batch interface has something new to say.
    if (ui.hint != lastHint_) {
        lastHint_ = ui.hint;
        const QString hint = QString::fromStdString(ui.hint);
        if (auto* eliding = dynamic_cast<KWElidingLabel*>(views.hint())) eliding->setFullText(hint);
        else if (views.hint()) views.hint()->setText(hint);
        if (views.hint()) views.hint()->setToolTip(hint);
    }
    if (KWThumbnailGrid* grid = browser->grid()) grid->setToolTip(QString::fromStdString(ui.gridToolTip));

    addButton_->setEnabled(ui.addEnabled);
    addButton_->setText(QString::fromStdString(ui.addTitle));
    if (QWidget* resize = views.view(KWBrowserView::exportResize)) {
        resize->setEnabled(ui.exportEnabled);
        resize->setVisible(!ui.exportAndRenameHidden);
    }
    if (QWidget* rename = views.view(KWBrowserView::rename)) {
        rename->setEnabled(offersRename() && ui.renameEnabled);
        rename->setVisible(!ui.exportAndRenameHidden);
    }
    stopButton_->setEnabled(ui.cancelEnabled);
    detailsButton_->setVisible(ui.errorsShown);
    if (auto* eliding = dynamic_cast<KWElidingLabel*>(status_.data())) eliding->setFullText(QString::fromStdString(ui.status));

    // A bar that appears or goes lays out the whole browser again. A changed queue length only
    // resizes the tray and refreshes thumbnails. Anything else, such as job progress, just
    // repaints the tray.
    if (layoutChanged) {
        browser->windowDidResize(false);
        if (tray_) tray_->updateGeometry();
    } else if (countChanged) {
        if (tray_) tray_->updateGeometry();
        browser->refreshVisibleThumbnails();
    }
    if (tray_ && !layoutChanged && !countChanged) tray_->update();
}

// Strip cells are addressed by queue position, so the path is looked up along the queue; one that
// is not queued redraws nothing.
void KWBatchActions::thumbnailChanged(const std::string& path) {
    if (!batch_->visible || !tray_) return;
    const auto& queue = batch_->paths;
    for (std::size_t i = 0; i < queue.size(); ++i)
        if (queue[i] == path) tray_->redrawPosition(i);
}

void KWBatchActions::toggle() {
    batch_->visible = !batch_->visible;
    // A bar opened again starts from its queue: the summary of an export that ended without
    // errors no longer applies. One with errors stays, so that "Errors…" still lists them.
    if (batch_->visible && batch_->job && !batch_->job->running.load() && batch_->job->errors.empty())
        batch_->job.reset();
    // Runs after the job is dropped, so facts() no longer sees it and the status shows the queue
    // count instead of "Finished".
    update();
    if (const auto browser = browser_.lock())
        if (KWThumbnailGrid* grid = browser->grid()) grid->setFocus(Qt::OtherFocusReason);
}

// Scrolling stops before update() hides the bar. The job is left in place too; toggle() drops it
// on the next opening if it has ended without errors.
void KWBatchActions::finishBatchMode() {
    batch_->visible = false;
    if (scroll_) scroll_->stopScrolling();
    update();
}

void KWBatchActions::addBatchPaths(const std::vector<std::string>& paths) {
    // The disabled "Add selected" button follows the same rule, but callers that do not come
    // through the button need the check here.
    if (jobRunning() || renaming()) return;
    const auto browser = browser_.lock();
    if (!browser) return;
    // The queue is moved out for the call and the result moved back, so `paths` must not refer to
    // batch_->paths itself.
    batch_->paths = KWAddBatchPaths(std::move(batch_->paths), browser->paths(), paths);
    // Stores the length of the whole listing, not the number added: 3 photos added from a folder
    // of 40 store 40, even if all 3 were queued already.
    if (const auto& folder = browser->currentFolder()) batch_->folderCounts[*folder] = browser->paths().size();
    update();
}

void KWBatchActions::addSelected() {
    if (const auto browser = browser_.lock()) addBatchPaths(browser->selectedFilePaths());
}

void KWBatchActions::beginResize() {
    const auto browser = browser_.lock();
    KWBrowserWindow* host = browser ? browser->hostWindow() : nullptr;
    if (KWBrowserDelegate* controller = host ? host->browserDelegate() : nullptr) controller->beginResize();
}

void KWBatchActions::stopResize() {
    // The local shared_ptr keeps the job alive through cancel(), even if the state drops it
    // meanwhile.
    if (const auto job = batch_->job) job->cancel();
}

void KWBatchActions::showBatchErrors() {
    const auto job = batch_->job;
    const auto browser = browser_.lock();
    KWBrowserWindow* host = browser ? browser->hostWindow() : nullptr;
    QWidget* window = host ? host->windowWidget() : nullptr;
    // The job may still be running here, since the button shows as soon as there is one error. A
    // window that already has a sheet ignores the click.
    if (!job || job->errors.empty() || !window || KWAttachedSheet(window) != nullptr) return;
    auto* sheet = new QDialog(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setObjectName(QStringLiteral("batchErrors"));
    auto* layout = new QVBoxLayout(sheet);
    auto* message = new QLabel(QStringLiteral("Some photographs could not be exported"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(QString::fromStdString(kw::count_of(job->errors.size(), "error", "errors") + ". Originals are unchanged.")));
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setFont(KWSystemFont(12));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setFixedSize(460, 220);
    std::string joined;
    // The text is a copy with a blank line between errors; those the job adds later appear only
    // when the sheet is opened again.
    for (const std::string& error : job->errors) {
        if (!joined.empty()) joined += "\n\n";
        joined += error;
    }
    text->setPlainText(QString::fromStdString(joined));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [sheet] { KWEndSheet(sheet, 0); });
    layout->addWidget(buttons);
    // A sheet that did not start will not be closed either, so WA_DeleteOnClose cannot free it and
    // it is deleted by hand, children included.
    if (!KWBeginSheet(window, sheet, [](int) {})) delete sheet;
}
