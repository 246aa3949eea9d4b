#pragma once

#include "platform/foundation/result.h"
#include "platform/imaging/Image.h"

#include <QByteArray>

#include <string>

namespace kw::imaging {

/// The colour spaces built into the layer (no profile files are read from disk).
enum class ColourSpace {
    /// sRGB IEC61966-2.1 (lcms2's built-in sRGB).
    SRGB,
    /// Display P3: P3 primaries, D65 white, the sRGB tone curve.
    DisplayP3,
    /// Adobe RGB (1998): its primaries, D65, gamma 563/256.
    AdobeRGB1998,
    /// ProPhoto RGB (ROMM): its primaries, D50, gamma 1.8.
    ProPhotoRGB,
    /// sRGB primaries with a linear tone curve (working space for scaling and RAW output).
    LinearSRGB,
    /// ProPhoto primaries and D50 with a linear tone curve (a RAW development to be scaled in
    /// linear light before it is converted).
    LinearProPhotoRGB,
};

/// How out-of-gamut colours are brought into the target (ICC rendering intents).
enum class RenderingIntent {
    /// Keep in-gamut colours exact, clip the rest.
    RelativeColorimetric,
    /// Compress the whole gamut; the profile's own perceptual tables when it has them.
    Perceptual,
};

/// ICC bytes of a built-in colour space; made once per process, shared, any thread.
const QByteArray& iccProfile(ColourSpace space);

/// The description a built-in profile carries ("sRGB IEC61966-2.1", "Display P3",
/// "Adobe RGB (1998)", "ProPhoto RGB", "Linear sRGB", "Linear ProPhoto RGB").
std::string colourSpaceName(ColourSpace space);

/// The profile description of ICC bytes (ASCII description tag, English preferred);
/// empty when the bytes are not a profile lcms2 can read or carry no description.
std::string profileDescription(const QByteArray& icc);

/// True when the bytes are an RGB profile equivalent to sRGB (same primaries, white and
/// curve within rounding), or empty (untagged, which the layer treats as sRGB).
bool isSRGB(const QByteArray& icc);

/// `image` converted into `target` through lcms2 (alpha copied untouched). The source space
/// is `image.icc`, or sRGB when it is empty. Keeps the pixel format (8-bit stays 8-bit,
/// RGBA64 stays 16-bit, float stays float); premultiplied input is converted straight and
/// premultiplied again. An image already in `target` is returned as it is. Fails with
/// ImageError::Colour when lcms2 rejects the profile or the transform. Any thread.
kw::Result<Image> convertImage(const Image& image, ColourSpace target,
                               RenderingIntent intent = RenderingIntent::RelativeColorimetric);

/// Linear-light float pixels (Format_RGBA32FPx4 or its premultiplied form, opaque, values
/// unbounded), or opaque 16-bit words (Format_RGBA64 and its kin, 0..65535 as 0..1), in the linear space `from` (LinearSRGB or LinearProPhotoRGB), encoded into
/// `target` as `format` (Format_RGBX8888, Format_RGBA8888_Premultiplied or
/// Format_RGBA64_Premultiplied, alpha full): the two profiles' colorant matrices joined into
/// one, values clipped to 0..1, and the target's tone curve looked up in a table of 65536
/// steps of the value's square root. What convertImage() does through lcms2 in float, to within a level of 16-bit
/// output, without a power function per sample. The result carries the target's ICC bytes
/// and name. Fails with ImageError::Colour for a space that is not linear. Any thread.
kw::Result<Image> encodeLinear(const QImage& pixels, ColourSpace from, ColourSpace target, QImage::Format format);

}  // namespace kw::imaging
