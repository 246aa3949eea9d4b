#include "fileops/KWRenameStore.h"

#include "fileops/KWJournalWriter.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "platform/foundation/files.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/result.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"
#include "rename/KWRenamePlan.h"
#include "rename/KWRenameSettings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <unordered_set>

namespace {

using nlohmann::json;

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string folder_of(const std::string& path) { return kw::files::parent_of(path); }
std::string lower(const std::string& path) { return kw::unicode::lower_text(path); }

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string text(const json& entry, const char* key) {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& identity_of(const json& entry) {
    static const json none;
    auto it = entry.find("identity");
    return it != entry.end() ? *it : none;
}

json entries_of(const json& journal) {
    if (!journal.is_object()) return json::array();
    auto it = journal.find("entries");
    return it != journal.end() && it->is_array() ? *it : json::array();
}

// Flushes each folder once, in the order first named.
void sync_folders(const json& entries) {
    std::set<std::string> done;
    for (const json& entry : entries) {
        const std::string folder = folder_of(text(entry, "source"));
        if (done.insert(folder).second) KWSyncDirectory(folder);
    }
}

bool in_folder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

bool KWRenameJournalIsValid(const json& journal) {
    if (!journal.is_object() || !KWJournalPathsAreSafe(journal)) return false;
    auto version = journal.find("version");
    if (version == journal.end() || !version->is_number() || *version != 1) return false;
    auto state = journal.find("state");
    if (state == journal.end() || !state->is_string()) return false;
    const std::string s = state->get<std::string>();
    if (s != "prepared" && s != "committed" && s != "undone") return false;
    auto entries = journal.find("entries");
    if (entries == journal.end() || !entries->is_array()) return false;
    for (const json& entry : *entries) {
        if (!entry.is_object()) return false;
        for (const char* key : {"source", "target", "temp"})
            if (!entry.contains(key) || !entry[key].is_string()) return false;
        const std::string source = entry["source"];
        if (source.empty() || source[0] != '/') return false;
        const std::string folder = folder_of(source);
        if (!in_folder(entry["target"], folder) || !in_folder(entry["temp"], folder)) return false;
        if (name_of(entry["temp"]).rfind(KWRenameTemporaryPrefix, 0) != 0) return false;
        if (entry.contains("previousSource")) {
            const json& previous = entry["previousSource"];
            if (!previous.is_string() || previous.get<std::string>().empty() || previous.get<std::string>()[0] != '/')
                return false;
        }
        if (!entry.contains("identity") || !entry["identity"].is_object()) return false;
    }
    return true;
}

void KWPostFilesRenamed(const json& mapping) {
    json copy = mapping.is_object() ? mapping : json::object();
    kw::NotificationCenter::defaultCenter().postOnMain("KWFilesRenamed", nullptr, {{"mapping", std::move(copy)}});
}

std::shared_ptr<KWRenameStore> KWRenameStore::shared() {
    auto& stores = KWRecoveryStores::shared();
    if (auto installed = std::dynamic_pointer_cast<KWRenameStore>(stores.store(KWRecoveryKind::fileRename)))
        return installed;
    auto store = std::make_shared<KWRenameStore>(KWRecoveryJournalFolder() + "/" + KWRenameJournalName);
    stores.install(KWRecoveryKind::fileRename, store);
    return store;
}

KWRenameStore::KWRenameStore(std::string path)
    : path_(std::move(path)), queue_(1, kw::QualityOfService::userInitiated, "rename store") {
    const KWJournalFile file = KWReadJournal(path_);
    if (!file.readable) return;
    if (!KWRenameJournalIsValid(file.value)) {
        loadError_ = KWRecoveryLoadErrorMessage(KWRecoveryKind::fileRename);
        return;
    }
    if (file.value["state"] == "undone") return;
    journal_ = file.value;
}

json KWRenameStore::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::optional<std::string> KWRenameStore::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

void KWRenameStore::setJournal(json journal) {
    std::lock_guard lock(mutex_);
    journal_ = std::move(journal);
}

bool KWRenameStore::save(const json& journal, std::string* message) {
    return KWWriteJournal(path_, journal, [this](const json& saved) { setJournal(saved); }, message);
}

std::optional<std::string> KWRenameStore::location(const json& entry) const {
    const json& identity = identity_of(entry);
    std::vector<std::string> qualifying;
    for (const char* key : {"temp", "target", "source"}) {
        const std::string candidate = text(entry, key);
        if (candidate.empty()) continue;
        if (std::find(qualifying.begin(), qualifying.end(), candidate) != qualifying.end()) continue;
        if (KWRenameIdentity(identity, KWCopyStamp(candidate))) qualifying.push_back(candidate);
    }
    if (qualifying.empty()) return std::nullopt;
    if (qualifying.size() == 1) return qualifying.front();
    // Two names for one file (a case-insensitive volume, or hard links): the one whose exact
    // name the folder lists.
    const std::set<std::string> names = listing(folder_of(text(entry, "source")));
    for (const std::string& candidate : qualifying)
        if (names.contains(name_of(candidate))) return candidate;
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::move(const std::string& from, const std::string& to,
                                               const json& identity) {
    if (!KWRenameIdentity(identity, KWCopyStamp(from)))
        return KWRenameError("The file changed since the preview. It was left untouched.", from);
    if (auto renamed = kw::files::rename_exclusive(from, to); !renamed)
        return KWRenameError("Could not rename (" + kw::system_error_text(renamed.error().os_code) +
                                 "). No file was overwritten.",
                             from);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::execute(const KWRenamePlan& plan) {
    if (plan.provisional) return "A live preview cannot rename files. Finish adjusting the clock first.";
    if (auto error = loadError()) return error;
    if (plan.error) return plan.error;
    if (plan.moves.empty()) return "There are no names to change.";
    const json current = journal();
    if (!current.is_null() && current.value("state", std::string()) != "committed")
        return "Recover the interrupted rename before starting another.";

    json entries = json::array();
    std::set<std::string> keys;
    std::unordered_set<std::string> sources;
    for (const KWRenameMove& move : plan.moves) {
        if (!KWRenameIdentity(move.identity, KWCopyStamp(move.source)))
            return KWRenameError("A source changed. Refresh the preview.", move.source);
        const std::string key = move.identity["device"].dump() + ":" + move.identity["inode"].dump();
        if (!keys.insert(key).second)
            return "The selection contains hard links to the same file. Rename them separately.";
        sources.insert(lower(move.source));
        entries.push_back({{"source", move.source},
                           {"target", move.target},
                           {"identity", move.identity},
                           {"temp", folder_of(move.source) + "/" + KWRenameTemporaryPrefix + kw::new_uuid()}});
    }
    for (const json& entry : entries) {
        const std::string target = entry["target"];
        if (exists(target) && !sources.contains(lower(target)))
            return KWRenameError("A target appeared after the preview. Refresh the preview.", target);
    }

    std::string message;
    if (!save({{"version", 1}, {"state", "prepared"}, {"direction", "rename"}, {"entries", entries}}, &message))
        return message;
    KWResetRecoveryRetry(*this);

    std::optional<std::string> failure;
    std::size_t moved = 0;
    for (const json& entry : entries) {
        if ((failure = move(entry["source"], entry["temp"], entry["identity"]))) break;
        ++moved;
    }
    sync_folders(entries);
    const bool phaseOneFailed = failure.has_value();
    if (!failure) {
        for (const json& entry : entries)
            if ((failure = move(entry["temp"], entry["target"], entry["identity"]))) break;
        sync_folders(entries);
    }
    if (failure) {
        // Entries phase 1 never reached are still under their own names (the one that failed
        // was left untouched): only the moved ones go back.
        auto undone = undoEntries(phaseOneFailed ? std::optional<std::size_t>(moved) : std::nullopt);
        if (!undone) return *failure + "\nOriginal names restored.";
        return *failure + "\nRecovery required: " + *undone;
    }

    for (const json& entry : entries)
        kw_record_version(text(entry, "source").c_str(), text(entry, "target").c_str(), 3);
    if (!save({{"version", 1}, {"state", "committed"}, {"entries", entries}}, &message))
        return "Files renamed; recovery journal retained. " + message;
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::undo() { return undoEntries(std::nullopt); }

std::optional<std::string> KWRenameStore::undoEntries(std::optional<std::size_t> moved) {
    if (auto error = loadError()) return error;
    const json current = journal();
    if (current.is_null()) return "No rename is available to undo.";
    json entries = entries_of(current);
    if (moved) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(std::min(*moved, entries.size())),
                             entries.end());

    std::vector<std::string> located;
    if (auto refused = locateAll(entries, "A renamed file changed or is missing. Recovery left all files untouched.",
                                 "target", "source",
                                 "Recovery name is occupied. Move the unrelated file aside, then try Undo Rename again.",
                                 located))
        return refused;

    json undoing = current;
    undoing["state"] = "prepared";
    undoing["direction"] = "undo";
    undoing["entries"] = entries;
    std::string message;
    if (!save(undoing, &message)) return message;

    if (auto failed = moveThrough(entries, located, "source")) return failed;

    for (const json& entry : entries)
        kw_record_version(text(entry, "target").c_str(), text(entry, "source").c_str(), 3);
    undoing["state"] = "undone";
    if (!save(undoing, &message)) return message;
    setJournal(nullptr);
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::locateAll(const json& entries, const char* missing, const char* missingKey,
                                                    const char* finalKey, const char* occupied,
                                                    std::vector<std::string>& located) const {
    std::unordered_set<std::string> lowered;
    for (const json& entry : entries) {
        auto where = location(entry);
        if (!where) return KWRenameError(missing, text(entry, missingKey));
        lowered.insert(lower(*where));
        located.push_back(std::move(*where));
    }
    // A name the files must pass through or end under may hold only one of them.
    for (const json& entry : entries)
        for (const char* key : {finalKey, "temp"}) {
            const std::string path = text(entry, key);
            if (exists(path) && !lowered.contains(lower(path))) return KWRenameError(occupied, path);
        }
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::moveThrough(const json& entries, const std::vector<std::string>& located,
                                                      const char* finalKey) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (located[i] != text(entries[i], "temp"))
            if (auto failed = move(located[i], entries[i]["temp"], entries[i]["identity"])) return failed;
    sync_folders(entries);
    for (const json& entry : entries)
        if (auto failed = move(entry["temp"], entry[finalKey], entry["identity"])) return failed;
    sync_folders(entries);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::retryInFolder(const std::string& folder) {
    if (running()) return "Wait for the current file rename to finish.";
    if (auto claimed = KWBeginRecoveryRetry(*this)) return claimed;
    const json current = journal();
    if (loadError() || current.is_null())
        return "The saved file rename details cannot be read. Check your photo names and any temporary "
               ".dorvik-rename- files yourself.";
    const std::string direction = current.value("direction", std::string());
    if (direction != "rename" && direction != "undo")
        return "This older record does not say whether renaming or Undo was interrupted. Velmor Select cannot "
               "safely choose the intended names. Check the original, temporary and intended names listed below "
               "yourself.";
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The selected folder cannot be read as a regular folder. Check the disk connection and the listed "
               "files yourself.";

    const json entries = entries_of(current);
    std::optional<std::string> shared;
    for (const json& entry : entries) {
        const std::string from = folder_of(text(entry, "source"));
        if (shared && *shared != from)
            return "This rename includes several folders. One selected folder cannot identify all of them safely. "
                   "Check the files in each listed folder yourself.";
        shared = from;
    }
    const std::string base = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    const auto rebase = [&](const std::string& path) { return (base == "/" ? "" : base) + "/" + name_of(path); };
    json rebased = json::array();
    for (const json& entry : entries) {
        json copy = entry;
        if (!copy.contains("previousSource")) copy["previousSource"] = entry["source"];
        for (const char* key : {"source", "target", "temp"}) copy[key] = rebase(text(entry, key));
        rebased.push_back(std::move(copy));
    }

    const char* finalKey = direction == "undo" ? "source" : "target";
    std::vector<std::string> located;
    if (auto refused = locateAll(rebased,
                                 "The recorded file is missing, changed or cannot be identified in the selected folder. "
                                 "No files were renamed by this attempt. Check its original and intended names "
                                 "yourself.",
                                 "source", finalKey,
                                 "Another file occupies a required name. No files were renamed by this attempt. Check "
                                 "both files yourself.",
                                 located))
        return refused;

    json retried = current;
    retried["entries"] = rebased;
    std::string message;
    if (!save(retried, &message)) return message;
    if (auto failed = moveThrough(rebased, located, finalKey)) return failed;

    retried["state"] = direction == "undo" ? "undone" : "committed";
    if (!save(retried, &message)) return message;
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::stopRecovery() {
    if (running()) return "Wait for the current rename to finish.";
    json restored = json::object();
    {
        std::lock_guard lock(mutex_);
        broughtBack_ = restored;
    }
    if (!loadError()) {
        const json current = journal();
        if (current.is_null() || current.value("state", std::string()) == "committed") return std::nullopt;
        // OK leaves visible files as they are, but never a photo under our own hidden name:
        // to the photographer it would be gone. The journal stays until they are back, so a
        // stop meanwhile finds them again at the next OK.
        const json entries = entries_of(current);
        for (const json& entry : entries)
            if (auto visible = KWBringBackHidden(text(entry, "temp"), text(entry, "source"), text(entry, "target")))
                restored[text(entry, "source")] = *visible;
        if (!restored.empty()) sync_folders(entries);
    }
    {
        std::lock_guard lock(mutex_);
        broughtBack_ = restored;
    }
    if (auto kept = KWArchiveRecoveryJournal(path_)) return kept;
    {
        std::lock_guard lock(mutex_);
        journal_ = nullptr;
        loadError_.reset();
    }
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

json KWRenameStore::broughtBack() const {
    std::lock_guard lock(mutex_);
    return broughtBack_;
}

json KWRenameStore::currentMapping() const {
    json mapping = json::object();
    for (const json& entry : entries_of(journal())) {
        auto where = location(entry);
        if (!where) continue;
        mapping[text(entry, "source")] = *where;
        if (entry.contains("previousSource") && entry["previousSource"].is_string())
            mapping[entry["previousSource"].get<std::string>()] = *where;
    }
    return mapping;
}
