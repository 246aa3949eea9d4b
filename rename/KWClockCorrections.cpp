/*
 * Keeps a clock correction in seconds for each camera and applies it to capture records, alongside
 * times set by hand for single photos. Base camera identities are recorded first. assignCameras()
 * then relabels the records by group or folder, and the resulting keys index the offsets, typed
 * inputs and match pairs. Hand-set times are stored as UTC and turned back into wall times by
 * applyManualTimes(), which must run again whenever offsets or zones change. The free functions
 * format and parse corrections, turn drags into offsets and order photos for a lane.
 */
#include "rename/KWClockCorrections.h"

#include "rename/KWTimeAxis.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <regex>

namespace {

// Corrections are shown with this sign, and KWParseClockCorrection() turns it back into "-", so
// shown text can be typed in again.
constexpr char kMinusSign[] = "\xE2\x88\x92";  // U+2212

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, because find() would then match at every position.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// Shows milliseconds only when the value is not a whole number of seconds: -3723.5 gives
// "-01:02:03.500" and 3723 gives "+01:02:03".
std::string KWOffsetText(double seconds) {
    const char* sign = seconds < 0 ? "-" : "+";
    const double a = std::fabs(seconds);
    // The small tolerance lets a value just under a whole second, such as 59.99999999, count as 60
    // and carry into the minutes.
    const auto n = static_cast<long long>(std::floor(a + 1e-7));
    char secondsText[32];
    if (std::fabs(a - std::round(a)) > 1e-7) {
        std::snprintf(secondsText, sizeof secondsText, "%06.3f", std::fmod(a, 60.0));
    } else {
        std::snprintf(secondsText, sizeof secondsText, "%02lld", n % 60);
    }
    char text[96];
    std::snprintf(text, sizeof text, "%s%02lld:%02lld:%s", sign, n / 3600, (n / 60) % 60, secondsText);
    return text;
}

std::string KWCorrectionFieldText(double seconds) {
    // Rounding to whole milliseconds before splitting lets carries reach every field: 59.9996
    // becomes 60000 ms and reads "+00:01:00.000".
    const long long ms = std::llround(std::fabs(seconds) * 1000);
    // The sign is chosen after rounding, so -0.0004 reads as plus zero.
    const std::string sign = ms != 0 && seconds < 0 ? kMinusSign : "+";
    char text[96];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, (ms / 60000) % 60,
                  (ms / 1000) % 60, ms % 1000);
    return sign + text;
}

std::optional<double> KWParseClockCorrection(std::string_view typed) {
    // A match guarantees both colons and digits in every field, which the find() and stod() calls
    // below rely on. The sign and the fraction are optional, the hours are not.
    static const std::regex pattern(R"(^[+-]?[0-9]{1,6}:[0-5][0-9]:[0-5][0-9](\.[0-9]{1,6})?$)");
    const std::string text = replaceAll(std::string(typed), kMinusSign, "-");
    if (!std::regex_match(text, pattern)) return std::nullopt;
    const bool negative = text.front() == '-';
    const std::size_t begin = text.front() == '-' || text.front() == '+' ? 1 : 0;
    const std::size_t first = text.find(':', begin);
    const std::size_t second = text.find(':', first + 1);
    const double hours = std::stod(text.substr(begin, first - begin));
    const double minutes = std::stod(text.substr(first + 1, second - first - 1));
    const double secs = std::stod(text.substr(second + 1));
    const double total = hours * 3600 + minutes * 60 + secs;
    // Six digits of hours can exceed the limit, so the total is checked as well. "-01:02:03.5"
    // adds up to 3600 + 120 + 3.5 and returns -3723.5.
    if (!(total <= KWMaximumClockCorrection)) return std::nullopt;
    return negative ? -total : total;
}

// The key covers only the zone settings, for example "1:60:120". Camera offsets are not part of
// it, so changing one leaves the key the same.
std::string KWTimeSettingsKey(const KWRenameSettings& settings) {
    char text[80];
    std::snprintf(text, sizeof text, "%d:%" PRId64 ":%" PRId64, settings.useZones ? 1 : 0,
                  settings.assumedZone, settings.displayZone);
    return text;
}

// The distance is added to the axis position and converted back to a time, so the result follows
// the axis's own scale. If an anchor at 1000 lands on 1600 and the drag began with an offset of
// 30, the new offset is 630.
double KWDraggedClockOffset(const KWTimeAxis& axis, double anchorTime, double startOffset, double distance) {
    return axis.timeForPosition(axis.positionForTime(anchorTime) + distance) + startOffset - anchorTime;
}

// Picks the photo a correction is measured from: the grabbed one, else the selected one, else the
// centre one when neither index is valid or the pick is not visible. Returns -1 for an empty list.
std::int64_t KWCorrectionAnchor(std::int64_t count, std::int64_t grabbed, std::int64_t selected,
                                const std::function<bool(std::int64_t)>& visible,
                                std::int64_t centreIndex,
                                const std::function<bool(std::int64_t)>& isManual) {
    if (count <= 0) return -1;
    std::int64_t anchor = grabbed >= 0 && grabbed < count ? grabbed : -1;
    if (anchor < 0 && selected >= 0 && selected < count) anchor = selected;
    if (anchor < 0 || !visible(anchor)) anchor = std::clamp<std::int64_t>(centreIndex, 0, count - 1);
    // A hand-set time does not follow its camera's offset, so the nearest photo without one is
    // used, the earlier on a tie. With anchor 2 and photos 1 and 2 manual, it tries 1, then 3, and
    // returns 3. When all are manual the anchor stays.
    if (isManual(anchor)) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (anchor - i >= 0 && !isManual(anchor - i)) return anchor - i;
            if (anchor + i < count && !isManual(anchor + i)) return anchor + i;
        }
    }
    return anchor;
}

KWLaneFill KWFillLane(std::vector<KWCapture> photos, const KWRenameSettings& settings) {
    KWRenameSettings ownClock = settings;
    // Without offsets the times are those of each camera's own clock, so the lane's order and
    // times do not depend on the current corrections.
    ownClock.offsets.clear();
    struct Entry {
        std::optional<KWDate> time;
        std::size_t index;
    };
    std::vector<Entry> entries;
    entries.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) entries.push_back({KWCorrectedTime(photos[i], ownClock), i});
    // Timed photos come first, by time and then by name, and untimed ones follow by name. Indices
    // are sorted because the comparison still reads `photos`; the records are moved out only
    // afterwards.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.time && b.time && *a.time != *b.time) return *a.time < *b.time;
        if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
        return KWCaptureNameCompare(photos[a.index], photos[b.index]) < 0;
    });
    KWLaneFill fill;
    const double display = static_cast<double>(settings.displayZone) * 60;
    for (const Entry& entry : entries) {
        if (entry.time) {
            fill.records.push_back(std::move(photos[entry.index]));
            // `times` stays parallel to `records`. The display zone is in minutes, so 120 adds
            // 7200 seconds.
            fill.times.push_back(*entry.time + display);
        } else {
            fill.missing.push_back(std::move(photos[entry.index]));
        }
    }
    return fill;
}

double KWClockCorrections::offset(const std::string& camera) const {
    const auto found = offsets.find(camera);
    return found == offsets.end() ? 0 : found->second;
}

// Must see records before assignCameras() relabels them. Otherwise a folder suffix would be stored
// as part of the base identity and added again on the next pass.
void KWClockCorrections::recordBaseCameras(const std::vector<KWCapture>& records) {
    for (const KWCapture& record : records) {
        baseCameras[record.path] = {record.camera.empty() ? "unknown" : record.camera,
                                    record.cameraName.empty() ? "Unknown camera" : record.cameraName};
    }
}

// Relabels each record from its stored base identity, so repeated calls do not pile up suffixes,
// then rebuilds `cameras` in order of first appearance.
void KWClockCorrections::assignCameras(std::vector<KWCapture>& records) {
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (KWCapture& record : records) {
        std::pair<std::string, std::string> base;
        if (const auto found = baseCameras.find(record.path); found != baseCameras.end()) {
            base = found->second;
        } else {
            base = {record.camera.empty() ? "unknown" : record.camera,
                    record.cameraName.empty() ? "Unknown camera" : record.cameraName};
        }
        // A group chosen by hand wins over the folder split. The "manual:" prefix keeps its key
        // apart from a camera key with the same text.
        if (const auto group = manualGroups.find(record.path); group != manualGroups.end()) {
            base = {"manual:" + group->second, group->second};
        } else if (splitByFolder && record.serial.empty()) {
            // Only records without a serial are split, since a serial already identifies the
            // camera body. The key takes the whole folder and the name only its last part, so
            // "/a/day" and "/b/day" stay separate cameras though both show "day".
            const std::string folder = folderOf(record.path);
            base.first += "|" + folder;
            base.second += " \xC2\xB7 " + lastComponent(folder);
        }
        record.camera = base.first;
        record.cameraName = base.second;
        if (seen.insert(base.first).second) order.push_back(base.first);
    }
    cameras = std::move(order);
    // The reference camera may have vanished through regrouping; the first camera then takes its
    // place, or an empty string when there are no records.
    if (std::find(cameras.begin(), cameras.end(), referenceCamera) == cameras.end()) {
        referenceCamera = cameras.empty() ? std::string() : cameras.front();
    }
}

// Companions get the same group as their photo. Records change only at the next assignCameras(). A
// blank name or an empty path is refused and changes nothing.
bool KWClockCorrections::assignGroup(const KWCapture& photo, std::string_view typed) {
    const std::string name = trimmed(typed);
    if (name.empty() || photo.path.empty()) return false;
    manualGroups[photo.path] = name;
    for (const std::string& companion : photo.companions) manualGroups[companion] = name;
    return true;
}

KWTypedCorrection KWClockCorrections::typeCorrection(const std::string& camera, std::string_view text) {
    const std::optional<double> seconds = KWParseClockCorrection(text);
    if (!seconds) {
        // The rejected text is kept with its camera, and the offset in force stays as it was.
        invalidCorrections.insert(camera);
        correctionInputs[camera] = std::string(text);
        return KWTypedCorrection::invalid;
    }
    invalidCorrections.erase(camera);
    correctionInputs.erase(camera);
    offsets[camera] = *seconds;
    return KWTypedCorrection::valid;
}

bool KWClockCorrections::setOffset(const std::string& camera, double seconds) {
    // The finite check is needed because a NaN would pass the comparison with the limit. A refused
    // value leaves everything unchanged.
    if (!std::isfinite(seconds) || std::fabs(seconds) > KWMaximumClockCorrection) return false;
    offsets[camera] = seconds;
    invalidCorrections.erase(camera);
    correctionInputs.erase(camera);
    return true;
}

bool KWClockCorrections::match(const std::string& target, double referenceTime, double targetTime,
                               const std::string& referencePath, const std::string& targetPath) {
    // `targetTime` already includes the target's current offset, so that offset is added back.
    // With reference 1000, target 940 and offset 30, the camera's own clock says 910 and the new
    // offset is 90.
    const double value = referenceTime + offset(target) - targetTime;
    if (!std::isfinite(value) || std::fabs(value) > KWMaximumClockCorrection) return false;
    offsets[target] = value;
    lastTargetCamera = target;
    matchPairs[target] = {referencePath, targetPath};
    return true;
}

void KWClockCorrections::reset(const std::string& camera) {
    offsets[camera] = 0;
    invalidCorrections.erase(camera);
    correctionInputs.erase(camera);
    matchPairs.erase(camera);
}

bool KWClockCorrections::isManual(const KWCapture& record) const {
    return manualTimes.count(record.path) != 0;
}

// Stores the chosen moment as UTC, independent of later zone or offset changes, and drops typed
// corrections still pending for every camera.
void KWClockCorrections::assignManualTime(KWCapture& record, KWDate displayed, std::int64_t displayZone) {
    correctionInputs.clear();
    invalidCorrections.clear();
    KWManualTime entry;
    // On a second assignment the record already carries the manual label, so the original time and
    // text come from the earlier entry. clearManualTime() can then still restore them.
    if (const auto earlier = manualTimes.find(record.path); earlier != manualTimes.end()) {
        entry.wall = earlier->second.wall;
        entry.text = earlier->second.text;
    } else {
        entry.wall = record.wallTime;
        entry.text = record.originalTime;
    }
    entry.utc = displayed - static_cast<double>(displayZone) * 60;
    manualTimes[record.path] = entry;
    // With no wall time, the next applyManualTimes() is sure to fill it in and to report the
    // camera as changed.
    record.wallTime.reset();
    record.originalTime = "Manual \xC2\xB7 " + KWCaptureFormatter("yyyy-MM-dd HH:mm:ss.SSS").stringFromDate(displayed);
}

// Returns the cameras whose records got a different wall time. Camera keys must already be
// assigned, because the offset is looked up by them.
std::set<std::string> KWClockCorrections::applyManualTimes(std::vector<KWCapture>& records,
                                                           const KWRenameSettings& settings) const {
    std::set<std::string> changed;
    if (manualTimes.empty()) return changed;
    for (KWCapture& record : records) {
        const auto entry = manualTimes.find(record.path);
        if (entry == manualTimes.end()) continue;
        const std::int64_t zone = settings.useZones && record.zone ? *record.zone : settings.assumedZone;
        const auto cameraOffset = settings.offsets.find(record.camera);
        // Works the correction backwards, so that adding the offset and removing the zone gives
        // the stored UTC again. UTC 10000 with zone 60 and offset 90 gives 10000 + 3600 - 90 =
        // 13510.
        const double wall = entry->second.utc + static_cast<double>(zone) * 60 -
                            (cameraOffset == settings.offsets.end() ? 0 : cameraOffset->second);
        if (!record.wallTime || std::fabs(*record.wallTime - wall) >= 1e-7) {
            record.wallTime = wall;
            changed.insert(record.camera);
        }
    }
    return changed;
}

bool KWClockCorrections::clearManualTime(KWCapture& record) {
    const auto entry = manualTimes.find(record.path);
    if (entry == manualTimes.end()) return false;
    // The restored wall time may be empty, when the photo had none before it was set by hand.
    record.wallTime = entry->second.wall;
    record.originalTime = entry->second.text;
    manualTimes.erase(entry);
    return true;
}

// Prefers the name on the camera's first record with a wall time, then on its first record without
// one, and uses `fallback` only when no record belongs to the camera.
std::string KWCameraDisplayName(const std::vector<KWCapture>& records, const std::string& camera,
                                const std::string& fallback) {
    const KWCapture* untimed = nullptr;
    for (const KWCapture& record : records) {
        if (record.camera != camera) continue;
        if (record.wallTime) return record.cameraName;
        if (!untimed) untimed = &record;
    }
    return untimed ? untimed->cameraName : fallback;
}
