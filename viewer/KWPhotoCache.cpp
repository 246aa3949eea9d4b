/*
 * Keeps decoded photos in a list ordered by use, with a hash index of list iterators for lookup by
 * key. Each stored entry has exactly one list node and one index element, and cost_ is the sum of
 * the entries' costs, so every insertion or removal must update all three together. Storing goes
 * to the front and then evicts from the back.
 */
#include "viewer/KWPhotoCache.h"

#include <algorithm>

KWPhotoCache::KWPhotoCache(std::uint64_t costLimit, std::size_t countLimit)
    : costLimit_(costLimit), countLimit_(countLimit) {}

KWPhotoRef KWPhotoCache::object(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    // splice() relinks the node without copying it, so the iterator held in the index stays valid.
    order_.splice(order_.begin(), order_, it->second);
    return it->second->photo;
}

bool KWPhotoCache::contains(const std::string& key) const { return index_.count(key) != 0; }

void KWPhotoCache::setObject(const std::string& key, KWPhotoRef photo, std::uint64_t cost) {
    if (!photo) return;
    // The old entry's cost leaves the total first; otherwise replacing a key would count it twice.
    if (auto it = index_.find(key); it != index_.end()) {
        cost_ -= it->second->cost;
        order_.erase(it->second);
        index_.erase(it);
    }
    order_.push_front(Entry{key, std::move(photo), cost});
    index_[key] = order_.begin();
    cost_ += cost;
    evictKeeping(key);
}

void KWPhotoCache::evictKeeping(const std::string& key) {
    auto over = [this] {
        return (countLimit_ != 0 && index_.size() > countLimit_) ||
               (costLimit_ != 0 && cost_ > costLimit_);
    };
    // Walk from the least recent end; the entry just stored is never the victim.
    while (over() && order_.size() > 1) {
        auto victim = std::prev(order_.end());
        if (victim->key == key) break;
        cost_ -= victim->cost;
        // The index goes first, because the key passed here lives in the list node that the next
        // line destroys.
        index_.erase(victim->key);
        order_.erase(victim);
        ++evictions_;
    }
}

void KWPhotoCache::removeObjectForKey(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return;
    cost_ -= found->second->cost;
    order_.erase(found->second);
    index_.erase(found);
}

void KWPhotoCache::removeAllObjects() {
    order_.clear();
    index_.clear();
    cost_ = 0;
}

std::uint64_t KWPhotoCache::costLimitForMemory(std::uint64_t physicalBytes) {
    constexpr std::uint64_t kMin = std::uint64_t{256} << 20;
    constexpr std::uint64_t kMax = std::uint64_t{1} << 30;
    // 4 GiB of memory gives 512 MiB; 1 GiB would give 128 MiB and is raised to 256 MiB; 16 GiB
    // would give 2 GiB and is cut to 1 GiB.
    return std::min(std::max(physicalBytes / 8, kMin), kMax);
}

std::uint64_t KWPhotoCache::costOf(const KWPhoto& photo) {
    const QImage& pixels = photo.image.pixels;
    if (pixels.isNull()) return 0;
    return static_cast<std::uint64_t>(pixels.bytesPerLine()) *
           static_cast<std::uint64_t>(pixels.height());
}
