#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

/// Registers the batch-job rounds (the whole job beside its parallel floor).
void registerBatchJobRounds(std::size_t rounds);
/// Prints the medians of those rounds.
void printBatchJobSummary();

