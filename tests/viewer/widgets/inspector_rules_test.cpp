/*
 * Checks the inspector panel's rules as plain values, without drawing: how its canvas fits a given
 * size, which texts it lists for a photo, and how histogram counts become a curve. The histogram
 * tests build a record by hand, take its peak and pass that on as the scale of the curve, so the
 * two functions are tested as a pair.
 */
#include "viewer/widgets/KWInspector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds an all-zero record and writes the given {channel, bin, count} entries into it. Counts are
// four bytes each, 256 to a channel, so channel 1, bin 100 lands at offset 1424. Channel and bin
// must lie inside the record, and a repeated pair keeps its last count.
KWHistogramData histogram_with(const std::vector<std::tuple<int, int, std::uint32_t>>& counts) {
    KWHistogramData data(KWHistogramBytes, 0);
    for (const auto& [channel, bin, count] : counts)
        std::memcpy(data.data() + (channel * 256 + bin) * 4, &count, sizeof count);
    return data;
}

// ---- Canvas ------------------------------------------------------------------------------

TEST(InspectorCanvas, scalesToTheSmallerRatioAndCentresHorizontally) {
    const KWInspectorCanvas half = KWInspectorCanvasFor(154, 576);
    EXPECT_DOUBLE_EQ(half.scale, 0.5);
    EXPECT_DOUBLE_EQ(half.offsetX, 0);
    // The numbers fit a canvas of 308 by 576: the width would allow a scale of 2, the height
    // allows 1, and the 308 points left over are split into 154 on each side.
    const KWInspectorCanvas wide = KWInspectorCanvasFor(616, 576);
    EXPECT_DOUBLE_EQ(wide.scale, 1);
    EXPECT_DOUBLE_EQ(wide.offsetX, 154);
    EXPECT_DOUBLE_EQ(KWInspectorCanvasFor(616, 1152).scale, 2) << "not capped at 1";
}

TEST(InspectorTexts, aPhotoWithoutDetailsShowsTheDefaults) {
    KWPhoto photo;
    const auto items = KWInspectorTexts(&photo);
    std::vector<QString> texts;
    for (const auto& item : items) texts.push_back(item.text);
    const std::vector<QString> expected = {
        "PHOTO DETAILS", "Photo", "No lens information", "Shutter speed", "\u2014", "Aperture", "\u2014", "ISO",
        "\u2014", "\u2014 mm", "\u2014 EV", "No EXIF capture date", "", " \u00B7 ", "", "", "", "Histogram", "RGB",
        "0", "255"};
    // Order matters as well as wording, since the next test picks items by index: 1 is the camera,
    // 13 the file type and size, 16 the histogram source. The separator in item 13 stays even when
    // both its parts are empty.
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(items[1].rect, QRectF(20, 42, 268, 28));
    EXPECT_EQ(items[1].size, 19);
    EXPECT_TRUE(items[1].bright && items[1].semibold);
}

TEST(InspectorTexts, theSourceLineIsTheHistogramSourceElseTheKind) {
    KWPhoto photo;
    photo.kind = KWKindEmbeddedJPEG;
    photo.details = {{"camera", "X-T5"}, {"filetype", "RAF"}, {"filesize", "48 MB"}};
    auto items = KWInspectorTexts(&photo);
    EXPECT_EQ(items[1].text, "X-T5");
    EXPECT_EQ(items[13].text, "RAF \u00B7 48 MB");
    EXPECT_EQ(items[16].text, KWKindEmbeddedJPEG);
    photo.details["histogramSource"] = "Embedded preview";
    items = KWInspectorTexts(&photo);
    EXPECT_EQ(items[16].text, "Embedded preview");
    // A null photo still yields the source item, with empty text.
    EXPECT_EQ(KWInspectorTexts(nullptr)[16].text, "");
}

// ---- Histogram ---------------------------------------------------------------------------

TEST(InspectorHistogram, peakLeavesOutTheClippedEndsAndLuminance) {
    // 900 and 700 sit in the end bins 0 and 255 and 5000 is in channel 3, the luminance, which
    // leaves 40.
    EXPECT_EQ(KWHistogramPeak(histogram_with({{0, 0, 900}, {1, 100, 40}, {2, 255, 700}, {3, 50, 5000}})), 40);
}

TEST(InspectorHistogram, aWhiteImageScalesToItsLastBin) {
    const auto data = histogram_with({{0, 255, 320}, {1, 255, 320}, {2, 255, 320}});
    const double scale = KWHistogramPeak(data);
    // With nothing between the end bins, the peak falls back to the ends instead of staying at
    // zero.
    EXPECT_EQ(scale, 320);
    const auto curve = KWHistogramCurve(data, 1, scale);
    ASSERT_EQ(curve.size(), 256u);
    EXPECT_EQ(curve.front(), QPointF(20.5, 546));
    EXPECT_DOUBLE_EQ(curve[128].y(), 546) << "the curve stays at the base line";
    EXPECT_DOUBLE_EQ(curve.back().x(), 287.5);
    // 320 / 320 is the full height of 122 points: 546 - 122 = 424.
    EXPECT_DOUBLE_EQ(curve.back().y(), 424) << "and rises to the top at its last point";
}

TEST(InspectorHistogram, anEmptyHistogramScalesToOneAndAWrongLengthDrawsNothing) {
    EXPECT_EQ(KWHistogramPeak(histogram_with({})), 1);
    // As long as a single channel, 256 * 4. Its peak is 0, which sets it apart from a valid but
    // empty record with a peak of 1.
    const KWHistogramData short_record(1024, 0);
    EXPECT_EQ(KWHistogramPeak(short_record), 0);
    EXPECT_TRUE(KWHistogramCurve(short_record, 0, 1).empty());
}

}  // namespace
