/*
 * Builds the JSON request for an import and queries the requests stored in "Transfers". Items
 * become photo entries, a method is chosen from their number and the browser folder, and both go
 * into one request object. The two queries share for_each_request and weigh each stored request
 * against its result file: one finds the newest unfinished request, the other tells whether a
 * copied file is still referred to. Photo paths are link-resolved both when stored and when looked
 * up, so they compare as plain text.
 */
#include "lightroom/KWLightroomRequest.h"

#include "lightroom/KWLightroomFiles.h"
#include "marks/KWSelectionMarks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

/// The request files of "Transfers" with a UUID "id": (id, path) in directory order.
template <typename Visit>
void for_each_request(Visit visit) {
    std::error_code ec;
    const fs::path transfers = KWTransferURL("");
    // If the folder cannot be opened, ec is set and the iterator equals the end, so there are no
    // visits.
    for (const auto& entry : fs::directory_iterator(transfers, ec)) {
        const std::string name = entry.path().filename().string();
        static const std::string suffix = ".request.json";
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const nlohmann::json request = KWReadTransfer(entry.path().string());
        if (!request.is_object()) continue;
        const auto id = request.find("id");
        // The id inside the file counts, not the file's name; visitors use it to name a result
        // file, hence the UUID check.
        if (id == request.end() || !id->is_string() || !KWIsUUIDString(id->get<std::string>())) continue;
        visit(id->get<std::string>(), entry.path().string(), request);
    }
}

}  // namespace

std::string KWResolvedLinks(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    // Also works when the tail of the path does not exist: the existing part is resolved and the
    // rest appended. On an error the input comes back unchanged.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

nlohmann::json KWLightroomPhotoEntries(const std::vector<KWLightroomItem>& items, bool copies) {
    nlohmann::json photos = nlohmann::json::array();
    std::set<std::string> taken;
    for (const KWLightroomItem& item : items) {
        const std::string file = KWResolvedLinks(item.file);
        // Two links to one file resolve to the same path and give one entry, with the marks of the
        // first item.
        if (file.empty() || !taken.insert(file).second) continue;
        nlohmann::json entry = item.marks.is_object() ? item.marks : nlohmann::json::object();
        // Makes "picked" a real boolean: 1 becomes true, 0 or a string becomes false. An absent
        // key stays absent.
        if (auto picked = entry.find("picked"); picked != entry.end()) {
            bool value = false;
            if (picked->is_boolean()) value = picked->get<bool>();
            else if (picked->is_number()) value = picked->get<double>() != 0;
            *picked = value;
        }
        entry["path"] = file;
        // Set or erased, so that an "identity" already among the marks cannot pass for the file's
        // own; "copy" below is handled the same way.
        if (nlohmann::json identity = KWLightroomFileIdentity(file); !identity.is_null()) entry["identity"] = identity;
        else entry.erase("identity");
        if (copies) entry["copy"] = true;
        else entry.erase("copy");
        photos.push_back(std::move(entry));
    }
    return photos;
}

KWLightroomMethodDecision KWChooseLightroomMethod(std::size_t entryCount, const std::vector<std::string>& paths,
                                                  const std::string& folder, bool copies, bool wholeFolder,
                                                  const std::string& browserFolder,
                                                  const std::vector<std::string>& browserUnfiltered) {
    KWLightroomMethodDecision decision;
    if (wholeFolder) {
        decision.method = KWLightroomMethod::folder;
        decision.folder = folder;
        return decision;
    }
    // Fewer than six entries are settled without asking. From six on, the folder method is chosen
    // unasked when nothing is copied and paths hold exactly the browser folder's files in any
    // order; otherwise ask is set.
    if (entryCount < 6) return decision;
    if (!copies && !browserFolder.empty() && paths.size() == browserUnfiltered.size() &&
        std::set<std::string>(paths.begin(), paths.end()) ==
            std::set<std::string>(browserUnfiltered.begin(), browserUnfiltered.end())) {
        decision.method = KWLightroomMethod::folder;
        decision.folder = browserFolder;
        return decision;
    }
    decision.ask = true;
    return decision;
}

nlohmann::json KWLightroomRequestObject(KWLightroomMethod method, const std::string& identifier,
                                        const std::string& store, bool develop, const nlohmann::json& photos,
                                        const std::string& folder) {
    // "version" is the enum's numeric value, so renumbering KWLightroomMethod would change the
    // file format.
    nlohmann::json request = {{"version", static_cast<int>(method)},
                              {"id", identifier},
                              {"store", store},
                              {"develop", develop},
                              {"photos", photos}};
    if (method == KWLightroomMethod::folder) request["folder"] = KWResolvedLinks(folder);
    return request;
}

std::optional<std::string> KWPendingLightroomRequest() {
    std::optional<std::string> best;
    struct timespec bestTime {};
    for_each_request([&](const std::string& id, const std::string& path, const nlohmann::json&) {
        // Any other state, or no result at all, leaves the request pending.
        if (KWLightroomResultState(id) == "complete") return;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return;
        const struct timespec when = info.st_mtim;
        // Newest by modification time down to the nanosecond; on a tie the first one visited
        // stays.
        if (!best || when.tv_sec > bestTime.tv_sec ||
            (when.tv_sec == bestTime.tv_sec && when.tv_nsec > bestTime.tv_nsec)) {
            best = id;
            bestTime = when;
        }
    });
    return best;
}

bool KWLightroomRequestsReferenceCopy(const std::string& path) {
    const std::string p = KWResolvedLinks(path);
    if (p.empty()) return false;
    const nlohmann::json identity = KWLightroomFileIdentity(p);
    bool referenced = false;
    bool linkedHere = false;
    for_each_request([&](const std::string& id, const std::string&, const nlohmann::json& request) {
        // The visitor cannot stop the iteration, so once the answer is certain the remaining
        // requests are skipped here.
        if (linkedHere) return;
        const auto photos = request.find("photos");
        if (photos == request.end() || !photos->is_array()) return;
        const nlohmann::json result = KWReadTransfer(KWLightroomResultURL(id));
        const nlohmann::json* files = nullptr;
        if (result.is_object())
            if (auto it = result.find("files"); it != result.end() && it->is_array()) files = &*it;
        for (const nlohmann::json& photo : *photos) {
            if (!photo.is_object()) continue;
            const auto copy = photo.find("copy");
            if (copy == photo.end() || !copy->is_boolean() || !copy->get<bool>()) continue;
            const auto entryPath = photo.find("path");
            if (entryPath == photo.end() || !entryPath->is_string() || entryPath->get<std::string>() != p) continue;
            const auto entryIdentity = photo.find("identity");
            // A different file now at the same path does not match. If the file has no identity,
            // no entry matches and the answer is false.
            if (identity.is_null() || entryIdentity == photo.end() || *entryIdentity != identity) continue;
            // With no list of files in the result, the outcome for this copy is unknown, so it
            // counts as referenced.
            if (files == nullptr) {
                referenced = true;
                continue;
            }
            bool linkedElsewhere = false;
            for (const nlohmann::json& file : *files) {
                if (!file.is_object()) continue;
                const auto filePath = file.find("path");
                const auto linked = file.find("linked");
                if (filePath == file.end() || !filePath->is_string() || filePath->get<std::string>() != p) continue;
                if (linked == file.end() || !linked->is_string()) continue;
                if (linked->get<std::string>() == p) {
                    linkedHere = true;
                    return;
                }
                linkedElsewhere = true;
            }
            // A copy linked only at another path is released by this request, but another request
            // can still hold it. A missing entry or "linked" value counts as referenced.
            if (!linkedElsewhere) referenced = true;
        }
    });
    return linkedHere || referenced;
}
