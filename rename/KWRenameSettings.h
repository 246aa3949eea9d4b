#pragma once

#include "rename/KWCapture.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

/// How the planner names the photos.
enum class KWRenameSeries : std::int64_t {
    /// Prefix + counter, prefix + date and time (+ counter), or the date and time alone
    /// (the panel's "Text + number", "Date + time" and "Text + date + time").
    counter = 0,
    /// Names from the core's numbered-sequence planner in insert mode: new photos slot into
    /// the folder's numbered series ("Insert by Capture Time").
    insert = 1,
    /// Names from the core's numbered-sequence planner in renumber mode ("Renumber
    /// undelivered set").
    renumber = 2,
    /// Exactly one photo (with its companions) gets the prefix as its name, every file
    /// keeping its own extension ("Single photo · keep extensions").
    single = 3,
};

/// What one planning request asks for. A plain value: the panel edits its own copy and
/// every planning request copies it, so a running plan never sees later edits.
struct KWRenameSettings {
    KWRenameSeries series = KWRenameSeries::counter;
    /// Order by corrected capture time; false orders by file name.
    bool byTime = true;
    /// Put the corrected capture date and time into each name (counter series).
    bool dateNames = false;
    /// With dateNames: prefix + date and time only, without a counter.
    bool omitCounter = false;
    /// Rename each photo's companions (RAW/JPEG/XMP/ACR of the same shot) with it.
    bool companions = true;
    /// Leave out photos without a capture time when ordering by time or naming by date.
    bool skipMissing = false;
    /// Use each capture's recorded zone when it has one.
    bool useZones = true;
    /// First counter number asked for.
    std::uint64_t start = 1;
    /// Minimum counter width.
    std::uint64_t digits = 4;
    /// Minutes east of UTC for captures without a zone (for all when useZones is off).
    std::int64_t assumedZone = 0;
    /// Minutes east of UTC in which dates are written into names and shown.
    std::int64_t displayZone = 0;
    /// Text before the counter or date; the sample name for the numbered-sequence series
    /// (a numbered stem, empty, or "=" + the anchor's number); the new name for `single`.
    std::string prefix = "Photo_";
    /// Clock correction in seconds per camera key (KWCapture::camera); missing means 0.
    std::map<std::string, double> offsets;
};

/// A suggested clock correction. Part of the model; nothing creates or reads one yet.
struct KWOffsetSuggestion {
    double offset = 0;  // seconds
    bool supported = false;
    std::string reason;
};

/// The true UTC moment of a capture: wall time + the camera's offset - zone x 60 s, where
/// the zone is the capture's own when `useZones` is set and it has one, else
/// `assumedZone`. Nothing without a wall time.
std::optional<KWDate> KWCorrectedTime(const KWCapture& capture, const KWRenameSettings& settings);

/// The file-manager order of the captures' file names (KWLocalizedStandardCompare), equal
/// names broken by the full paths compared bytewise. Negative, 0 or positive.
int KWCaptureNameCompare(const KWCapture& a, const KWCapture& b);

/// The message, a line feed and the path; the message alone when the path is empty. Every
/// path-specific error of the planner and the rename store is made with it.
std::string KWRenameError(std::string_view message, std::string_view path);
