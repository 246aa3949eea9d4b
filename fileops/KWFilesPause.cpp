#include "fileops/KWFilesPause.h"

#include "cache/KWFolderCache.h"
#include "fileops/KWRecoveryJournal.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <mutex>

void KWWithFilesPaused(std::shared_ptr<KWFilesPauseHost> host, bool recovery, KWPauseWork work, KWPauseDone done) {
    const KWFileWork fileWork = host->fileWork();
    if (recovery ? KWFolderFilesActive(fileWork) : KWFolderFilesBusy(fileWork)) {
        if (done) done(std::string(KWFilesPauseRefusal));
        return;
    }
    KWFolderWorking = true;
    host->pauseViewers();
    std::vector<KWPausedQueue> queues = host->pausedQueues();
    KWFolderCache& cache = KWFolderCache::shared();
    queues.push_back({&cache.maintenance(), false});
    for (const auto& paused : queues) {
        if (!paused.queue) continue;
        if (!paused.letFinish) paused.queue->cancelAllOperations();
        paused.queue->setSuspended(false);
    }

    // The worker holds only the queues; the host (and the browser it keeps alive) travels on
    // to the main queue, so that nothing of the browser is released off the main thread.
    auto carried = std::make_shared<std::shared_ptr<KWFilesPauseHost>>(std::move(host));
    auto operation = std::make_shared<kw::Operation>([queues, &cache, carried, work = std::move(work),
                                                      done = std::move(done)]() mutable {
        for (const auto& paused : queues)
            if (paused.queue) paused.queue->waitUntilAllOperationsAreFinished();
        std::optional<std::string> result;
        {
            std::lock_guard<std::recursive_mutex> guard(cache.lock());
            cache.close();
            if (work) result = work();
        }
        kw::post_to_main([host = std::move(*carried), done = std::move(done), result = std::move(result)]() {
            // A journal the work left behind, or finished, holds or frees its folders before
            // anything reads them again.
            KWHoldRecoveryFolders();
            host->resumeViewers();
            KWFolderWorking = false;
            if (done) done(result);
            host->refreshViewers();
        });
    });
    operation->setQualityOfService(kw::QualityOfService::userInitiated);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation(operation);
}
