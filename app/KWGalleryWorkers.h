#pragma once

// The two gallery preview workers the executable can run as. Each returns the exit status
// of its process: 0 success, 2 the file could not be rendered, 3 the parent process cannot
// be watched.

#ifdef __cplusplus
extern "C" {
#endif

/// Renders the one file at `source` (UTF-8 path) into the gallery preview at `destination`.
int kw_gallery_preview_worker(const char *source, const char *destination);

/// Renders every (source, destination) pair of NUL-terminated paths read from standard
/// input, one result line per pair on standard output.
int kw_gallery_preview_worker_batch(void);

#ifdef __cplusplus
}
#endif
