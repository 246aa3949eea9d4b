#pragma once

#include "rename/KWCapture.h"
#include "rename/KWRenameSettings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class KWTimeAxis;

/// The largest clock correction in seconds (3,650 days) in either direction.
inline constexpr double KWMaximumClockCorrection = 315360000;

/// The short correction text of a camera row: "+HH:MM:SS", or "+HH:MM:SS.SSS" when the
/// value has a fraction; hours are not limited to 24. -3723.5 gives "-01:02:03.500".
std::string KWOffsetText(double seconds);

/// The correction field's text: "+HH:MM:SS.SSS" rounded to the millisecond (halves away
/// from zero), the sign a minus sign (U+2212) for a negative value that does not round to 0.
std::string KWCorrectionFieldText(double seconds);

/// The seconds a typed correction names: [+-]H:MM:SS[.ffffff] with one to six hour digits,
/// the minus sign U+2212 read as "-", at most KWMaximumClockCorrection in size. Nothing for
/// any other text.
std::optional<double> KWParseClockCorrection(std::string_view text);

/// "%d:%ld:%ld" of useZones, assumedZone and displayZone: a lane is refilled when the key it
/// was filled with differs.
std::string KWTimeSettingsKey(const KWRenameSettings& settings);

/// The new offset of a camera dragged by `distance` points on `axis`: the anchor photo
/// shown at `anchorTime` (its offset `startOffset` included) moves to the time `distance`
/// points away.
double KWDraggedClockOffset(const KWTimeAxis& axis, double anchorTime, double startOffset, double distance);

/// The photo a drag corrects the clock with: `grabbed`, else `selected` (each -1 for
/// none); when neither is usable (none, or `visible` says it lies outside the lane) the
/// first photo at or after the view's centre (`centreIndex`, clamped to count - 1). A photo
/// with a manual time is replaced by the nearest one without (looking left first at each
/// distance); when every photo has one, the first choice stays. -1 for an empty lane.
std::int64_t KWCorrectionAnchor(std::int64_t count, std::int64_t grabbed, std::int64_t selected,
                                const std::function<bool(std::int64_t)>& visible,
                                std::int64_t centreIndex,
                                const std::function<bool(std::int64_t)>& isManual);

/// One camera's photos as a lane shows them.
struct KWLaneFill {
    /// Photos with a capture time, in time order.
    std::vector<KWCapture> records;
    /// Their times on the display clock, without the camera's offset (seconds since 1970).
    std::vector<double> times;
    /// Photos without a capture time, in name order.
    std::vector<KWCapture> missing;
};

/// Sorts one camera's photos by their corrected times without offsets (equal times by
/// KWCaptureNameCompare, timed before untimed, untimed by name) and splits them into the
/// timed records, their display-clock times (+ displayZone x 60 s) and the missing ones.
KWLaneFill KWFillLane(std::vector<KWCapture> photos, const KWRenameSettings& settings);

/// A manual capture time given to one photo for this session only.
struct KWManualTime {
    /// The file's own wall time, kept to restore it.
    std::optional<KWDate> wall;
    /// The file's own capture-time display text.
    std::string text;
    /// The assigned true moment (seconds since 1970, UTC).
    double utc = 0;
};

/// What a typed correction did.
enum class KWTypedCorrection {
    /// The text is a correction: the camera's offset changed and its invalid state cleared.
    valid,
    /// The text is kept as typed and blocks planning; the previous offset stays.
    invalid,
};

/// The clock corrections of one rename session: camera identities and groups, per-camera
/// offsets typed, dragged, matched or reset, typed texts that are not corrections yet, and
/// manual capture times of single photos. They reach the planner as `settings.offsets` and
/// as changed wall times of the session's own records; files are never touched.
///
/// Threads: one thread (the panel's main thread).
class KWClockCorrections {
public:
    /// Path -> [camera key, camera name] as read from the file, before any grouping.
    std::map<std::string, std::pair<std::string, std::string>> baseCameras;
    /// Path -> camera name typed for a photo put into a named camera.
    std::map<std::string, std::string> manualGroups;
    /// Separate cameras without a serial number by folder.
    bool splitByFolder = false;
    /// Every camera key once, in the order of first appearance in the records.
    std::vector<std::string> cameras;
    /// The camera the others are aligned to.
    std::string referenceCamera;
    /// The camera whose correction the header shows and edits; empty for none.
    std::string activeCamera;
    /// The last camera other than the reference that was selected, grabbed or matched.
    std::string lastTargetCamera;
    /// Camera key -> seconds added to its wall-clock times; missing means 0.
    std::map<std::string, double> offsets;
    /// Camera key -> [reference photo path, target photo path] of its last explicit match.
    std::map<std::string, std::pair<std::string, std::string>> matchPairs;
    /// Path -> manual capture time.
    std::map<std::string, KWManualTime> manualTimes;
    /// Camera key -> typed text that is not a valid correction.
    std::map<std::string, std::string> correctionInputs;
    /// Cameras whose typed text is not a valid correction.
    std::set<std::string> invalidCorrections;

    /// While any typed correction is invalid no plan is made.
    bool invalidOffset() const { return !invalidCorrections.empty(); }
    /// The camera's offset, 0 when none.
    double offset(const std::string& camera) const;

    /// Remembers every record's camera as read from its file (baseCameras).
    void recordBaseCameras(const std::vector<KWCapture>& records);
    /// Gives every record its camera key and name from its base identity, its manual group
    /// and the folder split; rebuilds `cameras` and keeps the reference among them.
    void assignCameras(std::vector<KWCapture>& records);
    /// Puts the photo at `path` and its companions into the camera `name` (trimmed); false
    /// and nothing changed for an empty name.
    bool assignGroup(const KWCapture& photo, std::string_view name);

    /// A text typed for `camera`.
    KWTypedCorrection typeCorrection(const std::string& camera, std::string_view text);
    /// Sets a dragged or matched offset when it is finite and within the limit, clearing
    /// the camera's typed text; false and nothing changed otherwise.
    bool setOffset(const std::string& camera, double seconds);
    /// Aligns `target` so that its photo shown at `targetTime` coincides with the reference
    /// photo shown at `referenceTime` and remembers the pair; false and nothing changed when
    /// the result would be out of range.
    bool match(const std::string& target, double referenceTime, double targetTime,
               const std::string& referencePath, const std::string& targetPath);
    /// Offset 0, typed text, invalid state and match pair of `camera` gone.
    void reset(const std::string& camera);

    /// Whether the photo has a manual time.
    bool isManual(const KWCapture& record) const;
    /// Gives `record` the displayed time `displayed` (display-zone wall clock as GMT): its
    /// wall time goes (applyManualTimes sets it again) and its text reads "Manual · ...".
    /// The typed correction texts and their invalid state are cleared together, so the
    /// header never shows a stale offset that blocks planning with nothing left to fix.
    void assignManualTime(KWCapture& record, KWDate displayed, std::int64_t displayZone);
    /// Recomputes the wall time of every photo with a manual time so that its corrected
    /// time is the assigned moment whatever its camera's offset; answers the cameras whose
    /// photos changed (their lanes are refilled).
    std::set<std::string> applyManualTimes(std::vector<KWCapture>& records,
                                           const KWRenameSettings& settings) const;
    /// Gives the photo its own time and text back; false when it had no manual time.
    bool clearManualTime(KWCapture& record);

    /// The settings with these offsets.
    void applyOffsets(KWRenameSettings& settings) const { settings.offsets = offsets; }
};

/// The name a camera is shown with: its first timed record's, else its first untimed
/// record's, else `fallback`.
std::string KWCameraDisplayName(const std::vector<KWCapture>& records, const std::string& camera,
                                const std::string& fallback);
