#pragma once

// The rules of the gallery web panel that need no web view: where the panel may go, how a
// service page is entered, the portal destinations and the portal session's answer, and the
// launch and callback URLs of social sign-in with the forms that report its outcome.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A service page whose query names neither "lang" nor "locale" gets "lang=en" appended
/// (before a fragment); every other URL comes back unchanged.
std::string KWGalleryPageEntryURL(std::string_view url);

/// Where the panel's web view may go: a service page; an https object-storage download
/// (the storage host, no port, under the gallery prefix); and, with a sign-in callback, an
/// http URL on 127.0.0.1 with the callback's port and exactly its path and no fragment. A
/// user or a password refuses any URL.
bool KWGalleryWebAllowedURL(std::string_view url, const std::optional<std::string>& callback);

/// The query of `url` as a map, or nothing when a parameter lacks a value or a name repeats.
std::optional<std::map<std::string, std::string>> KWQuery(std::string_view url);

/// The parameters of a social sign-in launch URL ("/oauth/social/launch" with one opaque
/// "ticket"; "/oauth/social/native" with "ticket", an opaque "nonce" and a "client_id"), or
/// nothing for any other URL.
std::optional<std::map<std::string, std::string>> KWGallerySocialLaunch(std::string_view url);

/// Whether `url` is the provider's completion of the sign-in with `ticket`:
/// "lt.ludro.quillmar.auth://social/complete?state=<ticket>", nothing more.
bool KWGallerySocialCallback(std::string_view url, std::string_view ticket);

/// The scheme through which the provider's completion comes back to the application.
inline constexpr const char* KWGallerySocialScheme = "lt.ludro.quillmar.auth";

/// Whether the platform's native identity-provider sign-in can run. This system has none.
bool KWGalleryAppleNativeAvailable();

/// The application name the panel adds to its user agent.
std::string KWGalleryWebApplicationName();

/// A form body of `fields` (in order): percent-encoded, with every "+" written "%2B".
std::string KWGalleryFormBody(const std::vector<std::pair<std::string, std::string>>& fields);

/// One portal destination: the page "Open in Browser" offers and the explanation shown.
struct KWGalleryPortalDestination {
    std::string browserURL;
    std::string explanation;
};
/// The destination for `key` (unknown keys are "galleries"), its page entered for the
/// current origin (the www host in production).
KWGalleryPortalDestination KWGalleryPortalDestinationFor(std::string_view key, bool hasPartnerSession);

/// The portal session answer's page and single-use code, when the page is the service's
/// "/photographer/session.php" without query or fragment and the code is 43 characters of
/// the base64url alphabet.
std::optional<std::pair<std::string, std::string>> KWGalleryPortalSession(const nlohmann::json& answer);
