// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts,
// exactly as the application's entry does. "--test-prepare <draft folder>" prepares a saved
// draft in this process and exits, for the tests that kill a preparation half-way.

#include "gallery/prep/preparation/KWGalleryPreparation.h"

#include "platform/foundation/main_queue.h"

#include "tests/support/gallery_test_main.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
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
    auto opened = kw_test::open_saved_draft(folder);
    if (!opened) return 2;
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
    if (auto worker = kw_test::run_as_preview_worker(argc, argv)) return *worker;
    if (argc == 3 && std::strcmp(argv[1], "--test-prepare") == 0) kw_test::end_child(prepareInThisProcess(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
