/*
 * Sends synthetic key and mouse events to real Qt widgets for the photo search, the marks filter
 * and the browser heading, then checks the text, visibility and callbacks that come out. Most
 * tests put one widget or menu through its states. The wiring test joins a field to a
 * KWPhotoSearch through a small host: typed text goes from the field's signal into the search,
 * which answers through the host's callbacks. Events are sent synchronously, so counts can be
 * checked straight away; the search's metadata arrives through the main queue, which the test has
 * to pump.
 */
#include "browser/KWBrowserHeading.h"
#include "browser/KWBrowserHeadingLabels.h"
#include "browser/search/KWFilterMenu.h"
#include "browser/search/KWFilterMenuWidget.h"
#include "browser/search/KWSearch.h"
#include "browser/search/KWSearchField.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "ui/KWControls.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

// sendEvent delivers before it returns and does not take ownership, so both events can live on the
// stack and any direct signal handler has run by the time this returns.
void press(QWidget* widget, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &up);
}

// Each character is its own press with key code 0, so the widget must read it from the event's
// text. "@ca" therefore counts as three edits, not one.
void type(QWidget* widget, const QString& text) {
    for (QChar c : text) press(widget, 0, QString(c));
}

// ---- Search field ------------------------------------------------------------------------

TEST(PhotoSearchField, forwardsEditsEscapeAndReturn) {
    KWPhotoSearchField field;
    EXPECT_TRUE(field.isHidden());
    EXPECT_EQ(field.placeholderText(), QString::fromUtf8("Filename or @camera, lens, date"));
    int edited = 0, cancelled = 0, committed = 0;
    QObject::connect(&field, &KWPhotoSearchField::edited, [&] { ++edited; });
    QObject::connect(&field, &KWPhotoSearchField::cancelRequested, [&] { ++cancelled; });
    QObject::connect(&field, &KWPhotoSearchField::commitRequested, [&] { ++committed; });

    type(&field, "@ca");
    EXPECT_EQ(edited, 3);
    EXPECT_EQ(field.searchText(), "@ca");

    // The count stays at the 3 left by typing, so code can fill in the field without the edit
    // being reported back to it as the user's.
    field.setText("set by code");
    EXPECT_EQ(edited, 3) << "only the user's edits count";

    press(&field, Qt::Key_Return);
    // The keypad's Enter has its own key code and carries the keypad modifier, so it needs its own
    // check; with Return before it the count reaches 2.
    press(&field, Qt::Key_Enter, {}, Qt::KeypadModifier);
    EXPECT_EQ(committed, 2);
    EXPECT_EQ(field.text(), "set by code") << "Return leaves the search as it is";
    press(&field, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

TEST(PhotoSearchField, closeButtonStartsHiddenAndHidingEmptiesTheField) {
    QWidget parent;
    auto* field = new KWPhotoSearchField(&parent);
    QPushButton* close = KWMakeCloseSearchButton(&parent);
    EXPECT_EQ(close->text(), QString::fromUtf8("Close (Esc)"));
    EXPECT_TRUE(close->isHidden());
    // Without a focus policy the button can be clicked while the keyboard focus stays in the
    // field.
    EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);

    KWShowSearchViews(field, close, true);
    field->setText("img");
    // isHidden reads the widget's own flag. isVisible would be false here in either state, because
    // the parent window is never shown.
    EXPECT_FALSE(field->isHidden());
    EXPECT_FALSE(close->isHidden());
    KWShowSearchViews(field, close, false);
    EXPECT_TRUE(field->isHidden());
    EXPECT_TRUE(close->isHidden());
    EXPECT_TRUE(field->text().isEmpty());
}

// A browser in miniature: the search's host, showing the search on real widgets.
class WidgetHost final : public KWPhotoSearchHost {
public:
    // Declared before the two widgets because their initialisers use it as parent. The raw
    // pointers own nothing; the window deletes its children.
    QWidget window;
    KWPhotoSearchField* field = new KWPhotoSearchField(&window);
    QPushButton* close = KWMakeCloseSearchButton(&window);
    // Two paths contain "IMG" and one does not, so the wiring test's reader gives two "Canon" and
    // one "Nikon".
    std::vector<std::string> listed = {"/s/IMG_001.CR2", "/s/IMG_002.CR2", "/s/beach.jpg"};
    std::vector<std::string> words;
    bool metadata = false;
    bool suspended = false;

    bool searchBrowserActive() const override { return !suspended; }
    bool searchBrowserSuspended() const override { return suspended; }
    std::vector<std::string> searchListedPaths() const override { return listed; }
    // Keeps the last words and metadata flag reported, so a test can see how the search understood
    // the typed text.
    void searchWordsChanged(const std::vector<std::string>& w, bool m) override {
        words = w;
        metadata = m;
    }
    void searchResultsChanged() override {}
    void searchFieldShown(bool shown) override { KWShowSearchViews(field, close, shown); }
    void searchFocusField() override { field->focusAndSelectAll(); }
    void searchCloseTitleChanged(const std::string& title) override { close->setText(QString::fromStdString(title)); }
};

TEST(PhotoSearchWiring, theFieldDrivesTheSearchAndShowsItsProgress) {
    // The queues and the host are declared before the search built on them, so they are destroyed
    // after it.
    kw::PumpableExecutor mainQueue;
    kw::OperationQueue workQueue(1);
    WidgetHost host;
    KWPhotoSearch search(host, mainQueue, workQueue,
                         [](const std::string& path) { return path.find("IMG") != std::string::npos ? "Canon" : "Nikon"; });
    QObject::connect(host.field, &KWPhotoSearchField::edited, host.field,
                     [&](const QString& text) { search.textDidChange(text.toStdString()); });
    QObject::connect(host.field, &KWPhotoSearchField::cancelRequested, host.field, [&] { search.end(); });

    search.begin({}, std::nullopt);
    EXPECT_FALSE(host.field->isHidden());
    type(host.field, "@canon");
    // The leading @ switches to a metadata search and is not part of the word: "@canon" gives the
    // flag and the single word "canon".
    EXPECT_TRUE(host.metadata);
    EXPECT_EQ(host.words, std::vector<std::string>{"canon"});
    // Waits for one entry per listed path, three in all. Nothing else here runs the main queue, so
    // without pumping the entries would not arrive; the ASSERT stops the test before at() could
    // throw on a missing path.
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return search.metadata().size() == 3; }));
    EXPECT_EQ(search.metadata().at("/s/beach.jpg"), "Nikon");
    EXPECT_EQ(host.close->text(), QString::fromUtf8("Close (Esc)"));

    // Escape travels from the field's cancelRequested to search.end(), which comes back through
    // the host to hide and empty the field and to clear the words.
    press(host.field, Qt::Key_Escape);
    EXPECT_TRUE(host.field->isHidden());
    EXPECT_TRUE(host.field->text().isEmpty());
    EXPECT_TRUE(host.words.empty());
}

// ---- Filter menu -------------------------------------------------------------------------

TEST(MarksFilterMenuWidget, showsTheRowsAndCallsBackWithTheirTags) {
    QWidget parent;
    KWPhotoFilters filters;
    filters.starsFilter = 3;
    std::vector<int> changed;
    std::vector<int> cleared;
    QMenu* menu = KWBuildMarksFilterMenu(
        KWMarksFilterMenuRows(filters, false), &parent, [&](int tag) { changed.push_back(tag); },
        [&](int tag) { cleared.push_back(tag); }, nullptr);
    const QList<QAction*> actions = menu->actions();
    // The count includes separators, so the positions used below do too; index 3 is one.
    ASSERT_EQ(actions.size(), 19);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[7]->text(), QString::fromUtf8("3\u2605 and above"));
    // A stars filter of 3 checks the "3★ and above" row alone of these two; the next row stays
    // unchecked.
    EXPECT_TRUE(actions[7]->isChecked());
    EXPECT_FALSE(actions[8]->isChecked());
    EXPECT_EQ(actions[15]->text(), "Set Marks");
    EXPECT_FALSE(actions[15]->isEnabled()) << "no mark commands to offer";
    EXPECT_FALSE(actions[17]->isEnabled()) << "an empty folder has no marks to clear";

    // The callback receives a row's tag, not its position: rows 10 and 13 report 19 and 30.
    // Neither is a clearing row, so the second callback stays silent.
    actions[10]->trigger();  // Unrated
    actions[13]->trigger();  // Clear filters
    EXPECT_EQ(changed, (std::vector<int>{19, 30}));
    EXPECT_TRUE(cleared.empty());
    delete menu;
}

TEST(MarksFilterMenuWidget, carriesTheMarkCommandsAndClearsFolderMarks) {
    QWidget parent;
    auto* marks = new QMenu;
    marks->addAction("1 star");
    std::vector<int> cleared;
    QMenu* menu = KWBuildMarksFilterMenu(KWMarksFilterMenuRows({}, true), &parent, {},
                                         [&](int tag) { cleared.push_back(tag); }, marks);
    const QList<QAction*> actions = menu->actions();
    EXPECT_EQ(actions[15]->menu(), marks);
    EXPECT_TRUE(actions[15]->isEnabled());
    // Triggered in reverse order, so the expected {1, 0} shows that each row carries its own tag:
    // 1 for picks, 0 for stars.
    actions[18]->trigger();  // Clear all picks
    actions[17]->trigger();  // Clear all stars
    EXPECT_EQ(cleared, (std::vector<int>{1, 0}));
    delete menu;  // takes the submenu with it
}

TEST(MarksFilterMenuWidget, popsUpUnderTheButton) {
    QWidget window;
    window.resize(400, 300);
    KWButton* button = KWMakeFilterButton(&window);
    button->setGeometry(20, 30, 80, 26);
    window.show();
    QMenu* menu = KWBuildMarksFilterMenu(KWMarksFilterMenuRows({}, true), &window, {}, {}, nullptr);
    KWPopUpMarksFilterMenu(menu, button);
    EXPECT_TRUE(menu->isVisible());
    // The menu opens with no row highlighted, and the call returns while it is still open, which
    // lets these checks run.
    EXPECT_EQ(menu->activeAction(), nullptr);
    // The menu's corner meets the button's lower left corner: the button starts at (20, 30) and is
    // 26 high, so that is (20, 56) in the window, compared in global coordinates.
    EXPECT_EQ(menu->geometry().topLeft(), button->mapToGlobal(QPoint(0, button->height())));
    menu->close();
}

TEST(FilterButton, turnsBlueWhileAFilterIsActive) {
    QWidget window;
    KWButton* button = KWMakeFilterButton(&window);
    EXPECT_EQ(button->text(), "Filter");
    KWApplyFilterButtonState(button, true, "Filter active");
    EXPECT_EQ(button->bezel(), KWBezel::systemBlue);
    EXPECT_EQ(button->toolTip(), "Filter active");
    KWApplyFilterButtonState(button, false, "Filter photographs");
    EXPECT_EQ(button->bezel(), KWBezel::none);
}

// ---- Heading and destination labels ----------------------------------------------------------

TEST(HeadingLabel, shortensInTheMiddleAndReportsClicks) {
    QWidget window;
    auto* heading = new KWHeadingLabel(&window);
    EXPECT_EQ(heading->fullText(), "Photographs");
    EXPECT_EQ(heading->font().pixelSize(), 17);
    window.resize(600, 100);
    window.show();

    const QString text = QString::fromUtf8("A very long folder name from the wedding  \u00B7  1200 photos \u00B7 32 GB");
    heading->setFullText(text);
    // At its size hint the label has room for the whole text, so nothing is shortened; the 120
    // pixels set next force the ellipsis.
    heading->resize(heading->sizeHint());
    EXPECT_EQ(heading->shownText(), text);
    heading->resize(120, heading->height());
    const QString shown = heading->shownText();
    // The cut falls in the middle, so the start of the folder name and the size at the end both
    // stay readable, while fullText keeps the whole string.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith('A')) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("GB")) << shown.toStdString();
    EXPECT_EQ(heading->fullText(), text);

    int clicked = 0;
    QObject::connect(heading, &KWHeadingLabel::clicked, [&] { ++clicked; });
    const QPointF inside(5, 5);
    QMouseEvent down(QEvent::MouseButtonPress, inside, heading->mapToGlobal(inside), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(heading, &down);
    // On release the button is named as the cause but is no longer among those held, hence
    // NoButton. Press and release share a point inside the label, which makes one click.
    QMouseEvent up(QEvent::MouseButtonRelease, inside, heading->mapToGlobal(inside), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(heading, &up);
    EXPECT_EQ(clicked, 1);
}

TEST(DestinationLabel, showsTheLineAsTextAndTooltipShortenedAtTheTail) {
    QWidget window;
    auto* label = new KWDestinationLabel(&window);
    window.show();
    label->setLine("Copy to: /mnt/Selects/2024 \u00B7 V to change");
    EXPECT_EQ(label->toolTip(), QString::fromUtf8("Copy to: /mnt/Selects/2024 \u00B7 V to change"));
    label->resize(80, 20);
    // Unlike the heading, this label loses its end, so the start of the line survives at 80
    // pixels; the tooltip checked above holds the full line.
    EXPECT_TRUE(label->shownText().startsWith("Copy"));
    EXPECT_TRUE(label->shownText().endsWith(QChar(0x2026)));
    EXPECT_EQ(label->font().pixelSize(), 11);
}

TEST(HeadingApplication, setsTheTitleTheProxyAndTheButtons) {
    QWidget window;
    auto* heading = new KWHeadingLabel(&window);
    auto* open = new KWButton("Open Photo", &window);
    KWButton* filter = KWMakeFilterButton(&window);

    KWHeadingState state;
    state.currentFolder = "/photos/Shoot";
    state.listedCount = 0;
    state.readingFolder = true;
    KWApplyHeading(KWComposeHeading(state), heading, &window, open, filter);
    // While the folder is being read the heading says so instead of giving a count of 0. It shows
    // the last path component; the tooltip and window file path keep the whole path.
    EXPECT_EQ(heading->fullText(), QString::fromUtf8("Shoot  \u00B7  Reading folder\u2026"));
    EXPECT_EQ(heading->toolTip(), "/photos/Shoot");
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Velmor Select \u2014 Shoot"));
    EXPECT_EQ(window.windowFilePath(), "/photos/Shoot");
    EXPECT_FALSE(open->isEnabled());
    EXPECT_EQ(filter->bezel(), KWBezel::none);

    // A default state has no folder, so the title falls back to "Photographs" and the file path
    // set by the previous call is cleared.
    KWApplyHeading(KWComposeHeading({}), heading, &window, open, filter);
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Velmor Select \u2014 Photographs"));
    EXPECT_TRUE(window.windowFilePath().isEmpty());
}

}  // namespace
