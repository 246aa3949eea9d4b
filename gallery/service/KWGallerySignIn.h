#pragma once

// The photographer's sign-in: the OAuth 2 authorization-code flow with PKCE (S256), whose
// browser returns to a one-shot HTTP listener on 127.0.0.1 at a port the system picks. The
// listener runs on a thread of its own, so that a local process that connects and dribbles
// bytes holds only that thread, for at most 3 s per connection, never the account queue;
// an accepted callback is handed to the account queue for the code exchange.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

/// The eight scopes every photographer session must hold.
inline constexpr const char* KWGalleryRequiredOAuthScopes =
    "profile galleries:read galleries:write uploads:write offline_access portal:access commerce:read commerce:write";
/// The largest callback request the listener reads.
inline constexpr std::size_t KWGalleryCallbackLimit = 8192;
/// The whole time one callback connection may take to send its request.
inline constexpr int KWGalleryCallbackDeadlineMilliseconds = 3000;

/// Whether `value` is a string whose space-separated words include every required scope.
bool KWGalleryHasRequiredOAuthScopes(const nlohmann::json& value);

/// The query parameters of a callback request that may end the sign-in, or nothing: a
/// "GET /oauth/callback?... HTTP/1.1" without a body, with exactly one Host naming the
/// redirect URI's port on 127.0.0.1, no repeated parameter, the expected state, and either
/// an opaque "code" (and no "error") or no "code" and "error" = "access_denied".
std::optional<std::map<std::string, std::string>> KWGalleryCallback(std::string_view request,
                                                                    std::string_view redirectURI,
                                                                    std::string_view expectedState);

/// The PKCE challenge of a verifier: the base64url (no padding) of its SHA-256.
std::string KWGalleryCodeChallenge(std::string_view verifier);

/// The authorization page's URL for the origin (the www host in production, the loopback
/// origin in local mode).
std::string KWGalleryAuthorizationURL(const std::string& origin, const std::string& redirectURI,
                                      const std::string& state, const std::string& verifier);

/// The whole reply the listener writes for an accepted or a refused callback.
std::string KWGalleryCallbackReply(bool accepted);

/// Opaque handle of the window that becomes the parent of the sign-in page (a QWidget* in
/// the application; the service client never looks inside it).
using KWGalleryWindow = void*;

/// Shows and closes the sign-in page: the application's web panel, the default browser, or
/// in tests a presenter that plays the browser. Both calls arrive on the main queue.
class KWGallerySignInPresenter {
public:
    virtual ~KWGallerySignInPresenter() = default;
    /// Shows the authorization page; `cancelled` is to be called when the user dismisses it.
    virtual void signIn(const std::string& url, const std::string& callback, bool renewing, KWGalleryWindow parent,
                        std::function<void()> cancelled) = 0;
    /// The sign-in ended (success, failure, timeout or cancel): close the page.
    virtual void finishAuthentication() = 0;
};
