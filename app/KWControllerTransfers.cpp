// The controller's side of the reviewed transfers, the new-folder dialog and the file
// clipboard: the commands run in their controller; the browser, the viewer's list and the
// other features' busy flags are answered here.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/widgets/KWFileTransfersController.h"

#include <QFile>
#include <QPointer>

// Connects the transfers controller to the browsers, the viewer's list and the busy flags, and
// registers its menu commands and services. The controller is created by the first call to
// transfers() and is reached through it or through transfers_ afterwards. Requests run from the
// menu into that controller, which calls back through TransfersHost to read the selection, show
// notices, refresh the folder or follow moved files.
class KWController::TransfersHost final : public KWFileTransfersHost {
public:
    explicit TransfersHost(KWController& controller) : c_(controller) {}

    QWidget* transferWindow() const override { return c_.window_.get(); }
    void setChoosing(bool choosing) override { c_.choosing_ = choosing; }
    std::vector<std::string> browserSelection() const override {
        // A retained browser keeps its selection usable while none is attached.
        const auto& browser = c_.attachedBrowser_ ? c_.attachedBrowser_ : c_.retainedBrowser_;
        return browser ? browser->selectedFilePaths() : std::vector<std::string>{};
    }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    bool otherFeaturesBusy() const override {
        // Services are filled in as features connect, so an unset one counts as not busy.
        const auto answer = [](const std::function<bool()>& f) { return f && f(); };
        return answer(c_.services_.batchExportRunning) || answer(c_.services_.renameRunning);
    }
    void refreshShownFolder() override {
        const auto& browser = c_.attachedBrowser_;
        // Reads the folder again only if the attached browser is active and has one open;
        // otherwise there is no shown folder to refresh.
        if (browser && browser->active() && browser->currentFolder()) browser->readFolder(*browser->currentFolder(), true);
    }
    void openFolder(const std::string& folder) override {
        c_.openPath(QFile::decodeName(QByteArray::fromStdString(folder)));
    }
    // A move is treated like a rename, from old path to new path.
    void followMoves(const std::map<std::string, std::string>& moves) override { c_.applyRenames(moves); }

private:
    KWController& c_;
};

KWFileTransfersController& KWController::transfers() {
    if (!transfers_) {
        // The host is made first because the controller takes a reference to it. Later calls skip
        // this block and return the same controller.
        transfersHost_ = std::make_shared<TransfersHost>(*this);
        transfers_ = std::make_unique<KWFileTransfersController>(*transfersHost_);
    }
    return *transfers_;
}

KWFileClipboard* KWController::fileClipboard() { return transfers().fileClipboard(); }

void KWController::connectTransfers() {
    transfers().setConnected(true);
    const QPointer<KWController> self(this);
    services_.menuActions[KWMenuAction::transferSelection] = [self](int) {
        // The second argument separates the two commands: false reviews a new transfer, true in
        // undoPhotoMove reviews taking one back.
        if (self) self->transfers().reviewTransfer(std::nullopt, false, std::nullopt);
    };
    services_.menuActions[KWMenuAction::undoPhotoMove] = [self](int) {
        if (!self) return;
        // The review needs the browser on screen: its folder is read again afterwards.
        if (!self->browserActive() && self->browserConnected_) self->showThumbnails();
        self->transfers().reviewTransfer(std::nullopt, true, std::nullopt);
    };
}

void KWController::connectFileClipboard() {
    const QPointer<KWController> self(this);
    // Called for its side effect: it creates the controller, which the services below reach
    // through transfers_ without creating it themselves.
    transfers();
    services_.menuActions[KWMenuAction::transferDetails] = [self](int) {
        if (self && self->attachedBrowser_) self->attachedBrowser_->showTransferDetails();
    };
    services_.fileTransfersRunning = [self] { return self && self->transfers_ && self->transfers_->running(); };
    // Files a paste moved: the viewer's list follows them, once per paste.
    services_.fileTransfersChanged = [self](const kw::Notification& note) {
        if (self && self->transfers_) self->transfers_->clipboardChanged(note);
    };
    services_.afterFileTransfers = [self](std::function<void()> work) {
        if (self && self->transfers_) self->transfers_->afterTransfers(std::move(work));
    };
}
