#pragma once

#include "viewer/KWPhotoDetails.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

/// A byte count as the file manager writes file sizes: decimal units (1 KB = 1000 bytes),
/// no decimals for bytes and KB, one for MB, two from GB on, trailing zeros dropped; zero is
/// "0 bytes". Counts above the largest signed 64-bit value are clamped to it. Any thread.
std::string KWFormatFileBytes(std::uint64_t bytes);

/// The colour profile name of image properties: "ProfileName" when it is a non-empty
/// string, else by the Exif colour space: 1 "sRGB", 2 "Adobe RGB (1998)", otherwise "Not
/// specified". Any thread.
std::string KWInfoProfile(const nlohmann::json& properties);

/// "filename", "filetype", "filesize", "dimensions" and "profile" of the file at `path`
/// whose image properties are `properties`. Reads the file's size once; never opens the
/// image. Any thread.
KWDetails KWFileDetails(const std::string& path, const nlohmann::json& properties);
