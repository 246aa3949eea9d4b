/*
 * Checks the built-in ICC profiles, the detection of sRGB, the conversion between colour spaces
 * and the faster encoding of linear pixels. Inputs are small patterns, mostly from the shared
 * fixture header, held in an Image whose icc field stays empty when it is to count as sRGB.
 * convertImage is tested first by round trip and known colours, and then serves as the reference
 * for encodeLinear. The tests share no fixture state and can run in any order.
 */
#include "platform/imaging/Colour.h"

#include "tests/platform/imaging/codec_writers.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::imaging {
namespace {

// One parameter row: the test-name suffix, the space to look up, and the text expected both inside
// the profile and from colourSpaceName.
struct SpaceRow {
    const char* name;
    ColourSpace space;
    const char* description;
};

class ABuiltInProfile : public testing::TestWithParam<SpaceRow> {};

TEST_P(ABuiltInProfile, carriesItsName) {
    // Bound by reference on purpose: the last check compares addresses, which a copy would defeat.
    const QByteArray& icc = iccProfile(GetParam().space);
    ASSERT_FALSE(icc.isEmpty());
    EXPECT_EQ(profileDescription(icc), GetParam().description);
    EXPECT_EQ(colourSpaceName(GetParam().space), GetParam().description);
    EXPECT_EQ(&iccProfile(GetParam().space), &icc);  // made once
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// so the short names are used instead of descriptions with spaces and brackets.
INSTANTIATE_TEST_SUITE_P(Spaces, ABuiltInProfile,
                         testing::Values(SpaceRow{"srgb", ColourSpace::SRGB, "sRGB IEC61966-2.1"},
                                         SpaceRow{"p3", ColourSpace::DisplayP3, "Display P3"},
                                         SpaceRow{"adobe", ColourSpace::AdobeRGB1998, "Adobe RGB (1998)"},
                                         SpaceRow{"prophoto", ColourSpace::ProPhotoRGB, "ProPhoto RGB"},
                                         SpaceRow{"linear", ColourSpace::LinearSRGB, "Linear sRGB"},
                                         SpaceRow{"linearProPhoto", ColourSpace::LinearProPhotoRGB,
                                                  "Linear ProPhoto RGB"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SRGBDetection, acceptsUntaggedAndSRGBButNotWideGamut) {
    EXPECT_TRUE(isSRGB({}));
    EXPECT_TRUE(isSRGB(iccProfile(ColourSpace::SRGB)));
    EXPECT_FALSE(isSRGB(iccProfile(ColourSpace::DisplayP3)));
    EXPECT_FALSE(isSRGB(iccProfile(ColourSpace::AdobeRGB1998)));
    // Unreadable bytes must not be treated like a missing profile: empty input counts as sRGB,
    // garbage does not, and its description is empty.
    EXPECT_FALSE(isSRGB(QByteArray("not a profile")));
    EXPECT_EQ(profileDescription(QByteArray("not a profile")), "");
}

// Sixteen bits, because near the edge of the sRGB gamut one 8-bit step in P3 is several
// steps in sRGB.
TEST(ColourConversion, roundTripsThroughDisplayP3) {
    Image image;
    image.pixels = test::gradient16(32, 32, true);
    auto p3 = convertImage(image, ColourSpace::DisplayP3);
    ASSERT_TRUE(p3) << p3.error().message;
    EXPECT_EQ(p3->profileName, "Display P3");
    EXPECT_EQ(p3->pixels.format(), QImage::Format_RGBA64);
    auto back = convertImage(*p3, ColourSpace::SRGB);
    ASSERT_TRUE(back);
    // 257 units of 16 bits equal one 8-bit step (65535 / 255), so the two conversions together may
    // shift a channel by no more than that.
    EXPECT_LE(test::maxDifference16(back->pixels, image.pixels), 257);
    // Alpha is copied, not converted.
    EXPECT_EQ(p3->pixels.pixelColor(31, 3).alpha(), image.pixels.pixelColor(31, 3).alpha());
}

TEST(ColourConversion, pullsSaturatedSRGBInsideTheWiderGamut) {
    Image red;
    // Pure sRGB red lies inside Display P3, at about (234, 51, 35). The limits 250 and 40 leave
    // room for rounding but fail if the pixels are merely relabelled and stay at (255, 0, 0).
    red.pixels = test::solid(2, 2, QColor(255, 0, 0));
    auto p3 = convertImage(red, ColourSpace::DisplayP3);
    ASSERT_TRUE(p3);
    const QColor c = p3->pixels.pixelColor(0, 0);
    EXPECT_LT(c.red(), 250);
    EXPECT_GT(c.green(), 40);
}

TEST(ColourConversion, keepsTheDepthOfEveryFormat) {
    for (QImage::Format format : {QImage::Format_RGBA64, QImage::Format_RGBA32FPx4, QImage::Format_RGBA8888_Premultiplied}) {
        Image image;
        image.pixels = test::gradient16(8, 8, true).convertToFormat(format);
        // A source space that differs from the target forces a real conversion, so the format
        // check covers converted pixels and not an image handed straight through.
        image.icc = iccProfile(ColourSpace::AdobeRGB1998);
        auto out = convertImage(image, ColourSpace::SRGB);
        ASSERT_TRUE(out) << format;
        EXPECT_EQ(out->pixels.format(), format);
        EXPECT_EQ(out->icc, iccProfile(ColourSpace::SRGB));
    }
}

TEST(ColourConversion, leavesAnImageAlreadyInTheTarget) {
    Image image;
    image.pixels = test::gradient(4, 4);
    auto out = convertImage(image, ColourSpace::SRGB);
    ASSERT_TRUE(out);
    // Equal data pointers prove that the QImage is still implicitly shared; constBits is used
    // because bits would detach it and make the addresses differ.
    EXPECT_EQ(out->pixels.constBits(), image.pixels.constBits());  // shared, not copied
}

// The joined matrix and the tone-curve table give what lcms2 gives in float, to within a
// level of 8-bit output and 8 units of 16-bit output, out-of-range values (ringing)
// included, in every output space.
TEST(LinearEncoding, matchesLcmsInFloat) {
    QImage linear(64, 48, QImage::Format_RGBA32FPx4);
    for (int y = 0; y < linear.height(); ++y) {
        auto* p = reinterpret_cast<float*>(linear.scanLine(y));
        for (int x = 0; x < linear.width(); ++x, p += 4) {
            // Red runs from -0.05 to 1.05, so both ends lie outside the nominal range and test the
            // clipping.
            p[0] = -0.05f + 1.1f * float(x) / 63.0f;
            p[1] = float(y) / 47.0f;
            // Blue is scattered so that it does not follow the other channels, and every fifth
            // column is scaled down to reach the darkest part of the tone curve: at (5, 1) it is
            // 38 / 63 * 0.001, about 0.0006.
            p[2] = float((x * 7 + y * 3) % 64) / 63.0f * float(x % 5 == 0 ? 0.001 : 1.0);
            p[3] = 1.0f;
        }
    }
    for (ColourSpace from : {ColourSpace::LinearProPhotoRGB, ColourSpace::LinearSRGB})
        for (ColourSpace target : {ColourSpace::SRGB, ColourSpace::AdobeRGB1998, ColourSpace::DisplayP3, ColourSpace::ProPhotoRGB}) {
            Image image;
            image.pixels = linear;
            image.icc = iccProfile(from);
            auto reference = convertImage(image, target);
            ASSERT_TRUE(reference.ok());
            for (QImage::Format format : {QImage::Format_RGBX8888, QImage::Format_RGBA64_Premultiplied}) {
                auto fast = encodeLinear(linear, from, target, format);
                ASSERT_TRUE(fast.ok()) << fast.error().message;
                EXPECT_EQ(fast->icc, iccProfile(target));
                ASSERT_EQ(fast->pixels.format(), format);
                const bool deep = format == QImage::Format_RGBA64_Premultiplied;
                // The reference is straight and the 16-bit result premultiplied, yet they can be
                // compared directly because alpha is 1 throughout.
                const QImage expected = reference->pixels.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
                int worst = 0;
                for (int y = 0; y < linear.height(); ++y)
                    for (int i = 0; i < linear.width() * 4; ++i) {
                        // The index runs over channels, not pixels, so the fourth one is compared
                        // too; it is full in both images.
                        const int a = deep ? reinterpret_cast<const quint16*>(fast->pixels.constScanLine(y))[i]
                                           : fast->pixels.constScanLine(y)[i];
                        const int b = deep ? reinterpret_cast<const quint16*>(expected.constScanLine(y))[i]
                                           : expected.constScanLine(y)[i];
                        worst = std::max(worst, std::abs(a - b));
                    }
                EXPECT_LE(worst, deep ? 8 : 1) << int(from) << " to " << int(target) << (deep ? " 16-bit" : " 8-bit");
            }
        }
    Image image;
    // The source space must be a linear one; sRGB carries a tone curve, so the call has to report
    // an error.
    EXPECT_FALSE(encodeLinear(linear, ColourSpace::SRGB, ColourSpace::SRGB, QImage::Format_RGBX8888).ok());
}

// 16-bit linear words encode as the same values read as floats do.
TEST(LinearEncoding, readsSixteenBitWordsAsTheirFloats) {
    QImage words(40, 30, QImage::Format_RGBA64);
    for (int y = 0; y < words.height(); ++y) {
        auto* p = reinterpret_cast<quint16*>(words.scanLine(y));
        for (int x = 0; x < words.width(); ++x, p += 4) {
            // Over 40 columns and 30 rows red reaches 62400, green 60900 and blue 4082, so no
            // value wraps in 16 bits.
            p[0] = quint16(x * 1600);
            p[1] = quint16(y * 2100);
            p[2] = quint16((x * 37 + y * 91) % 65536);
            p[3] = 65535;
        }
    }
    const QImage floats = words.convertToFormat(QImage::Format_RGBA32FPx4);
    for (QImage::Format format : {QImage::Format_RGBX8888, QImage::Format_RGBA64_Premultiplied}) {
        auto fromWords = encodeLinear(words, ColourSpace::LinearProPhotoRGB, ColourSpace::SRGB, format);
        auto fromFloats = encodeLinear(floats, ColourSpace::LinearProPhotoRGB, ColourSpace::SRGB, format);
        ASSERT_TRUE(fromWords.ok() && fromFloats.ok());
        // Equality is exact, with no tolerance: both input formats must give identical pixels at
        // either output depth.
        EXPECT_EQ(fromWords->pixels, fromFloats->pixels);
    }
}

}  // namespace
}  // namespace kw::imaging
