#pragma once

#include "browser/thumbnails/KWThumbnailStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {
class MainQueue;
class OperationQueue;
}  // namespace kw
class KWSidebarHost;

/// One card of a folder without photos: a subfolder, with a cover and a photo count when
/// they were found.
struct KWSubfolderCard {
    /// Absolute path of the subfolder.
    std::string path;
    /// The thumbnail of the subfolder's first photo; null when none was found or decoded.
    KWThumbnailImage cover;
    /// Photos among the subfolder's direct entries; nullopt when it was not examined (after
    /// the first 48 cards) or holds more than 250 entries.
    std::optional<std::size_t> count;
};

/// Subfolders examined for a cover and a count, in card order.
inline constexpr std::size_t KWCardsWithCovers = 48;
/// Entries of one subfolder examined at most.
inline constexpr std::size_t KWCardEntryLimit = 250;
/// The user default that turns the cards off.
inline constexpr char KWHideFolderCardsKey[] = "VSHideFolderCards";

/// True for a file name the cards count as a photo: a RAW file, or one ending in jpg,
/// jpeg, png, tif, tiff, heic or webp (ASCII case ignored).
bool KWIsCardPhotoName(std::string_view name);

/// Decodes a cover: the browser's 640-pixel thumbnail decoder in the product.
using KWCoverDecoder = std::function<KWThumbnailImage(const std::string& path)>;

/// The cards of `folder`: one per subfolder (not hidden, not a package, not a symbolic
/// link), sorted by path in file-manager order. The first 48 cards are examined: up to
/// 250 direct entries each (hidden ones skipped), counting the regular files that are
/// photos and decoding the first of them by name with `decode` (one decode per card). A
/// folder that cannot be read gives no cards, a subfolder that cannot be read a card
/// without cover and count. `current` is asked before each entry; once it answers false
/// the scan stops and answers nullopt. Blocks on the file system and on decoding; any
/// thread.
std::optional<std::vector<KWSubfolderCard>> KWScanSubfolderCards(const std::string& folder,
                                                                 const std::function<bool()>& current,
                                                                 const KWCoverDecoder& decode);

/// Scans the subfolders of a folder without photos on the browser's folder queue and
/// hands the cards to the browser, only while the folder read that asked for them is
/// still the newest.
///
/// Threads: main thread, apart from the scans, which run on `folderQueue`. The main queue
/// must outlive the work queued there; results that arrive after the object is gone are
/// dropped.
class KWSubfolderCardScan {
public:
    /// `decode` defaults to the browser's thumbnail decoder without a capture store.
    KWSubfolderCardScan(KWSidebarHost& host, kw::OperationQueue& folderQueue, kw::MainQueue& mainQueue,
                        KWCoverDecoder decode = {});
    ~KWSubfolderCardScan();
    KWSubfolderCardScan(const KWSubfolderCardScan&) = delete;
    KWSubfolderCardScan& operator=(const KWSubfolderCardScan&) = delete;

    /// The browser's showSubfolders:. Nothing when "VSHideFolderCards" is on or `folder`
    /// is empty. The cards are shown (host.showSubfolderCards) when the browser's
    /// folderGeneration has not moved, its unfiltered photo list is empty, there is at
    /// least one card and "VSHideFolderCards" is still off.
    void showSubfolders(const std::string& folder);

    /// Abandons the scans that run: call it whenever a folder is read, where the browser
    /// removes its cards view, so that a scan of the old folder stops at its next entry.
    void cancel();

private:
    struct Shared;
    KWSidebarHost& host_;
    kw::OperationQueue& folderQueue_;
    kw::MainQueue& mainQueue_;
    KWCoverDecoder decode_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<KWSubfolderCardScan*> alive_;
};
