// The client-gallery wizard's host over the window, the marks store, the browser and the
// viewer, and the commands that open the wizard.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "marks/KWSelectionMarks.h"

#include <QFile>
#include <QPointer>

#include <algorithm>

// Answers the gallery wizard's questions from the controller's present state. Marks, browser facts
// and paths are handed over as values, so the wizard keeps what it read even when the browser
// moves on. The reference is not owning, and the panel knows this host by a plain pointer that the
// destructor withdraws.
class KWController::GalleryHost final : public KWGalleryWizardHost {
public:
    explicit GalleryHost(KWController& controller) : c_(controller) {}
    ~GalleryHost() override {
        // The panel is cleared just if it still points here; a host registered in the meantime
        // stays.
        if (KWGalleryPanel::host() == this) KWGalleryPanel::setHost(nullptr);
    }

    QWidget* photoContentOf(QWidget* window) const override {
        if (!c_.window_ || window != c_.window_.get()) return nullptr;
        return c_.window_->contentView();
    }
    KWGalleryPhotoMarks marksForPath(const std::string& path) const override {
        const nlohmann::json marks = KWSelectionMarks::shared().marksForPath(path);
        KWGalleryPhotoMarks out;
        // A pick may be stored as a boolean or a number: true and 1 count as picked, false and 0
        // do not. A missing mark or one of another type leaves the default.
        if (auto it = marks.find("picked"); it != marks.end() && (it->is_boolean() || it->is_number()))
            out.picked = it->is_boolean() ? it->get<bool>() : it->get<double>() != 0;
        // The rating is kept within 0 to 5, so a stored 7 becomes 5 and -1 becomes 0. A fraction
        // is cut off first: 3.9 gives 3.
        if (auto it = marks.find("rating"); it != marks.end() && it->is_number())
            out.rating = int(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, 5));
        return out;
    }
    std::optional<KWGalleryBrowserFacts> activeBrowser() const override {
        const auto& browser = c_.attachedBrowser_;
        if (!browser || !browser->active()) return std::nullopt;
        KWGalleryBrowserFacts facts;
        facts.currentFolder = browser->currentFolder().value_or(std::string());
        facts.pickFilter = browser->pickFilter();
        facts.starsFilter = browser->starsFilter();
        facts.paths = browser->paths();
        return facts;
    }
    // Selection, index and anchor are set before the grid is updated and told to reveal them, so
    // it works from the new state. Without an active browser the request is dropped.
    void selectInBrowser(const std::set<std::size_t>& selection, std::ptrdiff_t selectedIndex,
                         std::ptrdiff_t anchor) override {
        const auto& browser = c_.attachedBrowser_;
        if (!browser || !browser->active()) return;
        browser->setSelection(KWIndexSet(selection.begin(), selection.end()));
        browser->setSelectedIndex(selectedIndex);
        browser->setSelectionAnchor(anchor);
        browser->updateBatchUI();
        if (KWThumbnailGrid* grid = browser->grid()) {
            grid->update();
            grid->revealSelection();
        }
    }
    // An active browser with nothing selected gives an empty list and not the photo last shown;
    // shareWithClient relies on this to offer the folder instead.
    std::vector<std::string> sharingPaths() const override {
        if (c_.browserActive() && c_.attachedBrowser_) return c_.attachedBrowser_->selectedFilePaths();
        const QString shown = c_.current();
        if (shown.isEmpty()) return {};
        return {QFile::encodeName(shown).toStdString()};
    }

private:
    KWController& c_;
};

void KWController::connectGallery() {
    // The host is stored before the panel gets its plain pointer, because galleryHost_ is what
    // keeps it alive.
    galleryHost_ = std::make_shared<GalleryHost>(*this);
    KWGalleryPanel::setHost(galleryHost_.get());
    // Every sign-in of the gallery account (the wizard's, the gallery commands') shows its
    // page in the web panel.
    KWGalleryAccount::shared().setSignInPresenter(KWGalleryWebPanel::signInPresenter());
    const QPointer<KWController> self(this);
    services_.menuActions[KWMenuAction::createGallery] = [self](int) {
        if (self) self->shareWithClient();
    };
    services_.menuActions[KWMenuAction::openGalleryDraft] = [self](int) {
        if (self) KWGalleryPanel::shared().openDraft();
    };
    services_.galleryWizardWindow = [] { return KWGalleryPanel::activeWindow(); };
    services_.prepareGalleryForQuit = [] { return KWGalleryPanel::prepareActiveForQuit(); };
    connectGalleryCommerce();
}

// The chosen photos come first, then the folder of an active browser, and with neither the
// wizard's window is simply opened. Cleanup is scheduled on the first two routes; the last returns
// before it.
void KWController::shareWithClient() {
    if (!galleryHost_) return;
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    const std::vector<std::string> paths = galleryHost_->sharingPaths();
    if (!paths.empty()) {
        panel.createWithPaths(paths);
    } else if (const auto browser = galleryHost_->activeBrowser(); browser && !browser->currentFolder.empty()) {
        // Nothing chosen: the folder shown, with the browser's own filter.
        panel.createWithFolder(browser->currentFolder, browser->pickFilter == 1, int(browser->starsFilter));
    } else {
        panel.showWindow();
        return;
    }
    KWGalleryStorage::scheduleAutomaticCleanup();
}
