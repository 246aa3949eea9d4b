// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts,
// exactly as the application's entry does. "--test-deliver <draft folder> <password>"
// delivers a saved draft in this process and exits, for the tests that kill a delivery
// half-way; it prints the share link or the error.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "platform/foundation/main_queue.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int deliverInThisProcess(const std::string& folder, const std::string& password) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto opened = KWGalleryDraft::openDirectory(folder);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 2;
    }
    auto draft = std::make_shared<KWGalleryDraft>(std::move(*opened));
    auto delivery = KWGalleryDelivery::make();
    delivery->setDraft(draft);
    bool done = false;
    int status = 1;
    delivery->setFinished([&](std::optional<std::string> link, std::optional<KWError> error) {
        done = true;
        if (link) std::printf("%s\n", link->c_str());
        else if (error) std::printf("%lld\t%s\n", static_cast<long long>(error->code), error->message.c_str());
        status = link ? 0 : 1;
    });
    delivery->startWithPassword(password, false);
    if (!main.pumpUntil([&] { return done; }, std::chrono::minutes(10))) return 4;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    // The child's status is all its parent reads: it ends without the exit-time checks.
    if (argc == 4 && std::strcmp(argv[1], "--test-deliver") == 0) {
        const int status = deliverInThisProcess(argv[2], argv[3]);
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
