/*
 * Renames real folders in temporary directories and checks that photos, journals and stored paths
 * follow. KWPlanFolderRename() turns a root and a new name into a JSON plan, prepare() records it
 * in a journal, finish() moves the folders and complete() closes the journal. Opening a second
 * KWFolderRenameStore on the same journal path plays the next launch, which may retry or stop an
 * interrupted rename. The later tests break the sequence on purpose: by hand renames, by refused
 * system calls and by kills.
 */
#include "copying/KWCopyFamily.h"
#include "copying/KWCopyHistory.h"
#include "fileops/KWFolderMapping.h"
#include "fileops/KWFolderRename.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWWorkflow.h"
#include "tests/core/kill_sweep.h"
#include "tests/fileops/fileops_test_support.h"

#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using fileops_test::exists;
using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text can be read back by the
// next one.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A shoot with photos in the root, its Originals (holding a nested folder) and Export
// children, a plain subfolder that keeps its name and a file named like a child.
struct Tree {
    // Must stay the first member, because root and journal are built from it in declaration order.
    // The journal lies beside the root, not inside it, so renaming the root does not move it.
    TempFolder dir;
    std::string root = dir / "2024-05-01 Wedding";
    std::string journal = dir / "Dorvik/folder-rename-journal.json";
    std::map<std::string, std::string> files = {
        {"A.JPG", "root photo"},
        {"2024-05-01 Wedding Originals/A.CR3", "raw"},
        {"2024-05-01 Wedding Originals/nested/B.CR3", "nested raw"},
        {"2024-05-01 Wedding Export/A.jpg", "export"},
        {"Misc/C.jpg", "misc"},
    };
    Tree() {
        for (const auto& [name, text] : files) {
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            write(root + "/" + name, text);
        }
        write(root + "/2024-05-01 Wedding Selected", "a plain file named like a child");
    }
    // The names as they must be after the rename to `name`.
    std::string renamed(const std::string& relative, const std::string& name) const {
        // The space after the old name is part of the match: for "New", "2024-05-01 Wedding
        // Originals/A.CR3" becomes "New Originals/A.CR3", while "Misc/C.jpg" keeps its name and
        // only gets the new root.
        std::string path = relative;
        const std::string old = "2024-05-01 Wedding";
        if (path.rfind(old + " ", 0) == 0) path = name + path.substr(old.size());
        return dir / name + "/" + path;
    }
};

// A refused plan comes back as a null JSON value, with the reason in `message` if the caller
// passed one.
json plan(const Tree& tree, const std::string& name, bool children = true, std::string* message = nullptr) {
    std::string ignored;
    auto made = KWPlanFolderRename(tree.root, name, children, KWBuiltInWorkflowSuffixes(), message ? message : &ignored);
    return made ? *made : json();
}

TEST(KWPlanFolderRename, refusesBadNamesAndOccupiedTargets) {
    Tree tree;
    fs::create_directories(tree.dir / "Taken");
    // Blocks the name "New": the child "2024-05-01 Wedding Export" would have to become "New
    // Export", which is already there.
    fs::create_directories(tree.root + "/New Export");
    struct Case {
        std::string name;
        std::string message;
    } cases[] = {
        {"2024-05-01 Wedding", "Enter a new folder name."},
        {"a:b", "Choose a writable photo folder and a valid folder name."},
        {"a/b", "Choose a writable photo folder and a valid folder name."},
        {"", "Choose a writable photo folder and a valid folder name."},
        {"Taken", "A folder or file with the new name already exists."},
        {"New", "A child folder name is occupied or ambiguous: New Export"},
    };
    for (const auto& row : cases) {
        std::string message;
        EXPECT_TRUE(plan(tree, row.name, true, &message).is_null()) << row.name;
        EXPECT_EQ(message, row.message) << row.name;
    }
    const json made = plan(tree, "2024-05-02 Wedding");
    ASSERT_TRUE(made.is_object());
    EXPECT_EQ(made["children"].size(), 2u) << "Export and Originals; the plain file is ignored";
    // "planned" also covers workflow children that do not exist on disk, as Social here, while
    // "children" lists only the folders to move. Stored paths to such a folder can then still be
    // mapped.
    EXPECT_EQ(made["planned"]["2024-05-01 Wedding Social"], "2024-05-02 Wedding Social");
    EXPECT_TRUE(plan(tree, "2024-05-02 Wedding", false)["children"].empty());
}

TEST(KWFolderRenameStore, renamesChildrenThenTheRootAndMapsEveryPath) {
    Tree tree;
    KWFolderRenameStore store(tree.journal);
    ASSERT_EQ(store.prepare(plan(tree, "2024-05-02 Wedding")), std::nullopt);
    ASSERT_EQ(store.finish(), std::nullopt);
    // Taken while the journal is still open; after complete() a new store finds none.
    const json mapping = store.mapping();
    ASSERT_EQ(store.complete(), std::nullopt);
    EXPECT_TRUE(KWFolderRenameStore(tree.journal).journal().is_null());
    for (const auto& [name, text] : tree.files)
        EXPECT_EQ(read_file(tree.renamed(name, "2024-05-02 Wedding")), text) << name;
    const std::string now = tree.dir / "2024-05-02 Wedding";
    // The child has its own entry in the mapping, so both the root and the Originals component
    // change; "nested" below them keeps its name.
    EXPECT_EQ(KWRemapFolderPath(tree.root + "/2024-05-01 Wedding Originals/nested/B.CR3", mapping),
              now + "/2024-05-02 Wedding Originals/nested/B.CR3");
    EXPECT_EQ(KWRemapFolderPath(tree.root + "/Misc/C.jpg", mapping), now + "/Misc/C.jpg");
    EXPECT_EQ(KWRemapFolderPath(tree.root + "/2024-05-01 Wedding Social", mapping), now + "/2024-05-02 Wedding Social");
}

TEST(KWFolderRenameStore, invalidJournalsAreKeptAndRefused) {
    Tree tree;
    const json good = plan(tree, "New");
    json wrongVersion = good;
    wrongVersion["version"] = 2;
    json slashChild = good;
    // A child is recorded by its bare name inside the root, so a name with a slash makes the
    // journal invalid.
    slashChild["children"][0]["source"] = "a/b";
    json complete = good;
    complete["state"] = "complete";
    // The flag says whether loading must report an error. An invalid journal yields no usable
    // value yet still counts as interrupted, so it is not mistaken for a finished rename. A
    // complete one is valid but leaves nothing to recover.
    for (const auto& [journal, invalid] : std::vector<std::pair<json, bool>>{{wrongVersion, true}, {slashChild, true}, {complete, false}}) {
        ASSERT_TRUE(KWWriteJournal(tree.journal, journal, nullptr, nullptr));
        KWFolderRenameStore store(tree.journal);
        EXPECT_EQ(store.loadError().has_value(), invalid);
        EXPECT_TRUE(store.journal().is_null());
        EXPECT_EQ(store.interrupted(), invalid);
    }
}

// Journals written before the store kept them as one value (or by a later version with keys
// this one does not know) come back byte for byte when the store writes them again.
TEST(KWFolderRenameStore, aJournalReadAndSavedAgainIsTheSameFile) {
    const json identity = {{"device", 2049}, {"inode", 77}};
    const json root = {{"source", "/P/2024 Wedding"}, {"target", "/P/2024 Party"}, {"temp", "/P/.dorvik-folder-A"},
                       {"identity", identity}};
    const json child = {{"source", "2024 Wedding Export"}, {"target", "2024 Party Export"},
                        {"temp", ".dorvik-folder-B"}, {"identity", {{"device", 2049}, {"inode", 78}}}};
    const json planned = {{"2024 Wedding Export", "2024 Party Export"}, {"2024 Wedding Originals", "2024 Party Originals"}};
    // The root as it stands after its parent went from /P to /Q: the paths differ, the identity is
    // the same, and the old record goes along as "previousRoot".
    json moved = root;
    moved["source"] = "/Q/2024 Wedding";
    moved["target"] = "/Q/2024 Party";
    moved["temp"] = "/Q/.dorvik-folder-A";
    json extendedChild = child;
    extendedChild["note"] = {{"by", "a later version"}};
    const struct {
        const char* name;
        json journal;
    } cases[] = {
        {"prepared", {{"version", 1}, {"state", "prepared"}, {"root", root}, {"children", {child}}, {"planned", planned}}},
        {"noChildren",
         {{"version", 1}, {"state", "prepared"}, {"root", root}, {"children", json::array()}, {"planned", json::object()}}},
        {"afterARetry",
         {{"version", 1}, {"state", "prepared"}, {"root", moved}, {"previousRoot", root}, {"children", {child}},
          {"planned", planned}}},
        {"unknownKeys",
         {{"version", 1}, {"state", "prepared"}, {"root", root}, {"children", {extendedChild}}, {"planned", planned},
          {"app", "7"}}},
        {"complete", {{"version", 1}, {"state", "complete"}, {"root", root}, {"children", {child}}, {"planned", planned}}},
    };
    for (const auto& row : cases) {
        const auto parsed = KWParseFolderRenameJournal(row.journal);
        ASSERT_TRUE(parsed) << row.name;
        EXPECT_EQ(KWFolderRenameJournalJson(*parsed), row.journal) << row.name;
        // A store offers no journal for a completed rename, so there would be nothing to save
        // again.
        if (parsed->state != KWFolderJournalState::prepared) continue;
        TempFolder journals;
        const std::string path = journals / "folder-rename-journal.json";
        ASSERT_TRUE(KWWriteJournal(path, row.journal, nullptr, nullptr)) << row.name;
        const std::string before = read_file(path);
        KWFolderRenameStore store(path);
        ASSERT_EQ(store.loadError(), std::nullopt) << row.name;
        EXPECT_EQ(store.journal(), row.journal) << row.name;
        ASSERT_TRUE(store.currentJournal()) << row.name;
        ASSERT_EQ(store.save(*store.currentJournal()), std::nullopt) << row.name;
        EXPECT_EQ(read_file(path), before) << row.name;
    }

    // Picks the "afterARetry" row by position, so a row inserted before it would change what is
    // checked here.
    const auto parsed = KWParseFolderRenameJournal(cases[2].journal);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->root.source, "/Q/2024 Wedding");
    ASSERT_TRUE(parsed->previousRoot);
    EXPECT_EQ(parsed->previousRoot->identity, identity);
    ASSERT_EQ(parsed->children.size(), 1u);
    EXPECT_EQ(parsed->children[0].temp, ".dorvik-folder-B");
    EXPECT_EQ(parsed->planned.at("2024 Wedding Originals"), "2024 Party Originals");
    EXPECT_EQ(KWParseFolderRenameJournal(json::array()).error().message,
              "The folder rename recovery journal is invalid. Keep it for recovery.");
}

TEST(KWFolderRenameStore, retryFromAHandRenamedFolderAndRefusalOfACopy) {
    Tree tree;
    {
        // The store goes out of scope after prepare() alone, so the journal is on disk but no
        // folder has moved yet.
        KWFolderRenameStore store(tree.journal);
        ASSERT_EQ(store.prepare(plan(tree, "2024-05-02 Wedding")), std::nullopt);
    }
    const std::string third = tree.dir / "Third";
    // Renaming keeps the folder's device and inode, which the journal recorded, while the
    // recursive copy below gets an inode of its own. That is how the store tells them apart
    // although their contents are equal.
    fs::rename(tree.root, third);
    const std::string copy = tree.dir / "Copy";
    fs::copy(third, copy, fs::copy_options::recursive);
    KWFolderRenameStore store(tree.journal);
    EXPECT_EQ(store.retryInFolder(copy),
              "The selected folder is missing or is not the same folder recorded before the rename. A copy on another "
              "disk cannot be identified safely. Check the old and new folder locations yourself.");
    // Clears the record of the refused attempt, so the retry in the right folder starts like a
    // first one.
    KWResetRecoveryRetry(store);
    ASSERT_EQ(store.retryInFolder(third), std::nullopt);
    const json mapping = store.mapping();
    EXPECT_EQ(KWRemapFolderPath(tree.root + "/A.JPG", mapping), tree.dir / "2024-05-02 Wedding/A.JPG")
        << "the recorded path maps through the previous root";
    EXPECT_EQ(KWRemapFolderPath(third + "/A.JPG", mapping), tree.dir / "2024-05-02 Wedding/A.JPG");
    ASSERT_EQ(store.complete(), std::nullopt);
    EXPECT_TRUE(exists(tree.dir / "2024-05-02 Wedding/2024-05-02 Wedding Originals/nested/B.CR3"));
}

TEST(KWFolderRenameStore, completeRewritesACommittedFileRename) {
    Tree tree;
    const std::string renameJournal = tree.dir / "Dorvik/rename-journal.json";
    // A finished file rename whose journal still names paths in the old folder. complete() has to
    // carry it along, here from "2024-05-01 Wedding Originals/A.CR3" under the old root to "New
    // Originals/A.CR3" under the new one.
    ASSERT_TRUE(KWWriteJournal(renameJournal,
                               {{"state", "committed"},
                                {"entries", json::array({{{"source", tree.root + "/2024-05-01 Wedding Originals/X.CR3"},
                                                          {"target", tree.root + "/2024-05-01 Wedding Originals/A.CR3"}}})}},
                               nullptr, nullptr));
    KWFolderRenameStore store(tree.journal);
    ASSERT_EQ(store.prepare(plan(tree, "New")), std::nullopt);
    ASSERT_EQ(store.finish(), std::nullopt);
    ASSERT_EQ(store.complete(), std::nullopt);
    EXPECT_EQ(KWReadJournal(renameJournal).value["entries"][0]["target"], tree.dir / "New/New Originals/A.CR3");
}

#if defined(__x86_64__)
// A file system without exclusive renames answers EINVAL: the child's renameat2 calls are
// skipped and answered EINVAL by the tracer. The rename stops with the clear message, and
// no folder was moved or replaced.
TEST(KWFolderRenameStore, aFileSystemWithoutExclusiveRenamesIsRefusedClearly) {
    Tree tree;
    const json made = plan(tree, "New");
    // Empties the stdio buffers before the fork, so the child does not inherit a copy of unwritten
    // output.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        // The child gets here only once the parent has set its tracing options and resumed it from
        // the SIGSTOP. Its exit code is the result: 0 for the expected message, 1 for another
        // answer from finish(), 2 if prepare() failed.
        KWFolderRenameStore store(tree.journal);
        if (store.prepare(made)) ::_exit(2);
        ::_exit(store.finish() == std::optional<std::string>(KWFolderRenameUnsupportedMessage) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    // True between the entry stop and the exit stop of a call being replaced; both stops look
    // alike to waitpid().
    bool skipped = false;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        if (::waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
        // PTRACE_O_TRACESYSGOOD sets bit 0x80 on system call stops, which separates them from
        // other traps and signals.
        if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        user_regs_struct regs {};
        ::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        // On x86-64 orig_rax holds the call number and r8 the fifth argument, here the flags. Only
        // renames that must not replace anything are caught; other renames run normally.
        if (!skipped && regs.orig_rax == SYS_renameat2 && regs.r8 == RENAME_NOREPLACE) {
            regs.orig_rax = static_cast<unsigned long long>(-1);  // entry: run nothing
            ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            skipped = true;
        } else if (skipped) {
            // The kernel reports an error as a negative errno in rax, which the C library turns
            // into -1 and errno. Without this the child would see ENOSYS, the answer to call
            // number -1.
            regs.rax = static_cast<unsigned long long>(-EINVAL);  // exit: the file system's answer
            ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
            skipped = false;
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the refusal names the missing exclusive rename";
    for (const auto& [relative, text] : tree.files) EXPECT_EQ(read_file(tree.root + "/" + relative), text) << relative;
    EXPECT_TRUE(fileops_test::names_with_prefix(tree.root, ".dorvik-folder-").empty());
    EXPECT_FALSE(exists(tree.dir / "New"));
}
#endif

// The rename runs in a child killed after its N-th file-changing call, for every N; the
// next launch retries once from wherever the root is (or archives), and every photo is
// there once with its bytes, and the stored folders point at folders that exist.
TEST(KWFolderRenameStore, aKillAtAnyPointIsRecovered) {
    int runs = 0;
    // Each round starts from a fresh tree and lets the child get one call further, until it
    // finishes before the limit is reached.
    for (int limit = 1;; ++limit) {
        Tree tree;
        const json made = plan(tree, "2024-05-02 Wedding");
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit,
            [&] {
                KWFolderRenameStore store(tree.journal);
                // Each step returns an error message or nothing, so a set value means failure and
                // stops the chain.
                if (store.prepare(made) || store.finish() || store.complete()) return 1;
                return 0;
            },
            {.trace = &trace});
        KWFolderRenameStore relaunched(tree.journal);
        ASSERT_FALSE(relaunched.loadError()) << "after " << limit;
        json mapping = json::object();
        std::string name = "2024-05-01 Wedding";
        if (traced.finished) {
            EXPECT_EQ(traced.exit_code, 0);
            kill_sweep::expect_durable(trace, {}, "folder-rename-journal.json", "(the whole rename)");
            name = "2024-05-02 Wedding";
        } else if (relaunched.interrupted()) {
            const auto held = KWParseFolderRenameJournal(relaunched.journal());
            ASSERT_TRUE(held) << "after " << limit;
            // The kill can leave the root under a name other than the recorded source, so the
            // retry is aimed at the place where the folder is found now.
            const auto where = KWLocation(held->root, nullptr);
            ASSERT_TRUE(where) << "after " << limit;
            const auto message = relaunched.retryInFolder(*where);
            mapping = relaunched.mapping();
            EXPECT_EQ(message, std::nullopt) << "after " << limit;
            // If the retry or its completion fails, recovery is stopped instead, so the journal is
            // closed either way. The new name is expected only when the retry itself succeeded.
            if (message || relaunched.complete()) {
                ASSERT_EQ(relaunched.stopRecovery(), std::nullopt);
            }
            EXPECT_FALSE(relaunched.interrupted());
            if (!message) name = "2024-05-02 Wedding";
        } else if (exists(tree.dir / "2024-05-02 Wedding")) {
            name = "2024-05-02 Wedding";  // killed after "complete" was written
        }
        // Comparing two booleans for inequality means exactly one of the folders exists: neither
        // lost nor doubled.
        EXPECT_NE(exists(tree.dir / "2024-05-01 Wedding"), exists(tree.dir / "2024-05-02 Wedding")) << limit;
        for (const auto& [relative, text] : tree.files)
            EXPECT_EQ(read_file(tree.renamed(relative, name)), text) << relative << " after " << limit;
        // A root stuck under its hidden name would lie beside the visible folders. Children stuck
        // inside the root are caught by the reads above, since both of them hold files.
        std::vector<std::string> leftovers = fileops_test::names_with_prefix(tree.dir.path(), ".dorvik-folder-");
        EXPECT_TRUE(leftovers.empty()) << "after " << limit;
        if (mapping.empty() && name == "2024-05-02 Wedding") {
            // Finished before the kill: the mapping the rename announced.
            const std::string now = tree.dir / name;
            mapping = {{tree.root, now},
                       {tree.root + "/2024-05-01 Wedding Originals", now + "/2024-05-02 Wedding Originals"},
                       {tree.root + "/2024-05-01 Wedding Export", now + "/2024-05-02 Wedding Export"}};
        }
        // If the kill came before the journal was written, the mapping is empty and the stored
        // paths must still be valid unchanged.
        for (const std::string& stored : {tree.root, tree.root + "/2024-05-01 Wedding Originals/nested"})
            EXPECT_TRUE(fs::is_directory(KWRemapFolderPath(stored, mapping))) << stored << " after " << limit;
        // A copy record of the root photo in the Export child follows as the application's
        // holders apply the mapping: files by exact lookup, the copy folder by its folder.
        std::vector<json> records = {{{"source", tree.root + "/A.JPG"},
                                      {"target", tree.root + "/2024-05-01 Wedding Export/A.jpg"},
                                      {"destination", tree.root + "/2024-05-01 Wedding Export"},
                                      {"stamp", json::object()}}};
        json files = json::object();
        KWCollectMapped(json(records), mapping, files);
        std::map<std::string, std::string> exact;
        // Turns the collected object into a plain lookup table: after a rename, the old root's
        // "A.JPG" leads to "A.JPG" under the new root.
        for (const auto& [from, to] : files.items()) exact[from] = to.get<std::string>();
        records = KWRemapCopyRecordFolders(KWRemapCopyRecords(records, exact),
                                           [&](const std::string& folder) { return KWRemapFolderPath(folder, mapping); });
        for (const auto& path : KWCopyRecordSources(records[0])) EXPECT_TRUE(exists(path)) << path << " after " << limit;
        EXPECT_TRUE(exists(records[0]["target"].get<std::string>())) << "after " << limit;
        EXPECT_TRUE(fs::is_directory(records[0]["destination"].get<std::string>())) << "after " << limit;
        ++runs;
        if (traced.finished) break;
        // Ends the sweep if the child never finishes, since the loop has no other bound.
        ASSERT_LT(limit, 200) << "the rename never completed";
    }
    // A sweep that never killed the child would finish in its first round and pass every check
    // above, so a minimum number of rounds is required.
    EXPECT_GE(runs, 8);
}

}  // namespace
