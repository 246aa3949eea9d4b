#pragma once

// The gallery benchmarks' binaries are also the preview workers the preparation starts
// (/proc/self/exe), as the application is: their entry answers the worker command lines
// first.

#include "gallery/prep/workers/KWGalleryWorkers.h"

#include <csignal>
#include <cstring>
#include <optional>

namespace bench {

/// The worker's exit status when `argv` is a worker command line; nothing otherwise.
inline std::optional<int> gallery_worker_entry(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    return std::nullopt;
}

}  // namespace bench
