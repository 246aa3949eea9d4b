/*
 * Runs one print job from a list of photo paths to paper or PDF, and supplies the options page
 * with its live preview. A job first decodes photo 0 on a background queue behind a cancellable
 * alert, then opens the print dialog, or offers the other RAW source if that decode failed. Once
 * the dialog is accepted, a worker paints the pages and the result returns to the main thread. The
 * options page, the print view and the job share one options object, so a changed control reaches
 * the next drawing. Every ending goes through complete(), which reports once.
 */
#include "export/KWPhotoPrinting.h"

#include "export/KWPrintLayout.h"

#include "core/kw.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWApplicationLook.h"
#include "platform/kit/KWSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFont>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

// ---- The options page ---------------------------------------------------------------------

namespace {

QLabel* wrapping_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(12);
    label->setFont(font);
    return label;
}

}  // namespace

KWPrintOptionsView::KWPrintOptionsView(KWPrintView& printView, QPrinter* printer, QWidget* parent)
    : QWidget(parent), printView_(printView), options_(printView.options()) {
    setWindowTitle("Velmor Select");
    setAutoFillBackground(true);

    preview_ = new QPrintPreviewWidget(printer, this);
    // Small enough that the dialog with its pages shown fits a laptop screen.
    preview_->setMinimumSize(300, 240);
    preview_->fitInView();
    // The preview paints through the same render() as the job, so both follow the same options and
    // layout.
    connect(preview_, &QPrintPreviewWidget::paintRequested, this,
            [this](QPrinter* previewPrinter) { printView_.render(*previewPrinter); });

    auto* controls = new QWidget(this);
    controls->setFixedWidth(360);
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);

    auto* layoutRow = new QHBoxLayout();
    layoutRow->addWidget(wrapping_label("Layout", controls), 1);
    layoutButton_ = new QComboBox(controls);
    layoutButton_->addItems({QString::fromUtf8(KWPrintText::fit), QString::fromUtf8(KWPrintText::fill)});
    // Index 0 is fit and 1 is fill; the handlers and the change sink below rely on this order, and
    // the RAW source box follows the same pattern.
    layoutButton_->setCurrentIndex(options_->fill() ? 1 : 0);
    layoutButton_->setFixedWidth(276);
    layoutRow->addWidget(layoutButton_);
    column->addLayout(layoutRow);

    rotateButton_ = new QCheckBox("Rotate to fit paper", controls);
    rotateButton_->setChecked(options_->rotateToFit());
    column->addWidget(rotateButton_, 0, Qt::AlignRight);

    auto* sourceRow = new QHBoxLayout();
    sourceRow->addWidget(wrapping_label("RAW source", controls), 1);
    sourceButton_ = new QComboBox(controls);
    sourceButton_->addItems({QString::fromUtf8(KWPrintText::embedded), QString::fromUtf8(KWPrintText::fullRAW)});
    sourceButton_->setCurrentIndex(options_->fullRAW() ? 1 : 0);
    sourceButton_->setEnabled(options_->hasRAW());
    sourceButton_->setFixedWidth(276);
    sourceRow->addWidget(sourceButton_);
    column->addLayout(sourceRow);

    detailLabel_ = wrapping_label(options_->detail(), controls);
    detailLabel_->setMinimumHeight(68);
    detailLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(detailLabel_);
    QLabel* note = wrapping_label(KWPrintText::note, controls);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->addWidget(preview_, 1);
    row->addWidget(controls);

    // QComboBox::activated fires only for a user's choice, so the indexes set by the change sink
    // do not come back here. QCheckBox::toggled also fires for setChecked(), but only when the
    // state really changes, which ends that round trip.
    connect(layoutButton_, &QComboBox::activated, this, [this](int index) { options_->setFill(index == 1); });
    connect(sourceButton_, &QComboBox::activated, this, [this](int index) { options_->setFullRAW(index == 1); });
    connect(rotateButton_, &QCheckBox::toggled, this, [this](bool on) { options_->setRotateToFit(on); });

    // Options set in code move their controls too, and every change redraws the preview.
    options_->setChangeSink([this] {
        layoutButton_->setCurrentIndex(options_->fill() ? 1 : 0);
        sourceButton_->setCurrentIndex(options_->fullRAW() ? 1 : 0);
        rotateButton_->setChecked(options_->rotateToFit());
        preview_->updatePreview();
    });
    // The preview draws every page, the last one last: the line describes the page it
    // shows, read again whenever the preview is drawn or scrolled to another page. Pages
    // drawn on the printing thread come through the main thread; the view may be gone.
    connect(preview_, &QPrintPreviewWidget::previewChanged, this, &KWPrintOptionsView::showShownPageDetail);
    // The preview widget has no signal for scrolling, so its inner graphics views are looked up
    // and their scroll bars watched.
    for (QGraphicsView* pages : preview_->findChildren<QGraphicsView*>()) {
        connect(pages->verticalScrollBar(), &QScrollBar::valueChanged, this, &KWPrintOptionsView::showShownPageDetail);
        connect(pages->horizontalScrollBar(), &QScrollBar::valueChanged, this, &KWPrintOptionsView::showShownPageDetail);
    }
    QPointer<KWPrintOptionsView> self(this);
    QThread* mainThread = thread();
    // The text passed in is ignored: it belongs to the page just drawn, which need not be the page
    // on show. The label looks up its own page instead.
    options_->setDetailSink([self, mainThread](const QString&) {
        if (QThread::currentThread() == mainThread) return;  // the preview's own drawing
        kw::post_to_main([self] {
            if (self) self->showShownPageDetail();
        });
    });
}

void KWPrintOptionsView::showShownPageDetail() {
    // Preview pages count from 1 and details from 0, so page 3 reads detail 2. With no current
    // page, or no detail for it yet, the label shows the view's failure text, which may be empty.
    const int page = preview_->currentPage();
    QString text = page >= 1 ? printView_.pageDetail(std::size_t(page - 1)) : QString();
    if (text.isEmpty()) text = QString::fromStdString(printView_.failure());
    detailLabel_->setText(text);
}

KWPrintOptionsView::~KWPrintOptionsView() {
    // Both sinks refer to this page, while the options live on with the job and its view; left in
    // place they would be called after the page is gone.
    options_->setChangeSink({});
    options_->setDetailSink({});
}

// ---- The job ------------------------------------------------------------------------------

KWPhotoPrinting::KWPhotoPrinting(std::vector<std::string> paths, bool fullRAW, KWPrintView::Decoder decoder)
    : paths_(std::move(paths)), options_(std::make_shared<KWPrintOptions>()) {
    options_->setFullRAW(fullRAW);
    // One RAW among the paths is enough to enable the source choice on the options page.
    options_->setHasRAW(std::any_of(paths_.begin(), paths_.end(),
                                    [](const std::string& path) { return kw_is_raw(path.c_str()); }));
    printView_ = std::make_shared<KWPrintView>(paths_, options_, std::move(decoder));
}

KWPhotoPrinting::~KWPhotoPrinting() {
    // Closures already queued hold their own reference to this flag and test it before touching
    // the job, so clearing it turns them into no-ops. Those that reach the job's members run on
    // the main thread.
    alive_->store(false);
    if (preparation_) preparation_->cancel();
    if (dialog_) dialog_->deleteLater();
}

QString KWPhotoPrinting::jobTitle() const {
    if (paths_.size() == 1)
        return QFileInfo(QFile::decodeName(QByteArray::fromStdString(paths_.front()))).fileName();
    return QString::fromUtf8("Velmor Select \u2014 %1 photos").arg(paths_.size());
}

// Starts the preparation, and starts it again after the user switches the RAW source. If the alert
// cannot be shown, the decode still runs, only without a Cancel button.
void KWPhotoPrinting::presentForWindow(QWidget* window) {
    window_ = window;
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    const bool shown = KWBeginAlert(window, "Preparing print preview\u2026",
                                    "Loading the photograph at its original resolution.", {"Cancel"},
                                    [this, alive](int response) {
                                        // Its one button; ending it when the decode is done
                                        // answers otherwise.
                                        if (*alive && response == KWModalResponse::firstButton && preparation_)
                                            preparation_->cancel();
                                    });
    progress_ = shown ? KWAttachedSheet(window) : nullptr;

    const std::shared_ptr<KWPrintView> view = printView_;
    // The operation holds the view and not the job, so a decode under way can outlast the job. Its
    // result is not passed on: preparationDone() asks the view for the photo again.
    preparation_ = kw::Operation::make([view](kw::Operation& operation) {
        // The decode budget ties its tickets to this operation, so a cancel stops the wait.
        kw::CurrentOperation current(operation.shared_from_this());
        view->photoAtIndex(0);
    });
    // Weak, because an operation whose own completion block held it strongly would never be freed.
    const std::weak_ptr<kw::Operation> weak = preparation_;
    preparation_->setCompletionBlock([this, alive, weak] {
        kw::post_to_main([this, alive, weak] {
            if (*alive) preparationDone(weak.lock());
        });
    });
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation(preparation_);
}

void KWPhotoPrinting::preparationDone(const std::shared_ptr<kw::Operation>& operation) {
    // The sheet is ended only while it is still the one attached, since Cancel may have closed it
    // already.
    if (progress_ && KWAttachedSheet(window_) == progress_) KWEndSheet(progress_, KWModalResponse::ok);
    progress_ = nullptr;
    // Drops a completion that is not the current preparation's. The null test matters as well:
    // complete() clears preparation_, and two null pointers would compare equal.
    if (!operation || operation != preparation_) return;
    if (operation->isCancelled() || !window_) {
        // An empty text means there is no error to report; cancelling is not a failure.
        complete({});
        return;
    }
    if (printView_->failure().empty() && printView_->photoAtIndex(0)) {
        runPrintPanel();
    } else {
        offerAlternativeSource();
    }
}

// Cancels and closes the alert but does not finish the job here: preparationDone() does that when
// it receives the cancelled operation.
void KWPhotoPrinting::cancelPreparation() {
    if (preparation_) preparation_->cancel();
    if (progress_ && KWAttachedSheet(window_) == progress_) KWEndSheet(progress_, KWModalResponse::cancel);
}

void KWPhotoPrinting::offerAlternativeSource() {
    const std::string failure = printView_->failure();
    // Only the first path counts, because the preparation decodes only photo 0. If that is not a
    // RAW there is no other source to try, and the job ends with the failure.
    if (paths_.empty() || !kw_is_raw(paths_.front().c_str())) {
        complete(failure);
        return;
    }
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    const bool shown = KWBeginAlert(
        window_, "This RAW source is unavailable", failure,
        {"Cancel", options_->fullRAW() ? "Try Embedded Preview" : "Try Full RAW"}, [this, alive](int response) {
            if (!*alive) return;
            // Buttons number from firstButton in the order given, so the second one is the retry
            // and any other answer ends the job without an error.
            if (response != KWModalResponse::firstButton + 1) {
                complete({});
                return;
            }
            // preparationDone() reads failure(), so an old message left here would bring this
            // alert back even after a successful retry.
            printView_->clearFailure();
            options_->setFullRAW(!options_->fullRAW());
            // The alert is still attached while its completion runs.
            kw::post_to_main([self = QPointer<KWPhotoPrinting>(this)] {
                if (self) self->presentForWindow(self->window_);
            });
        });
    if (!shown) complete(failure);
}

void KWPhotoPrinting::runPrintPanel() {
    printer_ = std::make_shared<QPrinter>(QPrinter::HighResolution);
    // Full-page mode with zero margins puts the painter's origin at the corner of the paper, not
    // of the printable area.
    printer_->setFullPage(true);
    printer_->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    printer_->setDocName(jobTitle());

    auto* dialog = new QPrintDialog(printer_.get(), window_);
    dialog_ = dialog;
    dialog->setWindowTitle("Print");
    dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                       QAbstractPrintDialog::PrintShowPageSize | QAbstractPrintDialog::PrintCollateCopies);
    // One page per photo: five paths allow the range 1 to 5.
    dialog->setMinMax(1, int(paths_.size()));
    auto* page = new KWPrintOptionsView(*printView_, printer_.get());
    // The dialog takes ownership of the page, which therefore was made without a parent and is
    // destroyed with the dialog.
    dialog->setOptionTabs({page});

    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    if (!KWBeginSheet(window_, dialog, [this, alive](int result) {
            if (*alive) printDialogDone(result);
        })) {
        // The sheet never began, so no completion will arrive: the dialog is deleted at once and
        // the job ended here.
        delete dialog;
        complete({});
        return;
    }
    // The dialog opens with its pages shown and the photo page in front, so the preview is
    // the first thing seen.
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text().startsWith("&Options") && button->text().endsWith(">>")) button->click();
    // indexOf() gives -1 for tab widgets that do not hold the page, so the dialog's other tabs
    // keep their selection.
    for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>())
        if (tabs->indexOf(page) >= 0) tabs->setCurrentWidget(page);
    // Shown pages make the dialog taller than it opened, once its layout has run: it is
    // kept inside the screen then.
    QPointer<QPrintDialog> shown(dialog);
    kw::post_to_main([shown] {
        if (shown) KWFitOpeningWindow(shown);
    });
}

void KWPhotoPrinting::printDialogDone(int result) {
    // Deleted later, not now, because this runs from the dialog's own completion.
    if (dialog_) dialog_->deleteLater();
    if (result != QDialog::Accepted) {
        complete({});
        return;
    }
    // What the preview met is not the job's failure: the pages are drawn again now.
    printView_->clearFailure();
    if (printer_->outputFormat() == QPrinter::PdfFormat && !printer_->outputFileName().isEmpty()) {
        // A PDF is painted to the path beginDocument() returns, and finishOutput() closes the
        // matter after painting. An empty path means it could not begin; finishOutput(false) then
        // supplies the failure text.
        const std::string staged =
            printView_->beginDocument(QFile::encodeName(printer_->outputFileName()).toStdString());
        if (staged.empty()) {
            complete(printView_->finishOutput(false));
            return;
        }
        printer_->setOutputFileName(QFile::decodeName(QByteArray::fromStdString(staged)));
    }

    // Both stay 0 unless the user chose a page range.
    int from = 0;
    int to = 0;
    if (printer_->printRange() == QPrinter::PageRange) {
        from = printer_->fromPage();
        to = printer_->toPage();
    }
    // The pages decode at full size where they are painted: on a worker, never the window's
    // thread. The printer belongs to the worker until the job completes.
    // The worker holds the view and the printer, so a job dropped meanwhile leaves them be.
    const std::shared_ptr<KWPrintView> view = printView_;
    const std::shared_ptr<QPrinter> printer = printer_;
    const std::shared_ptr<std::atomic<bool>> alive = alive_;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([this, view, printer, from, to, alive] {
        const bool painted = view->render(*printer, from, to);
        kw::post_to_main([this, view, painted, alive] {
            // Called even when the job is gone, so a document begun earlier is still concluded;
            // only the report depends on the flag.
            const std::string failure = view->finishOutput(painted);
            if (*alive) complete(failure);
        });
    });
}

// The single exit of the job. A call from another thread is posted to the job's own thread first,
// so the once-only test below is made on one thread; later calls do nothing.
void KWPhotoPrinting::complete(const std::string& failure) {
    if (QThread::currentThread() != thread()) {
        const std::shared_ptr<std::atomic<bool>> alive = alive_;
        kw::post_to_main([this, alive, failure] {
            if (*alive) complete(failure);
        });
        return;
    }
    if (completed_) return;
    completed_ = true;
    // With this cleared, a preparation that ends late is turned away by the guard in
    // preparationDone().
    preparation_ = nullptr;
    progress_ = nullptr;
    printView_->releaseCachedPhoto();
    // Runs last, when the job has dropped its preparation and the cached photo and touches nothing
    // more of its own.
    if (finished_) finished_(failure);
}
