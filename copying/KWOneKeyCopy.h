#pragma once

// The work of one one-key copy on the copy queue: the family, the copy folder, the
// never-overwriting copy, the version link and the copy's stamp. The key, the benchmark
// and the tests all go through KWRunOneKeyCopy.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/// What one copy did, handed to the main queue.
struct KWOneKeyCopyOutcome {
    int status = 2;           ///< 0 copied, 1 an identical file is already present, 2 failed.
    std::string finalPath;    ///< The copy (status 0) or the identical file (status 1).
    std::string source;       ///< The file that was copied (the RAW of a pair).
    std::vector<std::string> aliases;
    std::string message;      ///< Status 2: why.
    nlohmann::json stamp;     ///< The copy's stamp; null when none or when it is the source itself.
};

/// Copies `photo`'s original into `folder` (made with mode 0755 when missing and removed
/// again when this copy made it and failed). `familyList` is the list the photo was
/// chosen from. Blocks; run it on the copy queue.
KWOneKeyCopyOutcome KWRunOneKeyCopy(const std::string& photo, const std::string& folder,
                                    const std::vector<std::string>& familyList);

/// The copy record of a successful outcome, or null when it earns none (no stamp).
nlohmann::json KWCopyRecordFor(const KWOneKeyCopyOutcome& outcome, const std::string& destination);
