/*
 * Drives the HTTP transport against a gallery service on the loopback address and checks the body,
 * status, headers or error a caller gets back. The fixture starts the service in a temporary
 * folder, points the environment at it and gives each test its own transport. Many tests first set
 * a fault in the service, then send from a background thread and inspect the result or the
 * service's record of requests. A status such as 401 or 403 is still a successful send; errors
 * stand for refused addresses, failed transfers, oversized answers and cancels.
 */
#include "gallery/service/KWGalleryHTTP.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "gallery_env.h"
#include "local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// Runs `work` on a thread of its own: the transport refuses the main thread.
template <typename F>
auto inBackground(F work) {
    // Waiting in get() keeps whatever `work` captured by reference alive until it has finished,
    // and rethrows here an exception thrown on the other thread.
    return std::async(std::launch::async, std::move(work)).get();
}

class GalleryHTTPLocal : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The service needs the folder, and
    // the overrides need the service's origin or the folder's path, so moving one up would read a
    // member that is not built yet. The transport comes last, when the environment is already in
    // place.
    kw_test::TempFolder temp;
    kw_test::LocalGalleryService service{temp.path()};
    ScopedEnvironment local{KWGalleryLocalURLVariable, service.origin()};
    ScopedEnvironment storage{KWGalleryStorageVariable, std::string("local")};
    ScopedEnvironment root{KWGalleryWorkRootVariable, temp.path() + "/work"};
    KWGalleryHTTP http;

    // A fatal failure in SetUp keeps the test body from running, so a service that did not start
    // gives one clear message instead of a string of connection errors.
    void SetUp() override { ASSERT_TRUE(service.running()) << "the local gallery service did not start"; }

    KWGalleryHTTPRequest get(const std::string& path) {
        KWGalleryHTTPRequest request;
        request.url = service.origin() + path;
        return request;
    }
};

TEST_F(GalleryHTTPLocal, returnsEveryCompleteAnswerWithItsStatus) {
    KWGalleryHTTPResponse response;
    auto body = inBackground([&] { return http.send(get("/api/v2/me"), &response); });
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_EQ(response.status, 401) << "a status is the caller's business";
    EXPECT_NE(body->find("UNAUTHORIZED"), std::string::npos);
    // HTTP header names are case-insensitive; the lower-cased copy lets the lookups below work
    // however the service spells them.
    nlohmann::json headers = response.lowerCasedHeaders();
    EXPECT_EQ(headers["content-type"], "application/json");
    EXPECT_TRUE(headers.contains("x-request-id"));
}

TEST_F(GalleryHTTPLocal, neverFollowsARedirect) {
    service.fault({{"kind", "redirect"}, {"path", "^/api/v2/capabilities$"}});
    KWGalleryHTTPResponse response;
    auto body = inBackground([&] { return http.send(get("/api/v2/capabilities"), &response); });
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(response.status, 302);
    EXPECT_EQ(response.lowerCasedHeaders()["location"], "/_redirected");
    EXPECT_NE(body->find("redirect"), std::string::npos) << "the 3xx answer's own body";
    // The service's own count is the proof: a transport that followed the Location header would
    // have left a request for this path.
    EXPECT_EQ(service.count("/_redirected"), 0);
}

TEST_F(GalleryHTTPLocal, capsAnAnswerAtFourMebibytes) {
    // The limit itself is allowed: 4 * 1024 * 1024 = 4194304 bytes pass whole, and one byte more
    // turns the answer into an error.
    service.fault({{"kind", "oversize"}, {"bytes", 4194304}});
    auto exact = inBackground([&] { return http.send(get("/api/v2/capabilities")); });
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->size(), 4194304u);

    service.fault({{"kind", "oversize"}, {"bytes", 4194305}});
    auto over = inBackground([&] { return http.send(get("/api/v2/capabilities")); });
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().code, 23);
    EXPECT_EQ(over.error().message, KWGalleryText::invalidGalleryResponse.text);
    // An oversized answer is reported as invalid, with code 23 and no transport code, so callers
    // do not mistake it for a lost connection.
    EXPECT_FALSE(over.error().transportCode.has_value());
}

TEST_F(GalleryHTTPLocal, answersAnEmptyBufferForNoBody) {
    KWGalleryHTTPRequest request = get("/_control/requests");
    // An answer to HEAD has no body by definition. It must come back as success with an empty
    // string, not as an error.
    request.method = "HEAD";
    KWGalleryHTTPResponse response;
    auto body = inBackground([&] { return http.send(request, &response); });
    ASSERT_TRUE(body.ok()) << body.error().message;
    EXPECT_TRUE(body->empty());
}

TEST_F(GalleryHTTPLocal, sendsNoExpectationAndNoCookies) {
    KWGalleryHTTPRequest request = get("/oauth/token");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    // 200,000 spaces and the two braces make the 200,002 bytes counted below; leading whitespace
    // leaves the body valid JSON.
    request.body = std::string(200000, ' ') + "{}";
    (void)inBackground([&] { return http.send(request); });
    (void)inBackground([&] { return http.send(request); });
    // Two sends are needed for the cookie check: a cookie could only be returned with the second
    // request, after a first answer had set it.
    nlohmann::json recorded = service.requests();
    ASSERT_EQ(recorded.size(), 2u);
    for (const auto& entry : recorded) {
        EXPECT_FALSE(entry.contains("expect"));
        EXPECT_FALSE(entry.contains("cookie"));
        EXPECT_EQ(entry["content-type"], "application/json");
        EXPECT_EQ(entry["body_bytes"], 200002);
    }
}

TEST_F(GalleryHTTPLocal, refusesAddressesOfOtherOriginsBeforeAnyTraffic) {
    const std::string port = std::to_string(service.port());
    // The addresses stray from the accepted origin one way at a time: host name, port, scheme,
    // user info, a fragment, a line break that would begin another header, and an empty address.
    // The name localhost is refused too, since the origin is compared as 127.0.0.1.
    for (const std::string& url : {std::string("http://localhost:") + port + "/api/v2/me",
                                   std::string("http://127.0.0.1:1/api/v2/me"),
                                   std::string("https://127.0.0.1:") + port + "/api/v2/me",
                                   std::string("http://user@127.0.0.1:") + port + "/api/v2/me",
                                   std::string("http://127.0.0.1:") + port + "/api/v2/me#part",
                                   std::string("http://127.0.0.1:") + port + "/api/v2/me\r\nX: y", std::string("")}) {
        SCOPED_TRACE(url);
        KWGalleryHTTPRequest request;
        request.url = url;
        auto body = inBackground([&] { return http.send(request); });
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error().code, 21);
        EXPECT_EQ(body.error().message, KWGalleryText::addressRejected.text);
    }
    // The service would have recorded the requests that reached it. The address on port 1 could
    // not appear here; for that one, code 21 instead of the 22 of a failed connection shows that
    // the address itself was refused.
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(GalleryHTTPLocal, mapsTransportFailures) {
    // A port nothing listens on: the loopback origin of a service that has stopped.
    service.stop();
    testing::internal::CaptureStderr();
    auto body = inBackground([&] { return http.send(get("/api/v2/me")); });
    // Capturing ends ahead of the first assertion, because a fatal failure returns at once and
    // would leave stderr redirected for later tests.
    std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().code, 22);
    EXPECT_EQ(body.error().message, KWGalleryText::reconnecting.text);
    EXPECT_EQ(body.error().transportCode, KWURLErrorCode::cannotConnectToHost);
    // The whole captured text is compared, so a second log line, or the request's address within
    // this one, fails the test.
    EXPECT_EQ(logged, "Gallery transport (API) failed: URLError -1004\n");
}

TEST_F(GalleryHTTPLocal, cancelWakesEveryWaitingCaller) {
    service.fault({{"kind", "slow"}, {"delay", 20}, {"count", -1}, {"path", "^/api/v2/capabilities$"}});
    auto start = std::chrono::steady_clock::now();
    // A future from std::async waits for its thread when destroyed. If an assertion below returns
    // early, the remaining sends therefore still end before the fixture destroys `http`.
    std::vector<std::future<KWResult<std::string>>> waiting;
    for (int i = 0; i < 2; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return http.send(get("/api/v2/capabilities")); }));
    while (http.activeCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The active count shows that both sends have begun; the short pause gives them time to be
    // waiting for the answer when the cancel comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    http.cancel();
    for (auto& future : waiting) {
        KWResult<std::string> result = future.get();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, 3072);
        EXPECT_EQ(result.error().message, KWGalleryText::uploadPausedFilesSaved.text);
        EXPECT_EQ(result.error().transportCode, KWURLErrorCode::cancelled);
    }
    // Far sooner than the slow answer would have come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    service.call("DELETE", "/_control/faults");
    KWGalleryHTTPResponse response;
    auto after = inBackground([&] { return http.send(get("/api/v2/me"), &response); });
    ASSERT_TRUE(after.ok()) << "a cancel ends what ran, not the instance";
    EXPECT_EQ(response.status, 401);
}

TEST_F(GalleryHTTPLocal, invalidateLetsRunningTransfersFinish) {
    service.fault({{"kind", "slow"}, {"delay", 0.5}, {"path", "^/api/v2/capabilities$"}});
    auto running = std::async(std::launch::async, [&] { return http.send(get("/api/v2/capabilities")); });
    while (http.activeCount() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Unlike cancel, this closes the instance to new sends but lets active ones complete. The wait
    // above matters: invalidating before the send had begun could refuse the very transfer that is
    // meant to finish.
    http.invalidate();
    KWResult<std::string> finished = running.get();
    EXPECT_TRUE(finished.ok()) << "the transfer under way was not cut off";
    auto later = inBackground([&] { return http.send(get("/api/v2/me")); });
    ASSERT_FALSE(later.ok());
    // The service is still running, so this 22 comes from the invalidated instance and not from a
    // failed connection.
    EXPECT_EQ(later.error().code, 22);
}

std::string base64(const std::string& bytes) {
    // Base64 turns each started group of three bytes into four characters, and EVP_EncodeBlock
    // adds a terminating zero. A 16-byte digest needs 4 * 6 + 1 = 25 bytes; the returned length,
    // 24, leaves out the zero, which the resize then drops.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Returns the 16 raw digest bytes, not hexadecimal text, because Content-MD5 carries the Base64
// form of the raw digest.
std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

TEST_F(GalleryHTTPLocal, putsToSignedStorageWithProgress) {
    const std::string part(300000, 'p');
    const std::string digest = base64(md5(part));
    // The address is signed for this key, digest and length, so the PUT has to send the same
    // digest and exactly these 300,000 bytes.
    nlohmann::json signedURL = service.call(
        "POST", "/_control/sign-storage",
        nlohmann::json({{"key", "g/one/part-1"}, {"md5", digest}, {"length", part.size()}}).dump());
    KWGalleryHTTPRequest request;
    request.method = "PUT";
    request.url = signedURL["url"];
    request.headers = {{"Content-MD5", digest}, {"Content-Type", "application/octet-stream"}};
    request.body = part;
    request.totalTimeout = std::chrono::seconds(120);

    // Written from the progress callback, away from the test's own thread, hence atomic. Each call
    // overwrites the last, so the final report must show all 300,000 bytes sent out of 300,000.
    std::atomic<std::int64_t> lastSent{0}, expected{0};
    KWGalleryProgress earlier = [](std::int64_t, std::int64_t) {};
    KWGalleryHTTPResponse response;
    bool slotRestored = inBackground([&] {
        // A callback already in the slot must not be lost when a send brings its own. The slot is
        // set, used and read inside one lambda, so all of it happens on the thread that sends.
        KWGalleryHTTP::threadProgress() = earlier;
        auto body = http.send(
            request,
            [&](std::int64_t sent, std::int64_t total) {
                lastSent = sent;
                expected = total;
            },
            &response);
        EXPECT_TRUE(body.ok());
        bool restored = static_cast<bool>(KWGalleryHTTP::threadProgress());
        KWGalleryHTTP::threadProgress() = nullptr;
        return restored;
    });
    EXPECT_TRUE(slotRestored);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(lastSent.load(), static_cast<std::int64_t>(part.size()));
    EXPECT_EQ(expected.load(), static_cast<std::int64_t>(part.size()));

    // The same PUT refused by the storage as an expired signature: a status, not a failure.
    service.fault({{"kind", "expired-signature"}});
    // `response` still holds the 200 of the first PUT, so finding 403 afterwards also shows that
    // each send replaces the old status.
    auto refused = inBackground([&] { return http.send(request, &response); });
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(response.status, 403);
}

TEST(GalleryHTTPProduction, refusesWhatIsNotPlainHTTPSBeforeAnyTraffic) {
    ScopedEnvironment local(KWGalleryLocalURLVariable, std::nullopt);
    KWGalleryHTTP http;
    // Here, too, each address breaks one rule: an explicit port, even though 443 is the HTTPS
    // default, then plain HTTP, user info and a fragment.
    for (const std::string& url :
         {std::string("https://velmor.example:443/api/v2/me"), std::string("http://velmor.example/api/v2/me"),
          std::string("https://user@velmor.example/api/v2/me"), std::string("https://velmor.example/api/v2/me#x")}) {
        SCOPED_TRACE(url);
        KWGalleryHTTPRequest request;
        request.url = url;
        auto body = inBackground([&] { return http.send(request); });
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error().code, 21);
    }
    // The request matches the variable's value, yet it is refused: a value that is not accepted as
    // a local origin leaves no origin at all, rather than falling back to another one.
    ScopedEnvironment broken(KWGalleryLocalURLVariable, std::string("http://localhost:8080"));
    KWGalleryHTTPRequest request;
    request.url = "http://localhost:8080/api/v2/me";
    auto body = inBackground([&] { return http.send(request); });
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().code, 21) << "without an origin every request is refused";
}

// The statement runs in a child process, so the abort does not end the test run. Here send is
// called directly, without the background helper, because being on the main thread is the
// condition under test. GoogleTest runs suites whose names end in DeathTest ahead of the others,
// before those have started threads.
TEST(GalleryHTTPDeathTest, refusesToBlockTheMainThread) {
    EXPECT_DEATH(
        {
            KWGalleryHTTP http;
            KWGalleryHTTPRequest request;
            request.url = "https://velmor.example/api/v2/me";
            (void)http.send(request);
        },
        "Gallery networking must not block the interface.");
}

}  // namespace
