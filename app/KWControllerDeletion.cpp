// The controller's side of deletion and the file clipboard's hooks: the deletion commands
// run in their controller, and the files they remove leave the viewer, the browsers and
// what other features keep.

#include "app/KWController.h"
#include "export/KWBatchJob.h"

#include "app/KWMenuModel.h"
#include "copying/widgets/KWCopyController.h"
#include "app/KWPhotoViewInterface.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "fileops/widgets/KWDeletionController.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"

#include <QPointer>

#include <set>

// Clears deleted files out of the places where the controller still refers to them: the viewer and
// its thumbnails, the kept lists, and the browsers. removeFromViewer reports whether the current
// photo was among them, and removeFromBrowsers takes that answer as `currentRemoved` to decide
// whether another photo has to be shown, so the viewer has to be handled before the browsers.
class KWController::DeletionHost final : public KWDeletionHost {
public:
    explicit DeletionHost(KWController& controller) : c_(controller) {}

    QWidget* deletionWindow() const override { return c_.window_.get(); }
    bool choosingInWindow() const override { return c_.choosing_; }
    // The browser's selection is used while it is active, otherwise the photo shown. With neither,
    // the list is empty.
    std::vector<std::string> deletionPaths() const override {
        if (c_.browserActive() && c_.attachedBrowser_) return c_.attachedBrowser_->selectedFilePaths();
        const QString shown = c_.current();
        if (!shown.isEmpty()) return {shown.toStdString()};
        return {};
    }
    kw::Defaults& deletionDefaults() override { return *c_.defaults_; }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    void withdrawNotice(const std::string& text) override { c_.withdrawNotice(QString::fromStdString(text)); }

    bool removeFromViewer(const std::set<std::string>& removed) override {
        bool currentRemoved = false;
        if (c_.navigator_) currentRemoved = c_.navigator_->removePaths(removed);
        // Thumbnails are dropped from the cache and the store alike; otherwise a new file at the
        // same path could be given the deleted file's picture.
        for (const std::string& path : removed) {
            if (c_.thumbnailCache_) c_.thumbnailCache_->removeObjectForKey(path);
        }
        if (c_.thumbnailStore_)
            c_.thumbnailStore_->invalidatePaths(std::vector<std::string>(removed.begin(), removed.end()));
        return currentRemoved;
    }

    void forgetRemovedFiles(const std::set<std::string>& removed) override {
        // Copies that were deleted can no longer be undone.
        c_.copying_->forgetDeletedCopies(removed);
        c_.fileClipboard()->forgetPaths(removed);
        const std::shared_ptr<KWBatchState>& batch = c_.exporting_->batchQueue();
        // erase_if returns how many entries went, so `changed` runs just when the queue really
        // shrank. With a queue of a, b, c, removing b and x gives 1 and a call; removing x alone
        // gives 0 and no call.
        if (batch && std::erase_if(batch->paths, [&](const std::string& path) { return removed.count(path) != 0; }) &&
            batch->changed)
            batch->changed();
    }

    void removeFromBrowsers(const std::set<std::string>& removed, bool currentRemoved) override {
        const std::uint64_t generation = c_.navigator_ ? c_.navigator_->generation() : 0;
        // The attached and the kept browser can be the same object. The insert fails on the second
        // meeting, so one browser does not have the deletion applied twice.
        std::set<KWThumbnailBrowser*> done;
        for (const auto& browser : {c_.attachedBrowser_, c_.retainedBrowser_}) {
            if (!browser || !done.insert(browser.get()).second) continue;
            browser->applyDeletedPaths(removed, generation, currentRemoved);
        }
        // The photo to show next.
        if (!currentRemoved || !c_.navigator_) return;
        // With no photo left, or with the browser in front, the view is just redrawn. If the list
        // ran empty in the photo view, the title is reset too and the thumbnails are brought up.
        // In the remaining case the navigator shows the photo it now stands on.
        if (c_.navigator_->paths().empty() || c_.browserActive()) {
            if (c_.view_ != nullptr) c_.view_->redraw();
            if (c_.window_ && !c_.browserActive()) {
                c_.window_->setWindowTitle("Velmor Select");
                if (c_.services_.showThumbnails) c_.services_.showThumbnails();
            }
        } else {
            c_.navigator_->showCurrent();
        }
    }

    void deletionApplied() override {
        c_.copying_->refreshCopyMarker();
        if (c_.view_ != nullptr) c_.view_->redraw();
    }

private:
    KWController& c_;
};

// Created on first use, the host before the controller that keeps a reference to it.
KWDeletionController& KWController::deletion() {
    if (!deletion_) {
        deletionHost_ = std::make_shared<DeletionHost>(*this);
        deletion_ = std::make_unique<KWDeletionController>(*deletionHost_);
    }
    return *deletion_;
}

void KWController::connectDeletion() {
    const QPointer<KWController> self(this);
    // The handlers below test deletion_ and do not create it, so without this call they would do
    // nothing until something else asked for the controller.
    deletion();
    services_.canDeletePhotos = [self] { return self && self->deletion_ && self->deletion_->canDeletePhotos(); };
    services_.menuActions[KWMenuAction::deletePhotos] = [self](int) {
        if (self && self->deletion_) self->deletion_->deleteSelection(false);
    };
    services_.menuActions[KWMenuAction::permanentlyDeletePhotos] = [self](int) {
        if (self && self->deletion_) self->deletion_->deleteSelection(true);
    };
}
