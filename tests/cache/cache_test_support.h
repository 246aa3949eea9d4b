#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cache_test {

namespace fs = std::filesystem;

using TempDir = kw_test::TempFolder;

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

using kw_test::run_in_child;

/// A SQLite connection for building and inspecting database files in tests.
class Db {
public:
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
        }
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        sqlite3_free(message);
    }
    /// The first column of the first row as text ("" without a row).
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string result;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return result;
    }
    long long number(const std::string& sql) { return std::atoll(text(sql).c_str()); }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

/// The table every cache database holds, exactly as the cache creates it.
inline constexpr const char* kEntriesTable =
    "CREATE TABLE entries(name TEXT NOT NULL,kind TEXT NOT NULL,size INTEGER NOT NULL,"
    "mt INTEGER NOT NULL,ns INTEGER NOT NULL,data BLOB NOT NULL,PRIMARY KEY(name,kind)) "
    "WITHOUT ROWID";

/// Writes a database at `path` with the given application id and user version and the
/// entries table; `extra` runs afterwards (triggers, views, rows).
inline void make_database(const std::string& path, int application_id, int user_version,
                          const std::string& extra = {}) {
    Db db(path);
    db.exec("PRAGMA application_id=" + std::to_string(application_id) + "; PRAGMA user_version=" +
            std::to_string(user_version) + "; " + kEntriesTable + ";" + extra);
}

/// The targets of the descriptors this process holds open.
inline std::vector<std::string> open_descriptors() {
    std::vector<std::string> targets;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        auto target = fs::read_symlink(entry.path(), ignored);
        if (!ignored) targets.push_back(target.string());
    }
    return targets;
}

inline int count_open(const std::string& path) {
    int count = 0;
    for (const auto& target : open_descriptors())
        if (target == path) ++count;
    return count;
}

}  // namespace cache_test
