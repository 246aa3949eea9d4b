/*
 * Plans, carries out and recovers the rename of a folder and its child folders. KWPlanFolderRename
 * builds a plan from the disk as JSON in the journal's own format, so prepare can pass it through
 * the same parser that checks a loaded journal before saving it. finish then finds the folders by
 * identity and moves them, and complete uses mapping to carry the new paths into the rename
 * journal before closing this one. retryInFolder rebases the saved root and runs finish again,
 * while stopRecovery only makes hidden folders visible. These store methods work on journal_, and
 * nearly all of them ask KWLocation where a folder is instead of trusting the recorded state.
 */
#include "fileops/KWFolderRename.h"

#include "cache/KWCopyStamp.h"
#include "fileops/KWFolderMapping.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWOriginalsRules.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"
#include "rename/KWLocalizedCompare.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>

namespace {

constexpr const char* kInvalid = "The folder rename recovery journal is invalid. Keep it for recovery.";
// KWValidFolderEntry demands this prefix on every hidden name, so changing it would make journals
// already saved under the old prefix unreadable.
constexpr const char* kTempPrefix = ".dorvik-folder-";

// The case for "/" keeps "/" and "Shoot" from giving "//Shoot". Paths here are compared as plain
// strings, for instance the current place against the target, so two spellings of one path would
// count as different folders.
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string temporary_name() { return kTempPrefix + kw::new_uuid(); }

std::optional<std::vector<std::string>> list_names(const std::string& folder) { return KWListFolderNames(folder); }

// The whole path must pass the journal's path rule, and its last component must also be a name
// this rename could have produced.
bool safe_absolute(const std::string& path) {
    if (!KWJournalPathIsSafe(path)) return false;
    return KWFolderName(KWLastPathComponent(path));
}

// The rename is exclusive: it fails instead of replacing something that appeared at `to` after the
// checks. Flushing the parent of `to` is enough because the names of an entry share one folder.
std::optional<std::string> move_step(const std::string& from, const std::string& to) {
    const kw::Status moved = kw::files::rename_directory_exclusive(from, to);
    if (moved.ok()) {
        KWSyncDirectory(kw::files::parent_of(to));
        return std::nullopt;
    }
    const int code = moved.error().os_code;
    // These two codes are taken to mean that the file system has no exclusive rename, which gets
    // its own advice. There is no fallback to a plain rename, since that could replace an existing
    // empty folder.
    if (code == EINVAL || code == ENOSYS) return std::string(KWFolderRenameUnsupportedMessage);
    return kw::system_error_text(code);
}

}  // namespace

bool KWFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A std::string can hold a NUL, but system calls stop at it: "Shoot", NUL, "x" would be
    // checked here as one name and used on disk as "Shoot".
    for (char c : name)
        if (c == '/' || c == ':' || c == '\n' || c == '\r' || c == '\0') return false;
    // The JSON library throws when it writes text that is not UTF-8, so such a name could not be
    // journalled.
    return kw::unicode::is_valid_utf8(name);
}

bool KWTargetFree(const std::string& path, const nlohmann::json& identity) {
    struct stat st {};
    // Only ENOENT proves the name free. Other failures, such as a folder that may not be searched,
    // count as occupied. lstat does not follow links, so a dangling link occupies the name too.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // The folder being renamed may itself answer at this path: after a resumed move, or where the
    // disk ignores case and "shoot" becomes "Shoot". That must not block the rename.
    return KWDirectoryIdentity(path, identity);
}

bool KWValidFolderEntry(const KWFolderRenameEntry& entry, bool absolute) {
    const std::string* values[3] = {&entry.source, &entry.target, &entry.temp};
    for (const std::string* value : values)
        if (absolute ? !safe_absolute(*value) : !KWFolderName(*value)) return false;
    // rfind from position 0 can match only at the start. Taking the last component lets one test
    // serve both absolute paths and plain names.
    if (KWLastPathComponent(entry.temp).rfind(kTempPrefix, 0) != 0) return false;
    // Each name has to stand for one stage of the move, or KWLocation could not tell how far a
    // folder got.
    if (entry.source == entry.target || entry.source == entry.temp || entry.target == entry.temp) return false;
    // A shared parent keeps both steps inside one folder, which move_step relies on when it
    // flushes only one directory.
    if (absolute) {
        const std::string parent = kw::files::parent_of(entry.source);
        if (kw::files::parent_of(entry.target) != parent || kw::files::parent_of(entry.temp) != parent) return false;
    }
    return true;
}

namespace {

// Turns one JSON object into an entry, or nullopt when a part is missing, has the wrong type or
// breaks the name rule. The identity is kept as the whole object read, not just its device and
// inode.
std::optional<KWFolderRenameEntry> parse_entry(const nlohmann::json& value, bool absolute) {
    if (!value.is_object()) return std::nullopt;
    auto identity = value.find("identity");
    if (identity == value.end() || !identity->is_object()) return std::nullopt;
    auto device = identity->find("device");
    auto inode = identity->find("inode");
    if (device == identity->end() || inode == identity->end() || !device->is_number() || !inode->is_number())
        return std::nullopt;
    KWFolderRenameEntry entry;
    std::string* values[3] = {&entry.source, &entry.target, &entry.temp};
    const char* keys[3] = {"source", "target", "temp"};
    for (int i = 0; i < 3; ++i) {
        auto found = value.find(keys[i]);
        if (found == value.end() || !found->is_string()) return std::nullopt;
        *values[i] = found->get<std::string>();
    }
    if (!KWValidFolderEntry(entry, absolute)) return std::nullopt;
    entry.identity = *identity;
    entry.unknown = KWUnknownJournalKeys(value, {"source", "target", "temp", "identity"});
    return entry;
}

// Starts from the unknown keys and sets the known ones over them, so a known key wins if both hold
// it.
nlohmann::json entry_json(const KWFolderRenameEntry& entry) {
    nlohmann::json value = entry.unknown.is_object() ? entry.unknown : nlohmann::json::object();
    value["source"] = entry.source;
    value["target"] = entry.target;
    value["temp"] = entry.temp;
    value["identity"] = entry.identity;
    return value;
}

}  // namespace

kw::Result<KWFolderRenameJournal> KWParseFolderRenameJournal(const nlohmann::json& value) {
    const kw::Error refused{kInvalid};
    if (!value.is_object()) return refused;
    auto version = value.find("version");
    // The integer test comes first because the JSON library finds 1.0 equal to 1; a version
    // written as 1.0 is refused here.
    if (version == value.end() || !version->is_number_integer() || *version != 1) return refused;
    KWFolderRenameJournal journal;
    auto root = value.find("root");
    if (root == value.end()) return refused;
    if (auto entry = parse_entry(*root, true)) {
        journal.root = std::move(*entry);
    } else {
        return refused;
    }
    // This key may be absent, but one that is present and malformed refuses the whole journal.
    // Dropping it would lose the paths that mapping needs after a retry.
    if (auto previous = value.find("previousRoot"); previous != value.end()) {
        journal.previousRoot = parse_entry(*previous, true);
        if (!journal.previousRoot) return refused;
    }
    auto children = value.find("children");
    if (children == value.end() || !children->is_array()) return refused;
    for (const auto& child : *children) {
        auto entry = parse_entry(child, false);
        if (!entry) return refused;
        journal.children.push_back(std::move(*entry));
    }
    auto planned = value.find("planned");
    if (planned == value.end() || !planned->is_object()) return refused;
    // Both sides become path components in mapping, so both must be plain folder names.
    for (const auto& [key, name] : planned->items()) {
        if (!KWFolderName(key) || !name.is_string() || !KWFolderName(name.get<std::string>())) return refused;
        journal.planned[key] = name.get<std::string>();
    }
    auto state = value.find("state");
    if (state == value.end() || !state->is_string()) return refused;
    if (auto named = KWFolderJournalStateNamed(state->get<std::string>())) {
        journal.state = *named;
    } else {
        return refused;
    }
    journal.unknown = KWUnknownJournalKeys(value, {"version", "state", "root", "previousRoot", "children", "planned"});
    return journal;
}

nlohmann::json KWFolderRenameJournalJson(const KWFolderRenameJournal& journal) {
    nlohmann::json value = journal.unknown.is_object() ? journal.unknown : nlohmann::json::object();
    value["version"] = 1;
    value["state"] = KWFolderJournalStateName(journal.state);
    value["root"] = entry_json(journal.root);
    // Left out when unset, because the parser would refuse a null here.
    if (journal.previousRoot) value["previousRoot"] = entry_json(*journal.previousRoot);
    nlohmann::json children = nlohmann::json::array();
    for (const KWFolderRenameEntry& child : journal.children) children.push_back(entry_json(child));
    value["children"] = std::move(children);
    nlohmann::json planned = nlohmann::json::object();
    for (const auto& [old, renamed] : journal.planned) planned[old] = renamed;
    value["planned"] = std::move(planned);
    return value;
}

bool KWValidFolderRenameJournal(const nlohmann::json& journal) { return KWParseFolderRenameJournal(journal).ok(); }

std::optional<std::string> KWLocation(const KWFolderRenameEntry& entry, const std::string* base) {
    // On a disk that ignores case, "shoot" and "Shoot" both reach the same folder, so identity
    // alone would report the source even after the move. The parent's listing below shows which
    // name is really in use.
    for (const std::string* key : {&entry.source, &entry.temp, &entry.target}) {
        std::string path = *key;
        if (path.empty()) continue;
        if (base) path = join(*base, path);
        if (!KWDirectoryIdentity(path, entry.identity)) continue;
        // Both sides are brought to NFC because a file system may list an accented letter as two
        // code points where the journal holds one. Case is still compared exactly.
        const std::string name = kw::unicode::nfc_utf8(KWLastPathComponent(path));
        const auto names = list_names(kw::files::parent_of(path));
        if (!names) continue;
        for (const std::string& listed : *names)
            if (kw::unicode::nfc_utf8(listed) == name) return path;
    }
    return std::nullopt;
}

// Works from where the folder is now, so it can be repeated. With source "A", temp "T" and target
// "B", a folder at "A" takes both steps, one left at "T" takes only the second, and one at "B"
// returns at once.
std::optional<std::string> KWMoveDirectory(const KWFolderRenameEntry& entry, const std::string* base) {
    std::string temp = entry.temp;
    std::string target = entry.target;
    if (base) {
        temp = join(*base, temp);
        target = join(*base, target);
    }
    const std::optional<std::string> current = KWLocation(entry, base);
    if (current && *current == target) return std::nullopt;
    if (!current) return "A folder was moved or replaced. Recovery is required.";
    if (*current != temp)
        if (auto message = move_step(*current, temp)) return message;
    return move_step(temp, target);
}

std::optional<nlohmann::json> KWPlanFolderRename(const std::string& folder, const std::string& newName, bool children,
                                                 const nlohmann::json& endings, std::string* message) {
    auto refuse = [&](std::string text) -> std::optional<nlohmann::json> {
        if (message) *message = std::move(text);
        return std::nullopt;
    };
    if (!KWCanManageFolder(folder) || !KWFolderName(newName))
        return refuse("Choose a writable photo folder and a valid folder name.");
    const std::string parent = kw::files::parent_of(folder);
    const std::string target = join(parent, newName);
    if (target == folder) return refuse("Enter a new folder name.");
    const nlohmann::json identity = KWDirectoryStamp(folder);
    // The identity lets a change of case alone through on a disk where the new name already
    // reaches this same folder.
    if (!KWTargetFree(target, identity)) return refuse("A folder or file with the new name already exists.");
    const std::string oldName = KWLastPathComponent(folder);
    nlohmann::json planned = nlohmann::json::object();
    nlohmann::json childEntries = nlohmann::json::array();
    if (children) {
        // Every ending gets a planned name, whether or not such a child exists. With "Shoot"
        // becoming "Trip" and an ending "-raw", this records "Shoot-raw" as "Trip-raw".
        for (const auto& [kind, ending] : endings.items())
            if (ending.is_string()) planned[oldName + ending.get<std::string>()] = newName + ending.get<std::string>();
        auto names = list_names(folder);
        if (!names) return refuse("The folder cannot be read.");
        // Sorting makes the order of the moves, and the child named in a refusal, independent of
        // the order in which the disk lists names.
        std::sort(names->begin(), names->end(),
                  [](const std::string& a, const std::string& b) { return KWLocalizedStandardCompare(a, b) < 0; });
        std::set<std::string> given;
        for (const std::string& name : *names) {
            const auto kind = KWWorkflowKind(name, oldName, endings);
            if (!kind) continue;
            const nlohmann::json childIdentity = KWDirectoryStamp(join(folder, name));
            // Without a stamp the child could not be found again after a move, so it stays out of
            // the plan.
            if (childIdentity.is_null()) continue;
            auto ending = endings.find(*kind);
            if (ending == endings.end() || !ending->is_string()) continue;
            const std::string childName = newName + ending->get<std::string>();
            // An entry whose source equals its target is invalid and would make prepare refuse the
            // whole plan.
            if (childName == name) continue;
            // KWTargetFree sees only what is on disk now, so two children heading for the same
            // unused name would both pass it. The set catches that, in lower case because names
            // that differ only in case collide on some disks.
            const std::string lowered = kw::unicode::lower_utf8(childName);
            if (given.contains(lowered) || !KWTargetFree(join(folder, childName), childIdentity))
                return refuse("A child folder name is occupied or ambiguous: " + childName);
            given.insert(lowered);
            childEntries.push_back(
                {{"source", name}, {"target", childName}, {"temp", temporary_name()}, {"identity", childIdentity}});
        }
    }
    return nlohmann::json{
        {"version", 1},
        {"state", "prepared"},
        {"root", {{"source", folder}, {"target", target}, {"temp", join(parent, temporary_name())}, {"identity", identity}}},
        {"children", childEntries},
        {"planned", planned}};
}

std::shared_ptr<KWFolderRenameStore> KWFolderRenameStore::shared() {
    return std::dynamic_pointer_cast<KWFolderRenameStore>(KWRecoveryStores::shared().store(KWRecoveryKind::folderRename));
}

KWFolderRenameStore::KWFolderRenameStore(std::string path)
    : KWJournalledFolderStore(std::move(path), KWParseFolderRenameJournal, KWFolderRenameJournalJson) {}

std::optional<std::string> KWFolderRenameStore::prepare(const nlohmann::json& plan) {
    if (loadError_) return loadError_;
    // A second plan would overwrite the only record of folders that may be halfway through a move.
    if (journal_) return "Recover the previous folder rename first.";
    auto parsed = KWParseFolderRenameJournal(plan);
    if (!parsed) return "No folder rename plan.";
    if (auto message = save(*parsed)) return message;
    // Reset only after the save succeeded, so a failed prepare leaves the retry state alone.
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

// Can be called again after a failure or a crash: folders already at their target are skipped by
// KWMoveDirectory. Everything is checked before the first move, so a conflict that can be seen
// beforehand stops the rename with no folder touched by this call.
std::optional<std::string> KWFolderRenameStore::finish() {
    if (loadError_) return loadError_;
    if (!journal_) return "No folder rename to recover.";
    // A copy, so that the entries used below do not depend on what save does with journal_.
    const KWFolderRenameJournal journal = *journal_;
    const KWFolderRenameEntry& root = journal.root;
    const auto location = KWLocation(root, nullptr);
    if (!location || !KWTargetFree(root.target, root.identity) || !KWTargetFree(root.temp, root.identity))
        return "The parent folder changed or its new name is occupied.";
    for (const auto& child : journal.children) {
        if (!KWLocation(child, &*location) || !KWTargetFree(join(*location, child.target), child.identity) ||
            !KWTargetFree(join(*location, child.temp), child.identity))
            return "A child folder changed or its new name is occupied: " + child.target;
    }
    if (auto message = save(journal)) return message;
    // The children go first because their paths are built on the root's present location; moving
    // the root earlier would leave that base pointing at nothing.
    for (const auto& child : journal.children)
        if (auto message = KWMoveDirectory(child, &*location)) return message;
    return KWMoveDirectory(root, nullptr);
}

// Maps each path a folder may have been recorded under to where it is now. Empty when there is no
// journal or the root cannot be found.
nlohmann::json KWFolderRenameStore::mapping() const {
    nlohmann::json result = nlohmann::json::object();
    if (!journal_) return result;
    const auto location = KWLocation(journal_->root, nullptr);
    if (!location) return result;
    const std::string now = KWResolvedPath(*location);
    std::vector<std::pair<const KWFolderRenameEntry*, std::string>> found;
    for (const auto& child : journal_->children)
        if (auto at = KWLocation(child, &*location)) found.emplace_back(&child, KWResolvedPath(*at));
    // previousRoot adds the paths from before a retry in another place, which older records may
    // still hold.
    for (const KWFolderRenameEntry* entry : {&journal_->root, journal_->previousRoot ? &*journal_->previousRoot : nullptr}) {
        if (!entry) continue;
        for (const std::string* key : {&entry->source, &entry->temp, &entry->target}) {
            const std::string& p = *key;
            if (p.empty()) continue;
            result[p] = now;
            // With "/a/Shoot" now at "/a/Trip", this maps "/a/Shoot/Shoot-raw" to
            // "/a/Trip/Trip-raw". The loop after it must come second: it overwrites the planned
            // guess with the place where a child was really found.
            for (const auto& [old, renamed] : journal_->planned) result[join(p, old)] = join(now, renamed);
            for (const auto& [child, at] : found)
                for (const std::string* childKey : {&child->source, &child->temp, &child->target})
                    result[join(p, *childKey)] = at;
        }
    }
    return result;
}

std::optional<std::string> KWFolderRenameStore::complete() {
    if (!journal_) return std::nullopt;
    const KWFolderRenameEntry& root = journal_->root;
    const std::string target = root.target;
    // A folder that cannot be found gives nullopt, which differs from the target as well, so a
    // missing folder is refused along with an unfinished one.
    if (KWLocation(root, nullptr) != std::optional<std::string>(target))
        return "Finish the parent rename before completing recovery.";
    for (const auto& child : journal_->children)
        if (KWLocation(child, &target) != std::optional<std::string>(join(target, child.target)))
            return "Finish the child renames before completing recovery.";
    // Must be taken while journal_ is still set, since mapping reads it.
    const nlohmann::json folders = mapping();
    if (auto message = KWRewriteRenameJournal(renameJournalPath_, [&](const std::string& path) -> std::optional<std::string> {
            return KWRemapFolderPath(path, folders);
        }))
        return message;
    // Marked complete only after the paths were rewritten. If the rewrite fails, the journal stays
    // as it was and complete can be called again.
    KWFolderRenameJournal done = *journal_;
    done.state = KWFolderJournalState::complete;
    if (auto message = save(done)) return message;
    journal_.reset();
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWFolderRenameStore::retryInFolder(const std::string& folder) {
    if (kw::Status claimed = KWBeginRecoveryRetry(*this); !claimed) return claimed.error().message;
    if (loadError_ || !journal_)
        return "The saved folder rename details cannot be read. Check the original and intended folder names "
               "yourself, including their child folders.";
    const KWFolderRenameEntry root = journal_->root;
    if (!KWDirectoryIdentity(folder, root.identity))
        return "The selected folder is missing or is not the same folder recorded before the rename. A copy on "
               "another disk cannot be identified safely. Check the old and new folder locations yourself.";
    // The forward command renames only folders it may manage, and only their workflow
    // children inside them.
    if (!KWCanManageFolder(folder)) return std::string(KWRecoveryProtectedFolderMessage);
    // A child that is not found passes here; finish reports it before anything moves.
    for (const auto& child : journal_->children)
        if (auto at = KWLocation(child, &folder); at && !KWCanManageFolder(*at))
            return std::string(KWRecoveryProtectedFolderMessage);
    const std::string parent = kw::files::parent_of(folder);
    KWFolderRenameEntry rebased = root;
    // Keeps the saved names but puts them beside the chosen folder: a saved "/a/Shoot" to
    // "/a/Trip" with "/b/Shoot" chosen becomes "/b/Shoot" to "/b/Trip".
    rebased.source = join(parent, KWLastPathComponent(root.source));
    rebased.target = join(parent, KWLastPathComponent(root.target));
    rebased.temp = join(parent, KWLastPathComponent(root.temp));
    // If the chosen folder has some other name, say "/b/Other", that becomes the source so
    // KWLocation can find it. At the target or hidden name the old source stays, as the three
    // names must differ.
    if (folder != rebased.target && folder != rebased.temp) rebased.source = folder;
    if (!KWValidFolderEntry(rebased, true))
        return "The selected folder name conflicts with the saved rename plan. Please check and rename the folders "
               "yourself.";
    KWFolderRenameJournal next = *journal_;
    // Only the first retry sets this, so later ones do not replace the root as first recorded.
    if (!next.previousRoot) next.previousRoot = root;
    next.root = rebased;
    // The rebased root is saved before finish moves anything, so a crash during the retry leaves a
    // journal that points at the right place.
    if (auto message = save(next)) return message;
    return finish();
}

std::optional<std::string> KWFolderRenameStore::stopRecovery() {
    broughtBack_ = nlohmann::json::object();
    if (!loadError_ && journal_) {
        // OK leaves visible folders as they are, but never one under our own hidden name.
        const KWFolderRenameEntry& root = journal_->root;
        std::optional<std::string> parent = KWLocation(root, nullptr);
        if (parent && *parent == root.temp) {
            if (auto visible = KWBringBackHidden(*parent, root.source, root.target)) {
                broughtBack_[root.source] = *visible;
                KWSyncDirectory(kw::files::parent_of(*visible));
                // The children are then looked up below the visible name, as the hidden path no
                // longer exists. If the parent could not be brought back, they are still handled
                // below its hidden name.
                parent = visible;
            }
        }
        if (parent) {
            bool moved = false;
            for (const auto& child : journal_->children) {
                const std::string hidden = join(*parent, child.temp);
                // Children at their source or target are already visible and stay where they are.
                if (KWLocation(child, &*parent) != std::optional<std::string>(hidden)) continue;
                if (auto visible = KWBringBackHidden(hidden, join(*parent, child.source), join(*parent, child.target))) {
                    // The key is the child's path from before the rename, built on the root's
                    // source, while the value is where it is now.
                    broughtBack_[join(root.source, child.source)] = *visible;
                    moved = true;
                }
            }
            if (moved) KWSyncDirectory(*parent);
        }
    }
    // Comes last because the steps above still need journal_ to find the hidden folders.
    return KWJournalledFolderStore::stopRecovery();
}
