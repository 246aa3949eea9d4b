/*
 * Sends authorised gallery calls one at a time and keeps the tokens behind them fresh. request()
 * and uploadBinary() block their caller while send() runs on the serial account queue; send()
 * takes its bearer token from accessToken(), which answers from memory while the token has more
 * than 30 s left and otherwise goes through refresh(). A session lives both in the secret store
 * and, under mutex_, in memory. A new session is written to the store first, and refresh()
 * re-reads the store under the connection lock, so that processes sharing it do not each spend the
 * same refresh token.
 */
#include "gallery/service/KWGalleryAccount.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGallerySignInState.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/uuid.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

namespace {

constexpr double kRefreshMargin = 30.0;  // seconds of validity below which a token is renewed

// Messages raised under the HTTP status of the answer.
constexpr const char* kDeviceSessionRetrying = "Connecting to Velmor Gallery automatically\xE2\x80\xA6";
constexpr const char* kDeviceSessionFailed =
    "Could not connect this computer to Velmor Gallery. Check your connection and try again.";
constexpr const char* kRequestWait = "The server asked Velmor Select to wait. Your upload progress is saved. Try again shortly.";
constexpr const char* kRequestFailed = "Velmor Gallery could not complete the request. Your progress is saved. Try again shortly.";
constexpr const char* kUploadWait = "The server asked Velmor Select to wait. Try again shortly.";
constexpr const char* kUploadFailed = "Velmor Gallery could not receive this file chunk.";

// Wall-clock seconds since the epoch, not a steady clock, because expires_at is saved and must
// still compare correctly after a restart or in another process.
double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Chooses error codes and wording for the session calls; nothing is retried on the strength of it.
bool isTransientStatus(long status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A saved session counts only with two opaque tokens and a numeric expiry.
bool validSession(const nlohmann::json& session) {
    // The null default makes a missing key fail the token test like a wrong type does. An expiry
    // in the past still passes, because the refresh token of an expired session can renew it.
    return session.is_object() && KWGalleryOpaqueToken(session.value("access_token", nlohmann::json())) &&
           KWGalleryOpaqueToken(session.value("refresh_token", nlohmann::json())) && session.contains("expires_at") &&
           kw::json_read::is_number(session["expires_at"]);
}

// The key must be present, which validSession() ensures. A number that does not convert counts as
// 0, that is, as long expired, and so leads to a refresh.
double expiresAt(const nlohmann::json& session) {
    return kw::json_read::double_value(session["expires_at"]).value_or(0);
}

std::optional<nlohmann::json> parseSession(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    // With exceptions off, malformed text parses to a discarded value, which is not an object and
    // so fails validSession(). A damaged secret therefore reads as no session, not as an error.
    nlohmann::json parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (!validSession(parsed)) return std::nullopt;
    return parsed;
}

// The path is appended to the service origin, so it has to stay a plain absolute path there.
// "/galleries/7?x=1" passes; "//host/x", "/a/../b" and "/a#b" do not. The ".." test looks at the
// whole text, so "/a..b" is refused too.
bool validPath(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.rfind("//", 0) != 0 && path.find("..") == std::string::npos &&
           path.find('#') == std::string::npos;
}

// Checks the 8-4-4-4-12 layout, with hyphens at offsets 8, 13, 18 and 23, and accepts hex digits
// of either case.
bool lowerUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string lowerCased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The connection folder is part of the key, so each folder has its own sharing defaults. Without a
// folder the key is the bare prefix.
std::string sharingKey() { return "GallerySharing:" + KWGalleryCredentialsDirectory().value_or(""); }

// A JSON text as the service is sent it: compact, keys sorted (the JSON type keeps them so).
KWResult<std::string> serialised(const nlohmann::json& value) {
    // dump() throws when a string is not valid UTF-8. The exception is turned into a KWError here
    // because callers expect failures as results, and this runs inside a queued operation.
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& failure) {
        KWError error;
        error.domain = "JSON";
        error.code = failure.id;
        error.message = "The gallery request could not be written as JSON.";
        return error;
    }
}

}  // namespace

bool KWGalleryOpaqueToken(const nlohmann::json& text) {
    if (!text.is_string()) return false;
    const std::string& value = text.get_ref<const std::string&>();
    // 32 random bytes are 256 bits; at 6 bits a character that takes 42.67 characters, rounded up
    // to 43 without padding. This is the length KWGalleryRandom() produces.
    if (value.size() != 43) return false;
    for (char c : value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> KWGalleryRandom() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom() may be interrupted by a signal or deliver fewer bytes than asked, so the loop
    // goes on from where it stopped. Any other failure gives up, so a partly filled buffer is not
    // used.
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    // 32 bytes encode to 44 characters, the last one "=", and EVP_EncodeBlock adds a terminating
    // NUL: 45 bytes, which fit in 48. Dropping the padding leaves 43.
    std::array<unsigned char, 48> encoded{};
    int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
    std::string text(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    // Standard base64 differs from base64url in two characters; without this swap
    // KWGalleryOpaqueToken() would reject the value when the identity is read back.
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::vector<std::string> KWGalleryPreferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE"); list != nullptr && *list != '\0') {
        std::string_view rest(list);
        // LANGUAGE is a colon-separated list in order of preference. Empty entries are skipped:
        // "lt::en" gives "lt" and "en".
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            if (colon != 0) languages.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // The first variable that is set and not empty wins, following the usual locale precedence,
    // and is added after the LANGUAGE entries as a fallback.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            languages.emplace_back(value);
            break;
        }
    }
    return languages;
}

std::string KWGalleryDeviceLocale(const std::vector<std::string>& preferredLanguages) {
    for (const std::string& language : preferredLanguages) {
        // Cuts the entry at the first region, encoding or modifier mark: "de_DE.UTF-8" becomes
        // "de". An entry such as "C.UTF-8" becomes "c", matches nothing, and the search moves on
        // to the next language.
        std::string primary = lowerCased(language.substr(0, language.find_first_of("-_.@")));
        for (const char* known : {"lt", "en", "de", "it", "pl", "es"})
            if (primary == known) return primary;
    }
    return "en";
}

template <typename F>
auto KWGalleryAccount::onQueue(F work) -> decltype(work()) {
    // The operation fills this from the queue's thread. Capturing by reference works because this
    // frame waits for the operation to finish before it reads the result. Called from the account
    // queue itself, the wait would not end, since the queue runs one operation at a time.
    std::optional<decltype(work())> result;
    auto operation = kw::Operation::make([&] { result.emplace(work()); });
    queue_->addOperation(operation);
    operation->waitUntilFinished();
    return std::move(*result);
}

KWGalleryAccount& KWGalleryAccount::shared() {
    // Allocated and not deleted, so no static destructor tears the account down at exit while its
    // queue may still be working.
    static KWGalleryAccount* account = new KWGalleryAccount();
    return *account;
}

KWGalleryAccount::KWGalleryAccount()
    : queue_(std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated,
                                                  "com.quillmar.gallery.account")),
      http_(std::make_unique<KWGalleryHTTP>()) {}

KWGalleryAccount::~KWGalleryAccount() {
    {
        std::lock_guard lock(signInMutex_);
        signIn_.reset();
    }
    // Cancelling comes before the queue is released, so that an operation blocked in a transfer is
    // let go.
    http_->cancel();
    // Released explicitly because queue_ is the first member declared and would otherwise be
    // destroyed last, after the transport, the mutex and the sessions its operations use.
    queue_.reset();
}

std::optional<nlohmann::json> KWGalleryAccount::sharingDefaults() {
    std::optional<nlohmann::json> defaults = kw::Defaults::standard()->dictionaryForKey(sharingKey());
    if (!defaults) return std::nullopt;
    // A dictionary without a usable account_id is treated as absent, so callers that get one can
    // rely on that key.
    auto it = defaults->find("account_id");
    if (it == defaults->end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return defaults;
}

void KWGalleryAccount::saveSharingDefaults(const std::optional<nlohmann::json>& defaults) {
    kw::Defaults::standard()->setObject(sharingKey(), defaults ? *defaults : nlohmann::json());
}

std::optional<nlohmann::json> KWGalleryAccount::tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
}

void KWGalleryAccount::setTokens(std::optional<nlohmann::json> tokens) {
    std::lock_guard lock(mutex_);
    // The flag is changed under the same lock as the session it mirrors, so the two move together.
    partnerSessionActive_.store(tokens.has_value());
    tokens_ = std::move(tokens);
}

bool KWGalleryAccount::hasPartnerSession() {
    {
        std::lock_guard lock(mutex_);
        if (tokens_) return true;
        // Once the saved session has been loaded, memory is authoritative: a session dropped since
        // then must not reappear through the store.
        if (loadedSavedConnection_) return false;
    }
    // Looks at the store without keeping the result or setting the loaded flag, so
    // loadSavedConnection() still does the full check later, expiry included.
    std::optional<std::string> saved = KWGallerySecretRead("oauth");
    if (!saved) return false;
    nlohmann::json parsed = nlohmann::json::parse(*saved, nullptr, false);
    return parsed.is_object() && KWGalleryOpaqueToken(parsed.value("access_token", nlohmann::json())) &&
           KWGalleryOpaqueToken(parsed.value("refresh_token", nlohmann::json()));
}

KWStatus KWGalleryAccount::loadSavedSession(const char* secret, std::optional<nlohmann::json>& tokens, bool& loaded,
                                            std::atomic<bool>* active) {
    {
        std::lock_guard lock(mutex_);
        if (loaded) return {};
    }
    // The lock is not held during the secret read, so callers that only need the sessions in
    // memory do not wait for the store. A failed read leaves `loaded` false, and the next call
    // tries again.
    auto saved = KWGallerySecretReadWithError(secret);
    if (!saved) return saved.take_error();
    // A missing or malformed secret gives no session but still counts as loaded; a later call then
    // does not read it again.
    std::optional<nlohmann::json> session = parseSession(saved.value());
    std::lock_guard lock(mutex_);
    tokens = std::move(session);
    if (active != nullptr) active->store(tokens.has_value());
    loaded = true;
    return {};
}

KWStatus KWGalleryAccount::loadSavedConnection() {
    return loadSavedSession("oauth", tokens_, loadedSavedConnection_, &partnerSessionActive_);
}

KWStatus KWGalleryAccount::loadSavedDeviceConnection() {
    return loadSavedSession("device-oauth", deviceTokens_, loadedDeviceConnection_, nullptr);
}

// Turns the relative lifetime of a token answer into an absolute expiry and replaces the session
// in the store, then in memory. The answer must hold both tokens, which tokenRequest() and
// deviceSessionRequest() check before returning one.
KWStatus KWGalleryAccount::saveTokens(const nlohmann::json& answer, bool isDevice) {
    std::optional<double> lifetime;
    if (answer.is_object() && answer.contains("expires_in") && kw::json_read::is_number(answer["expires_in"]))
        lifetime = kw::json_read::double_value(answer["expires_in"]);
    // Accepts lifetimes from 1 to 3600 s, both ends included; a missing or non-numeric value is
    // refused in the same way.
    if (!lifetime || *lifetime < 1 || *lifetime > 3600) return KWGalleryOnlineError(KWGalleryText::invalidExpiry);
    // An answer with expires_in 3600 saved at time 1000 expires at 4600 and is renewed from 4570
    // on, because of the 30 s margin. The new object carries no refresh_request_id, so the next
    // refresh gets an id of its own.
    nlohmann::json session = {{"access_token", answer["access_token"]},
                              {"refresh_token", answer["refresh_token"]},
                              {"expires_at", now() + *lifetime}};
    if (answer.contains("scope") && answer["scope"].is_string()) session["scope"] = answer["scope"];
    // Stored before memory changes: if saving fails, the session held in memory stays as it was
    // and the error is returned.
    KWStatus saved = KWGallerySecretSave(isDevice ? "device-oauth" : "oauth", session.dump());
    if (!saved) return saved;
    std::lock_guard lock(mutex_);
    if (isDevice) {
        deviceTokens_ = std::move(session);
        loadedDeviceConnection_ = true;
    } else {
        tokens_ = std::move(session);
        partnerSessionActive_.store(true);
        loadedSavedConnection_ = true;
    }
    return {};
}

// Posts to the token endpoint directly through the transport, without send(), which would itself
// ask for an access token first.
KWResult<nlohmann::json> KWGalleryAccount::tokenRequest(const nlohmann::json& body,
                                                        const std::optional<std::string>& requestID, long* status) {
    // Set before sending, so that 0 afterwards means that no answer came. refresh() relies on this
    // to tell a lost connection from a refusal.
    if (status != nullptr) *status = 0;
    std::optional<std::string> origin = KWGalleryServiceOrigin();
    KWGalleryHTTPRequest request;
    request.method = "POST";
    request.url = origin.value_or("") + "/oauth/token";
    request.headers = {{"Content-Type", "application/json"}};
    if (requestID) request.headers.emplace_back("Idempotency-Key", *requestID);
    request.body = body.dump();
    KWGalleryHTTPResponse response;
    KWResult<std::string> sent = http_->send(request, &response);
    if (!sent) {
        KWError error = sent.take_error();
        error.path = "/oauth/token";
        return error;
    }
    if (status != nullptr) *status = response.status;
    nlohmann::json answer = nlohmann::json::parse(sent.value(), nullptr, false);
    // Status 200 alone is not enough: both tokens must be well formed and expires_in numeric, so
    // that saveTokens() can index the answer without checking the tokens again.
    if (response.status == 200 && answer.is_object() &&
        KWGalleryOpaqueToken(answer.value("access_token", nlohmann::json())) &&
        KWGalleryOpaqueToken(answer.value("refresh_token", nlohmann::json())) && answer.contains("expires_in") &&
        kw::json_read::is_number(answer["expires_in"]))
        return answer;
    // A transient status becomes the code itself, 400 means the session has expired, and anything
    // else, an unusable 200 included, is reported as a pending refresh. So 503 gives code 503 with
    // the reconnecting text, and 400 gives sessionExpired with the expired text.
    KWError error = KWGalleryOnlineError(
        isTransientStatus(response.status) ? response.status : response.status == 400 ? KWGalleryCode::sessionExpired
                                                                                      : KWGalleryCode::refreshPending,
        response.status == 400 ? KWGalleryText::connectionExpired.text : KWGalleryText::reconnectingToGallery.text);
    error.httpStatus = response.status;
    error.path = "/oauth/token";
    error.headers = response.lowerCasedHeaders();
    return error;
}

KWResult<nlohmann::json> KWGalleryAccount::deviceSessionRequest(const nlohmann::json& identity) {
    std::optional<std::string> origin = KWGalleryServiceOrigin();
    KWGalleryHTTPRequest request;
    request.method = "POST";
    request.url = origin.value_or("") + "/api/v2/device-sessions";
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // The identity must already hold both keys, as loadOrCreateDeviceIdentityLocked() guarantees.
    // The locale is worked out afresh from the environment for each request and is not stored with
    // the identity.
    nlohmann::json body = {{"client_id", KWGalleryClientID},
                           {"device_id", identity["device_id"]},
                           {"device_secret", identity["device_secret"]},
                           {"locale", KWGalleryDeviceLocale(KWGalleryPreferredLanguages())}};
    request.body = body.dump();
    KWGalleryHTTPResponse response;
    KWResult<std::string> sent = http_->send(request, &response);
    if (!sent) {
        KWError error = sent.take_error();
        error.path = "/device-sessions";
        return error;
    }
    nlohmann::json answer = nlohmann::json::parse(sent.value(), nullptr, false);
    if (response.status == 200 && answer.is_object() &&
        KWGalleryOpaqueToken(answer.value("access_token", nlohmann::json())) &&
        KWGalleryOpaqueToken(answer.value("refresh_token", nlohmann::json())) && answer.contains("expires_in") &&
        kw::json_read::is_number(answer["expires_in"]))
        return answer;
    // Unlike tokenRequest(), the code is the HTTP status in each case; only the wording depends on
    // whether the failure is transient.
    KWError error = KWGalleryOnlineError(response.status, isTransientStatus(response.status) ? kDeviceSessionRetrying
                                                                                             : kDeviceSessionFailed);
    error.httpStatus = response.status;
    error.path = "/device-sessions";
    error.headers = response.lowerCasedHeaders();
    return error;
}

// Reached through refresh() and createDeviceSession() with the connection lock held, so two
// processes starting together do not each create an identity and overwrite the other's.
KWResult<nlohmann::json> KWGalleryAccount::loadOrCreateDeviceIdentityLocked() {
    auto saved = KWGallerySecretReadWithError("device-identity");
    // A failed read ends here instead of counting as no identity; otherwise a passing store error
    // would replace the computer's existing identity with a new one.
    if (!saved) return saved.take_error();
    if (saved.value()) {
        nlohmann::json identity = nlohmann::json::parse(*saved.value(), nullptr, false);
        if (identity.is_object() && identity.value("device_id", nlohmann::json()).is_string() &&
            lowerUUID(identity["device_id"].get<std::string>()) &&
            KWGalleryOpaqueToken(identity.value("device_secret", nlohmann::json())))
            return identity;
    }
    std::optional<std::string> secret = KWGalleryRandom();
    if (!secret) return KWGalleryOnlineError(KWGalleryText::deviceIdentity);
    nlohmann::json identity = {{"device_id", lowerCased(kw::new_uuid())}, {"device_secret", *secret}};
    // The identity is stored before it is returned, so the service is not shown one that would be
    // lost on restart. If saving fails, no session is requested.
    KWStatus stored = KWGallerySecretSave("device-identity", identity.dump());
    if (!stored) return stored.take_error();
    return identity;
}

// Obtains a fresh device session from the identity, without a refresh token. It runs when there is
// no device session yet and when the service has refused the old one; the connection lock is
// already held by refresh().
KWResult<std::string> KWGalleryAccount::createDeviceSession() {
    auto identity = loadOrCreateDeviceIdentityLocked();
    if (!identity) return identity.take_error();
    auto answer = deviceSessionRequest(identity.value());
    if (!answer) return answer.take_error();
    KWStatus stored = saveTokens(answer.value(), true);
    if (!stored) return stored.take_error();
    return answer.value()["access_token"].get<std::string>();
}

// The refresh of either session, under the connection lock (held until this returns).
KWResult<std::string> KWGalleryAccount::refresh(bool isDevice, bool force) {
    // Taken before the store is read. While this call waits for the lock, another process can
    // finish its own refresh, and the read below then sees the result.
    auto lock = KWGalleryLockConnection();
    if (!lock) return lock.take_error();
    const char* secret = isDevice ? "device-oauth" : "oauth";
    auto saved = KWGallerySecretReadWithError(secret);
    if (!saved) return saved.take_error();

    std::optional<nlohmann::json> session;
    {
        std::lock_guard guard(mutex_);
        session = isDevice ? deviceTokens_ : tokens_;
    }
    // If the stored session is absent or malformed, the copy in memory, if there is one, stays in
    // use.
    if (std::optional<nlohmann::json> stored = parseSession(saved.value())) {
        // Another process (or another sign-in) may have refreshed meanwhile: its session is
        // taken over rather than refreshed a second time.
        bool refreshedElsewhere = !session || (*stored)["refresh_token"] != (*session)["refresh_token"];
        // Taking over the stored copy also brings along a refresh_request_id left by an unfinished
        // refresh, so that refresh is resumed under its old id.
        session = stored;
        {
            std::lock_guard guard(mutex_);
            (isDevice ? deviceTokens_ : tokens_) = stored;
            if (!isDevice) partnerSessionActive_.store(true);
        }
        // With R1 in memory and R2 in the store with 3000 s left, R2's access token is returned
        // without a request, even when forced, because the refused token was not R2's. With the
        // same refresh token on both sides, a forced call goes on to refresh. A session taken over
        // with 30 s or less left is refreshed too.
        if ((refreshedElsewhere || (isDevice && !force)) && expiresAt(*stored) > now() + kRefreshMargin)
            return (*stored)["access_token"].get<std::string>();
    }
    // A device session can be made from the identity without the user, whereas a photographer
    // session needs a sign-in, so its absence is an error.
    if (isDevice && !session) return createDeviceSession();
    if (!session) return KWGalleryOnlineError(KWGalleryText::connectionExpired);

    // The refresh id is saved before anything is sent, so that a refresh cut short by a crash
    // or a timeout is repeated under the same idempotency key.
    if (!session->contains("refresh_request_id") || !(*session)["refresh_request_id"].is_string()) {
        (*session)["refresh_request_id"] = kw::new_uuid();
        KWStatus stored = KWGallerySecretSave(secret, session->dump());
        if (!stored) return stored.take_error();
        std::lock_guard guard(mutex_);
        (isDevice ? deviceTokens_ : tokens_) = session;
    }
    nlohmann::json body = {{"client_id", KWGalleryClientID},
                           {"grant_type", "refresh_token"},
                           {"refresh_token", (*session)["refresh_token"]}};
    // Separates the outcomes below: 0 is a transport failure and keeps the session, while 400 or
    // 401 means the service has rejected the refresh token.
    long status = 0;
    auto answer = tokenRequest(body, (*session)["refresh_request_id"].get<std::string>(), &status);
    if (answer) {
        KWStatus stored = saveTokens(answer.value(), isDevice);
        if (!stored) return stored.take_error();
        return answer.value()["access_token"].get<std::string>();
    }
    // A rejected refresh token cannot be used again, so the session is dropped from memory and
    // store. For other failures, such as a timeout or 503, both are kept together with the request
    // id, and the next attempt repeats the same refresh.
    if (status == 400 || status == 401) {
        {
            std::lock_guard guard(mutex_);
            (isDevice ? deviceTokens_ : tokens_).reset();
            if (!isDevice) partnerSessionActive_.store(false);
        }
        (void)KWGallerySecretSave(secret, std::nullopt);
        // The device recovers at once with a new session under the same identity. For the
        // photographer the error is returned; the loaded flag stays set, so the next accessToken()
        // call finds no session and uses the device's.
        if (isDevice) return createDeviceSession();
    }
    return answer.take_error();
}

KWResult<std::string> KWGalleryAccount::accessToken(bool force) {
    // A store that cannot be read is an error, not a reason to use the device session; otherwise a
    // signed-in photographer's call could go out under the anonymous identity.
    KWStatus loaded = loadSavedConnection();
    if (!loaded) return loaded.take_error();
    std::optional<nlohmann::json> session = tokens();
    if (!session) return deviceAccessToken(force);
    if (!force && expiresAt(*session) > now() + kRefreshMargin) return (*session)["access_token"].get<std::string>();
    return refresh(false, force);
}

KWResult<std::string> KWGalleryAccount::deviceAccessToken(bool force) {
    KWStatus loaded = loadSavedDeviceConnection();
    if (!loaded) return loaded.take_error();
    std::optional<nlohmann::json> session;
    {
        std::lock_guard guard(mutex_);
        session = deviceTokens_;
    }
    // Covers the common case without the connection lock. Without a session, when forced, or with
    // 30 s or less left, refresh() decides whether to take over, renew or create one.
    if (session && !force && expiresAt(*session) > now() + kRefreshMargin)
        return (*session)["access_token"].get<std::string>();
    return refresh(true, force);
}

// Performs one API call on the account queue: obtains a token, sends, repeats once after a 401,
// then turns the answer into a JSON object or an error. `etag` and `idempotencyKey` apply to JSON
// calls, `offset` and `progress` to binary ones.
KWResult<nlohmann::json> KWGalleryAccount::send(const std::string& method, const std::string& path,
                                                const std::string& body, bool binary, std::uint64_t offset,
                                                const std::optional<std::string>& etag,
                                                const std::optional<std::string>& idempotencyKey,
                                                nlohmann::json* responseHeaders, const KWGalleryProgress& progress) {
    KWGalleryHTTPResponse response;
    std::string answerText;
    for (int attempt = 0;; ++attempt) {
        // The first attempt accepts a cached token. The second forces a new one, since the service
        // has just refused a token that looked valid by its expiry.
        auto token = accessToken(attempt > 0);
        if (!token) return token.take_error();
        KWGalleryHTTPRequest request;
        request.method = method;
        request.url = KWGalleryServiceOrigin().value_or("") + "/api/v2" + path;
        request.headers = {{"Authorization", "Bearer " + token.value()}, {"Accept", "application/json"}};
        if (binary) {
            request.headers.emplace_back("Content-Type", "application/octet-stream");
            request.headers.emplace_back("X-Upload-Offset", std::to_string(offset));
            request.headers.emplace_back("Content-Length", std::to_string(body.size()));
        } else {
            if (etag) request.headers.emplace_back("If-Match", *etag);
            if (idempotencyKey) request.headers.emplace_back("Idempotency-Key", *idempotencyKey);
            if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
        }
        request.body = body;
        // Set after the token has been obtained and cleared right after the send, so that the byte
        // counts of token requests do not reach the caller's progress callback.
        if (binary) http_->setSentBytes(progress);
        response = KWGalleryHTTPResponse();
        KWResult<std::string> sent = http_->send(request, &response);
        if (binary) http_->setSentBytes({});
        if (!sent) return sent.take_error();
        // Filled before the status is judged, so that a caller can read headers of a refusal as
        // well. After a repeat, the headers of the second answer replace the first.
        if (responseHeaders != nullptr) *responseHeaders = response.lowerCasedHeaders();
        answerText = std::move(sent.value());
        // One repeat at most: a second 401 leaves the loop and is reported below like other error
        // statuses.
        if (response.status == 401 && attempt == 0) continue;
        break;
    }

    // An empty answer counts as an empty object, so a 204 succeeds. Malformed JSON becomes a
    // discarded value and fails the object test below, as does a valid array.
    nlohmann::json answer = answerText.empty() ? nlohmann::json::object()
                                               : nlohmann::json::parse(answerText, nullptr, false);
    const long status = response.status;
    if (status >= 200 && status <= 299) {
        if (answer.is_object()) return answer;
        if (binary) return KWGalleryOnlineError(KWGalleryText::invalidServiceResponse);
        KWError error = KWGalleryOnlineError(KWGalleryText::invalidResponseProgressSaved);
        error.httpStatus = status;
        error.path = path;
        error.serviceCode = "INVALID_JSON_RESPONSE";
        return error;
    }
    std::optional<std::string> serviceCode;
    std::optional<std::string> serviceMessage;
    // Each key is checked before it is read because `detail` is const, and indexing a const JSON
    // object with a missing key is undefined behaviour. An error body of another shape just leaves
    // the code and message unset.
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()) {
        const nlohmann::json& detail = answer["error"];
        if (detail.contains("code") && detail["code"].is_string()) serviceCode = detail["code"].get<std::string>();
        if (detail.contains("message") && detail["message"].is_string() &&
            !detail["message"].get_ref<const std::string&>().empty())
            serviceMessage = detail["message"].get<std::string>();
    }
    if (status == 403 && serviceCode == "INSUFFICIENT_SCOPE") {
        // Set only while a photographer session is held, because a new sign-in is what can widen
        // the scopes; a refusal of the device session does not ask for one.
        if (tokens()) reauthorizationRequired_.store(true);
        return KWGalleryOnlineError(KWGalleryText::approveScopes);
    }
    // Binary uploads prefer the service's own message. JSON calls ignore that text and use the
    // client's wording for a known service code. Both fall back to a fixed sentence, with a
    // separate one for 429.
    std::string message;
    if (binary)
        message = serviceMessage ? *serviceMessage : status == 429 ? kUploadWait : kUploadFailed;
    else if (std::optional<std::string> known = serviceCode ? KWGalleryServiceCodeMessage(*serviceCode) : std::nullopt)
        message = *known;
    else
        message = status == 429 ? kRequestWait : kRequestFailed;
    KWError error = KWGalleryOnlineError(status, message);
    error.httpStatus = status;
    error.path = path;
    error.serviceCode = serviceCode;
    return error;
}

KWResult<nlohmann::json> KWGalleryAccount::request(const std::string& method, const std::string& path,
                                                   const std::optional<nlohmann::json>& body,
                                                   const std::optional<std::string>& etag,
                                                   const std::optional<std::string>& idempotencyKey,
                                                   nlohmann::json* responseHeaders) {
    KWGalleryAssertBackground("Gallery API must run in the background.");
    // Validation, serialising and sending share one operation, so calls are handled whole and in
    // queue order. A bad path or a body that cannot be written returns before a token is
    // requested.
    return onQueue([&]() -> KWResult<nlohmann::json> {
        if (!validPath(path)) return KWGalleryOnlineError(KWGalleryText::invalidRequest);
        std::string text;
        if (body) {
            KWResult<std::string> written = serialised(*body);
            if (!written) return written.take_error();
            text = std::move(written.value());
        }
        return send(method, path, text, false, 0, etag, idempotencyKey, responseHeaders, {});
    });
}

KWResult<nlohmann::json> KWGalleryAccount::uploadBinary(const std::string& method, const std::string& path,
                                                        const std::string& data, std::uint64_t offset,
                                                        nlohmann::json* responseHeaders,
                                                        const KWGalleryProgress& progress) {
    KWGalleryAssertBackground("Gallery API must run in the background.");
    return onQueue([&]() -> KWResult<nlohmann::json> {
        // Empty data is refused because a chunk without bytes would not move the upload forward
        // from `offset`.
        if (!validPath(path) || data.empty()) return KWGalleryOnlineError(KWGalleryText::invalidUploadRequest);
        return send(method, path, data, true, offset, std::nullopt, std::nullopt, responseHeaders, progress);
    });
}

void KWGalleryAccount::ensureDeviceSession(Completion completion) {
    queue_->addOperation(kw::Operation::make([this, completion = std::move(completion)]() mutable {
        std::optional<KWError> failure;
        KWStatus loaded = loadSavedConnection();
        if (!loaded) {
            failure = loaded.take_error();
        } else if (!tokens()) {
            // Reached only without a photographer session. Unforced, so a device token that is
            // still valid is enough and nothing is sent.
            auto token = deviceAccessToken(false);
            if (!token) failure = token.take_error();
        }
        // Failures are delivered here too, so the completion runs once on the main queue whatever
        // happened above.
        kw::post_to_main([completion = std::move(completion), failure = std::move(failure)] {
            if (completion) completion(failure);
        });
    }));
}

void KWGalleryAccount::disconnect(Completion completion) {
    queue_->addOperation(kw::Operation::make([this, completion = std::move(completion)]() mutable {
        std::optional<KWError> failure;
        KWStatus loaded = loadSavedConnection();
        if (!loaded) failure = loaded.take_error();
        std::optional<nlohmann::json> session = tokens();
        // Revoking comes before deletion because it needs the refresh token, and a failure leaves
        // the session in place so that signing out can be tried again. With no session held, this
        // step is skipped and the clean-up below still runs.
        if (!failure && session) {
            KWGalleryHTTPRequest request;
            request.method = "POST";
            request.url = KWGalleryServiceOrigin().value_or("") + "/oauth/revoke";
            request.headers = {{"Content-Type", "application/json"}};
            request.body = nlohmann::json({{"client_id", KWGalleryClientID}, {"token", (*session)["refresh_token"]}}).dump();
            KWGalleryHTTPResponse response;
            KWResult<std::string> sent = http_->send(request, &response);
            if (!sent)
                failure = sent.take_error();
            else if (response.status != 200)
                failure = KWGalleryOnlineError(KWGalleryText::revokeFailed);
        }
        if (!failure) {
            KWStatus deleted = KWGallerySecretSave("oauth", std::nullopt);
            if (!deleted) {
                failure = deleted.take_error();
            } else {
                // Memory is cleared after the store, so a failed deletion does not leave the
                // process signed out with a saved session that returns at the next start. The
                // device session is not touched and serves the calls that follow.
                setTokens(std::nullopt);
                reauthorizationRequired_.store(false);
                saveSharingDefaults(std::nullopt);
            }
        }
        kw::post_to_main([this, completion = std::move(completion), failure = std::move(failure)] {
            // The notification is posted before the completion, so observers have been told of the
            // change by the time the caller continues. It is not posted on failure.
            if (!failure) kw::NotificationCenter::defaultCenter().post(KWGalleryAccountDidChangeNotification, this);
            if (completion) completion(failure);
        });
    }));
}

// Goes straight to the transport, not through the account queue: a queued cancel would wait behind
// the very transfer it is meant to stop.
void KWGalleryAccount::cancelRequests() { http_->cancel(); }
