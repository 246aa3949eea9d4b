/*
 * Renames a batch of files in two phases, each file first to a temporary name in its own folder
 * and then to its final name, with a journal saved around the moves so that an interrupted batch
 * can be reversed or finished. execute() checks the plan, saves a "prepared" journal, moves the
 * files and saves a "committed" one. Undo and retry share locateAll(), which finds the files by
 * identity and refuses before anything moves, and moveThrough(), which runs both phases. mutex_ is
 * held only to copy or replace the shared fields, not during file work, so the operations
 * themselves must not overlap. They return a message, or nullopt for success.
 */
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
#include <unordered_map>
#include <unordered_set>

namespace {

using nlohmann::json;
using Entries = std::vector<KWRenameJournalEntry>;

// Without a slash, npos + 1 wraps to 0 and the whole string is the name; "/p/a.jpg" gives "a.jpg".
std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }
std::string folder_of(const std::string& path) { return kw::files::parent_of(path); }
std::string lower(const std::string& path) { return kw::unicode::lower_text(path); }

// lstat does not follow links, so a dangling symbolic link still occupies its name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Flushes each folder once, in the order first named.
void sync_folders(const Entries& entries) {
    std::set<std::string> done;
    for (const KWRenameJournalEntry& entry : entries) {
        // The source's folder stands for all three names: the journal reader accepts a target or
        // temp only in that same folder.
        const std::string folder = folder_of(entry.source);
        if (done.insert(folder).second) KWSyncDirectory(folder);
    }
}

// A folder that cannot be opened gives an empty set, so location() then finds no listed name and
// reports the file as not found.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

bool KWRenameJournalIsValid(const json& journal) { return KWParseRenameJournal(journal).ok(); }

void KWPostFilesRenamed(const json& mapping) {
    // Listeners get an object in every case; anything else, null included, is announced as an
    // empty mapping.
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
    auto loaded = KWLoadRenameJournal(path_);
    if (!loaded) {
        loadError_ = loaded.error().message;
        return;
    }
    // The outer value says the load succeeded, the inner one that a journal was there. A committed
    // journal is kept for Undo and a prepared one for recovery, which also blocks a new execute().
    if (*loaded && (*loaded)->state != KWRenameJournalState::undone) journal_ = std::move(**loaded);
}

json KWRenameStore::journal() const {
    std::lock_guard lock(mutex_);
    return journal_ ? KWRenameJournalJson(*journal_) : json();
}

std::optional<KWRenameJournal> KWRenameStore::currentJournal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::optional<std::string> KWRenameStore::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

// Takes mutex_ itself, and the mutex is not recursive, so neither this nor save(), which calls it,
// may be called with the lock held.
void KWRenameStore::setJournal(std::optional<KWRenameJournal> journal) {
    std::lock_guard lock(mutex_);
    journal_ = std::move(journal);
}

bool KWRenameStore::save(const KWRenameJournal& journal, std::string* message) {
    return KWWriteJournal(path_, KWRenameJournalJson(journal), [&](const json&) { setJournal(journal); }, message);
}

bool KWRenameStore::save(const json& journal, std::string* message) {
    auto parsed = KWParseRenameJournal(journal);
    if (!parsed) {
        if (message != nullptr) *message = parsed.error().message;
        return false;
    }
    return save(*parsed, message);
}

std::optional<std::string> KWRenameStore::location(const KWRenameJournalEntry& entry) const {
    std::vector<std::string> qualifying;
    // A name listed twice, as when target equals source, is tested once, so it cannot pass for two
    // different names of one file.
    for (const std::string* candidate : {&entry.temp, &entry.target, &entry.source}) {
        if (candidate->empty()) continue;
        if (std::find(qualifying.begin(), qualifying.end(), *candidate) != qualifying.end()) continue;
        if (KWRenameIdentity(entry.identity, KWCopyStamp(*candidate))) qualifying.push_back(*candidate);
    }
    if (qualifying.empty()) return std::nullopt;
    if (qualifying.size() == 1) return qualifying.front();
    // Two names for one file (a case-insensitive volume, or hard links): the one whose exact
    // name the folder lists.
    const std::set<std::string> names = listing(folder_of(entry.source));
    // With "/p/a.jpg" renamed to "/p/A.jpg" on a case-insensitive volume, both names match the
    // identity, but the folder lists only "A.jpg", so the target is returned. When hard links make
    // several names listed, the order above decides: temp, then target, then source.
    for (const std::string& candidate : qualifying)
        if (names.contains(name_of(candidate))) return candidate;
    // The file answers to several names but none is listed in that exact spelling; it counts as
    // not found rather than being guessed at.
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

std::string KWRenameSkippedText(std::size_t count) {
    if (count == 1) return "1 file kept its name: it is not valid UTF-8; rename it in the file manager.";
    return std::to_string(count) + " files kept their names: they are not valid UTF-8; rename them in the file manager.";
}

std::vector<std::string> KWRenameStore::skippedNames() const {
    std::lock_guard lock(mutex_);
    return skipped_;
}

std::optional<std::string> KWRenameStore::execute(const KWRenamePlan& plan) {
    {
        // Cleared before the first check, so that a refused plan does not show the skipped names
        // of an earlier run.
        std::lock_guard lock(mutex_);
        skipped_.clear();
    }
    if (plan.provisional) return "A live preview cannot rename files. Finish adjusting the clock first.";
    if (auto error = loadError()) return error;
    if (plan.error) return plan.error;
    if (plan.moves.empty()) return "There are no names to change.";
    // Only a committed journal may be replaced. A prepared one is the record of where the files of
    // an interrupted rename are, and the save below writes to the same path.
    const std::optional<KWRenameJournal> current = currentJournal();
    if (current && current->state != KWRenameJournalState::committed)
        return "Recover the interrupted rename before starting another.";

    // A name that is not UTF-8 cannot be written into the journal: the files of such a photo
    // (the whole family, so that a sidecar never parts from its photo) keep their names and
    // are reported; the others are renamed.
    std::unordered_set<std::string> unwritable;
    {
        const auto writable = [](const std::string& path) { return kw::unicode::is_valid_utf8(path); };
        // Maps each path to its family's member list by pointer, so the plan must stay unchanged
        // while this block runs. A path in two families keeps the first one seen.
        std::unordered_map<std::string, const std::vector<std::string>*> familyOf;
        for (const auto& [head, members] : *plan.families)
            for (const std::string& member : members) familyOf.emplace(member, &members);
        // If only the sidecar of a photo has a target that is not UTF-8, the sidecar and the photo
        // both land in the set, whichever of them comes first in the plan.
        for (const KWRenameMove& move : plan.moves) {
            if (writable(move.source) && writable(move.target)) continue;
            unwritable.insert(move.source);
            if (auto family = familyOf.find(move.source); family != familyOf.end())
                unwritable.insert(family->second->begin(), family->second->end());
        }
    }
    // Collected from the moves and not from the set, because a family may hold members that have
    // no move of their own. That keeps the count comparable with plan.moves.size() below.
    std::vector<std::string> skipped;
    for (const KWRenameMove& move : plan.moves)
        if (unwritable.contains(move.source)) skipped.push_back(move.source);
    {
        std::lock_guard lock(mutex_);
        skipped_ = skipped;
    }
    if (skipped.size() == plan.moves.size()) return KWRenameSkippedText(skipped.size());

    Entries entries;
    std::set<std::string> keys;
    std::unordered_set<std::string> sources;
    for (const KWRenameMove& move : plan.moves) {
        if (unwritable.contains(move.source)) continue;
        if (!KWRenameIdentity(move.identity, KWCopyStamp(move.source)))
            return KWRenameError("A source changed. Refresh the preview.", move.source);
        // Hard links share device and inode, for example "3:41" twice. Recovery finds files by
        // identity, so it could not tell two such entries apart.
        const std::string key = move.identity["device"].dump() + ":" + move.identity["inode"].dump();
        if (!keys.insert(key).second)
            return "The selection contains hard links to the same file. Rename them separately.";
        sources.insert(lower(move.source));
        KWRenameJournalEntry entry;
        entry.source = move.source;
        entry.target = move.target;
        entry.identity = move.identity;
        // The temporary name stays in the source's folder, so the move does not leave that folder,
        // and it carries the prefix without which the journal reader refuses the entry.
        entry.temp = folder_of(move.source) + "/" + KWRenameTemporaryPrefix + kw::new_uuid();
        entries.push_back(std::move(entry));
    }
    // Needs the complete set of sources, hence a second loop. A target that exists is fine when it
    // is itself a source, since phase one vacates it: swapping "a.jpg" and "b.jpg" passes.
    // Comparing in lower case also lets "a.jpg" become "A.jpg" where both spellings reach one
    // file.
    for (const KWRenameJournalEntry& entry : entries) {
        if (exists(entry.target) && !sources.contains(lower(entry.target)))
            return KWRenameError("A target appeared after the preview. Refresh the preview.", entry.target);
    }

    KWRenameJournal journal;
    journal.state = KWRenameJournalState::prepared;
    journal.direction = "rename";
    journal.entries = entries;
    std::string message;
    // No file has moved yet, so a failed save can simply be returned. From here on, the journal
    // names every place a file may be.
    if (!save(journal, &message)) return message;
    KWResetRecoveryRetry(*this);

    std::optional<std::string> failure;
    std::size_t moved = 0;
    // Stops at the first failure, so exactly the first `moved` entries are under their temporary
    // names.
    for (const KWRenameJournalEntry& entry : entries) {
        if ((failure = move(entry.source, entry.temp, entry.identity))) break;
        ++moved;
    }
    sync_folders(entries);
    // Captured now because phase two reuses `failure`. If the third of five moves fails here,
    // moved is 2 and only two entries go back; if phase two fails, all five have left their
    // sources and the whole journal is undone.
    const bool phaseOneFailed = failure.has_value();
    if (!failure) {
        for (const KWRenameJournalEntry& entry : entries)
            if ((failure = move(entry.temp, entry.target, entry.identity))) break;
        sync_folders(entries);
    }
    if (failure) {
        // Entries phase 1 never reached are still under their own names (the one that failed
        // was left untouched): only the moved ones go back.
        auto undone = undoEntries(phaseOneFailed ? std::optional<std::size_t>(moved) : std::nullopt);
        // Even a full rollback returns a message, because the requested names were not given.
        if (!undone) return *failure + "\nOriginal names restored.";
        return *failure + "\nRecovery required: " + *undone;
    }

    for (const KWRenameJournalEntry& entry : entries)
        kw_record_version(entry.source.c_str(), entry.target.c_str(), 3);
    // Built without a direction, since nothing is in progress any more. The entries are moved out
    // of the local list, so this has to follow the last loop over them.
    KWRenameJournal committed;
    committed.state = KWRenameJournalState::committed;
    committed.entries = std::move(entries);
    // By now the files carry their new names; this message reports only the failed save.
    if (!save(committed, &message)) return "Files renamed; recovery journal retained. " + message;
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::undo() { return undoEntries(std::nullopt); }

std::optional<std::string> KWRenameStore::undoEntries(std::optional<std::size_t> moved) {
    if (auto error = loadError()) return error;
    const std::optional<KWRenameJournal> current = currentJournal();
    if (!current) return "No rename is available to undo.";
    Entries entries = current->entries;
    // Keeps the first `moved` entries. With 0, as when the very first move failed, nothing is left
    // to locate or move, and the steps below just close the journal.
    if (moved) entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(std::min(*moved, entries.size())),
                             entries.end());

    std::vector<std::string> located;
    if (auto refused = locateAll(entries, "A renamed file changed or is missing. Recovery left all files untouched.",
                                 &KWRenameJournalEntry::target, &KWRenameJournalEntry::source,
                                 "Recovery name is occupied. Move the unrelated file aside, then try Undo Rename again.",
                                 located))
        return refused;

    // Copying the current journal carries its unknown keys along. The direction "undo" tells a
    // later retry that the source names are the goal.
    KWRenameJournal undoing = *current;
    undoing.state = KWRenameJournalState::prepared;
    undoing.direction = "undo";
    undoing.entries = entries;
    std::string message;
    if (!save(undoing, &message)) return message;

    // After a failure here the journal stays "prepared" with direction "undo". Calling undo()
    // again works from any mix of names, because each file is located afresh by identity.
    if (auto failed = moveThrough(entries, located, &KWRenameJournalEntry::source)) return failed;

    for (const KWRenameJournalEntry& entry : entries)
        kw_record_version(entry.target.c_str(), entry.source.c_str(), 3);
    // Saved before the memory copy is dropped: if the program stops in between, the constructor
    // ignores an "undone" journal. save() has put this journal into journal_, so it must be
    // cleared afterwards.
    undoing.state = KWRenameJournalState::undone;
    if (!save(undoing, &message)) return message;
    setJournal(std::nullopt);
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::locateAll(const Entries& entries, const char* missing, Name missingName,
                                                    Name finalName, const char* occupied,
                                                    std::vector<std::string>& located) const {
    // Lower-cased current paths of the whole batch, filled completely before the occupied check,
    // because one entry's final name may be another entry's present one.
    std::unordered_set<std::string> lowered;
    for (const KWRenameJournalEntry& entry : entries) {
        auto where = location(entry);
        if (!where) return KWRenameError(missing, entry.*missingName);
        lowered.insert(lower(*where));
        // located[i] belongs to entries[i], which moveThrough() relies on, so the caller must pass
        // an empty vector. After a refusal it may be partly filled.
        located.push_back(std::move(*where));
    }
    // A name the files must pass through or end under may hold only one of them.
    for (const KWRenameJournalEntry& entry : entries)
        for (const std::string* path : {&(entry.*finalName), &entry.temp}) {
            // A name held by a file of the batch is not occupied, as that file moves to its
            // temporary name first.
            if (exists(*path) && !lowered.contains(lower(*path))) return KWRenameError(occupied, *path);
        }
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::moveThrough(const Entries& entries, const std::vector<std::string>& located,
                                                      Name finalName) {
    // Every file reaches its temporary name before any takes a final one; otherwise the two files
    // of a swap would block each other. Files already at temp, as after a stop between the phases,
    // are skipped.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (located[i] != entries[i].temp)
            if (auto failed = move(located[i], entries[i].temp, entries[i].identity)) return failed;
    sync_folders(entries);
    for (const KWRenameJournalEntry& entry : entries)
        if (auto failed = move(entry.temp, entry.*finalName, entry.identity)) return failed;
    sync_folders(entries);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::retryInFolder(const std::string& folder) {
    if (running()) return "Wait for the current file rename to finish.";
    if (kw::Status claimed = KWBeginRecoveryRetry(*this); !claimed) return claimed.error().message;
    const std::optional<KWRenameJournal> current = currentJournal();
    if (loadError() || !current)
        return "The saved file rename details cannot be read. Check your photo names and any temporary "
               ".dorvik-rename- files yourself.";
    // A journal without a direction yields an empty string and is refused below, since the goal
    // could be either set of names.
    const std::string direction = current->direction.value_or(std::string());
    if (direction != "rename" && direction != "undo")
        return "This older record does not say whether renaming or Undo was interrupted. Velmor Select cannot "
               "safely choose the intended names. Check the original, temporary and intended names listed below "
               "yourself.";
    struct stat st {};
    // lstat reports a symbolic link as a link, so a link to a folder is refused here too.
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The selected folder cannot be read as a regular folder. Check the disk connection and the listed "
               "files yourself.";

    const Entries& entries = current->entries;
    std::optional<std::string> shared;
    // Rebasing keeps only the last part of each path, so files from different folders would be
    // looked for in the same one.
    for (const KWRenameJournalEntry& entry : entries) {
        const std::string from = folder_of(entry.source);
        if (shared && *shared != from)
            return "This rename includes several folders. One selected folder cannot identify all of them safely. "
                   "Check the files in each listed folder yourself.";
        shared = from;
    }
    // "/Photos/" becomes "/Photos", so "/Old/a.jpg" is rebased to "/Photos/a.jpg". The root keeps
    // its slash here and is turned into an empty prefix below, giving "/a.jpg" and not "//a.jpg".
    const std::string base = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    const auto rebase = [&](const std::string& path) { return (base == "/" ? "" : base) + "/" + name_of(path); };
    Entries rebased;
    for (const KWRenameJournalEntry& entry : entries) {
        KWRenameJournalEntry copy = entry;
        // Set only when absent, so that after several retries it still holds the first path, which
        // currentMapping() also maps. It has to be taken before the paths are rebased.
        if (!copy.previousSource) copy.previousSource = entry.source;
        for (std::string* path : {&copy.source, &copy.target, &copy.temp}) *path = rebase(*path);
        rebased.push_back(std::move(copy));
    }

    const Name finalName = direction == "undo" ? &KWRenameJournalEntry::source : &KWRenameJournalEntry::target;
    std::vector<std::string> located;
    if (auto refused = locateAll(rebased,
                                 "The recorded file is missing, changed or cannot be identified in the selected folder. "
                                 "No files were renamed by this attempt. Check its original and intended names "
                                 "yourself.",
                                 &KWRenameJournalEntry::source, finalName,
                                 "Another file occupies a required name. No files were renamed by this attempt. Check "
                                 "both files yourself.",
                                 located))
        return refused;

    // The rebased paths are saved before any move, so a stop during this attempt leaves a journal
    // that points at the selected folder. State and direction carry over.
    KWRenameJournal retried = *current;
    retried.entries = rebased;
    std::string message;
    if (!save(retried, &message)) return message;
    if (auto failed = moveThrough(rebased, located, finalName)) return failed;

    retried.state = direction == "undo" ? KWRenameJournalState::undone : KWRenameJournalState::committed;
    if (!save(retried, &message)) return message;
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

std::optional<std::string> KWRenameStore::stopRecovery() {
    if (running()) return "Wait for the current rename to finish.";
    // The empty map is stored at once, so an early return does not leave the result of an earlier
    // stop visible.
    json restored = json::object();
    {
        std::lock_guard lock(mutex_);
        broughtBack_ = restored;
    }
    // With a load error no entries are known, so no file is touched and only the journal is
    // archived.
    if (!loadError()) {
        const std::optional<KWRenameJournal> current = currentJournal();
        if (!current || current->state == KWRenameJournalState::committed) return std::nullopt;
        // OK leaves visible files as they are, but never a photo under our own hidden name:
        // to the photographer it would be gone. The journal stays until they are back, so a
        // stop meanwhile finds them again at the next OK.
        for (const KWRenameJournalEntry& entry : current->entries)
            if (auto visible = KWBringBackHidden(entry.temp, entry.source, entry.target)) restored[entry.source] = *visible;
        if (!restored.empty()) sync_folders(current->entries);
    }
    {
        // Published before archiving, so broughtBack() is right even when archiving fails and the
        // journal stays in force.
        std::lock_guard lock(mutex_);
        broughtBack_ = restored;
    }
    if (kw::Status archived = KWArchiveRecoveryJournal(path_); !archived) return archived.error().message;
    {
        // Memory is cleared only once the file is archived; until then a repeated call can work
        // from the same entries.
        std::lock_guard lock(mutex_);
        journal_.reset();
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
    const std::optional<KWRenameJournal> current = currentJournal();
    if (!current) return mapping;
    // Works on a copy of the journal, so the disk lookups run without the lock. An entry whose
    // file is not found is left out, not mapped to a guess.
    for (const KWRenameJournalEntry& entry : current->entries) {
        auto where = location(entry);
        if (!where) continue;
        mapping[entry.source] = *where;
        if (entry.previousSource) mapping[*entry.previousSource] = *where;
    }
    return mapping;
}
