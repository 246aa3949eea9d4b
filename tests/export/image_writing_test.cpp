// Writing exports: the WebP encoder's presence, every WebP carrying its profile, and the
// temporary name and exclusive publish.

#include "export/KWImageWriting.h"
#include "export/KWResizeOptions.h"

#include "platform/imaging/Colour.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/WebPEncoder.h"
#include "tests/platform/imaging/codec_writers.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace {

namespace img = kw::imaging;
namespace test = kw::imaging::test;

// The loader's open answers null for whatever name it is given, so this library finds no encoder
// even on a machine that has one. Handing its address to an export function makes that function
// use it in place of the real encoder.
img::WebPLibrary missingLibrary() {
    img::WebPLoader loader;
    loader.open = [](const char*) -> void* { return nullptr; };
    return img::WebPLibrary(loader);
}

TEST(WebPExports, areRefusedWithTheMissingEncoderTexts) {
    const img::WebPLibrary missing = missingLibrary();
    EXPECT_FALSE(KWPrepareWebP(&missing));
    // Without an argument the real encoder is looked for, so this line needs it to be loadable
    // where the tests run.
    EXPECT_TRUE(KWPrepareWebP());
    EXPECT_STREQ(KWWebPMissingMessage, "WebP encoder is missing from the application bundle.");

    kw_test::TempFolder dir;
    img::Image image;
    image.pixels = test::gradient(20, 20).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    KWResizeOptions recipe;
    recipe.format = "webp";
    const auto written = KWWriteImageMetadata(image, dir.path() + "/x.webp", recipe, nlohmann::json::object(), &missing);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "The bundled WebP encoder could not be loaded.");
    const QImage rgba = test::gradient(20, 20);
    EXPECT_EQ(KWEncodeWebPData(rgba.constBits(), 20, 20, 80, false, {}, 90, false, 2, {}, &missing).error().message,
              "The bundled WebP encoder could not be loaded.");
}

TEST(WebPExports, alwaysCarryAProfileAndAnExtendedHeader) {
    const QImage rgba = test::gradient(30, 20);
    auto data = KWEncodeWebPData(rgba.constBits(), 30, 20, 120, false, {}, 80, false, 9, {});
    ASSERT_TRUE(data.ok()) << data.error().message;
    // A WebP file opens with RIFF, a four-byte size and WEBP, so the first chunk's name is at byte
    // 12 and its data begins at byte 20. In a VP8X chunk that first data byte holds the feature
    // flags, where 0x20 stands for an ICC profile.
    EXPECT_EQ(data->mid(12, 4), "VP8X");
    EXPECT_EQ(static_cast<unsigned char>(data->at(20)), 0x20);
    auto source = img::ImageSource::fromBytes(*data);
    ASSERT_TRUE(source.ok());
    // The profile argument was empty, so the sRGB profile read back here was filled in by the
    // encoding function.
    EXPECT_EQ(source->decode(0)->icc, img::iccProfile(img::ColourSpace::SRGB));

    auto tagged = KWEncodeWebPData(rgba.constBits(), 30, 20, 120, false, img::iccProfile(img::ColourSpace::DisplayP3), 80,
                                   true, -1, {{"{Exif}", {{"FNumber", 4.0}}}});
    ASSERT_TRUE(tagged.ok());
    // 0x28 is 0x20 for the profile plus 0x08 for Exif, which the FNumber entry brings in.
    EXPECT_EQ(static_cast<unsigned char>(tagged->at(20)), 0x28);
    EXPECT_EQ(img::ImageSource::fromBytes(*tagged)->decode(0)->icc, img::iccProfile(img::ColourSpace::DisplayP3));
}

TEST(PublishedExports, goThroughAHiddenTemporaryNameAndNeverReplaceAFile) {
    kw_test::TempFolder dir;
    const std::string temporary = KWExportTemporaryPath(dir.path());
    const std::string name = temporary.substr(dir.path().size() + 1);
    // The writer's process id, so that the leftover of a killed export can be told apart.
    const std::string owner = ".kestrunel-resize-" + std::to_string(::getpid()) + "-";
    // rfind with start 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(name.rfind(owner, 0), 0u) << name;
    EXPECT_EQ(name.size(), owner.size() + 36 + std::string(".partial").size());
    EXPECT_NE(KWExportTemporaryPath(dir.path()), temporary);

    img::Image image;
    image.pixels = test::gradient(20, 20).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    KWResizeOptions recipe;
    ASSERT_TRUE(KWWriteImage(image, temporary, recipe).ok());
    std::ofstream(dir.path() + "/taken.jpg") << "an earlier export";
    const auto refused = KWPublishExport(temporary, dir.path() + "/taken.jpg");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is_os(EEXIST));
    // The same temporary file is published again, so the refused attempt above must have left it
    // in place.
    ASSERT_TRUE(KWPublishExport(temporary, dir.path() + "/free.jpg").ok());
    EXPECT_TRUE(img::ImageSource::fromPath(dir.path() + "/free.jpg").ok());
    std::ifstream taken(dir.path() + "/taken.jpg");
    // Comparing the whole text shows that the refusal neither truncated nor overwrote the taken
    // name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "an earlier export");
}

}  // namespace
