#pragma once

// The browser's photo search as plain code: parsing the search field's text into words,
// the metadata texts that "@" searches match, and KWPhotoSearch, the search's state with
// its stepwise background scan of camera metadata. The browser owns one KWPhotoSearch and
// acts as its host; the search field itself (KWSearchField.h) only forwards edits.

#include "browser/listing/KWPhotoListProjection.h"
#include "viewer/KWPhotoDetails.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kw {
class MainQueue;
class OperationQueue;
}  // namespace kw

/// The search field's placeholder.
inline constexpr char KWSearchPlaceholder[] = "Filename or @camera, lens, date";
/// The close button's title while no scan progress is shown.
inline constexpr char KWCloseSearchTitle[] = "Close (Esc)";
/// Files read per scan step.
inline constexpr std::size_t KWSearchScanStep = 64;
/// The list is filtered again each time this many files have been scanned, and at the end.
inline constexpr std::size_t KWSearchRefreshInterval = 512;
/// How long typing must pause before a metadata scan starts.
inline constexpr std::chrono::milliseconds KWSearchScanDelay{220};

/// A parsed search text.
struct KWSearchQuery {
    /// The text began with "@": the words search camera metadata, not file names.
    bool metadata = false;
    /// The words, each matched as a substring; empty when there is nothing to search for.
    std::vector<std::string> words;

    bool operator==(const KWSearchQuery&) const = default;
};

/// The query of a search field's text (UTF-8): a leading "@" makes it a metadata search and
/// is dropped; the rest is split at white space that is not a line break (space, tab and
/// the other Unicode space separators, such as the no-break and ideographic spaces), empty
/// pieces removed. Bytes that are not valid UTF-8 stay inside their word.
KWSearchQuery KWParseSearchText(std::string_view text);

/// The close button's title during a scan: "<scanned>/<count> ×".
std::string KWSearchScanProgressTitle(std::size_t scanned, std::size_t count);

/// The text an "@" search matches for one photo: its "camera", "lens", "focal" and "date"
/// display strings joined by single spaces, a missing one giving an empty string (so the
/// text may hold double spaces, and is three spaces when nothing is known).
std::string KWSearchMetadataText(const KWDetails& details);

/// KWSearchMetadataText of the file at `path`: the properties of its image 0 (none when
/// it cannot be opened), completed with a phone's camera identity, as display strings.
/// Blocks on file reads; any thread.
std::string KWReadSearchMetadata(const std::string& path);

/// What ending a search restores, as indexes into the list shown after it ended.
struct KWSearchRestoredSelection {
    /// The photo that was active when the search opened, when it is listed.
    std::optional<std::size_t> originIndex;
    /// The listed photos that were selected when the search opened.
    KWIndexSet selection;
};

/// Finds `origin` and `selectedPaths` in `paths`.
KWSearchRestoredSelection KWRestoreSearchSelection(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& origin,
                                                   const std::set<std::string>& selectedPaths);

/// What the search asks of the browser. Main thread only.
class KWPhotoSearchHost {
public:
    virtual ~KWPhotoSearchHost() = default;

    /// The browser is shown (live).
    virtual bool searchBrowserActive() const = 0;
    /// The browser waits behind the photo view (suspended, not ended).
    virtual bool searchBrowserSuspended() const = 0;
    /// The folder's whole sorted list (unfilteredPaths), in order.
    virtual std::vector<std::string> searchListedPaths() const = 0;
    /// The search words changed: the projection's words and its metadata flag (the field's
    /// text begins with "@") become these. Nothing is re-projected yet.
    virtual void searchWordsChanged(const std::vector<std::string>& words, bool metadata) = 0;
    /// Filter the list again: refreshMarksFilter, then sortPhotos.
    virtual void searchResultsChanged() = 0;
    /// Show (true) or hide the search field and its close button; hiding also empties the
    /// field. Either way the batch interface is updated (updateBatchUI).
    virtual void searchFieldShown(bool shown) = 0;
    /// Make the search field the first responder with its whole text selected.
    virtual void searchFocusField() = 0;
    /// The close button's title is now `title`.
    virtual void searchCloseTitleChanged(const std::string& title) = 0;
};

/// The state of the browser's photo search: whether the field is open, the words, the
/// selection and active photo to restore, the metadata texts read so far in this folder
/// and the search generation, bumped by every edit and reset so that work started for an
/// older text does nothing.
///
/// A metadata ("@") search with words starts, KWSearchScanDelay after the last edit, a
/// scan of the listed photos that have no text yet. The scan reads KWSearchScanStep files
/// per step on the work queue; each step returns to the main queue, merges its texts,
/// shows the progress on the close button, filters the list again every
/// KWSearchRefreshInterval files and at the end, and starts the next step. At most one
/// step runs per search.
///
/// The scan goes on while the browser is suspended behind the photo view, so that the
/// grid shows every match when the user comes back to it; it stops for an edit, a reset,
/// the browser's end or the destruction of this object.
///
/// Threads: every member belongs to the main thread. Only the metadata reader runs on the
/// work queue; it must be safe to call from any thread.
class KWPhotoSearch {
public:
    /// Reads the metadata text of one file; runs on the work queue.
    using MetadataReader = std::function<std::string(const std::string& path)>;

    /// A search for `host` (not owned; it must outlive this object) that posts to
    /// `mainQueue` and reads metadata on `workQueue` (both not owned, and both must outlive
    /// any work they were given; the browser passes the process's main queue and the
    /// utility global queue) with `reader`.
    KWPhotoSearch(KWPhotoSearchHost& host, kw::MainQueue& mainQueue, kw::OperationQueue& workQueue,
                  MetadataReader reader = KWReadSearchMetadata);
    /// Abandons a running scan: its step finishes on the work queue and is then dropped.
    ~KWPhotoSearch();
    KWPhotoSearch(const KWPhotoSearch&) = delete;
    KWPhotoSearch& operator=(const KWPhotoSearch&) = delete;

    /// beginPhotoSearch: opens the search, or refocuses it when open. Opening remembers
    /// `selectedPaths` and `activePath` (the photo at the selected index when it lies in the
    /// list) to restore when the search ends.
    void begin(const std::set<std::string>& selectedPaths, const std::optional<std::string>& activePath);

    /// controlTextDidChange: the field's text is now `text` (UTF-8).
    void textDidChange(std::string_view text);

    /// resetPhotoSearch: closes the search without restoring anything. The words go, the
    /// field is emptied and hidden; the metadata already read stays.
    void reset();

    /// The first part of endPhotoSearch: reset() and hand over what to restore. The
    /// remembered selection is taken (cleared); the remembered active photo stays. The
    /// browser then filters again, selects the origin, sorts and restores the selection.
    struct Restore {
        std::optional<std::string> origin;
        std::set<std::string> selection;
    };
    Restore end();

    /// Forgets the metadata texts (another folder is being read).
    void forgetMetadata() { metadata_.clear(); }

    /// scanSearchPaths: scans the step of `paths` starting at `offset` for `generation`.
    /// Does nothing unless the browser is live or suspended, `generation` is the current
    /// one and `offset` lies within `paths`.
    void scanSearchPaths(std::shared_ptr<const std::vector<std::string>> paths, std::size_t offset,
                         std::uint64_t generation);

    bool isOpen() const { return open_; }
    /// findWords.
    const std::vector<std::string>& words() const { return words_; }
    /// The field's text begins with "@".
    bool isMetadataSearch() const { return metadataSearch_; }
    /// searchMetadata: path -> metadata text, for the projection.
    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    /// searchGeneration.
    std::uint64_t generation() const;
    /// findOrigin.
    const std::optional<std::string>& origin() const { return origin_; }
    /// findSelection; nothing when no search is open or it has ended.
    const std::optional<std::set<std::string>>& savedSelection() const { return savedSelection_; }
    const std::string& closeTitle() const { return closeTitle_; }
    /// A scan step is running or a delayed start is waiting (for the current generation).
    bool scanPending() const { return pendingGeneration_ && *pendingGeneration_ == generation(); }

private:
    struct Anchor;

    std::uint64_t bumpGeneration();
    bool mayScan() const;
    void setCloseTitle(std::string title);
    void startScan(std::uint64_t generation);
    void finishStep(std::shared_ptr<const std::vector<std::string>> paths, std::size_t end,
                    std::uint64_t generation, std::map<std::string, std::string> texts);

    KWPhotoSearchHost& host_;
    kw::MainQueue& mainQueue_;
    kw::OperationQueue& workQueue_;
    MetadataReader reader_;
    std::shared_ptr<Anchor> anchor_;

    bool open_ = false;
    std::vector<std::string> words_;
    bool metadataSearch_ = false;
    std::map<std::string, std::string> metadata_;
    std::optional<std::string> origin_;
    std::optional<std::set<std::string>> savedSelection_;
    std::string closeTitle_ = KWCloseSearchTitle;
    std::optional<std::uint64_t> pendingGeneration_;
};
