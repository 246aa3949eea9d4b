#pragma once

#include "fileops/KWRecoveryJournal.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

/// The journalled move of a shoot's originals (its original photos, their sidecars and the
/// folder cache file) into its originals folder. The journal names every file with its
/// identity before the first file moves; files move one by one with exclusive renames, each
/// followed by a flush of both folders; the journal is marked complete at the end. A move
/// cut short is found at the next launch and can be resumed, also after the shoot folder was
/// renamed, or archived. Every operation answers nullopt on success or a user-facing message.
/// The store keeps no lock: the files pause and the guards serialise its use.
class KWOriginalsMove final : public KWJournalledFolderStore {
public:
    /// The store in the recovery registry's slot (on "originals-journal.json" in the
    /// recovery folder); null while a test stands another store there.
    static std::shared_ptr<KWOriginalsMove> shared();

    /// Reads the journal at `path`: invalid contents set the load error and leave the file
    /// alone; a "complete" journal counts as nothing pending.
    explicit KWOriginalsMove(std::string path);

    KWRecoveryKind kind() const override { return KWRecoveryKind::originalsMove; }
    bool running() const override { return running_; }
    void setRunning(bool running) { running_ = running; }

    /// Checks the folder and writes the journal; moves nothing. Originals whose names are
    /// not UTF-8 cannot be recorded in the journal: they stay where they are and are listed
    /// in skippedNames() instead of stopping the whole move.
    std::optional<std::string> prepareFolder(const std::string& folder, const std::string& destination);
    /// The names the last prepareFolder() left in place because they are not UTF-8.
    const std::vector<std::string>& skippedNames() const { return skipped_; }
    /// Moves the files of the journal (resuming where an earlier attempt stopped).
    std::optional<std::string> finish();
    /// Old file path -> new file path of every journalled file now in the originals folder.
    nlohmann::json mapping() const override;
    /// Rewrites the file-rename journal for the moved files and closes the move.
    std::optional<std::string> complete() override;
    std::optional<std::string> retryInFolder(const std::string& folder) override;
    std::optional<std::string> stopRecovery() override;

private:
    // Set by the move inside the files pause, read by the guards on the main thread.
    std::atomic<bool> running_{false};
    std::vector<std::string> skipped_;
};

/// The rule a journal must pass to be acted on.
bool KWValidOriginalsJournal(const nlohmann::json& journal);

/// Rewrites the file-rename journal at `path` (when it holds one): every "source", "target"
/// and "temp" of its entries for which `remap` answers a new path. A message when it could
/// not be saved; nothing when there was nothing to rewrite.
std::optional<std::string> KWRewriteRenameJournal(const std::string& path,
                                                  const std::function<std::optional<std::string>(const std::string&)>& remap);
