#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/KWThumbnailBrowser.h"

KWThumbnailBrowser::FileWorkPause KWThumbnailBrowser::pauseForFileWork() {
    const FileWorkPause remembered{state_};
    // Neither live nor suspended while the files are paused: no work is taken.
    setState(KWBrowserState::ended);
    liveness_->folderGeneration.fetch_add(1);
    pipeline_.background().reset(false);
    ++photoGeneration_;
    cancelThumbnailWork();
    cancelPhotoSort();
    return remembered;
}

void KWThumbnailBrowser::resumeAfterFileWork(const FileWorkPause& remembered) {
    setState(remembered.state);
    if (monitor_) monitor_->clearTreeChecking();
    readingFolder_ = false;
}

void KWThumbnailBrowser::refreshAfterFileWork() {
    if (!active() && !suspended()) return;
    refreshVisibleThumbnails();
    startBackgroundPreparation();
}
