// The journalled rename store: execute and undo through hidden names, the refusals before
// anything moves, the automatic undo after a failed phase, the one retry, archiving, and a
// child killed at every file-changing system call of a rename and of its undo.

#include "fileops/KWRenameStore.h"

#include "cache/KWCopyStamp.h"
#include "fileops/KWJournalWriter.h"
#include "fileops_test_support.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "rename/KWRenamePlan.h"
#include "rename/KWRenameSettings.h"
#include "tests/core/kill_sweep.h"
#include "tests/support/syscall_trace.h"

#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <map>
#include <thread>

using fileops_test::exists;
using fileops_test::names_with_prefix;
using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;

namespace {

// A shoot of photos with sidecars and the plan that renames them all; `files` maps each
// old path to its new path, `bytes` each old path to its contents.
struct Shoot {
    explicit Shoot(int photos) : journal(journals / "Dorvik/rename-journal.json") {
        for (int i = 1; i <= photos; ++i) {
            char old[32], name[32];
            std::snprintf(old, sizeof old, "IMG_%04d", i);
            std::snprintf(name, sizeof name, "Wedding_%03d", i);
            for (const char* ending : {".JPG", ".XMP"}) {
                const std::string contents = std::string(ending) + " of photo " + std::to_string(i);
                const std::string from = folder.write(old + std::string(ending), contents);
                order.push_back(from);
                files[from] = folder / (name + std::string(ending));
                bytes[from] = contents;
            }
        }
    }

    KWRenamePlan plan() const {
        KWRenamePlan plan;
        for (const std::string& from : order) plan.moves.push_back({from, files.at(from), KWCopyStamp(from)});
        return plan;
    }

    // Every file exists exactly once, all under their old names or all under their new
    // ones, none hidden, each with its own bytes. Answers which (true: new names).
    bool checkWhole(const std::string& when) const {
        std::size_t renamed = 0, kept = 0;
        for (const std::string& from : order) {
            const bool atOld = exists(from), atNew = exists(files.at(from));
            EXPECT_NE(atOld, atNew) << when << ": " << from;
            EXPECT_EQ(read_file(atNew ? files.at(from) : from), bytes.at(from)) << when << ": " << from;
            (atNew ? renamed : kept) += 1;
        }
        EXPECT_TRUE(renamed == 0 || kept == 0) << when << ": " << renamed << " renamed, " << kept << " kept";
        EXPECT_EQ(names_with_prefix(folder.path(), ".dorvik").size(), 0u) << when << ": hidden files left";
        std::size_t listed = 0;
        for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder.path())) ++listed;
        EXPECT_EQ(listed, order.size() + others) << when;
        return renamed > 0;
    }

    TempFolder folder;
    TempFolder journals;
    std::string journal;
    std::vector<std::string> order;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> bytes;
    std::size_t others = 0;  // files of the folder outside the shoot
};

// Runs `body` in a traced child and calls `act` right after its `nth` exclusive rename
// returned; the child's answer comes back through `report`.
std::string traced(KWRenameStore& store, int nth, const std::function<void()>& act,
                   const std::function<std::optional<std::string>(KWRenameStore&)>& body, const std::string& report) {
    int seen = 0;
    kw_test::run_traced(
        [&] {
            std::ofstream(report) << body(store).value_or("none");
            return 0;
        },
        [&](long nr, bool entry, const __ptrace_syscall_info& info) {
            if (!entry && nr == SYS_renameat2 && info.exit.rval == 0 && ++seen == nth) act();
            (void)info;
            return false;
        });
    return read_file(report);
}

TEST(KWRenameStore, renamesThroughHiddenNamesKeepsTheJournalForUndoAndUndoes) {
    Shoot shoot(3);
    // Two names swapped: both go to hidden names before either takes its target.
    const std::string a = shoot.folder.write("A.JPG", "a"), b = shoot.folder.write("B.JPG", "b");
    shoot.others = 2;
    KWRenamePlan plan = shoot.plan();
    plan.moves.push_back({a, b, KWCopyStamp(a)});
    plan.moves.push_back({b, a, KWCopyStamp(b)});

    KWRenameStore store(shoot.journal);
    EXPECT_EQ(store.undo(), "No rename is available to undo.");
    ASSERT_EQ(store.execute(plan), std::nullopt);
    EXPECT_TRUE(shoot.checkWhole("renamed"));
    EXPECT_EQ(read_file(a), "b");
    EXPECT_EQ(read_file(b), "a");
    const json saved = json::parse(read_file(shoot.journal));
    EXPECT_EQ(saved["state"], "committed");
    EXPECT_FALSE(saved.contains("direction"));
    ASSERT_EQ(saved["entries"].size(), plan.moves.size());
    EXPECT_EQ(saved["entries"][0]["temp"].get<std::string>().rfind(shoot.folder / ".dorvik-rename-", 0), 0u);
    EXPECT_FALSE(store.interrupted());
    EXPECT_EQ(store.currentMapping()[shoot.order[0]], shoot.files.at(shoot.order[0]));

    // A committed journal survives a restart for Undo.
    KWRenameStore later(shoot.journal);
    ASSERT_EQ(later.undo(), std::nullopt);
    EXPECT_FALSE(shoot.checkWhole("undone"));
    EXPECT_EQ(read_file(a), "a");
    EXPECT_EQ(json::parse(read_file(shoot.journal))["state"], "undone");
    EXPECT_EQ(later.journal(), nullptr);
    EXPECT_EQ(KWRenameStore(shoot.journal).undo(), "No rename is available to undo.");
}

TEST(KWRenameStore, refusesBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::function<void(Shoot&, KWRenamePlan&)> change;
        std::function<std::string(const Shoot&)> message;
    } cases[] = {
        {"provisional", [](Shoot&, KWRenamePlan& p) { p.provisional = true; },
         [](const Shoot&) { return "A live preview cannot rename files. Finish adjusting the clock first."; }},
        {"planError", [](Shoot&, KWRenamePlan& p) { p.error = "No photos."; },
         [](const Shoot&) { return "No photos."; }},
        {"noMoves", [](Shoot&, KWRenamePlan& p) { p.moves.clear(); },
         [](const Shoot&) { return "There are no names to change."; }},
        {"sourceChanged", [](Shoot& s, KWRenamePlan&) { s.folder.write("IMG_0002.XMP", "edited sidecar"); },
         [](const Shoot& s) { return KWRenameError("A source changed. Refresh the preview.", s.order[3]); }},
        {"hardLinks",
         [](Shoot& s, KWRenamePlan& p) {
             ASSERT_EQ(::link(s.order[0].c_str(), (s.folder / "link.JPG").c_str()), 0);
             p = s.plan();  // the link raised the link count, not the identity
             p.moves.push_back({s.folder / "link.JPG", s.folder / "other.JPG", KWCopyStamp(s.order[0])});
         },
         [](const Shoot&) { return "The selection contains hard links to the same file. Rename them separately."; }},
        {"targetAppeared", [](Shoot& s, KWRenamePlan&) { s.folder.write("Wedding_002.XMP", "theirs"); },
         [](const Shoot& s) {
             return KWRenameError("A target appeared after the preview. Refresh the preview.",
                                  s.folder / "Wedding_002.XMP");
         }},
    };
    for (const Case& row : cases) {
        Shoot shoot(2);
        KWRenamePlan plan = shoot.plan();
        row.change(shoot, plan);
        KWRenameStore store(shoot.journal);
        EXPECT_EQ(store.execute(plan), row.message(shoot)) << row.name;
        EXPECT_FALSE(exists(shoot.journal)) << row.name << ": a refusal writes no journal";
        for (const std::string& from : shoot.order) EXPECT_TRUE(exists(from)) << row.name;
    }

    // An interrupted journal, and one that cannot be read, block new renames.
    Shoot shoot(1);
    std::ofstream(shoot.journal + ".tmp");
    ASSERT_TRUE(KWWriteJournal(shoot.journal,
                               {{"version", 1}, {"state", "prepared"}, {"direction", "rename"},
                                {"entries", json::array()}},
                               nullptr, nullptr));
    EXPECT_EQ(KWRenameStore(shoot.journal).execute(shoot.plan()),
              "Recover the interrupted rename before starting another.");
    std::ofstream(shoot.journal, std::ios::trunc);
    KWRenameStore unreadable(shoot.journal);
    const std::string invalid =
        "The rename recovery journal is invalid. Preserve it and contact support before another rename.";
    EXPECT_EQ(unreadable.loadError(), invalid);
    EXPECT_EQ(unreadable.execute(shoot.plan()), invalid);
    EXPECT_EQ(unreadable.undo(), invalid);
    EXPECT_TRUE(unreadable.interrupted());
    EXPECT_TRUE(exists(shoot.journal));
}

TEST(KWRenameStore, loadsOnlyJournalsItMayActOn) {
    const json entry = {{"source", "/S/IMG_1.JPG"}, {"target", "/S/W_1.JPG"}, {"temp", "/S/.dorvik-rename-X"},
                        {"identity", json::object()}};
    const auto with = [&](const char* key, json value) {
        json changed = entry;
        if (value.is_null())
            changed.erase(key);
        else
            changed[key] = std::move(value);
        return json{{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", {changed}}};
    };
    json wrongVersion = with("source", "/S/IMG_1.JPG");
    wrongVersion["version"] = 2;
    json wrongState = with("source", "/S/IMG_1.JPG");
    wrongState["state"] = "done";
    const struct {
        const char* name;
        json journal;
        bool valid;
    } cases[] = {
        {"whole", with("source", "/S/IMG_1.JPG"), true},
        {"previousSource", with("previousSource", "/Old/IMG_1.JPG"), true},
        {"wrongVersion", wrongVersion, false},
        {"wrongState", wrongState, false},
        {"relativeSource", with("source", "S/IMG_1.JPG"), false},
        {"targetElsewhere", with("target", "/T/W_1.JPG"), false},
        {"tempNotHidden", with("temp", "/S/W_1.tmp"), false},
        {"tempDeeper", with("temp", "/S/x/.dorvik-rename-X"), false},
        {"noIdentity", with("identity", nullptr), false},
        {"climbs", with("target", "/S/../W_1.JPG"), false},
        {"previousRelative", with("previousSource", "IMG_1.JPG"), false},
        {"notAnObject", json::array(), false},
    };
    for (const auto& row : cases) EXPECT_EQ(KWRenameJournalIsValid(row.journal), row.valid) << row.name;
}

// Journals written before the store kept them as one value (or by a later version with keys
// this one does not know) come back byte for byte when the store writes them again.
TEST(KWRenameStore, aJournalReadAndSavedAgainIsTheSameFile) {
    const json identity = {{"device", 2049}, {"inode", 77}, {"size", 5}};
    const json entry = {{"source", "/S/IMG_1.JPG"}, {"target", "/S/W_1.JPG"}, {"temp", "/S/.dorvik-rename-X"},
                        {"identity", identity}};
    json rebased = entry;
    rebased["previousSource"] = "/Old/IMG_1.JPG";
    json extended = entry;
    extended["note"] = {{"by", "a later version"}};
    const struct {
        const char* name;
        json journal;
    } cases[] = {
        {"prepared", {{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", {entry}}}},
        {"committed", {{"version", 1}, {"state", "committed"}, {"entries", {entry, entry}}}},
        {"undoAfterARetry", {{"version", 1}, {"state", "prepared"}, {"direction", "undo"}, {"entries", {rebased}}}},
        {"unknownKeys",
         {{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", {extended}}, {"app", "7"}}},
        {"directionNotAText", {{"version", 1}, {"state", "prepared"}, {"direction", 5}, {"entries", {entry}}}},
        {"noEntries", {{"version", 1}, {"state", "committed"}, {"entries", json::array()}}},
    };
    for (const auto& row : cases) {
        TempFolder journals;
        const std::string path = journals.path() + "/rename-journal.json";
        ASSERT_TRUE(KWWriteJournal(path, row.journal, nullptr, nullptr)) << row.name;
        const std::string before = read_file(path);
        KWRenameStore store(path);
        ASSERT_EQ(store.loadError(), std::nullopt) << row.name;
        EXPECT_EQ(store.journal(), row.journal) << row.name;
        const std::optional<KWRenameJournal> held = store.currentJournal();
        ASSERT_TRUE(held) << row.name;
        ASSERT_TRUE(store.save(*held, nullptr)) << row.name;
        EXPECT_EQ(read_file(path), before) << row.name;
    }

    const auto parsed = KWParseRenameJournal(cases[2].journal);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->state, KWRenameJournalState::prepared);
    EXPECT_EQ(parsed->direction, "undo");
    ASSERT_EQ(parsed->entries.size(), 1u);
    EXPECT_EQ(parsed->entries[0].previousSource, "/Old/IMG_1.JPG");
    EXPECT_EQ(parsed->entries[0].identity, identity);
    EXPECT_EQ(KWParseRenameJournal(json::array()).error().message, "Not a rename journal.");
}

// A direction that is not a text was read as one and threw; it is an older record that does
// not say what was interrupted.
TEST(KWRenameStore, aRetryOfAJournalWhoseDirectionIsNotATextIsRefusedWithItsText) {
    TempFolder journals;
    TempFolder shoot;
    const std::string path = journals.path() + "/rename-journal.json";
    const json journal = {{"version", 1}, {"state", "prepared"}, {"direction", 5},
                          {"entries",
                           {{{"source", shoot.path() + "/IMG_1.JPG"}, {"target", shoot.path() + "/W_1.JPG"},
                             {"temp", shoot.path() + "/.dorvik-rename-X"}, {"identity", json::object()}}}}};
    ASSERT_TRUE(KWWriteJournal(path, journal, nullptr, nullptr));
    KWRenameStore store(path);
    ASSERT_TRUE(store.interrupted());
    EXPECT_EQ(store.retryInFolder(shoot.path()),
              "This older record does not say whether renaming or Undo was interrupted. Velmor Select cannot safely "
              "choose the intended names. Check the original, temporary and intended names listed below yourself.");
}

// An editor rewrites a sidecar after the identity checks, just before its move: the sidecar
// stays untouched and the photo that had already moved goes back.
TEST(KWRenameStore, aSourceRewrittenDuringPhaseOneLeavesEveryFileUnderItsOldName) {
    TempFolder reports;
    Shoot shoot(2);
    KWRenameStore store(shoot.journal);
    const KWRenamePlan plan = shoot.plan();
    const std::string sidecar = shoot.order[1];
    const std::string answer = traced(
        store, 1, [&] { std::ofstream(sidecar, std::ios::app) << " edited"; },
        [&](KWRenameStore& s) { return s.execute(plan); }, reports / "report");
    EXPECT_EQ(answer, KWRenameError("The file changed since the preview. It was left untouched.", sidecar) +
                          "\nOriginal names restored.");
    shoot.bytes[sidecar] += " edited";
    EXPECT_FALSE(shoot.checkWhole("after the failed rename"));
    KWRenameStore later(shoot.journal);
    EXPECT_FALSE(later.interrupted());
    EXPECT_EQ(json::parse(read_file(shoot.journal))["state"], "undone");
}

// A file appears under a target between the phases: the exclusive rename refuses it, the
// intruder keeps its bytes and every photo goes back.
TEST(KWRenameStore, aTargetTakenDuringPhaseTwoIsNeverOverwritten) {
    TempFolder reports;
    Shoot shoot(2);
    KWRenameStore store(shoot.journal);
    const KWRenamePlan plan = shoot.plan();
    const std::string target = shoot.files.at(shoot.order[0]);
    const std::string answer = traced(
        store, static_cast<int>(plan.moves.size()), [&] { std::ofstream(target) << "theirs"; },
        [&](KWRenameStore& s) { return s.execute(plan); }, reports / "report");
    EXPECT_NE(answer.find("Could not rename (File exists). No file was overwritten."), std::string::npos) << answer;
    EXPECT_NE(answer.find("\nOriginal names restored."), std::string::npos) << answer;
    EXPECT_EQ(read_file(target), "theirs");
    ::unlink(target.c_str());
    EXPECT_FALSE(shoot.checkWhole("after the failed rename"));
}

// The one retry finishes an interrupted rename in the folder the user selects, also after
// the folder itself was renamed, and maps the old paths to the current ones.
TEST(KWRenameStore, theOneRetryFinishesInTheSelectedFolderAndArchivingForgets) {
    // Killed in phase 1: the first kill point after which a hidden name exists (the number
    // of system calls before it differs between builds).
    std::unique_ptr<Shoot> made;
    for (int limit = 1; limit < 200; ++limit) {
        made = std::make_unique<Shoot>(2);
        kill_sweep::run_until(limit, [&] {
            KWRenameStore store(made->journal);
            return store.execute(made->plan()) ? 1 : 0;
        });
        bool hidden = false;
        for (const auto& entry : std::filesystem::directory_iterator(made->folder.path()))
            hidden = hidden || entry.path().filename().string().rfind(".dorvik-rename-", 0) == 0;
        if (hidden) break;
    }
    Shoot& shoot = *made;
    const std::string moved = shoot.folder.path() + "-moved";
    ASSERT_EQ(::rename(shoot.folder.path().c_str(), moved.c_str()), 0);

    KWRenameStore store(shoot.journal);
    ASSERT_TRUE(store.interrupted());
    EXPECT_EQ(store.journal()["direction"], "rename");
    EXPECT_EQ(store.retryInFolder(moved + "/nothing"),
              "The selected folder cannot be read as a regular folder. Check the disk connection and the listed files "
              "yourself.");
    EXPECT_NE(store.retryInFolder(moved)->find("already been used"), std::string::npos);
    KWResetRecoveryRetry(store);
    store.setRunning(true);
    EXPECT_EQ(store.retryInFolder(moved), "Wait for the current file rename to finish.");
    EXPECT_EQ(store.stopRecovery(), "Wait for the current rename to finish.");
    store.setRunning(false);
    ASSERT_EQ(store.retryInFolder(moved), std::nullopt);
    EXPECT_FALSE(store.interrupted());
    EXPECT_FALSE(KWReadRecoveryRetry(store).used);
    const json mapping = store.currentMapping();
    EXPECT_EQ(mapping[shoot.order[0]], moved + "/Wedding_001.JPG");  // by its first source
    EXPECT_EQ(mapping[moved + "/IMG_0001.JPG"], moved + "/Wedding_001.JPG");
    ASSERT_EQ(::rename(moved.c_str(), shoot.folder.path().c_str()), 0);
    EXPECT_TRUE(shoot.checkWhole("after the retry"));

    // OK on an interrupted journal archives it; a committed one stays for Undo.
    EXPECT_EQ(store.stopRecovery(), std::nullopt);
    EXPECT_TRUE(exists(shoot.journal));
    json prepared = store.journal();
    prepared["state"] = "prepared";
    ASSERT_TRUE(store.save(prepared, nullptr));
    ASSERT_TRUE(store.interrupted());
    EXPECT_EQ(store.stopRecovery(), std::nullopt);
    EXPECT_FALSE(exists(shoot.journal));
    EXPECT_EQ(store.journal(), nullptr);
    EXPECT_EQ(names_with_prefix(shoot.journals / "Dorvik", "rename-journal.json.stopped-").size(), 1u);
}

// Every holder of paths hears of a rename on the main queue, whatever thread announced it.
TEST(KWRenameStore, renamedFilesAreAnnouncedOnTheMainQueue) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    std::vector<json> heard;
    auto token = kw::NotificationCenter::defaultCenter().addObserver(
        "KWFilesRenamed", nullptr, [&](const kw::Notification& n) { heard.push_back(n.userInfo); });
    Shoot shoot(1);
    KWRenameStore store(shoot.journal);
    ASSERT_EQ(store.execute(shoot.plan()), std::nullopt);
    std::thread([&] { KWPostFilesRenamed(store.currentMapping()); }).join();
    EXPECT_TRUE(heard.empty());
    main.pump();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["mapping"], (json{{shoot.order[0], shoot.files.at(shoot.order[0])},
                                          {shoot.order[1], shoot.files.at(shoot.order[1])}}));
}

// A child renames 30 photos with sidecars, and then undoes the rename, and is killed after
// each file-changing system call in turn: the journal at the next start, with its one
// retry when it is interrupted, always brings every file back under one of its two names.
TEST(KWRenameStore, aKillAtAnyPointOfARenameOrItsUndoIsRecovered) {
    for (const bool undoing : {false, true}) {
        int runs = 0;
        for (int limit = 1;; ++limit) {
            Shoot shoot(30);
            if (undoing) {
                ASSERT_EQ(KWRenameStore(shoot.journal).execute(shoot.plan()), std::nullopt);
            }
            const KWRenamePlan plan = shoot.plan();
            kill_sweep::Trace trace;
            const kill_sweep::Traced traced = kill_sweep::run_until(
                limit,
                [&] {
                    KWRenameStore store(shoot.journal);
                    return (undoing ? store.undo() : store.execute(plan)) ? 1 : 0;
                },
                {.trace = &trace});
            const std::string when = (undoing ? "undo killed after " : "rename killed after ") + std::to_string(limit);
            KWRenameStore store(shoot.journal);
            EXPECT_FALSE(store.loadError()) << when;
            if (store.interrupted()) {
                EXPECT_EQ(store.retryInFolder(shoot.folder.path()), std::nullopt) << when;
                // A finished undo retry leaves its "undone" journal for OK to archive.
                if (store.interrupted()) {
                    EXPECT_EQ(store.stopRecovery(), std::nullopt) << when;
                }
            }
            EXPECT_FALSE(store.interrupted()) << when;
            const bool renamed = shoot.checkWhole(when);
            ++runs;
            if (traced.finished) {
                EXPECT_EQ(traced.exit_code, 0) << when;
                kill_sweep::expect_durable(trace, {}, "rename-journal.json", when);
                EXPECT_EQ(renamed, !undoing) << when;
                break;
            }
            ASSERT_LT(limit, 400) << "never completed";
            if (::testing::Test::HasFailure()) return;
        }
        // Two journals, 60 moves in each of two phases and the folder flushes.
        EXPECT_GE(runs, 120);
    }
}

}  // namespace
