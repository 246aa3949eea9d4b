/*
 * Builds the text rows about a photo file: name, type, size on disk, pixel dimensions and colour
 * profile. KWFileDetails() sets every one of these keys whatever the properties hold, because
 * numbers that are missing or unusable lead to a fallback text such as "Resolution unknown".
 * KWFormatFileBytes() and KWInfoProfile() write two of the rows and can also be called alone.
 */
#include "viewer/KWFileDetails.h"

#include "viewer/KWNumberFormat.h"
#include "viewer/KWPropertyValues.h"

#include "core/kw.h"
#include "core/photo_rules.h"

#include <QString>

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using nlohmann::json;

using kw_properties::member;

// Negative and missing values become 0, so callers need one test for "unusable" and a negative
// number cannot wrap to a huge unsigned one.
std::uint64_t unsigned_of(const json* value) {
    const std::int64_t v = kw_properties::integer(value).value_or(0);
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

bool is_number(const json* value) { return kw_properties::number(value).has_value(); }

// "%@" of a number: integers as integers, other values with up to 17 significant digits.
std::string number_text(const json& value) {
    // Expects a value that passed is_number(), since get<double>() throws on a string.
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number_integer()) return value.dump();
    const double v = value.get<double>();
    // A whole double such as 16.0 is written "16"; the bound keeps the cast inside the range of
    // long long.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    return kw_number_format::general(v);
}

std::string upper_extension(const std::string& name) {
    const auto extension = photo_rules::extension_of_name(name);
    if (!extension) return {};
    // Qt changes case by Unicode rules, so letters beyond ASCII are raised too.
    return QString::fromStdString(std::string(*extension)).toUpper().toStdString();
}

}  // namespace

std::string KWFormatFileBytes(std::uint64_t bytes) {
    // The cap equals about 9.22 EB, so the loop returns at the sixth unit at the latest.
    const std::uint64_t count =
        std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
    if (count < 1000) return std::to_string(count) + (count == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int decimals[] = {0, 1, 2, 2, 2, 2};
    double scaled = static_cast<double>(count);
    for (int unit = 0; unit < 6; ++unit) {
        scaled /= 1000.0;
        // 1,234,567 bytes is 1.234567 MB and becomes "1.2 MB". 999,600 bytes is 999.6 KB, which
        // rounds to "1000", so the loop moves on and writes "1 MB".
        std::string text = kw_number_format::fixed(scaled, decimals[unit]);
        // A value that rounds up to 1000 of a unit is written in the next one.
        double rounded = 0;
        std::from_chars(text.data(), text.data() + text.size(), rounded);
        if (unit < 5 && rounded >= 1000.0) continue;
        // Zeros are stripped only behind a decimal point; otherwise "500" KB would shrink to "5".
        if (text.find('.') != std::string::npos) {
            while (text.back() == '0') text.pop_back();
            if (text.back() == '.') text.pop_back();
        }
        return text + " " + units[unit];
    }
    return {};
}

std::string KWInfoProfile(const json& properties) {
    if (auto name = kw_properties::nonempty_string(properties, "ProfileName")) return *name;
    const json* exif = member(properties, "{Exif}");
    const json* space = exif ? member(*exif, "ColorSpace") : nullptr;
    // A profile name has already won by now; a colour space other than 1 or 2 falls through to
    // "Not specified".
    if (is_number(space)) {
        const std::uint64_t value = unsigned_of(space);
        if (value == 1) return "sRGB";
        if (value == 2) return "Adobe RGB (1998)";
    }
    return "Not specified";
}

KWDetails KWFileDetails(const std::string& path, const json& properties) {
    KWDetails details;
    const auto name = photo_rules::file_name(path);
    details["filename"] = name ? std::string(*name) : std::string();
    const bool raw = kw_is_raw(path.c_str());

    const std::string extension = upper_extension(details["filename"]);
    // The type row reads "NEF (RAW)" for a RAW, "JPG · 8 bit" when a depth is known, and just the
    // extension otherwise.
    const json* depth = member(properties, "Depth");
    if (raw)
        details["filetype"] = extension + " (RAW)";
    else if (is_number(depth))
        details["filetype"] = extension + " \u00B7 " + number_text(*depth) + " bit";
    else
        details["filetype"] = extension;

    // The size of the photo itself, following a symbolic link to it.
    struct stat info {};
    details["filesize"] = ::stat(path.c_str(), &info) == 0
                              ? KWFormatFileBytes(static_cast<std::uint64_t>(info.st_size))
                              : "Unknown";

    std::uint64_t width = unsigned_of(member(properties, "PixelWidth"));
    std::uint64_t height = unsigned_of(member(properties, "PixelHeight"));
    const std::uint64_t orientation = unsigned_of(member(properties, "Orientation"));
    // Orientations 5 to 8 turn the picture a quarter, so 6000 x 4000 with orientation 6 is shown
    // as "4000 × 6000 · 24.0 MP".
    if (orientation >= 5 && orientation <= 8) std::swap(width, height);
    if (width == 0 || height == 0)
        details["dimensions"] = "Resolution unknown";
    else
        details["dimensions"] = std::to_string(width) + " \u00D7 " + std::to_string(height) +
                                " \u00B7 " +
                                kw_number_format::fixed(double(width) * double(height) / 1e6, 1) +
                                " MP";

    // A plain marker for RAW files; the decoder overwrites it with the profile of the picture it
    // produced.
    details["profile"] = raw ? std::string("RAW") : KWInfoProfile(properties);
    return details;
}
