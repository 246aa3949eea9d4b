#pragma once

// What the mains of the test binaries that run gallery preparations share. Such a binary is
// also the preview worker executable (the preparation's slots start "/proc/self/exe"), so it
// answers the worker command lines before GoogleTest starts, as the application's entry
// does; and some tests start it again as a child that works on a saved draft and is killed
// half-way.

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace kw_test {

/// The worker's exit status when `argv` is a preview worker's command line; else nothing.
inline std::optional<int> run_as_preview_worker(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--gallery-preview-worker-batch") == 0)
        return kw_gallery_preview_worker_batch();
    if (argc == 4 && std::strcmp(argv[1], "--gallery-preview-worker") == 0)
        return kw_gallery_preview_worker(argv[2], argv[3]);
    return std::nullopt;
}

/// The saved draft in `folder` for a child's work, or nothing with the reason on stderr.
inline std::optional<KWGalleryDraft> open_saved_draft(const std::string& folder) {
    auto opened = KWGalleryDraft::openDirectory(folder);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().message.c_str());
        return std::nullopt;
    }
    return std::move(*opened);
}

/// Ends a child with `status` and its output flushed, without the exit-time checks (the leak
/// check would otherwise turn a killed and resumed run's status into the sanitizer's): the
/// status is all its parent reads.
[[noreturn]] inline void end_child(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace kw_test
