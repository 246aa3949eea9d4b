/*
 * Checks how folder locations follow from environment variables, the password database and the
 * user-dirs.dirs file. The XdgPaths fixture points HOME at a temporary folder and clears the XDG
 * variables; each test then sets what it needs through Environment, whose destructor restores the
 * old values. The functions have to read the environment afresh on each call, since it changes
 * between tests and within one.
 */
#include "platform/foundation/paths.h"

#include "foundation_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

namespace paths = kw::paths;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class Environment {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        // Only the first change of a name saves the old value; saving again would record the
        // test's own value and restore that.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // Copied at once, because a later setenv may invalidate the pointer. nullopt marks a
            // variable that did not exist, which differs from an empty one.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Environment() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class XdgPaths : public testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            env_.set(name, std::nullopt);
    }
    void write_user_dirs(const std::string& text) {
        // ofstream creates the file but not the folder around it.
        std::filesystem::create_directories(home_ / ".config");
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before it is read.
        std::ofstream(home_ / ".config/user-dirs.dirs") << text;
    }
    // Declared before env_ and therefore destroyed after it: HOME is restored while the folder
    // still exists.
    kw_test::TempDir home_;
    Environment env_;
};

TEST_F(XdgPaths, defaultsLieUnderHome) {
    const std::string& h = home_.path();
    EXPECT_EQ(paths::home(), h);
    EXPECT_EQ(paths::config_home(), h + "/.config");
    EXPECT_EQ(paths::data_home(), h + "/.local/share");
    EXPECT_EQ(paths::cache_home(), h + "/.cache");
    // The runtime folder has no default under home, so it is absent when unset.
    EXPECT_EQ(paths::runtime_dir(), std::nullopt);
    EXPECT_EQ(paths::pictures_dir(), h + "/Pictures");
    EXPECT_EQ(paths::app_config_dir(), h + "/.config/velmor-select");
}

TEST_F(XdgPaths, absoluteOverridesWinAndRelativeOnesAreIgnored) {
    // One case per variable: a trailing slash is dropped, a relative value and an empty one give
    // the default, and a plain absolute path is kept.
    env_.set("XDG_CONFIG_HOME", "/srv/conf/");
    env_.set("XDG_DATA_HOME", "relative/data");
    env_.set("XDG_CACHE_HOME", "");
    env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(paths::config_home(), "/srv/conf");
    EXPECT_EQ(paths::data_home(), home_.path() + "/.local/share");
    EXPECT_EQ(paths::cache_home(), home_.path() + "/.cache");
    EXPECT_EQ(paths::runtime_dir(), "/run/user/1000");
}

TEST_F(XdgPaths, libraryFoldersMapOntoDataAndCacheHomes) {
    env_.set("XDG_DATA_HOME", "/d");
    env_.set("XDG_CACHE_HOME", "/c");
    EXPECT_EQ(paths::application_support("Dorvik"), "/d/Dorvik");
    EXPECT_EQ(paths::application_support("Quillmar/Lightroom"), "/d/Quillmar/Lightroom");
    EXPECT_EQ(paths::caches("lt.ludro.dorvik/folders"), "/c/lt.ludro.dorvik/folders");
}

TEST_F(XdgPaths, homeFallsBackToThePasswordDatabase) {
    env_.set("HOME", std::nullopt);
    // The account's home differs between machines, so only its being absolute is checked.
    EXPECT_EQ(paths::home().front(), '/');
    env_.set("HOME", "not/absolute");
    EXPECT_EQ(paths::home().front(), '/');
}

struct UserDirsRow {
    const char* name;
    const char* file;
    const char* expected;  // "~" stands for the home folder
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in testing::Test a second
// time beside XdgPaths.
class PicturesFolder : public XdgPaths, public testing::WithParamInterface<UserDirsRow> {};

TEST_P(PicturesFolder, isReadFromUserDirs) {
    write_user_dirs(GetParam().file);
    std::string expected = GetParam().expected;
    // "~/Bilder" becomes the home path plus "/Bilder"; a bare "~" leaves just the home path.
    if (expected[0] == '~') expected = home_.path() + expected.substr(1);
    EXPECT_EQ(paths::pictures_dir(), expected);
}

// A value counts only if it is quoted and is absolute or starts with $HOME, and the variable name
// must match exactly. Otherwise the default of ~/Pictures applies.
INSTANTIATE_TEST_SUITE_P(
    Files, PicturesFolder,
    testing::Values(
        UserDirsRow{"relativeToHome", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
        UserDirsRow{"absolute", "XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos"},
        UserDirsRow{"commentedOut", "# XDG_PICTURES_DIR=\"$HOME/Old\"\n", "~/Pictures"},
        UserDirsRow{"relativeIsIgnored", "XDG_PICTURES_DIR=\"Photos\"\n", "~/Pictures"},
        UserDirsRow{"unquotedIsIgnored", "XDG_PICTURES_DIR=$HOME/Photos\n", "~/Pictures"},
        UserDirsRow{"lastAssignmentWins", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "~/B"},
        UserDirsRow{"escapedQuote", "XDG_PICTURES_DIR=\"$HOME/My \\\"Shots\\\"\"\n", "~/My \"Shots\""},
        UserDirsRow{"homeItself", "XDG_PICTURES_DIR=\"$HOME/\"\n", "~"},
        UserDirsRow{"lookalikeVariable", "XDG_PICTURES_DIRX=\"$HOME/X\"\n", "~/Pictures"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgPaths, userDirsFollowsTheConfigHome) {
    kw_test::TempDir config;
    env_.set("XDG_CONFIG_HOME", config.path());
    // Written directly into the config home, with no .config level in between.
    std::ofstream(config / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/mnt/pics\"\n";
    EXPECT_EQ(paths::pictures_dir(), "/mnt/pics");
}

}  // namespace
