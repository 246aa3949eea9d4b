#pragma once

#include "fileops/KWRecoveryJournal.h"

#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// One file of an originals move: its name (the same in both folders) and its identity
/// (KWCopyStamp) when the move was planned.
struct KWOriginalsJournalEntry {
    std::string name;
    nlohmann::json identity = nlohmann::json::object();
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// An originals-move journal ("version" 1).
struct KWOriginalsJournal {
    KWFolderJournalState state = KWFolderJournalState::prepared;
    /// The shoot folder and its originals folder inside it, with their identities (device,
    /// inode) when the move was planned.
    std::string source;
    std::string target;
    nlohmann::json sourceIdentity = nlohmann::json::object();
    nlohmann::json targetIdentity = nlohmann::json::object();
    /// Whether the move made the originals folder; absent in older records.
    std::optional<bool> created;
    /// Where the two folders were first recorded, once a retry from another place rebased
    /// the journal.
    std::optional<std::string> previousSource;
    std::optional<std::string> previousTarget;
    std::vector<KWOriginalsJournalEntry> entries;
    /// Keys this version does not know, written back as they were read.
    nlohmann::json unknown = nlohmann::json::object();
};

/// The originals-move journal in `value`, or the originals move's load error when it is not
/// one that may be acted on: version 1, "prepared" or "complete", safe absolute folders the
/// second inside the first, both identities a device and inode, safe earlier folders, and
/// entries of plain file names with an identity object.
kw::Result<KWOriginalsJournal> KWParseOriginalsJournal(const nlohmann::json& value);
/// The JSON written to disk for `journal`: the keys it was read with (unknown ones too).
nlohmann::json KWOriginalsJournalJson(const KWOriginalsJournal& journal);

/// The journalled move of a shoot's originals (its original photos, their sidecars and the
/// folder cache file) into its originals folder. The journal names every file with its
/// identity before the first file moves; files move one by one with exclusive renames, each
/// followed by a flush of both folders; the journal is marked complete at the end. A move
/// cut short is found at the next launch and can be resumed, also after the shoot folder was
/// renamed, or archived. Every operation answers nullopt on success or a user-facing message.
/// The store keeps no lock: the files pause and the guards serialise its use.
class KWOriginalsMove final : public KWJournalledFolderStore<KWOriginalsJournal> {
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

/// The rule a journal must pass to be acted on: KWParseOriginalsJournal accepts it.
bool KWValidOriginalsJournal(const nlohmann::json& journal);

/// Rewrites the file-rename journal at `path` (when it holds one): every "source", "target"
/// and "temp" of its entries for which `remap` answers a new path. A message when it could
/// not be saved; nothing when there was nothing to rewrite.
std::optional<std::string> KWRewriteRenameJournal(const std::string& path,
                                                  const std::function<std::optional<std::string>(const std::string&)>& remap);
