/*
 * Decides which file operations were cut short, lets each be retried once, and puts its journal
 * aside when the user gives up. The registry makes one store per kind and asks each whether it is
 * interrupted; the answer rests on the store's load error and journal. A retry is claimed through
 * a marker file beside the journal, which later takes the error of a failed attempt and goes once
 * the journal is archived. The free functions hold the steps the stores share: path checks,
 * durable saves, archiving and bringing hidden files back. The registry's slots are shared state
 * without a lock.
 */
#include "fileops/KWRecoveryJournal.h"

#include "cache/KWFolderCache.h"
#include "fileops/KWFileTransfer.h"
#include "fileops/KWFolderRename.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsMove.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::files::Fd;

// The enum's order doubles as the slot number in the registry's array of three, so a new kind
// needs a larger array as well as a place in the loop of interrupted().
int index_of(KWRecoveryKind kind) { return static_cast<int>(kind); }

const char* journal_name(KWRecoveryKind kind) {
    switch (kind) {
    case KWRecoveryKind::originalsMove: return KWOriginalsJournalName;
    case KWRecoveryKind::folderRename: return KWFolderRenameJournalName;
    case KWRecoveryKind::fileRename: return KWRenameJournalName;
    }
    return KWRenameJournalName;
}

bool is_path_key(const std::string& key) {
    return key == "source" || key == "target" || key == "temp" || key == "previousSource";
}

}  // namespace

std::string KWRecoveryJournalFolder() { return kw::paths::application_support("Dorvik"); }

// A load error counts before the journal is looked at, because a store that refused its file has
// no journal to show for it.
bool KWRecoveryJournalStore::interrupted() const {
    if (loadError()) return true;
    // journal() returns by value, so one copy is kept: find() and end() must come from the same
    // object to be compared.
    const nlohmann::json current = journal();
    if (current.is_null()) return false;
    if (kind() != KWRecoveryKind::fileRename) return true;
    auto state = current.is_object() ? current.find("state") : current.end();
    // For a file rename, {"state": "committed"} gives false, while a missing state, any other
    // state or a journal that is no object gives true. The object test comes first so that an end
    // iterator is never dereferenced.
    return !(current.is_object() && state != current.end() && *state == "committed");
}

std::string KWRecoveryRetryMarkerPath(const KWRecoveryJournalStore& store) {
    return store.path() + ".retry-attempted";
}

kw::Status KWBeginRecoveryRetry(const KWRecoveryJournalStore& store) {
    const std::string marker = KWRecoveryRetryMarkerPath(store);
    // O_EXCL makes the check and the claim one step: of two callers only one creates the marker,
    // and the other gets EEXIST.
    Fd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // errno must still be the one open() set, so no call that can change it belongs between
        // the open and this test.
        if (errno == EEXIST)
            return kw::Error{"The one retry has already been used. Please check the listed files yourself, then press "
                             "OK to continue."};
        return kw::Error{"Could not record the retry safely. No retry was started. Please check the listed files "
                         "yourself."};
    }
    const bool written = ::write(fd.get(), "1\n", 2) == 2;
    const bool synced = written && kw::files::sync_descriptor(fd.get()).ok();
    fd.reset();
    // The marker's name lives in its folder, not in the file. Without this flush a power loss
    // could drop the name after the retry had begun, and a second retry would be allowed.
    Fd folder(::open(kw::files::parent_of(marker).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool folderSynced = folder.valid() && kw::files::sync_descriptor(folder.get()).ok();
    if (!written || !synced || !folderSynced)
        return kw::Error{"Could not save the retry record. No retry was started. Please check the listed files "
                         "yourself."};
    return {};
}

void KWResetRecoveryRetry(const KWRecoveryJournalStore& store) {
    ::unlink(KWRecoveryRetryMarkerPath(store).c_str());
}

void KWRecordRecoveryRetryFailure(const KWRecoveryJournalStore& store, const std::string& error,
                                  const std::string& folder) {
    const std::string marker = KWRecoveryRetryMarkerPath(store);
    struct stat st {};
    // Writing without this check would create a marker where none was claimed, and the retry would
    // then read as used.
    if (::lstat(marker.c_str(), &st) != 0) return;
    // A message that is not UTF-8 cannot be stored as JSON text; the marker then keeps "1\n".
    if (!kw::unicode::is_valid_utf8(error) || !kw::unicode::is_valid_utf8(folder)) return;
    (void)KWWriteJournal(marker, nlohmann::json{{"error", error}, {"folder", folder}}, nullptr, nullptr,
                         KWJournalLayout::compact);
}

KWRecoveryRetryRecord KWReadRecoveryRetry(const KWRecoveryJournalStore& store) {
    KWRecoveryRetryRecord record;
    const std::string marker = KWRecoveryRetryMarkerPath(store);
    struct stat st {};
    if (::lstat(marker.c_str(), &st) != 0) return record;
    // Existence alone means the retry is used, whatever the marker holds. A fresh marker's "1\n"
    // is no JSON object, so error and folder stay empty.
    record.used = true;
    const KWJournalFile file = KWReadJournal(marker);
    if (file.value.is_object()) {
        auto error = file.value.find("error");
        auto folder = file.value.find("folder");
        // The two texts are taken as a pair: if either is missing or not a string, neither is
        // reported.
        if (error != file.value.end() && folder != file.value.end() && error->is_string() && folder->is_string()) {
            record.error = error->get<std::string>();
            record.folder = folder->get<std::string>();
        }
    }
    return record;
}

kw::Status KWArchiveRecoveryJournal(const std::string& path) {
    // c_str() ends at the first NUL, so a path such as "/a\0b" would otherwise open and rename
    // "/a".
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return kw::Error{"The recovery journal path is invalid. Recovery has been kept."};
    // O_NONBLOCK: a FIFO in place of the journal must not hold the notice's OK.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return kw::Error{"Could not open the recovery journal for backup. Recovery has been kept."};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return kw::Error{"Could not preserve the recovery journal. Recovery has been kept."};
    // A FIFO or a socket holds no record to preserve; it is moved aside like a journal so
    // that it does not stop every later launch. Anything else but a file is kept.
    const bool contentless = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    // The flush comes before the rename so that the archive name never stands for contents still
    // unwritten. A pipe cannot be flushed and skips this; a directory opens for reading but is
    // refused here.
    if (!contentless && (!S_ISREG(st.st_mode) || !kw::files::sync_descriptor(fd.get())))
        return kw::Error{"Could not preserve the recovery journal. Recovery has been kept."};
    fd.reset();
    const std::string archive = path + ".stopped-" + kw::new_uuid() + ".json";
    // The rename is exclusive, so an existing archive is never overwritten. On failure the journal
    // stays under its own name and still counts at the next load.
    if (!kw::files::rename_exclusive(path, archive))
        return kw::Error{"Could not save the recovery backup. Recovery has been kept."};
    // The rename has already taken effect, so the outcome of this flush does not change the
    // answer.
    KWSyncDirectory(kw::files::parent_of(path));
    return {};
}

std::optional<std::string> KWBringBackHidden(const std::string& hidden, const std::string& source,
                                             const std::string& target) {
    struct stat st {};
    // lstat looks at the entry itself, so a hidden symbolic link is brought back as a link even
    // when its target is gone.
    if (hidden.empty() || ::lstat(hidden.c_str(), &st) != 0) return std::nullopt;
    const bool folder = S_ISDIR(st.st_mode);
    // Gives 0 when the entry now has `name`, else the system's error code, which the loops below
    // use to tell a taken name from a real failure.
    const auto take = [&](const std::string& name) -> int {
        const kw::Status moved =
            folder ? kw::files::rename_directory_exclusive(hidden, name) : kw::files::rename_exclusive(hidden, name);
        return moved.ok() ? 0 : moved.error().os_code;
    };
    for (const std::string& name : {source, target}) {
        // Only names in the hidden entry's own folder are tried, so nothing is moved to another
        // folder; a target recorded elsewhere is passed over.
        if (name.empty() || kw::files::parent_of(name) != kw::files::parent_of(hidden)) continue;
        const int err = take(name);
        if (err == 0) return name;
        // A taken name only means trying the next one; a folder can report that as ENOTEMPTY. Any
        // other error, such as a missing permission, ends the search.
        if (err != EEXIST && err != ENOTEMPTY) return std::nullopt;
    }
    // The numbered names are built from the source's name, so without a source there is nothing
    // left to try.
    if (source.empty()) return std::nullopt;
    const std::string parent = kw::files::parent_of(hidden);
    const std::string name = source.substr(source.find_last_of('/') + 1);
    // Numbering starts at 2, as the plain name counts as the first. With "/p/IMG_0001.CR3" taken
    // and the target in another folder, the first candidate is "/p/IMG_0001_2.CR3". The limit
    // bounds the search when every name is taken.
    for (unsigned long n = 2; n <= KWTransferCandidateLimit; ++n) {
        const std::string candidate = kw::files::join(parent, KWTransferCandidateName(name, n));
        const int err = take(candidate);
        if (err == 0) return candidate;
        if (err != EEXIST && err != ENOTEMPTY) return std::nullopt;
    }
    return std::nullopt;
}

kw::Status KWSaveStoreJournal(const std::string& path, const nlohmann::json& journal, bool& held) {
    std::string message;
    bool recorded = false;
    held = false;
    if (KWWriteJournal(path, journal, [&](const nlohmann::json&) { recorded = true; }, &message)) {
        held = true;
        return {};
    }
    // An error can come with `held` true. The caller must then adopt the new journal in memory
    // despite the message, or memory and file would disagree.
    held = recorded;
    return kw::Error{message};
}

kw::Status KWStopStoreRecovery(const KWRecoveryJournalStore& store, bool holding, std::optional<std::string>& loadError) {
    if (!holding && !loadError) return {};
    // Archiving goes first: if it fails, the load error and the marker are untouched, so the store
    // stays interrupted and a used retry stays used.
    if (kw::Status archived = KWArchiveRecoveryJournal(store.path()); !archived) return archived;
    loadError.reset();
    KWResetRecoveryRetry(store);
    return {};
}

std::string KWRenameJournalBeside(const std::string& path) {
    return kw::files::parent_of(path) + "/" + KWRenameJournalName;
}

const char* KWFolderJournalStateName(KWFolderJournalState state) {
    return state == KWFolderJournalState::complete ? "complete" : "prepared";
}

std::optional<KWFolderJournalState> KWFolderJournalStateNamed(const std::string& name) {
    if (name == "prepared") return KWFolderJournalState::prepared;
    if (name == "complete") return KWFolderJournalState::complete;
    return std::nullopt;
}

// Anything but an object gives an empty object, so the result can always be merged or walked as
// one.
nlohmann::json KWUnknownJournalKeys(const nlohmann::json& object, std::initializer_list<const char*> known) {
    nlohmann::json unknown = nlohmann::json::object();
    if (!object.is_object()) return unknown;
    // A structured binding is not captured by a lambda here: the fuzzers' clang 14 refuses it.
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        if (std::find_if(known.begin(), known.end(), [&](const char* k) { return key == k; }) == known.end())
            unknown[key] = item.value();
    }
    return unknown;
}

// Walks the path one component at a time. "/a/../b" yields "", "a" and then "..", which refuses
// it. Only whole components count, so "/a/..b" passes, as do a doubled or trailing slash.
bool KWJournalPathIsSafe(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
    if (!kw::unicode::is_valid_utf8(path)) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Recurses through arrays and objects and stops at the first bad entry. Plain values outside the
// checked keys pass, since they name no path.
bool KWJournalPathsAreSafe(const nlohmann::json& journal) {
    if (journal.is_array()) {
        for (const auto& element : journal)
            if (!KWJournalPathsAreSafe(element)) return false;
        return true;
    }
    if (!journal.is_object()) return true;
    for (const auto& [key, value] : journal.items()) {
        if (key == "name" && value.is_string()) {
            // A file name inside a recorded folder: one component, nothing that climbs out.
            const std::string name = value.get<std::string>();
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
                name.find('\0') != std::string::npos)
                return false;
        } else if (is_path_key(key) && value.is_string()) {
            if (!KWJournalPathIsSafe(value.get<std::string>())) return false;
        } else if (is_path_key(key) && !value.is_object() && !value.is_null()) {
            // A path key may hold a string, an object, whose own keys are checked in turn, or
            // null. A number, a boolean or an array there refuses the whole journal.
            return false;
        } else if (!KWJournalPathsAreSafe(value)) {
            return false;
        }
    }
    return true;
}

std::string KWRecoveryLoadErrorMessage(KWRecoveryKind kind) {
    switch (kind) {
    case KWRecoveryKind::originalsMove: return "The Originals recovery journal is invalid. Preserve it before continuing.";
    case KWRecoveryKind::folderRename: return "The folder rename recovery journal is invalid. Keep it for recovery.";
    case KWRecoveryKind::fileRename:
        return "The rename recovery journal is invalid. Preserve it and contact support before another rename.";
    }
    return {};
}

// ---- The registry -------------------------------------------------------------------------

KWRecoveryStores& KWRecoveryStores::shared() {
    static KWRecoveryStores stores;
    return stores;
}

// The store is made once and then handed to every caller, so they share its state in memory. Its
// path is fixed at that moment; a later change of the journal folder shows only after reset().
std::shared_ptr<KWRecoveryJournalStore> KWRecoveryStores::store(KWRecoveryKind kind) {
    auto& slot = stores_[index_of(kind)];
    if (slot) return slot;
    const std::string path = KWRecoveryJournalFolder() + "/" + journal_name(kind);
    // Each kind's own store answers for its journal.
    switch (kind) {
    case KWRecoveryKind::originalsMove: slot = std::make_shared<KWOriginalsMove>(path); break;
    case KWRecoveryKind::folderRename: slot = std::make_shared<KWFolderRenameStore>(path); break;
    case KWRecoveryKind::fileRename: slot = std::make_shared<KWRenameStore>(path); break;
    }
    return slot;
}

// Replaces the slot without archiving or stopping the old store, which lives on while others hold
// it. A null store empties the slot, and the next store() call makes the default one.
void KWRecoveryStores::install(KWRecoveryKind kind, std::shared_ptr<KWRecoveryJournalStore> store) {
    stores_[index_of(kind)] = std::move(store);
}

void KWRecoveryStores::reset() {
    for (auto& slot : stores_) slot.reset();
}

std::vector<std::shared_ptr<KWRecoveryJournalStore>> KWRecoveryStores::interrupted() {
    std::vector<std::shared_ptr<KWRecoveryJournalStore>> found;
    for (auto kind : {KWRecoveryKind::originalsMove, KWRecoveryKind::folderRename, KWRecoveryKind::fileRename}) {
        // store() fills an empty slot, so the first call here creates all three stores.
        auto candidate = store(kind);
        if (candidate && candidate->interrupted()) found.push_back(candidate);
    }
    return found;
}

std::vector<std::shared_ptr<KWRecoveryJournalStore>> KWInterruptedStores() {
    return KWRecoveryStores::shared().interrupted();
}

bool KWHasInterruptedOperations() { return !KWInterruptedStores().empty(); }

namespace {

// Gathers paths at any depth, duplicates included. With `files` set, "/a/b.jpg" adds its parent
// folder "/a"; without it, the recorded path is itself a folder and is added as it stands.
void collect_journal_folders(const nlohmann::json& value, bool files, std::vector<std::string>& folders) {
    if (value.is_array()) {
        for (const auto& element : value) collect_journal_folders(element, files, folders);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        if (member.is_string()) {
            if (key != "source" && key != "target" && key != "temp" && key != "previousSource" &&
                key != "previousTarget")
                continue;
            const std::string path = member.get<std::string>();
            // One unsafe path is skipped on its own; the rest of the journal still adds its
            // folders.
            if (!KWJournalPathIsSafe(path)) continue;
            folders.push_back(files ? kw::files::parent_of(path) : path);
        } else {
            collect_journal_folders(member, files, folders);
        }
    }
}

}  // namespace

std::vector<std::string> KWRecoveryFolders(const std::vector<std::shared_ptr<KWRecoveryJournalStore>>& stores) {
    std::vector<std::string> folders;
    for (const auto& store : stores) {
        if (!store) continue;
        // The file rename records files; the other two record folders.
        collect_journal_folders(store->journal(), store->kind() == KWRecoveryKind::fileRename, folders);
    }
    // unique() drops only neighbouring duplicates, so the sort must come first.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // "/" passes the path check as an absolute path, so it is taken out here.
    std::erase_if(folders, [](const std::string& folder) { return folder.empty() || folder == "/"; });
    return folders;
}

void KWHoldRecoveryFolders() { KWFolderCache::shared().setHeldFolders(KWRecoveryFolders(KWInterruptedStores())); }

// ---- The stand-in store ---------------------------------------------------------------------

KWJournalFileStore::KWJournalFileStore(KWRecoveryKind kind, std::string path) : kind_(kind), path_(std::move(path)) {
    const KWJournalFile file = KWReadJournal(path_);
    // Leaves both the journal and the load error empty, so such a store is not interrupted.
    if (!file.readable) return;
    const nlohmann::json& value = file.value;
    // A folder rename needs an object under "root", the other kinds an array under "entries".
    // contains() must come before the lookup: [] on a constant object with a missing key is
    // undefined.
    const bool shaped = value.is_object() && (kind_ == KWRecoveryKind::folderRename
                                                  ? value.contains("root") && value["root"].is_object()
                                                  : value.contains("entries") && value["entries"].is_array());
    // The journal stays null on refusal, so no caller can act on its contents; only the message is
    // kept.
    if (!shaped || !KWJournalPathsAreSafe(value)) {
        loadError_ = KWRecoveryLoadErrorMessage(kind_);
        return;
    }
    // A finished undo is no interruption: the rename store ignores such a file at start.
    if (kind_ == KWRecoveryKind::fileRename && value.value("state", std::string()) == "undone") return;
    journal_ = value;
}

std::optional<std::string> KWJournalFileStore::retryInFolder(const std::string&) {
    // The claim is made first, so the retry is used up even though the answer is a message in
    // every case.
    if (kw::Status claimed = KWBeginRecoveryRetry(*this); !claimed) return claimed.error().message;
    if (loadError_ || journal_.is_null()) {
        switch (kind_) {
        case KWRecoveryKind::originalsMove:
            return "The saved move details cannot be read. Velmor Select cannot identify which photos were moved. "
                   "Check the original folder and its Originals folder yourself.";
        case KWRecoveryKind::folderRename:
            return "The saved folder rename details cannot be read. Check the original and intended folder names "
                   "yourself, including their child folders.";
        case KWRecoveryKind::fileRename:
            return "The saved file rename details cannot be read. Check your photo names and any temporary "
                   ".dorvik-rename- files yourself.";
        }
    }
    return "Velmor Select cannot finish this kind of operation here. No files were changed by this attempt. Check "
           "the listed files yourself.";
}

std::optional<std::string> KWJournalFileStore::stopRecovery() {
    if (!loadError_ && journal_.is_null()) return std::nullopt;
    // A committed file rename is finished, and its journal is left in place for Undo rather than
    // archived.
    if (!loadError_ && !interrupted()) return std::nullopt;
    // On failure the journal and the load error are kept, so the store still counts as interrupted
    // and the stop can be asked for again.
    if (kw::Status archived = KWArchiveRecoveryJournal(path_); !archived) return archived.error().message;
    journal_ = nullptr;
    loadError_.reset();
    // Removed only after the archive succeeded: a marker left behind would make the retry of the
    // next journal at this path read as used.
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}
