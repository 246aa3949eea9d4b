/*
 * Runs the sheet that asks where copies should go and hands the answer to the host. show() builds
 * the widgets, updateProposal() fills in a suggestion and checks in the background whether the
 * originals may move first, and applyProposal() then enables Start. start() settles the target,
 * may ask about or carry out that move, and ends in accept(), which informs the host, closes
 * through cancel() and calls the completion. closed_ and working_ decide which late callbacks
 * still count. Callbacks hold weak references, so a shared_ptr must own the object before show()
 * is called.
 */
#include "copying/widgets/KWCopyWorkflow.h"

#include "fileops/KWOriginalsRules.h"
#include "fileops/KWWorkflow.h"
#include "fileops/widgets/KWOriginalsQuestions.h"
#include "platform/foundation/announce_folder.h"
#include "platform/foundation/counts.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/folder_rules.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWAccessoryAlert.h"
#include "platform/kit/KWSheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 600;
// Also the default height for flipping figures in frameOf: a title at y 312 with height 28 lands
// 360 - 312 - 28 = 20 from the top.
constexpr int kHeight = 360;

// The sheet's figures are bottom-up; Qt places from the top.
QRect frameOf(int x, int y, int w, int h, int height = kHeight) { return QRect(x, height - y - h, w, h); }

// More than one line only switches on wrapping and top alignment; the frame, not the count, limits
// how much text shows.
QLabel* label(QWidget* parent, const QString& text, QRect frame, int size, int lines = 1) {
    auto* result = new QLabel(text, parent);
    result->setGeometry(frame);
    QFont font = result->font();
    font.setPixelSize(size);
    result->setFont(font);
    result->setWordWrap(lines > 1);
    result->setAlignment(Qt::AlignLeft | (lines > 1 ? Qt::AlignTop : Qt::AlignVCenter));
    return result;
}

// Strips whitespace at both ends and keeps it inside, so " My trip\n" gives "My trip". Text of
// whitespace alone gives an empty string, which start() rejects as a name.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A missing or non-string ending reads as empty, so callers can append the result without
// checking.
std::string endingOf(const nlohmann::json& suffixes, const char* kind) {
    const auto found = suffixes.find(kind);
    return found != suffixes.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The leading slash is required because a relative path would be resolved against the process's
// working directory.
bool isAbsoluteFolder(const std::string& path) { return !path.empty() && path.front() == '/' && KWIsFolder(path); }

// The sheet's Escape is its Cancel button.
class KWCopyPanel final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    std::function<void()> cancelled;
    void cancelOperation() override {
        if (cancelled) cancelled();
    }
};

}  // namespace

KWCopyWorkflow::KWCopyWorkflow(KWCopyWorkflowHost& host, std::function<void(const std::string&)> completion)
    : host_(host), completion_(std::move(completion)) {
    // The default chooser is a replaceable function. It can capture this directly because the
    // function is stored in the object itself.
    chooseFolder = [this](std::function<void(std::optional<std::string>)> chosen) { chooseWithPanel(std::move(chosen)); };
}

// No strong reference is left by now, so callbacks set off by ending the sheet fail to lock their
// weak reference and do not re-enter cancel().
KWCopyWorkflow::~KWCopyWorkflow() {
    if (panel_) {
        KWEndSheet(panel_, 0);
        delete panel_.data();
    }
}

// Returns true once the sheet is up. On both failure paths closed_ is set and the host is told of
// the closing before false is returned.
bool KWCopyWorkflow::show() {
    closed_ = false;
    // An interrupted move of originals is dealt with before any sheet is built: the workflow
    // reports itself closed first, then the host acknowledges the interruption.
    if (host_.originalsMoveInterrupted()) {
        closed_ = true;
        host_.copyWorkflowClosed();
        host_.acknowledgeInterruptedOperations();
        return false;
    }
    suffixes_ = KWWorkflowSuffixes(host_.defaults());
    folder_ = host_.sourceFolder();
    root_ = KWWorkflowRoot(folder_, suffixes_, nullptr);
    last_ = host_.lastDestination();

    auto* panel = new KWCopyPanel(host_.mainWindow());
    panel_ = panel;
    panel_->setWindowTitle("Copy originals");
    panel_->setFixedSize(kWidth, kHeight);
    QWidget* content = panel_;
    const QString rootName = root_ ? QString::fromStdString(KWLastPathComponent(*root_)) : QString("Photographs");
    label(content, "Selecting: " + rootName, frameOf(24, 312, 552, 28), 20);
    summary_ = label(content, QString::fromUtf8("Checking folder\u2026"), frameOf(24, 279, 552, 24), 12);
    QLabel* source = label(content, "Source folder: " + QString::fromStdString(folder_), frameOf(24, 239, 552, 36), 12, 2);
    source->setToolTip(QString::fromStdString(folder_));
    destination_ = new QComboBox(content);
    destination_->setGeometry(frameOf(24, 207, 552, 28));
    name_ = new QLineEdit(content);
    name_->setGeometry(frameOf(24, 170, 552, 26));
    // Despite its name this label also carries ordinary information: the chosen path, the folder
    // endings and the progress of a move.
    error_ = label(content, QString(), frameOf(24, 65, 552, 94), 12, 5);
    error_->setForegroundRole(QPalette::PlaceholderText);
    auto* names = new QPushButton(QString::fromUtf8("Folder names\u2026"), content);
    names->setGeometry(frameOf(24, 20, 180, 26));
    names->setAutoDefault(false);
    cancel_ = new QPushButton("Cancel", content);
    cancel_->setGeometry(frameOf(356, 20, 100, 26));
    cancel_->setAutoDefault(false);
    start_ = new QPushButton("Start", content);
    start_->setGeometry(frameOf(466, 20, 110, 26));
    start_->setDefault(true);

    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    // Wraps an action so that it drops the signal's arguments and does nothing once the workflow
    // is gone. The locked reference also keeps the workflow alive until the action returns, even
    // if closing drops the host's own reference.
    auto guarded = [weak](auto action) {
        return [weak, action](auto&&...) {
            if (auto self = weak.lock()) action(*self);
        };
    };
    QObject::connect(names, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.folderNames(); }));
    QObject::connect(cancel_, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.cancel(); }));
    QObject::connect(start_, &QPushButton::clicked, panel_, guarded([](KWCopyWorkflow& w) { w.start(); }));
    // The activated signal comes only from a choice by the user, so refilling the list in
    // updateProposal() does not open the folder chooser.
    QObject::connect(destination_, qOverload<int>(&QComboBox::activated), panel_, [weak](int index) {
        if (auto self = weak.lock()) self->destinationChanged(index);
    });
    panel->cancelled = [weak] {
        if (auto self = weak.lock()) self->cancel();
    };
    QObject::connect(name_, &QLineEdit::returnPressed, panel_, guarded([](KWCopyWorkflow& w) { w.start(); }));

    updateProposal();
    // cancel() sets closed_ before it ends the sheet, so this callback acts only when the sheet
    // was ended some other way.
    const bool begun = KWBeginSheet(host_.mainWindow(), panel_, [weak](int) {
        // Escape ends the panel as a cancel.
        if (auto self = weak.lock(); self && !self->closed_) self->cancel();
    });
    if (!begun) {
        closed_ = true;
        delete panel_.data();
        host_.copyWorkflowClosed();
        return false;
    }
    // With suggestions turned off, the chooser opens at once. The last item is "Other folder…",
    // and a folder picked there is accepted without pressing Start.
    if (!KWWorkflowEnabled(host_.defaults())) destinationChanged(destination_->count() - 1);
    return true;
}

// Rebuilds the proposal from the current settings; it runs when the sheet opens and again after
// the folder names are saved. Both the destination list and any folder picked by hand start
// afresh.
void KWCopyWorkflow::updateProposal() {
    suffixes_ = KWWorkflowSuffixes(host_.defaults());
    root_ = KWWorkflowRoot(folder_, suffixes_, nullptr);
    suggested_.reset();
    if (KWWorkflowEnabled(host_.defaults()) && root_) {
        const std::string rootName = KWLastPathComponent(*root_);
        // The root's own name is repeated with the ending: root "/Photos/Trip" and ending "
        // Selected" suggest "/Photos/Trip/Trip Selected".
        suggested_ = *root_ + "/" + rootName + endingOf(suffixes_, "Selected");
    }
    destination_->clear();
    destination_->addItem(suggested_ ? "Suggested Selected folder" : QString::fromUtf8("Choose a folder\u2026"));
    // The last folder is left out if it equals the suggestion or no longer exists. The flag is
    // kept because it changes what index 1 means: "Last used" when set, otherwise "Other folder…".
    hasLastItem_ = last_ && last_ != suggested_ && isAbsoluteFolder(*last_);
    if (hasLastItem_) destination_->addItem(QString::fromStdString("Last used: " + *last_));
    destination_->addItem(QString::fromUtf8("Other folder\u2026"));
    destination_->setCurrentIndex(0);
    name_->setText(suggested_ ? QString::fromStdString(KWLastPathComponent(*suggested_)) : QString());
    // A typed name is only ever joined to the root, so the field is editable only while there is a
    // suggestion based on that root.
    name_->setEnabled(suggested_.has_value());
    manual_.reset();
    if (suggested_) {
        error_->setText(QString::fromStdString(*suggested_ + "\nExport: " + endingOf(suffixes_, "Export") +
                                               QString::fromUtf8(" \u00B7 Social: ").toStdString() +
                                               endingOf(suffixes_, "Social") + "\nFolders are created only when used."));
    } else {
        error_->setText("Choose a destination folder.");
    }
    // Whether the loose originals may move into their own folder first is decided off the
    // main thread (it lists the folder); until then the sheet cannot start.
    start_->setEnabled(false);
    eligible_ = false;
    originals_.reset();
    // Each proposal gets a new number, so a slow check begun for an earlier one is recognised and
    // dropped when it reports back.
    const std::uint64_t generation = ++proposalGeneration_;
    kw::Defaults& defaults = host_.defaults();
    // Preference 1 keeps originals in place, so neither that setting nor a folder already declined
    // needs the check. Start is still enabled afterwards, just without the move.
    const bool offered = KWWorkflowEnabled(defaults) && KWOriginalsPreference(defaults) != 1 &&
                         !KWOriginalsDeclined(folder_, defaults);
    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    const std::string folder = folder_;
    const nlohmann::json suffixes = suffixes_;
    // The worker uses copies and merely passes the weak reference along. Locking it here could
    // make this thread the last owner and destroy the widgets off the main thread.
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([weak, generation, offered, folder, suffixes] {
        std::optional<std::string> originals;
        const bool movable = offered && KWCanOrganize(folder, suffixes);
        if (movable) originals = KWOriginalsFolder(folder, suffixes);
        kw::post_to_main([weak, generation, movable, originals, suffixes] {
            auto self = weak.lock();
            // The sheet may have closed, or a move may have begun, while the check ran; applying
            // the result then would enable Start again in the middle of the move.
            if (!self || !self->panel_ || self->closed_ || self->working_) return;
            if (generation != self->proposalGeneration_ || suffixes != self->suffixes_) return;
            self->applyProposal(movable && originals.has_value(), originals);
        });
    });
}

// The host's state is read when the result arrives, not when the check was queued. Start needs a
// quiet host and no interrupted move; moving the originals needs a movable folder as well.
void KWCopyWorkflow::applyProposal(bool movable, const std::optional<std::string>& originals) {
    const bool quiet = host_.quiet();
    const bool loadFailed = host_.originalsMoveInterrupted();
    eligible_ = movable && quiet && !loadFailed;
    originals_ = originals;
    // "Next" appears only for preference 0, where start() puts a question first. With automatic
    // moves or no move the button leads straight on.
    start_->setText(eligible_ && KWOriginalsPreference(host_.defaults()) == 0 ? "Next" : "Start");
    summary_->setText(QString::fromStdString(kw::count_of(host_.photoCount(), "photograph", "photographs")) +
                      QString::fromUtf8(" \u00B7 selected copies keep the source format"));
    start_->setEnabled(quiet && !loadFailed);
}

void KWCopyWorkflow::destinationChanged(int index) {
    // The last item opens the chooser, and so does item 0 when it reads "Choose a folder…" for
    // want of a suggestion.
    const bool chooser = index == destination_->count() - 1 || (index == 0 && !suggested_);
    if (chooser) {
        const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
        chooseFolder([weak](std::optional<std::string> path) {
            auto self = weak.lock();
            if (!self || self->closed_) return;
            if (!path) {
                self->destination_->setCurrentIndex(0);
                return;
            }
            // A path in manual_ takes precedence over the name field in start(), so the field is
            // disabled and merely displays the path.
            self->manual_ = *path;
            self->name_->setText(QString::fromStdString(*path));
            self->name_->setEnabled(false);
            self->error_->setText(QString::fromStdString(*path));
            KWAnnounceFolder(*path);
            // Without suggestions there is nothing more to settle, so the choice itself completes
            // the workflow and closes the sheet.
            if (!KWWorkflowEnabled(self->host_.defaults())) self->accept(*path);
        });
        return;
    }
    if (index == 0) {
        manual_.reset();
        // suggested_ has a value here, because index 0 without a suggestion was already handled as
        // the chooser above.
        name_->setText(QString::fromStdString(KWLastPathComponent(*suggested_)));
        name_->setEnabled(true);
        error_->setText(QString::fromStdString(*suggested_));
    } else if (index == 1 && hasLastItem_) {
        manual_ = last_;
        name_->setText(QString::fromStdString(*last_));
        name_->setEnabled(false);
        error_->setText(QString::fromStdString(*last_));
    }
}

// Reports the picked folder, or nullopt both when the dialog is dismissed and when it cannot be
// shown, so the caller has one path for "nothing chosen".
void KWCopyWorkflow::chooseWithPanel(std::function<void(std::optional<std::string>)> chosen) {
    auto* dialog = new QFileDialog(panel_.data());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (root_) dialog->setDirectory(QString::fromStdString(*root_));
    const bool begun = KWBeginSheet(panel_.data(), dialog, [dialog, chosen](int response) {
        std::optional<std::string> path;
        if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
        // Deletion is deferred because this callback runs while the dialog is still finishing.
        dialog->deleteLater();
        chosen(path);
    });
    if (!begun) {
        delete dialog;
        chosen(std::nullopt);
    }
}

void KWCopyWorkflow::start() {
    // Return in the name field calls this directly, past the button, so the disabled state has to
    // be checked here too.
    if (!start_->isEnabled() || closed_) return;
    const std::string n = trimmed(name_->text().toStdString());
    std::optional<std::string> target;
    // A picked folder is used as it is. A typed name must be a single path component: "Trip
    // Selected" is joined to the root, while "a/b", ".." and an empty name leave no target.
    if (manual_) {
        target = manual_;
    } else if (root_ && !n.empty() && n.find_first_of("/:\n\r") == std::string::npos && n != "." && n != "..") {
        target = *root_ + "/" + n;
    }
    // The source folder is refused as its own destination; the comparison is of the exact path
    // text.
    if (!target || *target == folder_) {
        error_->setText("Choose another destination folder with a valid name.");
        return;
    }
    // From here there are three ways on: no move possible, so accept at once; preference 2, so
    // move without asking; otherwise ask first.
    if (!eligible_ || !originals_) return accept(*target);
    if (KWOriginalsPreference(host_.defaults()) == 2) return moveOriginalsToContinue(*target);
    if (host_.folderFilesBusy() || organizationPanel_) return;

    // The suggestion takes the copy sheet's place on the window until it is answered.
    KWSetAsideSheet aside = KWSetSheetAside(host_.mainWindow());
    // Held through a shared pointer because std::function needs a copyable callable, while the
    // set-aside sheet is handed on by move.
    auto kept = std::make_shared<KWSetAsideSheet>(std::move(aside));
    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    const std::string chosen = *target;
    organizationPanel_ = KWOriginalsSuggestionPanel(folder_, *originals_, suffixes_, chosen, host_.mainWindow(),
                                                    [weak, kept, chosen](int tag) {
        auto self = weak.lock();
        if (!self) return;
        // The copy sheet comes back only for a move, which shows its progress and any failure
        // there. Other answers go on to accept(), which closes it.
        if (tag == KWOriginalsMoveTag && !self->closed_) KWRestoreSheet(self->host_.mainWindow(), std::move(*kept));
        self->chooseOriginals(tag, chosen);
    });
}

void KWCopyWorkflow::chooseOriginals(int tag, const std::string& target) {
    QPointer<QDialog> question = organizationPanel_;
    // Cleared before anything else so that cancel(), reached through accept(), does not try to end
    // the question a second time.
    organizationPanel_.clear();
    if (question) {
        question->hide();
        question->deleteLater();
    }
    if (closed_) return;
    // The question can still be read after deleteLater(), since the deletion waits for the event
    // loop.
    if (question) KWRememberOriginalsChoice(question, tag, host_.defaults());
    if (tag == KWOriginalsMoveTag) return moveOriginalsToContinue(target);
    // Any answer but the move counts as declining for this folder; the copy then goes ahead with
    // the originals left where they are.
    KWSetOriginalsDeclined(folder_, host_.defaults(), true);
    accept(target);
}

void KWCopyWorkflow::moveOriginalsToContinue(const std::string& target) {
    if (host_.folderFilesBusy() || !originals_) return;
    // While this is set cancel() returns at once, so neither Escape nor the Cancel button can
    // close the sheet during the move.
    working_ = true;
    cancel_->setEnabled(false);
    start_->setEnabled(false);
    error_->setText(QString::fromUtf8("Moving originals\u2026 Please keep this disk connected."));
    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    KWMoveOriginals(host_.originalsHost(), folder_, *originals_, false,
                    [weak, target](std::optional<std::string> message, nlohmann::json mapping) {
        auto self = weak.lock();
        if (!self) return;
        // Must be cleared before the branches below: accept() and the interrupted case both close
        // through cancel(), which does nothing while working_ is set.
        self->working_ = false;
        if (!message) {
            std::map<std::string, std::string> moved;
            for (const auto& [from, to] : mapping.items())
                if (to.is_string()) moved[from] = to.get<std::string>();
            // The host learns where the originals went before accept() runs the completion, so a
            // copy started from there can find them at their new paths.
            self->host_.setWorkflowMapping(std::move(moved));
            return self->accept(target);
        }
        if (self->host_.hasInterruptedOperations()) {
            self->cancel();
            self->host_.acknowledgeInterruptedOperations();
            return;
        }
        // After an ordinary failure the sheet stays open with its buttons enabled, so the user can
        // press Start again or cancel.
        if (self->error_) self->error_->setText(QString::fromStdString(*message));
        if (self->cancel_) self->cancel_->setEnabled(true);
        if (self->start_) self->start_->setEnabled(true);
    });
}

void KWCopyWorkflow::accept(const std::string& target) {
    std::optional<std::string> root;
    // The root is passed on only for the unchanged suggestion. An edited name or a picked folder
    // sends no root, even if it lies under the same one.
    if (!manual_ && suggested_ && target == *suggested_) root = root_;
    // The last argument is true when the target is not yet an existing folder.
    host_.acceptCopyDestination(target, root, !isAbsoluteFolder(target));
    // Taken out of the member before closing, so the completion can run only once, and only after
    // the sheet has gone.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    // The host may drop the last reference while closing.
    auto keep = shared_from_this();
    cancel();
    if (completion) completion(target);
}

void KWCopyWorkflow::cancel() {
    if (closed_ || working_) return;
    // Set before the sheets are ended, because ending them may call back into this method; the
    // check above then stops the second pass and the host hears of the closing once.
    closed_ = true;
    if (QPointer<QDialog> question = organizationPanel_) {
        organizationPanel_.clear();
        KWEndSheet(question, 0);
        question->hide();
        question->deleteLater();
    }
    if (panel_) {
        KWEndSheet(panel_, 0);
        panel_->hide();
        // Deferred because cancel() is often called from a signal of a button inside this very
        // panel.
        panel_->deleteLater();
    }
    host_.copyWorkflowClosed();
}

void KWCopyWorkflow::folderNames() {
    if (!panel_) return;
    auto* accessory = new QWidget;
    accessory->setFixedSize(440, 274);
    const char* kinds[] = {"Originals", "Selected", "Export", "Social"};
    std::vector<QLineEdit*> fields;
    for (int i = 0; i < 4; ++i) {
        // Rows step down by 34 in bottom-up figures: 238, 204, 170 and 136. The accessory's height
        // of 274 is passed to frameOf in place of the sheet's.
        const int y = 238 - 34 * i;
        label(accessory, kinds[i], frameOf(0, y, 110, 24, 274), 12);
        auto* field = new QLineEdit(QString::fromStdString(endingOf(suffixes_, kinds[i])), accessory);
        field->setGeometry(frameOf(120, y, 320, 24, 274));
        fields.push_back(field);
    }
    auto* suggest = new QCheckBox("Suggest folder structure", accessory);
    suggest->setGeometry(frameOf(0, 87, 400, 26, 274));
    suggest->setChecked(KWWorkflowEnabled(host_.defaults()));
    label(accessory, "Original files", frameOf(0, 50, 110, 24, 274), 12);
    auto* originals = new QComboBox(accessory);
    originals->setGeometry(frameOf(120, 50, 320, 26, 274));
    // The order matters: the index is stored as the preference, so 0 asks, 1 keeps and 2 moves,
    // the values tested in updateProposal() and start().
    originals->addItems({"Ask for each new folder", "Keep originals in place", "Move originals automatically"});
    // A stored value outside 0 to 2 is brought to the nearest item instead of leaving the box
    // without a selection.
    originals->setCurrentIndex(std::clamp(KWOriginalsPreference(host_.defaults()), 0, 2));
    label(accessory, "Folders previously kept in place stay excluded from moves.", frameOf(0, 8, 440, 32, 274), 11, 2);

    // The fields read before the alert goes: its completion runs while it still exists.
    const std::weak_ptr<KWCopyWorkflow> weak = weak_from_this();
    const QPointer<QCheckBox> suggestGuard(suggest);
    const QPointer<QComboBox> originalsGuard(originals);
    std::vector<QPointer<QLineEdit>> fieldGuards(fields.begin(), fields.end());
    KWBeginAccessoryAlert(panel_.data(), "Folder names",
                          "Endings apply to future suggestions. Existing folders keep their names.", {"Save", "Cancel"},
                          accessory, fields.front(),
                          [weak, fieldGuards, suggestGuard, originalsGuard](int response) {
        auto self = weak.lock();
        if (!self || response != KWModalResponse::firstButton || !suggestGuard || !originalsGuard) return;
        nlohmann::json endings = nlohmann::json::object();
        const char* names[] = {"Originals", "Selected", "Export", "Social"};
        for (int i = 0; i < 4; ++i) {
            if (!fieldGuards[std::size_t(i)]) return;
            // Each ending is trimmed and given exactly one leading space, so "Selected" and "
            // Selected " both become " Selected" and stand apart from the folder name they follow.
            endings[names[i]] = " " + trimmed(fieldGuards[std::size_t(i)]->text().toStdString());
        }
        // Validation comes before the first write, so a rejected ending leaves all the settings as
        // they were, including the checkbox and the preference.
        if (auto problem = KWValidateSuffixes(endings)) {
            self->error_->setText(QString::fromStdString(*problem));
            return;
        }
        kw::Defaults& defaults = self->host_.defaults();
        defaults.setObject("workflowSuffixes", endings);
        defaults.setBool("suggestFolderStructure", suggestGuard->isChecked());
        KWSetOriginalsPreference(defaults, originalsGuard->currentIndex());
        // The open sheet still shows the old endings, so it is proposed anew; this also outdates
        // any check still running with them.
        self->updateProposal();
    });
}
