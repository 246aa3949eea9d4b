#include "browser/thumbnails/KWThumbnailStore.h"

#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "core/photo_rules.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "platform/imaging/ImageSource.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kGiB = 1024 * kMiB;

std::size_t cost_of(const KWThumbnailImage& image) {
    if (!image) return 0;
    return static_cast<std::size_t>(image->bytesPerLine()) * static_cast<std::size_t>(image->height());
}

bool is_directory(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

}  // namespace

std::size_t KWThumbnailMemoryLimit(std::uint64_t physicalMemory) {
    const std::uint64_t share = physicalMemory / 32;
    return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(share, 128 * kMiB), kGiB));
}

std::uint64_t KWPhysicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

const char* KWThumbnailCacheKind(const std::string& path) {
    const auto name = photo_rules::file_name(path);
    const auto extension = name ? photo_rules::extension_of_name(*name) : std::nullopt;
    const std::string lower = extension ? kw::unicode::ascii_lower(*extension) : std::string();
    return (lower == "jpg" || lower == "jpeg") ? "thumb640-v2" : "thumb640-v1";
}

bool KWThumbnailStampEqual(const json& a, const json& b) {
    if (a.is_null() && b.is_null()) return true;
    if (a.is_null() || b.is_null()) return false;
    return KWCacheStampMatches(a, b, true);
}

KWThumbnailImage KWMakeThumbnailImage(const QImage& image, bool opaque) {
    if (image.isNull()) return nullptr;
    QImage converted = image.convertToFormat(opaque ? QImage::Format_RGB32
                                                    : QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull()) return nullptr;
    // Thumbnails are sRGB by convention; a profile tag would only be copied into every PNG.
    converted.setColorSpace(QColorSpace());
    return std::make_shared<const QImage>(std::move(converted));
}

std::vector<std::uint8_t> KWThumbnailPNGData(const QImage& image) {
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    QImageWriter writer(&buffer, "png");
    // Qt's PNG writer turns quality q into zlib level (100 - q) * 9 / 91, so 89 is level 1
    // with the usual row filters. (Its compression option would switch the filters off and
    // store the rows almost uncompressed.)
    writer.setQuality(89);
    if (!writer.write(image)) return {};
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

KWThumbnailImage KWThumbnailFromCachedData(std::span<const std::uint8_t> data) {
    if (data.empty()) return nullptr;
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    auto source = kw::imaging::ImageSource::fromBytes(std::move(bytes));
    if (!source.ok() || source->format() != kw::imaging::Format::Png) return nullptr;
    auto info = source->info(0);
    if (!info.ok()) return nullptr;
    if (info->width < 1 || info->width > KWThumbnailMaxPixels || info->height < 1 ||
        info->height > KWThumbnailMaxPixels)
        return nullptr;
    auto image = source->decode(0);
    if (!image.ok() || image->isNull()) return nullptr;
    if (image->width() != info->width || image->height() != info->height) return nullptr;
    return KWMakeThumbnailImage(image->pixels, !info->hasAlpha);
}

double KWValidThumbnailSize(double x) {
    if (!std::isfinite(x) || x <= 0) return 180;
    return std::clamp(x, 40.0, 320.0);
}

std::string KWInitialBrowseFolder(const kw::Defaults& defaults) {
    if (auto last = defaults.stringForKey("lastBrowseFolder"); last && is_directory(*last)) return *last;
    const std::string pictures = kw::paths::pictures_dir();
    if (is_directory(pictures)) return pictures;
    return kw::paths::home();
}

// ---- KWThumbnailStore -----------------------------------------------------------------

KWThumbnailStore::KWThumbnailStore()
    : KWThumbnailStore(KWFolderCache::shared(), KWThumbnailMemoryLimit(KWPhysicalMemory())) {}

KWThumbnailStore::KWThumbnailStore(KWFolderCache& persistent, std::size_t memoryLimit)
    : persistent_(persistent), memoryLimit_(memoryLimit) {}

std::size_t KWThumbnailStore::memoryBytes() const {
    std::lock_guard lock(mutex_);
    return memoryBytes_;
}

std::uint64_t KWThumbnailStore::clock() const {
    std::lock_guard lock(mutex_);
    return clock_;
}

std::optional<KWThumbnailEntry> KWThumbnailStore::entryForPath(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    return *it->second;
}

KWThumbnailImage KWThumbnailStore::cachedImageForPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !it->second->image) return nullptr;
    it->second->use = ++clock_;
    return it->second->image;
}

void KWThumbnailStore::removeLocked(const std::string& path) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return;
    if (it->second->image) memoryBytes_ -= it->second->cost;
    entries_.erase(it);
}

KWThumbnailImage KWThumbnailStore::imageForPath(const std::string& path, const Decoder& decode) {
    for (int attempt = 0;; ++attempt) {
        const json stamp = KWCopyStamp(path);
        EntryRef entry;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                auto it = entries_.find(path);
                if (it == entries_.end()) break;
                if (!KWThumbnailStampEqual(it->second->stamp, stamp)) {
                    removeLocked(path);
                    break;
                }
                if (!it->second->loading) {
                    entry = it->second;
                    break;
                }
                condition_.wait(lock);
            }
            if (entry && entry->image) {
                entry->use = ++clock_;
                return entry->image;
            }
            if (entry && entry->failed) {
                entry->use = ++clock_;
                return nullptr;
            }
            if (!entry) {
                // An entry that lost its image to eviction is reused with its stamp and
                // stored flag; an unknown path gets a new one.
                entry = std::make_shared<KWThumbnailEntry>();
                entry->stamp = stamp;
                entries_[path] = entry;
            }
            entry->loading = true;
        }

        const char* kind = KWThumbnailCacheKind(path);
        KWThumbnailImage cached;
        if (auto data = persistent_.dataForPath(path, kind, stamp)) cached = KWThumbnailFromCachedData(*data);

        if (!cached && !decode) {
            std::lock_guard lock(mutex_);
            entry->loading = false;
            auto it = entries_.find(path);
            if (it != entries_.end() && it->second == entry) entries_.erase(it);
            condition_.notify_all();
            return nullptr;
        }

        const KWThumbnailImage result = cached ? cached : decode();
        const json after = KWCopyStamp(path);
        const bool unchanged = KWThumbnailStampEqual(stamp, after);
        const std::size_t cost = cost_of(result);

        if (result && unchanged && !cached && !stamp.is_null() &&
            persistent_.maintenance().operationCount() <= kMaxQueuedSaves)
            queueSave(result, path, stamp, entry);

        const bool giveUp = !unchanged && attempt >= kMaxChangedRetries;
        {
            std::lock_guard lock(mutex_);
            entry->loading = false;
            auto it = entries_.find(path);
            if (it != entries_.end() && it->second == entry) {
                if (unchanged) {
                    entry->image = result;
                    entry->failed = !result;
                    if (cached) entry->stored = true;
                    entry->cost = cost;
                    entry->use = ++clock_;
                    if (result) memoryBytes_ += cost;
                    trimMemoryKeeping(entry);
                } else if (giveUp) {
                    // The file kept changing under every attempt (a file still being
                    // written): the caller gets the failure instead of decoding it over and
                    // over. The entry keeps the stamp the last attempt started from, so the
                    // next folder read finds the file changed and it is tried again then.
                    entry->image = nullptr;
                    entry->failed = true;
                    entry->cost = 0;
                    entry->use = ++clock_;
                } else {
                    entries_.erase(it);
                }
            }
            condition_.notify_all();
        }
        if (unchanged) return result;
        if (giveUp) return nullptr;
    }
}

void KWThumbnailStore::queueSave(const KWThumbnailImage& image, const std::string& path,
                                 const json& stamp, const EntryRef& entry) {
    KWFolderCache* persistent = &persistent_;
    std::weak_ptr<KWThumbnailStore> weakStore = weak_from_this();
    std::weak_ptr<KWThumbnailEntry> weakEntry = entry;
    persistent_.maintenance().addOperation([persistent, weakStore, weakEntry, image, path, stamp] {
        if (!KWThumbnailStampEqual(KWCopyStamp(path), stamp)) return;
        const std::vector<std::uint8_t> data = KWThumbnailPNGData(*image);
        if (data.empty()) return;
        if (!persistent->saveData(data, path, KWThumbnailCacheKind(path), stamp)) return;
        auto store = weakStore.lock();
        auto saved = weakEntry.lock();
        if (!store || !saved) return;
        std::lock_guard lock(store->mutex_);
        auto it = store->entries_.find(path);
        if (it != store->entries_.end() && it->second == saved) saved->stored = true;
    });
}

void KWThumbnailStore::trimMemoryKeeping(const EntryRef& keep) {
    while (memoryBytes_ > memoryLimit_) {
        KWThumbnailEntry* oldest = nullptr;
        for (auto& [path, entry] : entries_) {
            if (!entry->image || entry->loading || entry == keep) continue;
            if (!oldest || entry->use < oldest->use) oldest = entry.get();
        }
        if (!oldest) return;
        memoryBytes_ -= oldest->cost;
        oldest->image = nullptr;
    }
}

std::vector<std::string> KWThumbnailStore::changedPaths(const std::vector<std::string>& paths) {
    std::vector<std::pair<std::string, json>> known;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& path : paths) {
            auto it = entries_.find(path);
            if (it != entries_.end()) known.emplace_back(path, it->second->stamp);
        }
    }
    // Stamps are taken outside the lock: a folder of thousands of files must not hold up
    // the thumbnail workers for as many system calls.
    std::vector<std::string> changed;
    for (const auto& [path, stamp] : known)
        if (!KWThumbnailStampEqual(stamp, KWCopyStamp(path))) changed.push_back(path);
    if (!changed.empty()) invalidatePaths(changed);
    return changed;
}

void KWThumbnailStore::invalidatePaths(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    for (const std::string& path : paths) removeLocked(path);
    condition_.notify_all();
}

void KWThumbnailStore::remapPaths(const std::map<std::string, std::string>& mapping) {
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, EntryRef>> moved;
        for (const auto& [from, to] : mapping) {
            auto it = entries_.find(from);
            if (it != entries_.end() && !it->second->loading) moved.emplace_back(to, it->second);
        }
        for (const auto& [from, to] : mapping) entries_.erase(from);
        for (const auto& [from, to] : mapping) entries_.erase(to);
        for (auto& [to, entry] : moved) entries_[to] = std::move(entry);
        memoryBytes_ = 0;
        for (const auto& [path, entry] : entries_)
            if (entry->image) memoryBytes_ += entry->cost;
        condition_.notify_all();
    }
    KWFolderCache* persistent = &persistent_;
    persistent_.maintenance().addOperation([persistent, mapping] { persistent->remapPaths(mapping); });
}

// ---- KWThumbnailCache -------------------------------------------------------------------

KWThumbnailCache::KWThumbnailCache(std::size_t totalCostLimit, std::size_t countLimit)
    : costLimit_(totalCostLimit), countLimit_(countLimit) {}

KWThumbnailImage KWThumbnailCache::objectForKey(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->image;
}

void KWThumbnailCache::setObject(const std::string& path, KWThumbnailImage image, std::size_t cost) {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(path); it != items_.end()) {
        totalCost_ -= it->second->cost;
        order_.erase(it->second);
        items_.erase(it);
    }
    if (!image) return;
    order_.push_front(Item{path, std::move(image), cost});
    items_[path] = order_.begin();
    totalCost_ += cost;
    trimLocked();
}

void KWThumbnailCache::removeObjectForKey(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(path);
    if (it == items_.end()) return;
    totalCost_ -= it->second->cost;
    order_.erase(it->second);
    items_.erase(it);
}

void KWThumbnailCache::removeAllObjects() {
    std::lock_guard lock(mutex_);
    order_.clear();
    items_.clear();
    totalCost_ = 0;
}

std::size_t KWThumbnailCache::count() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

std::size_t KWThumbnailCache::totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
}

void KWThumbnailCache::trimLocked() {
    // The newest object stays even when it alone exceeds the cost limit.
    while (order_.size() > 1 && (totalCost_ > costLimit_ || order_.size() > countLimit_)) {
        const Item& oldest = order_.back();
        totalCost_ -= oldest.cost;
        items_.erase(oldest.path);
        order_.pop_back();
    }
}
