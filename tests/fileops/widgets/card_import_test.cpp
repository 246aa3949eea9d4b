// The card import over a host of the test's own: the two folder choosers, the mode alert,
// the progress sheet and the report, without the application.

#include "fileops/widgets/KWCardImport.h"
#include "platform/kit/KWSheets.h"
#include "tests/support/temp_folder.h"
#include "ui/KWControls.h"

#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Milliseconds. It is an upper limit: qWaitFor returns as soon as its condition holds, so the ten
// seconds are spent only when something has failed to appear.
constexpr int kWait = 10'000;

class Host final : public KWCardImportHost {
public:
    Host() {
        window.resize(1200, 800);
        window.show();
    }
    // The getter is const but has to hand out a mutable widget, and the window is held by value,
    // hence the cast.
    QWidget* cardImportWindow() const override { return const_cast<QWidget*>(&window); }
    // Keeps the calls in order, so that a test can compare the whole on/off sequence and not just
    // the last state.
    void setCardImportChoosing(bool choosing) override { choosingStates.push_back(choosing); }
    void openCardImportFolder(const QString& folder) override { opened.push_back(folder.toStdString()); }

    QWidget window;
    std::vector<bool> choosingStates;
    std::vector<std::string> opened;
};

class CardImportTest : public testing::Test {
protected:
    void TearDown() override {
        // A failed assertion can leave a test with a sheet still up. TearDown runs before the
        // fixture's members are destroyed, so the sheet ends while the host and the import still
        // exist.
        if (QDialog* sheet = KWAttachedSheet(&host_.window)) KWEndSheet(sheet, KWModalResponse::cancel);
        QTest::qWait(50);
    }

    // Accepts an object name or a window title, since the choosers and the report are looked up by
    // object name and the mode alert by its title. Polling runs the event loop, which lets the
    // next sheet open meanwhile.
    QDialog* waitForSheet(const QString& name) {
        QDialog* sheet = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                sheet = KWAttachedSheet(&host_.window);
                return sheet != nullptr && (sheet->objectName() == name || sheet->windowTitle() == name);
            },
            kWait);
        return sheet;
    }

    void chooseFolder(const QString& name, const std::string& folder) {
        auto* chooser = qobject_cast<QFileDialog*>(waitForSheet(name));
        // The fatal assertion needs a function returning void, and it leaves this helper alone:
        // the calling test carries on to its next step.
        ASSERT_NE(chooser, nullptr) << name.toStdString();
        chooser->setDirectory(QString::fromStdString(folder));
        // QFileDialog declares accept() protected. Called through the base class it is public, and
        // being virtual it still runs the file dialog's version.
        static_cast<QDialog*>(chooser)->accept();
    }

    static KWButton* button(QWidget* sheet, const QString& title) {
        for (auto* found : sheet->findChildren<KWButton*>())
            if (found->text() == title) return found;
        return nullptr;
    }

    // Relies on the order of the labels directly under the sheet: the second one carries the
    // informative text. With fewer than two the result is an empty string, which then fails the
    // comparison.
    static QString informative(QWidget* sheet) {
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        return labels.size() >= 2 ? labels[1]->text() : QString();
    }

    // A card with `shots` shots of a JPEG-named file and its XMP sidecar.
    std::string makeCard(int shots) {
        const std::string dcim = temp_.path() + "/card/DCIM/100TEST";
        fs::create_directories(dcim);
        for (int i = 1; i <= shots; ++i) {
            const std::string stem = dcim + "/IMG_000" + std::to_string(i);
            // Sizes and contents differ per shot: the first is 1001 bytes of 'b', the second 1002
            // bytes of 'c'.
            std::ofstream(stem + ".CR2", std::ios::binary) << std::string(1000 + i, char('a' + i));
            std::ofstream(stem + ".xmp", std::ios::binary) << "<x:xmpmeta/>";
        }
        return temp_.path() + "/card";
    }

    // Through both choosers up to the mode alert.
    QDialog* upToMode(const std::string& card, const std::string& session) {
        // The order is fixed: the card is asked for first, then the session, and the alert follows
        // the second answer.
        import_.begin();
        chooseFolder(QStringLiteral("KWCardChooser"), card);
        chooseFolder(QStringLiteral("KWSessionChooser"), session);
        return waitForSheet(QStringLiteral("Import cards"));
    }

    kw_test::TempFolder temp_;
    Host host_;
    // Built from host_, so it must be declared after it; it is then also destroyed before the host
    // and the folder.
    KWCardImport import_{host_};
};

TEST_F(CardImportTest, importsIntoTheSessionsOriginalsAndOpensThemFromTheReport) {
    const std::string card = makeCard(2);
    const std::string session = temp_.path() + "/session";
    fs::create_directory(session);
    QDialog* mode = upToMode(card, session);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(informative(mode).toStdString(),
              "Copy photos and XMP/ACR from 1 folder into " + session + "/Originals. Existing files stay in place.");
    // Each chooser marked the application as choosing while it was up, and not after.
    EXPECT_EQ(host_.choosingStates, (std::vector<bool>{true, false, true, false}));
    QTest::mouseClick(button(mode, QStringLiteral("Keep names")), Qt::LeftButton);

    QDialog* report = waitForSheet(QStringLiteral("KWCardReport"));
    ASSERT_NE(report, nullptr);
    const std::string text = informative(report).toStdString();
    // rfind with position 0 tests for a prefix, leaving the rest of the report open. Two shots of
    // two files each make the 4 copied.
    EXPECT_EQ(text.rfind(card + "\n4 copied", 0), 0u) << text;
    EXPECT_TRUE(fs::exists(session + "/Originals/IMG_0001.CR2"));
    EXPECT_TRUE(fs::exists(session + "/Originals/IMG_0002.xmp"));
    QTest::mouseClick(button(report, QStringLiteral("Open Originals")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host_.opened.empty(); }, kWait));
    EXPECT_EQ(host_.opened, std::vector<std::string>{session + "/Originals"});
}

TEST_F(CardImportTest, cancellingTheModeAlertCopiesNothing) {
    const std::string card = makeCard(1);
    const std::string session = temp_.path() + "/session";
    fs::create_directory(session);
    QDialog* mode = upToMode(card, session);
    ASSERT_NE(mode, nullptr);
    QTest::mouseClick(button(mode, QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return KWAttachedSheet(&host_.window) == nullptr; }, kWait));
    // A free window could also be the gap between two sheets, so a further 100 ms gives a late one
    // time to appear before the second check.
    QTest::qWait(100);
    EXPECT_EQ(KWAttachedSheet(&host_.window), nullptr);
    EXPECT_FALSE(fs::exists(session + "/Originals"));
    EXPECT_TRUE(host_.opened.empty());
}

TEST_F(CardImportTest, beginsNothingWhileAnotherSheetIsUp) {
    auto* other = new QDialog(&host_.window);
    ASSERT_TRUE(KWBeginSheet(&host_.window, other, nullptr));
    import_.begin();
    // The sheet already up stays the attached one, and the empty list of states shows that no
    // chooser was announced either.
    EXPECT_EQ(KWAttachedSheet(&host_.window), other);
    EXPECT_TRUE(host_.choosingStates.empty());
}

}  // namespace
