/*
 * Checks a gallery account client against a service that each fixture runs locally: token refresh,
 * device sessions, error mapping, uploads, sign-out and the contents of logs. A typical test
 * plants a session in secret storage, arms a fault in the service, makes a call away from the main
 * thread, then compares the returned error with the requests the service counted and the secrets
 * left behind. Because sessions live in storage, a second account object or a second process can
 * stand for a restart or a rival. Calls that report through a callback need the fixture's main
 * queue pumped by hand until the callback has run. Tokens seen on the way are collected so that
 * one test can search the logs for them.
 */
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"

#include "gallery_env.h"
#include "local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

namespace fs = std::filesystem;

namespace {

// Runs the work on a new thread and blocks until its result, or its exception, comes back through
// the future. Account requests end the process when made on the main thread, so tests wrap them in
// this. The main queue is not pumped during the wait, so work that needs a main-queue callback to
// finish does not belong here.
template <typename F>
auto inBackground(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

// Wall-clock seconds with a fraction, the unit of a session's expires_at. A steady clock would not
// do, because the value is written to storage and read by other processes.
double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Joins the raw bytes of the regular files below the folder, with a newline after each so that the
// end of one file and the start of the next cannot form a match together. A missing folder throws.
std::string everyFileUnder(const std::string& folder) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
        all += '\n';
    }
    return all;
}

// Member order matters: the temporary folder is built first because the service folder and the
// work root lie inside it, and members are destroyed in reverse, so the service goes before the
// folder it uses.
class GalleryAccountLocal : public testing::Test {
protected:
    kw_test::TempFolder temp;
    kw_test::LocalGalleryService service{temp.path() + "/service-folder"};
    ScopedEnvironment local{KWGalleryLocalURLVariable, service.origin()};
    ScopedEnvironment storage{KWGalleryStorageVariable, std::string("local")};
    ScopedEnvironment root{KWGalleryWorkRootVariable, temp.path() + "/work"};
    // A colon-separated preference list. Swedish comes first but is not a served language, so the
    // device session is expected to carry "de", taken from de_DE.
    ScopedEnvironment language{"LANGUAGE", std::string("sv:de_DE")};
    // Queued callbacks run only while a test pumps this queue, so a test that waits for a
    // completion has to call pumpUntil; sleeping would never deliver it.
    kw::PumpableExecutor mainQueue;
    kw::ScopedMainQueue scopedMain{mainQueue};
    // Swaps in defaults held in memory while the fixture is being built and keeps the former ones,
    // which TearDown puts back.
    std::shared_ptr<kw::Defaults> previousDefaults =
        kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
    std::set<std::string> issued;  // every token and secret handed out in this test

    static std::string serviceFolder(const std::string& base) {
        fs::create_directories(base);
        return base;
    }

    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a service
    // that is not there.
    void SetUp() override { ASSERT_TRUE(service.running()) << "the local gallery service did not start"; }
    void TearDown() override { kw::Defaults::setStandard(previousDefaults); }

    // A photographer session as a finished sign-in leaves it, valid for `validFor` seconds.
    nlohmann::json signIn(double validFor, const nlohmann::json& options = nlohmann::json::object()) {
        nlohmann::json answer = service.grant(options);
        issued.insert(answer["access_token"].get<std::string>());
        issued.insert(answer["refresh_token"].get<std::string>());
        // The expiry is computed from validFor and not taken from the service's answer, so a test
        // can choose a session that is nearly due or, with a negative value, already expired.
        nlohmann::json session = {{"access_token", answer["access_token"]},
                                  {"refresh_token", answer["refresh_token"]},
                                  {"expires_at", now() + validFor}};
        // Written straight to storage without an account, so planting a session adds nothing to
        // the /oauth/token count that tests check.
        EXPECT_TRUE(KWGallerySecretSave("oauth", session.dump()).ok());
        return session;
    }

    // Reads a stored secret as JSON: null when nothing is stored, a discarded value when the bytes
    // do not parse, and no exception in either case. It also adds the tokens and device secret it
    // finds to `issued`, so a call whose result is ignored still has an effect.
    nlohmann::json saved(const std::string& name) {
        std::optional<std::string> bytes = KWGallerySecretRead(name);
        if (!bytes) return nullptr;
        nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
        for (const char* key : {"access_token", "refresh_token", "device_secret"})
            if (value.is_object() && value.contains(key) && value[key].is_string()) issued.insert(value[key].get<std::string>());
        return value;
    }

    // One GET of /me from a background thread. When `headers` is given it receives the reply's
    // headers, also for a failed call.
    KWResult<nlohmann::json> me(KWGalleryAccount& account, nlohmann::json* headers = nullptr) {
        return inBackground([&] { return account.request("GET", "/me", std::nullopt, std::nullopt, std::nullopt, headers); });
    }
};

TEST_F(GalleryAccountLocal, refreshesATokenOnlyWhenItIsValidForThirtySecondsOrLess) {
    // One second above the limit. The call has to reach the expiry check within that second, since
    // with 30 s or less remaining a refresh would be counted.
    signIn(31);
    KWGalleryAccount account;
    auto first = me(account);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value()["account_kind"], "photographer");
    EXPECT_EQ(service.count("/oauth/token"), 0) << "31 s left: used as it is";

    // Overwrites the saved session, and a new account then reads it from storage. By the time of
    // the check slightly less than 30 s remain, which is on the refreshing side of the limit.
    signIn(30);
    KWGalleryAccount other;
    ASSERT_TRUE(me(other).ok());
    EXPECT_EQ(service.count("/oauth/token"), 1) << "30 s left: refreshed first";
    nlohmann::json session = saved("oauth");
    EXPECT_FALSE(session.contains("refresh_request_id")) << "a finished refresh drops its id";
    // The planted session had 30 s left and no scope, so an expiry more than 3000 s ahead and the
    // scope below can only come from the refresh answer.
    EXPECT_GT(session["expires_at"].get<double>(), now() + 3000);
    EXPECT_EQ(session["scope"], "galleries portal orders");
}

TEST_F(GalleryAccountLocal, repeatsOnceAfterA401WithAForcedRefresh) {
    signIn(600);
    KWGalleryAccount account;
    // Without a count the fault hits a single request: the first /me is refused, the token is
    // refreshed although 600 s remain, and the repeat succeeds. That makes one token request and
    // two /me requests.
    service.fault({{"kind", "401"}, {"path", "^/api/v2/me$"}});
    auto answer = me(account);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(service.count("/oauth/token"), 1);
    EXPECT_EQ(service.count("/api/v2/me"), 2);

    // Now the repeat is refused as well, so the 401 reaches the caller. The token count goes from
    // 1 to 2 and not to 3, which shows that the second refusal does not start another refresh.
    service.fault({{"kind", "401"}, {"path", "^/api/v2/me$"}, {"count", 2}});
    auto refused = me(account);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, 401);
    EXPECT_EQ(refused.error().httpStatus, 401);
    EXPECT_EQ(refused.error().path, "/me");
    EXPECT_EQ(service.count("/oauth/token"), 2) << "one forced refresh per call";
}

TEST_F(GalleryAccountLocal, keepsTheRefreshIdUntilARefreshSucceeds) {
    // With 5 s left the call must refresh before it can ask for /me. The fault therefore hits the
    // refresh, and the error names /oauth/token although the caller asked for /me.
    signIn(5);
    KWGalleryAccount account;
    service.fault({{"kind", "503"}, {"path", "^/oauth/token$"}});
    auto failed = me(account);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, 503);
    EXPECT_EQ(failed.error().path, "/oauth/token");
    EXPECT_EQ(failed.error().message, KWGalleryText::reconnectingToGallery.text);
    ASSERT_TRUE(failed.error().headers.has_value());
    std::string requestID = saved("oauth")["refresh_request_id"];
    EXPECT_FALSE(requestID.empty()) << "kept for the next attempt";

    ASSERT_TRUE(me(account).ok());
    // Comparing the whole list checks two things at once: there were exactly two refresh attempts,
    // and both carried the id saved after the first failure, so the service can recognise the
    // second as a repeat.
    std::vector<std::string> keys;
    for (const auto& entry : service.requests())
        if (entry["path"] == "/oauth/token") keys.push_back(entry["idempotency-key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{requestID, requestID}));
}

TEST_F(GalleryAccountLocal, refusesALifetimeOutsideOneSecondToAnHour) {
    // The accepted range is 1 to 3600 seconds, so 0 falls below it and 7200 above it.
    for (int lifetime : {0, 7200}) {
        SCOPED_TRACE(lifetime);
        // Each round plants a fresh session with 5 s left, which forces a refresh, and remembers
        // its refresh token for the comparison at the end.
        nlohmann::json session = signIn(5);
        service.settings({{"expires_in", lifetime}});
        KWGalleryAccount account;
        auto failed = me(account);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().code, 24);
        EXPECT_EQ(failed.error().message, KWGalleryText::invalidExpiry.text);
        EXPECT_EQ(saved("oauth")["refresh_token"], session["refresh_token"]) << "nothing stored";
    }
}

TEST_F(GalleryAccountLocal, aRefusedRefreshEndsThePhotographerSession) {
    signIn(5);
    KWGalleryAccount account;
    // A 400 from the token endpoint is final, unlike a 503, which keeps the session for another
    // attempt. The caller sees it as code 401, and the saved photographer session is removed.
    service.fault({{"kind", "status"}, {"status", 400}, {"path", "^/oauth/token$"}});
    auto failed = me(account);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, 401);
    EXPECT_EQ(failed.error().message, KWGalleryText::connectionExpired.text);
    EXPECT_TRUE(saved("oauth").is_null());
    EXPECT_FALSE(account.hasPartnerSession());
    auto device = me(account);
    ASSERT_TRUE(device.ok()) << device.error().message;
    EXPECT_EQ(device.value()["account_kind"], "internal_device") << "calls go on as this device";
}

TEST_F(GalleryAccountLocal, makesADeviceSessionWhenNoPhotographerIsSignedIn) {
    KWGalleryAccount account;
    EXPECT_FALSE(account.hasPartnerSession());
    // The outer optional tells whether the callback has run and the inner one holds its error.
    // Success is therefore a filled outer optional with an empty inner one; a single optional
    // could not tell success from still waiting.
    std::optional<std::optional<KWError>> result;
    account.ensureDeviceSession([&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    nlohmann::json identity = saved("device-identity");
    ASSERT_TRUE(identity.is_object());
    EXPECT_EQ(identity["device_secret"].get<std::string>().size(), 43u);
    // The service keys its devices by id, so this shows that the identity in storage is the one
    // the service registered.
    EXPECT_EQ(identity["device_id"], service.stats()["devices"].begin().key());
    EXPECT_EQ(service.stats()["devices"].begin().value()["locale"], "de") << "Swedish, then German";

    ASSERT_TRUE(me(account).ok());
    ASSERT_TRUE(me(account).ok());
    EXPECT_EQ(service.count("/api/v2/device-sessions"), 1) << "one session, kept";
    // A new account has nothing in memory, so an unchanged count means that it found the stored
    // device session.
    KWGalleryAccount later;
    ASSERT_TRUE(me(later).ok());
    EXPECT_EQ(service.count("/api/v2/device-sessions"), 1) << "read back from its file";
}

TEST_F(GalleryAccountLocal, replacesADeviceSessionTheServiceRefuses) {
    KWGalleryAccount account;
    ASSERT_TRUE(me(account).ok());
    nlohmann::json first = saved("device-oauth");
    // Ends the stored session's validity at this moment, so the next account has to refresh it,
    // and the fault armed below refuses that refresh.
    first["expires_at"] = now();
    ASSERT_TRUE(KWGallerySecretSave("device-oauth", first.dump()).ok());
    service.fault({{"kind", "status"}, {"status", 401}, {"path", "^/oauth/token$"}});
    // A new account reads the edited session from storage, whereas the first one may still hold
    // the earlier session in memory.
    KWGalleryAccount restarted;
    ASSERT_TRUE(me(restarted).ok());
    // The first session and its replacement. The refused refresh does not surface as an error: the
    // call that met it still succeeds.
    EXPECT_EQ(service.count("/api/v2/device-sessions"), 2);
    EXPECT_NE(saved("device-oauth")["refresh_token"], first["refresh_token"]);
}

TEST_F(GalleryAccountLocal, turnsServiceAnswersIntoTheClientsErrors) {
    signIn(600);
    KWGalleryAccount account;
    // One service answer and the error expected from it. An empty serviceCode means that the error
    // must carry none, as for the redirect and the oversized body.
    struct Case {
        const char* name;
        nlohmann::json fault;
        std::int64_t code;
        std::string message;
        std::optional<std::string> serviceCode;
    };
    // The last two cases share code 23 but differ in kind: "[1, 2]" is valid JSON that is not an
    // object and gets a service code, while the oversized body gets a different message and no
    // service code.
    const std::vector<Case> cases = {
        {"conflict", {{"kind", "409"}}, 409, "This gallery changed on the server. Resume to load its latest version.",
         "REVISION_CONFLICT"},
        {"unavailable", {{"kind", "503"}}, 503,
         "Velmor Gallery could not complete the request. Your progress is saved. Try again shortly.",
         "SERVICE_UNAVAILABLE"},
        {"rate limited", {{"kind", "429"}, {"retry_after", "3"}}, 429,
         "The server asked Velmor Select to wait. Your upload progress is saved. Try again shortly.", "RATE_LIMITED"},
        {"redirect", {{"kind", "redirect"}}, 302,
         "Velmor Gallery could not complete the request. Your progress is saved. Try again shortly.", std::nullopt},
        {"array", {{"kind", "reply"}, {"body", "[1, 2]"}}, 23, KWGalleryText::invalidResponseProgressSaved.text,
         "INVALID_JSON_RESPONSE"},
        {"oversize", {{"kind", "oversize"}}, 23, KWGalleryText::invalidGalleryResponse.text, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the case is const and the path still has to be added. Limiting the fault
        // to /me keeps other endpoints out of it.
        nlohmann::json fault = c.fault;
        fault["path"] = "^/api/v2/me$";
        service.fault(fault);
        nlohmann::json headers;
        auto answer = me(account, &headers);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, c.code);
        EXPECT_EQ(answer.error().message, c.message);
        EXPECT_EQ(answer.error().serviceCode, c.serviceCode);
        if (c.code == 429) {
            EXPECT_EQ(headers["retry-after"], "3");
            // The header value "3" becomes a delay of 3.0 seconds, so the service's own wait is
            // used at attempt 0.
            EXPECT_EQ(KWGalleryRetryDelay(headers, 0, std::chrono::system_clock::now()), 3.0);
        }
    }
    // The redirect was reported as a 302 and its target never requested.
    EXPECT_EQ(service.count("/_redirected"), 0);

    service.fault({{"kind", "reply"}, {"body", ""}, {"path", "^/api/v2/me$"}});
    auto empty = me(account);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), nlohmann::json::object()) << "an empty 2xx body is an empty object";
}

TEST_F(GalleryAccountLocal, missingScopesAskForConsentAgain) {
    signIn(600);
    KWGalleryAccount account;
    service.fault({{"kind", "insufficient-scope"}, {"path", "^/api/v2/me$"}});
    auto answer = me(account);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, 61);
    EXPECT_EQ(answer.error().message, KWGalleryText::approveScopes.text);
    EXPECT_TRUE(account.reauthorizationRequired());
}

TEST_F(GalleryAccountLocal, refusesMalformedPathsWithoutTraffic) {
    KWGalleryAccount account;
    // In order: no leading slash, a double slash that a URL parser could take for a host, a parent
    // segment, a fragment, and nothing at all.
    for (const std::string& path : {std::string("me"), std::string("//me"), std::string("/a/../me"),
                                    std::string("/me#x"), std::string("")}) {
        SCOPED_TRACE(path);
        auto answer = inBackground([&] { return account.request("GET", path, std::nullopt, std::nullopt, std::nullopt); });
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, 30);
        EXPECT_EQ(answer.error().message, KWGalleryText::invalidRequest.text);
        auto upload = inBackground([&] { return account.uploadBinary("PUT", path, "bytes", 0); });
        ASSERT_FALSE(upload.ok());
        EXPECT_EQ(upload.error().message, KWGalleryText::invalidUploadRequest.text);
    }
    // The path is well formed here; it is the empty body that is refused.
    auto empty = inBackground([&] { return account.uploadBinary("PUT", "/order-drafts/d/photos/u/chunk?offset=0", "", 0); });
    EXPECT_EQ(empty.error().code, 30);
    // No session was planted, so a call that got as far as needing a token would have asked for a
    // device session. Zero requests shows that the arguments are checked before that.
    EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(GalleryAccountLocal, sendsTheRequestsHeaders) {
    signIn(600);
    KWGalleryAccount account;
    auto answer = inBackground([&] {
        return account.request("POST", "/device-sessions", nlohmann::json{{"b", 1}, {"a", 2}}, std::string("\"rev-3\""),
                               std::string("KEY-1"));
    });
    // The planted token has 600 s left, so no refresh comes in between and the last recorded
    // request is the one made above.
    nlohmann::json entry = service.requests().back();
    EXPECT_EQ(entry["path"], "/api/v2/device-sessions");
    // The quotes are part of the revision value and must arrive unchanged.
    EXPECT_EQ(entry["if-match"], "\"rev-3\"");
    EXPECT_EQ(entry["idempotency-key"], "KEY-1");
    EXPECT_EQ(entry["content-type"], "application/json");
    EXPECT_EQ(entry["accept"], "application/json");
    EXPECT_TRUE(entry["has_authorization"].get<bool>());
    ASSERT_TRUE(me(account).ok());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the call used the photographer's token and not a device's.
    EXPECT_EQ(service.requests().back()["auth"].get<std::string>().rfind("photographer-access-", 0), 0u);
}

TEST_F(GalleryAccountLocal, uploadsBinaryChunksWithTheirOffset) {
    signIn(600);
    KWGalleryAccount account;
    const std::string chunk(100000, 'c');
    // Atomic because progress is reported while the upload runs away from the test's thread.
    std::atomic<std::int64_t> sent{0};
    // The offset appears twice, in the path's query and as an argument, and both must name the
    // same position. The service receives it as the x-upload-offset header too.
    auto first = inBackground([&] {
        return account.uploadBinary("PUT", "/order-drafts/d1/photos/u1/chunk?offset=0", chunk, 0, nullptr,
                                    [&](std::int64_t bytes, std::int64_t) { sent = bytes; });
    });
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value()["received_bytes"], 100000);
    EXPECT_EQ(sent.load(), 100000);
    nlohmann::json entry = service.requests().back();
    EXPECT_EQ(entry["x-upload-offset"], "0");
    EXPECT_EQ(entry["content-type"], "application/octet-stream");
    EXPECT_FALSE(entry.contains("idempotency-key"));

    // The service already holds 100000 bytes, so a chunk that claims to start at 5 does not
    // continue the upload and gets a 409. Here the service's message is passed on, whereas a
    // revision conflict, also a 409, is reported in the client's own words.
    auto wrong = inBackground([&] { return account.uploadBinary("PUT", "/order-drafts/d1/photos/u1/chunk?offset=5", chunk, 5); });
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().code, 409);
    EXPECT_EQ(wrong.error().message, "The chunk does not continue the upload.") << "the service's own message";
    EXPECT_EQ(wrong.error().serviceCode, "OFFSET_MISMATCH");
}

TEST_F(GalleryAccountLocal, signOutRevokesAndForgetsThePhotographer) {
    nlohmann::json session = signIn(600);
    KWGalleryAccount::saveSharingDefaults(nlohmann::json{{"account_id", "user_1"}});
    ASSERT_TRUE(KWGalleryAccount::sharingDefaults().has_value());
    KWGalleryAccount account;
    EXPECT_TRUE(account.hasPartnerSession());
    int announced = 0;
    auto observer = kw::NotificationCenter::defaultCenter().addObserver(
        KWGalleryAccountDidChangeNotification, &account, [&](const auto&) { ++announced; });
    // Filled once the callback has run on the pumped queue; success leaves the inner optional
    // empty.
    std::optional<std::optional<KWError>> result;
    account.disconnect([&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(service.count("/oauth/revoke"), 1);
    EXPECT_TRUE(saved("oauth").is_null());
    EXPECT_FALSE(account.hasPartnerSession());
    // Sharing defaults belong to the signed-in photographer, so they go together with the session.
    EXPECT_FALSE(KWGalleryAccount::sharingDefaults().has_value());
}

TEST_F(GalleryAccountLocal, signOutOfflineKeepsEverything) {
    nlohmann::json session = signIn(600);
    KWGalleryAccount account;
    // Stopped only after signIn, which needs the running service to grant the tokens.
    service.stop();
    std::optional<std::optional<KWError>> result;
    // In local mode a transport failure writes a line to stderr; capturing it keeps the expected
    // failure out of the test output.
    testing::internal::CaptureStderr();
    account.disconnect([&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->code, 22);
    // The service never heard of the sign-out, so the session stays and the user can try again.
    EXPECT_EQ(saved("oauth")["refresh_token"], session["refresh_token"]);
    EXPECT_TRUE(account.hasPartnerSession());
}

TEST_F(GalleryAccountLocal, reportsDeviceSessionFailuresUnderTheirStatus) {
    KWGalleryAccount account;
    struct Case {
        int status;
        const char* message;
    };
    // Both statuses reach the caller unchanged but with different text: 503 reads as a connection
    // still in progress, 403 as a failure. The escaped bytes are the UTF-8 form of an ellipsis.
    for (const Case& c : {Case{503, "Connecting to Velmor Gallery automatically\xE2\x80\xA6"},
                          Case{403, "Could not connect this computer to Velmor Gallery. Check your connection and try again."}}) {
        SCOPED_TRACE(c.status);
        service.fault({{"kind", "status"}, {"status", c.status}, {"path", "^/api/v2/device-sessions$"}});
        auto answer = me(account);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().code, c.status);
        EXPECT_EQ(answer.error().httpStatus, c.status);
        // The caller asked for /me, but the error names the request that actually failed.
        EXPECT_EQ(answer.error().path, "/device-sessions");
        EXPECT_EQ(answer.error().message, c.message);
        EXPECT_TRUE(answer.error().headers.has_value());
    }
    EXPECT_TRUE(me(account).ok()) << "the identity made for the first attempt is used again";
    // Two failed attempts and one success leave a single device at the service, so the retries did
    // not make new identities.
    EXPECT_EQ(service.stats()["devices"].size(), 1u);
}

TEST_F(GalleryAccountLocal, signOutThatTheServiceDoesNotConfirmKeepsTheSession) {
    nlohmann::json session = signIn(600);
    KWGalleryAccount account;
    // Here the service is reachable and answers with an error, so the result is code 29, not the
    // 22 of a lost connection. The session is kept in both cases.
    service.fault({{"kind", "status"}, {"status", 500}, {"path", "^/oauth/revoke$"}});
    std::optional<std::optional<KWError>> result;
    account.disconnect([&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->code, 29);
    EXPECT_EQ((*result)->message, KWGalleryText::revokeFailed.text);
    EXPECT_EQ(saved("oauth")["refresh_token"], session["refresh_token"]);
}

TEST_F(GalleryAccountLocal, seesASavedPhotographerBeforeLoadingIt) {
    nlohmann::json session = signIn(-100);
    KWGalleryAccount account;
    EXPECT_TRUE(account.hasPartnerSession()) << "its expiry is not looked at";
    // Too short to be a token. The same account object notices the change, so its answer follows
    // the stored session and not a copy from the first look.
    session["refresh_token"] = "short";
    ASSERT_TRUE(KWGallerySecretSave("oauth", session.dump()).ok());
    EXPECT_FALSE(account.hasPartnerSession());
}

// One of the processes of the test below: started as this test binary with the test's own
// environment, it waits for the go file and then makes one API call.
TEST(GalleryAccountChild, callsTheServiceOnceWhenTold) {
    // Set only by the parent test. In an ordinary run the variable is absent and the test skips
    // itself.
    const char* go = std::getenv("KW_GALLERY_TEST_GO");
    if (go == nullptr) GTEST_SKIP() << "runs only as a child of twoProcessesRefreshingAtOnceRefreshOnce";
    // Polls every 2 ms so that both children start almost together, and gives up waiting after
    // about 6 s (3000 rounds), going on to the call.
    for (int i = 0; i < 3000 && !fs::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    KWGalleryAccount account;
    auto answer = inBackground([&] { return account.request("GET", "/me", std::nullopt, std::nullopt, std::nullopt); });
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value()["account_kind"], "photographer");
}

// Two processes whose token is due both refresh at once: one refresh, both calls succeed.
TEST_F(GalleryAccountLocal, twoProcessesRefreshingAtOnceRefreshOnce) {
    // With 10 s left, below the 30 s limit, each child finds the token due for a refresh.
    signIn(10);
    const std::string go = temp.path() + "/go";
    // Set before the fork, so that both children inherit it.
    ScopedEnvironment goVariable("KW_GALLERY_TEST_GO", go);
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        // A fork copies unwritten stdio buffers; flushing first leaves the child nothing to write
        // a second time.
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child == 0) {
            // Sends the child's own test report away, so that it does not mix with the parent's.
            // If the exec fails, the child leaves with 127 and the status check below reports it.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl("/proc/self/exe", "test_gallery_service", "--gtest_filter=GalleryAccountChild.*",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children.push_back(child);
    }
    // Gives both children time to start and reach their polling loop, so that the go file releases
    // them at the same moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    { std::ofstream(go) << "go"; }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The child that comes second has to use the token the first one stored instead of refreshing
    // again.
    EXPECT_EQ(service.count("/oauth/token"), 1);
    // A skipped test also exits with 0, so the exit status alone would not prove that the children
    // made their calls. Two successful /me requests at the service do.
    int succeeded = 0;
    for (const auto& entry : service.requests())
        if (entry["path"] == "/api/v2/me" && entry["status"] == 200) ++succeeded;
    EXPECT_EQ(succeeded, 2);
    saved("oauth");
}

TEST_F(GalleryAccountLocal, aKilledProcessHoldingTheLockDoesNotBlockTheNext) {
    signIn(5);
    // The child reports through this pipe that it holds the lock; killing it earlier would test
    // nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        // The lock object stays alive while the child pauses. SIGKILL then runs no destructor, so
        // the lock has to become free through the end of the process alone.
        auto lock = KWGalleryLockConnection();
        char byte = lock.ok() ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // With 5 s left this call must refresh, which is the step that needs the lock the killed
    // process held.
    KWGalleryAccount account;
    // Started directly and not through inBackground, because the wait below needs a time limit.
    auto answer = std::async(std::launch::async, [&] {
        return account.request("GET", "/me", std::nullopt, std::nullopt, std::nullopt);
    });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get().ok());
    EXPECT_EQ(service.count("/oauth/token"), 1);
}

// Every fault, recorded as the delivery records it, and every log the run made searched for
// every token and secret it handed out.
TEST_F(GalleryAccountLocal, noTokenOrSecretReachesAnyLog) {
    signIn(5);
    KWGalleryAccount account;
    testing::internal::CaptureStderr();
    for (nlohmann::json fault : {nlohmann::json{{"kind", "429"}}, nlohmann::json{{"kind", "503"}},
                                 nlohmann::json{{"kind", "401"}}, nlohmann::json{{"kind", "insufficient-scope"}},
                                 nlohmann::json{{"kind", "409"}}, nlohmann::json{{"kind", "redirect"}},
                                 nlohmann::json{{"kind", "oversize"}}}) {
        // Matches the API paths but not /oauth/token, so refreshes keep working during this loop.
        fault["path"] = "^/api/v2/";
        service.fault(fault);
        nlohmann::json headers;
        auto answer = me(account, &headers);
        // The 401 round succeeds on its repeat after a forced refresh, so it leaves no failure to
        // record.
        if (!answer.ok()) {
            KWGalleryRecordNetworkFailure("GET", answer.error().path.value_or("/me"), answer.error(), headers, 0, 1);
        }
    }
    service.fault({{"kind", "503"}, {"path", "^/oauth/token$"}});
    // Forces a refresh whatever time is left, so that it meets the 503 and a failure of the token
    // endpoint is recorded as well.
    auto forced = inBackground([&] { return account.accessToken(true); });
    ASSERT_FALSE(forced.ok());
    KWGalleryRecordNetworkFailure("POST", "/oauth/token", forced.error(), forced.error().headers.value_or(nullptr), 0, 1);
    ASSERT_TRUE(me(account).ok());
    // The device path too.
    ASSERT_TRUE(inBackground([&] { return account.deviceAccessToken(false); }).ok());
    std::optional<std::optional<KWError>> result;
    account.disconnect([&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    // From here on calls fail in transport, which adds the last kind of log line. The capture must
    // end only after that call.
    service.stop();
    (void)me(account);  // a transport failure in local mode writes its line to stderr
    std::string stderrText = testing::internal::GetCapturedStderr();

    // Called for their side effect: they add the device's tokens and secret to `issued`, so the
    // search covers them too.
    saved("device-oauth");
    saved("device-identity");
    nlohmann::json log = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics"));
    // Six failures from the loop, as the 401 round recovers, and one from the forced refresh.
    EXPECT_GE(log.size(), 7u);
    const std::string logs = KWGallerySecretRead("upload-diagnostics").value() + stderrText +
                             everyFileUnder(service.folder());
    // An empty set would let the loop below pass without checking anything. The minimum is the two
    // tokens from signIn, the two of the device session and the device secret.
    ASSERT_GE(issued.size(), 5u);
    for (const std::string& secret : issued) EXPECT_EQ(logs.find(secret), std::string::npos) << "a secret was logged";
    // Shows that the captured text really holds the transport line, so the search above did not
    // run over empty output.
    EXPECT_NE(stderrText.find("Gallery transport (API) failed"), std::string::npos);
}

// Languages are tried in order and those not served are passed over, with "en" when none fits.
// Case, region and encoding do not count: "LT-lt" gives "lt" and "pl_PL.UTF-8" gives "pl".
TEST(GalleryDeviceLocale, takesTheFirstServedLanguage) {
    EXPECT_EQ(KWGalleryDeviceLocale({"sv", "de"}), "de");
    EXPECT_EQ(KWGalleryDeviceLocale({"fr"}), "en");
    EXPECT_EQ(KWGalleryDeviceLocale({}), "en");
    EXPECT_EQ(KWGalleryDeviceLocale({"LT-lt"}), "lt");
    EXPECT_EQ(KWGalleryDeviceLocale({"pl_PL.UTF-8"}), "pl");
    EXPECT_EQ(KWGalleryDeviceLocale({"C", "it"}), "it");
}

// 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 per character is 42.7,
// rounded up. The refusals cover 42 and 44 characters, the right length with a padding sign in it,
// and the number 43 in place of a string.
TEST(GalleryOpaqueToken, isFortyThreeBase64URLCharacters) {
    auto random = KWGalleryRandom();
    ASSERT_TRUE(random.has_value());
    EXPECT_TRUE(KWGalleryOpaqueToken(*random));
    EXPECT_FALSE(KWGalleryOpaqueToken(random->substr(1)));
    EXPECT_FALSE(KWGalleryOpaqueToken(*random + "a"));
    EXPECT_FALSE(KWGalleryOpaqueToken(std::string(42, 'a') + "="));
    EXPECT_FALSE(KWGalleryOpaqueToken(43));
}

// The statement runs in a child process that must die with this text on stderr. A blocking request
// on the main thread is treated as a programming error, not as a failure returned to the caller.
TEST(GalleryAccountDeathTest, refusesToBlockTheMainThread) {
    EXPECT_DEATH(
        {
            KWGalleryAccount account;
            (void)account.request("GET", "/me", std::nullopt, std::nullopt, std::nullopt);
        },
        "Gallery API must run in the background.");
}

}  // namespace
