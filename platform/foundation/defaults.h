#pragma once

#include "platform/foundation/json_file.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/result.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

/// A store of user settings: raw string keys (any bytes, "/" and ":" included, no
/// namespacing) mapped to values of the dynamic value type. An absent key and a null
/// value are the same thing; storing null removes the key.
///
/// The typed readers coerce as the application's settings have always been read:
/// - boolForKey: booleans as they are; numbers are true when not 0; strings are true
///   when, after leading white space, an optional sign and leading zeros, they begin
///   with "Y", "y", "T", "t" or a digit 1-9 ("YES", "true", "1" are true; "NO",
///   "false", "0", "0.5" are false); anything else false.
/// - integerForKey: numbers truncated toward zero (saturating at the 64-bit limits;
///   booleans 0 and 1); strings read as a leading decimal integer after white space
///   ("12abc" is 12, "3.9" is 3, "abc" is 0; saturating); anything else 0.
/// - doubleForKey: numbers as they are; strings read as a leading decimal floating-point
///   number after white space ("abc" is 0); anything else 0.
/// - stringForKey: strings as they are; numbers as their shortest decimal text
///   (booleans "1" and "0"); anything else nullopt.
/// - arrayForKey / dictionaryForKey: only values of that type, else nullopt.
///
/// Threads: every member may be called from any thread.
class Defaults {
public:
    virtual ~Defaults() = default;

    /// The stored value, or null.
    virtual nlohmann::json objectForKey(const std::string& key) const = 0;
    /// Stores `value` under `key`; null removes the key.
    virtual void setObject(const std::string& key, nlohmann::json value) = 0;
    /// Every stored key and value, as one object.
    virtual nlohmann::json dictionaryRepresentation() const = 0;
    /// Makes every change so far durable before returning (a no-op for stores that
    /// keep nothing on disk).
    virtual Status flush() { return {}; }

    void removeObjectForKey(const std::string& key) { setObject(key, nullptr); }

    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<nlohmann::json> arrayForKey(const std::string& key) const;
    std::optional<nlohmann::json> dictionaryForKey(const std::string& key) const;

    void setBool(const std::string& key, bool value) { setObject(key, value); }
    void setInteger(const std::string& key, std::int64_t value) { setObject(key, value); }
    /// Non-finite values are stored but read back as absent after a restart (the file
    /// format has no NaN or infinity).
    void setDouble(const std::string& key, double value) { setObject(key, value); }
    void setString(const std::string& key, std::string value) { setObject(key, std::move(value)); }

    /// The process's settings: a JsonFileDefaults at JsonFileDefaults::standardPath(),
    /// opened on first use and flushed when the process exits normally, unless
    /// setStandard() put another store in its place.
    static std::shared_ptr<Defaults> standard();
    /// Replaces what standard() answers (nullptr goes back to the file store, opened
    /// again on next use) and answers the previous store. For tests and tools.
    static std::shared_ptr<Defaults> setStandard(std::shared_ptr<Defaults> store);
};

/// Settings kept in memory only (tests, and tools that must not touch the user's file).
class MemoryDefaults final : public Defaults {
public:
    /// `initial` must be an object; anything else starts empty.
    explicit MemoryDefaults(nlohmann::json initial = nlohmann::json::object());

    nlohmann::json objectForKey(const std::string& key) const override;
    void setObject(const std::string& key, nlohmann::json value) override;
    nlohmann::json dictionaryRepresentation() const override;

private:
    mutable std::mutex mutex_;
    nlohmann::json values_;
};

/// Reads nothing and keeps nothing: every key is absent, every write is dropped.
class NullDefaults final : public Defaults {
public:
    nlohmann::json objectForKey(const std::string&) const override { return nullptr; }
    void setObject(const std::string&, nlohmann::json) override {}
    nlohmann::json dictionaryRepresentation() const override { return nlohmann::json::object(); }
};

/// Settings in one JSON file (an object, keys sorted, indented), read once when the
/// store is made; from then on the store is the truth and the file its copy.
///
/// Writes are coalesced: a change schedules one rewrite about 100 ms later on the
/// store's own serial worker, so a burst of changes (a divider drag, a copy history
/// update) costs one rewrite; flush() and the destructor write at once. Each rewrite
/// is atomic: a temporary file in the same folder, created with mode 0600, written,
/// fsynced and renamed over the old file (replacing it is the intent here), then the
/// folder is fsynced. A missing folder is created with mode 0700.
///
/// Reading is tolerant: a missing or blank file is an empty store. A file that is not
/// a JSON object (or cannot be read) is never lost: it is renamed to
/// "<name>.corrupt-<UTC time>" and the store starts empty, with a message on standard
/// error. If it cannot even be moved aside, the store works in memory only and leaves
/// the file alone. Strings that are not valid UTF-8 are written with U+FFFD in place of
/// the bad bytes.
/// Bounds of a readable settings file; a file beyond them counts as corrupt.
constexpr std::size_t kMaxDefaultsBytes = 16u << 20;
constexpr std::size_t kMaxDefaultsDepth = json_file::kMaxDepth;

/// The settings held by the text of a settings file: a JSON object within the bounds
/// above, its null values dropped. Null, with `problem` saying why, for anything else.
nlohmann::json parse_defaults_text(std::string_view text, std::string& problem);

class JsonFileDefaults final : public Defaults {
public:
    explicit JsonFileDefaults(std::string path);
    /// Flushes.
    ~JsonFileDefaults() override;

    /// <config_home>/velmor-select/defaults.json.
    static std::string standardPath();

    nlohmann::json objectForKey(const std::string& key) const override;
    void setObject(const std::string& key, nlohmann::json value) override;
    nlohmann::json dictionaryRepresentation() const override;
    /// Writes pending changes now; answers the failure of that write, if any (a failed
    /// write is retried on the next change or flush).
    Status flush() override;

    const std::string& path() const { return path_; }
    /// Where an unreadable file found at opening was moved, when that happened.
    const std::optional<std::string>& setAsidePath() const { return set_aside_; }

private:
    void load();
    void delayed_write();
    Status write_pending();
    Status write_file(const std::string& text);

    const std::string path_;
    std::optional<std::string> set_aside_;
    bool writable_ = true;

    mutable std::mutex mutex_;  // guards the members below
    nlohmann::json values_ = nlohmann::json::object();
    std::uint64_t revision_ = 0;          // changes made
    std::uint64_t written_revision_ = 0;  // changes on disk
    bool write_scheduled_ = false;
    bool stopping_ = false;
    std::string last_reported_;
    std::condition_variable wake_writer_;

    std::mutex write_mutex_;  // one rewrite at a time
    OperationQueue writer_{1, QualityOfService::utility, "kw.defaults.writer"};  // last: goes first
};

}  // namespace kw
