/*
 * Puts file lists on the pasteboard as a copy or a cut and carries out pastes from it, one file
 * after another, on a queue with one worker. A write notes the pasteboard's change count, and
 * comparing that number later tells whether the list there is still this object's own. A paste
 * reads the list on the calling thread, transfers the files on the queue and posts progress and
 * outcome back to the main queue, the only place where the posted work touches the object. While
 * running_ is set, new writes, pastes and rewrites are refused.
 */
#include "fileops/KWFileClipboard.h"

#include "fileops/KWFileGuards.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/paths.h"
#include "platform/kit/KWPasteboard.h"

#include <algorithm>
#include <atomic>

namespace {

// Keeps the first occurrence and the given order: {"/a", "", "/b", "/a"} becomes {"/a", "/b"}.
// Paths are compared as plain strings, so two spellings of one file both stay unless standardized
// first.
std::vector<std::string> unique_non_empty(const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const std::string& path : paths)
        if (!path.empty() && seen.insert(path).second) kept.push_back(path);
    return kept;
}

// The format must hold exactly one %lu; text beyond 159 characters is cut off.
std::string count_text(const char* format, unsigned long a) {
    char text[160];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

}  // namespace

KWFileClipboard& KWFileClipboard::shared() {
    // Allocated and not deleted, so the destructor, which waits for the queue, does not run at
    // process exit.
    static KWFileClipboard* clipboard = new KWFileClipboard(KWGeneralPasteboard());
    return *clipboard;
}

KWFileClipboard::KWFileClipboard(KWPasteboard& pasteboard)
    : pasteboard_(pasteboard),
      queue_(std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "file clipboard")),
      alive_(std::make_shared<bool>(true)) {}

KWFileClipboard::~KWFileClipboard() {
    *alive_ = false;
    // Blocks already posted to the main queue can outlive this wait; they test whether alive_ has
    // expired before using the raw pointer they hold.
    queue_->waitUntilAllOperationsAreFinished();
}

// Duplicates are removed after standardizing, because different spellings can turn into the same
// path.
std::vector<std::string> KWFileClipboard::paths() const {
    std::vector<std::string> standard;
    for (const std::string& path : pasteboard_.filePaths())
        if (!path.empty()) standard.push_back(kw::paths::standardized(path));
    return unique_non_empty(standard);
}

// A cut ends as soon as the change count moves on, even though cutPaths_ still holds the old list.
bool KWFileClipboard::isCut() const {
    return !cutPaths_.empty() && pasteboard_.changeCount() == cutChangeCount_;
}

void KWFileClipboard::setResults(std::shared_ptr<const std::vector<KWFileTransferResult>> results) {
    results_ = std::move(results);
    if (!results_) {
        transfers_.reset();
        return;
    }
    // A new vector is built for each paste, since readers recognise a new outcome by its pointer.
    auto transfers = std::make_shared<std::vector<KWClipboardTransfer>>();
    for (const KWFileTransferResult& result : *results_)
        transfers->push_back({result.source, result.destination, result.error, result.moved});
    transfers_ = std::move(transfers);
}

bool KWFileClipboard::writePaths(const std::vector<std::string>& requested, bool cut) {
    if (running_ || requested.empty()) return false;
    const std::vector<std::string> kept = unique_non_empty(requested);
    if (kept.empty()) return false;
    const bool written = pasteboard_.writeFilePaths(kept, cut);
    // A copy, or a write that failed, also ends an earlier cut; the calls refused above leave all
    // state as it was.
    if (cut && written) {
        cutPaths_ = kept;
        // Read after the write, so that the number stands for the clipboard with this list on it.
        cutChangeCount_ = pasteboard_.changeCount();
    } else {
        cutPaths_.clear();
        cutChangeCount_ = -1;
    }
    setResults(nullptr);
    if (written) {
        referenceChangeCount_ = pasteboard_.changeCount();
        status_ = count_text("%lu file(s) ready to ", kept.size()) + (cut ? "move" : "copy") +
                  " · Paste in the destination folder";
    } else {
        referenceChangeCount_ = -1;
        status_ = "Could not copy file references to the clipboard.";
    }
    announce();
    return written;
}

void KWFileClipboard::pasteInto(const std::string& folder, bool move) {
    if (KWFolderOperationRunning() || KWFolderRecoveryPending() || running_ || folder.empty()) return;
    const std::vector<std::string> files = paths();
    if (files.empty()) return;
    // Noted before the work starts, so that the end of the paste can tell whether the clipboard
    // was replaced meanwhile.
    const long noted = pasteboard_.changeCount();
    const bool wasCut = isCut();
    const bool moving = wasCut || move;
    const char* verb = moving ? "Moving" : "Copying";
    running_ = true;
    setResults(nullptr);
    status_ = std::string(verb) + count_text(" %lu file(s)…", files.size());
    announce();

    std::weak_ptr<bool> alive = alive_;
    KWFileClipboard* self = this;
    queue_->addOperation([=] {
        auto results = std::make_shared<std::vector<KWFileTransferResult>>();
        results->reserve(files.size());
        const std::size_t total = files.size();
        // The progress line shows the latest count: while one update waits for the main
        // queue, later files only move the count, so a huge paste posts no backlog.
        struct Progress {
            std::atomic<std::size_t> done{0};
            std::atomic<bool> posted{false};
        };
        auto progress = std::make_shared<Progress>();
        for (std::size_t i = 0; i < total; ++i) {
            results->push_back(KWTransferFile(files[i], folder, moving));
            progress->done.store(i + 1);
            // exchange returns the old value: true means an update is already waiting and will
            // show the newer count. If three files finish before the main queue gets to it, one
            // update reads "Copying 3 / 3…".
            if (progress->posted.exchange(true)) continue;
            kw::post_to_main([alive, self, verb, total, progress] {
                // Cleared before the count is read. A file finishing after that read then posts
                // its own update; clearing it afterwards could leave an old count on show.
                progress->posted.store(false);
                if (alive.expired()) return;
                char text[120];
                std::snprintf(text, sizeof text, "%s %zu / %zu…", verb, progress->done.load(), total);
                self->status_ = text;
                self->announce();
            });
        }
        kw::post_to_main([=] {
            if (alive.expired()) return;
            unsigned long copied = 0, moved = 0, here = 0, errors = 0;
            std::vector<std::string> failed;
            for (const KWFileTransferResult& result : *results) {
                if (result.unchanged) ++here;
                else if (result.moved) ++moved;
                else if (result.destination) ++copied;
                // Tested apart from the counts above, so a result with both a destination and an
                // error counts in both.
                if (result.error) {
                    ++errors;
                    failed.push_back(result.source);
                }
            }
            // Must come before writePaths below, which refuses to work while running_ is set.
            self->running_ = false;
            if (moving && self->pasteboard_.changeCount() == noted) {
                // After a cut with failures only the failed files go back as a cut, ready for
                // another paste: of 5 cut files with 2 errors, 2 remain. In the other cases,
                // including a requested move of copied files, the clipboard is emptied.
                if (errors > 0 && wasCut) {
                    self->writePaths(failed, true);
                } else {
                    self->pasteboard_.clear();
                    self->cutPaths_.clear();
                    self->cutChangeCount_ = -1;
                }
            }
            // Results and status are set after writePaths, which drops the results and writes a
            // status of its own.
            self->setResults(results);
            char text[200];
            std::snprintf(text, sizeof text, "Copied: %lu · Moved: %lu", copied, moved);
            std::string status = text;
            if (here > 0) status += count_text(" · Already here: %lu", here);
            if (errors > 0) status += count_text(" · %lu error(s) — right-click → Transfer details…", errors);
            self->status_ = status;
            self->announce();
        });
    });
}

// Covers copies as well as cuts; -1 means there is no write to recognise.
bool KWFileClipboard::holdsOwnWrite() const {
    return !running_ && referenceChangeCount_ >= 0 && pasteboard_.changeCount() == referenceChangeCount_;
}

void KWFileClipboard::remapPaths(const std::map<std::string, std::string>& mapping) {
    if (!holdsOwnWrite()) return;
    const bool cut = isCut();
    bool changed = false;
    std::vector<std::string> mapped;
    for (const std::string& path : paths()) {
        // Keys have to be standardized paths, as that is the form paths() returns.
        const auto entry = mapping.find(path);
        changed = changed || (entry != mapping.end() && entry->second != path);
        mapped.push_back(entry != mapping.end() ? entry->second : path);
    }
    // Writing an unchanged list would drop the last paste's results for nothing. Two files mapped
    // to one path are merged by writePaths.
    if (changed) writePaths(mapped, cut);
}

void KWFileClipboard::forgetPaths(const std::set<std::string>& removed) {
    if (!holdsOwnWrite()) return;
    const std::vector<std::string> current = paths();
    std::vector<std::string> remaining;
    for (const std::string& path : current)
        if (removed.count(path) == 0) remaining.push_back(path);
    if (remaining.size() == current.size()) return;
    if (!remaining.empty()) {
        // isCut() is evaluated before writePaths changes the counts, so a cut stays a cut.
        writePaths(remaining, isCut());
        return;
    }
    pasteboard_.clear();
    cutPaths_.clear();
    cutChangeCount_ = -1;
    // Takes over the count after clearing, so the emptied clipboard still counts as this object's
    // own. Unlike a write, this path keeps the last paste's results.
    referenceChangeCount_ = pasteboard_.changeCount();
    status_.clear();
    announce();
}

void KWFileClipboard::announce() {
    kw::NotificationCenter::defaultCenter().post("KWFileClipboardChanged", this);
}
