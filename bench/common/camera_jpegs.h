#pragma once

// Camera JPEGs of 6000 x 4000 from the shared folder generator, for the benchmarks that
// export or prepare whole photos (its RAW-like files are made tiny and not used).

#include "bench/core/folder_generator.h"

#include <string>
#include <vector>

namespace bench {

/// Writes `count` full-size camera JPEGs into `folder` (created) and answers their paths
/// in name order.
inline std::vector<std::string> generate_camera_jpegs(const std::string& folder, std::size_t count) {
    FolderOptions options;
    // Every RAW gets a JPEG partner; the two camera generations take turns, so twice as
    // many as wanted hold enough 6000-pixel ones.
    options.raw_files = 2 * count + 2;
    options.payload_bytes = 4096;
    options.jpeg_partner_every = 1;
    const Folder made = generate_folder(folder, options);
    std::vector<std::string> paths;
    for (const GeneratedFile* file : made.of_kind(FileKind::jpeg))
        if (file->preview_width == 6000 && paths.size() < count) paths.push_back(file->path);
    return paths;
}

}  // namespace bench
