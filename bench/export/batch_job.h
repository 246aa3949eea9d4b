#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

/// Registers the batch-job rounds (the whole job beside its parallel floor).
void registerBatchJobRounds(std::size_t rounds);
/// Prints the medians of those rounds.
void printBatchJobSummary();

/// Removes a scratch folder when the process ends. Made as a function-local static after
/// the folder's own static, it is destroyed first and keeps its own copy of the path.
struct ScratchFolder {
    std::string path;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
