#include "platform/foundation/durable_file.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

mode_t permissions(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

}  // namespace

TEST(DurableWrite, replacesTheWholeFileWithTheModeAskedAndLeavesNoTemporary) {
    kw_test::TempFolder temp;
    const std::string path = temp.path() + "/settings.json";
    std::ofstream(path) << "an old and longer text";
    ::chmod(path.c_str(), 0644);
    for (const auto name : {kw::files::TemporaryName::suffixed, kw::files::TemporaryName::hidden,
                            kw::files::TemporaryName::tmp}) {
        kw::files::DurableWrite how;
        how.temporary = name;
        ASSERT_TRUE(kw::files::write_durably(path, "new", how).ok());
        EXPECT_EQ(read(path), "new");
        EXPECT_EQ(permissions(path), 0600u);
        EXPECT_EQ(names(temp.path()), std::vector<std::string>{"settings.json"});
    }
    kw::files::DurableWrite shared;
    shared.mode = 0644;
    ASSERT_TRUE(kw::files::write_durably(path, "", shared).ok());
    EXPECT_EQ(read(path), "");
    EXPECT_EQ(permissions(path), 0644u);
}

TEST(DurableWrite, theHookRunsWithTheNewFileInPlaceAndItsFailureIsTheAnswer) {
    kw_test::TempFolder temp;
    const std::string path = temp.path() + "/journal";
    std::string seen;
    kw::files::DurableWrite how;
    how.published = [&]() -> kw::Status {
        seen = read(path);
        return kw::Error{"could not flush"};
    };
    const kw::Status written = kw::files::write_durably(path, "{}", how);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "could not flush");
    EXPECT_EQ(seen, "{}");
    EXPECT_EQ(read(path), "{}");
}

TEST(DurableWrite, aFailureBeforeTheRenameKeepsTheOldFile) {
    kw_test::TempFolder temp;
    // No folder to hold the temporary.
    const kw::Status missing = kw::files::write_durably(temp.path() + "/absent/file", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().os_code, ENOENT);

    // A folder in place of the file: the rename fails and the temporary goes.
    const std::string folder = temp.path() + "/taken";
    fs::create_directory(folder);
    std::ofstream(folder + "/inside") << "kept";
    const kw::Status refused = kw::files::write_durably(folder, "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().os_code, 0);
    EXPECT_EQ(read(folder + "/inside"), "kept");
    EXPECT_EQ(names(temp.path()), std::vector<std::string>{"taken"});
}
