#pragma once

// The copy history: copy records {"target", "source", "aliases", "destination", "stamp"},
// oldest first, kept in the user default "copiedFiles", and the copy folder remembered per
// source folder in "copyDestinationsByFolder". Plain functions over values, any thread.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}

/// The copy history from the user default "copiedFiles": every element that is a
/// dictionary whose "target", "source" and "destination" are strings and whose "stamp" is
/// a dictionary, in the stored order; anything else (or a value that is not an array)
/// is skipped.
std::vector<nlohmann::json> KWReadCopyHistory(const nlohmann::json& copiedFiles);

/// At most this many source folders keep a remembered copy folder.
inline constexpr std::size_t KWRememberedDestinationLimit = 250;

/// The record's "stamp" equals the current stamp of its "target" as a whole.
bool KWCopyRecordIntact(const nlohmann::json& record);

/// The record belongs to `photo` (one of its sources) and was made for `destination`.
bool KWCopyRecordMatches(const nlohmann::json& record, const std::string& photo, const std::string& destination);

/// Whether `photo` has an intact record for `destination`: the newest record that matches
/// and is intact decides; matching records with a stale stamp are passed over.
bool KWHasValidCopy(const std::vector<nlohmann::json>& records, const std::string& photo,
                    const std::string& destination);

/// Every source of the intact records made for `destination` (reads the file system).
std::set<std::string> KWValidCopiedSources(const std::vector<nlohmann::json>& records,
                                           const std::string& destination);

/// Appends `record` after removing every record with the same target, source and
/// destination, so the history holds one record per target.
void KWAddCopyRecord(std::vector<nlohmann::json>& records, nlohmann::json record);

/// The index of the newest record of `photo` made for `destination` (stamps are not
/// consulted), or none.
std::optional<std::size_t> KWNewestCopyRecord(const std::vector<nlohmann::json>& records, const std::string& photo,
                                              const std::string& destination);

/// The records with renamed paths: "source" and the sources as aliases mapped; a mapped
/// target takes its new stamp only while it is the same file (identity rule), else keeps
/// the old stamp (which then no longer matches).
std::vector<nlohmann::json> KWRemapCopyRecords(const std::vector<nlohmann::json>& records,
                                               const std::map<std::string, std::string>& mapping);

/// The records after folders were renamed: each record's copy folder ("destination")
/// follows `remapFolder`; the file paths follow KWRemapCopyRecords.
std::vector<nlohmann::json> KWRemapCopyRecordFolders(const std::vector<nlohmann::json>& records,
                                                     const std::function<std::string(const std::string&)>& remapFolder);

/// Stores `destination` for the source folder `folder` (resolved) in
/// "copyDestinationsByFolder", dropping the smallest keys beyond the limit but never the
/// entry just written. Nothing for an empty folder or destination.
void KWRememberCopyDestination(kw::Defaults& defaults, const std::string& destination, const std::string& folder);

/// The copy folder remembered for `folder` when it is a non-empty string naming an
/// existing folder that does not resolve to `folder` itself.
std::optional<std::string> KWRememberedCopyDestination(const kw::Defaults& defaults, const std::string& folder);
