#pragma once

// The local gallery service (tools/gallery-service) for one test: started on a free port of
// 127.0.0.1 with its state in a folder of the test's own, driven through its /_control calls
// and stopped when the guard goes. The calls here use libcurl directly, not the product's
// transport, so that they may run on the test's main thread.

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace kw_test {

class LocalGalleryService {
public:
    /// Starts the service with its state (and its stdout/stderr files) in `folder`.
    explicit LocalGalleryService(const std::string& folder) : folder_(folder) {
        const std::string script = std::string(KW_SOURCE_DIR) + "/tools/gallery-service/gallery_service.py";
        const std::string portFile = folder + "/port";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open((folder + "/service.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open((folder + "/service.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) ::dup2(out, 1);
            if (err >= 0) ::dup2(err, 2);
            std::string state = folder + "/state";
            ::execlp("python3", "python3", script.c_str(), "--state", state.c_str(), "--port-file", portFile.c_str(),
                     "--max-seconds", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::ifstream in(portFile);
            if (!(in >> port_)) port_ = 0;
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~LocalGalleryService() { stop(); }
    LocalGalleryService(const LocalGalleryService&) = delete;
    LocalGalleryService& operator=(const LocalGalleryService&) = delete;

    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::string& folder() const { return folder_; }

    void stop() {
        if (pid_ <= 0) return;
        if (port_ != 0) (void)call("POST", "/_control/shutdown", "{}");
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    /// One control call; answers the parsed JSON body (null when the call failed).
    nlohmann::json call(const std::string& method, const std::string& path, const std::string& body = "") {
        CURL* easy = curl_easy_init();
        std::string answer;
        std::string url = origin() + path;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
        if (!body.empty() || method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
            static_cast<std::string*>(user)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
        CURLcode result = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (result != CURLE_OK) return nullptr;
        return nlohmann::json::parse(answer, nullptr, false);
    }

    /// Adds one fault switch (a JSON object, see tools/gallery-service/galleryservice/faults.py).
    void fault(const nlohmann::json& switchValue) { (void)call("POST", "/_control/faults", switchValue.dump()); }
    void settings(const nlohmann::json& values) { (void)call("POST", "/_control/settings", values.dump()); }
    /// A photographer session as a finished sign-in gives it: the token answer.
    nlohmann::json grant(const nlohmann::json& options = nlohmann::json::object()) {
        return call("POST", "/_control/grant", options.dump());
    }
    /// Every recorded request (method, path, status, selected headers; never a token).
    nlohmann::json requests() { return call("GET", "/_control/requests")["requests"]; }
    /// Recorded requests to `path`.
    int count(const std::string& path, const std::string& method = "") {
        int n = 0;
        for (const auto& entry : requests())
            if (entry["path"] == path && (method.empty() || entry["method"] == method)) ++n;
        return n;
    }
    nlohmann::json stats() { return call("GET", "/_control/stats"); }

private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace kw_test
