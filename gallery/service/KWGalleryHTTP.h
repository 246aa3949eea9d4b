#pragma once

// The blocking HTTP transport of the gallery client, over libcurl. A background thread hands
// it a prepared request and waits for the body, the response or an error. It refuses every
// address that is not the service's, never follows a redirect (the 3xx answer is the
// caller's), keeps no cookies and no cache, caps an answer at 4 MiB and maps transport
// failures onto the service client's codes. Callers check the HTTP status themselves.

#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

/// Bytes sent so far and bytes expected in total. Called on the transport's own thread.
using KWGalleryProgress = std::function<void(std::int64_t sent, std::int64_t expected)>;

/// The largest answer body accepted, in bytes; one byte more is an invalid response.
inline constexpr std::size_t KWGalleryHTTPBodyLimit = 4194304;

/// URL-loading error codes that transport failures carry as `transportCode` (the numbers of
/// the platform's URL-loading system, so the failure log reads the same everywhere).
namespace KWURLErrorCode {
inline constexpr std::int64_t unknown = -1;
inline constexpr std::int64_t cancelled = -999;
inline constexpr std::int64_t badURL = -1000;
inline constexpr std::int64_t timedOut = -1001;
inline constexpr std::int64_t unsupportedURL = -1002;
inline constexpr std::int64_t cannotFindHost = -1003;
inline constexpr std::int64_t cannotConnectToHost = -1004;
inline constexpr std::int64_t networkConnectionLost = -1005;
inline constexpr std::int64_t badServerResponse = -1011;
inline constexpr std::int64_t secureConnectionFailed = -1200;
inline constexpr std::int64_t serverCertificateUntrusted = -1202;
inline constexpr std::int64_t clientCertificateRejected = -1205;
inline constexpr std::int64_t clientCertificateRequired = -1206;
}  // namespace KWURLErrorCode

/// One request as the caller prepares it.
struct KWGalleryHTTPRequest {
    std::string method = "GET";
    std::string url;
    /// Sent in order as given; names as the caller writes them.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Sent for every method but GET and HEAD when not empty.
    std::string body;
    /// When set, sent in place of `body` without a copy (the parts of an upload, 16 MiB each);
    /// the transport holds it until the transfer ends.
    std::shared_ptr<const std::string> sharedBody;
    /// The whole transfer; the delivery's object-storage PUTs allow 120 s.
    std::chrono::seconds totalTimeout{600};
};

/// The HTTP answer of a complete exchange, whatever its status.
struct KWGalleryHTTPResponse {
    long status = 0;
    /// As received, in order, of the final answer only.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The headers as a JSON object of strings with lower-cased names (a repeated header
    /// keeps its values joined by ", ").
    nlohmann::json lowerCasedHeaders() const;
};

/// Stops the process with `message` when called on the main thread: gallery network calls
/// block, and the main thread must never wait on them.
void KWGalleryAssertBackground(const char* message);

/// Whether the calling thread is the process's main (initial) thread.
bool KWGalleryOnMainThread();

/// The blocking transport. One belongs to the account; each delivery run owns another for
/// object-storage PUTs.
///
/// Threads: send() may be called from many background threads at once (never the main
/// thread); each call blocks only itself. cancel(), setSentBytes() and invalidate() may be
/// called from any thread. Transfers run on one worker thread per instance (libcurl's multi
/// interface): at most 6 connections per host, 60 s without data or 600 s in all end a
/// transfer; progress callbacks run on that worker thread.
class KWGalleryHTTP {
public:
    KWGalleryHTTP();
    /// Cancels what still runs and waits for the worker thread.
    ~KWGalleryHTTP();
    KWGalleryHTTP(const KWGalleryHTTP&) = delete;
    KWGalleryHTTP& operator=(const KWGalleryHTTP&) = delete;

    /// Sends `request` and answers the body (empty when the answer had none), setting
    /// `response` when given. Fails with 21 for an address that is not the service's (before
    /// any traffic) or a secure connection that could not be verified, 22 for other transport
    /// failures, 3072 when cancelled, 23 for an answer over KWGalleryHTTPBodyLimit or not
    /// HTTP. Transport failures carry `transportCode`.
    KWResult<std::string> send(const KWGalleryHTTPRequest& request, KWGalleryHTTPResponse* response = nullptr);
    /// The same with a progress callback for this request only: it is lent through the
    /// calling thread's slot (threadProgress()) and the slot's earlier value put back after.
    KWResult<std::string> send(const KWGalleryHTTPRequest& request, const KWGalleryProgress& progress,
                               KWGalleryHTTPResponse* response = nullptr);

    /// Cancels every transfer running or waiting to start on this instance: each waiting
    /// caller wakes at once with code 3072 and transport code -999. Later sends run normally.
    void cancel();
    /// Lets running transfers finish, then stops the worker; later sends fail with 22.
    void invalidate();

    /// The fallback progress callback for transfers that have no callback of their own (the
    /// account sets it around a binary upload). Empty clears it.
    void setSentBytes(KWGalleryProgress progress);

    /// The calling thread's progress slot: a callback lent to the next send() it makes.
    static KWGalleryProgress& threadProgress();

    /// Transfers now running or waiting (tests).
    std::size_t activeCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
