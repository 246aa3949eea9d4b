/*
 * Converts an export recipe to and from one JSON object in the user defaults and checks it before
 * use. Loading starts from the member defaults, then overwrites the persisted fields from the
 * stored object. It corrects a few fields itself and takes the others as stored, so a size or
 * quality out of range shows up in validationError, not on load. The workflow setting is read
 * along with the recipe, because it decides whether destination mode 1 may stand.
 */
#include "export/KWResizeOptions.h"

#include "fileops/KWWorkflow.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"

#include <sys/stat.h>

#include <array>

namespace {

namespace jr = kw::json_read;

constexpr std::array<const char*, 4> kFormats = {"jpg", "png", "tiff", "webp"};
constexpr std::array<const char*, 4> kColorSpaces = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};

constexpr char kKey[] = "resizeOptions";

// The fallback serves a key whose value is null. A value that is present but cannot be converted
// gives 0 instead, so an unreadable "quality" becomes 0, not 96, and validationError then refuses
// it.
std::uint64_t unsignedOr(const nlohmann::json& d, const char* key, std::uint64_t fallback) {
    const nlohmann::json& v = jr::member(d, key);
    if (v.is_null()) return fallback;
    return jr::uint64_value(v).value_or(0);
}

// An unreadable value counts as false even when the fallback is true: a malformed "copyMetadata"
// switches metadata copying off, while an absent one leaves it on.
bool boolOr(const nlohmann::json& d, const char* key, bool fallback) {
    const nlohmann::json& v = jr::member(d, key);
    if (v.is_null()) return fallback;
    return jr::bool_value(v).value_or(false);
}

std::string stringOr(const nlohmann::json& d, const char* key, const char* fallback) {
    const nlohmann::json& v = jr::member(d, key);
    if (v.is_null()) return fallback;
    // A stored value of another type reads as it would from a string-typed read: nothing.
    return jr::string_value(v).value_or("");
}

}  // namespace

KWResizeOptions::KWResizeOptions() : folderSuffixes(KWBuiltInWorkflowSuffixes()) {}

KWResizeOptions KWResizeOptions::socialMedia() {
    KWResizeOptions options;
    options.axis = 0;
    options.pixels = 2048;
    options.format = "jpg";
    options.quality = 92;
    options.allowUpscale = false;
    options.rename = false;
    options.lossless = false;
    return options;
}

KWResizeOptions KWResizeOptions::fromDefaults(const kw::Defaults& defaults) {
    KWResizeOptions options;
    // Read once and used twice: for the starting mode here and for the final correction of a
    // stored mode 1.
    const bool workflow = KWWorkflowEnabled(defaults);
    options.destinationMode = workflow ? 1 : 0;
    options.folderSuffixes = KWWorkflowSuffixes(defaults);
    const nlohmann::json stored = defaults.objectForKey(kKey);
    // With no stored recipe the member defaults hold, such as 2048 pixels. A stored object that
    // lacks "pixels" gives 0 instead, which validationError refuses while resizing is on.
    if (!stored.is_object()) return options;

    options.axis = jr::int64_value(jr::member(stored, "axis")).value_or(0);
    options.pixels = unsignedOr(stored, "pixels", 0);
    options.format = stringOr(stored, "format", "jpg");
    options.quality = unsignedOr(stored, "quality", 96);
    options.lossless = boolOr(stored, "lossless", false);
    options.rename = boolOr(stored, "rename", false);
    options.prefix = stringOr(stored, "prefix", "Photo_");
    options.extraZero = boolOr(stored, "extraZero", false);
    options.digits = unsignedOr(stored, "digits", 0);
    options.allowUpscale = boolOr(stored, "upscale", false);
    options.convertRAW = boolOr(stored, "convertRAW", false);
    options.copyMetadata = boolOr(stored, "copyMetadata", true);
    options.resizeEnabled = boolOr(stored, "resizeEnabled", true);
    // 0 covers an absent, unreadable or zero value and becomes 5; other numbers are kept as
    // stored.
    const std::uint64_t compression = unsignedOr(stored, "tiffCompression", 0);
    options.tiffCompression = compression != 0 ? compression : 5;
    // Just 16 survives; a stored 12, for example, loads as 8.
    options.bitDepth = unsignedOr(stored, "bitDepth", 0) == 16 ? 16 : 8;
    options.colorSpace = stringOr(stored, "colorSpace", "sRGB");
    const nlohmann::json& folder = jr::member(stored, "outputFolder");
    if (folder.is_string()) options.outputFolder = folder.get<std::string>();
    // An explicit mode wins over the folder. Without one, a stored folder implies mode 2, so a
    // recipe holding only "outputFolder" still exports there.
    if (!jr::member(stored, "destinationMode").is_null())
        options.destinationMode = unsignedOr(stored, "destinationMode", 0);
    else if (options.outputFolder)
        options.destinationMode = 2;
    // Mode 1 depends on the workflow folders, so a recipe saved with it drops to mode 0 once that
    // setting is off.
    if (options.destinationMode == 1 && !workflow) options.destinationMode = 0;
    return options;
}

// The start number, social flag, thumbnail flag and folder endings are left out, so a later load
// gives the first three their member defaults and takes the endings from their own setting.
void KWResizeOptions::save(kw::Defaults& defaults) const {
    nlohmann::json d = {
        {"axis", axis},
        {"pixels", pixels},
        {"format", format},
        {"quality", quality},
        {"lossless", lossless},
        {"rename", rename},
        {"prefix", prefix},
        {"extraZero", extraZero},
        {"digits", digits},
        {"upscale", allowUpscale},
        {"copyMetadata", copyMetadata},
        {"resizeEnabled", resizeEnabled},
        {"convertRAW", convertRAW},
        {"bitDepth", bitDepth},
        {"colorSpace", colorSpace},
        {"destinationMode", destinationMode},
        {"tiffCompression", tiffCompression},
    };
    // The key is omitted when no folder is set; on loading, its presence can select mode 2.
    if (outputFolder) d["outputFolder"] = *outputFolder;
    defaults.setObject(kKey, std::move(d));
}

bool KWResizeOptions::isSupportedFormat(const std::string& name) {
    for (const char* f : kFormats)
        if (name == f) return true;
    return false;
}

bool KWResizeOptions::isSupportedColorSpace(const std::string& name) {
    for (const char* c : kColorSpaces)
        if (name == c) return true;
    return false;
}

std::optional<std::string> KWResizeOptions::validationError() const {
    // With resizing off, axis and pixels are not checked, so a zero size passes.
    if (resizeEnabled && (axis < 0 || axis > 2 || pixels == 0 || pixels > 50000))
        return "Enter a size between 1 and 50000 pixels.";
    if (!isSupportedFormat(format)) return "Choose a supported output format.";
    // A digits value of 0 passes, since it means automatic width; 12 is the widest counter
    // accepted.
    if (quality == 0 || quality > 100 || digits > 12) return "Check the quality and numbering settings.";
    if (rename) {
        // The empty test must come first, because it short-circuits the look at the first
        // character.
        bool bad = prefix.empty() || prefix[0] == '.';
        for (char c : prefix)
            if (c == '/' || c == '\\' || c == ':' || c == '\n' || c == '\r' || c == '\t') bad = true;
        if (bad) return "Use a filename prefix without /, \\, : or a leading dot.";
    }
    if (!isSupportedColorSpace(colorSpace) || (bitDepth != 8 && bitDepth != 16))
        return "Check color, TIFF depth and destination settings.";
    if (destinationMode > 2) return "Check color, TIFF depth and destination settings.";
    constexpr char kUnavailable[] = "The chosen output folder is not available. Choose another folder.";
    if (destinationMode == 2 && !outputFolder) return kUnavailable;
    if (!outputFolder) return std::nullopt;
    struct stat st {};
    // Order matters: the empty test guards the index, and st is read only after stat succeeded. A
    // symbolic link to a directory passes, because stat follows links.
    if (outputFolder->empty() || (*outputFolder)[0] != '/' || ::stat(outputFolder->c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode))
        return kUnavailable;
    return std::nullopt;
}
