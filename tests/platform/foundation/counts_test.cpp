/*
 * Checks that a count is followed by the noun form that fits it, where exactly one takes the
 * singular and 21 stays plural.
 */
#include "platform/foundation/counts.h"

#include <gtest/gtest.h>

TEST(Counts, OneReadsInTheSingularEveryOtherCountInThePlural) {
    EXPECT_EQ(kw::count_of(0, "photo", "photos"), "0 photos");
    EXPECT_EQ(kw::count_of(1, "photo", "photos"), "1 photo");
    EXPECT_EQ(kw::count_of(2, "identical file", "identical files"), "2 identical files");
    EXPECT_EQ(kw::count_of(11, "folder", "folders"), "11 folders");
    EXPECT_EQ(kw::noun_for(1, "error", "errors"), "error");
    EXPECT_EQ(kw::noun_for(21, "error", "errors"), "errors");
}
