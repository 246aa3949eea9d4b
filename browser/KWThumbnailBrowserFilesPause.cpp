#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/KWThumbnailBrowser.h"

KWThumbnailBrowser::FileWorkPause KWThumbnailBrowser::pauseForFileWork() {
    const FileWorkPause remembered{state_, readingFolder_};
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
    // The pause advanced the folder generation, so the listing of a read under way was
    // dropped: without a new read the grid would keep what it showed before (nothing at all
    // when the pause came during the first read after launch).
    if (remembered.readingFolder) refreshFolderAfterFiles();
}

void KWThumbnailBrowser::refreshAfterFileWork() {
    if (!active() && !suspended()) return;
    refreshVisibleThumbnails();
    startBackgroundPreparation();
}
