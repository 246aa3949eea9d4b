/*
 * Drives gallery file uploads against a local test service and judges them by the requests that
 * service logged. The fixture writes a pseudo-random file, registers its size and digest as an
 * upload object, then runs the upload in the background with a new delivery object. Faults and
 * settings are placed on the service before the upload they should affect. Assertions then count
 * signing calls and stored parts, and compare error codes and messages. The log covers the whole
 * test, so counts taken after a second upload include those of the first.
 */
#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "signed_in_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

using kw_test::inBackground;

namespace {

constexpr std::uint64_t kPart = 5'242'880;
// Used both for the sign-in and for registering upload objects, so an object belongs to the
// account that uploads it.
const std::string kUser = "user_" + std::string(32, 'b');

class GalleryDeliveryUpload : public kw_test::SignedInServiceTest {
protected:
    GalleryDeliveryUpload() : SignedInServiceTest(kUser) {}
    // Built from the base class's temp directory, which works because base members are constructed
    // before these initialisers run.
    std::string file = temp.path() + "/Originals.zip";
    std::string bytes;

    void SetUp() override {
        SignedInServiceTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function only, so this check stops
        // the rest from running on a half-prepared fixture.
        if (HasFatalFailure()) return;
        env.service.settings({{"part_size_bytes", kPart}});
        // Four full parts and a short one: 4 x 5,242,880 + 12,345 = 20,983,865 bytes, which is why
        // the tests expect parts 1 to 5.
        writeFile(4 * kPart + 12'345);
    }

    // The size seeds the generator, so equal sizes give equal content. The content also stays in
    // `bytes`, from which sizes and digests are taken later, so changing the file alone makes the
    // two disagree.
    void writeFile(std::uint64_t size) {
        std::mt19937_64 random(size);
        bytes.resize(size);
        for (auto& byte : bytes) byte = static_cast<char>(random() >> 56);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // an upload opens the file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Registers what `bytes` holds at this moment, so the file has to be written first. The
    // returned id can be given to several uploads, which is how the resume test continues one.
    std::string uploadObject() {
        return env.service
            .call("POST", "/_control/upload-object",
                  nlohmann::json{{"user_id", kUser}, {"byte_size", bytes.size()}, {"sha256", KWGallerySHA256(bytes)}}.dump())
                ["upload_object_id"];
    }

    // The totals are preset to the file size, as if packing had finished. `batch` is how many
    // parts one signing call may cover; 1 leads to signing part by part.
    std::shared_ptr<KWGalleryDelivery> newDelivery(std::uint64_t batch = 16) {
        auto delivery = KWGalleryDelivery::make();
        delivery->setAccount(&account);
        delivery->setClock(clock);
        delivery->makeStorage();
        delivery->setSignedPartBatch(batch);
        KWGalleryDelivery::Figures figures;
        figures.total = bytes.size();
        figures.archiveBytes = bytes.size();
        figures.stage = "archive";
        delivery->setFigures(figures);
        return delivery;
    }

    KWResult<std::string> upload(const std::shared_ptr<KWGalleryDelivery>& delivery, const std::string& object) {
        // The digest comes from memory and not from the file on disk. The lambda borrows the
        // arguments by reference, which holds because the result is awaited here.
        return inBackground([&] { return delivery->upload(object, file, KWGallerySHA256(bytes)); });
    }

    // Storage PUTs that were stored, by part number, and every storage PUT in order.
    std::map<int, int> storedParts(std::vector<nlohmann::json>* all = nullptr) {
        std::map<int, int> stored;
        for (const auto& entry : env.service.requests()) {
            if (entry["path"] != "/_local/storage") continue;
            if (all) all->push_back(entry);
            const std::string query = entry["query"];
            // The part number follows the first encoded slash after the upload id: in
            // "upload_x%2F5&md5=" the search stops at "%2F", three characters are skipped, and
            // stoi reads 5 and stops at "&".
            const auto at = query.find("%2F", query.find("upload_"));
            const int part = std::stoi(query.substr(at + 3));
            // Refused PUTs go into `all` but not into this map, so a value of 2 would mean a part
            // was stored twice, not merely retried.
            if (entry["status"] == 200) ++stored[part];
        }
        return stored;
    }
};

TEST_F(GalleryDeliveryUpload, sendsEveryPartOnceThroughRateLimitsBusyStorageAndAnExpiredSignature) {
    env.service.fault({{"kind", "expired-signature"}, {"path", "^/_local/storage"}});
    env.service.fault({{"kind", "503"}, {"path", "^/_local/storage"}});
    env.service.fault({{"kind", "429"}, {"retry_after", "1"}, {"path", "/parts/sign$"}});
    auto delivery = newDelivery();
    auto uploaded = upload(delivery, uploadObject());
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().message;
    EXPECT_EQ(uploaded->rfind("upload_", 0), 0u);
    EXPECT_EQ(storedParts(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(delivery->figures().completed, bytes.size());
    // All five parts in one signing call (batches of up to 16), repeated once after the 429;
    // the refused signature emptied the signatures held, so the fifth part, read after the
    // first window, was signed by a batch of its own, and the refused part alone, at once.
    EXPECT_EQ(env.service.count("/api/v2/uploads/" + *uploaded + "/parts/sign"), 3);
    // Signing calls for one part have "/sign" in their path too, so the batch path has to be
    // excluded explicitly.
    int single = 0;
    for (const auto& entry : env.service.requests())
        if (std::string(entry["path"]).find("/sign") != std::string::npos &&
            std::string(entry["path"]).find("/parts/sign") == std::string::npos)
            ++single;
    EXPECT_GE(single, 1);
    EXPECT_EQ(env.service.count("/api/v2/uploads/" + *uploaded + "/complete"), 1);
    // Every PUT carried exactly the signed digest and length, nothing else of ours.
    std::vector<nlohmann::json> puts;
    // Called only to fill `puts`; the map is dropped. Refused attempts are in the list as well, so
    // the header checks below cover retries.
    storedParts(&puts);
    for (const auto& put : puts) {
        EXPECT_FALSE(put.contains("idempotency-key"));
        EXPECT_FALSE(put["has_authorization"].get<bool>());
        EXPECT_TRUE(put.contains("content-md5"));
    }
}

TEST_F(GalleryDeliveryUpload, aResumedUploadSendsOnlyThePartsTheServiceDoesNotHold) {
    // The fifth part is refused outright: the first window (parts 1-4) is stored, then the
    // upload ends with the storage refusal.
    env.service.fault({{"kind", "status"}, {"status", 400}, {"path", "%2F5&md5="}});
    const std::string object = uploadObject();
    auto first = upload(newDelivery(), object);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().code, 44);
    EXPECT_EQ(first.error().message, "The storage service could not accept this file part. Your progress is saved.");
    EXPECT_EQ(storedParts(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}));

    auto resumed = newDelivery();
    std::vector<std::string> messages;
    resumed->setProgress([&](std::uint64_t, std::uint64_t, const std::string& message) { messages.push_back(message); });
    auto second = upload(resumed, object);
    ASSERT_TRUE(second.ok()) << second.error().message;
    // The counts span both uploads. Parts 1 to 4 still at 1 show that the second run sent only the
    // missing part.
    EXPECT_EQ(storedParts(), (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}})) << "nothing sent twice";
    EXPECT_EQ(resumed->figures().completed, bytes.size());
    // Progress messages wait on the main queue, so it has to be pumped before the list is
    // searched.
    env.mainQueue.pump();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Resuming uploaded parts\xE2\x80\xA6"), messages.end());

    // Once complete, opening it again reads nothing and sends nothing.
    auto third = newDelivery();
    ASSERT_TRUE(upload(third, object).ok());
    EXPECT_EQ(storedParts().at(5), 1);
    EXPECT_EQ(third->figures().completed, bytes.size());
}

TEST_F(GalleryDeliveryUpload, theLoopEndsAtTheEndOfTheFileEvenWhenTheTotalsLagBehind) {
    // Totals taken while the archive was still packing say 1 byte; every part must still go.
    auto delivery = newDelivery(1);
    KWGalleryDelivery::Figures figures = delivery->figures();
    // A loop bounded by this total would stop after part 1, whose 5,242,880 bytes already exceed
    // it. Five stored parts show that the end of the file decides.
    figures.total = 1;
    delivery->setFigures(figures);
    auto uploaded = upload(delivery, uploadObject());
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().message;
    EXPECT_EQ(storedParts().size(), 5u);
    EXPECT_EQ(env.service.count("/api/v2/uploads/" + *uploaded + "/parts/sign"), 0) << "batch of 1: single signing";
}

TEST_F(GalleryDeliveryUpload, refusesPartSizesSignaturesAndTargetsItCannotTrust) {
    struct Case {
        const char* name;
        nlohmann::json settings;
        std::int64_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"4 MiB parts", {{"part_size_bytes", 4'194'304}}, 42, "Unsupported upload part size."},
        {"16 MiB + 1 parts", {{"part_size_bytes", 16'777'217}}, 42, "Unsupported upload part size."},
        {"a third signed header", {{"extra_signed_headers", {{"x-amz-acl", "public-read"}}}}, 43,
         "Invalid upload integrity headers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.service.settings(c.settings);
        auto refused = upload(newDelivery(), uploadObject());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, c.code);
        EXPECT_EQ(refused.error().message, c.message);
        // Both settings are put back after each case. Otherwise the 16,777,217-byte part size
        // would still apply in the header case, which would fail with 42 instead of 43.
        env.service.settings({{"part_size_bytes", kPart}, {"extra_signed_headers", nlohmann::json::object()}});
    }
    EXPECT_TRUE(storedParts().empty());

    // A file changed since it was prepared is not sent at all.
    const std::string object = uploadObject();
    // The object and the digest still describe 20,983,865 bytes while the file now has one more,
    // so the upload has to notice the difference itself.
    std::ofstream(file, std::ios::binary | std::ios::app) << "x";
    auto changed = upload(newDelivery(), object);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message, "A prepared file changed. Prepare the gallery again before uploading.");
    // The file still carries the extra byte here, so getting the object message shows that the
    // id's type is checked before the file is compared.
    auto notText = inBackground([&] { return newDelivery()->upload(nlohmann::json(17), file, KWGallerySHA256(bytes)); });
    ASSERT_FALSE(notText.ok());
    EXPECT_EQ(notText.error().message, "Invalid upload object.");
}

TEST_F(GalleryDeliveryUpload, signaturesCloseToTheirExpiryAreReplacedBeforeThePut) {
    // Twenty seconds is less than the 30-second margin, so a batch signature is already too close
    // to expiry when its part comes up.
    env.service.settings({{"signature_seconds", 20}});
    auto uploaded = upload(newDelivery(), uploadObject());
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().message;
    int single = 0;
    for (const auto& entry : env.service.requests()) {
        const std::string path = entry["path"];
        if (path.find("/sign") != std::string::npos && path.find("/parts/sign") == std::string::npos) ++single;
    }
    EXPECT_EQ(single, 5) << "each batch signature expired within 30 s: every part signed again alone";
    EXPECT_EQ(storedParts().size(), 5u);
}

}  // namespace
