/*
 * Owns the two thumbnail queues and offers two depths of cancelling: one stops the operations
 * alone, the other also empties the task tables and the waiting labels.
 */
#include "browser/thumbnails/KWThumbnailPipeline.h"

#include "viewer/KWImageSlots.h"

KWThumbnailPipeline::KWThumbnailPipeline()
    : sourceQueue_(std::make_unique<kw::OperationQueue>(int(KWImageWorkerCount()), kw::QualityOfService::utility,
                                                        "KWThumbnailBrowser.source")),
      queue_(std::make_unique<kw::OperationQueue>(4, kw::QualityOfService::utility, "KWThumbnailBrowser.queue")) {}

// Drops queued operations before the queues themselves are destroyed.
KWThumbnailPipeline::~KWThumbnailPipeline() { cancelQueues(); }

void KWThumbnailPipeline::cancelQueues() {
    queue_->cancelAllOperations();
    sourceQueue_->cancelAllOperations();
}

void KWThumbnailPipeline::cancelAll() {
    cancelQueues();
    tasks_.clear();
    backgroundTasks_.clear();
    sourceTasks_.clear();
    prefetchTasks_.clear();
    pending_.clear();
}
