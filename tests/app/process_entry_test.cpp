/*
 * Checks that a command line selects the right role of the program, at two levels. The first tests
 * pass argument lists to KWChooseProcessRole; the others start the executable and tell its role
 * from the exit status and standard error. For these the environment names a missing Qt platform,
 * so the application role ends early with a message while the workers stay silent. The last tests
 * start the program with standard descriptors closed and check that it still does its work.
 */
#include "app/KWProcessRole.h"

#include "process_runner.h"

#include "tests/viewer/viewer_test_files.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace {

using viewer_test::PrintTo;

using app_test::Launch;
using app_test::run;

// HOME is passed on if it is set; getenv gives null otherwise, which must not reach the string.
std::vector<std::string> environment() {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
    return env;
}

struct RoleCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program path
    KWProcessRole role;
};

class ProcessRole : public testing::TestWithParam<RoleCase> {};

TEST_P(ProcessRole, isChosenByExactCommandLine) {
    std::vector<std::string> arguments = {"/usr/bin/velmor-select"};
    // The program path goes in front, so the table rows list just what follows it.
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(KWChooseProcessRole(arguments), GetParam().role);
}

// The rows are near misses around two exact forms: the worker flag in first place with exactly two
// paths, and the batch flag alone. Another count, position, spelling or case falls back to the
// application, and so does --inspect.
const RoleCase kRoleCases[] = {
    {"programPathOnly", {}, KWProcessRole::Application},
    {"singleWorker", {"--gallery-preview-worker", "a.jpg", "b.jpg"}, KWProcessRole::PreviewWorker},
    {"singleWorkerWithThirdPath", {"--gallery-preview-worker", "a", "b", "c"}, KWProcessRole::Application},
    {"singleWorkerWithOnePath", {"--gallery-preview-worker", "a"}, KWProcessRole::Application},
    {"batchWorker", {"--gallery-preview-worker-batch"}, KWProcessRole::BatchPreviewWorker},
    {"batchWorkerWithArgument", {"--gallery-preview-worker-batch", "x"}, KWProcessRole::Application},
    {"batchFlagInCapitals", {"--GALLERY-PREVIEW-WORKER-BATCH"}, KWProcessRole::Application},
    {"batchFlagWithSuffix", {"--gallery-preview-worker-batch2"}, KWProcessRole::Application},
    {"flagInAnotherPosition", {"a", "--gallery-preview-worker", "b", "c"}, KWProcessRole::Application},
    {"inspect", {"--inspect", "a.jpg"}, KWProcessRole::Application},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, ProcessRole, testing::ValuesIn(kRoleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table cannot cover this case, since its test puts the program path in front.
TEST(ProcessRole, emptyArgumentVectorIsTheApplication) {
    EXPECT_EQ(KWChooseProcessRole({}), KWProcessRole::Application);
}

// ---- The executable ----------------------------------------------------------------------

// The application role is recognised from outside without letting it run: its Qt platform
// is one that does not exist, so the application stops as soon as it starts (and before the
// window was built, kw_run said so and returned). A worker never gets that far.
const char* const kNoPlatform = "QT_QPA_PLATFORM=kw-no-such-platform";

// Qt names the platform it could not load in its error message, so that name in standard error
// shows that the application was starting.
bool reached_the_application(const app_test::Outcome& outcome) {
    return outcome.err.find("not built yet") != std::string::npos ||
           outcome.err.find("kw-no-such-platform") != std::string::npos;
}

enum class Role { Application, SingleWorker, BatchWorker, InvalidArgument };

struct EntryCase {
    const char* name;
    Launch launch;
    Role role;
};

class Entry : public testing::TestWithParam<EntryCase> {};

TEST_P(Entry, dispatchesToExactlyOneRole) {
    Launch launch = GetParam().launch;
    // Replaces the environment of the case, so the table rows need to give arguments alone.
    launch.environment = environment();
    launch.environment.push_back(kNoPlatform);
    const auto outcome = run(KW_APP_EXECUTABLE, launch);
    EXPECT_EQ(outcome.out, "");
    switch (GetParam().role) {
    case Role::Application:
        // The exit status is printed but not checked here, as the message alone identifies the
        // role.
        EXPECT_TRUE(reached_the_application(outcome)) << outcome.status << " " << outcome.err;
        break;
    case Role::SingleWorker:
        // The single worker cannot render "a" (there is no such file) and says so only by
        // its status; no worker writes to standard error.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, "");
        break;
    case Role::BatchWorker:
        // Its input is at its end at once: no request, no answer, status 0.
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        break;
    case Role::InvalidArgument:
        EXPECT_EQ(outcome.status, 101);
        // The count starts with the program path as 0. Both invalid rows put the bad text at index
        // 2: 0xFF cannot occur in UTF-8, and 0xC3 lacks the byte that must follow it.
        EXPECT_EQ(outcome.err, "velmor-select: argument 2 is not valid UTF-8\n");
        break;
    }
}

Launch arguments(std::vector<std::string> a) {
    Launch launch;
    launch.arguments = std::move(a);
    return launch;
}

// Starts the program without even its own path in argv, which must lead to the application and not
// to a crash.
Launch empty_vector() {
    Launch launch;
    launch.emptyArgumentVector = true;
    return launch;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Entry,
    testing::Values(
        EntryCase{"programPathOnly", arguments({}), Role::Application},
        EntryCase{"emptyArgumentVector", empty_vector(), Role::Application},
        EntryCase{"singleWorker", arguments({"--gallery-preview-worker", "a", "b"}), Role::SingleWorker},
        EntryCase{"singleWorkerWithThirdPath", arguments({"--gallery-preview-worker", "a", "b", "c"}),
                  Role::Application},
        EntryCase{"batchWorker", arguments({"--gallery-preview-worker-batch"}), Role::BatchWorker},
        EntryCase{"batchWorkerWithArgument", arguments({"--gallery-preview-worker-batch", "-"}),
                  Role::Application},
        EntryCase{"batchFlagInCapitals", arguments({"--Gallery-Preview-Worker-Batch"}), Role::Application},
        EntryCase{"inspectAloneStartsTheApplication", arguments({"--inspect"}), Role::Application},
        EntryCase{"invalidUtf8Argument", arguments({"--inspect", "photo-\xFF.jpg"}), Role::InvalidArgument},
        EntryCase{"invalidUtf8BeforeWorkerFlag", arguments({"--gallery-preview-worker", "a\xC3", "b"}),
                  Role::InvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Entry, closedStandardDescriptorsAreReopenedOnDevNull) {
    // With 0 and 2 closed the child's only pipe is its output; it blocks writing lines into
    // a one-page pipe until we read, so its descriptors can be looked at while it runs.
    Launch launch;
    launch.environment = environment();
    launch.closeInChild = {0, 2};
    // The 200 lines take over 20,000 bytes, far more than 4096, so the child cannot finish before
    // its output is read. With a pipe that held everything, it could exit before its descriptors
    // were looked at.
    launch.outputPipeSize = 4096;
    launch.arguments.push_back("--inspect");
    for (int i = 0; i < 200; ++i) launch.arguments.push_back("/nonexistent/photo-" + std::to_string(i) + ".jpg");
    std::string fd0, fd2;
    launch.whileRunning = [&](pid_t pid, int out) {
        pollfd ready = {out, POLLIN, 0};
        // Waits for the first output, which shows that the child is past its start-up. A signal
        // that interrupts the wait just repeats it.
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
        auto link = [pid](int fd) {
            char target[PATH_MAX] = {};
            const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the returned length sets the end. A failed
            // call means that the descriptor is not open.
            return n > 0 ? std::string(target, std::size_t(n)) : std::string("<closed>");
        };
        fd0 = link(0);
        fd2 = link(2);
    };
    const auto outcome = run(KW_APP_EXECUTABLE, launch);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(fd0, "/dev/null");
    EXPECT_EQ(fd2, "/dev/null");
    EXPECT_EQ(app_test::lines_of(outcome.out).size(), 200u);
}

TEST(Entry, runsWithAllStandardDescriptorsClosed) {
    Launch launch;
    launch.environment = environment();
    launch.closeInChild = {0, 1, 2};
    launch.arguments = {"--inspect", "/nonexistent/photo.jpg"};
    // Nothing the child writes can reach the test here, so the status is the sole evidence.
    EXPECT_EQ(run(KW_APP_EXECUTABLE, launch).status, 0);
}

}  // namespace
