#pragma once

// Where an exported copy goes, what it is called and how large it is. Plain functions with
// no state; any thread. Numbering is read from the names in each output folder every time.

#include "rename/KWExportNumbers.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class KWResizeOptions;

/// The numbering state of one output folder.
struct KWExportSequence {
    /// Highest counter value in use (0 when none); 2^64 - 1 means no number is left.
    std::uint64_t lastNumber = 0;
    /// Widest digit run of the existing numbered names, at most 20.
    unsigned padding = 0;
    /// Why the folder could not be read; a sequence with an error must not be used.
    std::optional<std::string> error;
};

/// The output size as two doubles.
struct KWExportSize {
    double width = 0;
    double height = 0;
};

/// The largest queued-photo count of a batch's folders, 0 for none.
std::uint64_t KWBatchFolderCount(const std::map<std::string, std::uint64_t>& folderCounts);

/// The counter width for a run whose highest number is `number`.
unsigned KWPadding(const KWResizeOptions& recipe, std::uint64_t folderCount, std::uint64_t number);

/// The output file name with extension: prefix + zero-padded counter with `rename` on,
/// else the source's stem; then "." and the recipe's format.
std::string KWExportName(const std::string& sourcePath, const KWResizeOptions& recipe, std::uint64_t number,
                         std::uint64_t folderCount, std::uint64_t photoCount);

/// `folder` standardised when given and non-empty, else "output" inside the source's folder.
std::string KWExportDirectory(const std::string& sourcePath, const std::optional<std::string>& folder);

/// The output folder of a source: the chosen folder when set, the shoot's Export (or
/// Social) folder in destination mode 1, else "output" beside the source. None when the
/// shoot root cannot be derived.
std::optional<std::string> KWExportFolder(const std::string& sourcePath, const KWResizeOptions& recipe);

/// The numbering of `folder` for `prefix`, read from its entries now. Never fails:
/// problems are in the sequence's error.
KWExportSequence KWReadExportSequence(const std::string& folder, const std::string& prefix);

/// One KWReadExportSequence() of the recipe's prefix per distinct output folder of the
/// paths; paths without a folder are skipped.
std::map<std::string, KWExportSequence> KWReadExportSequencesForOptions(const std::vector<std::string>& sourcePaths,
                                                                        const KWResizeOptions& recipe);

/// The output size for a source of that (upright) size.
KWExportSize KWResizeDimensions(std::uint64_t sourceWidth, std::uint64_t sourceHeight, const KWResizeOptions& recipe);
