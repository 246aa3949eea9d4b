// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts.
// "--test-handoff-upload <draft folder>" publishes a saved draft through the hand-off in this
// process, for the test that kills an upload half-way; it never returns on its own before
// the publication ends.

#include "handoff_env.h"

#include "tests/support/gallery_test_main.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int uploadInThisProcess(const std::string& folder) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto opened = kw_test::open_saved_draft(folder);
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
    if (auto worker = kw_test::run_as_preview_worker(argc, argv)) return *worker;
    if (argc == 3 && std::strcmp(argv[1], "--test-handoff-upload") == 0) kw_test::end_child(uploadInThisProcess(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
