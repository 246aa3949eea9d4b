#pragma once

// Which service the client talks to and which URLs are the service's own: the origin
// (production, or the loopback service of local test mode), published share links, the
// service's web pages and pre-signed upload targets; and the wait before a retry. No other
// code compares hosts itself. Every function is free of state, callable from any thread,
// and reads the environment again on each call.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Deployment settings: the service's apex and www hosts and the object-storage endpoint.
/// Hosts are compared exactly as strings.
inline constexpr const char* KWGalleryApexHost = "velmor.example";
inline constexpr const char* KWGalleryWWWHost = "www.velmor.example";
inline constexpr const char* KWGalleryStorageHost = "storage.velmor.example";
/// The production origin: https, the apex host, no port, no path.
inline constexpr const char* KWGalleryProductionOrigin = "https://velmor.example";
/// The bucket path every production upload target lies under.
inline constexpr const char* KWGalleryStoragePrefix = "/velmor-gallery-prod/g/";
/// The one upload path of the local gallery service's storage.
inline constexpr const char* KWGalleryLocalStoragePath = "/_local/storage";

/// "http://127.0.0.1:<port>": the local gallery service of test mode.
inline constexpr const char* KWGalleryLocalURLVariable = "QUILLMAR_GALLERY_LOCAL_URL";
/// "local" sends local-mode uploads to the local service's storage.
inline constexpr const char* KWGalleryStorageVariable = "QUILLMAR_GALLERY_STORAGE";
/// The absolute folder that holds the drafts in local test mode.
inline constexpr const char* KWGalleryWorkRootVariable = "QUILLMAR_GALLERY_WORK_ROOT";

/// UTC seconds of a calendar date and time (month 1-12); nothing when the fields name no real
/// date (a day past the month's end such as 31 February).
std::optional<std::int64_t> KWGalleryUTCSeconds(int year, int month, int day, int hour, int minute, int second);

/// The longest wait any retry schedule of the client uses (15, 30, then 60 s). A larger
/// Retry-After is read as this: a hostile or broken answer cannot park an upload for years.
inline constexpr double KWGalleryRetryDelayLimit = 60.0;

/// The origin: the production origin when QUILLMAR_GALLERY_LOCAL_URL is absent or empty;
/// "http://127.0.0.1:<port>" when it holds exactly that with a port of 1024-65535 (no path,
/// not even "/", no user, password, query or fragment); nothing for any other value, and
/// then every request is refused. There is no fallback to production once it is set.
std::optional<std::string> KWGalleryServiceOrigin();

/// Whether the origin is the loopback service of local test mode.
bool KWGalleryLocalMode();

/// Whether `url` is a published gallery's share link: no user, password, query or fragment;
/// "http://127.0.0.1:<origin port>" in local mode, else "https://" and the apex or www host
/// without a port; the path "/g/" and a 43-character base64url slug.
bool KWGalleryPublicURL(std::string_view url);

/// Whether `url` is a page of the service's own web site: no user or password; the origin's
/// scheme, host and port in local mode, else https with the apex or www host and no port.
/// Path, query and fragment are free. The empty text is refused.
bool KWGalleryWebServiceURL(std::string_view url);

/// Whether `url` is an acceptable pre-signed upload target: no user, password or fragment.
/// In local mode with QUILLMAR_GALLERY_STORAGE "local": http, 127.0.0.1, the origin's port,
/// the path exactly "/_local/storage", any query. Otherwise https, the storage host, no
/// port, the path under "/velmor-gallery-prod/g/" with no "." or ".." segment (plain or
/// percent-encoded) and no percent-encoded "/", so that the target cannot climb out of the
/// bucket prefix on a server that decodes or resolves the path.
bool KWGalleryUploadURL(std::string_view url);

/// Seconds to wait before retry number `attempt` (counted from 0). `headers` is the object
/// of response headers with lower-cased names. A string "retry-after" holding one finite,
/// non-negative decimal number gives that number, an HTTP date ("Sun, 06 Nov 1994 08:49:37
/// GMT") gives the time from `now` to it; either at least 1 s and at most
/// KWGalleryRetryDelayLimit. Otherwise 15 x 2^min(attempt, 2): 15, 30, then 60 s.
double KWGalleryRetryDelay(const nlohmann::json& headers, std::uint64_t attempt,
                           std::chrono::system_clock::time_point now);

/// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string KWGallerySHA256(std::string_view bytes);
