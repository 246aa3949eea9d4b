#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}

/// One remembered session: a folder, the photo last shown there ("" when none) and the
/// browser's filter then ({"pick", "stars", "copied"}, or an empty dictionary).
struct KWRecentSession {
    std::string folder;
    std::string photo;
    nlohmann::json filter = nlohmann::json::object();

    nlohmann::json toJSON() const;
    bool operator==(const KWRecentSession& other) const = default;
};

inline constexpr const char* KWRecentSessionsKey = "VSRecentSessionsV1";
inline constexpr std::size_t KWRecentSessionLimit = 24;

/// The stored sessions, newest first. Entries that are not dictionaries with an absolute
/// "folder" are skipped, a wrong "photo" reads as "" and a wrong "filter" as empty; only the
/// first session of a folder counts and at most 24 are read.
std::vector<KWRecentSession> KWLibraryRows(const kw::Defaults& defaults);
/// Puts the session first, one per folder, at most 24; with no filter the one stored for
/// the folder is kept. Nothing for an empty folder; nothing written when the first stored
/// session is already exactly this one.
void KWRememberSession(kw::Defaults& defaults, const std::string& folder, const std::optional<std::string>& photo,
                       const std::optional<nlohmann::json>& filter);
/// Writes the sessions back, newest first.
void KWStoreSessions(kw::Defaults& defaults, const std::vector<KWRecentSession>& sessions);
/// Rewrites collections and sessions after renames and moves (old → new absolute paths).
/// A session's photo follows only while it stays in the session's folder.
void KWRemapLibrary(kw::Defaults& defaults, const std::map<std::string, std::string>& mapping);
