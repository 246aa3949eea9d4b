#pragma once

#include "platform/foundation/result.h"
#include "platform/imaging/Colour.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/Resample.h"

#include <QByteArray>

#include <functional>
#include <string>

namespace kw::imaging {

/// Bits per channel of a developed RAW.
enum class RawDepth {
    /// Format_RGBA8888.
    Eight,
    /// Format_RGBA64.
    Sixteen,
};

/// Resolution of a RAW development.
enum class RawScale {
    /// Every sensor pixel demosaiced (AHD).
    Full,
    /// Each 2x2 block becomes one pixel, without demosaicing: four times faster, for
    /// thumbnails and previews.
    Half,
};

/// White balance applied when developing.
enum class RawWhiteBalance {
    /// The camera's as-shot multipliers, falling back to the daylight matrix.
    AsShot,
    /// Grey-world estimate from the whole image.
    Automatic,
};

struct RawInfo;

struct RawDevelopOptions {
    /// SRGB, DisplayP3, AdobeRGB1998, ProPhotoRGB, or LinearProPhotoRGB (LibRaw's values
    /// with no tone curve, to be scaled in linear light)
    ColourSpace output = ColourSpace::SRGB;
    RawDepth depth = RawDepth::Sixteen;
    RawScale scale = RawScale::Full;
    RawWhiteBalance whiteBalance = RawWhiteBalance::AsShot;
    unsigned long long maxPixels = kDefaultMaxPixels;  ///< checked before unpacking
    CancelCheck cancelled;                              ///< polled by LibRaw's progress callback
    /// When set, called once the file is open and before anything is unpacked, with the
    /// sensor facts readRawInfo() gives; its answer replaces `scale`. Lets a caller that
    /// needs the full-size dimensions pick the scale without opening the file twice.
    std::function<RawScale(const RawInfo&)> chooseScale;
    /// When set, receives where each colour's samples sit within a developed pixel, in
    /// developed pixels from its centre: all at the centre at full size; at half size each
    /// colour comes from its own corner of its 2 x 2 block (a quarter pixel off; green,
    /// the mean of two corners, at the centre).
    ChannelSites* sites = nullptr;
};

/// Develops a RAW file with LibRaw (0.20, thread-safe libraw_r) into an unrotated image:
/// the sensor's stored orientation, which the caller turns upright with the file's
/// Orientation property. The result carries the output space's ICC bytes and name. Bodies
/// LibRaw does not know fail with ImageError::Unsupported; stripped or cut files with
/// Corrupt or Truncated; a cancelled development with Cancelled. Blocks for up to seconds
/// and allocates about 64 bytes per pixel at its peak: call it on a worker thread.
kw::Result<Image> developRaw(const std::string& path, const RawDevelopOptions& options = {});

/// The same for a RAW file held in memory.
kw::Result<Image> developRaw(const QByteArray& bytes, const RawDevelopOptions& options = {});

/// Sensor facts LibRaw reads without unpacking any pixel data.
struct RawInfo {
    int width = 0;   ///< developed width at full scale, before orientation
    int height = 0;
    int orientation = 0;  ///< EXIF orientation from LibRaw's flip, 0 when unknown
    std::string make;     ///< normalised make, e.g. "Canon"
    std::string model;
};

/// Header-only read of a RAW file (no pixels). Fails like developRaw().
kw::Result<RawInfo> readRawInfo(const std::string& path);
kw::Result<RawInfo> readRawInfo(const QByteArray& bytes);

}  // namespace kw::imaging
