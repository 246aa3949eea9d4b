// Journals that a crash, a full disk or another program left damaged: every store must load
// them at once, without crashing or blocking, report them as unreadable and set them aside
// on OK, so that the launch goes on.

#include "fileops/KWFolderRename.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "fileops_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// `depth` nested arrays as the value of an extra member of an otherwise plausible journal.
std::string nested_journal(const std::string& head, std::size_t depth) {
    // Cutting the last character removes the head's closing brace, so the new member joins the
    // same object. The head must be compact and hold at least one member, because a comma follows
    // directly. With head {"a":1} and depth 2 the result is {"a":1,"extra":[[]]}.
    std::string text = head.substr(0, head.size() - 1) + ",\"extra\":";
    text.append(depth, '[');
    text.append(depth, ']');
    return text + "}";
}

// dump() without an indent ends the text in the closing brace, which nested_journal relies on. The
// marker test also parses this text back as its sound journal.
std::string rename_head() {
    return json{{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", json::array()}}.dump();
}

std::string originals_head() {
    return json{{"version", 1},
                {"state", "prepared"},
                {"source", "/Shoots/Wedding"},
                {"target", "/Shoots/Wedding/Wedding Originals"},
                {"sourceIdentity", {{"device", 1}, {"inode", 2}}},
                {"targetIdentity", {{"device", 1}, {"inode", 3}}},
                {"entries", json::array()}}
        .dump();
}

std::string folder_rename_head() {
    // Each inner pair starts with a string, so the library builds an object from the braces and
    // not an array of arrays.
    json entry = {{"source", "/Shoots/Wedding"},
                  {"target", "/Shoots/Party"},
                  {"temp", "/Shoots/.dorvik-folder-1"},
                  {"identity", {{"device", 1}, {"inode", 2}}}};
    return json{{"version", 1}, {"state", "prepared"}, {"root", entry}, {"children", json::array()},
                {"planned", json::object()}}
        .dump();
}

using StoreFactory = std::function<std::shared_ptr<KWRecoveryJournalStore>(const std::string&)>;

// The name only labels failures and the file is the journal's name inside the test folder. The
// head is used by the nestedDeep damage alone, since a fifo and a sparse file carry no text.
struct StoreRow {
    const char* name;
    const char* file;
    StoreFactory make;
    std::string head;
};

std::vector<StoreRow> store_rows() {
    return {
        {"fileRename", KWRenameJournalName, [](const std::string& p) { return std::make_shared<KWRenameStore>(p); },
         rename_head()},
        {"originalsMove", KWOriginalsJournalName,
         [](const std::string& p) { return std::make_shared<KWOriginalsMove>(p); }, originals_head()},
        {"folderRename", KWFolderRenameJournalName,
         [](const std::string& p) { return std::make_shared<KWFolderRenameStore>(p); }, folder_rename_head()},
    };
}

// Runs `body` in a child that is stopped after 20 s: a store that blocks on its journal
// fails the test instead of hanging the suite.
int within_time(const std::function<int()>& body) {
    // Output still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(20);
        const int code = body();
        // _exit skips the stdio flush and the destructors, so output is flushed by hand and the
        // parent's temporary folder is not removed by the child.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    // Exit codes run from 0 to 255, so -1 cannot be mistaken for an answer of the body.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    // A signal becomes 128 plus its number, as in a shell: SIGALRM (14) gives 142, SIGSEGV (11)
    // gives 139.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Each kind strikes at another moment of loading: a fifo without a writer can hold up the open, an
// oversized file the read, and deep nesting the parser's stack.
enum class Damage { nestedDeep, fifo, oversized };

// The ASSERT macros need a function returning void, and a failure leaves only this function, not
// the test that called it.
void damage(const TempFolder& dir, const StoreRow& row, Damage kind) {
    const std::string path = dir / row.file;
    switch (kind) {
    case Damage::nestedDeep: dir.write(row.file, nested_journal(row.head, 100000)); break;
    case Damage::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Damage::oversized: {
        // A sparse file: its size is past the bound without the test writing 64 MiB.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(KWLargestJournalBytes) + 1), 0);
        ::close(fd);
        break;
    }
    }
}

const char* damage_name(Damage kind) {
    switch (kind) {
    case Damage::nestedDeep: return "nestedDeep";
    case Damage::fifo: return "fifo";
    case Damage::oversized: return "oversized";
    }
    // Only a value outside the enumerators gets here. With no default case, a compiler can warn
    // when a new kind is not named.
    return "";
}

TEST(DamagedJournal, everyStoreLoadsItAsUnreadableAndSetsItAsideOnOK) {
    for (const StoreRow& row : store_rows()) {
        for (Damage kind : {Damage::nestedDeep, Damage::fifo, Damage::oversized}) {
            TempFolder dir;
            damage(dir, row, kind);
            const std::string path = dir / row.file;
            // The body runs in a forked child, so only its exit code and its changes on disk reach
            // the parent. Codes 2 to 6 tell which check failed.
            const int code = within_time([&] {
                auto store = row.make(path);
                if (!store->loadError()) return 2;
                // An unreadable journal still counts as an interruption although its content is
                // null.
                if (!store->interrupted()) return 3;
                if (!store->journal().is_null()) return 4;
                // An empty optional means success, so a value here is the error that kept the
                // journal from being set aside.
                if (store->stopRecovery()) return 5;
                if (store->interrupted()) return 6;
                return 0;
            });
            EXPECT_EQ(code, 0) << row.name << " " << damage_name(kind) << " (142: blocked, 139: crashed)";
            EXPECT_FALSE(exists(path)) << row.name << " " << damage_name(kind);
            // Exactly one renamed entry must remain: the damaged journal is kept under a new name,
            // not deleted.
            EXPECT_EQ(names_with_prefix(dir.path(), std::string(row.file) + ".stopped-").size(), 1u)
                << row.name << " " << damage_name(kind);
        }
    }
}

TEST(DamagedJournal, aDamagedRetryMarkerCountsAsUsedWithoutBlockingOrCrashing) {
    for (Damage kind : {Damage::nestedDeep, Damage::fifo}) {
        TempFolder dir;
        const std::string journal = dir / KWRenameJournalName;
        // The journal itself is sound, so the damaged marker beside it is the only thing that can
        // spoil the reading.
        ASSERT_TRUE(KWWriteJournal(journal, json::parse(rename_head()), nullptr, nullptr));
        const std::string marker = journal + ".retry-attempted";
        if (kind == Damage::fifo)
            ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
        else
            dir.write(std::string(KWRenameJournalName) + ".retry-attempted",
                      nested_journal("{\"error\":\"x\",\"folder\":\"/y\"}", 100000));
        const int code = within_time([&] {
            KWRenameStore store(journal);
            const KWRecoveryRetryRecord record = KWReadRecoveryRetry(store);
            // The nested marker does hold an error member, "x", yet no error may be taken from it:
            // the retry counts as used and the record's error stays empty.
            return record.used && !record.error ? 0 : 2;
        });
        EXPECT_EQ(code, 0) << damage_name(kind);
    }
}

TEST(DamagedJournal, theWriterRefusesAJournalTheReaderWouldSetAside) {
    TempFolder dir;
    json deep = json::array();
    // json::array makes the wrapping explicit. The result is 201 levels deep but only some 400
    // bytes long, so the writer must refuse it for its nesting, even though the message speaks of
    // size.
    for (int i = 0; i < 200; ++i) deep = json::array({deep});
    bool recorded = false;
    std::string message;
    EXPECT_FALSE(KWWriteJournal(dir / "journal.json", {{"version", 1}, {"extra", deep}},
                                [&](const json&) { recorded = true; }, &message));
    EXPECT_EQ(message, KWJournalTooLargeMessage);
    // The callback must not run for a refused journal, or the caller would take as recorded what
    // never reached the disk.
    EXPECT_FALSE(recorded);
    EXPECT_FALSE(exists(dir / "journal.json"));
}

}  // namespace
