/*
 * Checks two ways of moving between folders: the cards that cover the thumbnail grid with a
 * folder's subfolders, and the menu of ancestors behind the folder heading. Card geometry and
 * titles are tested as plain functions, the rest on real widgets. Both widgets report the chosen
 * path through a callback, which the tests collect in a vector.
 */
#include "browser/sidebar/KWAncestorMenu.h"
#include "browser/sidebar/KWSubfolderCardsView.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace sidebar_test;

namespace {

// Card n starts at 92 * n + 4, so card 2 has its top at 188; each is 84 high with 8 left between
// neighbours. The width is the document's less 8 on both sides: 600 - 16 = 584. The document is 18
// narrower than the given width, 618 giving 600, but never under 100, as the width of 50 shows.
TEST(SubfolderCardGeometry, stacksCardsEvery92PointsInsideTheDocument) {
    EXPECT_EQ(KWSubfolderCardFrame(0, 600), QRect(8, 4, 584, 84));
    EXPECT_EQ(KWSubfolderCardFrame(2, 600), QRect(8, 188, 584, 84));
    EXPECT_EQ(KWSubfolderCardsDocumentSize(3, 618), QSize(600, 276));
    EXPECT_EQ(KWSubfolderCardsDocumentSize(1, 50), QSize(100, 92));
}

TEST(SubfolderCardTitles, showTheCountWhenItIsKnown) {
    KWSubfolderCard card{"/shoots/Day 1", nullptr, 12};
    EXPECT_EQ(KWSubfolderCardTitle(card), QString::fromUtf8("Day 1  \u00b7  12 files"));
    // An unknown count is an empty optional, not zero, and leaves the title as the bare folder
    // name.
    card.count.reset();
    EXPECT_EQ(KWSubfolderCardTitle(card), "Day 1");
}

TEST(SubfolderCardsView, coversTheGridFollowsItAndOpensTheChosenSubfolder) {
    QWidget content;
    content.resize(900, 700);
    QScrollArea grid(&content);
    grid.setGeometry(290, 80, 600, 500);
    content.show();
    auto cover = std::make_shared<const QImage>(60, 40, QImage::Format_RGB32);
    const std::vector<KWSubfolderCard> cards{{"/shoots/Day 1", cover, 3}, {"/shoots/Day 2", nullptr, std::nullopt}};
    std::vector<std::string> opened;

    KWSubfolderCardsView* view =
        KWSubfolderCardsView::install(&grid, cards, [&](const std::string& path) { opened.push_back(path); });
    ASSERT_NE(view, nullptr);
    // The view is a sibling of the grid, not its child, so both geometries are in the same
    // coordinates and can be compared directly.
    EXPECT_EQ(view->parentWidget(), &content);
    EXPECT_EQ(view->geometry(), grid.geometry());
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    ASSERT_EQ(view->buttons().size(), 2u);
    EXPECT_EQ(view->buttons()[0]->text(), QString::fromUtf8("Day 1  \u00b7  3 files"));
    EXPECT_EQ(view->buttons()[1]->text(), "Day 2");
    EXPECT_EQ(view->buttons()[1]->toolTip(), "/shoots/Day 2");
    EXPECT_FALSE(view->buttons()[1]->icon().isNull());  // the folder symbol
    // The second card has index 1: 92 + 4 = 96.
    EXPECT_EQ(view->buttons()[1]->geometry().top(), 96);
    EXPECT_EQ(view->buttons()[0]->geometry().height(), 84);

    // Only the grid is moved. The view has to follow before setGeometry returns, since no event
    // loop runs before the check.
    grid.setGeometry(290, 80, 500, 400);
    EXPECT_EQ(view->geometry(), grid.geometry());
    view->buttons()[1]->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"/shoots/Day 2"}));
    delete view;  // the next folder read removes the cards
}

TEST(AncestorMenu, aClickOnTheHeadingListsTheFolderAndItsAncestorsAndOpensOne) {
    QWidget window;
    QLabel heading("Day 1", &window);
    heading.setGeometry(10, 10, 200, 22);
    window.show();
    std::vector<std::string> opened;
    auto* menu = new KWAncestorMenu(&heading, [] { return std::string("/shoots/2024/Day 1"); },
                                    [&](const std::string& path) { opened.push_back(path); });

    // The point is in the heading's own coordinates. The menu must open without blocking, or the
    // next line would not be reached while it is shown.
    QTest::mouseClick(&heading, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QMenu* shown = menu->shownMenu();
    ASSERT_NE(shown, nullptr);
    const QList<QAction*> actions = shown->actions();
    // The folder itself comes first, then each parent up to the root: three levels and "/" make
    // four entries.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "/shoots/2024/Day 1");
    EXPECT_EQ(actions[1]->text(), "/shoots/2024");
    EXPECT_EQ(actions[2]->text(), "/shoots");
    EXPECT_EQ(actions[3]->text(), "/");
    actions[2]->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"/shoots"}));
    shown->close();
    // The menu is let go through the event loop after closing, so shownMenu() may need a moment to
    // become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->shownMenu() == nullptr; }, 5000));
}

}  // namespace
