/*
 * Orders paths by component and derives from a path its folder, its extensionless form and the key
 * its sidecar shares with the photo. The ordering pulls components from both paths in step until
 * one differs or ends. The other functions first trim the path so that the file name ends the
 * text, then cut from the back by the lengths that photo_rules reports.
 */
#include "core/path_order.h"

#include "core/photo_rules.h"

#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

namespace path_order {

namespace {

// Walks the components of a path, skipping empty and "." components.
class Components {
public:
    explicit Components(std::string_view path) : rest_(path) {}

    std::optional<std::string_view> next() {
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
            if (rest_.empty()) return std::nullopt;
            auto slash = rest_.find('/');
            std::string_view part = rest_.substr(0, slash);
            rest_.remove_prefix(slash == std::string_view::npos ? rest_.size() : slash);
            if (part != ".") return part;
        }
    }

private:
    std::string_view rest_;
};

// The path with trailing "/" and "/." removed, so that its file name ends the text.
std::string_view trimmed(std::string_view path) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        // Loops because one removal can expose another: "a/./" becomes "a/.", then "a".
        if (path.size() >= 2 && path.ends_with("/.")) {
            path.remove_suffix(2);
            // "/." would otherwise shrink to nothing and lose the root.
            if (path.empty()) return "/";
            continue;
        }
        return path;
    }
}

}  // namespace

// Differs from plain byte order: "a/b" comes before "a-b", because component "a" is a prefix of
// "a-b", although '-' sorts below '/'. Spellings such as "a//b" and "a/./b" compare equal, so an
// ordered set using Less keeps only one of them.
int compare(std::string_view a, std::string_view b) {
    const bool absolute_a = a.starts_with('/');
    const bool absolute_b = b.starts_with('/');
    if (absolute_a != absolute_b) return absolute_a ? -1 : 1;
    Components ca(a), cb(b);
    for (;;) {
        auto x = ca.next();
        auto y = cb.next();
        if (!x || !y) return x ? 1 : (y ? -1 : 0);
        // std::string_view compares through char_traits<char>, which orders bytes as
        // unsigned char.
        if (int order = x->compare(*y); order != 0) return order < 0 ? -1 : 1;
    }
}

std::optional<std::string> folder_of(std::string_view path) {
    std::string_view clean = trimmed(path);
    auto slash = clean.find_last_of('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(clean.substr(0, slash + 1));
}

std::string without_extension(std::string_view path) {
    std::string_view clean = trimmed(path);
    auto name = photo_rules::file_name(clean);
    // Without a file name the untrimmed text goes back; the later returns use the trimmed one.
    if (!name) return std::string(path);
    auto extension = photo_rules::extension_of_name(*name);
    if (!extension) return std::string(clean);
    return std::string(clean.substr(0, clean.size() - extension->size() - 1));
}

std::optional<std::string> sidecar_key(std::string_view path) {
    std::string_view clean = trimmed(path);
    auto name = photo_rules::file_name(clean);
    if (!name) return std::nullopt;
    auto extension = photo_rules::extension_of_name(*name);
    if (!extension) return std::nullopt;
    const std::string lower = kw::unicode::ascii_lower(*extension);
    if (lower != "xmp" && lower != "acr") return std::nullopt;
    std::string rest(clean.substr(0, clean.size() - extension->size() - 1));
    // Only a photo extension is dropped as well: IMG_7.v2.xmp keeps the key IMG_7.v2.
    if (photo_rules::is_supported(rest)) return without_extension(rest);
    return rest;
}

}  // namespace path_order
