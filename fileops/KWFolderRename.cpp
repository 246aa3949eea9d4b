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
constexpr const char* kTempPrefix = ".dorvik-folder-";

std::string str(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string temporary_name() { return kTempPrefix + kw::new_uuid(); }

std::optional<std::vector<std::string>> list_names(const std::string& folder) { return KWListFolderNames(folder); }

bool safe_absolute(const std::string& path) {
    if (!KWJournalPathIsSafe(path)) return false;
    return KWFolderName(KWLastPathComponent(path));
}

std::optional<std::string> move_step(const std::string& from, const std::string& to) {
    const kw::Status moved = kw::files::rename_directory_exclusive(from, to);
    if (moved.ok()) {
        KWSyncDirectory(kw::files::parent_of(to));
        return std::nullopt;
    }
    const int code = moved.error().os_code;
    if (code == EINVAL || code == ENOSYS) return std::string(KWFolderRenameUnsupportedMessage);
    return kw::system_error_text(code);
}

}  // namespace

bool KWFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == ':' || c == '\n' || c == '\r' || c == '\0') return false;
    return kw::unicode::is_valid_utf8(name);
}

bool KWTargetFree(const std::string& path, const nlohmann::json& identity) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    return KWDirectoryIdentity(path, identity);
}

bool KWValidFolderEntry(const nlohmann::json& entry, bool absolute) {
    if (!entry.is_object()) return false;
    auto identity = entry.find("identity");
    if (identity == entry.end() || !identity->is_object()) return false;
    auto device = identity->find("device");
    auto inode = identity->find("inode");
    if (device == identity->end() || inode == identity->end() || !device->is_number() || !inode->is_number())
        return false;
    std::string values[3];
    const char* keys[3] = {"source", "target", "temp"};
    for (int i = 0; i < 3; ++i) {
        auto found = entry.find(keys[i]);
        if (found == entry.end() || !found->is_string()) return false;
        values[i] = found->get<std::string>();
        if (absolute ? !safe_absolute(values[i]) : !KWFolderName(values[i])) return false;
    }
    if (KWLastPathComponent(values[2]).rfind(kTempPrefix, 0) != 0) return false;
    if (values[0] == values[1] || values[0] == values[2] || values[1] == values[2]) return false;
    if (absolute) {
        const std::string parent = kw::files::parent_of(values[0]);
        if (kw::files::parent_of(values[1]) != parent || kw::files::parent_of(values[2]) != parent) return false;
    }
    return true;
}

bool KWValidFolderRenameJournal(const nlohmann::json& journal) {
    if (!journal.is_object()) return false;
    auto version = journal.find("version");
    if (version == journal.end() || !version->is_number_integer() || *version != 1) return false;
    auto root = journal.find("root");
    if (root == journal.end() || !KWValidFolderEntry(*root, true)) return false;
    auto previous = journal.find("previousRoot");
    if (previous != journal.end() && !KWValidFolderEntry(*previous, true)) return false;
    auto children = journal.find("children");
    if (children == journal.end() || !children->is_array()) return false;
    for (const auto& child : *children)
        if (!KWValidFolderEntry(child, false)) return false;
    auto planned = journal.find("planned");
    if (planned == journal.end() || !planned->is_object()) return false;
    for (const auto& [key, value] : planned->items())
        if (!KWFolderName(key) || !value.is_string() || !KWFolderName(value.get<std::string>())) return false;
    auto state = journal.find("state");
    return state != journal.end() && (*state == "prepared" || *state == "complete");
}

std::optional<std::string> KWLocation(const nlohmann::json& entry, const std::string* base) {
    for (const char* key : {"source", "temp", "target"}) {
        std::string path = str(entry, key);
        if (path.empty()) continue;
        if (base) path = join(*base, path);
        if (!KWDirectoryIdentity(path, entry["identity"])) continue;
        const std::string name = kw::unicode::nfc_utf8(KWLastPathComponent(path));
        const auto names = list_names(kw::files::parent_of(path));
        if (!names) continue;
        for (const std::string& listed : *names)
            if (kw::unicode::nfc_utf8(listed) == name) return path;
    }
    return std::nullopt;
}

std::optional<std::string> KWMoveDirectory(const nlohmann::json& entry, const std::string* base) {
    std::string temp = str(entry, "temp");
    std::string target = str(entry, "target");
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
    if (!KWTargetFree(target, identity)) return refuse("A folder or file with the new name already exists.");
    const std::string oldName = KWLastPathComponent(folder);
    nlohmann::json planned = nlohmann::json::object();
    nlohmann::json childEntries = nlohmann::json::array();
    if (children) {
        for (const auto& [kind, ending] : endings.items())
            if (ending.is_string()) planned[oldName + ending.get<std::string>()] = newName + ending.get<std::string>();
        auto names = list_names(folder);
        if (!names) return refuse("The folder cannot be read.");
        std::sort(names->begin(), names->end(),
                  [](const std::string& a, const std::string& b) { return KWLocalizedStandardCompare(a, b) < 0; });
        std::set<std::string> given;
        for (const std::string& name : *names) {
            const auto kind = KWWorkflowKind(name, oldName, endings);
            if (!kind) continue;
            const nlohmann::json childIdentity = KWDirectoryStamp(join(folder, name));
            if (childIdentity.is_null()) continue;
            auto ending = endings.find(*kind);
            if (ending == endings.end() || !ending->is_string()) continue;
            const std::string childName = newName + ending->get<std::string>();
            if (childName == name) continue;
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
    : KWJournalledFolderStore(std::move(path), KWValidFolderRenameJournal, kInvalid) {}

std::optional<std::string> KWFolderRenameStore::prepare(const nlohmann::json& plan) {
    if (loadError_) return loadError_;
    if (!journal_.is_null()) return "Recover the previous folder rename first.";
    if (!plan.is_object() || !KWValidFolderRenameJournal(plan)) return "No folder rename plan.";
    if (auto message = save(plan)) return message;
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWFolderRenameStore::finish() {
    if (loadError_) return loadError_;
    if (journal_.is_null()) return "No folder rename to recover.";
    const nlohmann::json root = journal_["root"];
    const auto location = KWLocation(root, nullptr);
    if (!location || !KWTargetFree(str(root, "target"), root["identity"]) ||
        !KWTargetFree(str(root, "temp"), root["identity"]))
        return "The parent folder changed or its new name is occupied.";
    const nlohmann::json children = journal_["children"];
    for (const auto& child : children) {
        if (!KWLocation(child, &*location) || !KWTargetFree(join(*location, str(child, "target")), child["identity"]) ||
            !KWTargetFree(join(*location, str(child, "temp")), child["identity"]))
            return "A child folder changed or its new name is occupied: " + str(child, "target");
    }
    if (auto message = save(journal_)) return message;
    for (const auto& child : children)
        if (auto message = KWMoveDirectory(child, &*location)) return message;
    return KWMoveDirectory(root, nullptr);
}

nlohmann::json KWFolderRenameStore::mapping() const {
    nlohmann::json result = nlohmann::json::object();
    if (!journal_.is_object()) return result;
    const auto location = KWLocation(journal_["root"], nullptr);
    if (!location) return result;
    const std::string now = KWResolvedPath(*location);
    std::vector<std::pair<nlohmann::json, std::string>> found;
    for (const auto& child : journal_["children"])
        if (auto at = KWLocation(child, &*location)) found.emplace_back(child, KWResolvedPath(*at));
    for (const char* entryKey : {"root", "previousRoot"}) {
        auto entry = journal_.find(entryKey);
        if (entry == journal_.end()) continue;
        for (const char* key : {"source", "temp", "target"}) {
            const std::string p = str(*entry, key);
            if (p.empty()) continue;
            result[p] = now;
            for (const auto& [old, renamed] : journal_["planned"].items())
                if (renamed.is_string()) result[join(p, old)] = join(now, renamed.get<std::string>());
            for (const auto& [child, at] : found)
                for (const char* childKey : {"source", "temp", "target"}) result[join(p, str(child, childKey))] = at;
        }
    }
    return result;
}

std::optional<std::string> KWFolderRenameStore::complete() {
    if (journal_.is_null()) return std::nullopt;
    const nlohmann::json root = journal_["root"];
    const std::string target = str(root, "target");
    if (KWLocation(root, nullptr) != std::optional<std::string>(target))
        return "Finish the parent rename before completing recovery.";
    for (const auto& child : journal_["children"])
        if (KWLocation(child, &target) != std::optional<std::string>(join(target, str(child, "target"))))
            return "Finish the child renames before completing recovery.";
    const nlohmann::json folders = mapping();
    if (auto message = KWRewriteRenameJournal(renameJournalPath_, [&](const std::string& path) -> std::optional<std::string> {
            return KWRemapFolderPath(path, folders);
        }))
        return message;
    nlohmann::json done = journal_;
    done["state"] = "complete";
    if (auto message = save(done)) return message;
    journal_ = nullptr;
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWFolderRenameStore::retryInFolder(const std::string& folder) {
    if (auto message = KWBeginRecoveryRetry(*this)) return message;
    if (loadError_ || journal_.is_null())
        return "The saved folder rename details cannot be read. Check the original and intended folder names "
               "yourself, including their child folders.";
    const nlohmann::json root = journal_["root"];
    if (!KWDirectoryIdentity(folder, root["identity"]))
        return "The selected folder is missing or is not the same folder recorded before the rename. A copy on "
               "another disk cannot be identified safely. Check the old and new folder locations yourself.";
    // The forward command renames only folders it may manage, and only their workflow
    // children inside them.
    if (!KWCanManageFolder(folder)) return std::string(KWRecoveryProtectedFolderMessage);
    for (const auto& child : journal_["children"])
        if (auto at = KWLocation(child, &folder); at && !KWCanManageFolder(*at))
            return std::string(KWRecoveryProtectedFolderMessage);
    const std::string parent = kw::files::parent_of(folder);
    nlohmann::json rebased = root;
    for (const char* key : {"source", "target", "temp"}) rebased[key] = join(parent, KWLastPathComponent(str(root, key)));
    if (folder != str(rebased, "target") && folder != str(rebased, "temp")) rebased["source"] = folder;
    if (!KWValidFolderEntry(rebased, true))
        return "The selected folder name conflicts with the saved rename plan. Please check and rename the folders "
               "yourself.";
    nlohmann::json next = journal_;
    if (!next.contains("previousRoot")) next["previousRoot"] = root;
    next["root"] = rebased;
    if (auto message = save(next)) return message;
    return finish();
}

std::optional<std::string> KWFolderRenameStore::stopRecovery() {
    broughtBack_ = nlohmann::json::object();
    if (!loadError_ && journal_.is_object()) {
        // OK leaves visible folders as they are, but never one under our own hidden name.
        const nlohmann::json root = journal_["root"];
        std::optional<std::string> parent = KWLocation(root, nullptr);
        if (parent && *parent == str(root, "temp")) {
            if (auto visible = KWBringBackHidden(*parent, str(root, "source"), str(root, "target"))) {
                broughtBack_[str(root, "source")] = *visible;
                KWSyncDirectory(kw::files::parent_of(*visible));
                parent = visible;
            }
        }
        if (parent) {
            bool moved = false;
            for (const auto& child : journal_["children"]) {
                const std::string hidden = join(*parent, str(child, "temp"));
                if (KWLocation(child, &*parent) != std::optional<std::string>(hidden)) continue;
                if (auto visible =
                        KWBringBackHidden(hidden, join(*parent, str(child, "source")), join(*parent, str(child, "target")))) {
                    broughtBack_[join(str(root, "source"), str(child, "source"))] = *visible;
                    moved = true;
                }
            }
            if (moved) KWSyncDirectory(*parent);
        }
    }
    return KWJournalledFolderStore::stopRecovery();
}
