// A retry acts only where the forward command would: hand-written journals that name the
// home folder, one of its standard folders or a memory card's folder are refused before any
// folder or file moves. The home folder here is a temporary one the test made.

#include "cache/KWCopyStamp.h"
#include "fileops/KWFolderRename.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops_test_support.h"
#include "platform/foundation/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

using fileops_test::exists;
using fileops_test::TempFolder;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// HOME and XDG_CONFIG_HOME pointed at a scratch home for one test.
class ScratchHome {
public:
    // A variable that was unset gets no entry in saved_, which is how the destructor tells unset
    // from set. Both old values are read before either setenv, since setenv may invalidate the
    // pointer getenv returned.
    ScratchHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name)) saved_[name] = value;
        fs::create_directories(home + "/.config");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        // Maps the desktop to Schreibtisch, a name that can be recognised as the desktop only by
        // reading this file. The temporary stream closes at the end of the statement, so the line
        // is on disk before a test looks for it.
        std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    }
    ~ScratchHome() {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            // Restores the environment while dir still exists, because members are destroyed only
            // after this body has run.
            if (saved_.count(name))
                ::setenv(name, saved_[name].c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    TempFolder dir;
    // Has to stay below dir: members are initialised in declaration order and this one reads dir.
    std::string home = dir / "home";

private:
    std::map<std::string, std::string> saved_;
};

// Builds the journal of a rename that was prepared but not carried out, with target and temp both
// beside the folder. The identity is stamped from the folder as it stands now, so callers create
// the folder first.
json folder_rename_journal(const std::string& folder, const std::string& newName) {
    const std::string parent = kw::files::parent_of(folder);
    return {{"version", 1},
            {"state", "prepared"},
            {"root",
             {{"source", folder},
              {"target", parent + "/" + newName},
              {"temp", parent + "/.dorvik-folder-0A1B"},
              {"identity", KWDirectoryStamp(folder)}}},
            {"children", json::array()},
            {"planned", json::object()}};
}

// Each row writes its own journal, opens a store on it and retries, so a refusal can come only
// from which folder the journal names.
TEST(RecoveryRetry, aFolderRenameRetryRefusesWhatTheRenameCommandRefuses) {
    ScratchHome scratch;
    const std::string home = scratch.home;
    struct Row {
        const char* name;
        std::string folder;
        bool refused;
    } rows[] = {
        {"home", home, true},
        {"picturesOfHome", home + "/Pictures", true},
        {"desktopFromUserDirs", home + "/Schreibtisch", true},
        {"cardFolder", scratch.dir / "card/DCIM/100CANON", true},
        {"plainShoot", home + "/Shoots/Wedding", false},
    };
    // Pictures and Schreibtisch share one target, Renamed in the home folder, so a wrongly
    // accepted Pictures row would also upset the next row's check. The plain shoot is renamed to
    // Shoots/Renamed and collides with neither.
    for (const Row& row : rows) {
        fs::create_directories(row.folder);
        const std::string journal = scratch.dir / (std::string(row.name) + "-folder-rename-journal.json");
        ASSERT_TRUE(KWWriteJournal(journal, folder_rename_journal(row.folder, "Renamed"), nullptr, nullptr));
        KWFolderRenameStore store(journal);
        ASSERT_TRUE(store.interrupted()) << row.name;
        const std::optional<std::string> answer = store.retryInFolder(row.folder);
        const std::string renamed = kw::files::parent_of(row.folder) + "/Renamed";
        if (row.refused) {
            // The fallback text makes a retry that went ahead read as "(retried)" in the failure
            // output.
            EXPECT_EQ(answer.value_or("(retried)"), KWRecoveryProtectedFolderMessage) << row.name;
            EXPECT_TRUE(fs::is_directory(row.folder)) << row.name;
            EXPECT_FALSE(exists(renamed)) << row.name;
        } else {
            EXPECT_EQ(answer, std::nullopt) << row.name;
            EXPECT_TRUE(fs::is_directory(renamed)) << row.name;
        }
    }
}

// Here the journal names the folder the photos lie in, and the retry would move IMG_0001.JPG down
// into its Originals subfolder.
TEST(RecoveryRetry, anOriginalsMoveRetryRefusesTheHomeFolderAndCardFolders) {
    ScratchHome scratch;
    const std::string home = scratch.home;
    for (const std::string& folder : {home, scratch.dir / "card/DCIM/100CANON", home + "/Shoots/Wedding"}) {
        fs::create_directories(folder + "/Originals");
        std::ofstream(folder + "/IMG_0001.JPG") << "photo";
        const std::string journal = scratch.dir / "originals-journal.json";
        // Originals was made above, hence created is false and its own stamp can be recorded. The
        // photo is stamped at its source path, where a prepared move has not touched it yet.
        const json written = {{"version", 1},
                              {"state", "prepared"},
                              {"source", folder},
                              {"target", folder + "/Originals"},
                              {"sourceIdentity", KWDirectoryStamp(folder)},
                              {"targetIdentity", KWDirectoryStamp(folder + "/Originals")},
                              {"created", false},
                              {"entries", json::array({{{"name", "IMG_0001.JPG"},
                                                        {"identity", KWCopyStamp(folder + "/IMG_0001.JPG")}}})}};
        ASSERT_TRUE(KWWriteJournal(journal, written, nullptr, nullptr));
        KWOriginalsMove store(journal);
        ASSERT_TRUE(store.interrupted()) << folder;
        const std::optional<std::string> answer = store.retryInFolder(folder);
        // Only the ordinary shoot may be retried; for the other two the photo must still be in
        // place and absent from Originals.
        if (folder == home + "/Shoots/Wedding") {
            EXPECT_EQ(answer, std::nullopt);
            EXPECT_TRUE(exists(folder + "/Originals/IMG_0001.JPG"));
        } else {
            EXPECT_EQ(answer.value_or("(retried)"), KWRecoveryProtectedFolderMessage) << folder;
            EXPECT_TRUE(exists(folder + "/IMG_0001.JPG")) << folder;
            EXPECT_FALSE(exists(folder + "/Originals/IMG_0001.JPG")) << folder;
        }
        // All three rounds use one journal path, so the file is removed and the retry reset before
        // the next folder is tried.
        fs::remove(journal);
        KWResetRecoveryRetry(store);
    }
}

}  // namespace
