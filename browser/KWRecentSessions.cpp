/*
 * Keeps the list of recent sessions in the defaults and carries it, together with the collections,
 * through renames and moves. Both KWRememberSession and KWRemapLibrary read the cleaned rows
 * through KWLibraryRows, build a new list and write it whole with KWStoreSessions.
 */
#include "browser/KWRecentSessions.h"

#include "browser/sidebar/KWFolderNode.h"
#include "browser/KWPhotoCollections.h"
#include "platform/foundation/defaults.h"

#include <algorithm>
#include <set>

nlohmann::json KWRecentSession::toJSON() const {
    return {{"folder", folder}, {"photo", photo}, {"filter", filter}};
}

std::vector<KWRecentSession> KWLibraryRows(const kw::Defaults& defaults) {
    std::vector<KWRecentSession> sessions;
    const auto stored = defaults.arrayForKey(KWRecentSessionsKey);
    if (!stored) return sessions;
    std::set<std::string> folders;
    for (const auto& entry : *stored) {
        // Counts the sessions kept, not the entries looked at, so malformed entries do not use up
        // places.
        if (sessions.size() >= KWRecentSessionLimit) break;
        if (!entry.is_object()) continue;
        const auto folder = entry.find("folder");
        if (folder == entry.end() || !folder->is_string()) continue;
        KWRecentSession session;
        session.folder = folder->get<std::string>();
        if (session.folder.empty() || session.folder.front() != '/' || !folders.insert(session.folder).second)
            continue;
        const auto photo = entry.find("photo");
        if (photo != entry.end() && photo->is_string()) session.photo = photo->get<std::string>();
        const auto filter = entry.find("filter");
        if (filter != entry.end() && filter->is_object()) session.filter = *filter;
        sessions.push_back(std::move(session));
    }
    return sessions;
}

void KWStoreSessions(kw::Defaults& defaults, const std::vector<KWRecentSession>& sessions) {
    nlohmann::json rows = nlohmann::json::array();
    for (const KWRecentSession& session : sessions) rows.push_back(session.toJSON());
    defaults.setObject(KWRecentSessionsKey, std::move(rows));
}

void KWRememberSession(kw::Defaults& defaults, const std::string& folder, const std::optional<std::string>& photo,
                       const std::optional<nlohmann::json>& filter) {
    if (folder.empty()) return;
    const std::vector<KWRecentSession> stored = KWLibraryRows(defaults);
    KWRecentSession entry{folder, photo.value_or(std::string()), nlohmann::json::object()};
    // An object replaces the filter, no filter at all takes over the stored one, and a value of
    // another type leaves the empty object.
    if (filter && filter->is_object()) {
        entry.filter = *filter;
    } else if (!filter) {
        const auto same = std::find_if(stored.begin(), stored.end(),
                                       [&](const KWRecentSession& session) { return session.folder == folder; });
        if (same != stored.end()) entry.filter = same->filter;
    }
    if (!stored.empty() && stored.front() == entry) return;
    // The new entry leads and the folder's old one is skipped: A, B, C becomes B, A, C when B is
    // remembered. With 24 other folders stored, the last one falls off.
    std::vector<KWRecentSession> next{entry};
    for (const KWRecentSession& session : stored) {
        if (next.size() >= KWRecentSessionLimit) break;
        if (session.folder != folder) next.push_back(session);
    }
    KWStoreSessions(defaults, next);
}

void KWRemapLibrary(kw::Defaults& defaults, const std::map<std::string, std::string>& mapping) {
    const auto mapped = [&](const std::string& path) {
        // Matches whole paths only: an entry for /a does not change a link to /a/x.jpg, which
        // needs its own.
        const auto found = mapping.find(path);
        return found == mapping.end() ? path : found->second;
    };
    if (!defaults.objectForKey(KWCollectionsKey).is_null()) {
        KWCollectionMap collections = KWCollections(defaults);
        for (auto& [name, links] : collections) {
            std::vector<std::string> next;
            for (const std::string& link : links) {
                std::string path = mapped(link);
                // Two links can map to one path; the first position is kept. Links /a and /b with
                // /a renamed to /b leave one /b.
                if (std::find(next.begin(), next.end(), path) == next.end()) next.push_back(std::move(path));
            }
            links = std::move(next);
        }
        KWStoreCollections(defaults, collections);
    }
    std::vector<KWRecentSession> sessions = KWLibraryRows(defaults);
    for (KWRecentSession& session : sessions) {
        // The folder is mapped first because the photo is checked against the new one. With /p
        // moved to /q, a photo now at /q/1.jpg stays, while one now at /r/1.jpg becomes "". A
        // photo without a mapping is left as it is.
        session.folder = mapped(session.folder);
        const auto photo = mapping.find(session.photo);
        if (photo != mapping.end())
            session.photo = KWDeletingLastPathComponent(photo->second) == session.folder ? photo->second : std::string();
    }
    KWStoreSessions(defaults, sessions);
}
