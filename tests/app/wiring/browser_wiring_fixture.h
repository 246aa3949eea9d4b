#pragma once

// The fixture of the end-to-end tests: the application controller with the real thumbnail
// browser and photo view, offscreen, on folders of small generated photos.

#include "app/KWController.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/search/KWSearchField.h"
#include "browser/sidebar/KWFolderTreeModel.h"
#include "browser/sidebar/KWSidebar.h"
#include "fileops/KWFileClipboard.h"
#include "platform/foundation/operation_queue.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "tests/support/temp_folder.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wiring {

namespace fs = std::filesystem;

constexpr int kWait = 30'000;

class BrowserWiringTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        defaults_->setBool("welcomeCompleted", true);  // the welcome sheet stays away
        // Folders made here are loose shoots: no originals question unless a test asks it.
        defaults_->setInteger("originalsOrganizationChoice", 1);
    }

    void TearDown() override {
        controller_.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    /// `count` small photos in `name`, PNG and JPEG in turn, each of its own colour.
    std::vector<std::string> makeFolder(const std::string& name, int count) {
        const std::string folder = root_ + "/" + name;
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "IMG_%04d.%s", i, i % 2 == 0 ? "png" : "jpg");
            const std::string path = folder + "/" + file;
            QImage image(QSize(64, 48), QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
            EXPECT_TRUE(image.save(QString::fromStdString(path)));
            paths.push_back(path);
        }
        return paths;
    }

    /// Launches the application with the browser connected (and the file operations, when
    /// asked, and whatever `connect` connects); it opens on `initialFolder`.
    void launch(const std::string& initialFolder, bool fileOperations = false,
                const std::function<void(KWController&)>& connect = nullptr) {
        defaults_->setString("lastBrowseFolder", initialFolder);
        KWController::Options options;
        options.defaults = defaults_;
        options.arguments = {"velmor-select"};
        options.quitApplication = [] {};
        controller_ = std::make_unique<KWController>(std::move(options));
        controller_->connectThumbnailBrowser();
        if (fileOperations) controller_->connectFileOperations();
        if (connect) connect(*controller_);
        controller_->applicationWillFinishLaunching();
        controller_->applicationDidFinishLaunching();
    }

    KWThumbnailBrowser& browser() { return *controller_->attachedThumbnailBrowser(); }
    KWPhotoNavigator& navigator() { return *controller_->navigator(); }
    KWView& view() { return *controller_->photoView(); }

    bool visibleThumbnailsReady(KWThumbnailBrowser& b) {
        KWThumbnailGrid* grid = b.grid();
        if (grid == nullptr) return false;
        const auto [first, last] = grid->visibleIndices();
        if (first == last) return false;
        for (std::size_t i = first; i < last; ++i) {
            if (!b.thumbnailForPath(b.paths()[i])) return false;
        }
        return true;
    }

    /// The browser is the window's content with `count` photos listed and thumbnails in
    /// every visible cell.
    bool waitForGrid(std::size_t count) {
        return QTest::qWaitFor(
            [&] {
                const auto& attached = controller_->attachedThumbnailBrowser();
                return attached && attached->active() && attached->paths().size() == count &&
                       controller_->window()->contentView() == attached->contentView() &&
                       (count == 0 || visibleThumbnailsReady(*attached));
            },
            kWait);
    }

    bool waitForDisplayed(const std::string& path) {
        return QTest::qWaitFor(
            [&] {
                return navigator().displayedPath() == path && view().photo() != nullptr && !navigator().loading();
            },
            kWait);
    }

    /// Launches on `folder` with the gallery commands connected and shows the main window once
    /// its `count` photos are in the grid.
    void launchWithGallery(const std::string& folder, std::size_t count) {
        launch(folder, false, [](KWController& c) { c.connectGallery(); });
        ASSERT_TRUE(waitForGrid(count));
        controller_->window()->show();
    }

    /// The browser's "Share with Client" button; null when the view tree has none.
    QPushButton* shareWithClientButton() {
        return qobject_cast<QPushButton*>(browser().viewTree()->view(KWBrowserView::shareWithClient));
    }

    /// Selects the photos at `indices` and opens the gallery wizard on them through "Share
    /// with Client", as a photographer does.
    void shareSelection(const KWIndexSet& indices) {
        browser().selectIndices(indices);
        QPushButton* share = shareWithClientButton();
        ASSERT_NE(share, nullptr);
        share->click();
    }

    /// The background preparation has visited every photo and nothing of it is running.
    static bool backgroundDone(KWThumbnailBrowser& b) {
        return b.pipeline().background().cursor() >= 2 * b.paths().size() && b.pipeline().backgroundTaskCount() == 0 &&
               b.pipeline().taskCount() == 0;
    }

    /// The popup menu that is up, waiting for it to open.
    static QMenu* waitForPopupMenu() {
        QMenu* menu = nullptr;
        (void)QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
                        kWait);
        return menu;
    }

    /// Clicks the item titled `title` in the menu that is up.
    static bool chooseFromPopup(const QString& title) {
        QMenu* menu = waitForPopupMenu();
        if (menu == nullptr) return false;
        for (QAction* action : menu->actions()) {
            if (action->text() != title) continue;
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
            return true;
        }
        return false;
    }

    static void pressReturn(QWidget* widget) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(widget, &press);
    }

public:
    /// The model's row of the folder `path` among the rows listed so far, or invalid.
    static QModelIndex folderRow(KWFolderTreeModel& model, const std::string& path, const QModelIndex& under = {}) {
        for (int i = 0; i < model.rowCount(under); ++i) {
            const QModelIndex child = model.index(i, 0, under);
            if (const auto node = model.nodeForIndex(child); node && node->path() == path) return child;
            if (QModelIndex found = folderRow(model, path, child); found.isValid()) return found;
        }
        return {};
    }

    /// No work of the global queues or the file clipboard is left running.
    static bool fileWorkIdle() {
        for (auto qos : {kw::QualityOfService::userInteractive, kw::QualityOfService::userInitiated,
                         kw::QualityOfService::standard, kw::QualityOfService::utility})
            if (kw::global_queue(qos).operationCount() != 0) return false;
        return !KWFileClipboard::shared().running();
    }

protected:

    /// The outline's row of the folder named `name` once it is listed and laid out, scrolled
    /// into view; invalid when it never appears.
    static QModelIndex waitForOutlineRow(KWFolderOutline& outline, const QString& name) {
        QModelIndex target;
        (void)QTest::qWaitFor(
            [&] {
                const QModelIndexList found = outline.model()->match(outline.model()->index(0, 0), Qt::DisplayRole, name,
                                                                     1, Qt::MatchExactly | Qt::MatchRecursive);
                if (!found.isEmpty()) target = found.front();
                return target.isValid() && outline.visualRect(target).isValid();
            },
            kWait);
        if (target.isValid()) outline.scrollTo(target);
        return target;
    }

    std::string root_;
    std::shared_ptr<kw::MemoryDefaults> defaults_ = std::make_shared<kw::MemoryDefaults>();
    std::unique_ptr<KWController> controller_;
};

}  // namespace wiring
