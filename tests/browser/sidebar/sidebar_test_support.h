/*
 * Gives the sidebar tests small file system helpers and a fake browser to run against. The helpers
 * work on real folders, and several of them assert inside: a failed assertion marks the test as
 * failed but returns only from the helper, so the test goes on. FakeHost answers queries from
 * public fields that a test sets beforehand, and appends requests to logs that the test compares
 * afterwards. Requests are recorded, not carried out: selectFolder leaves the current folder as it
 * was, and removeFavorite leaves the favourite in place. The exception is setSidebarWidth, which
 * changes the width that later queries return.
 */
#pragma once

// A browser stand-in for the sidebar, the folder updates and the subfolder cards: it
// records what they ask of the browser, and lets tests set the browser's state.

#include "browser/sidebar/KWFolderNode.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSubfolderCards.h"
#include "platform/foundation/defaults.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace sidebar_test {

namespace fs = std::filesystem;

using TempFolder = kw_test::TempFolder;

// Creates the parents too, so one call with "A/inner" makes both folders. A folder that already
// exists is not an error.
inline void make_folder(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

// Replaces earlier contents but does not create the parent folder. The stream is flushed and
// closed when the function returns, so a scan started afterwards sees the complete file.
inline void write_file(const std::string& path, const std::string& bytes = "x") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// Sets the folder's (or file's) modification time to now + `offsetSeconds`, as if it had
/// last changed then: tests age their folders so that the next change is certain to move
/// the time, whatever the clock's resolution.
inline void set_time_from_now(const std::string& path, long offsetSeconds) {
    // File times are wall-clock times, so the offset is applied to the realtime clock.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. An offset of -10 dates the last change ten seconds back and keeps the
    // current nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec + offsetSeconds, now.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

/// Runs a program (another process changing the folders: "mkdir", "touch") with `args`,
/// waits for it and expects it to succeed.
inline void run_program(std::vector<std::string> args) {
    // The pointers lead into the strings of `args`, which is taken by value so that they are
    // writable and live until the child has been waited for. The array must end with a null
    // pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp looks the program up in PATH and returns an error number directly instead of
    // setting errno, so 0 means that the child was started.
    ASSERT_EQ(::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0) << args[0];
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, hence the order of the two checks. A
    // child ended by a signal fails the first one.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0];
}

/// The names of `nodes`' last path components, in order.
inline std::vector<std::string> names_of(const KWFolderNodeList& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(KWLastPathComponent(node->path()));
    return names;
}

// A node that was not listed yet and one listed without subfolders both give an empty result.
// Tests that must tell them apart look at children().has_value().
inline std::vector<std::string> child_names(const KWFolderNodePtr& node) {
    return node->children() ? names_of(*node->children()) : std::vector<std::string>{};
}

// A new host stands for an active browser with no current folder, no favourites, no collections
// and no selection, so a test sets just what it is about.
class FakeHost : public KWSidebarHost {
public:
    bool active = true;
    bool suspended = false;
    std::string current;
    KWFolderNodeList favorites;
    // Without a value the sidebar has no collections row at all, which differs from a section
    // whose list is empty.
    std::optional<KWSidebarCollections> collectionSection;
    std::vector<std::string> names;
    std::map<std::string, std::vector<std::string>> links;  // path -> collections
    bool explicitSelectionValue = false;
    std::size_t selectedCount = 0;
    bool canPaste = false;
    std::vector<std::string> photos;
    // Tests raise this while a scan is under way, to act as if another folder read had started.
    std::uint64_t generation = 0;
    bool unfilteredEmpty = true;
    // Each host makes its own store, so settings do not carry over between tests. defaults() hands
    // out this same object, which lets a test read back what the code under test saved.
    std::shared_ptr<kw::Defaults> store = std::make_shared<kw::MemoryDefaults>();
    double width = 265;
    double contentWidth = 1200;

    // What the browser was asked to do.
    std::vector<std::string> selected;
    std::vector<std::string> opened;
    int beeps = 0;
    std::vector<std::string> notices;
    std::vector<std::string> revealed;
    // One log for several commands keeps their relative order. Linking /a to Weddings is recorded
    // as "link Weddings /a".
    std::vector<std::string> calls;  // "<command> <path>"
    int folderRefreshes = 0;
    int summaryChanges = 0;
    // One entry for each call, so showing an empty list of cards can be told from showing nothing.
    std::vector<std::vector<KWSubfolderCard>> shownCards;

    bool isActive() const override { return active; }
    bool isSuspended() const override { return suspended; }
    std::string currentFolder() const override { return current; }
    KWFolderNodeList favoriteNodes() const override { return favorites; }
    // Compares node identity, not paths: a second node for a favourite's folder, such as its row
    // in the tree, does not count as the favourite row.
    bool isFavoriteRow(const KWFolderNode& node) const override {
        return std::any_of(favorites.begin(), favorites.end(), [&](const auto& row) { return row.get() == &node; });
    }
    std::optional<KWSidebarCollections> collections() const override { return collectionSection; }
    std::vector<std::string> collectionNames() const override { return names; }
    std::vector<std::string> collectionsLinking(const std::string& path) const override {
        const auto found = links.find(path);
        return found == links.end() ? std::vector<std::string>{} : found->second;
    }
    void selectFolder(const std::string& path) override { selected.push_back(path); }
    void openPath(const std::string& path) override { opened.push_back(path); }
    void beep() override { ++beeps; }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    bool hasExplicitSelection() const override { return explicitSelectionValue; }
    std::size_t selectedFileCount() const override { return selectedCount; }
    bool canPasteFiles() const override { return canPaste; }
    // The menu rules for transfers are checked as if the application offered them.
    bool offersTransfers() const override { return true; }
    void revealInFileManager(const std::string& path) override { revealed.push_back(path); }
    void addFavorite(const KWFolderNodePtr& node) override { calls.push_back("addFavorite " + node->path()); }
    void removeFavorite(const KWFolderNodePtr& node) override { calls.push_back("removeFavorite " + node->path()); }
    void createFolderIn(const KWFolderNodePtr& node) override { calls.push_back("createFolder " + node->path()); }
    void renameFolder(const KWFolderNodePtr& node) override { calls.push_back("renameFolder " + node->path()); }
    void addFolderToLightroom(const KWFolderNodePtr& node) override { calls.push_back("lightroom " + node->path()); }
    void transferSelectionHere(const std::string& folder, const std::string& mode) override {
        calls.push_back("transfer " + mode + " " + folder);
    }
    void pasteInto(const std::string& folder) override { calls.push_back("paste " + folder); }
    void acceptCopyDestination(const std::string& folder) override { calls.push_back("destination " + folder); }
    void setCollectionLinks(const std::string& name, const std::string& path, bool remove) override {
        calls.push_back(std::string(remove ? "unlink " : "link ") + name + " " + path);
    }
    void addCollection(const std::string& path) override { calls.push_back("addCollection " + path); }
    void refreshFolderAfterFiles() override { ++folderRefreshes; }
    std::vector<std::string> photoPaths() const override { return photos; }
    void sizeSummaryChanged() override { ++summaryChanges; }
    std::uint64_t folderGeneration() const override { return generation; }
    bool unfilteredPathsEmpty() const override { return unfilteredEmpty; }
    std::shared_ptr<kw::Defaults> defaults() const override { return store; }
    void showSubfolderCards(std::vector<KWSubfolderCard> cards) override { shownCards.push_back(std::move(cards)); }
    double sidebarWidth() const override { return width; }
    // The wanted width is limited before it is kept, and the limited value is what gets stored.
    // With a content width of 800, a wish for 859 becomes 400. Calls without `persist` change the
    // width but leave the stored setting alone, as during a drag.
    void setSidebarWidth(double wanted, bool persist) override {
        width = KWSidebarWidthFor(wanted, contentWidth);
        if (persist) store->setDouble("sidebarWidth", width);
    }
};

}  // namespace sidebar_test
