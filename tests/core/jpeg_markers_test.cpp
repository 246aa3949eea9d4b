#include "core/jpeg_markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using jpeg_markers::MemoryCursor;
using jpeg_markers::StrayBytes;

struct MarkerCase {
    std::string name;
    std::vector<std::uint8_t> bytes;  // from where a marker is due
    std::uint64_t limit;
    std::optional<std::uint8_t> ended;  // the marker when stray bytes end the walk
    std::optional<std::uint8_t> skipped;  // the marker when they are stepped over
    std::size_t after;  // the cursor after the marker, when one is found
};

class AMarkerStep : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(AMarkerStep, findsTheMarkerByItsPolicy) {
    const MarkerCase& c = GetParam();
    for (StrayBytes policy : {StrayBytes::EndWalk, StrayBytes::Skip}) {
        SCOPED_TRACE(policy == StrayBytes::EndWalk ? "EndWalk" : "Skip");
        MemoryCursor cursor{c.bytes.data(), c.bytes.size(), 0};
        const auto found = jpeg_markers::read_marker(cursor, policy, c.limit);
        const auto expected = policy == StrayBytes::EndWalk ? c.ended : c.skipped;
        EXPECT_EQ(found, expected);
        if (found) {
            EXPECT_EQ(cursor.at, c.after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AMarkerStep,
    ::testing::Values(
        MarkerCase{"aMarkerRightThere", {0xFF, 0xE1, 0x00}, UINT64_MAX, 0xE1, 0xE1, 2},
        MarkerCase{"fillBytesBeforeTheCode", {0xFF, 0xFF, 0xFF, 0xDA}, UINT64_MAX, 0xDA, 0xDA, 4},
        // Junk after a segment whose length was miscounted.
        MarkerCase{"strayBytesBeforeTheMarker", {0x00, 0x12, 0xFF, 0xDB}, UINT64_MAX, std::nullopt, 0xDB, 4},
        MarkerCase{"onlyStrayBytes", {0x00, 0x12, 0x34}, UINT64_MAX, std::nullopt, std::nullopt, 0},
        MarkerCase{"fillBytesToTheEnd", {0xFF, 0xFF}, UINT64_MAX, std::nullopt, std::nullopt, 0},
        MarkerCase{"nothingLeft", {}, UINT64_MAX, std::nullopt, std::nullopt, 0},
        // The limit stops a run of fill bytes as it stops the walk itself.
        MarkerCase{"codeAtTheLimit", {0xFF, 0xFF, 0xD9}, 2, std::nullopt, std::nullopt, 0},
        MarkerCase{"codeJustBelowTheLimit", {0xFF, 0xFF, 0xD9}, 3, 0xD9, 0xD9, 3}),
    [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

}  // namespace
