/*
 * Builds and drives the sheet shown when file operations were left unfinished, with one recovery
 * store per operation. Opening it turns the stores' journals into readable text; from there the
 * user can retry once in a chosen folder or dismiss the records. A retry goes from the folder
 * chooser to a run with recovery paused, and its result then updates the sheet and the host's
 * paths. Dismissing stops recovery in each store, reports files that came back from hidden names,
 * and closes. One flag blocks a second action during a running one, another remembers that the
 * retry is spent, and a shared alive marker stops late callbacks.
 */
#include "fileops/widgets/KWInterruptedOperationNotice.h"

#include "fileops/KWWorkflow.h"
#include "platform/foundation/files.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <sys/stat.h>

namespace {

// The content rectangles depend on this width: 24 on the left plus 592 of content leaves 24 on the
// right, 640 in total.
constexpr int kWidth = 640;
constexpr int kHeight = 490;

const char* const kBody =
    "The disk may have been disconnected, or the files or folders may have been moved or changed. Please keep "
    "disks connected until moving or renaming is finished.\n\nRetry lets you select the current folder for one safe "
    "attempt. Some files may already have been moved or renamed. If you choose OK, check the listed files "
    "yourself: OK only dismisses the unfinished record and leaves your files as they are.";
const char* const kStatusRetryUsed =
    "The retry was already used. Check the listed files yourself, then press OK to continue normally.";
const char* const kStatusChoose = "Select the folder to retry once, or press OK and check the files yourself.";
const char* const kWait = "Please wait for the current file operation to finish.";

// Journals are read from saved records, so a non-object, a missing key and a value of another type
// all come back as an empty string instead of throwing. Callers treat empty as "not recorded".
std::string string_at(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference into the object passed in, so that object must outlive the result; callers
// keep the journal in a local for this reason. The static null gives the missing case something
// lasting to refer to, and callers test the type before iterating.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json none;
    if (!object.is_object()) return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// stat follows symbolic links, so a link to a folder counts as a folder. An empty path, a plain
// file and a path that cannot be reached all give false.
bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* title_of(KWRecoveryKind kind) {
    switch (kind) {
    case KWRecoveryKind::originalsMove: return "Move photos to Originals";
    case KWRecoveryKind::folderRename: return "Rename folders";
    case KWRecoveryKind::fileRename: return "Rename photo files";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so compilers
    // that warn about unhandled enumerators can point here when a kind is added.
    return "";
}

// The folder and the target the notice names for a store.
std::pair<std::string, std::string> folder_and_target(const KWRecoveryJournalStore& store) {
    // A local copy keeps the references returned by member valid until the strings have been
    // copied into the result.
    const nlohmann::json journal = store.journal();
    switch (store.kind()) {
    case KWRecoveryKind::originalsMove: return {string_at(journal, "source"), string_at(journal, "target")};
    case KWRecoveryKind::folderRename: {
        const auto& root = member(journal, "root");
        return {string_at(root, "source"), string_at(root, "target")};
    }
    // A file rename records no folder of its own, so the folder is the parent of the first entry's
    // source, and the target stays empty because the files have separate targets. With no entries
    // both parts are empty.
    case KWRecoveryKind::fileRename: {
        const auto& entries = member(journal, "entries");
        if (!entries.is_array() || entries.empty()) return {};
        const std::string source = string_at(entries[0], "source");
        return {source.empty() ? source : kw::files::parent_of(source), {}};
    }
    }
    return {};
}

QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Picks where the folder chooser opens, going by the first store alone. If /photos/2024/shoot is
// gone and /photos/2024 still exists, the result is /photos/2024. Climbing as far as the root or
// "." yields an empty string, meaning no useful starting point.
std::string KWRecoveryRetryStartFolder(const std::vector<std::shared_ptr<KWRecoveryJournalStore>>& stores) {
    if (stores.empty() || !stores.front()) return {};
    std::string folder = folder_and_target(*stores.front()).first;
    // A folder renamed since: its parent is where the user looks for it.
    while (!folder.empty() && folder != "/" && !is_directory(folder)) folder = kw::files::parent_of(folder);
    return folder == "/" || folder == "." ? std::string() : folder;
}

// Builds the plain text for one store: title, state, folder and target, then the names to check by
// hand. An unreadable record is tested first, because its journal cannot be relied on to name a
// folder. An empty folder takes the "did not finish" wording, since there is no location to report
// as missing.
std::string KWRecoveryStoreText(const KWRecoveryJournalStore& store) {
    const nlohmann::json journal = store.journal();
    const auto [folder, target] = folder_and_target(store);
    std::string state;
    if (store.loadError())
        state = "The saved operation record is unreadable; the affected file list is unavailable.";
    else if (folder.empty() || is_directory(folder))
        state = "The operation did not finish. Its saved files and folders must be verified before it can continue.";
    else
        state = "The recorded source folder is no longer at this location (it may already have been renamed).";
    std::string out = std::string(title_of(store.kind())) + "\n" + state + "\n" +
                      (folder.empty() ? "Check the photo folders used for your last move or rename." : folder) +
                      (target.empty() ? "" : "\n\u2192 " + target);
    if (store.kind() == KWRecoveryKind::originalsMove) {
        out += "\nCheck that each photo and sidecar is present in either the source or Originals folder, with no "
               "missing or unexpected duplicate files:\n";
        const auto& entries = member(journal, "entries");
        if (entries.is_array())
            for (const auto& entry : entries) out += string_at(entry, "name") + "\n";
    } else {
        // Both rename kinds share this branch, but a folder rename lists its items under
        // "children" and a file rename under "entries". The temporary names are printed because an
        // interrupted rename can leave an item under one of them.
        out += "\nCheck original \u2192 intended names (a temporary name may remain):\n";
        const auto& root = member(journal, "root");
        if (root.is_object()) out += "Temporary parent: " + string_at(root, "temp") + "\n";
        const auto& items = member(journal, store.kind() == KWRecoveryKind::folderRename ? "children" : "entries");
        if (items.is_array())
            for (const auto& item : items)
                out += string_at(item, "source") + " \u2192 " + string_at(item, "target") + "\nTemporary: " +
                       string_at(item, "temp") + "\n";
    }
    // An earlier failed retry goes above everything else so that it is read first. Both the error
    // and the folder must be recorded, as the sentence needs the two together.
    const KWRecoveryRetryRecord record = KWReadRecoveryRetry(store);
    if (record.error && record.folder)
        out = "Previous retry: " + *record.error + "\nSelected folder: " + *record.folder + "\n\n" + out;
    return out;
}

namespace {

class KWNoticePanel final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
};

}  // namespace

// The host is held by reference and is used even in the destructor, so it must outlive the notice.
// The stores are shared and must not be null, since they are dereferenced when the sheet opens.
KWInterruptedOperationNotice::KWInterruptedOperationNotice(KWRecoveryNoticeHost& host,
                                                           std::vector<std::shared_ptr<KWRecoveryJournalStore>> stores)
    : host_(host), stores_(std::move(stores)) {}

// Clearing the alive marker makes a folder choice or a paused operation that reports back later
// return before touching members.
KWInterruptedOperationNotice::~KWInterruptedOperationNotice() {
    *alive_ = false;
    if (panel_) {
        // Another sheet may be attached to the window by now, so the window's sheet is detached
        // just when it is this panel.
        if (KWAttachedSheet(host_.mainWindow()) == panel_) KWSetSheetAside(host_.mainWindow());
        panel_->hide();
        // Deletion waits for the event loop, so a panel whose own button handler led here is not
        // destroyed while that handler is still running.
        panel_->deleteLater();
    }
}

// A missing pause host counts as default file work. Each user action asks this again, because work
// can start while the notice is open.
bool KWInterruptedOperationNotice::filesActive() const {
    auto pause = host_.filesPauseHost();
    return KWFolderFilesActive(pause ? pause->fileWork() : KWFileWork{});
}

void KWInterruptedOperationNotice::setStatus(const QString& value) {
    if (status_) status_->setText(value);
}

// Does nothing without a main window or when a panel already exists, so calling it twice does not
// stack notices or collect the folders twice.
void KWInterruptedOperationNotice::show() {
    QWidget* window = host_.mainWindow();
    if (window == nullptr || panel_) return;
    std::vector<std::string> texts;
    for (const auto& store : stores_) {
        if (store->kind() == KWRecoveryKind::originalsMove) {
            // Source folders of unfinished moves are gathered now and handed to the host if the
            // user dismisses the notice without a successful retry.
            const std::string source = string_at(store->journal(), "source");
            if (!source.empty()) originalsFolders_.push_back(source);
        }
        // One store with a spent retry disables the button for the whole notice, as a retry is
        // offered for all stores together.
        if (KWReadRecoveryRetry(*store).used) retryUsed_ = true;
        texts.push_back(KWRecoveryStoreText(*store));
    }
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n\n" : "") + texts[i];

    auto* panel = new KWNoticePanel(window);
    panel->setWindowTitle("An operation was interrupted");
    KWSetAppearance(panel, KWAppearance::dark);
    panel->setFixedSize(kWidth, kHeight);
    auto* content = new KWResizeContent(panel);
    content->setGeometry(0, 0, kWidth, kHeight);

    // The rectangles are x, y, width and height. Vertically they take 21–47 for the buttons,
    // 62–110 status, 118–278 details, 286–430 body and 438–468 headline, so a taller element needs
    // its neighbours moved. The OK button ends at 452 + 164 = 616, in line with the 24 + 592 of
    // the text.
    headline_ = KWBatchLabel(content, "An earlier file operation could not be completed", {24, 438, 592, 30}, 19);
    body_ = KWBatchLabel(content, kBody, {24, 286, 592, 144}, 13);
    body_->setWordWrap(true);
    details_ = new QTextEdit(content);
    details_->setReadOnly(true);
    details_->setFont(KWSystemFont(12));
    details_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details_->setFrameShape(QFrame::StyledPanel);
    details_->setLineWrapMode(QTextEdit::WidgetWidth);
    details_->document()->setDocumentMargin(9);
    details_->setPlainText(text(joined));
    KWPlace(details_, {24, 118, 592, 160});
    status_ = KWBatchLabel(content, retryUsed_ ? kStatusRetryUsed : kStatusChoose, {24, 62, 592, 48}, 12);
    status_->setWordWrap(true);

    button_ = KWButton::buttonWithTitle("OK, understood", content, [this] { acknowledge(); });
    button_->setKeyEquivalent("\r");
    KWPlace(button_, {452, 21, 164, 26});
    retryButton_ = KWButton::buttonWithTitle(QString::fromUtf8("Retry \u2014 Select folder\u2026"), content,
                                             [this] { retry(); });
    KWPlace(retryButton_, {24, 21, 210, 26});
    retryButton_->setEnabled(!retryUsed_);
    panel_ = panel;

    // A sheet already on the window is put aside and remembered; closeNotice gives it back. This
    // must happen before the notice attaches itself.
    if (KWAttachedSheet(window) != nullptr) previousSheet_ = KWSetSheetAside(window);
    beginSheet();
}

// Called on first showing and again after the folder chooser, which needs the sheet out of the
// way. The response callback is empty because the button handlers do the work themselves.
void KWInterruptedOperationNotice::beginSheet() {
    if (!panel_) return;
    KWBeginSheet(host_.mainWindow(), panel_, [](int) {});
    if (button_) button_->setFocus();
}

void KWInterruptedOperationNotice::retry() {
    if (working_ || retryUsed_) return;
    if (filesActive()) {
        setStatus(kWait);
        return;
    }
    // Set while the chooser is open, so neither OK nor a second retry can act in the meantime.
    working_ = true;
    KWSetSheetAside(host_.mainWindow());
    if (panel_) panel_->hide();
    std::weak_ptr<bool> alive = alive_;
    host_.chooseRetryFolder(KWRecoveryRetryStartFolder(stores_), [this, alive](const std::string& folder) {
        if (alive.expired() || !*alive.lock()) return;
        // Must be cleared before retryFolder, which returns at once while this flag is set. The
        // sheet is back by then, so progress is visible. A cancelled chooser gives an empty folder
        // and leaves the retry unspent.
        working_ = false;
        beginSheet();
        if (!folder.empty()) retryFolder(KWResolvedPath(folder));
    });
}

// Performs the retry and gathers all that retryDone needs, without touching widgets. A set message
// means failure; the mappings are filled in either case.
KWInterruptedOperationNotice::RetryOutcome KWInterruptedOperationNotice::runRetry(const std::string& folder) {
    RetryOutcome outcome;
    // One folder can serve exactly one store. With several, the retry is claimed in each store
    // before refusing, stopping at the first claim that fails, whose error is then the message.
    if (stores_.size() != 1) {
        for (const auto& store : stores_) {
            if (kw::Status claimed = KWBeginRecoveryRetry(*store); !claimed) {
                outcome.message = claimed.error().message;
                return outcome;
            }
        }
        outcome.message =
            "Several unfinished operations were found. A single folder cannot safely resolve their relationship. "
            "Check each operation and the listed files yourself.";
        return outcome;
    }
    KWRecoveryJournalStore& store = *stores_.front();
    outcome.message = store.retryInFolder(folder);
    // Read what the journal says before `complete` clears it.
    const nlohmann::json journal = store.journal();
    switch (store.kind()) {
    case KWRecoveryKind::originalsMove: {
        const std::string previous = string_at(journal, "previousSource");
        // The inner pair makes the JSON library build an object with one key, not an array: a
        // previous source /a/old and source /b/old give {"/a/old": "/b/old"}. retryDone passes on
        // mappings that are objects.
        if (!previous.empty()) outcome.folderMapping = {{previous, string_at(journal, "source")}};
        outcome.fileMapping = store.mapping();
        std::string names;
        const auto& entries = member(journal, "entries");
        if (entries.is_array())
            for (const auto& entry : entries) names += (names.empty() ? "" : "\n") + string_at(entry, "name");
        outcome.completion = "Completed: Move photos to Originals\nCurrent destination: " +
                             string_at(journal, "target") + "\n\nFiles:\n" + names;
        // The record is completed just when the retry gave no error, and an error from completing
        // becomes the result. After a failure the journal stays for the user to act on.
        if (!outcome.message) outcome.message = store.complete();
        break;
    }
    case KWRecoveryKind::folderRename: {
        outcome.folderMapping = store.mapping();
        std::string names;
        const auto& children = member(journal, "children");
        if (children.is_array())
            for (const auto& child : children) names += (names.empty() ? "" : "\n") + string_at(child, "target");
        outcome.completion = "Completed: Rename folders\nCurrent parent folder: " +
                             string_at(member(journal, "root"), "target") + "\n\nChild folder names:\n" + names;
        if (!outcome.message) outcome.message = store.complete();
        break;
    }
    // Unlike the other two kinds, this one does not call complete here; the message from
    // retryInFolder stands as the result.
    case KWRecoveryKind::fileRename: {
        outcome.fileMapping = store.mapping();
        std::vector<std::string> current;
        for (const auto& [old, now] : outcome.fileMapping.items())
            if (now.is_string()) current.push_back(now.get<std::string>());
        // Several old names can lead to the same current path. std::unique removes adjacent equals
        // only, so the sort has to come first: b, a, b becomes a, b, b and then a, b.
        std::sort(current.begin(), current.end());
        current.erase(std::unique(current.begin(), current.end()), current.end());
        std::string files;
        for (const auto& path : current) files += (files.empty() ? "" : "\n") + path;
        outcome.completion = std::string("Completed: ") +
                             (string_at(journal, "direction") == "undo" ? "Undo file rename" : "Rename photo files") +
                             "\n\nCurrent files:\n" + files;
        break;
    }
    }
    // The failure is stored just when the attempt counted as used, so a later notice can open with
    // the error and the selected folder.
    if (outcome.message && KWReadRecoveryRetry(store).used)
        KWRecordRecoveryRetryFailure(store, *outcome.message, folder);
    return outcome;
}

void KWInterruptedOperationNotice::retryFolder(const std::string& folder) {
    if (working_ || retryUsed_ || folder.empty()) return;
    if (filesActive()) {
        setStatus(kWait);
        return;
    }
    working_ = true;
    // Spent before the work starts and not given back on failure, so this notice makes at most one
    // attempt.
    retryUsed_ = true;
    button_->setEnabled(false);
    retryButton_->setEnabled(false);
    setStatus(QString::fromUtf8("Verifying the saved identities and trying once\u2026"));
    details_->setPlainText(details_->toPlainText() + text("\nSelected current folder: " + folder));

    // Shared by both callbacks: the first fills it in, the second reads it, and it lives until
    // both are done with it.
    auto outcome = std::make_shared<RetryOutcome>();
    std::weak_ptr<bool> alive = alive_;
    KWWithRecoveryPaused(
        host_.filesPauseHost(),
        [this, outcome, folder]() {
            *outcome = runRetry(folder);
            return outcome->message;
        },
        [this, alive, outcome, folder](std::optional<std::string> result) {
            if (alive.expired() || !*alive.lock()) return;
            // The result handed back replaces the message runRetry left, so it alone decides
            // between success and failure.
            outcome->message = result;
            retryDone(folder, *outcome);
        });
}

void KWInterruptedOperationNotice::retryDone(const std::string&, const RetryOutcome& outcome) {
    // After a failed move the journal may name a different source than when the notice opened, so
    // the current one is added to the folders to decline.
    if (outcome.message && !stores_.empty() && stores_.front()->kind() == KWRecoveryKind::originalsMove) {
        const std::string source = string_at(stores_.front()->journal(), "source");
        if (!source.empty()) originalsFolders_.push_back(source);
    }
    // Sent even when the retry failed, because some items may already have moved and the host must
    // follow them. Folders go before files.
    if (outcome.folderMapping.is_object() && !outcome.folderMapping.empty()) host_.applyFolderMapping(outcome.folderMapping);
    if (outcome.fileMapping.is_object() && !outcome.fileMapping.empty()) host_.filesRenamed(outcome.fileMapping);
    working_ = false;
    succeeded_ = !outcome.message;
    // Only OK is enabled again; the retry button stays off because its one attempt is spent.
    button_->setEnabled(true);
    if (succeeded_) {
        headline_->setText("The interrupted operation is now complete");
        body_->setText("The recorded files and folders were verified, and the interrupted operation was completed "
                       "successfully.\n\nPress OK to continue using Velmor Select normally.");
        setStatus("Completed successfully. No further recovery is needed.");
        details_->setPlainText(outcome.completion.empty() ? QString("The operation completed successfully.")
                                                          : text(outcome.completion));
    } else {
        headline_->setText("The operation could not be completed safely");
        body_->setText("Velmor Select could not safely finish this operation. Some files may already have been moved "
                       "or renamed. Please check the listed locations, original and intended names, and any "
                       "temporary files yourself.\n\nPress OK to dismiss the unfinished record and use Velmor Select "
                       "normally. OK will not change your photo files.");
        setStatus("The one retry has been used. Check the details above before continuing.");
        // The result goes in front of the existing text, so the list of files to check remains
        // below it.
        details_->setPlainText(text("Retry result: " + *outcome.message + "\n\n") + details_->toPlainText());
    }
    details_->verticalScrollBar()->setValue(0);
}

void KWInterruptedOperationNotice::acknowledge() {
    if (working_) return;
    if (filesActive()) {
        setStatus("Please wait for the current file operation to finish, then press OK.");
        return;
    }
    working_ = true;
    button_->setEnabled(false);
    retryButton_->setEnabled(false);
    // The work holds its own references to the stores, so they stay alive even if the notice is
    // destroyed before it finishes.
    auto stores = stores_;
    auto restored = std::make_shared<nlohmann::json>(nlohmann::json::object());
    std::weak_ptr<bool> alive = alive_;
    KWWithRecoveryPaused(
        host_.filesPauseHost(),
        [stores, restored]() -> std::optional<std::string> {
            std::string messages;
            for (const auto& store : stores) {
                // A failure in one store does not stop the loop: every store is still asked, the
                // messages are joined by line breaks, and files brought back are collected even
                // from a store that reported an error.
                if (auto message = store->stopRecovery()) messages += (messages.empty() ? "" : "\n") + *message;
                restored->update(store->broughtBack());
            }
            if (messages.empty()) return std::nullopt;
            return messages;
        },
        [this, alive, restored](std::optional<std::string> result) {
            if (alive.expired() || !*alive.lock()) return;
            working_ = false;
            if (!restored->empty()) {
                // The files were hidden: say where they are before the notice goes, and let
                // every holder of paths follow those that came back under another name.
                showBroughtBack(*restored);
                // Without an error the notice stays open so the new locations can be read, and a
                // further press of OK goes through acknowledge again. With an error, the code
                // below shows it in the status line, under the same list.
                if (!result) {
                    // Every journal is archived now: only OK is left, which closes.
                    setStatus(text(broughtBackText(restored->size())));
                    button_->setEnabled(true);
                    retryButton_->setEnabled(false);
                    return;
                }
            }
            if (result) {
                setStatus(text(*result));
                button_->setEnabled(true);
                // A failed dismissal keeps the notice open, and the retry is offered again if it
                // has not been used.
                retryButton_->setEnabled(!retryUsed_);
                return;
            }
            // After a successful retry there is nothing to decline. Otherwise the host learns of
            // the declined folders before it is told that recovery was acknowledged.
            if (!succeeded_) host_.declineOriginalsFolders(originalsFolders_);
            host_.recoveryAcknowledged();
            closeNotice();
        });
}

// A count of 1 gives "1 file was brought back", 3 gives "3 files were brought back".
std::string KWBroughtBackText(std::size_t count) {
    return (count == 1 ? std::string("1 file was") : std::to_string(count) + " files were") +
           " brought back from hidden temporary names. Press OK to continue.";
}

// Takes a map from original path to the path where the file is visible now. All visible paths are
// listed, but the host hears just of those that differ: with x.jpg back as x.jpg and y.jpg back as
// y-1.jpg, two lines appear and one rename is reported.
void KWInterruptedOperationNotice::showBroughtBack(const nlohmann::json& restored) {
    nlohmann::json moved = nlohmann::json::object();
    std::vector<std::string> now;
    for (const auto& [source, visible] : restored.items()) {
        if (!visible.is_string()) continue;
        now.push_back(visible.get<std::string>());
        if (visible.get<std::string>() != source) moved[source] = visible;
    }
    // The map is ordered by original path, so the visible paths are sorted separately for display.
    std::sort(now.begin(), now.end());
    std::string lines = "Brought back from hidden temporary names:";
    for (const std::string& path : now) lines += "\n" + path;
    details_->setPlainText(text(lines));
    details_->verticalScrollBar()->setValue(0);
    if (!moved.empty()) host_.filesRenamed(moved);
}

std::string KWInterruptedOperationNotice::broughtBackText(std::size_t count) { return KWBroughtBackText(count); }

// Runs its steps once, however often it is called. The notice leaves the window before the earlier
// sheet returns, since that sheet needs the place, and the host is told last, when no member is
// used any more.
void KWInterruptedOperationNotice::closeNotice() {
    if (closed_) return;
    closed_ = true;
    QWidget* window = host_.mainWindow();
    if (panel_ && KWAttachedSheet(window) == panel_) KWEndSheet(panel_, KWModalResponse::ok);
    if (panel_) panel_->hide();
    if (previousSheet_.sheet) KWRestoreSheet(window, std::move(previousSheet_));
    // Empties the moved-from record so that no handle to the restored sheet remains here.
    previousSheet_ = {};
    host_.noticeClosed();
}
