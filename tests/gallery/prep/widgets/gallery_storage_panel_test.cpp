/*
 * Checks the texts shown for stored galleries: byte counts in decimal units, and the title,
 * publication state and size that a record turns into as a row.
 */
#include "gallery/prep/widgets/KWGalleryStoragePanel.h"

#include <gtest/gtest.h>

namespace {

TEST(GalleryStorageTexts, statesSizesAsTheFileManagerDoes) {
    // Units step by 1000, and a count that would round to 1000 moves up a unit: 999,400 gives 999
    // KB, 999,600 gives 1 MB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},          {640, "640 bytes"},     {999, "999 bytes"},
        {1000, "1 KB"},          {4'400, "4 KB"},        {999'400, "999 KB"},    {999'600, "1 MB"},
        {12'340'000, "12.3 MB"}, {12'000'000, "12 MB"},  {1'250'000'000, "1.25 GB"},
        {10'737'418'240, "10.74 GB"}, {3'000'000'000'000, "3 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(KWGalleryByteCountText(bytes), text) << bytes;
}

TEST(GalleryStorageTexts, rowsSayWhetherAGalleryIsPublished) {
    KWGalleryStorageRecord record;
    record.title = "Wedding";
    record.bytes = 2'500'000;
    EXPECT_EQ(KWGalleryStorageRow(record), (std::vector<std::string>{"Wedding", "Not published", "2.5 MB"}));
    record.published = true;
    EXPECT_EQ(KWGalleryStorageRow(record)[1], "Published");
}

}  // namespace
