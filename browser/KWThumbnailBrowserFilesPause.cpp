#include "browser/KWFolderUpdates.h"
#include "browser/KWThumbnailBrowser.h"

KWThumbnailBrowser::FileWorkPause KWThumbnailBrowser::pauseForFileWork() {
    const FileWorkPause remembered{active_, suspended_};
    setSuspended(false);
    setActive(false);
    liveness_->folderGeneration.fetch_add(1);
    background_.reset(false);
    ++photoGeneration_;
    cancelThumbnailWork();
    cancelPhotoSort();
    return remembered;
}

void KWThumbnailBrowser::resumeAfterFileWork(const FileWorkPause& remembered) {
    setActive(remembered.active);
    setSuspended(remembered.suspended);
    if (monitor_) monitor_->clearTreeChecking();
    readingFolder_ = false;
}

void KWThumbnailBrowser::refreshAfterFileWork() {
    if (!active_ && !suspended_) return;
    refreshVisibleThumbnails();
    startBackgroundPreparation();
}
