/*
 * Connects the gallery account through the browser with an OAuth authorization code and a PKCE
 * verifier. An attempt first tries the saved session; if that will not do, it listens on a
 * loopback port, gives the presenter an authorization URL and waits for the browser to call back.
 * The listener thread parses requests and posts work to the account's queue, where the code is
 * exchanged, the tokens are saved and the device's galleries are claimed. The waiting attempt is
 * shared state guarded by signInMutex_, and a generation number keeps a late callback or timeout
 * from touching a newer attempt. Success, failure, cancellation and timeout all end in
 * completeConnection, which stops the listener before the caller's completion is posted to the
 * main thread.
 */
#include "gallery/service/KWGallerySignIn.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "gallery/service/KWGallerySignInState.h"
#include "gallery/service/KWGalleryURL.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/unicode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Encodes bytes in the URL form of base64 without padding, as an S256 code challenge requires.
// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// which is why the buffer has one extra byte. A 32-byte digest needs 4 * 11 + 1 = 45 bytes, gives
// 44 characters and keeps 43 once the single "=" is dropped.
std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::vector<unsigned char> encoded(4 * ((size + 2) / 3) + 1);
    int length = EVP_EncodeBlock(encoded.data(), bytes, static_cast<int>(size));
    std::string text(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

// Nothing when the URI does not parse or names no port, which makes KWGalleryCallback refuse the
// request.
std::optional<int> portOf(std::string_view redirectURI) {
    std::optional<KWURLParts> parts = KWSplitURL(redirectURI);
    if (!parts || !parts->port) return std::nullopt;
    return parts->port;
}

// Sends the whole text, going on after short writes and interrupted calls. The accepted socket is
// non-blocking, so a full send buffer counts as failure rather than holding up the listener.
// MSG_NOSIGNAL turns a browser that has already hung up into an error return instead of a SIGPIPE
// that could end the process.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever". Less than a full
// millisecond left also reads as 0, which callers treat as expired.
long long millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

// Reads one callback request within the connection's overall deadline: at most 8,192 bytes,
// 1,024 at a time, until the blank line that ends the head. Returns nothing when the wake
// pipe says the sign-in is over.
std::optional<std::string> readRequest(int fd, int wakeFd) {
    // One deadline covers the whole request, so a client that sends a byte now and then cannot
    // extend its turn. This matters because the listener serves one connection at a time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KWGalleryCallbackDeadlineMilliseconds);
    std::string text;
    std::array<char, 1024> buffer{};
    while (text.size() < KWGalleryCallbackLimit) {
        long long left = millisecondsUntil(deadline);
        if (left == 0) break;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout, a poll error or a closed connection leaves the loop with whatever has
        // arrived. The partial text goes to KWGalleryCallback, which refuses it for lack of the
        // closing blank line, so the client still gets the 400 page.
        if (ready <= 0) break;
        // The wake pipe is checked before the socket, so ending the sign-in wins even when request
        // bytes are ready.
        if (fds[1].revents != 0) return std::nullopt;
        // Shrinks the last read so that the text can reach the limit but not pass it.
        std::size_t want = std::min(buffer.size(), KWGalleryCallbackLimit - text.size());
        ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // Searches the whole text rather than the new bytes, since the blank line may be split
        // between two reads.
        if (text.find("\r\n\r\n") != std::string::npos) break;
    }
    return text;
}

}  // namespace

// Compares scopes as a set of words, so order, repeats and extra scopes make no difference: "c b
// a" satisfies a need for "a b". A value that is not a string, such as the null that callers pass
// when "scope" is absent, counts as lacking the scopes.
bool KWGalleryHasRequiredOAuthScopes(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    std::set<std::string> held;
    for (std::string_view word : KWSplitText(value.get_ref<const std::string&>(), " "))
        if (!word.empty()) held.emplace(word);
    for (std::string_view needed : KWSplitText(KWGalleryRequiredOAuthScopes, " "))
        if (!held.count(std::string(needed))) return false;
    return true;
}

// Accepts a request only when it is exactly the expected browser redirect, and answers its decoded
// query parameters. Two outcomes pass: a well-formed code, or the user's refusal as
// "access_denied"; acceptCallback tells them apart by the "error" key. Anything else yields
// nothing, which the listener answers with the 400 page before it goes on waiting.
std::optional<std::map<std::string, std::string>> KWGalleryCallback(std::string_view request,
                                                                    std::string_view redirectURI,
                                                                    std::string_view expectedState) {
    // An empty expected state is refused at once, since otherwise a request with "state=" would
    // match it.
    if (request.size() > KWGalleryCallbackLimit || expectedState.empty()) return std::nullopt;
    if (!kw::unicode::is_valid_utf8(request)) return std::nullopt;
    std::size_t end = request.find("\r\n\r\n");
    // The head must end the text: a request with a body (or bytes after the blank line) is refused.
    if (end == std::string_view::npos || end + 4 != request.size()) return std::nullopt;
    std::vector<std::string_view> lines = KWSplitText(request.substr(0, end), "\r\n");
    std::vector<std::string_view> first = KWSplitText(lines[0], " ");
    if (first.size() != 3) return std::nullopt;

    int hosts = 0;
    std::string host;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        std::size_t colon = line.find(':');
        // Refuses folded header lines, which begin with a space or tab, as well as lines without a
        // name. The search for the colon comes first, so an empty line is refused before line[0]
        // is read.
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return std::nullopt;
        std::string name = kw::unicode::ascii_lower(line.substr(0, colon));
        // Either header would announce a body, which a redirect does not have.
        if (name == "transfer-encoding" || name == "content-length") return std::nullopt;
        if (name == "host") {
            ++hosts;
            host = kw::unicode::trim_white_space(line.substr(colon + 1));
        }
    }
    std::optional<int> port = portOf(redirectURI);
    if (!port || hosts != 1 || host != "127.0.0.1:" + std::to_string(*port)) return std::nullopt;
    if (first[0] != "GET" || first[2] != "HTTP/1.1") return std::nullopt;

    // Origin form only: a path that starts with one "/", exactly the callback's, no fragment.
    std::string_view target = first[1];
    if (target.find('#') != std::string_view::npos) return std::nullopt;
    // Without a "?" the path is the whole target. It may pass the path check, but the parameters
    // stay empty and the request fails for want of a state.
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    if (path != "/oauth/callback") return std::nullopt;
    std::map<std::string, std::string> parameters;
    if (question != std::string_view::npos) {
        for (std::string_view item : KWSplitText(target.substr(question + 1), "&")) {
            // An item without "=" is a name with an empty value. Splitting at "&" and "=" comes
            // before decoding, so an encoded "%26" or "%3D" stays part of its value.
            std::size_t equals = item.find('=');
            auto name = KWPercentDecoded(item.substr(0, equals));
            auto value = equals == std::string_view::npos ? std::optional<std::string>(std::string())
                                                          : KWPercentDecoded(item.substr(equals + 1));
            if (!name || !value) return std::nullopt;
            // A repeated name refuses the whole request instead of letting one value win. Names
            // are compared after decoding, so "state=a&st%61te=b" is a repeat.
            if (!parameters.emplace(*name, *value).second) return std::nullopt;
        }
    }
    auto state = parameters.find("state");
    // The random state ties the callback to this attempt; without the match, a code from some
    // other authorization could be redeemed here.
    if (state == parameters.end() || state->second != expectedState) return std::nullopt;
    auto code = parameters.find("code");
    bool hasError = parameters.count("error") != 0;
    // A code together with an error is ambiguous and is refused. So is any error other than
    // "access_denied", for example "error=server_error", and the sign-in then stays open until it
    // is cancelled or times out.
    if (code != parameters.end() && KWGalleryOpaqueToken(code->second) && !hasError) return parameters;
    if (code == parameters.end() && hasError && parameters["error"] == "access_denied") return parameters;
    return std::nullopt;
}

// The challenge is the SHA-256 of the verifier's characters as they stand, not of any bytes they
// might encode. The service repeats this calculation on the verifier that acceptCallback sends, so
// both must use the same text.
std::string KWGalleryCodeChallenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

std::string KWGalleryAuthorizationURL(const std::string& origin, const std::string& redirectURI,
                                      const std::string& state, const std::string& verifier) {
    // Outside local mode the host is replaced by KWGalleryWWWHost, keeping the scheme and an
    // explicit port and dropping any path. In local mode, or when the origin does not parse, the
    // origin is used unchanged.
    std::string base = origin;
    if (!KWGalleryLocalMode()) {
        if (std::optional<KWURLParts> parts = KWSplitURL(origin))
            base = parts->scheme + "://" + KWGalleryWWWHost + (parts->port ? ":" + std::to_string(*parts->port) : "");
    }
    // The challenge goes through the browser, while the verifier itself is held back for the token
    // request. The redirect URI must be the same text there as here, because the service compares
    // the two.
    std::vector<std::pair<std::string, std::string>> query = {
        {"response_type", "code"},
        {"client_id", KWGalleryClientID},
        {"redirect_uri", redirectURI},
        {"state", state},
        {"code_challenge", KWGalleryCodeChallenge(verifier)},
        {"code_challenge_method", "S256"},
        {"scope", KWGalleryRequiredOAuthScopes},
    };
    std::string url = base + "/oauth/authorize?";
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (i) url += '&';
        url += KWPercentEncoded(query[i].first) + "=" + KWPercentEncoded(query[i].second);
    }
    return url;
}

// The page is fixed text and repeats nothing from the request. Content-Length is counted from the
// finished body, so the wording can change without touching the head.
std::string KWGalleryCallbackReply(bool accepted) {
    std::string body = std::string("<!doctype html><html><meta charset=\"utf-8\"><title>Velmor Select</title>") +
                       (accepted ? "<h1>Return to Velmor Select</h1><p>You can close this window.</p>"
                                 : "<h1>Invalid request</h1><p>Return to Velmor Select to connect your account.</p>") +
                       "</html>";
    std::string head = std::string("HTTP/1.1 ") + (accepted ? "200 OK" : "400 Bad Request") +
                       "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Security-Policy: default-src "
                       "'none'; frame-ancestors 'none'\r\n\r\n";
    return head + body;
}

// Stops the listener and then closes its descriptors. The join must come before the closing: a
// descriptor number freed while the thread still polls could be reused for an unrelated file. It
// must not run on the listener thread, which cannot join itself; that is why the thread posts
// operations to the queue instead of completing the attempt directly.
KWGalleryAccount::SignIn::~SignIn() {
    if (wakeWrite >= 0) {
        // The byte's value does not matter. It makes the pipe readable, and the listener polls
        // that pipe both between connections and while reading a request.
        char byte = 1;
        (void)!::write(wakeWrite, &byte, 1);
    }
    if (listener.joinable()) listener.join();
    for (int fd : {listenFd, wakeRead, wakeWrite})
        if (fd >= 0) ::close(fd);
}

// True from the moment signInOnQueue stores the attempt until completeConnection takes it, which
// includes the time spent exchanging the code.
bool KWGalleryAccount::signInWaiting() const {
    std::lock_guard lock(signInMutex_);
    return signIn_ != nullptr;
}

void KWGalleryAccount::setSignInPresenter(std::shared_ptr<KWGallerySignInPresenter> presenter) {
    std::lock_guard lock(signInMutex_);
    presenter_ = std::move(presenter);
}

// Read once when an attempt starts, so a change applies from the next attempt on.
void KWGalleryAccount::setSignInTimeLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(signInMutex_);
    signInTimeLimit_ = limit;
}

void KWGalleryAccount::connectFromWindow(KWGalleryWindow parent, Completion completion) {
    queue().addOperation(kw::Operation::make([this, parent, completion = std::move(completion)]() mutable {
        connectOnQueue(parent, std::move(completion));
    }));
}

void KWGalleryAccount::connectOnQueue(KWGalleryWindow parent, Completion completion) {
    // Moves the completion out of the enclosing parameter, so it may run once and not on a path
    // that goes on to signInOnQueue.
    auto finish = [&completion](std::optional<KWError> error) {
        kw::post_to_main([completion = std::move(completion), error = std::move(error)] {
            if (completion) completion(error);
        });
    };
    KWStatus loaded = loadSavedConnection();
    if (!loaded) return finish(loaded.take_error());
    std::optional<nlohmann::json> session = tokens();
    // Renewing means that a connection exists but needs fresh consent, either because it was
    // marked so or because its saved scopes fall short. The presenter is told, so it can treat
    // this differently from a first connection.
    bool renewing = reauthorizationRequired() ||
                    (session && !KWGalleryHasRequiredOAuthScopes(session->value("scope", nlohmann::json())));
    if (session && !renewing) {
        KWResult<std::string> token = accessToken(false);
        if (token) {
            // The tokens are read again because obtaining an access token may have replaced or
            // removed them. The browser is skipped only if the current ones still carry the
            // required scopes.
            std::optional<nlohmann::json> current = tokens();
            if (current && KWGalleryHasRequiredOAuthScopes(current->value("scope", nlohmann::json())))
                return finish(std::nullopt);
            renewing = current.has_value();
        } else {
            KWError error = token.take_error();
            // Only an expired session leads on to a new sign-in. Other errors go back to the
            // caller, since signing in again would not answer them.
            if (error.code != KWGalleryCode::sessionExpired) return finish(std::move(error));
            renewing = false;
        }
    }
    signInOnQueue(parent, renewing, std::move(completion));
}

// Sets up the loopback listener, stores the attempt and then asks the presenter to open the page.
// The listener runs before the URL is handed out, so the browser has something to call back to.
void KWGalleryAccount::signInOnQueue(KWGalleryWindow parent, bool renewing, Completion completion) {
    std::shared_ptr<KWGallerySignInPresenter> presenter;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(signInMutex_);
        // One attempt at a time: a second caller gets an error and the waiting attempt is left as
        // it is.
        if (signIn_) {
            kw::post_to_main([completion = std::move(completion)] {
                if (completion) completion(KWGalleryOnlineError(KWGalleryText::finishSigningIn));
            });
            return;
        }
        presenter = presenter_;
        limit = signInTimeLimit_;
    }
    auto signIn = std::make_unique<SignIn>();
    signIn->completion = std::move(completion);
    signIn->generation = ++signInGeneration_;
    std::optional<std::string> state = KWGalleryRandom();
    std::optional<std::string> verifier = KWGalleryRandom();
    // Early failures store the half-built attempt first so that completeConnection can end it like
    // any other, closing what was opened and delivering the completion. No listener has started at
    // this point, so there is no thread to join.
    auto fail = [this, &signIn](const KWGalleryMessage& message) {
        {
            std::lock_guard lock(signInMutex_);
            signIn_ = std::move(signIn);
        }
        completeConnection(KWGalleryOnlineError(message));
    };

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    signIn->listenFd = fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to the loopback address keeps the callback port unreachable from other machines.
    // Port 0 lets the kernel choose a free one, which getsockname reads back for the redirect URI.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (fd < 0 || !state || !verifier || !presenter ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return fail(KWGalleryText::signInCallback);
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(KWGalleryText::prepareSignIn);
    int pipeFds[2];
    // The listening socket is non-blocking because a client may vanish between poll and accept4,
    // and a blocking accept would then ignore both the wake pipe and the time limit.
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(KWGalleryText::signInCallback);
    signIn->wakeRead = pipeFds[0];
    signIn->wakeWrite = pipeFds[1];
    signIn->state = *state;
    signIn->verifier = *verifier;
    signIn->redirectURI = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/oauth/callback";

    // The listener thread: it accepts and reads connections (each within its own 3 s), answers
    // them, and hands the first accepted callback, or the end of the time limit, to the queue.
    std::uint64_t generation = signIn->generation;
    auto deadline = std::chrono::steady_clock::now() + limit;
    signIn->listener = std::thread([this, generation, deadline, listenFd = fd, wakeFd = pipeFds[0],
                                    redirectURI = signIn->redirectURI, expected = signIn->state] {
        while (true) {
            long long left = millisecondsUntil(deadline);
            if (left == 0) {
                // Posted rather than called, because completeConnection destroys the attempt and
                // so joins this thread. The generation makes the timeout harmless if another
                // attempt has begun by the time it runs.
                queue().addOperation(kw::Operation::make(
                    [this, generation] { completeConnection(KWGalleryOnlineError(KWGalleryText::signInTimedOut), generation); }));
                return;
            }
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // Waits at most a minute at a time, which keeps a long limit within poll's int. With
            // 150,000 ms left the waits are 60,000, 60,000 and 30,000, and the deadline is checked
            // again after each.
            int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60000)));
            if (ready < 0 && errno == EINTR) continue;
            // Woken through the pipe, the thread leaves without posting anything, as the
            // destructor is already waiting to join it.
            if (ready < 0 || fds[1].revents != 0) return;
            if (ready == 0) continue;
            int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (connection < 0) continue;
            std::optional<std::string> text = readRequest(connection, wakeFd);
            if (!text) {
                ::close(connection);
                return;
            }
            auto parameters = KWGalleryCallback(*text, redirectURI, expected);
            (void)writeAll(connection, KWGalleryCallbackReply(parameters.has_value()));
            ::shutdown(connection, SHUT_WR);
            ::close(connection);
            // A refused request does not end the sign-in, so a stray connection to the port costs
            // no more than its own turn. After an accepted one the thread exits, and with it the
            // time limit: the token exchange that follows is not bounded by it.
            if (parameters) {
                queue().addOperation(kw::Operation::make([this, generation, parameters = std::move(*parameters)]() mutable {
                    acceptCallback(generation, std::move(parameters));
                }));
                return;
            }
        }
    });

    std::string url = KWGalleryAuthorizationURL(KWGalleryServiceOrigin().value_or(""), signIn->redirectURI,
                                                signIn->state, signIn->verifier);
    // Copied before the attempt is moved into signIn_, because the block below still needs the
    // address and signIn is empty by then.
    std::string callback = signIn->redirectURI;
    {
        std::lock_guard lock(signInMutex_);
        signIn_ = std::move(signIn);
    }
    kw::post_to_main([this, presenter, url, callback, renewing, parent] {
        presenter->signIn(url, callback, renewing, parent, [this] { cancelConnection(); });
    });
}

void KWGalleryAccount::cancelConnection() {
    // Goes through the queue because ending an attempt waits for the listener thread, which should
    // not hold up the caller. With no attempt waiting it does nothing.
    queue().addOperation(kw::Operation::make([this] {
        if (signInWaiting()) completeConnection(KWGalleryOnlineError(KWGalleryText::connectionPaused));
    }));
}

// Turns an accepted callback into a saved connection: exchange the code, check the granted scopes,
// save the tokens, claim the device's galleries, announce the change. Each failure before the save
// completes the attempt with its error and leaves the saved tokens untouched by this method.
void KWGalleryAccount::acceptCallback(std::uint64_t generation, std::map<std::string, std::string> parameters) {
    std::string verifier;
    std::string redirectURI;
    {
        // Copies what the exchange needs and releases the lock before the network request, so
        // signInWaiting and the setters are not blocked meanwhile.
        std::lock_guard lock(signInMutex_);
        if (!signIn_ || signIn_->generation != generation) return;
        verifier = signIn_->verifier;
        redirectURI = signIn_->redirectURI;
    }
    if (parameters.count("error")) return completeConnection(KWGalleryOnlineError(KWGalleryText::connectionCancelled), generation);
    nlohmann::json body = {{"client_id", KWGalleryClientID},
                           {"code", parameters["code"]},
                           {"code_verifier", verifier},
                           {"grant_type", "authorization_code"},
                           {"redirect_uri", redirectURI}};
    long status = 0;
    KWResult<nlohmann::json> answer = tokenRequest(body, std::nullopt, &status);
    if (!answer) return completeConnection(answer.take_error(), generation);
    // The user may have granted less than was asked, so the scopes are checked before anything is
    // saved.
    if (!KWGalleryHasRequiredOAuthScopes(answer.value().value("scope", nlohmann::json())))
        return completeConnection(KWGalleryOnlineError(KWGalleryText::approveScopes), generation);
    KWStatus saved = saveTokens(answer.value(), false);
    if (!saved) return completeConnection(saved.take_error(), generation);
    // Cleared only after the save succeeds; a failed save therefore leaves the account marked as
    // needing consent. The claim that follows is optional, and its result does not affect the
    // connection.
    setReauthorizationRequired(false);
    (void)claimDeviceGalleriesLocked();
    kw::post_to_main([this] { kw::NotificationCenter::defaultCenter().post(KWGalleryAccountDidChangeNotification, this); });
    completeConnection(std::nullopt, generation);
}

// Ends the waiting attempt, if it is the one meant: generation 0 matches whichever is waiting, any
// other number must be equal. Taking signIn_ under the lock lets just one of several competing
// endings through; the rest find it null and return.
void KWGalleryAccount::completeConnection(std::optional<KWError> error, std::uint64_t generation) {
    std::unique_ptr<SignIn> ended;
    std::shared_ptr<KWGallerySignInPresenter> presenter;
    {
        std::lock_guard lock(signInMutex_);
        if (!signIn_ || (generation != 0 && signIn_->generation != generation)) return;
        ended = std::move(signIn_);
        presenter = presenter_;
    }
    // The completion is taken out first because the next line destroys its owner. That destruction
    // happens outside signInMutex_, so waiting for the listener does not block other users of the
    // lock.
    Completion completion = std::move(ended->completion);
    ended.reset();  // stops the listener and closes the listening socket
    if (!completion) return;
    kw::post_to_main([presenter, completion = std::move(completion), error = std::move(error)] {
        if (presenter) presenter->finishAuthentication();
        completion(error);
    });
}

// Asks the service to move galleries made under this device's identity to the connected account,
// and answers how many it claimed. Having no tokens, no usable identity, a failed request or an
// unexpected answer all give 0, so 0 does not tell "nothing to claim" from failure.
int KWGalleryAccount::claimDeviceGalleriesLocked() {
    if (!tokens()) return 0;
    std::optional<std::string> saved = KWGallerySecretRead("device-identity");
    if (!saved) return 0;
    // Parsing without exceptions gives a discarded value for damaged JSON. The is_object test must
    // come first, since value() throws on anything that is not an object.
    nlohmann::json identity = nlohmann::json::parse(*saved, nullptr, false);
    if (!identity.is_object() || !identity.value("device_id", nlohmann::json()).is_string() ||
        !KWGalleryOpaqueToken(identity.value("device_secret", nlohmann::json())))
        return 0;
    KWResult<std::string> token = accessToken(false);
    if (!token) return 0;
    KWGalleryHTTPRequest request;
    request.method = "POST";
    request.url = KWGalleryServiceOrigin().value_or("") + "/api/v2/me/claim-device-galleries";
    request.headers = {{"Authorization", "Bearer " + token.value()},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
    request.body = nlohmann::json({{"client_id", KWGalleryClientID},
                                   {"device_id", identity["device_id"]},
                                   {"device_secret", identity["device_secret"]}})
                       .dump();
    KWGalleryHTTPResponse response;
    KWResult<std::string> sent = http().send(request, &response);
    if (!sent || response.status != 200) return 0;
    nlohmann::json answer = nlohmann::json::parse(sent.value(), nullptr, false);
    if (!answer.is_object() || !answer.contains("claimed_count") || !answer["claimed_count"].is_number()) return 0;
    return answer["claimed_count"].get<int>();
}
