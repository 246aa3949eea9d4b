/*
 * Stores the named link lists as one JSON dictionary in the defaults. Each read goes through
 * KWCollections, which drops malformed entries. An edit loads the whole map, changes one list and
 * hands the map to KWStoreCollections, which compares, writes and then notifies. The name
 * functions work on the same map and put the suggested names in front.
 */
#include "browser/KWPhotoCollections.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/notification_center.h"
#include "rename/KWLocalizedCompare.h"

#include <QString>

#include <algorithm>
#include <array>
#include <set>

namespace {

// The size has to match the names listed: a spare element would be null, and KWCollectionNames
// builds a std::string from each.
constexpr std::array<const char*, 5> kSuggested = {"Weddings", "Families", "Portraits", "Events", "Portfolio"};

nlohmann::json to_json(const KWCollectionMap& collections) {
    // Starting from an object makes an empty map compare equal to the empty object that stands for
    // an absent value in KWStoreCollections.
    nlohmann::json value = nlohmann::json::object();
    for (const auto& [name, links] : collections) value[name] = links;
    return value;
}

}  // namespace

KWCollectionMap KWCollections(const kw::Defaults& defaults) {
    KWCollectionMap collections;
    const auto stored = defaults.dictionaryForKey(KWCollectionsKey);
    if (!stored || !stored->is_object()) return collections;
    for (const auto& [name, links] : stored->items()) {
        if (name.empty() || !links.is_array()) continue;
        std::vector<std::string> kept;
        std::set<std::string> seen;
        for (const auto& link : links) {
            if (!link.is_string()) continue;
            std::string path = link.get<std::string>();
            if (path.empty() || path.front() != '/' || !seen.insert(path).second) continue;
            kept.push_back(std::move(path));
        }
        if (!kept.empty()) collections.emplace(name, std::move(kept));
    }
    return collections;
}

std::vector<std::string> KWSortedCollectionNames(const KWCollectionMap& collections) {
    std::vector<std::string> names;
    for (const auto& entry : collections) names.push_back(entry.first);
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return KWLocalizedStandardCompare(a, b) < 0; });
    return names;
}

std::vector<std::string> KWCollectionNames(const kw::Defaults& defaults) {
    std::vector<std::string> names(kSuggested.begin(), kSuggested.end());
    for (std::string& name : KWSortedCollectionNames(KWCollections(defaults))) {
        // Only the suggested prefix is searched, since map keys cannot repeat among themselves.
        // Stored "Events" and "Zoo" add just "Zoo". The iterators are fetched anew each time
        // because push_back may reallocate.
        if (std::find(names.begin(), names.begin() + kSuggested.size(), name) == names.begin() + kSuggested.size())
            names.push_back(std::move(name));
    }
    return names;
}

void KWStoreCollections(kw::Defaults& defaults, const KWCollectionMap& collections) {
    const nlohmann::json next = to_json(collections);
    // Compares with the raw stored value, not the cleaned one, so entries that KWCollections
    // rejected count as a difference and are written away.
    nlohmann::json stored = defaults.objectForKey(KWCollectionsKey);
    if (stored.is_null()) stored = nlohmann::json::object();
    if (stored == next) return;
    defaults.setObject(KWCollectionsKey, next);
    kw::NotificationCenter::defaultCenter().post(KWCollectionsChanged);
}

void KWSetCollectionLinks(kw::Defaults& defaults, const std::string& name, const std::vector<std::string>& paths,
                          bool remove) {
    if (name.empty() || paths.empty()) return;
    KWCollectionMap collections = KWCollections(defaults);
    // Creates an empty list for an unknown name; the erase below takes it out again if nothing was
    // linked.
    std::vector<std::string>& links = collections[name];
    if (remove) {
        const std::set<std::string> gone(paths.begin(), paths.end());
        std::erase_if(links, [&](const std::string& link) { return gone.count(link) != 0; });
    } else {
        for (const std::string& path : paths) {
            if (path.empty() || path.front() != '/') continue;
            if (std::find(links.begin(), links.end(), path) == links.end()) links.push_back(path);
        }
    }
    if (links.empty()) collections.erase(name);
    KWStoreCollections(defaults, collections);
}

std::string KWCanonicalCollectionName(const std::string& typed, const std::vector<std::string>& names) {
    // Only the typed text is trimmed: " weddings " finds "Weddings".
    const QString trimmed = QString::fromStdString(typed).trimmed();
    for (const std::string& name : names) {
        if (QString::fromStdString(name).compare(trimmed, Qt::CaseInsensitive) == 0) return name;
    }
    return trimmed.toStdString();
}
