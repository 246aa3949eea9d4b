/*
 * Connects the application's host to the file clipboard and to sheets on the host's window, so
 * that photos can be copied, moved or moved back and new folders made. Each reviewed transfer gets
 * its own Review, through which KWReviewTransfer asks for the sources, a folder and the user's
 * answer. The running flag is kept in the file clipboard, so a paste and a reviewed transfer show
 * up in the same state. Moves the clipboard reports become an old-to-new path map for the host.
 * Sheet callbacks reach the controller through a QPointer, because it may be gone when the user
 * answers.
 */
#include "fileops/widgets/KWFileTransfersController.h"

#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileGuards.h"
#include "fileops/KWReviewedTransfer.h"
#include "platform/kit/KWAccessoryAlert.h"
#include "platform/kit/KWSheets.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

// The reviewed transfer's host for one command: its sources, the folder panel and the review
// alert on the host's window.
class KWFileTransfersController::Review final : public KWTransferHost {
public:
    Review(KWFileTransfersController& controller, std::optional<std::vector<std::string>> sources)
        : controller_(&controller), sources_(std::move(sources)) {}

    std::vector<std::string> selectedFilePaths() const override {
        // Sources given with the command win, even an empty list; only nullopt falls back to the
        // selection, read at the time of the call.
        if (sources_) return *sources_;
        return controller_ ? controller_->host_.browserSelection() : std::vector<std::string>{};
    }
    void showNotice(const std::string& text) override {
        if (controller_) controller_->host_.showNotice(text);
    }
    bool otherFileWorkRunning() const override {
        // Without a controller nothing can be checked, so the answer is "busy".
        if (!controller_) return true;
        return controller_->fileClipboard()->running() || controller_->host_.otherFeaturesBusy() ||
               KWFolderOperationRunning() || KWFolderRecoveryPending();
    }
    void setTransferRunning(bool running) override {
        // Set on the clipboard, so the controller's running() covers reviewed transfers as well as
        // pastes.
        if (controller_) controller_->fileClipboard()->setRunning(running);
    }
    void chooseFolder(std::function<void(std::optional<std::string>)> completion) override {
        QWidget* window = controller_ ? controller_->host_.transferWindow() : nullptr;
        if (window == nullptr) return;
        auto* dialog = new QFileDialog(window);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setWindowTitle("Copy or Move to Folder");
        dialog->setLabelText(QFileDialog::Accept, "Choose");
        // Raised before the sheet begins and lowered on both ways out: in the response, or below
        // when the sheet is refused.
        controller_->host_.setChoosing(true);
        const QPointer<KWFileTransfersController> self = controller_;
        // The dialog is deleted whatever happened, but host and completion are reached only while
        // the controller lives. Cancelling passes nullopt.
        const bool begun = KWBeginSheet(window, dialog, [self, dialog, completion](int response) {
            if (self) self->host_.setChoosing(false);
            std::optional<std::string> folder;
            if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                folder = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
            // Deferred, since the response may arrive with the dialog still on the stack.
            dialog->deleteLater();
            if (self) completion(folder);
        });
        if (!begun) {
            controller_->host_.setChoosing(false);
            delete dialog;
        }
    }
    void presentReview(const KWTransferReview& review, std::function<void(int)> completion) override {
        QWidget* window = controller_ ? controller_->host_.transferWindow() : nullptr;
        if (window == nullptr) return;
        auto* list = new QPlainTextEdit;
        list->setObjectName("transferReviewList");
        list->setReadOnly(true);
        list->setPlainText(QString::fromStdString(review.entriesText));
        list->setFixedSize(490, 190);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        const bool shown = KWBeginAccessoryAlert(window, review.message, review.informative, review.buttons, list,
                                                 nullptr, [completion](int response) {
                                                     // Turns the alert's response into an index counted
                                                     // from the first button, which gives 0.
                                                     completion(response - KWModalResponse::firstButton);
                                                 });
        if (!shown) showNotice("Close the open dialog, then try the transfer again.");
    }
    void refreshFolder() override {
        if (controller_) controller_->host_.refreshShownFolder();
    }

private:
    // A weak reference: the review is shared with the transfer and may outlive the controller, so
    // each use tests it first.
    QPointer<KWFileTransfersController> controller_;
    std::optional<std::vector<std::string>> sources_;
};

KWFileTransfersController::KWFileTransfersController(KWFileTransfersHost& host, QObject* parent)
    : QObject(parent), host_(host) {}

KWFileTransfersController::~KWFileTransfersController() = default;

KWFileClipboard* KWFileTransfersController::fileClipboard() const {
    return clipboard_ != nullptr ? clipboard_ : &KWFileClipboard::shared();
}

bool KWFileTransfersController::running() const { return fileClipboard()->running(); }

void KWFileTransfersController::clipboardChanged(const kw::Notification& note) {
    if (note.object != fileClipboard()) return;
    const auto results = fileClipboard()->transfers();
    // Compares pointers, not contents. Holding applied_ keeps the last result alive, so a new one
    // cannot reuse its address and be taken for the old.
    if (!results || results == applied_) return;
    applied_ = results;
    std::map<std::string, std::string> moves;
    // A file moved from /a/1.jpg to /b/1.jpg adds that pair; copies and results without a
    // destination add nothing. If no pair is left, the host is not called.
    for (const KWClipboardTransfer& result : *results)
        if (result.moved && result.destination) moves[result.source] = *result.destination;
    if (!moves.empty()) host_.followMoves(moves);
}

void KWFileTransfersController::afterTransfers(std::function<void()> work) {
    fileClipboard()->queue().addOperation([work = std::move(work)] { work(); });
}

void KWFileTransfersController::reviewTransfer(std::optional<std::string> destination, bool undo,
                                               std::optional<std::string> preset,
                                               std::optional<std::vector<std::string>> sources) {
    if (!connected_) return;
    // Shared ownership lets the review live on after this call, until the last callback holding it
    // is gone.
    KWReviewTransfer(std::make_shared<Review>(*this, std::move(sources)), std::move(destination), undo,
                     std::move(preset));
}

void KWFileTransfersController::createPhotoFolder(const std::string& parent) {
    QWidget* window = host_.transferWindow();
    if (parent.empty() || window == nullptr) return;
    auto* field = new QLineEdit;
    field->setObjectName("newFolderName");
    field->setFixedSize(320, 24);
    const QPointer<KWFileTransfersController> self(this);
    const QPointer<QLineEdit> name(field);
    // The name is read when the button is pressed, from a field that may be gone by then, hence
    // the second QPointer. A failure ends in a notice and opens nothing; success opens the path
    // KWMakePhotoFolder returned.
    KWBeginAccessoryAlert(window, "New folder", parent, {"Create and open", "Cancel"}, field, field,
                          [self, name, parent](int response) {
                              if (!self || !name || response != KWModalResponse::firstButton) return;
                              auto made = KWMakePhotoFolder(parent, QFile::encodeName(name->text()).toStdString());
                              if (!made) {
                                  self->host_.showNotice(made.error().message);
                                  return;
                              }
                              self->host_.openFolder(*made);
                          });
}
