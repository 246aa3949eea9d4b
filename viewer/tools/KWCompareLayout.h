#pragma once

#include "platform/kit/KWGeometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// Height of the control row at the top of the compare view, in points.
inline constexpr double KWCompareControlsHeight = 44;
/// Height of the caption strip at the bottom of each slot.
inline constexpr double KWCompareCaptionHeight = 32;

/// The rectangle of slot `slot` of `count` (2-4) in a view of `width` x `height`
/// (bottom-left coordinates): two columns, one row for two photos and two rows for three or
/// four, below the control row, inset by 4 points.
KWRect KWCompareCell(std::size_t slot, std::size_t count, double width, double height);

/// Where an image of `imageWidth` x `imageHeight` is drawn in `cell`: fitted into the cell
/// above its caption strip and scaled by 2^zoomIndex; at zoom 0 centred, otherwise with the
/// point `position` (fractions of the image from its lower left) at the image area's centre.
KWRect KWCompareImageRect(const KWRect& cell, double imageWidth, double imageHeight, int zoomIndex, double positionX,
                          double positionY);

/// The right-hand slot's next photo: the pool's photo `direction` steps (+1 or -1) from
/// `cursor`, skipping photos shown in other slots, stopping at the photo the slot shows
/// already. Nothing when the pool holds no more photos than are shown or no photo qualifies.
struct KWCompareCycle {
    std::size_t cursor = 0;
    std::string candidate;
    /// The candidate is the photo the right-hand slot shows now.
    bool unchanged = false;
};
std::optional<KWCompareCycle> KWCompareNextRight(const std::vector<std::string>& pool,
                                                 const std::vector<std::string>& photos, std::size_t cursor,
                                                 int direction);
