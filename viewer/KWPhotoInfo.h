#pragma once

#include "viewer/KWPhoto.h"

#include <string>

/// What the Photo Info sheet shows of the file at `path`: a KWPhoto without an image whose
/// details are the camera, exposure and file strings read from the file's properties, with
/// the kind and "histogramSource". With `photo` (a decoded photo of that file) its kind and
/// histogram are taken, and for a RAW its decoder's "profile"; without one, the histogram
/// comes from a thumbnail of at most 384 pixels (a RAW's embedded preview, or for a RAW
/// without one only a thumbnail stored in the file), never from a full decode. A file that
/// cannot be read still answers details ("Unknown", "Histogram unavailable"). Any thread.
KWPhotoRef KWReadPhotoInfo(const std::string& path, const KWPhotoRef& photo);
