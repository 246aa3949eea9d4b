/*
 * Checks what KWReadPhotoInfo reports for a path, with and without a photo that is already
 * decoded. The result is a photo record with a kind, details and, where one can be made, a
 * histogram; the JPEG case shows that it carries no pixels. A decoded photo passed as the second
 * argument supplies its kind and histogram, and for a RAW file also its profile. A missing or
 * unusable file still gives a record, with placeholder texts.
 */
#include "viewer/KWPhotoInfo.h"

#include "viewer_test_files.h"

#include <gtest/gtest.h>

namespace {

using namespace viewer_test;

std::string detail(const KWPhotoRef& photo, const std::string& key) {
    const auto found = photo->details.find(key);
    return found == photo->details.end() ? std::string("<absent>") : found->second;
}

TEST(ReadPhotoInfo, aJpegGivesItsDetailsAndAHistogramWithoutAnImage) {
    TempFolder folder;
    const std::string path = folder.write("IMG_0001.jpg", encode_jpeg(1600, 1200));
    const KWPhotoRef info = KWReadPhotoInfo(path, nullptr);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->image.isNull());
    EXPECT_EQ(info->kind, "Photo");
    EXPECT_EQ(info->histogram.size(), KWHistogramBytes);
    EXPECT_EQ(detail(info, "histogramSource"), "Photo");
    EXPECT_EQ(detail(info, "filename"), "IMG_0001.jpg");
    // 1600 x 1200 is 1,920,000 pixels, shown as 1.9 MP.
    EXPECT_EQ(detail(info, "dimensions"), "1600 \u00D7 1200 \u00B7 1.9 MP");
}

TEST(ReadPhotoInfo, aRawWithoutPreviewOrStoredThumbnailHasNoHistogram) {
    TempFolder folder;
    // A RAW name over bytes that hold no embedded JPEG and no stored thumbnail.
    const std::string path = folder.write("DSC_0002.NEF", std::string(4096, '\x11'));
    const KWPhotoRef info = KWReadPhotoInfo(path, nullptr);
    ASSERT_TRUE(info);
    // The kind follows from the RAW name: the bytes hold no JPEG, yet the record still says so.
    EXPECT_EQ(info->kind, "Embedded JPEG");
    EXPECT_TRUE(info->histogram.empty());
    EXPECT_EQ(detail(info, "profile"), "Preview: Unknown");
    EXPECT_EQ(detail(info, "histogramSource"), "Histogram unavailable");
}

TEST(ReadPhotoInfo, aMissingFileStillAnswersDetails) {
    TempFolder folder;
    const KWPhotoRef info = KWReadPhotoInfo(folder / "gone.jpg", nullptr);
    ASSERT_TRUE(info);
    EXPECT_EQ(detail(info, "histogramSource"), "Histogram unavailable");
    EXPECT_EQ(detail(info, "filename"), "gone.jpg");
    EXPECT_EQ(detail(info, "dimensions"), "Resolution unknown");
    EXPECT_FALSE(info->details.empty());
}

TEST(ReadPhotoInfo, aDecodedPhotoLendsItsKindHistogramAndARawsProfile) {
    TempFolder folder;
    const std::string raw = folder.write("DSC_0003.NEF", std::string(4096, '\x11'));
    auto decoded = std::make_shared<KWPhoto>();
    decoded->kind = "Full RAW \u00B7 LibRaw";
    // These file bytes yield no histogram by themselves, as the test of a RAW without preview
    // shows, so a match below proves that this one was taken over.
    decoded->histogram.assign(KWHistogramBytes, 1);
    decoded->details["profile"] = "Decoded RAW: Adobe RGB (1998)";
    const KWPhotoRef info = KWReadPhotoInfo(raw, decoded);
    EXPECT_EQ(info->kind, decoded->kind);
    EXPECT_EQ(info->histogram, decoded->histogram);
    EXPECT_EQ(detail(info, "profile"), "Decoded RAW: Adobe RGB (1998)");
    EXPECT_EQ(detail(info, "histogramSource"), decoded->kind);

    // Other files keep the profile read from the file itself.
    const std::string jpeg = folder.write("IMG_0004.jpg", encode_jpeg(64, 48));
    // Passing the same decoded photo for a JPEG shows that the profile rule depends on the file,
    // not on the photo supplied.
    const KWPhotoRef plain = KWReadPhotoInfo(jpeg, decoded);
    EXPECT_NE(detail(plain, "profile"), "Decoded RAW: Adobe RGB (1998)");
}

}  // namespace
