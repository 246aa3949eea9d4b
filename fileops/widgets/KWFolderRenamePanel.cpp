/*
 * Runs the sheet that renames a photo folder and, if wanted, its session subfolders. Typing a name
 * or pressing "Use suggested name" starts a plan on a background queue; its answer returns to the
 * main thread and fills plan_ or planError_, which decide the preview and whether Rename is
 * enabled. The first photo's date is read the same way and offered for the suggested name. Answers
 * count only while alive_ holds and their generation is the newest. start() runs the store's
 * rename with file work paused, and renameFinished() lets stored paths follow before it completes
 * the store and closes or shows the failure.
 */
#include "fileops/widgets/KWFolderRenamePanel.h"

#include "fileops/KWOriginalsMove.h"
#include "fileops/KWOriginalsRules.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/unicode.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWCaptureFormatter.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QTimeZone>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 570;
constexpr const char* kDateFormat = "yyyy-MM-dd";
constexpr const char* kIdleStatus =
    "Photographs keep their file names. Other subfolders keep their names.\nIf cataloged in Lightroom, rename the "
    "folders there instead.";

// Leads the sheet's own cancel to the panel's close(), which refuses while a rename runs.
class KWFolderRenameSheet final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    std::function<void()> onCancel;
    void cancelOperation() override {
        if (onCancel) onCancel();
    }
};

QString text(const std::string& value) { return QString::fromStdString(value); }
std::string text(const QString& value) { return value.toStdString(); }

std::string trimmed(const QString& value) { return kw::unicode::trim_white_space(value.toStdString()); }

QDate date_of(double seconds) {
    // Rounds down so that times before 1970 keep their day: -0.5 becomes -1, which is 1969-12-31,
    // where cutting off the fraction would give 1970-01-01. UTC keeps the local time zone from
    // shifting the day.
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(seconds)), QTimeZone::utc()).date();
}

// The folder's first original photo, else that of its originals folder.
std::optional<std::string> first_photo(const std::string& folder, const nlohmann::json& endings) {
    if (auto photo = KWFirstOriginalPhoto(folder)) return photo;
    if (auto originals = KWOriginalsFolder(folder, endings)) return KWFirstOriginalPhoto(*originals);
    return std::nullopt;
}

bool originals_pending() {
    auto originals = KWRecoveryStores::shared().store(KWRecoveryKind::originalsMove);
    // An unfinished originals move and a store that failed to load both count as pending; no store
    // at all does not.
    return originals && (!originals->journal().is_null() || originals->loadError());
}

}  // namespace

KWFolderRenamePanel::KWFolderRenamePanel(KWFolderRenameHost& host, std::string folder)
    : host_(host), folder_(std::move(folder)) {}

KWFolderRenamePanel::~KWFolderRenamePanel() {
    *alive_ = false;
    if (timer_) timer_->stop();
    if (panel_) {
        KWEndSheet(panel_, 0);
        panel_->deleteLater();
    }
}

void KWFolderRenamePanel::show() {
    if (!store_) store_ = KWFolderRenameStore::shared();
    QWidget* window = host_.mainWindow();
    // A journal left in the store belongs to an unfinished rename, so no new one is offered; the
    // host is asked to show the interrupted-operation notice instead.
    if (!store_ || !store_->journal().is_null() || store_->loadError() || !window) {
        closed_ = true;
        // The host must keep this object alive past this call, as host_ is used again on the next
        // line; the controller does so by releasing it a turn later.
        host_.folderRenameClosed();
        host_.acknowledgeInterruptedOperations();
        return;
    }
    auto* panel = new KWFolderRenameSheet(window);
    panel->onCancel = [this] { close(); };
    panel->setWindowTitle("Rename folder");
    KWSetAppearance(panel, KWAppearance::dark);
    panel->setFixedSize(kWidth, kHeight);
    auto* content = new KWResizeContent(panel);
    content->setGeometry(0, 0, kWidth, kHeight);

    KWBatchLabel(content, "Folder name", {24, 520, 590, 24}, 14);
    name_ = new QLineEdit(content);
    name_->setText(folder_.empty() ? QString() : text(KWLastPathComponent(folder_)));
    KWPlace(name_, {24, 486, 592, 28});
    // textEdited fires for the user's typing only, so code that sets the name has to call
    // updatePreview() itself, as useSuggestedName() does.
    QObject::connect(name_, &QLineEdit::textEdited, panel, [this] { updatePreview(); });
    includeDate_ = new KWToggle("Include date", content);
    KWPlace(includeDate_, {24, 448, 138, 26});
    // clicked does not fire for setChecked(), so a tick set by splitName() or by the EXIF date
    // does not count as a choice of the user.
    QObject::connect(includeDate_, &QCheckBox::clicked, panel, [this] { toggleDate(true); });
    KWBatchLabel(content, "Type", {170, 450, 152, 22}, 12);
    KWBatchLabel(content, "Name", {338, 450, 278, 22}, 12);
    datePart_ = new QDateEdit(content);
    datePart_->setDisplayFormat("yyyy-MM-dd");
    // Matches date_of(), which also reads days in UTC.
    datePart_->setTimeSpec(Qt::UTC);
    datePart_->setDate(QDateTime::currentDateTimeUtc().date());
    KWPlace(datePart_, {24, 420, 130, 26});
    QObject::connect(datePart_, &QDateEdit::userDateChanged, panel, [this] {
        // userDateChanged fires for setDate() in code as well; the focus test tells the user's
        // edits from those.
        if (datePart_->hasFocus()) dateChanged();
    });
    typePart_ = new QComboBox(content);
    typePart_->setEditable(true);
    for (const char* type : KWFolderTypeNames) typePart_->addItem(type);
    // Adding items selects the first one; -1 leaves the type empty, so the placeholder shows and
    // no type slips into the suggested name.
    typePart_->setCurrentIndex(-1);
    typePart_->lineEdit()->setPlaceholderText("e.g. Wedding");
    KWPlace(typePart_, {170, 420, 152, 26});
    titlePart_ = new QLineEdit(content);
    titlePart_->setText(name_->text());
    KWPlace(titlePart_, {338, 420, 278, 26});
    KWBatchLabel(content, QString::fromUtf8("Folder format: YYYY-MM-DD \u00b7 type \u00b7 name"), {24, 394, 422, 24}, 12);
    dateSource_ = KWBatchLabel(content, QString(), {24, 374, 422, 18}, 11);
    useSuggested_ = KWButton::buttonWithTitle("Use suggested name", content, [this] { useSuggestedName(); });
    KWPlace(useSuggested_, {446, 382, 170, 26});
    children_ = new KWToggle("Update photo session subfolder names", content);
    children_->setChecked(true);
    KWPlace(children_, {24, 348, 592, 26});
    QObject::connect(children_, &QCheckBox::clicked, panel, [this] { updatePreview(); });
    KWBatchLabel(content, QString::fromUtf8("Current name \u2192 New name"), {24, 316, 592, 24}, 12);
    preview_ = new QTextEdit(content);
    preview_->setReadOnly(true);
    preview_->setFont(KWSystemFont(13));
    preview_->setFrameShape(QFrame::StyledPanel);
    preview_->document()->setDocumentMargin(9);
    KWPlace(preview_, {24, 126, 592, 184});
    status_ = KWBatchLabel(content, QString(), {24, 60, 592, 58}, 12);
    status_->setWordWrap(true);
    cancel_ = KWButton::buttonWithTitle("Cancel", content, [this] { close(); });
    KWPlace(cancel_, {396, 20, 106, 26});
    rename_ = KWButton::buttonWithTitle("Rename", content, [this] { start(); });
    rename_->setKeyEquivalent("\r");
    KWPlace(rename_, {510, 20, 106, 26});
    panel_ = panel;

    // The parts are filled from the current name before toggleDate(), which enables the date field
    // by the tick that splitName() may have set.
    splitName(text(name_->text()));
    toggleDate(false);

    // Other file work starts and ends without telling the panel, so the controls are checked again
    // every 400 ms.
    timer_ = new QTimer(panel);
    timer_->setInterval(400);
    QObject::connect(timer_, &QTimer::timeout, panel, [this] { updateControls(); });
    timer_->start();
    updatePreview();
    KWBeginSheet(window, panel, [](int) {});
    name_->setFocus();
    if (!store_->loadError()) loadSuggestedDate();
}

void KWFolderRenamePanel::splitName(const std::string& current) {
    const QString whole = text(current);
    // In "2024-05-18 Lake house" index 10 is the space, the first ten characters are the date and
    // the title starts at index 11.
    if (whole.size() >= 11 && whole[10] == ' ') {
        const std::string head = text(whole.left(10));
        const KWDateFormatter& format = KWCaptureFormatter(kDateFormat);
        // The parsed date must print back to the same text, so a day such as 2024-02-31, if the
        // parser accepted it as another day, is not taken for a date.
        if (auto date = format.dateFromString(head); date && format.stringFromDate(*date) == head) {
            datePart_->setDate(date_of(*date));
            includeDate_->setChecked(true);
            titlePart_->setText(whole.mid(11));
        }
    }
    for (const char* type : KWFolderTypeNames) {
        // The trailing space makes the type match as a whole word: "Wedding " is not found in
        // "Weddings 2024". At most one type is taken off.
        const QString prefix = QString::fromUtf8(type) + ' ';
        if (titlePart_->text().startsWith(prefix)) {
            typePart_->setCurrentText(type);
            titlePart_->setText(titlePart_->text().mid(prefix.size()));
            break;
        }
    }
}

void KWFolderRenamePanel::loadSuggestedDate() {
    const std::uint64_t generation = ++dateGeneration_;
    // The date and the tick as they are now; if either differs when the answer arrives, the user's
    // choice stands.
    const QDate remembered = datePart_->date();
    const bool checked = includeDate_->isChecked();
    readingDate_ = true;
    dateSource_->setText(QString::fromUtf8("Reading the first photo\u2019s EXIF date\u2026"));
    // The worker gets copies taken on the main thread, so it reads no member while the user goes
    // on editing.
    const std::string folder = folder_;
    const nlohmann::json endings = host_.workflowSuffixes();
    auto readWallTime = host_.captureWallTimeReader();
    std::weak_ptr<bool> alive = alive_;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([=, this] {
        const std::optional<std::string> photo = first_photo(folder, endings);
        std::optional<double> wall;
        if (photo && readWallTime) wall = readWallTime(*photo);
        kw::post_to_main([=, this] {
            auto living = alive.lock();
            // alive_ is tested first: dateGeneration_ may only be read once the panel is known to
            // exist.
            if (!living || !*living || generation != dateGeneration_) return;
            readingDate_ = false;
            if (working_ || dateEdited_) return;
            if (datePart_->date() != remembered || includeDate_->isChecked() != checked) return;
            if (wall) {
                // Only the parts change here; the folder name itself stays until "Use suggested
                // name" is pressed.
                datePart_->setDate(date_of(*wall));
                includeDate_->setChecked(true);
                toggleDate(false);
                dateSource_->setText("EXIF date: " + text(KWLastPathComponent(*photo)));
            } else {
                dateSource_->setText(QString::fromUtf8("No EXIF capture date \u2014 choose a date if needed."));
            }
            dateSource_->setToolTip(photo ? text(*photo) : QString());
        });
    });
}

void KWFolderRenamePanel::dateChanged() {
    dateEdited_ = true;
    dateSource_->setText("Date selected manually.");
    dateSource_->setToolTip(QString());
}

void KWFolderRenamePanel::toggleDate(bool fromUser) {
    if (fromUser) dateChanged();
    datePart_->setEnabled(includeDate_->isEnabled() && includeDate_->isChecked());
}

void KWFolderRenamePanel::useSuggestedName() {
    if (!useSuggested_->isEnabled() || working_) return;
    // From now on a late EXIF answer is dropped, so the date field cannot drift from the name
    // built here.
    dateEdited_ = true;
    if (readingDate_) dateSource_->setText("Date selection kept.");
    std::vector<std::string> parts;
    if (includeDate_->isChecked()) parts.push_back(text(datePart_->date().toString("yyyy-MM-dd")));
    // Empty parts are left out, so no double spaces arise: a ticked 2024-05-18, no type and the
    // title " Lake " give "2024-05-18 Lake".
    for (const QString& part : {typePart_->currentText(), titlePart_->text()})
        if (auto value = trimmed(part); !value.empty()) parts.push_back(value);
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : " ") + part;
    name_->setText(text(joined));
    failureMessage_.reset();
    updatePreview();
}

void KWFolderRenamePanel::updatePreview() {
    if (working_ || !store_) return;
    // With a journal in the store, that rename is shown instead of a new plan, since it is what
    // start() would finish.
    if (!store_->journal().is_null() || store_->loadError()) {
        plan_ = store_->journal();
        planError_ = store_->loadError();
        displayPlan();
        return;
    }
    // Each change of the name starts another plan; after three quick ones, the answers numbered 1
    // and 2 are dropped and only 3 is shown.
    const std::uint64_t generation = ++generation_;
    const std::string newName = trimmed(name_->text());
    const bool renameChildren = children_->isChecked();
    const nlohmann::json endings = host_.workflowSuffixes();
    const std::string folder = folder_;
    // Disables Rename until the answer is in, so a plan for the previous name cannot be started
    // under the new one.
    planning_ = true;
    updateControls();
    std::weak_ptr<bool> alive = alive_;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([=, this] {
        std::string message;
        std::optional<nlohmann::json> plan = KWPlanFolderRename(folder, newName, renameChildren, endings, &message);
        kw::post_to_main([=, this] {
            auto living = alive.lock();
            if (!living || !*living || generation != generation_) return;
            planning_ = false;
            // Without a plan plan_ becomes null and the message goes to planError_; either is
            // enough to keep Rename disabled.
            plan_ = plan ? *plan : nlohmann::json();
            planError_ = plan ? std::nullopt : std::optional<std::string>(message);
            displayPlan();
        });
    });
}

void KWFolderRenamePanel::displayPlan() {
    QString shown;
    // A plan that is null leaves the preview empty. The root is shown by its last path component,
    // the children by the names as the plan holds them.
    if (plan_.is_object()) {
        const auto block = [&](const std::string& from, const std::string& to) {
            if (!shown.isEmpty()) shown += "\n\n";
            shown += text(from) + QString::fromUtf8("\n\u2192 ") + text(to);
        };
        const nlohmann::json root = plan_.value("root", nlohmann::json::object());
        block(KWLastPathComponent(root.value("source", "")), KWLastPathComponent(root.value("target", "")));
        for (const auto& child : plan_.value("children", nlohmann::json::array()))
            block(child.value("source", ""), child.value("target", ""));
    }
    preview_->setPlainText(shown);
    updateControls();
}

void KWFolderRenamePanel::updateControls() {
    if (!panel_) return;
    const bool blocked = KWFolderFilesBusy(host_.fileWork()) || originals_pending();
    rename_->setEnabled(!working_ && !planning_ && plan_.is_object() && !planError_ && !blocked);
    cancel_->setEnabled(!working_);
    QString shown;
    // The first matching state wins, so running file work hides a plan error until it ends.
    if (working_)
        shown = QString::fromUtf8("Renaming folders\u2026");
    else if (blocked)
        shown = "Wait for copying, exporting or another file operation to finish.";
    else if (planning_)
        shown = QString::fromUtf8("Checking names\u2026");
    else if (planError_)
        shown = text(*planError_);
    else if (failureMessage_)
        shown = text(*failureMessage_);
    else
        shown = kIdleStatus;
    // This runs on every timer tick, so the label is touched only when its text changes.
    if (status_->text() != shown) status_->setText(shown);
}

void KWFolderRenamePanel::setEditable(bool editable) {
    for (QWidget* control : std::initializer_list<QWidget*>{children_, name_, useSuggested_, titlePart_, typePart_,
                                                            datePart_, includeDate_})
        control->setEnabled(editable);
}

void KWFolderRenamePanel::start() {
    // The button's state may be as old as the last tick, so a pending originals move is looked up
    // once more.
    if (!rename_->isEnabled() || working_ || originals_pending()) return;
    working_ = true;
    setEditable(false);
    updateControls();
    std::shared_ptr<KWFolderRenameStore> store = store_;
    const nlohmann::json plan = plan_;
    // Shared by the two functions below: the paused work fills it and the completion reads it
    // afterwards.
    auto mapping = std::make_shared<nlohmann::json>(nlohmann::json::object());
    std::weak_ptr<bool> alive = alive_;
    KWWithFolderFilesPaused(
        host_.filesPauseHost(),
        [store, plan, mapping]() -> std::optional<std::string> {
            std::optional<std::string> message;
            // A journal already there is only finished; otherwise the plan is prepared first, and
            // a failure there skips finish(). The mapping is read in either case, so renames done
            // before a failure are still followed.
            if (!store->journal().is_null())
                message = store->finish();
            else if (!(message = store->prepare(plan)))
                message = store->finish();
            *mapping = store->mapping();
            return message;
        },
        [this, alive, mapping](std::optional<std::string> message) {
            auto living = alive.lock();
            if (!living || !*living) return;
            renameFinished(message, *mapping);
        });
}

void KWFolderRenamePanel::renameFinished(const std::optional<std::string>& failure, const nlohmann::json& mapping) {
    // Applied on failure too, and before complete(), so stored paths follow the folders while the
    // store still has its record.
    host_.applyFolderMapping(mapping);
    std::optional<std::string> message = failure;
    if (!message) message = store_->complete();
    // Has to be cleared before close(), which does nothing while working_ is set.
    working_ = false;
    if (!message) {
        close();
        return;
    }
    // The interrupted-operation notice takes over from here, so this sheet makes way for it first.
    if (KWHasInterruptedOperations()) {
        close();
        host_.acknowledgeInterruptedOperations();
        return;
    }
    failureMessage_ = message;
    plan_ = store_->journal();
    planError_ = store_->loadError();
    // "Recover" only names a journal that a click would finish; with nothing journalled
    // the button keeps its title and stays disabled, and Cancel closes the panel.
    rename_->setText(plan_.is_object() ? "Recover" : "Rename");
    updateControls();
}

void KWFolderRenamePanel::close() {
    // Ignored during a rename and after the first call, so the host hears of the closing once.
    if (working_ || closed_) return;
    closed_ = true;
    // Raising both generations makes plans and dates still being read arrive as outdated.
    ++generation_;
    ++dateGeneration_;
    readingDate_ = false;
    if (timer_) timer_->stop();
    if (panel_) {
        KWEndSheet(panel_, 0);
        panel_->hide();
    }
    // Last, because the host gives up its hold on the panel here.
    host_.folderRenameClosed();
}
