// Colour through lcms2: the built-in profiles, profile names and image conversion.

#include "platform/imaging/Colour.h"

#include "platform/imaging/ImageError.h"
#include "platform/imaging/colour_internal.h"

#include <QColorSpace>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kw::imaging {
namespace {

// Builds the ICC profiles of the supported colour spaces with lcms2, recognises and names
// profiles, and converts pixels between spaces by two routes. convertImage() picks an lcms2
// transform from the image's own ICC bytes, while encodeLinear() takes linear pixels through a
// matrix and a lookup table instead of calling lcms2 for each pixel. Both read the process-wide
// profiles held by iccProfile() and tag their result with the target's ICC bytes and name.
// openProfile() and isSRGB() take empty ICC bytes to mean sRGB. lcms2 handles sit in unique_ptr
// wrappers, so the many early returns release them.
struct ProfileCloser {
    void operator()(void* h) const {
        if (h) cmsCloseProfile(h);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// lcms2 profile and transform handles are both plain void pointers; the separate wrapper types
// keep a transform from being closed as a profile.
struct TransformDeleter {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using Transform = std::unique_ptr<void, TransformDeleter>;

// A curve handed to cmsCreateRGBProfile still belongs to the caller, because the profile stores
// its own copy, so it has to be freed here.
struct CurveDeleter {
    void operator()(cmsToneCurve* c) const {
        if (c) cmsFreeToneCurve(c);
    }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// The handler is set on lcms2's global context and so holds for the whole process. Failures still
// reach this code as null handles or zero results, which the callers check.
void silenceLcms() {
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) {}); });
}

// Empty bytes open as sRGB, the meaning of an untagged image. Bytes that lcms2 cannot parse give a
// null Profile, which each caller has to test before use.
Profile openProfile(const QByteArray& icc) {
    silenceLcms();
    if (icc.isEmpty()) return Profile(cmsCreate_sRGBProfile());
    return Profile(cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size())));
}

// Has to run before the profile is serialised, since the tags are saved with it. cmsWriteTag
// stores a duplicate, so both text objects are freed here.
void setDescription(cmsHPROFILE profile, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
    cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
    cmsMLUfree(copyright);
}

// lcms2's parametric type 4 is (a*x + b)^g from d upwards and c*x below it, with the parameters in
// the order g, a, b, c, d. At the joint x = 0.04045 both branches give about 0.00313, so the curve
// has no visible step there.
Curve srgbCurve() {
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// Gives the serialised profile of `space`, or empty bytes when lcms2 fails. It runs while
// iccProfile() initialises its static array, so it must not call iccProfile() itself.
QByteArray buildProfile(ColourSpace space) {
    silenceLcms();
    // White points as x, y, Y. cmsCreateRGBProfile adapts the primaries from the given white to
    // D50, so the colorants of all these profiles share one white and makeEncoding() can join them
    // without an adaptation step.
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const cmsCIExyY d50{0.3457, 0.3585, 1.0};
    Profile profile;
    switch (space) {
    case ColourSpace::SRGB:
        profile.reset(cmsCreate_sRGBProfile());
        break;
    case ColourSpace::DisplayP3: {
        const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        Curve curve = srgbCurve();
        // One curve serves all three channels. makeEncoding() relies on this when it reads only
        // the red curve of a target.
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&d65, &primaries, curves));
        break;
    }
    case ColourSpace::AdobeRGB1998: {
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        Curve curve(cmsBuildGamma(nullptr, 563.0 / 256.0));
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&d65, &primaries, curves));
        break;
    }
    case ColourSpace::ProPhotoRGB: {
        const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
        Curve curve(cmsBuildGamma(nullptr, 1.8));
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&d50, &primaries, curves));
        break;
    }
    case ColourSpace::LinearSRGB: {
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        Curve curve(cmsBuildGamma(nullptr, 1.0));
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&d65, &primaries, curves));
        break;
    }
    case ColourSpace::LinearProPhotoRGB: {
        const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
        Curve curve(cmsBuildGamma(nullptr, 1.0));
        cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
        profile.reset(cmsCreateRGBProfile(&d50, &primaries, curves));
        break;
    }
    }
    if (!profile) return {};
    setDescription(profile.get(), colourSpaceName(space).c_str());
    cmsUInt32Number size = 0;
    // Called with a null buffer, cmsSaveProfileToMem only reports the size needed; the second call
    // below writes into a buffer of that size.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
    // lcms2 stamps the creation time into the header; a fixed date makes every file that
    // embeds a built-in profile the same bytes from run to run.
    static constexpr unsigned char created[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01 00:00:00
    // The ICC header keeps its creation date in bytes 24 to 35, as six big-endian 16-bit numbers,
    // hence the minimum length of 36.
    if (bytes.size() >= 36) std::memcpy(bytes.data() + 24, created, sizeof created);
    return bytes;
}

// lcms2 pixel types for the layer's straight-alpha QImage formats; 0 for formats it converts
// first (premultiplied ones are made straight before this is asked).
cmsUInt32Number lcmsType(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888: return TYPE_RGBA_8;
    case QImage::Format_RGBA64: return TYPE_RGBA_16;
    case QImage::Format_RGBA32FPx4: return TYPE_RGBA_FLT;
    default: return 0;
    }
}

// Whether every pixel of an RGBA8888 or RGBA64 image (straight or premultiplied) has full
// alpha; true for other formats, which carry no alpha for lcms2.
bool isOpaque(const QImage& image) {
    // Stops at the first pixel that is not opaque, so only images that really are opaque pay for a
    // full scan. Rows are fetched one by one because a scan line may be longer than its pixels.
    switch (image.format()) {
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        for (int y = 0; y < image.height(); ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                if (row[4 * x + 3] != 255) return false;
        }
        return true;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (row[4 * x + 3] != 65535) return false;
        }
        return true;
    default: return true;
    }
}

}  // namespace

// All six profiles are built on the first call, under the language's thread-safe static
// initialisation, and the returned reference stays valid until the process ends. The enum value is
// the index, so the entries must stand in the order of the enum's values.
const QByteArray& iccProfile(ColourSpace space) {
    static const std::array<QByteArray, 6> profiles = {
        buildProfile(ColourSpace::SRGB),        buildProfile(ColourSpace::DisplayP3),
        buildProfile(ColourSpace::AdobeRGB1998), buildProfile(ColourSpace::ProPhotoRGB),
        buildProfile(ColourSpace::LinearSRGB),  buildProfile(ColourSpace::LinearProPhotoRGB)};
    return profiles[static_cast<std::size_t>(space)];
}

std::string colourSpaceName(ColourSpace space) {
    switch (space) {
    case ColourSpace::SRGB: return "sRGB IEC61966-2.1";
    case ColourSpace::DisplayP3: return "Display P3";
    case ColourSpace::AdobeRGB1998: return "Adobe RGB (1998)";
    case ColourSpace::ProPhotoRGB: return "ProPhoto RGB";
    case ColourSpace::LinearSRGB: return "Linear sRGB";
    case ColourSpace::LinearProPhotoRGB: return "Linear ProPhoto RGB";
    }
    return {};
}

// The English description of a profile in printable ASCII. The answer is empty for empty bytes, an
// unreadable profile or one without a description.
std::string profileDescription(const QByteArray& icc) {
    if (icc.isEmpty()) return {};
    Profile profile = openProfile(icc);
    if (!profile) return {};
    char text[512] = {};
    cmsUInt32Number n = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    if (n == 0) return {};
    std::string out(text);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
    // ASCII by the tag's definition; keep JSON-safe by dropping anything else.
    std::string clean;
    // Control characters go too, so a line break inside the text vanishes and joins the words on
    // either side of it.
    for (char c : out)
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) clean.push_back(c);
    return clean;
}

// Judges a profile by its effect rather than its name or bytes, so sRGB profiles from other makers
// pass as well. Grey, CMYK and unreadable profiles answer false.
bool isSRGB(const QByteArray& icc) {
    if (icc.isEmpty() || icc == iccProfile(ColourSpace::SRGB)) return true;
    Profile source = openProfile(icc);
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return false;
    Profile srgb(cmsCreate_sRGBProfile());
    Transform t(cmsCreateTransform(source.get(), TYPE_RGB_16, srgb.get(), TYPE_RGB_16,
                                   INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!t) return false;
    // A grid of 27 colours must come through unchanged within about half a percent.
    std::array<cmsUInt16Number, 27 * 3> in{}, out{};
    int i = 0;
    for (int r : {0, 32768, 65535})
        for (int g : {0, 32768, 65535})
            for (int b : {0, 32768, 65535}) {
                in[i++] = static_cast<cmsUInt16Number>(r);
                in[i++] = static_cast<cmsUInt16Number>(g);
                in[i++] = static_cast<cmsUInt16Number>(b);
            }
    cmsDoTransform(t.get(), in.data(), out.data(), 27);
    // The limit of 350 out of 65535 is 0.53 percent, applied to each of the 81 channel values
    // separately: 32768 may come back as 33118 but not as 33119.
    for (std::size_t k = 0; k < in.size(); ++k)
        if (std::abs(int(in[k]) - int(out[k])) > 350) return false;
    return true;
}

// Returns `image` itself, with its own ICC bytes and profile name, whenever no conversion is
// needed. Otherwise the result has new pixels and carries the target's profile.
kw::Result<Image> convertImage(const Image& image, ColourSpace target, RenderingIntent intent) {
    if (image.isNull()) return image;
    const QByteArray& targetIcc = iccProfile(target);
    // A byte comparison is enough to spot images tagged with a built-in profile, because the fixed
    // creation date keeps those bytes the same between runs. It also avoids opening any profile.
    if (image.icc == targetIcc) return image;
    if (target == ColourSpace::SRGB && isSRGB(image.icc)) return image;
    if (detail::isGrayProfile(image.icc)) {
        // Grey pixels were expanded to equal RGB channels; without an RGB profile to map them
        // through they are taken as sRGB grey.
        if (target == ColourSpace::SRGB) return image;
    }

    QImage source = image.pixels;
    // lcms2's premultiplied types garble 16-bit pixels (bright clipped noise over a faint
    // image), so premultiplied pixels are never handed to it as such: opaque ones are the
    // same bytes as straight ones, and the others go through straight alpha and back.
    const QImage::Format premultiplied = source.format();
    const bool wasPremultiplied = premultiplied == QImage::Format_RGBA64_Premultiplied ||
                                  premultiplied == QImage::Format_RGBA8888_Premultiplied;
    bool restorePremultiplied = false;
    if (wasPremultiplied) {
        const QImage::Format straight = premultiplied == QImage::Format_RGBA64_Premultiplied
                                            ? QImage::Format_RGBA64
                                            : QImage::Format_RGBA8888;
        // The view borrows the rows of `image`, which the caller keeps alive for the whole call.
        // lcms2 only reads from it and writes into a separate image.
        if (isOpaque(source)) {
            // A read-only view of the same rows, without the copy a shared image's
            // reinterpretation would make.
            source = QImage(image.pixels.constBits(), source.width(), source.height(),
                            source.bytesPerLine(), straight);
        } else {
            source = source.convertToFormat(straight);
            if (source.isNull()) return imageError(ImageError::TooLarge, "out of memory");
        }
        restorePremultiplied = true;
    }
    cmsUInt32Number type = lcmsType(source.format());
    // Formats without an lcms2 type, such as RGB32, go through RGBA8888. If that conversion fails,
    // the null source has size 0 x 0, so the null check on `out` further down reports it.
    if (type == 0) {
        source = source.convertToFormat(QImage::Format_RGBA8888);
        type = TYPE_RGBA_8;
    }
    // Grey images already hold equal RGB channels, so a grey profile would not fit their pixel
    // layout; sRGB stands in for it.
    Profile from = detail::isGrayProfile(image.icc) ? openProfile({}) : openProfile(image.icc);
    if (!from || cmsGetColorSpace(from.get()) != cmsSigRgbData)
        return imageError(ImageError::Colour, "not an RGB profile");
    Profile to = openProfile(targetIcc);
    if (!to) return imageError(ImageError::Colour);
    const cmsUInt32Number lcmsIntent =
        intent == RenderingIntent::Perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
    // lcms2's optimised 16-bit pipelines lose up to 2 % near black at the gamut edge; deep
    // images are converted unoptimised, which is exact, while 8-bit ones take the fast path
    // whose error stays below their own quantisation.
    const bool deep = T_BYTES(type) != 1;
    // The alpha flag is essential: without it lcms2 leaves the fourth channel of the output
    // untouched, and `out` starts with uninitialised memory.
    const cmsUInt32Number flags = cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE | (deep ? cmsFLAGS_NOOPTIMIZE : 0);
    Transform t(cmsCreateTransform(from.get(), type, to.get(), type, lcmsIntent, flags));
    if (!t) return imageError(ImageError::Colour, "no transform");

    QImage out(source.size(), source.format());
    if (out.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    // The line strides are passed separately because the source may be a view or a padded image
    // whose row length differs from that of `out`.
    cmsDoTransformLineStride(t.get(), source.constBits(), out.bits(),
                             static_cast<cmsUInt32Number>(source.width()),
                             static_cast<cmsUInt32Number>(source.height()),
                             static_cast<cmsUInt32Number>(source.bytesPerLine()),
                             static_cast<cmsUInt32Number>(out.bytesPerLine()), 0, 0);
    // Brings the result back to the premultiplied format the image came in with. The opacity test
    // is repeated on `out`, whose alpha was copied from the source, and lets opaque images skip a
    // second pass over the pixels.
    if (restorePremultiplied) {
        // Straight pixels that are all opaque are already premultiplied.
        if (isOpaque(out)) {
            out.reinterpretAsFormat(premultiplied);
        } else {
            out = convertedPixels(out, premultiplied);
            if (out.isNull()) return imageError(ImageError::TooLarge, "out of memory");
        }
    }
    Image result;
    result.pixels = std::move(out);
    result.icc = targetIcc;
    result.profileName = colourSpaceName(target);
    result.completeness = image.completeness;
    // Qt's own colour space tag is set only when Qt can interpret the profile; the ICC bytes in
    // the result are there either way.
    QColorSpace space = QColorSpace::fromIccProfile(targetIcc);
    if (space.isValid()) result.pixels.setColorSpace(space);
    return result;
}

namespace {

// The RGB-to-XYZ (D50) matrix of a matrix-shaper profile, rows X, Y, Z.
bool colorants(cmsHPROFILE profile, double m[3][3]) {
    // Each colorant fills one column, so multiplying by linear (r, g, b) sums the three primaries.
    // The tag data belongs to the profile and must not be freed. A profile without these tags, for
    // example a purely table-based one, gives false and leaves `m` partly filled.
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

// Inverse by cofactors; false for a matrix that is nearly singular, with `out` left unset. `out`
// must not be the same array as `m`, whose entries are read until the end.
bool invert(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-12) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the other two rows and columns in cyclic order builds the alternating signs
            // of the cofactors into the index order. For r = 0, c = 1 it gives m[2][1]*m[0][2] -
            // m[2][2]*m[0][1], which is already the negated minor.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// One linear space into one target: the joined matrix and the target's encoding in 16 bits
// of 65536 steps of the square root of the linear value. Steps even in the linear value
// would be far too coarse near black for pure power curves (the first step of gamma 2.2
// alone would be 430 units); on the square root's scale the first is a few units, and a
// square root costs a fraction of a power function.
struct LinearEncoding {
    float matrix[3][3] = {};
    // Indexed by the rounded square root of the linear value times 65535. Linear 0.25 has the root
    // 0.5 and index 32768, where an sRGB target holds about 0.537 of full scale, or 137 in the
    // 8-bit table.
    std::vector<std::uint16_t> curve;
    std::vector<std::uint8_t> curve8;  // the same steps rounded to 8 bits
    bool valid = false;
};

// Any failure returns early with `valid` still false, which encodeLinear() turns into an error;
// the flag is set only after the matrix and both tables are complete.
LinearEncoding makeEncoding(ColourSpace from, ColourSpace target) {
    LinearEncoding e;
    Profile source = openProfile(iccProfile(from));
    Profile destination = openProfile(iccProfile(target));
    double a[3][3], b[3][3], inverse[3][3];
    if (!source || !destination || !colorants(source.get(), a) || !colorants(destination.get(), b) ||
        !invert(b, inverse))
        return e;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            // The product inverse(target) * source takes linear source RGB to D50 XYZ and on to
            // linear target RGB in a single matrix.
            for (int k = 0; k < 3; ++k) sum += inverse[r][k] * a[k][c];
            e.matrix[r][c] = static_cast<float>(sum);
        }
    // The curve belongs to `destination`, which has to stay open until it has been reversed.
    // Reversing is needed because a profile's curve decodes to linear, while the table has to
    // encode.
    const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(destination.get(), cmsSigRedTRCTag));
    if (!trc) return e;
    Curve reversed(cmsReverseToneCurve(trc));
    if (!reversed) return e;
    e.curve.resize(65536);
    for (int i = 0; i < 65536; ++i) {
        const double root = i / 65535.0;
        // Squaring undoes the square root in the index, so entry i holds the encoding of linear (i
        // / 65535)^2.
        const float v = cmsEvalToneCurveFloat(reversed.get(), static_cast<float>(root * root));
        e.curve[std::size_t(i)] = static_cast<std::uint16_t>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
    }
    e.curve8.resize(65536);
    // Rounds to nearest in integers: 128 becomes 0 and 129 becomes 1, one 8-bit step being 257
    // units. The largest sum, 65535 * 255 + 32767, fits in 32 bits.
    for (std::size_t i = 0; i < e.curve.size(); ++i)
        e.curve8[i] = static_cast<std::uint8_t>((e.curve[i] * 255u + 32767u) / 65535u);
    e.valid = true;
    return e;
}

// Caches one encoding for each pair of spaces, failed ones included, so a failure is not tried
// again. Entries are never changed or removed, which lets callers keep using the reference after
// the lock is released.
const LinearEncoding& encodingFor(ColourSpace from, ColourSpace target) {
    static std::mutex lock;
    static std::map<std::pair<int, int>, std::unique_ptr<LinearEncoding>> made;
    // Held while an encoding is being built, so threads that ask for the same pair at once wait
    // and share one result.
    const std::lock_guard guard(lock);
    auto& slot = made[{static_cast<int>(from), static_cast<int>(target)}];
    if (!slot) slot = std::make_unique<LinearEncoding>(makeEncoding(from, target));
    return *slot;
}

}  // namespace

// Turns linear pixels into an opaque image encoded for `target`. Source alpha is not read:
// premultiplied colours are used as they stand and full alpha is written. `format` must have four
// channels in R, G, B, A order with 8 or 16 bits each, since the rows are written in that layout.
kw::Result<Image> encodeLinear(const QImage& pixels, ColourSpace from, ColourSpace target, QImage::Format format) {
    if (from != ColourSpace::LinearSRGB && from != ColourSpace::LinearProPhotoRGB)
        return imageError(ImageError::Colour, "not a linear space");
    const QImage::Format in = pixels.format();
    const bool floats = in == QImage::Format_RGBA32FPx4 || in == QImage::Format_RGBA32FPx4_Premultiplied;
    // 16-bit linear words are what a full-size development hands over: read as they are,
    // they spare a float copy of the whole sensor.
    const bool words = in == QImage::Format_RGBA64 || in == QImage::Format_RGBA64_Premultiplied || in == QImage::Format_RGBX64;
    if (!floats && !words) return imageError(ImageError::Colour, "not linear float pixels");
    const LinearEncoding& e = encodingFor(from, target);
    if (!e.valid) return imageError(ImageError::Colour, "no matrix-shaper profile");
    QImage out(pixels.size(), format);
    if (out.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    const bool deep = out.depth() > 32;
    const int width = pixels.width();
    const auto& m = e.matrix;
    // A single row of floats, reused for each line, is all the extra memory that 16-bit input
    // needs; for float input it stays empty.
    std::vector<float> row(words ? std::size_t(width) * 4 : 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const float* s = reinterpret_cast<const float*>(pixels.constScanLine(y));
        if (words) {
            const auto* w = reinterpret_cast<const std::uint16_t*>(pixels.constScanLine(y));
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = float(w[i]) * (1.0f / 65535.0f);
            s = row.data();
        }
        uchar* d8 = out.scanLine(y);
        auto* d16 = reinterpret_cast<std::uint16_t*>(d8);
        for (int x = 0; x < width; ++x, s += 4) {
            int step[3];
            for (int r = 0; r < 3; ++r) {
                const float linear = m[r][0] * s[0] + m[r][1] * s[1] + m[r][2] * s[2];
                // The matrix can give values below 0 or above 1 for colours outside the target's
                // gamut, and resampling can overshoot too. Written this way round, the test also
                // sends NaN to 0, so the table index below stays within 0 to 65535.
                const float clipped = linear > 0.0f ? (linear < 1.0f ? linear : 1.0f) : 0.0f;
                step[r] = static_cast<int>(std::sqrt(clipped) * 65535.0f + 0.5f);
            }
            if (deep) {
                for (int c = 0; c < 3; ++c) d16[4 * x + c] = e.curve[std::size_t(step[c])];
                d16[4 * x + 3] = 65535;
            } else {
                for (int c = 0; c < 3; ++c) d8[4 * x + c] = e.curve8[std::size_t(step[c])];
                d8[4 * x + 3] = 255;
            }
        }
    }
    Image result;
    result.pixels = std::move(out);
    result.icc = iccProfile(target);
    result.profileName = colourSpaceName(target);
    QColorSpace space = QColorSpace::fromIccProfile(result.icc);
    if (space.isValid()) result.pixels.setColorSpace(space);
    return result;
}

namespace detail {

// Empty bytes and unreadable profiles count as not grey, so convertImage() sends them on to its
// ordinary RGB path.
bool isGrayProfile(const QByteArray& icc) {
    if (icc.isEmpty()) return false;
    Profile profile = openProfile(icc);
    return profile && cmsGetColorSpace(profile.get()) == cmsSigGrayData;
}

// Expects four bytes per pixel in the order C, M, Y, K and gives opaque sRGB pixels. A usable CMYK
// profile is applied through lcms2; without one, or when no transform can be made, the plain ink
// formula at the end takes over.
kw::Result<QImage> cmykToRgba(const QImage& cmyk, bool inverted, const QByteArray& icc) {
    QImage out(cmyk.size(), QImage::Format_RGBA8888);
    if (out.isNull()) return imageError(ImageError::TooLarge, "out of memory");
    out.fill(Qt::black);  // alpha 255 everywhere; lcms2 writes colour only
    Profile from;
    if (!icc.isEmpty()) {
        from = openProfile(icc);
        // A profile of another colour model would not match the four-ink layout, so it is dropped
        // and the formula is used.
        if (from && cmsGetColorSpace(from.get()) != cmsSigCmykData) from.reset();
    }
    if (from) {
        Profile to(cmsCreate_sRGBProfile());
        // The reversed type makes lcms2 read 255 as no ink, which matches the complement taken in
        // the fallback loop.
        const cmsUInt32Number inType = inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
        Transform t(cmsCreateTransform(from.get(), inType, to.get(), TYPE_RGBA_8,
                                       INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
        if (t) {
            cmsDoTransformLineStride(t.get(), cmyk.constBits(), out.bits(),
                                     static_cast<cmsUInt32Number>(cmyk.width()),
                                     static_cast<cmsUInt32Number>(cmyk.height()),
                                     static_cast<cmsUInt32Number>(cmyk.bytesPerLine()),
                                     static_cast<cmsUInt32Number>(out.bytesPerLine()), 0, 0);
            return out;
        }
    }
    for (int y = 0; y < cmyk.height(); ++y) {
        const uchar* s = cmyk.constScanLine(y);
        uchar* d = out.scanLine(y);
        for (int x = 0; x < cmyk.width(); ++x, s += 4, d += 4) {
            // Ink amounts 0..255; an inverted file stores their complements.
            const int c = inverted ? 255 - s[0] : s[0];
            const int m = inverted ? 255 - s[1] : s[1];
            const int yy = inverted ? 255 - s[2] : s[2];
            const int k = inverted ? 255 - s[3] : s[3];
            // Each ink dims its own channel and black dims all three. With c = 51 and k = 51 red
            // is 204 * 204 / 255 = 163, the fraction being cut off; without ink it is 255, and
            // with full black it is 0.
            d[0] = static_cast<uchar>((255 - c) * (255 - k) / 255);
            d[1] = static_cast<uchar>((255 - m) * (255 - k) / 255);
            d[2] = static_cast<uchar>((255 - yy) * (255 - k) / 255);
            d[3] = 255;
        }
    }
    return out;
}

}  // namespace detail
}  // namespace kw::imaging
