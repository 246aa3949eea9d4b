#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGallerySignIn.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"

#include "gallery_env.h"
#include "local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The tests take 43 characters as the length of a state and of a code; the parser table shows a
// code of 42 refused. In the live sign-ins kState serves as a state that belongs to nobody.
const std::string kState(43, 'S');
const std::string kCode(43, 'c');

std::string callbackRequest(int port, const std::string& query, const std::string& extraHeaders = "") {
    return "GET /oauth/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           extraHeaders + "\r\n";
}

int portOf(const std::string& redirectURI) {
    std::size_t colon = redirectURI.rfind(':');
    return std::stoi(redirectURI.substr(colon + 1));
}

// Sends `bytes` to 127.0.0.1:`port`, `chunk` bytes at a time with `pause` between, and
// returns all that came back (empty when the connection was refused).
std::string sendRaw(int port, const std::string& bytes, std::size_t chunk = 0,
                    std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    // Zero means everything in one piece; left at zero, the loop below would never advance.
    if (chunk == 0) chunk = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the whole test program. The loop then stops sending, but the answer is still read, since
        // a refusal may already have arrived.
        if (::send(fd, bytes.data() + at, std::min(chunk, bytes.size() - at), MSG_NOSIGNAL) <= 0) break;
        if (pause.count() > 0) {
            // Stop dribbling once the listener has answered.
            pollfd p{fd, POLLIN, 0};
            // The poll is also the pause between two pieces: it times out after `pause` when there
            // is no answer, and returns early when there is one.
            if (::poll(&p, 1, static_cast<int>(pause.count())) > 0) break;
        }
    }
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Reads until the listener closes the connection or stays silent for 10 s, which is longer
    // than the 3 s it allows a request to arrive.
    while (::poll(&p, 1, 10000) > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// Matches only at the start. An empty answer does not count as refused, so a closed port is not
// mistaken for a 400.
bool refused(const std::string& answer) { return answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0) == 0; }

// Plays the system browser against the local service: it approves (or refuses) on the
// authorization page and follows the redirect to the loopback callback, like a browser.
class BrowserPresenter : public KWGallerySignInPresenter {
public:
    // In idle mode the page is recorded but nobody acts on it, which keeps the sign-in waiting
    // until the test cancels it, lets it time out or sends a callback itself.
    enum class Mode { approve, deny, idle };
    explicit BrowserPresenter(kw_test::LocalGalleryService& service) : service_(service) {}
    // The background task uses this object, so it has to end before the members go away.
    ~BrowserPresenter() override { wait(); }

    void signIn(const std::string& url, const std::string& callback, bool renewing, KWGalleryWindow,
                std::function<void()> cancelled) override {
        std::lock_guard lock(mutex_);
        ++shown;
        lastURL = url;
        lastCallback = callback;
        lastRenewing = renewing;
        // Kept so that a test can play the user who dismisses the page.
        cancel = std::move(cancelled);
        if (mode == Mode::idle) return;
        bool approve = mode == Mode::approve;
        // Runs on its own thread because play() blocks until the listener answers, and the caller
        // must be free to go on meanwhile. The address and the decision are captured by value, as
        // the task outlives this call.
        browser_ = std::async(std::launch::async, [this, url, approve] { lastPage = play(url, approve); });
    }
    void finishAuthentication() override { ++finished; }

    void wait() {
        // A future without a task, as in idle mode, may not be waited on. Unlike get(), wait()
        // leaves the future valid, so TearDown and the destructor can both call this.
        if (browser_.valid()) browser_.wait();
    }
    // The authorization page, the consent form posted back, then the redirect followed.
    std::string play(const std::string& url, bool approve) {
        std::size_t question = url.find('?');
        // The query of the authorization address already holds the OAuth parameters in form
        // encoding, so it is posted back unchanged with the decision added.
        std::string form = url.substr(question + 1) + (approve ? "&decision=approve" : "&decision=deny");
        std::string location = post(service_.origin() + "/oauth/authorize", form);
        lastLocation = location;
        // Without a redirect there is no callback to follow, and the page stays empty.
        if (location.empty()) return {};
        std::size_t path = location.find("/oauth/callback");
        return sendRaw(portOf(location.substr(0, path)),
                       "GET " + location.substr(path) + " HTTP/1.1\r\nHost: " +
                           location.substr(7, path - 7) + "\r\nAccept: text/html\r\nUser-Agent: test\r\n\r\n");
    }

    Mode mode = Mode::approve;
    // Atomic because the presenter's calls and the test that reads the counts need not be on the
    // same thread.
    std::atomic<int> shown{0};
    std::atomic<int> finished{0};
    std::string lastURL, lastCallback, lastPage, lastLocation;
    bool lastRenewing = false;
    std::function<void()> cancel;

private:
    // Returns the redirect target, or an empty string when there is none. libcurl does not follow
    // redirects unless told to, which is what leaves the callback to sendRaw, where its answer can
    // be kept.
    std::string post(const std::string& url, const std::string& form) {
        CURL* easy = curl_easy_init();
        std::string headers;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // Keeps a proxy set in the environment out of this loopback call.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, form.c_str());
        // The plus sign converts the lambda to a plain function pointer; curl_easy_setopt is
        // variadic and could not take the lambda object. libcurl calls this once for each header
        // line, hence the append.
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
        // Drops the body, which libcurl would otherwise write to standard output. It has to return
        // the full count, because a smaller one aborts the transfer.
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::size_t at = headers.find("Location: ");
        // The result of the transfer is not looked at separately: a request that failed before any
        // redirect also ends here.
        if (at == std::string::npos) return {};
        // "Location: " has 10 characters, and the value runs from there to the end of that line.
        return headers.substr(at + 10, headers.find("\r\n", at) - at - 10);
    }

    kw_test::LocalGalleryService& service_;
    std::mutex mutex_;
    std::future<void> browser_;
};

// Joins a running local service, a main queue that the test pumps and an account. The order of the
// members matters: the service must run before its address goes into the environment, and the
// environment must be set before the account is made. The account comes last, so it is destroyed
// first, while the queue and the environment are still in place.
class GallerySignIn : public testing::Test {
protected:
    kw_test::TempFolder temp;
    kw_test::LocalGalleryService service{temp.path() + "/service-folder"};
    ScopedEnvironment local{KWGalleryLocalURLVariable, service.origin()};
    ScopedEnvironment storage{KWGalleryStorageVariable, std::string("local")};
    ScopedEnvironment root{KWGalleryWorkRootVariable, temp.path() + "/work"};
    kw::PumpableExecutor mainQueue;
    kw::ScopedMainQueue scopedMain{mainQueue};
    // Settings go to memory for the length of a test. The previous store is kept here so that
    // TearDown can put it back.
    std::shared_ptr<kw::Defaults> previousDefaults =
        kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
    std::shared_ptr<BrowserPresenter> browser = std::make_shared<BrowserPresenter>(service);
    KWGalleryAccount account;

    // A fatal failure here keeps the test body from running against a service that is not there;
    // TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(service.running()) << "the local gallery service did not start";
        account.setSignInPresenter(browser);
    }
    void TearDown() override {
        browser->wait();
        kw::Defaults::setStandard(previousDefaults);
    }

    // In `result` the outer optional tells whether the completion has run, and the inner one holds
    // the error, or nothing on success. If the 60 s pass without a completion, an empty error is
    // returned, so a sign-in that never ended is not taken for a success.
    std::optional<KWError> connect() {
        std::optional<std::optional<KWError>> result;
        account.connectFromWindow(nullptr, [&](std::optional<KWError> error) { result = std::move(error); });
        EXPECT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
        return result.value_or(KWError{});
    }
    // Starts a sign-in whose page waits (nobody plays the browser) and returns its callback.
    std::string startWaiting(std::optional<std::optional<KWError>>& result) {
        // The mode stays idle afterwards, so a test that wants the browser played again has to set
        // it back.
        browser->mode = BrowserPresenter::Mode::idle;
        // Compared with the count before the call, so that the helper also works when earlier
        // sign-ins have shown a page. `result` is filled in later and has to outlive the sign-in.
        int before = browser->shown;
        account.connectFromWindow(nullptr, [&](std::optional<KWError> error) { result = std::move(error); });
        EXPECT_TRUE(mainQueue.pumpUntil([&] { return browser->shown > before; }));
        return browser->lastCallback;
    }
};

TEST(GalleryCallbackParser, acceptsOnlyTheExactCallbackOfThisSignIn) {
    const std::string redirect = "http://127.0.0.1:4567/oauth/callback";
    // The accepted query. The refused rows alter it or the request around it, so the text of a
    // failing row names the rule that was broken.
    const std::string good = "code=" + kCode + "&state=" + kState;
    struct Case {
        const char* what;
        std::string request;
        bool accepted;
    };
    // The user's refusal is accepted here because it carries the right state; the parser decides
    // whether a callback belongs to this sign-in, not whether the sign-in succeeds. In the row for
    // another port, 4568 goes into the Host header while the redirect names 4567.
    const std::vector<Case> cases = {
        {"the callback a browser sends", callbackRequest(4567, good, "Accept: */*\r\n"), true},
        {"the user's refusal", callbackRequest(4567, "error=access_denied&state=" + kState), true},
        {"a wrong state", callbackRequest(4567, "code=" + kCode + "&state=" + std::string(43, 'T')), false},
        {"no state", callbackRequest(4567, "code=" + kCode), false},
        {"a repeated state", callbackRequest(4567, good + "&state=" + kState), false},
        {"a code of 42 characters", callbackRequest(4567, "code=" + std::string(42, 'c') + "&state=" + kState), false},
        {"a code and an error", callbackRequest(4567, good + "&error=access_denied"), false},
        {"another error", callbackRequest(4567, "error=server_error&state=" + kState), false},
        {"two Host headers", callbackRequest(4567, good, "host: 127.0.0.1:4567\r\n"), false},
        {"a Host naming localhost",
         "GET /oauth/callback?" + good + " HTTP/1.1\r\nHost: localhost:4567\r\n\r\n", false},
        {"a Host with another port", callbackRequest(4568, good), false},
        {"no Host", "GET /oauth/callback?" + good + " HTTP/1.1\r\n\r\n", false},
        {"a Content-Length header", callbackRequest(4567, good, "Content-Length: 0\r\n"), false},
        {"a Transfer-Encoding header", callbackRequest(4567, good, "transfer-encoding: chunked\r\n"), false},
        {"a folded header line", callbackRequest(4567, good, "X-A: b\r\n c\r\n"), false},
        {"a header without a name", callbackRequest(4567, good, ": b\r\n"), false},
        {"a body", callbackRequest(4567, good) + "x", false},
        {"the method POST",
         "POST /oauth/callback?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"HTTP/1.0", "GET /oauth/callback?" + good + " HTTP/1.0\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"an absolute target",
         "GET http://127.0.0.1:4567/oauth/callback?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"a network-path target",
         "GET //127.0.0.1:4567/oauth/callback?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"a fragment", callbackRequest(4567, good + "#x"), false},
        {"another path",
         "GET /oauth/callback/?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"two spaces in the request line",
         "GET  /oauth/callback?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n\r\n", false},
        {"no blank line", "GET /oauth/callback?" + good + " HTTP/1.1\r\nHost: 127.0.0.1:4567\r\n", false},
        {"more than 8,192 bytes", callbackRequest(4567, good, "X-Pad: " + std::string(8200, 'p') + "\r\n"), false},
        {"bytes that are not UTF-8", callbackRequest(4567, good, "X-A: \xff\r\n"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWGalleryCallback(c.request, redirect, kState).has_value(), c.accepted) << c.what;
    // The empty state in the request equals the empty expected one, so a plain comparison would
    // let this through.
    EXPECT_FALSE(KWGalleryCallback(callbackRequest(4567, "code=" + kCode + "&state="), redirect, ""))
        << "an empty expected state accepts nothing";
    auto parameters = KWGalleryCallback(callbackRequest(4567, good), redirect, kState);
    ASSERT_TRUE(parameters);
    EXPECT_EQ((*parameters)["code"], kCode);
}

TEST(GalleryCallbackParser, scopesChallengeAndReplyPage) {
    EXPECT_TRUE(KWGalleryHasRequiredOAuthScopes(std::string(KWGalleryRequiredOAuthScopes)));
    // More scopes than required are fine; the list below fails because "commerce:write" is not in
    // it.
    EXPECT_TRUE(KWGalleryHasRequiredOAuthScopes(std::string("extra ") + KWGalleryRequiredOAuthScopes));
    EXPECT_FALSE(KWGalleryHasRequiredOAuthScopes(
        "profile galleries:read galleries:write uploads:write offline_access portal:access commerce:read"));
    // The scope comes from JSON, so a value that is not a string has to be refused without
    // throwing.
    EXPECT_FALSE(KWGalleryHasRequiredOAuthScopes(nlohmann::json(8)));
    // Checked against an independent SHA-256 and base64url.
    EXPECT_EQ(KWGalleryCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    std::string ok = KWGalleryCallbackReply(true);
    // The 4 skips the blank line, leaving the body, whose real size is then compared with the
    // Content-Length header.
    std::string body = ok.substr(ok.find("\r\n\r\n") + 4);
    // Compares the whole head, so an added, missing or reordered header fails as well.
    EXPECT_EQ(ok.substr(0, ok.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Security-Policy: default-src 'none'; "
                  "frame-ancestors 'none'\r\n\r\n");
    EXPECT_EQ(body, "<!doctype html><html><meta charset=\"utf-8\"><title>Velmor Select</title><h1>Return to Velmor "
                    "Select</h1><p>You can close this window.</p></html>");
    EXPECT_NE(KWGalleryCallbackReply(false).find("400 Bad Request\r\n"), std::string::npos);
}

TEST_F(GallerySignIn, signsInThroughTheBrowserAndThenNeedsNoPage) {
    int changes = 0;
    // The account is named as the sender, so the count is of this account's changes.
    auto observer = kw::NotificationCenter::defaultCenter().addObserver(KWGalleryAccountDidChangeNotification, &account,
                                                                        [&](const kw::Notification&) { ++changes; });
    std::optional<KWError> error = connect();
    EXPECT_FALSE(error.has_value()) << error->message;
    // The completion can run before the browser thread has received its page, so the thread has to
    // end before lastPage and lastLocation are read.
    browser->wait();
    EXPECT_EQ(browser->shown, 1);
    EXPECT_EQ(browser->finished, 1);
    EXPECT_FALSE(browser->lastRenewing);
    // The comparison stops after the encoded colon, because the port that follows differs from one
    // sign-in to the next.
    EXPECT_EQ(browser->lastURL.rfind(service.origin() + "/oauth/authorize?response_type=code&client_id=quillmar-desktop"
                                                        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                                     0),
              0u)
        << browser->lastURL;
    EXPECT_NE(browser->lastURL.find("&code_challenge_method=S256&scope=profile%20galleries%3Aread"), std::string::npos);
    EXPECT_NE(browser->lastPage.find("<h1>Return to Velmor Select</h1>"), std::string::npos) << browser->lastPage;
    // The notification may still be queued when connect() returns, so the queue is pumped until it
    // arrives.
    EXPECT_TRUE(mainQueue.pumpUntil([&] { return changes == 1; }));
    ASSERT_TRUE(account.tokens());
    EXPECT_TRUE(KWGalleryHasRequiredOAuthScopes((*account.tokens())["scope"]));
    EXPECT_TRUE(account.hasPartnerSession());
    EXPECT_FALSE(account.signInWaiting());
    EXPECT_EQ(service.count("/oauth/token", "POST"), 1);

    // Connected: a second connect asks the page for nothing.
    EXPECT_FALSE(connect().has_value());
    EXPECT_EQ(browser->shown, 1);

    // The finished sign-in's port is closed: replaying its callback reaches nobody.
    std::string callback = browser->lastLocation;
    std::size_t path = callback.find("/oauth/callback");
    // Built like the request the browser sent, with the same code and state, so the only thing
    // that can stop it is the closed port.
    std::string replay = "GET " + callback.substr(path) + " HTTP/1.1\r\nHost: " + callback.substr(7, path - 7) + "\r\n\r\n";
    EXPECT_EQ(sendRaw(portOf(callback.substr(0, path)), replay), "");
}

TEST_F(GallerySignIn, refusalScopesAndRenewalEndTheSignInAsTheyShould) {
    // The service redirects with an error in place of a code. The listener takes that as a proper
    // callback, and the account reports it as a cancelled connection.
    browser->mode = BrowserPresenter::Mode::deny;
    std::optional<KWError> refused = connect();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 3072);
    EXPECT_EQ(refused->message, "Connection cancelled.");
    EXPECT_EQ(browser->finished, 1);
    EXPECT_FALSE(account.tokens());

    // The browser thread may still be reading its answer, so it has to end before the next sign-in
    // starts.
    browser->wait();
    browser->mode = BrowserPresenter::Mode::approve;
    // The service now approves fewer scopes than were asked for. The consent itself goes through,
    // so it is the account that has to notice and end with code 61.
    service.settings({{"authorize_scope", "profile galleries:read galleries:write"}});
    std::optional<KWError> narrow = connect();
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->code, 61);
    EXPECT_FALSE(account.tokens()) << "a session without every scope is not kept";

    // A saved session without "commerce:write" opens the page as a renewal.
    browser->wait();
    // Restores the full scope; otherwise the renewal below would end as too narrow, like the
    // sign-in above.
    service.settings({{"authorize_scope", KWGalleryRequiredOAuthScopes}});
    // These tokens are issued by the service and saved with an expiry far ahead, which leaves the
    // missing scope as the reason for the page.
    nlohmann::json answer = service.grant({{"scope", "profile galleries:read galleries:write uploads:write "
                                                     "offline_access portal:access commerce:read"}});
    ASSERT_TRUE(KWGallerySecretSave("oauth", nlohmann::json({{"access_token", answer["access_token"]},
                                                             {"refresh_token", answer["refresh_token"]},
                                                             {"expires_at", 4e9},
                                                             {"scope", answer["scope"]}})
                                                 .dump())
                    .ok());
    // A new account, so what it knows of the session comes from the file saved above.
    KWGalleryAccount renewing;
    renewing.setSignInPresenter(browser);
    std::optional<std::optional<KWError>> result;
    renewing.connectFromWindow(nullptr, [&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(result->has_value());
    EXPECT_TRUE(browser->lastRenewing);
    EXPECT_TRUE(KWGalleryHasRequiredOAuthScopes((*renewing.tokens())["scope"]));

    // A refusal for missing scopes asks again although the tokens are valid.
    browser->wait();
    renewing.setReauthorizationRequired(true);
    int before = browser->shown;
    // Without the reset the pump below would stop at once on the result of the previous sign-in.
    result.reset();
    renewing.connectFromWindow(nullptr, [&](std::optional<KWError> error) { result = std::move(error); });
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(browser->shown, before + 1);
    EXPECT_TRUE(browser->lastRenewing);
    // A successful sign-in clears the flag, so the next connect does not ask again.
    EXPECT_FALSE(renewing.reauthorizationRequired());
}

TEST_F(GallerySignIn, aSecondConnectCancelAndTheTimeLimit) {
    std::optional<std::optional<KWError>> first;
    std::string callback = startWaiting(first);
    EXPECT_TRUE(account.signInWaiting());
    // The same account refuses a second sign-in at once with code 25, and the first keeps its page
    // and port.
    std::optional<KWError> second = connect();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, 25);
    EXPECT_EQ(second->message, "Finish signing in in Velmor Select first.");
    EXPECT_FALSE(first.has_value()) << "the waiting sign-in goes on";

    browser->cancel();  // the user dismisses the page
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return first.has_value(); }));
    ASSERT_TRUE(first->has_value());
    // The code is the same as for a refusal on the page; only the message tells "paused" from
    // "cancelled".
    EXPECT_EQ((*first)->code, 3072);
    EXPECT_EQ((*first)->message, "Connection paused.");
    EXPECT_EQ(browser->finished, 1);
    // This request is malformed on purpose: an open listener would answer it with a 400, so an
    // empty answer shows that nobody listens.
    EXPECT_EQ(sendRaw(portOf(callback), callbackRequest(portOf(callback), "state=x")), "")
        << "the listening socket is closed";
    account.cancelConnection();  // nothing waits: nothing happens

    // Has to be set before the sign-in starts. Nobody plays the browser below, so the limit is
    // what ends it.
    account.setSignInTimeLimit(std::chrono::milliseconds(400));
    std::optional<std::optional<KWError>> timed;
    std::string other = startWaiting(timed);
    EXPECT_NE(other, callback) << "each sign-in has its own port";
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return timed.has_value(); }));
    ASSERT_TRUE(timed->has_value());
    EXPECT_EQ((*timed)->code, 27);
    EXPECT_EQ((*timed)->message, "Sign-in timed out. Try connecting again.");
    // Running out of time closes the page too, which makes this the second call after the one for
    // the dismissed page.
    EXPECT_EQ(browser->finished, 2);
}

TEST_F(GallerySignIn, forgedCallbacksAreRefusedWithoutHoldingUpGalleryCalls) {
    // A device session first, so that the timed calls below are single API calls.
    auto warm = std::async(std::launch::async, [&] { return account.request("GET", "/me", std::nullopt, {}, {}); });
    ASSERT_TRUE(warm.get().ok());

    std::optional<std::optional<KWError>> result;
    std::string callback = startWaiting(result);
    int port = portOf(callback);
    // "&state=" has 7 characters and the state 43. With the real state in hand, the requests below
    // can be right in everything except the one flaw under test.
    std::size_t stateAt = browser->lastURL.find("&state=") + 7;
    std::string state = browser->lastURL.substr(stateAt, 43);

    // Two slow clients hold connections open, one byte a second.
    std::string slow = callbackRequest(port, "code=" + kCode + "&state=" + state);
    auto dribble = std::async(std::launch::async, [&] { return sendRaw(port, slow, 1, std::chrono::milliseconds(1000)); });
    auto dribble2 = std::async(std::launch::async, [&] { return sendRaw(port, slow, 1, std::chrono::milliseconds(1000)); });
    // Lets both clients connect before the calls are timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Meanwhile gallery calls go through the account queue as usual.
    for (int i = 0; i < 3; ++i) {
        auto started = Clock::now();
        auto call = std::async(std::launch::async, [&] { return account.request("GET", "/me", std::nullopt, {}, {}); });
        EXPECT_TRUE(call.get().ok());
        // The slow clients can keep the listener busy for close to 3 s, so a call that had to
        // queue behind them would go well past 500 ms.
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500)) << "a gallery call waited for the listener";
    }
    EXPECT_TRUE(refused(dribble.get())) << "a request that does not arrive within 3 s is refused";
    EXPECT_TRUE(refused(dribble2.get()));

    // Apart from the first row and the bare run of x, these carry the real state and a code of the
    // right length, so it is the extra header, the body or the size that has to be caught. The
    // size limit is 8,192 bytes.
    const std::vector<std::pair<const char*, std::string>> forged = {
        {"a wrong state", callbackRequest(port, "code=" + kCode + "&state=" + kState)},
        {"two Hosts", callbackRequest(port, "code=" + kCode + "&state=" + state, "Host: 127.0.0.1:" + std::to_string(port) + "\r\n")},
        {"a body", callbackRequest(port, "code=" + kCode + "&state=" + state) + "body"},
        {"8,193 bytes", std::string(8193, 'x')},
        {"8,193 bytes of a head", callbackRequest(port, "code=" + kCode + "&state=" + state,
                                                  "X-Pad: " + std::string(8193, 'p') + "\r\n")},
    };
    for (const auto& [what, request] : forged) {
        auto call = std::async(std::launch::async, [&] {
            // Taken inside the task, so the time needed to start the thread does not count.
            auto started = Clock::now();
            bool ok = account.request("GET", "/me", std::nullopt, {}, {}).ok();
            return std::make_pair(ok, Clock::now() - started);
        });
        std::string answer = sendRaw(port, request);
        EXPECT_TRUE(refused(answer)) << what << ": " << answer.substr(0, 40);
        auto [ok, took] = call.get();
        EXPECT_TRUE(ok);
        EXPECT_LT(took, std::chrono::milliseconds(500)) << what;
    }
    // The condition never holds, so this pumps for the full 100 ms and gives a wrongly ended
    // sign-in the chance to deliver its result before the check.
    mainQueue.pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(result.has_value()) << "no forged request ends the sign-in";
    EXPECT_TRUE(account.signInWaiting());
    EXPECT_EQ(service.count("/oauth/token", "POST"), 0) << "nothing forged reached the code exchange";

    // A code that was already exchanged, sent with this sign-in's own state, fails at the
    // service and gives no session.
    browser->wait();
    // Played on the test's own thread although the mode is idle. It returns when the listener has
    // answered; the completion is delivered by the pump that follows.
    std::string used = browser->play(browser->lastURL, true);  // the real callback: signs in
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(result->has_value());
    std::string location = browser->lastLocation;
    // Skips the 5 characters of "code=" and takes the 43 of the code that the service has just
    // exchanged.
    std::string code = location.substr(location.find("code=") + 5, 43);

    // A connected account would finish without showing a page, and startWaiting would then have
    // nothing to wait for.
    account.setReauthorizationRequired(true);
    std::optional<std::optional<KWError>> again;
    std::string next = startWaiting(again);
    std::string nextState = browser->lastURL.substr(browser->lastURL.find("&state=") + 7, 43);
    std::string answer = sendRaw(portOf(next), callbackRequest(portOf(next), "code=" + code + "&state=" + nextState));
    // The listener answers on form and state alone, before the exchange, so the browser is told
    // 200 even though the sign-in then fails with 401.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << "well formed, so the exchange decides";
    ASSERT_TRUE(mainQueue.pumpUntil([&] { return again.has_value(); }));
    ASSERT_TRUE(again->has_value()) << "a replayed code signs nobody in";
    EXPECT_EQ((*again)->code, 401);
}

}  // namespace
