#pragma once

#include <optional>
#include <string>

/// The outcome of one single-file transfer.
struct KWFileTransferResult {
    std::string source;                      // the path that was asked to be transferred
    std::optional<std::string> destination;  // the final path; none when nothing was published
    std::optional<std::string> error;        // a user-facing message; none on full success
    bool moved = false;                      // the file now exists only at `destination`
    bool unchanged = false;                  // a move found the file already in the folder
};

/// Copies (move false) or moves the regular file at `path` into `folder` under the first
/// free name of name, name_2, ... name_99999 (before the extension). Nothing is ever
/// replaced: every publication is an exclusive rename, and a name someone else takes
/// meanwhile is skipped. Across volumes the file is copied to
/// ".dorvik-transfer-<pid>-<UUID>.partial" in the folder first (stale ones of killed pastes
/// there are removed first, once per folder and process), published, and the source is removed only when it is still exactly
/// the file that was copied. Names are looked up in the two folders opened once at the start,
/// so a folder path swapped for a link meanwhile cannot redirect the transfer. Synchronous,
/// for a background queue; keeps no state and leaves no partial file behind.
KWFileTransferResult KWTransferFile(const std::string& path, const std::string& folder, bool move);

/// The candidate name for attempt `n` (1 is the name itself): stem + "_" + n, then the
/// extension. "IMG_0001.CR3", 2 gives "IMG_0001_2.CR3"; "notes", 2 gives "notes_2".
std::string KWTransferCandidateName(const std::string& name, unsigned long n);

/// The number of candidate names a transfer tries.
inline constexpr unsigned long KWTransferCandidateLimit = 99999;
