/*
 * Turns rename journals into JSON and back, and decides which stored journals may be acted on.
 * Reading is strict: one bad entry refuses the whole journal, so recovery does not work from part
 * of a batch. Keys the reader does not know travel in the `unknown` members and are written out
 * again, so a load and save keeps them. Loading from a path adds the difference between no
 * readable file, which is an empty success, and unusable contents, which is an error.
 */
#include "fileops/KWRenameStoreJournal.h"

#include "fileops/KWJournalWriter.h"
#include "fileops/KWRecoveryJournal.h"
#include "fileops/KWRenameStore.h"
#include "platform/foundation/files.h"

namespace {

using nlohmann::json;

std::string name_of(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// True only for a direct child. For folder "/p", "/p/a.jpg" passes; "/pq/a.jpg" fails because a
// 'q' stands where the slash must be, "/p/sub/a.jpg" fails on its second slash, and "/p/" is too
// short to hold a name.
bool in_folder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/' && path.find('/', folder.size() + 1) == std::string::npos;
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::optional<KWRenameJournalState> state_named(const std::string& name) {
    if (name == "prepared") return KWRenameJournalState::prepared;
    if (name == "committed") return KWRenameJournalState::committed;
    if (name == "undone") return KWRenameJournalState::undone;
    return std::nullopt;
}

const char* kNotAJournal = "Not a rename journal.";

std::optional<KWRenameJournalEntry> parse_entry(const json& value) {
    if (!value.is_object()) return std::nullopt;
    for (const char* key : {"source", "target", "temp"}) {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return std::nullopt;
    }
    KWRenameJournalEntry entry;
    entry.source = value["source"].get<std::string>();
    entry.target = value["target"].get<std::string>();
    entry.temp = value["temp"].get<std::string>();
    if (!is_absolute(entry.source)) return std::nullopt;
    const std::string folder = kw::files::parent_of(entry.source);
    // All three names must share one folder, because the store flushes and lists only the source's
    // folder.
    if (!in_folder(entry.target, folder) || !in_folder(entry.temp, folder)) return std::nullopt;
    // rfind with position 0 matches at the start only, so a temp without the prefix is refused and
    // recovery does not treat an ordinary name as a temporary one.
    if (name_of(entry.temp).rfind(KWRenameTemporaryPrefix, 0) != 0) return std::nullopt;
    if (const auto previous = value.find("previousSource"); previous != value.end()) {
        // Optional, but refused when malformed. It need not lie in the source's folder, since a
        // retry in another folder records the former path here.
        if (!previous->is_string() || !is_absolute(previous->get<std::string>())) return std::nullopt;
        entry.previousSource = previous->get<std::string>();
    }
    const auto identity = value.find("identity");
    // Required because files are located and checked by identity before each move; its members are
    // not examined here.
    if (identity == value.end() || !identity->is_object()) return std::nullopt;
    entry.identity = *identity;
    entry.unknown = KWUnknownJournalKeys(value, {"source", "target", "temp", "previousSource", "identity"});
    return entry;
}

json entry_json(const KWRenameJournalEntry& entry) {
    // Starts from the unknown keys, so the known fields set afterwards win over any of the same
    // name.
    json value = entry.unknown.is_object() ? entry.unknown : json::object();
    value["source"] = entry.source;
    value["target"] = entry.target;
    value["temp"] = entry.temp;
    value["identity"] = entry.identity;
    if (entry.previousSource) value["previousSource"] = *entry.previousSource;
    return value;
}

}  // namespace

const char* KWRenameJournalStateName(KWRenameJournalState state) {
    switch (state) {
    case KWRenameJournalState::prepared: return "prepared";
    case KWRenameJournalState::committed: return "committed";
    case KWRenameJournalState::undone: return "undone";
    }
    // Reached only for a value outside the enumeration; the result then reads as an interrupted
    // rename, not a finished one.
    return "prepared";
}

kw::Result<KWRenameJournal> KWParseRenameJournal(const json& value) {
    const kw::Error refused{kNotAJournal};
    if (!value.is_object() || !KWJournalPathsAreSafe(value)) return refused;
    const auto version = value.find("version");
    // The comparison is numeric, so 1.0 passes as well as 1, while the text "1" is refused.
    if (version == value.end() || !version->is_number() || *version != 1) return refused;
    const auto state = value.find("state");
    if (state == value.end() || !state->is_string()) return refused;
    KWRenameJournal journal;
    if (const auto named = state_named(state->get<std::string>())) {
        journal.state = *named;
    } else {
        return refused;
    }
    const auto entries = value.find("entries");
    if (entries == value.end() || !entries->is_array()) return refused;
    journal.entries.reserve(entries->size());
    for (const json& item : *entries) {
        auto entry = parse_entry(item);
        if (!entry) return refused;
        journal.entries.push_back(std::move(*entry));
    }
    journal.unknown = KWUnknownJournalKeys(value, {"version", "state", "direction", "entries"});
    // Only a text says what was interrupted; anything else there is kept, and the journal
    // counts as an older record that does not say.
    if (const auto direction = value.find("direction"); direction != value.end()) {
        if (direction->is_string()) {
            journal.direction = direction->get<std::string>();
        } else {
            // Goes back out under the same key when the journal is written, unless a direction has
            // been set by then, which replaces it.
            journal.unknown["direction"] = *direction;
        }
    }
    return journal;
}

json KWRenameJournalJson(const KWRenameJournal& journal) {
    json value = journal.unknown.is_object() ? journal.unknown : json::object();
    value["version"] = 1;
    value["state"] = KWRenameJournalStateName(journal.state);
    // Left out when unset, so that reading the journal again also gives no direction.
    if (journal.direction) value["direction"] = *journal.direction;
    json entries = json::array();
    for (const KWRenameJournalEntry& entry : journal.entries) entries.push_back(entry_json(entry));
    value["entries"] = std::move(entries);
    return value;
}

kw::Result<std::optional<KWRenameJournal>> KWLoadRenameJournal(const std::string& path) {
    const KWJournalFile file = KWReadJournal(path);
    // No journal is a normal start, so this is a success holding an empty optional.
    if (!file.readable) return std::optional<KWRenameJournal>();
    auto journal = KWParseRenameJournal(file.value);
    // The parser's short text gives way to the recovery message for this kind, which the store
    // keeps as its load error.
    if (!journal) return kw::Error{KWRecoveryLoadErrorMessage(KWRecoveryKind::fileRename)};
    return std::optional<KWRenameJournal>(std::move(journal).value());
}
