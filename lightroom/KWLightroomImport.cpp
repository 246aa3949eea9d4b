/*
 * Drives one import as a chain of host callbacks: start finds the application, connect installs
 * the plug-in and settles whether Classic must restart, and waitForResult polls the result file
 * until a result, an alert or the poll limit ends the chain. The steps share generation_: connect,
 * the restart and pause alerts and the poll limit raise it, and a timer carrying an older number
 * returns without effect. Alert buttons re-enter the chain through connect or start. Alerts and
 * timers hold a shared_ptr to the run, which keeps it alive while they are pending.
 */
#include "lightroom/KWLightroomImport.h"

#include "lightroom/KWLightroomFiles.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr double kPollInterval = 2.0;
constexpr int kCloseChecks = 30;

// Accepts a count stored as an integer, float or boolean: 3, 3.0 and true give "3", "3" and "1". A
// missing key, a string or a non-object result gives "0".
std::string count_text(const nlohmann::json& result, const char* key) {
    if (!result.is_object()) return "0";
    const auto it = result.find(key);
    if (it == result.end()) return "0";
    if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
    if (it->is_number_integer()) return it->dump();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // dump would print 3.0 as "3.0", so whole floats are formatted here. The 1e15 bound keeps
        // the text to 15 digits and a sign, which fits the buffer; 2.5 goes to dump.
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", value);
            return text;
        }
        return it->dump();
    }
    return "0";
}

bool flag(const nlohmann::json& result, const char* key) {
    const auto it = result.find(key);
    return it != result.end() && ((it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() != 0));
}

std::string string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string KWLightroomSummary(const nlohmann::json& result) {
    return "Lightroom Classic: " + count_text(result, "added") + " added, " + count_text(result, "existing") +
           " already in the catalog, " + count_text(result, "failed") + " failed.";
}

std::string KWLightroomFailureLines(const nlohmann::json& result) {
    std::string lines;
    int count = 0;
    const auto files = result.is_object() ? result.find("files") : result.end();
    if (!result.is_object() || files == result.end() || !files->is_array()) return lines;
    for (const nlohmann::json& file : *files) {
        // An "error" key of any type marks a failure; a non-string one leaves the text after the
        // colon empty. Entries without the key do not use up the limit of five.
        if (!file.is_object() || !file.contains("error")) continue;
        if (count == 5) break;
        const std::string name = std::filesystem::path(string_member(file, "path")).filename().string();
        if (count > 0) lines += "\n";
        lines += name + ": " + string_member(file, "error");
        ++count;
    }
    return lines;
}

// The constructor is private, so make_shared cannot reach it. The object must be owned by a
// shared_ptr, because shared_from_this throws otherwise.
std::shared_ptr<KWLightroomImport> KWLightroomImport::make(std::shared_ptr<KWLightroomImportHost> host,
                                                           std::string identifier) {
    return std::shared_ptr<KWLightroomImport>(new KWLightroomImport(std::move(host), std::move(identifier)));
}

KWLightroomImport::KWLightroomImport(std::shared_ptr<KWLightroomImportHost> host, std::string identifier)
    : host_(std::move(host)), identifier_(std::move(identifier)) {}

void KWLightroomImport::alert(const std::string& message, const std::string& detail,
                              const std::vector<std::string>& buttons, std::function<void(int)> done) {
    host_->alert(message, detail, buttons, std::move(done));
}

void KWLightroomImport::start() {
    if (auto app = host_->findApplication()) {
        appURL_ = *app;
        connect();
        return;
    }
    auto self = shared_from_this();
    host_->chooseApplication([self](std::optional<std::string> chosen) {
        if (chosen && self->host_->isLightroomApplication(*chosen)) {
            self->appURL_ = *chosen;
            self->connect();
            return;
        }
        self->host_->showNotice("Import saved. Install or select Adobe Lightroom Classic to continue.");
        self->helpForMissingClassic();
    });
}

void KWLightroomImport::helpForMissingClassic() {
    auto self = shared_from_this();
    alert("Lightroom Classic is required",
          "Your selected photographs are saved for import. Install Lightroom Classic with Adobe Creative Cloud, then "
          "try again.",
          {"Adobe Installation Help", "Close"}, [self](int button) {
              if (button == 0) self->host_->openInstallationHelp();
          });
}

// Every retry comes back here, directly or through start. Raising generation_ first makes older
// timers stale, so two poll chains do not run side by side; the resets give the new attempt its
// full poll limit and let a state be announced again.
void KWLightroomImport::connect() {
    ++generation_;
    attempts_ = 0;
    launchedClassic_ = false;
    lastImportState_.clear();

    bool updated = false;
    const std::optional<std::string> plugin = KWInstallLightroomPlugin(host_->pluginSource(), &updated);
    if (!plugin) {
        showHelp("Velmor Select could not install its plug-in. Check that the Adobe Lightroom Modules folder is "
                 "writable.");
        return;
    }
    pluginURL_ = *plugin;
    if (!KWWriteTransfer({{"appPath", host_->applicationPath()}}, KWLightroomRootEntry("App.json"))) {
        showHelp("Velmor Select could not save the Lightroom connection settings.");
        return;
    }

    const std::optional<KWLightroomProcess> process = running();
    const std::string restartFile = KWLightroomRootEntry("Restart.json");
    if (process) {
        // The launch time is stored beside the pid because a later process can get the same pid.
        const nlohmann::json marker = {{"pid", process->pid}, {"launched", process->launched}};
        bool restart = updated;
        if (updated) (void)KWWriteTransfer(marker, restartFile);
        else {
            // Nothing was copied this time, but an earlier connect may have copied the plug-in
            // while this same process ran. If {pid 40, launched 7.5} was stored and still matches,
            // Classic has not restarted since; pid 52 would mean it has.
            const nlohmann::json stored = KWReadTransfer(restartFile);
            restart = stored.is_object() && stored == marker;
        }
        if (restart) {
            offerRestart("Close Lightroom Classic to load the Velmor Select plug-in. Choose Restart and Import to ask "
                         "Lightroom to quit and reopen, or close it yourself first. Velmor Select has paused the "
                         "import and saved the same photos.");
            // Returning here keeps Restart.json, so the next connect can still recognise the
            // process that needs a restart.
            return;
        }
    }
    ::unlink(restartFile.c_str());

    if (process) {
        waitForResult(generation_);
        return;
    }
    launchedClassic_ = true;
    const std::string state = KWLightroomResultState(identifier_);
    // Classic is not running, so a state of work in progress is left over. If kept, it would count
    // as a present result and switch off the poll limit. Finished states stay and are reported by
    // the first poll.
    if (state == "waiting" || state == "working" || state == "awaitingAdd") KWDeleteLightroomResult(identifier_);
    host_->showNotice("Opening Lightroom Classic to continue the saved import…");
    auto self = shared_from_this();
    const std::uint64_t generation = generation_;
    host_->openApplication(appURL_, [self, generation](std::optional<std::string> error) {
        // A newer connect may have begun while the application was opening; this answer must then
        // neither start a second poll chain nor show its error.
        if (generation != self->generation_) return;
        if (!error) {
            self->waitForResult(generation);
            return;
        }
        self->showHelp(error->empty() ? "Lightroom Classic did not open." : *error);
    });
}

// Does one poll. Final and blocked results are handled before the running check, so a result
// written just before Classic quit still counts. Branches that end the chain return early;
// otherwise one further poll is scheduled at the bottom.
void KWLightroomImport::waitForResult(std::uint64_t generation) {
    if (generation != generation_) return;
    const std::string resultURL = KWLightroomResultURL(identifier_);
    const nlohmann::json result = KWIsUUIDString(identifier_) ? KWReadTransfer(resultURL) : nlohmann::json();
    const bool present = result.is_object();
    const std::string state = string_member(result, "state");
    if (state == "complete" || state == "partial") {
        finish(result, state == "partial");
        return;
    }
    if (state == "blocked" || state == "busy") {
        const std::string error = string_member(result, "error");
        showImportPaused(resultURL,
                         error.empty() ? "Close any open dialogs in Lightroom Classic and retry. Your selection is saved."
                                       : error);
        return;
    }
    if (!running()) {
        offerRestart("Lightroom Classic closed before confirming the import. Click Restart and Import to reopen it "
                     "and continue with the same photos.");
        return;
    }
    if (present && !state.empty() && state != lastImportState_) {
        lastImportState_ = state;
        if (state == "awaitingAdd")
            host_->showNotice(flag(result, "subset")
                                  ? "Lightroom shows the entire source folder. Check the selection before clicking Import."
                                  : "Your photos are ready in Lightroom Classic. Click Import at the bottom right.");
        else if (state == "waiting")
            host_->showNotice("Waiting for Lightroom Classic to finish its current catalog update…");
        else if (state == "working")
            host_->showNotice(flag(result, "folderImport") ? "Applying your stars and picks in Lightroom Classic…"
                                                           : "Adding photographs to Lightroom Classic in place…");
    }
    // The limit applies while no result object can be read; once there is one, polling goes on as
    // long as Classic runs. attempts_ starts at 0 and rises by one per poll, so without a result
    // the eleventh poll gives up, about 20 seconds after the first.
    if (!present && attempts_ >= pollLimit) {
        // Raised here because showHelp, unlike offerRestart, does not raise it.
        ++generation_;
        if (launchedClassic_)
            showHelp("Lightroom Classic opened but its Velmor Select plug-in did not respond. In Lightroom Classic, "
                     "choose File → Plug-in Manager and enable Velmor Select. If Quillmar is missing, click Add and "
                     "choose Quillmar.lrplugin. Then return here and click Retry Import. Your selection is saved.");
        else
            offerRestart("Lightroom Classic has not loaded the Velmor Select plug-in. Close Lightroom Classic, then "
                         "click Restart and Import. Velmor Select has paused the import and saved your selection.");
        return;
    }
    // Without a result the import URL is sent at attempts 0, 3, 6 and 9, about every six seconds.
    // With one present it is sent on the first poll only, so work under way is not requested over
    // and over.
    if ((!present && attempts_ % 3 == 0) || (present && attempts_ == 0))
        host_->openURL(KWLightroomImportURL(identifier_), appURL_);
    ++attempts_;
    auto self = shared_from_this();
    host_->after(kPollInterval, [self, generation] { self->waitForResult(generation); });
}

void KWLightroomImport::finish(const nlohmann::json& result, bool partial) {
    if (showingHelp_) host_->endAttachedSheet();
    const std::string summary = KWLightroomSummary(result);
    host_->showNotice(summary);
    if (!partial) return;
    auto self = shared_from_this();
    alert(summary, KWLightroomFailureLines(result), {"Retry Failed Photos", "Close"}, [self](int button) {
        if (button != 0) return;
        // The old result must go first, or the first poll after connect would read the same
        // "partial" and end the run again.
        KWDeleteLightroomResult(self->identifier_);
        self->connect();
    });
}

void KWLightroomImport::offerRestart(const std::string& detail) {
    // Stops pending polls and close checks while the user decides. The handler reads the number
    // afresh at the click.
    ++generation_;
    auto self = shared_from_this();
    alert("Restart Lightroom Classic to continue", detail, {"Restart and Import", "Later"}, [self](int button) {
        if (button != 0) {
            self->host_->showNotice("Import paused. To continue, choose File → Resume Lightroom Classic Import…");
            return;
        }
        if (auto process = self->running()) {
            self->host_->terminateApplication(*process);
            self->host_->showNotice("Waiting for Lightroom Classic to close. Finish any dialog in Lightroom.");
            self->waitForClassicToClose(self->generation_, kCloseChecks);
            return;
        }
        self->connect();
    });
}

// Checks once a second. Starting from 30, the first check is immediate and the last comes about 30
// seconds later; running is tested before the count, so a close seen at the last check still
// connects.
void KWLightroomImport::waitForClassicToClose(std::uint64_t generation, int remaining) {
    if (generation != generation_) return;
    if (!running()) {
        connect();
        return;
    }
    if (remaining <= 0) {
        offerRestart("Lightroom Classic is still open. Finish any save or backup dialog there, then quit Lightroom "
                     "Classic. Return to Velmor Select and click Restart and Import. Your selection is saved.");
        return;
    }
    auto self = shared_from_this();
    host_->after(1.0, [self, generation, remaining] { self->waitForClassicToClose(generation, remaining - 1); });
}

void KWLightroomImport::showImportPaused(const std::string& resultURL, const std::string& detail) {
    (void)resultURL;
    ++generation_;
    auto self = shared_from_this();
    alert("Lightroom Classic import paused", detail, {"Retry Import", "Later"}, [self](int button) {
        if (button != 0) return;
        // A "blocked" or "busy" result left in place would bring this alert straight back.
        KWDeleteLightroomResult(self->identifier_);
        self->connect();
    });
}

void KWLightroomImport::showHelp(const std::string& detail) {
    if (showingHelp_) return;
    showingHelp_ = true;
    auto self = shared_from_this();
    alert("Finish connecting Lightroom Classic", detail,
          {"Retry Import", "Show Plug-in in File Manager", "Copy Plug-in Path", "Open Lightroom Classic", "Later"},
          [self, detail](int button) {
              // Cleared before the switch, because cases 1 to 3 call showHelp again and its guard
              // would drop the call.
              self->showingHelp_ = false;
              switch (button) {
              case 0:
                  // A blocked result would pause the run at its first poll. Other results stay, so
                  // a complete or partial one is still reported.
                  if (KWLightroomResultState(self->identifier_) == "blocked") KWDeleteLightroomResult(self->identifier_);
                  self->start();
                  return;
              case 1:
                  if (self->pluginURL_.empty()) return;
                  self->host_->revealPath(self->pluginURL_);
                  self->showHelp(detail);
                  return;
              case 2:
                  if (self->pluginURL_.empty()) return;
                  self->host_->copyText(self->pluginURL_);
                  self->showHelp(detail);
                  return;
              case 3:
                  if (self->appURL_.empty()) return;
                  // This does not start polling; the sheet returns, and its Retry Import button
                  // resumes the run.
                  self->host_->openApplication(self->appURL_, [](std::optional<std::string>) {});
                  self->showHelp(detail);
                  return;
              default:
                  return;
              }
          });
}
