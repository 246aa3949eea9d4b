/*
 * Decides from the name alone whether a path is a photo and of which kind, and drops JPEGs that
 * have a RAW partner. The type checks take the last component, then its extension, and look that
 * up in fixed lists. Names, stems and extensions are views into the caller's text, which must
 * outlive them.
 */
#include "core/photo_rules.h"
#include "core/kw.h"

#include "platform/foundation/unicode.h"

#include <array>
#include <unordered_set>

namespace photo_rules {

namespace {

constexpr std::array<std::string_view, 29> kRaw = {
    "raf", "nef", "nrw", "cr2", "cr3", "crw", "arw", "srf", "sr2", "dng",
    "orf", "ori", "rw2", "raw", "pef", "ptx", "rwl", "srw", "3fr", "fff",
    "iiq", "kdc", "dcr", "mos", "mrw", "erf", "x3f", "mef", "mdc"};

constexpr std::array<std::string_view, 3> kJpeg = {"jpg", "jpe", "jpeg"};

// Repeats the entries of kJpeg because is_supported() never consults that list; a new JPEG
// extension has to go into both.
constexpr std::array<std::string_view, 13> kOtherSupported = {
    "jpeg", "tiff", "heic", "heif", "avif", "webp", "jpg", "jpe", "png", "tif", "bmp", "gif", "jxl"};

// Extensions are compared after mapping A-Z only, so "ＪＰＧ" or a Turkish dotted capital
// never becomes a photo type.
template <size_t N>
bool extension_in(std::string_view path, const std::array<std::string_view, N>& set) {
    auto name = file_name(path);
    if (!name) return false;
    auto ext = extension_of_name(*name);
    // The longest listed extensions have four letters, so a longer one is turned away before a
    // lower-cased copy is made. Raise the limit when adding a longer entry.
    if (!ext || ext->empty() || ext->size() > 4) return false;
    std::string lower = kw::unicode::ascii_lower(*ext);
    for (auto member : set)
        if (lower == member) return true;
    return false;
}

}  // namespace

// Each round strips slashes and then one "." component: "a/b/./" becomes "a/b/.", "a/b/" and
// finally "a/b", which gives "b".
std::optional<std::string_view> file_name(std::string_view path) {
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        if (path.empty()) return std::nullopt;
        auto slash = path.find_last_of('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == ".") {
            path.remove_suffix(1);
            if (path.empty()) return std::nullopt;  // "." alone names no file
            continue;
        }
        if (last == "..") return std::nullopt;
        return last;
    }
}

std::optional<std::string_view> extension_of_name(std::string_view name) {
    // The last dot of ".." is at index 1, so the dot == 0 test below would let it through with an
    // empty extension.
    if (name == "..") return std::nullopt;
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of_name(std::string_view name) {
    auto ext = extension_of_name(name);
    if (!ext) return name;
    return name.substr(0, name.size() - ext->size() - 1);
}

bool is_raw(std::string_view path) { return extension_in(path, kRaw); }

std::vector<std::string_view> raw_extensions() { return {kRaw.begin(), kRaw.end()}; }

std::vector<std::string_view> other_photo_extensions() {
    return {kOtherSupported.begin(), kOtherSupported.end()};
}

bool is_jpeg(std::string_view path) { return extension_in(path, kJpeg); }

bool is_supported(std::string_view path) {
    return is_raw(path) || extension_in(path, kOtherSupported);
}

// Takes two passes because a JPEG may stand before its RAW in the list. RAW files and other types
// are always kept, and every JPEG sharing a RAW's key goes, not just the first.
std::vector<std::string> group_pairs(std::vector<std::string> paths, const KeyFunction& key) {
    std::unordered_set<std::string> raw_keys;
    for (const auto& path : paths)
        if (is_raw(path)) raw_keys.insert(key(path));
    if (raw_keys.empty()) return paths;
    std::vector<std::string> kept;
    kept.reserve(paths.size());
    for (auto& path : paths) {
        if (is_jpeg(path) && raw_keys.count(key(path))) continue;
        // The path is moved from only after the key test has read it.
        kept.push_back(std::move(path));
    }
    return kept;
}

}  // namespace photo_rules

namespace catalog {

// The folder is not part of the key: a/IMG_7.CR3 and b/img_7.jpg both give "img_7".
std::string pair_key(std::string_view path) {
    auto name = photo_rules::file_name(path);
    if (!name) return {};
    std::string_view stem = photo_rules::stem_of_name(*name);
    return kw::unicode::lower_text(stem);
}

}  // namespace catalog

extern "C" bool kw_is_raw(const char* path) {
    // The null test must come first, since a string_view cannot be built from a null pointer.
    return path != nullptr && photo_rules::is_raw(path);
}
