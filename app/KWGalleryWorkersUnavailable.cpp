// Stand-ins until the gallery preparation library provides the workers: a parent that
// starts a worker gets a clear message and the "could not be rendered" status.

#include "app/KWGalleryWorkers.h"

#include <cstdio>

namespace {

int unavailable() {
    std::fputs("velmor-select: the gallery preview worker is not available in this build\n", stderr);
    return 2;
}

}  // namespace

extern "C" int kw_gallery_preview_worker(const char *, const char *) { return unavailable(); }

extern "C" int kw_gallery_preview_worker_batch(void) { return unavailable(); }
