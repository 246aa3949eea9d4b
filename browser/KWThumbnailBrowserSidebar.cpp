// The browser's folder sidebar, its folder updates, the subfolder cards and the ancestor
// menu of the heading: the pieces are built elsewhere; this wires them into the browser.

#include "browser/KWThumbnailBrowser.h"

#include "browser/sidebar/KWAncestorMenu.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "browser/sidebar/KWSubfolderCards.h"
#include "browser/sidebar/KWSubfolderCardsView.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "browser/sidebar/KWFavorites.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWFolderUpdates.h"
#include "browser/KWPhotoCollections.h"
#include "browser/sidebar/KWSidebar.h"
#include "browser/sidebar/KWSidebarHost.h"
#include "browser/sidebar/KWSidebarTree.h"
#include "browser/sidebar/KWSubfolderCards.h"
#include "browser/sidebar/KWSubfolderCardsView.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"

#include <QApplication>
#include <QFrame>
#include <QScrollArea>

#include <algorithm>

#include <set>

// What the sidebar's pieces ask of the browser. A class of its own because several of
// the questions share names with the browser's public members but answer in other types.
// It outlives the browser when the outline does (until the content view is deleted):
// the browser detaches it first, and a detached host answers as an ended browser.
class KWThumbnailBrowser::SidebarHost final : public KWSidebarHost {
public:
    explicit SidebarHost(KWThumbnailBrowser* browser) : browser_(browser) {}
    // After this call the host answers each question with false, zero, an empty value or the base
    // class's default, and each request does nothing. It must run before the browser is gone,
    // because browser_ is a raw pointer that nothing else clears.
    void detach() { browser_ = nullptr; }

    bool isActive() const override { return browser_ && browser_->active(); }
    bool isSuspended() const override { return browser_ && browser_->suspended(); }
    // A detached host and a browser with no folder open both give the empty string, so a caller
    // cannot tell the two apart.
    std::string currentFolder() const override {
        return browser_ && browser_->currentFolder_ ? *browser_->currentFolder_ : std::string();
    }

    void selectFolder(const std::string& path) override {
        if (browser_) browser_->selectFolder(path);
    }
    // Splits by kind: a folder goes to the browser, while another path goes to the controller.
    // Sending a photo path on to the browser's own openPath would only beep.
    void openPath(const std::string& path) override {
        if (!browser_) return;
        if (KWIsFolder(path)) {
            browser_->openPath(path);
        } else if (KWBrowserDelegate* controller = browser_->delegate()) {
            controller->openPath(path);
        }
    }

    KWFolderNodeList favoriteNodes() const override {
        return browser_ ? browser_->favorites().items() : KWFolderNodeList{};
    }
    // The lookup gets the node's address and not its path, so it asks about this very row.
    bool isFavoriteRow(const KWFolderNode& node) const override {
        return browser_ && browser_->favorites().indexOfItem(&node) != KWFavorites::npos;
    }
    std::optional<KWSidebarCollections> collections() const override {
        if (!browser_) return std::nullopt;
        return browser_->collectionRoot();
    }
    std::vector<std::string> collectionNames() const override {
        return browser_ ? KWCollectionNames(*browser_->defaults_) : std::vector<std::string>{};
    }
    // Reads the stored collections once and keeps the names whose links hold exactly this path.
    // With collections A, B and C and the path linked in A and C, the result is A, C. The names
    // come from the same map, so at() finds each of them.
    std::vector<std::string> collectionsLinking(const std::string& path) const override {
        std::vector<std::string> names;
        if (!browser_) return names;
        const KWCollectionMap collections = KWCollections(*browser_->defaults_);
        for (const std::string& name : KWSortedCollectionNames(collections)) {
            const auto& links = collections.at(name);
            if (std::find(links.begin(), links.end(), path) != links.end()) names.push_back(name);
        }
        return names;
    }
    // The current number of favorites serves as the index, which puts the new one at the end: with
    // three favorites it goes in at index 3.
    void addFavorite(const KWFolderNodePtr& node) override {
        if (browser_ && node) browser_->addFavorite(node->path(), browser_->favorites().paths().size());
    }
    bool addFavoritePath(const std::string& path, std::size_t index) override {
        return browser_ && browser_->addFavorite(path, index);
    }
    // The index is looked up right before the removal, so it fits the present order. A node that
    // is not a favorite gives npos, which must not be passed on as an index.
    void removeFavorite(const KWFolderNodePtr& node) override {
        if (!browser_ || !node) return;
        const std::size_t index = browser_->favorites().indexOfItem(node.get());
        if (index != KWFavorites::npos) browser_->removeFavoriteAtIndex(index);
    }
    void setCollectionLinks(const std::string& name, const std::string& path, bool remove) override {
        if (browser_) KWSetCollectionLinks(*browser_->defaults_, name, {path}, remove);
    }
    void addCollection(const std::string& path) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr)
            controller->addToCollection(path, {});
    }
    void beep() override { QApplication::beep(); }
    void showNotice(const std::string& text) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr) controller->showNotice(text);
    }

    bool offersLightroom() const override {
        KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr;
        return controller != nullptr && controller->offersLightroom();
    }
    void addFolderToLightroom(const KWFolderNodePtr& node) override {
        if (browser_ && node) browser_->addClickedFolderToLightroom(node->path());
    }

    void acceptCopyDestination(const std::string& folder) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr)
            controller->acceptCopyDestination(folder);
    }

    bool hasExplicitSelection() const override { return browser_ && browser_->selection_.explicitSelection; }
    std::size_t selectedFileCount() const override { return browser_ ? browser_->selectedFilePaths().size() : 0; }

    void refreshFolderAfterFiles() override {
        if (browser_) browser_->refreshFolderAfterFiles();
    }
    // Pasting is offered only when a clipboard is set, no file operation of it is running and it
    // holds at least one path.
    bool canPasteFiles() const override {
        const KWFileClipboardAccess* clipboard = browser_ ? browser_->fileClipboard_ : nullptr;
        return clipboard != nullptr && !clipboard->running() && !clipboard->paths().empty();
    }
    void pasteInto(const std::string& folder) override {
        if (browser_) browser_->pasteFilesInto(folder);
    }
    // New folders are offered under the same condition as transfers, so a change to
    // offersTransfers changes both.
    bool offersNewFolders() const override { return offersTransfers(); }
    bool offersTransfers() const override {
        const KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr;
        return controller != nullptr && controller->offersTransfers();
    }
    // A node with an empty path names no folder to create in, so the request is dropped.
    void createFolderIn(const KWFolderNodePtr& node) override {
        KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr;
        if (controller && node && !node->path().empty()) controller->createPhotoFolder(node->path());
    }
    void transferSelectionHere(const std::string& folder, const std::string& mode) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr)
            controller->transferSelectionInto(folder, mode);
    }
    void transferPhotosInto(const std::string& folder) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr)
            controller->transferSelectionInto(folder, "");
    }
    // Returns a copy, which stays valid when a sort or a new folder replaces the browser's list.
    std::vector<std::string> photoPaths() const override {
        return browser_ ? browser_->paths_ : std::vector<std::string>{};
    }
    void sizeSummaryChanged() override {
        if (browser_) browser_->updateHeading();
    }

    std::uint64_t folderGeneration() const override { return browser_ ? browser_->folderGeneration() : 0; }
    bool unfilteredPathsEmpty() const override { return !browser_ || browser_->unfilteredPaths_.empty(); }
    // A detached host falls back to the base class's defaults, so that pieces outliving the
    // browser still have an answer.
    std::shared_ptr<kw::Defaults> defaults() const override {
        return browser_ ? browser_->defaults_ : KWSidebarHost::defaults();
    }
    void showSubfolderCards(std::vector<KWSubfolderCard> cards) override {
        if (browser_) browser_->showSubfolderCards(std::move(cards));
    }

    // The views are checked apart from the browser, since a browser can exist without them; the
    // default width then stands in.
    double sidebarWidth() const override {
        return browser_ && browser_->views_ ? browser_->views_->sidebarWidth() : KWDefaultSidebarWidth;
    }
    void renameFolder(const KWFolderNodePtr& node) override {
        if (KWBrowserDelegate* controller = browser_ ? browser_->delegate() : nullptr)
            if (node) controller->renameClickedFolder(node->path());
    }
    void setSidebarWidth(double width, bool persist) override {
        if (browser_) browser_->setSidebarWidth(width, persist);
    }

private:
    KWThumbnailBrowser* browser_;
};

// Shared by the browser and by a keeper under each view, so it can outlive the browser. The tree
// and the card scan are built on the host, which therefore comes first and is destroyed last.
struct KWThumbnailBrowser::SidebarParts {
    SidebarParts(KWThumbnailBrowser* browser, kw::OperationQueue& folderQueue)
        : host(browser), tree(host, folderQueue, kw::main_queue()), cards(host, folderQueue, kw::main_queue()) {}

    // Declared in the order they depend on each other, so that they go in reverse.
    SidebarHost host;
    KWSidebarTree tree;
    // Built later than the other parts, once the tree has its roots. It refers to the tree and is
    // destroyed before it.
    std::unique_ptr<KWFolderTreeModel> model;
    KWSubfolderCardScan cards;
    // The widget tree owns the outline and the divider. These pointers do not keep them alive and
    // turn null when Qt deletes the widgets.
    QPointer<KWFolderOutline> outline;
    QPointer<KWSidebarDivider> divider;
};

namespace {

// Keeps the sidebar's pieces alive for as long as a view that refers to them: a child of
// that view, it goes after the view's own destructor has run.
class SidebarKeeper final : public QObject {
public:
    SidebarKeeper(std::shared_ptr<void> parts, QObject* view) : QObject(view), parts_(std::move(parts)) {}

private:
    // The type is erased, but the shared pointer still carries the deleter of the type it was made
    // from, so the last keeper destroys the parts correctly.
    std::shared_ptr<void> parts_;
};

}  // namespace

// Runs once per browser: an existing sidebar_ makes a further call return. The browser must
// already be owned by a shared_ptr, because otherwise weak_from_this gives an empty pointer and
// the callbacks made here would do nothing.
void KWThumbnailBrowser::buildSidebarViews() {
    if (!views_ || sidebar_) return;
    sidebar_ = std::make_shared<SidebarParts>(this, *folderQueue_);
    SidebarParts& parts = *sidebar_;
    parts.tree.makeRoots();
    // The result is dropped; the call counts only for what it sets up before the model is built on
    // the tree.
    favorites();
    reloadCollectionTree();
    parts.model = std::make_unique<KWFolderTreeModel>(parts.tree);

    // The outline scrolls itself; the sidebar scroll view only frames it, filling it.
    auto* outline = new KWFolderOutline(*parts.model);
    // The outline works on the model inside the parts, so it must hold them. This makes no
    // ownership cycle, since the parts point back to the outline only through a QPointer.
    new SidebarKeeper(sidebar_, outline);
    auto* sidebarScroll = new QScrollArea;
    sidebarScroll->setFrameShape(QFrame::NoFrame);
    sidebarScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebarScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sidebarScroll->setWidgetResizable(true);
    sidebarScroll->setWidget(outline);
    views_->replaceView(KWBrowserView::sidebarScroll, sidebarScroll);
    parts.outline = outline;

    auto* divider = new KWSidebarDivider(parts.host);
    new SidebarKeeper(sidebar_, divider);
    if (QWidget* standIn = views_->view(KWBrowserView::divider)) {
        divider->setAccessibleName(standIn->accessibleName());
        divider->setToolTip(standIn->toolTip());
    }
    views_->replaceView(KWBrowserView::divider, divider);
    parts.divider = divider;

    // The callbacks are stored in objects that may live longer than the browser. A weak pointer
    // lets them do nothing then, while a shared one would keep the browser alive through its own
    // views.
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    // The pointer is not stored: the heading becomes the menu's parent, and showAncestors looks it
    // up among the heading's direct children.
    new KWAncestorMenu(
        views_->heading(),
        [weak] {
            auto self = weak.lock();
            return self && self->currentFolder_ ? *self->currentFolder_ : std::string();
        },
        [weak](const std::string& path) {
            if (auto self = weak.lock()) self->openPath(path);
        });

    // Made after the tree has its roots, and before the size refresh, which does nothing without a
    // monitor.
    monitor_ = std::make_unique<KWFolderMonitor>(parts.host, parts.tree, *folderQueue_, kw::main_queue(),
                                                 kw::global_queue(kw::QualityOfService::utility));
    monitor_->startFolderMonitoring();
    refreshFileSizes();

    outline->expandSections();
    parts.tree.present();

    // Stored collections change synchronously on the storing thread (the main thread).
    collectionsObserver_ = std::make_shared<kw::NotificationCenter::Token>(
        kw::NotificationCenter::defaultCenter().addObserver(KWCollectionsChanged, nullptr, [weak](const kw::Notification&) {
            auto self = weak.lock();
            if (!self) return;
            // Read before the reload, so the choice below rests on the filter as it was when the
            // notification arrived, whatever the reload does to it.
            const bool filtered = self->filters_.collectionFilter.has_value();
            self->reloadCollectionTree();
            // With a collection filter on, a stored change can add or remove shown photos, so the
            // filter and the sort run again. Otherwise the new tree is enough.
            if (filtered) {
                self->refreshMarksFilter();
                self->sortPhotos();
            }
        }));
}

// Works at two levels. Without destroying, the monitor and the card scan stop, but the collections
// observer, the host's link and the parts stay. With it, the observer goes first, so no
// notification reaches a browser that is ending.
void KWThumbnailBrowser::tearDownSidebar(bool destroying) {
    if (destroying) collectionsObserver_.reset();
    // The poll stops with the monitor; listings still queued find the browser ended.
    monitor_.reset();
    if (!sidebar_) return;
    sidebar_->cards.cancel();
    // The keepers can hold the parts longer than the browser lives; without this step the host
    // would keep a dangling pointer.
    if (destroying) sidebar_->host.detach();
}

// These accessors give null until buildSidebarViews has run. The outline and the divider also
// become null once their widgets are deleted, so callers must check each time.
KWSidebarTree* KWThumbnailBrowser::sidebarTree() const { return sidebar_ ? &sidebar_->tree : nullptr; }
KWFolderTreeModel* KWThumbnailBrowser::folderModel() const { return sidebar_ ? sidebar_->model.get() : nullptr; }
KWFolderOutline* KWThumbnailBrowser::folders() const { return sidebar_ ? sidebar_->outline.data() : nullptr; }
KWSidebarDivider* KWThumbnailBrowser::divider() const { return sidebar_ ? sidebar_->divider.data() : nullptr; }
KWSubfolderCardsView* KWThumbnailBrowser::subfolderCards() const { return subfolderCards_.data(); }

// Has no value before the monitor is made and after tearDownSidebar has dropped it.
std::optional<std::string> KWThumbnailBrowser::sizeSummary() const {
    return monitor_ ? monitor_->sizeSummary() : std::nullopt;
}

void KWThumbnailBrowser::refreshFileSizes() {
    if (monitor_) monitor_->refreshFileSizes();
}

// Takes the stamp of a listing only if the folder generation is still the one the listing began
// with. A stamp from generation 7 that arrives at generation 8 is dropped, since it would describe
// a folder no longer shown.
void KWThumbnailBrowser::seedShownFolderStamp(const std::string& folder, std::uint64_t generation,
                                              std::string stamp) {
    if (!(active() || suspended()) || liveness_->folderGeneration != generation || !monitor_) return;
    monitor_->seedShownFolder(folder, std::move(stamp));
}

// An active browser reads the folder again at once, and a suspended one only notes that it must.
// In other states, or with no folder, nothing happens.
void KWThumbnailBrowser::refreshFolderAfterFiles() {
    if (!currentFolder_) return;
    if (active()) {
        // A selection that is already waiting stays as it is. Otherwise the selected paths are
        // noted before the read, because indices would not survive a changed list.
        if (!pendingSelectionPaths_) {
            const std::vector<std::string> selected = selectedFilePaths();
            pendingSelectionPaths_ = std::set<std::string>(selected.begin(), selected.end());
        }
        // The kept list predates the file change and must not be used for the new read.
        catalogCache_->removeObjectForKey(*currentFolder_);
        readFolder(*currentFolder_, true);
    } else if (suspended()) {
        needsFolderRefresh_ = true;
    }
}

// ---- Subfolder cards and the ancestor menu ------------------------------------------------

void KWThumbnailBrowser::showSubfolders(const std::string& folder) {
    // Only starts the scan; the cards come back later through the host, which passes them to
    // showSubfolderCards.
    if (sidebar_) sidebar_->cards.showSubfolders(folder);
}

void KWThumbnailBrowser::showSubfolderCards(std::vector<KWSubfolderCard> cards) {
    if (!scroll_) return;
    // Leaves at most one card view in the scroll area, as the old one goes before the new one is
    // installed.
    removeSubfolderCards();
    std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    subfolderCards_ = KWSubfolderCardsView::install(scroll_, cards, [weak](const std::string& path) {
        if (auto self = weak.lock()) self->openPath(path);
    });
}

void KWThumbnailBrowser::removeSubfolderCards() {
    // Comes before the check for a view, because a scan may be running while no cards are shown
    // yet. Returning first would let its cards appear over the next folder.
    if (sidebar_) sidebar_->cards.cancel();
    if (!subfolderCards_) return;
    // A card's own click reads the new folder, which removes the cards: they go once that
    // click is over.
    subfolderCards_->hide();
    subfolderCards_->deleteLater();
    // The deletion is still to come, so the pointer is cleared by hand; until then
    // subfolderCards() would return the dying view.
    subfolderCards_ = nullptr;
}

void KWThumbnailBrowser::showAncestors() {
    if (!views_ || !views_->heading()) return;
    if (auto* menu = views_->heading()->findChild<KWAncestorMenu*>(QString(), Qt::FindDirectChildrenOnly))
        menu->showAncestors();
}

// The browser changes folder first and the outline then follows, if there is one. Unlike the
// host's method of the same name, this one refuses a path that is not a folder.
void KWThumbnailBrowser::openPath(const std::string& path) {
    if (!KWIsFolder(path)) {
        QApplication::beep();
        return;
    }
    selectFolder(path);
    if (KWFolderOutline* outline = folders()) outline->followFolder(path);
}
