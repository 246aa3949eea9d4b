#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

/// Registers the batch-job rounds (the whole job beside its parallel floor).
void registerBatchJobRounds(std::size_t rounds);
/// Prints the medians of those rounds.
void printBatchJobSummary();

/// The export floor for one photo (2048 px JPEG, quality 85): TurboJPEG decode with DCT
/// scaling, the product's Lanczos-3, TurboJPEG encode into `target`. False on failure.
bool exportFloorOne(const std::string& source, const std::string& target);
