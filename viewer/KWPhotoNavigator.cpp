/*
 * Steps through a list of photo paths and keeps the requested photo apart from the one last drawn,
 * so a step takes effect at once while its decode runs. A step ends in showCurrent(), which draws
 * from the cache or leaves a loading state, and then prefetch() queues the decodes around the
 * index. Results return through the main queue to acceptDecodedPhoto(), which caches them and
 * decides whether displayPhoto() may draw them. The list, indices, task map and generation are
 * main-thread state; worker code uses captured copies only. Replacing the list has to bump the
 * generation and cancel the decodes, or old results would land in the new list.
 */
#include "viewer/KWPhotoNavigator.h"

#include "viewer/KWDecodeBudget.h"
#include "viewer/KWDisplayRenditions.h"
#include "viewer/KWImageSlots.h"

#include "core/kw.h"
#include "core/photo_rules.h"
#include "platform/foundation/main_queue.h"

#include <algorithm>
#include <utility>

namespace {

// showCurrent() compares the end notices with the text the host gives back, so the host must
// return them unchanged for them to be cleared.
constexpr char kFirstPhotograph[] = "First photograph";
constexpr char kLastPhotograph[] = "Last photograph";
constexpr char kNoPhotosInFolder[] = "No supported photos found in this folder.";
constexpr char kShowingPreview[] = "Showing embedded preview";
constexpr char kLoadingFullRaw[] = "Loading full RAW\u2026  (R toggles back \u00B7 original unchanged)";
constexpr char kCannotDevelop[] = "LibRaw cannot develop this RAW. Keeping the embedded preview.";

// With the current photo the window spans at most 1 + 8 + 4 = 13 previews, which fits the default
// cache count limit of 16.
constexpr int kAhead = 8;
constexpr int kBehind = 4;

// A folder's photo paths and the opened file's position, built on the listing queue and moved to
// the main thread.
struct Listing {
    std::vector<std::string> paths;
    std::ptrdiff_t index = 0;
};

Listing list_folder_of(const std::string& path) {
    Listing listing;
    CatalogList* list = kw_list_new(path.c_str());
    if (!list) return listing;
    const std::size_t count = kw_list_count(list);
    listing.paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The strings are copied because the list that owns them is freed before returning.
        if (const char* item = kw_list_path(list, i)) listing.paths.emplace_back(item);
    }
    listing.index = static_cast<std::ptrdiff_t>(kw_list_index(list));
    kw_list_free(list);
    return listing;
}

}  // namespace

KWPhotoNavigator::KWPhotoNavigator(KWPhotoNavigatorHost& host, KWPhotoNavigatorOptions options)
    : host_(host),
      decoder_(std::move(options.decoder)),
      prepareDecoded_(std::move(options.prepareDecoded)),
      mainQueue_(options.mainQueue),
      slots_(options.imageSlots ? options.imageSlots : &KWImageSlots()),
      listingQueue_(options.listingQueue ? options.listingQueue
                                         : &kw::global_queue(kw::QualityOfService::userInitiated)),
      cache_(options.cacheCostLimit
                 ? options.cacheCostLimit
                 : KWPhotoCache::costLimitForMemory(KWDecodeBudget::physicalMemory()),
             options.cacheCountLimit),
      alive_(std::make_shared<KWPhotoNavigator*>(this)) {
    // Without a default, calling the empty function would throw inside the worker's try block and
    // every photo would count as a failed decode.
    if (!decoder_) decoder_ = [](const std::string& path, KWDecodeMode mode) { return KWDecode(path, mode); };
    if (!prepareDecoded_) prepareDecoded_ = [](const KWPhotoRef& photo) { KWDisplayRenditions::shared().prepare(photo); };
    const int workers = options.workers > 0 ? options.workers : static_cast<int>(KWImageWorkerCount());
    decodeQueue_ = std::make_unique<kw::OperationQueue>(workers, kw::QualityOfService::userInitiated,
                                                        "kw.viewer.decode");
}

KWPhotoNavigator::~KWPhotoNavigator() {
    // Hand-backs already posted to the main queue see the expired pointer and return before
    // touching a member. The queue is resumed and cancelled before its reset, so that a suspended
    // queue does not hold back operations that still have to finish.
    alive_.reset();
    decodeQueue_->setSuspended(false);
    decodeQueue_->cancelAllOperations();
    decodeQueue_.reset();
}

// The suffix lets the preview and the development of one file sit side by side in the cache and in
// the task map.
std::string KWPhotoNavigator::decodeKey(const std::string& path, bool full) {
    return path + (full ? "#full" : "#preview");
}

std::string KWPhotoNavigator::requestedPath() const {
    if (index_ < 0 || index_ >= static_cast<std::ptrdiff_t>(paths_.size())) return {};
    return paths_[static_cast<std::size_t>(index_)];
}

// The drawn photo wins over the requested one, so a command given while a step still loads acts on
// what the user sees.
std::string KWPhotoNavigator::current() const {
    return displayedPath_.empty() ? requestedPath() : displayedPath_;
}

std::vector<std::string> KWPhotoNavigator::pendingDecodeKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, operation] : decodeTasks_) keys.push_back(key);
    return keys;
}

std::shared_ptr<kw::Operation> KWPhotoNavigator::pendingDecode(const std::string& key) const {
    auto it = decodeTasks_.find(key);
    return it == decodeTasks_.end() ? nullptr : it->second;
}

// Linear search for the first match; -1 when the path is not in the list.
std::ptrdiff_t KWPhotoNavigator::positionOf(const std::string& path) const {
    auto it = std::find(paths_.begin(), paths_.end(), path);
    return it == paths_.end() ? -1 : it - paths_.begin();
}

// Static, with the queue passed in, so that a worker can call it without reading the navigator.
void KWPhotoNavigator::post(kw::MainQueue* mainQueue, std::function<void()> work) {
    kw::MainQueue& queue = mainQueue ? *mainQueue : kw::main_queue();
    queue.post(std::move(work));
}

// Forgetting the failed previews gives those files another try in the new list. A decode already
// running may still finish, but its hand-back no longer finds its task.
void KWPhotoNavigator::cancelDecodesForNewList() {
    decodeQueue_->cancelAllOperations();
    decodeTasks_.clear();
    failedPreviews_.clear();
}

// Unlike the variant for a new list, this keeps the failed previews. The generation stays the same
// too, so late results are dropped because their key has left the task map.
void KWPhotoNavigator::cancelAllDecodes() {
    decodeQueue_->cancelAllOperations();
    decodeTasks_.clear();
}

void KWPhotoNavigator::openFile(const std::string& path) {
    paths_.clear();
    index_ = 0;
    const std::uint64_t generation = ++generation_;
    cancelDecodesForNewList();
    displayedPath_.clear();
    displayedPhoto_.reset();
    displayedIndex_ = 0;
    fullRequestPath_.clear();
    navigationDirection_ = 1;
    loading_ = true;
    host_.navigatorDidBeginOpening(path);
    cache_.removeAllObjects();
    previewCachePaths_.clear();

    // The opened photo decodes while its folder is being listed.
    paths_ = {path};
    queueDecode(path, false, generation, true);

    std::weak_ptr<KWPhotoNavigator*> alive = alive_;
    // Worker-side code touches no member: the navigator may be gone by then.
    kw::MainQueue* mainQueue = mainQueue_;
    // The listing runs on a queue the destructor does not wait for, so the captured this may
    // dangle there; it is used only on the main thread, after the alive check.
    listingQueue_->addOperation([this, alive, mainQueue, path, generation] {
        Listing listing = list_folder_of(path);
        post(mainQueue, [this, alive, generation, listing = std::move(listing)]() mutable {
            if (alive.expired() || generation != generation_) return;
            // The generation is not bumped here, so the decode queued for the opened file stays
            // valid and is not started a second time.
            paths_ = std::move(listing.paths);
            index_ = listing.index;
            // The photo may have been drawn while the list held only that file, at index 0. If the
            // folder puts it at 37, the displayed index has to follow, or stepping back and the
            // in-between rule would work from the wrong place.
            if (!displayedPath_.empty() && displayedPath_ == requestedPath()) displayedIndex_ = index_;
            if (!paths_.empty()) {
                showCurrent();
            } else {
                host_.navigatorShowNotice(kNoPhotosInFolder);
                host_.navigatorRedraw(false);
            }
        });
    });
}

// Leaves both indices as they were; the caller sets the requested one for the new list.
bool KWPhotoNavigator::replacePaths(std::vector<std::string> paths) {
    if (paths == paths_) return false;
    cancelDecodesForNewList();
    ++generation_;
    paths_ = std::move(paths);
    return true;
}

bool KWPhotoNavigator::adoptPhotoOrder(std::vector<std::string> order) {
    if (order == paths_) return false;
    // Both photos are looked up before anything is changed, so a refusal leaves the navigator as
    // it was.
    const std::string requested = requestedPath();
    const auto requestedAt = std::find(order.begin(), order.end(), requested);
    if (requested.empty() || requestedAt == order.end()) return false;
    auto displayedAt = order.end();
    if (!displayedPath_.empty()) {
        displayedAt = std::find(order.begin(), order.end(), displayedPath_);
        if (displayedAt == order.end()) return false;
    }
    // The positions are taken before the order is moved away. With B requested, A drawn and the
    // new order C, B, A, the index becomes 1, the displayed index 2 and the direction -1.
    index_ = requestedAt - order.begin();
    displayedIndex_ = displayedAt != order.end() ? displayedAt - order.begin() : index_;
    navigationDirection_ = index_ < displayedIndex_ ? -1 : 1;
    paths_ = std::move(order);
    const std::uint64_t generation = ++generation_;
    cancelDecodesForNewList();
    // The cancellation also dropped a running development, and prefetch() queues previews only. A
    // development already on screen is not loading and needs no second decode.
    if (!fullRequestPath_.empty() && loading_) queueDecode(fullRequestPath_, true, generation, true);
    prefetch(generation);
    host_.navigatorRedraw(false);
    return true;
}

void KWPhotoNavigator::remapPaths(const std::map<std::string, std::string>& mapping) {
    // Each path is looked up once, so a swap (A to B and B to A) works and chains are not
    // followed.
    auto remap = [&](std::string& path) {
        if (auto it = mapping.find(path); it != mapping.end()) path = it->second;
    };
    for (auto& path : paths_) remap(path);
    remap(displayedPath_);
    remap(fullRequestPath_);
    ++generation_;
    cancelDecodesForNewList();
    // Cache keys contain the old paths. The drawn photo is held separately and stays on screen.
    cache_.removeAllObjects();
    previewCachePaths_.clear();
}

bool KWPhotoNavigator::removePaths(const std::set<std::string>& removed) {
    const std::string currentPath = current();
    const bool currentRemoved = !currentPath.empty() && removed.count(currentPath) != 0;
    // The old position is that of the drawn photo when there is one, matching current().
    const std::ptrdiff_t oldIndex = !displayedPath_.empty() ? displayedIndex_ : index_;
    std::vector<std::string> survivors;
    std::ptrdiff_t next = -1;
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(paths_.size()); ++i) {
        if (removed.count(paths_[i]) != 0) continue;
        if (!currentRemoved && paths_[i] == currentPath) next = static_cast<std::ptrdiff_t>(survivors.size());
        // With A, B, C, D and C drawn at 2, removing B and C makes D the first survivor at or
        // after 2, at new index 1. Removing C and D finds none, so the last survivor, B at index
        // 1, is taken below.
        if (currentRemoved && next < 0 && i >= oldIndex) next = static_cast<std::ptrdiff_t>(survivors.size());
        survivors.push_back(paths_[i]);
    }
    if (next < 0) next = survivors.empty() ? 0 : static_cast<std::ptrdiff_t>(survivors.size()) - 1;
    paths_ = std::move(survivors);
    index_ = next;
    ++generation_;
    cancelDecodesForNewList();
    for (const std::string& path : removed) {
        cache_.removeObjectForKey(path);
        cache_.removeObjectForKey(decodeKey(path, false));
        cache_.removeObjectForKey(decodeKey(path, true));
        previewCachePaths_.erase(path);
    }
    fullRequestPath_.clear();
    if (currentRemoved) {
        displayedPath_.clear();
        displayedPhoto_ = nullptr;
        loading_ = false;
    } else if (!displayedPath_.empty()) {
        displayedIndex_ = index_;
    }
    return currentRemoved;
}

bool KWPhotoNavigator::selectIndex(std::ptrdiff_t selected, const std::vector<std::string>& browserPaths,
                                   std::uint64_t generation) {
    if (selected < 0 || generation != generation_ ||
        selected >= static_cast<std::ptrdiff_t>(browserPaths.size()))
        return false;
    // Adopting a different list bumps the generation, so the number just checked is out of date
    // afterwards and a second call with it is refused.
    replacePaths(browserPaths);
    // The direction has to be set before showCurrent(), whose prefetch looks further along it.
    navigationDirection_ = selected < index_ ? -1 : 1;
    index_ = selected;
    fullRequestPath_.clear();
    showCurrent();
    return true;
}

void KWPhotoNavigator::settleOnDisplayed() {
    if (displayedPath_.empty()) return;
    index_ = displayedIndex_;
    fullRequestPath_.clear();
}

void KWPhotoNavigator::showFailureNotice(const std::string& path) {
    const std::string name(photo_rules::file_name(path).value_or(path));
    const std::string kept = displayedPhoto_ ? " Previous photo kept." : "";
    if (kw_is_raw(path.c_str()))
        host_.navigatorShowNotice("No embedded JPEG for " + name + "." + kept);
    else
        host_.navigatorShowNotice("Cannot open " + name + "." + kept);
}

void KWPhotoNavigator::showCurrent() {
    const std::string requested = requestedPath();
    if (requested.empty()) return;
    const std::string notice = host_.navigatorNotice();
    const auto count = static_cast<std::ptrdiff_t>(paths_.size());
    // An end notice goes away once it no longer holds, for instance "First photograph" at index 1;
    // other notices are left alone.
    if ((notice == kFirstPhotograph && index_ >= 1) || (notice == kLastPhotograph && index_ < count - 1))
        host_.navigatorClearNotice();
    host_.navigatorCurrentPhotoChanged(index_, KWCurrentPhotoChange::shown);
    fullRequestPath_.clear();
    KWPhotoRef cached = cache_.object(decodeKey(requested, false));
    loading_ = !cached;
    if (cached) {
        displayPhoto(cached, index_);
    } else if (failedPreviews_.count(requested)) {
        // A known failure is not decoded again in this list. Ending the loading state lets a held
        // key travel on past the file instead of waiting for it.
        loading_ = false;
        showFailureNotice(requested);
    }
    prefetch(generation_);
    host_.navigatorRedraw(true);
}

bool KWPhotoNavigator::prepareStep(int direction, bool repeat) {
    const int travelling = navigationDirection_ == -1 ? -1 : 1;
    if (repeat && loading_ && travelling == direction) return false;
    // With photo 4 drawn and 7 still loading on the way forward, a left step first returns the
    // request to 4, so the following move(-1) asks for 3 and not 6.
    if (loading_ && !displayedPath_.empty() && travelling != direction) index_ = displayedIndex_;
    return true;
}

void KWPhotoNavigator::move(std::ptrdiff_t delta) {
    if (paths_.empty()) return;
    const std::ptrdiff_t target = index_ + delta;
    if (target < 0) {
        host_.navigatorShowNotice(kFirstPhotograph);
        return;
    }
    if (target >= static_cast<std::ptrdiff_t>(paths_.size())) {
        host_.navigatorShowNotice(kLastPhotograph);
        return;
    }
    // A delta of 0 shows the same photo again and keeps the direction.
    if (delta != 0) navigationDirection_ = delta < 0 ? -1 : 1;
    index_ = target;
    showCurrent();
}

void KWPhotoNavigator::fullRaw() {
    const std::string path = current();
    if (path.empty() || !kw_is_raw(path.c_str())) return;
    host_.navigatorCurrentPhotoChanged(index_, KWCurrentPhotoChange::developing);
    // The request returns to the drawn photo, because the development is later displayed at the
    // requested index and must match its path there.
    if (!displayedPath_.empty()) index_ = displayedIndex_;

    // The request may have been ended, as settleOnDisplayed() does, while the development is still
    // drawn; the kind's prefix then tells that the toggle must go back to the preview.
    const bool showingFull = displayedPath_ == path && displayedPhoto_ &&
                             displayedPhoto_->kind.rfind("Full RAW", 0) == 0;
    if (fullRequestPath_ == path || showingFull) {
        fullRequestPath_.clear();
        if (KWPhotoRef cached = cache_.object(decodeKey(path, false))) {
            loading_ = false;
            displayPhoto(cached, index_);
        } else {
            loading_ = true;
            // A development still running is not cancelled here. If it finishes under this
            // generation it is cached without being drawn, and the next toggle can use it.
            queueDecode(path, false, generation_, true);
        }
        host_.navigatorShowNotice(kShowingPreview);
        return;
    }

    fullRequestPath_ = path;
    loading_ = true;
    host_.navigatorShowNotice(kLoadingFullRaw);
    // The request path stays set after the development is shown, which is how the next call knows
    // to toggle back.
    if (KWPhotoRef cached = cache_.object(decodeKey(path, true))) {
        displayPhoto(cached, index_);
        loading_ = false;
    } else {
        queueDecode(path, true, generation_, true);
    }
}

void KWPhotoNavigator::queueDecode(const std::string& path, bool full, std::uint64_t generation,
                                   bool display) {
    if (path.empty() || !decodeQueue_) return;
    const std::string key = decodeKey(path, full);
    // A cancelled task still in the map does not count as pending and is replaced by a new one.
    if (auto it = decodeTasks_.find(key); it != decodeTasks_.end() && !it->second->isCancelled()) {
        if (display) it->second->setQueuePriority(kw::QueuePriority::veryHigh);
        return;
    }

    // Everything the worker needs is copied here, so it reads no member while the main thread
    // changes them.
    std::weak_ptr<KWPhotoNavigator*> alive = alive_;
    KWPhotoDecoder decoder = decoder_;
    auto prepare = prepareDecoded_;
    KWImageSemaphore* imageSlots = slots_;
    kw::MainQueue* mainQueue = mainQueue_;
    auto work = [this, alive, decoder, prepare, imageSlots, mainQueue, path, key, full, generation](kw::Operation& running) {
        if (running.isCancelled()) return;
        const std::shared_ptr<kw::Operation> self = running.shared_from_this();
        KWPhotoRef photo;
        {
            kw::CurrentOperation published(self);
            KWImageSlot slot(*imageSlots);
            // The decode may have been cancelled while it waited for a slot; checking again saves
            // the work.
            if (!self->isCancelled()) {
                try {
                    photo = decoder(path, full ? KWDecodeMode::Full : KWDecodeMode::Preview);
                    // An exception from the preparation also discards the photo, so the decode
                    // counts as failed.
                    if (photo && !self->isCancelled()) prepare(photo);
                } catch (...) {
                    // A decoder that throws counts as a decode without result.
                    photo = nullptr;
                }
            }
        }
        if (self->isCancelled()) return;
        // The hand-back holds the operation weakly: only its identity is compared.
        std::weak_ptr<kw::Operation> weak = self;
        post(mainQueue, [this, alive, weak, photo = std::move(photo), path, key, full, generation] {
            if (alive.expired() || generation != generation_) return;
            auto it = decodeTasks_.find(key);
            const std::shared_ptr<kw::Operation> self = weak.lock();
            // The key alone is not enough: a decode can be cancelled and queued again under the
            // same generation, and the older result must not take the newer task's place. The map
            // keeps the pending operation alive, so a failed lock means it was replaced or
            // dropped.
            if (it == decodeTasks_.end() || !self || it->second != self) return;
            decodeTasks_.erase(it);
            acceptDecodedPhoto(photo, path, full, generation);
        });
    };
    auto operation = std::make_shared<kw::Operation>(std::move(work));
    operation->setName(key);
    operation->setQueuePriority(display ? kw::QueuePriority::veryHigh : kw::QueuePriority::normal);
    decodeTasks_[key] = operation;
    decodeQueue_->addOperation(operation);
}

void KWPhotoNavigator::acceptDecodedPhoto(const KWPhotoRef& photo, const std::string& path, bool full,
                                          std::uint64_t generation) {
    if (generation != generation_) return;
    if (photo) {
        const std::string key = decodeKey(path, full);
        // Cached even when nobody waits for it any more, so a later step or toggle can show it at
        // once.
        cache_.setObject(key, photo, KWPhotoCache::costOf(*photo));
        previewCachePaths_.insert(key);
    } else if (!full) {
        // Only previews are remembered as failed; a development that failed can be asked for
        // again.
        failedPreviews_.insert(path);
    }

    if (full) {
        // A development answers only its own request; it never falls through to the
        // preview rules below, which would show the preview's failure text for it or
        // draw it a second time.
        if (fullRequestPath_ != path) return;
        loading_ = false;
        if (photo) {
            displayPhoto(photo, index_);
        } else {
            fullRequestPath_.clear();
            host_.navigatorShowNotice(kCannotDevelop);
        }
        return;
    }

    // While a development is requested or shown, previews go to the cache only and do not replace
    // it.
    if (!fullRequestPath_.empty()) return;

    if (path == requestedPath()) {
        loading_ = false;
        if (!photo) {
            showFailureNotice(path);
            host_.navigatorRedraw(false);
            return;
        }
        displayPhoto(photo, index_);
        return;
    }

    if (!photo) return;
    const std::ptrdiff_t f = positionOf(path);
    if (f < 0) return;
    const int direction = navigationDirection_ == -1 ? -1 : 1;
    const bool validOnScreen = !displayedPath_.empty() && displayedIndex_ >= 0 &&
                               displayedIndex_ < static_cast<std::ptrdiff_t>(paths_.size()) &&
                               paths_[static_cast<std::size_t>(displayedIndex_)] == displayedPath_;
    // A photo passed on the way is drawn when it lies beyond the drawn one and not beyond the
    // requested one. With 3 drawn, 6 requested and direction +1, photo 5 gives 2 >= 1 and 1 >= 0
    // and is shown; photo 4 arriving later gives -1 and is not, so the picture never jumps back.
    if (validOnScreen && direction * (f - displayedIndex_) >= 1 && direction * (index_ - f) >= 0)
        displayPhoto(photo, f);
}

void KWPhotoNavigator::displayPhoto(const KWPhotoRef& photo, std::ptrdiff_t index) {
    if (!photo || index < 0 || index >= static_cast<std::ptrdiff_t>(paths_.size())) return;
    const std::string& path = paths_[static_cast<std::size_t>(index)];
    // Compared before the displayed path is overwritten below.
    const bool samePath = !displayedPath_.empty() && displayedPath_ == path;
    displayedIndex_ = index;
    displayedPath_ = path;
    displayedPhoto_ = photo;
    host_.navigatorDisplayPhoto(photo, path, samePath);
}

void KWPhotoNavigator::prefetch(std::uint64_t generation) {
    const int direction = navigationDirection_ == -1 ? -1 : 1;
    const auto count = static_cast<std::ptrdiff_t>(paths_.size());
    std::vector<std::ptrdiff_t> candidates;
    auto consider = [&](std::ptrdiff_t i) {
        if (i >= 0 && i < count) candidates.push_back(i);
    };
    // Candidates alternate outwards from the index (0, +1, -1, +2, -2 and so on), then go ahead
    // only from +5 to +8; positions outside the list are left out.
    consider(index_);
    for (int k = 1; k <= kAhead; ++k) {
        consider(index_ + k * direction);
        if (k <= kBehind) consider(index_ - k * direction);
    }

    // No decode may start from a half-made plan.
    const bool wasSuspended = decodeQueue_->isSuspended();
    decodeQueue_->setSuspended(true);

    std::set<std::string> wanted;
    for (std::ptrdiff_t i : candidates) wanted.insert(decodeKey(paths_[static_cast<std::size_t>(i)], false));
    if (!fullRequestPath_.empty()) wanted.insert(decodeKey(fullRequestPath_, true));
    // Decodes that fell out of the window are cancelled and forgotten, so quick stepping does not
    // leave a backlog in front of the photo wanted now. A requested development is kept.
    for (auto it = decodeTasks_.begin(); it != decodeTasks_.end();) {
        if (wanted.count(it->first)) {
            ++it;
        } else {
            it->second->cancel();
            it = decodeTasks_.erase(it);
        }
    }

    for (auto it = previewCachePaths_.begin(); it != previewCachePaths_.end();) {
        // The cache evicts on its own, so keys it no longer holds are dropped here.
        it = cache_.contains(*it) ? std::next(it) : previewCachePaths_.erase(it);
    }

    for (std::ptrdiff_t i : candidates) {
        const std::string& path = paths_[static_cast<std::size_t>(i)];
        const std::string key = decodeKey(path, false);
        if (cache_.contains(key) || failedPreviews_.count(path)) continue;
        queueDecode(path, false, generation, i == index_);
        auto task = decodeTasks_.find(key);
        if (task == decodeTasks_.end()) continue;
        // Distance along the direction of travel, negative behind. Travelling back from 10, photo
        // 9 gives 1 (high) and photo 11 gives -1 (low). Tasks pending from an earlier plan get
        // their new priority here too.
        const std::ptrdiff_t ahead = direction * (i - index_);
        kw::QueuePriority priority = kw::QueuePriority::low;
        if (i == index_)
            priority = kw::QueuePriority::veryHigh;
        else if (ahead == 1 || ahead == 2)
            priority = kw::QueuePriority::high;
        else if (ahead > 2)
            priority = kw::QueuePriority::normal;
        task->second->setQueuePriority(priority);
    }

    // The former state is restored instead of simply resuming, so a queue suspended by someone
    // else stays suspended.
    decodeQueue_->setSuspended(wasSuspended);
}
