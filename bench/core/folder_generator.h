#pragma once

// A deterministic folder of camera-like photos for benchmarks: TIFF-structured RAWs with a
// thumbnail, sometimes a 640-pixel preview, a full-size JPEG preview in a sub-directory and
// tens of megabytes of raw payload; RAF-like files whose header points at their preview;
// and camera JPEGs beside some RAWs. The JPEGs are real, decodable images.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

/// What a generated file stands for.
enum class FileKind {
    /// TIFF-structured RAW (.CR2, .NEF, .ARW, .DNG) with 160x120, 640-pixel and full-size previews.
    raw_with_medium,
    /// TIFF-structured RAW with only the 160x120 thumbnail and the full-size preview.
    raw,
    /// RAF-like file: a header pointer to a 1920x1280 preview that carries its own EXIF thumbnail.
    raf,
    /// Full-size camera JPEG with an EXIF thumbnail, the partner of the RAW with its stem.
    jpeg,
};

/// The shape of a generated folder.
struct FolderOptions {
    /// RAW-like files; the kinds and extensions take turns (.CR2, .NEF, .ARW, .DNG, .RAF).
    std::size_t raw_files = 10;
    /// Bytes of raw payload per RAW-like file.
    std::size_t payload_bytes = std::size_t{24} << 20;
    /// Every n-th RAW gets a JPEG partner of the same stem; 0 for none.
    std::size_t jpeg_partner_every = 3;
    /// Changes every pixel and payload byte; the same options give the same bytes.
    std::uint32_t seed = 1;
};

/// `defaults` with KW_BENCH_FILES (RAW-like files) and KW_BENCH_PAYLOAD_MB (payload per
/// RAW, MiB) from the environment applied when they hold a number.
FolderOptions options_from_environment(FolderOptions defaults = {});

/// One generated file and what a preview search should find in it.
struct GeneratedFile {
    std::string path;
    FileKind kind = FileKind::raw;
    std::uint64_t size = 0;                 ///< bytes
    std::uint32_t preview_width = 0;        ///< the largest embedded preview (or the image)
    std::uint32_t preview_height = 0;
    std::uint64_t preview_bytes = 0;        ///< its length
    std::uint32_t thumbnail_width = 0;      ///< the stream a thumbnail search returns
    std::uint32_t thumbnail_height = 0;
    std::uint64_t thumbnail_bytes = 0;
};

struct Folder {
    std::string path;
    std::vector<GeneratedFile> files;  ///< in name order
    std::uint64_t total_bytes = 0;

    /// The files of one kind, in name order.
    std::vector<const GeneratedFile*> of_kind(FileKind kind) const;
};

/// Writes the folder's files into `path` (created when missing; files of the same names
/// are replaced). Throws std::runtime_error when a file cannot be written or encoded.
Folder generate_folder(const std::string& path, const FolderOptions& options);

/// A folder made once per process from options_from_environment() in a new temporary
/// folder, removed when the process exits. Not thread-safe on first use.
const Folder& shared_folder();

/// The short name of a kind ("raw_with_medium", "raw", "raf", "jpeg").
const char* kind_name(FileKind kind);

}  // namespace bench
