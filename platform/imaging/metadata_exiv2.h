#pragma once

// The one place that calls exiv2. Every exiv2 exception is caught here and nothing exiv2
// logs reaches stdout or stderr.

#include "platform/imaging/input.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <mutex>

namespace kw::imaging::detail {

/// What the metadata library found in one file.
struct Metadata {
    /// "{Exif}", "{ExifAux}", "{TIFF}", "{GPS}" under ImageIO's key names (only the non-empty
    /// ones), plus the top-level "Orientation" when IFD0 has a valid one.
    nlohmann::json properties = nlohmann::json::object();
    /// The EXIF thumbnail (IFD1) as JPEG bytes, empty when none.
    QByteArray thumbnail;
    /// True when any Exif datum was read.
    bool hasExif = false;
};

/// Turns on BMFF parsing, initialises the XMP parser and mutes exiv2's log; once per
/// process, thread-safe.
void initializeExiv2();

/// Held wherever exiv2 turns values into text or builds Exif, which is not safe on several
/// threads at once; code outside this file that calls exiv2 itself (tests writing Exif)
/// holds it too.
std::mutex& exiv2Mutex();

/// Reads the file's Exif metadata: by path when the input has one (exiv2 seeks over what it
/// does not need), else from the bytes. Empty on any failure.
Metadata readMetadata(Input& input);

/// Reads a bare Exif block (TIFF header first, or "Exif\0\0" then the header), as carried by
/// HEIF items, WebP and PNG chunks and JPEG XL boxes. Empty on any failure.
Metadata readExifBlock(const QByteArray& block);

}  // namespace kw::imaging::detail
