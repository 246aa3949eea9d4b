#pragma once

// LibRaw's own development alone, the floor of every RAW road of the product: open,
// unpack, process and the output image, with what the product asks of LibRaw (AHD, the
// camera's white balance, 16-bit linear ProPhoto), nothing before or after it.

#include <libraw/libraw.h>

#include <memory>
#include <string>

namespace bench {

/// Develops `path`; `half` asks LibRaw for its half-size development (the product's when
/// the output needs no more than half the sensor's side). False when LibRaw fails.
inline bool libraw_develop_alone(const std::string& path, bool half) {
    auto raw = std::make_unique<LibRaw>(0);
    libraw_output_params_t& params = raw->imgdata.params;
    params.output_bps = 16;
    params.user_flip = 0;
    params.use_camera_wb = 1;
    params.user_qual = 3;
    params.output_color = 4;
    params.gamm[0] = 1.0;
    params.gamm[1] = 1.0;
    params.half_size = half ? 1 : 0;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
        raw->dcraw_process() != LIBRAW_SUCCESS)
        return false;
    int rc = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    const bool ok = image && rc == LIBRAW_SUCCESS;
    LibRaw::dcraw_clear_mem(image);
    return ok;
}

}  // namespace bench
