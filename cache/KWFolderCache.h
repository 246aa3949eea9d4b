#pragma once

#include "cache/KWCachePlist.h"
#include "cache/KWCopyStamp.h"

#include "platform/foundation/operation_queue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class KWFolderDatabase;
struct sqlite3;

/// A validity stamp for the list of names in `folder` (symbolic links followed): "device"
/// and "inode" of the folder, "size" = the number of its entries other than the cache's
/// own files (".dorvik-cache" and its "-journal", "-wal" and "-shm"), "mtime" = 0 and
/// "mtimeNS" = KWCacheDigest of the binary property list of those names sorted bytewise
/// (a 64-digit string). Null when the path is not a folder or cannot be listed. Compare
/// with KWCacheStampMatches. Callable on any thread.
nlohmann::json KWCacheFolderStamp(const std::string& folder);

/// Derived data about photo files (thumbnails, capture records, decoded details), kept in
/// one small SQLite database per photo folder: ".dorvik-cache" inside the folder, or, when
/// that cannot be written, "<fallback directory>/<sha-256 of the folder>.sqlite". Every
/// entry belongs to one file name and one kind and carries the file's size and
/// modification time; it is returned only while the file still has exactly those.
///
/// Threads: every member may be called from any thread. Each operation holds lock() for
/// its whole duration (database work included), except the reads: dataForPath() and
/// containsPath() read on a read-only connection of their own (one per concurrent reader,
/// kept with the database), so readers on many decode threads do not wait for each other;
/// a database already open, with an idle reader, is read without the lock at all, and one
/// that does not exist is passed over without it. Only an entry that the batch not yet
/// committed wrote or removed is read on the main connection under the lock, which sees
/// the batch; every other entry reads the same on a connection of its own. Readers call dataForPath() and containsPath() directly; writers queue
/// saveData(), pruneFolder() and remapPaths() on maintenance() so that a slow write never
/// delays a decode. Code that moves or renames folders drains maintenance(), takes lock(),
/// calls close() and keeps the lock until its file work is over, so that no database is
/// opened while folders change (a read already under way ends on its own connection, which
/// closes with the database it came from).
///
/// Every database is opened hardened (defensive mode, untrusted schema, triggers and views
/// off) before its first statement, because ".dorvik-cache" files arrive with folders from
/// other machines. Databases use a rollback journal (TRUNCATE), never a write-ahead log.
///
/// Writes that run on maintenance() are batched: saveData() adds its entry to an open
/// transaction of the database and queues one commit on maintenance() behind the writes
/// already waiting, so a burst of writes pays for the journal and file syncs once, and a
/// decode thread that asks while the commit is queued reads at once (from the same
/// connection, which sees the pending entries). pruneFolder() joins a pending batch. The
/// commit, like every operation, holds lock() throughout; it first lets readers that wait
/// for the lock go, and waits up to 20 ms for the read that usually follows a write (the
/// worker's next photo), so that its syncs overlap that photo's decode (unless
/// finishMaintenance() waits for it, when no read follows). Draining or
/// cancelling maintenance(), close() and evicting a database commit what is pending; a save
/// made while maintenance() is idle commits at once. A crash or power loss may lose the
/// last, uncommitted entries, never the database.
///
/// Writers that produce many entries in a stream (capture records of a folder being sorted,
/// thumbnails of a folder being opened) hand them to saveDataLater() instead: they wait in
/// memory, readable at once, and an operation on maintenance() writes them together, a
/// couple of mebibytes per hold of the lock.
///
/// Reads keep their statements prepared per connection and try the lock briefly before
/// sleeping on it, since a read holds it for only microseconds while several threads read.
class KWFolderCache {
public:
    /// Entries larger than this (8 MiB) are neither stored nor returned.
    static constexpr std::size_t kMaxBlobBytes = 8u * 1024 * 1024;
    /// The databases' SQLite application id ("DVKC") and user version.
    static constexpr int kApplicationId = 1146506051;
    static constexpr int kUserVersion = 1;
    /// At most this many databases are open at once; opening one more closes the one
    /// opened first.
    static constexpr std::size_t kMaxOpenDatabases = 8;

    /// The process-wide cache, created on first use, never destroyed. Its fallback
    /// directory is $XDG_CACHE_HOME/lt.ludro.dorvik/folders ($HOME/.cache when
    /// XDG_CACHE_HOME is unset, empty or relative).
    static KWFolderCache& shared();

    /// A cache whose fallback databases live in `fallbackDirectory` (created with mode
    /// 0700 on the first fallback write). Diagnostics are on when the environment variable
    /// "DORVIK_CACHE_DIAGNOSTICS" is set at construction.
    explicit KWFolderCache(std::string fallbackDirectory);
    /// Waits for the queued maintenance work, then closes every database.
    ~KWFolderCache();
    KWFolderCache(const KWFolderCache&) = delete;
    KWFolderCache& operator=(const KWFolderCache&) = delete;

    /// The blob stored for the file at `path` and `kind` while `stamp` (a KWCopyStamp)
    /// still describes it: the in-folder database first, then the fallback. Nothing for a
    /// null stamp, a miss or any SQLite failure. Never creates a database.
    std::optional<std::vector<std::uint8_t>> dataForPath(const std::string& path,
                                                         std::string_view kind,
                                                         const nlohmann::json& stamp);
    /// The same into `into`, whose memory is reused: a reader of many blobs then needs no
    /// new memory for each. False (and `into` unspecified) when there is nothing.
    bool dataForPath(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                     std::vector<std::uint8_t>& into);

    /// Like dataForPath() without reading the blob.
    bool containsPath(const std::string& path, std::string_view kind, const nlohmann::json& stamp);

    /// Stores `data` (1 byte to 8 MiB) for the file and kind. Refused (false) when the
    /// length is outside that range or `stamp` no longer matches the file's current
    /// KWCopyStamp on size, modification time, device and inode. Writes the in-folder
    /// database (created when missing) and, when that fails, the fallback database;
    /// true after the first successful write.
    bool saveData(std::span<const std::uint8_t> data, const std::string& path,
                  std::string_view kind, const nlohmann::json& stamp);

    /// Like saveData(), but off the caller's path: the entry waits in memory and is written
    /// together with the other waiting entries, in one transaction, by an operation on
    /// maintenance() that first collects entries for a short while (at most 50 ms, or
    /// until 1024 entries wait). dataForPath() and containsPath() answer a waiting entry at
    /// once; a later saveData() or saveDataLater() of the same path and kind replaces it.
    /// The stamp is compared with the file when the entry is written, so nothing is stored
    /// for a file that changed meanwhile. Waiting entries are written when that operation
    /// runs or is cancelled, by flushPendingSaves(), pruneFolder() and close(), and when the
    /// cache is destroyed; a crash loses them, never the database. False (and nothing
    /// kept) when `data` is not 1 byte to 8 MiB long or the path names no file. Any
    /// thread; never waits for a database, except when more than 64 MiB wait: then the
    /// caller writes them itself.
    bool saveDataLater(std::vector<std::uint8_t> data, const std::string& path, std::string_view kind,
                       nlohmann::json stamp);

    /// Writes every entry that waits after saveDataLater() now and commits it, one
    /// transaction per database (inside an open batch of maintenance(), the entries join
    /// it and land with its commit).
    void flushPendingSaves();

    /// Deletes from both existing, writable databases of `folder` every entry whose name
    /// is not the file name of one of `paths` lying directly in `folder`.
    void pruneFolder(const std::string& folder, const std::vector<std::string>& paths);

    /// Copies each old file's entries of the five known kinds to its new path (old path ->
    /// new path); pairs whose new file does not exist are skipped. The old entries stay
    /// until pruned.
    void remapPaths(const std::map<std::string, std::string>& mapping);

    /// Forgets every open database; each connection closes once no operation uses it.
    void close();

    /// The recursive lock that guards every database access. Hold it (after draining
    /// maintenance()) while changing folders, and call close() under it.
    std::recursive_mutex& lock() { return lock_; }

    /// The serial utility queue where callers put writes, pruning and remapping. Its
    /// operationCount() tells how much is waiting.
    kw::OperationQueue& maintenance() { return maintenance_; }

    /// Waits until every operation on maintenance() has finished, its last batch
    /// committed. A commit does not wait for a read to follow meanwhile: whoever finishes
    /// the queue waits for that commit, and reads nothing before it is done.
    void finishMaintenance();

    /// Whether writes may go to in-folder databases; always true.
    bool folderWritesEnabled() const { return folderWritesEnabled_; }

    /// Folders whose files an interrupted operation still has to account for: neither they
    /// nor any folder below them gets an in-folder database created or written (saves go
    /// to the fallback, pruning leaves them alone) until the list changes. Replaces the
    /// previous list; an empty list holds nothing. Paths are compared in standard form.
    void setHeldFolders(std::vector<std::string> folders);
    /// Whether `folder` is one of the held folders or lies below one.
    bool isHeldFolder(const std::string& folder) const;

    /// Where fallback databases live.
    const std::string& fallbackDirectory() const { return fallbackDirectory_; }

private:
    // An entry of saveDataLater() that waits to be written.
    struct PendingSave {
        std::vector<std::uint8_t> data;
        std::string path;
        std::string kind;
        nlohmann::json stamp;
    };
    using PendingKey = std::pair<std::string, std::string>;  // path, kind

    // lock_ for a reading operation, counted while it waits so that a batch commit can let
    // it go first.
    class ReaderLock {
    public:
        explicit ReaderLock(KWFolderCache& cache);
        ~ReaderLock();
        ReaderLock(const ReaderLock&) = delete;
        ReaderLock& operator=(const ReaderLock&) = delete;

    private:
        KWFolderCache& cache_;
    };

    std::shared_ptr<KWFolderDatabase> open(const std::string& path, bool create);
    // The database open for `path` while the file is still the one opened; without lock_.
    std::shared_ptr<KWFolderDatabase> openedDatabase(const std::string& path);
    bool beginBatch(KWFolderDatabase& database);
    void scheduleCommit();
    void commitBatches(bool letReadersFirst);
    static void commit(KWFolderDatabase& database);
    std::shared_ptr<KWFolderDatabase> reject(sqlite3* connection, const std::string& path,
                                             bool existed, bool created, bool create,
                                             bool writable, int applicationId, int userVersion);
    // Whether the entry is stored; its blob goes to `out` unless `out` is null.
    bool read(KWFolderDatabase& database, const std::string& name, std::string_view kind,
              const nlohmann::json& stamp, std::vector<std::uint8_t>* out);
    // The same from a reader connection of the database where one can be had.
    bool readStored(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                    std::vector<std::uint8_t>* out);
    // Makes `database` the one whose lookups read on, dropping what the one before read ahead.
    void readOnFrom(const std::shared_ptr<KWFolderDatabase>& database);
    bool write(std::span<const std::uint8_t> data, KWFolderDatabase& database,
               const std::string& name, std::string_view kind, const nlohmann::json& stamp);
    std::array<std::string, 2> locations(const std::string& folder) const;
    std::string fallbackForFolder(const std::string& folder) const;
    void forget(const std::string& path);
    // Whether a save waiting to be written holds the entry; its data go to `out` unless null.
    bool pendingData(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                     std::vector<std::uint8_t>* out);
    void dropPending(const std::string& path, std::string_view kind);
    void collectPending(kw::Operation& operation);
    void flushPending(bool onMaintenance);
    std::vector<std::size_t> insertAll(KWFolderDatabase& database,
                                       const std::vector<std::shared_ptr<const PendingSave>>& batch,
                                       const std::vector<std::string>& names, std::vector<std::size_t> items,
                                       bool onMaintenance);

    const bool folderWritesEnabled_ = true;
    mutable std::mutex heldMutex_;
    std::vector<std::string> heldFolders_;
    std::recursive_mutex lock_;
    // The open databases change under lock_ and databasesMutex_ both; a reader finds one
    // it may read under databasesMutex_ alone, since the maintenance queue holds lock_
    // most of the time while a folder seen for the first time is saved.
    std::mutex databasesMutex_;
    std::map<std::string, std::shared_ptr<KWFolderDatabase>> databases_;
    std::deque<std::string> recent_;
    const std::string fallbackDirectory_;
    const bool diagnostics_;
    bool commitQueued_ = false;             // under lock_
    std::uint64_t readsBeforeCommit_ = 0;   // under lock_: readsStarted_ the commit waits for
    std::atomic<int> readersWaiting_{0};    // reading operations waiting for lock_
    std::atomic<std::uint64_t> readsStarted_{0};
    std::atomic<bool> commitWaiting_{false};  // a commit waits for readers to go first
    std::mutex readerMutex_;
    std::condition_variable readerLeft_;
    int finishing_ = 0;  // under readerMutex_: callers of finishMaintenance() waiting
    // The database whose lookups last read on: only its entries read ahead are kept, so
    // that folders left behind hold none.
    std::mutex readingOnMutex_;
    std::weak_ptr<KWFolderDatabase> readingOn_;  // under readingOnMutex_
    // Taken after lock_ when both are needed, never before it.
    std::mutex pendingMutex_;
    std::condition_variable pendingGrew_;
    std::map<PendingKey, std::shared_ptr<const PendingSave>> pending_;  // under pendingMutex_
    std::size_t pendingBytes_ = 0;                                      // under pendingMutex_
    bool flushQueued_ = false;                                          // under pendingMutex_
    kw::OperationQueue maintenance_;
};
