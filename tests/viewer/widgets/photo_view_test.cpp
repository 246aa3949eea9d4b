/*
 * Drives a KWView with synthetic Qt events and checks what follows in its zoom state, its labels,
 * the navigator's position and the calls recorded by TestHost. The fixture builds a temporary
 * folder, a marks store, the host and the view, in that order, because each later object refers to
 * an earlier one. Input is delivered synchronously, so its direct effects can be checked on the
 * next line. Listed folders and decoded photos come back through a queue that runs only when a
 * test pumps it, which lets a test either wait for a photo or hold a load pending on purpose.
 */
#include "viewer/widgets/KWInspector.h"
#include "viewer/KWPhotoNavigator.h"
#include "viewer/widgets/KWView.h"
#include "viewer/widgets/KWViewHost.h"

#include "viewer/widgets/KWSelectionViewMarks.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "ui/KWControls.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QUrl>
#include <QWheelEvent>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The fixed colour is irrelevant to the checks; the size is what matters, since it reappears in
// status texts and in the fit scales the zoom tests compute.
KWPhotoRef make_photo(int width, int height) {
    auto photo = std::make_shared<KWPhoto>();
    photo->image.pixels = QImage(width, height, QImage::Format_RGBA8888);
    photo->image.pixels.fill(QColor(90, 120, 150));
    photo->kind = KWKindEmbeddedJPEG;
    return photo;
}

// The controller's part for these tests: the navigator, notices and the commands the view
// forwards, recorded.
class TestHost final : public KWViewHost, public KWPhotoNavigatorHost {
public:
    // Members are initialised in declaration order, so the navigator receives *this before marks_,
    // notice_ and noticeUntil_ exist. A callback from its constructor that touched one of them
    // would use an object not yet constructed.
    TestHost(kw::MainQueue& queue, kw::OperationQueue& listing, KWViewMarks* marks)
        : navigator_(*this, options(queue, listing)), marks_(marks) {}

    // Static, because it runs inside the constructor's initialiser list and must not depend on
    // host members. The decoder never reads the file: it returns null when the path contains "bad"
    // anywhere, folder names included, and otherwise a 1200 by 800 photo. Plain text files can
    // therefore stand for raw photographs.
    static KWPhotoNavigatorOptions options(kw::MainQueue& queue, kw::OperationQueue& listing) {
        KWPhotoNavigatorOptions options;
        options.mainQueue = &queue;
        options.listingQueue = &listing;
        options.workers = 2;
        options.decoder = [](const std::string& path, KWDecodeMode) -> KWPhotoRef {
            if (path.find("bad") != std::string::npos) return nullptr;
            return make_photo(1200, 800);
        };
        return options;
    }

    KWPhotoNavigator& navigator() override { return navigator_; }
    KWViewMarks* marks() override { return marks_; }
    kw::Defaults& browserDefaults() override { return defaults; }
    std::string destination() const override { return copyFolder; }
    std::string copyFolder;
    std::string notice() const override { return notice_; }
    double noticeUntil() const override { return noticeUntil_; }
    bool showHelp() const override { return help; }
    // The end time is on the view's own clock, 3.5 seconds after now. Before a view is attached
    // the clock counts as 0, so the notice would end at 3.5.
    void showNotice(const std::string& text) override {
        notice_ = text;
        noticeUntil_ = (view ? view->now() : 0) + 3.5;
    }
    void showThumbnails() override { ++thumbnails; }
    void openPanel() override { ++openPanels; }
    void openPath(const std::string& path) override { opened.push_back(path); }
    void toggleHelp() override { ++helpToggles; }
    void selectionMarksChanged() override { ++marksChanged; }
    // Only the paths are recorded and the call returns at once. A real QDrag would enter its own
    // event loop and block the test until a drop.
    void beginOriginalDrag(KWView&, const std::vector<std::string>& paths, const KWPhotoRef&, QPointF) override {
        drags.push_back(paths);
    }
    void prepareFolderInBackground() override { ++preparations; }
    // A photo menu whose "Copy" is enabled while a photo is displayed.
    QMenu* photoContextMenu(const KWPhotoMenuState& state) override {
        // A copy of each state is kept so a test can see what the view asked with. The menu has no
        // parent, so deleting it is left to the caller. "Copy" is its single entry, which is why a
        // request for cut finds nothing, and its data holds the command as an int to identify the
        // entry.
        menuStates.push_back(state);
        auto* menu = new QMenu;
        QAction* copy = menu->addAction("Copy");
        copy->setData(static_cast<int>(KWPhotoFileCommand::copy));
        copy->setEnabled(!state.path.empty() && state.photo != nullptr);
        QObject::connect(copy, &QAction::triggered, [this] { ++copies; });
        return menu;
    }

    // Both interfaces write to the same notice_, so a test reads host_->notice() whether the view
    // or the navigator raised the message.
    void navigatorShowNotice(const std::string& text) override { showNotice(text); }
    std::string navigatorNotice() const override { return notice_; }
    void navigatorClearNotice() override {
        notice_.clear();
        noticeUntil_ = 0;
    }
    // The view gets only the last path component as the name, such as DSC_2.CR2. The view pointer
    // is used unchecked here and in the two callbacks below, so it has to be set before a file is
    // opened.
    void navigatorDisplayPhoto(const KWPhotoRef& photo, const std::string& path, bool samePath) override {
        view->presentPhoto(photo, samePath, fs::path(path).filename().string());
    }
    // Only redraws caused by an interaction are counted. The fixture's open() depends on this
    // count to tell that the listing was applied.
    void navigatorRedraw(bool interaction) override {
        if (interaction) {
            view->setLastInteraction(view->now());
            ++shows;
        }
        view->redraw();
    }
    // The previous photo and its zoom are dropped at once, so the view is empty until the new
    // photo is presented.
    void navigatorDidBeginOpening(const std::string&) override {
        view->setPhoto(nullptr);
        view->resetZoom();
    }

    // Not owned. It can't be a constructor argument because the view itself needs the finished
    // host, so it is set right after the view is created.
    KWView* view = nullptr;
    // Held in memory, so a preference such as photoZoomPercent set by one test is gone with its
    // host and cannot affect the next one.
    kw::MemoryDefaults defaults;
    bool help = false;
    int thumbnails = 0, openPanels = 0, helpToggles = 0, marksChanged = 0;
    int shows = 0;  // the navigator showed the current photo (the listing was applied, or a step)
    int preparations = 0, copies = 0;
    std::vector<KWPhotoMenuState> menuStates;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> drags;

private:
    KWPhotoNavigator navigator_;
    KWViewMarks* marks_;
    std::string notice_;
    double noticeUntil_ = 0;
};

class PhotoViewTest : public ::testing::Test {
protected:
    // The size of 1180 by 780 is part of the tests: x 1170 is meant to be close to the right edge
    // and y 770 to lie in the footer. Changing it means recalculating those points and the
    // expected overlay rectangle.
    void SetUp() override {
        folder_ = root_ + "/shoot";
        fs::create_directory(folder_);
        store_ = std::make_unique<KWSelectionMarks>(root_ + "/Lightroom/Marks.plist");
        marks_ = std::make_unique<KWSelectionViewMarks>(*store_);
        host_ = std::make_unique<TestHost>(executor_, listing_, marks_.get());
        view_ = std::make_unique<KWView>(*host_);
        host_->view = view_.get();
        view_->resize(1180, 780);
        view_->show();
        // The pointer starts far from the view.
        QCursor::setPos(-5000, -5000);
    }
    // The view holds a reference to the host and must go first. The last pump then runs tasks
    // still queued after both are gone, while the executor itself is alive.
    void TearDown() override {
        view_.reset();
        host_.reset();
        executor_.pump();
    }

    // The numbers are not padded, so character order and numeric order differ from ten files on.
    // The result is in numeric order: paths[i] is DSC_ followed by i + 1.
    std::vector<std::string> makeFolder(int count, const std::string& extension = "CR2") {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back(folder_ + "/DSC_" + std::to_string(i) + "." + extension);
            // The temporary stream is destroyed at the end of the statement, so the file is
            // written and closed before anything lists the folder.
            std::ofstream(paths.back()) << "raw " << i;
        }
        return paths;
    }

    KWPhotoNavigator& navigator() { return host_->navigator(); }

    // The 20 seconds bound the wait for a condition that never comes true. Callers assert the
    // result, so a stuck load ends as a failure at the place that waited.
    bool pumpUntil(const std::function<bool()>& done) {
        return executor_.pumpUntil(done, std::chrono::seconds(20));
    }

    /// Opens `path` and waits until its folder is listed and the photo is on screen.
    void open(const std::string& path, std::size_t count) {
        // Read before openFile, so a show that happens during the call still counts. The wait
        // needs all three conditions, because the photo and the folder listing can arrive
        // separately and stepping needs both. The function has to stay void, since ASSERT_TRUE
        // returns without a value.
        const int shows = host_->shows;
        navigator().openFile(path);
        ASSERT_TRUE(pumpUntil([&] {
            return host_->shows > shows && navigator().paths().size() == count && navigator().displayedPath() == path;
        }));
    }

    // Sends a press without a release. With repeat set, the event looks like the auto-repeat of a
    // held key, which the view treats differently from a fresh press.
    void key(int qtKey, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text, repeat);
        QApplication::sendEvent(view_.get(), &press);
    }

    /// A mouse event at `point` in Qt (top-left) coordinates of the view.
    void mouse(QEvent::Type type, QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton) {
        // Qt reports the buttons still held after an event, so a release of the single button
        // carries none, while a press includes the button just pressed.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
        // A move has no causing button but does list held ones. The default therefore describes a
        // drag with the left button, and passing Qt::NoButton describes plain hovering.
        QMouseEvent event(type, point, view_->mapToGlobal(point), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseMove ? Qt::MouseButtons(button) : buttons, modifiers);
        QApplication::sendEvent(view_.get(), &event);
    }

    /// The centre of the drawn image in Qt coordinates.
    QPointF imageCentre() const {
        // The rectangle has its origin at the bottom left with y upwards, so the centre is
        // computed there and then converted by toQt. It follows the current zoom and pan, so a
        // point taken before a zoom may no longer be the centre afterwards.
        const KWRect rect = view_->imageRect();
        return view_->toQt({rect.x + rect.width / 2, rect.y + rect.height / 2});
    }

    // Must stay above root_, which is initialised from its path. As the first member it is also
    // destroyed last, after everything that uses files in the folder.
    kw_test::TempFolder temp_;
    const std::string root_ = temp_.path();
    std::string folder_;
    kw::PumpableExecutor executor_;
    // Destroyed before the executor: it waits for listings that would still post to it.
    kw::OperationQueue listing_{2};
    // marks_ is built on *store_ and the host keeps a pointer to marks_. Members are destroyed in
    // reverse order, so this order keeps each one alive for as long as it is referred to.
    std::unique_ptr<KWSelectionMarks> store_;
    std::unique_ptr<KWSelectionViewMarks> marks_;
    std::unique_ptr<TestHost> host_;
    std::unique_ptr<KWView> view_;
};

// ---- Opening and stepping ----------------------------------------------------------------

TEST_F(PhotoViewTest, openingARawShowsItsPreviewAndArrowsStepInNaturalOrder) {
    const auto paths = makeFolder(12);
    open(paths[1], 12);  // DSC_2, listed before DSC_10
    // In character order DSC_10 would follow DSC_1 at index 1. Compared by number it is the tenth
    // file, at index 9.
    EXPECT_EQ(navigator().paths()[9], folder_ + "/DSC_10.CR2");
    ASSERT_NE(view_->photo(), nullptr);
    // The size comes from the decoded photo and the position is the index plus one: index 1 of 12
    // files reads 2 / 12.
    EXPECT_EQ(view_->photoStatusLabel()->text().toStdString(), "1200 \u00D7 800 \u00B7 Fit \u00B7 2 / 12");
    EXPECT_EQ(view_->photoNameLabel()->toolTip().toStdString(), paths[1]);

    key(Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return navigator().displayedPath() == paths[2]; }));
    // Two fresh presses are sent without pumping in between. From index 2 they have to end at
    // index 0, so the second one must count even if the first photo has not arrived.
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    ASSERT_TRUE(pumpUntil([&] { return navigator().displayedPath() == paths[0]; }));
    // Already at index 0, so this press has nowhere to go: it leaves the index alone and raises a
    // notice instead of wrapping round to the last photo.
    key(Qt::Key_Left);
    EXPECT_EQ(host_->notice(), "First photograph");
    EXPECT_EQ(navigator().index(), 0);
}

TEST_F(PhotoViewTest, aHeldArrowDoesNotQueueStepsFasterThanPhotosLoad) {
    const auto paths = makeFolder(6);
    open(paths[0], 6);
    // A neighbour already in the cache could be shown at once and leave nothing pending. With the
    // cache emptied the next step has to load, and since this test does not pump again, that load
    // stays open to the end.
    navigator().cache().removeAllObjects();
    key(Qt::Key_Right);
    ASSERT_TRUE(navigator().loading());
    key(Qt::Key_Right, {}, Qt::NoModifier, true);
    key(Qt::Key_Right, {}, Qt::NoModifier, true);
    // The index moved to 1 on the first press, before the photo arrived. Had both repeats counted,
    // it would be 3.
    EXPECT_EQ(navigator().index(), 1) << "repeats wait while the step loads";

    // Left during a pending right step first goes back to the displayed photo.
    key(Qt::Key_Left);
    EXPECT_EQ(navigator().index(), 0) << "reset to the displayed index 0, then stepping left is refused";
    EXPECT_EQ(host_->notice(), "First photograph");
}

TEST_F(PhotoViewTest, validatingAFileCommandReadsTheMenuStateAndStartsNoWork) {
    EXPECT_FALSE(view_->canPerformFileCommand(KWPhotoFileCommand::copy)) << "no photo shown";
    const auto paths = makeFolder(3);
    open(paths[1], 3);
    // Opening the folder may already have asked for preparations, so the later checks compare with
    // this count instead of with zero.
    const int preparations = host_->preparations;

    EXPECT_TRUE(view_->canPerformFileCommand(KWPhotoFileCommand::copy));
    EXPECT_FALSE(view_->canPerformFileCommand(KWPhotoFileCommand::cut)) << "no such item";
    EXPECT_EQ(host_->preparations, preparations) << "a question starts no background work";
    EXPECT_EQ(host_->copies, 0);
    ASSERT_FALSE(host_->menuStates.empty());
    // The question is answered by building the host's menu for the current photo and reading
    // whether its entry is enabled, so the recorded state must name the displayed file and its
    // folder.
    EXPECT_EQ(host_->menuStates.back().path, paths[1]);
    EXPECT_EQ(host_->menuStates.back().folder, folder_);

    // Performing goes through the same menu entry, whose triggered signal raises copies. Unlike
    // the question above, it also asks the host for background preparation once.
    view_->performFileCommand(KWPhotoFileCommand::copy);
    EXPECT_EQ(host_->copies, 1);
    EXPECT_EQ(host_->preparations, preparations + 1) << "performing it keeps the browser preparing";
}

TEST_F(PhotoViewTest, returnAndEscapeHandOverToTheBrowser) {
    const auto paths = makeFolder(2);
    open(paths[0], 2);
    // Return, Space and the keypad's Enter each hand over once, which makes three. Enter carries
    // the keypad modifier, so an exact test for no modifiers would lose it.
    key(Qt::Key_Return, "\r");
    key(Qt::Key_Space, " ");
    key(Qt::Key_Enter, "\r", Qt::KeypadModifier);
    EXPECT_EQ(host_->thumbnails, 3);
    key(Qt::Key_Return, "\r", Qt::NoModifier, true);
    EXPECT_EQ(host_->thumbnails, 3) << "not on repeats";

    view_->zoom().zoomScale = 2;
    // toggleZoomAt expects y upwards, so the Qt point is converted back with fromQt.
    view_->toggleZoomAt(view_->fromQt(imageCentre()));
    ASSERT_TRUE(view_->zoom().zoomed);
    // One press does both things: it leaves the zoom and opens the thumbnails, taking the count
    // from 3 to 4. No second Escape is needed.
    key(Qt::Key_Escape);
    EXPECT_FALSE(view_->zoom().zoomed);
    EXPECT_EQ(host_->thumbnails, 4);
}

TEST_F(PhotoViewTest, whileTheShortcutsSheetIsShownKeysAreIgnored) {
    const auto paths = makeFolder(3);
    open(paths[0], 3);
    // Set on the host alone, so the view has to ask showHelp() when a key arrives. One stepping
    // key and one marking key are tried, because they lead to different objects.
    host_->help = true;
    key(Qt::Key_Right);
    key(Qt::Key_3, "3");
    EXPECT_EQ(navigator().index(), 0);
    EXPECT_TRUE(store_->entries().empty());
}

// ---- Marks -------------------------------------------------------------------------------

TEST_F(PhotoViewTest, markKeysRateAndPickTheDisplayedPhotoAndSurviveRenameAndRestart) {
    const auto paths = makeFolder(3);
    open(paths[0], 3);
    key(Qt::Key_3, "3");
    // The second argument of value() is returned when nothing is stored. In this test the fallback
    // differs from the expected value wherever a key should have written one, so a missing entry
    // fails instead of passing by chance.
    EXPECT_EQ(store_->marksForPath(paths[0]).value("rating", 0), 3);
    key(Qt::Key_P, "p");
    EXPECT_EQ(store_->marksForPath(paths[0]).value("picked", false), true);
    // One notification for each of the two mark keys so far, 3 and P.
    EXPECT_EQ(host_->marksChanged, 2);
    key(Qt::Key_NumberSign, "#", Qt::ShiftModifier);
    EXPECT_EQ(store_->marksForPath(paths[0]).value("rating", 0), 3) << "Shift-3 sets nothing";
    key(Qt::Key_5, "5", Qt::KeypadModifier);
    EXPECT_EQ(store_->marksForPath(paths[0]).value("rating", 0), 5);
    key(Qt::Key_U, "u");
    EXPECT_EQ(store_->marksForPath(paths[0]).value("picked", true), false);
    key(Qt::Key_0, "0");
    // The fallback of -1 shows that a rating of 0 is really stored and not merely absent.
    EXPECT_EQ(store_->marksForPath(paths[0]).value("rating", -1), 0);
    // Leaves a rating other than 0 for the rename check, which then expects 4 together with the
    // picked value of false set by U.
    key(Qt::Key_4, "4");

    const std::string renamed = folder_ + "/Keeper.CR2";
    fs::rename(paths[0], renamed);
    // A second store reads the same file while the first is still open, so the marks must already
    // have been written when the keys were handled. No mark was ever set under the new name, so
    // finding them there cannot rest on the path alone.
    KWSelectionMarks restarted(store_->url());
    EXPECT_EQ(restarted.marksForPath(renamed).value("rating", 0), 4);
    EXPECT_EQ(restarted.marksForPath(renamed).value("picked", true), false);
}

TEST_F(PhotoViewTest, aMarkThatCannotBeSavedSaysSo) {
    const auto paths = makeFolder(1);
    // An ordinary file takes the place of the parent folder, so nothing can be created beneath it
    // and saving has to fail whatever the user's permissions are.
    const std::string blocker = root_ + "/blocker";
    std::ofstream(blocker) << "x";
    KWSelectionMarks broken(blocker + "/Marks.plist");
    KWSelectionViewMarks brokenMarks(broken);
    // The fixture's host is tied to the working store, so this test builds its own pair on the
    // shared queues. The locals are destroyed in reverse order: view, host, then marks and store.
    TestHost host(executor_, listing_, &brokenMarks);
    KWView view(host);
    host.view = &view;
    view.resize(800, 600);
    host.navigator().openFile(paths[0]);
    ASSERT_TRUE(pumpUntil([&] { return host.navigator().displayedPath() == paths[0]; }));
    // key() sends to the fixture's view, so the event is built by hand for this one.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, "2");
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(host.notice(), "Could not save the photograph marks.");
}

// ---- Zoom --------------------------------------------------------------------------------

TEST_F(PhotoViewTest, pressAndHoldZoomsAt100PercentWithoutSmoothingAndPans) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    host_->defaults.setInteger("photoZoomPercent", 100);
    const QPointF centre = imageCentre();
    mouse(QEvent::MouseButtonPress, centre);
    EXPECT_TRUE(view_->zoom().holdingZoom);
    EXPECT_TRUE(view_->zoom().zoomed);
    // The scale counts device pixels per image pixel, so 100 percent is 1 on a display of any
    // density.
    EXPECT_DOUBLE_EQ(view_->zoom().zoomScale, 1);
    EXPECT_TRUE(view_->zoom().drawsWithoutSmoothing());
    view_->updateFileControls();
    EXPECT_EQ(view_->photoStatusLabel()->text().toStdString(), "1200 \u00D7 800 \u00B7 100% \u00B7 1 / 1");

    // Movement is measured from the pan right after the press. Qt's y grows downwards, so moving
    // the pointer 10 down lowers the pan's y by 10.
    const QPointF before = view_->zoom().pan;
    mouse(QEvent::MouseMove, centre + QPointF(20, 10));
    EXPECT_NEAR(view_->zoom().pan.x() - before.x(), 20, 1e-9);
    EXPECT_NEAR(view_->zoom().pan.y() - before.y(), -10, 1e-9) << "y upwards in the view's geometry";
    mouse(QEvent::MouseButtonRelease, centre + QPointF(20, 10));
    EXPECT_FALSE(view_->zoom().zoomed);
    EXPECT_FALSE(view_->zoom().holdingZoom);
}

TEST_F(PhotoViewTest, commandPlusZoomsAroundTheViewportCentreAndShift0Fits) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    const KWZoomFrame frame = view_->zoomFrame();
    // The smaller ratio makes the whole image fit and is in points per image pixel. The zoom scale
    // is in device pixels, which is why the checks multiply by the backing scale; one key step
    // then multiplies by 1.25.
    const double fit = std::min(frame.viewport.width / 1200, frame.viewport.height / 800);
    key(Qt::Key_Equal, "=", Qt::ControlModifier);
    EXPECT_TRUE(view_->zoom().pinchZoom);
    EXPECT_NEAR(view_->zoom().zoomScale, 1.25 * fit * view_->backingScale(), 1e-9);
    EXPECT_NEAR(view_->zoom().pan.x(), 0, 1e-9) << "around the centre: the pointer is outside";
    key(Qt::Key_Equal, "=", Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NEAR(view_->zoom().zoomScale, 1.25 * fit * view_->backingScale(), 1e-9) << "Ctrl-Alt-= is not a zoom key";
    // Shift-0 reaches the view as a closing parenthesis, so the shortcut has to be recognised by
    // that key as well as by the digit. The same holds for Shift-1 and the exclamation mark in the
    // next test.
    key(Qt::Key_ParenRight, ")", Qt::ShiftModifier);
    EXPECT_FALSE(view_->zoom().zoomed);
}

TEST_F(PhotoViewTest, shift1ZoomsTo100PercentAroundThePointer) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    const QPointF centre = imageCentre();
    // SetUp parked the pointer far away, which would make the viewport's centre the anchor. Here
    // it is placed on the image first.
    QCursor::setPos(view_->mapToGlobal(centre.toPoint()));
    key(Qt::Key_Exclam, "!", Qt::ShiftModifier);
    EXPECT_TRUE(view_->zoom().zoomed);
    EXPECT_DOUBLE_EQ(view_->zoom().zoomScale, 1);
    EXPECT_FALSE(view_->zoom().automaticZoom);
}

TEST_F(PhotoViewTest, aDoubleClickWhilePinchZoomedFitsAndASingleClickKeepsTheZoom) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    view_->zoomPhotoBy(3, view_->fromQt(imageCentre()));
    ASSERT_TRUE(view_->zoom().pinchZoom);
    // Taken again after zooming, because the image rectangle has changed.
    const QPointF centre = imageCentre();
    // Without a pinch zoom, a press starts the held zoom and the release returns to fit. Here the
    // press must not start one, or the release would throw the pinch zoom away.
    mouse(QEvent::MouseButtonPress, centre);
    mouse(QEvent::MouseButtonRelease, centre);
    EXPECT_TRUE(view_->zoom().zoomed) << "a single click keeps the pinch zoom";
    EXPECT_FALSE(view_->zoom().holdingZoom);
    // Qt sends a double-click event in place of the second press, followed by an ordinary release.
    mouse(QEvent::MouseButtonDblClick, centre);
    mouse(QEvent::MouseButtonRelease, centre);
    EXPECT_FALSE(view_->zoom().zoomed);
}

TEST_F(PhotoViewTest, aPinchZoomsContinuouslyAroundTheFingers) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    const QPointF centre = imageCentre();
    auto gesture = [&](Qt::NativeGestureType type, double value) {
        QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, centre, centre,
                                  view_->mapToGlobal(centre), value, QPointF());
        QApplication::sendEvent(view_.get(), &event);
    };
    gesture(Qt::BeginNativeGesture, 0);
    gesture(Qt::ZoomNativeGesture, 0.5);
    EXPECT_TRUE(view_->zoom().magnifying);
    EXPECT_TRUE(view_->zoom().pinchZoom);
    const KWZoomFrame frame = view_->zoomFrame();
    const double fit = view_->backingScale() * std::min(frame.viewport.width / 1200, frame.viewport.height / 800);
    // A gesture value v multiplies the scale by exp(v): 0.5 gives about 1.65 times the fit scale.
    // With exponents, the same total gives the same zoom however it is divided into events.
    EXPECT_NEAR(view_->zoom().zoomScale, std::exp(0.5) * fit, 1e-9);
    gesture(Qt::EndNativeGesture, 0);
    EXPECT_FALSE(view_->zoom().magnifying);
    EXPECT_TRUE(view_->zoom().zoomed);
}

// ---- Scrolling ---------------------------------------------------------------------------

TEST_F(PhotoViewTest, aTrackpadSwipeSteps4PhotosAndAWheelNotchOne) {
    const auto paths = makeFolder(8);
    open(paths[0], 8);
    const QPointF centre = imageCentre();
    // One step takes 60 points, so 250 points make 4 steps with 10 left over. Eight photos leave
    // enough room for the end of the folder not to cut this short.
    QWheelEvent swipe(centre, view_->mapToGlobal(centre), QPoint(-250, 0), QPoint(-250, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollBegin, false);
    QApplication::sendEvent(view_.get(), &swipe);
    EXPECT_EQ(navigator().index(), 4);

    // A wheel notch has an angle of 120 but no pixel distance and no phase. It counts as one whole
    // step instead of being measured against the 60 points.
    QWheelEvent notch(centre, view_->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view_.get(), &notch);
    EXPECT_EQ(navigator().index(), 3) << "wheel up steps back";
}

// ---- Drag and drop, clicks ---------------------------------------------------------------

TEST_F(PhotoViewTest, altDraggingThePhotoByFourPointsDragsTheOriginal) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    const QPointF centre = imageCentre();
    mouse(QEvent::MouseButtonPress, centre, Qt::AltModifier);
    EXPECT_FALSE(view_->zoom().holdingZoom) << "an Alt-press prepares a file drag, not a zoom";
    EXPECT_EQ(view_->fileDragPath(), paths[0]);
    // The distance is taken from the press, not from the previous move: 3 points are too few, and
    // the next move starts the drag at 4 although it is only 1 further on.
    mouse(QEvent::MouseMove, centre + QPointF(3, 0), Qt::AltModifier);
    EXPECT_TRUE(host_->drags.empty()) << "3 points do not start the drag";
    mouse(QEvent::MouseMove, centre + QPointF(4, 0), Qt::AltModifier);
    ASSERT_EQ(host_->drags.size(), 1u);
    EXPECT_EQ(host_->drags[0], std::vector<std::string>{paths[0]});
    EXPECT_TRUE(view_->fileDragPath().empty()) << "the drag session ended";
}

TEST_F(PhotoViewTest, draggingAnOriginalThatIsGoneSaysSo) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    // Removed only after the photo is displayed, so the view still shows it and lets the drag
    // begin. The 6 points below exceed the limit of 4, so distance is not what stops the drag.
    fs::remove(paths[0]);
    const QPointF centre = imageCentre();
    mouse(QEvent::MouseButtonPress, centre, Qt::AltModifier);
    mouse(QEvent::MouseMove, centre + QPointF(0, 6), Qt::AltModifier);
    EXPECT_TRUE(host_->drags.empty());
    EXPECT_EQ(host_->notice(), "This original file is no longer available.");
}

TEST_F(PhotoViewTest, droppedFilesOpenTheFirstOne) {
    // The web address comes first to show that non-local URLs are passed over. Of the two local
    // files only the first is opened.
    QMimeData data;
    data.setUrls({QUrl("https://example.com/x.jpg"), QUrl::fromLocalFile("/photos/a.CR2"),
                  QUrl::fromLocalFile("/photos/b.CR2")});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &enter);
    // Qt delivers a drop only to a widget that accepted the drag on entry, so this has to hold
    // before the drop is of use.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view_.get(), &drop);
    EXPECT_EQ(host_->opened, std::vector<std::string>{"/photos/a.CR2"});
}

TEST_F(PhotoViewTest, aClickInTheEmptyWindowOpensTheOpenPanel) {
    mouse(QEvent::MouseButtonPress, QPointF(590, 300));
    mouse(QEvent::MouseButtonRelease, QPointF(590, 300));
    EXPECT_EQ(host_->openPanels, 1);
    // Qt y 770 in a window 780 high is 10 points above the bottom edge, inside the footer.
    mouse(QEvent::MouseButtonPress, QPointF(590, 770));
    mouse(QEvent::MouseButtonRelease, QPointF(590, 770));
    EXPECT_EQ(host_->openPanels, 1) << "the footer is not the viewport";
}

// ---- Overlay, footer, drawing ------------------------------------------------------------

TEST_F(PhotoViewTest, theOverlayShowsNearTheRightEdgeAndHidesWhenThePointerLeaves) {
    const auto paths = makeFolder(1);
    open(paths[0], 1);
    // Hovering 10 points from the right edge, with no button held, is enough to bring the overlay
    // up.
    mouse(QEvent::MouseMove, QPointF(1170, 300), Qt::NoModifier, Qt::NoButton);
    EXPECT_TRUE(view_->inspectorVisible());
    // The overlay is 308 wide and ends 20 points from the edge: 1180 - 20 - 308 = 852. Its bottom
    // is at 124 with y upwards, which gives 780 - 124 - 576 = 80 in Qt coordinates.
    EXPECT_EQ(view_->inspector()->geometry(), QRect(852, 80, 308, 576));
    EXPECT_EQ(view_->inspector()->photo(), view_->photo());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view_.get(), &leave);
    EXPECT_FALSE(view_->inspectorVisible());
}

TEST_F(PhotoViewTest, theLabelsOfTheExposureTilesFitTheirRectangles) {
    int fitted = 0;
    for (const KWInspectorTextItem& item : KWInspectorTexts(nullptr)) {
        if (!item.fitted) continue;
        ++fitted;
        EXPECT_LE(QFontMetricsF(KWInspectorFont(item)).horizontalAdvance(item.text), item.rect.width())
            << item.text.toStdString();
    }
    // The count keeps the loop from passing without having checked a single label.
    EXPECT_EQ(fitted, 3);
}

TEST_F(PhotoViewTest, aNarrowWindowShowsTheCompactFooter) {
    auto* share = qobject_cast<KWButton*>(view_->shareButton());
    ASSERT_NE(share, nullptr);
    EXPECT_FALSE(share->image().isNull()) << "the share button has its image, with or without a service";
    // 1099 is one point below the width of 1100 where the full footer begins, so this also pins
    // down the boundary.
    view_->resize(1099, 700);
    EXPECT_EQ(view_->shortcutsButton()->text(), "?");
    EXPECT_EQ(share->imagePosition(), KWImagePosition::imageOnly);
    view_->resize(1300, 700);
    EXPECT_EQ(view_->shortcutsButton()->text(), "Shortcuts");
    EXPECT_EQ(share->imagePosition(), KWImagePosition::leading);
    view_->updateFileControls();
    EXPECT_EQ(view_->destinationLabel()->toolTip(), "Choose a copy folder with V");
}

TEST_F(PhotoViewTest, theCopyFolderLineBreaksBetweenFolderNamesAndShortensAnOverlongOne) {
    const QString longName = QString(120, QLatin1Char('x'));
    host_->copyFolder = "/home/photographer/Clients/Wedding Hall/" + longName.toStdString() + "/Selected";
    view_->resize(1099, 700);  // the compact footer: the line has little room
    view_->updateFileControls();
    const QString full = QString::fromStdString("Copy to: " + host_->copyFolder);
    EXPECT_EQ(view_->destinationLabel()->toolTip(), full);
    const QString shown = view_->destinationLabel()->text();
    // A break opportunity only right after a separator, so no folder name breaks in the middle.
    for (qsizetype i = shown.indexOf(QChar(0x200B)); i >= 0; i = shown.indexOf(QChar(0x200B), i + 1))
        EXPECT_EQ(shown.at(i - 1), QLatin1Char('/')) << shown.toStdString();
    // The invisible break characters are removed first; otherwise each part after a slash would
    // begin with one and the comparisons below would fail.
    QString plain = shown;
    plain.remove(QChar(0x200B));
    const QStringList parts = plain.split('/');
    // The text before the first slash, "Copy to: ", counts as part 0. Five folders above
    // "Selected" then make seven parts, with the overlong name at index 5.
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(parts[4], "Wedding Hall");
    EXPECT_EQ(parts[6], "Selected");
    EXPECT_TRUE(parts[5].contains(QChar(0x2026))) << "the overlong name is shortened in its middle";
    EXPECT_TRUE(parts[5].startsWith("xxx") && parts[5].endsWith("xxx"));
    const double width = view_->destinationLabel()->width();
    // The shortened name must fit on a line by itself, since the only places to break are at its
    // ends.
    EXPECT_LE(QFontMetricsF(view_->destinationLabel()->font()).horizontalAdvance(parts[5]), width);
}

TEST_F(PhotoViewTest, drawingShowsOpeningThenThePhoto) {
    const auto paths = makeFolder(2);
    std::vector<KWViewPaint> paints;
    view_->setPaintObserver([&](const KWViewPaint& paint) { paints.push_back(paint); });
    navigator().openFile(paths[0]);
    // grab() paints at once. The executor has not been pumped since openFile, so the photo cannot
    // have been presented yet and the opening state is what gets drawn.
    view_->grab();
    ASSERT_FALSE(paints.empty());
    EXPECT_TRUE(paints.back().openingShown);
    ASSERT_TRUE(pumpUntil([&] { return navigator().displayedPath() == paths[0]; }));
    // A rating and a notice are added so that the next paint has them to draw along with the
    // photo.
    store_->setValue(2, "rating", {paths[0]});
    host_->showNotice("Last photograph");
    view_->grab();
    EXPECT_EQ(paints.back().drawnPath, paths[0]);
    EXPECT_FALSE(paints.back().openingShown);
    view_->zoomPhotoBy(4, view_->fromQt(imageCentre()));
    view_->grab();
    EXPECT_EQ(paints.back().drawnPath, paths[0]);
}

}  // namespace
