// The controller's side of the viewer tools (their menu items and the host that lends them
// the window, notices, settings, the browsers, the viewer's photo, printing and the
// Lightroom hand-off) and of the card import.

#include "app/KWController.h"
#include "fileops/widgets/KWCardImport.h"

#include "browser/KWThumbnailBrowser.h"
#include "viewer/tools/KWViewerToolsController.h"

#include <QFile>

// Gives the viewer tools what they need from the controller through ViewerToolsHost, and routes
// their menu commands back to them. Control runs both ways: a menu action calls viewerTools_,
// which can then ask the host for the browser or the current photo, or have it open a path, print
// or hand files to Lightroom. The card import is wired here too, with the controller itself as its
// host. Paths cross this boundary as encoded file name bytes and are decoded to QString where the
// controller needs one.
class KWController::ViewerToolsHost final : public KWViewerToolsHost {
public:
    explicit ViewerToolsHost(KWController& controller) : c_(controller) {}

    QWidget* toolsWindow() const override { return c_.window_.get(); }
    void toolsNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    std::shared_ptr<kw::Defaults> toolsDefaults() const override { return c_.defaults_; }
    KWThumbnailBrowser* attachedBrowser() const override { return c_.attachedBrowser_.get(); }
    KWThumbnailBrowser* thumbnailSource() const override {
        // The attached browser wins; the retained one still supplies thumbnails when none is
        // attached. The result is null when there is neither.
        return c_.attachedBrowser_ ? c_.attachedBrowser_.get() : c_.retainedBrowser_.get();
    }
    bool browserActive() const override { return c_.browserActive(); }
    void showThumbnails() override { c_.showThumbnails(); }
    // Without a navigator the answer is an empty string.
    std::string currentPhoto() const override { return c_.navigator_ ? c_.navigator_->current() : std::string(); }
    void openPath(const std::string& path) override { c_.openPath(QFile::decodeName(QByteArray::fromStdString(path))); }
    // The service is unset until renaming is connected, and calling an empty std::function would
    // throw; unset counts as not running.
    bool renameRunning() const override { return c_.services_.renameRunning && c_.services_.renameRunning(); }
    void marksChanged() override { c_.selectionMarksChanged(); }
    void printPaths(const std::vector<std::string>& paths) override { c_.printing_->printPaths(paths); }
    bool offersLightroom() const override { return c_.lightroom().connected(); }
    void editInLightroom(const std::vector<std::string>& paths) override { c_.lightroom().edit(paths); }

private:
    KWController& c_;
};

std::unique_ptr<KWViewerToolsHost> KWController::makeViewerToolsHost() { return std::make_unique<ViewerToolsHost>(*this); }

void KWController::connectViewerTools() {
    services_.menuActions[KWMenuAction::selectByFilenames] = [this](int) { viewerTools_->selectByFilenames(); };
    services_.menuActions[KWMenuAction::findRelatedPhotos] = [this](int) { viewerTools_->findRelatedPhotos(); };
    services_.menuActions[KWMenuAction::sessionPanel] = [this](int) { viewerTools_->sessionPanel(); };
    services_.menuActions[KWMenuAction::upOneFolder] = [this](int) { viewerTools_->upOneFolder(); };
    services_.menuActions[KWMenuAction::toggleSubfolders] = [this](int) { viewerTools_->toggleSubfolders(); };
    services_.menuActions[KWMenuAction::importCards] = [this](int) {
        // Created at the first import and reused for later ones.
        if (cardImport_ == nullptr) cardImport_ = new KWCardImport(*this, this);
        cardImport_->begin();
    };
    // Comes after the actions are registered, so the menu is checked against the complete set.
    revalidateMenu();
}

// ---- The card import ---------------------------------------------------------------------

QWidget* KWController::cardImportWindow() const { return window_.get(); }

// Shares choosing_ with printing and the transfers. While it is true, canTransferOriginals refuses
// to hand out files.
void KWController::setCardImportChoosing(bool choosing) { choosing_ = choosing; }

void KWController::openCardImportFolder(const QString& folder) { openPath(folder); }
