#pragma once

// Memory-card import: copies every photo of a card (or any folder) and its XMP/ACR
// sidecars into a session's "Originals" folder, shot by shot, never overwriting, skipping
// shots an earlier import already brought in (also under capture-time names), and
// stoppable between shots. Repeating an import after a stop or a failure finishes it.

#include "core/path_order.h"

#include "platform/foundation/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cards {

/// The progress of one run and its cancel token: 0 to 100 while the run goes on,
/// kStopRequested once a stop was asked for. Reset to 0 when a run starts and otherwise only
/// raised (raise_progress), so a stop request is never overwritten. Each run the
/// application starts has its own.
using Progress = std::atomic<std::uint64_t>;

/// The progress of the runs of the flat C interface (kw_import_card, kw_card_progress),
/// shared by every such run of the process.
extern Progress PROGRESS;

/// The progress value that asks the running import to stop at its next check.
inline constexpr std::uint64_t kStopRequested = 101;

/// Raises `progress` to `value` unless it already holds more (an atomic maximum).
void raise_progress(Progress& progress, std::uint64_t value);
/// raise_progress of PROGRESS.
inline void raise_progress(std::uint64_t value) { raise_progress(PROGRESS, value); }

/// True once a stop was requested for the run of `progress`.
inline bool stop_requested(const Progress& progress) {
    return progress.load(std::memory_order_acquire) >= kStopRequested;
}
inline bool stop_requested() { return stop_requested(PROGRESS); }

/// Shot groups of a card: the key (a card path without its last extension, and without the
/// photo extension of a sidecar) -> the group's files in the order found. Ordered by key,
/// component by component.
using Groups = std::map<std::string, std::vector<std::string>, path_order::Less>;

/// Walks `folder` recursively into `groups`: supported photos by their path without
/// extension, XMP/ACR sidecars by their sidecar key, hidden files included; hidden folders,
/// symbolic links, special files and other files are left out. Fails with the stop text
/// when a stop is requested, and with the system's error for a folder, entry or attribute
/// that cannot be read.
kw::Status collect(const std::string& folder, Groups& groups, const Progress& progress);
inline kw::Status collect(const std::string& folder, Groups& groups) { return collect(folder, groups, PROGRESS); }

/// The capture part of an import name: a stamp whose decimal digits are yyyyMMddHHmmssSSS
/// becomes "yyyyMMdd_HHmmss_SSS"; nothing for a stamp <= 0.
std::optional<std::string> capture_part(std::int64_t stamp);

/// The capture-time reader: a card photo's path -> its capture stamp (yyyyMMddHHmmssSSS as
/// one decimal number), or <= 0 when it has none.
using CaptureFunction = std::function<std::int64_t(const std::string& path)>;

/// How one run ended: the report text, and whether the run ended early (failure or stop).
struct Report {
    std::string text;
    bool incomplete = false;
};

/// One import of `card_root` into `destination`/Originals. With `rename_by_capture`, names
/// are "<capture part>_<shot name>" (or "NO_DATE_<shot name>"), `capture` being asked for
/// the shot's photos in order (a null function counts as no capture time). Copies are
/// staged, verified, flushed and published exclusively; each copied photo is recorded in
/// the links log as "Copy". Resets `progress` to 0 when it starts and stops between shots once
/// a stop is requested on it. Blocks the calling thread for the whole run.
Report import(const std::string& card_root, const std::string& destination, bool rename_by_capture,
              const CaptureFunction& capture, Progress& progress);
/// import() on PROGRESS.
inline Report import(const std::string& card_root, const std::string& destination, bool rename_by_capture,
                     const CaptureFunction& capture) {
    return import(card_root, destination, rename_by_capture, capture, PROGRESS);
}

}  // namespace cards
