#pragma once

#include "rename/KWCaptureFormatter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The unit separator that joins make, model and serial in a camera key.
inline constexpr char KWCameraKeySeparator = '\x1f';

/// Shown as the capture time of a photo whose file gives none.
inline constexpr char KWNoCaptureTimeText[] = "No EXIF capture time";

/// The image properties a capture record keeps: an immutable dictionary held encoded (CBOR)
/// and shared between copies. A browser keeps one record for every photo of a folder, and
/// the dictionaries as a JSON tree take two to five times the memory of their encoding
/// (5-8 KB a camera JPEG against 1-3 KB, a maker note aside), some 45 MB more on a folder of
/// 10,000 photos.
class KWCaptureProperties {
public:
    /// The empty dictionary.
    KWCaptureProperties();
    /// `dictionary` as it stands (any JSON value; the readers only ever keep objects).
    explicit KWCaptureProperties(const nlohmann::json& dictionary);

    /// The dictionary, decoded afresh on every call.
    nlohmann::json json() const;

    /// The same dictionary: the same encoding, or decoded values that compare equal (so an
    /// integer and the real number of the same value match, as they do in JSON).
    bool operator==(const KWCaptureProperties& other) const;

private:
    std::shared_ptr<const std::vector<std::uint8_t>> encoded_;
};

/// One photo's capture record: the camera body, the moment its clock showed, the zone it
/// declared and the other files of the same shot. A plain value: copies are independent,
/// except `properties`, which is immutable and shared between copies (records are copied
/// freely and the EXIF dictionary can carry a maker note of tens of kilobytes).
struct KWCapture {
    /// Absolute path of the photo file.
    std::string path;
    /// Make, model and serial joined by KWCameraKeySeparator (always three parts): the
    /// identity of one camera body and the key of its clock offset.
    std::string camera;
    /// Display name of the body, e.g. "Canon EOS R5 · #123" or "FUJIFILM X-T4 · no serial".
    std::string cameraName;
    /// Body serial number as text; empty when the file has none.
    std::string serial;
    /// The camera clock's reading at capture, sub-seconds included, stored as if that
    /// wall-clock reading were UTC (no zone applied). Nothing without a valid capture time.
    std::optional<KWDate> wallTime;
    /// The zone the camera recorded, in minutes east of UTC; nothing when absent or invalid.
    std::optional<std::int64_t> zone;
    /// Display text of the recorded time, e.g. "2024:05:01 14:03:22.45 +02:00", or
    /// KWNoCaptureTimeText.
    std::string originalTime;
    /// The other files of the same shot (RAW, JPEG, XMP and ACR sidecars), sorted; empty
    /// unless the record came from KWReadCapturesWithReader.
    std::vector<std::string> companions;
    /// The EXIF, EXIF auxiliary, TIFF and GPS dictionaries and the orientation value of
    /// the image properties, each only when present. Never null.
    KWCaptureProperties properties;

    /// Field by field; the property dictionaries compare by value.
    bool operator==(const KWCapture& other) const;
};

/// The zone in minutes east of UTC of a value taken from image properties (normally the
/// EXIF OffsetTimeOriginal text): a string of exactly six characters "+HH:MM" or "-HH:MM"
/// with hours up to 14, minutes below 60, and "+14:00"/"-14:00" the extremes. Nothing for
/// anything else ("Z", "+2:00", "+0200", numbers).
std::optional<std::int64_t> KWCaptureZone(const nlohmann::json& value);

/// "+HH:MM" or "-HH:MM" for a signed number of minutes; 0 gives "+00:00".
std::string KWZoneName(std::int64_t minutes);

/// The record built from an image property dictionary already read for `path` (null or
/// an empty object allowed: the record then names "Unknown camera" and has no time). May
/// open the file to complete a phone's missing make and model. Never fails; any thread.
KWCapture KWReadCaptureProperties(const std::string& path, const nlohmann::json& properties);

/// The record of the file at `path`, read without decoding pixels: a JPEG's metadata
/// segments first, otherwise the properties of image 0 of an image source. A file that
/// cannot be read still yields a record ("Unknown camera", no time). Any thread.
KWCapture KWReadCapture(const std::string& path);

/// A capture time read without the rest of the record: `decided` when the reading settles
/// what KWReadCapture(path).wallTime is (`time`, or none), else the record must be read.
struct KWCaptureTimeAlone {
    bool decided = false;
    std::optional<KWDate> time;
};

/// The wall time KWReadCapture(path) gives, from a JPEG's first Exif segment alone: the
/// original time and its fraction of a second, nothing else parsed (a sort by capture time
/// needs no more). Decided when the segment's Exif directory holds an original time in
/// ASCII (a time, or none when it is not a valid time) or holds none; undecided for files
/// that are not JPEGs, JPEGs without Exif, damaged structures and values of other types,
/// which only the whole record's reading settles. Reads the file's first 64 KiB (more only
/// for a longer Exif segment). Any thread.
KWCaptureTimeAlone KWReadCaptureTime(const std::string& path);

/// Supplies the record of one path, or nothing to stop reading (a cancelled caller).
using KWCaptureReader = std::function<std::optional<KWCapture>(const std::string& path)>;

/// The records of `paths` in their order, each with its companions attached: the RAW,
/// JPEG, XMP and ACR files of the same lower-cased stem in the photo's folder, plus the
/// sidecars named after the photo's or a companion's full name ("IMG_1.CR2.xmp"). Each
/// folder is listed once per call. Stops at the first path for which `reader` gives
/// nothing and answers the records gathered so far. Any thread.
std::vector<KWCapture> KWReadCapturesWithReader(const std::vector<std::string>& paths,
                                                const KWCaptureReader& reader);
