#pragma once

// The two archives of a prepared gallery, "Previews.zip" and "Originals.zip", each with its
// manifest ("previews.json", "download.json"), and the header builders of their stored
// (never compressed) ZIP layout with ZIP64 records where sizes, offsets or the entry count
// need them. All integers are little-endian. The builders are pure functions; the writer
// runs on a background thread and reads the draft only (folder, profile, output paths,
// download names).

#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class KWGalleryDraft;

/// The block of every archive copy.
inline constexpr std::size_t KWGalleryArchiveBlock = 262'144;
/// The free space every archive and every preview keeps beyond what it writes.
inline constexpr std::uint64_t KWGalleryDiskReserve = 134'217'728;

inline constexpr const char* KWGalleryPreviewsArchiveName = "Previews.zip";
inline constexpr const char* KWGalleryOriginalsArchiveName = "Originals.zip";
inline constexpr const char* KWGalleryPreviewsManifestName = "previews.json";
inline constexpr const char* KWGalleryOriginalsManifestName = "download.json";

/// The messages of the archive writer (KWGalleryErrorDomain, code 2).
inline constexpr const char* KWGalleryZipSpaceMessage =
    "Not enough free space for the gallery ZIP. Free some disk space and retry.";
inline constexpr const char* KWGalleryZipCreateMessage = "Cannot create the temporary gallery ZIP.";
inline constexpr const char* KWGalleryZipMemoryMessage = "Out of memory while writing gallery ZIP.";
inline constexpr const char* KWGalleryZipChangedMessage =
    "The prepared files changed or the ZIP could not be completed. Please retry.";
inline constexpr const char* KWGalleryZipCancelledMessage = "Preparation cancelled.";

/// One entry as its headers describe it.
struct KWZipEntry {
    /// The entry name, UTF-8, 1 to 65,535 bytes.
    std::string name;
    /// The data's byte count (stored: compressed and uncompressed alike).
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    /// MS-DOS time and date (KWZipDOSTimeDate).
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    /// Offset of the entry's local header in the archive.
    std::uint64_t localHeaderOffset = 0;
};

/// MS-DOS time and date of `modified` in local time: hour x 2048 + minute x 32 + second / 2
/// and (year - 1980) x 512 + month x 32 + day, the year capped at 2107; time 0 and 1 January
/// 2022 (0x5421) when the local time cannot be computed or lies before 1980.
std::pair<std::uint16_t, std::uint16_t> KWZipDOSTimeDate(std::time_t modified);

/// Whether the entry's size needs the ZIP64 fields: 4,294,967,295 bytes or more.
bool KWZipSizeNeedsZip64(std::uint64_t size);
/// Whether the entry's central header needs a ZIP64 extra field (its size, or a local
/// header offset above 4,294,967,294).
bool KWZipEntryNeedsZip64(const KWZipEntry& entry);

/// The local file header (30 bytes), the name and, for a ZIP64 size, the 20-byte ZIP64 extra.
std::string KWZipLocalHeader(const KWZipEntry& entry);
/// The central directory header (46 bytes), the name and, when needed, the ZIP64 extra with
/// the sizes and/or the local header offset.
std::string KWZipCentralHeader(const KWZipEntry& entry);
/// What follows the central directory: the ZIP64 end record and locator when the entry
/// count is 65,535 or more, the directory's size or offset is above 4,294,967,294 or
/// `anyEntryZip64`; then always the 22-byte end record.
std::string KWZipEndRecords(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset,
                            bool anyEntryZip64);

/// The free bytes of the volume holding `folder` for an unprivileged writer; 0 when it
/// cannot be read.
std::uint64_t KWGalleryFreeBytes(const std::string& folder);

/// Writes, or keeps when it still matches its manifest, "Previews.zip" with "previews.json"
/// (`previews`) or "Originals.zip" with "download.json" in the draft's folder, one entry per
/// record of `records` (a copy of the draft's asset list) in order. Every file's size, CRC-32
/// and SHA-256 are checked while it is copied against what its record says; the archive's
/// own SHA-256 is computed on the fly. The archive is written to a ".working-" temporary
/// (created exclusively, never through a link, mode 0600) and renamed over the old one only
/// after every check, then its manifest is replaced; the temporary never survives the call.
/// `stopRequested` (may be null) is read between entries and blocks. Any background thread;
/// the two archives of one draft may be written at once.
KWStatus KWGalleryArchive(const KWGalleryDraft& draft, const nlohmann::json& records, bool previews,
                          const std::atomic<bool>* stopRequested);
