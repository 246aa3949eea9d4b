// The application's side of the one-key copy: the copy controller's host over the window,
// the browser and the viewer, and the keys C, V and Z with their menu commands.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "copying/widgets/KWCopyController.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"

#include <QPointer>

// Lets the copy controller work without knowing KWController: questions about the window, browser
// and viewer are answered from the controller's state at the moment of the call, and effects such
// as notices and redraws are passed back to it. The reference is not owning, so the host must not
// be used after the controller is gone.
class KWController::CopyHost final : public KWCopyHost {
public:
    explicit CopyHost(KWController& controller) : c_(controller) {}

    QWidget* copyWindow() const override { return c_.window_.get(); }
    std::shared_ptr<KWThumbnailBrowser> attachedBrowser() const override { return c_.attachedBrowser_; }
    bool browserActive() const override { return c_.browserActive(); }
    // The photo view can exist while something else fills the window, so it is returned just when
    // it is the window's content.
    QWidget* shownPhotoView() const override {
        return c_.window_ && c_.photoView_ != nullptr && c_.window_->contentView() == c_.photoView_ ? c_.photoView_
                                                                                                   : nullptr;
    }
    std::string currentPhoto() const override { return c_.current().toStdString(); }
    std::vector<std::string> viewerPhotos() const override {
        return c_.navigator_ ? c_.navigator_->paths() : std::vector<std::string>();
    }
    void showNotice(const std::string& text) override { c_.showNotice(QString::fromStdString(text)); }
    void redrawPhotoView() override {
        if (c_.view_ != nullptr) c_.view_->redraw();
    }
    void hidePhotoInspector() override {
        if (c_.photoView_ != nullptr) c_.photoView_->hideInspector();
    }
    bool choosing() const override { return c_.choosing_; }
    void setChoosing(bool choosing) override { c_.choosing_ = choosing; }
    KWFileWork fileWork() const override { return c_.fileWork(); }
    // The hook may not be installed yet; until it is, the answer is that no folder operation runs.
    bool folderOperationRunning() const override {
        return c_.services_.folderOperationRunning && c_.services_.folderOperationRunning();
    }
    bool hasInterruptedOperations() const override {
        return c_.services_.hasInterruptedOperations && c_.services_.hasInterruptedOperations();
    }
    void acknowledgeInterruptedOperations() override {
        if (c_.services_.acknowledgeInterruptedOperations) c_.services_.acknowledgeInterruptedOperations();
    }
    std::shared_ptr<KWOriginalsHost> originalsHost() override { return c_.originalsHost(); }
    // A removal is passed on as a change of marks when the kept browser filters by marks; without
    // that filter nothing is done here.
    void copiedPhotosRemoved() override {
        if (c_.retainedBrowser_ && c_.retainedBrowser_->marksFilterActive()) c_.selectionMarksChanged();
    }
    void copyUndoEnded() override { c_.quit_->undoEnded(); }

private:
    KWController& c_;
};

// The host is made and stored first because the copy controller receives a reference to it.
// copyHost_ therefore has to stay in place as long as the returned controller is used.
std::unique_ptr<KWCopyController> KWController::makeCopyController() {
    copyHost_ = std::make_shared<CopyHost>(*this);
    return std::make_unique<KWCopyController>(*copyHost_, defaults_);
}

void KWController::connectCopying() {
    // copying_ must be set before this call. A repeated call stops here and leaves the installed
    // handlers as they are.
    if (copying_->connected()) return;
    copying_->connect();
    const QPointer<KWController> self(this);
    // Turns a member function into a menu handler. With undoCopy, for example, the handler ignores
    // its int, checks that the controller still exists and calls undoCopy on the object copying_
    // holds at that time.
    auto action = [self](void (KWCopyController::*command)()) {
        return [self, command](int) {
            if (self) ((*self->copying_).*command)();
        };
    };
    services_.menuActions[KWMenuAction::copyCurrent] = action(&KWCopyController::copyCurrent);
    services_.menuActions[KWMenuAction::chooseDestination] = action(&KWCopyController::chooseDestination);
    services_.menuActions[KWMenuAction::undoCopy] = action(&KWCopyController::undoCopy);
    services_.stopCopyFeedback = [self] {
        if (self) self->copying_->stopFeedback();
    };
}
