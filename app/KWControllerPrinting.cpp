// The controller's side of printing and the contact sheet: the menu's print command and the
// quit checks, and the print controller's host (the window, the browser's selection, the
// viewer's photo, what a running job changes in the window).

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "browser/KWThumbnailBrowser.h"
#include "export/KWPhotoPrinting.h"
#include "platform/kit/KWCursor.h"
#include "viewer/widgets/KWView.h"

#include <QFile>

void KWController::connectPrinting() {
    services_.printing = [this] { return printing_->photoPrinting() != nullptr; };
    services_.cancelPrintPreparation = [this] { printing_->cancelPrintPreparation(); };
    services_.canPrintPhotos = [this] { return printing_->canPrintPhotos(); };
    services_.menuActions[KWMenuAction::printPhotos] = [this](int) { printing_->printPhotos(); };
    revalidateMenu();
}

QWidget* KWController::printWindow() const { return window_.get(); }

bool KWController::browsing() const { return thumbnailBrowser_ != nullptr && thumbnailBrowser_->isActive(); }

std::vector<std::string> KWController::browserSelectedFiles() const {
    return attachedBrowser_ ? attachedBrowser_->selectedFilePaths() : std::vector<std::string>();
}

std::string KWController::viewerPhoto() const {
    const QString shown = current();
    return shown.isEmpty() ? std::string() : QFile::encodeName(shown).toStdString();
}

std::string KWController::viewerPhotoKind() const {
    return photoView_ != nullptr && photoView_->photo() ? photoView_->photo()->kind : std::string();
}

void KWController::printJobBegan() {
    choosing_ = true;
    if (view_ != nullptr) {
        view_->hideInspector();
        view_->resetZoom();
    }
    KWShowCursor();
    revalidateMenu();
    if (photoView_ != nullptr) photoView_->updateFileControls();
}

void KWController::printJobEnded() {
    choosing_ = false;
    revalidateMenu();
    if (photoView_ != nullptr) photoView_->updateFileControls();
}
