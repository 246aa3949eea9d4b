/*
 * Plans, carries out, resumes and closes a journalled move of a shoot's files into a folder
 * directly inside it. prepareFolder() checks both folders and saves a journal that names each file
 * with its stamp. finish() compares those stamps with the disk to see what still has to be
 * renamed, so it keeps no progress counter and can be called again after a stop. mapping() and
 * complete() then translate old paths to new ones and retire the journal. They all share journal_;
 * retryInFolder() rebases it to a folder found elsewhere before it runs finish().
 */
#include "fileops/KWOriginalsMove.h"

#include "cache/KWCopyStamp.h"
#include "core/copying.h"
#include "fileops/KWJournalWriter.h"
#include "fileops/KWOriginalsRules.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kInvalid = "The Originals recovery journal is invalid. Preserve it before continuing.";
constexpr const char* kCacheName = ".dorvik-cache";

// The type is tested first because get<std::string>() throws on any other JSON type.
bool absolute(const nlohmann::json& value) {
    return value.is_string() && KWJournalPathIsSafe(value.get<std::string>());
}

// Checks the shape only: both numbers must be there. Whether they still match a folder on disk is
// decided later, by KWDirectoryIdentity() in finish() and retryInFolder().
bool stamp_object(const nlohmann::json& journal, const char* key) {
    auto found = journal.find(key);
    if (found == journal.end() || !found->is_object()) return false;
    auto device = found->find("device");
    auto inode = found->find("inode");
    return device != found->end() && inode != found->end() && device->is_number() && inode->is_number();
}

// The root needs its own case: "/" and "a.jpg" must give "/a.jpg", not "//a.jpg", because joined
// paths also serve as keys in mapping().
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// An unreadable folder looks the same as an empty one here. retryInFolder() then ends with its
// "missing or was replaced" message.
std::vector<std::string> list_names(const std::string& folder) { return KWListFolderNames(folder).value_or(std::vector<std::string>{}); }

// lstat() does not follow links, so a dangling link still counts as an occupied name.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A link to a regular file is refused, because lstat() describes the link itself. The size is
// written only when the answer is true.
bool regular_file(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool begins(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The length test must come first: for a text of 1 character and a suffix of 8, the unsigned
// subtraction would wrap around.
bool ends(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

// All or nothing: the first field that does not fit returns the same error, and the caller gets no
// half-filled journal. Every value has its type tested before it is read, so bad JSON types end in
// a refusal and not in an exception.
kw::Result<KWOriginalsJournal> KWParseOriginalsJournal(const nlohmann::json& value) {
    const kw::Error refused{kInvalid};
    if (!value.is_object()) return refused;
    auto version = value.find("version");
    // The integer test is needed beside the comparison, since the JSON library treats 1.0 as equal
    // to 1.
    if (version == value.end() || !version->is_number_integer() || *version != 1) return refused;
    auto source = value.find("source");
    auto target = value.find("target");
    if (source == value.end() || target == value.end() || !absolute(*source) || !absolute(*target)) return refused;
    KWOriginalsJournal journal;
    journal.source = source->get<std::string>();
    journal.target = target->get<std::string>();
    auto state = value.find("state");
    if (state == value.end() || !state->is_string()) return refused;
    // An unknown state name is refused outright. Otherwise the journal would keep its default
    // state, prepared, and look like a move that is still pending.
    if (auto named = KWFolderJournalStateNamed(state->get<std::string>())) {
        journal.state = *named;
    } else {
        return refused;
    }
    auto entries = value.find("entries");
    if (entries == value.end() || !entries->is_array()) return refused;
    if (!stamp_object(value, "sourceIdentity") || !stamp_object(value, "targetIdentity")) return refused;
    journal.sourceIdentity = value["sourceIdentity"];
    journal.targetIdentity = value["targetIdentity"];
    // Both keys are optional, since only a retry from another place writes them. A missing key
    // leaves its slot empty, but a key with an unusable path refuses the whole journal.
    for (auto [key, slot] : {std::pair{"previousSource", &journal.previousSource},
                             std::pair{"previousTarget", &journal.previousTarget}}) {
        auto found = value.find(key);
        if (found == value.end()) continue;
        if (!absolute(*found)) return refused;
        *slot = found->get<std::string>();
    }
    // The target must be a direct child: "/a/shoot/Originals" fits the source "/a/shoot", while
    // "/a/shoot/x/Originals" does not.
    if (kw::files::parent_of(journal.target) != journal.source) return refused;
    journal.entries.reserve(entries->size());
    for (const auto& item : *entries) {
        if (!item.is_object()) return refused;
        auto name = item.find("name");
        auto identity = item.find("identity");
        if (name == item.end() || !name->is_string() || identity == item.end() || !identity->is_object())
            return refused;
        const std::string text = name->get<std::string>();
        // Names are joined to both folders and used as paths. A slash or ".." could lead out of
        // the folder, and an embedded NUL would cut the path short once it is passed on as a C
        // string.
        if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
            text.find('\0') != std::string::npos)
            return refused;
        journal.entries.push_back({text, *identity, KWUnknownJournalKeys(item, {"name", "identity"})});
    }
    // "created" is listed as known so that it is not collected here; a value of the wrong type is
    // put back by hand below.
    journal.unknown = KWUnknownJournalKeys(value, {"version", "state", "source", "target", "sourceIdentity",
                                                   "targetIdentity", "created", "previousSource", "previousTarget",
                                                   "entries"});
    // Only a truth value says whether the move made the folder; anything else there is kept.
    if (auto created = value.find("created"); created != value.end()) {
        if (created->is_boolean()) {
            journal.created = created->get<bool>();
        } else {
            journal.unknown["created"] = *created;
        }
    }
    return journal;
}

// Unknown keys form the base and the known fields are written over them, so a known field wins if
// a name occurs in both. Optional fields are written only when set, which keeps a record without
// them as it was.
nlohmann::json KWOriginalsJournalJson(const KWOriginalsJournal& journal) {
    nlohmann::json value = journal.unknown.is_object() ? journal.unknown : nlohmann::json::object();
    value["version"] = 1;
    value["state"] = KWFolderJournalStateName(journal.state);
    value["source"] = journal.source;
    value["target"] = journal.target;
    value["sourceIdentity"] = journal.sourceIdentity;
    value["targetIdentity"] = journal.targetIdentity;
    // When "created" was read as something other than a truth value, the optional is empty and the
    // kept value in the base is not overwritten.
    if (journal.created) value["created"] = *journal.created;
    if (journal.previousSource) value["previousSource"] = *journal.previousSource;
    if (journal.previousTarget) value["previousTarget"] = *journal.previousTarget;
    nlohmann::json entries = nlohmann::json::array();
    for (const KWOriginalsJournalEntry& entry : journal.entries) {
        nlohmann::json item = entry.unknown.is_object() ? entry.unknown : nlohmann::json::object();
        item["name"] = entry.name;
        item["identity"] = entry.identity;
        entries.push_back(std::move(item));
    }
    value["entries"] = std::move(entries);
    return value;
}

// Runs the full parser and drops the result, so there is one set of rules for testing a journal
// and for loading it.
bool KWValidOriginalsJournal(const nlohmann::json& journal) { return KWParseOriginalsJournal(journal).ok(); }

// The cast answers null when the registry slot holds a store of another type.
std::shared_ptr<KWOriginalsMove> KWOriginalsMove::shared() {
    return std::dynamic_pointer_cast<KWOriginalsMove>(KWRecoveryStores::shared().store(KWRecoveryKind::originalsMove));
}

KWOriginalsMove::KWOriginalsMove(std::string path)
    : KWJournalledFolderStore(std::move(path), KWParseOriginalsJournal, KWOriginalsJournalJson) {}

// The refusals come first, then the folder is made, then the journal is saved. A refusal during
// the file checks therefore leaves no new Originals folder behind. On success journal_ is ready
// for finish().
std::optional<std::string> KWOriginalsMove::prepareFolder(const std::string& folder, const std::string& destination) {
    if (loadError_) return loadError_;
    if (journal_) return "Recover the previous Originals move first.";
    // Taken before the files are listed, so the journal describes the folder that was examined and
    // finish() can notice when another one has taken its place.
    const nlohmann::json sourceIdentity = KWDirectoryStamp(folder);
    if (kw::files::parent_of(destination) != folder || sourceIdentity.is_null() || !KWJournalPathIsSafe(destination))
        return "Invalid Originals destination.";
    // Copies of killed pastes and imports are taken away before anything is counted.
    copying::remove_stale_temporaries(folder);
    // No value means something blocks the move; an empty list means there is nothing to move. In
    // the first case the folder is scanned again to find the wording, and if the obstacle has gone
    // by then, the general message is used.
    std::optional<std::vector<std::string>> found = KWOriginalFiles(folder);
    if (!found) {
        const std::string obstacle = KWOriginalFilesObstacle(folder);
        return obstacle.empty() ? "No movable photographs were found in this folder." : obstacle;
    }
    if (found->empty()) return "No movable photographs were found in this folder.";
    std::vector<std::string> names;
    skipped_.clear();
    // A name that is not UTF-8 cannot be written into the journal: it stays in place and is
    // reported, the other originals move.
    for (std::string& name : *found) (kw::unicode::is_valid_utf8(name) ? names : skipped_).push_back(std::move(name));
    if (names.empty()) return "No movable photographs were found in this folder.";

    for (const std::string& name : list_names(folder)) {
        if (!begins(name, ".dorvik-cache-")) continue;
        off_t size = 0;
        // An empty regular file of this name is no unfinished work and is passed over; one of even
        // 1 byte stops the move. The plain ".dorvik-cache" lacks the final hyphen and is not
        // caught by this loop.
        if (name == ".dorvik-cache-journal" && regular_file(join(folder, name), &size) && size == 0) continue;
        return "Finish cache operations before moving Originals.";
    }
    nlohmann::json targetIdentity = KWDirectoryStamp(destination);
    // A null stamp is taken as "not there yet". If the name is occupied all the same, mkdir()
    // below fails and its error text is returned.
    const bool destinationExisted = !targetIdentity.is_null();
    // When the destination already has a cache, this one is left out of the journal. Listed, it
    // would hit the name clash test below and refuse the whole move.
    if (regular_file(join(folder, kCacheName)) && !exists(join(destination, kCacheName)))
        names.push_back(kCacheName);

    std::vector<KWOriginalsJournalEntry> entries;
    for (const std::string& name : names) {
        if (begins(name, ".dorvik-rename-") || begins(name, ".dorvik-cache-") || ends(name, ".partial"))
            return "Finish cache or file operations before moving Originals.";
        // This stamp is what finish() later recognises the file by, at either end. All files are
        // stamped and checked for clashes before the first change, so one bad file refuses the
        // move as a whole.
        nlohmann::json stamp = KWCopyStamp(join(folder, name));
        if (stamp.is_null()) return "The folder changed: it contains a directory, link or unreadable file.";
        if (exists(join(destination, name))) return "Originals already contains this name. No files were moved: " + name;
        entries.push_back({name, std::move(stamp)});
    }
    // Puts the cache last and everything else in byte order: "b.jpg", ".dorvik-cache", "a.jpg"
    // become "a.jpg", "b.jpg", ".dorvik-cache". Without the first test the leading dot would sort
    // the cache ahead of the photos.
    std::stable_sort(entries.begin(), entries.end(), [](const KWOriginalsJournalEntry& a, const KWOriginalsJournalEntry& b) {
        const std::string& x = a.name;
        const std::string& y = b.name;
        if ((x == kCacheName) != (y == kCacheName)) return y == kCacheName;
        return x < y;
    });

    bool created = false;
    // A new folder is stamped right after it is made. An existing one is compared with the stamp
    // taken before the file checks, so a folder swapped in the meantime is noticed.
    if (!destinationExisted) {
        if (::mkdir(destination.c_str(), 0755) != 0) return std::string(std::strerror(errno));
        created = true;
        targetIdentity = KWDirectoryStamp(destination);
        if (targetIdentity.is_null()) return "The Originals folder changed. Reopen the dialog.";
    } else if (!KWDirectoryIdentity(destination, targetIdentity)) {
        return "The Originals folder changed. Reopen the dialog.";
    }
    KWOriginalsJournal journal;
    journal.source = folder;
    journal.target = destination;
    journal.sourceIdentity = sourceIdentity;
    journal.targetIdentity = targetIdentity;
    journal.created = created;
    journal.entries = std::move(entries);
    if (auto message = save(journal)) {
        // Only a folder made by this call is taken away again, and rmdir() removes it only while
        // it is empty. If journal_ is set in spite of the message, the journal names this folder,
        // so it has to stay.
        if (created && !journal_)
            ::rmdir(destination.c_str());
        else
            KWSyncDirectory(folder);
        return message;
    }
    KWResetRecoveryRetry(*this);
    // The entry of a newly made destination lives in the source folder, so that is the folder to
    // flush.
    KWSyncDirectory(folder);
    return std::nullopt;
}

// Works in two passes: the first only classifies the entries, the second renames. A conflict that
// is already visible therefore stops the move before any file has been touched in this run.
// Success leaves journal_ set, and complete() has to close it.
std::optional<std::string> KWOriginalsMove::finish() {
    if (loadError_) return loadError_;
    if (!journal_) return "No interrupted move.";
    // A copy, so that the references below stay valid whatever save() does to journal_.
    const KWOriginalsJournal journal = *journal_;
    const std::string& source = journal.source;
    const std::string& target = journal.target;
    const nlohmann::json& sourceIdentity = journal.sourceIdentity;
    const nlohmann::json& targetIdentity = journal.targetIdentity;
    // Looks at the disk anew on each call. It is asked again before every rename because a disk
    // can be unplugged or a folder replaced halfway through.
    const auto foldersInPlace = [&] {
        return KWDirectoryIdentity(source, sourceIdentity) && KWDirectoryIdentity(target, targetIdentity);
    };
    if (!foldersInPlace())
        return "The recorded source or Originals folder is missing, disconnected or was replaced. Check both "
               "locations for photos that were already moved.";
    // Written again before any rename, so a journal that cannot be saved stops the move while the
    // files are still where they were.
    if (auto message = save(journal)) return message;

    const std::vector<KWOriginalsJournalEntry>& entries = journal.entries;
    std::vector<bool> moved(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        const nlohmann::json& identity = entries[i].identity;
        const bool atSource = KWRenameIdentity(identity, KWCopyStamp(join(source, name)));
        const bool atTarget = KWRenameIdentity(identity, KWCopyStamp(join(target, name)));
        // The stamp found only at the target means an earlier run moved the file. Found only at
        // the source, with the target name free, it still has to move. Both, neither, or a
        // different file under the target name is a conflict for anything but the cache.
        if (atTarget && !atSource) {
            moved[i] = true;
            continue;
        }
        if (atSource && !atTarget && !exists(join(target, name))) continue;
        // The folder's cache database is derived data that goes last, and writing a cache
        // changes its stamp: it never stops the photos from moving (the second pass below).
        if (name == kCacheName) continue;
        return "A file changed or a target is occupied: " + name;
    }
    // Each file is found by its identity at either end, so a crash between two moves needs
    // no flush per file: both folders are flushed once when the moves stop, before the
    // journal may say "complete".
    const auto flushFolders = [&] {
        KWSyncDirectory(source);
        KWSyncDirectory(target);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (moved[i]) continue;
        const std::string& name = entries[i].name;
        const std::string from = join(source, name);
        const std::string to = join(target, name);
        // Looks once more, since the first pass may be a while ago: a file that has reached the
        // target by now needs no rename.
        if (KWRenameIdentity(entries[i].identity, KWCopyStamp(to))) continue;
        if (name == kCacheName) {
            // The cache follows its photos when it still is a plain file and Originals has
            // none; otherwise it stays where it is and its entries are found stale by their
            // stamps. Either way every photo has already moved.
            if (foldersInPlace() && regular_file(from) && !exists(to)) (void)kw::files::rename_exclusive(from, to);
            continue;
        }
        // The order matters: the rename runs only after both folders and this file have passed
        // their checks. Files moved earlier stay moved. If the third of five fails, the first two
        // are at the target, and the next finish() skips them and starts with the third.
        if (!foldersInPlace() || !KWRenameIdentity(entries[i].identity, KWCopyStamp(from)) ||
            !kw::files::rename_exclusive(from, to)) {
            flushFolders();
            return "Moving stopped because a folder or file changed, or the disk could not finish the move. Check "
                   "this file in both source and Originals: " +
                   name;
        }
    }
    // The journal still says prepared at this point; the renames have to be flushed before
    // complete() changes that.
    flushFolders();
    return std::nullopt;
}

// Lists only files whose stamp is found at the target, so a move that stopped halfway gives a
// partial map. After a rebase one file can have several old paths: with previousSource "/old" and
// source "/new", both "/old/a.jpg" and "/new/a.jpg" lead to the same new path.
nlohmann::json KWOriginalsMove::mapping() const {
    nlohmann::json result = nlohmann::json::object();
    if (!journal_) return result;
    const std::string& source = journal_->source;
    const std::string& target = journal_->target;
    // Only the new paths are resolved. The old ones keep the spelling the journal recorded.
    const std::string resolved = KWResolvedPath(target);
    const std::string previousSource = journal_->previousSource.value_or(std::string());
    const std::string previousTarget = journal_->previousTarget.value_or(std::string());
    for (const auto& entry : journal_->entries) {
        const std::string& name = entry.name;
        if (!KWRenameIdentity(entry.identity, KWCopyStamp(join(target, name)))) continue;
        const std::string now = join(resolved, name);
        result[join(source, name)] = now;
        if (!previousSource.empty()) result[join(previousSource, name)] = now;
        if (!previousTarget.empty()) result[join(previousTarget, name)] = now;
    }
    return result;
}

// Edits a copy in memory and writes it once, and only if a path really changed. Contents that are
// not an object with an entry array count as nothing to rewrite, not as an error.
std::optional<std::string> KWRewriteRenameJournal(
    const std::string& path, const std::function<std::optional<std::string>(const std::string&)>& remap) {
    const KWJournalFile file = KWReadJournal(path);
    if (!file.value.is_object()) return std::nullopt;
    nlohmann::json journal = file.value;
    auto entries = journal.find("entries");
    if (entries == journal.end() || !entries->is_array()) return std::nullopt;
    bool changed = false;
    for (auto& entry : *entries) {
        if (!entry.is_object()) continue;
        for (const char* key : {"source", "target", "temp"}) {
            auto value = entry.find(key);
            if (value == entry.end() || !value->is_string()) continue;
            // An answer equal to the old path does not count as a change, so running this again
            // over paths already rewritten causes no write.
            if (auto now = remap(value->get<std::string>()); now && *now != value->get<std::string>()) {
                *value = *now;
                changed = true;
            }
        }
    }
    if (!changed) return std::nullopt;
    std::string message;
    if (!KWWriteJournal(path, journal, nullptr, &message)) return message;
    return std::nullopt;
}

// The rename journal is rewritten first and this journal is closed last. If the first step fails
// or is cut short, the move is still pending and complete() can be called again.
std::optional<std::string> KWOriginalsMove::complete() {
    if (!journal_) return std::nullopt;
    const std::string resolved = KWResolvedPath(journal_->target);
    std::vector<std::string> folders;
    // The earlier folders are included because the rename journal may still hold paths from before
    // a rebase.
    for (const std::optional<std::string>& folder :
         {std::optional<std::string>(journal_->source), journal_->previousSource, journal_->previousTarget})
        if (folder && !folder->empty()) folders.push_back(*folder);
    const auto remap = [&](const std::string& path) -> std::optional<std::string> {
        const std::string parent = kw::files::parent_of(path);
        // Only direct children are remapped: with source "/s", "/s/a.jpg" becomes
        // "/s/Originals/a.jpg", while "/s/sub/b.jpg" gets no answer and stays as it is.
        if (std::find(folders.begin(), folders.end(), parent) == folders.end()) return std::nullopt;
        return join(resolved, KWLastPathComponent(path));
    };
    if (auto message = KWRewriteRenameJournal(renameJournalPath_, remap)) return message;
    KWOriginalsJournal done = *journal_;
    done.state = KWFolderJournalState::complete;
    if (auto message = save(done)) return message;
    // Dropped only after the complete state has been saved; after a failed save the move remains
    // pending.
    journal_.reset();
    KWResetRecoveryRetry(*this);
    return std::nullopt;
}

// Finds the recorded folders by identity, not by name, then saves their new paths and resumes the
// move. The answer is that of finish(), so the journal still has to be closed by complete().
std::optional<std::string> KWOriginalsMove::retryInFolder(const std::string& chosen) {
    if (running_) return "Wait for the current Originals move to finish.";
    if (kw::Status claimed = KWBeginRecoveryRetry(*this); !claimed) return claimed.error().message;
    if (loadError_ || !journal_)
        return "The saved move details cannot be read. Velmor Select cannot identify which photos were moved. Check "
               "the original folder and its Originals folder yourself.";
    std::string folder = chosen;
    // The user may pick the Originals folder itself: "/d/shoot/Originals" is then replaced by
    // "/d/shoot".
    if (KWDirectoryIdentity(folder, journal_->targetIdentity)) folder = kw::files::parent_of(folder);
    if (!KWDirectoryIdentity(folder, journal_->sourceIdentity))
        return "The selected folder is not the original recorded folder. It may be a copy on another disk. File "
               "names alone cannot prove that these are the same photos. Check both the old and current locations "
               "yourself.";
    // The subfolder is searched by its identity, so it is also found when it was renamed along
    // with the shoot.
    std::string found;
    for (const std::string& name : list_names(folder))
        if (KWDirectoryIdentity(join(folder, name), journal_->targetIdentity)) found = join(folder, name);
    if (found.empty())
        return "The recorded Originals destination is missing or was replaced. Check the source folder and the old "
               "Originals destination for photos that were already moved.";
    // The forward command organises only folders it may manage.
    if (!KWCanManageFolder(folder) || !KWCanManageFolder(found)) return std::string(KWRecoveryProtectedFolderMessage);
    KWOriginalsJournal rebased = *journal_;
    // The first recorded place is kept: a shoot that went from "/a" to "/b" and then to "/c" still
    // has "/a" as its previous source.
    if (!rebased.previousSource) rebased.previousSource = journal_->source;
    if (!rebased.previousTarget) rebased.previousTarget = journal_->target;
    rebased.source = folder;
    rebased.target = found;
    // finish() starts from journal_, so the new paths have to be saved before it is called.
    if (auto message = save(rebased)) return message;
    return finish();
}

// Refused while a move runs, because finish() is still renaming files on the strength of this
// journal.
std::optional<std::string> KWOriginalsMove::stopRecovery() {
    if (running_) return "Wait for the Originals move to finish.";
    return KWJournalledFolderStore::stopRecovery();
}
