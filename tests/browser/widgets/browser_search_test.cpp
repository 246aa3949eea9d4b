// The browser with its search field, filter menu, sort controls, heading and display
// options connected: offscreen, on small generated photo folders.

#include "browser/KWBrowserHeadingLabels.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWCopyDestinationLine.h"
#include "browser/listing/KWPhotoSorting.h"
#include "browser/search/KWSearch.h"
#include "browser/search/KWSearchField.h"
#include "marks/KWSelectionMarks.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/defaults.h"
#include "rename/KWCaptureStore.h"
#include "ui/KWControls.h"
#include "tests/browser/browser_host_window.h"
#include "platform/imaging/metadata_exiv2.h"
#include "tests/support/temp_folder.h"
#include "tests/support/thumbnail_browser_access.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/time.h>

namespace {

namespace fs = std::filesystem;

using kw_test::wait_for;

// sendEvent delivers synchronously and leaves ownership with the caller, which is why both events
// can live on the stack and why whatever the widget does directly in its key handlers has finished
// when press returns.
void press(QWidget* widget, int key, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &up);
}

// Sends one press and release per character with key code 0, so the widget has only the text to go
// by. Typing "beach" therefore passes through five intermediate texts, from "b" to "beach", as it
// would for a person at the keyboard. The text is appended to what the field already holds,
// because nothing clears it first.
void type(QWidget* widget, const QString& text) {
    for (QChar c : text) press(widget, 0, QString(c));
}

// A small JPEG carrying the camera and capture time that `fill` writes into its Exif.
void write_jpeg(const std::string& path, QColor colour, const std::function<void(Exiv2::ExifData&)>& fill) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A failed ASSERT returns from this helper, not from the test that called it. The test then
    // runs on without the file and fails later at its own checks.
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    Exiv2::Blob blob;
    {
        // The browser's workers may be reading metadata meanwhile.
        const std::lock_guard lock(kw::imaging::detail::exiv2Mutex());
        Exiv2::ExifData data;
        fill(data);
        // Encoding produces the bare TIFF structure in `blob`. The Exif identifier, segment marker
        // and length that a JPEG needs around it are added by hand below.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    }
    // The length 6 is given explicitly because the identifier ends in two zero bytes. Without it
    // QByteArray would stop at the first one and keep four characters.
    QByteArray payload("Exif\0\0", 6);
    payload.append(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    QByteArray segment;
    // FF E1 is the APP1 marker, the JPEG segment that holds Exif data.
    segment.append(char(0xFF)).append(char(0xE1));
    // The segment length is stored high byte first and counts its own two bytes but not the
    // marker. A payload of 300 bytes gives 302, written as 01 2E. The field has 16 bits, so the
    // payload has to stay at or below 65,533 bytes.
    segment.append(char((payload.size() + 2) >> 8)).append(char((payload.size() + 2) & 0xFF));
    segment.append(payload);
    // Offset 2 is directly behind the two-byte start-of-image marker, so the Exif segment comes
    // before the segments Qt wrote.
    jpeg.insert(2, segment);
    // toStdString carries the length along, so zero bytes inside the image data are written too.
    std::ofstream(path, std::ios::binary) << jpeg.toStdString();
}

// Leaving out `taken` writes no capture time at all, which is how the sorting tests get their
// undated photo. The time uses the Exif form "2021:06:01 10:00:00", with colons in the date as
// well.
void write_camera_jpeg(const std::string& path, const std::string& make, const std::string& model,
                       const std::string& taken = {}) {
    write_jpeg(path, QColor(120, 160, 200), [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = make;
        exif["Exif.Image.Model"] = model;
        if (!taken.empty()) exif["Exif.Photo.DateTimeOriginal"] = taken;
    });
}

// For tests in which the file name, the marks or the mere presence of a photo matter. No camera or
// capture time is written.
void write_png(const std::string& path) {
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(200, 90, 40));
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

// Sets access and modification time alike, to the whole second. It has to come after the file is
// written, since writing would move the modification time to the present again.
void set_mtime(const std::string& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Holds no text until a test assigns one, so the browser starts out with its "not chosen" line.
class Destination final : public KWCopyDestinationSource {
public:
    std::optional<std::string> destinationDisplayText() const override { return text; }
    std::optional<std::string> text;
};

// The controller as the browser sees it: it records the orders handed over and the notices.
class Controller final : public KWBrowserDelegate {
public:
    void adoptPhotoOrder(const std::vector<std::string>& paths) override { adopted.push_back(paths); }
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void selectionMarksChanged() override { ++marksChanged; }
    // Hands out a pointer to a member, valid as long as the controller lives. A test can change
    // `destination.text` at any time and the browser sees the new text the next time it asks.
    const KWCopyDestinationSource* copyDestination() const override { return &destination; }

    std::vector<std::vector<std::string>> adopted;
    std::vector<std::string> notices;
    int marksChanged = 0;
    Destination destination;
};

// A browser whose left mouse button the test holds and releases.
class MouseBrowser : public KWThumbnailBrowser {
public:
    using KWThumbnailBrowser::KWThumbnailBrowser;

    // Creation has two steps: didCreate runs once a shared_ptr already owns the browser. Going
    // through make keeps a test from forgetting the second step.
    static std::shared_ptr<MouseBrowser> make(std::vector<std::string> paths, std::shared_ptr<kw::Defaults> defaults) {
        auto browser = std::make_shared<MouseBrowser>(PassKey{}, std::move(paths), 0, std::move(defaults));
        browser->didCreate();
        return browser;
    }

    // Counts every question as well as answering it. Tests watch `asked` to learn that a finished
    // sort has reached the point where it waits for the button, which they could not see
    // otherwise.
    bool leftMouseButtonDown() const override {
        ++asked;
        return held;
    }

    std::atomic<bool> held{false};
    // Mutable because the counter changes inside a const override.
    mutable std::atomic<int> asked{0};
};

// Each test gets a new fixture, hence its own folder, stores and defaults. The usual order is to
// write the photos, call present(), then act and wait with settled() before looking at results
// that come from background work.
class BrowserSearch : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last and the folder outlives the other members that work
    // with files in it.
    kw_test::TempFolder temp_;

    void SetUp() override {
        root = temp_.path();
        folder = root + "/shoot";
        // The photos get a subfolder of their own, so the cache and the marks file next to it do
        // not turn up in the listing.
        fs::create_directories(folder);
        cache = std::make_unique<KWFolderCache>(root + "/fallback");
        marks = std::make_unique<KWSelectionMarks>(root + "/Marks.plist");
        // The capture store receives a plain pointer to the cache and does not own it, so the
        // cache has to outlive the store. TearDown resets the two in that order.
        captures = std::make_shared<KWCaptureStore>(KWCaptureStoreSetup{cache.get()});
    }
    void TearDown() override {
        // The pointer is null when a test stops before present() has created a browser.
        if (browser) browser->finish(KWNotFound);
        // Every reply the browser started has arrived once it is neither sorting nor
        // reading; the search's own steps are dropped with it.
        browser.reset();
        // Objects released with deleteLater are destroyed when their deferred delete events are
        // handled, and no event loop is running here to do so. Flushing them now lets their
        // destructors run while the cache and the capture store still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        captures.reset();
        cache.reset();
    }

    std::string photo(const std::string& name) const { return folder + "/" + name; }

    // Lists the folder at the moment of the call, so photos meant for the first listing must be
    // written beforehand. The stores and the window's delegate are connected before the browser is
    // shown. A second call builds a new browser from the current members, as the capture record
    // test does.
    void present() {
        browser = MouseBrowser::make(KWCatalogAtPath(folder), defaults);
        browser->setMarksStore(marks.get());
        browser->setThumbnailStore(std::make_shared<KWThumbnailStore>(*cache, 64 << 20));
        browser->setCaptureStore(std::make_shared<KWCaptureStoreSink>(captures));
        browser->setRetainForPhoto(true);
        window.delegate = &controller;
        window.show();
        presentAgain();
        ASSERT_TRUE(settled());
    }
    // Serves the first showing as well as the return from the photo view. The callback captures
    // the fixture, which outlives the browser.
    void presentAgain() {
        browser->presentForWindow(&window, [this](std::ptrdiff_t index) { chosen.push_back(index); });
    }
    // Suspends the browser behind the photo view of `index` (KWNotFound: back to the
    // photo shown before).
    void openPhoto(std::ptrdiff_t index) {
        browser->finish(index);
        ASSERT_TRUE(browser->suspended());
    }
    // Covers folder reading and sorting. The size summary, the metadata scan of a camera search
    // and the thumbnail work go on independently, so tests that depend on those wait for them
    // separately. The result has to be asserted, or a timeout would go unnoticed.
    bool settled() {
        return wait_for([&] { return !browser->readingFolder() && !kw_test::access(browser).sorting(); });
    }

    // Reduces full paths to file names and keeps their order, so that expectations can be written
    // as short lists.
    std::vector<std::string> names(const std::vector<std::string>& paths) const {
        std::vector<std::string> out;
        for (const std::string& path : paths) out.push_back(fs::path(path).filename().string());
        return out;
    }
    std::vector<std::string> listed() const { return names(browser->paths()); }
    // An index outside the current list gives an empty string instead of reading past the end, for
    // instance when a filter leaves no photo. The sign is tested before the cast to an unsigned
    // type.
    std::string active() const {
        const std::ptrdiff_t index = browser->selectedIndex();
        return index >= 0 && std::size_t(index) < browser->paths().size()
                   ? fs::path(browser->paths()[std::size_t(index)]).filename().string()
                   : std::string();
    }
    // Returns a set, so a comparison says which photos are selected and nothing about the order in
    // which they were.
    std::set<std::string> selected() const {
        std::set<std::string> out;
        for (const std::string& path : browser->selectedFilePaths()) out.insert(fs::path(path).filename().string());
        return out;
    }
    // Looks the photo up in the list as shown now, because its index changes with each sort and
    // filter. A photo hidden by a filter fails the assertion, which ends this helper but not the
    // calling test.
    void select(const std::string& name, KWModifiers modifiers = {}) {
        const auto& paths = browser->paths();
        const auto it = std::find(paths.begin(), paths.end(), photo(name));
        ASSERT_NE(it, paths.end()) << name;
        browser->selectIndex(it - paths.begin(), modifiers);
    }
    KWBrowserViewTree& views() { return *browser->viewTree(); }

    std::string root;
    std::string folder;
    std::unique_ptr<KWFolderCache> cache;
    std::unique_ptr<KWSelectionMarks> marks;
    std::shared_ptr<KWCaptureStore> captures;
    // Kept in memory and created anew per test, so a sort order stored by one test cannot
    // influence the next. Tests share the object with the browser to preset values and to read
    // back what it stored.
    std::shared_ptr<kw::MemoryDefaults> defaults = std::make_shared<kw::MemoryDefaults>();
    // The controller and the window are declared before the browser, so both still exist whenever
    // the browser is destroyed.
    Controller controller;
    KWTestHostWindow window{QSize(1200, 800)};
    std::shared_ptr<MouseBrowser> browser;
    std::vector<std::ptrdiff_t> chosen;
};

// ---- Search ------------------------------------------------------------------------------

TEST_F(BrowserSearch, typingFiltersTheGridAndEscapeRestoresTheSelection) {
    for (const char* name : {"IMG_0001.png", "IMG_0002.png", "IMG_0003.png", "beach_1.png", "beach_2.png"})
        write_png(photo(name));
    present();
    ASSERT_EQ(listed().size(), 5u);
    select("IMG_0002.png");
    // The command modifier adds to the selection, leaving two photos selected with IMG_0003 as the
    // active one. Neither matches "beach", so the search hides the whole selection that Escape
    // must bring back.
    select("IMG_0003.png", KWCommand);

    browser->beginPhotoSearch();
    KWPhotoSearchField* field = browser->photoSearchField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(views().view(KWBrowserView::searchField), field) << "the real field sits in the view tree";
    EXPECT_FALSE(field->isHidden());
    EXPECT_FALSE(kw_test::access(browser).closeSearchButton()->isHidden());
    EXPECT_EQ(kw_test::access(browser).closeSearchButton()->text(), QString::fromUtf8("Close (Esc)"));

    type(field, "beach");
    // Checked without waiting: the filter takes effect while typing, and only the sorting of the
    // result continues in the background, as the heading shows.
    EXPECT_EQ(listed(), (std::vector<std::string>{"beach_1.png", "beach_2.png"}));
    EXPECT_TRUE(views().heading()->fullText().endsWith(QString::fromUtf8(" · Sorting…")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Velmor Select \u2014 shoot"));
    // The size part follows once the background summary of the two photos is in.
    EXPECT_TRUE(views().heading()->fullText().startsWith(QString::fromUtf8("shoot  \u00B7  2 photos \u00B7 ")));
    EXPECT_EQ(views().filterButton()->toolTip(),
              QString::fromUtf8("Filter active: 2 of 5 photographs \u00B7 Click to adjust filters or clear "
                                "stars/picks."));

    // A word that matches nothing leaves nothing to open.
    type(field, "x");
    EXPECT_TRUE(listed().empty());
    EXPECT_FALSE(views().openButton()->isEnabled());

    press(field, Qt::Key_Escape);
    EXPECT_TRUE(field->isHidden());
    EXPECT_TRUE(kw_test::access(browser).closeSearchButton()->isHidden());
    EXPECT_EQ(listed().size(), 5u);
    EXPECT_EQ(active(), "IMG_0003.png");
    EXPECT_EQ(selected(), (std::set<std::string>{"IMG_0002.png", "IMG_0003.png"}));
    EXPECT_TRUE(views().openButton()->isEnabled());
    EXPECT_EQ(views().filterButton()->toolTip(),
              QString::fromUtf8("Filter photographs, change marks or clear folder stars and picks."));
}

TEST_F(BrowserSearch, returnKeepsTheSearchOpenAndTheCloseButtonEndsIt) {
    for (const char* name : {"IMG_0001.png", "beach_1.png"}) write_png(photo(name));
    present();
    browser->beginPhotoSearch();
    KWPhotoSearchField* field = browser->photoSearchField();
    // Lower case "img" has to find IMG_0001.png, so the name search ignores case.
    type(field, "img");
    press(field, Qt::Key_Return);
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(listed(), std::vector<std::string>{"IMG_0001.png"});
    kw_test::access(browser).closeSearchButton()->click();
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(listed().size(), 2u);
}

TEST_F(BrowserSearch, anAtSearchFindsPhotosByCameraAlsoAfterTheBrowserWasSuspendedAndResumed) {
    for (int i = 0; i < 3; ++i) {
        write_camera_jpeg(photo("canon_" + std::to_string(i) + ".jpg"), "Canon", "Canon EOS R5");
        write_camera_jpeg(photo("nikon_" + std::to_string(i) + ".jpg"), "NIKON CORPORATION", "NIKON Z 6");
    }
    present();
    browser->beginPhotoSearch();
    // The leading @ searches the camera data instead of the file name. No file name here contains
    // "z 6", so a match can only come from the Exif model "NIKON Z 6".
    type(browser->photoSearchField(), "@z 6");
    // Back to the photo view before the scan has started: it runs behind it.
    openPhoto(KWNotFound);
    // All six photos are read, the three Canon ones included, since a photo's camera is unknown
    // until its metadata is in.
    ASSERT_TRUE(wait_for([&] { return kw_test::access(browser).searchMetadata().size() == 6; }));
    EXPECT_EQ(listed(), (std::vector<std::string>{"nikon_0.jpg", "nikon_1.jpg", "nikon_2.jpg"}));

    // A photo added while the photo view shows is read when the listing comes in.
    write_camera_jpeg(photo("nikon_3.jpg"), "NIKON CORPORATION", "NIKON Z 6");
    browser->readFolder(folder, true);
    // Waits for the seventh record as well as for the listing, because the new photo is read only
    // after the listing has found it.
    ASSERT_TRUE(wait_for([&] { return !browser->readingFolder() && kw_test::access(browser).searchMetadata().size() == 7; }));
    presentAgain();
    ASSERT_TRUE(browser->active());
    ASSERT_TRUE(wait_for([&] { return listed().size() == 4 && !kw_test::access(browser).sorting(); }));
    EXPECT_EQ(listed().back(), "nikon_3.jpg");
    EXPECT_FALSE(browser->photoSearchField()->isHidden());
    EXPECT_EQ(kw_test::access(browser).closeSearchButton()->text(), QString::fromUtf8("Close (Esc)"));
}

TEST_F(BrowserSearch, anUnscannedPhotoIsReadWhenTheBrowserIsShownAgain) {
    for (int i = 0; i < 2; ++i) write_camera_jpeg(photo("nikon_" + std::to_string(i) + ".jpg"), "NIKON", "NIKON Z 6");
    present();
    browser->beginPhotoSearch();
    type(browser->photoSearchField(), "@nikon");
    // Waiting until no scan is pending makes sure the first one is over. The third record at the
    // end must then come from a scan started after the resume.
    ASSERT_TRUE(wait_for([&] { return kw_test::access(browser).searchMetadata().size() == 2 && !kw_test::access(browser).photoSearch().scanPending(); }));
    openPhoto(0);
    // A refresh requested while suspended runs on resume; its new photo is then scanned.
    write_camera_jpeg(photo("nikon_2.jpg"), "NIKON", "NIKON Z 6");
    kw_test::access(browser).setNeedsFolderRefresh(true);
    presentAgain();
    ASSERT_TRUE(wait_for([&] { return listed().size() == 3 && !browser->readingFolder() && !kw_test::access(browser).sorting(); }));
    EXPECT_EQ(kw_test::access(browser).searchMetadata().size(), 3u);
}

// ---- Filters -----------------------------------------------------------------------------

TEST_F(BrowserSearch, theFilterMenuFiltersByPickAndStarsAndClearsMarksFolderWide) {
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) write_png(photo(name));
    present();
    // The marks used below: a is picked, b is picked with three stars, c has five stars and d has
    // none.
    ASSERT_TRUE(browser->applyMark(true, "picked", {photo("a.png"), photo("b.png")}));
    ASSERT_TRUE(browser->applyMark(3, "rating", {photo("b.png")}));
    ASSERT_TRUE(browser->applyMark(5, "rating", {photo("c.png")}));
    // One notification per call, not per photo: the first call marks two photos and counts once.
    EXPECT_EQ(controller.marksChanged, 3);

    // Looks up a menu entry by its tag and triggers it. The menu is fetched afresh for each choice
    // and belongs to the caller, who deletes it. Entries are also excluded by text because tags
    // are not unique across the menu: an action without data, for one, reads as 0, the same as the
    // tag that ends the pick filter.
    auto choose = [&](int tag) {
        QMenu* menu = kw_test::access(browser).marksFilterMenu();
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->data().toInt() == tag && action->text() != "Set Marks" &&
                !action->text().startsWith("Clear all"))
                found = action;
        ASSERT_NE(found, nullptr) << tag;
        found->trigger();
        delete menu;
    };
    // Tag 1 keeps the picked photos, tag 2 those not picked.
    choose(1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.png", "b.png"}));
    choose(2);
    EXPECT_EQ(listed(), (std::vector<std::string>{"c.png", "d.png"}));
    // Pick and star filters are separate and combine, so the pick filter is lifted first.
    // Otherwise tag 13, three stars or more, would leave just c out of b and c.
    choose(0);
    choose(13);
    EXPECT_EQ(listed(), (std::vector<std::string>{"b.png", "c.png"}));
    // Tag 19 shows photos without stars and replaces the earlier star choice. In the session
    // filter this appears as stars -1.
    choose(19);
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.png", "d.png"}));
    EXPECT_EQ(browser->sessionFilter(), (nlohmann::json{{"pick", 0}, {"stars", -1}, {"copied", false}}));
    EXPECT_TRUE(views().filterButton()->toolTip().startsWith("Filter active: 2 of 4"));

    // With the filter hiding two photos, clearing the picks still reaches all of them.
    choose(15);
    EXPECT_EQ(listed(), std::vector<std::string>{"c.png"});
    // The picked photos a and b are both hidden by the five-star filter at this point. The empty
    // list under tag 1 afterwards shows that their picks are gone all the same.
    kw_test::access(browser).clearFolderMarks(1);
    // Tag 30 lifts all filters, so the following pick filter is tested against the whole folder.
    choose(30);
    choose(1);
    EXPECT_TRUE(listed().empty());
    choose(30);
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_FALSE(browser->marksFilterActive());

    // A session filter may name just some of its fields. That c is found also shows that clearing
    // the picks left the stars alone.
    browser->restoreSessionFilter(nlohmann::json{{"stars", 5}});
    EXPECT_EQ(listed(), std::vector<std::string>{"c.png"});
}

TEST_F(BrowserSearch, clearFiltersAlsoEndsAnOpenSearch) {
    for (const char* name : {"a.png", "b.png"}) write_png(photo(name));
    present();
    browser->beginPhotoSearch();
    type(browser->photoSearchField(), "a");
    ASSERT_EQ(listed().size(), 1u);
    // No mark filter is set here, so the second photo can only come back because the search ended.
    kw_test::access(browser).changeMarksFilter(30);
    EXPECT_TRUE(browser->photoSearchField()->isHidden());
    EXPECT_EQ(listed().size(), 2u);
}

// ---- Sorting -----------------------------------------------------------------------------

struct SortRow {
    const char* name;
    const char* order;
    bool descending;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const SortRow& row, std::ostream* out) { *out << row.name; }

// Serves both kinds of test. Those written with TEST_P run once per SortRow, those with TEST_F run
// once and have no parameter, so they must not call GetParam().
class BrowserSorting : public BrowserSearch, public ::testing::WithParamInterface<SortRow> {
protected:
    void makePhotos() {
        // Names, capture times and modification times in three different orders.
        write_camera_jpeg(photo("IMG_1.jpg"), "Canon", "Canon EOS R5", "2021:06:01 10:00:00");
        write_camera_jpeg(photo("IMG_2.jpg"), "Canon", "Canon EOS R5", "2019:06:01 10:00:00");
        // The one photo without a capture time. It has the latest modification time.
        write_camera_jpeg(photo("IMG_9.jpg"), "Canon", "Canon EOS R5");
        write_camera_jpeg(photo("IMG_10.jpg"), "Canon", "Canon EOS R5", "2020:06:01 10:00:00");
        set_mtime(photo("IMG_1.jpg"), 1'600'000'300);
        set_mtime(photo("IMG_2.jpg"), 1'600'000'100);
        set_mtime(photo("IMG_9.jpg"), 1'600'000'400);
        set_mtime(photo("IMG_10.jpg"), 1'600'000'200);
    }
};

TEST_P(BrowserSorting, theSuspendedBrowserSortsKeepsTheSelectionAndHandsTheOrderOver) {
    makePhotos();
    present();
    // Numbers in names are compared by value. Plain text order would put IMG_10 before IMG_2.
    EXPECT_EQ(listed(), (std::vector<std::string>{"IMG_1.jpg", "IMG_2.jpg", "IMG_9.jpg", "IMG_10.jpg"}));
    select("IMG_2.jpg");
    select("IMG_10.jpg", KWCommand);
    // The browser has to be suspended before the sort, since it hands its order to the controller
    // in that state and keeps it to itself while shown.
    openPhoto(browser->selectedIndex());

    defaults->setString("photoSortOrder", GetParam().order);
    defaults->setBool("photoSortDescending", GetParam().descending);
    kw_test::access(browser).sortPhotos();
    // Waits for the handover itself, which happens when the background sort has been applied.
    ASSERT_TRUE(wait_for([&] { return !controller.adopted.empty(); }));
    EXPECT_EQ(names(controller.adopted.back()), GetParam().expected);
    EXPECT_EQ(listed(), GetParam().expected);
    // Selection and active photo follow the file, not the position. With nameDescending, IMG_10
    // moves from index 3 to index 0 and stays active.
    EXPECT_EQ(active(), "IMG_10.jpg");
    EXPECT_EQ(selected(), (std::set<std::string>{"IMG_2.jpg", "IMG_10.jpg"}));
    EXPECT_TRUE(kw_test::access(browser).revealOnResume());
    EXPECT_EQ(browser->catalogCache()->objectForKey(folder), browser->unfilteredPaths())
        << "the folder reopens in this order";
}

// Undated photos come last in both directions, so the descending order is no mirror image: 2021,
// 2020, 2019 gives IMG_1, IMG_10, IMG_2, and then IMG_9. In the modified case the times end in
// 100, 200, 300 and 400, which gives IMG_2, IMG_10, IMG_1, IMG_9.
INSTANTIATE_TEST_SUITE_P(
    Orders, BrowserSorting,
    ::testing::Values(
        SortRow{"nameDescending", "name", true, {"IMG_10.jpg", "IMG_9.jpg", "IMG_2.jpg", "IMG_1.jpg"}},
        SortRow{"takenUndatedLast", "taken", false, {"IMG_2.jpg", "IMG_10.jpg", "IMG_1.jpg", "IMG_9.jpg"}},
        SortRow{"takenDescendingUndatedLast", "taken", true, {"IMG_1.jpg", "IMG_10.jpg", "IMG_2.jpg", "IMG_9.jpg"}},
        SortRow{"modified", "modified", false, {"IMG_2.jpg", "IMG_10.jpg", "IMG_1.jpg", "IMG_9.jpg"}}),
    [](const ::testing::TestParamInfo<SortRow>& info) { return std::string(info.param.name); });

TEST_F(BrowserSorting, theSortControlsStoreTheOrderAndShowTheDirection) {
    makePhotos();
    present();
    KWPopUpButton* popup = views().sortPopup();
    EXPECT_EQ(popup->toolTip(), QString::fromUtf8("Sort photographs"));
    // A handed-over time of 0.0 would sort IMG_9 first. It is expected last below, which shows
    // that choosing from the pop-up went back to the times in the files.
    browser->setGridCaptureDates({{photo("IMG_9.jpg"), 0.0}});
    popup->selectItem(1);
    // The signal is emitted by hand to stand for the user's choice.
    emit popup->changed(1);
    EXPECT_EQ(defaults->stringForKey("photoSortOrder"), "taken");
    EXPECT_TRUE(kw_test::access(browser).gridCaptureDates().empty()) << "the pop-up forgets the rename sheet's times";
    // Has to be checked before settled() runs, as the text lasts only while the sort is working.
    EXPECT_EQ(popup->toolTip(), QString::fromUtf8("Reading dates\u2026"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), (std::vector<std::string>{"IMG_2.jpg", "IMG_10.jpg", "IMG_1.jpg", "IMG_9.jpg"}));
    EXPECT_EQ(popup->toolTip(), QString::fromUtf8("Sort photographs"));

    KWButton* direction = views().sortDirection();
    EXPECT_EQ(direction->text(), QString::fromUtf8("\u2191"));
    direction->click();
    EXPECT_TRUE(defaults->boolForKey("photoSortDescending"));
    EXPECT_EQ(direction->text(), QString::fromUtf8("\u2193"));
    EXPECT_EQ(direction->toolTip(), QString::fromUtf8("Descending \u2014 click for ascending"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), (std::vector<std::string>{"IMG_1.jpg", "IMG_10.jpg", "IMG_2.jpg", "IMG_9.jpg"}));
    EXPECT_TRUE(controller.adopted.empty()) << "a shown browser keeps its order to itself";
}

TEST_F(BrowserSorting, handedCaptureTimesDecideTheTakenOrder) {
    makePhotos();
    present();
    // The rename sheet dated the undated photo before every other one.
    browser->setGridCaptureDates({{photo("IMG_9.jpg"), 0.0}});
    defaults->setString("photoSortOrder", "taken");
    // Called directly and not through the pop-up, which would discard the handed-over times.
    kw_test::access(browser).sortPhotos();
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), (std::vector<std::string>{"IMG_9.jpg", "IMG_2.jpg", "IMG_10.jpg", "IMG_1.jpg"}));
}

TEST_F(BrowserSorting, aFinishedSortWaitsForTheMouseButtonToBeReleased) {
    makePhotos();
    present();
    browser->held = true;
    defaults->setBool("photoSortDescending", true);
    kw_test::access(browser).sortPhotos();
    // Counted after the sort has started. Two further questions show that the browser keeps asking
    // while the button is down and does not give up after the first answer.
    const int before = browser->asked;
    ASSERT_TRUE(wait_for([&] { return browser->asked >= before + 2; })) << "the result waits";
    EXPECT_TRUE(kw_test::access(browser).sorting());
    // The list on screen must not move under a pressed mouse button, so the old order is still in
    // place although the new one is ready.
    EXPECT_EQ(listed().front(), "IMG_1.jpg");
    browser->held = false;
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed().front(), "IMG_10.jpg");
}

TEST_F(BrowserSorting, aFolderChangeDropsTheRunningSort) {
    makePhotos();
    const std::string other = root + "/other";
    fs::create_directories(other);
    write_png(other + "/z.png");
    present();
    // Holding the button keeps the finished sort from being applied, so the folder change is
    // certain to arrive while it is pending. Without this the sort could be over before the
    // change.
    browser->held = true;
    defaults->setBool("photoSortDescending", true);
    kw_test::access(browser).sortPhotos();
    const int before = browser->asked;
    ASSERT_TRUE(wait_for([&] { return browser->asked >= before + 1; }));
    browser->readFolder(other, false);
    // Released after the folder change, so the old result would now be free to apply if it had not
    // been dropped.
    browser->held = false;
    ASSERT_TRUE(settled());
    EXPECT_EQ(listed(), std::vector<std::string>{"z.png"});
    // Had the descending order been stored, IMG_10.jpg would be at the front.
    EXPECT_EQ(browser->catalogCache()->objectForKey(folder)->front(), photo("IMG_1.jpg"))
        << "the dropped sort stored nothing";
}

TEST_F(BrowserSorting, thumbnailWorkWarmsTheCaptureRecordsThatSortingReads) {
    makePhotos();
    present();
    // A copy, because the browser that owns the list is destroyed further down while the paths are
    // still needed.
    const std::vector<std::string> paths = browser->paths();
    // Two stages per photo mean a cursor of at least 8 for the four photos, and no task may still
    // be running. The lambda looks up `browser` on each call, so the second wait asks the new
    // browser.
    auto prepared = [&] {
        return browser->pipeline().background().cursor() >= 2 * paths.size() && browser->pipeline().backgroundTaskCount() == 0 &&
               browser->pipeline().taskCount() == 0;
    };
    ASSERT_TRUE(wait_for(prepared));

    // Shown again with the thumbnails cached and a capture store that holds nothing: no
    // decode runs, so the records come from the thumbnail work's second stage, and the
    // preparation counts a photo done only once its record is held.
    browser->finish(KWNotFound);
    browser.reset();
    // Replaced while no browser exists. The folder cache stays the same, so the thumbnails are
    // found again although the capture store starts empty.
    captures = std::make_shared<KWCaptureStore>(KWCaptureStoreSetup{cache.get()});
    present();
    ASSERT_TRUE(wait_for(prepared));
    for (const std::string& path : paths) EXPECT_TRUE(captures->hasCaptureForPath(path)) << path;
}

// ---- Heading and display options ---------------------------------------------------------

TEST_F(BrowserSearch, theHeadingNamesTheFolderAndTheSizeSummary) {
    for (const char* name : {"a.png", "b.png", "c.png"}) write_png(photo(name));
    present();
    // The background sum may already have arrived by the time present() returns, so the interim
    // text can be checked only while it is still missing.
    if (!browser->sizeSummary()) {
        EXPECT_EQ(views().heading()->fullText(),
                  QString::fromUtf8("shoot  \u00B7  3 photos \u00B7 Calculating size\u2026"));
    }
    EXPECT_EQ(views().heading()->toolTip(), QString::fromStdString(folder));
    // The sizes are summed in the background; the heading shows the total once it is in.
    ASSERT_TRUE(wait_for([&] { return browser->sizeSummary().has_value(); }));
    EXPECT_EQ(views().heading()->fullText(),
              QString::fromUtf8("shoot  \u00B7  3 photos \u00B7 ") + QString::fromStdString(*browser->sizeSummary()));

    // A folder with nothing cached shows that it is being read.
    const std::string other = root + "/other";
    fs::create_directories(other);
    browser->readFolder(other, false);
    // Checked right after the call, before events are processed and the reading can report back.
    EXPECT_EQ(views().heading()->fullText(), QString::fromUtf8("other  \u00B7  Reading folder\u2026"));
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Velmor Select \u2014 other"));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(views().openButton()->isEnabled());
}

TEST_F(BrowserSearch, theDisplayOptionsReadAndWriteTheirDefaults) {
    write_png(photo("a.png"));
    // Stored before present(), so that the browser finds the value when it sets up its controls.
    // None of the control's segments stands for 150, so the first one is shown.
    defaults->setInteger("photoZoomPercent", 150);
    present();
    KWSegmentedControl* zoom = views().photoZoomControl();
    EXPECT_EQ(zoom->selectedSegment(), 0) << "150 reads as automatic";
    zoom->setSelectedSegment(3);
    emit zoom->activated(3);
    EXPECT_EQ(defaults->integerForKey("photoZoomPercent"), 200);

    views().fillButton()->click();
    EXPECT_TRUE(defaults->boolForKey("thumbnailFillSquare"));
    EXPECT_TRUE(browser->fillThumbnails());

    // At 64 the size label reads "List" in place of a number, while 150 shows as itself.
    views().slider()->setValue(64);
    EXPECT_EQ(browser->thumbnailSize(), 64);
    EXPECT_EQ(views().sizeLabel()->text(), QString("List"));
    views().slider()->setValue(150);
    EXPECT_EQ(views().sizeLabel()->text(), QString("150"));
    // The label follows the slider at once, whereas the stored size is waited for.
    ASSERT_TRUE(wait_for([&] { return defaults->doubleForKey("thumbnailSize") == 150; }));
}

TEST_F(BrowserSearch, theCopyDestinationLineShowsTheControllersText) {
    write_png(photo("a.png"));
    present();
    EXPECT_EQ(views().destinationLabel()->fullText(),
              QString::fromUtf8("Copy to: not chosen \u00B7 V to choose folder"));
    controller.destination.text = "Copy to: /photos/selected \u00B7 V to change";
    // Changing the controller's text does not reach the label by itself. The browser fetches it
    // anew through its delegate when told to update.
    browser->updateCopyPath();
    EXPECT_EQ(views().destinationLabel()->fullText(), QString::fromUtf8("Copy to: /photos/selected \u00B7 V to change"));
    EXPECT_EQ(views().destinationLabel()->toolTip(), views().destinationLabel()->fullText());
}

}  // namespace
