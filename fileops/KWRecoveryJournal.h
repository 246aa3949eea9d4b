#pragma once

#include "fileops/KWJournalWriter.h"
#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The common shape of the three journalled stores (originals move, folder rename, file
/// rename), their one-retry marker and the archive of an abandoned journal. Journals live
/// in KWRecoveryJournalFolder(); the stores keep their state on the thread that owns them
/// (the main thread, or the files pause while it runs their recovery).

/// Which store a journal belongs to; the notice words each kind its own way.
enum class KWRecoveryKind { originalsMove, folderRename, fileRename };

/// The journal file names.
inline constexpr const char* KWOriginalsJournalName = "originals-journal.json";
inline constexpr const char* KWFolderRenameJournalName = "folder-rename-journal.json";
inline constexpr const char* KWRenameJournalName = "rename-journal.json";

/// "~/Library/Application Support/Dorvik" on this system: $XDG_DATA_HOME/Dorvik.
std::string KWRecoveryJournalFolder();

/// A journalled store as recovery sees it.
class KWRecoveryJournalStore {
public:
    virtual ~KWRecoveryJournalStore() = default;

    virtual KWRecoveryKind kind() const = 0;
    /// Absolute path of the journal file.
    virtual std::string path() const = 0;
    /// The journal in force; null when no operation is pending.
    virtual nlohmann::json journal() const = 0;
    /// Set when a journal file exists but cannot be read or validated (the file is kept).
    virtual std::optional<std::string> loadError() const = 0;
    /// An operation of the store is queued or running.
    virtual bool running() const { return false; }

    /// The one retry from `folder` (claimed with KWBeginRecoveryRetry before any file is
    /// touched); a message, or nullopt on success.
    virtual std::optional<std::string> retryInFolder(const std::string& folder) = 0;
    /// Archives the journal with KWArchiveRecoveryJournal and forgets it.
    virtual std::optional<std::string> stopRecovery() = 0;

    /// The originals move and the folder rename: finishes after a successful retry.
    virtual std::optional<std::string> complete() { return std::nullopt; }
    /// Old path -> current path: the folders of a folder rename, the files of an
    /// originals move; the file rename's current mapping of its entries.
    virtual nlohmann::json mapping() const { return nlohmann::json::object(); }
    /// What the last stopRecovery() brought back from the store's hidden temporary names:
    /// recorded source path -> the visible path it has now (its source, its target or a
    /// numbered name). Empty when nothing was left hidden.
    virtual nlohmann::json broughtBack() const { return nlohmann::json::object(); }

    /// Whether the store counts as interrupted: a journal or a load error, except that a
    /// file rename whose journal is "committed" is finished (kept only for Undo).
    bool interrupted() const;
};

/// The retry marker of a store: its journal path + ".retry-attempted".
std::string KWRecoveryRetryMarkerPath(const KWRecoveryJournalStore& store);

/// Claims the store's one retry: creates the marker exclusively (0600, not following a
/// link) holding "1\n", flushes it and its folder. The message when the retry was used or
/// could not be recorded.
kw::Status KWBeginRecoveryRetry(const KWRecoveryJournalStore& store);

/// Removes the store's marker; failures are ignored.
void KWResetRecoveryRetry(const KWRecoveryJournalStore& store);

/// After a failed retry: replaces the marker atomically with {"error": message, "folder":
/// the selected folder} and flushes it. Only when the marker exists.
void KWRecordRecoveryRetryFailure(const KWRecoveryJournalStore& store, const std::string& error,
                                  const std::string& folder);

/// What the marker says: whether it exists, and the previous retry's error and folder when
/// it holds them.
struct KWRecoveryRetryRecord {
    bool used = false;
    std::optional<std::string> error;
    std::optional<std::string> folder;
};
KWRecoveryRetryRecord KWReadRecoveryRetry(const KWRecoveryJournalStore& store);

/// Renames the journal at `path` to "<path>.stopped-<UUID>.json" exclusively, after
/// flushing it; the message when it was kept.
kw::Status KWArchiveRecoveryJournal(const std::string& path);

/// The save of a journalled store: writes `journal` at `path` with the durable writer.
/// `held` is set when the file holds the new journal from then on (also after a failed
/// flush, when the writer recorded it). The writer's message on failure.
kw::Status KWSaveStoreJournal(const std::string& path, const nlohmann::json& journal, bool& held);

/// The stopRecovery of a store that `holding` a journal or `loadError`: archives the journal
/// file and forgets the load error and the retry marker; nothing to do without either. The
/// caller forgets its journal when this succeeds.
kw::Status KWStopStoreRecovery(const KWRecoveryJournalStore& store, bool holding, std::optional<std::string>& loadError);

/// The file-rename journal beside the journal at `path`.
std::string KWRenameJournalBeside(const std::string& path);

/// Where the journal of an originals move or a folder rename stands.
enum class KWFolderJournalState {
    prepared,  ///< Folders or files may be anywhere between their old and new places.
    complete,  ///< Everything was moved; nothing pending.
};

/// The text of a state as those journals write it ("prepared", "complete").
const char* KWFolderJournalStateName(KWFolderJournalState state);
/// The state named `name`, or nullopt for any other text.
std::optional<KWFolderJournalState> KWFolderJournalStateNamed(const std::string& name);

/// Keys of `object` not among `known`, as they were read.
nlohmann::json KWUnknownJournalKeys(const nlohmann::json& object, std::initializer_list<const char*> known);

/// What the originals move and the folder rename share: the journal file, the "prepared"
/// journal they act on (one `Journal` value, read by `parse` and written back by `encode`),
/// the load error of a journal `parse` refuses, the durable save, the stop, and the
/// file-rename journal whose paths their completion rewrites.
template <class Journal>
class KWJournalledFolderStore : public KWRecoveryJournalStore {
public:
    using Parse = kw::Result<Journal> (*)(const nlohmann::json&);
    using Encode = nlohmann::json (*)(const Journal&);

    std::string path() const override { return path_; }
    nlohmann::json journal() const override { return journal_ ? encode_(*journal_) : nlohmann::json(); }
    std::optional<std::string> loadError() const override { return loadError_; }
    std::optional<std::string> stopRecovery() override {
        kw::Status stopped = KWStopStoreRecovery(*this, journal_.has_value(), loadError_);
        if (!stopped) return stopped.error().message;
        journal_.reset();
        return std::nullopt;
    }

    /// The journal in force as one value; nullopt when no operation is pending.
    const std::optional<Journal>& currentJournal() const { return journal_; }
    /// Writes `journal` with the durable writer; the store holds it once the file does.
    std::optional<std::string> save(const Journal& journal) {
        bool held = false;
        kw::Status saved = KWSaveStoreJournal(path_, encode_(journal), held);
        if (held) journal_ = journal;
        if (!saved) return saved.error().message;
        return std::nullopt;
    }
    /// Where the journal of a file rename lives, whose paths a completion rewrites; the
    /// shared one beside this store's journal unless set.
    void setRenameJournalPath(std::string path) { renameJournalPath_ = std::move(path); }

protected:
    /// Reads the journal at `path`: contents `parse` refuses give its message as the load
    /// error and leave the file alone; a journal that is not "prepared" is nothing pending.
    KWJournalledFolderStore(std::string path, Parse parse, Encode encode)
        : path_(std::move(path)), renameJournalPath_(KWRenameJournalBeside(path_)), encode_(encode) {
        const KWJournalFile file = KWReadJournal(path_);
        if (!file.readable) return;
        auto read = parse(file.value);
        if (!read) {
            loadError_ = read.error().message;
            return;
        }
        if (read->state == KWFolderJournalState::prepared) journal_ = std::move(read).value();
    }

    std::string path_;
    std::string renameJournalPath_;
    std::optional<Journal> journal_;
    std::optional<std::string> loadError_;

private:
    Encode encode_;
};

/// A path a journal may name: absolute, valid UTF-8, no NUL and no "." or ".." component.
bool KWJournalPathIsSafe(const std::string& path);

/// True when every path the journal names (the strings under "source", "target", "temp",
/// "previousSource" at any depth) is safe and every "name" is one plain file name. A journal
/// naming anything else is never acted on.
bool KWJournalPathsAreSafe(const nlohmann::json& journal);

/// Brings the file or folder at `hidden` (one of the stores' hidden temporary names) back
/// under a visible name in the same folder: `source` when that name is free, else `target`,
/// else the first free numbered form of `source` ("IMG_0001_2.CR3" ...). Every step is an
/// exclusive rename (a folder's never falls back to link and unlink), so nothing is ever
/// replaced. The visible path, or nullopt when nothing is at `hidden` or no name was free.
/// The caller flushes the folder.
std::optional<std::string> KWBringBackHidden(const std::string& hidden, const std::string& source,
                                             const std::string& target);

/// The refusal of a retry whose folders the forward command would never touch (the home
/// folder, its standard folders, a memory card, a mount point, a folder reached through a
/// link): a hand-written or stale journal must not make the retry do what the command
/// refuses.
inline constexpr const char* KWRecoveryProtectedFolderMessage =
    "The recorded folder is one that Velmor Select never changes (the home folder or one of its standard "
    "folders, a memory card or a mount point). No files were changed by this attempt. Check the listed files "
    "yourself.";

/// The stores recovery consults, in the order originals move, folder rename, file rename.
/// Each slot holds the store that owns that journal, made on first use: the originals move
/// and the folder rename are their own stores; for the file rename, until its subsystem
/// installs its store, a store that only loads, lists and archives the journal file stands
/// in (see KWJournalFileStore). Main thread only.
class KWRecoveryStores {
public:
    static KWRecoveryStores& shared();

    std::shared_ptr<KWRecoveryJournalStore> store(KWRecoveryKind kind);
    void install(KWRecoveryKind kind, std::shared_ptr<KWRecoveryJournalStore> store);
    /// Drops every store, so that the next question loads the journals again (tests, and
    /// a change of XDG_DATA_HOME).
    void reset();

    /// The interrupted stores, in order.
    std::vector<std::shared_ptr<KWRecoveryJournalStore>> interrupted();

private:
    std::shared_ptr<KWRecoveryJournalStore> stores_[3];
};

/// The interrupted stores of KWRecoveryStores::shared(), in order.
std::vector<std::shared_ptr<KWRecoveryJournalStore>> KWInterruptedStores();
/// Some store is interrupted: commands that start file work show the interrupted-operation
/// notice instead of starting.
bool KWHasInterruptedOperations();

/// The folders the journals of `stores` name: the folders an originals move or a folder
/// rename recorded (sources, targets, temporaries, earlier locations) and the folders of the
/// files a file rename recorded. Only safe paths; a store without a readable journal names
/// none.
std::vector<std::string> KWRecoveryFolders(const std::vector<std::shared_ptr<KWRecoveryJournalStore>>& stores);

/// Holds the folders of the interrupted stores in the shared folder cache (and lets go of
/// those no longer interrupted), so that nothing written by the application changes them
/// before a retry has checked them. Main thread; called at launch and whenever recovery
/// work ends.
void KWHoldRecoveryFolders();

/// The stand-in store of a journal file whose subsystem is not installed: it loads the
/// journal (unreadable or unsafe contents give the load error), counts it as interrupted,
/// lists it in the notice and archives it on OK. Its retry claims the marker and then
/// answers that the files must be checked by hand, since it cannot finish the operation.
class KWJournalFileStore final : public KWRecoveryJournalStore {
public:
    KWJournalFileStore(KWRecoveryKind kind, std::string path);

    KWRecoveryKind kind() const override { return kind_; }
    std::string path() const override { return path_; }
    nlohmann::json journal() const override { return journal_; }
    std::optional<std::string> loadError() const override { return loadError_; }
    std::optional<std::string> retryInFolder(const std::string& folder) override;
    std::optional<std::string> stopRecovery() override;

private:
    KWRecoveryKind kind_;
    std::string path_;
    nlohmann::json journal_;
    std::optional<std::string> loadError_;
};

/// The load error of each kind of store.
std::string KWRecoveryLoadErrorMessage(KWRecoveryKind kind);
