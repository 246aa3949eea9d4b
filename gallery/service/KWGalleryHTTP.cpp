/*
 * Carries out the gallery client's HTTP requests with blocking calls on top of one worker thread
 * that drives a libcurl multi handle. A send checks the address and headers, prepares a task,
 * queues it, wakes the worker and sleeps until the task is marked done. The worker moves queued
 * tasks into libcurl, collects the answers through callbacks and reports each end through a shared
 * condition variable. One mutex guards the queues and flags, while a task's buffers belong to the
 * worker until it is done. Cancelling only sets flags, because the worker alone may touch handles
 * that are in use.
 */
#include "gallery/service/KWGalleryHTTP.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGalleryURL.h"

#include <curl/curl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Further transfers to the same host queue inside libcurl; they still count as running here.
constexpr long kMaxConnectionsPerHost = 6;
// Also used as the limit for establishing a connection.
constexpr long kIdleSeconds = 60;  // the time a transfer may go without data
// Only an upper bound on the worker's sleep: socket activity or curl_multi_wakeup ends it sooner.
constexpr long kPollMilliseconds = 1000;

std::once_flag curlInitialised;

// libcurl's failures as the URL-loading codes the service client's mapping is written in.
std::int64_t urlErrorCode(CURLcode code) {
    // Cancellation has no case because it comes from a task flag, not from libcurl. The write
    // error caused by an oversized body does not arrive either, since send handles that first.
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return KWURLErrorCode::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return KWURLErrorCode::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return KWURLErrorCode::cannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return KWURLErrorCode::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY: return KWURLErrorCode::badServerResponse;
    case CURLE_URL_MALFORMAT: return KWURLErrorCode::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return KWURLErrorCode::unsupportedURL;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED: return KWURLErrorCode::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return KWURLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM: return KWURLErrorCode::clientCertificateRejected;
    case CURLE_SSL_CLIENTCERT: return KWURLErrorCode::clientCertificateRequired;
    // Includes CURLE_FAILED_INIT, which the worker reports when a handle could not be added.
    default: return KWURLErrorCode::unknown;
    }
}

// Many transport codes share one message, so the exact one is kept in transportCode. For example,
// -1001 lies outside the TLS range and becomes error 22 with transportCode -1001, while -1202 lies
// inside it and becomes error 21.
KWError transportError(std::int64_t urlCode) {
    KWError error;
    if (urlCode == KWURLErrorCode::cancelled)
        error = KWGalleryOnlineError(KWGalleryText::uploadPausedFilesSaved);
    else if (urlCode >= -1206 && urlCode <= -1200)
        error = KWGalleryOnlineError(KWGalleryText::secureConnection);
    else
        error = KWGalleryOnlineError(KWGalleryText::reconnecting);
    error.transportCode = urlCode;
    return error;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowerCased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A line break would start another header line, and a NUL would cut the text short where it is
// passed on as a C string.
bool safeHeaderText(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Whether the transport may send to `url` at all (the finer rules of upload targets are the
// delivery's). Parsing is strict, so that what is checked here is what libcurl connects to.
bool addressAcceptable(const std::string& url, bool* apiHost) {
    // Without a configured origin nothing may be sent.
    std::optional<std::string> origin = KWGalleryServiceOrigin();
    if (!origin) return false;
    std::optional<KWURLParts> originParts = KWSplitURL(*origin);
    std::optional<KWURLParts> parts = KWSplitURL(url);
    if (!originParts || !parts) return false;
    if (parts->user || parts->password || parts->fragment) return false;
    *apiHost = parts->host == originParts->host;
    // Local mode admits plain http, but only to the origin's own host and port, or to an address
    // that the upload rule accepts.
    if (KWGalleryLocalMode()) {
        bool sameOrigin = parts->scheme == "http" && parts->host == originParts->host && parts->port == originParts->port;
        return sameOrigin || KWGalleryUploadURL(url);
    }
    // Outside local mode the host is not restricted here; apiHost merely tells the caller which
    // kind it is.
    return parts->scheme == "https" && !parts->port;
}

}  // namespace

// Repeated headers are joined in order of arrival: "Vary: A" followed by "vary: B" becomes "vary"
// with the value "A, B".
nlohmann::json KWGalleryHTTPResponse::lowerCasedHeaders() const {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : headers) {
        std::string key = lowerCased(name);
        auto it = object.find(key);
        if (it == object.end())
            object[key] = value;
        else
            *it = it->get<std::string>() + ", " + value;
    }
    return object;
}

// On Linux the main thread's id equals the process id.
bool KWGalleryOnMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

// Ends the process in every build, since a blocking call on the main thread is a programming error
// and not a failure to report.
void KWGalleryAssertBackground(const char* message) {
    if (!KWGalleryOnMainThread()) return;
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Each thread has its own slot, so concurrent senders do not see one another's callbacks.
KWGalleryProgress& KWGalleryHTTP::threadProgress() {
    thread_local KWGalleryProgress slot;
    return slot;
}

struct KWGalleryHTTP::Private {
    // Owned by the send call that created it; the lists hold bare pointers. It must stay at its
    // address until done, because libcurl keeps pointers to it and to its buffers.
    struct Task {
        Private* owner = nullptr;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::string requestBody;
        // Holds a share of the caller's body, which avoids copying it for the transfer.
        std::shared_ptr<const std::string> sharedBody;
        std::string body;
        KWGalleryHTTPResponse response;
        KWGalleryProgress progress;
        // Starts at -1 so that a first report of 0 bytes still counts as a change.
        curl_off_t lastSent = -1;
        bool tooLarge = false;
        // Guarded by the owner's mutex:
        bool cancelled = false;
        bool done = false;
        bool wasCancelled = false;
        CURLcode result = CURLE_OK;

        ~Task() {
            // The handle goes first because it still refers to the header list.
            if (easy != nullptr) curl_easy_cleanup(easy);
            if (headerList != nullptr) curl_slist_free_all(headerList);
        }
    };

    // While the worker lives, other threads may only call curl_multi_wakeup on this handle.
    CURLM* multi = nullptr;
    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable finished;
    std::vector<Task*> waiting;  // handed over, not yet added to the multi handle
    std::vector<Task*> running;  // added to the multi handle
    bool stopping = false;       // the worker ends once nothing runs
    bool invalidated = false;    // no new transfer is accepted
    KWGalleryProgress sentBytes;

    // Returning less than n makes libcurl fail the transfer; tooLarge tells send why. A body of
    // exactly the limit is still accepted.
    static size_t write(char* data, size_t size, size_t count, void* user) {
        auto* task = static_cast<Task*>(user);
        size_t n = size * count;
        // Aborting the transfer here keeps an oversized answer from ever being held whole.
        if (task->body.size() + n > KWGalleryHTTPBodyLimit) {
            task->tooLarge = true;
            return 0;
        }
        task->body.append(data, n);
        return n;
    }

    // Called once per header line, with text that is not NUL-terminated. "ETag:  abc \r\n" is
    // stored as "ETag" and "abc"; the blank line that ends the headers has no colon and is
    // ignored.
    static size_t header(char* data, size_t size, size_t count, void* user) {
        auto* task = static_cast<Task*>(user);
        size_t n = size * count;
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line: only the final answer's headers count (an interim 1xx
            // answer's are dropped).
            task->response.headers.clear();
        } else if (std::size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
            std::string value = line.substr(colon + 1);
            std::size_t start = value.find_first_not_of(" \t");
            value = start == std::string::npos ? std::string() : value.substr(start);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            task->response.headers.emplace_back(line.substr(0, colon), value);
        }
        return n;
    }

    // Runs on the worker thread, so a slow callback delays every transfer, and one that calls send
    // on this object would wait for itself. Returning 0 lets the transfer continue.
    static int progressed(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploadNow) {
        auto* task = static_cast<Task*>(user);
        if (uploadTotal <= 0 || uploadNow == task->lastSent) return 0;
        task->lastSent = uploadNow;
        // The callback is copied and called without the lock, so it may use functions that take
        // the mutex.
        KWGalleryProgress callback = task->progress;
        if (!callback) {
            std::lock_guard lock(task->owner->mutex);
            callback = task->owner->sentBytes;
        }
        if (callback) callback(static_cast<std::int64_t>(uploadNow), static_cast<std::int64_t>(uploadTotal));
        return 0;
    }

    // Call with the mutex held and the handle already out of the multi handle, then notify. Once
    // the mutex is released, the sender may destroy the task.
    void complete(Task* task, CURLcode result, bool cancelledHere) {
        task->result = result;
        task->wasCancelled = cancelledHere;
        task->done = true;
        running.erase(std::remove(running.begin(), running.end(), task), running.end());
        waiting.erase(std::remove(waiting.begin(), waiting.end(), task), waiting.end());
    }

    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                bool changed = false;
                // Iterates over a copy because complete erases from the list.
                for (Task* task : std::vector<Task*>(waiting)) {
                    if (task->cancelled) {
                        complete(task, CURLE_OK, true);
                        changed = true;
                        continue;
                    }
                    if (curl_multi_add_handle(multi, task->easy) != CURLM_OK) {
                        complete(task, CURLE_FAILED_INIT, false);
                        changed = true;
                        continue;
                    }
                    running.push_back(task);
                }
                // Every task has by now been completed or moved to running.
                waiting.clear();
                for (Task* task : std::vector<Task*>(running)) {
                    if (!task->cancelled) continue;
                    // Must come before complete, which allows the sender to free the handle.
                    curl_multi_remove_handle(multi, task->easy);
                    complete(task, CURLE_OK, true);
                    changed = true;
                }
                if (changed) finished.notify_all();
                // Stopping does not abort transfers: queued tasks were started above, and the
                // worker stays until the last one ends.
                if (stopping && running.empty()) return;
            }
            int stillRunning = 0;
            // Runs without the mutex, because the progress callback may lock it.
            curl_multi_perform(multi, &stillRunning);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                Task* task = nullptr;
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &task);
                // Read before the handle is removed, since removal invalidates the message.
                CURLcode result = message->data.result;
                curl_multi_remove_handle(multi, message->easy_handle);
                std::lock_guard lock(mutex);
                // A transfer that ended before its cancel flag was noticed keeps its real result.
                complete(task, result, false);
                finished.notify_all();
            }
            // A wakeup sent before this call is remembered and makes it return at once, so a task
            // queued in between is not delayed.
            curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
    }

    // Blocks until the running transfers end, and may be repeated because a joined thread is
    // skipped. It must not be called from a progress callback, where the worker would join itself.
    void stopWorker() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            invalidated = true;
        }
        if (multi != nullptr) curl_multi_wakeup(multi);
        if (worker.joinable()) worker.join();
    }
};

KWGalleryHTTP::KWGalleryHTTP() : d(std::make_unique<Private>()) {
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->multi = curl_multi_init();
    if (d->multi != nullptr) {
        curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
        d->worker = std::thread([p = d.get()] { p->run(); });
    } else {
        // Without a multi handle there is no worker, so sends must be refused or they would wait
        // forever.
        d->invalidated = true;
    }
}

KWGalleryHTTP::~KWGalleryHTTP() {
    // Cancelling first keeps the join from waiting for transfers to finish by themselves.
    cancel();
    d->stopWorker();
    if (d->multi != nullptr) curl_multi_cleanup(d->multi);
}

// Lends the callback to the other overload through the thread's slot, then restores the previous
// one so that nested calls do not disturb an outer sender.
KWResult<std::string> KWGalleryHTTP::send(const KWGalleryHTTPRequest& request, const KWGalleryProgress& progress,
                                          KWGalleryHTTPResponse* response) {
    KWGalleryProgress& slot = threadProgress();
    KWGalleryProgress saved = std::move(slot);
    slot = progress;
    KWResult<std::string> result = send(request, response);
    threadProgress() = std::move(saved);
    return result;
}

// Blocks until the transfer ends. Any HTTP status of 100 or more counts as success here, so a 404
// returns its body and the caller must inspect response->status. On failure the response is left
// untouched.
KWResult<std::string> KWGalleryHTTP::send(const KWGalleryHTTPRequest& request, KWGalleryHTTPResponse* response) {
    KWGalleryAssertBackground("Gallery networking must not block the interface.");
    bool apiHost = false;
    if (!addressAcceptable(request.url, &apiHost) || !safeHeaderText(request.method) || request.method.empty())
        return KWGalleryOnlineError(KWGalleryText::addressRejected);
    for (const auto& [name, value] : request.headers)
        if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value) || name.find(':') != std::string::npos)
            return KWGalleryOnlineError(KWGalleryText::addressRejected);

    auto task = std::make_unique<Private::Task>();
    task->owner = d.get();
    task->easy = curl_easy_init();
    if (task->easy == nullptr) return transportError(KWURLErrorCode::unknown);
    CURL* easy = task->easy;
    if (request.sharedBody) task->sharedBody = request.sharedBody;
    else task->requestBody = request.body;
    // Refers to a string held by the task, because libcurl does not copy the body given as
    // CURLOPT_POSTFIELDS.
    const std::string& sent = task->sharedBody ? *task->sharedBody : task->requestBody;
    // Fetched here because the worker thread would see its own slot.
    task->progress = threadProgress();

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back as an ordinary answer; following it would reach an address that was
    // not checked above.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kIdleSeconds);
    // Together with the next option: less than 1 byte per second for 60 seconds ends the transfer
    // as timed out.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
    // libcurl takes this as seconds, with 0 meaning no overall limit.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(request.totalTimeout.count()));
    // The loopback service is never reached through a proxy of the environment.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Private::write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Private::header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, task.get());
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Private::progressed);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, task.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // Lets the worker find the task from a finished handle.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, task.get());

    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        if (lowerCased(name) == "content-type") hasContentType = true;
        task->headerList = curl_slist_append(task->headerList, (name + ": " + value).c_str());
    }
    // No "100-continue" round trip before a body.
    task->headerList = curl_slist_append(task->headerList, "Expect:");
    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST")
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The explicit size allows NUL bytes in the body and sends an empty body as length 0.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sent.data());
        // libcurl would otherwise label every body as a form.
        if (!hasContentType) task->headerList = curl_slist_append(task->headerList, "Content-Type:");
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, task->headerList);

    {
        std::unique_lock lock(d->mutex);
        // Tested under the same lock as the insertion, so no task can be queued after the worker
        // has decided to end.
        if (d->invalidated) return transportError(KWURLErrorCode::unknown);
        d->waiting.push_back(task.get());
    }
    curl_multi_wakeup(d->multi);
    {
        std::unique_lock lock(d->mutex);
        // All senders share this condition, so each one checks its own task. Seeing done under the
        // mutex also makes the worker's writes to the task visible here.
        d->finished.wait(lock, [&] { return task->done; });
    }

    // An oversized body also ends with a libcurl error, but is reported below as an invalid
    // answer.
    if (task->wasCancelled || (task->result != CURLE_OK && !task->tooLarge)) {
        std::int64_t code = task->wasCancelled ? KWURLErrorCode::cancelled : urlErrorCode(task->result);
        if (KWGalleryLocalMode())
            std::fprintf(stderr, "Gallery transport (%s) failed: %s %ld\n", apiHost ? "API" : "R2", "URLError",
                         static_cast<long>(code));
        return transportError(code);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The status is 0 when no status line was received.
    if (task->tooLarge || status < 100) return KWGalleryOnlineError(KWGalleryText::invalidGalleryResponse);
    task->response.status = status;
    if (response != nullptr) *response = std::move(task->response);
    return std::move(task->body);
}

// Marks only the tasks present now; later sends proceed normally. It does not wait: the affected
// senders return once the worker has seen the flags.
void KWGalleryHTTP::cancel() {
    {
        std::lock_guard lock(d->mutex);
        for (auto* task : d->waiting) task->cancelled = true;
        for (auto* task : d->running) task->cancelled = true;
    }
    if (d->multi != nullptr) curl_multi_wakeup(d->multi);
}

// Lets queued and running transfers finish and blocks until then; call cancel first to end them
// early. Later sends fail with the unknown transport code.
void KWGalleryHTTP::invalidate() { d->stopWorker(); }

// Used for tasks without a callback of their own, and looked up at each report, so a change also
// affects transfers already running.
void KWGalleryHTTP::setSentBytes(KWGalleryProgress progress) {
    std::lock_guard lock(d->mutex);
    d->sentBytes = std::move(progress);
}

std::size_t KWGalleryHTTP::activeCount() const {
    std::lock_guard lock(d->mutex);
    return d->waiting.size() + d->running.size();
}
