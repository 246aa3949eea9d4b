#pragma once

#include <cstddef>

/// Registers the batch-job rounds (the whole job beside its parallel floor).
void registerBatchJobRounds(std::size_t rounds);
/// Prints the medians of those rounds.
void printBatchJobSummary();
