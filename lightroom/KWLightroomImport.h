#pragma once

// One import run: carries a written request through to Lightroom Classic (finding it,
// installing the plug-in, the restart check, opening it, polling the result file every
// 2 seconds) and keeps the user informed through notices and alerts. Plain code over a
// host that does the desktop's part; main thread only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// A running Lightroom Classic: its process and launch date (seconds since 2001-01-01).
struct KWLightroomProcess {
    std::int64_t pid = 0;
    double launched = 0;
};

/// What a run asks of the desktop. The application's host works on desktop entries and
/// processes; tests give their own.
class KWLightroomImportHost {
public:
    virtual ~KWLightroomImportHost() = default;

    virtual void showNotice(const std::string& text) = 0;
    /// The alert with these texts and buttons as a sheet on the main window; `done` gets the
    /// index of the button chosen, or -1 when the alert could not be shown or ended otherwise.
    virtual void alert(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
                       std::function<void(int)> done) = 0;
    /// Ends the sheet on the main window, when one is attached.
    virtual void endAttachedSheet() = 0;
    /// Runs `work` on the main thread after `seconds`.
    virtual void after(double seconds, std::function<void()> work) = 0;

    /// The installed Lightroom Classic, or nullopt.
    virtual std::optional<std::string> findApplication() = 0;
    /// Lets the user choose the application; nullopt when cancelled.
    virtual void chooseApplication(std::function<void(std::optional<std::string>)> done) = 0;
    /// Whether a chosen application is Lightroom Classic.
    virtual bool isLightroomApplication(const std::string& application) = 0;
    /// The running Lightroom Classic (the first one found), or nullopt.
    virtual std::optional<KWLightroomProcess> runningApplication() = 0;
    /// Opens the application; `done` gets an error text (empty when none is known) or nullopt.
    virtual void openApplication(const std::string& application,
                                 std::function<void(std::optional<std::string>)> done) = 0;
    /// Opens `url` with the application (no completion).
    virtual void openURL(const std::string& url, const std::string& application) = 0;
    /// Asks the running Lightroom Classic to quit.
    virtual void terminateApplication(const KWLightroomProcess& process) = 0;

    /// The plug-in folder among the application's resources.
    virtual std::string pluginSource() = 0;
    /// The path "App.json" hands to the plug-in: the running application.
    virtual std::string applicationPath() = 0;

    virtual void revealPath(const std::string& path) = 0;
    virtual void copyText(const std::string& text) = 0;
    /// Opens Adobe's Lightroom Classic help page in the default browser.
    virtual void openInstallationHelp() = 0;
};

class KWLightroomImport : public std::enable_shared_from_this<KWLightroomImport> {
public:
    /// Polls without a result before the run gives up on the plug-in.
    static constexpr std::uint64_t pollLimit = 10;

    static std::shared_ptr<KWLightroomImport> make(std::shared_ptr<KWLightroomImportHost> host,
                                                   std::string identifier);

    void start();
    void connect();
    void waitForResult(std::uint64_t generation);
    void offerRestart(const std::string& detail);
    void waitForClassicToClose(std::uint64_t generation, int remaining);
    void showImportPaused(const std::string& resultURL, const std::string& detail);
    void showHelp(const std::string& detail);
    void helpForMissingClassic();

    const std::string& appURL() const { return appURL_; }
    const std::string& pluginURL() const { return pluginURL_; }
    const std::string& identifier() const { return identifier_; }
    std::uint64_t attempts() const { return attempts_; }
    std::uint64_t generation() const { return generation_; }
    bool showingHelp() const { return showingHelp_; }
    bool launchedClassic() const { return launchedClassic_; }
    const std::string& lastImportState() const { return lastImportState_; }

private:
    KWLightroomImport(std::shared_ptr<KWLightroomImportHost> host, std::string identifier);
    void alert(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
               std::function<void(int)> done);
    void finish(const nlohmann::json& result, bool partial);
    std::optional<KWLightroomProcess> running() { return host_->runningApplication(); }

    std::shared_ptr<KWLightroomImportHost> host_;
    std::string appURL_;
    std::string pluginURL_;
    std::string identifier_;
    std::uint64_t attempts_ = 0;
    std::uint64_t generation_ = 0;
    bool showingHelp_ = false;
    bool launchedClassic_ = false;
    std::string lastImportState_;
};

/// "Lightroom Classic: <added> added, <existing> already in the catalog, <failed> failed."
std::string KWLightroomSummary(const nlohmann::json& result);
/// The detail of the "partial" alert: "<file name>: <error>" of the first five failed files.
std::string KWLightroomFailureLines(const nlohmann::json& result);
