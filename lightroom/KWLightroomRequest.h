#pragma once

// Import requests for Lightroom Classic: the photo entries, the choice of import method,
// the request object, finding the newest unfinished request again, and whether a request
// still refers to a tracked copy. Main thread only.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/// One photo to send: the file to import (links not yet resolved) and its marks-store entry.
struct KWLightroomItem {
    std::string file;
    nlohmann::json marks = nlohmann::json::object();
};

/// The "photos" of a request: for each item in order, skipping an empty file and a file
/// already taken (after links are resolved), the marks entry with "picked" as a boolean,
/// "path", "identity" when the file has one, and "copy": true for tracked copies.
nlohmann::json KWLightroomPhotoEntries(const std::vector<KWLightroomItem>& items, bool copies);

/// How a request lets Lightroom import: the values are the request's "version".
enum class KWLightroomMethod { plain = 1, folder = 2, direct = 3 };

/// What the sending decides before it writes: a method now, or the method alert first.
struct KWLightroomMethodDecision {
    bool ask = false;  ///< Show the method alert (direct or plain by the answer).
    KWLightroomMethod method = KWLightroomMethod::plain;
    std::string folder;  ///< With KWLightroomMethod::folder: the folder imported.
};

/// The selection rule: a whole folder asks for folder mode; six or more photos that are
/// exactly the browser's unfiltered folder (not copies) take folder mode with the browser's
/// folder; six or more otherwise ask; fewer go plain.
KWLightroomMethodDecision KWChooseLightroomMethod(std::size_t entryCount, const std::vector<std::string>& paths,
                                                  const std::string& folder, bool copies, bool wholeFolder,
                                                  const std::string& browserFolder,
                                                  const std::vector<std::string>& browserUnfiltered);

/// The request object (the folder's links resolved; "folder" only in folder mode).
nlohmann::json KWLightroomRequestObject(KWLightroomMethod method, const std::string& identifier,
                                        const std::string& store, bool develop, const nlohmann::json& photos,
                                        const std::string& folder);

/// A path with its symbolic links resolved as far as it exists.
std::string KWResolvedLinks(const std::string& path);

/// The id of the newest request in "Transfers" (latest modification, strictly later wins)
/// whose "id" is a UUID and whose result is not "complete"; nullopt when none.
std::optional<std::string> KWPendingLightroomRequest();

/// Whether a request sent to Lightroom still refers to the tracked copy at `path`: a copy
/// entry for the path with the file's current identity, unless the result says Lightroom's
/// catalog entry for it links elsewhere.
bool KWLightroomRequestsReferenceCopy(const std::string& path);
