/*
 * Turns camera wall times into UTC, gives captures a repeatable order and joins error messages to
 * paths.
 */
#include "rename/KWRenameSettings.h"

#include "rename/KWLocalizedCompare.h"

#include "core/photo_rules.h"

std::optional<KWDate> KWCorrectedTime(const KWCapture& capture, const KWRenameSettings& settings) {
    if (!capture.wallTime) return std::nullopt;
    // This tests for presence, so a recorded zone of 0 still wins over assumedZone.
    const std::int64_t zone = settings.useZones && capture.zone ? *capture.zone : settings.assumedZone;
    const auto offset = settings.offsets.find(capture.camera);
    const double seconds = offset == settings.offsets.end() ? 0.0 : offset->second;
    // With zone 120 and a 30-second offset, a wall time of 12:00:00 becomes 10:00:30 UTC.
    return *capture.wallTime + seconds - static_cast<double>(zone) * 60.0;
}

int KWCaptureNameCompare(const KWCapture& a, const KWCapture& b) {
    const std::string_view left = photo_rules::file_name(a.path).value_or(std::string_view());
    const std::string_view right = photo_rules::file_name(b.path).value_or(std::string_view());
    if (const int order = KWLocalizedStandardCompare(left, right); order != 0) return order;
    // Equal names in different folders still get a fixed order; only identical paths give 0.
    const int order = a.path.compare(b.path);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::string KWRenameError(std::string_view message, std::string_view path) {
    std::string text(message);
    if (!path.empty()) {
        text += '\n';
        text += path;
    }
    return text;
}
