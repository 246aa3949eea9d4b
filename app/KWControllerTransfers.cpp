// The controller's reviewed transfers: "Copy or Move to Folder…", "Undo Photo Move…", the
// sidebar's copy-here and move-here commands and photos dropped on a sidebar folder, each
// reviewed in an alert before the engine moves anything; and the sidebar's "New folder…".

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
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
#include <QScrollBar>

namespace {

class ControllerTransferHost final : public KWTransferHost {
public:
    ControllerTransferHost(KWController& controller, std::optional<std::vector<std::string>> sources)
        : controller_(&controller), sources_(std::move(sources)) {}

    std::vector<std::string> selectedFilePaths() const override {
        if (sources_) return *sources_;
        if (!controller_) return {};
        const auto& browser = controller_->attachedThumbnailBrowser() ? controller_->attachedThumbnailBrowser()
                                                                       : controller_->retainedThumbnailBrowser();
        return browser ? browser->selectedFilePaths() : std::vector<std::string>{};
    }
    void showNotice(const std::string& text) override {
        if (controller_) controller_->showNotice(QString::fromStdString(text));
    }
    bool otherFileWorkRunning() const override {
        if (!controller_) return true;
        KWShellServices& services = controller_->services();
        const auto answer = [](const std::function<bool()>& f) { return f && f(); };
        return controller_->fileClipboard()->running() || answer(services.batchExportRunning) ||
               answer(services.renameRunning) || KWFolderOperationRunning() || KWFolderRecoveryPending();
    }
    void setTransferRunning(bool running) override {
        if (controller_) controller_->fileClipboard()->setRunning(running);
    }
    void chooseFolder(std::function<void(std::optional<std::string>)> completion) override {
        if (!controller_ || !controller_->window()) return;
        auto* dialog = new QFileDialog(controller_->window());
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setWindowTitle("Copy or Move to Folder");
        dialog->setLabelText(QFileDialog::Accept, "Choose");
        controller_->setChoosing(true);
        const QPointer<KWController> self = controller_;
        const bool begun = KWBeginSheet(controller_->window(), dialog, [self, dialog, completion](int response) {
            if (self) self->setChoosing(false);
            std::optional<std::string> folder;
            if (response == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                folder = QFile::encodeName(dialog->selectedFiles().front()).toStdString();
            dialog->deleteLater();
            if (self) completion(folder);
        });
        if (!begun) {
            controller_->setChoosing(false);
            delete dialog;
        }
    }
    void presentReview(const KWTransferReview& review, std::function<void(int)> completion) override {
        if (!controller_ || !controller_->window()) return;
        auto* list = new QPlainTextEdit;
        list->setObjectName("transferReviewList");
        list->setReadOnly(true);
        list->setPlainText(QString::fromStdString(review.entriesText));
        list->setFixedSize(490, 190);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        const bool shown = KWBeginAccessoryAlert(controller_->window(), review.message, review.informative,
                                                 review.buttons, list, nullptr, [completion](int response) {
                                                     completion(response - KWModalResponse::firstButton);
                                                 });
        if (!shown) showNotice("Close the open dialog, then try the transfer again.");
    }
    void refreshFolder() override {
        if (!controller_) return;
        const auto& browser = controller_->attachedThumbnailBrowser();
        if (browser && browser->active() && browser->currentFolder()) browser->readFolder(*browser->currentFolder(), true);
    }

private:
    QPointer<KWController> controller_;
    std::optional<std::vector<std::string>> sources_;
};

}  // namespace

void KWController::connectTransfers() {
    transfersConnected_ = true;
    const QPointer<KWController> self(this);
    services_.menuActions[KWMenuAction::transferSelection] = [self](int) {
        if (self) self->reviewTransfer(std::nullopt, false, std::nullopt);
    };
    services_.menuActions[KWMenuAction::undoPhotoMove] = [self](int) {
        if (!self) return;
        // The review needs the browser on screen: its folder is read again afterwards.
        if (!self->browserActive() && self->browserConnected_) self->showThumbnails();
        self->reviewTransfer(std::nullopt, true, std::nullopt);
    };
}

void KWController::reviewTransfer(std::optional<std::string> destination, bool undo, std::optional<std::string> preset,
                                  std::optional<std::vector<std::string>> sources) {
    if (!transfersConnected_) return;
    KWReviewTransfer(std::make_shared<ControllerTransferHost>(*this, std::move(sources)), std::move(destination), undo,
                     std::move(preset));
}

void KWController::createPhotoFolder(const std::string& parent) {
    if (parent.empty() || !window_) return;
    auto* field = new QLineEdit;
    field->setObjectName("newFolderName");
    field->setFixedSize(320, 24);
    const QPointer<KWController> self(this);
    const QPointer<QLineEdit> name(field);
    KWBeginAccessoryAlert(window_.get(), "New folder", parent, {"Create and open", "Cancel"}, field, field,
                          [self, name, parent](int response) {
                              if (!self || !name || response != KWModalResponse::firstButton) return;
                              auto made = KWMakePhotoFolder(parent, QFile::encodeName(name->text()).toStdString());
                              if (!made) {
                                  self->showNotice(QString::fromStdString(made.error().message));
                                  return;
                              }
                              self->openPath(QFile::decodeName(QByteArray::fromStdString(*made)));
                          });
}
