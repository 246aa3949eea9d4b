/*
 * Rewrites stored paths after folders have moved, by replacing the deepest mapped folder in front
 * of each path and keeping the rest. Matching works on a normalised form, while results are built
 * from the mapped value and the path's own trailing components. The rewrite first collects the
 * strings that change from holders and target, then updates the defaults, the exact-lookup
 * handlers, the holders and the folder-based state, and finally announces the new folders that
 * exist.
 */
#include "fileops/KWFolderMapping.h"

#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace {

// Path components as the comparison counts them: the root "/" is one.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    if (!path.empty() && path[0] == '/') parts.push_back("/");
    std::size_t start = 0;
    // Empty segments are skipped, so "/a//b/" gives "/", "a", "b". The step past the last slash
    // makes start exceed the size, which ends the loop.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string KWFolderComparisonPath(const std::string& path) {
    std::string form = kw::unicode::nfc_utf8(kw::paths::standardized(path));
    for (const char* prefix : {"/private/var", "/private/tmp", "/private/etc"}) {
        const std::string p = prefix;
        // The 8 characters dropped are "/private". Requiring equality or a following slash keeps
        // "/private/variable" whole.
        if (form == p || form.rfind(p + "/", 0) == 0) return form.substr(8);
    }
    return form;
}

// The lookup is made once and not chained: with "/a" to "/b" and "/b" to "/c", "/a/x" becomes
// "/b/x". Applying such a mapping twice to one stored value would therefore move it on to "/c/x".
std::string KWRemapFolderPath(const std::string& path, const nlohmann::json& mapping) {
    if (!mapping.is_object() || mapping.empty() || path.empty()) return path;
    const std::string compared = KWFolderComparisonPath(path);
    const nlohmann::json* best = nullptr;
    std::size_t bestDepth = 0;
    for (const auto& [key, value] : mapping.items()) {
        if (!value.is_string()) continue;
        const std::string form = KWFolderComparisonPath(key);
        // The character after the prefix must be a slash, or "/a/b" would claim "/a/bc". The root
        // already ends in one and is exempt.
        const bool below = compared == form || (compared.size() > form.size() && compared.rfind(form, 0) == 0 &&
                                                (form == "/" || compared[form.size()] == '/'));
        if (!below) continue;
        const std::size_t depth = components(form).size();
        if (!best || depth > bestDepth) {
            best = &value;
            bestDepth = depth;
        }
    }
    if (!best) return path;
    const std::vector<std::string> stored = components(kw::paths::standardized(path));
    const std::size_t total = components(compared).size();
    std::string result = best->get<std::string>();
    if (total > bestDepth) {
        // The tail is counted from the end because the stored form may have a leading "/private"
        // that the compared form lacks. For key "/var/a" and path "/var/a/b.jpg", total is 4 and
        // bestDepth 3, so only "b.jpg" is appended, in its stored spelling.
        const std::size_t tail = total - bestDepth;
        for (std::size_t i = stored.size() - tail; i < stored.size(); ++i)
            result += (result.empty() || result.back() == '/' ? "" : "/") + stored[i];
    }
    return result;
}

void KWCollectMapped(const nlohmann::json& value, const nlohmann::json& mapping, nlohmann::json& fileMapping) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        std::string now = KWRemapFolderPath(text, mapping);
        if (now != text) fileMapping[text] = std::move(now);
    } else if (value.is_array()) {
        for (const auto& element : value) KWCollectMapped(element, mapping, fileMapping);
    } else if (value.is_object()) {
        for (const auto& [key, element] : value.items()) {
            // A key is wrapped as a JSON string so that it takes the string branch above.
            KWCollectMapped(nlohmann::json(key), mapping, fileMapping);
            KWCollectMapped(element, mapping, fileMapping);
        }
    }
}

nlohmann::json KWMapFolderArray(const nlohmann::json& array, const nlohmann::json& mapping) {
    nlohmann::json result = nlohmann::json::array();
    if (!array.is_array()) return result;
    for (const auto& element : array)
        result.push_back(element.is_string() ? nlohmann::json(KWRemapFolderPath(element.get<std::string>(), mapping))
                                             : element);
    return result;
}

void KWMapFolderDefaults(kw::Defaults& defaults, const nlohmann::json& mapping) {
    for (const char* key : {"copyDestination", "lastBrowseFolder"}) {
        if (auto value = defaults.stringForKey(key)) defaults.setString(key, KWRemapFolderPath(*value, mapping));
    }
    if (auto byFolder = defaults.dictionaryForKey("copyDestinationsByFolder"); byFolder && !byFolder->empty()) {
        // Built afresh because keys change too; if two old keys map to the same folder, the one
        // visited later wins.
        nlohmann::json rebuilt = nlohmann::json::object();
        for (const auto& [key, value] : byFolder->items())
            if (value.is_string())
                rebuilt[KWRemapFolderPath(key, mapping)] = KWRemapFolderPath(value.get<std::string>(), mapping);
        defaults.setObject("copyDestinationsByFolder", std::move(rebuilt));
    }
    nlohmann::json declined = defaults.objectForKey("originalsDeclinedFolders");
    defaults.setObject("originalsDeclinedFolders", KWMapFolderArray(declined, mapping));
    if (auto options = defaults.dictionaryForKey("resizeOptions")) {
        auto output = options->find("outputFolder");
        if (output != options->end() && output->is_string()) {
            *output = KWRemapFolderPath(output->get<std::string>(), mapping);
            defaults.setObject("resizeOptions", std::move(*options));
        }
    }
}

KWFolderMappingHolders& KWFolderMappingHolders::shared() {
    static KWFolderMappingHolders holders;
    return holders;
}

void KWFolderMappingHolders::add(std::shared_ptr<KWFolderMappingHolder> holder) {
    // A duplicate would have its collect and apply called twice for one mapping.
    if (holder && std::find(holders_.begin(), holders_.end(), holder) == holders_.end())
        holders_.push_back(std::move(holder));
}

void KWFolderMappingHolders::remove(const std::shared_ptr<KWFolderMappingHolder>& holder) {
    holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

void KWApplyFolderMapping(const KWFolderMappingTarget& target, const nlohmann::json& mapping) {
    if (!mapping.is_object() || mapping.empty()) return;
    // Holders are copied: one may remove itself while it applies.
    const auto holders = KWFolderMappingHolders::shared().holders();
    nlohmann::json fileMapping = nlohmann::json::object();
    // Collecting must finish before any holder applies: a holder already rewritten would no longer
    // have the old strings that key the file mapping.
    for (const auto& holder : holders) holder->collect(mapping, fileMapping);
    if (target.storedPaths) {
        nlohmann::json values = nlohmann::json::array();
        target.storedPaths(values);
        KWCollectMapped(values, mapping, fileMapping);
    }
    if (target.defaults) KWMapFolderDefaults(*target.defaults, mapping);
    if (target.filesRenamed) target.filesRenamed(fileMapping);
    for (const auto& holder : holders) holder->apply(mapping, fileMapping);
    if (target.remapFolders)
        target.remapFolders([&mapping](const std::string& path) { return KWRemapFolderPath(path, mapping); });
    if (target.announce) {
        std::vector<std::string> folders;
        // Several old folders may lead to one current folder, which is announced once.
        std::set<std::string> seen;
        for (const auto& [key, value] : mapping.items()) {
            if (!value.is_string()) continue;
            const std::string folder = value.get<std::string>();
            if (seen.insert(folder).second && is_folder(folder)) folders.push_back(folder);
        }
        target.announce(folders);
    }
}
