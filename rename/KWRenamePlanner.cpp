#include "rename/KWRenamePlanner.h"

#include "rename/KWCaptureFormatter.h"
#include "rename/KWExportNumbers.h"
#include "rename/KWLocalizedCompare.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "core/path_order.h"
#include "core/photo_rules.h"
#include "platform/foundation/file_identity.h"
#include "platform/foundation/files.h"
#include "platform/foundation/result.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <limits>
#include <new>
#include <sys/stat.h>

struct KWRenameHeads {
    struct Head {
        /// The family, head first; null for a head without one (only head then).
        const std::vector<std::string>* members = nullptr;
        std::uint64_t rank = 0;
        /// Where the head's capture stood in the captures the plan was made from.
        std::size_t input = std::numeric_limits<std::size_t>::max();
    };
    /// Keeps every `members` list alive.
    std::shared_ptr<const KWRenamePlan::Families> families;
    /// One row per head of the plan's `ordered`, in that order.
    std::vector<Head> entries;
};

namespace {

constexpr char kPrefixError[] = "Enter a non-empty prefix without /, :, or a leading dot.";
constexpr char kCompanionError[] =
    "A companion belongs to more than one photograph. Review the original RAW/JPG/XMP/ACR file names.";
constexpr char kMemoryError[] = "Not enough memory to prepare the name order.";
constexpr char kNumberTooLargeError[] = "An existing number is too large. Choose a different prefix.";
constexpr char kSequenceTooLargeError[] = "The sequence is too large.";
constexpr char kSingleError[] = "Select one photo and enter a name without extension.";
constexpr char kSingleFolderError[] = "Use a single folder and names without line breaks.";
constexpr char kSequenceError[] = "Could not plan this sequence.";
constexpr char kUnusableNameError[] = "The numbered sequence gave a name that cannot be a file name.";
constexpr char kTooLongError[] = "A proposed filename is too long. Shorten the prefix.";
constexpr char kSameNameError[] = "Two files would receive the same name.";
constexpr char kOccupiedError[] = "The proposed name is occupied. Refresh the preview and try again.";
constexpr char kMissingSourceError[] = "The source is missing or is not a regular file.";

constexpr char kMillisecondFormat[] = "yyyyMMdd_HHmmss_SSS";
constexpr char kSecondFormat[] = "yyyyMMdd_HHmmss";
constexpr char kNoDate[] = "NO_DATE";
constexpr std::uint64_t kMostDigits = 30;
constexpr std::size_t kLongestName = 255;  // bytes of one path component
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

using Families = KWRenamePlan::Families;
using NameRanks = KWRenamePlan::NameRanks;
using Paths = KWRenamePlan::Paths;

std::string_view name_of(std::string_view path) {
    return photo_rules::file_name(path).value_or(std::string_view());
}

std::string lower_extension(std::string_view name) {
    const auto extension = photo_rules::extension_of_name(name);
    return extension ? kw::unicode::ascii_lower(*extension) : std::string();
}

bool is_sidecar_extension(std::string_view lowered) { return lowered == "xmp" || lowered == "acr"; }

bool is_jpeg_extension(std::string_view lowered) {
    return lowered == "jpg" || lowered == "jpeg" || lowered == "jpe";
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The line breaks a path must not hold when the heads' names travel "\n"-joined: the ASCII
// ones, NEL, and the Unicode line and paragraph separators.
bool has_line_break(std::string_view text) {
    if (text.find_first_of("\n\r\v\f") != std::string_view::npos) return true;
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// A name the core's sequence planner returned is used as a file name as it is.
bool is_usable_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kLongestName &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string counter_text(std::uint64_t number, std::uint64_t width) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%0*llu", static_cast<int>(width),
                                     static_cast<unsigned long long>(number));
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// The file name a family member gets under `name`: sidecars named after the head's stem
// (IMG_1.xmp) keep their own extension, other sidecars (IMG_1.CR2.xmp) their inner one as
// well, and every other file its own. Extensions keep their case.
std::string member_name(std::string_view memberFileName, std::string_view headStem, const std::string& name) {
    const auto extension = photo_rules::extension_of_name(memberFileName);
    if (!extension || extension->empty()) return name;
    std::string result = name;
    if (is_sidecar_extension(kw::unicode::ascii_lower(*extension))) {
        const std::string_view stem = photo_rules::stem_of_name(memberFileName);
        if (kw::unicode::lower_text(stem) != kw::unicode::lower_text(headStem)) {
            const auto inner = photo_rules::extension_of_name(stem);
            if (inner && !inner->empty()) {
                result += '.';
                result += *inner;
            }
        }
    }
    result += '.';
    result += *extension;
    return result;
}

// The new paths of a family's members under `name`, in member order, with the length of
// each new file name.
struct Target {
    std::string path;
    std::size_t nameBytes = 0;
};

void family_targets(const std::vector<std::string>& members, std::string_view headStem,
                    const std::string& name, std::vector<Target>& targets) {
    targets.clear();
    for (const std::string& member : members) {
        const std::size_t slash = member.find_last_of('/');
        const std::size_t folderLength = slash == std::string::npos ? 0 : slash + 1;
        std::string fileName = member_name(std::string_view(member).substr(folderLength), headStem, name);
        Target target;
        target.nameBytes = fileName.size();
        target.path.reserve(folderLength + fileName.size());
        target.path.append(member, 0, folderLength);
        target.path += fileName;
        targets.push_back(std::move(target));
    }
}

// The number that an existing file name carries under the prefix, for the counter series:
// "" when the name carries none.
std::string_view existing_number(std::string_view name, const std::string& loweredPrefix, bool dateNames,
                                 std::string& loweredStem) {
    std::string_view stem = photo_rules::stem_of_name(name);
    // Photo_0042.CR2.xmp and Photo_0042.JPG.acr count as number 42.
    if (is_sidecar_extension(lower_extension(name)) &&
        (photo_rules::is_raw(stem) || is_jpeg_extension(lower_extension(stem))))
        stem = photo_rules::stem_of_name(stem);
    loweredStem = kw::unicode::lower_text(stem);
    if (loweredStem.size() <= loweredPrefix.size() || loweredStem.compare(0, loweredPrefix.size(), loweredPrefix) != 0)
        return {};
    std::string_view rest = std::string_view(loweredStem).substr(loweredPrefix.size());
    if (dateNames) {
        const std::size_t underscore = rest.find_last_of('_');
        if (underscore == std::string_view::npos) return {};
        rest = rest.substr(underscore + 1);
    }
    return all_digits(rest) ? rest : std::string_view();
}

// The files placed in families: views into the plan's family lists, which never change
// once made.
struct ClaimedFiles {
    std::unordered_set<std::string_view> exact;

    // Whether the existing file at `target` (which is not a planned path itself) is one of
    // the planned files under another letter case. Such a name is that file on a
    // case-insensitive volume but another file on a case-sensitive one, so the directory
    // entry's identity decides.
    bool holds(const std::string& lowered, const struct stat& existing) {
        if (!indexed_) {
            byLowered_.reserve(exact.size());
            for (const std::string_view path : exact) byLowered_.emplace(kw::unicode::lower_text(path), path);
            indexed_ = true;
        }
        const auto [first, last] = byLowered_.equal_range(lowered);
        for (auto it = first; it != last; ++it) {
            struct stat own {};
            if (::lstat(std::string(it->second).c_str(), &own) == 0 && kw::files::same_file(own, existing))
                return true;
        }
        return false;
    }

private:
    std::unordered_multimap<std::string, std::string_view> byLowered_;
    bool indexed_ = false;
};

constexpr std::size_t kNoHead = std::numeric_limits<std::size_t>::max();

// A family head of this run: its capture and its row of the head table.
struct HeadRef {
    const KWCapture* capture = nullptr;
    KWRenameHeads::Head head;
};

KWRenamePlan failed(KWRenamePlan plan, std::string message) {
    plan.error = std::move(message);
    plan.moves.clear();
    plan.names.clear();
    return plan;
}

}  // namespace

bool KWRenameSortCompare(const KWRenameSortEntry& a, const KWRenameSortEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.rank < b.rank;
}

void KWSequenceReceive(void* context, const char* text, bool isError) {
    auto* reply = static_cast<KWSequenceReply*>(context);
    if (reply == nullptr) return;
    (isError ? reply->error : reply->names) = std::string(text ? text : "");
}

KWRenamePlan KWPlanRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings) {
    return KWBuildRename(captures, settings, nullptr);
}

KWRenamePlan KWPreviewRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings,
                             const KWRenamePlan* base) {
    if (base != nullptr) return KWBuildRename(captures, settings, base);
    const KWRenamePlan empty;
    return KWBuildRename(captures, settings, &empty);
}


// The planner in stages, each a function over one run's state: the prefix, the families (made
// from the captures, or a provisional plan's taken from its base), their order, the names
// already on disk (listed, or the base's), the numbering, the names a series gives, and the
// names and targets of every file. A stage that refuses answers the message; the plan is
// then returned with it and without moves or names.
namespace {

using Refusal = std::optional<std::string>;

// One planning run: its inputs, the plan being filled and what one stage hands the next.
struct Planning {
    Planning(const std::vector<KWCapture>& captures_, const KWRenameSettings& settings_, const KWRenamePlan* base_)
        : captures(captures_),
          settings(settings_),
          base(base_),
          series(settings_.series),
          sequenceSeries(series == KWRenameSeries::insert || series == KWRenameSeries::renumber),
          namedSeries(sequenceSeries || series == KWRenameSeries::single),
          pureDates(settings_.dateNames && settings_.omitCounter),
          width(std::max<std::uint64_t>(settings_.digits, base_ ? base_->padding : 0)) {
        plan.provisional = base != nullptr;
        plan.minimum = base ? base->minimum : 1;
    }

    const std::vector<KWCapture>& captures;
    const KWRenameSettings& settings;
    const KWRenamePlan* base;
    const KWRenameSeries series;
    /// Insert and renumber: the core's sequence planner names the photos.
    const bool sequenceSeries;
    /// Those and a single photo: names are given whole, without prefix or counter.
    const bool namedSeries;
    /// Date-only names (no counter).
    const bool pureDates;

    KWRenamePlan plan;
    /// The family heads: in the captures' walk until ordered, then in the plan's order.
    std::vector<HeadRef> heads;
    /// Every file of the families made in this run (empty when they came from the base).
    ClaimedFiles claimed;
    /// The corrected capture time of each ordered head.
    std::vector<std::optional<KWDate>> corrected;
    /// The stems of the other files in the photos' folders, which a named series avoids.
    std::vector<std::string> otherNames;
    /// The counter's width so far: the settings' digits, the base's padding, existing numbers.
    std::uint64_t width;
    /// The first counter value and the width the counter is written with.
    std::uint64_t first = 0;
    std::uint64_t counterWidth = 0;
    /// One name per ordered head, for the named series.
    std::vector<std::string> givenNames;
};

// The prefix: no "/", ":", line break or NUL, no leading dot, and not empty when only a
// counter would follow it.
Refusal check_prefix(const Planning& p) {
    const std::string& prefix = p.settings.prefix;
    const bool emptyCounterPrefix = p.series == KWRenameSeries::counter && prefix.empty() && !p.pureDates;
    if (emptyCounterPrefix || prefix.find_first_of(std::string_view("/:\n\r\0", 5)) != std::string::npos ||
        (!prefix.empty() && prefix.front() == '.'))
        return kPrefixError;
    return std::nullopt;
}

// A provisional plan over a base with families: the base's families, ranks and counts, and
// its heads found again among the captures (a head whose capture is gone drops out).
bool base_has_families(const Planning& p) {
    return p.base && !p.base->families->empty() && !p.base->nameRanks->empty();
}

void reuse_families(Planning& p) {
    const KWRenamePlan& base = *p.base;
    const std::vector<KWCapture>& captures = p.captures;
    p.plan.families = base.families;
    p.plan.nameRanks = base.nameRanks;
    p.plan.additional = base.additional;
    p.plan.skipped = base.skipped;
    const Families& families = *base.families;
    const NameRanks& ranks = *base.nameRanks;
    const bool table =
        base.heads && base.heads->families == base.families && base.heads->entries.size() == base.ordered.size();
    // The panel passes the same records again with other times, so a head's capture is
    // normally where it was; only a moved or missing one is looked up by path.
    std::unordered_map<std::string_view, std::size_t> byPath;
    bool indexed = false;
    auto input_of = [&](const std::string& path, std::size_t hint) -> std::optional<std::size_t> {
        if (hint < captures.size() && captures[hint].path == path) return hint;
        if (!indexed) {
            byPath.reserve(captures.size());
            for (std::size_t i = 0; i < captures.size(); ++i) byPath.emplace(captures[i].path, i);
            indexed = true;
        }
        const auto it = byPath.find(path);
        return it == byPath.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    };
    p.heads.reserve(base.ordered.size());
    for (std::size_t j = 0; j < base.ordered.size(); ++j) {
        const std::string& path = base.ordered[j].path;
        KWRenameHeads::Head head;
        if (table) {
            head = base.heads->entries[j];
        } else {
            const auto family = families.find(path);
            head.members = family == families.end() ? nullptr : &family->second;
            const auto rank = ranks.find(path);
            head.rank = rank == ranks.end() ? kLargest : rank->second;
        }
        const auto input = input_of(path, head.input);
        if (!input) continue;
        head.input = *input;
        p.heads.push_back({&captures[*input], head});
    }
}

// The captures in name order (one collation key per name, so the order costs one collation
// per photo; equal keys by path).
std::vector<std::size_t> name_order(const std::vector<KWCapture>& captures) {
    const std::size_t count = captures.size();
    std::vector<std::string> keys(count);
    std::vector<std::size_t> byName(count);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i] = KWLocalizedSortKey(name_of(captures[i].path));
        byName[i] = i;
    }
    std::sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
        if (const int order = keys[a].compare(keys[b]); order != 0) return order < 0;
        return captures[a].path < captures[b].path;
    });
    return byName;
}

// Families made from the captures: each capture not yet claimed heads one with its
// companions (RAW files first, so a RAW+JPEG pair is named after the RAW), undated photos
// are skipped when the settings drop them, a file in two families refuses the plan; then
// every head's rank in the name order.
Refusal make_families(Planning& p) {
    const std::vector<KWCapture>& captures = p.captures;
    const KWRenameSettings& settings = p.settings;
    const std::size_t count = captures.size();
    const std::vector<std::size_t> byName = name_order(captures);
    std::vector<std::size_t> walk(byName);
    std::stable_partition(walk.begin(), walk.end(), [&](std::size_t i) { return photo_rules::is_raw(captures[i].path); });

    auto families = std::make_shared<Families>();
    families->reserve(count);
    p.claimed.exact.reserve(count * 2);
    std::vector<std::size_t> headOf(count, kNoHead);
    const bool dropUndated = settings.skipMissing && (settings.byTime || settings.dateNames);
    for (const std::size_t i : walk) {
        const KWCapture& capture = captures[i];
        if (p.claimed.exact.count(capture.path)) continue;
        if (!capture.wallTime && dropUndated) {
            ++p.plan.skipped;
            continue;
        }
        std::vector<std::string> members{capture.path};
        if (settings.companions) members.insert(members.end(), capture.companions.begin(), capture.companions.end());
        for (const std::string& member : members)
            if (p.claimed.exact.count(member)) {
                // The refused plan keeps nothing of the families walked so far.
                KWRenamePlan refused;
                refused.provisional = p.plan.provisional;
                refused.minimum = p.plan.minimum;
                p.plan = std::move(refused);
                return KWRenameError(kCompanionError, member);
            }
        p.plan.additional += members.size() - 1;
        // The map is never changed once planned, so pointers to its entries stay valid
        // for as long as the plans sharing it live.
        const auto entry = families->emplace(capture.path, std::move(members)).first;
        p.claimed.exact.insert(entry->second.begin(), entry->second.end());
        headOf[i] = p.heads.size();
        p.heads.push_back({&capture, KWRenameHeads::Head{&entry->second, 0, i}});
    }
    auto ranks = std::make_shared<NameRanks>();
    ranks->reserve(p.heads.size());
    std::uint64_t rank = 0;
    for (const std::size_t i : byName) {
        if (headOf[i] == kNoHead) continue;
        p.heads[headOf[i]].head.rank = rank;
        ranks->emplace(captures[i].path, rank++);
    }
    p.plan.families = std::move(families);
    p.plan.nameRanks = std::move(ranks);
    return std::nullopt;
}

// The order: one flat array of plain entries sorted by corrected time (when ordering by
// time) and name rank; the plan's `ordered`, its head table and the corrected times follow it.
Refusal order_heads(Planning& p) {
    std::vector<HeadRef>& heads = p.heads;
    std::vector<KWRenameSortEntry> order;
    std::vector<std::optional<KWDate>> times;
    auto table = std::make_shared<KWRenameHeads>();
    try {
        order.resize(heads.size());
        times.resize(heads.size());
        p.corrected.reserve(heads.size());
        table->entries.reserve(heads.size());
        p.plan.ordered.reserve(heads.size());
    } catch (const std::bad_alloc&) {
        return kMemoryError;
    }
    for (std::size_t i = 0; i < heads.size(); ++i) {
        times[i] = KWCorrectedTime(*heads[i].capture, p.settings);
        KWRenameSortEntry& entry = order[i];
        entry.index = i;
        entry.rank = heads[i].head.rank;
        // A NaN key would break the sort's ordering; it sorts like an undated photo.
        if (p.settings.byTime)
            entry.key = times[i] && !std::isnan(*times[i]) ? *times[i] : std::numeric_limits<double>::infinity();
    }
    std::sort(order.begin(), order.end(), KWRenameSortCompare);
    std::vector<HeadRef> sorted;
    sorted.reserve(heads.size());
    for (const KWRenameSortEntry& entry : order) {
        sorted.push_back(heads[entry.index]);
        p.corrected.push_back(times[entry.index]);
        table->entries.push_back(heads[entry.index].head);
        p.plan.ordered.push_back(*heads[entry.index].capture);
    }
    heads = std::move(sorted);
    table->families = p.plan.families;
    p.plan.heads = std::move(table);
    return std::nullopt;
}

// A provisional plan avoids the names its base found on disk.
void reuse_occupied(Planning& p) {
    if (p.series != KWRenameSeries::counter)
        for (const std::string& path : *p.base->occupiedNames)
            p.otherNames.emplace_back(photo_rules::stem_of_name(name_of(path)));
    p.plan.occupiedNames = p.base->occupiedNames;
}

// Folder -> the names of the planned files in it (views into `claimed`), in folder-name
// order, so that the first folder that cannot be read is always the same. A shoot spans a
// few folders, so they are found by a scan, not a map.
std::vector<std::pair<std::string, std::unordered_set<std::string_view>>> planned_folders(const ClaimedFiles& claimed) {
    std::vector<std::pair<std::string, std::unordered_set<std::string_view>>> folders;
    std::size_t last = 0;
    for (const std::string_view path : claimed.exact) {
        const std::size_t slash = path.find_last_of('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                                        : slash == 0                   ? std::string_view("/")
                                                                       : path.substr(0, slash);
        if (last >= folders.size() || folders[last].first != folder) {
            last = 0;
            while (last < folders.size() && folders[last].first != folder) ++last;
            if (last == folders.size()) folders.emplace_back(std::string(folder), std::unordered_set<std::string_view>());
        }
        folders[last].second.insert(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    }
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return folders;
}

// A final plan lists the photos' folders: every other file's name is occupied (lower-cased
// path); a named series avoids their stems, and a counter series starts past the numbers
// they carry under the prefix, as wide as the widest.
Refusal read_occupied(Planning& p) {
    auto occupied = std::make_shared<Paths>();
    const std::string loweredPrefix = kw::unicode::lower_text(p.settings.prefix);
    std::string loweredStem;
    for (const auto& [folder, planned] : planned_folders(p.claimed)) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return KWRenameError(kw::os_error_text(errno), folder);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (planned.count(name)) continue;
            occupied->insert(kw::unicode::lower_text(kw::files::join(folder, name)));
            if (p.namedSeries) {
                p.otherNames.emplace_back(photo_rules::stem_of_name(name));
            } else if (p.series == KWRenameSeries::counter && !p.pureDates) {
                const std::string_view digits = existing_number(name, loweredPrefix, p.settings.dateNames, loweredStem);
                if (digits.empty()) continue;
                std::uint64_t number = 0;
                if (!KWParseExportNumber(digits, number) || number == kLargest) {
                    ::closedir(dir);
                    return kNumberTooLargeError;
                }
                p.plan.minimum = std::max(p.plan.minimum, number + 1);
                p.width = std::max<std::uint64_t>(p.width, digits.size());
            }
        }
        ::closedir(dir);
    }
    p.plan.occupiedNames = std::move(occupied);
    return std::nullopt;
}

// The numbering: the first counter value (the start, past existing numbers, at least 1),
// the plan's padding (wide enough for the last number) and the counter's width.
Refusal number_heads(Planning& p) {
    const std::uint64_t headCount = p.heads.size();
    p.first = std::max({p.settings.start, p.plan.minimum, std::uint64_t(1)});
    if (headCount > kLargest - p.first) return kSequenceTooLargeError;
    p.plan.padding = std::max<std::uint64_t>(p.width, KWNumberDigits(p.first + std::max<std::uint64_t>(headCount, 1) - 1));
    p.counterWidth = std::min(p.plan.padding, kMostDigits);
    return std::nullopt;
}

// A numbered sequence: the heads' stems (one folder, no line breaks) and the other names go
// "\n"-joined to the core's sequence planner, whose names must be one per head and usable.
Refusal sequence_names(Planning& p) {
    const std::vector<HeadRef>& heads = p.heads;
    const std::string folder = heads.empty() ? std::string() : kw::files::parent_of(heads.front().capture->path);
    std::string stems;
    bool missing = false;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        if (kw::files::parent_of(heads[i].capture->path) != folder || has_line_break(heads[i].capture->path))
            return kSingleFolderError;
        if (i) stems += '\n';
        stems += photo_rules::stem_of_name(name_of(heads[i].capture->path));
        missing = missing || !heads[i].capture->wallTime;
    }
    std::string others;
    for (std::size_t i = 0; i < p.otherNames.size(); ++i) {
        if (i) others += '\n';
        others += p.otherNames[i];
    }
    KWSequenceReply reply;
    kw_sequence(stems.c_str(), others.c_str(), p.settings.prefix.c_str(), p.series == KWRenameSeries::renumber ? 1 : 0,
                missing ? 1 : 0, &reply, KWSequenceReceive);
    bool planned = !reply.error && reply.names;
    if (planned) {
        if (!(heads.empty() && reply.names->empty())) p.givenNames = split_lines(*reply.names);
        planned = p.givenNames.size() == heads.size();
    }
    if (!planned) return reply.error ? *reply.error : std::string(kSequenceError);
    for (std::size_t i = 0; i < p.givenNames.size(); ++i)
        if (!is_usable_name(p.givenNames[i])) return KWRenameError(kUnusableNameError, heads[i].capture->path);
    return std::nullopt;
}

// The names a series gives: a single photo takes the prefix as its name; a numbered
// sequence asks the core.
Refusal series_names(Planning& p) {
    if (p.series == KWRenameSeries::single) {
        const std::string& prefix = p.settings.prefix;
        if (p.heads.size() != 1 || prefix.empty() || prefix.find('.') != std::string::npos) return kSingleError;
        p.givenNames.push_back(prefix);
        return std::nullopt;
    }
    if (p.sequenceSeries) return sequence_names(p);
    return std::nullopt;
}

// The last stage's working state: the names taken so far and the plan's names and moves.
struct Naming {
    explicit Naming(const Planning& p)
        : withMilliseconds(KWCaptureFormatter(kMillisecondFormat)),
          withSeconds(KWCaptureFormatter(kSecondFormat)),
          occupied(*p.plan.occupiedNames),
          final(!p.plan.provisional),
          // Only date-only names and final plans ever look a target up again.
          trackAssigned(final || p.pureDates),
          displayShift(static_cast<double>(p.settings.displayZone) * 60.0),
          headOnly(1) {
        if (trackAssigned) assigned.reserve(p.claimed.exact.size() + p.heads.size());
        names.reserve(p.heads.size() + p.plan.additional);
        if (final) moves.reserve(p.heads.size() + p.plan.additional);
    }

    const KWDateFormatter& withMilliseconds;
    const KWDateFormatter& withSeconds;
    const Paths& occupied;
    const bool final;
    const bool trackAssigned;
    const double displayShift;
    /// Lower-cased targets given so far.
    std::unordered_set<std::string> assigned;
    /// Date-only name -> the next "_n" suffix to try.
    std::unordered_map<std::string, std::uint64_t> suffixes;
    std::unordered_map<std::string, std::string> names;
    std::vector<KWRenameMove> moves;
    std::vector<Target> targets;
    std::vector<std::string> headOnly;
};

// A head's name under a counter series: the prefix, the date with milliseconds (or
// "NO_DATE") and "_" when names carry dates, then the counter.
std::string counter_name(const Planning& p, const Naming& n, const std::optional<KWDate>& time, std::uint64_t counter) {
    std::string name = p.settings.prefix;
    if (p.settings.dateNames) {
        name += time ? n.withMilliseconds.stringFromDate(*time + n.displayShift) : std::string(kNoDate);
        name += '_';
    }
    name += counter_text(counter, p.counterWidth);
    return name;
}

// A date-only name: the prefix and the date (milliseconds only when the time has them), with
// the first "_n" suffix from 2 on under which no member's target is occupied or given.
// Leaves the family's targets in `n.targets`.
void dated_name(const Planning& p, Naming& n, const std::optional<KWDate>& time, const std::vector<std::string>& shot,
                std::string_view headStem) {
    std::string dated = p.settings.prefix;
    if (time) {
        const double local = *time + n.displayShift;
        dated += (local - std::floor(local) > 5e-7 ? n.withMilliseconds : n.withSeconds).stringFromDate(local);
    } else {
        dated += kNoDate;
    }
    std::uint64_t suffix = 0;
    if (const auto it = n.suffixes.find(dated); it != n.suffixes.end()) suffix = it->second;
    std::string name = suffix >= 2 ? dated + "_" + std::to_string(suffix) : dated;
    for (;;) {
        family_targets(shot, headStem, name, n.targets);
        const bool taken = std::any_of(n.targets.begin(), n.targets.end(), [&](const Target& target) {
            const std::string key = kw::unicode::lower_text(target.path);
            return n.occupied.count(key) || n.assigned.count(key);
        });
        if (!taken) break;
        suffix = std::max<std::uint64_t>(suffix + 1, 2);
        name = dated + "_" + std::to_string(suffix);
    }
    n.suffixes[dated] = std::max<std::uint64_t>(suffix + 1, 2);
}

// One member's target in a final plan: a name within the length limit, given once, free on
// disk, from a source that is still a regular file; a move unless the name stays.
Refusal place_member(Planning& p, Naming& n, const std::string& member, Target& target) {
    if (target.nameBytes > kLongestName) return kTooLongError;
    std::string key = kw::unicode::lower_text(target.path);
    if (n.assigned.count(key)) return KWRenameError(kSameNameError, target.path);
    n.assigned.insert(key);
    n.names.insert_or_assign(member, target.path);
    // A planned path is free for the family renamed onto it. Anything else can exist only as
    // a name the folder listing held, in some letter case: a planned file's case variant is
    // that file or nothing, and for the other names the disk decides. A file that appeared
    // since is refused by the store's exclusive renames.
    struct stat existing {};
    if (n.occupied.count(key) && !p.claimed.exact.count(target.path) && ::lstat(target.path.c_str(), &existing) == 0 &&
        !p.claimed.holds(key, existing))
        return KWRenameError(kOccupiedError, target.path);
    nlohmann::json stamp = KWCopyStamp(member);
    if (stamp.is_null()) return KWRenameError(kMissingSourceError, member);
    if (target.path != member) n.moves.push_back(KWRenameMove{member, std::move(target.path), std::move(stamp)});
    return std::nullopt;
}

// The names and targets: each ordered head's name, every member's new path, and for a final
// plan the checks of each target and the moves.
Refusal name_targets(Planning& p) {
    Naming n(p);
    std::uint64_t counter = p.first;
    for (std::size_t position = 0; position < p.heads.size(); ++position, ++counter) {
        const KWCapture& head = *p.heads[position].capture;
        const std::optional<KWDate>& time = p.corrected[position];
        const std::vector<std::string>* members = p.heads[position].head.members;
        if (members == nullptr || members->empty()) {
            n.headOnly[0] = head.path;
            members = &n.headOnly;
        }
        const std::vector<std::string>& shot = *members;
        const std::string_view headStem = photo_rules::stem_of_name(name_of(head.path));

        if (p.pureDates) {
            dated_name(p, n, time, shot, headStem);
        } else {
            const std::string name = p.namedSeries ? p.givenNames[position] : counter_name(p, n, time, counter);
            family_targets(shot, headStem, name, n.targets);
        }

        for (std::size_t m = 0; m < shot.size(); ++m) {
            const std::string& member = shot[m];
            Target& target = n.targets[m];
            if (!n.final) {
                if (n.trackAssigned) n.assigned.insert(kw::unicode::lower_text(target.path));
                n.names.insert_or_assign(member, std::move(target.path));
                continue;
            }
            if (Refusal refusal = place_member(p, n, member, target)) return refusal;
        }
    }
    p.plan.moves = std::move(n.moves);
    p.plan.names = std::move(n.names);
    return std::nullopt;
}

}  // namespace

KWRenamePlan KWBuildRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings,
                           const KWRenamePlan* base) {
    Planning p(captures, settings, base);
    Refusal refusal = check_prefix(p);
    if (!refusal) {
        if (base_has_families(p)) {
            reuse_families(p);
        } else {
            refusal = make_families(p);
        }
    }
    if (!refusal) refusal = order_heads(p);
    if (!refusal) {
        if (base) {
            reuse_occupied(p);
        } else {
            refusal = read_occupied(p);
        }
    }
    if (!refusal) refusal = number_heads(p);
    if (!refusal) refusal = series_names(p);
    if (!refusal) refusal = name_targets(p);
    if (refusal) return failed(std::move(p.plan), std::move(*refusal));
    return std::move(p.plan);
}
