/*
 * Takes photo cards into a session folder through a chain of sheets: card picker, session picker,
 * naming choice, progress and report. The answers travel as arguments from step to step, and the
 * next step is posted to the main thread instead of called from the sheet's own callback. The
 * copying runs card by card in one operation on the utility queue, which shares a Run with the
 * main thread: a timer polls its progress and the stop button raises a stop in it. The steps ask
 * the host for the window again and end quietly once it is gone.
 */
#include "fileops/widgets/KWCardImport.h"

#include "ui/KWAlertSheet.h"
#include "platform/foundation/counts.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/result.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCapture.h"
#include "rename/KWCaptureFormatter.h"
#include "ui/KWControls.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// Guards stamp_observer, which one thread may replace while the import's thread is about to call
// it.
std::mutex observer_mutex;
std::function<void(const std::string&)> stamp_observer;

}  // namespace

void KWSetCardStampObserver(std::function<void(const std::string& path)> observer) {
    const std::lock_guard<std::mutex> lock(observer_mutex);
    stamp_observer = std::move(observer);
}

// The digits of the wall time are read as one decimal number, so later times compare greater:
// 2024-03-05 14:07:09.120 becomes 20240305140709120, well within 64 bits. A null path gives 0
// before the observer or the reader is reached.
std::int64_t KWCardStamp(const char* path) {
    if (path == nullptr) return 0;
    std::function<void(const std::string&)> observer;
    {
        // The observer is copied under the lock and called after it is released. One that blocks,
        // or that installs another observer, would otherwise hold up or deadlock
        // KWSetCardStampObserver.
        const std::lock_guard<std::mutex> lock(observer_mutex);
        observer = stamp_observer;
    }
    if (observer) observer(path);
    const KWCapture capture = KWReadCapture(path);
    if (!capture.wallTime) return 0;
    const std::string digits = KWCaptureFormatter("yyyyMMddHHmmssSSS").stringFromDate(*capture.wallTime);
    // The pattern yields 4+2+2+2+2+2+3 = 17 digits. Any other length, such as a year of five
    // digits, would shift the fields, so it counts as no time.
    if (digits.size() != 17) return 0;
    return std::strtoll(digits.c_str(), nullptr, 10);
}

// `ctx` must point to a live std::string, as the cast is unchecked. A null line still adds its
// line feed, after the prefix if there is one.
void KWCardReport(void* ctx, const char* line, bool incomplete) {
    auto& report = *static_cast<std::string*>(ctx);
    report += std::string(incomplete ? "Incomplete \u00B7 " : "") + (line != nullptr ? line : "") + "\n";
}

// ---- The import's sheets and its run --------------------------------------------------

namespace {

// Paths are QString in the sheets and bytes in the import core. Both directions use Qt's file name
// encoding, so a name picked in a dialog reaches the file system in the form Qt itself would use.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
std::string encoded(const QString& path) { return QFile::encodeName(path).toStdString(); }

QFileDialog* folder_chooser(QWidget* window, const QString& title, bool several) {
    auto* dialog = new QFileDialog(window, title);
    // Set first, because the view lookup below needs Qt's own widgets; a native dialog has no
    // child views to find.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (several) {
        // Qt's own chooser takes one folder unless its views allow more.
        for (auto* view : dialog->findChildren<QAbstractItemView*>())
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    return dialog;
}

// One card into the session folder on the calling thread, reported as the flat interface
// reports it.
void import_card(const std::string& card, const std::string& destination, bool rename, cards::Progress& progress,
                 std::string& report) {
    cards::Report outcome;
    // An exception must not leave this function: it would skip the rest of the operation,
    // including the posted finish, and the progress sheet would stay up with its Close button
    // disabled.
    try {
        outcome = cards::import(card, destination, rename,
                                [](const std::string& path) { return KWCardStamp(path.c_str()); }, progress);
    } catch (...) {
        // Only allocation can throw here; the run ends like any other failure.
        outcome = {kw::os_error_text(ENOMEM), true};
    }
    KWCardReport(&report, outcome.text.c_str(), outcome.incomplete);
}

}  // namespace

// State of one import, held by shared pointer from both the importer and the operation, so it
// outlives whichever goes first. The widgets are weak pointers because the sheet may be destroyed
// while the copying still goes on.
struct KWCardImport::Run {
    /// The run's progress and stop request.
    cards::Progress progress{0};
    std::shared_ptr<kw::Operation> operation;
    QPointer<KWSheetPanel> panel;
    QPointer<QLabel> title;
    QPointer<QLabel> info;
    QPointer<QTimer> tick;
    QString originals;
};

KWCardImport::KWCardImport(KWCardImportHost& host, QObject* parent) : QObject(parent), host_(host) {}

void KWCardImport::stop(QWidget* sender) {
    // The disabled button also serves as the record of the request: the timer in start() sees it
    // and raises the stop again at each tick. With a null sender the stop is raised just once.
    if (sender != nullptr) sender->setEnabled(false);
    if (run_) cards::raise_progress(run_->progress, cards::kStopRequested);
}

// First link of the chain. The dialog is owned here until the sheet begins; after that its
// callback disposes of it.
void KWCardImport::begin() {
    QWidget* window = host_.cardImportWindow();
    if (window == nullptr || KWAttachedSheet(window) != nullptr) return;
    const QPointer<KWCardImport> self(this);
    QFileDialog* cards = folder_chooser(window, QStringLiteral("Choose cards or DCIM folders"), true);
    cards->setObjectName(QStringLiteral("KWCardChooser"));
    host_.setCardImportChoosing(true);
    const bool begun = KWBeginSheet(window, cards, [self, cards](int response) {
        // The selection is read before the dialog is let go, and the dialog is let go before
        // `self` is tested, so it is deleted even when the importer no longer exists.
        const QStringList chosen = cards->selectedFiles();
        cards->deleteLater();
        if (!self) return;
        self->host_.setCardImportChoosing(false);
        if (response != QDialog::Accepted || chosen.isEmpty()) return;
        // Posted so that this callback has returned, and the picker's sheet has finished ending,
        // before another sheet is put on the same window.
        kw::post_to_main([self, chosen] {
            if (self) self->chooseSession(chosen);
        });
    });
    // No sheet took the dialog, so the choosing state set above is taken back and the dialog
    // deleted here; otherwise the host would go on believing that a panel is up.
    if (!begun) {
        host_.setCardImportChoosing(false);
        delete cards;
    }
}

// Same ownership and choosing protocol as begin(), with a single folder to pick. The chosen cards
// are only carried along.
void KWCardImport::chooseSession(const QStringList& chosen) {
    QWidget* window = host_.cardImportWindow();
    if (window == nullptr) return;
    const QPointer<KWCardImport> self(this);
    QFileDialog* session = folder_chooser(window, QStringLiteral("Choose session folder for Originals"), false);
    session->setObjectName(QStringLiteral("KWSessionChooser"));
    host_.setCardImportChoosing(true);
    if (!KWBeginSheet(window, session, [self, session, chosen](int answer) {
            const QStringList target = session->selectedFiles();
            session->deleteLater();
            if (!self) return;
            self->host_.setCardImportChoosing(false);
            if (answer != QDialog::Accepted || target.isEmpty()) return;
            const QString folder = target.front();
            // For a session folder /work/day1 this is /work/day1/Originals. The sheets show this
            // path, while the import itself is handed the session folder.
            const QString originals = QDir(folder).filePath(QStringLiteral("Originals"));
            kw::post_to_main([self, chosen, folder, originals] {
                if (self) self->chooseMode(chosen, folder, originals);
            });
        })) {
        host_.setCardImportChoosing(false);
        delete session;
    }
}

void KWCardImport::chooseMode(const QStringList& chosen, const QString& folder, const QString& originals) {
    QWidget* window = host_.cardImportWindow();
    if (window == nullptr) return;
    const QPointer<KWCardImport> self(this);
    const KWAlertSheet mode = KWMakeAlertSheet(
        window, QStringLiteral("Import cards"),
        QStringLiteral("Copy photos and XMP/ACR from %1 into %2. Existing files stay in place.")
            .arg(QString::fromStdString(kw::count_of(std::size_t(chosen.size()), "folder", "folders")))
            .arg(originals),
        nullptr, {QStringLiteral("Keep names"), QStringLiteral("Name by capture time"), QStringLiteral("Cancel")});
    KWBeginAlertSheet(window, mode, [self, chosen, folder, originals](int choice) {
        // Counts from the first button: 0 keeps the names, 1 names by capture time, 2 is Cancel.
        // Whatever is neither 0 nor 1, including a sheet ended without a button, drops the import
        // before anything is copied.
        const int button = choice - KWModalResponse::firstButton;
        if (!self || (button != 0 && button != 1)) return;
        const bool rename = button == 1;
        kw::post_to_main([self, chosen, folder, originals, rename] {
            if (self) self->start(chosen, folder, originals, rename);
        });
    });
}

// Puts the progress sheet up first, then builds the Run, its timer and the operation. The order
// matters: the copying begins only once there is a sheet to show it and to stop it from.
void KWCardImport::start(const QStringList& chosen, const QString& folder, const QString& originals, bool rename) {
    QWidget* window = host_.cardImportWindow();
    if (window == nullptr) return;
    const QPointer<KWCardImport> self(this);
    // The progress sheet, reading the run's progress every 0.35 s.
    auto* stopButton = new KWButton(QStringLiteral("Stop after current group"));
    stopButton->setObjectName(QStringLiteral("KWCardStop"));
    stopButton->setFixedSize(stopButton->sizeHint());
    const KWAlertSheet progress =
        KWMakeAlertSheet(window, QString::fromUtf8("Importing cards\u2026"), originals, stopButton, {QStringLiteral("Close")});
    progress.panel->setObjectName(QStringLiteral("KWCardProgress"));
    // Close stays disabled and Escape is ignored, so the user cannot dismiss the sheet while cards
    // are being copied; finish() ends it.
    progress.buttons.front()->setEnabled(false);
    KWAlertIgnoresEscape(progress);
    QWidget* stopWidget = stopButton;
    QObject::connect(stopButton, &QPushButton::clicked, this, [self, stopWidget] {
        if (self) self->stop(stopWidget);
    });
    if (!KWBeginAlertSheet(window, progress, nullptr)) return;

    auto run = std::make_shared<Run>();
    run->panel = progress.panel;
    run->title = progress.message;
    run->info = progress.informative;
    auto* timer = new QTimer(this);
    timer->setInterval(350);
    // Weak, so that the timer does not keep a finished run alive. The timer is a child of the
    // importer and goes with it.
    const std::weak_ptr<Run> watched = run;
    const QPointer<QWidget> stopPointer(stopButton);
    QObject::connect(timer, &QTimer::timeout, this, [watched, stopPointer] {
        const auto shown = watched.lock();
        if (!shown) return;
        // A stop asked for stays asked for, even across the cards' runs.
        if (stopPointer && !stopPointer->isEnabled()) cards::raise_progress(shown->progress, cards::kStopRequested);
        if (!shown->title) return;
        // One number carries both meanings: below kStopRequested it is the percentage of the card
        // being copied, and from there up it means a stop was asked for. A value of 42 shows as
        // "Importing card · 42%".
        const std::uint64_t value = shown->progress.load(std::memory_order_acquire);
        shown->title->setText(value >= cards::kStopRequested
                                  ? QString::fromUtf8("Stopping\u2026")
                                  : QString::fromUtf8("Importing card \u00B7 %1%").arg(value));
    });
    timer->start();
    run->tick = timer;
    run->originals = originals;
    // From here on stop() reaches this run; before it, a stop would find no run to raise the
    // request in.
    run_ = run;

    std::vector<std::string> cardPaths;
    for (const QString& card : chosen) cardPaths.push_back(encoded(card));
    const std::string destination = encoded(folder);
    // The operation works on its own copies of the paths and touches no widget. What it has to
    // show goes through posted calls that test their weak pointers on the main thread.
    run->operation = kw::global_queue(kw::QualityOfService::utility)
                         .addOperation([self, run, cardPaths, destination, rename] {
                             std::string report;
                             for (const std::string& card : cardPaths) {
                                 // A snapshot for the main thread, since `report` keeps growing on
                                 // this one. It is taken before the card's own line is added, so
                                 // the sheet shows the earlier cards' results followed by
                                 // "Copying" and the present card.
                                 const std::string sofar = report;
                                 const QPointer<QLabel> info = run->info;
                                 kw::post_to_main([info, sofar, card] {
                                     if (info)
                                         info->setText(QString::fromStdString(sofar) +
                                                       QString::fromUtf8("\nCopying %1\u2026").arg(decoded(card)));
                                 });
                                 report += card + "\n";
                                 import_card(card, destination, rename, run->progress, report);
                                 // Tested after the card's result is in the report, so a card cut
                                 // short is still accounted for before the loop ends.
                                 if (cards::stop_requested(run->progress)) {
                                     report += "Stopped. Remaining cards not imported.\n";
                                     break;
                                 }
                             }
                             kw::post_to_main([self, run, report] {
                                 if (self) self->finish(run, report);
                                 // Without the importer, its sheet and poll still end.
                                 else if (run->panel)
                                     KWEndSheet(run->panel, KWModalResponse::ok);
                             });
                         });
}

// Main-thread end of a run, whether it completed or was stopped. The timer and the sheet are
// cleared away before the window is tested, so they go even when there is nowhere left to show the
// report.
void KWCardImport::finish(const std::shared_ptr<Run>& run, const std::string& report) {
    if (run->tick) {
        run->tick->stop();
        run->tick->deleteLater();
    }
    if (run->panel) KWEndSheet(run->panel, KWModalResponse::ok);
    // Cleared only if it is still this run; one started since then must stay reachable for stop().
    if (run_ == run) run_.reset();
    if (host_.cardImportWindow() == nullptr) return;
    const QString originals = run->originals;
    const QPointer<KWCardImport> self(this);
    // The report sheet waits for a later turn, when the progress sheet has left the window.
    kw::post_to_main([self, report, originals] {
        if (self) self->showReport(report, originals);
    });
}

void KWCardImport::showReport(const std::string& report, const QString& originals) {
    QWidget* window = host_.cardImportWindow();
    if (window == nullptr) return;
    const QPointer<KWCardImport> self(this);
    const KWAlertSheet done =
        KWMakeAlertSheet(window, QStringLiteral("Card import report"),
                         QString::fromStdString(report) + QStringLiteral("\nUse Batch Rename to align cameras."), nullptr,
                         {QStringLiteral("Close"), QStringLiteral("Open Originals")});
    done.panel->setObjectName(QStringLiteral("KWCardReport"));
    KWBeginAlertSheet(window, done, [self, originals](int response) {
        // The second button opens the folder; any other answer just closes the report.
        if (self && response == KWModalResponse::firstButton + 1) self->host_.openCardImportFolder(originals);
    });
}
