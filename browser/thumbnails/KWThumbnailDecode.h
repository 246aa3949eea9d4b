#pragma once

#include "browser/thumbnails/KWThumbnailStore.h"
#include "rename/KWCapture.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

/// What thumbnail work hands to the capture-time store, which keeps every photo's capture
/// record for sorting by date and renaming: the capture store implements it, and the
/// browser passes it to decoding and folder reading.
///
/// Threads: the members are called on worker threads, several at once.
class KWCaptureSink {
public:
    virtual ~KWCaptureSink() = default;

    /// The image properties of the photo at `path`, read while its thumbnail was decoded,
    /// with the file's KWCopyStamp taken before decoding began (null when the file was
    /// missing).
    virtual void seedPath(const std::string& path, const nlohmann::json& properties,
                          const nlohmann::json& stamp) = 0;

    /// `paths` are what `folder` now lists; records of files that changed or went away
    /// may be dropped.
    virtual void validatePaths(const std::vector<std::string>& paths, const std::string& folder) = 0;

    /// A finished capture record for `path` is held in memory (its file stamp is not
    /// checked). Never reads a file. A sink that keeps no records answers false.
    virtual bool hasCaptureForPath(const std::string& path) const {
        (void)path;
        return false;
    }

    /// The capture record of `path`: the held one, else read (and kept) now. May block on
    /// file reads; concurrent callers for one path wait for the first. Nothing from a sink
    /// that keeps no records.
    virtual std::optional<KWCapture> captureForPath(const std::string& path) {
        (void)path;
        return std::nullopt;
    }

    /// The capture time of `path` (the wall time of its record): a sink may answer it
    /// without making the whole record. Nothing when the photo has none.
    virtual std::optional<double> captureTimeForPath(const std::string& path) {
        const std::optional<KWCapture> capture = captureForPath(path);
        if (!capture) return std::nullopt;
        return capture->wallTime;
    }
};

/// The thumbnail of the photo at `path`, at most 640 pixels on its long side, upright and
/// in sRGB; null when nothing could be made. A RAW file gives its embedded preview (found
/// by the core library, never developed in full); every other file is decoded through the
/// imaging layer, with the phone-JPEG repairs (primary image only, Xiaomi preview) when the
/// first attempt draws nothing. The properties read on the way go to `capture` (may be
/// null), except for a RAW whose preview carries its own orientation, whose file metadata
/// is not read at all.
///
/// Blocks: call it on a worker thread. Thread-safe.
KWThumbnailImage KWDecodeThumbnailWithCapture(const std::string& path, KWCaptureSink* capture);

/// KWDecodeThumbnailWithCapture without a capture store.
KWThumbnailImage KWDecodeThumbnail(const std::string& path);
