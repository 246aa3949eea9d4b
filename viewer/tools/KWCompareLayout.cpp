/*
 * Places the photos of the compare view and picks the next one for its right-hand slot, keeping no
 * state. A slot's cell is computed first and then serves as the frame for its image. Cycling is
 * independent of both and hands back a new cursor for the caller to keep.
 */
#include "viewer/tools/KWCompareLayout.h"

#include <algorithm>
#include <cmath>

KWRect KWCompareCell(std::size_t slot, std::size_t count, double width, double height) {
    const double area = height - KWCompareControlsHeight;
    const double rowHeight = count <= 2 ? area : area / 2;
    const double column = double(slot % 2);
    const double row = double(slot / 2);
    // Rows count from the top while y grows upwards: with height 844 and four photos, slot 0
    // starts at y = 400 and slot 2 at 0, before the inset.
    KWRect cell{width / 2 * column, area - (row + 1) * rowHeight, width / 2, rowHeight};
    return {cell.x + 4, cell.y + 4, std::max(0.0, cell.width - 8), std::max(0.0, cell.height - 8)};
}

KWRect KWCompareImageRect(const KWRect& cell, double imageWidth, double imageHeight, int zoomIndex, double positionX,
                          double positionY) {
    if (imageWidth <= 0 || imageHeight <= 0) return {};
    const double areaHeight = cell.height - KWCompareCaptionHeight;
    const double fit = std::min(cell.width / imageWidth, areaHeight / imageHeight);
    const double scale = fit * std::ldexp(1.0, zoomIndex);
    const double width = imageWidth * scale;
    const double height = imageHeight * scale;
    if (zoomIndex == 0)
        return {cell.x + (cell.width - width) / 2, cell.y + KWCompareCaptionHeight + (areaHeight - height) / 2, width,
                height};
    return {cell.x + cell.width / 2 - positionX * width, cell.y + KWCompareCaptionHeight + areaHeight / 2 - positionY * height,
            width, height};
}

std::optional<KWCompareCycle> KWCompareNextRight(const std::vector<std::string>& pool,
                                                 const std::vector<std::string>& photos, std::size_t cursor,
                                                 int direction) {
    if (pool.size() <= photos.size() || photos.size() < 2) return std::nullopt;
    const std::size_t count = pool.size();
    // Adding count - 1 modulo count steps back without going below zero: from 0 in a pool of 5 it
    // gives 4.
    const std::size_t step = direction > 0 ? 1 : count - 1;
    for (std::size_t tried = 0; tried < count; ++tried) {
        cursor = (cursor + step) % count;
        const std::string& candidate = pool[cursor];
        // Tested before the other slots, so a full turn ends here when nothing else is free.
        if (candidate == photos[1]) return KWCompareCycle{cursor, candidate, true};
        bool shown = false;
        for (std::size_t slot = 0; slot < photos.size(); ++slot)
            if (slot != 1 && photos[slot] == candidate) shown = true;
        if (!shown) return KWCompareCycle{cursor, candidate, false};
    }
    return std::nullopt;
}
