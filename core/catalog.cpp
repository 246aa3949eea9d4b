#include "core/catalog.h"
#include "core/kw.h"
#include "core/path_order.h"
#include "core/photo_rules.h"

#include "platform/foundation/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace catalog {

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int compare_sizes(std::size_t a, std::size_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The next component of `path` at or after `pos` (empty when none is left).
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};


// Regular files, and links whose target is one; the entry's type comes from the walk
// itself, so only links (and file systems that do not report types) cost a lookup.
bool is_listed_file(int folder_fd, const struct dirent& entry) {
    switch (entry.d_type) {
    case DT_REG:
        return true;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st {};
        return ::fstatat(folder_fd, entry.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    default:
        return false;
    }
}

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
    const std::size_t la = a.size(), lb = b.size();
    std::size_t i = 0, j = 0;
    while (i < la && j < lb) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (is_digit(ca) && is_digit(cb)) {
            std::size_t end_a = i, end_b = j;
            while (end_a < la && is_digit(static_cast<unsigned char>(a[end_a]))) ++end_a;
            while (end_b < lb && is_digit(static_cast<unsigned char>(b[end_b]))) ++end_b;
            // Leading zeros do not change the value; one digit stays so "000" reads as 0.
            while (i + 1 < end_a && a[i] == '0') ++i;
            while (j + 1 < end_b && b[j] == '0') ++j;
            const std::size_t na = end_a - i, nb = end_b - j;
            if (na != nb) return na < nb ? -1 : 1;
            // Runs are short; a byte loop beats a call to memcmp here.
            for (; i < end_a; ++i, ++j)
                if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;  // digits: sign does not matter
            i = end_a;
            j = end_b;
            continue;
        }
        const unsigned char fa = fold(ca), fb = fold(cb);
        if (fa != fb) return fa < fb ? -1 : 1;
        ++i;
        ++j;
    }
    if (int c = compare_sizes(la - i, lb - j); c != 0) return c;
    // Equal under the rules above (case or leading zeros differ): plain bytes decide, so
    // the order stays total and sorting is deterministic.
    if (int c = std::memcmp(a.data(), b.data(), std::min(la, lb)); c != 0) return sign(c);
    return compare_sizes(la, lb);
}

bool same_components(std::string_view a, std::string_view b) {
    return path_order::compare(a, b) == 0;
}

std::optional<Catalog> Catalog::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    const std::string canonical(resolved);
    std::free(resolved);

    struct stat st {};
    const bool known = ::stat(canonical.c_str(), &st) == 0;
    const bool is_folder = known && S_ISDIR(st.st_mode);
    const bool is_file = known && S_ISREG(st.st_mode);
    const std::string folder = is_folder ? canonical : kw::files::parent_of(canonical);

    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return std::nullopt;
    const int folder_fd = ::dirfd(dir.get());

    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            // A folder that fails half-way would give a list silently missing photos.
            if (errno != 0) return std::nullopt;
            break;
        }
        std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.') continue;
        if (!photo_rules::is_supported(name)) continue;
        if (!is_listed_file(folder_fd, *entry)) continue;
        names.emplace_back(name);
    }
    dir.reset();

    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return natural_less(a, b); });

    std::vector<std::string> paths;
    paths.reserve(names.size() + 1);
    for (const auto& name : names) paths.push_back(kw::files::join(folder, name));

    if (is_file) {
        const bool listed = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return same_components(p, canonical);
        });
        if (!listed) paths.push_back(canonical);
    }

    Catalog result;
    result.paths = photo_rules::group_pairs(std::move(paths), pair_key);

    // An opened JPEG is shown as the RAW it is paired with. A folder is never a selection,
    // even one named like a JPEG.
    std::string_view target = canonical;
    if (!is_folder && photo_rules::is_jpeg(canonical)) {
        const std::string key = pair_key(canonical);
        for (const auto& p : result.paths) {
            if (photo_rules::is_raw(p) && pair_key(p) == key) {
                target = p;
                break;
            }
        }
    }
    if (!is_folder) {
        for (std::size_t i = 0; i < result.paths.size(); ++i) {
            if (same_components(result.paths[i], target)) {
                result.selected = i;
                break;
            }
        }
    }
    return result;
}

}  // namespace catalog

struct CatalogList {
    catalog::Catalog catalog;
};

extern "C" CatalogList* kw_list_new(const char* path) {
    if (path == nullptr) return nullptr;
    try {
        auto listed = catalog::Catalog::open(path);
        if (!listed) return nullptr;
        return std::make_unique<CatalogList>(CatalogList{std::move(*listed)}).release();
    } catch (...) {
        // Only allocation can throw here; the interface answers failure with NULL.
        return nullptr;
    }
}

extern "C" size_t kw_list_count(const CatalogList* list) {
    return list == nullptr ? 0 : list->catalog.paths.size();
}

extern "C" size_t kw_list_index(const CatalogList* list) {
    return list == nullptr ? 0 : list->catalog.selected;
}

extern "C" const char* kw_list_path(const CatalogList* list, size_t i) {
    if (list == nullptr || i >= list->catalog.paths.size()) return nullptr;
    return list->catalog.paths[i].c_str();
}

extern "C" void kw_list_free(CatalogList* list) { delete list; }
