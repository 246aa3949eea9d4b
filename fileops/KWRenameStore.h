#pragma once

#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStoreJournal.h"
#include "platform/foundation/operation_queue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct KWRenamePlan;

/// The prefix of the hidden name every renamed file passes through.
inline constexpr const char* KWRenameTemporaryPrefix = ".dorvik-rename-";

/// Carries out final rename plans so that no file is ever overwritten and a stop at any
/// moment leaves enough on disk to finish or reverse the rename: the journal is written
/// and flushed (fileops/KWJournalWriter) before the first file moves, every file goes
/// through a hidden ".dorvik-rename-<UUID>" name in its folder with exclusive renames, each
/// move re-checks the file's identity first, and the committed journal stays for Undo.
///
/// Threads: execute() and undo() run on queue(), one at a time; the caller sets running()
/// on the main thread before queuing and clears it afterwards. retryInFolder() and
/// stopRecovery() run inside the files pause. journal() and loadError() may be read from
/// any thread.
class KWRenameStore final : public KWRecoveryJournalStore {
public:
    /// The process-wide store on "rename-journal.json" in KWRecoveryJournalFolder(), the
    /// one recovery consults (created and installed on first use). Main thread only.
    static std::shared_ptr<KWRenameStore> shared();

    /// Loads the journal at `path`: no file (or no permission) means no journal; contents
    /// that are not a valid journal set the load error and keep the file; an "undone"
    /// journal is ignored.
    explicit KWRenameStore(std::string path);

    KWRecoveryKind kind() const override { return KWRecoveryKind::fileRename; }
    std::string path() const override { return path_; }
    /// The journal in force as JSON (KWRenameJournalJson); null when none.
    nlohmann::json journal() const override;
    /// The journal in force; nullopt when none.
    std::optional<KWRenameJournal> currentJournal() const;
    std::optional<std::string> loadError() const override;
    bool running() const override { return running_.load(); }
    void setRunning(bool running) { running_.store(running); }
    kw::OperationQueue& queue() { return queue_; }

    /// The durable write of `journal` (KWWriteJournal); the store holds the new journal as
    /// soon as it is published, also when the flush after it fails.
    bool save(const KWRenameJournal& journal, std::string* message);
    /// The same for a journal given as JSON; false, with the reader's message, when it is
    /// not a rename journal (nothing is written then).
    bool save(const nlohmann::json& journal, std::string* message);

    /// Performs a final plan; a message, or nullopt when every file has its new name but
    /// those of skippedNames(). A file whose path or new path is not UTF-8 cannot be recorded
    /// in the journal: its whole family keeps its names and is listed there; when that is
    /// every file, the message is KWRenameSkippedText().
    std::optional<std::string> execute(const KWRenamePlan& plan);
    /// The sources the last execute() left under their names because a name is not UTF-8.
    std::vector<std::string> skippedNames() const;
    /// Reverses the rename in the journal.
    std::optional<std::string> undo();

    std::optional<std::string> retryInFolder(const std::string& folder) override;
    /// Before archiving, brings every file of the journal still under its hidden name back
    /// under a visible one (KWBringBackHidden), so that OK never leaves a photo hidden.
    std::optional<std::string> stopRecovery() override;
    nlohmann::json mapping() const override { return currentMapping(); }
    nlohmann::json broughtBack() const override;

    /// Old path -> current path of every entry whose file is found ("previousSource" too).
    nlohmann::json currentMapping() const;
    /// Where the entry's file is now ("temp", "target" or "source", by identity).
    std::optional<std::string> location(const KWRenameJournalEntry& entry) const;
    /// One exclusive rename, only while `from` still has `identity`.
    static std::optional<std::string> move(const std::string& from, const std::string& to,
                                           const nlohmann::json& identity);

private:
    // `moved` limits the undo to the first entries (those phase 1 of a failed rename moved):
    // the others never left their names and count as restored.
    std::optional<std::string> undoEntries(std::optional<std::size_t> moved);
    void setJournal(std::optional<KWRenameJournal> journal);
    using Name = std::string KWRenameJournalEntry::*;
    // The current path of every entry (none missing), and no unrelated file under a name they
    // must pass through (`temp`) or end under (`finalName`); a refusal names the entry's
    // `missingName` path or the occupied path.
    std::optional<std::string> locateAll(const std::vector<KWRenameJournalEntry>& entries, const char* missing,
                                         Name missingName, Name finalName, const char* occupied,
                                         std::vector<std::string>& located) const;
    // Moves every entry from `located` to its `temp` (unless there) and then on to
    // `finalName`, flushing the folders after each phase.
    std::optional<std::string> moveThrough(const std::vector<KWRenameJournalEntry>& entries,
                                           const std::vector<std::string>& located, Name finalName);

    const std::string path_;
    mutable std::mutex mutex_;
    std::optional<KWRenameJournal> journal_;  // guarded by mutex_
    std::optional<std::string> loadError_;   // guarded by mutex_
    nlohmann::json broughtBack_ = nlohmann::json::object();  // guarded by mutex_
    std::vector<std::string> skipped_;                       // guarded by mutex_
    std::atomic<bool> running_{false};
    kw::OperationQueue queue_;
};

/// What a rename says of the `count` files it left under their names because a name is not
/// valid UTF-8.
std::string KWRenameSkippedText(std::size_t count);

/// True when `journal` has the shape of a rename journal whose every path may be acted on.
bool KWRenameJournalIsValid(const nlohmann::json& journal);

/// Announces renamed files to every holder of paths: posts "KWFilesRenamed" with
/// {"mapping": old -> new} on the main queue. The controller listens and remaps its photo
/// list, marks and copy marker.
void KWPostFilesRenamed(const nlohmann::json& mapping);
