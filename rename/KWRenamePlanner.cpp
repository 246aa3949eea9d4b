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

KWRenamePlan KWBuildRename(const std::vector<KWCapture>& captures, const KWRenameSettings& settings,
                           const KWRenamePlan* base) {
    KWRenamePlan plan;
    plan.provisional = base != nullptr;
    plan.minimum = base ? base->minimum : 1;

    const KWRenameSeries series = settings.series;
    const bool sequenceSeries = series == KWRenameSeries::insert || series == KWRenameSeries::renumber;
    const bool namedSeries = sequenceSeries || series == KWRenameSeries::single;
    const bool pureDates = settings.dateNames && settings.omitCounter;
    const std::string& prefix = settings.prefix;

    // The prefix.
    const bool emptyCounterPrefix = series == KWRenameSeries::counter && prefix.empty() && !pureDates;
    if (emptyCounterPrefix || prefix.find_first_of(std::string_view("/:\n\r\0", 5)) != std::string::npos ||
        (!prefix.empty() && prefix.front() == '.'))
        return failed(std::move(plan), kPrefixError);

    // Families.
    std::vector<HeadRef> heads;
    ClaimedFiles claimed;
    if (base && !base->families->empty() && !base->nameRanks->empty()) {
        plan.families = base->families;
        plan.nameRanks = base->nameRanks;
        plan.additional = base->additional;
        plan.skipped = base->skipped;
        const Families& families = *base->families;
        const NameRanks& ranks = *base->nameRanks;
        const bool table = base->heads && base->heads->families == base->families &&
                           base->heads->entries.size() == base->ordered.size();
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
        heads.reserve(base->ordered.size());
        for (std::size_t j = 0; j < base->ordered.size(); ++j) {
            const std::string& path = base->ordered[j].path;
            KWRenameHeads::Head head;
            if (table) {
                head = base->heads->entries[j];
            } else {
                const auto family = families.find(path);
                head.members = family == families.end() ? nullptr : &family->second;
                const auto rank = ranks.find(path);
                head.rank = rank == ranks.end() ? kLargest : rank->second;
            }
            const auto input = input_of(path, head.input);
            if (!input) continue;
            head.input = *input;
            heads.push_back({&captures[*input], head});
        }
    } else {
        // One collation key per name, so the name order costs one collation per photo.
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
        // RAW files head their families: a RAW+JPEG pair is named after the RAW's walk.
        std::vector<std::size_t> walk(byName);
        std::stable_partition(walk.begin(), walk.end(),
                              [&](std::size_t i) { return photo_rules::is_raw(captures[i].path); });

        auto families = std::make_shared<Families>();
        families->reserve(count);
        claimed.exact.reserve(count * 2);
        std::vector<std::size_t> headOf(count, kNoHead);
        const bool dropUndated = settings.skipMissing && (settings.byTime || settings.dateNames);
        for (const std::size_t i : walk) {
            const KWCapture& capture = captures[i];
            if (claimed.exact.count(capture.path)) continue;
            if (!capture.wallTime && dropUndated) {
                ++plan.skipped;
                continue;
            }
            std::vector<std::string> members{capture.path};
            if (settings.companions) members.insert(members.end(), capture.companions.begin(), capture.companions.end());
            for (const std::string& member : members)
                if (claimed.exact.count(member)) {
                    KWRenamePlan refused;
                    refused.provisional = plan.provisional;
                    refused.minimum = plan.minimum;
                    return failed(std::move(refused), KWRenameError(kCompanionError, member));
                }
            plan.additional += members.size() - 1;
            // The map is never changed once planned, so pointers to its entries stay valid
            // for as long as the plans sharing it live.
            const auto entry = families->emplace(capture.path, std::move(members)).first;
            claimed.exact.insert(entry->second.begin(), entry->second.end());
            headOf[i] = heads.size();
            heads.push_back({&capture, KWRenameHeads::Head{&entry->second, 0, i}});
        }
        auto ranks = std::make_shared<NameRanks>();
        ranks->reserve(heads.size());
        std::uint64_t rank = 0;
        for (const std::size_t i : byName) {
            if (headOf[i] == kNoHead) continue;
            heads[headOf[i]].head.rank = rank;
            ranks->emplace(captures[i].path, rank++);
        }
        plan.families = std::move(families);
        plan.nameRanks = std::move(ranks);
    }

    // Order: one flat array of plain entries, sorted by corrected time and name rank.
    std::vector<std::optional<KWDate>> corrected;
    {
        std::vector<KWRenameSortEntry> order;
        std::vector<std::optional<KWDate>> times;
        auto table = std::make_shared<KWRenameHeads>();
        try {
            order.resize(heads.size());
            times.resize(heads.size());
            corrected.reserve(heads.size());
            table->entries.reserve(heads.size());
            plan.ordered.reserve(heads.size());
        } catch (const std::bad_alloc&) {
            return failed(std::move(plan), kMemoryError);
        }
        for (std::size_t i = 0; i < heads.size(); ++i) {
            times[i] = KWCorrectedTime(*heads[i].capture, settings);
            KWRenameSortEntry& entry = order[i];
            entry.index = i;
            entry.rank = heads[i].head.rank;
            // A NaN key would break the sort's ordering; it sorts like an undated photo.
            if (settings.byTime)
                entry.key = times[i] && !std::isnan(*times[i]) ? *times[i] : std::numeric_limits<double>::infinity();
        }
        std::sort(order.begin(), order.end(), KWRenameSortCompare);
        std::vector<HeadRef> sorted;
        sorted.reserve(heads.size());
        for (const KWRenameSortEntry& entry : order) {
            sorted.push_back(heads[entry.index]);
            corrected.push_back(times[entry.index]);
            table->entries.push_back(heads[entry.index].head);
            plan.ordered.push_back(*heads[entry.index].capture);
        }
        heads = std::move(sorted);
        table->families = plan.families;
        plan.heads = std::move(table);
    }

    // Occupied names and the numbers already used.
    std::uint64_t width = std::max<std::uint64_t>(settings.digits, base ? base->padding : 0);
    std::vector<std::string> otherNames;
    if (base) {
        if (series != KWRenameSeries::counter)
            for (const std::string& path : *base->occupiedNames)
                otherNames.emplace_back(photo_rules::stem_of_name(name_of(path)));
        plan.occupiedNames = base->occupiedNames;
    } else {
        auto occupied = std::make_shared<Paths>();
        // Folder -> the names of the planned files in it (views into `claimed`). A shoot
        // spans a few folders, so they are found by a scan, not a map.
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
        // Listed in name order, so the first folder that cannot be read is always the same.
        std::sort(folders.begin(), folders.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        const std::string loweredPrefix = kw::unicode::lower_text(prefix);
        std::string loweredStem;
        for (const auto& [folder, planned] : folders) {
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) return failed(std::move(plan), KWRenameError(kw::os_error_text(errno), folder));
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (planned.count(name)) continue;
                occupied->insert(kw::unicode::lower_text(kw::files::join(folder, name)));
                if (namedSeries) {
                    otherNames.emplace_back(photo_rules::stem_of_name(name));
                } else if (series == KWRenameSeries::counter && !pureDates) {
                    const std::string_view digits = existing_number(name, loweredPrefix, settings.dateNames, loweredStem);
                    if (digits.empty()) continue;
                    std::uint64_t number = 0;
                    if (!KWParseExportNumber(digits, number) || number == kLargest) {
                        ::closedir(dir);
                        return failed(std::move(plan), kNumberTooLargeError);
                    }
                    plan.minimum = std::max(plan.minimum, number + 1);
                    width = std::max<std::uint64_t>(width, digits.size());
                }
            }
            ::closedir(dir);
        }
        plan.occupiedNames = std::move(occupied);
    }

    // Numbering.
    const std::uint64_t headCount = heads.size();
    const std::uint64_t first = std::max({settings.start, plan.minimum, std::uint64_t(1)});
    if (headCount > kLargest - first) return failed(std::move(plan), kSequenceTooLargeError);
    plan.padding = std::max<std::uint64_t>(width, KWNumberDigits(first + std::max<std::uint64_t>(headCount, 1) - 1));
    const std::uint64_t counterWidth = std::min(plan.padding, kMostDigits);

    // Names given by the series.
    std::vector<std::string> givenNames;
    if (series == KWRenameSeries::single) {
        if (headCount != 1 || prefix.empty() || prefix.find('.') != std::string::npos)
            return failed(std::move(plan), kSingleError);
        givenNames.push_back(prefix);
    } else if (sequenceSeries) {
        const std::string folder = headCount ? kw::files::parent_of(heads.front().capture->path) : std::string();
        std::string stems;
        bool missing = false;
        for (std::size_t i = 0; i < heads.size(); ++i) {
            if (kw::files::parent_of(heads[i].capture->path) != folder || has_line_break(heads[i].capture->path))
                return failed(std::move(plan), kSingleFolderError);
            if (i) stems += '\n';
            stems += photo_rules::stem_of_name(name_of(heads[i].capture->path));
            missing = missing || !heads[i].capture->wallTime;
        }
        std::string others;
        for (std::size_t i = 0; i < otherNames.size(); ++i) {
            if (i) others += '\n';
            others += otherNames[i];
        }
        KWSequenceReply reply;
        kw_sequence(stems.c_str(), others.c_str(), prefix.c_str(), series == KWRenameSeries::renumber ? 1 : 0,
                    missing ? 1 : 0, &reply, KWSequenceReceive);
        bool planned = !reply.error && reply.names;
        if (planned) {
            if (!(headCount == 0 && reply.names->empty())) givenNames = split_lines(*reply.names);
            planned = givenNames.size() == headCount;
        }
        if (!planned) return failed(std::move(plan), reply.error ? *reply.error : std::string(kSequenceError));
        for (std::size_t i = 0; i < givenNames.size(); ++i)
            if (!is_usable_name(givenNames[i]))
                return failed(std::move(plan), KWRenameError(kUnusableNameError, heads[i].capture->path));
    }

    // Names and targets.
    const KWDateFormatter& withMilliseconds = KWCaptureFormatter(kMillisecondFormat);
    const KWDateFormatter& withSeconds = KWCaptureFormatter(kSecondFormat);
    const Paths& occupied = *plan.occupiedNames;
    const bool final = !plan.provisional;
    // Only date-only names and final plans ever look a target up again.
    const bool trackAssigned = final || pureDates;
    std::unordered_set<std::string> assigned;
    std::unordered_map<std::string, std::uint64_t> suffixes;
    std::unordered_map<std::string, std::string> names;
    std::vector<KWRenameMove> moves;
    if (trackAssigned) assigned.reserve(claimed.exact.size() + headCount);
    names.reserve(headCount + plan.additional);
    if (final) moves.reserve(headCount + plan.additional);
    const double displayShift = static_cast<double>(settings.displayZone) * 60.0;
    std::vector<Target> targets;
    std::vector<std::string> headOnly(1);

    std::uint64_t counter = first;
    for (std::size_t position = 0; position < heads.size(); ++position, ++counter) {
        const KWCapture& head = *heads[position].capture;
        const std::optional<KWDate>& time = corrected[position];
        const std::vector<std::string>* members = heads[position].head.members;
        if (members == nullptr || members->empty()) {
            headOnly[0] = head.path;
            members = &headOnly;
        }
        const std::vector<std::string>& shot = *members;
        const std::string_view headStem = photo_rules::stem_of_name(name_of(head.path));

        std::string name;
        if (namedSeries) {
            name = givenNames[position];
        } else {
            name = prefix;
            if (settings.dateNames) {
                name += time ? withMilliseconds.stringFromDate(*time + displayShift) : std::string(kNoDate);
                name += '_';
            }
            name += counter_text(counter, counterWidth);
        }
        if (pureDates) {
            std::string dated = prefix;
            if (time) {
                const double local = *time + displayShift;
                dated += (local - std::floor(local) > 5e-7 ? withMilliseconds : withSeconds).stringFromDate(local);
            } else {
                dated += kNoDate;
            }
            std::uint64_t suffix = 0;
            if (const auto it = suffixes.find(dated); it != suffixes.end()) suffix = it->second;
            name = suffix >= 2 ? dated + "_" + std::to_string(suffix) : dated;
            for (;;) {
                family_targets(shot, headStem, name, targets);
                const bool taken = std::any_of(targets.begin(), targets.end(), [&](const Target& target) {
                    const std::string key = kw::unicode::lower_text(target.path);
                    return occupied.count(key) || assigned.count(key);
                });
                if (!taken) break;
                suffix = std::max<std::uint64_t>(suffix + 1, 2);
                name = dated + "_" + std::to_string(suffix);
            }
            suffixes[dated] = std::max<std::uint64_t>(suffix + 1, 2);
        } else {
            family_targets(shot, headStem, name, targets);
        }

        for (std::size_t m = 0; m < shot.size(); ++m) {
            const std::string& member = shot[m];
            Target& target = targets[m];
            if (!final) {
                if (trackAssigned) assigned.insert(kw::unicode::lower_text(target.path));
                names.insert_or_assign(member, std::move(target.path));
                continue;
            }
            if (target.nameBytes > kLongestName) return failed(std::move(plan), kTooLongError);
            std::string key = kw::unicode::lower_text(target.path);
            if (assigned.count(key)) return failed(std::move(plan), KWRenameError(kSameNameError, target.path));
            assigned.insert(key);
            names.insert_or_assign(member, target.path);
            // A planned path is free for the family renamed onto it. Anything else can exist
            // only as a name the folder listing held, in some letter case: a planned file's
            // case variant is that file or nothing, and for the other names the disk
            // decides. A file that appeared since is refused by the store's exclusive renames.
            struct stat existing {};
            if (occupied.count(key) && !claimed.exact.count(target.path) &&
                ::lstat(target.path.c_str(), &existing) == 0 && !claimed.holds(key, existing))
                return failed(std::move(plan), KWRenameError(kOccupiedError, target.path));
            nlohmann::json stamp = KWCopyStamp(member);
            if (stamp.is_null()) return failed(std::move(plan), KWRenameError(kMissingSourceError, member));
            if (target.path != member) moves.push_back(KWRenameMove{member, std::move(target.path), std::move(stamp)});
        }
    }

    plan.moves = std::move(moves);
    plan.names = std::move(names);
    return plan;
}
