/*
 * Keeps settings as JSON values and reads them back as typed ones. The typed readers take a copy
 * from the virtual objectForKey and coerce it, strings through the parsers at the top, so they
 * work alike on every store. In the file store a change updates values_ and revision_ under mutex_
 * and schedules delayed_write. That, flush() and the destructor all end in write_pending, which
 * writes only while revision_ differs from written_revision_. write_mutex_ is taken before mutex_,
 * and mutex_ is released during the disk work, so readers do not wait for an fsync.
 */
#include "platform/foundation/defaults.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_file.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The leading decimal text of `s` after white space: [sign] digits [. digits] [e [sign] digits].
// Hexadecimal, "inf" and "nan" are not numbers here.
std::string decimal_prefix(const std::string& s, bool integer_only) {
    std::size_t i = 0, n = s.size();
    while (i < n && is_space(s[i])) ++i;
    std::size_t start = i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits_start = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t int_digits = i - digits_start;
    if (integer_only) return int_digits ? s.substr(start, i - start) : std::string();
    std::size_t frac_digits = 0;
    // The point is taken only with a digit on at least one side: "5." and ".5" pass, a lone "."
    // leaves i where it was and ends as no number.
    if (i < n && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
        frac_digits = j - i - 1;
        if (int_digits || frac_digits) i = j;
    }
    if (!int_digits && !frac_digits) return {};
    // An exponent counts only when digits follow it. For "1.5e+" j stops right after the sign, i
    // stays behind the 5 and the text is "1.5"; for "12.7e3x" it is "12.7e3".
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exp_start = j;
        while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
        if (j > exp_start) i = j;
    }
    return s.substr(start, i - start);
}

bool string_bool(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    // After the sign and the zeros one character decides: " +007" stops at the 7 and is true, "-0"
    // runs off the end and is false.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t string_integer(const std::string& s) {
    std::string text = decimal_prefix(s, true);
    if (text.empty()) return 0;
    const char* first = text.data();
    // from_chars accepts a minus but no plus. decimal_prefix has already made sure that a digit
    // follows the sign.
    if (*first == '+') ++first;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    (void)end;
    // Out of range leaves value untouched, so the limit is picked by the sign:
    // "-99999999999999999999" gives the smallest 64-bit integer.
    if (ec == std::errc::result_out_of_range)
        return text[0] == '-' ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
    return ec == std::errc() ? value : 0;
}

double string_double(const std::string& s) {
    std::string text = decimal_prefix(s, false);
    if (text.empty()) return 0.0;
    // strtod in the C locale: the decimal point is "." whatever the user's locale, and
    // overflow and underflow give HUGE_VAL and 0 as one would expect.
    static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    // Without a C locale object, strtod follows the process locale, where the decimal point may be
    // another character.
    if (!c_locale) return std::strtod(text.c_str(), nullptr);
    return ::strtod_l(text.c_str(), nullptr, c_locale);
}

std::string number_text(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    // is_number_integer() is also true for unsigned values. They are kept out here because one
    // above the signed maximum would come out negative.
    if (value.is_number_integer() && !value.is_number_unsigned()) return std::to_string(value.get<std::int64_t>());
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    double d = value.get<double>();
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buffer[64];
    // to_chars without a precision gives the shortest text that reads back as the same double,
    // independent of locale: 0.1 gives "0.1".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
    return buffer;
}

// mkdir -p with mode 0700 for every folder it creates.
Status make_folders(const std::string& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status() : Status(os_error(ENOTDIR));
    // Only a missing folder is worth creating; a failure such as denied access is passed on.
    if (errno != ENOENT) return os_error(errno);
    std::string parent = files::parent_of(folder);
    // The recursion climbs to the nearest existing folder and creates on the way back. With only
    // "/a" present, "/a/b/c" makes "/a/b", then "/a/b/c". Stopping at "." and "/" keeps it from
    // climbing without end.
    if (parent != folder && parent != "." && parent != "/") {
        if (auto status = make_folders(parent); !status) return status;
    }
    // EEXIST is no failure: another process or thread may have made the folder since the stat
    // above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
    return {};
}

// The slot holds a reference until static destruction, when dropping the last one runs the store's
// destructor and with it the final flush. Access it only under standard_mutex().
std::shared_ptr<Defaults>& standard_slot() {
    static std::shared_ptr<Defaults> slot;
    return slot;
}

std::mutex& standard_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// ---- Typed readers

bool Defaults::boolForKey(const std::string& key) const {
    // objectForKey answers a copy, so the coercion below runs without the store's lock.
    nlohmann::json value = objectForKey(key);
    if (value.is_string()) return string_bool(value.get<std::string>());
    return json_read::bool_value(value).value_or(false);
}

std::int64_t Defaults::integerForKey(const std::string& key) const {
    nlohmann::json value = objectForKey(key);
    if (value.is_string()) return string_integer(value.get<std::string>());
    return json_read::int64_value(value).value_or(0);
}

double Defaults::doubleForKey(const std::string& key) const {
    nlohmann::json value = objectForKey(key);
    if (value.is_string()) return string_double(value.get<std::string>());
    return json_read::double_value(value).value_or(0.0);
}

std::optional<std::string> Defaults::stringForKey(const std::string& key) const {
    nlohmann::json value = objectForKey(key);
    if (value.is_string()) return value.get<std::string>();
    if (json_read::is_number(value)) return number_text(value);
    return std::nullopt;
}

std::optional<nlohmann::json> Defaults::arrayForKey(const std::string& key) const {
    nlohmann::json value = objectForKey(key);
    if (!value.is_array()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> Defaults::dictionaryForKey(const std::string& key) const {
    nlohmann::json value = objectForKey(key);
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::shared_ptr<Defaults> Defaults::standard() {
    std::lock_guard lock(standard_mutex());
    auto& slot = standard_slot();
    // The store is built, and its file read, under the lock. Threads racing for the first use
    // therefore share one store instead of each keeping its own copy of the same file.
    if (!slot) slot = std::make_shared<JsonFileDefaults>(JsonFileDefaults::standardPath());
    return slot;
}

std::shared_ptr<Defaults> Defaults::setStandard(std::shared_ptr<Defaults> store) {
    std::lock_guard lock(standard_mutex());
    // The old store leaves through the return value. If the caller drops the last reference, its
    // destructor, which may write to disk, runs after the lock is released.
    return std::exchange(standard_slot(), std::move(store));
}

// ---- MemoryDefaults

MemoryDefaults::MemoryDefaults(nlohmann::json initial)
    : values_(initial.is_object() ? std::move(initial) : nlohmann::json::object()) {}

nlohmann::json MemoryDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    // The returned value is made before the lock goes, so a later setObject cannot change it under
    // the caller.
    return json_read::member(values_, key);
}

void MemoryDefaults::setObject(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) values_.erase(key);
    else values_[key] = std::move(value);
}

nlohmann::json MemoryDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// ---- JsonFileDefaults

nlohmann::json parse_defaults_text(std::string_view text, std::string& problem) {
    // A valid file nested thousands deep would make every rewrite grow with the square of
    // its depth (the file is written indented), and overflow the stack when copied.
    nlohmann::json parsed = json_file::parse(text, {kMaxDefaultsBytes, kMaxDefaultsDepth}, problem);
    if (!problem.empty()) return nullptr;
    if (!parsed.is_object()) {
        problem = "not a JSON object";
        return nullptr;
    }
    // Dropping nulls keeps the rule that a null is an absent key: {"a": null, "b": 1} becomes
    // {"b": 1}. Nulls nested deeper stay. erase answers the next position, so the iterator
    // advances only when nothing was erased.
    for (auto it = parsed.begin(); it != parsed.end();) {
        if (it->is_null()) it = parsed.erase(it);
        else ++it;
    }
    return parsed;
}

std::string JsonFileDefaults::standardPath() { return paths::app_config_dir() + "/defaults.json"; }

JsonFileDefaults::JsonFileDefaults(std::string path) : path_(std::move(path)) { load(); }

JsonFileDefaults::~JsonFileDefaults() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that the worker cannot test the flag, miss the notification and then
        // sleep out its full delay.
        stopping_ = true;
    }
    wake_writer_.notify_all();
    // The worker may be writing at the same moment. write_mutex_ puts the two in turn, and the
    // later one writes only if changes are left.
    if (auto status = flush(); !status) {
        std::fprintf(stderr, "velmor-select: settings not saved to %s: %s\n", path_.c_str(),
                     status.error().message.c_str());
    }
    // writer_ (the last member) is destroyed first and waits for its scheduled write,
    // which has nothing left to do.
}

// Runs only from the constructor, before another thread can know the store, hence no lock. It
// leaves both revisions at 0, so opening a store does not by itself cause a write.
void JsonFileDefaults::load() {
    std::string text;
    std::string problem;
    files::RegularFile file = files::read_regular(path_, kMaxDefaultsBytes, files::Links::follow);
    switch (file.state) {
    // A missing file is the normal first start: the store stays empty and writable.
    case files::RegularFile::State::missing: return;
    case files::RegularFile::State::unreadable: problem = os_error_text(file.osCode); break;
    case files::RegularFile::State::notRegular: problem = "not a regular file"; break;
    case files::RegularFile::State::tooLarge: problem = "larger than " + std::to_string(kMaxDefaultsBytes >> 20) + " MiB"; break;
    case files::RegularFile::State::read: text = std::move(file.bytes); break;
    }
    if (problem.empty()) {
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;  // blank: nothing to keep
        nlohmann::json parsed = parse_defaults_text(text, problem);
        if (problem.empty()) {
            values_ = std::move(parsed);
            return;
        }
    }

    // Move the unreadable file aside under a name of its own, never over another file.
    const std::string base = path_ + ".corrupt-" + utc_stamp();
    // The plain name is tried first, then "-1" to "-99". rename_exclusive reports a taken name as
    // EEXIST, which moves on to the next number; another error ends the search.
    auto aside = files::publish_numbered(
        0, 99, [&](unsigned long n) { return n == 0 ? base : base + "-" + std::to_string(n); },
        [&](const std::string& target) { return files::rename_exclusive(path_, target); }, Error{});
    if (aside) {
        (void)files::sync_parent(path_);
        set_aside_ = *aside;
        std::fprintf(stderr, "velmor-select: settings file %s could not be read (%s); kept as %s\n",
                     path_.c_str(), problem.c_str(), aside->c_str());
        return;
    }
    // From here changes live in memory only: setObject schedules no write and write_pending
    // answers an error once something has changed.
    writable_ = false;
    std::fprintf(stderr,
                 "velmor-select: settings file %s could not be read (%s) nor moved aside; "
                 "settings will not be saved\n",
                 path_.c_str(), problem.c_str());
}

nlohmann::json JsonFileDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return json_read::member(values_, key);
}

nlohmann::json JsonFileDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void JsonFileDefaults::setObject(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    if (value.is_null()) {
        // Removing an absent key changes nothing, so it must not advance the revision and cost a
        // rewrite.
        if (values_.erase(key) == 0) return;
    } else {
        auto it = values_.find(key);
        // Storing an equal value is dropped too. JSON numbers compare by value, so 1.0 stored over
        // 1 leaves the 1 in place.
        if (it != values_.end() && *it == value) return;
        values_[key] = std::move(value);
    }
    // Counted even when no write gets scheduled, because flush() compares revisions to find out
    // whether there is work.
    ++revision_;
    // At most one write waits at a time; later changes in the burst ride along with it, since the
    // text is taken only when it runs.
    if (!write_scheduled_ && !stopping_ && writable_) {
        write_scheduled_ = true;
        // mutex_ is held here and delayed_write locks it, so the operation has to run on the
        // worker and not inside this call.
        writer_.addOperation([this] { delayed_write(); });
    }
}

void JsonFileDefaults::delayed_write() {
    {
        std::unique_lock lock(mutex_);
        // The wait releases mutex_, so changes keep arriving meanwhile. It ends early only for
        // stopping_.
        wake_writer_.wait_for(lock, std::chrono::milliseconds(100), [&] { return stopping_; });
        // Cleared before the text is taken. A change that comes during the disk write then
        // schedules another write instead of relying on this one.
        write_scheduled_ = false;
    }
    if (auto status = write_pending(); !status) {
        std::lock_guard lock(mutex_);
        // A failure that repeats with the same message, such as a full disk during many changes,
        // is printed once.
        if (status.error().message != last_reported_) {
            last_reported_ = status.error().message;
            std::fprintf(stderr, "velmor-select: settings not saved to %s: %s\n", path_.c_str(),
                         last_reported_.c_str());
        }
    }
}

Status JsonFileDefaults::flush() { return write_pending(); }

Status JsonFileDefaults::write_pending() {
    // Held from snapshot to rename, so that an older text cannot replace a newer one.
    std::lock_guard writing(write_mutex_);
    std::string text;
    std::uint64_t revision;
    {
        std::lock_guard lock(mutex_);
        // Tested before writable_, so flushing a store without changes succeeds even when its file
        // is left alone.
        if (revision_ == written_revision_) return {};
        if (!writable_) return Error{"the settings file could not be read and is left alone"};
        revision = revision_;
        // With the default strict handler, dump would throw on a string that is not valid UTF-8.
        text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    text.push_back('\n');
    // written_revision_ stays behind on failure, which is what makes the next change or flush try
    // again.
    if (auto status = write_file(text); !status) return status;
    std::lock_guard lock(mutex_);
    // Records the revision of the snapshot, not the current one. If the text was taken at 7 and a
    // change made it 8 during the write, 7 is stored and the next call still sees work.
    if (revision > written_revision_) written_revision_ = revision;
    return {};
}

Status JsonFileDefaults::write_file(const std::string& text) {
    std::string folder = files::parent_of(path_);
    // Checked at each write, so a folder deleted while the program runs is made again.
    if (auto status = make_folders(folder); !status) return status;

    // The settings file is ours alone and its new content supersedes the old as a whole.
    files::DurableWrite how;
    how.temporary = files::TemporaryName::hidden;
    return files::write_durably(path_, text, how);
}

}  // namespace kw
