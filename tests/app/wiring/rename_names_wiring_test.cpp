// Renaming through the real controller, browser and rename sheet a shoot that holds a photo
// whose file name is not UTF-8 (and so cannot be journalled): the other photos get their new
// names, that one keeps its own with its sidecar, and the notice says so.

#include "app/KWController.h"
#include "browser_wiring_fixture.h"
#include "browser/KWBrowserViewTree.h"
#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWRenameStore.h"
#include "rename/panel/KWRenameController.h"
#include "rename/panel/KWRenamePanel.h"
#include "tests/support/thumbnail_browser_access.h"
#include "ui/KWControls.h"

#include <exiv2/exiv2.hpp>

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Milliseconds, as an upper limit: QTest::qWaitFor returns as soon as its condition holds, so only
// a failing wait takes the full 30 seconds.
constexpr int kWait = 30'000;

// Encodes a JPEG in memory, lets Exiv2 add the camera and capture time there, then writes the
// result out. A failed ASSERT leaves only this helper, so the calling test carries on without the
// photo.
void write_photo(const std::string& path, int hue, const std::string& taken) {
    QImage image(QSize(96, 64), QImage::Format_RGB32);
    image.fill(QColor::fromHsv(hue % 360, 180, 200));
    // QImage::save takes a QString, which cannot carry a name that is not UTF-8: write the
    // bytes through a stream instead.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    auto file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), bytes.size());
    ASSERT_TRUE(file.get() != nullptr);
    file->readMetadata();
    file->exifData()["Exif.Image.Make"] = "Canon";
    file->exifData()["Exif.Image.Model"] = "Canon EOS R6";
    file->exifData()["Exif.Photo.DateTimeOriginal"] = taken;
    file->writeMetadata();
    Exiv2::BasicIo& io = file->io();
    // Reading starts at the current position, so go back to the beginning to get the whole file.
    // The tagged image is in Exiv2's own buffer, not in `bytes`.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf data = io.read(static_cast<long>(io.size()));
    // The temporary stream closes at the end of this statement, so the photo is complete on disk
    // on return.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.pData_), data.size_);
}

// The visible names in `folder` (the folder cache's files left out).
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().front() != '.') names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets callers compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class RenameNamesWiringTest : public wiring::BrowserWiringTest {
protected:
    void SetUp() override {
        BrowserWiringTest::SetUp();
        defaults_->setString("photoSortOrder", "name");
    }
};

TEST_F(RenameNamesWiringTest, aPhotoWhoseNameIsNotUtf8KeepsItsNameAndTheOthersAreRenamed) {
    const std::string shoot = root_ + "/Wedding";
    fs::create_directories(shoot);
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The photo and its sidecar share this
    // stem.
    const std::string broken = "IMG_\xff\xfe";
    write_photo(shoot + "/IMG_0001.jpg", 10, "2024:06:01 14:00:01");
    write_photo(shoot + "/" + broken + ".jpg", 80, "2024:06:01 14:00:02");
    std::ofstream(shoot + "/" + broken + ".xmp") << "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    write_photo(shoot + "/IMG_0003.jpg", 150, "2024:06:01 14:00:03");

    launch(shoot, true, [](KWController& controller) { controller.renaming().connect(); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& attached = controller_->attachedThumbnailBrowser();
            if (!attached || !attached->active() || attached->readingFolder() || kw_test::access(attached).sorting() ||
                attached->paths().size() != 3)
                return false;
            // One poll selects the three photos and a later one confirms it, so the wait ends only
            // with a listing at rest and everything selected.
            if (attached->selectedFilePaths().size() == 3) return true;
            attached->selectAll();
            return false;
        },
        kWait));
    auto* renameButton = qobject_cast<QAbstractButton*>(browser().viewTree()->view(KWBrowserView::rename));
    ASSERT_NE(renameButton, nullptr);
    QTest::mouseClick(renameButton, Qt::LeftButton);
    ASSERT_NE(kw_test::access(browser()).renamePanel(), nullptr);
    KWRenamePanel* panel = kw_test::access(browser()).renamePanel().get();
    const auto settled = [&] { return !panel->loading() && !panel->planning() && panel->plan(); };
    ASSERT_TRUE(QTest::qWaitFor(settled, kWait));
    // With the old text selected, the typed prefix replaces it instead of being added to it.
    panel->prefix()->selectAll();
    QTest::keyClicks(panel->prefix(), "Wedding_");
    // `settled` alone could still be true of the plan made before the typing, so the prefix in the
    // settings is checked too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && panel->settings().prefix == "Wedding_"; }, kWait));
    ASSERT_TRUE(panel->renameButton()->isEnabled()) << panel->status()->text().toStdString();

    QTest::mouseClick(panel->renameButton(), Qt::LeftButton);
    // The status text is read only when the wait fails, that is, while the browser still holds a
    // panel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return kw_test::access(browser()).renamePanel() == nullptr; }, kWait))
        << panel->status()->text().toStdString();
    // The kept photo still uses up its number: it is second by capture time (14:00:02), so the
    // others become 0001 and 0003 and 0002 stays unused.
    EXPECT_EQ(names_in(shoot), (std::vector<std::string>{broken + ".jpg", broken + ".xmp", "Wedding_0001.jpg",
                                                          "Wedding_0003.jpg"}));
    // The two files counted are the photo and its sidecar.
    EXPECT_EQ(controller_->notice().toStdString(),
              "Photographs renamed. 2 files kept their names: they are not valid UTF-8; rename them in the file manager.");
    // The grid lists the photo under the name it kept beside the renamed ones.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Sorts a copy, so the check is on which photos are listed, not on the grid's order.
            std::vector<std::string> paths = browser().paths();
            std::sort(paths.begin(), paths.end());
            return paths == std::vector<std::string>{shoot + "/" + broken + ".jpg", shoot + "/Wedding_0001.jpg",
                                                     shoot + "/Wedding_0003.jpg"};
        },
        kWait));
}

}  // namespace
