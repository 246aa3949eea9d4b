#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

/// Values the controller settles at launch, as plain functions of their inputs.

/// The decoded-photo cache's byte limit for a machine with `physicalBytes` of memory:
/// min(max(physical / 8, 256 MiB), 1 GiB). At most 16 photos are cached.
std::uint64_t KWDecodedPhotoCacheCostLimit(std::uint64_t physicalBytes);
inline constexpr int KWDecodedPhotoCacheCountLimit = 16;

/// The core's work root: "QUILLMAR_GALLERY_WORK_ROOT" when it is set to an absolute path
/// (`environmentValue`, null when unset), else "Quillmar" in the Application Support
/// folder.
std::string KWWorkRoot(const char* environmentValue);
