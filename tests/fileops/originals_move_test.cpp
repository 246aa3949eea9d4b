/*
 * Checks the move of a shoot's photos into an Originals folder inside that shoot, on real files in
 * temporary folders. Most tests take a store through prepareFolder, finish and complete in that
 * order: the first writes the journal, the second moves the files, and after the third nothing is
 * pending. An interruption is played by dropping the store after prepareFolder, renaming one file
 * by hand and opening a second store on the same journal path, so that the disk is all the two
 * share. The second store then goes through retryInFolder and complete, or archives the journal
 * with stopRecovery. The last test does the same with a child process that is really killed, and
 * also follows the marks and copy records that point at the moved files.
 */
#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "copying/KWCopyHistory.h"
#include "marks/KWSelectionMarks.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWWorkflow.h"
#include "tests/core/kill_sweep.h"
#include "tests/fileops/fileops_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

namespace {

using fileops_test::exists;
using fileops_test::read_file;
using fileops_test::TempFolder;
using nlohmann::json;

// Creates or empties the file, but does not create its folder, and a failed open goes unnoticed.
// Callers therefore make the parent folder first.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A shoot of two RAW+JPEG pairs, one with a sidecar, one lone JPEG and a note that stays.
struct Shoot {
    // The members are initialised in this order, and the paths below are built from the ones above
    // them, so dir has to stay first and folder before originals.
    TempFolder dir;
    std::string folder = dir / "2024-05-01 Wedding";
    std::string originals = folder + "/2024-05-01 Wedding Originals";
    // The journal lies beside the shoot, not in it, so it keeps its path when a test renames the
    // shoot folder.
    std::string journal = dir / "Dorvik/originals-journal.json";
    // These six files are the ones that have to move. notes.txt is left out on purpose, because it
    // must stay in the shoot.
    std::map<std::string, std::string> contents = {
        {"IMG_0001.CR3", "raw one"}, {"IMG_0001.JPG", "jpeg one"}, {"IMG_0001.xmp", "<x:xmpmeta/>"},
        {"IMG_0002.CR3", "raw two"}, {"IMG_0002.JPG", "jpeg two"}, {"IMG_0003.jpg", "lone jpeg"},
    };
    Shoot() {
        std::filesystem::create_directories(folder);
        for (const auto& [name, text] : contents) write(folder + "/" + name, text);
        write(folder + "/notes.txt", "not a photo");
    }
    // Each photo exists exactly once, in the shoot or in Originals, with its bytes.
    void expectEveryPhotoOnce(const std::string& shoot, const std::string& where) const {
        // The shoot's path is a parameter because a test may have renamed the folder; the
        // Originals folder inside it keeps the name it was given at the start.
        const std::string inOriginals = shoot + "/" + KWLastPathComponent(originals);
        for (const auto& [name, text] : contents) {
            const bool here = exists(shoot + "/" + name);
            const bool there = exists(inOriginals + "/" + name);
            // Unequal flags catch both faults at once: a photo in neither place is lost, and one
            // in both places is doubled.
            EXPECT_NE(here, there) << name << " " << where;
            EXPECT_EQ(read_file((here ? shoot : inOriginals) + "/" + name), text) << name << " " << where;
        }
        EXPECT_EQ(read_file(shoot + "/notes.txt"), "not a photo") << where;
    }
};

TEST(KWOriginalsMove, movesPhotosAndSidecarsAndMapsThem) {
    Shoot shoot;
    KWOriginalsMove store(shoot.journal);
    ASSERT_EQ(store.prepareFolder(shoot.folder, shoot.originals), std::nullopt);
    EXPECT_TRUE(store.interrupted()) << "a prepared journal counts as interrupted until complete";
    // A second store opened on the same path reads the file, which shows that all six entries are
    // on disk before finish moves anything.
    EXPECT_EQ(KWOriginalsMove(shoot.journal).journal()["entries"].size(), 6u);
    ASSERT_EQ(store.finish(), std::nullopt);
    // The mapping is taken between finish and complete, since complete leaves the store with a
    // null journal.
    const json mapping = store.mapping();
    EXPECT_EQ(mapping.size(), 6u);
    EXPECT_EQ(mapping[shoot.folder + "/IMG_0001.xmp"], shoot.originals + "/IMG_0001.xmp");
    ASSERT_EQ(store.complete(), std::nullopt);
    EXPECT_TRUE(store.journal().is_null());
    EXPECT_TRUE(KWOriginalsMove(shoot.journal).journal().is_null()) << "a complete journal is nothing pending";
    shoot.expectEveryPhotoOnce(shoot.folder, "after the move");
    EXPECT_TRUE(exists(shoot.originals + "/IMG_0002.JPG"));
    EXPECT_TRUE(exists(shoot.folder + "/notes.txt"));
}

TEST(KWOriginalsMove, refusesBeforeAnythingMoves) {
    struct Case {
        const char* what;
        // The shoot is passed as non-const because a case may change the fixture itself: the last
        // one points originals outside the shoot folder.
        std::function<void(Shoot&)> setUp;
        std::string message;
    } cases[] = {
        {"a taken name", [](Shoot& s) { std::filesystem::create_directories(s.originals); write(s.originals + "/IMG_0002.JPG", "x"); },
         "Originals already contains this name. No files were moved: IMG_0002.JPG"},
        {"a busy cache", [](Shoot& s) { write(s.folder + "/.dorvik-cache-journal", "busy"); },
         "Finish cache operations before moving Originals."},
        {"a wrong destination", [](Shoot& s) { s.originals = s.dir / "elsewhere"; }, "Invalid Originals destination."},
    };
    for (const auto& row : cases) {
        Shoot shoot;
        row.setUp(shoot);
        KWOriginalsMove store(shoot.journal);
        EXPECT_EQ(store.prepareFolder(shoot.folder, shoot.originals), row.message) << row.what;
        // With no journal on disk, a refused move leaves nothing for a later start to recover.
        EXPECT_FALSE(exists(shoot.journal)) << row.what;
        EXPECT_TRUE(exists(shoot.folder + "/IMG_0001.CR3")) << row.what;
    }
    Shoot empty;
    // The same file name with text in it was refused as busy above; at zero length it does not
    // block the move.
    write(empty.folder + "/.dorvik-cache-journal", "");
    write(empty.folder + "/.dorvik-cache", "db");
    KWOriginalsMove store(empty.journal);
    EXPECT_EQ(store.prepareFolder(empty.folder, empty.originals), std::nullopt) << "an empty cache journal is no obstacle";
    EXPECT_EQ(store.journal()["entries"].back()["name"], ".dorvik-cache") << "the cache moves last";
}

// Hidden temporaries are no photos and no reason to refuse: a killed paste's partial file
// is taken away, one still being written stays where it is, and the photos move.
TEST(KWOriginalsMove, leftoversOfKilledPastesAreRemovedAndNoObstacle) {
    Shoot shoot;
    // The process number in the name decides what happens: these two carry the number of a process
    // that has ended, while the live one carries this test's own number and so belongs to a
    // running process.
    const std::string stale = shoot.folder + "/" + fileops_test::transfer_partial_name(fileops_test::dead_pid());
    const std::string killedImport = shoot.folder + "/.dorvik-" + std::to_string(fileops_test::dead_pid()) + "-7.partial";
    const std::string live = shoot.folder + "/" + fileops_test::transfer_partial_name(::getpid());
    for (const auto& path : {stale, killedImport, live}) write(path, std::string(4096, 'p'));
    KWOriginalsMove store(shoot.journal);
    ASSERT_EQ(store.prepareFolder(shoot.folder, shoot.originals), std::nullopt);
    // The leftovers are already gone here, before finish, so it is prepareFolder that removes
    // them.
    EXPECT_FALSE(exists(stale));
    EXPECT_FALSE(exists(killedImport));
    EXPECT_TRUE(exists(live));
    ASSERT_EQ(store.finish(), std::nullopt);
    ASSERT_EQ(store.complete(), std::nullopt);
    shoot.expectEveryPhotoOnce(shoot.folder, "after the move");
    EXPECT_TRUE(exists(live)) << "a temporary is never moved";
}

// When something does stand in the way, the refusal says what it is.
TEST(KWOriginalsMove, aRefusalNamesWhatWasFound) {
    struct Case {
        const char* what;
        // Each setup adds one obstacle to an otherwise movable shoot, so the message can only be
        // about that obstacle.
        std::function<void(Shoot&)> setUp;
        std::string message;
    } cases[] = {
        {"a link named like a photo",
         [](Shoot& s) { std::filesystem::create_symlink("/etc/hostname", s.folder + "/IMG_0100.JPG"); },
         "This folder holds a symbolic link named like a photograph: IMG_0100.JPG. Links are never moved; move it "
         "out of the folder before moving Originals."},
        {"a folder named like a photo", [](Shoot& s) { std::filesystem::create_directory(s.folder + "/IMG_0200.JPG"); },
         "This folder holds something named like a photograph that is not a file: IMG_0200.JPG. Move it out of the "
         "folder before moving Originals."},
        {"a rename's hidden name", [](Shoot& s) { write(s.folder + "/.dorvik-rename-1234", "photo"); },
         "This folder holds photos under the hidden names of an unfinished rename (.dorvik-rename-1234). Recover "
         "the rename before moving Originals."},
        {"a visible unfinished copy", [](Shoot& s) { write(s.folder + "/IMG_0300.JPG.partial", "half"); },
         "This folder holds a copy that was not finished: IMG_0300.JPG.partial. Move it away before moving "
         "Originals."},
    };
    for (const auto& row : cases) {
        Shoot shoot;
        row.setUp(shoot);
        KWOriginalsMove store(shoot.journal);
        EXPECT_EQ(store.prepareFolder(shoot.folder, shoot.originals), row.message) << row.what;
        EXPECT_FALSE(exists(shoot.journal)) << row.what;
        // Every photo must still be in place with its bytes, although the obstacle was found among
        // files that could have moved.
        shoot.expectEveryPhotoOnce(shoot.folder, row.what);
    }
    Shoot none;
    // Only notes.txt remains, so the folder is not empty but holds nothing to move.
    for (const auto& [name, text] : none.contents) std::filesystem::remove(none.folder + "/" + name);
    KWOriginalsMove store(none.journal);
    EXPECT_EQ(store.prepareFolder(none.folder, none.originals), "No movable photographs were found in this folder.");
}

TEST(KWOriginalsMove, invalidJournalsBlockUntilArchived) {
    // The first text is not JSON at all. The second parses as JSON but is still rejected; its
    // empty entries list is not the reason by itself, because the noEntries case further down is
    // accepted.
    for (const char* text : {"{not json", R"({"version":1,"state":"prepared","source":"/a","target":"/a/b","entries":[],"sourceIdentity":{"device":1,"inode":2}})"}) {
        Shoot shoot;
        std::filesystem::create_directories(shoot.dir / "Dorvik");
        write(shoot.journal, text);
        KWOriginalsMove store(shoot.journal);
        EXPECT_EQ(store.loadError(), "The Originals recovery journal is invalid. Preserve it before continuing.") << text;
        // While the load error stands, prepareFolder returns that same error even for a shoot that
        // is fine.
        EXPECT_EQ(store.prepareFolder(shoot.folder, shoot.originals), store.loadError());
        // Stopping clears the error and takes the journal out of the way by giving it a new name
        // with ".stopped-" added, so its contents stay available.
        EXPECT_EQ(store.stopRecovery(), std::nullopt);
        EXPECT_FALSE(store.loadError());
        EXPECT_FALSE(exists(shoot.journal));
        EXPECT_EQ(fileops_test::names_with_prefix(shoot.dir / "Dorvik", "originals-journal.json.stopped-").size(), 1u);
    }
}

// Journals written before the store kept them as one value (or by a later version with keys
// this one does not know) come back byte for byte when the store writes them again.
TEST(KWOriginalsMove, aJournalReadAndSavedAgainIsTheSameFile) {
    // The quarter second in mtime has an exact binary form, so the comparison does not hinge on
    // rounding.
    const json stamp = {{"device", 2049}, {"inode", 91}, {"size", 7}, {"mtime", 1714550400.25}};
    const json base = {{"version", 1},
                       {"state", "prepared"},
                       {"source", "/P/Shoot"},
                       {"target", "/P/Shoot/Shoot Originals"},
                       {"sourceIdentity", {{"device", 2049}, {"inode", 10}}},
                       {"targetIdentity", {{"device", 2049}, {"inode", 11}}},
                       {"created", true},
                       {"entries", {{{"name", "IMG_0001.CR3"}, {"identity", stamp}}, {{"name", ".dorvik-cache"}, {"identity", stamp}}}}};
    // Each variant changes one aspect of base. This one lacks the created key, and the key must
    // not appear when the journal is written back.
    json older = base;
    older.erase("created");
    json rebased = base;
    rebased["previousSource"] = "/Old/Shoot";
    rebased["previousTarget"] = "/Old/Shoot/Shoot Originals";
    json extended = base;
    extended["entries"][0]["note"] = {{"by", "a later version"}};
    extended["app"] = "7";
    // The number 1 is not the boolean true: it parses as created being false, yet it has to be
    // written back as 1. The parsed flag alone is therefore not enough to rebuild the file.
    json createdNotATruth = base;
    createdNotATruth["created"] = 1;
    json empty = base;
    empty["entries"] = json::array();
    json complete = base;
    complete["state"] = "complete";
    const struct {
        const char* name;
        json journal;
    } cases[] = {
        {"prepared", base}, {"withoutCreated", older}, {"afterARetry", rebased}, {"unknownKeys", extended},
        {"createdNotATruth", createdNotATruth}, {"noEntries", empty}, {"complete", complete},
    };
    for (const auto& row : cases) {
        const auto parsed = KWParseOriginalsJournal(row.journal);
        ASSERT_TRUE(parsed) << row.name;
        EXPECT_EQ(KWOriginalsJournalJson(*parsed), row.journal) << row.name;
        // A complete journal is nothing pending for a store, so only prepared ones go on to the
        // load and save below.
        if (parsed->state != KWFolderJournalState::prepared) continue;
        TempFolder journals;
        const std::string path = journals / "originals-journal.json";
        ASSERT_TRUE(KWWriteJournal(path, row.journal, nullptr, nullptr)) << row.name;
        // The first copy comes from the same writer that lays out journals on disk, so the byte
        // comparison after save tests the contents and key order, not a difference in formatting.
        const std::string before = read_file(path);
        KWOriginalsMove store(path);
        ASSERT_EQ(store.loadError(), std::nullopt) << row.name;
        EXPECT_EQ(store.journal(), row.journal) << row.name;
        ASSERT_TRUE(store.currentJournal()) << row.name;
        ASSERT_EQ(store.save(*store.currentJournal()), std::nullopt) << row.name;
        EXPECT_EQ(read_file(path), before) << row.name;
    }

    const auto parsed = KWParseOriginalsJournal(rebased);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->previousSource, "/Old/Shoot");
    EXPECT_EQ(parsed->created, true);
    ASSERT_EQ(parsed->entries.size(), 2u);
    EXPECT_EQ(parsed->entries[1].name, ".dorvik-cache");
    EXPECT_EQ(parsed->entries[0].identity, stamp);
    EXPECT_FALSE(KWParseOriginalsJournal(createdNotATruth)->created);
    // A target that is not inside the source folder is refused even though every other key is
    // valid.
    json outside = base;
    outside["target"] = "/Elsewhere/Shoot Originals";
    EXPECT_EQ(KWParseOriginalsJournal(outside).error().message,
              "The Originals recovery journal is invalid. Preserve it before continuing.");
}

TEST(KWOriginalsMove, retryFollowsARenamedShootAndRefusesACopy) {
    Shoot shoot;
    {
        // The block ends this store's life, so the retry below has to work from the journal file
        // alone.
        KWOriginalsMove store(shoot.journal);
        ASSERT_EQ(store.prepareFolder(shoot.folder, shoot.originals), std::nullopt);
        // Interrupted after one file: moved by hand as the move would have.
        std::filesystem::rename(shoot.folder + "/IMG_0001.CR3", shoot.originals + "/IMG_0001.CR3");
    }
    const std::string renamed = shoot.dir / "Renamed";
    // A rename keeps the folder's inode while the recursive copy below gets new ones, so the
    // recorded identity can tell the two apart although their file names are the same.
    std::filesystem::rename(shoot.folder, renamed);
    const std::string copy = shoot.dir / "Copy";
    std::filesystem::copy(renamed, copy, std::filesystem::copy_options::recursive);

    KWOriginalsMove store(shoot.journal);
    EXPECT_EQ(store.retryInFolder(copy),
              "The selected folder is not the original recorded folder. It may be a copy on another disk. File names "
              "alone cannot prove that these are the same photos. Check both the old and current locations yourself.");
    // The refused copy has used up the one retry, so even the right folder is turned down until
    // the retry is reset.
    EXPECT_EQ(store.retryInFolder(renamed), "The one retry has already been used. Please check the listed files yourself, then press OK to continue.");
    KWResetRecoveryRetry(store);
    ASSERT_EQ(store.retryInFolder(renamed + "/2024-05-01 Wedding Originals"), std::nullopt) << "Originals itself leads to its shoot";
    // The mapping has two keys for one file: its path in the renamed folder and its path as
    // recorded before the rename. Both lead to the present place, so paths stored before the
    // rename can still be followed.
    const json mapping = store.mapping();
    const std::string now = renamed + "/2024-05-01 Wedding Originals/IMG_0002.JPG";
    EXPECT_EQ(mapping[renamed + "/IMG_0002.JPG"], now);
    EXPECT_EQ(mapping[shoot.folder + "/IMG_0002.JPG"], now) << "the recorded path maps too";
    // There is no call to finish here: a successful retryInFolder has already moved the remaining
    // files.
    ASSERT_EQ(store.complete(), std::nullopt);
    shoot.expectEveryPhotoOnce(renamed, "after the retry");
}

TEST(KWOriginalsMove, aCacheWrittenSinceTheInterruptionDoesNotStopTheRetry) {
    // The cache moves last; whatever happened to it after the interruption, the photos move.
    struct Case {
        const char* name;
        // Runs after the first store is gone and before the second one opens, so the journal still
        // describes the cache as it was at prepareFolder.
        std::function<void(Shoot&)> after;
        bool cacheInOriginals;
    };
    const Case cases[] = {
        {"rewritten in the shoot", [](Shoot& s) { write(s.folder + "/.dorvik-cache", "db, rewritten since"); }, true},
        {"gone from the shoot", [](Shoot& s) { std::filesystem::remove(s.folder + "/.dorvik-cache"); }, false},
        {"a new one in Originals", [](Shoot& s) { write(s.originals + "/.dorvik-cache", "another db"); }, true},
    };
    for (const Case& c : cases) {
        Shoot shoot;
        // The cache has to exist before prepareFolder, or it would not become an entry of the
        // journal.
        write(shoot.folder + "/.dorvik-cache", "db");
        {
            KWOriginalsMove store(shoot.journal);
            ASSERT_EQ(store.prepareFolder(shoot.folder, shoot.originals), std::nullopt) << c.name;
            ASSERT_EQ(store.journal()["entries"].back()["name"], ".dorvik-cache");
            std::filesystem::rename(shoot.folder + "/IMG_0001.CR3", shoot.originals + "/IMG_0001.CR3");
        }
        c.after(shoot);
        KWOriginalsMove store(shoot.journal);
        ASSERT_EQ(store.retryInFolder(shoot.folder), std::nullopt) << c.name;
        ASSERT_EQ(store.complete(), std::nullopt) << c.name;
        // The check is stricter than expectEveryPhotoOnce: being in exactly one place is not
        // enough, each photo must have reached Originals.
        for (const auto& [name, text] : shoot.contents) {
            EXPECT_TRUE(exists(shoot.originals + "/" + name)) << c.name << ": " << name;
            EXPECT_FALSE(exists(shoot.folder + "/" + name)) << c.name << ": " << name;
        }
        // This tells whether a cache is in Originals, not which one: when both folders hold one,
        // its contents are not compared.
        EXPECT_EQ(exists(shoot.originals + "/.dorvik-cache"), c.cacheInOriginals) << c.name;
    }
}

TEST(KWOriginalsMove, completeRewritesAKeptFileRenameJournal) {
    Shoot shoot;
    // The store is given only its own journal path; the rename journal is found as a neighbour in
    // the same folder.
    const std::string renameJournal = shoot.dir / "Dorvik/rename-journal.json";
    const json kept = {{"state", "committed"},
                       {"entries", json::array({{{"source", shoot.folder + "/A.CR3"}, {"target", shoot.folder + "/IMG_0001.CR3"}},
                                                {{"source", "/elsewhere/B.CR3"}, {"target", "/elsewhere/C.CR3"}}})}};
    ASSERT_TRUE(KWWriteJournal(renameJournal, kept, nullptr, nullptr));
    KWOriginalsMove store(shoot.journal);
    ASSERT_EQ(store.prepareFolder(shoot.folder, shoot.originals), std::nullopt);
    ASSERT_EQ(store.finish(), std::nullopt);
    ASSERT_EQ(store.complete(), std::nullopt);
    const json rewritten = KWReadJournal(renameJournal).value;
    // Both ends of an entry inside the shoot move to Originals, including A.CR3, which does not
    // exist on disk. The second entry lies in another folder and keeps its path.
    EXPECT_EQ(rewritten["entries"][0]["target"], shoot.originals + "/IMG_0001.CR3");
    EXPECT_EQ(rewritten["entries"][0]["source"], shoot.originals + "/A.CR3");
    EXPECT_EQ(rewritten["entries"][1]["target"], "/elsewhere/C.CR3");
}

// The whole move runs in a child killed after its N-th file-changing call, for every N; the
// next launch retries once (or archives) and every photo is there once, with its bytes, and
// every stored path and mark points at a file that exists.
TEST(KWOriginalsMove, aKillAtAnyPointIsRecovered) {
    int runs = 0;
    for (int limit = 1;; ++limit) {
        Shoot shoot;
        const std::string marksFile = shoot.dir / "Marks.plist";
        // These are the photos' paths as they were before the move. Each run has to bring them up
        // to date through the mapping, and each must then lead to a file.
        std::vector<std::string> stored;
        for (const auto& [name, text] : shoot.contents) stored.push_back(shoot.folder + "/" + name);
        {
            // The marks are saved and their object is gone before the child starts; they are
            // opened again from the file after the recovery.
            KWSelectionMarks marks(marksFile);
            ASSERT_TRUE(marks.setValue(4, "rating", {shoot.folder + "/IMG_0002.CR3"}));
        }
        // The copy history holds a copy of the first pair, made before the move.
        const std::string copies = shoot.dir / "Copies";
        std::filesystem::create_directories(copies);
        write(copies + "/IMG_0001.CR3", "raw one");
        std::vector<json> records = {{{"source", shoot.folder + "/IMG_0001.CR3"},
                                      {"aliases", {shoot.folder + "/IMG_0001.CR3", shoot.folder + "/IMG_0001.JPG"}},
                                      {"target", copies + "/IMG_0001.CR3"},
                                      {"destination", copies},
                                      {"stamp", KWCopyStamp(copies + "/IMG_0001.CR3")}}};
        kill_sweep::Trace trace;
        const kill_sweep::Traced traced = kill_sweep::run_until(
            limit,
            [&] {
                KWOriginalsMove store(shoot.journal);
                // Each step returns an empty optional on success, so the first message stops the
                // chain and the child exits with 1.
                if (store.prepareFolder(shoot.folder, shoot.originals) || store.finish() || store.complete()) return 1;
                return 0;
            },
            {.trace = &trace});
        KWOriginalsMove relaunched(shoot.journal);
        ASSERT_FALSE(relaunched.loadError()) << "after " << limit;
        json mapping = json::object();
        // This branch also takes a kill that came before any journal was on disk. The loop below
        // maps just the files found in Originals, so the mapping then stays empty and the stored
        // paths remain as they are.
        if (!relaunched.interrupted()) {
            // Finished, or killed once "complete" was on disk: the process had announced
            // the mapping before completing.
            if (traced.finished) {
                EXPECT_EQ(traced.exit_code, 0);
                kill_sweep::expect_durable(trace, {}, "originals-journal.json", "(the whole move)");
            }
            for (const auto& path : stored)
                if (exists(shoot.originals + "/" + KWLastPathComponent(path)))
                    mapping[path] = shoot.originals + "/" + KWLastPathComponent(path);
        } else {
            const auto message = relaunched.retryInFolder(shoot.folder);
            mapping = relaunched.mapping();
            // The condition does work as well as test: complete runs here when the retry gave no
            // message. If either fails, the journal is archived so that nothing stays pending, and
            // the check on the message below still reports a failed retry.
            if (message || relaunched.complete()) {
                ASSERT_EQ(relaunched.stopRecovery(), std::nullopt);
            }
            EXPECT_FALSE(relaunched.interrupted()) << "after " << limit;
            EXPECT_EQ(message, std::nullopt) << "after " << limit << " calls the retry should finish";
        }
        shoot.expectEveryPhotoOnce(shoot.folder, "after " + std::to_string(limit) + " calls");
        // The loop variable is a reference, so the stored path itself is updated. A path without a
        // mapping must still exist where it was.
        for (auto& path : stored) {
            if (mapping.contains(path)) path = mapping[path];
            EXPECT_TRUE(exists(path)) << path << " after " << limit;
        }
        KWSelectionMarks marks(marksFile);
        std::map<std::string, std::string> moved;
        for (const auto& [from, to] : mapping.items()) moved[from] = to.get<std::string>();
        EXPECT_TRUE(marks.followMoves(moved, nullptr));
        records = KWRemapCopyRecords(records, moved);
        // Both sources of the record, the RAW file and its JPEG, must survive the remapping and
        // exist, and the count below makes sure that neither was dropped.
        for (const auto& path : KWCopyRecordSources(records[0])) EXPECT_TRUE(exists(path)) << path << " after " << limit;
        EXPECT_EQ(KWCopyRecordSources(records[0]).size(), 2u);
        EXPECT_TRUE(exists(records[0]["target"].get<std::string>()));
        // Without a mapping the old path is used, since the rating then still belongs to the file
        // in the shoot.
        const std::string raw = mapping.value(shoot.folder + "/IMG_0002.CR3", shoot.folder + "/IMG_0002.CR3");
        EXPECT_EQ(marks.marksForPath(raw).value("rating", 0), 4) << "after " << limit;
        ++runs;
        // Leaving comes last, so the run that was not killed passes through the same checks as the
        // killed ones.
        if (traced.finished) break;
        ASSERT_LT(limit, 400) << "the move never completed";
    }
    // The last run is the one that completes, so 12 runs mean at least 11 kills. A lower count
    // would show that the sweep missed most of the move.
    EXPECT_GE(runs, 12);
}

}  // namespace
