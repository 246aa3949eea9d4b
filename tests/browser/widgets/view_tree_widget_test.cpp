/*
 * Checks that the browser's view tree creates its child widgets in a fixed stacking order and
 * places them where the layout calculation says. The fixture builds the tree in a bare content
 * widget with an empty scroll area as the grid. layoutAt applies a size, and expected recomputes a
 * view's frame from the tree's own layout input; fixed pixel values beside it catch errors that
 * both sides would share.
 */
#include "browser/KWBrowserViewTree.h"

#include "browser/KWBrowserHeadingLabels.h"
#include "platform/kit/KWGeometry.h"
#include "ui/KWControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace {

using V = KWBrowserView;

// Qt keeps child widgets in stacking order, lowest first, so this list doubles as the drawing
// order. Children that are not widgets are skipped.
std::vector<QWidget*> child_widgets(QWidget* parent) {
    std::vector<QWidget*> widgets;
    for (QObject* child : parent->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) widgets.push_back(widget);
    return widgets;
}

class ViewTree : public ::testing::Test {
protected:
    void SetUp() override {
        content = std::make_unique<QWidget>();
        content->resize(1200, 800);
        grid = new QScrollArea;
        tree = std::make_unique<KWBrowserViewTree>(content.get(), grid, 150, true);
    }

    void layoutAt(int width, int height) {
        content->resize(width, height);
        // The header arrangement depends on the width, so it is settled before the frames are
        // computed.
        tree->updateHeaderLayout(width);
        tree->layout();
    }

    QRect expected(V view) const {
        const KWBrowserFrames frames = KWLayoutBrowser(tree->layoutInput());
        // Layout frames measure upwards from the bottom edge and Qt measures downwards, so the
        // frame is flipped within the content's current height.
        return KWFlipRect(KWFrameOf(frames, view), content->height()).toRect();
    }

    // Declared before the tree, so it outlives it. The grid is a plain pointer because it becomes
    // a child of this widget, which deletes it.
    std::unique_ptr<QWidget> content;
    QScrollArea* grid = nullptr;
    std::unique_ptr<KWBrowserViewTree> tree;
};

TEST_F(ViewTree, addsThe34ViewsInTheirDrawingOrder) {
    const std::vector<QWidget*> children = child_widgets(content.get());
    ASSERT_EQ(children.size(), KWBrowserViewCount);
    for (std::size_t i = 0; i < KWBrowserViewCount; ++i)
        EXPECT_EQ(children[i], tree->view(KWBrowserView(i))) << KWBrowserViewName(KWBrowserView(i));
    EXPECT_EQ(tree->view(V::gridScroll), grid);
    EXPECT_EQ(tree->slider()->value(), 150);
    EXPECT_EQ(tree->slider()->minimum(), 40);
    EXPECT_EQ(tree->slider()->maximum(), 320);
    EXPECT_TRUE(tree->photoSearch()->isHidden());
    EXPECT_TRUE(tree->closeSearch()->isHidden());
}

TEST_F(ViewTree, switchesTheHeaderAt1440AndRenamesTheZoomLabel) {
    // The result says whether the arrangement changed, and the first call counts as a change. 1439
    // is the last compact width and 1440 the first wide one.
    EXPECT_TRUE(tree->updateHeaderLayout(1439));
    EXPECT_EQ(tree->arrangement(), KWHeaderArrangement::compact);
    EXPECT_EQ(tree->zoomLayoutLabel()->text(), "Zoom");
    EXPECT_FALSE(tree->updateHeaderLayout(1200)) << "already in force";
    EXPECT_TRUE(tree->updateHeaderLayout(1440));
    EXPECT_EQ(tree->arrangement(), KWHeaderArrangement::wide);
    EXPECT_EQ(tree->zoomLayoutLabel()->text(), "Photo zoom");
}

TEST_F(ViewTree, placesEveryViewAsTheArrangementSaysOnResize) {
    layoutAt(1200, 800);
    EXPECT_EQ(grid->geometry(), expected(V::gridScroll));
    EXPECT_EQ(tree->openButton()->geometry(), expected(V::openPhoto));
    // QRect::bottom() is the last row inside the rectangle, so a button 8 pixels above the lower
    // edge ends at 791.
    EXPECT_EQ(tree->openButton()->geometry().bottom(), 800 - 8 - 1);
    EXPECT_EQ(tree->slider()->width(), 180);

    layoutAt(900, 700);
    EXPECT_EQ(tree->slider()->width(), 134);
    EXPECT_EQ(grid->geometry(), expected(V::gridScroll));
    EXPECT_EQ(grid->geometry().right() + 1, 900 - 16);
    // The sidebar's 265 pixels with 12 on either side put the grid at 289; it ends 16 short of the
    // right edge, at 884.
    EXPECT_EQ(grid->geometry().left(), 12 + 265 + 12);
}

TEST_F(ViewTree, theFullScreenInsetMovesTheHeaderDown) {
    layoutAt(1500, 900);
    const QRect before = tree->view(V::fillSquare)->geometry();
    tree->setHeaderInset(30);
    tree->layout();
    EXPECT_EQ(tree->view(V::fillSquare)->geometry().top(), before.top() + 30);
}

TEST_F(ViewTree, aReplacedViewKeepsItsPlaceInTheDrawingOrder) {
    auto* divider = new QWidget;
    tree->replaceView(V::divider, divider);
    // Carries out deferred deletions, so a replaced view still waiting for its own is not counted
    // among the children.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::vector<QWidget*> children = child_widgets(content.get());
    ASSERT_EQ(children.size(), KWBrowserViewCount);
    EXPECT_EQ(tree->view(V::divider), divider);
    layoutAt(1200, 800);
    EXPECT_EQ(divider->geometry(), expected(V::divider));
    EXPECT_EQ(divider->width(), 12);
    // Stacking: the divider still draws above the shortcuts button and below the sort caption.
    const auto position = [&](QWidget* w) { return std::find(children.begin(), children.end(), w) - children.begin(); };
    EXPECT_LT(position(tree->view(V::shortcuts)), position(divider));
    EXPECT_LT(position(divider), position(tree->view(V::sortCaption)));
}

TEST_F(ViewTree, typedAccessorsFollowTheReplacementOrAnswerNull) {
    auto* field = new QLineEdit;
    tree->replaceView(V::searchField, field);
    EXPECT_EQ(tree->photoSearch(), field);
    // A plain QWidget is no push button, so the typed accessor gives null instead of a wrongly
    // cast pointer.
    tree->replaceView(V::closeSearch, new QWidget);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tree->closeSearch(), nullptr);
}

TEST_F(ViewTree, aLongerHeadingIsLaidOutAgainAtItsNaturalWidth) {
    content->show();
    layoutAt(1200, 800);
    const int before = tree->heading()->width();
    tree->heading()->setFullText(QString::fromUtf8("shoot  \u00B7  41 photos \u00B7 123.4 MB"));
    // No layout call is made here: the longer text alone has to bring about the new layout once
    // events are processed.
    QCoreApplication::processEvents();
    EXPECT_GT(tree->heading()->width(), before);
    EXPECT_EQ(tree->heading()->geometry(), expected(V::heading));
    EXPECT_GE(tree->heading()->width(), tree->heading()->sizeHint().width());
}

TEST_F(ViewTree, theSidebarWidthMovesTheGrid) {
    EXPECT_TRUE(tree->setSidebarWidth(300));
    // Setting the width already in force reports no change. The grid's left edge then becomes 324
    // instead of 289.
    EXPECT_FALSE(tree->setSidebarWidth(300));
    layoutAt(1200, 800);
    EXPECT_EQ(grid->geometry().left(), 12 + 300 + 12);
}

}  // namespace
