/*
 * Collects cards for the subfolders of a folder, with photo counts and cover pictures for the
 * first of them, and hands them to the host. KWSubfolderCardScan::showSubfolders starts the scan
 * on the folder queue, KWScanSubfolderCards does the disk work there, and the result returns
 * through the main queue. A shared token, raised by cancel, stops a running scan and also blocks a
 * result already on its way. The host's folder generation is a second guard, checked at delivery.
 */
#include "browser/sidebar/KWSubfolderCards.h"

#include "browser/sidebar/KWFolderNode.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/thumbnails/KWThumbnailDecode.h"
#include "core/photo_rules.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum class EntryKind {
    other,      ///< Anything else (symbolic links included).
    folder,     ///< A real directory.
    regular,    ///< A regular file.
};

EntryKind kind_of(DIR* folder, const dirent* entry) {
    // The directory entry usually carries its type, which saves a stat call per entry. Some file
    // systems report DT_UNKNOWN, and only those entries go on to fstatat.
    switch (entry->d_type) {
    case DT_DIR: return EntryKind::folder;
    case DT_REG: return EntryKind::regular;
    case DT_UNKNOWN: break;
    default: return EntryKind::other;
    }
    struct stat info {};
    // The name is resolved relative to the open directory. Not following links keeps the answer
    // the same as for DT_LNK above, so a link to a folder never becomes a card. An entry that
    // cannot be read counts as other.
    if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::other;
    if (S_ISDIR(info.st_mode)) return EntryKind::folder;
    if (S_ISREG(info.st_mode)) return EntryKind::regular;
    return EntryKind::other;
}

/// Looks at up to KWCardEntryLimit visible entries of `path`: the photo count (when the
/// folder holds no more entries than that) and the first photo by name.
void examine(const std::string& path, KWSubfolderCard& card, const KWCoverDecoder& decode) {
    DIR* folder = ::opendir(path.c_str());
    // An unreadable subfolder still gets its card, just without count and cover.
    if (folder == nullptr) return;
    std::size_t examined = 0;
    std::size_t photos = 0;
    bool more = false;
    std::string first;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        // Tested before counting, so a folder with exactly KWCardEntryLimit visible entries still
        // gets a count; one more entry sets more. Entries that are not photos use up the limit
        // too.
        if (examined == KWCardEntryLimit) {
            more = true;
            break;
        }
        ++examined;
        if (kind_of(folder, entry) != EntryKind::regular || !KWIsCardPhotoName(entry->d_name)) continue;
        ++photos;
        // The directory's own order is arbitrary on Linux file systems: the cover is the
        // first photo as the user sees the names, not the first one the disk returns.
        if (first.empty() || KWLocalizedStandardCompare(entry->d_name, first) < 0) first = entry->d_name;
    }
    ::closedir(folder);
    // A partial count would be misleading, so it is left unset. The cover is still taken from the
    // entries seen so far.
    if (!more) card.count = photos;
    if (!first.empty() && decode) card.cover = decode(KWAppendPathComponent(path, first));
}

}  // namespace

bool KWIsCardPhotoName(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kExtensions = {"jpg", "jpeg", "png", "tif",
                                                                    "tiff", "heic", "webp"};
    const auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension, so ".jpg" does not match here.
    if (dot != std::string_view::npos && dot > 0) {
        std::string extension(name.substr(dot + 1));
        for (auto& c : extension) {
            // Lowers ASCII letters only, independent of the locale: "A.JPG" is looked up as "jpg".
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        if (std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end()) return true;
    }
    return photo_rules::is_raw(name);
}

// nullopt means that the scan was given up; a folder that cannot be opened gives an empty list
// instead. An empty current never stops the scan, and an empty decode leaves out the covers.
std::optional<std::vector<KWSubfolderCard>> KWScanSubfolderCards(const std::string& folder,
                                                                 const std::function<bool()>& current,
                                                                 const KWCoverDecoder& decode) {
    const auto stillCurrent = [&] { return !current || current(); };
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (!stillCurrent()) {
                ::closedir(listing);
                return std::nullopt;
            }
            if (entry->d_name[0] == '.') continue;
            if (kind_of(listing, entry) != EntryKind::folder || KWIsPackageName(entry->d_name)) continue;
            names.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    // Sorted before the covers are looked for, so that the cards that get covers are the
    // first ones shown (the directory order of Linux file systems is arbitrary).
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return KWLocalizedStandardCompare(a, b) < 0;
    });
    std::vector<KWSubfolderCard> cards;
    cards.reserve(names.size());
    for (const auto& name : names) {
        // Asked again before each card, since examining one may read many entries and decode a
        // picture. A card already begun is finished first.
        if (!stillCurrent()) return std::nullopt;
        KWSubfolderCard card;
        card.path = KWAppendPathComponent(folder, name);
        // Later cards carry only their path, which bounds the disk and decoding work in a folder
        // with many subfolders.
        if (cards.size() < KWCardsWithCovers) examine(card.path, card, decode);
        cards.push_back(std::move(card));
    }
    return cards;
}

// ---------------------------------------------------------------------------------------

struct KWSubfolderCardScan::Shared {
    // Lives in its own shared object, so the worker can still read it after the scan object is
    // destroyed.
    std::atomic<std::uint64_t> token{0};
};

KWSubfolderCardScan::KWSubfolderCardScan(KWSidebarHost& host, kw::OperationQueue& folderQueue,
                                         kw::MainQueue& mainQueue, KWCoverDecoder decode)
    : host_(host),
      folderQueue_(folderQueue),
      mainQueue_(mainQueue),
      decode_(decode ? std::move(decode)
                     : KWCoverDecoder([](const std::string& path) { return KWDecodeThumbnail(path); })),
      shared_(std::make_shared<Shared>()),
      alive_(std::make_shared<KWSubfolderCardScan*>(this)) {}

KWSubfolderCardScan::~KWSubfolderCardScan() {
    // Makes a scan still running on the folder queue stop early; the expired alive_ then keeps its
    // result from being delivered.
    cancel();
}

void KWSubfolderCardScan::cancel() {
    // Does not wait for the worker, which notices the change at its next check. showSubfolders
    // only reads the token, so starting another scan does not stop an earlier one.
    shared_->token.fetch_add(1, std::memory_order_acq_rel);
}

namespace {

bool cards_hidden(const KWSidebarHost& host) {
    const auto defaults = host.defaults();
    // Without defaults the cards count as not hidden.
    return defaults && defaults->boolForKey(KWHideFolderCardsKey);
}

}  // namespace

void KWSubfolderCardScan::showSubfolders(const std::string& folder) {
    if (folder.empty() || cards_hidden(host_)) return;
    // Both values are taken when the scan is requested and compared on delivery. If the token was
    // 3 and cancel raised it to 4, the worker gives up and a result already posted is dropped.
    const std::uint64_t generation = host_.folderGeneration();
    const std::uint64_t token = shared_->token.load(std::memory_order_acquire);
    std::weak_ptr<KWSubfolderCardScan*> weak = alive_;
    auto deliver = std::make_shared<std::function<void(std::vector<KWSubfolderCard>)>>(
        [weak, generation, token](std::vector<KWSubfolderCard> cards) {
            const auto alive = weak.lock();
            if (!alive) return;
            KWSubfolderCardScan& self = **alive;
            if (self.shared_->token.load(std::memory_order_acquire) != token) return;
            if (self.host_.folderGeneration() != generation) return;
            // The host may have changed during the scan, so its state is read now: cards appear
            // only while it has no unfiltered paths and they are not hidden. An empty result shows
            // nothing.
            if (!self.host_.unfilteredPathsEmpty() || cards.empty() || cards_hidden(self.host_)) return;
            self.host_.showSubfolderCards(std::move(cards));
        });
    auto shared = shared_;
    kw::MainQueue& mainQueue = mainQueue_;
    // Captures copies and the shared token but not this, so the worker never touches the scan
    // object. The main queue is held by reference and must outlive the operation.
    folderQueue_.addOperation([folder, shared, token, decode = decode_, deliver, &mainQueue]() mutable {
        auto cards = KWScanSubfolderCards(folder, [&] {
            return shared->token.load(std::memory_order_acquire) == token;
        }, decode);
        if (!cards) return;
        mainQueue.post([deliver = std::move(deliver), cards = std::move(*cards)]() mutable {
            (*deliver)(std::move(cards));
        });
    });
}
