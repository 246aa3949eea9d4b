/*
 * Turns the core library's folder listing and marks entries into plain values, and keeps recently
 * read lists in a least-recently-used cache. The cache pairs a list in order of use with a map
 * from folder to list node; both change together under one mutex, so each map entry points at a
 * live node.
 */
#include "browser/listing/KWFolderReading.h"

#include "core/kw.h"

#include <memory>

std::vector<std::string> KWCatalogAtPath(const std::string& folder) {
    std::vector<std::string> paths;
    // The list is freed on every way out, so each path is copied into a string first.
    std::unique_ptr<CatalogList, decltype(&kw_list_free)> list(kw_list_new(folder.c_str()), &kw_list_free);
    // The count is read again on every turn, as the list's own contract allows it to be.
    for (std::size_t i = 0; i < kw_list_count(list.get()); ++i) {
        const char* path = kw_list_path(list.get(), i);
        if (!path) continue;
        paths.emplace_back(path);
    }
    return paths;
}

KWPhotoMarks KWPhotoMarksFromEntry(const nlohmann::json& entry) {
    KWPhotoMarks marks;
    if (!entry.is_object()) return marks;
    if (auto it = entry.find("rating"); it != entry.end()) {
        // A boolean rating of true counts as 1; a fractional one is cut towards zero, so 4.7
        // becomes 4.
        if (it->is_boolean()) {
            marks.rating = it->get<bool>() ? 1 : 0;
        } else if (it->is_number_integer()) {
            marks.rating = it->get<std::int64_t>();
        } else if (it->is_number()) {
            marks.rating = static_cast<std::int64_t>(it->get<double>());
        }
    }
    if (auto it = entry.find("picked"); it != entry.end()) {
        if (it->is_boolean()) {
            marks.picked = it->get<bool>();
        } else if (it->is_number()) {
            marks.picked = it->get<double>() != 0;
        }
    }
    return marks;
}

KWCatalogCache::KWCatalogCache(std::size_t countLimit) : countLimit_(countLimit) {}

std::optional<std::vector<std::string>> KWCatalogCache::objectForKey(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(folder);
    if (it == index_.end()) return std::nullopt;
    // Splicing moves the node without invalidating its iterator, so the map needs no update.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
}

void KWCatalogCache::setObject(const std::string& folder, std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    if (auto it = index_.find(folder); it != index_.end()) {
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.emplace_front(folder, std::move(paths));
    index_[folder] = order_.begin();
    while (order_.size() > countLimit_ && !order_.empty()) {
        // The map entry goes first because its key is read from the node about to be removed. With
        // a limit of 0 even the list just stored is dropped.
        index_.erase(order_.back().first);
        order_.pop_back();
    }
}

void KWCatalogCache::removeObjectForKey(const std::string& folder) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(folder);
    if (it == index_.end()) return;
    order_.erase(it->second);
    index_.erase(it);
}

std::size_t KWCatalogCache::count() const {
    std::lock_guard lock(mutex_);
    return index_.size();
}
