#include "tests/app/process_runner.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The CI script in a copy of the repository layout: `repo/.ci/run`, beside it `shared/`
// with or without the camera fixtures, and a `make` on the PATH that only notes its call.
TEST(CiScript, refusesToTestWithoutTheCameraFixtures) {
    for (const bool fixtures : {false, true}) {
        kw_test::TempFolder root;
        fs::create_directories(root / "repo/.ci");
        fs::create_directories(root / "bin");
        fs::create_directories(root / "shared");
        if (fixtures) fs::create_directories(root / "shared/fixtures/camera");
        fs::copy_file(std::string(KW_SOURCE_DIR) + "/.ci/run", root / "repo/.ci/run");
        std::ofstream(root / "bin/make") << "#!/bin/sh\necho \"$@\" >> \"" << root / "made" << "\"\n";
        ::chmod((root / "bin/make").c_str(), 0755);

        app_test::Launch launch;
        launch.arguments = {root / "repo/.ci/run"};
        launch.environment = {"PATH=" + (root / "bin") + ":/usr/bin:/bin"};
        const auto outcome = app_test::run("/bin/bash", launch);
        if (fixtures) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_TRUE(fs::exists(root / "made"));
        } else {
            EXPECT_NE(outcome.status, 0);
            EXPECT_NE(outcome.err.find("camera fixtures are missing"), std::string::npos) << outcome.err;
            EXPECT_FALSE(fs::exists(root / "made")) << "the tests ran without the fixtures";
        }
    }
}

}  // namespace
