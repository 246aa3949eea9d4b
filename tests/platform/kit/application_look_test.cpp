// The application's one look: every window dark, standard dialogs included, and windows
// kept inside the screen as they open.

#include "platform/kit/KWApplicationLook.h"
#include "platform/kit/KWPalette.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class ApplicationLook : public ::testing::Test {
protected:
    void SetUp() override {
        // The palette belongs to the whole application, so the copy has to be taken before the
        // look replaces it.
        palette_ = QApplication::palette();
        KWUseApplicationLook();
    }
    // Other tests of this binary expect the default palette.
    void TearDown() override { QApplication::setPalette(palette_); }

    // Lightness runs from 0 to 255, so this splits the range in the middle.
    static bool dark(const QWidget& widget) { return widget.palette().color(QPalette::Window).lightness() < 128; }

    QPalette palette_;
};

TEST_F(ApplicationLook, standardDialogsOpenedAnywhereAreDark) {
    QWidget owner;  // no appearance of its own: the dialogs must not depend on it
    QFileDialog files(&owner);
    // Qt then builds the dialog from its own widgets, which follow the application palette.
    files.setOption(QFileDialog::DontUseNativeDialog);
    QMessageBox box(&owner);
    QDialog plain(&owner);
    // The list type is spelled out because the three pointers have different types and none could
    // be deduced.
    for (QWidget* window : std::initializer_list<QWidget*>{&files, &box, &plain}) {
        EXPECT_TRUE(dark(*window)) << window->metaObject()->className();
        EXPECT_EQ(KWAppearanceOf(window), KWAppearance::dark) << window->metaObject()->className();
    }
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
}

TEST_F(ApplicationLook, aFileDialogOpensRoomyWithWholeNamesInsideTheScreen) {
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    // Starts below 900 by 560, so the fit has to enlarge it.
    files.resize(400, 300);
    files.show();
    KWFitOpeningWindow(&files);
    const QRect available = files.screen()->availableGeometry();
    const QSize frame = files.frameGeometry().size() - files.size();
    // A small screen lowers the bound: 800 available with a 10 wide frame asks for only 790.
    EXPECT_GE(files.width(), std::min(900, available.width() - frame.width()));
    // At least 40 is set aside for the title bar even if the platform reports no frame.
    EXPECT_GE(files.height(), std::min(560, available.height() - std::max(frame.height(), 40)));
    EXPECT_TRUE(available.contains(files.frameGeometry()));
    // Column 0 holds the file names, and stretching gives it the width the others leave.
    for (QTreeView* details : files.findChildren<QTreeView*>())
        EXPECT_EQ(details->header()->sectionResizeMode(0), QHeaderView::Stretch);
}

TEST_F(ApplicationLook, aWindowTallerThanTheScreenIsShrunkAndMovedInside) {
    QDialog tall;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    tall.resize(300, available.height() + 300);
    // With the extra height of 300, the bottom edge starts 500 below the available area, so
    // shrinking alone would not bring the window inside.
    tall.move(available.topLeft() + QPoint(10, 200));
    tall.show();
    KWFitOpeningWindow(&tall);
    EXPECT_LE(tall.height(), available.height());
    EXPECT_TRUE(available.contains(tall.frameGeometry()));
}

}  // namespace
