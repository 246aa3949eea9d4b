// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts,
// exactly as the application's entry does. "--test-prepare <draft folder>" prepares a saved
// draft in this process and exits, for the tests that kill a preparation half-way.

#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "platform/foundation/main_queue.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <cstdio>
#include <unistd.h>
#include <string>

namespace {

// Every prepared file gets one fixed time before the archives are written, so that archives
// of runs made at different moments hold the same bytes.
void stampPreparedFiles(const std::string& folder) {
    const timespec fixed[2] = {{1'704'110'400, 0}, {1'704'110'400, 0}};  // 2024-01-01 12:00 UTC
    for (const char* sub : {"/masters", "/previews"}) {
        const std::string path = folder + sub;
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    ::utimensat(AT_FDCWD, (path + "/" + entry->d_name).c_str(), fixed, AT_SYMLINK_NOFOLLOW);
            ::closedir(dir);
        }
    }
}

int prepareInThisProcess(const std::string& folder) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto opened = KWGalleryDraft::openDirectory(folder);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return 2;
    }
    auto draft = std::make_shared<KWGalleryDraft>(std::move(*opened));
    auto job = KWGalleryPreparation::make();
    job->setDraft(draft);
    bool stamped = false;
    job->setChanged([&] {
        if (!stamped && job->phase() == "download") {
            stamped = true;
            stampPreparedFiles(folder);
        }
    });
    job->start();
    if (!main.pumpUntil([&] { return !job->running(); }, std::chrono::minutes(10))) return 4;
    std::printf("%s\t%s\n", draft->status().c_str(), job->message().c_str());
    return draft->status() == "ready_local" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    // The child's status is all its parent reads: it ends without the exit-time leak check,
    // which would otherwise turn a resumed run's status into the sanitizer's.
    if (argc == 3 && std::strcmp(argv[1], "--test-prepare") == 0) {
        const int status = prepareInThisProcess(argv[2]);
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
