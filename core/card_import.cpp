#include "core/card_import.h"
#include "platform/foundation/counts.h"

#include "core/copying.h"
#include "core/kw.h"
#include "core/photo_rules.h"
#include "core/versions.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>

namespace cards {

Progress PROGRESS{0};

namespace {

constexpr std::string_view kStopped = "Stopped. Completed files retained. Repeat import to resume.";
constexpr std::string_view kOutsideSource = "Choose a destination outside the source.";
constexpr std::string_view kNotDirectory = "Originals must be a regular directory.";
constexpr std::string_view kInvalidData = "invalid data";
constexpr std::string_view kTooManyConflicts = "Too many conflicts: ";
constexpr int kMaxAttempts = 9999;

kw::Error stopped() { return kw::Error{std::string(kStopped)}; }
kw::Error invalid_data() { return kw::Error{std::string(kInvalidData)}; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in one folder, read whole so that no folder stays open while the walk goes
// deeper (a deep card must not run out of descriptors). `before_entry` may end the read.
template <typename F>
kw::Result<std::vector<std::string>> read_names(const std::string& folder, F&& before_entry) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) return kw::os_error(errno);
    std::vector<std::string> names;
    for (;;) {
        if (auto go_on = before_entry(); !go_on) return go_on.take_error();
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return kw::os_error(errno);
            return names;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

kw::Status check_stop(const Progress& progress) {
    if (stop_requested(progress)) return stopped();
    return {};
}

// True when `path` is `folder` or lies inside it; both canonical.
bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

kw::Result<std::string> canonical(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return kw::os_error(errno);
    return std::string(resolved.get());
}

// The file name that ends `path` ("" when it names none).
std::string_view name_of(std::string_view path) { return photo_rules::file_name(path).value_or(std::string_view()); }

// Paths of the supported photos in Originals (top level), by size in bytes.
using SizeIndex = std::unordered_map<std::uint64_t, std::vector<std::string>>;

struct Counters {
    std::uint32_t copied = 0;
    std::uint64_t skipped = 0;
    std::uint32_t undated = 0;
};

// What lstat() finds at a target name.
enum class Target {
    absent,   ///< nothing: the name is free
    regular,  ///< a regular file, maybe the same photo
    other,    ///< a folder, a link or anything else: the name is taken
};

kw::Result<Target> examine(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Target::absent;
        return kw::os_error(errno);
    }
    return S_ISREG(st.st_mode) ? Target::regular : Target::other;
}

// Digests of the first block of files compared while matching shots against earlier
// imports. Uncompressed RAWs of one camera all have one size, so every shot would otherwise
// be compared byte by byte with every earlier one of that size; a differing digest settles
// "not identical" from one read per file. Equal digests still go to the full comparison.
class FirstBlockDigests {
public:
    /// True only when both files could be read and their first blocks differ.
    bool differ(const std::string& a, const std::string& b) {
        auto x = of(a);
        auto y = of(b);
        return x && y && *x != *y;
    }

private:
    std::optional<std::uint64_t> of(const std::string& path) {
        if (auto known = cache_.find(path); known != cache_.end()) return known->second;
        std::optional<std::uint64_t> digest;
        kw::files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid()) {
            std::vector<unsigned char> block(kDigestBlock);
            long n = 0;
            size_t filled = 0;
            while (filled < block.size() &&
                   (n = kw::files::read_retrying(fd.get(), block.data() + filled,
                                                 block.size() - filled)) > 0)
                filled += static_cast<size_t>(n);
            if (n >= 0) {
                std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
                for (size_t i = 0; i < filled; ++i) hash = (hash ^ block[i]) * 0x100000001b3ull;
                digest = hash;
            }
        }
        cache_.emplace(path, digest);
        return digest;
    }

    static constexpr size_t kDigestBlock = 65536;
    std::unordered_map<std::string, std::optional<std::uint64_t>> cache_;
};

class Run {
public:
    Run(std::string originals, bool rename_by_capture, const CaptureFunction& capture, const Progress& progress)
        : originals_(std::move(originals)), rename_(rename_by_capture), capture_(capture), progress_(progress) {}

    kw::Status index_originals() {
        auto names = read_names(originals_, [this] { return check_stop(progress_); });
        if (!names) return names.take_error();
        for (const auto& name : *names) {
            if (auto go_on = check_stop(progress_); !go_on) return go_on;
            std::string path = kw::files::join(originals_, name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return kw::os_error(errno);
            if (S_ISREG(st.st_mode) && photo_rules::is_supported(path))
                index_[static_cast<std::uint64_t>(st.st_size)].push_back(std::move(path));
        }
        return {};
    }

    kw::Status import_group(const std::string& key, std::vector<std::string>& files) {
        std::sort(files.begin(), files.end(), path_order::Less{});
        auto lead = std::find_if(files.begin(), files.end(),
                                 [](const std::string& f) { return photo_rules::is_supported(f); });
        if (lead == files.end()) return {};  // sidecars without their photo stay on the card

        const std::string group_name(name_of(key));
        if (!kw::unicode::is_valid_utf8(group_name)) return invalid_data();
        struct stat lead_info {};
        if (::stat(lead->c_str(), &lead_info) != 0) return kw::os_error(errno);

        // Suffixes: what follows the shot name in each file's name (".CR2", ".CR2.xmp").
        std::vector<std::string> suffixes;
        suffixes.reserve(files.size());
        for (const auto& file : files) {
            std::string_view name = name_of(file);
            if (!name.starts_with(group_name)) return invalid_data();
            suffixes.emplace_back(name.substr(group_name.size()));
        }

        auto done =
            already_imported(files, suffixes, *lead, static_cast<std::uint64_t>(lead_info.st_size));
        if (!done) return done.take_error();
        if (*done) {
            counters_.skipped += files.size();
            return {};
        }

        std::string base = group_name;
        if (rename_) base = capture_name(files) + "_" + group_name;

        struct Planned {
            const std::string* source;
            std::string target;
        };
        std::vector<Planned> plan;
        std::uint64_t present = 0;
        // A group name is free when every file of the shot is absent under it or already
        // there with the same bytes; any other file there takes the name.
        auto chosen = kw::files::publish_numbered(
            0, kMaxAttempts,
            [&base](unsigned long k) { return k == 0 ? base : base + " (" + std::to_string(k) + ")"; },
            [&](const std::string& name) -> kw::Status {
                plan.clear();
                present = 0;
                for (size_t i = 0; i < files.size(); ++i) {
                    std::string target = kw::files::join(originals_, name + suffixes[i]);
                    auto found = examine(target);
                    if (!found) return found.take_error();
                    switch (*found) {
                        case Target::absent:
                            plan.push_back({&files[i], std::move(target)});
                            break;
                        case Target::other:
                            return kw::os_error(EEXIST);
                        case Target::regular: {
                            auto same = copying::identical(files[i], target);
                            if (!same) return same.take_error();
                            if (!*same) return kw::os_error(EEXIST);
                            ++present;
                            break;
                        }
                    }
                }
                return {};
            },
            kw::Error{std::string(kTooManyConflicts) + key});
        if (!chosen) return chosen.take_error();
        counters_.skipped += present;

        // Once a shot's copies have begun they are all made: a stop waits for the next
        // shot, so a shot is never left half imported by a stop.
        for (const auto& step : plan) {
            if (auto copied = copying::copy_exact(*step.source, step.target); !copied)
                return kw::Error{std::to_string(counters_.copied) + " copied. " + *step.source + ": " +
                                 copied.error().message};
            if (photo_rules::is_supported(*step.source)) {
                versions::record(*step.source, step.target, versions::LinksLogAction::copy);
                struct stat st {};
                if (::stat(step.target.c_str(), &st) != 0) return kw::os_error(errno);
                index_[static_cast<std::uint64_t>(st.st_size)].push_back(step.target);
            }
            ++counters_.copied;
        }
        return {};
    }

    const Counters& counters() const { return counters_; }

private:
    // Whether every file of the group is already in Originals under the stem of one indexed
    // photo of the lead file's size and extension (an earlier import, possibly renamed).
    kw::Result<bool> already_imported(const std::vector<std::string>& files,
                                      const std::vector<std::string>& suffixes, const std::string& lead,
                                      std::uint64_t lead_size) {
        auto candidates = index_.find(lead_size);
        if (candidates == index_.end()) return false;
        const auto lead_extension = photo_rules::extension_of_name(name_of(lead));

        // Sizes of the group's files, so that a candidate of another size is passed over
        // without reading it (uncompressed RAWs of one camera all share a size).
        std::vector<std::optional<std::uint64_t>> sizes(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            struct stat st {};
            if (::stat(files[i].c_str(), &st) == 0) sizes[i] = static_cast<std::uint64_t>(st.st_size);
        }

        const std::vector<std::string>& list = candidates->second;
        for (size_t c = 0; c < list.size(); ++c) {
            if (auto go_on = check_stop(progress_); !go_on) return go_on.take_error();
            std::string_view indexed_name = name_of(list[c]);
            if (photo_rules::extension_of_name(indexed_name) != lead_extension) continue;
            std::string_view stem = photo_rules::stem_of_name(indexed_name);
            if (!kw::unicode::is_valid_utf8(stem)) continue;

            bool all = true;
            for (size_t i = 0; i < files.size() && all; ++i) {
                std::string target = kw::files::join(originals_, std::string(stem) + suffixes[i]);
                struct stat st {};
                if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    all = false;
                } else if (sizes[i] && *sizes[i] != static_cast<std::uint64_t>(st.st_size)) {
                    all = false;
                } else if (digests_.differ(files[i], target)) {
                    all = false;
                } else {
                    auto same = copying::identical(files[i], target);
                    if (!same) return same.take_error();
                    all = *same;
                }
            }
            if (all) return true;
        }
        return false;
    }

    std::string capture_name(const std::vector<std::string>& files) {
        if (capture_) {
            for (const auto& file : files) {
                if (!photo_rules::is_supported(file)) continue;
                if (auto part = capture_part(capture_(file))) return *part;
            }
        }
        ++counters_.undated;
        return "NO_DATE";
    }

    std::string originals_;
    bool rename_;
    const CaptureFunction& capture_;
    SizeIndex index_;
    FirstBlockDigests digests_;
    Counters counters_;
    const Progress& progress_;
};

kw::Status walk(const std::string& folder, Groups& groups, const Progress& progress) {
    auto names = read_names(folder, [&progress] { return check_stop(progress); });
    if (!names) return names.take_error();
    for (const auto& name : *names) {
        if (auto go_on = check_stop(progress); !go_on) return go_on;
        std::string path = kw::files::join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return kw::os_error(errno);
        if (S_ISDIR(st.st_mode)) {
            // Hidden folders hold the camera's or the desktop's own files (.Trashes,
            // .Spotlight-V100), never photos to import.
            if (!name.starts_with('.'))
                if (auto deeper = walk(path, groups, progress); !deeper) return deeper;
            continue;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (photo_rules::is_supported(path)) {
            groups[path_order::without_extension(path)].push_back(std::move(path));
        } else if (auto key = path_order::sidecar_key(path)) {
            groups[std::move(*key)].push_back(std::move(path));
        }
    }
    return {};
}

Report failure(const kw::Error& error) { return {error.message, true}; }

}  // namespace

void raise_progress(Progress& progress, std::uint64_t value) {
    std::uint64_t current = progress.load(std::memory_order_relaxed);
    while (current < value && !progress.compare_exchange_weak(current, value, std::memory_order_acq_rel,
                                                              std::memory_order_relaxed)) {
    }
}

kw::Status collect(const std::string& folder, Groups& groups, const Progress& progress) {
    return walk(folder, groups, progress);
}

std::optional<std::string> capture_part(std::int64_t stamp) {
    if (stamp <= 0) return std::nullopt;
    const std::string micro = std::to_string((stamp / 1000) % 1000000);
    const std::string milli = std::to_string(stamp % 1000);
    std::string text = std::to_string(stamp / 1000000000) + "_" + std::string(6 - micro.size(), '0') +
                       micro + "_" + std::string(3 - milli.size(), '0') + milli;
    // Only digits and "_" may become part of a file name, whatever the reader returned.
    if (text.empty() || !std::all_of(text.begin(), text.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || c == '_'; }))
        return std::nullopt;
    return text;
}

Report import(const std::string& card_root, const std::string& destination, bool rename_by_capture,
              const CaptureFunction& capture, Progress& progress) {
    progress.store(0, std::memory_order_release);

    auto card = canonical(card_root);
    if (!card) return failure(card.error());
    auto target = canonical(destination);
    if (!target) return failure(target.error());
    const std::string originals = kw::files::join(*target, "Originals");
    if (inside(*target, *card) || inside(*card, originals)) return {std::string(kOutsideSource), true};

    if (::mkdir(originals.c_str(), 0777) != 0 && errno != EEXIST) return failure(kw::os_error(errno));
    struct stat st {};
    if (::lstat(originals.c_str(), &st) != 0) return failure(kw::os_error(errno));
    if (!S_ISDIR(st.st_mode)) return {std::string(kNotDirectory), true};

    Groups groups;
    if (auto walked = collect(*card, groups, progress); !walked) return failure(walked.error());

    Run run(originals, rename_by_capture, capture, progress);
    if (auto indexed = run.index_originals(); !indexed) return failure(indexed.error());

    const std::uint64_t count = groups.size();
    std::uint64_t i = 0;
    for (auto& [key, files] : groups) {
        raise_progress(progress, i * 100 / count);
        ++i;
        if (stop_requested(progress)) return failure(stopped());
        if (auto done = run.import_group(key, files); !done) return failure(done.error());
    }
    raise_progress(progress, 100);

    const Counters& c = run.counters();
    return {std::to_string(c.copied) + " copied \u00b7 " + kw::count_of(c.skipped, "identical file", "identical files") +
                " skipped \u00b7 " + kw::count_of(c.undated, "group", "groups") + " without capture time",
            false};
}

}  // namespace cards

extern "C" void kw_import_card(const char* card_root, const char* destination, bool rename_by_capture,
                               int64_t (*capture)(const char* path), void* ctx,
                               void (*report)(void* ctx, const char* text, bool incomplete)) {
    if (card_root == nullptr || destination == nullptr) return;
    cards::Report outcome;
    try {
        cards::CaptureFunction reader;
        if (capture != nullptr)
            reader = [capture](const std::string& path) { return capture(path.c_str()); };
        outcome = cards::import(card_root, destination, rename_by_capture, reader);
    } catch (...) {
        // Only allocation can throw here; the run ends like any other failure.
        outcome = {kw::os_error_text(ENOMEM), true};
    }
    if (report != nullptr) report(ctx, outcome.text.c_str(), outcome.incomplete);
}

extern "C" uint64_t kw_card_progress(bool stop) {
    if (stop) cards::raise_progress(cards::kStopRequested);
    return cards::PROGRESS.load(std::memory_order_acquire);
}
