/*
 * Keeps ratings, picks and other marks for photos in one property-list file, keyed by what the
 * file is (volume, inode, birth time) rather than by its path. A path is first mapped to its raw
 * partner if it is a JPEG, then turned into a key, and the key selects an entry in memory. Changes
 * are gathered per key and go through a single save step that replaces the file before memory is
 * updated. Lookups lean on caches of keys, raw pairs and volume UUIDs, which must be dropped when
 * files move. The remaining functions turn key presses into marks, marks into badge text, and
 * device numbers into volume UUIDs.
 */
#include "marks/KWSelectionMarks.h"

#include "platform/foundation/plist_json.h"

#include "core/kw.h"
#include "core/photo_rules.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"
#include "platform/kit/KWKeys.h"

#include <blkid/blkid.h>
#include <plist/plist.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

// ---- Property lists ------------------------------------------------------------------

namespace {

using Plist = kw::plist::Node;
using FreeC = kw::plist::MallocFree;

// Dates travel as tagged binary values so that unknown entry keys are written back as they
// were read; counters come back unsigned.
constexpr kw::plist::ReadOptions kMarksRead{.tagged_dates = true, .unsigned_integers = true, .max_depth = 256};
// Marks files come with folders from other machines; a large one (tens of thousands of
// photos) still expands to well under these.
constexpr kw::plist::BinaryBounds kMarksBounds{.max_depth = 256, .max_nodes = 1u << 22, .max_bytes = 64u << 20};

// The file's property-list dictionary; null when the file is missing, unreadable or not a
// property list with a dictionary at its root. `exists` tells a missing file apart.
nlohmann::json read_plist_dictionary(const std::string& path, bool& exists) {
    struct stat info {};
    // Only ENOENT counts as missing. Another failure, such as a folder without search permission,
    // reports the file as existing, so the store refuses to save over marks it could not read.
    exists = ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
    if (!exists) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return nullptr;
    // libplist takes a 32-bit length, so a larger file is refused instead of being cut short by
    // the cast below. An empty file counts as unreadable, not as missing.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return nullptr;
    // A binary list is bounded by what its shared references expand to before libplist
    // copies them; the other forms hold every node they expand to.
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Eight bytes cover the magic and the two version characters that follow it; anything shorter
    // is tried as a text form.
    const bool binary = bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist", 6) == 0;
    Plist guard;
    if (binary) {
        guard = kw::plist::parse_binary(std::span<const std::uint8_t>(begin, bytes.size()), kMarksBounds);
    } else if (!kw::plist::text_may_hold_nul(bytes)) {
        // Text that may hold a NUL skips this branch, leaves the guard empty and ends as
        // unreadable.
        plist_t parsed = nullptr;
        plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &parsed);
        guard.reset(parsed);
    }
    plist_t root = static_cast<plist_t>(guard.get());
    if (!root || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    bool ok = true;
    nlohmann::json value = kw::plist::from_node(root, kMarksRead, ok);
    return ok ? value : nlohmann::json();
}

// Creates `folder` and its missing ancestors, each new one with mode 0700.
bool make_private_folders(const std::string& folder) {
    // Works from the deepest existing ancestor downwards by recursing on the parent first. Folders
    // that already exist keep their mode, and a relative path stops at ".".
    if (folder.empty()) return false;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::string parent = kw::files::parent_of(folder);
    if (parent != folder && parent != "." && !make_private_folders(parent)) return false;
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    // Another process may create the folder between the stat and the mkdir; that is fine as long
    // as the result is a directory.
    return errno == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Replacing the marks file is the intent: a reader sees either the old or the new file,
// never a part.
bool write_atomically(const std::string& path, const std::string& text) {
    kw::files::DurableWrite how;
    how.temporary = kw::files::TemporaryName::tmp;
    return kw::files::write_durably(path, text, how).ok();
}

// Reads to the end of the stream instead of asking for the size, because files under /proc report
// a size of zero. A file that cannot be opened gives empty text.
std::string read_text_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string lower_extension(const std::string& name) {
    auto extension = photo_rules::extension_of_name(name);
    return extension ? kw::unicode::ascii_lower(std::string(*extension)) : std::string();
}

}  // namespace

// ---- Hand-off root -------------------------------------------------------------------

std::string KWLightroomRoot() {
    // A relative or empty value is ignored, so the root does not come to depend on the working
    // directory.
    if (const char* root = std::getenv("QUILLMAR_LIGHTROOM_ROOT"); root && root[0] == '/') return root;
    return kw::paths::application_support("Quillmar/Lightroom");
}

// ---- Caches --------------------------------------------------------------------------

template <typename Value>
const Value* KWSelectionMarks::Lru<Value>::find(const std::string& key) {
    // A hit moves the node to the front. Splicing keeps list iterators valid, so the index needs
    // no update. The returned pointer holds only until that key is replaced or evicted.
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
}

// Stores the value as the most recently used one and evicts from the back. The limit must be at
// least 1, because canonicalPhotoPath dereferences the result of a find made right after its
// insert.
template <typename Value>
void KWSelectionMarks::Lru<Value>::insert(const std::string& key, Value value) {
    // The old node goes first; otherwise the list would hold two nodes for one key, and evicting
    // the older would erase the index entry of the newer.
    if (auto it = index_.find(key); it != index_.end()) {
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    while (index_.size() > limit_) {
        // The index entry is erased before the pop because its key is read from the node about to
        // be destroyed.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

// ---- Store ---------------------------------------------------------------------------

KWSelectionMarks& KWSelectionMarks::shared() {
    // Allocated once and never deleted, so it stays usable while other statics are destroyed at
    // exit. The root is read on the first call; changing the environment variable later has no
    // effect.
    static KWSelectionMarks* store = new KWSelectionMarks(KWLightroomRoot() + "/Marks.plist");
    return *store;
}

KWSelectionMarks::KWSelectionMarks(std::string path) : url_(std::move(path)) {
    bool exists = false;
    const nlohmann::json root = read_plist_dictionary(url_, exists);
    const nlohmann::json& entries = kw::json_read::member(root, "entries");
    // A file that exists but yields no entries dictionary locks the store: lookups find nothing
    // and saveChanges fails, so the file stays as it is. A missing file is simply an empty store.
    unreadable_ = exists && !entries.is_object();
    if (entries.is_object()) entries_ = entries;
    revision_ = kw::json_read::uint64_value(kw::json_read::member(root, "revision")).value_or(0);
    const nlohmann::json& identifier = kw::json_read::member(root, "id");
    // A new identifier lives only in memory until the first successful save writes it.
    identifier_ = identifier.is_string() ? identifier.get<std::string>() : kw::new_uuid();
}

// Returns an empty object, not null, when the file has no identity or no marks, so callers can
// test with empty(). The cached key is good enough here; writers ask for a fresh one.
nlohmann::json KWSelectionMarks::marksForPath(const std::string& path) {
    if (entries_.empty()) return nlohmann::json::object();
    const auto key = keyForPath(path, false);
    if (!key) return nlohmann::json::object();
    auto it = entries_.find(*key);
    if (it == entries_.end() || !it->is_object()) return nlohmann::json::object();
    return *it;
}

// Sets one field on each path's entry and leaves its other fields alone. Paths without an identity
// are skipped, so the result is true even when none of them could be marked; false means the save
// failed.
bool KWSelectionMarks::setValue(const nlohmann::json& value, const std::string& field,
                                const std::vector<std::string>& paths) {
    // One number is shared by the whole call: with the store at 7, rating three photos gives each
    // a "ratingRevision" of 8 and leaves the store at 8.
    const std::uint64_t revision = revision_ + 1;
    nlohmann::json changes = nlohmann::json::object();
    for (const auto& path : paths) {
        const auto key = keyForPath(path, true);
        if (!key) continue;
        nlohmann::json entry = nlohmann::json::object();
        // Two paths can share a key, as a JPEG and its raw partner do, so an entry already changed
        // in this call takes precedence over the stored one.
        if (changes.contains(*key))
            entry = changes[*key];
        else if (auto it = entries_.find(*key); it != entries_.end() && it->is_object())
            entry = *it;
        if (field == "picked")
            entry[field] = kw::json_read::bool_value(value).value_or(false);
        else
            entry[field] = value;
        entry[field + "Revision"] = revision;
        changes[*key] = std::move(entry);
    }
    return saveChanges(changes, revision);
}

// Copies the whole entry, replacing what the target had, and keeps the revision numbers as they
// are, since nothing was newly marked. Having nothing to copy, or a target without an identity,
// counts as success.
bool KWSelectionMarks::inheritMarksFrom(const std::string& source, const std::string& target) {
    const nlohmann::json entry = marksForPath(source);
    const auto key = keyForPath(target, true);
    if (!key || entry.empty()) return true;
    return saveChanges(nlohmann::json{{*key, entry}}, revision_);
}

// Carries marks along after files or folders have moved. It must run once the files are in place,
// because the new keys are read from the target paths. Entries are copied, so the old keys stay in
// the file.
bool KWSelectionMarks::followMoves(const std::map<std::string, std::string>& moved,
                                   const std::function<std::string(const std::string&)>& remapFolder) {
    invalidateIdentities();
    if (entries_.empty()) return true;
    // "dev:<device>:<folder>/<inode>/<birth>": the folder lies between the device and the
    // last two components.
    const auto split = [](const std::string& key) -> std::optional<std::pair<std::string, std::string>> {
        // Keys that start with a volume UUID contain no folder and survive a move within the
        // volume unaided. For "dev:2049:/a/b/77/5.6" the split gives "/a/b" and "/77/5.6".
        if (key.rfind("dev:", 0) != 0) return std::nullopt;
        const auto colon = key.find(':', 4);
        const auto birth = key.rfind('/');
        if (colon == std::string::npos || birth == std::string::npos || birth == 0) return std::nullopt;
        const auto inode = key.rfind('/', birth - 1);
        if (inode == std::string::npos || inode <= colon) return std::nullopt;
        return std::pair{key.substr(colon + 1, inode - colon - 1), key.substr(inode)};
    };
    nlohmann::json changes = nlohmann::json::object();
    const auto adopt = [&](const std::string& oldKey, const std::string& newKey) {
        // An entry already under the new key wins, so marks set at the new place are not
        // overwritten by older ones.
        if (oldKey == newKey || entries_.contains(newKey) || changes.contains(newKey)) return;
        auto found = entries_.find(oldKey);
        if (found != entries_.end()) changes[newKey] = *found;
    };
    if (remapFolder) {
        // Results go into a separate object because adding to the entries while walking them could
        // invalidate the iteration.
        for (const auto& [key, entry] : entries_.items()) {
            auto parts = split(key);
            if (!parts) continue;
            const std::string folder = remapFolder(parts->first);
            // The prefix is what remains after removing folder and tail, here "dev:2049:". If
            // "/a/b" becomes "/c", the new key is "dev:2049:/c/77/5.6".
            if (folder != parts->first)
                adopt(key, key.substr(0, key.size() - parts->first.size() - parts->second.size()) + folder + parts->second);
        }
    }
    for (const auto& [from, to] : moved) {
        const auto key = keyForPath(to, true);
        if (!key) continue;
        auto parts = split(*key);
        if (!parts) continue;
        // Rebuilds the key the file had before the move: a rename within one file system keeps
        // device, inode and birth time, so only the folder differs. Moving /a/x.jpg to /b turns
        // "dev:2049:/b/77/5.6" back into "dev:2049:/a/77/5.6".
        const std::string prefix = key->substr(0, key->size() - parts->first.size() - parts->second.size());
        adopt(prefix + kw::files::parent_of(from) + parts->second, *key);
    }
    return saveChanges(changes, revision_);
}

// The caches do not notice changes on disk. Asking keyForPath for a fresh key bypasses only the
// path cache, so raw pairs and volume UUIDs stay in use until this is called or, for the pairs,
// until they are evicted.
void KWSelectionMarks::invalidateIdentities() {
    identities_.clear();
    rawPairs_.clear();
    volumes_.clear();
}

// Gives a JPEG the path of the raw file it is paired with in the same folder, so both share one
// set of marks. Other files, and JPEGs without a partner, keep their own path.
std::string KWSelectionMarks::canonicalPhotoPath(const std::string& path) {
    const auto name = photo_rules::file_name(path);
    if (!name) return path;
    const std::string extension = lower_extension(std::string(*name));
    if (extension != "jpg" && extension != "jpeg" && extension != "jpe") return path;
    const std::string folder = kw::files::parent_of(path);

    const std::map<std::string, std::string>* pairs = rawPairs_.find(folder);
    if (!pairs) {
        std::vector<std::string> names;
        // A folder that cannot be opened leaves the list empty, and that empty result is cached
        // like a real one.
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* item = ::readdir(dir)) {
                if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
                    names.emplace_back(item->d_name);
            }
            ::closedir(dir);
        }
        // readdir returns names in no fixed order. Sorting makes the same raw file win each time
        // when several share a pair key, since the first one is kept.
        std::sort(names.begin(), names.end());
        std::map<std::string, std::string> stems;
        for (const auto& entry : names) {
            const std::string candidate = (folder == "/" ? "/" : folder + "/") + entry;
            if (!kw_is_raw(candidate.c_str())) continue;
            const std::string stem = catalog::pair_key(candidate);
            if (stems.count(stem)) continue;
            struct stat info {};
            // lstat keeps symbolic links and directories out, in line with keyForPath, which gives
            // them no identity either.
            if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            stems.emplace(stem, candidate);
        }
        rawPairs_.insert(folder, std::move(stems));
        pairs = rawPairs_.find(folder);
    }
    auto it = pairs->find(catalog::pair_key(path));
    return it == pairs->end() ? path : it->second;
}

std::optional<std::string> KWSelectionMarks::volumeUUID(std::uint32_t major, std::uint32_t minor) {
    const std::uint64_t device = makedev(major, minor);
    // A volume without a UUID is remembered too, so the costly search is not repeated for each
    // photo on it.
    if (auto it = volumes_.find(device); it != volumes_.end()) return it->second;
    auto uuid = KWVolumeUUID(major, minor, read_text_file("/proc/self/mountinfo"), "/dev/disk/by-uuid");
    volumes_[device] = uuid;
    return uuid;
}

// Builds "<volume>/<inode>/<seconds>.<nanoseconds>". The birth time tells a file apart from a
// later one that reuses its inode number. Returns nullopt when the path is missing or is not a
// regular file; `fresh` skips the cached key but still refreshes it.
std::optional<std::string> KWSelectionMarks::keyForPath(const std::string& path, bool fresh) {
    if (path.empty()) return std::nullopt;
    if (!fresh) {
        if (const std::string* key = identities_.find(path)) return *key;
    }
    const std::string canonical = canonicalPhotoPath(path);
    struct statx info {};
    if (::statx(AT_FDCWD, canonical.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0 ||
        !S_ISREG(info.stx_mode))
        return std::nullopt;
    // A file system that keeps no birth time gives 0.0; the inode still follows renames.
    long long seconds = 0;
    long nanoseconds = 0;
    // The mask says whether the file system really supplied a birth time.
    if (info.stx_mask & STATX_BTIME) {
        seconds = info.stx_btime.tv_sec;
        nanoseconds = static_cast<long>(info.stx_btime.tv_nsec);
    }
    std::string volume;
    if (auto uuid = volumeUUID(info.stx_dev_major, info.stx_dev_minor)) {
        volume = *uuid;
    } else {
        // Without a UUID the device number stands in, with the folder added. A move to another
        // folder therefore changes the key, which followMoves makes up for.
        volume = "dev:" +
                 std::to_string(static_cast<unsigned long long>(makedev(info.stx_dev_major, info.stx_dev_minor))) +
                 ":" + kw::files::parent_of(canonical);
    }
    // Nanoseconds are not zero-padded, so "5.6" means 5 s and 6 ns. Stored keys are compared as
    // text; a different format would orphan existing marks.
    std::string key = volume + "/" + std::to_string(static_cast<unsigned long long>(info.stx_ino)) + "/" +
                      std::to_string(seconds) + "." + std::to_string(nanoseconds);
    // Cached under the path that was asked for, not the canonical one, so the next lookup of a
    // JPEG skips the pairing as well.
    identities_.insert(path, key);
    return key;
}

// Merges into a copy and adopts it only after the file has been replaced, so a failure at any step
// leaves the marks and the revision in memory unchanged. No changes means success without touching
// the disk.
bool KWSelectionMarks::saveChanges(const nlohmann::json& changes, std::uint64_t revision) {
    if (changes.empty()) return true;
    if (unreadable_) return false;
    nlohmann::json merged = entries_;
    // Each changed entry replaces the stored one as a whole, so callers must pass complete
    // entries, not just the altered fields.
    for (const auto& [key, entry] : changes.items()) merged[key] = entry;
    if (!make_private_folders(kw::files::parent_of(url_))) return false;

    Plist root = kw::plist::to_node(nlohmann::json{{"id", identifier_}, {"revision", revision}, {"entries", merged}});
    if (!root) return false;
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    std::unique_ptr<char, FreeC> text(xml);
    if (!text || length == 0) return false;
    if (!write_atomically(url_, std::string(text.get(), length))) return false;
    entries_ = std::move(merged);
    revision_ = revision;
    return true;
}

// ---- Folder photos -------------------------------------------------------------------

std::vector<std::string> KWSelectionFolderPhotos(const std::string& folder) {
    std::vector<std::string> photos;
    if (folder.empty()) return photos;
    CatalogList* list = kw_list_new(folder.c_str());
    if (!list) return photos;
    const std::size_t count = kw_list_count(list);
    for (std::size_t i = 0; i < count; ++i) {
        // The paths are copied into strings before the list is freed below.
        if (const char* path = kw_list_path(list, i)) photos.emplace_back(path);
    }
    kw_list_free(list);
    return photos;
}

// ---- Keys and badge text -------------------------------------------------------------

int KWMarkDigit(const KWKeyEvent& event) {
    // Matches key codes, not characters, with two codes for each digit. 0 is a real rating, so "no
    // digit" is -1 and callers must test for >= 0.
    switch (event.keyCode) {
    case 18: case 83: return 1;
    case 19: case 84: return 2;
    case 20: case 85: return 3;
    case 21: case 86: return 4;
    case 23: case 87: return 5;
    case 29: case 82: return 0;
    default: return -1;
    }
}

// Yields the field and value that setValue expects. An empty name means the key sets no mark, and
// `value` is then left untouched.
std::string KWMarkFieldForEvent(const KWKeyEvent& event, nlohmann::json& value) {
    // Any modifier rules the event out, which leaves key combinations free for other commands.
    if (!event.modifiers.none()) return {};
    if (const int digit = KWMarkDigit(event); digit >= 0) {
        value = digit;
        return "rating";
    }
    const std::string characters = kw::unicode::ascii_lower(event.charactersIgnoringModifiers);
    if (characters == "p") {
        value = true;
        return "picked";
    }
    if (characters == "u") {
        value = false;
        return "picked";
    }
    return {};
}

std::string KWMarksLabel(const nlohmann::json& entry) {
    const nlohmann::json& rating = kw::json_read::member(entry, "rating");
    // The value may come from a file, so it is clamped: 9 shows five stars and -1 none. A missing
    // rating counts as 0.
    const std::int64_t stars = std::clamp<std::int64_t>(kw::json_read::int64_value(rating).value_or(0), 0, 5);
    std::string text;
    for (std::int64_t i = 0; i < stars; ++i) text += "\u2605";
    const bool picked = kw::json_read::bool_value(kw::json_read::member(entry, "picked")).value_or(false);
    if (!picked) return text;
    return stars == 0 ? std::string("\u2713") : "\u2713  " + text;
}

// ---- Volume UUID ---------------------------------------------------------------------

namespace {

}  // namespace

std::string KWUnescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The kernel writes special characters in mount fields as a backslash and three octal
        // digits: "\040" is 4 << 3 = 32, a space. A backslash without three digits after it is
        // kept as it is.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            // Together with the loop's own increment this steps over all four characters.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

namespace {

std::optional<std::string> uuid_from_links(dev_t device, const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* item = ::readdir(dir)) {
        if (item->d_name[0] == '.') continue;
        const std::string link = folder + "/" + item->d_name;
        struct stat info {};
        // stat follows the link to the device node, and st_rdev is the device that node stands
        // for; st_dev would be the file system holding the node. The link's name is the UUID.
        if (::stat(link.c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device) {
            found = item->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

std::optional<std::string> uuid_from_probe(const std::string& device_path) {
    blkid_probe probe = blkid_new_probe_from_filename(device_path.c_str());
    if (!probe) return std::nullopt;
    std::optional<std::string> found;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    // Only 0 means one clear result; nothing found, conflicting signatures and errors all return
    // other values.
    if (blkid_do_safeprobe(probe) == 0) {
        const char* value = nullptr;
        // The string belongs to the probe, so it is copied before the probe is freed.
        if (blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value && *value) found = value;
    }
    blkid_free_probe(probe);
    return found;
}

}  // namespace

// Finds the first mountinfo line for the device and returns its source. For 8:1, "36 35 8:1 / /mnt
// rw - ext4 /dev/sda1 rw" gives "/dev/sda1".
std::optional<std::string> KWMountSource(const std::string& mountinfoText, std::uint32_t major,
                                         std::uint32_t minor) {
    const std::string wanted = std::to_string(major) + ":" + std::to_string(minor);
    std::istringstream lines(mountinfoText);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        if (!(fields >> id >> parent >> device) || device != wanted) continue;
        // The number of optional fields before the separator varies, so the type and source are
        // located from " - " and not by counting.
        const auto separator = line.find(" - ");
        if (separator == std::string::npos) continue;
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        if (!(tail >> type >> source)) continue;
        return KWUnescapeMountField(source);
    }
    return std::nullopt;
}

// Tries the links in the by-UUID folder for every candidate device first, since that needs no
// access to the device contents, and probes superblocks only if no link matches.
std::optional<std::string> KWVolumeUUID(std::uint32_t major, std::uint32_t minor,
                                        const std::string& mountinfoText,
                                        const std::string& byUUIDFolder) {
    std::vector<dev_t> devices;
    std::vector<std::string> device_paths;
    // Major 0 marks an anonymous device with no block device of its own, so only its mount source
    // can help.
    if (major != 0) devices.push_back(makedev(major, minor));
    // File systems such as btrfs report an anonymous device; their mount source names the
    // block device that carries the UUID.
    if (auto source = KWMountSource(mountinfoText, major, minor); source && !source->empty() && (*source)[0] == '/') {
        struct stat info {};
        if (::stat(source->c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            // An ordinary mount's source is usually the same device, and listing it twice would
            // scan the folder twice.
            if (std::find(devices.begin(), devices.end(), info.st_rdev) == devices.end())
                devices.push_back(info.st_rdev);
            device_paths.push_back(*source);
        }
    }
    for (dev_t device : devices) {
        if (auto uuid = uuid_from_links(device, byUUIDFolder)) return uuid;
    }
    // The node addressed by number comes last, as a fallback when the mount source is no usable
    // block device or its probe finds nothing.
    if (major != 0) device_paths.push_back("/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
    for (const auto& device_path : device_paths) {
        struct stat info {};
        if (::stat(device_path.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) continue;
        if (auto uuid = uuid_from_probe(device_path)) return uuid;
    }
    return std::nullopt;
}
