// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts.
// "--test-handoff-upload <draft folder>" publishes a saved draft through the hand-off in this
// process, for the test that kills an upload half-way; it never returns on its own before
// the publication ends.

#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "handoff_env.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int uploadInThisProcess(const std::string& folder) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto opened = KWGalleryDraft::openDirectory(folder);
    if (!opened) return 2;
    KWGalleryPanelState state;
    state.draft = std::move(*opened);
    kw_test::HandOffHost host;
    KWGalleryHandOff handOff(state, host);
    host.attach(state, handOff);
    handOff.restoreDelivery();
    handOff.publishGallery();
    if (!main.pumpUntil([&] { return !state.uploading && !state.preparing && !handOff.deliveryRunning() &&
                                     state.draft.deliveryState() != "uploading"; },
                        std::chrono::minutes(10)))
        return 4;
    std::printf("%s\n", state.draft.deliveryState().c_str());
    return state.draft.deliveryState() == "published" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--test-handoff-upload") == 0) {
        const int status = uploadInThisProcess(argv[2]);
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
