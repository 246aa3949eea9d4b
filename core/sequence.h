#pragma once

// Shoot numbering: new names (stems) for photos in shooting order that slot into an
// existing numbered series (Wedding_042 -> Wedding_042a) or renumber the whole selection.
// Pure: computes names only.

#include "platform/foundation/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sequence {

/// A stem read as prefix + number + optional letter.
struct Parts {
    std::string_view prefix;  ///< everything before the digits, possibly empty
    size_t width = 0;         ///< digits written, leading zeros included (1 to 16)
    uint64_t number = 0;
    char letter = 0;          ///< 'a' to 'z', or 0 for none (which orders before 'a')
};

/// The parts of a numbered stem, or nothing: the stem must end in 1 to 16 ASCII digits,
/// optionally followed by one lower-case ASCII letter (Wedding_042, 042a; not IMG_0042A).
std::optional<Parts> parts(std::string_view stem);

/// How the photos are numbered.
enum class Mode {
    by_capture_time,  ///< numbered photos keep their names; new ones follow the photo before them
    manual,           ///< the example ("=" + stem) is the anchor; new photos get its number
    renumber,         ///< every photo gets a new consecutive number from the lowest one found
};

/// The new stems for `names` (one per line, shooting order), joined with "\n", or the
/// user-facing reason they cannot be given. `occupied` lists stems of other files that
/// keep their names; `example` is empty, a numbered stem, or that stem after "=" (manual).
/// The texts must be valid UTF-8 (the caller checks).
kw::Result<std::string> compute(std::string_view names, std::string_view occupied,
                                std::string_view example, bool renumber, bool missing_capture);

}  // namespace sequence
