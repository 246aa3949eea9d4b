#pragma once

#include "platform/foundation/result.h"

#include <string_view>

namespace kw::imaging {

/// Why an imaging call failed. Messages are built from the code once, by imageError(), so
/// callers and tests compare codes (errorCode()) or the exact texts.
enum class ImageError {
    /// The file could not be opened or read; the kw::Error carries the errno.
    Io,
    /// The bytes are not in any format this layer reads.
    UnknownFormat,
    /// The format is recognised but this variant is not supported (e.g. a RAW body newer
    /// than LibRaw).
    Unsupported,
    /// The file is damaged in a way that yields no image at all.
    Corrupt,
    /// Strict decode of a file that ends early or is damaged midway.
    Truncated,
    /// The header claims more pixels than the caller's limit allows.
    TooLarge,
    /// The image index is outside 0..count()-1.
    NoSuchImage,
    /// A thumbnail was asked for without decoding the full image and the file stores none.
    NoThumbnail,
    /// The caller's CancelCheck answered true.
    Cancelled,
    /// Colour conversion failed (a profile lcms2 cannot use).
    Colour,
};

/// The failure for `code`. `detail` (a library's own short text) is appended in brackets
/// when given. Io failures should be made with kw::os_error instead.
kw::Error imageError(ImageError code, std::string_view detail = {});

/// The code a failure of this layer was made with; Io for os errors and for texts not made
/// by imageError().
ImageError errorCode(const kw::Error& error);

}  // namespace kw::imaging
