/*
 * Keeps an append-only log of which photo file was made from which, and reads it back as a graph.
 * Files are known by stamps built from device, inode, size and modification time, so a link
 * outlives a change of path but not a change of content that alters size or time. The log path
 * must be set by start() first; until then recording does nothing and Index::read() gives an empty
 * index. Writers add one tab-separated line per event, while readers parse the whole log into an
 * Index whose string views point into the text it owns. The C functions at the end wrap this for
 * callers outside the namespace.
 */
#include "core/versions.h"
#include "core/kw.h"

#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace versions {

namespace {

// The log path is written once and then only read. Readers check `g_log_set` with acquire
// ordering before touching the string, so they never see it half written.
std::mutex g_start_mutex;
std::string g_log_path;
std::atomic<bool> g_log_set{false};

// Lines of concurrent appenders never interleave: open, write and close run under it.
std::mutex g_append_mutex;

// Digits come out lowest first into the buffer and are then copied in reverse: 0x1f is stored as
// 'f', '1' and appended as "1f". A 128-bit value needs at most 32 digits, and the do-while makes
// zero come out as "0" instead of nothing.
void append_hex(std::string& out, unsigned __int128 value) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[static_cast<unsigned>(value & 0xf)];
        value >>= 4;
    } while (value != 0);
    while (n > 0) out.push_back(digits[--n]);
}

bool has_line_breaks_or_tabs(std::string_view path) {
    return path.find_first_of("\t\n\r") != std::string_view::npos;
}

// The log has no escaping: a tab inside a path would shift the fields after it and a line feed
// would split the line, so such paths are kept out altogether.
bool loggable_path(std::string_view path) {
    return kw::unicode::is_valid_utf8(path) && !has_line_breaks_or_tabs(path);
}

// Creates `path` and its missing parents with mode 0700; an existing folder (also one
// reached through a symbolic link) is fine.
bool make_folders(const std::string& path) {
    // For "/a/b" this makes "/a", then "/a/b". The search starts at 1 to pass over the root, and
    // prefixes ending in a slash, as from "/a//b" or "/a/", are skipped because the folder they
    // name was already handled.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!prefix.empty() && prefix.back() != '/' &&
            ::mkdir(prefix.c_str(), kWorkFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so only this last check
    // proves that the path is a folder.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

using kw::files::join;

uint64_t unix_seconds() {
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<uint64_t>(now.tv_sec);
}

// Accepts exactly 38 characters: the prefix and 32 hex digits of either case. An accepted id
// therefore holds no tab or line feed and can go into a log line as it is.
bool is_asset_id(std::string_view id) {
    constexpr std::string_view prefix = "asset_";
    if (id.size() != prefix.size() + 32 || id.substr(0, prefix.size()) != prefix) return false;
    for (char c : id.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

}  // namespace

// The word is the fifth field of a log line and becomes the label of the derived file in
// Index::parse. Only "Gallery" is tested there; a rename is recognised by its two equal stamps,
// not by its word.
std::string_view action_word(LinksLogAction action) {
    switch (action) {
        case LinksLogAction::copy: return "Copy";
        case LinksLogAction::export_: return "Export";
        case LinksLogAction::rename: return "rename";
        case LinksLogAction::lightroom: return "Lightroom";
        case LinksLogAction::move: return "Move";
        case LinksLogAction::confirmed: return "Confirmed";
        case LinksLogAction::gallery: return "Gallery";
    }
    return "";
}

// Device 0x803, inode 255, size 4096 and a time of exactly one second give "803-ff-1000-3b9aca00".
// The time is computed in 128 bits because seconds times a billion can exceed 64. Folders, links,
// devices and files dated before 1970 get no stamp.
std::optional<std::string> stamp_of(const struct stat& info) {
    if (!S_ISREG(info.st_mode) || info.st_mtim.tv_sec < 0) return std::nullopt;
    // st_dev is the full 64-bit Linux device number: major numbers above 4095 live in its
    // upper half, so narrowing it would let two volumes share stamps.
    const auto nanoseconds = static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1000000000u +
                             static_cast<unsigned __int128>(info.st_mtim.tv_nsec);
    std::string out;
    out.reserve(64);
    append_hex(out, static_cast<uint64_t>(info.st_dev));
    out.push_back('-');
    append_hex(out, static_cast<uint64_t>(info.st_ino));
    out.push_back('-');
    append_hex(out, static_cast<uint64_t>(info.st_size));
    out.push_back('-');
    append_hex(out, nanoseconds);
    return out;
}

// When links are not followed, lstat describes the link itself, which is not a regular file, so a
// symbolic link then yields no stamp.
std::optional<std::string> stamp(const std::string& path, Links links) {
    struct stat info;
    int rc = links == Links::follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (rc != 0) return std::nullopt;
    return stamp_of(info);
}

// Sorting the two stamps makes the key the same whichever file is named first. The colon cannot
// occur in a stamp, which holds only hex digits and dashes.
std::string pair_key(std::string_view a, std::string_view b) {
    std::string_view first = a < b ? a : b;
    std::string_view second = a < b ? b : a;
    std::string out;
    out.reserve(first.size() + 1 + second.size());
    out.append(first).push_back(':');
    out.append(second);
    return out;
}

// The first successful call fixes the log path for the life of the process. A later call with
// another root still creates that folder and returns true, but the log stays where it was. The log
// file itself is created by the first append.
bool start(const char* root) {
    if (root == nullptr || root[0] != '/') return false;
    std::string folder(root);
    if (!make_folders(folder)) return false;
    std::lock_guard lock(g_start_mutex);
    if (!g_log_set.load(std::memory_order_relaxed)) {
        g_log_path = join(folder, kLogName);
        // Must follow the assignment of the path: the release store is what makes the finished
        // string visible to readers that load the flag with acquire.
        g_log_set.store(true, std::memory_order_release);
    }
    return true;
}

std::optional<std::string> log_path() {
    if (!g_log_set.load(std::memory_order_acquire)) return std::nullopt;
    return g_log_path;
}

std::optional<std::string> work_root() {
    if (!g_log_set.load(std::memory_order_acquire)) return std::nullopt;
    return kw::files::parent_of(g_log_path);
}

// Replaces trailing line feeds by a tab, the time in Unix seconds and a single line feed, so a
// five-field line is stored with six. Failures are not reported; a caller that must know whether
// the line arrived has to read the log again.
void append(const std::string& path, std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::lock_guard lock(g_append_mutex);
    kw::files::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kWorkFileMode));
    if (!fd.valid()) return;
    // Formatted in full first: one write keeps a line whole even against another process
    // appending to the same file.
    std::string full;
    full.reserve(line.size() + 24);
    full.append(line).push_back('\t');
    full.append(std::to_string(unix_seconds())).push_back('\n');
    (void)kw::files::write_all(fd.get(), full.data(), full.size());
}

// Drops the event silently when the log is not set, a needed stamp cannot be taken or a path
// cannot be logged. Gallery lines have a different field layout and are written by kw_published
// instead.
void record(const std::string& source, const std::string& derived, LinksLogAction action) {
    if (action == LinksLogAction::gallery) return;
    auto log = log_path();
    if (!log) return;
    auto derived_stamp = stamp(derived);
    if (!derived_stamp) return;
    std::string source_stamp;
    if (action == LinksLogAction::rename) {
        // A rename is recorded once the file has its new path, so the old one need not exist any
        // more. The stamp of the new path stands for both sides, and that equality marks the line
        // as a rename for Index::parse.
        source_stamp = *derived_stamp;
    } else {
        auto s = stamp(source);
        // Two paths can share a stamp, as hard links do. Logged under another action, such a line
        // would be read back as a rename.
        if (!s || *s == *derived_stamp) return;  // a file is never linked to itself
        source_stamp = std::move(*s);
    }
    if (!loggable_path(source) || !loggable_path(derived)) return;
    std::string line;
    line.reserve(source_stamp.size() + source.size() + derived_stamp->size() + derived.size() + 16);
    line.append(source_stamp).push_back('\t');
    line.append(source).push_back('\t');
    line.append(*derived_stamp).push_back('\t');
    line.append(derived).push_back('\t');
    line.append(action_word(action));
    append(*log, line);
}

std::optional<std::string> read_whole(const std::string& path) {
    kw::files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    struct stat info;
    // The size is only a hint for the reservation, with room for lines appended meanwhile; the
    // loop below reads to the end of the file whatever its size was.
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0)
        text.reserve(static_cast<size_t>(info.st_size) + 4096);
    char buffer[1 << 16];
    for (;;) {
        long n = kw::files::read_retrying(fd.get(), buffer, sizeof buffer);
        // A read error keeps what was read, as a log that ends early would.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// Returns the number of fields in the line, which may exceed `max`; only the first `max` are
// stored. "a\tb\tc" with max 2 stores "a" and "b" and returns 3. An empty line counts as one empty
// field.
size_t split_fields(std::string_view line, std::string_view* fields, size_t max) {
    size_t count = 0;
    size_t begin = 0;
    for (;;) {
        size_t tab = line.find('\t', begin);
        std::string_view field =
            line.substr(begin, tab == std::string_view::npos ? std::string_view::npos : tab - begin);
        if (count < max) fields[count] = field;
        ++count;
        if (tab == std::string_view::npos) return count;
        begin = tab + 1;
    }
}

Index Index::read() {
    auto log = log_path();
    if (!log) return Index{};
    auto text = read_whole(*log);
    if (!text) return Index{};
    return parse(std::move(*text));
}

// Open addressing with linear probing. The slot count is a power of two, so the mask replaces a
// modulo, and a slot holds the id plus one so that zero can mean free. The search ends because
// free slots always remain.
uint32_t Index::find(std::string_view stamp) const {
    if (slots_.empty()) return kNone;
    const size_t hash = std::hash<std::string_view>{}(stamp);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const uint32_t slot = slots_[at];
        if (slot == 0) return kNone;
        if (hashes_[slot - 1] == hash && stamps_[slot - 1] == stamp) return slot - 1;
    }
}

// Returns the id of the stamp, adding it if new. Ids count up from zero and index stamps_, hashes_
// and files_ alike, so the three must grow together. The table never grows here: parse() must have
// sized it beforehand, and the view passed in must point into text_.
uint32_t Index::intern(std::string_view stamp) {
    const size_t hash = std::hash<std::string_view>{}(stamp);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const uint32_t slot = slots_[at];
        if (slot == 0) {
            const auto id = static_cast<uint32_t>(stamps_.size());
            slots_[at] = id + 1;
            stamps_.push_back(stamp);
            hashes_.push_back(hash);
            files_.push_back(Entry{});
            return id;
        }
        if (hashes_[slot - 1] == hash && stamps_[slot - 1] == stamp) return slot - 1;
    }
}

Index Index::parse(std::string text) {
    Index index;
    // The text lives behind a pointer so that its characters stay put when the Index is moved; a
    // short string held directly would move with it and leave every view dangling.
    index.text_ = std::make_unique<std::string>(std::move(text));
    std::string_view all = *index.text_;
    size_t lines = 1;  // the last line may lack its line feed
    for (char c : all) lines += c == '\n';
    // At most two new stamps per line; at least half of the slots stay free.
    size_t capacity = 16;
    while (capacity < 4 * lines) capacity *= 2;
    // Ten line feeds count as 11 lines, so at least 44 slots are wanted and 64 are made, for at
    // most 22 stamps.
    index.slots_.assign(capacity, 0);
    index.hashes_.reserve(2 * lines);
    index.stamps_.reserve(2 * lines);
    index.files_.reserve(2 * lines);

    constexpr std::string_view kOriginal = "Original";
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(lines);
    for_each_valid_line(all, [&](std::string_view line) {
        std::string_view f[5];
        // Fields after the fifth, such as the time, are ignored.
        if (split_fields(line, f, 5) < 5) return;
        if (f[4] == "Gallery") {
            const uint32_t file = index.intern(f[0]);
            // The third field is the asset id here, not a stamp. If an asset is logged again, the
            // later line wins.
            index.assets_[f[2]] = file;
            // A file already known from another line keeps its label and path; publishing only
            // fills in a file not seen before.
            if (index.files_[file].label.data() == nullptr) index.files_[file] = Entry{f[1], kOriginal};
        } else if (f[0] != f[2]) {
            const uint32_t source = index.intern(f[0]);
            const uint32_t derived = index.intern(f[2]);
            edges.emplace_back(source, derived);
            // Taken after both intern() calls, since each may append to files_. A source that was
            // itself derived keeps its label, for example "Copy", but its path moves to the latest
            // one logged.
            Entry& from = index.files_[source];
            if (from.label.data() == nullptr) from.label = kOriginal;
            from.path = f[1];
            index.files_[derived] = Entry{f[3], f[4]};
        } else {
            // A rename: the same file, now under the derived path.
            Entry& entry = index.files_[index.intern(f[0])];
            if (entry.label.data() == nullptr) entry.label = kOriginal;
            entry.path = f[3];
        }
    });

    // Adjacency in one array: each stamp's neighbours in the order of the lines.
    const size_t n = index.stamps_.size();
    std::vector<uint32_t> count(n + 1, 0);
    for (auto [a, b] : edges) {
        ++count[a];
        ++count[b];
    }
    // Edges (0,1) and (0,2) give counts 2, 1, 1, so first_ becomes 0, 2, 3, 4 and neighbours_
    // becomes 1, 2, 0, 0. The neighbours of k lie from first_[k] up to, not including, first_[k +
    // 1]; the extra last element spares a special case for the final stamp.
    index.first_.assign(n + 1, 0);
    for (size_t k = 0; k < n; ++k) index.first_[k + 1] = index.first_[k] + count[k];
    index.neighbours_.resize(index.first_[n]);
    // A write position for each stamp, starting at its range in first_, which itself must stay
    // unchanged for the lookups.
    std::vector<uint32_t> next(index.first_.begin(), index.first_.end() - 1);
    for (auto [a, b] : edges) {
        index.neighbours_[next[a]++] = b;
        index.neighbours_[next[b]++] = a;
    }
    return index;
}

// Direct neighbours in both directions, source or derived. A pair logged twice appears twice. The
// views are valid only as long as this Index.
std::vector<std::string_view> Index::links(std::string_view stamp) const {
    std::vector<std::string_view> out;
    const uint32_t id = find(stamp);
    if (id == kNone) return out;
    for (uint32_t k = first_[id]; k < first_[id + 1]; ++k) out.push_back(stamps_[neighbours_[k]]);
    return out;
}

bool Index::linked(std::string_view a, std::string_view b) const {
    const uint32_t x = find(a), y = find(b);
    if (x == kNone || y == kNone) return false;
    for (uint32_t k = first_[x]; k < first_[x + 1]; ++k)
        if (neighbours_[k] == y) return true;
    return false;
}

std::optional<Index::Entry> Index::file(std::string_view stamp) const {
    const uint32_t id = find(stamp);
    if (id == kNone || files_[id].label.data() == nullptr) return std::nullopt;
    return files_[id];
}

std::optional<std::string_view> Index::asset(std::string_view asset_id) const {
    auto it = assets_.find(asset_id);
    if (it == assets_.end()) return std::nullopt;
    return stamps_[it->second];
}

// Collects the files reachable through any chain of links, without the start itself. Marking a
// stamp as visited when it is pushed, not when it is popped, lists it once and ends the walk on
// cycles.
std::vector<LinkedFile> Index::walk(std::string_view start) const {
    std::vector<LinkedFile> result;
    const uint32_t origin = find(start);
    if (origin == kNone) return result;
    std::vector<bool> visited(stamps_.size(), false);
    visited[origin] = true;
    std::vector<uint32_t> stack{origin};
    while (!stack.empty()) {
        const uint32_t current = stack.back();
        stack.pop_back();
        for (uint32_t k = first_[current]; k < first_[current + 1]; ++k) {
            const uint32_t next = neighbours_[k];
            if (visited[next]) continue;
            visited[next] = true;
            stack.push_back(next);
            const Entry& entry = files_[next];
            if (entry.label.data() == nullptr) continue;
            std::string path(entry.path);
            auto now = stamp(path);
            // An entry stays in the result when its file is gone, edited or replaced at the logged
            // path; it is then only marked as not live. This examines the disk once for each
            // linked file.
            const bool live = now && *now == stamps_[next];
            result.push_back(LinkedFile{std::move(path), std::string(entry.label), live,
                                        std::string(stamps_[next])});
        }
    }
    return result;
}

bool is_valid_utf8_fast(std::string_view text) {
    size_t i = 0;
    // Logs are mostly ASCII: skip it eight bytes at a time, then check the rest exactly.
    while (i + 8 <= text.size()) {
        // Copied out because the text may not be aligned for a 64-bit load. The mask tests the top
        // bit of all eight bytes, so whatever is skipped is ASCII and the exact check starts on a
        // character boundary.
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL) break;
        i += 8;
    }
    return kw::unicode::is_valid_utf8(text.substr(i));
}

}  // namespace versions

extern "C" {

void kw_versions_start(const char* work_root) { (void)versions::start(work_root); }

void kw_record_version(const char* source, const char* derived, uint32_t kind) {
    if (source == nullptr || derived == nullptr) return;
    versions::LinksLogAction action;
    // Only these four kinds can be recorded from outside; any other number is ignored.
    switch (kind) {
        case 1: action = versions::LinksLogAction::copy; break;
        case 2: action = versions::LinksLogAction::export_; break;
        case 3: action = versions::LinksLogAction::rename; break;
        case 4: action = versions::LinksLogAction::lightroom; break;
        default: return;
    }
    versions::record(source, derived, action);
}

void kw_published(const char* path, const char* asset_id) {
    if (path == nullptr || asset_id == nullptr) return;
    std::string_view id(asset_id);
    if (!versions::is_asset_id(id)) return;
    auto log = versions::log_path();
    if (!log) return;
    std::string file(path);
    auto stamp = versions::stamp(file);
    if (!stamp || !versions::loggable_path(file)) return;
    std::string line;
    line.append(*stamp).push_back('\t');
    line.append(file).push_back('\t');
    // The dash fills the fourth field, so that "Gallery" lands in the fifth, where Index::parse
    // looks for it.
    line.append(id).append("\t-\tGallery");
    versions::append(*log, line);
}

// Stores the user's answer on whether two files belong together. `key` must equal the pair_key of
// their present stamps, and the order of `a` and `b` does not matter for it. True means that the
// answer is on record.
bool kw_decide_version(const char* a, const char* b, const char* key, bool confirm) {
    if (a == nullptr || b == nullptr || key == nullptr) return false;
    std::string first(a), second(b);
    auto stamp_a = versions::stamp(first);
    auto stamp_b = versions::stamp(second);
    auto root = versions::work_root();
    if (!stamp_a || !stamp_b || !root || *stamp_a == *stamp_b) return false;
    // A file changed since the pair was offered no longer has the stamps the user saw.
    const std::string expected = versions::pair_key(*stamp_a, *stamp_b);
    if (expected != key) return false;
    if (confirm) {
        versions::record(first, second, versions::LinksLogAction::confirmed);
        // record() reports nothing, so the log is read again to see whether the link is really
        // there.
        return versions::Index::read().linked(*stamp_a, *stamp_b);
    }
    std::string ignored = versions::join(*root, versions::kIgnoredName);
    kw::files::Fd fd(::open(ignored.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                            versions::kWorkFileMode));
    if (!fd.valid()) return false;
    // A refused pair is stored as its bare key, one per line and without a time.
    std::string line = expected + "\n";
    return kw::files::write_all(fd.get(), line.data(), line.size()).ok();
}

}  // extern "C"
