// Handing original files out: the one guard every hand-out passes (sharing, dragging from
// the photo view and the grid), and the share controller's host over the window, the
// browser and the viewer.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "defaultapps/KWShareController.h"
#include "fileops/KWFileGuards.h"
#include "platform/kit/KWSheets.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QFile>
#include <QPointer>

// Decides whether original files may leave the application and which ones a share would take.
// canTransferOriginals is the single test, and ShareHost passes its answer on to the share
// controller together with the paths from the browser or the viewer. connectSharing makes the
// share command and its state available to the menu.
class KWController::ShareHost final : public KWShareHost {
public:
    explicit ShareHost(KWController& controller) : c_(controller) {}

    QWidget* shareWindow() const override { return c_.window_.get(); }
    bool canTransferOriginals() const override { return c_.canTransferOriginals(); }
    std::vector<std::string> sharingPaths() const override {
        // An active browser answers even when its selection is empty; the viewer's photo is used
        // only when the browser isn't in front.
        if (c_.browserActive() && c_.attachedBrowser_) return c_.attachedBrowser_->selectedFilePaths();
        const QString shown = c_.current();
        if (shown.isEmpty()) return {};
        return {QFile::encodeName(shown).toStdString()};
    }
    std::vector<std::string> originalFiles(const std::vector<std::string>& paths) const override {
        return KWOriginalFilePaths(paths);
    }
    void shareNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }

private:
    KWController& c_;
};

std::unique_ptr<KWShareController> KWController::makeShareController() {
    shareHost_ = std::make_shared<ShareHost>(*this);
    return std::make_unique<KWShareController>(*shareHost_);
}

bool KWController::canTransferOriginals() const {
    // An open sheet or a pending choice blocks the hand-out, as do a folder recovery and file work
    // still under way below.
    if (!window_ || KWAttachedSheet(window_.get()) != nullptr || choosing_) return false;
    if (KWFolderRecoveryPending()) return false;
    return !KWFolderFilesBusy(fileWork());
}

void KWController::connectSharing() {
    const QPointer<KWController> self(this);
    // A controller that is already gone answers false, and sharing_ isn't touched.
    services_.canSharePhotos = [self] { return self && self->sharing_->canSharePhotos(); };
    services_.sharePickerVisible = [self] { return self && self->sharing_->pickerVisible(); };
    services_.menuActions[KWMenuAction::sharePhotos] = [self](int) {
        if (self) self->sharing_->sharePhotos(nullptr);
    };
}
