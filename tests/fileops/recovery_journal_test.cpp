/*
 * Checks how interrupted file work is recovered from the journals it leaves on disk. A journal is
 * loaded and judged by its store, may be retried once, and is finally archived under a ".stopped-"
 * name. The single retry is tracked by a marker file beside the journal, which has to be claimed
 * before a failure can be recorded in it and which goes away when recovery is reset or stopped.
 * The last test covers the shared list of stores, which finds its journals through XDG_DATA_HOME
 * and so needs a reset whenever that folder or its contents change.
 */
#include "fileops/KWRecoveryJournal.h"

#include "fileops/KWJournalWriter.h"
#include "fileops_test_support.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// Builds a one-entry rename journal that is well formed apart from what the caller passes. With
// "relative" as the folder its source becomes relative/IMG_1.CR3, so the paths alone make it
// unacceptable.
json rename_journal(const std::string& state, const std::string& folder = "/Shoots/Wedding") {
    return {{"version", 1},
            {"state", state},
            {"direction", "rename"},
            {"entries", json::array({{{"source", folder + "/IMG_1.CR3"},
                                      {"target", folder + "/Wedding_001.CR3"},
                                      {"temp", folder + "/.dorvik-rename-X"},
                                      {"identity", json::object()}}})}};
}

TEST(KWRecoveryRetry, theMarkerAllowsOneRetryAndKeepsItsRecord) {
    TempFolder dir;
    KWJournalFileStore store(KWRecoveryKind::fileRename, dir / "rename-journal.json");
    EXPECT_FALSE(KWReadRecoveryRetry(store).used);

    // No journal file exists in this test: claiming the retry needs only the folder, where it
    // creates the marker.
    EXPECT_TRUE(KWBeginRecoveryRetry(store).ok());
    EXPECT_EQ(read_file(dir / "rename-journal.json.retry-attempted"), "1\n");
    auto record = KWReadRecoveryRetry(store);
    // The marker's presence alone means the retry is used. The plain "1" holds no failure, so
    // there is no error to show.
    EXPECT_TRUE(record.used);
    EXPECT_FALSE(record.error);
    EXPECT_EQ(KWBeginRecoveryRetry(store).error().message,
              "The one retry has already been used. Please check the listed files yourself, then press OK to continue.");

    // Replaces the marker's contents and keeps the file, so the retry stays used while its reason
    // and folder can be shown later.
    KWRecordRecoveryRetryFailure(store, "A file changed.", "/Shoots/Wedding");
    EXPECT_EQ(read_file(dir / "rename-journal.json.retry-attempted"),
              "{\"error\":\"A file changed.\",\"folder\":\"/Shoots/Wedding\"}");
    record = KWReadRecoveryRetry(store);
    EXPECT_EQ(record.error.value_or(""), "A file changed.");
    EXPECT_EQ(record.folder.value_or(""), "/Shoots/Wedding");

    KWResetRecoveryRetry(store);
    EXPECT_FALSE(exists(dir / "rename-journal.json.retry-attempted"));
    // Without a marker a failure is not recorded: the marker exists only while the retry is used.
    KWRecordRecoveryRetryFailure(store, "x", "y");
    EXPECT_FALSE(exists(dir / "rename-journal.json.retry-attempted"));
    // With the marker removed by the reset, the retry can be claimed afresh.
    EXPECT_TRUE(KWBeginRecoveryRetry(store).ok());

    // A marker whose members are not both strings adds no previous-retry lines.
    dir.write("rename-journal.json.retry-attempted", "{\"error\": 1, \"folder\": \"/x\"}");
    record = KWReadRecoveryRetry(store);
    EXPECT_TRUE(record.used);
    EXPECT_FALSE(record.error);
}

TEST(KWRecoveryRetry, aMarkerThatCannotBeMadeIsReported) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "locked");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The marker belongs beside the journal, so a folder the child cannot write to makes the claim
    // itself fail. The base folder stays open for the child to pass through.
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    const std::string path = dir / "locked/rename-journal.json";
    const int code = kw_test::run_in_child(
        [&] {
            // Built inside the child, so that each file access of the store happens with the
            // child's rights.
            KWJournalFileStore store(KWRecoveryKind::fileRename, path);
            const kw::Status claimed = KWBeginRecoveryRetry(store);
            return !claimed && claimed.error().message == "Could not record the retry safely. No retry was started. "
                                                          "Please check the listed files yourself."
                       ? 0
                       : 1;
        },
        true);
    EXPECT_EQ(code, 0);
}

TEST(KWArchiveRecoveryJournal, renamesToAFreshArchiveEachTime) {
    TempFolder dir;
    const std::string path = dir / "originals-journal.json";
    // Both rounds archive the same journal name. If the second archive reused the first one's
    // name, only one would be left to count.
    for (int i = 0; i < 2; ++i) {
        dir.write("originals-journal.json", "{}");
        EXPECT_TRUE(KWArchiveRecoveryJournal(path).ok());
        EXPECT_FALSE(exists(path));
    }
    const auto archives = names_with_prefix(dir.path(), "originals-journal.json.stopped-");
    ASSERT_EQ(archives.size(), 2u);
    for (const auto& name : archives) EXPECT_TRUE(name.ends_with(".json")) << name;

    EXPECT_EQ(KWArchiveRecoveryJournal("relative.json").error().message,
              "The recovery journal path is invalid. Recovery has been kept.");
    // The loop has moved the journal away, so there is nothing at this path to open.
    EXPECT_EQ(KWArchiveRecoveryJournal(path).error().message,
              "Could not open the recovery journal for backup. Recovery has been kept.");
    // The link's target exists by the time of the call, so the refusal is about the link itself
    // and not about a missing file.
    std::filesystem::create_symlink(dir / "elsewhere.json", path);
    dir.write("elsewhere.json", "{}");
    EXPECT_EQ(KWArchiveRecoveryJournal(path).error().message,
              "Could not open the recovery journal for backup. Recovery has been kept.");
    // None of the three refusals added an archive.
    EXPECT_EQ(names_with_prefix(dir.path(), "originals-journal.json.stopped-").size(), 2u);
}

TEST(KWJournalPathsAreSafe, refusesRelativeClimbingOrBrokenPaths) {
    // Paths are judged at the top level, under "root" and in each entry. Whole path parts are
    // compared, so ".." is refused while "..a" and "b..jpg" pass. An entry's "name" has to be a
    // bare file name. The nul row gives its length, 11, because the text would otherwise end at
    // the zero byte after nine characters.
    struct Case {
        const char* name;
        json journal;
        bool safe;
    } cases[] = {
        {"plain", rename_journal("prepared"), true},
        {"relative", {{"entries", json::array({{{"source", "Shoots/a.jpg"}}})}}, false},
        {"dotDot", {{"root", {{"source", "/Shoots/../etc"}}}}, false},
        {"dot", {{"target", "/Shoots/./a.jpg"}}, false},
        {"nul", {{"temp", std::string("/Shoots/a\0b", 11)}}, false},
        {"notUtf8", {{"previousSource", std::string("/Shoots/\xff")}}, false},
        {"pathIsANumber", {{"source", 5}}, false},
        {"nameWithSlash", {{"entries", json::array({{{"name", "../a.jpg"}}})}}, false},
        {"plainName", {{"source", "/S"}, {"entries", json::array({{{"name", "a.jpg"}}})}}, true},
        {"dotsInsideNames", {{"source", "/Shoots/..a/b..jpg"}}, true},
    };
    for (const auto& row : cases) EXPECT_EQ(KWJournalPathsAreSafe(row.journal), row.safe) << row.name;
}

TEST(KWJournalFileStore, loadsJudgesAndArchivesJournals) {
    TempFolder dir;
    struct Case {
        const char* name;
        KWRecoveryKind kind;
        std::optional<std::string> contents;  // nullopt: no file
        // In these rows a journal that fails to load also counts as interrupted, so it is brought
        // to the user's attention and not passed over as if no work were pending.
        bool loadError;
        bool interrupted;
    } cases[] = {
        {"noFile", KWRecoveryKind::fileRename, std::nullopt, false, false},
        {"empty", KWRecoveryKind::fileRename, "", true, true},
        {"notJson", KWRecoveryKind::originalsMove, "{", true, true},
        {"unsafePaths", KWRecoveryKind::fileRename, rename_journal("prepared", "relative").dump(), true, true},
        {"prepared", KWRecoveryKind::fileRename, rename_journal("prepared").dump(), false, true},
        {"committedIsForUndo", KWRecoveryKind::fileRename, rename_journal("committed").dump(), false, false},
        {"undoneIsIgnored", KWRecoveryKind::fileRename, rename_journal("undone").dump(), false, false},
        {"folderRename", KWRecoveryKind::folderRename,
         json{{"root", {{"source", "/a"}, {"target", "/b"}, {"temp", "/t"}}}, {"children", json::array()}}.dump(), false,
         true},
        {"folderRenameWithoutRoot", KWRecoveryKind::folderRename, "{\"children\": []}", true, true},
    };
    for (const auto& row : cases) {
        const std::string path = dir / (std::string(row.name) + ".json");
        // The row with empty contents still writes a file. An empty journal is an error, while a
        // missing one is the normal state.
        if (row.contents) dir.write(std::string(row.name) + ".json", *row.contents);
        KWJournalFileStore store(row.kind, path);
        EXPECT_EQ(store.loadError().has_value(), row.loadError) << row.name;
        EXPECT_EQ(store.interrupted(), row.interrupted) << row.name;
        if (!row.interrupted) {
            // Stopping succeeds with nothing to do: no error text comes back, and a committed or
            // undone journal stays where it is.
            EXPECT_FALSE(store.stopRecovery()) << row.name;
            EXPECT_EQ(exists(path), row.contents.has_value()) << row.name << ": kept";
            continue;
        }
        if (row.loadError) {
            // A journal that cannot be trusted is never acted on: the retry only says so.
            auto answer = store.retryInFolder(dir.path());
            EXPECT_TRUE(answer && answer->find("cannot be read") != std::string::npos) << row.name;
        } else {
            // Claims the retry so that a marker exists, which lets the check after the stop show
            // that stopping removes it.
            ASSERT_TRUE(KWBeginRecoveryRetry(store).ok());
        }
        // Stopping works for unreadable journals too. They are renamed and not deleted, so the one
        // archive counted below still holds the contents.
        EXPECT_FALSE(store.stopRecovery()) << row.name;
        EXPECT_FALSE(store.interrupted()) << row.name;
        EXPECT_FALSE(exists(path)) << row.name;
        EXPECT_FALSE(KWReadRecoveryRetry(store).used) << row.name;
        EXPECT_EQ(names_with_prefix(dir.path(), std::string(row.name) + ".json.stopped-").size(), 1u) << row.name;
    }
}

TEST(KWRecoveryStores, listsTheInterruptedStoresInOrderFromTheJournalFolder) {
    TempFolder dir;
    // The old value is copied into a string, because the pointer from getenv may not survive the
    // setenv that follows.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto& stores = KWRecoveryStores::shared();
    // The stores are shared by the whole process and may have been used with another folder
    // before.
    stores.reset();
    EXPECT_EQ(KWRecoveryJournalFolder(), dir / "Dorvik");
    EXPECT_TRUE(stores.interrupted().empty());

    // Written in the opposite order to the one expected below, so the list cannot simply follow
    // the order in which the journals were made.
    ASSERT_TRUE(KWWriteJournal(dir / "Dorvik/rename-journal.json", rename_journal("prepared"), nullptr, nullptr));
    // This journal has no "state" at all; for an originals move, a readable journal that is still
    // there is enough to count as interrupted.
    ASSERT_TRUE(KWWriteJournal(dir / "Dorvik/originals-journal.json",
                               {{"source", "/S/Wedding"}, {"target", "/S/Wedding/Wedding Originals"},
                                {"entries", json::array({{{"name", "IMG_1.CR3"}}})}},
                               nullptr, nullptr));
    // Both files were written after the stores had already answered that nothing was interrupted,
    // so they have to look again.
    stores.reset();
    auto found = stores.interrupted();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->kind(), KWRecoveryKind::originalsMove);
    EXPECT_EQ(found[1]->kind(), KWRecoveryKind::fileRename);
    EXPECT_EQ(found[1]->path(), dir / "Dorvik/rename-journal.json");

    // Later users of the shared stores should not be given journals from a folder that is about to
    // disappear.
    stores.reset();
    if (old)
        ::setenv("XDG_DATA_HOME", old->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
