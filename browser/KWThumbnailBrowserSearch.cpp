// The browser's search field, filter menu, heading and display options: the members of
// KWThumbnailBrowser that connect the plain pieces (KWPhotoSearch, KWFilterMenu,
// KWComposeHeading, KWDisplayOptions, KWCopyDestinationLineText) to its views and state.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserHeading.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWCopyDestinationLine.h"
#include "browser/KWDisplayOptions.h"
#include "browser/search/KWFilterMenuWidget.h"
#include "browser/search/KWSearch.h"
#include "browser/search/KWSearchField.h"
#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/search/KWFilterMenuWidget.h"
#include "browser/KWRecentSessions.h"
#include "browser/search/KWSearch.h"
#include "browser/search/KWSearchField.h"
#include "marks/KWSelectionMarks.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "ui/KWControls.h"

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <cmath>

// The browser as its search sees it.
struct KWThumbnailBrowser::SearchHost final : KWPhotoSearchHost {
    explicit SearchHost(KWThumbnailBrowser& browser) : browser(browser) {}

    bool searchBrowserActive() const override { return browser.active(); }
    bool searchBrowserSuspended() const override { return browser.suspended(); }
    // The search gets the unfiltered list. With paths_ it would look only among photos that the
    // present filter, including its own earlier words, had left over.
    std::vector<std::string> searchListedPaths() const override { return browser.unfilteredPaths_; }
    // Only records the words in the shared filter state. The visible list changes later, when
    // searchResultsChanged applies the filter.
    void searchWordsChanged(const std::vector<std::string>& words, bool metadata) override {
        browser.filters_.findWords = words;
        browser.filters_.searchMetadata = metadata;
    }
    // The filter runs first because it decides which photos are listed; the sort then orders that
    // result.
    void searchResultsChanged() override {
        browser.refreshMarksFilter();
        browser.sortPhotos();
    }
    void searchFieldShown(bool shown) override {
        KWShowSearchViews(browser.searchField_.data(), browser.closeSearch_.data(), shown);
        browser.updateBatchUI();
    }
    void searchFocusField() override {
        if (browser.searchField_) browser.searchField_->focusAndSelectAll();
    }
    void searchCloseTitleChanged(const std::string& title) override {
        if (browser.closeSearch_) browser.closeSearch_->setText(QString::fromStdString(title));
    }

    // A plain reference, unlike the weak pointers in the button handlers: the browser creates this
    // host and keeps it in searchHost_, and the host must not be used after the browser is gone.
    KWThumbnailBrowser& browser;
};

namespace {

// searchMetadata() returns a reference, so the empty case needs a map that outlives the call; a
// temporary would leave the caller with a dangling reference.
const std::map<std::string, std::string>& no_metadata() {
    static const std::map<std::string, std::string> empty;
    return empty;
}

// Accepts null, so callers can pass the grid without checking whether it still exists.
void focus_grid(KWThumbnailGrid* grid) {
    if (grid) grid->setFocus(Qt::OtherFocusReason);
}

}  // namespace

// ---- Search ------------------------------------------------------------------------------

KWPhotoSearch& KWThumbnailBrowser::photoSearch() {
    // The search is created at first use and then kept. Its host must exist beforehand, because
    // the constructor takes it by reference. Methods that should not create a search test search_
    // directly instead of calling this one.
    if (!search_) {
        searchHost_ = std::make_shared<SearchHost>(*this);
        search_ = std::make_unique<KWPhotoSearch>(*searchHost_, kw::main_queue(),
                                                  kw::global_queue(kw::QualityOfService::utility));
    }
    return *search_;
}

KWPhotoSearchField* KWThumbnailBrowser::photoSearchField() const { return searchField_.data(); }
QPushButton* KWThumbnailBrowser::closeSearchButton() const { return closeSearch_.data(); }

// Only reads: if no search was ever made, it returns the shared empty map and does not create one.
const std::map<std::string, std::string>& KWThumbnailBrowser::searchMetadata() const {
    return search_ ? search_->metadata() : no_metadata();
}

// Hands the search the selection and the active photo as paths, not indexes, since filtering
// renumbers the list. endPhotoSearch gets them back and turns them into positions again. An index
// outside paths_, such as -1, leaves the active path unset.
void KWThumbnailBrowser::beginPhotoSearch() {
    const std::vector<std::string> selected = selectedFilePaths();
    std::optional<std::string> activePath;
    const std::ptrdiff_t index = selection_.selectedIndex;
    if (index >= 0 && std::size_t(index) < paths_.size()) activePath = paths_[std::size_t(index)];
    photoSearch().begin(std::set<std::string>(selected.begin(), selected.end()), activePath);
}

void KWThumbnailBrowser::photoSearchTextChanged(const std::string& text) { photoSearch().textDidChange(text); }

void KWThumbnailBrowser::resetPhotoSearch() {
    if (search_) {
        // An existing search clears its own state and reports back through its host; the lines
        // below serve only a browser without one.
        search_->reset();
        return;
    }
    // Nothing was ever searched; only the words a caller set directly go.
    filters_.findWords.clear();
    filters_.searchMetadata = false;
    KWShowSearchViews(searchField_.data(), closeSearch_.data(), false);
}

// Closes the search and brings back the earlier selection in steps that depend on order: the full
// list returns first, then the photo the search began from is selected, the list is sorted, and
// the whole remembered selection is looked up in the sorted list.
void KWThumbnailBrowser::endPhotoSearch() {
    const KWPhotoSearch::Restore restore = photoSearch().end();
    refreshMarksFilter();
    if (restore.origin) {
        // Only the origin is looked up here, with an empty selection, and selected without
        // modifier keys. If the photo is no longer listed, the current selection is left alone.
        const KWSearchRestoredSelection found = KWRestoreSearchSelection(paths_, restore.origin, {});
        if (found.originIndex) selectIndex(std::ptrdiff_t(*found.originIndex), KWModifiers{});
    }
    sortPhotos();
    // The lookup is repeated because the sort can move photos: one found at index 5 before may now
    // be at 2.
    const KWSearchRestoredSelection restored = KWRestoreSearchSelection(paths_, std::nullopt, restore.selection);
    if (!restored.selection.empty()) {
        // Replaces the single selection made above, and only if at least one remembered photo is
        // still listed. The member is written directly, without selectIndex, so the grid is told
        // to repaint.
        selection_.selection = restored.selection;
        if (grid_) grid_->update();
    }
    focus_grid(grid_);
    revealSelection();
}

void KWThumbnailBrowser::continueMetadataScan() {
    // A folder re-read while the photo view was shown may have added photos the running
    // "@" search never read; without their texts they would stay hidden.
    if (!search_ || !search_->isOpen() || !search_->isMetadataSearch() || search_->words().empty()) return;
    // A scan already under way is left to run; starting another here could read the same photos
    // twice.
    if (search_->scanPending()) return;
    // Collects just the listed photos that have no entry in the metadata map. With 100 photos
    // listed and 97 already read, the new scan covers three.
    auto missing = std::make_shared<std::vector<std::string>>();
    for (const std::string& path : unfilteredPaths_)
        if (!search_->metadata().count(path)) missing->push_back(path);
    if (missing->empty()) return;
    // The scan begins at the first missing path and carries the current generation number, which
    // ties it to the search that is open now.
    search_->scanSearchPaths(std::move(missing), 0, search_->generation());
}

// ---- Filters -----------------------------------------------------------------------------

std::vector<KWFilterMenuRow> KWThumbnailBrowser::marksFilterRows() const {
    // The second argument is about the folder, not the filter: it stays true when the filter hides
    // every photo, as long as the unfiltered list has some.
    return KWMarksFilterMenuRows(filters_, !unfilteredPaths_.empty());
}

// The menu gets content_ as its parent, and its two handlers hold the browser weakly, so choosing
// a row after the browser is gone does nothing. The photo action menu passed last is null when
// there is no delegate.
QMenu* KWThumbnailBrowser::marksFilterMenu() {
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    return KWBuildMarksFilterMenu(
        marksFilterRows(), content_.data(),
        [weak](int tag) {
            if (auto self = weak.lock()) self->changeMarksFilter(tag);
        },
        [weak](int tag) {
            if (auto self = weak.lock()) self->clearFolderMarks(tag);
        },
        photoActionMenu(5));
}

void KWThumbnailBrowser::showMarksFilter() {
    QMenu* menu = marksFilterMenu();
    // Chosen or dismissed, the keys go back to the grid, as after the other header controls.
    QPointer<KWThumbnailGrid> grid = grid_;
    // The menu is both sender and context, so the connection ends with it. The guarded pointer
    // covers a grid destroyed while the menu is open.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [grid] { focus_grid(grid); });
    KWPopUpMarksFilterMenu(menu, views_ ? views_->filterButton() : nullptr);
}

void KWThumbnailBrowser::changeMarksFilter(int tag) {
    // The call changes filters_ in place for every tag. Clearing everything needs more than that,
    // since the collection and the photo search also narrow the list and are reset here.
    if (KWApplyMarksFilterTag(tag, filters_) == KWFilterTagEffect::clearAll) {
        filters_.collectionFilter.reset();
        filters_.collectionPaths.clear();
        resetPhotoSearch();
    }
    refreshMarksFilter();
    sortPhotos();
}

void KWThumbnailBrowser::clearFolderMarks(int tag) {
    const std::vector<std::string> folderPhotos =
        currentFolder_ ? KWSelectionFolderPhotos(*currentFolder_) : std::vector<std::string>{};
    // Mark 0 is written to the field belonging to the tag. The paths are worked out from the
    // folder's photos and the unfiltered list, not from paths_, so the current filter does not
    // decide which photos are cleared. Without a current folder, the first list is empty. A failed
    // save is reported by applyMark, so the result is not needed here.
    applyMark(0, KWClearFolderMarksField(tag), KWClearFolderMarksPaths(folderPhotos, unfilteredPaths_));
}

// Saves first and touches the display only after success. If the store refuses, the user gets a
// notice, the list stays as it was and the caller receives false. After success the filter runs
// again, since a changed mark can make a photo appear or vanish, and then the delegate is told.
bool KWThumbnailBrowser::applyMark(const nlohmann::json& value, const std::string& field,
                                   const std::vector<std::string>& paths) {
    KWBrowserDelegate* controller = delegate();
    if (!marksStore()->setValue(value, field, paths)) {
        if (controller) controller->showNotice("Could not save the photograph marks.");
        return false;
    }
    refreshMarksFilter();
    if (controller) controller->selectionMarksChanged();
    return true;
}

nlohmann::json KWThumbnailBrowser::sessionFilter() const { return KWSessionFilter(filters_); }

// The filter members are replaced before the list is rebuilt from them, and the sort follows the
// filter as in changeMarksFilter.
void KWThumbnailBrowser::restoreSessionFilter(const nlohmann::json& filter) {
    KWRestoreSessionFilter(filter, filters_);
    refreshMarksFilter();
    sortPhotos();
}

// ---- Heading and copy destination --------------------------------------------------------

void KWThumbnailBrowser::updateHeading() {
    // An inactive browser changes neither the heading nor the remembered session, so callers must
    // wait until it is active again.
    if (!active()) return;
    KWHeadingState state;
    state.currentFolder = currentFolder_;
    state.readingFolder = readingFolder_;
    // Both counts are passed, so the heading can tell a filtered list from a full one: with 12 of
    // 40 photos showing, they are 12 and 40.
    state.listedCount = paths_.size();
    state.unfilteredCount = unfilteredPaths_.size();
    state.sizeSummary = sizeSummary();
    state.sorting = sorting_;
    state.sortOrder = static_cast<KWPhotoSortOrder>(KWPhotoSortPreference(*defaults_));
    state.filterActive = filters_.active();
    const std::ptrdiff_t index = selection_.selectedIndex;
    // With no selection, or an index past the end of the list, the active path stays empty and the
    // heading names no photo.
    if (index >= 0 && std::size_t(index) < paths_.size()) state.activePath = paths_[std::size_t(index)];
    state.sessionFilter = sessionFilter();
    const KWHeadingTexts texts = KWComposeHeading(state);
    // Saving the session is a side effect of updating the heading. It happens only when the
    // composed texts carry a session, and it stores the folder, photo and filter together.
    if (texts.session)
        KWRememberSession(*defaults_, texts.session->folder, texts.session->photo, texts.session->filter);
    KWApplyHeading(texts, views_ ? views_->heading() : nullptr, hostWindow_ ? hostWindow_->windowWidget() : nullptr,
                   views_ ? views_->openButton() : nullptr, views_ ? views_->filterButton() : nullptr);
    updateLightroomButton();
}

void KWThumbnailBrowser::updateCopyPath() {
    KWBrowserDelegate* controller = delegate();
    if (views_ && views_->destinationLabel())
        views_->destinationLabel()->setLine(KWCopyDestinationLineText(controller ? controller->copyDestination() : nullptr));
    // The marks on the thumbnails depend on the copy destination, so they are refreshed along with
    // the line, even when there is no label to show it.
    if (controller) controller->refreshThumbnailCopyMarkers();
}

// ---- Display options ---------------------------------------------------------------------

void KWThumbnailBrowser::updatePhotoZoomControl() {
    if (views_ && views_->photoZoomControl())
        views_->photoZoomControl()->setSelectedSegment(KWStoredPhotoZoomSegment(*defaults_));
}

void KWThumbnailBrowser::changePhotoZoom() {
    if (!views_ || !views_->photoZoomControl()) return;
    // When nothing is stored, the method stops here, leaving the control and the keyboard focus as
    // they are.
    if (!KWStorePhotoZoomSegment(*defaults_, views_->photoZoomControl()->selectedSegment())) return;
    // The control is set again from the stored value, so it shows what was saved and not merely
    // what was clicked.
    updatePhotoZoomControl();
    focus_grid(grid_);
}

void KWThumbnailBrowser::changeThumbnailFill() {
    if (!views_ || !views_->fillButton()) return;
    // The button's checked state decides. It goes into the member before the repaint, so the grid
    // draws with the new setting, and into the defaults for later use.
    fillThumbnails_ = views_->fillButton()->isChecked();
    KWStoreThumbnailFill(*defaults_, fillThumbnails_);
    if (grid_) grid_->update();
    focus_grid(grid_);
}

void KWThumbnailBrowser::changeSize(double value) {
    std::optional<QPointF> anchor;
    // The centre of the visible part is passed along as the anchor for the resize. Without a grid
    // the anchor stays empty and only the size is set.
    if (grid_) anchor = grid_->visibleRect().center();
    setThumbnailSize(value, anchor);
}

// ---- Views -------------------------------------------------------------------------------

void KWThumbnailBrowser::buildSearchViews() {
    // Without a view tree there is nothing to connect. Everything below relies on this check,
    // including connectRenameButton, which does not repeat it.
    if (!views_) return;
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // Turns a member function without parameters into a signal handler. The inner lambda accepts
    // and drops whatever the signal sends, such as the bool of clicked or toggled, and does
    // nothing once the browser is gone.
    auto call = [weak](auto member) {
        return [weak, member](auto&&...) {
            if (auto self = weak.lock()) ((*self).*member)();
        };
    };

    auto* field = new KWPhotoSearchField;
    QPushButton* close = KWMakeCloseSearchButton(nullptr);
    views_->replaceView(KWBrowserView::searchField, field);
    views_->replaceView(KWBrowserView::closeSearch, close);
    searchField_ = field;
    closeSearch_ = close;
    // content_ is the context object of this and the following connections, so Qt removes them
    // when it is destroyed, even if the sender lives on.
    QObject::connect(field, &KWPhotoSearchField::edited, content_, [weak](const QString& text) {
        if (auto self = weak.lock()) self->photoSearchTextChanged(text.toStdString());
    });
    QObject::connect(field, &KWPhotoSearchField::cancelRequested, content_, call(&KWThumbnailBrowser::endPhotoSearch));
    // Committing only moves the keys to the grid and leaves the search open with its results;
    // cancelling, like the close button, ends it.
    QObject::connect(field, &KWPhotoSearchField::commitRequested, content_, [weak] {
        if (auto self = weak.lock()) focus_grid(self->grid_);
    });
    QObject::connect(close, &QPushButton::clicked, content_, call(&KWThumbnailBrowser::endPhotoSearch));

    QObject::connect(views_->filterButton(), &QPushButton::clicked, content_,
                     call(&KWThumbnailBrowser::showMarksFilter));
    QObject::connect(views_->openButton(), &QPushButton::clicked, content_, call(&KWThumbnailBrowser::openSelection));
    if (views_->collectionButton())
        QObject::connect(views_->collectionButton(), &QPushButton::clicked, content_,
                         call(&KWThumbnailBrowser::showCollections));
    if (auto* shortcuts = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::shortcuts))) {
        QObject::connect(shortcuts, &QAbstractButton::clicked, content_, [weak] {
            if (auto self = weak.lock())
                if (KWBrowserDelegate* controller = self->delegate()) controller->toggleHelp();
        });
    }
    // "Share with Client ▾" opens the client-gallery wizard when the host offers one;
    // "Batch Queue" stays disabled until a batch is lent to this browser (buildBatchViews).
    if (auto* client = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::shareWithClient))) {
        KWBrowserDelegate* host = delegate();
        // The enabled state is settled once, while the views are built. The handler asks for the
        // delegate again, because it may have been removed by the time of the click.
        client->setEnabled(host != nullptr && host->offersClientGallery());
        QObject::connect(client, &QAbstractButton::clicked, content_, [weak] {
            if (auto self = weak.lock())
                if (KWBrowserDelegate* controller = self->delegate()) controller->shareWithClient();
        });
    }
    if (QWidget* button = views_->view(KWBrowserView::batchQueue)) button->setEnabled(false);
    // "Print ▾" and "Batch ▾" pull down the controller's photo menus; "Share" shares.
    connectPhotoMenuButtons();
    connectRenameButton();
    if (auto* lightroom = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::addToLightroom))) {
        QObject::connect(lightroom, &QAbstractButton::clicked, content_, [weak] {
            if (auto self = weak.lock()) self->addBrowserPhotosToLightroom(0);
        });
    }
    if (auto* options = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::lightroomMenu))) {
        QObject::connect(options, &QAbstractButton::clicked, content_, [weak, options] {
            if (auto self = weak.lock()) self->showToolbarMenu(0, options);
        });
    }
    updateLightroomButton();
    if (auto* resize = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::exportResize))) {
        QObject::connect(resize, &QAbstractButton::clicked, content_, [weak] {
            if (auto self = weak.lock())
                if (KWBrowserDelegate* controller = self->delegate()) controller->beginResize();
        });
    }
    if (auto* open = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::openPanel))) {
        QObject::connect(open, &QAbstractButton::clicked, content_, [weak] {
            if (auto self = weak.lock())
                if (KWBrowserDelegate* controller = self->delegate()) controller->openPanel();
        });
    }
    // The sort pop-up and the direction button share one method; the sender value tells it which
    // of the two controls the user changed.
    QObject::connect(views_->sortPopup(), &KWPopUpButton::changed, content_, [weak](int) {
        if (auto self = weak.lock()) self->changePhotoSort(SortSender::popup);
    });
    QObject::connect(views_->sortDirection(), &QPushButton::clicked, content_, [weak] {
        if (auto self = weak.lock()) self->changePhotoSort(SortSender::direction);
    });
    QObject::connect(views_->photoZoomControl(), &KWSegmentedControl::activated, content_,
                     call(&KWThumbnailBrowser::changePhotoZoom));
    QObject::connect(views_->fillButton(), &QAbstractButton::toggled, content_,
                     call(&KWThumbnailBrowser::changeThumbnailFill));
    // The slider reports whole numbers, which are widened to the double that changeSize takes.
    QObject::connect(views_->slider(), &QSlider::valueChanged, content_, [weak](int value) {
        if (auto self = weak.lock()) self->changeSize(value);
    });

    // The controls are filled from the stored settings last, after the search views have been
    // replaced and the handlers connected.
    updateSortControls();
    updatePhotoZoomControl();
    updateCopyPath();
}

// Brings the header up to date after a pause, in which the folder, the settings or the destination
// may have changed. The browser must be active by now, or updateHeading returns at once. The
// metadata scan comes last and picks up photos added meanwhile.
void KWThumbnailBrowser::resumeSearchViews() {
    updateHeading();
    updateCopyPath();
    updateSortControls();
    updatePhotoZoomControl();
    continueMetadataScan();
}
