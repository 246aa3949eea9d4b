/*
 * Checks how selected photos become an order draft on a local test service, from the pure rules
 * for chunk size, title and selection hash to complete uploads. The fixture generates photos on
 * disk, passes their paths to the draft upload in the background, and reads back the drafts and
 * chunk requests the service recorded. One delivery object serves all uploads of a test, and the
 * request log keeps growing, so later steps compare against counts taken earlier. Faults are set
 * just before the upload they should hit.
 */
#include "gallery/delivery/KWGalleryOrder.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"

#include "signed_in_test.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <random>

using kw_test::inBackground;
using nlohmann::json;
namespace fs = std::filesystem;
namespace img = kw::imaging;

namespace {

class GalleryOrder : public kw_test::SignedInServiceTest {
protected:
    GalleryOrder() : SignedInServiceTest("user_" + std::string(32, 'a')) {}
    std::shared_ptr<KWGalleryDelivery> delivery = KWGalleryDelivery::make();

    void SetUp() override {
        SignedInServiceTest::SetUp();
        if (HasFatalFailure()) return;
        delivery->setAccount(&account);
        delivery->setClock(clock);
        // The image writer and the tests put files straight into this folder, so it has to exist
        // before the first photo is made.
        fs::create_directories(temp.path() + "/photos");
    }

    // A photo of `width` x `height`: noise when `noisy` (large, so it takes several
    // chunks), else flat with the seed in its colour.
    std::string photo(const std::string& name, int seed, int width = 64, int height = 48, bool noisy = false,
                      img::WriteFormat format = img::WriteFormat::Jpeg) {
        img::Image image;
        image.pixels = QImage(width, height, QImage::Format_RGBA8888);
        // Seeding makes a photo reproducible. Flat photos with different seeds below 256 differ in
        // their red value, for example seed 11 gives (11, 77, 90), so their contents are distinct
        // where drafts are matched by content.
        std::mt19937 random(static_cast<unsigned>(seed));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.pixels.setPixelColor(x, y, noisy ? QColor(random() % 256, random() % 256, random() % 256)
                                                       : QColor(seed % 256, (seed * 7) % 256, 90));
        img::WriteOptions options;
        options.format = format;
        options.quality = 100;
        std::string path = temp.path() + "/photos/" + name;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded here and the path is returned anyway.
        EXPECT_TRUE(img::writeImage(image, path, options).ok());
        return path;
    }

    KWResult<std::string> upload(const std::vector<std::string>& paths) {
        return inBackground([&] { return KWGalleryOrderUpload::createOrderDraft(*delivery, account, paths); });
    }

    json drafts() { return env.service.call("GET", "/_control/order-drafts")["drafts"]; }

    // Lists chunk PUTs in order since the test began, refused ones included. Tests therefore use
    // differences or an index offset to single out one upload.
    std::vector<json> chunkRequests() {
        std::vector<json> found;
        for (const json& entry : env.service.requests()) {
            const std::string path = entry["path"];
            if (entry["method"] == "PUT" && path.find("/chunk") != std::string::npos) found.push_back(entry);
        }
        return found;
    }
};

TEST(GalleryOrderRules, chunkSizesTitlesAndTheSelectionHash) {
    struct Case {
        json reply;
        std::uint64_t expected;
    };
    // Sizes from 262,144 to 8,388,608 are accepted, both ends included. One byte outside either
    // end, a missing value or a number sent as text falls back to the default passed as second
    // argument.
    for (const Case& c : std::vector<Case>{{json::object(), 4'194'304},
                                           {{{"chunk_size_bytes", 262'143}}, 4'194'304},
                                           {{{"chunk_size_bytes", 262'144}}, 262'144},
                                           {{{"chunk_size_bytes", 8'388'608}}, 8'388'608},
                                           {{{"chunk_size_bytes", 8'388'609}}, 4'194'304},
                                           {{{"chunk_size_bytes", "1000000"}}, 4'194'304}})
        EXPECT_EQ(KWGalleryOrderChunkSize(c.reply, 4'194'304), c.expected) << c.reply.dump();
    EXPECT_EQ(KWGalleryOrderTitle({"/a/Wedding 01.NEF"}), "Wedding 01");
    EXPECT_EQ(KWGalleryOrderTitle({"/a/1.jpg", "/a/2.jpg"}), "Velmor Select (2)");
    // The hashes go in as "bb", "aa" but are joined in sorted order, so picking the same photos in
    // another order gives the same selection hash.
    EXPECT_EQ(KWGalleryOrderSelectionHash({"bb", "aa"}), KWGallerySHA256("aa\nbb"));
}

TEST_F(GalleryOrder, thirtyPhotosOfALongerSelectionGoUpInChunksAndASecondUploadSendsNothing) {
    std::vector<std::string> paths;
    paths.push_back(photo("big.jpg", 1, 400, 400, true));
    // One noisy photo and thirty flat ones make 31 paths, one more than the draft takes; the
    // checks below expect 30 photos.
    for (int i = 1; i < 31; ++i) paths.push_back(photo("p" + std::to_string(i) + ".jpg", i + 10));
    // Guards the premise that the big photo needs at least three chunks of 262,144 bytes; at
    // 524,288 bytes or less it would fit in two.
    ASSERT_GT(fs::file_size(paths[0]), 262'144u * 2);
    env.service.settings({{"order_chunk_size", 262'144}});

    KWResult<std::string> draft = upload(paths);
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    json stored = drafts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], *draft);
    EXPECT_EQ(stored[0]["title"], "Velmor Select (30)");
    EXPECT_EQ(stored[0]["photos"].size(), 30u);
    for (const auto& [id, p] : stored[0]["photos"].items()) EXPECT_EQ(p["status"], "complete") << p["filename"];
    const std::size_t chunks = chunkRequests().size();
    // Each of the 29 small photos takes one chunk, and the big one its size divided by the chunk
    // size, rounded up: 600,000 bytes would give (600,000 + 262,143) / 262,144 = 3. The sum also
    // shows that the photo left out was a small one.
    EXPECT_EQ(chunks, 29u + (fs::file_size(paths[0]) + 262'143) / 262'144);
    EXPECT_EQ(delivery->figures().completed, delivery->figures().total);

    // The same selection again: the draft is found by content and every photo skipped.
    KWResult<std::string> again = upload(paths);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(*again, *draft);
    EXPECT_EQ(chunkRequests().size(), chunks);
}

TEST_F(GalleryOrder, chunkFailuresResumeOrEndTheUpload) {
    const std::string big = photo("big.jpg", 2, 400, 400, true);
    env.service.settings({{"order_chunk_size", 262'144}});

    // The service holding another amount: the init is asked again and the upload goes on.
    env.service.fault({{"kind", "status"}, {"status", 409}, {"code", "CHUNK_OFFSET_MISMATCH"}, {"method", "PUT"},
                       {"path", "/chunk"}, {"after", 1}, {"count", 1}});
    KWResult<std::string> recovered = upload({big});
    ASSERT_TRUE(recovered.ok()) << recovered.error().message;
    // One init opens the photo and one follows the mismatch. A third would mean the upload started
    // over more often than needed.
    EXPECT_EQ(env.service.stats()["counters"].value("order_inits", 0), 2);

    // Six busy answers to one chunk are waited out; the seventh failure ends the upload.
    const std::string other = photo("other.jpg", 3, 400, 400, true);
    env.service.fault({{"kind", "status"}, {"status", 503}, {"method", "PUT"}, {"path", "/chunk"}, {"count", 6}});
    KWResult<std::string> patient = upload({other});
    ASSERT_TRUE(patient.ok()) << patient.error().message;
    // The waits double from 2 seconds and are capped at 30, adding up to 90. This is a lower
    // bound, and the small tolerance absorbs floating-point rounding.
    EXPECT_GE(clock->slept(), 2.0 + 4 + 8 + 16 + 30 + 30 - 1e-6);

    const std::string third = photo("third.jpg", 4, 400, 400, true);
    env.service.fault({{"kind", "status"}, {"status", 503}, {"method", "PUT"}, {"path", "/chunk"}, {"after", 1},
                       {"count", 7}});
    const std::size_t before = chunkRequests().size();
    KWResult<std::string> spent = upload({third});
    ASSERT_FALSE(spent.ok());
    EXPECT_EQ(spent.error().httpStatus, 503);
    // One accepted chunk plus seven refusals of the next make eight requests; the seventh refusal
    // is not retried.
    EXPECT_EQ(chunkRequests().size() - before, 8u);

    // The half-sent photo resumes from what the service holds.
    KWResult<std::string> resumed = upload({third});
    ASSERT_TRUE(resumed.ok()) << resumed.error().message;
    std::vector<json> puts = chunkRequests();
    // Index before + 8 is the first PUT of the resumed upload, since the failed one made exactly
    // eight. Its offset equals the single stored chunk, so the photo does not restart at 0.
    EXPECT_EQ(puts[before + 8]["x-upload-offset"], "262144");
}

TEST_F(GalleryOrder, aDraftReplyWithoutItsIdIsAnError) {
    // The reply has a success status and a valid chunk size but no draft id, so only a check of
    // the body can stop the upload before chunks are sent.
    env.service.fault({{"kind", "reply"}, {"status", 201}, {"path", "^/api/v2/order-drafts$"}, {"count", 1},
                       {"body", R"({"chunk_size_bytes": 262144})"}});
    KWResult<std::string> draft = upload({photo("a.jpg", 5)});
    ASSERT_FALSE(draft.ok());
    EXPECT_TRUE(draft.error().is(KWGalleryOnlineErrorDomain, 42)) << draft.error().message;
    EXPECT_TRUE(chunkRequests().empty());
}

TEST_F(GalleryOrder, otherFormatsArriveAsUprightJPEGsAndUnreadableOnesAreRefused) {
    // A WebP stored on its side (orientation 6): red on the left, blue on the right.
    img::Image image;
    image.pixels = QImage(40, 20, QImage::Format_RGBA8888);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) image.pixels.setPixelColor(x, y, x < 20 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    img::WriteOptions options;
    options.format = img::WriteFormat::WebP;
    // Lossless storage keeps the two halves pure red and blue, so the only colour loss comes from
    // the later JPEG conversion.
    options.lossless = true;
    options.metadata = {{"{TIFF}", {{"Make", "Test"}}}};
    const std::string webp = temp.path() + "/photos/Sideways.webp";
    ASSERT_TRUE(img::writeImage(image, webp, options).ok());
    {
        std::fstream file(webp, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), {});
        // The same ten-byte orientation entry in both byte orders. The explicit length is needed
        // because the strings contain zero bytes, at which a plain literal would be cut off.
        const std::string little("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
        const std::string big("\x01\x12\x00\x03\x00\x00\x00\x01\x00\x01", 10);
        std::size_t at = bytes.find(little);
        // The value byte lies at index 8 of the little-endian entry and at index 9 of the
        // big-endian one. Zero can stand for "not found" because a match even at the very start
        // gives 8 or 9.
        std::size_t value = at != std::string::npos ? at + 8 : (at = bytes.find(big)) != std::string::npos ? at + 9 : 0;
        ASSERT_NE(value, 0u) << "the written WebP holds no orientation entry";
        // Overwriting one byte in place keeps the file length, so the sizes recorded in the
        // container stay right. The enclosing block closes the stream before the file is read
        // again.
        bytes[value] = 6;
        file.seekp(0);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto source = img::ImageSource::fromPath(webp);
    ASSERT_TRUE(source.ok());
    // Confirms that the patched byte is read as the orientation; otherwise the upright check below
    // would prove nothing.
    ASSERT_EQ(source->properties(0).value("Orientation", 0), 6) << source->properties(0).dump();

    KWResult<std::string> draft = upload({webp});
    ASSERT_TRUE(draft.ok()) << draft.error().message;
    json stored = drafts();
    ASSERT_EQ(stored[0]["title"], "Sideways");
    // Photos are keyed by id, which the test does not know, so the first entry is taken; only one
    // photo was sent.
    const json received = stored[0]["photos"].begin().value();
    EXPECT_EQ(received["filename"], "Sideways.jpg");
    EXPECT_EQ(received["mime_type"], "image/jpeg");
    auto sent = img::ImageSource::fromPath(received["object"].get<std::string>());
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->format(), img::Format::Jpeg);
    auto pixels = sent->decode(0);
    ASSERT_TRUE(pixels.ok());
    // Orientation 6 calls for a quarter turn clockwise: 40 x 20 becomes 20 x 40 and the red left
    // half ends up on top.
    ASSERT_EQ(pixels->width(), 20);
    ASSERT_EQ(pixels->height(), 40);
    // Both samples lie well away from the colour border at row 20, and the loose thresholds leave
    // room for JPEG loss.
    const QColor top = pixels->pixels.pixelColor(10, 5), bottom = pixels->pixels.pixelColor(10, 35);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    // The converted file lived only for the upload.
    auto scratch = KWGalleryOrderScratchDirectory();
    ASSERT_TRUE(scratch.ok());
    EXPECT_TRUE(fs::is_empty(*scratch));
    EXPECT_EQ(fs::status(*scratch).permissions() & fs::perms::all, fs::perms::owner_all);

    // A file no decoder here reads.
    const std::string junk = temp.path() + "/photos/notes.jpg";
    // The name ends in .jpg although the content is text, so the refusal has to come from reading
    // the file and not from its extension.
    std::ofstream(junk) << "not a photograph";
    KWResult<std::string> refused = upload({junk});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "One of the selected photographs could not be read.");
    EXPECT_TRUE(upload({}).error().message == "Select at least one photo to order.");
}

}  // namespace
