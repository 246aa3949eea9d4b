// The preparation runs for real: its slots start this test binary, whose entry answers the
// worker command lines (main.cpp); a pumpable executor stands in for the main thread.

#include "gallery/prep/preparation/KWGalleryPreparation.h"

#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "platform/foundation/main_queue.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"
#include "tests/platform/imaging/dng_writer.h"
#include "tests/support/temp_folder.h"
#include "viewer/KWDecodeBudget.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

// posix_spawn takes the environment as an argument; passing this one gives the child the same
// variables.
extern char** environ;

namespace {

namespace img = kw::imaging;
namespace fs = std::filesystem;

// The seed shifts all three colour channels, so photos of equal size still differ: the first pixel
// is (0, 0, 0) for seed 0 and (31, 1, 3) for seed 1. A failed ASSERT leaves only this helper, not
// the calling test.
void writeJpeg(const std::string& path, int width, int height, int seed) {
    QImage pixels(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixel(x, y, qRgba((x * 7 + seed * 31) & 255, (y * 5 + seed) & 255, (x + y + seed * 3) & 255, 255));
    img::Image image;
    image.pixels = pixels;
    img::WriteOptions options;
    options.format = img::WriteFormat::Jpeg;
    options.quality = 90;
    ASSERT_TRUE(img::writeImage(image, path, options).ok());
}

// Tells whether a file was replaced: a new file renamed into place brings a new number, an
// untouched one keeps its own. A path that cannot be read gives 0, so two missing files compare
// equal.
ino_t inode(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A file that cannot be opened reads as empty, so callers that compare contents must first know
// that one side is not empty.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Finds temporary files at any depth; rfind with position 0 matches only at the start of the name.
// The folder must exist, or the iterator throws.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".working-", 0) == 0) found.push_back(entry.path());
    return found;
}

// Answers the exit code, or -1 when the command could not be started or did not exit by itself.
// The text goes through a shell, so callers have to quote paths.
int run(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    // Called only after the output is read to its end; closing earlier could cut off a command
    // that is still writing.
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GalleryPreparationWorkers, areBoundByProcessorsAndTheDecodeBudget) {
    struct Row {
        unsigned processors;
        std::uint64_t budget;
        unsigned workers;
    };
    // The rows fit the smallest of three bounds: processors less one, one worker per 256 MiB of
    // budget, and 8. For 4 processors and 512 MiB that is min(3, 2, 8) = 2; for 16 processors and
    // 4 GiB it is min(15, 16, 8) = 8.
    for (const Row& row : {Row{4, 1ull << 30, 3}, Row{4, 512ull << 20, 2}, Row{4, 256ull << 20, 1},
                           Row{2, 4ull << 30, 1}, Row{16, 4ull << 30, 8}, Row{16, 1ull << 30, 4}}) {
        EXPECT_EQ(KWGalleryPreparationWorkers(row.processors, row.budget), row.workers)
            << row.processors << " processors, " << row.budget << " bytes";
    }
}

// A draft folder beside a folder of generated photos, prepared on a pumped main queue.
class GalleryPreparationRun : public testing::Test {
protected:
    // The main queue is set before any job exists, since the job reports through it. The draft is
    // not saved here, so a "draft.json" in the folder always comes from a run.
    void SetUp() override {
        kw::set_main_queue(&main_);
        draft_ = std::make_shared<KWGalleryDraft>();
        folder_ = root_.path() + "/draft";
        ASSERT_TRUE(KWGalleryMakeDraftFolder(folder_));
        draft_->setDirectory(folder_);
        fs::create_directories(photos_);
    }
    // main_ is destroyed with the fixture, so the global pointer to it has to be cleared first.
    void TearDown() override { kw::set_main_queue(nullptr); }

    // Photos are appended, so the order of the calls gives the index in assets(). The number
    // already added serves as the seed, which makes every photo's content different.
    std::string addJpeg(const std::string& name, int width = 320, int height = 200) {
        const std::string path = photos_ + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        writeJpeg(path, width, height, static_cast<int>(draft_->assets().size()));
        EXPECT_TRUE(draft_->addPaths({path}).empty()) << path;
        return path;
    }

    std::string addDng(const std::string& name) {
        const std::string path = photos_ + "/" + name;
        // The writer answers an error text; an empty one means success.
        EXPECT_EQ(img::test::writeDng(path, {}), "");
        EXPECT_TRUE(draft_->addPaths({path}).empty()) << path;
        return path;
    }

    // Runs the preparation to its end; answers the progress figures seen on the way.
    std::vector<KWGalleryProgress> prepare(const std::function<void(KWGalleryPreparation&)>& during = {}) {
        // Each call makes a new job, so what a second run can reuse comes only from the draft and
        // its folder.
        job_ = KWGalleryPreparation::make();
        job_->setDraft(draft_);
        std::vector<KWGalleryProgress> seen;
        previewsAnnounced_ = 0;
        // The callbacks refer to locals of this function, so they are valid only while it pumps.
        // The figures are recorded before `during` runs, because that may pause or cancel the job
        // from inside the callback.
        job_->setChanged([&] {
            seen.push_back(job_->progress());
            if (during) during(*job_);
        });
        job_->setPreviewsReady([&] {
            ++previewsAnnounced_;
            // When the previews are announced, the job must already have moved on to the
            // downloads.
            EXPECT_EQ(job_->phase(), "download");
        });
        // Comes after both callbacks are set, so that no early change goes unseen.
        job_->start();
        EXPECT_TRUE(main_.pumpUntil([&] { return !job_->running(); }, std::chrono::seconds(120)));
        return seen;
    }

    // The status "draft.json" holds (reading a draft always answers "paused").
    std::string savedStatus() const {
        std::ifstream in(folder_ + "/draft.json");
        return nlohmann::json::parse(in, nullptr, false).value("status", "");
    }

    // Answers an empty string for a key that is absent or not a string, so "error" can be asked of
    // a photo that has none. The index must lie within the draft.
    std::string recordString(std::size_t index, const char* key) const {
        const auto& record = draft_->assets()[index];
        return record.contains(key) && record[key].is_string() ? record[key].get<std::string>() : std::string();
    }

    kw::PumpableExecutor main_;
    kw_test::TempFolder root_;
    // Built from root_, which must therefore stay declared above it.
    std::string photos_ = root_.path() + "/photos";
    std::string folder_;
    std::shared_ptr<KWGalleryDraft> draft_;
    std::shared_ptr<KWGalleryPreparation> job_;
    int previewsAnnounced_ = 0;
};

TEST_F(GalleryPreparationRun, preparesPhotosAndBothArchivesAndReusesThemOnTheNextRun) {
    const std::string jpeg = addJpeg("IMG_0001.jpg", 3000, 2000);
    addJpeg("IMG_0002.jpg");
    addDng("IMG_0003.dng");
    const auto seen = prepare();
    ASSERT_EQ(draft_->status(), "ready_local") << job_->message();
    EXPECT_EQ(job_->message(), KWGalleryPreparedMessage);
    EXPECT_EQ(job_->phase(), "finished");
    EXPECT_EQ(job_->completed(), 3u);
    EXPECT_EQ(previewsAnnounced_, 1);
    EXPECT_GE(job_->peakWorkers(), 1u);
    // The peak depends on timing and on the machine, so only its bounds are fixed.
    EXPECT_LE(job_->peakWorkers(), job_->workers());

    // The progress never went back, and ended at every photo and byte.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].photos, seen[i - 1].photos);
        EXPECT_GE(seen[i].bytes, seen[i - 1].bytes);
    }
    EXPECT_EQ(job_->progress().photos, 3u);
    EXPECT_EQ(job_->progress().bytes, job_->progress().byteTotal);

    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(recordString(i, "state"), "ready");
        EXPECT_EQ(recordString(i, "prepared_profile"), KWGalleryProfileCurrent);
        // The hashes are computed again from the files on disk, so a record that does not match
        // its file is caught. The flag chooses the preview when true and the master when false.
        EXPECT_EQ(recordString(i, "preview_hash"), *KWGalleryHash(*draft_->outputPathForAsset(draft_->assets()[i], true)));
        EXPECT_EQ(recordString(i, "output_hash"), *KWGalleryHash(*draft_->outputPathForAsset(draft_->assets()[i], false)));
    }
    // A JPEG is its own master; a RAW gets a JPEG master whose size it records.
    EXPECT_EQ(*draft_->outputPathForAsset(draft_->assets()[0], false), jpeg);
    EXPECT_EQ(draft_->assets()[0]["bytes"], fs::file_size(jpeg));
    EXPECT_EQ(draft_->assets()[0]["width_px"], 3000);
    EXPECT_EQ(draft_->assets()[0]["preview_width_px"], 2500);
    // The long side is reduced to 2500, and 2000 * 2500 / 3000 = 1666.7 is rounded to 1667.
    EXPECT_EQ(draft_->assets()[0]["preview_height_px"], 1667);
    const std::string master = *draft_->outputPathForAsset(draft_->assets()[2], false);
    EXPECT_EQ(master, folder_ + "/masters/" + recordString(2, "id") + ".jpg");
    auto masterSource = img::ImageSource::fromPath(master);
    ASSERT_TRUE(masterSource);
    // The size is read back from the master itself, because the record must describe the file that
    // is delivered and not the RAW.
    EXPECT_EQ(draft_->assets()[2]["width_px"], masterSource->properties(0)["PixelWidth"]);
    EXPECT_EQ(draft_->assets()[2]["bytes"], fs::file_size(master));

    for (const char* archive : {"Previews.zip", "Originals.zip"}) {
        std::string output;
        // Reads every entry and checks its stored sum without unpacking to disk.
        EXPECT_EQ(run("unzip -tq '" + folder_ + "/" + archive + "'", &output), 0) << output;
    }
    EXPECT_EQ(savedStatus(), "ready_local");
    EXPECT_TRUE(leftovers(folder_).empty());

    // A second run renders nothing again, even for a source whose time alone changed.
    const std::string preview = *draft_->outputPathForAsset(draft_->assets()[0], true);
    const ino_t previewInode = inode(preview), masterInode = inode(master);
    const ino_t previews = inode(folder_ + "/Previews.zip"), originals = inode(folder_ + "/Originals.zip");
    // A null time argument sets both times to now and leaves the bytes alone, so a changed date by
    // itself must not lead to new rendering.
    ASSERT_EQ(::utimensat(AT_FDCWD, jpeg.c_str(), nullptr, 0), 0);
    prepare();
    EXPECT_EQ(draft_->status(), "ready_local") << job_->message();
    EXPECT_EQ(inode(preview), previewInode);
    EXPECT_EQ(inode(master), masterInode);
    // The archives keep their numbers too: with the same photos they must not be packed again.
    EXPECT_EQ(inode(folder_ + "/Previews.zip"), previews);
    EXPECT_EQ(inode(folder_ + "/Originals.zip"), originals);

    // A photo removed from the draft takes its files with it at the next successful run.
    const std::string removedPreview = *draft_->outputPathForAsset(draft_->assets()[2], true);
    // The RAW goes, since it has both a preview and a master of its own in the draft folder. Its
    // paths had to be read before this, while the record was still there.
    draft_->removeAtIndex(2);
    prepare();
    EXPECT_EQ(draft_->status(), "ready_local") << job_->message();
    EXPECT_FALSE(fs::exists(removedPreview));
    EXPECT_FALSE(fs::exists(master));
    EXPECT_TRUE(fs::exists(preview));
}

TEST_F(GalleryPreparationRun, duplicateDownloadNamesStopTheRunBeforeAnyPhoto) {
    addJpeg("a/IMG_1.jpg");
    // The names differ only in case and lie in different folders. In one archive they would still
    // collide on systems that ignore case, so they count as equal.
    addJpeg("b/img_1.JPG");
    prepare();
    EXPECT_EQ(draft_->status(), "needs_attention");
    EXPECT_EQ(job_->message(), KWGalleryNameConflictMessage);
    EXPECT_EQ(job_->completed(), 0u);
    // Nothing rendered at all: the names are compared before the first photo is started.
    EXPECT_TRUE(fs::is_empty(folder_ + "/previews"));
    EXPECT_FALSE(fs::exists(folder_ + "/Previews.zip"));
}

TEST_F(GalleryPreparationRun, refusesSourcesThatAreLinkedInsideTheDraftOrInSystemFolders) {
    addJpeg("good.jpg");
    const std::string linked = addJpeg("linked.jpg");
    const std::string inside = addJpeg("inside.jpg");
    // Replaced after it was chosen: a link, a file in the draft's own masters, a file in /dev.
    fs::rename(linked, photos_ + "/elsewhere.jpg");
    ASSERT_EQ(::symlink((photos_ + "/elsewhere.jpg").c_str(), linked.c_str()), 0);
    fs::copy_file(inside, folder_ + "/masters/copy.jpg");
    // Written straight into the record, past the checks of addPaths, as the preparation has to
    // check each source again itself.
    draft_->assets()[2]["source"] = folder_ + "/masters/copy.jpg";
    // Some systems have no such folder; the fourth source and its check are then left out.
    const bool shm = fs::is_directory("/dev/shm");
    std::string system;
    if (shm) {
        // The process id keeps test binaries running side by side from using the same file.
        system = "/dev/shm/kw-gallery-" + std::to_string(::getpid()) + ".jpg";
        fs::copy_file(inside, system, fs::copy_options::overwrite_existing);
        draft_->assets().push_back({{"id", "ABCDEF00-1111-4222-8333-444455556666"},
                                    {"source", system},
                                    {"recommended", false},
                                    {"state", "pending"}});
    }
    prepare();
    // Lies outside the temporary folder, so it must be removed by hand, and only once the run has
    // read it.
    if (shm) fs::remove(system);
    EXPECT_EQ(draft_->status(), "needs_attention");
    // One unusable source does not hold up the others: the good photo is finished, but no archive
    // is packed from an incomplete set.
    EXPECT_EQ(recordString(0, "state"), "ready");
    EXPECT_EQ(recordString(1, "error"), KWGallerySourceUnusableMessage);
    EXPECT_EQ(recordString(2, "error"), KWGallerySourceInsideMessage);
    if (shm) {
        EXPECT_EQ(recordString(3, "error"), KWGalleryDamagedDraftMessage);
    }
    EXPECT_FALSE(fs::exists(folder_ + "/Previews.zip"));
    EXPECT_TRUE(leftovers(folder_).empty());
}

TEST_F(GalleryPreparationRun, pausesAndResumesWithoutRedoingFinishedPhotos) {
    for (int i = 0; i < 12; ++i) addJpeg("IMG_" + std::to_string(i) + ".jpg", 1600, 1200);
    bool paused = false;
    prepare([&](KWGalleryPreparation& job) {
        // The callback comes again after the pause, so the flag makes sure that pause() is called
        // once. With 12 photos, two finished ones leave enough work to interrupt.
        if (!paused && job.completed() >= 2) {
            paused = true;
            job.pause();
        }
    });
    EXPECT_EQ(draft_->status(), "paused");
    EXPECT_EQ(job_->message(), KWGalleryStoppedMessage);
    EXPECT_FALSE(fs::exists(folder_ + "/Previews.zip"));
    std::set<std::string> ready;
    std::map<std::string, ino_t> previewInodes;
    for (const auto& record : draft_->assets())
        if (record.value("state", "") == "ready") {
            // Remembers the file number of each finished preview, so the second run can be shown
            // to keep it.
            const std::string preview = *draft_->outputPathForAsset(record, true);
            previewInodes[preview] = inode(preview);
        }
    // At least two, since the pause is asked for only at that count and photos already in work may
    // still finish.
    EXPECT_GE(previewInodes.size(), 2u);
    EXPECT_TRUE(leftovers(folder_).empty());
    prepare();
    EXPECT_EQ(draft_->status(), "ready_local") << job_->message();
    for (const auto& [preview, number] : previewInodes) EXPECT_EQ(inode(preview), number) << preview;
}

TEST_F(GalleryPreparationRun, cancelToDiscardIsNotSavedAndAnEmptyDraftDoesNothing) {
    // No photos have been added yet: the run must end at once, leaving both the status and the
    // disk as they were.
    prepare();
    EXPECT_EQ(draft_->status(), "draft");
    EXPECT_FALSE(fs::exists(folder_ + "/draft.json"));

    for (int i = 0; i < 6; ++i) addJpeg("IMG_" + std::to_string(i) + ".jpg", 1600, 1200);
    bool cancelled = false;
    prepare([&](KWGalleryPreparation& job) {
        if (!cancelled && job.running()) {
            cancelled = true;
            // Has to be set before cancel(), which acts on it.
            job.setDiscardOnCancel(true);
            job.cancel();
        }
    });
    EXPECT_EQ(draft_->status(), "cancelled");
    EXPECT_EQ(job_->message(), KWGalleryCancelledDiscardMessage);
    // The file still holds what was saved when the run started. Writing "cancelled" would be
    // pointless for a draft about to be thrown away.
    EXPECT_EQ(savedStatus(), "preparing");
}

TEST_F(GalleryPreparationRun, cleansLeftoversOfAnEarlierRunOnly) {
    addJpeg("IMG_1.jpg");
    const std::string uuid = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    // The four name forms that count as leftovers: the marker and a UUID, alone or with one of
    // these endings.
    for (const char* suffix : {"", ".zip", ".webp", "-preview"}) std::ofstream(folder_ + "/.working-" + uuid + suffix) << "x";
    // These must survive: a folder whose name has a further ending, and next to it a file with the
    // marker but no UUID.
    fs::create_directories(folder_ + "/.working-" + uuid + "-preview.d");
    std::ofstream(folder_ + "/.working-notes.txt") << "x";
    ASSERT_EQ(::symlink("/nonexistent", (folder_ + "/.working-" + uuid + ".webp.link").c_str()), 0);
    const std::string linkedUUID = ".working-1F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9.zip";
    // The name fits a leftover exactly, so only being a link can save it from removal.
    ASSERT_EQ(::symlink("/nonexistent", (folder_ + "/" + linkedUUID).c_str()), 0);
    prepare();
    EXPECT_EQ(draft_->status(), "ready_local") << job_->message();
    for (const char* suffix : {"", ".zip", ".webp", "-preview"})
        EXPECT_FALSE(fs::exists(folder_ + "/.working-" + uuid + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(folder_ + "/.working-notes.txt"));
    EXPECT_TRUE(fs::exists(folder_ + "/.working-" + uuid + "-preview.d"));
    // Asks for the link itself; exists() would follow it to the missing target and answer false.
    EXPECT_TRUE(fs::is_symlink(folder_ + "/" + linkedUUID));
}

TEST_F(GalleryPreparationRun, earlierProfilesRenderInProcessAndRefuseRAWs) {
    // Under this profile even a JPEG gets a rendered master in the draft folder, and the RAW is
    // refused.
    draft_->setProfile(KWGalleryProfileJPEG96);
    addJpeg("IMG_1.jpg", 3000, 2000);
    addDng("IMG_2.dng");
    prepare();
    EXPECT_EQ(draft_->status(), "needs_attention");
    EXPECT_EQ(recordString(0, "state"), "ready") << recordString(0, "error");
    EXPECT_EQ(recordString(1, "error"), KWGalleryFlattenedMessage);
    const std::string master = *draft_->outputPathForAsset(draft_->assets()[0], false);
    const std::string preview = *draft_->outputPathForAsset(draft_->assets()[0], true);
    EXPECT_EQ(master, folder_ + "/masters/" + recordString(0, "id") + ".jpg");
    EXPECT_EQ(preview, folder_ + "/previews/" + recordString(0, "id") + ".jpg");
    auto small = img::ImageSource::fromPath(preview);
    ASSERT_TRUE(small);
    // This profile limits the preview to 2560 pixels, not to the 2500 of the current one, while
    // the master keeps its full 3000.
    EXPECT_EQ(small->properties(0)["PixelWidth"], 2560);
    EXPECT_EQ(draft_->assets()[0]["width_px"], 3000);
    EXPECT_FALSE(fs::exists(folder_ + "/Previews.zip"));
    EXPECT_TRUE(leftovers(folder_).empty());
}

// Starts this binary preparing the draft in `folder`; answers its process id.
pid_t startPreparing(const std::string& folder) {
    // The child resolves this path before it becomes a new program, so it still names the running
    // test binary. The casts are needed because the argument array holds non-const pointers.
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--test-prepare"),
                    const_cast<char*>(folder.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends only the child's standard output away; its error messages still appear in the test
    // log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn answers an error number directly instead of setting errno; zero is success.
    return failed == 0 ? child : -1;
}

int waitFor(pid_t child) {
    int status = 0;
    // A signal can interrupt the wait without the child having ended, so it is repeated. The raw
    // status goes back to the caller, who takes it apart with WIFEXITED and WEXITSTATUS.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reaps the workers a killed preparation left behind (this process is their subreaper); they
// end on their own once they see their parent gone.
void reapOrphans() {
    // Call this after waitFor on the killed child, because waiting for any process would otherwise
    // take that child's status as well. The next run must not start while old workers may still
    // write to the folder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD) return;
        // Zero means children remain but none has ended: wait 5 ms and ask again, for 20 seconds
        // at most. When a child was reaped, the loop asks for the next at once.
        if (pid == 0) {
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// Paths are relative to the folder, so the contents of two folders can be compared directly.
// Subfolders are listed too.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

TEST(GalleryPreparationKilled, resumesAfterEveryKillToTheArchivesOfAnUninterruptedRun) {
    kw_test::TempFolder root;
    const std::string photos = root.path() + "/photos", reference = root.path() + "/reference",
                      killed = root.path() + "/killed";
    fs::create_directories(photos);
    // One draft is saved into both folders, so the photos have the same identifiers there and the
    // outputs can match by name and by byte.
    KWGalleryDraft draft;
    std::vector<std::string> paths;
    for (int i = 0; i < 28; ++i) {
        paths.push_back(photos + "/IMG_" + std::to_string(1000 + i) + ".jpg");
        writeJpeg(paths.back(), 1200 + 8 * i, 800, i);
    }
    for (int i = 0; i < 2; ++i) {
        paths.push_back(photos + "/RAW_" + std::to_string(i) + ".dng");
        ASSERT_EQ(img::test::writeDng(paths.back(), {}), "");
    }
    for (const std::string& path : paths) {
        // Gives all sources one fixed time, so nothing derived from their dates depends on when
        // the test runs.
        const timespec fixed[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), fixed, 0), 0);
    }
    ASSERT_TRUE(draft.addPaths(paths).empty());
    ASSERT_EQ(draft.assets().size(), 30u);
    for (const std::string& folder : {reference, killed}) {
        ASSERT_TRUE(KWGalleryMakeDraftFolder(folder));
        draft.setDirectory(folder);
        ASSERT_TRUE(draft.save());
    }
    // Kept from before the first run, so that a round can put the draft back to having nothing
    // prepared.
    const std::string pristine = fileBytes(killed + "/draft.json");

    const auto started = std::chrono::steady_clock::now();
    const int status = waitFor(startPreparing(reference));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The time of one full run, process start included, sets the range in which the kills are
    // placed.
    const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::string names[] = {"Previews.zip", "Originals.zip", "previews.json", "download.json"};
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) expected[name] = fileBytes(reference + "/" + name);
    // Missing files read as empty, and two empty ones would count as equal; this makes sure there
    // is something to compare with.
    ASSERT_FALSE(expected["Previews.zip"].empty());

    // Workers whose parent is killed now become children of this process instead of init, which
    // lets reapOrphans wait for them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::mt19937 random(20'260'101);
    // Reaches a fifth beyond the measured run, so kills can also land at its very end or after it:
    // a run of 5000 ms gives points from 0 to 6000 ms.
    std::uniform_int_distribution<long> point(0, duration.count() + duration.count() / 5);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every other round starts from nothing; the others go on from the last complete run
        // with one photo's outputs and the archives gone, so kills land in every phase.
        if (round % 2 == 0) {
            for (const auto& entry : fs::directory_iterator(killed)) fs::remove_all(entry.path());
            ASSERT_TRUE(KWGalleryMakeDraftFolder(killed));
            std::ofstream(killed + "/draft.json", std::ios::binary) << pristine;
        } else {
            fs::remove(killed + "/Originals.zip");
            // The loop stops after the first entry, whichever the system lists first, so a single
            // photo has to be rendered again.
            for (const auto& entry : fs::directory_iterator(killed + "/previews")) {
                fs::remove(entry.path());
                break;
            }
        }
        const long at = point(random);
        const pid_t child = startPreparing(killed);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        ::kill(child, SIGKILL);
        // A child that had already finished stays a zombie until this wait, so its process id
        // could not have passed to another process before the kill.
        waitFor(child);
        reapOrphans();

        const int rerun = waitFor(startPreparing(killed));
        ASSERT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == 0) << "killed at " << at << " ms: " << rerun;
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the file name and the time of
        // the kill instead of whole archives.
        for (const std::string& name : names)
            EXPECT_TRUE(fileBytes(killed + "/" + name) == expected[name]) << name << ", killed at " << at << " ms";
        EXPECT_TRUE(leftovers(killed).empty()) << "killed at " << at << " ms";
        // Catches both a missing output and a stray file under any name, which the search for
        // leftovers would not see.
        EXPECT_EQ(entriesOf(killed), entriesOf(reference)) << "killed at " << at << " ms";
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
