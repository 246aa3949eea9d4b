#pragma once

#include <map>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}

/// Named lists of links to folders or single photos, in "VSPhotoCollectionsV1": a
/// dictionary name → array of absolute paths, each path once in the order it was linked.
/// A collection that loses its last link is removed. Read afresh on every call.
///
/// Threads: main thread only. "VSCollectionsChanged" is posted synchronously on the
/// storing thread whenever the stored dictionary actually changes.
using KWCollectionMap = std::map<std::string, std::vector<std::string>>;

inline constexpr const char* KWCollectionsKey = "VSPhotoCollectionsV1";
inline constexpr const char* KWCollectionsChanged = "VSCollectionsChanged";

/// The stored collections; a value of the wrong type reads as no collections, and inside a
/// collection only absolute path strings are kept, once each; empty collections are dropped.
KWCollectionMap KWCollections(const kw::Defaults& defaults);
/// "Weddings", "Families", "Portraits", "Events", "Portfolio" always first in this order,
/// then every other stored name in file-manager order.
std::vector<std::string> KWCollectionNames(const kw::Defaults& defaults);
/// Every stored name in file-manager order.
std::vector<std::string> KWSortedCollectionNames(const KWCollectionMap& collections);
/// Appends the paths not yet linked to collection `name`, or unlinks them (`remove`).
/// Nothing for an empty name or no paths.
void KWSetCollectionLinks(kw::Defaults& defaults, const std::string& name, const std::vector<std::string>& paths,
                          bool remove);
/// Writes the collections and posts "VSCollectionsChanged", only when they differ from the
/// stored ones (absent counts as empty).
void KWStoreCollections(kw::Defaults& defaults, const KWCollectionMap& collections);
/// The collection's name spelled as stored or suggested when `typed` (trimmed) equals one
/// of `names` ignoring case; else the trimmed text.
std::string KWCanonicalCollectionName(const std::string& typed, const std::vector<std::string>& names);
