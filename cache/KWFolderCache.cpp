#include "cache/KWFolderCache.h"

#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Orders (name, kind) keys of owned and borrowed strings alike.
struct EntryOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return std::pair<std::string_view, std::string_view>(a.first, a.second) <
               std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
};

// What an entry holds of its file's stamp.
struct EntryStamp {
    std::int64_t size = 0, mtime = 0, mtimeNS = 0;
    bool operator==(const EntryStamp&) const = default;
};

}  // namespace

/// One open database of the cache. The connection closes when the last holder lets go.
class KWFolderDatabase {
public:
    // The statements every read and write runs, prepared once per connection.
    enum Query { selectData, selectOne, insert, queryCount };

    // A read-only connection of its own for one reader at a time: readers then need the
    // cache's lock only to find the database, not while SQLite walks a blob's pages, and
    // decode threads reading thumbnails of a folder opened again no longer queue up behind
    // each other.
    struct Reader {
        sqlite3* db = nullptr;
        // selectData, selectOne, and the entries of a kind from a name on (a lookup that
        // reads on).
        std::array<sqlite3_stmt*, 3> statements{};
        ~Reader() {
            for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
            sqlite3_close_v2(db);
        }
    };
    // At most this many readers per database, about one per decode thread.
    static constexpr std::size_t kMaxReaders = 16;

    KWFolderDatabase(sqlite3* connection, bool writable, std::string path, std::string opened,
                     nlohmann::json identity)
        : db(connection), writable(writable), path(std::move(path)), opened(std::move(opened)),
          identity(std::move(identity)), device(identity_number(this->identity, "device")),
          inode(identity_number(this->identity, "inode")) {}
    ~KWFolderDatabase() {
        idleReaders_.clear();
        for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
        // Entries written since the last commit land before the connection goes; a failed
        // commit is rolled back by the close, which loses them but never the file.
        if (!sqlite3_get_autocommit(db) && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    KWFolderDatabase(const KWFolderDatabase&) = delete;
    KWFolderDatabase& operator=(const KWFolderDatabase&) = delete;

    // The prepared statement of `query`, or null when it cannot be prepared. Only under
    // the cache's lock; the user resets it when done (Rewind), so that no read stays open.
    sqlite3_stmt* statement(Query query) {
        static constexpr std::string_view kSql[queryCount] = {
            "SELECT data FROM entries WHERE name=? AND kind=? AND size=? AND mt=? AND ns=?",
            "SELECT 1 FROM entries WHERE name=? AND kind=? AND size=? AND mt=? AND ns=?",
            "INSERT OR REPLACE INTO entries(name,kind,size,mt,ns,data) VALUES(?,?,?,?,?,?)",
        };
        sqlite3_stmt*& cached = statements_[query];
        if (!cached &&
            sqlite3_prepare_v3(db, kSql[query].data(), static_cast<int>(kSql[query].size()),
                               SQLITE_PREPARE_PERSISTENT, &cached, nullptr) != SQLITE_OK) {
            sqlite3_finalize(cached);
            cached = nullptr;
        }
        return cached;
    }

    // An idle reader, or a new one while fewer than kMaxReaders exist; null when none can
    // be had (the caller reads on the main connection). New readers open under the
    // cache's lock, right after open() checked the file's identity.
    std::unique_ptr<Reader> takeReader();
    // Whether the file at `path` is still the one the connection was opened on. One lstat.
    bool stillAtItsPath() const {
        struct stat now {};
        return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && device != 0 &&
               static_cast<std::uint64_t>(now.st_dev) == device && static_cast<std::uint64_t>(now.st_ino) == inode;
    }
    // An idle reader only; null when none waits. Any thread, without the cache's lock.
    std::unique_ptr<Reader> takeIdleReader() {
        std::lock_guard guard(readersMutex_);
        if (idleReaders_.empty()) return nullptr;
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
    }
    void returnReader(std::unique_ptr<Reader> reader) {
        std::lock_guard guard(readersMutex_);
        idleReaders_.push_back(std::move(reader));
    }

    // Blobs read ahead of their lookups, and the entries handed out since. A lookup of one
    // entry walks down a tree whose every key is a whole row, blob included, and SQLite
    // compares a key that spills onto overflow pages by reading all of it: a few dozen
    // 64 KiB pages for one thumbnail among thousands. Reading on from a found entry to the
    // next ones of its kind costs each of them its own pages once, and the browser asks for
    // a folder's thumbnails in about the order of their names. Every change made to the
    // database here clears them; each keeps its stamp, which a lookup must match.
    class ReadAhead {
    public:
        // How many entries a found one reads on to, at most.
        static constexpr int kReadOn = 16;

        // Whether (name, kind) is held with `stamp`; its blob then moves to `out` when given.
        bool take(const std::string& name, std::string_view kind, const EntryStamp& stamp,
                  std::vector<std::uint8_t>* out) {
            std::lock_guard guard(mutex_);
            auto found = entries_.find(std::pair<std::string_view, std::string_view>(name, kind));
            if (found == entries_.end() || found->second.taken || !(found->second.stamp == stamp)) return false;
            if (!out) return true;
            bytes_ -= found->second.data.size();
            *out = std::move(found->second.data);
            found->second.data = {};
            found->second.taken = true;
            --held_;
            ++taken_;
            return true;
        }
        // Whether a lookup here should read on: while lookups find their entries (a folder
        // seen before; a first visit's lookups miss, and reading on would only read the row
        // after the missing one), until most of what was read went unused (photos asked for
        // in an order far from their names').
        bool worthwhile() {
            std::lock_guard guard(mutex_);
            return lastFound_ && wasted_ <= taken_ + kMaxHeld;
        }
        void noteLookup(bool found) {
            std::lock_guard guard(mutex_);
            lastFound_ = found;
        }
        std::uint64_t generation() {
            std::lock_guard guard(mutex_);
            return generation_;
        }
        // Whether (name, kind) is held or was handed out: a reader reading on stops there,
        // since another one is ahead of it.
        bool knows(std::string_view name, std::string_view kind) {
            std::lock_guard guard(mutex_);
            return entries_.contains(std::pair<std::string_view, std::string_view>(name, kind));
        }
        // Keeps a blob read while the database was at `generation`; dropped if it changed.
        void put(std::string name, std::string_view kind, const EntryStamp& stamp, std::vector<std::uint8_t> data,
                 std::uint64_t generation) {
            std::lock_guard guard(mutex_);
            if (generation != generation_) return;
            auto [at, added] = entries_.try_emplace(std::pair<std::string, std::string>(std::move(name), kind));
            if (!added) return;
            at->second.stamp = stamp;
            bytes_ += data.size();
            at->second.data = std::move(data);
            ++held_;
            order_.push_back(at);
            while (order_.size() > kMaxKnown || bytes_ > kMaxBytes || held_ > kMaxHeld) {
                auto oldest = order_.front();
                order_.pop_front();
                if (!oldest->second.taken) {
                    ++wasted_;
                    --held_;
                    bytes_ -= oldest->second.data.size();
                }
                entries_.erase(oldest);
            }
        }
        void clear() {
            std::lock_guard guard(mutex_);
            ++generation_;
            entries_.clear();
            order_.clear();
            bytes_ = 0;
            held_ = 0;
        }

    private:
        static constexpr std::size_t kMaxHeld = 48;
        static constexpr std::size_t kMaxKnown = 512;
        static constexpr std::size_t kMaxBytes = std::size_t(32) << 20;
        struct Entry {
            EntryStamp stamp;
            std::vector<std::uint8_t> data;
            bool taken = false;
        };
        using Entries = std::map<std::pair<std::string, std::string>, Entry, EntryOrder>;

        std::mutex mutex_;
        Entries entries_;                      // under mutex_
        std::deque<Entries::iterator> order_;  // under mutex_, oldest first
        std::size_t bytes_ = 0;                // under mutex_
        std::size_t held_ = 0;                 // under mutex_: entries with their blob
        std::uint64_t generation_ = 0;         // under mutex_
        std::uint64_t taken_ = 0, wasted_ = 0;  // under mutex_
        bool lastFound_ = false;                // under mutex_
    };
    ReadAhead readAhead;

    // What the batch open on the main connection has written or removed. Only those entries
    // read differently there than on a connection of its own, so every other read goes to a
    // reader even while a batch is open: a folder opened for the first time keeps a batch
    // open nearly all the time, and reads on the main connection, each a walk down the tree
    // under the cache's lock, queued every decode thread behind the saves. Writers record an
    // entry before they return; a reader that misses it reads the entry as it was before.
    void batchBegan() { resetBatch(true); }
    void batchEnded() { resetBatch(false); }
    void batchWrote(std::string name, std::string_view kind) {
        {
            std::lock_guard guard(batchMutex_);
            batchEntries_.emplace(std::move(name), kind);
        }
        readAhead.clear();
    }
    void batchRemoved(std::string name) {
        {
            std::lock_guard guard(batchMutex_);
            batchNames_.insert(std::move(name));
        }
        readAhead.clear();
    }
    // Whether a reader connection answers for the entry as the main connection would.
    bool readsAlike(const std::string& name, std::string_view kind) {
        std::lock_guard guard(batchMutex_);
        return !batchOpen_ || !(batchNames_.contains(name) ||
                                batchEntries_.contains(std::pair<std::string_view, std::string_view>(name, kind)));
    }

    sqlite3* const db;
    const bool writable;
    const std::string path;        // as requested, before the folder was resolved
    const std::string opened;      // the file the connection was opened on
    const nlohmann::json identity;  // KWCopyStamp when opened; device and inode count
    const std::uint64_t device;    // of identity
    const std::uint64_t inode;

private:
    static std::uint64_t identity_number(const nlohmann::json& identity, const char* key) {
        auto found = identity.is_object() ? identity.find(key) : identity.end();
        return found != identity.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
    }

    std::array<sqlite3_stmt*, queryCount> statements_{};

    void resetBatch(bool open) {
        {
            std::lock_guard guard(batchMutex_);
            batchOpen_ = open;
            batchEntries_.clear();
            batchNames_.clear();
        }
        // A commit shows readers what the batch wrote: what they read ahead before is stale.
        readAhead.clear();
    }

    std::mutex batchMutex_;
    bool batchOpen_ = false;                                                  // under batchMutex_
    std::set<std::pair<std::string, std::string>, EntryOrder> batchEntries_;  // under batchMutex_
    std::set<std::string, std::less<>> batchNames_;                           // under batchMutex_

    std::mutex readersMutex_;
    std::vector<std::unique_ptr<Reader>> idleReaders_;  // under readersMutex_
    std::size_t readerCount_ = 0;                       // under readersMutex_
};

namespace {

constexpr std::string_view kInFolderName = ".dorvik-cache";
constexpr int kLengthLimit = 12 * 1024 * 1024;
constexpr int kBusyTimeoutMs = 120;
// How long a batch commit waits for the read that usually follows a write: the worker that
// queued the write starts its next photo with a read, and the commit's syncs are better
// spent while that photo decodes than while its read waits.
constexpr auto kReaderGrace = std::chrono::milliseconds(20);
// How long the writer of saveDataLater() entries collects them, and how many make it start
// at once. One commit's syncs hold the lock for about a millisecond; a stream of records
// (a folder sorted by capture time) is then written in a few transactions instead of one
// per record, and its readers wait for the lock a few times instead of every time.
constexpr auto kSaveWindow = std::chrono::milliseconds(50);
constexpr auto kSaveWindowStep = std::chrono::milliseconds(5);  // to notice a cancel
constexpr std::size_t kSaveBatch = 1024;
constexpr std::size_t kMaxPendingBytes = 64u * 1024 * 1024;
// How much one hold of the lock writes when waiting entries go to the database.
constexpr std::size_t kFlushChunkBytes = 2u * 1024 * 1024;

// How often a reader tries the lock before it sleeps on it (a few microseconds in all).
constexpr int kReaderSpins = 500;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The journal settings come first and the rest is one transaction: a new database then
// costs one commit instead of three (with the default journal's file and folder syncs),
// and a crash never leaves a file that carries our id without its table. Pages of 64 KiB
// hold a thumbnail in five pages instead of seventy: reading one, under the lock every
// reader shares, takes half as long.
constexpr const char* kCreationScript =
    "PRAGMA page_size=65536; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=NORMAL; BEGIN IMMEDIATE; "
    "PRAGMA application_id=1146506051; PRAGMA user_version=1; "
    "CREATE TABLE entries(name TEXT NOT NULL,kind TEXT NOT NULL,"
    "size INTEGER NOT NULL,mt INTEGER NOT NULL,ns INTEGER NOT NULL,data BLOB NOT NULL,"
    "PRIMARY KEY(name,kind)) WITHOUT ROWID; COMMIT;";

// The kinds whose entries follow a renamed file.
constexpr std::array<std::string_view, 5> kRemappedKinds = {
    "thumb640-v1", "thumb640-v2", "capture-v1", "inspector-preview-v2", "inspector-full-v2"};

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Resets a kept statement at the end of its use: a statement left on a row would keep a
// read transaction open, and its bindings point at the caller's memory.
struct Rewind {
    sqlite3_stmt* statement;
    ~Rewind() {
        if (!statement) return;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return Statement(statement);
}

int pragma_int(sqlite3* db, std::string_view sql) {
    Statement statement = prepare(db, sql);
    if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int(statement.get(), 0);
}

bool bind_text(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8) == SQLITE_OK;
}

// A stamp field as SQLite's 64-bit integer; nothing when it is missing or not a number.
std::optional<sqlite3_int64> stamp_integer(const nlohmann::json& stamp, const char* key) {
    auto found = stamp.find(key);
    if (found == stamp.end()) return std::nullopt;
    if (found->is_number_unsigned())
        return static_cast<sqlite3_int64>(found->get<std::uint64_t>());
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        double value = found->get<double>();
        if (!(value > -9.2e18 && value < 9.2e18)) return std::nullopt;
        return static_cast<sqlite3_int64>(value);
    }
    if (found->is_boolean()) return found->get<bool>() ? 1 : 0;
    return std::nullopt;
}

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string trim_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string append_component(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

struct SplitPath {
    std::string folder;
    std::string name;
};

// The folder and file name of a file path, as the path's own text (no resolution).
std::optional<SplitPath> split_path(const std::string& path) {
    if (has_nul(path)) return std::nullopt;
    std::string trimmed = trim_trailing_slashes(path);
    if (trimmed.empty() || trimmed == "/") return std::nullopt;
    auto slash = trimmed.find_last_of('/');
    SplitPath parts;
    if (slash == std::string::npos) {
        parts.folder = ".";
        parts.name = trimmed;
    } else {
        parts.folder = slash == 0 ? "/" : trimmed.substr(0, slash);
        parts.name = trimmed.substr(slash + 1);
    }
    if (parts.name == "." || parts.name == "..") return std::nullopt;
    return parts;
}

// Creates `path` and its missing parents with mode 0700; true when it is a folder then.
bool make_directories(const std::string& path) {
    if (path.empty() || has_nul(path)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        std::string prefix = path.substr(0, position);
        if (prefix.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string default_fallback_directory() { return kw::paths::caches("lt.ludro.dorvik/folders"); }

// What the file header says before SQLite reads it.
struct Header {
    bool wal = false;
    int applicationId = 0;
    int userVersion = 0;
};

std::optional<Header> read_header(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned char bytes[100];
    ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes) || std::memcmp(bytes, "SQLite format 3", 16) != 0)
        return std::nullopt;
    auto be32 = [&](int at) {
        return static_cast<int>((std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]});
    };
    Header header;
    header.wal = bytes[18] == 2 || bytes[19] == 2;
    header.userVersion = be32(60);
    header.applicationId = be32(68);
    return header;
}

// Turns off everything a hostile schema could use to run code or change the file beyond
// our own statements. Must run before the first statement reads the schema.
bool harden(sqlite3* db) {
    struct Setting {
        int option;
        int value;
    };
    constexpr Setting kSettings[] = {
        {SQLITE_DBCONFIG_DEFENSIVE, 1},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
        {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
    };
    for (const auto& setting : kSettings) {
        int now = -1;
        if (sqlite3_db_config(db, setting.option, setting.value, &now) != SQLITE_OK ||
            now != setting.value)
            return false;
    }
    return true;
}

// What one lookup of an entry found. `failed` when SQLite could not answer (busy, a hot
// journal a read-only connection cannot roll back): the caller asks the main connection.
struct Lookup {
    bool found = false;
    bool failed = false;
};

// The stamp's integers as entries hold them; nullopt when the stamp lacks one.
std::optional<EntryStamp> entry_stamp(const nlohmann::json& stamp) {
    auto size = stamp_integer(stamp, "size");
    auto mtime = stamp_integer(stamp, "mtime");
    auto mtimeNS = stamp_integer(stamp, "mtimeNS");
    if (!size || !mtime || !mtimeNS) return std::nullopt;
    return EntryStamp{*size, *mtime, *mtimeNS};
}

// Steps `s` to its first row; false when there is none, with `lookup.failed` set when SQLite
// could not answer.
bool first_row(sqlite3_stmt* s, Lookup& lookup) {
    const int step = sqlite3_step(s);
    if (step == SQLITE_ROW) return true;
    lookup.failed = step != SQLITE_DONE;
    return false;
}

// Looks the entry up; its blob goes to `out` (whose memory is reused) unless `out` is null.
Lookup look_up(sqlite3_stmt* s, const std::string& name, std::string_view kind,
               const EntryStamp& wanted, std::vector<std::uint8_t>* out) {
    Lookup lookup;
    if (!s) {
        lookup.failed = true;
        return lookup;
    }
    Rewind rewind{s};
    if (!bind_text(s, 1, name) || !bind_text(s, 2, kind) || sqlite3_bind_int64(s, 3, wanted.size) != SQLITE_OK ||
        sqlite3_bind_int64(s, 4, wanted.mtime) != SQLITE_OK || sqlite3_bind_int64(s, 5, wanted.mtimeNS) != SQLITE_OK) {
        lookup.failed = true;
        return lookup;
    }
    if (!first_row(s, lookup)) return lookup;
    if (!out) {
        lookup.found = true;
        return lookup;
    }
    const void* blob = sqlite3_column_blob(s, 0);
    const int length = sqlite3_column_bytes(s, 0);
    if (!blob || length < 1 || static_cast<std::size_t>(length) > KWFolderCache::kMaxBlobBytes) return lookup;
    const auto* begin = static_cast<const std::uint8_t*>(blob);
    out->assign(begin, begin + length);
    lookup.found = true;
    return lookup;
}

// The row `s` stands on, if it is an entry a lookup could return: a text name, integer stamp
// and a blob of an allowed size.
struct Row {
    std::string_view name;
    EntryStamp stamp;
    std::span<const std::uint8_t> data;
};
std::optional<Row> current_row(sqlite3_stmt* s) {
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) return std::nullopt;
    for (int column = 1; column <= 3; ++column)
        if (sqlite3_column_type(s, column) != SQLITE_INTEGER) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const int nameLength = sqlite3_column_bytes(s, 0);
    const void* blob = sqlite3_column_blob(s, 4);
    const int length = sqlite3_column_bytes(s, 4);
    if (!text || !blob || length < 1 || static_cast<std::size_t>(length) > KWFolderCache::kMaxBlobBytes)
        return std::nullopt;
    return Row{std::string_view(text, static_cast<std::size_t>(nameLength)),
               {sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3)},
               {static_cast<const std::uint8_t*>(blob), static_cast<std::size_t>(length)}};
}

// Looks the entry up as look_up() does, with `s` the reader's statement of the entries from a
// name on, and keeps the next ones of its kind in `ahead` once it is found.
Lookup look_up_reading_on(sqlite3_stmt* s, KWFolderDatabase::ReadAhead& ahead, const std::string& name,
                          std::string_view kind, const EntryStamp& wanted,
                          std::vector<std::uint8_t>& out) {
    Lookup lookup;
    if (!s) {
        lookup.failed = true;
        return lookup;
    }
    // Taken before the first read: a change made meanwhile drops what this read puts.
    const std::uint64_t generation = ahead.generation();
    Rewind rewind{s};
    if (!bind_text(s, 1, name) || !bind_text(s, 2, kind) ||
        sqlite3_bind_int(s, 3, 1 + KWFolderDatabase::ReadAhead::kReadOn) != SQLITE_OK) {
        lookup.failed = true;
        return lookup;
    }
    if (!first_row(s, lookup)) return lookup;
    // The first entry from the name on is the one asked for, or there is none.
    const auto first = current_row(s);
    if (!first || first->name != name || !(first->stamp == wanted)) return lookup;
    out.assign(first->data.begin(), first->data.end());
    lookup.found = true;
    while (sqlite3_step(s) == SQLITE_ROW) {
        const auto next = current_row(s);
        if (!next) continue;
        if (ahead.knows(next->name, kind)) break;
        ahead.put(std::string(next->name), kind, next->stamp,
                  std::vector<std::uint8_t>(next->data.begin(), next->data.end()), generation);
    }
    return lookup;
}

}  // namespace

std::unique_ptr<KWFolderDatabase::Reader> KWFolderDatabase::takeReader() {
    if (auto idle = takeIdleReader()) return idle;
    {
        std::lock_guard guard(readersMutex_);
        if (readerCount_ >= kMaxReaders) return nullptr;
        ++readerCount_;
    }
    auto reader = std::make_unique<Reader>();
    static constexpr std::array<std::string_view, 3> kSql = {
        "SELECT data FROM entries WHERE name=? AND kind=? AND size=? AND mt=? AND ns=?",
        "SELECT 1 FROM entries WHERE name=? AND kind=? AND size=? AND mt=? AND ns=?",
        "SELECT name,size,mt,ns,data FROM entries WHERE name>=?1 AND kind=?2 ORDER BY name LIMIT ?3",
    };
    bool usable = sqlite3_open_v2(opened.c_str(), &reader->db,
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                                  nullptr) == SQLITE_OK &&
                  harden(reader->db);
    if (usable) {
        sqlite3_busy_timeout(reader->db, kBusyTimeoutMs);
        sqlite3_limit(reader->db, SQLITE_LIMIT_LENGTH, kLengthLimit);
        // A reader reads each blob once: a small page cache is enough.
        sqlite3_exec(reader->db, "PRAGMA cache_size=-256; PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; i < kSql.size() && usable; ++i)
            usable = sqlite3_prepare_v3(reader->db, kSql[i].data(), static_cast<int>(kSql[i].size()),
                                        SQLITE_PREPARE_PERSISTENT, &reader->statements[i], nullptr) == SQLITE_OK;
    }
    // The file must still be the one the main connection checked.
    usable = usable && stillAtItsPath();
    if (usable) return reader;
    reader.reset();
    std::lock_guard guard(readersMutex_);
    --readerCount_;
    return nullptr;
}

nlohmann::json KWCacheFolderStamp(const std::string& folder) {
    if (folder.empty() || has_nul(folder)) return nullptr;
    // One descriptor for both the identity and the listing, so they describe one folder.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return nullptr;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == kInFolderName || name == ".dorvik-cache-journal" ||
            name == ".dorvik-cache-wal" || name == ".dorvik-cache-shm")
            continue;
        names.emplace_back(name);
    }
    const int listing_error = errno;
    ::closedir(dir);
    // A listing cut short must not pass for the folder's real contents.
    if (listing_error != 0) return nullptr;
    std::sort(names.begin(), names.end());
    auto plist = KWCachePlist(nlohmann::json(names));
    if (!plist) return nullptr;
    return nlohmann::json{
        {"device", static_cast<std::uint64_t>(st.st_dev)},
        {"inode", static_cast<std::uint64_t>(st.st_ino)},
        {"size", static_cast<std::uint64_t>(names.size())},
        {"mtime", 0},
        {"mtimeNS", KWCacheDigest(*plist)},
    };
}

KWFolderCache& KWFolderCache::shared() {
    static KWFolderCache* instance = new KWFolderCache(default_fallback_directory());
    return *instance;
}

KWFolderCache::KWFolderCache(std::string fallbackDirectory)
    : fallbackDirectory_(trim_trailing_slashes(std::move(fallbackDirectory))),
      diagnostics_(std::getenv("DORVIK_CACHE_DIAGNOSTICS") != nullptr),
      maintenance_(1, kw::QualityOfService::utility, "KWFolderCache.maintenance") {}

KWFolderCache::~KWFolderCache() {
    finishMaintenance();
    close();
}

void KWFolderCache::finishMaintenance() {
    {
        std::lock_guard wake(readerMutex_);
        ++finishing_;
    }
    readerLeft_.notify_all();
    maintenance_.waitUntilAllOperationsAreFinished();
    std::lock_guard done(readerMutex_);
    --finishing_;
}

std::array<std::string, 2> KWFolderCache::locations(const std::string& folder) const {
    return {append_component(folder, kInFolderName), fallbackForFolder(folder)};
}

std::string KWFolderCache::fallbackForFolder(const std::string& folder) const {
    return append_component(fallbackDirectory_, KWCacheDigest(kw::paths::standardized(folder)) + ".sqlite");
}

void KWFolderCache::setHeldFolders(std::vector<std::string> folders) {
    for (auto& folder : folders) folder = trim_trailing_slashes(kw::paths::standardized(folder));
    std::erase_if(folders, [](const std::string& folder) { return folder.empty() || folder == "/"; });
    std::sort(folders.begin(), folders.end());
    {
        std::lock_guard guard(heldMutex_);
        if (folders == heldFolders_) return;
        heldFolders_ = std::move(folders);
    }
    // Databases opened under the old list (read-only while held, writable otherwise) open
    // again under the new one.
    close();
}

bool KWFolderCache::isHeldFolder(const std::string& folder) const {
    std::lock_guard guard(heldMutex_);
    if (heldFolders_.empty()) return false;
    const std::string standard = trim_trailing_slashes(kw::paths::standardized(folder));
    for (const auto& held : heldFolders_) {
        if (standard == held) return true;
        if (standard.size() > held.size() && standard.compare(0, held.size(), held) == 0 &&
            standard[held.size()] == '/')
            return true;
    }
    return false;
}

void KWFolderCache::forget(const std::string& path) {
    std::lock_guard guard(databasesMutex_);
    databases_.erase(path);
    recent_.erase(std::remove(recent_.begin(), recent_.end(), path), recent_.end());
}

std::shared_ptr<KWFolderDatabase> KWFolderCache::openedDatabase(const std::string& path) {
    std::shared_ptr<KWFolderDatabase> database;
    {
        std::lock_guard guard(databasesMutex_);
        auto found = databases_.find(path);
        if (found == databases_.end()) return nullptr;
        database = found->second;
    }
    return database->stillAtItsPath() ? database : nullptr;
}

std::shared_ptr<KWFolderDatabase> KWFolderCache::open(const std::string& path, bool create) {
    std::lock_guard guard(lock_);
    if (has_nul(path)) return nullptr;
    if (auto found = databases_.find(path); found != databases_.end()) {
        // Every read asks; the file's identity is all that counts, so one lstat answers.
        if (found->second->stillAtItsPath()) return found->second;
        forget(path);
    }
    // A held folder's own database may be read, never created or changed (opening one
    // writable tidies old entries).
    const auto split = split_path(path);
    const bool held = split && split->name == kInFolderName && isHeldFolder(split->folder);
    if (held) create = false;
    nlohmann::json stamp = KWCopyStamp(path);

    struct stat st {};
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    bool created = false;
    if (!existed && create) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            created = true;
        }
        stamp = KWCopyStamp(path);
    }
    if (stamp.is_null()) return nullptr;

    auto parts = split_path(path);
    if (!parts) return nullptr;
    std::string opened = path;
    if (char* real = ::realpath(parts->folder.c_str(), nullptr)) {
        opened = append_component(real, parts->name);
        std::free(real);
    }

    constexpr int kFlags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
    sqlite3* db = nullptr;
    bool writable = !held;
    if (held || sqlite3_open_v2(opened.c_str(), &db, SQLITE_OPEN_READWRITE | kFlags, nullptr) != SQLITE_OK) {
        if (diagnostics_ && !held)
            std::fprintf(stderr, "CACHE sqlite open %s: %s\n", opened.c_str(),
                         db ? sqlite3_errmsg(db) : "no handle");
        sqlite3_close_v2(db);
        db = nullptr;
        writable = false;
        if (sqlite3_open_v2(opened.c_str(), &db, SQLITE_OPEN_READONLY | kFlags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(db);
            return nullptr;
        }
    }
    // SQLite quietly falls back to read-only for a write-protected file.
    if (writable && sqlite3_db_readonly(db, "main") != 0) writable = false;
    if (!harden(db)) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    // A database in write-ahead-log mode would leave "-wal" and "-shm" files beside it as
    // soon as it is read; folder moves expect at most a rollback journal there.
    if (auto header = read_header(opened); header && header->wal)
        return reject(db, path, existed, created, create, writable, header->applicationId,
                      header->userVersion);

    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLengthLimit);

    const int applicationId = pragma_int(db, "PRAGMA application_id");
    const int userVersion = pragma_int(db, "PRAGMA user_version");
    if (created && writable) {
        if (sqlite3_exec(db, kCreationScript, nullptr, nullptr, nullptr) != SQLITE_OK)
            return reject(db, path, existed, created, create, writable, applicationId, userVersion);
    } else if (applicationId != kApplicationId || userVersion != kUserVersion) {
        return reject(db, path, existed, created, create, writable, applicationId, userVersion);
    }

    if (writable) {
        // A batch of thumbnails outgrows the 2 MiB page cache; spilling it into the file
        // before the commit would sync the journal once more for every spill.
        sqlite3_exec(db, "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=NORMAL; PRAGMA cache_spill=OFF;",
                     nullptr, nullptr, nullptr);
        // Thumbnails of JPEG files were once stored under the kind meant for other files.
        sqlite3_exec(db,
                     "DELETE FROM entries WHERE kind='thumb640-v1' AND "
                     "(name LIKE '%.jpg' OR name LIKE '%.jpeg');",
                     nullptr, nullptr, nullptr);
    }
    // 2 MiB of pages per connection: a larger cache (32 MiB was tried, so that inserts find
    // the upper levels of the tree at hand) only added to what a large folder holds, since
    // the pages it kept are copies of what the system's file cache holds anyway.
    sqlite3_exec(db, "PRAGMA cache_size=-2048; PRAGMA trusted_schema=OFF;", nullptr, nullptr, nullptr);

    auto database = std::make_shared<KWFolderDatabase>(db, writable, path, opened, KWCopyStamp(path));
    std::lock_guard databasesGuard(databasesMutex_);
    databases_[path] = database;
    recent_.push_back(path);
    while (recent_.size() > kMaxOpenDatabases) {
        databases_.erase(recent_.front());
        recent_.pop_front();
    }
    return database;
}

std::shared_ptr<KWFolderDatabase> KWFolderCache::reject(sqlite3* db, const std::string& path,
                                                        bool existed, bool created, bool create,
                                                        bool writable, int applicationId,
                                                        int userVersion) {
    if (diagnostics_)
        std::fprintf(stderr, "CACHE open created=%d writable=%d app=%d version=%d error=%s\n",
                     created ? 1 : 0, writable ? 1 : 0, applicationId, userVersion, sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    // Only our own fallback files are replaced; a database in a photo folder that is not
    // ours is never deleted.
    const std::string prefix = fallbackDirectory_ + "/";
    if (existed && create && path.compare(0, prefix.size(), prefix) == 0 &&
        ::unlink(path.c_str()) == 0)
        return open(path, true);
    return nullptr;
}

bool KWFolderCache::read(KWFolderDatabase& database, const std::string& name, std::string_view kind,
                         const nlohmann::json& stamp, std::vector<std::uint8_t>* out) {
    const auto wanted = entry_stamp(stamp);
    return wanted && look_up(database.statement(out ? KWFolderDatabase::selectData : KWFolderDatabase::selectOne),
                             name, kind, *wanted, out)
                         .found;
}

bool KWFolderCache::readStored(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                               std::vector<std::uint8_t>* out) {
    auto parts = split_path(path);
    if (!parts) return false;
    // A stamp without its integers matches no entry.
    const auto wanted = entry_stamp(stamp);
    if (!wanted) return false;
    // Naming the fallback takes a digest: done before the lock, which every reader shares.
    const auto places = locations(parts->folder);
    for (const auto& location : places) {
        std::shared_ptr<KWFolderDatabase> database;
        std::unique_ptr<KWFolderDatabase::Reader> reader;
        // A database already open is read without the lock, on an idle reader; one that does
        // not exist has nothing to read (most misses look at the fallback as well).
        database = openedDatabase(location);
        struct stat st {};
        if (!database && ::lstat(location.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (database && database->readsAlike(parts->name, kind)) {
            if (database->readAhead.take(parts->name, kind, *wanted, out)) return true;
            reader = database->takeIdleReader();
        }
        if (reader) {
            // It counts for a commit waiting to let the next read go first, as one under the
            // lock does; the commit no longer holds it up.
            readsStarted_.fetch_add(1);
            if (commitWaiting_) {
                std::lock_guard wake(readerMutex_);
                readerLeft_.notify_all();
            }
        } else {
            ReaderLock guard(*this);
            database = open(location, false);
            if (!database) continue;
            // Entries of a batch not yet committed are seen only by the main connection.
            if (sqlite3_get_autocommit(database->db) || database->readsAlike(parts->name, kind))
                reader = database->takeReader();
            if (!reader) {
                if (read(*database, parts->name, kind, stamp, out)) return true;
                continue;
            }
        }
        Lookup lookup;
        if (!out) {
            lookup = look_up(reader->statements[1], parts->name, kind, *wanted, nullptr);
        } else if (database->readAhead.worthwhile()) {
            readOnFrom(database);
            lookup = look_up_reading_on(reader->statements[2], database->readAhead, parts->name, kind, *wanted, *out);
        } else {
            lookup = look_up(reader->statements[0], parts->name, kind, *wanted, out);
        }
        if (out && !lookup.failed) database->readAhead.noteLookup(lookup.found);
        database->returnReader(std::move(reader));
        if (lookup.found) return true;
        if (lookup.failed) {
            ReaderLock guard(*this);
            if (read(*database, parts->name, kind, stamp, out)) return true;
        }
    }
    return false;
}

void KWFolderCache::readOnFrom(const std::shared_ptr<KWFolderDatabase>& database) {
    std::shared_ptr<KWFolderDatabase> before;
    {
        std::lock_guard guard(readingOnMutex_);
        before = readingOn_.lock();
        readingOn_ = database;
    }
    if (before && before != database) before->readAhead.clear();
}

bool KWFolderCache::write(std::span<const std::uint8_t> data, KWFolderDatabase& database,
                          const std::string& name, std::string_view kind, const nlohmann::json& stamp) {
    const auto entry = entry_stamp(stamp);
    if (!entry) return false;
    sqlite3_stmt* s = database.statement(KWFolderDatabase::insert);
    if (!s) return false;
    Rewind rewind{s};
    if (!bind_text(s, 1, name) || !bind_text(s, 2, kind) || sqlite3_bind_int64(s, 3, entry->size) != SQLITE_OK ||
        sqlite3_bind_int64(s, 4, entry->mtime) != SQLITE_OK || sqlite3_bind_int64(s, 5, entry->mtimeNS) != SQLITE_OK ||
        sqlite3_bind_blob64(s, 6, data.data(), data.size(), SQLITE_STATIC) != SQLITE_OK)
        return false;
    // Only writes that run on the maintenance queue are batched, since only there a queued
    // commit is sure to follow; a write made while the queue is idle (a test, a tool, a
    // forked child whose queue has no threads) commits in its own statement as before.
    const bool batching = maintenance_.operationCount() > 0;
    const bool opened = batching && beginBatch(database);
    if (sqlite3_step(s) == SQLITE_DONE) {
        database.readAhead.clear();
        if (!sqlite3_get_autocommit(database.db)) {
            database.batchWrote(name, kind);
            readsBeforeCommit_ = readsStarted_.load() + 1;
            scheduleCommit();
        }
        return true;
    }
    // A batch this write opened holds nothing else; one opened earlier keeps its entries.
    if (opened && !sqlite3_get_autocommit(database.db))
        sqlite3_exec(database.db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (sqlite3_get_autocommit(database.db)) database.batchEnded();
    return false;
}

bool KWFolderCache::beginBatch(KWFolderDatabase& database) {
    if (!sqlite3_get_autocommit(database.db)) return false;
    // Without a batch the statement runs in a transaction of its own, as before.
    if (sqlite3_exec(database.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    database.batchBegan();
    return true;
}

void KWFolderCache::scheduleCommit() {
    std::lock_guard guard(lock_);
    if (commitQueued_) return;
    commitQueued_ = true;
    // The commit is the completion block, which runs even when the operation is cancelled
    // before it starts (callers cancel and drain maintenance before folder changes), so a
    // batch never waits for the next write to be committed.
    // A cancelled one commits at once: whoever cancelled wants the queue empty soon.
    auto operation = kw::Operation::make([] {});
    const kw::Operation* self = operation.get();  // alive while its completion runs
    operation->setCompletionBlock([this, self] { commitBatches(!self->isCancelled()); });
    maintenance_.addOperation(operation);
}

void KWFolderCache::commitBatches(bool letReadersFirst) {
    std::uint64_t readsWanted = 0;
    {
        std::lock_guard guard(lock_);
        readsWanted = readsBeforeCommit_;
    }
    if (letReadersFirst) {
        // A commit holds the lock through its syncs. Readers that wait for the lock, and
        // the next read after the last write, go first (for a short while at most).
        std::unique_lock wait(readerMutex_);
        commitWaiting_ = true;
        readerLeft_.wait_for(wait, kReaderGrace, [&] {
            return finishing_ > 0 || (readersWaiting_.load() == 0 && readsStarted_.load() >= readsWanted);
        });
        commitWaiting_ = false;
    }
    std::lock_guard guard(lock_);
    commitQueued_ = false;
    for (const auto& [path, database] : databases_) commit(*database);
}

void KWFolderCache::commit(KWFolderDatabase& database) {
    if (sqlite3_get_autocommit(database.db)) return;
    if (sqlite3_exec(database.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK &&
        !sqlite3_get_autocommit(database.db))
        sqlite3_exec(database.db, "ROLLBACK", nullptr, nullptr, nullptr);
    database.batchEnded();
}

KWFolderCache::ReaderLock::ReaderLock(KWFolderCache& cache) : cache_(cache) {
    cache_.readersWaiting_.fetch_add(1);
    // A read holds the lock for a few microseconds. When several threads read at once (a
    // sort reading capture records), going to sleep and being woken for each read costs
    // more than the read itself; trying a little longer first keeps them moving.
    bool locked = false;
    for (int attempt = 0; attempt < kReaderSpins && !locked; ++attempt) {
        locked = cache_.lock_.try_lock();
        if (!locked) cpu_relax();
    }
    if (!locked) cache_.lock_.lock();
    cache_.readsStarted_.fetch_add(1);
    cache_.readersWaiting_.fetch_sub(1);
    if (cache_.commitQueued_) {
        std::lock_guard wake(cache_.readerMutex_);
        cache_.readerLeft_.notify_all();
    }
}

KWFolderCache::ReaderLock::~ReaderLock() { cache_.lock_.unlock(); }

std::optional<std::vector<std::uint8_t>> KWFolderCache::dataForPath(const std::string& path,
                                                                    std::string_view kind,
                                                                    const nlohmann::json& stamp) {
    std::vector<std::uint8_t> data;
    if (!dataForPath(path, kind, stamp, data)) return std::nullopt;
    return data;
}

bool KWFolderCache::dataForPath(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                                std::vector<std::uint8_t>& into) {
    if (!stamp.is_object()) return false;
    if (!split_path(path)) return false;
    if (pendingData(path, kind, stamp, &into)) return true;
    return readStored(path, kind, stamp, &into);
}

bool KWFolderCache::containsPath(const std::string& path, std::string_view kind,
                                 const nlohmann::json& stamp) {
    if (!stamp.is_object()) return false;
    if (!split_path(path)) return false;
    if (pendingData(path, kind, stamp, nullptr)) return true;
    return readStored(path, kind, stamp, nullptr);
}

bool KWFolderCache::saveData(std::span<const std::uint8_t> data, const std::string& path,
                             std::string_view kind, const nlohmann::json& stamp) {
    if (data.empty() || data.size() > kMaxBlobBytes) return false;
    auto parts = split_path(path);
    if (!parts) return false;
    if (!KWCacheStampMatches(stamp, KWCopyStamp(path), true)) return false;
    const auto places = locations(parts->folder);
    std::lock_guard guard(lock_);
    // A waiting entry is older than this one and must not overwrite it later.
    dropPending(path, kind);
    if (folderWritesEnabled_ && !isHeldFolder(parts->folder)) {
        auto database = open(places[0], true);
        if (database && database->writable && write(data, *database, parts->name, kind, stamp))
            return true;
    }
    if (!make_directories(fallbackDirectory_)) return false;
    auto database = open(places[1], true);
    return database && database->writable && write(data, *database, parts->name, kind, stamp);
}

void KWFolderCache::pruneFolder(const std::string& folder, const std::vector<std::string>& paths) {
    if (folder.empty() || has_nul(folder)) return;
    // A trailing slash on the folder must not make every file count as elsewhere.
    const std::string directory = trim_trailing_slashes(folder);
    // Waiting entries first, so that those of files that are gone are pruned with the rest.
    flushPendingSaves();
    std::set<std::string, std::less<>> kept;
    for (const auto& path : paths) {
        auto parts = split_path(path);
        if (parts && parts->folder == directory) kept.insert(parts->name);
    }
    std::lock_guard guard(lock_);
    const bool held = isHeldFolder(directory);
    const auto places = locations(directory);
    for (std::size_t place = 0; place < places.size(); ++place) {
        // A held folder's own database is left exactly as it is.
        if (held && place == 0) continue;
        auto database = open(places[place], false);
        if (!database || !database->writable) continue;
        std::vector<std::string> stale;
        if (Statement names = prepare(database->db, "SELECT DISTINCT name FROM entries")) {
            while (sqlite3_step(names.get()) == SQLITE_ROW) {
                if (sqlite3_column_type(names.get(), 0) != SQLITE_TEXT) continue;
                const auto* text = sqlite3_column_text(names.get(), 0);
                const int length = sqlite3_column_bytes(names.get(), 0);
                if (!text) continue;
                std::string name(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
                if (!kw::unicode::is_valid_utf8(name)) continue;
                if (!kept.contains(name)) stale.push_back(std::move(name));
            }
        }
        if (stale.empty()) continue;
        // Inside a pending batch the deletions join it and land with its commit.
        const bool batched = !sqlite3_get_autocommit(database->db);
        if (!batched && sqlite3_exec(database->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            continue;
        if (!batched) database->batchBegan();
        for (const auto& name : stale) database->batchRemoved(name);
        if (Statement remove = prepare(database->db, "DELETE FROM entries WHERE name=?")) {
            for (const auto& name : stale) {
                sqlite3_reset(remove.get());
                if (bind_text(remove.get(), 1, name)) sqlite3_step(remove.get());
            }
        }
        // A transaction left open on a kept connection would swallow every later write.
        if (!batched) commit(*database);
    }
}

void KWFolderCache::remapPaths(const std::map<std::string, std::string>& mapping) {
    struct Hit {
        std::string path;
        std::string_view kind;
        nlohmann::json stamp;
        std::vector<std::uint8_t> data;
    };
    std::lock_guard guard(lock_);
    // Everything is read before anything is written, so that a mapping whose targets are
    // other entries' sources (a rotation of names) copies the old data, not the new.
    std::vector<Hit> hits;
    for (const auto& [from, to] : mapping) {
        nlohmann::json stamp = KWCopyStamp(to);
        if (stamp.is_null()) continue;
        for (auto kind : kRemappedKinds)
            if (auto data = dataForPath(from, kind, stamp))
                hits.push_back(Hit{to, kind, stamp, std::move(*data)});
    }
    for (const auto& hit : hits) saveData(hit.data, hit.path, hit.kind, hit.stamp);
}

void KWFolderCache::close() {
    std::lock_guard guard(lock_);
    flushPendingSaves();
    std::lock_guard databasesGuard(databasesMutex_);
    databases_.clear();
    recent_.clear();
}

bool KWFolderCache::saveDataLater(std::vector<std::uint8_t> data, const std::string& path,
                                  std::string_view kind, nlohmann::json stamp) {
    if (data.empty() || data.size() > kMaxBlobBytes || !stamp.is_object() || !split_path(path)) return false;
    auto entry = std::make_shared<const PendingSave>(
        PendingSave{std::move(data), path, std::string(kind), std::move(stamp)});
    bool schedule = false;
    bool overfull = false;
    {
        std::lock_guard guard(pendingMutex_);
        auto& slot = pending_[PendingKey(path, std::string(kind))];
        if (slot) pendingBytes_ -= slot->data.size();
        pendingBytes_ += entry->data.size();
        slot = std::move(entry);
        if (!flushQueued_) flushQueued_ = schedule = true;
        if (pending_.size() >= kSaveBatch) pendingGrew_.notify_all();
        overfull = pendingBytes_ > kMaxPendingBytes;
    }
    if (schedule) {
        // The writing is the completion block, which runs even when the operation is
        // cancelled before it starts: whoever drains the queue finds the entries written.
        auto operation = kw::Operation::make([this](kw::Operation& self) { collectPending(self); });
        operation->setCompletionBlock([this] {
            {
                std::lock_guard guard(pendingMutex_);
                flushQueued_ = false;
            }
            flushPending(true);
        });
        maintenance_.addOperation(operation);
    }
    if (overfull) flushPendingSaves();
    return true;
}

void KWFolderCache::collectPending(kw::Operation& operation) {
    const auto until = std::chrono::steady_clock::now() + kSaveWindow;
    std::unique_lock wait(pendingMutex_);
    // Other work waiting behind (a thumbnail to save, a prune) ends the collecting early.
    while (pending_.size() < kSaveBatch && !operation.isCancelled() && maintenance_.operationCount() <= 1 &&
           std::chrono::steady_clock::now() < until)
        pendingGrew_.wait_for(wait, kSaveWindowStep);
}

bool KWFolderCache::pendingData(const std::string& path, std::string_view kind, const nlohmann::json& stamp,
                                std::vector<std::uint8_t>* out) {
    std::lock_guard guard(pendingMutex_);
    if (pending_.empty()) return false;
    auto found = pending_.find(PendingKey(path, std::string(kind)));
    if (found == pending_.end()) return false;
    // The same columns a stored entry is matched on.
    for (const char* key : {"size", "mtime", "mtimeNS"}) {
        auto stored = stamp_integer(found->second->stamp, key);
        auto asked = stamp_integer(stamp, key);
        if (!stored || !asked || *stored != *asked) return false;
    }
    if (out) out->assign(found->second->data.begin(), found->second->data.end());
    return true;
}

void KWFolderCache::dropPending(const std::string& path, std::string_view kind) {
    std::lock_guard guard(pendingMutex_);
    if (pending_.empty()) return;
    auto found = pending_.find(PendingKey(path, std::string(kind)));
    if (found == pending_.end()) return;
    pendingBytes_ -= found->second->data.size();
    pending_.erase(found);
}

void KWFolderCache::flushPendingSaves() { flushPending(false); }

void KWFolderCache::flushPending(bool onMaintenance) {
    std::vector<std::shared_ptr<const PendingSave>> batch;
    {
        std::lock_guard guard(pendingMutex_);
        batch.reserve(pending_.size());
        for (const auto& [key, entry] : pending_) batch.push_back(entry);
    }
    if (batch.empty()) return;
    // The files are looked at before the lock is taken, as saveData() does.
    std::vector<std::string> names(batch.size());
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto parts = split_path(batch[i]->path);
        if (!parts || !KWCacheStampMatches(batch[i]->stamp, KWCopyStamp(batch[i]->path), true)) continue;
        names[i] = std::move(parts->name);
        byFolder[parts->folder].push_back(i);
    }

    for (auto& [folder, items] : byFolder) {
        const auto places = locations(folder);
        // On the maintenance queue the entries join one batch a few at a time, the lock let go
        // in between: writing a hundred thumbnails holds it for a tenth of a second, and every
        // decode thread that looks something up would wait that long. They stay readable from
        // pending_ meanwhile. Elsewhere each insertAll() commits, so all go at once.
        std::size_t from = 0;
        while (from < items.size()) {
            std::size_t to = items.size();
            if (onMaintenance) {
                std::size_t bytes = 0;
                for (to = from; to < items.size() && (to == from || bytes < kFlushChunkBytes); ++to)
                    bytes += batch[items[to]]->data.size();
            }
            std::vector<std::size_t> left(items.begin() + static_cast<std::ptrdiff_t>(from),
                                          items.begin() + static_cast<std::ptrdiff_t>(to));
            from = to;
            std::lock_guard guard(lock_);
            {
                // An entry replaced meanwhile (saveData() drops it under this lock) is not written.
                std::lock_guard pendingGuard(pendingMutex_);
                std::erase_if(left, [&](std::size_t i) {
                    auto found = pending_.find(PendingKey(batch[i]->path, batch[i]->kind));
                    return found == pending_.end() || found->second != batch[i];
                });
            }
            if (left.empty()) continue;
            if (folderWritesEnabled_ && !isHeldFolder(folder)) {
                auto database = open(places[0], true);
                if (database && database->writable)
                    left = insertAll(*database, batch, names, std::move(left), onMaintenance);
            }
            if (left.empty() || !make_directories(fallbackDirectory_)) continue;
            auto database = open(places[1], true);
            if (database && database->writable) insertAll(*database, batch, names, std::move(left), onMaintenance);
        }
    }
    // Written or refused, these entries are done; newer ones under the same keys stay.
    std::lock_guard pendingGuard(pendingMutex_);
    for (const auto& entry : batch) {
        auto found = pending_.find(PendingKey(entry->path, entry->kind));
        if (found == pending_.end() || found->second != entry) continue;
        pendingBytes_ -= entry->data.size();
        pending_.erase(found);
    }
}

std::vector<std::size_t> KWFolderCache::insertAll(KWFolderDatabase& database,
                                                  const std::vector<std::shared_ptr<const PendingSave>>& batch,
                                                  const std::vector<std::string>& names,
                                                  std::vector<std::size_t> items, bool onMaintenance) {
    sqlite3* db = database.db;
    // Inside a pending batch of the maintenance queue the entries join it and land with
    // its commit; otherwise they get a transaction of their own.
    const bool joined = !sqlite3_get_autocommit(db);
    if (!joined && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return items;
    if (!joined) database.batchBegan();
    std::vector<std::size_t> failed;
    {
        sqlite3_stmt* s = database.statement(KWFolderDatabase::insert);
        Rewind rewind{s};
        for (std::size_t i : items) {
            if (!s) {
                failed.push_back(i);
                continue;
            }
            const PendingSave& entry = *batch[i];
            sqlite3_reset(s);
            auto size = stamp_integer(entry.stamp, "size");
            auto mtime = stamp_integer(entry.stamp, "mtime");
            auto mtimeNS = stamp_integer(entry.stamp, "mtimeNS");
            const bool stored =
                size && mtime && mtimeNS && bind_text(s, 1, names[i]) && bind_text(s, 2, entry.kind) &&
                sqlite3_bind_int64(s, 3, *size) == SQLITE_OK && sqlite3_bind_int64(s, 4, *mtime) == SQLITE_OK &&
                sqlite3_bind_int64(s, 5, *mtimeNS) == SQLITE_OK &&
                sqlite3_bind_blob64(s, 6, entry.data.data(), entry.data.size(), SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_DONE;
            if (stored) database.batchWrote(names[i], entry.kind);
            if (!stored) failed.push_back(i);
        }
    }
    // A failure that rolled the transaction back took every entry of it along.
    if (sqlite3_get_autocommit(db)) {
        database.batchEnded();
        return items;
    }
    if (joined) return failed;
    if (onMaintenance) {
        // On the maintenance queue the commit is queued, as for saveData(), so that it
        // lets waiting readers go first.
        readsBeforeCommit_ = readsStarted_.load() + 1;
        scheduleCommit();
        return failed;
    }
    const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!committed && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    database.batchEnded();
    return committed ? failed : items;
}
