#include "browser/sidebar/KWAncestorMenu.h"
#include "browser/sidebar/KWSubfolderCards.h"

#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"

#include "tests/browser/sidebar/sidebar_test_support.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <mutex>

using namespace sidebar_test;

namespace {

/// Counts cover decodes; a file whose name holds "broken" does not decode.
class CountingDecoder {
public:
    KWCoverDecoder decoder() {
        return [this](const std::string& path) -> KWThumbnailImage {
            std::lock_guard lock(mutex_);
            decoded_.push_back(path);
            if (path.find("broken") != std::string::npos) return nullptr;
            return std::make_shared<const QImage>(4, 3, QImage::Format_RGB32);
        };
    }
    std::vector<std::string> decoded() const {
        std::lock_guard lock(mutex_);
        return decoded_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> decoded_;
};

TEST(CardPhotoNames, areRawFilesAndTheListedImageTypes) {
    for (const char* name : {"a.jpg", "B.JPEG", "c.png", "d.TIF", "e.tiff", "f.heic", "g.webp", "h.CR2", "i.nef"}) {
        EXPECT_TRUE(KWIsCardPhotoName(name)) << name;
    }
    for (const char* name : {"a.txt", "b.gif", "c", "jpg", "d.xmp"}) EXPECT_FALSE(KWIsCardPhotoName(name)) << name;
}

/// A shoot folder with 49 subfolders (one of them holding 300 photos), a symbolic link to
/// a subfolder, a package, a hidden folder and a file.
class ShootFolder : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 1; i <= 49; ++i) {
            const std::string sub = folder / ("Shoot " + std::to_string(i));
            make_folder(sub);
            if (i == 3) {  // only a hidden photo and a folder: no photo counted
                write_file(sub + "/.hidden.jpg");
                make_folder(sub + "/inner");
            } else if (i == 4) {  // a link to a photo is not a regular file
                write_file(folder / "outside.jpg");
                ASSERT_EQ(::symlink((folder / "outside.jpg").c_str(), (sub + "/linked.jpg").c_str()), 0);
            } else if (i == 5) {
                for (int n = 0; n < 300; ++n) write_file(sub + "/IMG_" + std::to_string(1000 + n) + ".jpg");
            } else if (i == 6) {
                write_file(sub + "/a-broken.jpg");
                write_file(sub + "/b.jpg");
            } else {
                write_file(sub + "/IMG_2.CR2");
                write_file(sub + "/IMG_10.jpg");
                write_file(sub + "/notes.txt");
            }
        }
        ASSERT_EQ(::symlink((folder / "Shoot 1").c_str(), (folder / "Linked").c_str()), 0);
        make_folder(folder / "Viewer.app");
        make_folder(folder / ".cache");
    }

    TempFolder folder;
    CountingDecoder decoder;
};

TEST_F(ShootFolder, cardsAreTheVisibleSubfoldersWithCoversAndCountsForTheFirst48) {
    const auto cards = KWScanSubfolderCards(folder.path(), {}, decoder.decoder());
    ASSERT_TRUE(cards.has_value());
    ASSERT_EQ(cards->size(), 49u);  // no card for the link, the package or the hidden folder
    for (int i = 0; i < 49; ++i) EXPECT_EQ((*cards)[i].path, folder / ("Shoot " + std::to_string(i + 1)));

    const auto& plain = (*cards)[0];
    EXPECT_EQ(plain.count, 2u);
    ASSERT_NE(plain.cover, nullptr);
    EXPECT_EQ((*cards)[2].count, 0u);
    EXPECT_EQ((*cards)[2].cover, nullptr);
    EXPECT_EQ((*cards)[3].count, 0u);
    // More than 250 entries: no count, but a cover from among the first 250.
    EXPECT_FALSE((*cards)[4].count.has_value());
    EXPECT_NE((*cards)[4].cover, nullptr);
    // The first photo by name failed to decode: the card keeps the folder symbol.
    EXPECT_EQ((*cards)[5].count, 2u);
    EXPECT_EQ((*cards)[5].cover, nullptr);
    // The 49th card is not examined.
    EXPECT_FALSE((*cards)[48].count.has_value());
    EXPECT_EQ((*cards)[48].cover, nullptr);

    // One decode per examined subfolder that holds a photo: 48 minus the two without.
    const auto decoded = decoder.decoded();
    EXPECT_EQ(decoded.size(), 46u);
    EXPECT_NE(std::find(decoded.begin(), decoded.end(), folder / "Shoot 1/IMG_2.CR2"), decoded.end());
    EXPECT_NE(std::find(decoded.begin(), decoded.end(), folder / "Shoot 6/a-broken.jpg"), decoded.end());
}

TEST_F(ShootFolder, aScanWhoseFolderReadWasOvertakenStopsAndAnswersNothing) {
    int asked = 0;
    const auto cards = KWScanSubfolderCards(folder.path(), [&] { return ++asked < 20; }, decoder.decoder());
    EXPECT_FALSE(cards.has_value());
    EXPECT_LT(decoder.decoded().size(), 20u);
}

TEST(SubfolderCardScan, aFolderThatCannotBeReadHasNoCards) {
    TempFolder folder;
    const auto cards = KWScanSubfolderCards(folder / "missing", {}, {});
    ASSERT_TRUE(cards.has_value());
    EXPECT_TRUE(cards->empty());
}

// --- the browser's side ------------------------------------------------------------------

class CardScan : public ::testing::Test {
protected:
    void SetUp() override { make_folder(folder / "Day 1"); }

    /// Starts a scan and runs everything it queued.
    void scanAndSettle() {
        scan.showSubfolders(folder.path());
        folderQueue.waitUntilAllOperationsAreFinished();
        main.pump();
    }

    TempFolder folder;
    FakeHost host;
    CountingDecoder decoder;
    kw::PumpableExecutor main;
    kw::OperationQueue folderQueue{2, kw::QualityOfService::userInitiated, "test.folders"};
    KWSubfolderCardScan scan{host, folderQueue, main, decoder.decoder()};
};

TEST_F(CardScan, showsTheCardsOfAFolderWithoutPhotos) {
    scanAndSettle();
    ASSERT_EQ(host.shownCards.size(), 1u);
    ASSERT_EQ(host.shownCards[0].size(), 1u);
    EXPECT_EQ(host.shownCards[0][0].path, folder / "Day 1");
}

TEST_F(CardScan, showsNothingOnceTheFolderReadMovedOn) {
    scan.showSubfolders(folder.path());
    ++host.generation;  // another folder read started and removed the cards
    scan.cancel();
    folderQueue.waitUntilAllOperationsAreFinished();
    main.pump();
    EXPECT_TRUE(host.shownCards.empty());

    // Even without the cancel, a moved generation is caught on the main queue.
    scan.showSubfolders(folder.path());
    folderQueue.waitUntilAllOperationsAreFinished();
    ++host.generation;
    main.pump();
    EXPECT_TRUE(host.shownCards.empty());
}

struct HiddenCase {
    const char* name;
    bool photos;       // the folder's unfiltered list is not empty
    bool hideBefore;   // "VSHideFolderCards" on when the scan starts
    bool hideAfter;    // turned on while it runs
    bool noSubfolder;  // nothing to show
};

class CardsNotShown : public CardScan, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(CardsNotShown, whenTheirConditionFails) {
    const HiddenCase& row = GetParam();
    host.unfilteredEmpty = !row.photos;
    if (row.hideBefore) host.store->setBool(KWHideFolderCardsKey, true);
    if (row.noSubfolder) fs::remove_all(folder / "Day 1");
    scan.showSubfolders(folder.path());
    if (row.hideBefore) {
        EXPECT_EQ(folderQueue.operationCount(), 0u);
    }
    folderQueue.waitUntilAllOperationsAreFinished();
    if (row.hideAfter) host.store->setBool(KWHideFolderCardsKey, true);
    main.pump();
    EXPECT_TRUE(host.shownCards.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, CardsNotShown,
                         ::testing::Values(HiddenCase{"photosMerelyFilteredOut", true, false, false, false},
                                           HiddenCase{"cardsTurnedOff", false, true, false, false},
                                           HiddenCase{"cardsTurnedOffWhileScanning", false, false, true, false},
                                           HiddenCase{"noSubfolders", false, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardScan, anEmptyFolderPathScansNothing) {
    scan.showSubfolders("");
    EXPECT_EQ(folderQueue.operationCount(), 0u);
}

// --- ancestors ---------------------------------------------------------------------------

TEST(AncestorFolders, listTheFolderAndEveryParentUpToTheRoot) {
    EXPECT_EQ(KWAncestorFolders("/Volumes/Card/DCIM"),
              (std::vector<std::string>{"/Volumes/Card/DCIM", "/Volumes/Card", "/Volumes", "/"}));
    EXPECT_EQ(KWAncestorFolders("/"), (std::vector<std::string>{"/"}));
    EXPECT_EQ(KWAncestorFolders("/a/"), (std::vector<std::string>{"/a/", "/"}));
    EXPECT_EQ(KWAncestorFolders("a/b"), (std::vector<std::string>{"a/b", "a"}));
    EXPECT_TRUE(KWAncestorFolders("").empty());
}

}  // namespace
