// The browser's photo sorting: the sort queue, the sort controls and the application of a
// finished order, which keeps the selection and the active photo by path.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "ui/KWControls.h"

#include <QGuiApplication>

#include <chrono>
#include <unordered_map>

namespace {

// How long a finished sort waits before it looks at the mouse button again.
constexpr std::chrono::milliseconds kMouseRecheck{50};

// Gives no value for an index outside the list: with three paths, 2 gives the last one, while -1
// and 3 give none. This lets "nothing selected" pass through as an absent path.
std::optional<std::string> path_at(const std::vector<std::string>& paths, std::ptrdiff_t index) {
    if (index < 0 || std::size_t(index) >= paths.size()) return std::nullopt;
    return paths[std::size_t(index)];
}

}  // namespace

bool KWThumbnailBrowser::leftMouseButtonDown() const {
    return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
}

// Raising the generation is what stops a result already posted to the main thread, which
// cancelling the queue can no longer reach. Both afterPhotoSelection and applyPhotoSort compare
// against it.
void KWThumbnailBrowser::cancelPhotoSort() {
    ++sortGeneration_;
    if (sortQueue_) sortQueue_->cancelAllOperations();
    sorting_ = false;
}

// The tooltip depends on sorting_, so set that flag before calling this.
void KWThumbnailBrowser::updateSortControls() {
    if (!views_) return;
    const int order = KWPhotoSortPreference(*defaults_);
    const bool descending = KWPhotoSortDescending(*defaults_);
    if (KWPopUpButton* popup = views_->sortPopup()) {
        // The stored order doubles as the popup's item index, and changePhotoSort casts the index
        // back. The items must therefore stay in the order of the enum's values.
        popup->selectItem(order);
        const char* tip = !sorting_ ? "Sort photographs"
                                    : (order == int(KWPhotoSortOrder::name) ? "Sorting\u2026" : "Reading dates\u2026");
        popup->setToolTip(QString::fromUtf8(tip));
    }
    if (KWButton* direction = views_->sortDirection()) {
        direction->setText(QString::fromUtf8(descending ? "\u2193" : "\u2191"));
        const QString tip = QString::fromUtf8(descending ? "Descending \u2014 click for ascending"
                                                         : "Ascending \u2014 click for descending");
        direction->setToolTip(tip);
        direction->setAccessibleName(tip);
    }
}

void KWThumbnailBrowser::changePhotoSort(SortSender sender) {
    if (sender == SortSender::popup) {
        // A newly picked order starts without the capture dates collected so far; flipping the
        // direction keeps them.
        gridCaptureDates_.clear();
        const int item = views_ && views_->sortPopup() ? views_->sortPopup()->indexOfSelectedItem() : 0;
        // An index outside 0 to 2, such as -1 when no item is selected, falls back to sorting by
        // name.
        const auto order = item >= 0 && item <= 2 ? static_cast<KWPhotoSortOrder>(item) : KWPhotoSortOrder::name;
        defaults_->setString(KWPhotoSortOrderKey, KWPhotoSortOrderName(order));
    } else {
        defaults_->setBool(KWPhotoSortDescendingKey, !KWPhotoSortDescending(*defaults_));
    }
    // The folder lists kept for quick revisits have the old order.
    catalogCache_ = std::make_shared<KWCatalogCache>(KWCatalogCache::kDefaultCountLimit);
    updateSortControls();
    sortPhotos();
    if (grid_) grid_->setFocus(Qt::OtherFocusReason);
}

// Ends the running sort first, even when no new one can start. It then sorts a snapshot on the
// queue, and the result returns through afterPhotoSelection to applyPhotoSort on the main thread.
void KWThumbnailBrowser::sortPhotos() {
    cancelPhotoSort();
    updateSortControls();
    if (!(active() || suspended()) || readingFolder_ || unfilteredPaths_.empty()) {
        updateHeading();
        return;
    }

    // Read after cancelPhotoSort has raised it, so this number belongs to the new sort alone.
    const std::uint64_t generation = sortGeneration_;
    const auto order = static_cast<KWPhotoSortOrder>(KWPhotoSortPreference(*defaults_));
    const bool descending = KWPhotoSortDescending(*defaults_);
    // The worker gets its own constant copies, so the main thread may change the members
    // meanwhile. The list copy also serves applyPhotoSort, which compares it with the current
    // list.
    auto input = std::make_shared<const std::vector<std::string>>(unfilteredPaths_);
    auto dates = std::make_shared<const KWPhotoDates>(gridCaptureDates_);
    std::shared_ptr<KWCaptureSink> capture = captureStore_;
    // Set before the heading and the controls are refreshed, so that both see a sort in progress.
    sorting_ = true;
    updateHeading();
    updateSortControls();

    if (!sortQueue_)
        sortQueue_ = std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated,
                                                          "KWThumbnailBrowser.sort");
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    sortQueue_->addOperation([weak, generation, order, descending, input, dates, capture](kw::Operation& operation) {
        const KWCaptureTimeSource captureTime = [&capture](const std::string& path) {
            return KWCaptureTimeOfPath(capture.get(), path);
        };
        std::optional<std::vector<std::string>> sorted = KWSortAdjusted(
            dates.get(), *input, order, descending, captureTime, [&operation] { return operation.isCancelled(); });
        // No value means the sort gave up. The second check catches a cancel that came after the
        // sorting was done.
        if (!sorted || operation.isCancelled()) return;
        // Keeps the operation alive after the queue has finished with it, as applyPhotoSort still
        // asks whether it was cancelled.
        std::shared_ptr<kw::Operation> self_operation = operation.shared_from_this();
        kw::post_to_main([weak, generation, self_operation, input, sorted = std::move(*sorted)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            self->afterPhotoSelection(generation, [weak, generation, self_operation, input,
                                                   sorted = std::move(sorted)]() mutable {
                if (auto browser = weak.lock())
                    browser->applyPhotoSort(generation, self_operation, *input, std::move(sorted));
            });
        });
    });
}

// While the button is down the block is put off and everything is checked again every 50 ms. If
// the button is released after 120 ms, the checks at 50 and 100 fail and the block runs at about
// 150. A newer sort in the meantime drops the block. A suspended browser does not wait.
void KWThumbnailBrowser::afterPhotoSelection(std::uint64_t generation, std::function<void()> block) {
    if (generation != sortGeneration_ || !(active() || suspended())) return;
    if (active() && leftMouseButtonDown()) {
        // A drag in the grid must not see its cells move under the pointer.
        std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
        kw::main_queue().postAfter(kMouseRecheck, [weak, generation, block = std::move(block)]() mutable {
            if (auto self = weak.lock()) self->afterPhotoSelection(generation, std::move(block));
        });
        return;
    }
    block();
}

void KWThumbnailBrowser::applyPhotoSort(std::uint64_t generation, const std::shared_ptr<kw::Operation>& operation,
                                        const std::vector<std::string>& input, std::vector<std::string> sorted) {
    if (operation->isCancelled() || generation != sortGeneration_ || !(active() || suspended())) return;
    // The list changed meanwhile: the sort that followed that change applies instead.
    if (unfilteredPaths_ != input) return;
    // Cleared only after the checks above: a dropped result must not end the busy state of the
    // sort that replaced it.
    sorting_ = false;

    if (sorted != input) {
        // Selected, active and anchor photos are noted as paths before setPaths, after which the
        // old indices would mean other photos.
        const std::optional<std::string> activePath = path_at(paths_, selection_.selectedIndex);
        const std::optional<std::string> anchorPath = path_at(paths_, selection_.selectionAnchor);
        std::vector<std::string> selectedPaths = selectedFilePaths();

        setPaths(sorted);

        std::unordered_map<std::string, std::size_t> position;
        position.reserve(paths_.size());
        // Built from paths_ and not from the sorted list, because the indices refer to the shown
        // photos. If a path occurs twice, emplace keeps its first position.
        for (std::size_t i = 0; i < paths_.size(); ++i) position.emplace(paths_[i], i);
        auto index_of = [&position](const std::optional<std::string>& path) -> std::optional<std::size_t> {
            if (!path) return std::nullopt;
            auto it = position.find(*path);
            return it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second);
        };
        // If b is active in a, b, c, d and the new order is d, c, b, a, the index moves from 1 to
        // 2. A photo no longer shown falls back to index 0, and a lost anchor falls back to the
        // active photo.
        selection_.selectedIndex = std::ptrdiff_t(index_of(activePath).value_or(0));
        const std::optional<std::size_t> anchor = index_of(anchorPath);
        selection_.selectionAnchor = anchor ? std::ptrdiff_t(*anchor) : selection_.selectedIndex;
        KWIndexSet selection;
        // Selected photos that are no longer shown drop out of the selection.
        for (const std::string& path : selectedPaths)
            if (auto index = index_of(path)) selection.insert(*index);
        selection_.selection = std::move(selection);
        // A folder just opened shows the first photo of the order on screen, at the top.
        const bool fromTop = openingSelection_ && !selection_.explicitSelection && !paths_.empty();
        if (fromTop) {
            selection_.selectedIndex = 0;
            selection_.selectionAnchor = 0;
            selection_.selection = KWIndexSet{0};
        }

        // Only an active browser scrolls and loads thumbnails now; a suspended one notes that it
        // must reveal the selection on its return.
        if (active()) {
            updateGridGeometry();
            if (!fromTop) revealSelection();
            else if (scroll_) scroll_->scrollToOrigin(QPoint(0, 0));
            if (grid_) grid_->update();
            refreshVisibleThumbnails();
        } else {
            revealOnResume_ = true;
        }
        startBackgroundPreparation();
    }

    // Stores the whole sorted list and not the shown one, so a filter does not shorten what a
    // later visit finds. This also runs when the order did not change.
    if (currentFolder_) catalogCache_->setObject(*currentFolder_, sorted);
    // The controller gets the shown photos in their new order, so that stepping through them
    // matches the grid.
    if (suspended() && retainForPhoto_) {
        if (KWBrowserDelegate* controller = delegate()) controller->adoptPhotoOrder(paths_);
    }
    updateHeading();
    updateSortControls();
}
