/*
 * Works out a photo's shoot root and workflow folders from path text alone, without looking at the
 * disk. KWWorkflowDestination standardises the photo path, hands its folder to KWWorkflowRoot,
 * which steps up from a workflow folder to the shoot, and then joins the root's own name and the
 * ending for the kind. Names are compared in folded form, but returned paths keep their spelling.
 * The endings come from KWWorkflowSuffixes, which uses a stored set only if KWValidateSuffixes
 * accepts it.
 */
#include "export/KWWorkflowFolders.h"

#include "platform/foundation/defaults.h"

#include <QString>

#include <array>
#include <cstdlib>
#include <vector>

namespace {

// Keys of the endings object. KWValidateSuffixes insists on all four, whereas foldedEndings and
// KWWorkflowRoot skip one that is missing or not a string.
constexpr std::array<const char*, 4> kKinds = {"Originals", "Selected", "Export", "Social"};

// Names compare in canonical composition, lower-cased, without surrounding white space.
QString folded(const std::string& name) {
    // Trimming lets the ending " Export" match a folder called plainly "export"; composition makes
    // an accented letter equal to its base letter plus combining mark.
    return QString::fromUtf8(name).normalized(QString::NormalizationForm_C).toLower().trimmed();
}

bool isExtraOriginalsName(const QString& foldedName) {
    return foldedName == QLatin1String("originals") || foldedName == QLatin1String("original") ||
           foldedName == QLatin1String("raw");
}

std::vector<QString> foldedEndings(const nlohmann::json& suffixes) {
    std::vector<QString> out;
    if (!suffixes.is_object()) return out;
    for (const char* kind : kKinds) {
        auto it = suffixes.find(kind);
        if (it != suffixes.end() && it->is_string()) out.push_back(folded(it->get<std::string>()));
    }
    return out;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a" gives "/", and a path without a slash gives an empty string, which KWWorkflowRoot rejects
// after standardising.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

nlohmann::json KWBuiltInWorkflowSuffixes() {
    return {{"Originals", " Originals"}, {"Selected", " Selected"}, {"Export", " Export"}, {"Social", " Social"}};
}

std::optional<std::string> KWValidateSuffixes(const nlohmann::json& suffixes) {
    std::vector<QString> seen;
    for (const char* kind : kKinds) {
        if (!suffixes.is_object() || !suffixes.contains(kind) || !suffixes[kind].is_string())
            return std::string("Enter all four folder endings.");
        const std::string raw = suffixes[kind].get<std::string>();
        // Checking the folded form means an ending of spaces counts as empty, and " Export" and
        // "export" count as duplicates.
        const QString f = folded(raw);
        if (f.isEmpty() || f == QLatin1String(".") || f == QLatin1String(".."))
            return std::string("Folder endings must be nonempty names without path separators.");
        for (QChar c : f)
            if (c == u'/' || c == u'\\' || c == u':' || c == u'\n' || c == u'\r' || c == QChar(0))
                return std::string("Folder endings must be nonempty names without path separators.");
        for (const QString& earlier : seen)
            if (earlier == f) return std::string("Use a different ending for each folder.");
        seen.push_back(f);
    }
    return std::nullopt;
}

nlohmann::json KWWorkflowSuffixes(const kw::Defaults& defaults) {
    const nlohmann::json stored = defaults.objectForKey("workflowSuffixes");
    if (stored.is_object() && !KWValidateSuffixes(stored)) return stored;
    return KWBuiltInWorkflowSuffixes();
}

bool KWWorkflowEnabled(const kw::Defaults& defaults) {
    if (defaults.objectForKey("suggestFolderStructure").is_null()) return true;
    return defaults.boolForKey("suggestFolderStructure");
}

std::string KWStandardizedPath(const std::string& input) {
    std::string path = input;
    // Only "~" and "~/..." expand. "~name/x" stays as written, as does "~" itself when HOME is
    // unset or empty.
    if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
        const char* home = std::getenv("HOME");
        if (home && *home) path = std::string(home) + path.substr(1);
    }
    if (path.empty()) return path;
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound includes path.size() so that the empty piece after a trailing slash is still
    // visited and dropped; the break below ends the loop.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == ".") {
        } else if (part == ".." && absolute) {
            // At the root a further ".." has nothing to remove and is ignored: "/a/../../b"
            // becomes "/b".
            if (!parts.empty()) parts.pop_back();
        } else {
            // A relative path keeps its ".." here, since what it climbs out of is unknown.
            parts.push_back(part);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // A relative path that reduces to nothing, such as "./", becomes "."; an absolute one has at
    // least its "/".
    return out.empty() ? "." : out;
}

// Tries three readings in order: a folder named by an ending alone, a folder named after its
// parent plus more text, and otherwise the folder as its own root. The loose flag is cleared
// first, so it can be true only in the last case.
std::optional<std::string> KWWorkflowRoot(const std::string& folder, const nlohmann::json& suffixes, bool* loose) {
    if (loose) *loose = false;
    const std::string path = KWStandardizedPath(folder);
    if (path.empty() || path[0] != '/' || path == "/") return std::nullopt;
    const QString name = folded(lastComponent(path));
    if (name.isEmpty()) return std::nullopt;
    const std::string parent = parentOf(path);
    const QString parentName = parent == "/" ? QString() : folded(lastComponent(parent));
    const std::vector<QString> endings = foldedEndings(suffixes);

    // "/p/Wedding/Export" folds to "export", matches an ending and gives "/p/Wedding".
    bool child = isExtraOriginalsName(name);
    for (const QString& e : endings)
        if (name == e) child = true;
    if (child) {
        // "/Export" has no shoot folder above it, so there is no root to return.
        if (parent == "/") return std::nullopt;
        return parent;
    }
    if (parent != "/") {
        const std::string parentRaw = lastComponent(parent);
        // The ending is joined unfolded, so its leading space separates the words: in
        // "/p/Wedding", " Export" makes "Wedding Export". An ending such as "_Export" matches here
        // too, though the space test below would miss it.
        if (suffixes.is_object())
            for (const char* kind : kKinds) {
                auto it = suffixes.find(kind);
                if (it != suffixes.end() && it->is_string() && name == folded(parentRaw + it->get<std::string>()))
                    return parent;
            }
        // The size test asks for at least one character after the space, so "Wedding Day 2" inside
        // "Wedding" belongs to "Wedding".
        if (!parentName.isEmpty() && name.size() > parentName.size() + 1 &&
            name.startsWith(parentName + QLatin1Char(' ')))
            return parent;
    }
    bool carriesEnding = false;
    for (const QString& e : endings)
        if (!e.isEmpty() && name.endsWith(QLatin1Char(' ') + e)) carriesEnding = true;
    // "/p/Wedding Export" is its own root but is not loose, because its name ends in a known
    // ending.
    if (loose) *loose = !carriesEnding;
    return path;
}

std::optional<std::string> KWWorkflowDestination(const std::string& photoPath, const std::string& kind,
                                                 const nlohmann::json& suffixes) {
    auto root = KWWorkflowRoot(parentOf(KWStandardizedPath(photoPath)), suffixes);
    if (!root) return std::nullopt;
    std::string ending;
    if (suffixes.is_object() && suffixes.contains(kind) && suffixes[kind].is_string())
        ending = suffixes[kind].get<std::string>();
    // With the built-in endings, "/p/Wedding/Wedding Originals/a.jpg" and kind "Export" give
    // "/p/Wedding/Wedding Export". A kind without an ending gives the root's name alone.
    return *root + "/" + lastComponent(*root) + ending;
}
