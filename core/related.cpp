/*
 * Answers three queries from the links log and the folders on disk, and hands each answer to C
 * callers through a callback. Related photos come first from links in the log index, then from a
 * folder scan that matches reduced stems; a set of stamps keeps the scan from offering a file
 * already found live through a link. Folder history filters log lines by parent path, and gallery
 * lookups go from an asset id to a stamp and on to live paths. Paths are compared as text,
 * component by component, through one splitting helper.
 */
#include "core/related.h"
#include "core/kw.h"

#include "core/filenames.h"
#include "core/photo_rules.h"
#include "core/versions.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace related {

namespace {

// Compared with lower-cased text, so a new entry must be lower case too.
constexpr std::array<std::string_view, 8> kVersionSuffixes = {
    "edited", "edit", "social", "print", "web", "small", "retouched", "export"};

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

// Calls `visit(component)` for every component of `path`: empty components and "." are
// skipped, except a "." that opens a relative path. Returns whether the path is absolute.
template <typename F>
bool for_each_component(std::string_view path, F&& visit) {
    const bool absolute = !path.empty() && path.front() == '/';
    size_t begin = 0;
    bool first = true;
    // The `<=` lets begin reach path.size() after a trailing slash; the last part is then empty
    // and skipped, so "/a/b/" visits just a and b.
    while (begin <= path.size()) {
        size_t slash = path.find('/', begin);
        size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view part = path.substr(begin, end - begin);
        // "./a" yields "." and "a", so it does not equal plain "a". A ".." is passed on as an
        // ordinary component and not resolved.
        if (!part.empty() && (part != "." || (first && !absolute && begin == 0))) visit(part);
        if (!part.empty()) first = false;
        if (slash == std::string_view::npos) break;
        begin = slash + 1;
    }
    return absolute;
}

// The parts are views into the path given to components_of, so that text must outlive this value.
struct Components {
    bool absolute = false;
    std::vector<std::string_view> parts;
};

Components components_of(std::string_view path) {
    Components out;
    out.absolute = for_each_component(path, [&](std::string_view part) { out.parts.push_back(part); });
    return out;
}

// `count` must not exceed parts.size(). With count 0 an absolute path gives "/" and a relative one
// an empty string.
std::string text_of(const Components& c, size_t count) {
    std::string out = c.absolute ? "/" : "";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out.push_back('/');
        out.append(c.parts[i]);
    }
    return out;
}

// True when the parent of `path` names the same folder as `folder`, without allocating:
// the history compares every line of a large log.
bool parent_is(std::string_view path, const Components& folder) {
    size_t count = 0;
    const bool absolute = for_each_component(path, [&](std::string_view) { ++count; });
    // The last component is the file name: "/a/b/c.jpg" has three components and fits a folder
    // with two. A path without components is refused before count - 1 could wrap around.
    if (count == 0 || absolute != folder.absolute || count - 1 != folder.parts.size()) return false;
    size_t i = 0;
    bool equal = true;
    // The visitor cannot stop the walk, so `equal` remembers a mismatch; the bound on i leaves the
    // file name out of the comparison.
    for_each_component(path, [&](std::string_view part) {
        if (i < folder.parts.size() && equal && part != folder.parts[i]) equal = false;
        ++i;
    });
    return equal;
}

bool is_workflow_folder(std::string_view name) {
    for (auto folder : kWorkflowFolders)
        if (kw::unicode::ascii_lower(name) == kw::unicode::ascii_lower(folder)) return true;
    return false;
}

using kw::files::join;

std::unordered_set<std::string_view> lines_of(std::string_view text) {
    std::unordered_set<std::string_view> lines;
    while (!text.empty()) {
        size_t feed = text.find('\n');
        lines.insert(text.substr(0, feed));
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

}  // namespace

// Removes at most one suffix, with the whole run of separators before it: "IMG_1-edit--web"
// becomes "img_1-edit". Without a separator nothing is cut, so "cobweb" stays as it is.
std::string normalised_stem(std::string_view stem) {
    std::string lower = filenames::lower_lossy(stem);
    for (std::string_view suffix : kVersionSuffixes) {
        // The strict size test leaves at least one character before the suffix, which makes the
        // read of lower[cut - 1] below valid.
        if (lower.size() <= suffix.size() || !std::string_view(lower).ends_with(suffix)) continue;
        size_t cut = lower.size() - suffix.size();
        if (!is_separator(lower[cut - 1])) continue;
        while (cut > 0 && is_separator(lower[cut - 1])) --cut;
        lower.resize(cut);
        return lower;
    }
    return lower;
}

bool same_path(std::string_view a, std::string_view b) {
    Components x = components_of(a), y = components_of(b);
    return x.absolute == y.absolute && x.parts == y.parts;
}

std::vector<std::string> candidate_folders(std::string_view photo) {
    std::vector<std::string> folders;
    Components c = components_of(photo);
    // A bare relative name has no folder of its own to look in.
    if (c.parts.size() < 2 && !(c.absolute && c.parts.size() == 1)) return folders;
    const size_t parent = c.parts.size() - 1;
    size_t base = parent;
    // For "/s/Edited/x.jpg" parent is 2 and base is 1, so the search covers "/s/Edited", "/s" and
    // the workflow folders under "/s". For "/s/x.jpg" both are 1.
    if (parent > 0 && is_workflow_folder(c.parts[parent - 1])) base = parent - 1;

    std::vector<std::string> order{text_of(c, parent), text_of(c, base)};
    for (auto name : kWorkflowFolders) order.push_back(join(order[1], name));
    // The photo's own folder may come back as the base or as a workflow folder; the first
    // occurrence wins. The comparison is case-sensitive, so "/s/edited" and "/s/Edited" both stay,
    // and versions_of drops repeated files by stamp.
    for (auto& folder : order) {
        bool seen = false;
        for (const auto& earlier : folders) seen = seen || same_path(earlier, folder);
        if (!seen) folders.push_back(std::move(folder));
    }
    return folders;
}

std::vector<Version> versions_of(const std::string& photo) {
    std::vector<Version> results;
    auto photo_stamp = versions::stamp(photo);
    if (!photo_stamp) return results;

    auto index = versions::Index::read();
    // Stamps the scan must not offer: the photo itself and its live linked files. A link that is
    // no longer live adds no stamp, so a file with that stamp can still turn up as a candidate.
    std::unordered_set<std::string> known{*photo_stamp};
    for (auto& linked : index.walk(*photo_stamp)) {
        if (linked.live) known.insert(linked.stamp);
        results.push_back(Version{std::move(linked.path), std::move(linked.label), linked.live ? 1 : 0});
    }

    auto name = photo_rules::file_name(photo);
    auto root = versions::work_root();
    // Only the search by name needs these two, so a failure here still returns the linked files.
    if (!name || !root) return results;
    const std::string key = normalised_stem(photo_rules::stem_of_name(*name));

    // Kept in a named variable because the set built from it holds views into this text. If the
    // file cannot be read, no pair counts as ignored.
    const std::string ignored_text =
        versions::read_whole(join(*root, versions::kIgnoredName)).value_or(std::string{});
    const auto ignored = lines_of(ignored_text);

    for (const auto& folder : candidate_folders(photo)) {
        struct stat info;
        // lstat does not follow links, so a symbolic link to a folder is skipped; the test on each
        // file below likewise admits regular files only.
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
        if (!dir) continue;
        while (struct dirent* entry = ::readdir(dir.get())) {
            std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == ".." || entry_name.empty()) continue;
            if (normalised_stem(photo_rules::stem_of_name(entry_name)) != key) continue;
            std::string path = join(folder, entry_name);
            if (!photo_rules::is_supported(path)) continue;
            struct stat file;
            if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
            auto stamp = versions::stamp_of(file);
            // The insert both tests and records: a stamp met again in a later folder is skipped,
            // even when its pair turned out to be ignored.
            if (!stamp || !known.insert(*stamp).second) continue;
            std::string pair = versions::pair_key(*photo_stamp, *stamp);
            if (ignored.count(pair)) continue;
            results.push_back(Version{std::move(path), "Candidate:" + pair, 1});
        }
    }
    return results;
}

std::optional<std::string> history(std::string_view folder) {
    auto log = versions::log_path();
    if (!log) return std::nullopt;
    auto text = versions::read_whole(*log);
    if (!text) return std::nullopt;

    // The fields are views into `text`, which has to live until the output is built.
    struct Event {
        std::string_view time, action, name, derived;
    };
    const Components wanted = components_of(folder);
    std::deque<Event> events;
    versions::for_each_valid_line(*text, [&](std::string_view line) {
        std::string_view f[6];
        if (versions::split_fields(line, f, 6) != 6) return;
        // Either path field may match, so a photo that left the folder shows up as well as one
        // that came in.
        if (!parent_is(f[1], wanted) && !parent_is(f[3], wanted)) return;
        auto name = photo_rules::file_name(f[1]);
        if (!name) return;
        events.push_back(Event{f[5], f[4], *name, f[3]});
        // Lines arrive in log order, so dropping the front at the 201st match keeps the last 200,
        // earliest first.
        if (events.size() > kHistoryLimit) events.pop_front();
    });

    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out.push_back('\n');
        out.append(e.time).push_back('\t');
        out.append(e.action).append(" \xC2\xB7 ").append(e.name);
        if (e.action != "Gallery") out.append(" \xE2\x86\x92 ").append(e.derived);
    }
    return out;
}

// The keys of `position` are views into `ids`, so the caller's text must stay unchanged during the
// call. An id the index does not know is left out, while a known one without live files stays with
// an empty list.
std::vector<std::pair<std::string, std::vector<std::string>>> gallery_sources(std::string_view ids) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    std::unordered_map<std::string_view, size_t> position;
    auto index = versions::Index::read();
    while (!ids.empty()) {
        size_t feed = ids.find('\n');
        std::string_view id = ids.substr(0, feed);
        ids = feed == std::string_view::npos ? std::string_view{} : ids.substr(feed + 1);
        if (!id.empty() && id.back() == '\r') id.remove_suffix(1);
        auto stamp = index.asset(id);
        if (!stamp) continue;

        std::vector<std::string> sources;
        if (auto file = index.file(*stamp)) {
            std::string path(file->path);
            // The logged path counts only while the file there still has the asset's stamp.
            if (versions::stamp(path) == *stamp) sources.push_back(std::move(path));
        }
        for (auto& linked : index.walk(*stamp))
            if (linked.live) sources.push_back(std::move(linked.path));

        // A repeated id keeps its first position, but the list gathered last replaces the earlier
        // one.
        auto [at, fresh] = position.try_emplace(id, out.size());
        if (fresh)
            out.emplace_back(std::string(id), std::move(sources));
        else
            out[at->second].second = std::move(sources);
    }
    return out;
}

}  // namespace related

namespace {

// The callbacks take C strings, which end at the first NUL, so text that holds one would arrive
// cut short.
bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" {

void kw_related(const char* path, void* ctx, kw_related_callback callback) {
    if (path == nullptr || callback == nullptr) return;
    // The pointers passed on belong to this result, so a callback must copy what it wants to keep.
    for (const auto& v : related::versions_of(path)) {
        if (has_nul(v.path) || has_nul(v.label)) continue;
        callback(ctx, v.path.c_str(), v.label.c_str(), v.flag);
    }
}

void kw_session_history(const char* folder, void* ctx, kw_history_callback callback) {
    if (folder == nullptr || callback == nullptr) return;
    // Without a readable log the callback still runs, with an empty text.
    std::string text = related::history(folder).value_or(std::string{});
    if (has_nul(text)) return;
    callback(ctx, text.c_str(), 0);
}

void kw_gallery_sources(const char* asset_ids, void* ctx, kw_gallery_source_callback callback) {
    if (asset_ids == nullptr || callback == nullptr) return;
    std::string_view ids(asset_ids);
    if (!kw::unicode::is_valid_utf8(ids)) return;
    for (const auto& [id, sources] : related::gallery_sources(ids)) {
        if (has_nul(id)) continue;
        // The call with a null source announces the asset before its files, so the receiver also
        // hears of an asset that has none.
        callback(ctx, id.c_str(), nullptr, false);
        for (const auto& source : sources) {
            if (has_nul(source)) continue;
            callback(ctx, id.c_str(), source.c_str(), photo_rules::is_raw(source));
        }
    }
}

}  // extern "C"
