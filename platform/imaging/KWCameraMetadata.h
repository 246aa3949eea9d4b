#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QImage;

// Small readers that look into JPEG files without decoding pixels, and repair what the
// decoders get wrong for some phone JPEGs. All of them are stateless apart from the
// one-pixel template JPEG made once per process, and may run on any thread at once.

/// The metadata string `value` trimmed of whitespace and line breaks, when it is a string
/// of at most 128 UTF-16 units (counted before trimming) that is not empty after trimming
/// and holds no control or format character (Unicode Cc, Cf). Nothing otherwise.
std::optional<std::string> KWMetadataText(const nlohmann::json& value);

/// The image properties (Exif, TIFF, GPS, orientation) of the JPEG at `path`, read from its
/// APP1 segments alone: they are grafted onto a one-pixel template JPEG, so the pixel facts
/// of the result are the template's (1 x 1) and only the metadata and orientation mean
/// anything. An empty object for a JPEG without APP1 segment before its first scan. Nothing
/// when the file cannot be opened, is not a JPEG, its segments end abnormally within the
/// first 16 MiB, or the graft cannot be read.
std::optional<nlohmann::json> KWJPEGMetadataProperties(const std::string& path);

/// TIFF Make and Model from the identity block that Xiaomi phones write into an APP4
/// segment ({"{TIFF}": {"Make", "Model"}} under the property key names), or nothing.
std::optional<nlohmann::json> KWXiaomiIdentity(const std::string& path);

/// `properties` with a missing or unusable TIFF Make or Model filled from the file's phone
/// identity block. Answers `properties` unchanged (without opening the file) when both pass
/// KWMetadataText, and also when the file has no identity block; a null `properties` then
/// gives an empty object.
nlohmann::json KWCompleteCameraProperties(const std::string& path, const nlohmann::json& properties);

/// The preview JPEG that Xiaomi phones split over "XMTH" APP2 chunks, whole, or nothing.
std::optional<std::vector<std::uint8_t>> KWXiaomiEmbeddedPreview(const std::string& path);

/// True when drawing `image` into one transparent sRGB pixel leaves a non-zero alpha: false
/// for a null image and for one that draws as nothing.
bool KWImageHasRaster(const QImage& image);

/// The bytes of the JPEG at `path` without its multi-picture ("MPF") and gain-map APP2
/// segments, so that a decoder sees only the primary image. Nothing when there is nothing to
/// remove or the file does not qualify (above 128 MiB, not a JPEG, damaged segments).
std::optional<std::vector<std::uint8_t>> KWJPEGPrimaryImageData(const std::string& path);
