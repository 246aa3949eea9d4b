#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kw::imaging {
struct Image;
}

/// Display strings about one photo, by key ("camera", "lens", "shutter", "aperture",
/// "iso", "focal", "ev", "date", and the file keys of KWFileDetails). A key is present only
/// when its source gave a usable value.
using KWDetails = std::map<std::string, std::string>;

/// The histogram record: four arrays of 256 unsigned 32-bit counts in native byte order
/// (red, green, blue, Rec. 709 luminance), 4096 bytes. Any other length means "absent".
using KWHistogramData = std::vector<std::uint8_t>;

/// Length in bytes of a histogram record.
inline constexpr std::size_t KWHistogramBytes = 4096;

/// The camera, lens, exposure and date strings of an image-properties dictionary (the
/// "{Exif}" and "{TIFF}" sub-dictionaries of image 0). `properties` may be null or lack
/// either sub-dictionary; the result is then empty, never an error. Any thread.
KWDetails KWPhotoDetails(const nlohmann::json& properties);

/// Counts the red, green, blue and luminance values of `image` reduced to at most 384
/// pixels on its long side and converted to sRGB from its profile; fully transparent
/// pixels are not counted. Answers the 4096-byte record, or an empty vector when the image
/// is null or the working bitmap cannot be made. Any thread; touches no shared state.
KWHistogramData KWHistogram(const kw::imaging::Image& image);
