// "Gallery Storage…" from the menu: the window lists the drafts of the storage root with
// their prepared sizes, and "Remove Local Files…" behind its question removes one gallery's
// prepared files, which then lists with zero bytes at the end.

#include "app/KWGalleryCommands.h"
#include "app/KWMenuBar.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/prep/widgets/KWGalleryStoragePanel.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWWebEngineGL.h"
#include "tests/app/wiring/controller_fixture.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace wiring {
namespace {

namespace fs = std::filesystem;
// Longest wait for a condition, in milliseconds.
constexpr int kWait = 10000;

class GalleryStorageWiringTest : public ControllerWiringTest {
protected:
    // The variables and folders are set up before the commands are connected, so the gallery code
    // finds the test's root from the start. The photos lie beside that root, not in it, which
    // keeps the source files apart from the draft folders.
    void connect(KWController& controller) override {
        ::setenv(KWGalleryLocalURLVariable, "http://127.0.0.1:9877", 1);
        ::setenv("QUILLMAR_GALLERY_WORK_ROOT", (temp_.path() + "/root").c_str(), 1);
        fs::create_directories(temp_.path() + "/root");
        fs::create_directories(temp_.path() + "/photos");
        KWConnectGalleryCommands(controller.services());
    }

    void TearDown() override {
        // The panel is shared across the process and may not exist if a test never opened it, so
        // it is only hidden when there is one.
        if (auto* panel = KWGalleryStoragePanel::shared()) panel->hide();
        ControllerWiringTest::TearDown();
        ::unsetenv(KWGalleryLocalURLVariable);
        ::unsetenv("QUILLMAR_GALLERY_WORK_ROOT");
    }

    // A saved draft with `bytes` of prepared files, last used `daysAgo` days ago.
    std::string makeDraft(const std::string& title, std::uint64_t bytes, int daysAgo) {
        KWGalleryDraft draft;
        draft.setTitle(title);
        const std::string photo = temp_.path() + "/photos/" + title + ".jpg";
        std::ofstream(photo) << "photo";
        // The five bytes are no real JPEG; an empty answer here means that no path was turned
        // down.
        EXPECT_TRUE(draft.addPaths({photo}).empty());
        draft.setDirectory(temp_.path() + "/root/" + draft.identifier());
        // Has to come before the preview is written, because an ofstream creates a file but not
        // the folders above it.
        EXPECT_TRUE(KWGalleryMakeDraftFolder(draft.directory()));
        EXPECT_TRUE(draft.save());
        if (bytes > 0) {
            const std::string preview = draft.directory() + "/previews/" + draft.assets()[0]["id"].get<std::string>() + ".webp";
            std::ofstream(preview) << "";
            // Growing an empty file gives it the wanted size without writing the data: 3'000'000
            // bytes list as "3 MB".
            fs::resize_file(preview, bytes);
        }
        // Whole days are counted back as hours, so 3 days is 72 hours before now.
        const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(24 * daysAgo));
        const timespec times[2] = {{when, 0}, {when, 0}};
        // Sets both the access and the modification time. It comes last, since saving the draft
        // again would replace the time that decides its place in the list.
        EXPECT_EQ(::utimensat(AT_FDCWD, (draft.directory() + "/draft.json").c_str(), times, 0), 0);
        return draft.directory();
    }

    KWGalleryStoragePanel* openFromMenu() {
        controller_->menuBar()->validate();
        QAction* item = controller_->menuBar()->actionFor(KWMenuAction::showGalleryStorage);
        EXPECT_NE(item, nullptr);
        // An ASSERT cannot be used in a function that returns a value, so a missing item is
        // recorded as a failure and then returned as null for the caller to assert on.
        if (item == nullptr) return nullptr;
        EXPECT_TRUE(item->isEnabled());
        // The panel may be left from an earlier opening with a finished listing. Waiting for the
        // count to pass this number makes sure the rows come from the present opening; with no
        // panel yet the count starts at 0.
        const int before = KWGalleryStoragePanel::shared() ? KWGalleryStoragePanel::shared()->listings() : 0;
        item->trigger();
        KWGalleryStoragePanel* panel = KWGalleryStoragePanel::shared();
        EXPECT_NE(panel, nullptr);
        if (panel != nullptr) EXPECT_TRUE(QTest::qWaitFor([&] { return panel->listings() > before; }, kWait));
        return panel;
    }

    // Clicks by exact button text. A title that is not found clicks nothing, which shows only when
    // the caller's next check fails.
    static void pressButton(QWidget* sheet, const QString& title) {
        for (auto* button : sheet->findChildren<KWButton*>())
            if (button->text() == title) QTest::mouseClick(button, Qt::LeftButton);
    }
};

TEST_F(GalleryStorageWiringTest, removesOneGallerysPreparedFilesFromTheMenuWindow) {
    const std::string wedding = makeDraft("Wedding", 3'000'000, 3);
    makeDraft("Portraits", 0, 2);

    KWGalleryStoragePanel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), "Gallery Storage");
    EXPECT_EQ(panel->summary()->text().toStdString(),
              "3 MB in prepared gallery files. Unpublished work is kept. Old published copies may be cleaned after 30 "
              "days when this cache exceeds 10 GB.");
    QTableWidget* table = panel->table();
    ASSERT_EQ(table->rowCount(), 2);
    // Least recently used first: Wedding was last used 3 days ago and Portraits 2, so Wedding has
    // row 0.
    EXPECT_EQ(table->item(0, 0)->text(), "Wedding");
    EXPECT_EQ(table->item(0, 1)->text(), "Not published");
    EXPECT_EQ(table->item(0, 2)->text(), "3 MB");
    EXPECT_EQ(table->item(1, 2)->text(), "Zero KB");

    // Nothing to remove for a draft without prepared files.
    table->selectRow(1);
    EXPECT_FALSE(panel->removeButton()->isEnabled());
    table->selectRow(0);
    ASSERT_TRUE(panel->removeButton()->isEnabled());
    QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
    KWSheetPanel* question = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (question = qobject_cast<KWSheetPanel*>(KWAttachedSheet(panel))) != nullptr; }, kWait));
    // Read before the button is pressed, so that a listing finished quickly is still counted as a
    // new one.
    const int listed = panel->listings();
    pressButton(question, "Remove Local Files");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->listings() > listed; }, kWait));

    EXPECT_TRUE(KWGalleryStorage::preparedFiles(wedding).empty());
    // Only the prepared files go; the draft itself stays and can still be listed.
    EXPECT_TRUE(fs::exists(wedding + "/draft.json"));
    ASSERT_EQ(table->rowCount(), 2);
    // Just saved, so now the most recently used.
    EXPECT_EQ(table->item(1, 0)->text(), "Wedding");
    EXPECT_EQ(table->item(1, 2)->text(), "Zero KB");
    EXPECT_FALSE(panel->removeButton()->isEnabled());
}

TEST_F(GalleryStorageWiringTest, theGalleryOpenInTheWizardIsNotRemovedAndSaysWhy) {
    const std::string open = makeDraft("Open", 5000, 1);
    // Names this draft as the one in use, which makes the removal refuse it. The path is captured
    // by value, so the provider does not depend on the local variable.
    KWGalleryStorage::setActiveDirectoryProvider([open] { return open; });
    KWGalleryStoragePanel* panel = openFromMenu();
    ASSERT_NE(panel, nullptr);
    panel->table()->selectRow(0);
    QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
    KWSheetPanel* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = qobject_cast<KWSheetPanel*>(KWAttachedSheet(panel))) != nullptr; },
                                kWait));
    pressButton(sheet, "Remove Local Files");
    KWSheetPanel* failure = nullptr;
    QStringList texts;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The question may still be attached on the first polls, so the sheet is looked up
            // afresh and its texts collected anew until the failure's title is among them. Both
            // variables live outside the lambda because the checks below use the last result.
            failure = qobject_cast<KWSheetPanel*>(KWAttachedSheet(panel));
            texts.clear();
            if (failure != nullptr)
                for (auto* label : failure->findChildren<QLabel*>()) texts << label->text();
            return texts.contains("Files were not fully removed");
        },
        kWait));
    EXPECT_TRUE(texts.contains(KWGalleryStorageCloseFirstMessage));
    pressButton(failure, "OK");
    // The provider is static, so it would otherwise stay in force for the tests that follow.
    KWGalleryStorage::setActiveDirectoryProvider({});
    // The single preview written by makeDraft is still there.
    EXPECT_EQ(KWGalleryStorage::preparedFiles(open).size(), 1u);
}

// Opening photos brings the main window and any gallery window forward; asking whether the
// web panel shows must not start the web engine, which a launch would otherwise pay for (and
// which refuses to run as root without its sandbox switch).
TEST_F(GalleryStorageWiringTest, openingPhotosLeavesTheWebEngineUnstarted) {
    std::ofstream(temp_.path() + "/photos/one.jpg") << "photo";
    controller_->openURLs({QUrl::fromLocalFile(QString::fromStdString(temp_.path() + "/photos/one.jpg"))});
    // Asked before shared() is used further down, because that call makes the panel and would
    // spoil the check.
    EXPECT_FALSE(KWGalleryWebPanel::made());
    EXPECT_EQ(KWGalleryWebPanel::activeWindow(), nullptr);
    // Nor its OpenGL share context, which loads the whole OpenGL driver: it is made with the
    // panel's first page.
    EXPECT_TRUE(KWWebEngineGLStatus().deferred);
    EXPECT_FALSE(KWWebEngineGLStatus().asked);
    // The counterpart of the checks above: asking for the window is what ends the deferral, so it
    // has to come last.
    ASSERT_NE(KWGalleryWebPanel::shared().window(), nullptr);
    EXPECT_TRUE(KWWebEngineGLStatus().asked);
}

}  // namespace
}  // namespace wiring
