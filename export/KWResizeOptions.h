#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kw {
class Defaults;
}

/// One export recipe: output size, format, colour space and depth, metadata, naming and
/// numbering, and the output folder. A plain value: copy it freely (copies are deep), use
/// one instance from one thread at a time.
class KWResizeOptions {
public:
    /// Which edge `pixels` measures: 0 long edge, 1 width, 2 height.
    std::int64_t axis = 0;
    /// Target length of that edge in pixels.
    std::uint64_t pixels = 2048;
    /// "jpg", "png", "tiff" or "webp"; also the file extension.
    std::string format = "jpg";
    /// JPEG and lossy WebP quality, 1-100.
    std::uint64_t quality = 96;
    bool lossless = false;
    /// false keeps each source's base name; true names outputs prefix + counter.
    bool rename = false;
    std::string prefix = "Photo_";
    /// One extra leading digit when the counter width is automatic.
    bool extraZero = false;
    /// Counter width; 0 = automatic.
    std::uint64_t digits = 0;
    /// First counter value wanted for this run (never persisted).
    std::uint64_t startNumber = 1;
    bool allowUpscale = false;
    /// Copy Exif, GPS and selected TIFF fields into the output.
    bool copyMetadata = true;
    /// false writes the source's own pixel size.
    bool resizeEnabled = true;
    /// Develop RAW sources with LibRaw instead of using their embedded JPEG.
    bool convertRAW = false;
    /// A social-media run (chooses the "Social" workflow folder); never persisted.
    bool social = false;
    /// Allow the fast thumbnail decoder for non-RAW sources; never persisted.
    bool thumbnailDecode = false;
    /// 8 or 16 bits per channel; 16 only takes effect for TIFF.
    std::uint64_t bitDepth = 8;
    /// 0 an "output" folder beside each source, 1 the shoot's Export (or Social) folder,
    /// 2 the chosen outputFolder.
    std::uint64_t destinationMode = 0;
    /// "sRGB", "Adobe RGB (1998)", "Display P3" or "ProPhoto RGB".
    std::string colorSpace = "sRGB";
    /// Endings of the workflow folders, kind key -> ending; never persisted.
    nlohmann::json folderSuffixes;
    /// TIFF Compression tag value: 5 LZW, 8 ZIP (Deflate), 1 none.
    std::uint64_t tiffCompression = 5;
    /// Absolute folder chosen by the user, or none.
    std::optional<std::string> outputFolder;

    /// A recipe with the defaults above and the built-in workflow endings.
    KWResizeOptions();

    /// The defaults with quality 92: long edge 2048 px JPEG, original names, no enlarging.
    static KWResizeOptions socialMedia();

    /// The recipe stored under "resizeOptions" in `defaults`, each missing key falling back
    /// on its own default; the destination mode follows the shoot-folder setting. Never fails.
    static KWResizeOptions fromDefaults(const kw::Defaults& defaults);

    /// Stores the 17 persisted fields (and "outputFolder" when set) as "resizeOptions",
    /// replacing the whole value.
    void save(kw::Defaults& defaults) const;

    /// The first message the recipe fails, or none. Reads the file system for the output
    /// folder.
    std::optional<std::string> validationError() const;

    /// The formats and colour-space names the recipe accepts, compared exactly.
    static bool isSupportedFormat(const std::string& format);
    static bool isSupportedColorSpace(const std::string& name);
};
