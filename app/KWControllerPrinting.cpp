// The controller's side of printing: which photos a print command prints, one print job at
// a time on the main window, and the alert that reports a failed job.

#include "app/KWController.h"

#include "browser/KWGridInputBridge.h"
#include "export/KWPhotoPrinting.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWCursor.h"
#include "platform/kit/KWSheets.h"
#include "viewer/widgets/KWView.h"

#include <QFile>

void KWController::connectPrinting() {
    services_.printing = [this] { return photoPrinting_ != nullptr; };
    services_.cancelPrintPreparation = [this] {
        if (photoPrinting_) photoPrinting_->cancelPreparation();
    };
    services_.canPrintPhotos = [this] { return canPrintPhotos(); };
    services_.menuActions[KWMenuAction::printPhotos] = [this](int) { printPhotos(); };
    revalidateMenu();
}

namespace {

/// The photos a print command means: the browser's selected files while it is shown,
/// otherwise the viewer's current photo.
std::vector<std::string> printed_paths(const KWController& controller) {
    if (controller.thumbnailBrowser() != nullptr && controller.thumbnailBrowser()->isActive()) {
        const std::shared_ptr<KWThumbnailBrowser>& browser = controller.attachedThumbnailBrowser();
        return browser ? browser->selectedFilePaths() : std::vector<std::string>();
    }
    const QString current = controller.current();
    if (current.isEmpty()) return {};
    return {QFile::encodeName(current).toStdString()};
}

}  // namespace

bool KWController::canPrintPhotos() const {
    return !photoPrinting_ && window_ != nullptr && !printed_paths(*this).empty();
}

void KWController::printPhotos() { printPaths(printed_paths(*this)); }

void KWController::printPaths(const std::vector<std::string>& paths) {
    if (!canPrintPhotos() || paths.empty()) return;
    if (KWOriginalFileURLs(paths).size() != qsizetype(paths.size())) {
        showNotice("A selected photo is unavailable. Refresh the folder and try again.");
        return;
    }
    const bool browsing = thumbnailBrowser_ != nullptr && thumbnailBrowser_->isActive();
    // From the viewer the job starts with the source the viewer shows.
    const bool fullRAW = !browsing && photoView_ != nullptr && photoView_->photo() &&
                         photoView_->photo()->kind.rfind("Full RAW", 0) == 0;

    photoPrinting_ = std::make_shared<KWPhotoPrinting>(paths, fullRAW);
    choosing_ = true;
    if (view_ != nullptr) {
        view_->hideInspector();
        view_->resetZoom();
    }
    KWShowCursor();
    revalidateMenu();
    if (photoView_ != nullptr) photoView_->updateFileControls();

    photoPrinting_->setFinished([this](const std::string& failure) {
        choosing_ = false;
        // The job is inside its own call: it goes once that has returned.
        kw::post_to_main([job = std::move(photoPrinting_)] {});
        revalidateMenu();
        if (photoView_ != nullptr) photoView_->updateFileControls();
        if (!failure.empty() && window_)
            KWBeginAlert(window_.get(), "Could not print photographs", failure, {"OK"}, {});
    });
    photoPrinting_->presentForWindow(window_.get());
}
