#pragma once

#include "viewer/KWPhoto.h"
#include "viewer/KWPhotoCache.h"

#include "platform/foundation/operation_queue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kw {
class MainQueue;
}
class KWImageSemaphore;

/// Decodes one photo for the viewer: the embedded preview (or the image itself) for
/// KWDecodeMode::Preview, the full RAW development for KWDecodeMode::Full; null when it
/// cannot. Called on a decode thread with the decode's operation published as
/// kw::current_operation(); may throw (the navigator counts that as a decode without result).
using KWPhotoDecoder = std::function<KWPhotoRef(const std::string& path, KWDecodeMode mode)>;

/// Why the navigator's current photo changed.
enum class KWCurrentPhotoChange { shown, developing };

/// What the navigator needs from its owner (the application controller) for the effects
/// that concern the window, the photo view, notices and the thumbnail browser. Every call
/// comes on the main thread.
class KWPhotoNavigatorHost {
public:
    virtual ~KWPhotoNavigatorHost() = default;

    /// openFile() has reset the navigation state for the file at `path`, before anything
    /// is queued: the photo view drops its photo, resets its zoom and redraws and becomes
    /// the window's content; the user default "lastBrowseFolder" becomes the file's folder;
    /// the copy destination remembered for that folder is restored.
    virtual void navigatorDidBeginOpening(const std::string& path) { (void)path; }

    /// Shows a one-line notice (the controller's showNotice).
    virtual void navigatorShowNotice(const std::string& text) = 0;
    /// The notice text held now, expired or not; empty when none.
    virtual std::string navigatorNotice() const = 0;
    /// Clears the notice (text and expiry).
    virtual void navigatorClearNotice() = 0;

    /// Puts `photo` of `path` on screen; the navigator has already made it the displayed
    /// photo. `samePath` tells that this path was displayed before (a larger or developed
    /// decode replaces it): a pinch zoom of the view is then kept; otherwise the zoom is
    /// reset unless the user holds one. The host then hands the photo to the view and
    /// clamps its pan, refreshes the copy marker, and, while the browser is not active,
    /// updates the window title and represented file and remembers the session; the view's
    /// accessibility value becomes the file name, its last interaction now, and it redraws.
    virtual void navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path,
                                       bool samePath) = 0;

    /// Redraws the photo view; with `interaction`, its last interaction also becomes now.
    virtual void navigatorRedraw(bool interaction) = 0;

    /// The current photo changed to `index`: `shown` when a step or a new list shows it,
    /// `developing` when its full RAW development is asked for (the heavy decode the
    /// host's other work should make room for).
    virtual void navigatorCurrentPhotoChanged(std::ptrdiff_t index, KWCurrentPhotoChange change) {
        (void)index;
        (void)change;
    }
};

/// Collaborators of a navigator; every one has a default for the application.
struct KWPhotoNavigatorOptions {
    /// Default: KWDecode().
    KWPhotoDecoder decoder;
    /// Where decode results and folder listings come back; default kw::main_queue(),
    /// looked up at each hand-back.
    kw::MainQueue* mainQueue = nullptr;
    /// The decode slots shared with the browser; default KWImageSlots().
    KWImageSemaphore* imageSlots = nullptr;
    /// Concurrent decodes of the decode queue; 0 means KWImageWorkerCount().
    int workers = 0;
    /// Byte limit of the decoded-photo cache; 0 means
    /// KWPhotoCache::costLimitForMemory(physical memory).
    std::uint64_t cacheCostLimit = 0;
    /// Photos the cache holds at most.
    std::size_t cacheCountLimit = 16;
    /// Where folders are listed; default the global user-initiated queue.
    kw::OperationQueue* listingQueue = nullptr;
    /// Runs on the decode thread after each successful decode, still holding its image
    /// slot; default: the photo view's screen rendition (KWDisplayRenditions::shared()).
    std::function<void(const KWPhotoRef&)> prepareDecoded;
};

/// The viewer's navigation through a photo list and its decode queue: which photo is
/// requested and which is drawn, stepping, the embedded-preview / full-RAW toggle, the
/// decoded-photo cache, and a prefetch window of 8 photos ahead and 4 behind in the
/// direction of travel. Decodes run on a queue of their own, each holding one image slot
/// (and, inside the decoder, a decode-budget ticket), and come back on the main queue
/// under the generation of the list they were queued for; results of an older list or of
/// a replaced request are dropped.
///
/// Priorities: very high for the photo to show now, high for the next two ahead, normal
/// further ahead, low behind.
///
/// Threads: every member is called on the main thread. The destructor cancels the queued
/// decodes and waits for the running ones; their results are then dropped.
class KWPhotoNavigator {
public:
    /// `host` is not owned and must outlive the navigator.
    explicit KWPhotoNavigator(KWPhotoNavigatorHost& host, KWPhotoNavigatorOptions options = {});
    ~KWPhotoNavigator();
    KWPhotoNavigator(const KWPhotoNavigator&) = delete;
    KWPhotoNavigator& operator=(const KWPhotoNavigator&) = delete;

    // ---- State -------------------------------------------------------------------------

    /// The photo paths stepped through, in order.
    const std::vector<std::string>& paths() const { return paths_; }
    /// The requested photo (may lie outside paths()).
    std::ptrdiff_t index() const { return index_; }
    /// Sets the requested index alone.
    void setIndex(std::ptrdiff_t index) { index_ = index; }
    /// paths()[index()], or empty when out of range.
    std::string requestedPath() const;
    /// The photo drawn now; lags behind index() while a decode is pending.
    std::ptrdiff_t displayedIndex() const { return displayedIndex_; }
    /// Empty when nothing is drawn.
    const std::string& displayedPath() const { return displayedPath_; }
    /// The photo handed to the view last; null after openFile().
    const KWPhotoRef& displayedPhoto() const { return displayedPhoto_; }
    /// displayedPath(), else requestedPath(): the current photo of every command.
    std::string current() const;
    /// -1 after a step backwards, +1 otherwise.
    int navigationDirection() const { return navigationDirection_; }
    /// Bumped whenever paths() is replaced by another list.
    std::uint64_t generation() const { return generation_; }
    /// True while the requested photo has nothing to show yet.
    bool loading() const { return loading_; }
    /// The photo whose full RAW development is requested; empty for the preview.
    const std::string& fullRequestPath() const { return fullRequestPath_; }

    /// Decode keys with a pending operation.
    std::vector<std::string> pendingDecodeKeys() const;
    /// The pending operation for `key`, null when none.
    std::shared_ptr<kw::Operation> pendingDecode(const std::string& key) const;
    /// Paths whose preview failed in the current list.
    const std::set<std::string>& failedPreviews() const { return failedPreviews_; }
    KWPhotoCache& cache() { return cache_; }
    const KWPhotoCache& cache() const { return cache_; }
    kw::OperationQueue& decodeQueue() { return *decodeQueue_; }

    /// "<path>#full" or "<path>#preview".
    static std::string decodeKey(const std::string& path, bool full);

    // ---- Operations --------------------------------------------------------------------

    /// Opens a file (or a path that does not exist) in the viewer: a new, empty generation
    /// with the file alone, its decode queued at once, and its folder listed in the
    /// background. When the listing comes back under the same generation it becomes the
    /// list, with the file's position as the index, and the current photo is shown; an
    /// empty listing gives the notice "No supported photos found in this folder.".
    void openFile(const std::string& path);

    /// A browser's choice of `selected` in its list `browserPaths` under the photo
    /// generation `generation` it was lent. Ignored (false) for a negative index, another
    /// generation or an index outside the list. A list that differs from paths() is
    /// adopted first (replacePaths()); then the direction follows the index change and
    /// the photo is shown.
    bool selectIndex(std::ptrdiff_t selected, const std::vector<std::string>& browserPaths,
                     std::uint64_t generation);

    /// Replaces paths() with `paths` when it differs (another generation, decodes
    /// cancelled, pending decodes and failed previews forgotten). Answers whether it did.
    bool replacePaths(std::vector<std::string> paths);

    /// The browser re-ordered the list behind the viewer: adopts `order` when it still holds
    /// the requested photo and, when one is drawn, the displayed photo, so that both stay on
    /// screen under their new positions (a new generation, decodes cancelled, a pending
    /// full-RAW request queued again, neighbours prefetched, the view redrawn). Answers
    /// whether it adopted the order; an equal list or one without those photos changes
    /// nothing.
    bool adoptPhotoOrder(std::vector<std::string> order);

    /// Applies a rename or move (old path -> new path) to paths(), the displayed path and
    /// the full-RAW request; then a new generation with the decodes cancelled and the
    /// cache, pending decodes and failed previews emptied.
    void remapPaths(const std::map<std::string, std::string>& mapping);

    /// Deleted files leave paths(): the request stays on the current photo when it survives,
    /// else moves to the first survivor at or after its old position, else to the last one;
    /// then a new generation with the decodes cancelled, the removed photos out of the cache
    /// and the full-RAW request ended. Answers whether the current photo was removed.
    bool removePaths(const std::set<std::string>& removed);

    /// Before the browser is shown: a displayed photo becomes the requested one again and
    /// the full-RAW request ends.
    void settleOnDisplayed();

    /// Shows the requested photo: from the cache at once when it is there, else a
    /// loading state until its decode arrives; then plans the prefetch window.
    void showCurrent();

    /// Steps by `delta` through paths(); past either end the notice "First photograph" or
    /// "Last photograph" and no change.
    void move(std::ptrdiff_t delta);

    /// The rule of a key step in `direction` (+1 or -1; `repeat` for a held key) before it
    /// moves: false while a held key travels on in the same direction and the photo it
    /// moved to still loads, so that a held key waits for it; reversing direction while a
    /// photo loads returns the requested index to the displayed photo first, so the step
    /// goes from what is on screen. Answers whether the step goes ahead.
    bool prepareStep(int direction, bool repeat);

    /// Toggles the current photo (a RAW file only) between its embedded preview and its
    /// full development. The file is never changed.
    void fullRaw();

    /// Queues the decode of `path` unless one is pending for its key (then, with
    /// `display`, only raises its priority to very high).
    void queueDecode(const std::string& path, bool full, std::uint64_t generation, bool display);

    /// Plans the decodes around index() under `generation`.
    void prefetch(std::uint64_t generation);

    /// Cancels every decode and forgets the pending ones (the window closes).
    void cancelAllDecodes();

private:
    void acceptDecodedPhoto(const KWPhotoRef& photo, const std::string& path, bool full,
                            std::uint64_t generation);
    void displayPhoto(const KWPhotoRef& photo, std::ptrdiff_t index);
    void showFailureNotice(const std::string& path);
    void cancelDecodesForNewList();
    static void post(kw::MainQueue* mainQueue, std::function<void()> work);
    std::ptrdiff_t positionOf(const std::string& path) const;

    KWPhotoNavigatorHost& host_;
    KWPhotoDecoder decoder_;
    std::function<void(const KWPhotoRef&)> prepareDecoded_;
    kw::MainQueue* mainQueue_;
    KWImageSemaphore* slots_;
    kw::OperationQueue* listingQueue_;

    std::vector<std::string> paths_;
    std::ptrdiff_t index_ = 0;
    std::ptrdiff_t displayedIndex_ = 0;
    std::string displayedPath_;
    KWPhotoRef displayedPhoto_;
    int navigationDirection_ = 1;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    std::string fullRequestPath_;

    KWPhotoCache cache_;
    std::set<std::string> previewCachePaths_;
    std::map<std::string, std::shared_ptr<kw::Operation>> decodeTasks_;
    std::set<std::string> failedPreviews_;

    // Hand-backs hold this weakly, so results that arrive after the navigator is gone
    // are dropped instead of touching freed state.
    std::shared_ptr<KWPhotoNavigator*> alive_;
    std::unique_ptr<kw::OperationQueue> decodeQueue_;  // last: destroyed first
};
