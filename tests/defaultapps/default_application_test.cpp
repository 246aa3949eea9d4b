// Default applications: gathering image types, rows merged by extension, which types a
// selection asks for, the job's one-at-a-time requests, the user's mimeapps.list and the
// desktop entry, and the sheet's texts through its states.

#include "defaultapps/KWDefaultApplication.h"
#include "defaultapps/KWDefaultApplicationSettings.h"
#include "defaultapps/KWMimeApps.h"
#include "platform/foundation/main_queue.h"
#include "tests/support/temp_folder.h"
#include "ui/KWControls.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProcess>
#include <QStandardPaths>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Exercises default-application handling from the gathering of types to the sheet's final text.
// The MIME list tests work on real files under a scratch XDG tree, and ask xdg-mime for a second
// opinion where it is installed. The job and sheet tests use an in-memory workspace that holds
// each request in pending until answer() completes it, while pump() runs whatever has been queued
// meanwhile. Small hand-built types feed both halves, so extensions and ancestors decide how rows
// merge and which types are requested. The XDG variables belong to the whole process, so a
// ScratchDesktop must stay alive for as long as its test touches a list.
KWContentType type(std::string id, std::vector<std::string> extensions, std::vector<std::string> ancestors = {},
                   std::string description = {}) {
    return {std::move(id), description.empty() ? "desc " + std::to_string(extensions.size()) : description,
            std::move(extensions), std::move(ancestors)};
}

// Keeps the input order, so comparing the result checks sequence as well as membership.
std::vector<std::string> ids(const std::vector<KWContentType>& types) {
    std::vector<std::string> result;
    for (const auto& t : types) result.push_back(t.identifier);
    return result;
}

// A file that cannot be opened reads as an empty string, so callers compare against text that is
// not empty.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders and replaces any existing content. The temporary stream closes at
// the end of its statement, so the bytes are in the file before the caller goes on.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

/// XDG_* pointed at a fresh folder for the test's life.
class ScratchDesktop {
public:
    ScratchDesktop() {
        // Variables that were unset get no entry in saved, which lets the destructor tell "unset"
        // from "set to an empty value".
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                 "XDG_CURRENT_DESKTOP"}) {
            const char* value = std::getenv(name);
            if (value != nullptr) saved[name] = value;
        }
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // The system-wide folders move too; otherwise a list or entry installed on the host could
        // answer a lookup.
        setenv("XDG_CONFIG_DIRS", (root + "/etc").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/usr").c_str(), 1);
        // Desktop-specific lists take part only when a test names a desktop itself.
        unsetenv("XDG_CURRENT_DESKTOP");
        fs::create_directories(root + "/config");
    }
    // Also undoes an XDG_CURRENT_DESKTOP set in the middle of a test. The body runs before the
    // members are destroyed, so the environment stops pointing at the folder before scratch goes.
    ~ScratchDesktop() {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                 "XDG_CURRENT_DESKTOP"}) {
            if (saved.count(name))
                setenv(name, saved[name].c_str(), 1);
            else
                unsetenv(name);
        }
    }
    /// An installed entry in the data home.
    void install(const std::string& id) const {
        write(root + "/data/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=true %F\n");
    }
    // Must stay declared before root, whose initializer calls scratch.path(); members are built in
    // declaration order.
    const kw_test::TempFolder scratch;
    std::string root = scratch.path();
    std::map<std::string, std::string> saved;
};

/// xdg-mime's answer, or nothing when xdg-utils is missing.
std::optional<std::string> xdg_query(const std::string& mime) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) return std::nullopt;
    QProcess process;
    // The child process inherits the current environment, so it reads the same scratch lists as
    // the code under test.
    process.start("xdg-mime", {"query", "default", QString::fromStdString(mime)});
    // The result is not checked: after a 20 second timeout the output read so far, perhaps none,
    // is returned and the caller's comparison fails instead of being skipped.
    process.waitForFinished(20000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
}

// Six types give two rows: "image" and "image/x-dcraw" have no extensions and form none, JPEG
// stands alone, and the three TIFF-like types chain together.
TEST(ImageAssociationOptions, rowsSharingAnExtensionMergeAndAreLabelledWithSortedExtensions) {
    const auto options = KWImageAssociationOptions({
        type("image", {}),
        type("image/jpeg", {"jpg", "jpeg", "jpe"}, {}, "JPEG image"),
        type("image/tiff", {"tif"}, {}, "TIFF image"),
        type("image/x-dcraw", {}),
        type("image/x-other-tiff", {"tif", "tiff"}, {}, "Other TIFF"),
        type("image/x-third", {"tiff"}, {}, "Third"),
    });
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label(), "JPEG image (.jpe, .jpeg, .jpg)");
    // The second "tif" type takes the first row in, the third joins through "tiff"; the
    // merged row is labelled after its newest type.
    EXPECT_EQ(ids(options[1].types), (std::vector<std::string>{"image/x-third", "image/x-other-tiff", "image/tiff"}));
    // The merged extensions are a union: "tif" from two types and "tiff" from two types appear
    // once each, in sorted order.
    EXPECT_EQ(options[1].label(), "Third (.tif, .tiff)");
    EXPECT_TRUE(options[0].selected && options[1].selected);
    // Built by hand because gathering makes no row from a type without extensions; the label then
    // drops the parentheses altogether.
    KWImageAssociationOption bare;
    bare.types = {type("image/x-none", {}, {}, "No extension")};
    EXPECT_EQ(bare.label(), "No extension");
}

TEST(SelectedImageContentTypes, generalTypesOnlyWithEverythingAndNeverABroaderTypeOverAKeptOne) {
    const KWContentType image = type("image", {});
    const KWContentType raw = type("image/x-dcraw", {});
    const KWContentType jpeg = type("image/jpeg", {"jpg"});
    const KWContentType tiff = type("image/tiff", {"tif"});
    // Having two ancestors makes DNG the interesting case: keeping it elsewhere must hold back
    // both the RAW type and TIFF.
    const KWContentType dng = type("image/x-adobe-dng", {"dng"}, {"image/x-dcraw", "image/tiff"});
    const KWContentType cr3 = type("image/x-canon-cr3", {"cr3"}, {"image/x-dcraw"});
    const auto options = KWImageAssociationOptions({image, raw, jpeg, tiff, dng, cr3});
    // Switches off rows by the identifier of their first type. That is enough here because no two
    // types share an extension, so each row holds exactly one.
    const auto deselect = [&](std::vector<std::string> off) {
        auto copy = options;
        for (auto& option : copy)
            for (const auto& id : off)
                if (option.types.front().identifier == id) option.selected = false;
        auto result = ids(KWSelectedImageContentTypes(copy, {image, raw}));
        // Sorted so the cases compare membership only; the order is checked separately at the end
        // of the test.
        std::sort(result.begin(), result.end());
        return result;
    };
    struct Case {
        const char* name;
        std::vector<std::string> off;
        std::vector<std::string> expected;
    };
    // With JPEG off, "image" would claim it anyway, so the general types go, and "image/x-dcraw"
    // goes with them although both RAW rows are still on. With DNG off, its ancestor TIFF goes as
    // well, leaving JPEG and CR3 of the four rows.
    const Case cases[] = {
        {"all", {}, {"image", "image/jpeg", "image/tiff", "image/x-adobe-dng", "image/x-canon-cr3", "image/x-dcraw"}},
        {"jpeg kept elsewhere", {"image/jpeg"}, {"image/tiff", "image/x-adobe-dng", "image/x-canon-cr3"}},
        // DNG is a TIFF: asking for TIFF would open the kept DNGs here too.
        {"dng kept elsewhere", {"image/x-adobe-dng"}, {"image/jpeg", "image/x-canon-cr3"}},
        {"none", {"image/jpeg", "image/tiff", "image/x-adobe-dng", "image/x-canon-cr3"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(deselect(c.off), c.expected) << c.name;
    // With everything selected the general types come after the listed ones.
    const auto all = ids(KWSelectedImageContentTypes(options, {image, raw}));
    // Four listed types plus the two general ones.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[4], "image");
    EXPECT_EQ(all[5], "image/x-dcraw");
}

TEST(ImageContentTypes, gatheringKeepsImagesOnceSortedAndAsksRawExtensionsForRawTypes) {
    // Records each extension lookup with the type it was limited to, in call order.
    std::vector<std::pair<std::string, std::string>> asked;
    KWImageTypeRegistry registry;
    registry.typeForIdentifier = [](const std::string& id) -> std::optional<KWContentType> {
        if (id == "image") return std::nullopt;  // no generic media type here
        if (id == "image/x-dcraw") return type(id, {});
        // Resolves properly but is not an image, so it tests the filter rather than a failed
        // lookup.
        if (id == "text/plain") return type(id, {"txt"});
        return type(id, {"x"});
    };
    registry.typesForExtension = [&](const std::string& extension, const std::string& conforming) {
        asked.emplace_back(extension, conforming);
        if (extension == "cr3") return std::vector<KWContentType>{type("image/x-canon-cr3", {"cr3"}, {"image/x-dcraw"})};
        if (extension == "jpg") return std::vector<KWContentType>{type("image/jpeg", {"jpg"})};
        return std::vector<KWContentType>{};
    };
    // The first argument pairs declared identifiers with their extensions; the second adds further
    // identifiers. "image/png" is passed twice and must come out once, "text/plain" must be
    // dropped, and "image" is absent because the registry does not know it.
    const auto types = KWImageContentTypesUsingRegistry(
        {{{"image/jpeg"}, {"jpg"}}, {{"image/x-dcraw"}, {"cr3"}}}, {"text/plain", "image/png", "image/png"}, registry);
    EXPECT_EQ(ids(types), (std::vector<std::string>{"image/jpeg", "image/png", "image/x-canon-cr3", "image/x-dcraw"}));
    // The search is limited by what the document declares: "jpg" is looked up among images in
    // general, "cr3" only among types conforming to "image/x-dcraw".
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"jpg", "image"}, {"cr3", "image/x-dcraw"}}));
}

// Uses the machine's own shared MIME database, so it needs one that knows these types; it checks
// for presence only, since the rest varies between systems.
TEST(ImageContentTypes, theSharedMimeDatabaseOffersJpegAndCanonRaw) {
    const auto types = KWImageContentTypesUsingRegistry(KWDeclaredDocumentTypes(), {}, KWSystemImageTypeRegistry());
    const auto found = ids(types);
    for (const char* wanted : {"image/jpeg", "image/x-canon-cr3", "image/x-dcraw", "image/png", "image/tiff"})
        EXPECT_NE(std::find(found.begin(), found.end(), wanted), found.end()) << wanted;
    const auto options = KWImageAssociationOptions(types);
    // Both spellings must be in one row, and its label must carry the extension list.
    const bool jpegRow = std::any_of(options.begin(), options.end(), [](const auto& o) {
        return o.extensions.count("jpg") && o.extensions.count("jpeg") && o.label().find("(.") != std::string::npos;
    });
    EXPECT_TRUE(jpegRow);
    // The prefix is the first extension as listed, in capitals: {"jpg", "jpeg"} gives "JPG",
    // although "jpeg" would sort first.
    EXPECT_EQ(KWImageTypeLabel(type("image/jpeg", {"jpg", "jpeg"}, {}, "JPEG image")), "JPG \u2014 JPEG image");
    // With neither extension nor description, the identifier is all that is left to show.
    EXPECT_EQ(KWImageTypeLabel(KWContentType{"image/x-none", "", {}, {}}), "image/x-none");
}

/// A workspace in memory whose requests complete when the test says.
class FakeWorkspace final : public KWDefaultApplicationWorkspace {
public:
    // Looking up an unknown type inserts and returns an empty string, which here means that no
    // application is set.
    std::string applicationToOpen(const KWContentType& t) override { return defaults[t.identifier]; }
    // Only one completion can be held. A second request before an answer would overwrite the
    // first, and outstanding would show 2.
    void setDefaultApplication(const std::string& app, const KWContentType& t,
                               std::function<void(std::optional<KWWorkspaceError>)> completion) override {
        requests.push_back(t.identifier);
        ++outstanding;
        // Copies the identifier and the application name because the closure runs after this call
        // has returned. It refers to the workspace by plain pointer, which holds since the
        // workspace owns the closure.
        pending = [this, app, id = t.identifier, completion](std::optional<KWWorkspaceError> error) {
            // Lowered before completion runs, because completion may send the next request
            // straight away and raise the count again.
            --outstanding;
            if (!error) defaults[id] = app;
            completion(error);
        };
    }
    // Answers at once and always succeeds; a type with no entry in earlier ends up with an empty
    // default.
    std::optional<KWWorkspaceError> restoreDefault(const std::string&, const KWContentType& t) override {
        restored.push_back(t.identifier);
        defaults[t.identifier] = earlier[t.identifier];
        return std::nullopt;
    }
    /// Answers the outstanding request.
    void answer(std::optional<KWWorkspaceError> error = std::nullopt) {
        auto done = std::move(pending);
        // Cleared before the callback runs, not after: the callback may start a new request that
        // fills pending, and a later reset would throw that request away.
        pending = nullptr;
        // Fails the test if nothing was outstanding, so each answer also proves that a request had
        // been sent.
        ASSERT_TRUE(done);
        done(error);
    }
    // What restoreDefault brings back is read from earlier; a test fills either map to set the
    // scene.
    std::map<std::string, std::string> defaults, earlier;
    std::vector<std::string> requests, restored;
    std::function<void(std::optional<KWWorkspaceError>)> pending;
    int outstanding = 0;
};

// Several passes, because handling one queued event can queue another.
void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Of five types, "a" is refused, "b" needs no request, "c" is cancelled, and "d" and "e" must
// never be asked for.
TEST(DefaultApplicationJob, oneRequestAtATimeAlreadyOursCountsAndACancelledConfirmationStops) {
    auto workspace = std::make_shared<FakeWorkspace>();
    workspace->defaults["image/b"] = "velmor-select.desktop";
    auto job = std::make_shared<KWDefaultApplicationJob>("velmor-select.desktop", workspace);
    job->types = {type("image/a", {"a"}), type("image/b", {"b"}), type("image/c", {"c"}), type("image/d", {"d"}),
                  type("image/e", {"e"})};
    int changes = 0;
    job->changed = [&] { ++changes; };
    job->start();
    EXPECT_TRUE(job->started && job->running);
    EXPECT_EQ(workspace->requests, std::vector<std::string>{"image/a"});
    EXPECT_EQ(workspace->outstanding, 1);
    // A plain error counts as a failure of this one type and the run goes on.
    workspace->answer(KWWorkspaceError{"Refused"});
    // "image/b" is ours already: counted without asking, the next goes out on the queue.
    pump();
    EXPECT_EQ(workspace->requests, (std::vector<std::string>{"image/a", "image/c"}));
    // Two are completed, the refused "a" and the skipped "b", but only "b" succeeded.
    EXPECT_EQ(job->completed, 2u);
    EXPECT_EQ(job->succeeded, 1u);
    // The second field marks a cancellation, which ends the whole run instead of moving on to
    // "image/d".
    workspace->answer(KWWorkspaceError{"User cancelled", true});
    pump();
    EXPECT_FALSE(job->running);
    EXPECT_TRUE(job->stopped);
    // The cancelled type still counts as completed and as a failure, giving 3 completed and 2
    // failures.
    EXPECT_EQ(job->completed, 3u);
    EXPECT_EQ(workspace->outstanding, 0);
    EXPECT_EQ(workspace->requests.size(), 2u);
    ASSERT_EQ(job->failures.size(), 2u);
    // The text is the type's label, its identifier, then the error. "A" is the extension in
    // capitals and "desc 1" is the description type() makes for one extension.
    EXPECT_EQ(job->failures[0], "A \u2014 desc 1 (image/a): Refused");
    EXPECT_GT(changes, 3);
    job->start();  // once only
    EXPECT_EQ(workspace->requests.size(), 2u);
}

TEST(DefaultApplicationJob, stopLetsTheOutstandingRequestFinishAndSendsNoOther) {
    auto workspace = std::make_shared<FakeWorkspace>();
    auto job = std::make_shared<KWDefaultApplicationJob>("velmor-select.desktop", workspace);
    job->types = {type("image/a", {"a"}), type("image/b", {"b"})};
    job->start();
    job->stop();
    // Stopping does not abandon a request already sent, so the job runs on until its answer
    // arrives.
    EXPECT_TRUE(job->running);
    // No pump follows: the job ends inside the completion itself.
    workspace->answer();
    EXPECT_FALSE(job->running);
    EXPECT_EQ(job->succeeded, 1u);
    EXPECT_EQ(workspace->requests.size(), 1u);
}

TEST(MimeApps, settingPutsUsFirstKeepsTheRestAndRemovingBringsTheEarlierDefaultBack) {
    ScratchDesktop desktop;
    desktop.install("viewer.desktop");
    desktop.install("velmor-select.desktop");
    const std::string list = desktop.root + "/config/mimeapps.list";
    // The comment, the other group, the blank line and an entry naming an application that is not
    // installed are there to show that editing keeps what it does not own.
    write(list, "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                "image/jpeg=viewer.desktop;gone.desktop;\ntext/plain=editor.desktop;\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/jpeg"), "viewer.desktop");
    ASSERT_TRUE(KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg").ok());
    // This type has no line yet, so one is added directly under the group header, above the
    // existing keys.
    ASSERT_TRUE(KWMimeApps::setDefault(KWDesktopEntryId, "image/x-canon-cr3").ok());
    EXPECT_EQ(read(list), "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                          "image/x-canon-cr3=velmor-select.desktop;\n"
                          "image/jpeg=velmor-select.desktop;viewer.desktop;gone.desktop;\ntext/plain=editor.desktop;\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/jpeg"), KWDesktopEntryId);
    if (auto answer = xdg_query("image/jpeg")) {
        EXPECT_EQ(*answer, KWDesktopEntryId);
    }

    // Taking our entry out leaves "viewer.desktop;gone.desktop;" for JPEG. The Canon line would be
    // left with no application, so the whole line goes and the file matches its starting text byte
    // for byte.
    ASSERT_TRUE(KWMimeApps::removeDefault(KWDesktopEntryId, "image/jpeg").ok());
    ASSERT_TRUE(KWMimeApps::removeDefault(KWDesktopEntryId, "image/x-canon-cr3").ok());
    EXPECT_EQ(read(list), "# mine\n[Added Associations]\nimage/png=viewer.desktop;\n\n[Default Applications]\n"
                          "image/jpeg=viewer.desktop;gone.desktop;\ntext/plain=editor.desktop;\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/jpeg"), "viewer.desktop");
    if (auto answer = xdg_query("image/jpeg")) {
        EXPECT_EQ(*answer, "viewer.desktop");
    }
    // A name that would write another key or group is refused and changes nothing.
    EXPECT_FALSE(KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg\n[Default Applications]").ok());
    EXPECT_FALSE(KWMimeApps::setDefault(KWDesktopEntryId, "a=b").ok());
}

TEST(MimeApps, aListLargerThanFourMebibytesIsRewrittenWhole) {
    ScratchDesktop desktop;
    desktop.install("viewer.desktop");
    const std::string list = desktop.root + "/config/mimeapps.list";
    std::string text = "[Default Applications]\n";
    // Adds lines until the text passes 5 MiB, which is 5242880 bytes.
    for (int i = 0; text.size() <= (5u << 20); ++i) text += "application/x-test-" + std::to_string(i) + "=viewer.desktop;\n";
    write(list, text);
    ASSERT_TRUE(KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg").ok());
    const std::string after = read(list);
    // The file may grow by exactly the one new line, 34 bytes; any shortfall means that part of
    // the list was lost.
    EXPECT_EQ(after.size(), text.size() + std::string("image/jpeg=velmor-select.desktop;\n").size());
    // The new line goes in at the top, so the last 200 bytes must be unchanged. A rewrite from a
    // partial read would lose them.
    EXPECT_EQ(after.substr(after.size() - 200), text.substr(text.size() - 200));
}

TEST(MimeApps, aListThatCannotBeReadWholeIsRefusedAndLeftAsItIs) {
    ScratchDesktop desktop;
    const std::string list = desktop.root + "/config/mimeapps.list";
    // Past the reader's bound (a sparse file: its size without the bytes).
    write(list, "[Default Applications]\n");
    // One byte over the limit: 16777216 + 1.
    ASSERT_EQ(::truncate(list.c_str(), (16 << 20) + 1), 0);
    kw::Status refused = KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "The default applications list " + list +
                                           " is larger than 16 MiB, so it was left unchanged. Make it smaller, then "
                                           "try again.");
    EXPECT_EQ(fs::file_size(list), (16u << 20) + 1);
    // Lookup treats the oversized list as giving no answer, while setting a default reports the
    // reason.
    EXPECT_EQ(KWMimeApps::defaultApplication("image/jpeg"), std::nullopt);

    // A FIFO in its place answers at once instead of waiting for a writer.
    fs::remove(list);
    ASSERT_EQ(::mkfifo(list.c_str(), 0600), 0);
    EXPECT_EQ(KWMimeApps::defaultApplication("image/jpeg"), std::nullopt);
    refused = KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg");
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("is not a regular file"), std::string::npos);
    // Replacing the path with a new file would have left a regular file here.
    EXPECT_TRUE(fs::is_fifo(list));
}

TEST(MimeApps, lookupOrderUserFirstAndOnlyInstalledEntriesCount) {
    ScratchDesktop desktop;
    desktop.install("system.desktop");
    // This value has no closing semicolon, and such a line must be understood too.
    write(desktop.root + "/usr/applications/mimeapps.list", "[Default Applications]\nimage/png=system.desktop\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/png"), "system.desktop");
    // A user entry naming an entry that is not installed falls through to the next list.
    write(desktop.root + "/config/mimeapps.list", "[Default Applications]\nimage/png=missing.desktop;\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/png"), "system.desktop");
    // The first name in lower case picks test-mimeapps.list. It answers before the system list,
    // which would still say "system.desktop".
    setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
    desktop.install("desk.desktop");
    write(desktop.root + "/config/test-mimeapps.list", "[Default Applications]\nimage/png=desk.desktop\n");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/png"), "desk.desktop");
    EXPECT_EQ(KWMimeApps::defaultApplication("image/gif"), std::nullopt);
}

TEST(MimeApps, desktopEntryQuotesTheProgramAndIsInstalledOnlyWhenNeeded) {
    ScratchDesktop desktop;
    // Packs in the characters that need care in an Exec line: a space, double quotes, a dollar
    // sign and a percent sign.
    const std::string program = "/opt/my \"photos\" $HOME/100%/velmor-select";
    const std::string entry = KWMimeApps::desktopEntry(program, {"image/jpeg", "image/x-canon-cr3", "bad;type"});
    // Escaping happens twice. Quoting the argument puts a backslash before each quote and dollar
    // sign, then the desktop file's own string rules double that backslash. A literal percent
    // becomes "%%", and %F stays outside the quotes so that it remains a field code.
    EXPECT_NE(entry.find("Exec=\"/opt/my \\\\\"photos\\\\\" \\\\$HOME/100%%/velmor-select\" %F\n"), std::string::npos)
        << entry;
    // "bad;type" is left out, since its semicolon would split it into two list items.
    EXPECT_NE(entry.find("MimeType=image/jpeg;image/x-canon-cr3;\n"), std::string::npos);
    auto installed = KWMimeApps::installDesktopEntry("/usr/bin/velmor-select", {"image/jpeg"});
    ASSERT_TRUE(installed.ok());
    EXPECT_EQ(*installed, desktop.root + "/data/applications/velmor-select.desktop");
    EXPECT_EQ(read(*installed), KWMimeApps::desktopEntry("/usr/bin/velmor-select", {"image/jpeg"}));
    // A packaged entry serves as it is.
    fs::remove(*installed);
    write(desktop.root + "/usr/applications/velmor-select.desktop", "[Desktop Entry]\n");
    // With the user's copy removed, the entry in the system folder is found and its path returned,
    // although its content differs from what would be generated.
    EXPECT_EQ(*KWMimeApps::installDesktopEntry("/usr/bin/velmor-select", {}),
              desktop.root + "/usr/applications/velmor-select.desktop");
    EXPECT_FALSE(fs::exists(desktop.root + "/data/applications/velmor-select.desktop"));
}

class DefaultApplicationSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(800, 700);
        window_.show();
        KWDefaultApplicationSettings::Environment environment;
        // Shared with the sheet, so tests can inspect requests and answer them from outside.
        environment.workspace = workspace_;
        // Only the RAW type resolves by identifier. "image" does not, so it never adds to the
        // request counts below.
        environment.registry.typeForIdentifier = [](const std::string& id) -> std::optional<KWContentType> {
            if (id == "image/x-dcraw") return type(id, {}, {}, "Raw");
            return std::nullopt;
        };
        // Reads offered_ on each call, so a test can change the offered types after SetUp and
        // before presenting the sheet.
        environment.registry.typesForExtension = [this](const std::string& extension, const std::string&) {
            std::vector<KWContentType> result;
            for (const auto& t : offered_)
                if (std::find(t.extensions.begin(), t.extensions.end(), extension) != t.extensions.end())
                    result.push_back(t);
            return result;
        };
        // Copied here, so a later change to executable_ has no effect until SetUp runs again.
        environment.executable = executable_;
        // Notes the declared types and reports success without writing an entry.
        environment.installDesktopEntry = [this](const std::string&, const std::vector<std::string>& types) {
            installedTypes_ = types;
            return kw::Result<std::string>(std::string("/entry"));
        };
        settings_ = std::make_unique<KWDefaultApplicationSettings>(std::move(environment));
    }
    void TearDown() override {
        settings_->close();
        settings_.reset();
        // Deletes objects waiting on deleteLater now, while window_ still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString status() const { return settings_->status()->text(); }

    std::shared_ptr<FakeWorkspace> workspace_ = std::make_shared<FakeWorkspace>();
    std::vector<KWContentType> offered_ = {type("image/jpeg", {"jpg", "jpeg"}, {}, "JPEG image"),
                                           type("image/png", {"png"}, {}, "PNG image"),
                                           type("image/x-canon-cr3", {"cr3"}, {"image/x-dcraw"}, "Canon CR3")};
    // The path of the running test program, a real executable, so the sheet accepts it by default.
    std::string executable_ = QCoreApplication::applicationFilePath().toStdString();
    std::vector<std::string> installedTypes_;
    QWidget window_;
    std::unique_ptr<KWDefaultApplicationSettings> settings_;
};

TEST_F(DefaultApplicationSheetTest, choosingRunningAndFinishedTextsAndButtons) {
    settings_->presentForWindow(&window_);
    ASSERT_NE(settings_->panel(), nullptr);
    EXPECT_EQ(settings_->panel()->size(), QSize(580, 540));
    EXPECT_EQ(settings_->panel()->windowTitle(), "Set as Default");
    ASSERT_EQ(settings_->formatBoxes().size(), 3u);
    // Rows are ordered by label, not identifier: "Canon CR3" precedes "JPEG image" although
    // "image/jpeg" sorts before "image/x-canon-cr3".
    EXPECT_EQ(settings_->formatBoxes()[0]->text(), "Canon CR3 (.cr3)");
    EXPECT_EQ(settings_->formatBoxes()[1]->text(), "JPEG image (.jpeg, .jpg)");
    EXPECT_TRUE(status().startsWith("3 of 3 formats selected."));
    EXPECT_EQ(settings_->primaryButton()->text(), "Set as Default");
    // Asks whether the bar would show within its panel, which does not depend on the panel being
    // on screen.
    EXPECT_FALSE(settings_->progress()->isVisibleTo(settings_->panel()));

    settings_->selectNoFormats();
    EXPECT_TRUE(status().startsWith("0 of 3 formats selected."));
    EXPECT_FALSE(settings_->primaryButton()->isEnabled());
    settings_->formatBoxes()[0]->click();  // CR3
    settings_->formatBoxes()[1]->click();  // JPEG
    EXPECT_TRUE(status().startsWith("2 of 3 formats selected."));
    ASSERT_TRUE(settings_->primaryButton()->isEnabled());
    workspace_->defaults["image/png"] = "velmor-select.desktop";  // from an earlier apply

    settings_->primaryButton()->click();
    ASSERT_NE(settings_->job(), nullptr);
    // PNG is switched off but still ours, so applying hands it back before the job's requests are
    // answered.
    EXPECT_EQ(workspace_->restored, (std::vector<std::string>{"image/png"}));
    // The entry lists every offered type, including the deselected PNG, while the requests cover
    // the selection only.
    EXPECT_EQ(installedTypes_, (std::vector<std::string>{"image/jpeg", "image/png", "image/x-canon-cr3", "image/x-dcraw"}));
    // The two are CR3 and JPEG; with PNG switched off, the general RAW type is not requested.
    EXPECT_EQ(status(), "Setting defaults: 0 of 2. Confirm any request from the desktop.");
    EXPECT_EQ(settings_->details()->toPlainText(), "CR3 \u2014 Canon CR3");
    EXPECT_EQ(settings_->cancelButton()->text(), "Stop");
    EXPECT_FALSE(settings_->primaryButton()->isEnabled());
    EXPECT_FALSE(settings_->allButton()->isVisibleTo(settings_->panel()));
    workspace_->answer();
    EXPECT_EQ(settings_->progress()->value(), 1);
    // Works without a pump because the JPEG request was sent from within the completion of the CR3
    // one.
    workspace_->answer(KWWorkspaceError{"Read-only file system"});
    EXPECT_EQ(status(), "Finished with some errors.\nVelmor Select is the default for 1 of 2 image types.");
    const QString details = settings_->details()->toPlainText();
    EXPECT_TRUE(details.contains("Application: " + QString::fromStdString(executable_)));
    EXPECT_TRUE(details.contains("Could not change:\nJPG \u2014 JPEG image (image/jpeg): Read-only file system"));
    // Both types were answered, so a failure alone must not be reported as unfinished work.
    EXPECT_FALSE(details.contains("not processed"));
    EXPECT_EQ(settings_->primaryButton()->text(), "Done");
    EXPECT_FALSE(settings_->cancelButton()->isVisibleTo(settings_->panel()));
    // The same button now closes the sheet, which drops both the panel and the job.
    settings_->primaryButton()->click();
    EXPECT_EQ(settings_->panel(), nullptr);
    EXPECT_EQ(settings_->job(), nullptr);
}

TEST_F(DefaultApplicationSheetTest, stoppingAndCancellingSayWhatWasNotProcessed) {
    offered_.push_back(type("image/gif", {"gif"}, {}, "GIF image"));
    settings_->presentForWindow(&window_);
    settings_->confirm();  // all four rows and the RAW type: five requests
    ASSERT_EQ(settings_->job()->types.size(), 5u);
    workspace_->answer();
    pump();
    workspace_->answer();
    pump();
    // The third of five is cancelled: two succeeded, and 5 - 3 = 2 were never processed.
    workspace_->answer(KWWorkspaceError{"cancelled", true});
    EXPECT_EQ(status(), "Stopped.\nVelmor Select is the default for 2 of 5 image types.");
    EXPECT_TRUE(settings_->details()->toPlainText().contains("2 types were not processed. Previous changes remain applied."));
    settings_->close();
    pump();

    // "Stop" while a request is out: it finishes, nothing more is asked.
    workspace_->defaults.clear();
    settings_->presentForWindow(&window_);
    EXPECT_TRUE(status().startsWith("4 of 4 formats selected."));  // every row selected again
    settings_->confirm();
    // While the job runs, cancelling asks it to stop and leaves the sheet open.
    settings_->cancel();
    EXPECT_EQ(status(), QString::fromUtf8("Stopping after the current desktop request\u2026"));
    EXPECT_FALSE(settings_->cancelButton()->isEnabled());
    workspace_->answer();
    EXPECT_TRUE(status().startsWith("Stopped."));
    EXPECT_EQ(workspace_->outstanding, 0);
}

TEST_F(DefaultApplicationSheetTest, aProgramThatCannotBeOfferedAndNoTypesAreRefused) {
    executable_ = "/nonexistent/velmor-select";
    // Builds a new settings object, because the existing one holds the old path.
    SetUp();
    settings_->presentForWindow(&window_);
    settings_->confirm();
    EXPECT_EQ(status(), "Open the built Velmor Select to set image defaults.");
    EXPECT_FALSE(settings_->primaryButton()->isEnabled());
    // The program is checked before anything is asked of the desktop.
    EXPECT_TRUE(workspace_->requests.empty());
    settings_->close();
    pump();

    // With no extension matching, no rows can be formed, even though the RAW type still resolves
    // by identifier.
    offered_.clear();
    settings_->presentForWindow(&window_);
    EXPECT_EQ(status(), "The shared MIME database's image type information is unavailable. "
                        "Reopen Velmor Select and try again.");
    EXPECT_FALSE(settings_->primaryButton()->isEnabled());
}

}  // namespace
