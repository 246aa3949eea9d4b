#pragma once

// The pieces of the decode floors: TurboJPEG's scaled decode at the smallest scale that
// still reaches a size, with one decompressor per thread.

#include <turbojpeg.h>

#include <algorithm>

namespace bench {

struct ScaledSize {
    int width = 0;
    int height = 0;
};

/// The smallest of TurboJPEG's scalings of `width` x `height` whose long side still
/// reaches `minimum` (the image itself when none does): the least a decode to that size
/// has to produce.
inline ScaledSize smallest_scaled_reaching(int width, int height, int minimum) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    ScaledSize best{width, height};
    for (int f = 0; f < count; ++f) {
        const int w = TJSCALED(width, factors[f]), h = TJSCALED(height, factors[f]);
        if (std::max(w, h) >= minimum && w * h < best.width * best.height) best = {w, h};
    }
    return best;
}

/// One TurboJPEG decompressor per thread, made on first use and kept for the thread's life,
/// so that no floor pays for making one per photo.
inline tjhandle thread_decompressor() {
    struct Handle {
        tjhandle handle = tjInitDecompress();
        ~Handle() { tjDestroy(handle); }
    };
    thread_local Handle decompressor;
    return decompressor.handle;
}

}  // namespace bench
