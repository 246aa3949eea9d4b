#pragma once

// The process's one connection to the gallery service: the photographer session (after a
// sign-in) and the device session (an anonymous session of this computer, made on demand
// from a device identity), each a pair of OAuth tokens kept in the connection's secret
// store. Every authorised API call and binary upload goes through request() or
// uploadBinary(), which pick the photographer session when there is one and the device
// session otherwise, refresh tokens under the cross-process connection lock, repeat once
// after a 401 and turn service errors into the client's codes.

#include "gallery/service/KWGalleryError.h"
#include "gallery/service/KWGalleryHTTP.h"
#include "gallery/service/KWGallerySignIn.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kw {
class OperationQueue;
}

/// Posted on the main queue, with the account as object, after a sign-in and a sign-out.
inline constexpr const char* KWGalleryAccountDidChangeNotification = "KWGalleryAccountDidChangeNotification";
/// The public client identifier every session call sends (there is no client secret).
inline constexpr const char* KWGalleryClientID = "quillmar-desktop";

/// Whether `text` is an opaque token: exactly 43 characters of the base64url alphabet.
bool KWGalleryOpaqueToken(const nlohmann::json& text);
/// 32 bytes from getrandom(2) as 43 base64url characters; nothing when the source fails.
std::optional<std::string> KWGalleryRandom();
/// The device session's "locale": the primary subtag (before "-" or "_", lower-cased) of the
/// first preferred language that is one of lt, en, de, it, pl, es; "en" when none is.
std::string KWGalleryDeviceLocale(const std::vector<std::string>& preferredLanguages);
/// The user's preferred languages from LANGUAGE, then LC_ALL, LC_MESSAGES and LANG.
std::vector<std::string> KWGalleryPreferredLanguages();

/// Threads: request() and uploadBinary() block and must run off the main thread (they stop
/// the process there) and never on the account queue itself; the process makes one such
/// call at a time, in the order they reach the queue. ensureDeviceSession() and disconnect()
/// run on the account queue and complete on the main queue. hasPartnerSession(),
/// cancelRequests() and reauthorizationRequired() may be called from any thread.
class KWGalleryAccount {
public:
    using Completion = std::function<void(std::optional<KWError>)>;

    /// The one instance of the process, made on first use and never released.
    static KWGalleryAccount& shared();
    /// A separate account (tests; the application uses shared()).
    KWGalleryAccount();
    ~KWGalleryAccount();
    KWGalleryAccount(const KWGalleryAccount&) = delete;
    KWGalleryAccount& operator=(const KWGalleryAccount&) = delete;

    /// The user-defaults dictionary "GallerySharing:" + the connection folder when it holds
    /// a non-empty string "account_id"; nothing otherwise.
    static std::optional<nlohmann::json> sharingDefaults();
    /// Stores the sharing defaults, or removes them for nothing.
    static void saveSharingDefaults(const std::optional<nlohmann::json>& defaults);

    /// Whether a photographer session is held, or, before the saved one has been loaded,
    /// whether "oauth" holds opaque tokens (their expiry is not looked at). Cheap.
    bool hasPartnerSession();
    /// Loads the photographer session; without one, makes sure of a device access token.
    void ensureDeviceSession(Completion completion);
    /// Signs the photographer out: revokes the refresh token, deletes "oauth", forgets the
    /// session and the sharing defaults, and posts KWGalleryAccountDidChangeNotification.
    /// Offline, nothing is deleted and the transport error is reported.
    void disconnect(Completion completion);
    /// Cancels every transfer of the account's transport: waiting callers fail with 3072.
    void cancelRequests();

    /// Makes sure a photographer session with every required scope exists, signing in when
    /// needed (the page is shown by the presenter, with `parent` as its parent). The
    /// completion runs once on the main queue: nothing when connected, else the error.
    void connectFromWindow(KWGalleryWindow parent, Completion completion);
    /// Abandons a waiting sign-in (its completion gets 3072 "Connection paused.").
    void cancelConnection();
    /// Whether a sign-in waits for its callback.
    bool signInWaiting() const;
    /// Who shows the sign-in page; without one a sign-in cannot start (code 26).
    void setSignInPresenter(std::shared_ptr<KWGallerySignInPresenter> presenter);
    /// The time a sign-in may wait for its callback (600 s; tests shorten it).
    void setSignInTimeLimit(std::chrono::milliseconds limit);
    /// Hands the device galleries of this computer to the photographer's account; the number
    /// claimed, 0 on any failure. On the account queue.
    int claimDeviceGalleriesLocked();

    /// A JSON API call to origin + "/api/v2" + `path`: the answer's JSON object, or the
    /// error. `responseHeaders` (lower-cased names) is set whenever an answer came.
    KWResult<nlohmann::json> request(const std::string& method, const std::string& path,
                                     const std::optional<nlohmann::json>& body,
                                     const std::optional<std::string>& etag,
                                     const std::optional<std::string>& idempotencyKey,
                                     nlohmann::json* responseHeaders = nullptr);
    /// A binary PUT or POST of `data` (not empty) with "X-Upload-Offset" = `offset`; the
    /// progress callback is called on the transport's thread while the bytes go out.
    KWResult<nlohmann::json> uploadBinary(const std::string& method, const std::string& path, const std::string& data,
                                          std::uint64_t offset, nlohmann::json* responseHeaders = nullptr,
                                          const KWGalleryProgress& progress = {});

    /// Whether the service refused a call for missing scopes (the next sign-in asks again).
    bool reauthorizationRequired() const { return reauthorizationRequired_.load(); }
    void setReauthorizationRequired(bool value) { reauthorizationRequired_.store(value); }

    // Used inside the service client; each runs on the account queue.

    /// A valid photographer access token, refreshed when it is valid for 30 s or less (or
    /// when forced), or the device token without a photographer session.
    KWResult<std::string> accessToken(bool force);
    /// A valid device access token, making the device identity and session when needed.
    KWResult<std::string> deviceAccessToken(bool force);
    /// POST origin + "/oauth/token" with `body`; `requestID` becomes the Idempotency-Key.
    /// The answer's status goes to `status` (0 without an answer).
    KWResult<nlohmann::json> tokenRequest(const nlohmann::json& body, const std::optional<std::string>& requestID,
                                          long* status);
    /// POST origin + "/api/v2/device-sessions" for the device identity.
    KWResult<nlohmann::json> deviceSessionRequest(const nlohmann::json& identity);
    /// Stores a token answer as the photographer or the device session.
    KWStatus saveTokens(const nlohmann::json& answer, bool isDevice);
    KWStatus loadSavedConnection();
    KWStatus loadSavedDeviceConnection();
    KWResult<nlohmann::json> loadOrCreateDeviceIdentityLocked();

    /// The account's transport (session calls send through it directly).
    KWGalleryHTTP& http() { return *http_; }
    /// The serial queue "com.quillmar.gallery.account".
    kw::OperationQueue& queue() { return *queue_; }
    /// The photographer session held in memory (a copy), if any.
    std::optional<nlohmann::json> tokens() const;

private:
    template <typename F>
    auto onQueue(F work) -> decltype(work());
    KWResult<nlohmann::json> send(const std::string& method, const std::string& path, const std::string& body,
                                  bool binary, std::uint64_t offset, const std::optional<std::string>& etag,
                                  const std::optional<std::string>& idempotencyKey, nlohmann::json* responseHeaders,
                                  const KWGalleryProgress& progress);
    /// Reads the saved session `secret` into `tokens` the first time only (`loaded` then
    /// set, under the lock); with `active`, also whether a session is now held.
    KWStatus loadSavedSession(const char* secret, std::optional<nlohmann::json>& tokens, bool& loaded,
                              std::atomic<bool>* active);
    KWResult<std::string> refresh(bool isDevice, bool force);
    KWResult<std::string> createDeviceSession();
    void setTokens(std::optional<nlohmann::json> tokens);
    struct SignIn;
    void connectOnQueue(KWGalleryWindow parent, Completion completion);
    void signInOnQueue(KWGalleryWindow parent, bool renewing, Completion completion);
    void acceptCallback(std::uint64_t generation, std::map<std::string, std::string> parameters);
    void completeConnection(std::optional<KWError> error, std::uint64_t generation = 0);

    std::unique_ptr<kw::OperationQueue> queue_;
    std::unique_ptr<KWGalleryHTTP> http_;
    mutable std::mutex mutex_;  // guards the sessions and the loaded flags
    std::optional<nlohmann::json> tokens_;
    std::optional<nlohmann::json> deviceTokens_;
    bool loadedSavedConnection_ = false;
    bool loadedDeviceConnection_ = false;
    std::atomic<bool> reauthorizationRequired_{false};
    std::atomic<bool> partnerSessionActive_{false};
    // The waiting sign-in (touched on the account queue; the presenter on any thread).
    mutable std::mutex signInMutex_;
    std::unique_ptr<SignIn> signIn_;
    std::uint64_t signInGeneration_ = 0;
    std::shared_ptr<KWGallerySignInPresenter> presenter_;
    std::chrono::milliseconds signInTimeLimit_{600000};
};
