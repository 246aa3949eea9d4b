/*
 * Works out which shoot a folder belongs to and which workflow folder a name stands for. Names and
 * endings are compared only after KWFoldedName, while the paths handed back keep their own
 * spelling. The endings arrive as JSON, normally from KWWorkflowSuffixes, and are read through
 * ending_of, which passes over malformed ones. KWWorkflowDestination builds on the root that
 * KWWorkflowRoot finds.
 */
#include "fileops/KWWorkflow.h"

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"

#include <cstdlib>
#include <vector>

namespace {

// Count as "Originals" whatever endings are configured. They are compared with folded text, so
// each must be written in lower case without outer spaces.
constexpr std::array<std::string_view, 3> kExtraOriginalsNames = {"originals", "original", "raw"};

bool is_extra_originals_name(const std::string& folded) {
    for (auto name : kExtraOriginalsNames)
        if (folded == name) return true;
    return false;
}

// The ending of `kind` when it is a string, else nullopt (a malformed dictionary simply
// offers no such ending).
std::optional<std::string> ending_of(const nlohmann::json& endings, std::string_view kind) {
    if (!endings.is_object()) return std::nullopt;
    auto it = endings.find(std::string(kind));
    if (it == endings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string parent_path(const std::string& standard) { return kw::files::parent_of(standard); }

}  // namespace

nlohmann::json KWBuiltInWorkflowSuffixes() {
    // Each ending starts with a space because it is appended directly to the root's name: "Trip"
    // gives "Trip Originals".
    return {{"Originals", " Originals"}, {"Selected", " Selected"}, {"Export", " Export"}, {"Social", " Social"}};
}

std::string KWFoldedName(std::string_view name) {
    const std::string composed = kw::unicode::nfc_utf8(name);
    // Text that is not valid UTF-8 gets only its ASCII letters lowered, so it can still be
    // compared.
    const std::string lower = kw::unicode::is_valid_utf8(composed) ? kw::unicode::lower_utf8(composed)
                                                                   : kw::unicode::ascii_lower(composed);
    return kw::unicode::trim_white_space(lower);
}

std::string KWResolvedPath(const std::string& path) {
    // realpath reads a C string, so an embedded null would make it resolve a shorter, different
    // path.
    if (path.empty() || path.find('\0') != std::string::npos) return path;
    // With a null buffer realpath allocates the result itself, which is why it is released with
    // free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<std::string> KWValidateSuffixes(const nlohmann::json& suffixes) {
    std::vector<std::string> seen;
    for (auto kind : KWWorkflowKinds) {
        auto ending = ending_of(suffixes, kind);
        if (!ending) return "Enter all four folder endings.";
        const std::string folded = KWFoldedName(*ending);
        // Tested after folding, so an ending of spaces alone counts as empty. The explicit length
        // keeps the null character in the forbidden set.
        if (folded.empty() || folded == "." || folded == ".." ||
            folded.find_first_of(std::string_view("/\\:\n\r\0", 7)) != std::string::npos)
            return "Folder endings must be nonempty names without path separators.";
        // Folded forms are compared, so " Export" and "export" clash; KWWorkflowKind could not
        // tell such folders apart.
        for (const auto& earlier : seen)
            if (earlier == folded) return "Use a different ending for each folder.";
        seen.push_back(folded);
    }
    return std::nullopt;
}

nlohmann::json KWWorkflowSuffixes(const kw::Defaults& defaults) {
    auto stored = defaults.dictionaryForKey("workflowSuffixes");
    // The validator returns a message on failure, so an empty result means accepted. One bad
    // ending discards the whole stored set.
    if (stored && !KWValidateSuffixes(*stored)) return *stored;
    return KWBuiltInWorkflowSuffixes();
}

bool KWWorkflowEnabled(const kw::Defaults& defaults) {
    if (defaults.objectForKey("suggestFolderStructure").is_null()) return true;
    return defaults.boolForKey("suggestFolderStructure");
}

int KWOriginalsPreference(const kw::Defaults& defaults) {
    const auto choice = defaults.integerForKey("originalsOrganizationChoice");
    return choice == 1 || choice == 2 ? static_cast<int>(choice) : 0;
}

void KWSetOriginalsPreference(kw::Defaults& defaults, std::int64_t choice) {
    defaults.setInteger("originalsOrganizationChoice", choice);
}

std::optional<std::string> KWWorkflowKind(std::string_view name, std::string_view rootName,
                                          const nlohmann::json& endings) {
    const std::string folded = KWFoldedName(name);
    // Comes before the configured endings: with " Raw" set for "Selected", a folder named "raw" is
    // still "Originals".
    if (is_extra_originals_name(folded)) return "Originals";
    for (auto kind : KWWorkflowKinds) {
        auto ending = ending_of(endings, kind);
        if (!ending) continue;
        // Accepts the bare ending or the full name. Root and ending are joined before folding, as
        // folding " Selected" alone drops its space and would yield "tripselected".
        if (folded == KWFoldedName(*ending) || folded == KWFoldedName(std::string(rootName) + *ending))
            return std::string(kind);
    }
    return std::nullopt;
}

std::string KWLastPathComponent(const std::string& path) {
    if (path == "/") return path;
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tests run from the most specific to the loosest: a bare workflow name, the parent's name
// plus an ending, the parent's name plus other text, and last the folder as its own root.
std::optional<std::string> KWWorkflowRoot(const std::string& folder, const nlohmann::json& endings, bool* loose) {
    if (loose) *loose = false;
    const std::string standard = kw::paths::standardized(folder);
    if (standard.empty() || standard[0] != '/' || standard == "/") return std::nullopt;
    const std::string parent = parent_path(standard);
    const std::string parentComponent = KWLastPathComponent(parent);
    const std::string name = KWFoldedName(KWLastPathComponent(standard));
    const std::string parentName = KWFoldedName(parentComponent);
    if (name.empty()) return std::nullopt;

    bool childByName = is_extra_originals_name(name);
    for (auto kind : KWWorkflowKinds) {
        auto ending = ending_of(endings, kind);
        if (ending && name == KWFoldedName(*ending)) childByName = true;
    }
    if (childByName) {
        // The file system root cannot be a shoot, so "/Originals" has no answer.
        if (parent == "/") return std::nullopt;
        return parent;
    }
    for (auto kind : KWWorkflowKinds) {
        auto ending = ending_of(endings, kind);
        if (ending && name == KWFoldedName(parentComponent + *ending)) return parent;
    }
    // Takes "Trip/Trip Day 2" as part of "Trip". The space test keeps "Tripod" out, and the length
    // test demands text after the space.
    if (!parentName.empty() && name.size() > parentName.size() + 1 && name.compare(0, parentName.size(), parentName) == 0 &&
        name[parentName.size()] == ' ')
        return parent;

    bool carriesEnding = false;
    for (auto kind : KWWorkflowKinds) {
        auto ending = ending_of(endings, kind);
        if (!ending) continue;
        // Folding trimmed the ending's leading space, so one is put back to match whole words.
        // "/Shoots/Trip Selected" stays its own root but is not loose.
        const std::string tail = " " + KWFoldedName(*ending);
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
            carriesEnding = true;
    }
    if (loose) *loose = !carriesEnding;
    return standard;
}

std::optional<std::string> KWWorkflowDestination(const std::string& photoPath, std::string_view kind,
                                                 const nlohmann::json& endings) {
    auto root = KWWorkflowRoot(kw::files::parent_of(kw::paths::standardized(photoPath)), endings);
    if (!root) return std::nullopt;
    auto ending = ending_of(endings, kind);
    if (!ending) return std::nullopt;
    // Uses the unfolded names: for "/Shoots/Trip/Trip Selected/a.jpg" and "Export" the root is
    // "/Shoots/Trip" and the result "/Shoots/Trip/Trip Export".
    return *root + "/" + KWLastPathComponent(*root) + *ending;
}
