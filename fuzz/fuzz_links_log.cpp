// Reading the version links log: the index (links, files, assets, walks), the related
// versions of a photo, the session history of a folder and the gallery sources of ids.
//
// Input (at most 64 KiB): log text, then optionally a NUL and the ignored pairs, then a
// NUL and a query text (the part after the last NUL; with one NUL there are no ignored
// pairs). The query's lines are asset ids and folders. In the log and the ignored pairs,
// "$R" stands for the work root, "$P" and "$E" for the stamps of two photo files in it
// (<root>/Shoot/Originals/IMG_0412.CR3 and <root>/Shoot/Edited/IMG_0412-Edited.jpg) and
// "$K" for their pair key, so that inputs can name live files although stamps differ
// from one machine to the next.
//
// The work root is set once per process: each fuzzer process makes its own temporary
// root, rewrites the log and the ignored pairs in it for every input, and removes it at
// exit. The core writes no logs, so there is nothing to mute.

#include "core/kw.h"
#include "core/related.h"
#include "core/versions.h"
#include "fuzz/fuzz_support.h"
#include "platform/foundation/unicode.h"

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxInput = 1 << 16;
constexpr std::size_t kLinesChecked = 32;

struct Root {
    std::string folder;
    std::string photo, edited;
    std::string photo_stamp, edited_stamp;
    std::string pair_key;
};

const Root& root() {
    static const Root r = [] {
        Root made;
        made.folder = fuzz::process_folder("kw-fuzz-links");
        std::filesystem::create_directories(made.folder + "/Shoot/Originals");
        std::filesystem::create_directories(made.folder + "/Shoot/Edited");
        made.photo = made.folder + "/Shoot/Originals/IMG_0412.CR3";
        made.edited = made.folder + "/Shoot/Edited/IMG_0412-Edited.jpg";
        fuzz::write_whole(made.photo, "raw");
        fuzz::write_whole(made.edited, "jpeg bytes");
        fuzz::write_whole(made.folder + "/Shoot/Originals/IMG_0412.JPG", "pair");
        kw_versions_start(made.folder.c_str());
        fuzz::check(versions::work_root() == made.folder, "work root set");
        made.photo_stamp = versions::stamp(made.photo).value_or("");
        made.edited_stamp = versions::stamp(made.edited).value_or("");
        fuzz::check(!made.photo_stamp.empty() && !made.edited_stamp.empty(), "stamps of the photos");
        made.pair_key = versions::pair_key(made.photo_stamp, made.edited_stamp);
        return made;
    }();
    return r;
}

std::string expanded(std::string_view text, const Root& r) {
    return fuzz::expanded(text, {{'R', r.folder}, {'P', r.photo_stamp}, {'E', r.edited_stamp}, {'K', r.pair_key}});
}

std::vector<std::string_view> lines_of(std::string_view text, std::size_t most) {
    std::vector<std::string_view> lines;
    fuzz::split(text, '\n', [&](std::string_view line) {
        if (lines.size() < most) lines.push_back(line);
    });
    return lines;
}

void check_walk(const versions::Index& index, std::string_view start) {
    std::set<std::string> seen;
    for (const auto& linked : index.walk(start)) {
        fuzz::touch(linked.path);
        fuzz::touch(linked.label);
        fuzz::check(linked.stamp != start, "a walk never yields its start");
        fuzz::check(seen.insert(linked.stamp).second, "a walk yields each stamp once");
    }
}

void check_index(const versions::Index& index, std::string_view log) {
    for (std::string_view line : lines_of(log, kLinesChecked)) {
        if (!kw::unicode::is_valid_utf8(line)) continue;
        std::string_view f[5];
        if (versions::split_fields(line, f, 5) < 5) continue;
        if (f[4] == "Gallery") {
            fuzz::check(index.asset(f[2]).has_value(), "a Gallery line names an asset");
            fuzz::check(index.file(f[0]).has_value(), "a published file is known");
        } else if (f[0] != f[2]) {
            fuzz::check(index.linked(f[0], f[2]) && index.linked(f[2], f[0]), "a line links both ways");
            fuzz::check(index.file(f[0]).has_value() && index.file(f[2]).has_value(), "both files known");
            bool found = false;
            for (auto neighbour : index.links(f[0])) found = found || neighbour == f[2];
            fuzz::check(found, "the derived stamp is a neighbour of the source");
        } else {
            fuzz::check(index.file(f[0]).has_value(), "a renamed file is known");
        }
        check_walk(index, f[0]);
    }
}

void check_history(std::string_view folder) {
    std::string owned(folder);
    auto text = related::history(owned);
    fuzz::check(text.has_value(), "the history of a readable log");
    fuzz::touch(*text);
    fuzz::check(kw::unicode::is_valid_utf8(*text), "history text is UTF-8");
    std::size_t feeds = 0;
    for (char c : *text) feeds += c == '\n';
    fuzz::check(text->empty() || feeds < related::kHistoryLimit, "at most 200 events");

    if (owned.find('\0') != std::string::npos) return;
    int calls = 0;
    kw_session_history(owned.c_str(), &calls, [](void* ctx, const char* t, int flag) {
        ++*static_cast<int*>(ctx);
        fuzz::touch(t);
        fuzz::check(flag == 0, "history flag 0");
    });
    const bool deliverable = text->find('\0') == std::string::npos;
    fuzz::check(calls == (deliverable ? 1 : 0), "the history is delivered once");
}

// Through the C boundary: only what a caller sees.
void check_related_reports(const std::string& photo) {
    kw_related(photo.c_str(), nullptr, [](void*, const char* path, const char* label, int flag) {
        // A label may be empty: a line's action field is whatever the log holds.
        fuzz::touch(path);
        fuzz::touch(label);
        fuzz::check(flag == 0 || flag == 1, "related flag 0 or 1");
    });
}

// The walk's results come first; the candidates found in the folders follow them.
void check_related_order(const versions::Index& index, const std::string& photo) {
    const std::size_t linked = index.walk(*versions::stamp(photo)).size();
    const auto versions = related::versions_of(photo);
    fuzz::check(versions.size() >= linked, "every linked file is reported");
    for (std::size_t i = linked; i < versions.size(); ++i)
        fuzz::check(versions[i].label.starts_with("Candidate:") && versions[i].flag == 1,
                    "candidates are labelled and flagged");
}

void check_gallery(std::string_view ids) {
    std::set<std::string> seen;
    for (const auto& [id, sources] : related::gallery_sources(ids)) {
        fuzz::check(seen.insert(id).second, "each asset id once");
        for (const auto& source : sources) fuzz::touch(source);
    }
    std::string owned(ids);
    if (owned.find('\0') != std::string::npos) return;
    kw_gallery_sources(owned.c_str(), nullptr, [](void*, const char* id, const char* path, bool) {
        fuzz::touch(id);
        if (path != nullptr) fuzz::touch(path);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const Root& r = root();
    std::string_view input = fuzz::text_of(data, size);

    std::string_view log = input, ignored, query;
    if (std::size_t last = input.rfind('\0'); last != std::string_view::npos) {
        query = input.substr(last + 1);
        log = input.substr(0, last);
        if (std::size_t before = log.rfind('\0'); before != std::string_view::npos) {
            ignored = log.substr(before + 1);
            log = log.substr(0, before);
        }
    }
    const std::string log_text = expanded(log, r);
    fuzz::write_whole(*versions::log_path(), log_text);
    fuzz::write_whole(r.folder + "/" + std::string(versions::kIgnoredName), expanded(ignored, r));

    const auto index = versions::Index::read();
    fuzz::check(index.size() == versions::Index::parse(log_text).size(), "read and parse agree");
    check_index(index, log_text);
    check_walk(index, r.photo_stamp);

    // Each call lists up to eight folders: one way in per photo keeps the target quick.
    check_related_reports(r.photo);
    check_related_order(index, r.edited);
    check_gallery(query);

    check_history(r.folder + "/Shoot/Originals");
    for (std::string_view line : lines_of(query, 4)) {
        check_history(line);
        fuzz::check(kw::unicode::is_valid_utf8(related::normalised_stem(line)), "normalised stems are UTF-8");
        for (const auto& folder : related::candidate_folders(line)) fuzz::touch(folder);
    }
    return 0;
}
