// How Lightroom Classic is found and started on this desktop: its desktop entry's Exec line
// becomes an argv (never a shell command line).

#include "lightroom/widgets/KWLightroomDesktop.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(LightroomDesktopEntry, execLinesBecomeArgumentVectors) {
    kw_test::TempFolder folder;
    struct Case {
        const char* name;
        std::string exec;
        std::string url;
        Args expected;
    };
    // Each row goes through both steps, reading the Exec line and splitting it. In the escape row
    // `\"` inside quotes gives a plain quote, `%%` gives one percent sign, and `%i` and `%c`
    // vanish without leaving empty arguments.
    const std::vector<Case> cases = {
        {"url field code", "lightroom %u", "lightroom://x/import/1", {"lightroom", "lightroom://x/import/1"}},
        {"no url: the field code goes", "lightroom %U --fast", "", {"lightroom", "--fast"}},
        {"no field code: the url is appended", "/opt/lr/bin/lr", "lightroom://a", {"/opt/lr/bin/lr", "lightroom://a"}},
        {"quoted program with spaces", "\"/opt/Adobe Apps/lr\" --mode x %f", "u", {"/opt/Adobe Apps/lr", "--mode", "x", "u"}},
        {"escaped quote and percent", "\"/a/b\\\"c\" 100%% %i %c", "", {"/a/b\"c", "100%"}},
        {"shell syntax stays literal text", "lr ; rm -rf ~ $(x) %u", "u", {"lr", ";", "rm", "-rf", "~", "$(x)", "u"}},
    };
    for (const Case& c : cases) {
        const std::string entry = folder.path() + "/entry.desktop";
        // The action group comes first with an Exec of its own, so a reader that took the first
        // Exec line in the file would return "wrong".
        std::ofstream(entry) << "[Desktop Action other]\nExec=wrong\n[Desktop Entry]\nType=Application\nName=x\nExec=" << c.exec << "\n";
        EXPECT_EQ(KWDesktopEntryArguments(KWDesktopEntryExec(entry), c.url), c.expected) << c.name;
    }
    EXPECT_TRUE(KWDesktopEntryExec(folder.path() + "/missing.desktop").empty());
}

TEST(LightroomDesktopEntry, isFoundOnlyUnderItsOwnName) {
    kw_test::TempFolder data;
    const char* oldHome = std::getenv("XDG_DATA_HOME");
    // Copied before `setenv`, which may invalidate the pointer; afterwards `oldHome` serves just
    // to tell whether the variable was set.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data.path() + "/none").c_str(), 1);
    // The data folders now point into the temporary folder, so an entry installed on the machine
    // can't be found by accident.
    EXPECT_FALSE(KWFindLightroomDesktopEntry());
    std::filesystem::create_directories(data.path() + "/applications");
    std::ofstream(data.path() + "/applications/lightroom.desktop") << "[Desktop Entry]\nType=Application\nName=Lightroom Classic\nExec=lr\n";
    // The Name line fits, but the file name doesn't, and the file name decides.
    EXPECT_FALSE(KWFindLightroomDesktopEntry());
    const std::string entry = data.path() + "/applications/com.adobe.LightroomClassicCC7.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Lightroom Classic\nExec=/nonexistent/lightroom %u\n";
    EXPECT_EQ(KWFindLightroomDesktopEntry(), entry);
    EXPECT_FALSE(KWRunningDesktopEntry(entry)) << "a program that does not exist does not run";
    ::unsetenv("XDG_DATA_DIRS");
    // A variable that was unset has to be unset again, since an empty value isn't the same as
    // none.
    if (oldHome) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
