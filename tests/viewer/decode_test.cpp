/*
 * Decodes pictures written into a temporary folder and checks what comes back, what lands in the
 * cache and what stays held in the budget. Cache and budget are shared by the whole process, so
 * state left behind by one test can reach the next. Cache writes run later on a queue, so a test
 * waits for KWFinishDecodeCacheWrites before it looks for an entry. Leaked budget shows up
 * afterwards, when a test tries to acquire everything that should be free again.
 */
#include "viewer/KWDecodeBudget.h"
#include "viewer/KWPhoto.h"

#include "viewer_test_files.h"

#include "tests/platform/imaging/dng_writer.h"

#include "cache/KWCachePlist.h"
#include "cache/KWCopyStamp.h"
#include "cache/KWFolderCache.h"
#include "platform/foundation/operation_queue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using viewer_test::PrintTo;

using nlohmann::json;
using namespace viewer_test;

// Cache keys for Preview and Full decodes. They must equal the keys the decoder uses, or the
// lookups below find nothing.
constexpr char kPreviewKind[] = "inspector-preview-v2";
constexpr char kFullKind[] = "inspector-full-v2";

// Width and height are those of the stored pixels; the orientation only goes into the Exif
// segment. The rationals 1/125, 4/1 and -7/10 are what the details later show as shutter, aperture
// and ev.
Bytes camera_jpeg(int width, int height, std::uint16_t orientation = 1) {
    const Bytes exif = segment(
        0xE1, exif_payload({ascii(0x010F, "NIKON CORPORATION"), ascii(0x0110, "NIKON Z 6"),
                            short_value(0x0112, orientation)},
                           {rational(0x829A, 1, 125), rational(0x829D, 4, 1),
                            srational(0x9204, -7, 10), ascii(0x9003, "2024:05:01 12:34:56")}));
    return with_segments(encode_jpeg(width, height), {exif});
}

// A missing key becomes a visible text, so a failed comparison says what was absent.
std::string value(const KWDetails& details, const char* key) {
    auto it = details.find(key);
    return it == details.end() ? "<none>" : it->second;
}

// Acquires `bytes` for a bare token that is cancelled when `patience` runs out, so that a
// budget left short by a leaked ticket fails the test instead of hanging it.
bool budget_grants(std::uint64_t bytes) {
    auto token = std::make_shared<kw::Operation>();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for returns the predicate's value, so it is false only if the time ran out before
        // the acquire ended. Cancelling the token then makes the blocked acquire answer no.
        if (!done.wait_for(lock, std::chrono::seconds(60), [&] { return finished; })) token->cancel();
    });
    KWDecodeTicket ticket;
    ticket.bytes = bytes;
    ticket.operation = token;
    const bool granted = KWDecodeBudget::shared().acquire(ticket);
    {
        // Changed under the mutex, so the watchdog cannot miss the notification between testing
        // the flag and going to sleep.
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    // The watchdog uses this function's locals by reference, so it must end before they do.
    watchdog.join();
    // The probe gives its bytes back, so it leaves the budget as it found it.
    if (granted) KWDecodeBudget::shared().releaseTicket(ticket);
    return granted;
}

class Decode : public testing::Test {
protected:
    TempFolder folder;
    KWFolderCache& cache = KWFolderCache::shared();

    void TearDown() override {
        // Resumed before the wait, because a suspended queue starts none of its writes. The folder
        // member is destroyed after TearDown, so the writes end while the files still exist.
        cache.maintenance().setSuspended(false);
        KWFinishDecodeCacheWrites();
    }

    // Decodes with the cache's write queue held, and answers how many writes were queued.
    std::size_t writes_queued_by(const std::string& path, KWDecodeMode mode, KWPhotoRef* photo = nullptr) {
        // Clears writes left by earlier decodes, which would otherwise be counted too.
        KWFinishDecodeCacheWrites();
        // While suspended, queued writes cannot run and disappear, so the count below does not
        // depend on timing.
        cache.maintenance().setSuspended(true);
        KWPhotoRef decoded = KWDecode(path, mode);
        const std::size_t queued = cache.maintenance().operationCount();
        cache.maintenance().setSuspended(false);
        // The write has landed when this returns, so the next decode of the same file can find the
        // entry.
        KWFinishDecodeCacheWrites();
        if (photo) *photo = decoded;
        return queued;
    }
};

TEST_F(Decode, jpegBecomesAnUprightPhotoWithDetailsAndHistogram) {
    // Stored as 60 x 40 with orientation 6, a quarter turn, so the upright photo is 40 x 60.
    const std::string path = folder.write("DSC_0001.JPG", camera_jpeg(60, 40, 6));
    const KWPhotoRef photo = KWDecode(path, KWDecodeMode::Preview);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->kind, "Photo");
    EXPECT_EQ(photo->image.width(), 40);
    EXPECT_EQ(photo->image.height(), 60);
    EXPECT_EQ(photo->histogram.size(), KWHistogramBytes);
    EXPECT_GT(photo->milliseconds, 0);
    const KWDetails& d = photo->details;
    EXPECT_EQ(value(d, "camera"), "NIKON Z 6");
    EXPECT_EQ(value(d, "shutter"), "1/125 s");
    EXPECT_EQ(value(d, "aperture"), "\u0192/4");
    EXPECT_EQ(value(d, "ev"), "-0.7 EV");
    EXPECT_EQ(value(d, "date"), "2024-05-01 \u00B7 12:34:56");
    EXPECT_EQ(value(d, "filename"), "DSC_0001.JPG");
    EXPECT_EQ(value(d, "filetype"), "JPG \u00B7 8 bit");
    // Uses the upright size. 40 x 60 is 2400 pixels, or 0.0024 megapixels, which rounds to 0.0.
    EXPECT_EQ(value(d, "dimensions"), "40 \u00D7 60 \u00B7 0.0 MP");
    EXPECT_EQ(value(d, "histogramSource"), "Photo");
}

TEST_F(Decode, modeChoosesTheCacheEntryOfAJpeg) {
    const std::string path = folder.write("a.jpg", camera_jpeg(32, 32));
    // The file does not change during the test, so one stamp serves both modes and only the kind
    // tells the entries apart.
    const json stamp = KWCopyStamp(path);
    const KWPhotoRef preview = KWDecode(path, KWDecodeMode::Preview);
    KWFinishDecodeCacheWrites();
    EXPECT_TRUE(cache.containsPath(path, kPreviewKind, stamp));
    EXPECT_FALSE(cache.containsPath(path, kFullKind, stamp));
    const KWPhotoRef full = KWDecode(path, KWDecodeMode::Full);
    KWFinishDecodeCacheWrites();
    EXPECT_TRUE(cache.containsPath(path, kFullKind, stamp));
    ASSERT_TRUE(preview && full);
    EXPECT_EQ(preview->kind, "Photo");
    EXPECT_EQ(full->kind, "Photo");

    const json entry = KWCacheDictionary(cache.dataForPath(path, kPreviewKind, stamp));
    EXPECT_EQ(entry["kind"], "Photo");
    EXPECT_EQ(entry["width"], 32);
    EXPECT_EQ(entry["details"]["camera"], "NIKON Z 6");
    // get_binary throws for any other JSON type, so this also checks that the histogram is stored
    // as bytes.
    EXPECT_EQ(entry["histogram"].get_binary().size(), KWHistogramBytes);
}

TEST_F(Decode, unchangedFileWithUnchangedEntryQueuesNoWrite) {
    const std::string path = folder.write("a.jpg", camera_jpeg(32, 32));
    EXPECT_EQ(writes_queued_by(path, KWDecodeMode::Preview), 1u);
    KWPhotoRef again;
    // The first decode left a matching entry, so the second has nothing new to store, yet it must
    // still deliver the details.
    EXPECT_EQ(writes_queued_by(path, KWDecodeMode::Preview, &again), 0u);
    ASSERT_TRUE(again);
    EXPECT_EQ(value(again->details, "camera"), "NIKON Z 6");
}

// One way to alter a good cache entry, and whether the decoder may still use the result.
struct EntryCase {
    const char* name;
    std::function<void(json&)> change;
    bool used;
};

// Decode already derives from testing::Test, so the parameter comes from the bare interface;
// TestWithParam would add a second Test base.
class CachedEntry : public Decode, public testing::WithParamInterface<EntryCase> {};

TEST_P(CachedEntry, isUsedOnlyWhenItDescribesThisPicture) {
    const std::string path = folder.write("a.jpg", camera_jpeg(32, 24));
    const json stamp = KWCopyStamp(path);
    ASSERT_TRUE(KWDecode(path, KWDecodeMode::Preview));
    KWFinishDecodeCacheWrites();
    json entry = KWCacheDictionary(cache.dataForPath(path, kPreviewKind, stamp));
    ASSERT_TRUE(entry.is_object());
    // A camera name the file does not contain. If it appears in the photo, the details came from
    // the cache; if not, they were read from the file.
    entry["details"]["camera"] = "Remembered";
    GetParam().change(entry);
    // Saved under the same path, kind and stamp, so the lookup succeeds and only the content can
    // lead to a rejection.
    ASSERT_TRUE(cache.saveData(*KWCachePlist(entry), path, kPreviewKind, stamp));

    KWPhotoRef photo;
    const std::size_t writes = writes_queued_by(path, KWDecodeMode::Preview, &photo);
    ASSERT_TRUE(photo);
    EXPECT_EQ(value(photo->details, "camera"), GetParam().used ? "Remembered" : "NIKON Z 6");
    // A rejected entry is replaced, which costs one write; an accepted one is left alone.
    EXPECT_EQ(writes, GetParam().used ? 0u : 1u);
}

// Each rejected case spoils one thing in an entry for a picture 32 wide. A single detail of the
// wrong type discards the whole entry, not just that detail.
INSTANTIATE_TEST_SUITE_P(
    Entries, CachedEntry,
    testing::Values(
        EntryCase{"matching", [](json&) {}, true},
        EntryCase{"otherKind", [](json& e) { e["kind"] = "Photo \u00B7 primary JPEG"; }, false},
        EntryCase{"shortHistogram",
                  [](json& e) { e["histogram"] = json::binary(std::vector<std::uint8_t>(100, 0)); }, false},
        EntryCase{"otherWidth", [](json& e) { e["width"] = 33; }, false},
        EntryCase{"detailThatIsNotAString", [](json& e) { e["details"]["iso"] = 100; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decode, printingGivesImageAndKindOnlyAndGivesBackEveryTicket) {
    const std::string path = folder.write("a.jpg", camera_jpeg(48, 32));
    for (int i = 0; i < 3; ++i) {
        const KWPhotoRef photo = KWDecodeForPrinting(path, KWDecodeMode::Preview);
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->kind, "Photo");
        EXPECT_EQ(photo->image.width(), 48);
        // Printing skips the details, the histogram and the timing, so these fields keep their
        // empty or zero values.
        EXPECT_TRUE(photo->details.empty());
        EXPECT_TRUE(photo->histogram.empty());
        EXPECT_EQ(photo->milliseconds, 0);
    }
    // A ticket left held would keep the whole budget from ever being granted again.
    EXPECT_TRUE(budget_grants(KWDecodeBudget::shared().limit()));
}

TEST_F(Decode, unreadableFilesGiveNothingAndHoldNothing) {
    // Three ways to fail: no file at all, bytes that are not a JPEG, and a raw file name with no
    // preview to take out.
    const std::string missing = folder.path() + "/missing.jpg";
    const std::string garbage = folder.write("garbage.jpg", Bytes(4096, 0x5A));
    const std::string raw_without_preview = folder.write("a.nef", Bytes(4096, 0));
    for (const std::string& path : {missing, garbage, raw_without_preview}) {
        EXPECT_FALSE(KWDecode(path, KWDecodeMode::Preview)) << path;
        EXPECT_FALSE(KWDecodeForPrinting(path, KWDecodeMode::Preview)) << path;
    }
    // The whole limit is granted only when nothing is held, so one byte kept by any of the six
    // failed calls would show here.
    EXPECT_TRUE(budget_grants(KWDecodeBudget::shared().limit()));
}

TEST_F(Decode, cancelledOperationGivesNothingAndLeavesTheBudgetAsItWas) {
    // Leave room for the first ticket but not for the second one of a 2100 x 2100 photo, so
    // the decode waits there until its operation is cancelled.
    const std::string path = folder.write("big.jpg", encode_jpeg(2100, 2100));
    const std::uint64_t limit = KWDecodeBudget::shared().limit();
    const std::uint64_t room = 129ull * 1024 * 1024;
    KWDecodeTicket held;
    // Cannot wrap below zero: the limit is at least 256 MiB, which leaves 127 MiB or more to hold.
    held.bytes = limit - room;
    ASSERT_TRUE(KWDecodeBudget::shared().acquire(held));

    auto operation = std::make_shared<kw::Operation>();
    // Starts as a real photo, so the null check below proves that KWDecode returned nothing rather
    // than that it never ran.
    KWPhotoRef photo = std::make_shared<KWPhoto>();
    std::thread decoder([&] {
        // KWDecode takes no operation as an argument, so the operation is made current for this
        // thread while the decode runs.
        kw::CurrentOperation current(operation);
        photo = KWDecode(path, KWDecodeMode::Preview);
    });
    // May arrive before the decode has started or while it waits for its second ticket; both must
    // end without a photo.
    operation->cancel();
    decoder.join();
    EXPECT_FALSE(photo);
    // Tested while the rest is still held, so the 129 MiB are free only if the decoder returned
    // its first ticket. After the release below, a leak could go unnoticed.
    EXPECT_TRUE(budget_grants(room));
    KWDecodeBudget::shared().releaseTicket(held);
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(Decode, rawWithoutPreviewDevelopsOnlyInFull) {
    const std::string path = folder.path() + "/plain.dng";
    kw::imaging::test::DngOptions options;
    // writeDng answers with an error text, and an empty one means success.
    ASSERT_EQ(kw::imaging::test::writeDng(path, options), "");
    // Without an embedded JPEG, a preview has nothing to show, and the decoder does not fall back
    // to developing the raw data.
    EXPECT_FALSE(KWDecode(path, KWDecodeMode::Preview));

    const KWPhotoRef photo = KWDecode(path, KWDecodeMode::Full);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->kind, "Full RAW \u00B7 LibRaw");
    EXPECT_GT(photo->image.width(), 0);
    EXPECT_EQ(photo->histogram.size(), KWHistogramBytes);
    EXPECT_EQ(value(photo->details, "filetype"), "DNG (RAW)");
    EXPECT_EQ(value(photo->details, "camera"), "Velmor Test Body");
    EXPECT_EQ(value(photo->details, "histogramSource"), "Full RAW \u00B7 LibRaw");
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(value(photo->details, "profile").rfind("Decoded RAW: ", 0), 0u)
        << value(photo->details, "profile");
    KWFinishDecodeCacheWrites();
    EXPECT_TRUE(cache.containsPath(path, kFullKind, KWCopyStamp(path)));
}

// Width and height describe the JPEG inside the file, file_orientation is the raw file's own tag,
// and the shown size is what the decoder must deliver.
struct PreviewCase {
    const char* name;
    int width, height;
    int file_orientation;
    int shown_width, shown_height;
};

class EmbeddedPreview : public Decode, public testing::WithParamInterface<PreviewCase> {};

TEST_P(EmbeddedPreview, isShownUprightByTheRawsOrientation) {
    const auto& c = GetParam();
    const std::string path = folder.path() + "/shot.dng";
    kw::imaging::test::DngOptions options;
    // Set on the raw file only, so any turn of the preview must come from here and not from the
    // JPEG's own tag.
    options.orientation = c.file_orientation;
    // The preview says orientation 1 itself, as cameras write it for a landscape frame.
    options.previewJpeg = as_text(with_segments(
        encode_jpeg(c.width, c.height), {segment(0xE1, exif_payload({short_value(0x0112, 1)}))}));
    options.previewWidth = c.width;
    options.previewHeight = c.height;
    ASSERT_EQ(kw::imaging::test::writeDng(path, options), "");

    const KWPhotoRef photo = KWDecode(path, KWDecodeMode::Preview);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->kind, "Embedded JPEG");
    EXPECT_EQ(photo->image.width(), c.shown_width);
    EXPECT_EQ(photo->image.height(), c.shown_height);
    EXPECT_EQ(value(photo->details, "camera"), "Velmor Test Body");
    EXPECT_EQ(value(photo->details, "profile").rfind("Preview: ", 0), 0u);
    EXPECT_EQ(value(photo->details, "histogramSource"), "Embedded JPEG");
}

// With file orientation 6, a 60 x 40 preview is turned to 40 x 60, while one already stored as 40
// x 60 must not be turned again. Orientation 1 leaves 60 x 40 as it is.
INSTANTIATE_TEST_SUITE_P(Previews, EmbeddedPreview,
                         testing::Values(PreviewCase{"landscapeInPortraitFile", 60, 40, 6, 40, 60},
                                         PreviewCase{"alreadyUpright", 40, 60, 6, 40, 60},
                                         PreviewCase{"landscapeFile", 60, 40, 1, 60, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Orient, sixteenBitImageStaysSixteenBit) {
    kw::imaging::Image image;
    image.pixels = QImage(3, 2, QImage::Format_RGBA64);
    image.pixels.fill(Qt::black);
    // One red pixel on black marks a corner, so the direction of the turn can be checked and not
    // just the swapped size.
    image.pixels.setPixelColor(0, 0, QColor(255, 0, 0));
    image.icc = QByteArray("profile");
    const kw::imaging::Image turned = KWOrient(image, 8);
    EXPECT_EQ(turned.pixels.format(), QImage::Format_RGBA64);
    EXPECT_EQ(turned.width(), 2);
    EXPECT_EQ(turned.height(), 3);
    // The pixels are turned but their colours keep their meaning, so the profile has to come along
    // unchanged.
    EXPECT_EQ(turned.icc, image.icc);
    // Orientation 8 turns the image a quarter left: the stored top-left corner ends at the
    // bottom left.
    EXPECT_EQ(turned.pixels.pixelColor(0, 2), QColor(255, 0, 0));
    // Orientation 1 is already upright and 9 lies outside the Exif range of 1 to 8; both return
    // the pixels as they were.
    EXPECT_EQ(KWOrient(image, 1).pixels, image.pixels);
    EXPECT_EQ(KWOrient(image, 9).pixels, image.pixels);
}

}  // namespace
