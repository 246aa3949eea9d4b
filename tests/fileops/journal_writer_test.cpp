// The durable journal writer: whole journals only, the record-then-flush order, and a child
// killed at every file-changing system call while it replaces a journal never leaves a torn,
// empty or missing journal behind.

#include "fileops/KWJournalWriter.h"

#include "fileops_test_support.h"
#include "tests/core/kill_sweep.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>

#include <filesystem>

using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// Builds 40 entries that depend on the generation alone, so comparing a file with journal(1) and
// journal(2) tells which one is on disk. Generation 1 gives targets Wedding_100 to Wedding_139 and
// state "prepared"; 2 gives Wedding_200 to Wedding_239 and "committed". The inodes start at 2^63,
// too big for a signed 64-bit integer, and a double has steps of 2048 there, so it could not tell
// the 40 apart.
json journal(int generation) {
    json entries = json::array();
    for (int i = 0; i < 40; ++i)
        entries.push_back({{"source", "/Shoots/Wedding/IMG_" + std::to_string(i) + ".CR3"},
                           {"target", "/Shoots/Wedding/Wedding_" + std::to_string(generation * 100 + i) + ".CR3"},
                           {"identity", {{"inode", (1ull << 63) + static_cast<unsigned>(i)}, {"size", 1}}}});
    return {{"version", 1}, {"state", generation == 1 ? "prepared" : "committed"}, {"entries", entries}};
}

TEST(KWWriteJournal, writesAPrettyPrivateJournalAndRecordsItBeforeTheFlush) {
    TempFolder dir;
    const std::string path = dir / "Dorvik/deeper/rename-journal.json";
    std::vector<json> recorded;
    std::string message = "untouched";
    // The message starts with a known text to show that a successful write leaves it alone.
    ASSERT_TRUE(KWWriteJournal(path, journal(1), [&](const json& j) { recorded.push_back(j); }, &message));
    EXPECT_EQ(message, "untouched");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], journal(1));

    const std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(json::parse(text), journal(1));  // huge inodes come back exact
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Neither parent folder existed before; the writer made them, and the outer one must be closed
    // to other users.
    ASSERT_EQ(::stat((dir / "Dorvik").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(KWWriteJournal(path, journal(2), nullptr, nullptr));
    EXPECT_EQ(json::parse(read_file(path)), journal(2));
    // The trailing dot in the prefix leaves out the journal itself and matches longer names beside
    // it, such as a temporary left behind.
    EXPECT_EQ(fileops_test::names_with_prefix(dir / "Dorvik/deeper", "rename-journal.json.").size(), 0u);
}

TEST(KWWriteJournal, failuresBeforePublishingKeepTheOldJournalAndRecordNothing) {
    TempFolder dir;
    const std::string path = dir / "journal.json";
    ASSERT_TRUE(KWWriteJournal(path, journal(1), nullptr, nullptr));
    // One flag serves the three failing calls below and is checked once after them.
    bool recorded = false;
    std::string message;

    // Text that is not UTF-8 cannot be encoded.
    EXPECT_FALSE(KWWriteJournal(path, json{{"source", std::string("\xff\xfe")}}, [&](const json&) { recorded = true; },
                                &message));
    EXPECT_FALSE(message.empty());
    // The folder is a file.
    dir.write("file", "x");
    message.clear();
    EXPECT_FALSE(KWWriteJournal(dir / "file/journal.json", journal(2), [&](const json&) { recorded = true; }, &message));
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
    // A relative path.
    EXPECT_FALSE(KWWriteJournal("journal.json", journal(2), [&](const json&) { recorded = true; }, &message));
    EXPECT_FALSE(recorded);
    EXPECT_EQ(json::parse(read_file(path)), journal(1));

    // A folder the writer may not change (as uid 65534, since root may write anywhere).
    std::filesystem::create_directory(dir / "locked");
    ASSERT_TRUE(KWWriteJournal(dir / "locked/journal.json", journal(1), nullptr, nullptr));
    // Other users may enter both folders but not write there, so the child fails for want of write
    // permission, not because it cannot reach the path.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0);
    const std::string locked = dir / "locked/journal.json";
    // The child reports through its exit code: 1 if the write succeeded, 2 if the callback ran
    // before the failure, 3 if the message lacks the expected reason, 0 if all went as expected.
    const int code = kw_test::run_in_child(
        [&] {
            bool called = false;
            std::string text;
            if (KWWriteJournal(locked, journal(2), [&](const json&) { called = true; }, &text)) return 1;
            if (called) return 2;
            return text.find("Permission denied") != std::string::npos ? 0 : 3;
        },
        true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(json::parse(read_file(locked)), journal(1));
}

TEST(KWReadJournal, tellsMissingFromUnreadableContents) {
    TempFolder dir;
    dir.write("empty.json", "");
    dir.write("broken.json", "{\"version\": 1,");
    dir.write("good.json", "{\"version\": 1}");
    std::filesystem::create_symlink(dir / "good.json", dir / "link.json");
    std::filesystem::create_directory(dir / "folder.json");
    // Both fields matter: of these names readable is false for the missing one alone, while a null
    // value with readable true means that something is there but yields no journal. The link lands
    // in that group although it leads to good JSON.
    struct Case {
        const char* name;
        bool readable;
        json value;
    } cases[] = {
        {"missing.json", false, nullptr}, {"empty.json", true, nullptr},   {"broken.json", true, nullptr},
        {"good.json", true, {{"version", 1}}}, {"link.json", true, nullptr}, {"folder.json", true, nullptr},
    };
    for (const auto& row : cases) {
        const KWJournalFile file = KWReadJournal(dir / row.name);
        EXPECT_EQ(file.readable, row.readable) << row.name;
        EXPECT_EQ(file.value, row.value) << row.name;
    }
}

// The child replaces journal 1 with journal 2, and is killed right after each of its
// file-changing system calls in turn until it completes.
TEST(KWWriteJournal, aKillAtAnyPointLeavesTheOldOrTheNewJournalWhole) {
    int runs = 0;
    // There is no end condition: the loop leaves by the break once a run completes, or by the
    // failed assertion at 200.
    for (int limit = 1;; ++limit) {
        // A fresh folder for each limit keeps the leftovers of one killed run out of the next.
        TempFolder dir;
        const std::string path = dir / "Dorvik/rename-journal.json";
        ASSERT_TRUE(KWWriteJournal(path, journal(1), nullptr, nullptr));
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit, [&] { return KWWriteJournal(path, journal(2), nullptr, nullptr) ? 0 : 1; }, {.trace = &trace});
        const std::string text = read_file(path);
        // With exceptions off, torn or empty text comes back as a discarded value, so the
        // assertion below can name the limit.
        const json found = json::parse(text, nullptr, false);
        ASSERT_FALSE(found.is_discarded()) << "torn journal after " << limit << " calls: " << text.size() << " bytes";
        EXPECT_TRUE(found == journal(1) || found == journal(2)) << "after " << limit << " calls";
        ++runs;
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0);
            EXPECT_EQ(found, journal(2));
            kill_sweep::expect_durable(trace, {}, "rename-journal.json", "(the whole write)");
            break;
        }
        ASSERT_LT(limit, 200) << "the writer never completed";
    }
    // Folder, temporary, write, flushes, rename, reopen: the sweep stopped at each of them.
    EXPECT_GE(runs, 5);
}

}  // namespace
