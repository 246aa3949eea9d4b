/*
 * Checks single calls of KWGalleryDelivery against the local gallery service: the idempotency keys
 * they carry, how long they wait between attempts, how they are paced and paused, and the figures
 * and checksums used around them. The fixture gives the delivery an account and a fake clock, and
 * sends each call from a background thread that the test waits for. What happened is then read
 * from the failure log kept as a secret, the sleeps noted by the clock, and the requests recorded
 * by the service. Tests that compare logged delays clear the log first, since entries add up.
 */
#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"

#include "signed_in_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using kw_test::inBackground;

namespace {

class GalleryDeliveryCalls : public kw_test::SignedInServiceTest {
protected:
    GalleryDeliveryCalls() : SignedInServiceTest("user_" + std::string(32, 'a')) {}
    std::shared_ptr<KWGalleryDelivery> delivery = KWGalleryDelivery::make();

    void SetUp() override {
        // A fatal failure in the base only returns from the base, so it is checked before the
        // delivery is set up.
        SignedInServiceTest::SetUp();
        if (HasFatalFailure()) return;
        delivery->setAccount(&account);
        delivery->setClock(clock);
    }

    // Blocks until the background thread is done, so the arguments captured by reference outlive
    // the work and the calls of one test don't overlap.
    KWResult<nlohmann::json> call(const std::string& method, const std::string& path,
                                  const std::optional<nlohmann::json>& body = std::nullopt, bool revision = false) {
        return inBackground([&] { return delivery->call(method, path, body, revision); });
    }

    // The delays the failure log holds, in order.
    std::vector<double> loggedDelays() {
        std::vector<double> delays;
        std::optional<std::string> log = KWGallerySecretRead("upload-diagnostics");
        if (!log) return delays;
        for (const auto& entry : nlohmann::json::parse(*log)) delays.push_back(entry["retry_after_seconds"].get<double>());
        return delays;
    }
};

TEST_F(GalleryDeliveryCalls, idempotencyKeysAreByteStableAndFollowTheRevision) {
    // `b` is written first, but the JSON object sorts its keys, so the hashed text starts with
    // `a`. With no revision asked for, the field between the second and third bar stays empty.
    const nlohmann::json body = {{"b", {1, 2}}, {"a", "x"}};
    auto first = delivery->idempotencyKey("POST", "/galleries", body, false);
    auto again = delivery->idempotencyKey("POST", "/galleries", body, false);
    ASSERT_TRUE(first.ok() && again.ok());
    // Compact, keys sorted, the same text in every process: a resumed run repeats its keys.
    EXPECT_EQ(**first, KWGallerySHA256("POST|/galleries||{\"a\":\"x\",\"b\":[1,2]}"));
    EXPECT_EQ(**first, **again);
    EXPECT_EQ(**delivery->idempotencyKey("POST", "/galleries", std::nullopt, false),
              KWGallerySHA256("POST|/galleries||{}"));
    EXPECT_FALSE(delivery->idempotencyKey("GET", "/me", std::nullopt, false)->has_value());

    // A call with revision carries the stored ETag in its key; one without does not.
    const std::string gallery = "/galleries/gallery_" + std::string(32, '0');
    auto beforeRevision = **delivery->idempotencyKey("PATCH", gallery, body, true);
    auto beforePlain = **delivery->idempotencyKey("PATCH", gallery, body, false);
    ASSERT_TRUE(call("GET", "/me").ok());  // the service sends no ETag for /me: nothing changes
    EXPECT_EQ(**delivery->idempotencyKey("PATCH", gallery, body, true), beforeRevision);
    auto created = call("POST", "/galleries", nlohmann::json{{"client_draft_id", "D"}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_FALSE(delivery->etag().empty());
    EXPECT_NE(**delivery->idempotencyKey("PATCH", gallery, body, true), beforeRevision);
    EXPECT_EQ(**delivery->idempotencyKey("PATCH", gallery, body, false), beforePlain);

    // Opening uploads and signing parts get a fresh key every time.
    auto sign1 = **delivery->idempotencyKey("POST", "/uploads/upload_1/parts/sign", body, false);
    auto sign2 = **delivery->idempotencyKey("POST", "/uploads/upload_1/parts/sign", body, false);
    auto open = **delivery->idempotencyKey("POST", "/upload-objects/u/uploads", std::nullopt, false);
    EXPECT_NE(sign1, sign2);
    // 36 characters, where a SHA-256 in hex has 64, so these are not hashes of the request.
    EXPECT_EQ(sign1.size(), 36u);
    EXPECT_EQ(open.size(), 36u);
}

TEST_F(GalleryDeliveryCalls, retriesTransientFailuresOnTheirSchedulesWithOneKey) {
    struct Case {
        const char* name;
        nlohmann::json fault;
        std::vector<double> delays;
    };
    // The waits double up to a ceiling: after a 503 they go 2, 4, 8, 16 and then 30 where 32 would
    // follow; after a 429 they go 15, 30, 60 and stay there. A Retry-After from the service is
    // held between 1 and 60 seconds, so 0 becomes 1 and 99999999 becomes 60. Each fault runs out
    // before the call gives up, so the call still succeeds.
    const std::vector<Case> cases = {
        {"503 without Retry-After", {{"kind", "503"}, {"count", 6}}, {2, 4, 8, 16, 30, 30}},
        {"429 without Retry-After", {{"kind", "status"}, {"status", 429}, {"count", 4}}, {15, 30, 60, 60}},
        {"429 with Retry-After 0", {{"kind", "429"}, {"retry_after", "0"}, {"count", 1}}, {1}},
        {"Retry-After beyond the longest schedule", {{"kind", "429"}, {"retry_after", "99999999"}, {"count", 1}}, {60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(KWGallerySecretSave("upload-diagnostics", std::nullopt).ok());
        nlohmann::json fault = c.fault;
        fault["path"] = "^/api/v2/galleries$";
        env.service.fault(fault);
        auto reply = call("POST", "/galleries", nlohmann::json{{"client_draft_id", c.name}});
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_EQ(loggedDelays(), c.delays);
    }
    // Every attempt of one call carried the same key.
    std::map<std::string, std::set<std::string>> keys;
    for (const auto& entry : env.service.requests())
        if (entry["path"] == "/api/v2/galleries")
            keys[entry.value("fault", nlohmann::json()).is_null() ? "served" : "faulted"].insert(entry["idempotency-key"]);
    // Twelve faulted attempts (6 + 4 + 1 + 1) and four served ones share four keys; a key made
    // anew for a retry would show up among the faulted ones without being served.
    EXPECT_EQ(keys["served"].size(), cases.size());
    for (const auto& key : keys["faulted"]) EXPECT_TRUE(keys["served"].count(key));
}

TEST_F(GalleryDeliveryCalls, refusalsReturnAtOnceAndAreLoggedWithoutADelay) {
    for (int status : {404, 409, 412}) {
        SCOPED_TRACE(status);
        ASSERT_TRUE(KWGallerySecretSave("upload-diagnostics", std::nullopt).ok());
        env.service.fault({{"kind", "status"}, {"status", status}, {"path", "^/api/v2/me$"}});
        const double before = clock->slept();
        auto reply = call("GET", "/me");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().code, status);
        // A single entry with a delay of 0 means the refusal was logged and not tried again.
        EXPECT_EQ(loggedDelays(), std::vector<double>{0});
        EXPECT_LT(clock->slept() - before, 0.06) << "only the pacing of a call";
    }
    // Print orders give up after their fourth attempt.
    env.service.fault({{"kind", "503"}, {"count", 8}, {"path", "order-drafts"}});
    auto order = call("POST", "/order-drafts/d1/photos/init", nlohmann::json::object());
    ASSERT_FALSE(order.ok());
    EXPECT_EQ(order.error().code, 503);
    EXPECT_EQ(env.service.count("/api/v2/order-drafts/d1/photos/init"), 4);
}

TEST_F(GalleryDeliveryCalls, pacingStartsAtOnceThenKeepsFiftyMillisecondsAndBacksOffOnRateLimits) {
    ASSERT_TRUE(call("GET", "/me").ok());
    EXPECT_EQ(clock->slept(), 0) << "the first call is not delayed";
    EXPECT_DOUBLE_EQ(delivery->apiSpacing(), 0.05);
    ASSERT_TRUE(call("GET", "/me").ok());
    EXPECT_DOUBLE_EQ(delivery->apiSpacing(), 0.05);
    env.service.fault({{"kind", "429"}, {"retry_after", "1"}, {"path", "^/api/v2/me$"}});
    ASSERT_TRUE(call("GET", "/me").ok());
    // The 429 raises the spacing to 0.25 s and the retry that gets through eases it by 15 percent:
    // 0.25 × 0.85 = 0.2125.
    EXPECT_DOUBLE_EQ(delivery->apiSpacing(), 0.25 * 0.85);
}

TEST_F(GalleryDeliveryCalls, aPauseDuringARetryWaitEndsTheCallWithinAFifthOfASecond) {
    env.service.fault({{"kind", "503"}, {"count", -1}, {"path", "^/api/v2/me$"}});
    double pausedAt = -1;
    clock->onSleep = [&](double) {
        // The waits of 2, 4 and 8 s come to 14, so the 20 s mark falls inside the fourth wait, of
        // 16. `pausedAt` is set before pause() and keeps the hook from firing twice.
        if (pausedAt < 0 && clock->slept() > 20) {
            pausedAt = clock->slept();
            delivery->pause();
        }
    };
    auto reply = call("GET", "/me");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().code, 3072);
    EXPECT_EQ(reply.error().message, "Upload paused. Resume whenever you are ready.");
    EXPECT_LE(clock->slept() - pausedAt, 0.2);
    // Long waits are slept in slices of at most 0.2 s, so a pause is noticed after the slice it
    // falls in.
    for (double slice : clock->sleeps()) EXPECT_LE(slice, 0.2);
}

TEST_F(GalleryDeliveryCalls, transferFiguresReportTheRateOnlyWhileBytesMove) {
    KWGalleryDelivery::Figures figures;
    figures.previewBytes = 100;
    figures.archiveBytes = 900;
    figures.total = 1000;
    figures.previewCount = 3;
    figures.previewsUploaded = 2;
    figures.stage = "previews";
    delivery->setFigures(figures);
    delivery->recordSent(0);
    clock->sleep(0.5);
    delivery->recordSent(500);
    // 500 bytes in 0.5 s give 1000 bytes per second. Completed bytes fill the 100 of the previews
    // first, so 400 leave 300 for the archive; the 50 used further down leave 0 rather than a
    // negative number.
    nlohmann::json transfer = delivery->transferDictionary(400, "m");
    EXPECT_EQ(transfer.size(), 9u);
    EXPECT_EQ(transfer["preview_completed"], 100);
    EXPECT_EQ(transfer["archive_completed"], 300);
    EXPECT_EQ(transfer["photos_uploaded"], 2);
    EXPECT_DOUBLE_EQ(transfer["bytes_per_second"].get<double>(), 1000.0);
    for (const char* stage : {"connecting", "packing", "verifying", "publishing", ""}) {
        figures.stage = stage;
        delivery->setFigures(figures);
        transfer = delivery->transferDictionary(50, "m");
        EXPECT_EQ(transfer["bytes_per_second"], 0.0) << stage;
        EXPECT_EQ(transfer["archive_completed"], 0);
    }
    // The last pass of the loop left the stage empty, and an empty stage is reported as
    // `connecting`.
    EXPECT_EQ(delivery->transferDictionary(0, "m")["stage"], "connecting");
    figures.stage = "archive";
    delivery->setFigures(figures);
    // The stage is one that moves bytes again, so the rate drops to 0 only because the last sample
    // is too old.
    clock->sleep(2.5);
    EXPECT_EQ(delivery->transferDictionary(50, "m")["bytes_per_second"], 0.0) << "nothing sampled for 2 s";
}

TEST_F(GalleryDeliveryCalls, theChecksumRefusesLinksAndStopsWhenPaused) {
    const std::string file = temp.path() + "/prepared.bin";
    std::ofstream(file) << std::string(200'000, 'p');
    auto sum = delivery->checksum(file);
    ASSERT_TRUE(sum.ok());
    EXPECT_EQ(*sum, KWGallerySHA256(std::string(200'000, 'p')));
    // The link points at the same good file, so it is refused for being a link and not for its
    // content.
    fs::create_symlink(file, temp.path() + "/linked.bin");
    auto linked = delivery->checksum(temp.path() + "/linked.bin");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, 40);
    EXPECT_EQ(linked.error().message, "A prepared file is missing or has been replaced. Prepare the gallery again.");
    delivery->pause();
    EXPECT_EQ(delivery->checksum(file).error().code, 3072);
}

}  // namespace
