#pragma once

// The two gallery preview workers the executable can run as, and the rendering they share
// with the preparation. A worker is a short-lived process of our own executable, started by
// a KWGalleryWorkerSlot (or the RAW master run) before any Qt application object exists;
// it decodes one file at a time under its parent's watch of memory and time.
//
// Exit status of both workers: 0 success (single worker) or end of input (batch worker), 2
// the single worker's file could not be rendered, 3 the parent cannot be watched or died.
//
// Batch protocol on standard input and output: each request is the source path's bytes, a
// NUL, the destination path's bytes, a NUL (each path at most 16,384 bytes); each answer is
// one line, "OK\t<source w>\t<source h>\t<preview w>\t<preview h>\t<sha-256 or ->\t<crc32 as
// %08x>\n" or "ERR\n", flushed at once, in the order of the requests. Nothing is written to
// standard error.

#include <cstdint>

#ifdef __cplusplus
#include "gallery/service/KWGalleryError.h"

#include "platform/imaging/Image.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class KWResizeOptions;

extern "C" {
#endif

/// Renders the one file at `source` into `destination`: 0 done, 2 not rendered, 3 no parent
/// to watch.
int kw_gallery_preview_worker(const char* source, const char* destination);

/// Serves (source, destination) requests from standard input until it ends: 0, or 3 when
/// the parent cannot be watched.
int kw_gallery_preview_worker_batch(void);

#ifdef __cplusplus
}

/// The longest path a batch request may carry, in bytes.
inline constexpr std::size_t KWGalleryWorkerPathLimit = 16'384;
/// The long edge of a gallery preview, and the most pixels a source may have.
inline constexpr unsigned KWGalleryPreviewEdge = 2500;
inline constexpr std::uint64_t KWGalleryMaximumSourcePixels = 200'000'000;

/// Ends the process at once with status 3 when its parent process exits. False when there
/// is no parent or the watch cannot be set up. A parent of process id 1 is watched like any
/// other: inside a container the application itself may be process 1. The watch lives for
/// the rest of the process.
bool KWGalleryWatchParentExit();

/// What one render reports; all zero (and an empty hash) for a RAW master.
struct KWGalleryRenderOutputs {
    std::uint64_t sourceWidth = 0;   ///< stored pixel size, before orientation
    std::uint64_t sourceHeight = 0;
    std::uint64_t previewWidth = 0;
    std::uint64_t previewHeight = 0;
    std::string hash;                ///< SHA-256 of the written preview, 64 hex digits; empty when none
    std::uint32_t crc = 0;           ///< CRC-32 of the written preview
};

/// Renders `source` into `destination`: a RAW into a full-size sRGB JPEG master at quality
/// 92, a single-image JPEG or TIFF of at most 200,000,000 pixels into a WebP preview of at
/// most 2,500 pixels on its long edge (quality 88, encoder method 0, upright, sRGB, only the
/// author's name and copyright as metadata). Anything else fails. The preview is drawn from
/// a reduced decode: JPEG by DCT scaling, TIFF reduced as its rows are read. `outputs` may
/// be null. Writes the destination in place (the caller gives a temporary name).
bool KWGalleryRenderPreviewFile(const char* source, const char* destination, KWGalleryRenderOutputs* outputs);

/// Writes a finished gallery image: WebP through the export engine, then the author's
/// metadata added; any other format a JPEG at the options' quality with orientation 1 and
/// only the author's name and copyright. The error carries the message for the user.
KWStatus KWGalleryWrite(const kw::imaging::Image& image, const std::string& sourcePath,
                        const std::string& destinationPath, const KWResizeOptions& options);

/// {"{TIFF}": {"Artist", "Copyright"}} with those of the two entries the properties' TIFF
/// dictionary holds; none when it holds neither. Everything else is left out of gallery
/// files.
std::optional<nlohmann::json> KWGalleryAuthorMetadataFromProps(const nlohmann::json& properties);
#endif
