/*
 * Drives the sheet in which the user ticks image formats and makes this program their default
 * application. presentForWindow gathers the types, builds the rows and controls and makes a fresh
 * job; the check boxes then write to options_, from which confirm computes the requests. confirm
 * installs the desktop entry, fills the job and starts it, and the job calls back into update,
 * which redraws each phase from the job's flags. Ending the sheet runs the completion given to
 * KWBeginSheet, where the panel, the job and the box pointers are let go.
 */
#include "defaultapps/KWDefaultApplicationSettings.h"

#include "defaultapps/KWMimeApps.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>

namespace {

constexpr int kWidth = 580;
constexpr int kHeight = 540;
constexpr double kListWidth = 510;
constexpr double kScrollHeight = 264;

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The pointer back is not owned; the settings' destructor deletes the panel, so a panel that is
// still up does not outlive them.
KWDefaultApplicationPanel::KWDefaultApplicationPanel(KWDefaultApplicationSettings* settings, QWidget* parent)
    : KWSheetPanel(parent), settings_(settings) {}

void KWDefaultApplicationPanel::cancelOperation() {
    if (settings_ != nullptr) settings_->cancel();
}

KWDefaultApplicationContentView::KWDefaultApplicationContentView(QWidget* parent) : QWidget(parent) {
    // Qt skips erasing the background under this attribute, so paintEvent must fill the whole
    // rectangle or stale pixels would show.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KWDefaultApplicationContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KWWindowBackgroundColor(KWAppearanceOf(this)));
}

KWDefaultApplicationSettings::KWDefaultApplicationSettings(Environment environment)
    : environment_(std::move(environment)) {
    if (!environment_.workspace) environment_.workspace = KWSystemDefaultApplicationWorkspace();
    // The registry is judged by typeForIdentifier alone and then replaced whole, so a caller
    // supplying its own must set that function even when only typesForExtension matters to it.
    if (!environment_.registry.typeForIdentifier) environment_.registry = KWSystemImageTypeRegistry();
    if (environment_.executable.empty())
        environment_.executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    if (!environment_.installDesktopEntry) environment_.installDesktopEntry = KWMimeApps::installDesktopEntry;
}

// The QPointer is null once the panel has been destroyed elsewhere, for instance with its parent
// window, and deleting null does nothing.
KWDefaultApplicationSettings::~KWDefaultApplicationSettings() { delete panel_.data(); }

void KWDefaultApplicationSettings::presentForWindow(QWidget* window) {
    if (window == nullptr || panel_ != nullptr || KWAttachedSheet(window) != nullptr) return;
    parent_ = window;
    job_ = std::make_shared<KWDefaultApplicationJob>(KWDesktopEntryId, environment_.workspace);
    gathered_ = KWImageContentTypesUsingRegistry(KWDeclaredDocumentTypes(), {}, environment_.registry);
    options_ = KWImageAssociationOptions(gathered_);
    refused_ = false;
    makePanel();
    // The callback captures a plain this, so the completion below clears it before dropping the
    // job: a reference to the job held elsewhere could otherwise still call into a sheet that has
    // ended.
    job_->changed = [this] { update(); };
    update();
    KWDefaultApplicationPanel* panel = panel_;
    const bool begun = KWBeginSheet(window, panel, [this, panel](int) {
        panel->hide();
        // Deletion is deferred because the sheet may be ended from a click handler of one of the
        // panel's own buttons, which must return before its button is destroyed.
        panel->deleteLater();
        if (panel_ == panel) panel_ = nullptr;
        if (job_) job_->changed = nullptr;
        job_.reset();
        boxes_.clear();
    });
    if (!begun) {
        delete panel;
        job_.reset();
        boxes_.clear();
    }
}

void KWDefaultApplicationSettings::makePanel() {
    auto* panel = new KWDefaultApplicationPanel(this, parent_);
    panel->setWindowTitle("Set as Default");
    KWSetAppearance(panel, KWAppearanceOf(parent_));
    panel->setFixedSize(kWidth, kHeight);
    auto* content = new KWDefaultApplicationContentView(panel);
    content->setGeometry(0, 0, kWidth, kHeight);

    KWWrappingLabel(content, "Open images with Velmor Select", {24, 488, 532, 28}, 19, QFont::DemiBold);
    KWWrappingLabel(content,
               "Choose which images open in Velmor Select when double-clicked in the file manager. "
               "Uncheck any formats you want to keep with their current app.",
               {24, 434, 532, 46}, 13, QFont::Normal);
    status_ = KWWrappingLabel(content, "", {24, 374, 532, 52}, 13, QFont::Normal);

    // The bar lies in the same band as the two selection buttons, and the details view further
    // down has the very rectangle of the format list; update shows one or the other, by whether
    // the job has started.
    progress_ = new QProgressBar(content);
    progress_->setMinimum(0);
    progress_->setTextVisible(false);
    KWPlace(progress_, {24, 354, 532, 12});

    allButton_ = KWButton::buttonWithTitle("Select All", content, [this] { selectAllFormats(); });
    KWPlace(allButton_, {24, 345, 100, 26});
    noneButton_ = KWButton::buttonWithTitle("Deselect All", content, [this] { selectNoFormats(); });
    KWPlace(noneButton_, {128, 345, 110, 26});

    formatScroll_ = new QScrollArea(content);
    formatScroll_->setFrameShape(QFrame::StyledPanel);
    formatScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    formatScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KWPlace(formatScroll_, {24, 74, 532, kScrollHeight});

    // Each row takes 28 and the margins 16, but the list never gets shorter than the scroll area:
    // 8 rows need 240 and get 264, 20 rows get 576.
    const double listHeight = std::max(double(options_.size()) * 28 + 16, kScrollHeight);
    formatList_ = new QWidget;
    formatList_->setFixedSize(int(kListWidth), int(listHeight));
    boxes_.clear();
    for (size_t i = 0; i < options_.size(); ++i) {
        const QString label = qs(options_[i].label());
        auto* box = new KWToggle(label, formatList_);
        box->setToolTip(label);
        box->setChecked(options_[i].selected);
        box->setProperty("tag", int(i));
        // Vertical positions count from the bottom, so the first row has the largest: with a
        // height of 576, row 0 sits at 539, row 1 at 511 and row 19 at 7.
        KWPlace(box, {10, listHeight - 36 - 28 * double(i) - 1, 490, 26});
        QObject::connect(box, &QCheckBox::toggled, box, [this, i](bool on) { selectFormat(int(i), on); });
        boxes_.push_back(box);
    }
    formatScroll_->setWidget(formatList_);

    details_ = new QTextEdit(content);
    details_->setReadOnly(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    details_->setFont(KWSystemFont(12));
    details_->document()->setDocumentMargin(8);
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    KWPlace(details_, {24, 74, 532, kScrollHeight});
    details_->hide();

    primaryButton_ = KWButton::buttonWithTitle("Set as Default", content, [this] { confirm(); });
    primaryButton_->setKeyEquivalent("\r");
    KWPlace(primaryButton_, {394, 24, 162, 26});
    cancelButton_ = KWButton::buttonWithTitle("Cancel", content, [this] { cancel(); });
    KWPlace(cancelButton_, {278, 24, 108, 26});
    // Assigned last: update returns early while panel_ is null, so it cannot touch controls that
    // do not exist yet.
    panel_ = panel;
}

std::vector<KWContentType> KWDefaultApplicationSettings::requestedTypes() const {
    return KWSelectedImageContentTypes(options_, gathered_);
}

std::string KWDefaultApplicationSettings::finishedDetails() const {
    std::string text = "Double-click an image in the file manager to open it with its default app.\n\nApplication: " +
                       environment_.executable;
    const unsigned long total = job_->types.size();
    if (job_->completed < total)
        text += "\n\n" + std::to_string(total - job_->completed) +
                " types were not processed. Previous changes remain applied.";
    if (!job_->failures.empty()) {
        std::string joined;
        for (const std::string& failure : job_->failures) joined += (joined.empty() ? "" : "\n\n") + failure;
        text += "\n\nCould not change:\n" + joined;
    }
    text += "\n\nTo change a type manually: file manager \u2192 Properties \u2192 Open With \u2192 "
            "choose the application and make it the default.";
    return text;
}

void KWDefaultApplicationSettings::update() {
    if (!panel_ || !job_) return;
    const KWDefaultApplicationJob& job = *job_;
    const unsigned long total = job.types.size();
    // A maximum equal to the minimum of 0 would turn the bar into Qt's busy indicator, so an empty
    // request list counts as 1.
    progress_->setMaximum(int(std::max<unsigned long>(total, 1)));
    progress_->setValue(int(job.completed));
    const bool finished = job.started && !job.running;
    primaryButton_->setEnabled(!refused_ && !job.running && (job.started || !requestedTypes().empty()));
    primaryButton_->setText(job.started ? "Done" : "Set as Default");
    cancelButton_->setText(job.running ? "Stop" : "Cancel");
    cancelButton_->setVisible(!finished);
    cancelButton_->setEnabled(!job.stopped);
    allButton_->setVisible(!job.started);
    noneButton_->setVisible(!job.started);
    progress_->setVisible(job.started);

    if (!job.started) {
        if (refused_) return;  // the refusal's status stays
        const auto selected = std::count_if(options_.begin(), options_.end(), [](const auto& o) { return o.selected; });
        if (options_.empty())
            status_->setText("The shared MIME database's image type information is unavailable. "
                             "Reopen Velmor Select and try again.");
        else
            status_->setText(QString("%1 of %2 formats selected. The desktop's file associations will be "
                                     "updated.\nKeep Velmor Select in its permanent location before applying.")
                                 .arg(selected)
                                 .arg(options_.size()));
        status_->setToolTip(qs(environment_.executable));
        details_->hide();
        formatScroll_->show();
        formatScroll_->verticalScrollBar()->setValue(0);
        return;
    }
    details_->show();
    formatScroll_->hide();
    if (job.running) {
        if (job.stopped)
            status_->setText(QString::fromUtf8("Stopping after the current desktop request\u2026"));
        else
            status_->setText(QString("Setting defaults: %1 of %2. Confirm any request from the desktop.")
                                 .arg(job.completed)
                                 .arg(total));
        // completed is also the index of the request now outstanding: after 2 completed requests
        // the label shows types[2], the third. Once it reaches the total the index would be past
        // the end, hence the check.
        details_->setPlainText(job.completed < total ? qs(KWImageTypeLabel(job.types[job.completed]))
                                                     : QString::fromUtf8("Finishing\u2026"));
        return;
    }
    const char* outcome = job.stopped ? "Stopped." : !job.failures.empty() ? "Finished with some errors." : "Defaults updated.";
    status_->setText(QString("%1\nVelmor Select is the default for %2 of %3 image types.")
                         .arg(outcome)
                         .arg(job.succeeded)
                         .arg(total));
    details_->setPlainText(qs(finishedDetails()));
}

void KWDefaultApplicationSettings::confirm() {
    if (!job_ || job_->running) return;
    if (job_->started) {
        close();
        return;
    }
    std::vector<KWContentType> types = requestedTypes();
    if (types.empty()) return;
    const QFileInfo executable(QFile::decodeName(environment_.executable.c_str()));
    std::string refusal;
    if (!executable.isFile() || !executable.isExecutable() || !executable.isAbsolute()) {
        refusal = "Open the built Velmor Select to set image defaults.";
    } else {
        // The generic image type is no media type of its own, so it must not appear in the entry's
        // MimeType line; the RAW type stays in.
        std::vector<std::string> offered;
        for (const KWContentType& type : gathered_)
            if (type.identifier != KWImageContentType) offered.push_back(type.identifier);
        // The entry has to exist before the requests: defaultApplication in KWMimeApps passes over
        // an id whose desktop entry it cannot find.
        kw::Result<std::string> entry = environment_.installDesktopEntry(environment_.executable, offered);
        if (!entry) refusal = "Could not install the desktop entry " + std::string(KWDesktopEntryId) + ": " +
                              entry.error().message;
    }
    if (!refusal.empty()) {
        refused_ = true;
        status_->setText(qs(refusal));
        primaryButton_->setEnabled(false);
        return;
    }
    // Every offered type left out of the requests goes back to the application it had
    // before this one, so that unticking a row undoes an earlier apply.
    std::vector<KWContentType> released;
    // Compared by identifier, and done before types is moved into the job. With JPEG and PNG
    // gathered and PNG unticked, JPEG is requested and PNG is released.
    for (const KWContentType& type : gathered_)
        if (std::find(types.begin(), types.end(), type) == types.end()) released.push_back(type);
    job_->types = std::move(types);
    job_->releasedTypes = std::move(released);
    job_->start();
}

void KWDefaultApplicationSettings::selectFormat(int tag, bool on) {
    if (!job_ || job_->started || tag < 0 || size_t(tag) >= options_.size()) return;
    options_[size_t(tag)].selected = on;
    update();
}

void KWDefaultApplicationSettings::selectAllFormats() {
    if (!job_ || job_->started) return;
    for (size_t i = 0; i < options_.size(); ++i) {
        options_[i].selected = true;
        if (i < boxes_.size()) {
            // Without the blocker each changed box would emit toggled and run selectFormat and a
            // full update; the option is already set here and one update follows the loop.
            const QSignalBlocker blocker(boxes_[i]);
            boxes_[i]->setChecked(true);
        }
    }
    update();
}

void KWDefaultApplicationSettings::selectNoFormats() {
    if (!job_ || job_->started) return;
    for (size_t i = 0; i < options_.size(); ++i) {
        options_[i].selected = false;
        if (i < boxes_.size()) {
            const QSignalBlocker blocker(boxes_[i]);
            boxes_[i]->setChecked(false);
        }
    }
    update();
}

void KWDefaultApplicationSettings::cancel() {
    // A running job is only told to stop and the sheet stays up, so the request outstanding can
    // finish and the summary can be shown; a cancel after that closes.
    if (job_ && job_->running) {
        job_->stop();
        return;
    }
    close();
}

void KWDefaultApplicationSettings::close() {
    // Ends the sheet only while this panel is the one attached to the window; cleanup is left to
    // the completion from presentForWindow, so nothing is reset here.
    if (panel_ && parent_ && KWAttachedSheet(parent_) == panel_) KWEndSheet(panel_, KWModalResponse::cancel);
}
