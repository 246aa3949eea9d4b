/*
 * Works out the folder, file name and pixel size of an exported copy. For a numbered run, each
 * source is first resolved to its output folder, each distinct folder is scanned for the highest
 * counter already used with the prefix, and names are then built from a counter padded to a common
 * width. Nothing is cached between calls, so a scan is a snapshot: a number that was free then may
 * be taken by the time a file is published.
 */
#include "export/KWExportNaming.h"

#include "export/KWResizeOptions.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"

#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

namespace {

// Reserved as the mark of a full folder, since adding one to it would wrap round to 0.
constexpr std::uint64_t kNoNumberLeft = std::numeric_limits<std::uint64_t>::max();

// A path ending in a slash gives an empty name.
std::string fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}


// The name without its extension; a leading dot alone is no extension.
std::string stemOf(const std::string& name) {
    // Cuts at the last dot, so "a.b.jpg" gives "a.b", while ".jpg" stays whole. extensionOf() uses
    // the same test, and the two must keep agreeing on where a name splits.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Compared in lower case, so "JPG" counts. All these formats share one numbering: an existing
// 0005.png also uses up 5 for a JPEG run.
bool isNumberedExtension(const std::string& extension) {
    const std::string lower = kw::unicode::ascii_lower(extension);
    for (const char* e : {"jpg", "jpeg", "png", "tif", "tiff", "webp"})
        if (lower == e) return true;
    return false;
}

// A fixed digit count ignores both the folder count and extraZero. Otherwise the larger value
// decides: 40 in a folder of 120 needs 3 digits, or 4 with extraZero.
unsigned autoWidth(const KWResizeOptions& recipe, std::uint64_t value, std::uint64_t folderCount) {
    if (recipe.digits != 0) return static_cast<unsigned>(recipe.digits);
    return KWNumberDigits(std::max(value, folderCount)) + (recipe.extraZero ? 1 : 0);
}

}  // namespace

std::uint64_t KWBatchFolderCount(const std::map<std::string, std::uint64_t>& folderCounts) {
    std::uint64_t largest = 0;
    for (const auto& [folder, count] : folderCounts) largest = std::max(largest, count);
    return largest;
}

// The outer maximum matters for fixed widths: with 3 digits set, number 1200 still gets 4.
unsigned KWPadding(const KWResizeOptions& recipe, std::uint64_t folderCount, std::uint64_t number) {
    return std::max(KWNumberDigits(number), autoWidth(recipe, number, folderCount));
}

std::string KWExportName(const std::string& sourcePath, const KWResizeOptions& recipe, std::uint64_t number,
                         std::uint64_t folderCount, std::uint64_t photoCount) {
    // Without renaming the counter plays no part, so a.png and a.tif exported as jpg both give
    // "a.jpg"; telling them apart is up to the caller.
    if (!recipe.rename) return stemOf(fileName(sourcePath)) + "." + recipe.format;
    // The automatic width fits the whole run (the larger of the number and the photo
    // count); a fixed width is kept unless the number itself needs more, which never cuts it.
    const std::uint64_t m = std::max(number, photoCount);
    // Number 7 in a run of 250 photos, with automatic width and no extra zero, becomes "007", so
    // that the names of the run sort in order.
    const unsigned width = std::max(KWNumberDigits(number), autoWidth(recipe, m, folderCount));
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return recipe.prefix + digits + "." + recipe.format;
}

// Both branches standardise the path, so that spellings of one folder can meet as a single key in
// the maps of sequences.
std::string KWExportDirectory(const std::string& sourcePath, const std::optional<std::string>& folder) {
    if (folder && !folder->empty()) return kw::paths::standardized(*folder);
    return kw::paths::standardized(kw::files::parent_of(sourcePath) + "/output");
}

std::optional<std::string> KWExportFolder(const std::string& sourcePath, const KWResizeOptions& recipe) {
    // Tested first, so a chosen folder overrides destination mode 1. Only the mode 1 branch can
    // return none.
    if (recipe.outputFolder && !recipe.outputFolder->empty()) return kw::paths::standardized(*recipe.outputFolder);
    if (recipe.destinationMode == 1)
        return KWWorkflowDestination(sourcePath, recipe.social ? "Social" : "Export", recipe.folderSuffixes);
    return KWExportDirectory(sourcePath, std::nullopt);
}

KWExportSequence KWReadExportSequence(const std::string& folder, const std::string& prefix) {
    KWExportSequence sequence;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link to a directory is refused by the check
    // below. A folder that does not exist yet is no error: it returns lastNumber 0 and padding 0.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) sequence.error = std::strerror(errno);
        return sequence;
    }
    if (!S_ISDIR(st.st_mode)) {
        sequence.error = "output must be a directory, not a link or file.";
        return sequence;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        // errno is read straight after the failed opendir, before another call can overwrite it.
        const char* text = errno ? std::strerror(errno) : nullptr;
        sequence.error = text && *text ? text : "Cannot read existing output file names.";
        return sequence;
    }
    const QString qprefix = QString::fromUtf8(prefix);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!isNumberedExtension(extensionOf(name))) continue;
        const QString stem = QString::fromUtf8(stemOf(name));
        // The stem must be longer than the prefix, leaving at least one character for the counter.
        // An empty prefix matches every stem, so a file called 2024.jpg counts as number 2024.
        if (stem.size() <= qprefix.size() || !stem.startsWith(qprefix, Qt::CaseInsensitive)) continue;
        const std::string rest = stem.mid(qprefix.size()).toStdString();
        const auto underscore = rest.find('_');
        // With prefix "Trip_", "trip_0012_2.jpg" leaves "0012_2": the counter is 12, the conflict
        // suffix 2 and the padding 4. Without an underscore the whole rest is the counter.
        const std::string first = rest.substr(0, underscore);
        std::uint64_t number = 0;
        if (!KWParseExportNumber(first, number)) continue;
        if (underscore != std::string::npos) {
            const std::string second = rest.substr(underscore + 1);
            std::uint64_t suffix = 0;
            // At most two parts: a conflict suffix "_2", "_3" ... and nothing further.
            if (second.find('_') != std::string::npos || !KWParseExportNumber(second, suffix) || suffix < 2) continue;
        }
        sequence.lastNumber = std::max(sequence.lastNumber, number);
        // Takes the length of the text and not of the value, so leading zeros count. 20 is the
        // digit count of the largest 64-bit number.
        sequence.padding = std::max(sequence.padding, static_cast<unsigned>(std::min<std::size_t>(first.size(), 20)));
    }
    // Checked after the loop, so lastNumber and padding are filled in even when this error is set.
    if (sequence.lastNumber == kNoNumberLeft) sequence.error = "No numbers remain after the existing output sequence.";
    return sequence;
}

std::map<std::string, KWExportSequence> KWReadExportSequencesForOptions(const std::vector<std::string>& sourcePaths,
                                                                        const KWResizeOptions& recipe) {
    std::map<std::string, KWExportSequence> out;
    for (const std::string& path : sourcePaths) {
        auto folder = KWExportFolder(path, recipe);
        // Later photos of a folder already in the map are skipped, so 500 sources with one output
        // folder cause one scan. A folder whose scan failed is stored too, with its error.
        if (!folder || out.count(*folder)) continue;
        out.emplace(*folder, KWReadExportSequence(*folder, recipe.prefix));
    }
    return out;
}

KWExportSize KWResizeDimensions(std::uint64_t sourceWidth, std::uint64_t sourceHeight, const KWResizeOptions& recipe) {
    // Returns before the zero test, so with resizing off the source size passes through unchanged,
    // zeros included.
    if (!recipe.resizeEnabled) return {double(sourceWidth), double(sourceHeight)};
    if (sourceWidth == 0 || sourceHeight == 0) return {0, 0};
    // Axis 1 fits the width and 2 the height; every other value fits the longer side.
    const double edge = recipe.axis == 1   ? double(sourceWidth)
                        : recipe.axis == 2 ? double(sourceHeight)
                                           : double(std::max(sourceWidth, sourceHeight));
    // For 6000 x 4000 at 1600 on the longer side the scale is 0.2667, giving 1600 x 1067. A 1200 x
    // 800 source keeps its size unless upscaling is allowed.
    double scale = double(recipe.pixels) / edge;
    if (!recipe.allowUpscale && scale > 1) scale = 1;
    // std::round rounds halves away from zero.
    const double w = std::max(1.0, std::round(scale * double(sourceWidth)));
    // The floor of 1 keeps extreme shapes drawable: 10000 x 2 at 1000 scales the height to 0.2,
    // which rounds to 0 and is raised to 1.
    const double h = std::max(1.0, std::round(scale * double(sourceHeight)));
    return {w, h};
}
