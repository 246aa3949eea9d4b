#pragma once

#include "browser/listing/KWPhotoListProjection.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

/// The photos of `folder` as the core library lists them (supported photos in natural
/// name order, a RAW+JPEG pair once as the RAW); empty when the folder cannot be listed.
/// Blocks on the file system: call it on the browser's folder queue.
std::vector<std::string> KWCatalogAtPath(const std::string& folder);

/// The filters' view of a marks-store entry: "rating" (0 when absent or not a number) and
/// "picked" (false when absent).
KWPhotoMarks KWPhotoMarksFromEntry(const nlohmann::json& entry);

/// The folder-list cache (the browser's `catalogCache`, shared with the controller): the
/// photo list last read in each of the most recently used folders, so that a folder
/// visited again shows its photos at once while it is listed again.
///
/// Threads: every member may be called from any thread.
class KWCatalogCache {
public:
    /// The browser's limit: 16 folders.
    static constexpr std::size_t kDefaultCountLimit = 16;

    explicit KWCatalogCache(std::size_t countLimit = kDefaultCountLimit);

    /// The list stored for `folder`, if any (it becomes the most recently used).
    std::optional<std::vector<std::string>> objectForKey(const std::string& folder);
    /// Stores `paths` for `folder`; the least recently used folder goes beyond the limit.
    void setObject(const std::string& folder, std::vector<std::string> paths);
    void removeObjectForKey(const std::string& folder);
    std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::list<std::pair<std::string, std::vector<std::string>>> order_;  // most recent first
    std::unordered_map<std::string, decltype(order_)::iterator> index_;
    const std::size_t countLimit_;
};
