#pragma once

#include <cstddef>

/// Registers the RAW export rounds: a generated 24-megapixel Bayer DNG developed and exported
/// to 2048 px JPEG, beside dcraw_emu + vipsthumbnail and beside LibRaw's development alone.
void registerRawExportRounds(std::size_t rounds);
/// Prints the medians of those rounds and their ratios.
void printRawExportSummary();
