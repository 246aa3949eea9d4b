#include "platform/imaging/Colour.h"

#include "tests/platform/imaging/codec_writers.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::imaging {
namespace {

struct SpaceRow {
    const char* name;
    ColourSpace space;
    const char* description;
};

class ABuiltInProfile : public testing::TestWithParam<SpaceRow> {};

TEST_P(ABuiltInProfile, carriesItsName) {
    const QByteArray& icc = iccProfile(GetParam().space);
    ASSERT_FALSE(icc.isEmpty());
    EXPECT_EQ(profileDescription(icc), GetParam().description);
    EXPECT_EQ(colourSpaceName(GetParam().space), GetParam().description);
    EXPECT_EQ(&iccProfile(GetParam().space), &icc);  // made once
}

INSTANTIATE_TEST_SUITE_P(Spaces, ABuiltInProfile,
                         testing::Values(SpaceRow{"srgb", ColourSpace::SRGB, "sRGB IEC61966-2.1"},
                                         SpaceRow{"p3", ColourSpace::DisplayP3, "Display P3"},
                                         SpaceRow{"adobe", ColourSpace::AdobeRGB1998, "Adobe RGB (1998)"},
                                         SpaceRow{"prophoto", ColourSpace::ProPhotoRGB, "ProPhoto RGB"},
                                         SpaceRow{"linear", ColourSpace::LinearSRGB, "Linear sRGB"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SRGBDetection, acceptsUntaggedAndSRGBButNotWideGamut) {
    EXPECT_TRUE(isSRGB({}));
    EXPECT_TRUE(isSRGB(iccProfile(ColourSpace::SRGB)));
    EXPECT_FALSE(isSRGB(iccProfile(ColourSpace::DisplayP3)));
    EXPECT_FALSE(isSRGB(iccProfile(ColourSpace::AdobeRGB1998)));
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
    EXPECT_LE(test::maxDifference16(back->pixels, image.pixels), 257);
    // Alpha is copied, not converted.
    EXPECT_EQ(p3->pixels.pixelColor(31, 3).alpha(), image.pixels.pixelColor(31, 3).alpha());
}

TEST(ColourConversion, pullsSaturatedSRGBInsideTheWiderGamut) {
    Image red;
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
    EXPECT_EQ(out->pixels.constBits(), image.pixels.constBits());  // shared, not copied
}

}  // namespace
}  // namespace kw::imaging
