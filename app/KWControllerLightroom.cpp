// The controller's side of the Lightroom Classic hand-off: its menu item and launch hooks,
// and the host that lends the hand-off the window, notices, settings, the browser's scope
// and the one-key copy's records.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "copying/widgets/KWCopyController.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/KWGalleryCreation.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"

#include <sys/stat.h>

// Adapter between the Lightroom hand-off and the controller's private members. It owns nothing and
// holds a plain reference, so it must not outlive the controller that made it.
class KWController::LightroomHost final : public KWLightroomHost {
public:
    explicit LightroomHost(KWController& controller) : c_(controller) {}

    QWidget* lightroomWindow() const override { return c_.window_.get(); }
    void lightroomNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    std::shared_ptr<kw::Defaults> lightroomDefaults() const override { return c_.defaults_; }
    KWLightroomBrowserScope lightroomBrowserScope() const override {
        const KWThumbnailBrowser* browser = c_.attachedBrowser_.get();
        // Without an attached browser the scope is empty. A browser with no current folder still
        // hands over its paths, with an empty folder name.
        if (!browser) return {};
        return {browser->currentFolder() ? *browser->currentFolder() : std::string(), browser->unfilteredPaths()};
    }
    KWLightroomCopies lightroomCopies() const override {
        const KWCopyController& copying = *c_.copying_;
        return {copying.destination(), copying.undoCopies(), copying.copied()};
    }
    bool lightroomGalleryHasFolder(const std::string& identifier) const override {
        const std::optional<std::string> folder = KWGalleryLightroomDraftFolder(KWGalleryStorage::root(), identifier);
        struct stat info {};
        // lstat() does not follow symbolic links, so a link to a directory answers false, as do a
        // missing path and an ordinary file.
        return folder && ::lstat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    bool lightroomQueueGallery(const std::string& folder, const std::string& identifier,
                               std::function<void()> completion) override {
        // On false nothing was queued and completion is never called; on true it has been moved
        // into the panel's queue.
        if (!c_.galleryHost_) return false;
        KWGalleryPanel::shared().queueLightroomFolder(folder, identifier, std::move(completion));
        return true;
    }

private:
    KWController& c_;
};

std::unique_ptr<KWLightroomHost> KWController::makeLightroomHost() { return std::make_unique<LightroomHost>(*this); }

// The resume action must be registered before revalidateMenu(), because actionConnected() finds it
// by its entry in menuActions. The browser's button is refreshed last, once the hand-off is
// connected, and only if a browser is attached.
void KWController::connectLightroom() {
    lightroom_->connect();
    services_.menuActions[KWMenuAction::resumeLightroomImport] = [this](int) { lightroom_->resumeImport(); };
    services_.openLightroomShare = [this](const QUrl& url) { return lightroom_->openShare(url); };
    services_.resumeLightroomShares = [this] { lightroom_->resumeShares(); };
    revalidateMenu();
    if (attachedBrowser_) attachedBrowser_->updateLightroomButton();
}
