// The test binary is also the worker executable: the preparation's slots start
// "/proc/self/exe", so the worker command lines are answered here before GoogleTest starts,
// exactly as the application's entry does. "--test-deliver <draft folder> <password>"
// delivers a saved draft in this process and exits, for the tests that kill a delivery
// half-way; it prints the share link or the error.

#include "gallery/delivery/KWGalleryDelivery.h"

#include "platform/foundation/main_queue.h"

#include "tests/support/gallery_test_main.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int deliverInThisProcess(const std::string& folder, const std::string& password) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    auto opened = kw_test::open_saved_draft(folder);
    if (!opened) return 2;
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
    if (auto worker = kw_test::run_as_preview_worker(argc, argv)) return *worker;
    if (argc == 4 && std::strcmp(argv[1], "--test-deliver") == 0) kw_test::end_child(deliverInThisProcess(argv[2], argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
