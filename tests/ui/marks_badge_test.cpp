/*
 * Checks the badge rectangle for a text inside a cell: inset by 4, capped in width, and empty when
 * there is no text or too little room.
 */
#include "ui/KWMarksBadge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MarksBadge, sitsFourPointsInsideTheBottomRightCorner) {
    const std::string three = "\u2605\u2605\u2605";
    // The right edge is 10 + 300 - 4 = 306, so x is 306 - 45 = 261. The flag picks the y edge: 20
    // + 4 = 24, or 220 - 4 - 19 = 197.
    EXPECT_EQ(KWMarksBadgeFrame(three, false, {10, 20, 300, 200}), (KWRect{261, 24, 45, 19}));
    EXPECT_EQ(KWMarksBadgeFrame(three, true, {10, 20, 300, 200}), (KWRect{261, 197, 45, 19}));
    EXPECT_EQ(KWMarksBadgeFrame(three, false, {0, 0, 30, 100}).width, 22) << "at most the width - 8";
    EXPECT_EQ(KWMarksBadgeFrame("", false, {0, 0, 300, 200}), KWRect{});
    EXPECT_EQ(KWMarksBadgeFrame(three, false, {0, 0, 19, 200}), KWRect{});
}

}  // namespace
