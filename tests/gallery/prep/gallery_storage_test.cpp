/*
 * Runs the storage of prepared galleries on real folders: where the root lies, which drafts are
 * listed, which are cleaned up and what may be deleted. The fixture points the root into a
 * temporary folder, and makeDraft fills it with saved drafts whose prepared files have a chosen
 * total size. Most tests then change the disk or the draft, call the storage and look at what is
 * left. The choice of cleanup candidates is tested apart, on records made by hand with a given
 * time. The automatic cleanup works once per process, so its test depends on being the first to
 * schedule it.
 */
#include "gallery/prep/KWGalleryStorage.h"

#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/main_queue.h"
#include "tests/support/temp_folder.h"

#include "../service/gallery_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// Same host and port as the local address the fixture sets, followed by 43 characters that include
// the URL-safe "_" and "-".
const std::string kLink = "http://127.0.0.1:9876/g/" + std::string(40, 'a') + "_-Z";

// A storage root in the test's own folder (local test mode, an absolute work root) and a
// folder of photos beside it.
class StorageTest : public testing::Test {
protected:
    // The work root is built from temp_, which works because temp_ is declared before the two
    // variables and so exists first.
    StorageTest()
        : local_(KWGalleryLocalURLVariable, "http://127.0.0.1:9876"),
          work_("QUILLMAR_GALLERY_WORK_ROOT", temp_.path() + "/root") {
        fs::create_directories(root());
        fs::create_directories(temp_.path() + "/photos");
    }

    std::string root() const { return temp_.path() + "/root"; }

    // Holds plain text under a photo's name, which is enough to be added to a draft. The stream is
    // a temporary, so the file is written and closed before the path is returned.
    std::string photo(const std::string& name) const {
        const std::string path = temp_.path() + "/photos/" + name;
        std::ofstream(path) << "photo " << name;
        return path;
    }

    // A saved draft in its own folder under the root, with `prepared` bytes in a preview,
    // a master and an archive.
    KWGalleryDraft makeDraft(const std::string& title, std::uint64_t prepared, const std::string& state = "draft") {
        // EXPECT is used throughout because ASSERT needs a function returning void. Titles must
        // differ within a test, since the title also names the photo.
        KWGalleryDraft draft;
        draft.setTitle(title);
        EXPECT_TRUE(draft.addPaths({photo(title + ".jpg")}).empty());
        draft.setDirectory(root() + "/" + draft.identifier());
        EXPECT_TRUE(KWGalleryMakeDraftFolder(draft.directory()));
        draft.setDeliveryState(state);
        if (state == "published") draft.setPublishedURL(kLink);
        EXPECT_TRUE(draft.save());
        if (prepared > 0) {
            // Previews and masters are named after the identifier of their asset; files with other
            // names do not count as prepared.
            const std::string id = draft.assets()[0]["id"].get<std::string>();
            fs::resize_file(touch(draft.directory() + "/previews/" + id + ".webp"), prepared / 2);
            fs::resize_file(touch(draft.directory() + "/masters/" + id + ".jpg"), prepared / 4);
            // The archive takes the rest, so integer division loses nothing: 401 bytes become 200,
            // 100 and 101.
            fs::resize_file(touch(draft.directory() + "/Previews.zip"), prepared - prepared / 2 - prepared / 4);
        }
        return draft;
    }

    // Creates the file or empties an existing one, and hands the path back so that the call can
    // stand inside resize_file.
    static std::string touch(const std::string& path) {
        std::ofstream(path) << "";
        return path;
    }

    // Sets the times of "draft.json", from which the storage tells when a gallery was last used.
    // Call it after the last save, because saving writes the file anew and makes the draft look
    // fresh.
    static void age(const KWGalleryDraft& draft, std::chrono::seconds by) {
        const auto when = Clock::now() - by;
        const timespec times[2] = {{Clock::to_time_t(when), 0}, {Clock::to_time_t(when), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (draft.directory() + "/draft.json").c_str(), times, 0), 0);
    }

    // Must stay above the environment members: they are built from its path.
    kw_test::TempFolder temp_;
    ScopedEnvironment local_, work_;
};

TEST_F(StorageTest, theRootIsTheAbsoluteWorkRootInLocalModeAndNoneWithoutOne) {
    EXPECT_EQ(KWGalleryStorage::root(), root());
    {
        // A relative path is not resolved against the current folder; it counts as no root, and a
        // listing without a root is empty.
        ScopedEnvironment relative("QUILLMAR_GALLERY_WORK_ROOT", "relative/root");
        EXPECT_EQ(KWGalleryStorage::root(), std::nullopt);
        EXPECT_TRUE(KWGalleryStorage::recordsAtRoot(KWGalleryStorage::root()).empty());
    }
    {
        ScopedEnvironment missing("QUILLMAR_GALLERY_WORK_ROOT", std::nullopt);
        EXPECT_EQ(KWGalleryStorage::root(), std::nullopt);
    }
    // Without the local address the root comes from the user's data folder and the work root has
    // no say.
    ScopedEnvironment production(KWGalleryLocalURLVariable, std::nullopt);
    ScopedEnvironment data("XDG_DATA_HOME", temp_.path() + "/data");
    EXPECT_EQ(KWGalleryStorage::root(), temp_.path() + "/data/Quillmar/Client Galleries");
}

TEST_F(StorageTest, listsOnlyDraftFoldersWithTheirPreparedBytesOldestUseFirst) {
    const KWGalleryDraft recent = makeDraft("Recent", 4000);
    const KWGalleryDraft old = makeDraft("Old", 0, "published");
    // "Old" is made second but listed first, so the order comes from the time of use and not from
    // creation.
    age(old, std::chrono::hours(24));
    // Not draft folders: a name that is no UUID, a draft naming another identifier.
    fs::copy(old.directory(), root() + "/not-a-uuid", fs::copy_options::recursive);
    // The folder name is a valid UUID, but the draft inside still carries the identifier of "Old",
    // and the two must agree.
    fs::copy(old.directory(), root() + "/0F3C2A1B-1111-4222-8333-444455556666", fs::copy_options::recursive);
    // Not prepared files: the draft itself, a publication record, a foreign file.
    touch(recent.directory() + "/publication.json");
    // Lies among the masters yet adds nothing to the 4000 bytes expected below, because its name
    // belongs to no asset.
    std::ofstream(recent.directory() + "/masters/notes.txt") << "not a master";

    const auto records = KWGalleryStorage::recordsAtRoot(root());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].title, "Old");
    EXPECT_EQ(records[0].bytes, 0u);
    EXPECT_TRUE(records[0].published);
    EXPECT_EQ(records[1].title, "Recent");
    EXPECT_EQ(records[1].bytes, 4000u);
    EXPECT_FALSE(records[1].published);
    EXPECT_EQ(records[1].deliveryState, "draft");
}

// Needs no fixture: the candidates are chosen from the records and the time passed in, without a
// look at the disk.
TEST(StorageCleanup, cleansOldPublishedGalleriesOnlyUntilTheTotalIsBackAtTenGiB) {
    const auto now = Clock::now();
    // One day either side of 30 days: 31 days is old enough to be cleaned, 29 is not.
    const auto old = now - std::chrono::hours(24 * 31), fresh = now - std::chrono::hours(24 * 29);
    const std::uint64_t gib = 1ull << 30;
    auto record = [](const char* name, std::uint64_t bytes, Clock::time_point used, bool published) {
        KWGalleryStorageRecord r;
        r.directory = name;
        r.bytes = bytes;
        r.used = used;
        r.published = published;
        return r;
    };
    // Records are given oldest first, and the expected names keep that order.
    struct Case {
        const char* name;
        std::vector<KWGalleryStorageRecord> records;
        std::vector<std::string> cleaned;
    } cases[] = {
        {"exactly 10 GiB", {record("a", 4 * gib, old, true), record("b", 6 * gib, old, true)}, {}},
        {"one byte more", {record("a", 4 * gib, old, true), record("b", 6 * gib + 1, old, true)}, {"a"}},
        {"as many as needed",
         {record("a", 1 * gib, old, true), record("b", 2 * gib, old, true), record("c", 9 * gib, now, false)},
         {"a", "b"}},
        {"never unpublished, fresh or empty ones",
         {record("u", 8 * gib, old, false), record("f", 8 * gib, fresh, true), record("e", 0, old, true)},
         {}},
    };
    // In the second case 10 GiB + 1 byte is over the limit, and dropping "a" leaves 6 GiB + 1, so
    // "b" stays. In the third, 12 GiB falls to 11 after "a" and to 9 after "b". In the last, 16
    // GiB stays over the limit because no record qualifies.
    for (const Case& c : cases) {
        std::vector<std::string> cleaned;
        for (const auto& r : KWGalleryStorage::cleanupCandidates(c.records, now)) cleaned.push_back(r.directory);
        EXPECT_EQ(cleaned, c.cleaned) << c.name;
    }
}

TEST_F(StorageTest, removingPreparedFilesRefusesWhatCannotBePreparedAgain) {
    KWGalleryDraft open = makeDraft("Open", 400);
    // The third argument names the gallery that is open now; its files are in use and must stay.
    EXPECT_EQ(KWGalleryStorage::removePreparedAtDirectory(open.directory(), root(), open.directory()).error().message,
              KWGalleryStorageCloseFirstMessage);
    // A folder outside the root is refused with the same message, even though no gallery is open.
    EXPECT_EQ(KWGalleryStorage::removePreparedAtDirectory(temp_.path() + "/photos", root(), "").error().message,
              KWGalleryStorageCloseFirstMessage);

    // A paused delivery still needs the prepared files to go on with the upload.
    KWGalleryDraft uploading = makeDraft("Uploading", 400, "paused");
    EXPECT_EQ(KWGalleryStorage::removePreparedAtDirectory(uploading.directory(), root(), "").error().message,
              KWGalleryStorageUploadSavedMessage);

    KWGalleryDraft unplugged = makeDraft("Unplugged", 400);
    // With the original gone the outputs could not be made a second time, so they must be kept.
    fs::remove(unplugged.assets()[0]["source"].get<std::string>());
    EXPECT_EQ(KWGalleryStorage::removePreparedAtDirectory(unplugged.directory(), root(), "").error().message,
              KWGalleryStorageOriginalUnavailableMessage);

    KWGalleryDraft inside = makeDraft("Inside", 400);
    const std::string id = inside.assets()[0]["id"].get<std::string>();
    // A source linked from outside to a file in the draft folder.
    const std::string link = temp_.path() + "/photos/linked.jpg";
    fs::create_symlink(inside.directory() + "/masters/" + id + ".jpg", link);
    inside.assets()[0]["source"] = link;
    ASSERT_TRUE(inside.save());
    // The draft reader already refuses such a source; either way nothing is removed.
    EXPECT_FALSE(KWGalleryStorage::removePreparedAtDirectory(inside.directory(), root(), "").ok());

    // Three files each are the preview, the master and the archive from makeDraft: a refusal must
    // come before the first deletion.
    for (const KWGalleryDraft* draft : {&open, &uploading, &unplugged, &inside})
        EXPECT_EQ(KWGalleryStorage::preparedFiles(draft->directory()).size(), 3u) << draft->title();
}

TEST_F(StorageTest, removingPreparedFilesResetsTheDraftAndKeepsItsRecordAndLink) {
    KWGalleryDraft draft = makeDraft("Wedding", 4000, "published");
    // Gives the draft the marks of a finished preparation, so that the reset further down has
    // something to undo.
    draft.assets()[0]["state"] = "ready";
    draft.assets()[0]["output_hash"] = std::string(64, 'a');
    draft.setStatus("ready_local");
    ASSERT_TRUE(draft.save());
    touch(draft.directory() + "/publication.json");

    // The trailing slash must not keep the folder from being recognised as one under the root.
    auto removed = KWGalleryStorage::removePreparedAtDirectory(draft.directory() + "/", root(), "");
    ASSERT_TRUE(removed.ok()) << removed.error().message;
    EXPECT_TRUE(*removed);
    EXPECT_TRUE(KWGalleryStorage::preparedFiles(draft.directory()).empty());
    EXPECT_TRUE(fs::exists(draft.directory() + "/publication.json"));
    auto reread = KWGalleryDraft::openDirectory(draft.directory());
    ASSERT_TRUE(reread.ok());
    // Every draft reads back "paused"; the file says what was saved.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(draft.directory() + "/draft.json"))["status"], "draft");
    EXPECT_EQ(reread->assets()[0]["state"], "pending");
    EXPECT_FALSE(reread->assets()[0].contains("output_hash"));
    // The gallery is still online, so its link has to survive the loss of the local files.
    EXPECT_EQ(reread->publishedURL(), kLink);
    const auto records = KWGalleryStorage::recordsAtRoot(root());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytes, 0u);
    EXPECT_TRUE(records[0].published);
}

TEST_F(StorageTest, discardingKeepsWhatThisProgramDidNotMakeAndRefusesPublishedDrafts) {
    KWGalleryDraft published = makeDraft("Live", 400, "published");
    EXPECT_EQ(KWGalleryStorage::discardDraft(published).error().message, KWGalleryStorageNotUnpublishedMessage);

    KWGalleryDraft plain = makeDraft("Plain", 400);
    // A record with this name pattern counts as the program's own, so it goes too and the folder
    // ends up empty and removed.
    touch(plain.directory() + "/publication-local-" + std::string(64, 'f') + ".json");
    ASSERT_TRUE(KWGalleryStorage::discardDraft(plain).ok());
    EXPECT_FALSE(fs::exists(plain.directory()));
    EXPECT_TRUE(KWGalleryStorage::discardDraft(plain).ok());  // already gone

    KWGalleryDraft foreign = makeDraft("Foreign", 400);
    std::ofstream(foreign.directory() + "/notes.txt") << "mine";
    ASSERT_TRUE(KWGalleryStorage::discardDraft(foreign).ok());
    // The foreign file survives and its folder with it, while everything the program made around
    // it is deleted.
    EXPECT_TRUE(fs::exists(foreign.directory() + "/notes.txt"));
    EXPECT_FALSE(fs::exists(foreign.directory() + "/draft.json"));
    EXPECT_FALSE(fs::exists(foreign.directory() + "/masters"));

    KWGalleryDraft holding = makeDraft("Holding", 400);
    const std::string original = holding.directory() + "/masters/IMG_0001.tif";
    std::ofstream(original) << "an original";
    KWGalleryDraft shown = holding;
    // Changed in memory only and never saved, so the refusal must come from the draft passed in
    // and not from "draft.json".
    shown.assets()[0]["source"] = original;
    EXPECT_EQ(KWGalleryStorage::discardDraft(shown).error().message, KWGalleryStorageHoldsOriginalMessage);
    EXPECT_TRUE(fs::exists(holding.directory() + "/draft.json"));
}

TEST_F(StorageTest, theAutomaticCleanupRunsOncePerProcessAndSparesTheOpenGallery) {
    kw::PumpableExecutor main;
    kw::ScopedMainQueue scoped(main);
    // Three galleries make 18 GiB, and even 12 GiB after one is cleaned stays over the limit. So
    // "Open" is spared for being open and not because enough space was freed.
    const std::uint64_t big = 6ull << 30;  // sparse files
    KWGalleryDraft open = makeDraft("Open", big, "published");
    KWGalleryDraft other = makeDraft("Other", big, "published");
    makeDraft("Unpublished", big);
    // "Open" is the oldest and would be the first to go if the provider below did not name it.
    age(open, std::chrono::hours(24 * 40));
    age(other, std::chrono::hours(24 * 35));
    KWGalleryStorage::setActiveDirectoryProvider([&] { return open.directory(); });
    KWGalleryStorage::scheduleAutomaticCleanup();
    // The main queue has to be pumped while waiting. If an earlier test in this process had
    // scheduled the cleanup, this would wait in vain until the limit.
    ASSERT_TRUE(main.pumpUntil([&] { return KWGalleryStorage::preparedFiles(other.directory()).empty(); },
                               std::chrono::seconds(20)));
    EXPECT_EQ(KWGalleryStorage::preparedFiles(open.directory()).size(), 3u);

    // Old, published and part of another 18 GiB total, so it would be cleaned at once if a second
    // cleanup ran.
    KWGalleryDraft later = makeDraft("Later", big, "published");
    age(later, std::chrono::hours(24 * 50));
    KWGalleryStorage::setActiveDirectoryProvider({});
    KWGalleryStorage::scheduleAutomaticCleanup();  // once per process: nothing more
    // The condition is never true, so this pumps for the full 300 ms and gives a wrongly started
    // cleanup time to show itself.
    main.pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(KWGalleryStorage::preparedFiles(later.directory()).size(), 3u);
}

}  // namespace
