#include "browser/search/KWSearch.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/KWCameraMetadata.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// The length of the word separator at the start of `text`, or 0. Separators are the
// space separators of Unicode (general category Zs) and the tab; line breaks are not.
std::size_t separator_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned b0 = byte(0);
    if (b0 == ' ' || b0 == '\t') return 1;
    if (b0 == 0xC2 && byte(1) == 0xA0) return 2;                   // U+00A0 no-break space
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680 ogham space mark
    if (b0 == 0xE2 && byte(1) == 0x80 && byte(2) >= 0x80 && byte(2) <= 0x8A) return 3;  // U+2000-U+200A
    if (b0 == 0xE2 && byte(1) == 0x80 && byte(2) == 0xAF) return 3;  // U+202F narrow no-break space
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F medium mathematical space
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000 ideographic space
    return 0;
}

std::string detail(const KWDetails& details, const char* key) {
    auto it = details.find(key);
    return it == details.end() ? std::string() : it->second;
}

}  // namespace

KWSearchQuery KWParseSearchText(std::string_view text) {
    KWSearchQuery query;
    if (!text.empty() && text.front() == '@') {
        query.metadata = true;
        text.remove_prefix(1);
    }
    std::string word;
    while (!text.empty()) {
        if (const std::size_t length = separator_length(text)) {
            if (!word.empty()) query.words.push_back(std::move(word));
            word.clear();
            text.remove_prefix(length);
        } else {
            word.push_back(text.front());
            text.remove_prefix(1);
        }
    }
    if (!word.empty()) query.words.push_back(std::move(word));
    return query;
}

std::string KWSearchScanProgressTitle(std::size_t scanned, std::size_t count) {
    return std::to_string(scanned) + "/" + std::to_string(count) + " \u00D7";
}

std::string KWSearchMetadataText(const KWDetails& details) {
    return detail(details, "camera") + " " + detail(details, "lens") + " " + detail(details, "focal") + " " +
           detail(details, "date");
}

std::string KWReadSearchMetadata(const std::string& path) {
    nlohmann::json properties = nlohmann::json::object();
    if (auto source = kw::imaging::ImageSource::fromPath(path)) properties = source->properties(0);
    return KWSearchMetadataText(KWPhotoDetails(KWCompleteCameraProperties(path, properties)));
}

KWSearchRestoredSelection KWRestoreSearchSelection(const std::vector<std::string>& paths,
                                                   const std::optional<std::string>& origin,
                                                   const std::set<std::string>& selectedPaths) {
    KWSearchRestoredSelection restored;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (origin && !restored.originIndex && paths[i] == *origin) restored.originIndex = i;
        if (selectedPaths.count(paths[i])) restored.selection.insert(i);
    }
    return restored;
}

// ---- KWPhotoSearch -----------------------------------------------------------------------

// What the queued work of a search holds: the generation, readable on the work queue so a
// step stops reading once it is stale, and the search itself, reached only on the main
// thread and cleared when the search goes.
struct KWPhotoSearch::Anchor {
    std::atomic<std::uint64_t> generation{0};
    KWPhotoSearch* search = nullptr;
};

KWPhotoSearch::KWPhotoSearch(KWPhotoSearchHost& host, kw::MainQueue& mainQueue, kw::OperationQueue& workQueue,
                             MetadataReader reader)
    : host_(host),
      mainQueue_(mainQueue),
      workQueue_(workQueue),
      reader_(reader ? std::move(reader) : MetadataReader(KWReadSearchMetadata)),
      anchor_(std::make_shared<Anchor>()) {
    anchor_->search = this;
}

KWPhotoSearch::~KWPhotoSearch() {
    anchor_->search = nullptr;
    anchor_->generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t KWPhotoSearch::generation() const { return anchor_->generation.load(std::memory_order_acquire); }

std::uint64_t KWPhotoSearch::bumpGeneration() {
    return anchor_->generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool KWPhotoSearch::mayScan() const {
    // A suspended browser keeps scanning: it is shown again without any edit, and an
    // abandoned scan would keep hiding the photos it had not reached yet.
    return host_.searchBrowserActive() || host_.searchBrowserSuspended();
}

void KWPhotoSearch::setCloseTitle(std::string title) {
    closeTitle_ = std::move(title);
    host_.searchCloseTitleChanged(closeTitle_);
}

void KWPhotoSearch::begin(const std::set<std::string>& selectedPaths, const std::optional<std::string>& activePath) {
    setCloseTitle(KWCloseSearchTitle);
    if (!open_) {
        savedSelection_ = selectedPaths;
        origin_ = activePath;
        open_ = true;
        host_.searchFieldShown(true);
    }
    host_.searchFocusField();
}

void KWPhotoSearch::textDidChange(std::string_view text) {
    const std::uint64_t generation = bumpGeneration();
    KWSearchQuery query = KWParseSearchText(text);
    words_ = std::move(query.words);
    metadataSearch_ = query.metadata;
    host_.searchWordsChanged(words_, metadataSearch_);
    setCloseTitle(KWCloseSearchTitle);
    host_.searchResultsChanged();
    if (!metadataSearch_ || words_.empty()) return;

    // Typing within the delay moves the generation on, so only the last edit scans.
    pendingGeneration_ = generation;
    std::weak_ptr<Anchor> weak = anchor_;
    mainQueue_.postAfter(KWSearchScanDelay, [weak, generation] {
        auto anchor = weak.lock();
        if (!anchor || !anchor->search) return;
        KWPhotoSearch& search = *anchor->search;
        if (search.generation() != generation) return;
        search.startScan(generation);
    });
}

void KWPhotoSearch::startScan(std::uint64_t generation) {
    auto missing = std::make_shared<std::vector<std::string>>();
    for (std::string& path : host_.searchListedPaths()) {
        if (!metadata_.count(path)) missing->push_back(std::move(path));
    }
    scanSearchPaths(std::move(missing), 0, generation);
}

void KWPhotoSearch::scanSearchPaths(std::shared_ptr<const std::vector<std::string>> paths, std::size_t offset,
                                    std::uint64_t generation) {
    if (pendingGeneration_ == generation) pendingGeneration_.reset();
    if (!paths || !mayScan() || generation != this->generation() || offset >= paths->size()) return;

    const std::size_t end = std::min(offset + KWSearchScanStep, paths->size());
    pendingGeneration_ = generation;
    std::shared_ptr<Anchor> anchor = anchor_;
    workQueue_.addOperation([anchor, paths, offset, end, generation, reader = reader_,
                             mainQueue = &mainQueue_]() mutable {
        std::map<std::string, std::string> texts;
        for (std::size_t i = offset; i < end; ++i) {
            // The result of a stale step is dropped on arrival; stop reading early too.
            if (anchor->generation.load(std::memory_order_acquire) != generation) return;
            const std::string& path = (*paths)[i];
            std::string text;
            try {
                text = reader(path);
            } catch (...) {
                // The worker thread must not end on a reader's exception: the file counts
                // as one without properties and is not read again in this folder.
                text = KWSearchMetadataText({});
            }
            texts.insert_or_assign(path, std::move(text));
        }
        std::weak_ptr<Anchor> weak = anchor;
        anchor.reset();
        mainQueue->post([weak, paths = std::move(paths), end, generation, texts = std::move(texts)]() mutable {
            auto held = weak.lock();
            if (!held || !held->search) return;
            held->search->finishStep(std::move(paths), end, generation, std::move(texts));
        });
    });
}

void KWPhotoSearch::finishStep(std::shared_ptr<const std::vector<std::string>> paths, std::size_t end,
                               std::uint64_t generation, std::map<std::string, std::string> texts) {
    if (pendingGeneration_ == generation) pendingGeneration_.reset();
    if (!mayScan() || generation != this->generation()) return;
    for (auto& [path, text] : texts) metadata_.insert_or_assign(path, std::move(text));
    const std::size_t count = paths->size();
    setCloseTitle(end == count ? std::string(KWCloseSearchTitle) : KWSearchScanProgressTitle(end, count));
    // Results appear every few hundred photos and at the end rather than after each step,
    // which keeps typing and scrolling smooth on large folders.
    if (end == count || end % KWSearchRefreshInterval == 0) host_.searchResultsChanged();
    scanSearchPaths(std::move(paths), end, generation);
}

void KWPhotoSearch::reset() {
    bumpGeneration();
    pendingGeneration_.reset();
    words_.clear();
    metadataSearch_ = false;
    open_ = false;
    host_.searchWordsChanged(words_, metadataSearch_);
    host_.searchFieldShown(false);
}

KWPhotoSearch::Restore KWPhotoSearch::end() {
    reset();
    Restore restore;
    restore.origin = origin_;
    if (savedSelection_) restore.selection = std::move(*savedSelection_);
    savedSelection_.reset();
    return restore;
}
