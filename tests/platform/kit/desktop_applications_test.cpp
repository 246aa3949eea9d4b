// Desktop entries: reading, the image types they take, and launching with an argument list
// built from the Exec line, never through a shell.

#include "platform/kit/KWDesktopApplications.h"
#include "tests/support/temp_folder.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

// Sets only the name and the Exec line, so a launch test differs from the next in its Exec text
// alone and needs no file on disk.
KWDesktopApplication application_with(const std::string& exec) {
    KWDesktopApplication application;
    application.name = "Test";
    application.exec = exec;
    return application;
}

// One row of the splitting table. The name becomes part of the gtest name, so it has to be unique
// and made of letters and digits.
struct SplitCase {
    const char* name;
    const char* exec;
    std::optional<Args> expected;  // nullopt: refused
};

class ExecSplitting : public ::testing::TestWithParam<SplitCase> {};

// A refused line returns early: the result then holds an error and no value, so it must not be
// dereferenced.
TEST_P(ExecSplitting, followsTheQuotingRules) {
    const auto& c = GetParam();
    const auto split = KWSplitDesktopExec(c.exec);
    if (!c.expected) {
        EXPECT_FALSE(split.ok());
        return;
    }
    ASSERT_TRUE(split.ok()) << split.error().message;
    EXPECT_EQ(*split, *c.expected);
}

// Quotes group text but do not end an argument: pre"mid dle"post has no space outside its quotes
// and stays one argument. A quoted nothing gives an empty argument, while a run of spaces gives
// none. Field codes such as %U pass through untouched, since expanding them is a later step. A
// line of spaces is refused because it names no program.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecSplitting,
    ::testing::Values(SplitCase{"plain", "eog %U", Args{"eog", "%U"}},
                      SplitCase{"extraSpaces", "  gimp   -n  %F ", Args{"gimp", "-n", "%F"}},
                      SplitCase{"quotedSpace", "\"/opt/My App/run\" --x %f", Args{"/opt/My App/run", "--x", "%f"}},
                      SplitCase{"escapesInQuotes", R"(sh "a\"b" "c\$d" "e\`f" "g\\h")",
                                Args{"sh", "a\"b", "c$d", "e`f", "g\\h"}},
                      SplitCase{"adjacentQuotes", R"(p pre"mid dle"post)", Args{"p", "premid dlepost"}},
                      SplitCase{"emptyQuoted", R"(p "" x)", Args{"p", "", "x"}},
                      SplitCase{"unclosedQuote", "p \"open", std::nullopt},
                      SplitCase{"empty", "   ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopLaunchArguments, expandsFileCodesAndDropsTheOthers) {
    // The space in the first name shows that a path stays one argument without quoting, and that
    // it is escaped once it becomes a URL.
    const Args files{"/p/a b.jpg", "/p/c.png"};
    const auto many = KWDesktopLaunchArguments(application_with("/bin/true %F"), files);
    ASSERT_TRUE(many.ok());
    // The outer vector holds launches, the inner ones the arguments of one launch. %F takes the
    // whole list, so two files give a single launch.
    EXPECT_EQ(*many, (std::vector<Args>{{"/bin/true", "/p/a b.jpg", "/p/c.png"}}));

    // %f and %u take one file: one launch per file.
    const auto each = KWDesktopLaunchArguments(application_with("/bin/true --open=%f"), files);
    ASSERT_TRUE(each.ok());
    // The code may sit inside a longer word. Its prefix is repeated for each file, so "--open=%f"
    // with two files gives two launches with one argument each.
    EXPECT_EQ(*each, (std::vector<Args>{{"/bin/true", "--open=/p/a b.jpg"}, {"/bin/true", "--open=/p/c.png"}}));

    const auto urls = KWDesktopLaunchArguments(application_with("/bin/true %U"), files);
    ASSERT_TRUE(urls.ok());
    // %U also takes the whole list in one launch, but as file URLs: the space of "a b.jpg" turns
    // into %20.
    EXPECT_EQ(*urls, (std::vector<Args>{{"/bin/true", "file:///p/a%20b.jpg", "file:///p/c.png"}}));

    // Icon, name, desktop-file and deprecated codes go; "%%" is a percent sign.
    const auto others = KWDesktopLaunchArguments(application_with("/bin/true %i %c %k %d 100%% %F"), {"/p/x.jpg"});
    ASSERT_TRUE(others.ok());
    // A word made only of a dropped code disappears and leaves no empty argument behind: the six
    // words after the program shrink to "100%" and the path.
    EXPECT_EQ(*others, (std::vector<Args>{{"/bin/true", "100%", "/p/x.jpg"}}));

    // Without files the code is dropped, yet one launch remains, so the program can still be
    // started on its own.
    const auto none = KWDesktopLaunchArguments(application_with("/bin/true %f"), {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, (std::vector<Args>{{"/bin/true"}}));

    // The program is checked while the arguments are built, before anything starts. That is why
    // the accepted cases name /bin/true, which has to exist on the machine running the tests.
    EXPECT_FALSE(KWDesktopLaunchArguments(application_with("/no/such/program %F"), files).ok());
    EXPECT_FALSE(KWDesktopLaunchArguments(application_with("relative/program %F"), files).ok());
}

// Points the four XDG variables at folders under a temporary root, so the applications installed
// on the machine cannot slip into the expected lists, and puts the old values back afterwards. The
// environment belongs to the whole process, so without that step later tests would read these
// folders too.
class DesktopEntries : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        // Runs before the first setenv, or TearDown would restore the test's own folders. The
        // value is copied into a string because a later setenv may invalidate the pointer getenv
        // returned.
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        // The subfolder is there to test IDs: applications/sub/editor.desktop is known as
        // "sub-editor.desktop".
        fs::create_directories(root_ + "/data/applications/sub");
        fs::create_directories(root_ + "/system/applications");
        fs::create_directories(root_ + "/config");
        ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root_ + "/noconfig").c_str(), 1);
    }
    // A variable that was unset before is removed again, since an empty value is not the same as
    // none.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it. The parent folder must exist already: ofstream creates none, and a failed
    // write goes unreported.
    void write(const std::string& relative, const std::string& text) {
        std::ofstream(root_ + "/" + relative) << text;
    }
    // Keeps the order of the list, so comparing IDs checks the ranking as well as the selection.
    static std::vector<std::string> ids(const std::vector<KWDesktopApplication>& applications) {
        std::vector<std::string> result;
        for (const auto& application : applications) result.push_back(application.id);
        return result;
    }

    std::string root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DesktopEntries, imageApplicationsComeFromEntriesAndMimeappsList) {
    write("data/applications/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %U\nMimeType=image/jpeg;image/png;\n");
    // Matches by wildcard only, which is how it can turn up for image/png.
    write("data/applications/sub/editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %F\nMimeType=image/*;\n");
    write("data/applications/text.desktop",
          "[Desktop Entry]\nType=Application\nName=Text\nExec=/bin/true %F\nMimeType=text/plain;\n");
    write("data/applications/hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=/bin/true\nMimeType=image/jpeg;\n");
    // Neither TryExec nor Exec names an existing program, so the entry must not be offered
    // although its type matches.
    write("data/applications/missing.desktop", "[Desktop Entry]\nType=Application\nName=Missing\n"
                                               "TryExec=/no/such/tool\nExec=/no/such/tool\nMimeType=image/jpeg;\n");
    write("data/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");
    // The same ID in a later folder is shadowed by the first.
    write("system/applications/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Old Viewer\nExec=/bin/false\nMimeType=image/jpeg;\n");
    write("system/applications/other.desktop",
          "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\nMimeType=image/jpeg;\n");
    // Has no MimeType line, so only the added association in mimeapps.list can bring it into a
    // result.
    write("system/applications/assoc.desktop",
          "[Desktop Entry]\nType=Application\nName=Assoc\nExec=/bin/true %f\n");
    write("config/mimeapps.list", "[Default Applications]\nimage/jpeg=other.desktop;\n"
                                  "[Added Associations]\nimage/jpeg=assoc.desktop;\n"
                                  "[Removed Associations]\nimage/jpeg=sub-editor.desktop;\n");

    EXPECT_EQ(ids(KWApplicationsForMimeType("image/jpeg")),
              (std::vector<std::string>{"other.desktop", "assoc.desktop", "viewer.desktop"}));
    // The removal names image/jpeg alone, so the editor is back for PNG.
    EXPECT_EQ(ids(KWApplicationsForMimeType("image/png")),
              (std::vector<std::string>{"sub-editor.desktop", "viewer.desktop"}));
    const auto all = KWDesktopApplications();
    const auto viewer = std::find_if(all.begin(), all.end(), [](const auto& a) { return a.id == "viewer.desktop"; });
    ASSERT_NE(viewer, all.end());
    EXPECT_EQ(viewer->name, "Viewer");
}

// Each shell construct in the Exec line would leave a trace if a shell ever read it: a new file, a
// redirected output or a deleted "keep". The test compares the arguments received and then looks
// for those traces.
TEST_F(DesktopEntries, shellMetacharactersInExecArrivePlainAsArguments) {
    // The recorder fills a ".part" file and renames it to this one, so once this path exists its
    // content is complete.
    const std::string out = root_ + "/argv.txt";
    const std::string recorder = root_ + "/record";
    // The recorder writes each argument it was given on a line of its own.
    write("record", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + out + ".part\"\nmv \"" +
                        out + ".part\" \"" + out + "\"\n");
    // A file written through a stream has no execute permission, and the recorder is started as a
    // program.
    ASSERT_EQ(::chmod(recorder.c_str(), 0755), 0);
    write("keep", "keep");
    // In the file, "\\\\" is one backslash of the Exec value.
    write("data/applications/recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nMimeType=image/jpeg;\nExec=" + recorder +
              " \"a;b\" $(touch " + root_ + "/pwned) `touch " + root_ + "/pwned2` | rm -rf " + root_ +
              "/keep && echo \"x\\\\$HOME\" > " + root_ + "/redirected %F\n");
    const auto entry = KWReadDesktopEntry(root_ + "/data/applications/recorder.desktop");
    ASSERT_TRUE(entry.has_value());
    // Spaces, both kinds of quote, a dollar sign and a semicolon in one name: the path has to
    // arrive as a single, unchanged last argument.
    const std::string photo = root_ + "/it's a \"photo\" $x;.jpg";
    write("it's a \"photo\" $x;.jpg", "jpeg");
    ASSERT_TRUE(KWLaunchDesktopApplication(*entry, {photo}).ok());
    // The recorder runs as a process of its own, so its output is awaited, for ten seconds at
    // most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(out); }, 10'000));

    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Unquoted text is split at spaces only, so "$(touch" and the path with its closing bracket
    // are two arguments. For "x$HOME" the file holds two backslashes, reading the entry leaves
    // one, and the quoting rules use that one up to keep the dollar sign literal.
    EXPECT_EQ(lines, (std::vector<std::string>{"a;b", "$(touch", root_ + "/pwned)", "`touch", root_ + "/pwned2`", "|",
                                               "rm", "-rf", root_ + "/keep", "&&", "echo", "x$HOME", ">",
                                               root_ + "/redirected", photo}));
    EXPECT_FALSE(fs::exists(root_ + "/pwned"));
    EXPECT_FALSE(fs::exists(root_ + "/pwned2"));
    EXPECT_FALSE(fs::exists(root_ + "/redirected"));
    EXPECT_TRUE(fs::exists(root_ + "/keep"));
}

}  // namespace
