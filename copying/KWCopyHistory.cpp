/*
 * Reads, checks and rewrites the list of copy records and the copy folder remembered for each
 * source folder. Records are plain JSON in the order they were added, so searches for the newest
 * one run from the back. A record counts as a valid copy only while its stamp equals the one now
 * taken from its target, so validity checks touch the disk while plain matching does not. The
 * functions on records change values and store nothing; the two on remembered folders work on
 * kw::Defaults.
 */
#include "copying/KWCopyHistory.h"

#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/folder_rules.h"
#include "platform/foundation/json_read.h"

#include <algorithm>

std::vector<nlohmann::json> KWReadCopyHistory(const nlohmann::json& copiedFiles) {
    namespace jr = kw::json_read;
    std::vector<nlohmann::json> records;
    if (!jr::is_array(copiedFiles)) return records;
    for (const nlohmann::json& element : copiedFiles) {
        if (!jr::is_dictionary(element)) continue;
        if (!jr::is_string(jr::member(element, "target")) || !jr::is_string(jr::member(element, "source")) ||
            !jr::is_string(jr::member(element, "destination")) ||
            !jr::is_dictionary(jr::member(element, "stamp"))) {
            continue;
        }
        records.push_back(element);
    }
    return records;
}

namespace {

// Empty stands for a missing key, a value of another type or a record that is not an object, so
// callers cannot tell these apart.
std::string stringField(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool KWCopyRecordIntact(const nlohmann::json& record) {
    if (!record.is_object()) return false;
    const auto stamp = record.find("stamp");
    if (stamp == record.end()) return false;
    return KWStampsEqual(*stamp, KWCopyStamp(stringField(record, "target")));
}

bool KWCopyRecordMatches(const nlohmann::json& record, const std::string& photo, const std::string& destination) {
    if (!record.is_object()) return false;
    const auto found = record.find("destination");
    if (found == record.end() || !found->is_string() || found->get<std::string>() != destination) return false;
    const auto sources = KWCopyRecordSources(record);
    return std::find(sources.begin(), sources.end(), photo) != sources.end();
}

bool KWHasValidCopy(const std::vector<nlohmann::json>& records, const std::string& photo,
                    const std::string& destination) {
    // The match is tested first, since it reads only the record, while the intact test takes a
    // stamp from the disk.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (KWCopyRecordMatches(*it, photo, destination) && KWCopyRecordIntact(*it)) return true;
    return false;
}

std::set<std::string> KWValidCopiedSources(const std::vector<nlohmann::json>& records,
                                           const std::string& destination) {
    std::set<std::string> copied;
    for (const auto& record : records) {
        // contains() keeps a record without a destination from passing as one made for an empty
        // destination. Records of other folders are dropped here, before a stamp is taken for
        // them.
        if (!record.is_object() || !record.contains("destination") || stringField(record, "destination") != destination)
            continue;
        if (!KWCopyRecordIntact(record)) continue;
        for (auto& source : KWCopyRecordSources(record)) copied.insert(std::move(source));
    }
    return copied;
}

void KWAddCopyRecord(std::vector<nlohmann::json>& records, nlohmann::json record) {
    const std::string target = stringField(record, "target");
    const std::string source = stringField(record, "source");
    const std::string destination = stringField(record, "destination");
    // The old record goes and the new one is added at the end, so copying the same file again
    // makes its record the newest instead of leaving two.
    std::erase_if(records, [&](const nlohmann::json& old) {
        return stringField(old, "target") == target && stringField(old, "source") == source &&
               stringField(old, "destination") == destination;
    });
    records.push_back(std::move(record));
}

std::optional<std::size_t> KWNewestCopyRecord(const std::vector<nlohmann::json>& records, const std::string& photo,
                                              const std::string& destination) {
    // The test lowers i before the body uses it: with 3 records the body sees 2, 1, 0, and with
    // none it never runs.
    for (std::size_t i = records.size(); i-- > 0;)
        if (KWCopyRecordMatches(records[i], photo, destination)) return i;
    return std::nullopt;
}

std::vector<nlohmann::json> KWRemapCopyRecords(const std::vector<nlohmann::json>& records,
                                               const std::map<std::string, std::string>& mapping) {
    // Each path is looked up once, so the pairs a to b and b to c take a to b, not on to c.
    auto mapped = [&mapping](const std::string& path) {
        const auto found = mapping.find(path);
        return found == mapping.end() ? path : found->second;
    };
    std::vector<nlohmann::json> rebuilt;
    rebuilt.reserve(records.size());
    for (nlohmann::json record : records) {
        if (!record.is_object()) {
            rebuilt.push_back(std::move(record));
            continue;
        }
        // Collected before "source" is changed. Taken afterwards, a swap of a and b would map the
        // source twice and bring it back to a in the aliases.
        const std::vector<std::string> sources = KWCopyRecordSources(record);
        if (record["source"].is_string()) record["source"] = mapped(record["source"].get<std::string>());
        if (record.contains("aliases")) {
            // The new list starts with the source: source n with aliases [j, n] gives the sources
            // [n, j], and then both are mapped.
            nlohmann::json aliases = nlohmann::json::array();
            for (const auto& source : sources) aliases.push_back(mapped(source));
            record["aliases"] = std::move(aliases);
        }
        if (record["target"].is_string()) {
            const std::string target = record["target"].get<std::string>();
            const auto found = mapping.find(target);
            if (found != mapping.end()) {
                nlohmann::json fresh = KWCopyStamp(found->second);
                if (record.contains("stamp") && KWRenameIdentity(record["stamp"], fresh)) record["stamp"] = fresh;
                record["target"] = found->second;
            }
        }
        rebuilt.push_back(std::move(record));
    }
    return rebuilt;
}

std::vector<nlohmann::json> KWRemapCopyRecordFolders(const std::vector<nlohmann::json>& records,
                                                     const std::function<std::string(const std::string&)>& remapFolder) {
    std::vector<nlohmann::json> rebuilt = records;
    for (auto& record : rebuilt) {
        if (!record.is_object()) continue;
        const auto destination = record.find("destination");
        if (destination != record.end() && destination->is_string())
            *destination = remapFolder(destination->get<std::string>());
    }
    return rebuilt;
}

void KWRememberCopyDestination(kw::Defaults& defaults, const std::string& destination, const std::string& folder) {
    if (destination.empty() || folder.empty()) return;
    // The resolved path is the key, so that spellings which resolve alike share one entry; the
    // lookup below resolves in the same way.
    const std::string key = KWResolvedPath(folder);
    if (key.empty()) return;
    nlohmann::json remembered = defaults.objectForKey("copyDestinationsByFolder");
    if (!remembered.is_object()) remembered = nlohmann::json::object();
    remembered[key] = destination;
    if (remembered.size() > KWRememberedDestinationLimit) {
        std::vector<std::string> keys;
        for (const auto& [name, value] : remembered.items()) keys.push_back(name);
        std::sort(keys.begin(), keys.end());
        // With 251 entries one goes: the smallest key in byte order, or the next one when that is
        // the key just written.
        for (const auto& name : keys) {
            if (remembered.size() <= KWRememberedDestinationLimit) break;
            if (name != key) remembered.erase(name);
        }
    }
    defaults.setObject("copyDestinationsByFolder", remembered);
}

std::optional<std::string> KWRememberedCopyDestination(const kw::Defaults& defaults, const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    const std::string key = KWResolvedPath(folder);
    const nlohmann::json remembered = defaults.objectForKey("copyDestinationsByFolder");
    if (!remembered.is_object()) return std::nullopt;
    const auto found = remembered.find(key);
    if (found == remembered.end() || !found->is_string()) return std::nullopt;
    const std::string destination = found->get<std::string>();
    // A remembered folder that is no longer there, or that resolves to the source folder itself,
    // counts as none, so the caller does not take it as a confirmed destination.
    if (destination.empty() || !KWIsFolder(destination) || KWResolvedPath(destination) == key) return std::nullopt;
    return destination;
}
