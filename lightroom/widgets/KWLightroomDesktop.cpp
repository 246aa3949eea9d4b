/*
 * Gives an import run its access to a Linux desktop: finding Lightroom Classic by its desktop
 * entry, starting it, recognising its process through /proc, and asking the user on the
 * controller's window. A start goes through a chain: KWDesktopEntryExec reads and splits the
 * entry's command, KWDesktopEntryArguments fills in the address, and launch starts the result
 * detached. The host remembers the entry in application_, which findApplication and
 * isLightroomApplication set and runningApplication relies on. Answers come back through
 * callbacks, posted to the main queue where no dialog delivers them.
 */
#include "lightroom/widgets/KWLightroomDesktop.h"

#include "lightroom/KWLightroomFiles.h"
#include "lightroom/widgets/KWLightroomController.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/paths.h"
#include "platform/kit/KWDesktopApplications.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWWorkspace.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QUrl>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

/// The address "Adobe Installation Help" opens, kept as a setting.
constexpr const char* kHelpKey = "lightroomInstallationHelpURL";
constexpr const char* kHelpDefault = "https://helpx.adobe.com/lightroom-classic/get-started.html";

// Both the search and the check of a file chosen by hand use this name, so an entry under another
// file name is not accepted.
std::string entry_name() { return std::string(KWLightroomClassicIdentifier) + ".desktop"; }

// Finds a program much as a shell would: a name with a slash is returned as it is, any other is
// looked up in the PATH folders, and the first executable match wins. An empty result means that
// it was not found.
std::string program_path(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::stringstream stream(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        const std::string candidate = dir + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

/// Seconds since 2001 at which process `pid` started, from its start tick and the boot time.
double process_launch(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // can only be counted reliably after the last one. With the process already gone the text is
    // empty and the result is 0.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long start = 0;
    // What follows the name is field 3 of the line, hence the start of the count. Field 22 is the
    // start time in clock ticks since boot.
    for (int index = 3; fields >> field; ++index) {
        if (index == 22) {
            start = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    std::ifstream system("/proc/stat");
    std::string line;
    long long boot = 0;
    while (std::getline(system, line))
        if (line.rfind("btime ", 0) == 0) boot = std::atoll(line.c_str() + 6);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return 0;
    // Whole seconds and the rest are split before scaling, which keeps the numbers small and
    // exact. At 100 ticks a second, 12345 ticks give 123 seconds and a part of 45, which becomes
    // 450,000,000 nanoseconds.
    const unsigned long long whole = start / static_cast<unsigned long long>(ticks);
    const unsigned long long part = start % static_cast<unsigned long long>(ticks);
    return KWReferenceSeconds(boot + static_cast<long long>(whole),
                              static_cast<long long>(part * 1'000'000'000ULL / static_cast<unsigned long long>(ticks)));
}

// The arguments go to the program directly and not through a shell, so spaces and quotes in them
// need no escaping. True means only that the program was started, not that it keeps running.
bool launch(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    QStringList rest;
    for (std::size_t i = 1; i < arguments.size(); ++i) rest << QString::fromStdString(arguments[i]);
    return QProcess::startDetached(QString::fromStdString(arguments[0]), rest);
}

}  // namespace

// Empty when the entry cannot be read or its command cannot be split. Callers use that as the test
// for a usable entry.
std::vector<std::string> KWDesktopEntryExec(const std::string& entry) {
    const std::optional<KWDesktopApplication> application = KWReadDesktopEntry(entry);
    if (!application) return {};
    auto split = KWSplitDesktopExec(application->exec);
    return split ? *split : std::vector<std::string>();
}

// Turns the split command into the arguments to start. With the address "x:1", {"app", "a%%b",
// "%u"} becomes {"app", "a%b", "x:1"}; with an empty address the last argument is left out.
std::vector<std::string> KWDesktopEntryArguments(const std::vector<std::string>& exec, const std::string& url) {
    std::vector<std::string> arguments;
    bool taken = false;
    for (const std::string& argument : exec) {
        if (argument == "%u" || argument == "%U" || argument == "%f" || argument == "%F") {
            // The address is put in once, at the first placeholder; further placeholders are
            // removed without a replacement.
            if (!url.empty() && !taken) arguments.push_back(url);
            taken = true;
            continue;
        }
        std::string out;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // A percent sign at the very end has no code after it and is kept as text.
            if (argument[i] != '%' || i + 1 >= argument.size()) {
                out += argument[i];
                continue;
            }
            const char code = argument[++i];
            // Any other code is dropped together with its percent sign, so "--icon=%i" becomes
            // "--icon=".
            if (code == '%') out += '%';
        }
        // An argument that was only a code vanishes, while one that was empty in the entry itself
        // is kept as an empty argument.
        if (!out.empty() || argument.empty()) arguments.push_back(out);
    }
    // An entry without a placeholder gets the address as its last argument.
    if (!url.empty() && !taken) arguments.push_back(url);
    return arguments;
}

std::optional<std::string> KWFindLightroomDesktopEntry() {
    for (const std::string& folder : KWApplicationFolders()) {
        const std::string entry = folder + "/" + entry_name();
        // An entry that exists but has no usable command is passed over, so one in a later folder
        // can still be found.
        if (!KWDesktopEntryExec(entry).empty()) return entry;
    }
    return std::nullopt;
}

std::optional<KWLightroomProcess> KWRunningDesktopEntry(const std::string& entry) {
    const std::vector<std::string> exec = KWDesktopEntryExec(entry);
    if (exec.empty()) return std::nullopt;
    std::error_code ec;
    // The links under /proc show the resolved executable, so the entry's program has to be
    // resolved too before the two can be compared. A program that does not exist ends the search
    // here.
    const fs::path program = fs::canonical(program_path(exec.front()), ec);
    if (ec) return std::nullopt;
    // Ends up as the lowest matching pid, which makes the answer independent of the order in which
    // the directory is read.
    std::optional<KWLightroomProcess> first;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    while (dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        // Only names that are numbers throughout are processes: "self" converts to 0 and "12x"
        // leaves a rest. The application's own process is skipped.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
        const fs::path exe = fs::read_symlink("/proc/" + std::string(item->d_name) + "/exe", ec);
        // The link is unreadable when the process has ended or may not be inspected; such a
        // process is skipped and the search goes on.
        if (ec || exe != program) continue;
        // A zombie keeps no executable link, so what is found here still runs.
        if (!first || pid < first->pid) first = KWLightroomProcess{pid, process_launch(pid)};
    }
    ::closedir(proc);
    return first;
}

// The plug-in is expected in a folder beside the running executable, so the two have to be
// installed together.
std::string KWLightroomPluginResource() {
    const std::string executable = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    return fs::path(executable).parent_path().string() + "/Lightroom/" + KWLightroomPluginFolderName;
}

KWLightroomDesktopHost::KWLightroomDesktopHost(KWLightroomController* controller) : controller_(controller) {}

void KWLightroomDesktopHost::showNotice(const std::string& text) {
    if (controller_) controller_->showNotice(text);
}

void KWLightroomDesktopHost::alert(const std::string& message, const std::string& detail,
                                   const std::vector<std::string>& buttons, std::function<void(int)> done) {
    QWidget* window = controller_ ? controller_->window() : nullptr;
    // Shared because two closures need the callback: the sheet's answer and the fallback for when
    // no sheet could be shown. Moving it into the first would leave the second with nothing to
    // call.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(done));
    const bool shown = window != nullptr && KWBeginAlert(window, message, detail, buttons, [shared](int response) {
        // Responses count up from firstButton, so the first button gives 0 and the second 1.
        // Anything below becomes -1, the value for closed without a choice.
        const int index = response - KWModalResponse::firstButton;
        if (*shared) (*shared)(index >= 0 ? index : -1);
    });
    // A sheet already on the window: the run goes on as if the alert was closed.
    if (!shown) kw::post_to_main([shared] { if (*shared) (*shared)(-1); });
}

void KWLightroomDesktopHost::endAttachedSheet() {
    QWidget* window = controller_ ? controller_->window() : nullptr;
    // Ends whichever sheet the window currently holds, not only one that this host opened.
    if (QDialog* sheet = window ? KWAttachedSheet(window) : nullptr) KWEndSheet(sheet, KWModalResponse::cancel);
}

void KWLightroomDesktopHost::after(double seconds, std::function<void()> work) {
    // Fractions of a millisecond are cut off: 0.25 seconds gives 250, while 0.0005 gives 0.
    kw::main_queue().postAfter(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)), std::move(work));
}

std::optional<std::string> KWLightroomDesktopHost::findApplication() {
    auto found = KWFindLightroomDesktopEntry();
    // A failed search leaves the entry remembered earlier in place.
    if (found) application_ = *found;
    return found;
}

void KWLightroomDesktopHost::chooseApplication(std::function<void(std::optional<std::string>)> done) {
    QWidget* window = controller_ ? controller_->window() : nullptr;
    auto* dialog = new QFileDialog(window, QStringLiteral("Choose Adobe Lightroom Classic, or install it through Adobe Creative Cloud."),
                                   QString::fromStdString(kw::paths::data_home() + "/applications"),
                                   QStringLiteral("Applications (*.desktop)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Lightroom Classic"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The dialog deletes itself once closed, and both connections go with it because the dialog is
    // their context.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
    // An accepted dialog emits both signals below. The flag keeps the finished handler from
    // reporting nullopt after a path was already delivered.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared, answered](const QString& file) {
        *answered = true;
        (*shared)(QFile::encodeName(file).toStdString());
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [shared, answered](int) {
        if (!*answered) (*shared)(std::nullopt);
        *answered = true;
    });
    dialog->setWindowModality(Qt::WindowModal);
    // Does not block: the method returns while the dialog is still open, and the answer arrives
    // through `done`.
    dialog->open();
}

// Not a pure test: an accepted entry is also remembered, and later calls of runningApplication
// look for its process.
bool KWLightroomDesktopHost::isLightroomApplication(const std::string& application) {
    if (fs::path(application).filename() != entry_name() || KWDesktopEntryExec(application).empty()) return false;
    application_ = application;
    return true;
}

std::optional<KWLightroomProcess> KWLightroomDesktopHost::runningApplication() {
    // Searches only while no entry is known, so a choice made by hand is not replaced here.
    if (application_.empty()) (void)findApplication();
    if (application_.empty()) return std::nullopt;
    return KWRunningDesktopEntry(application_);
}

// Reports nullopt for success. A failure is an empty string, since the start gives no reason to
// pass on.
void KWLightroomDesktopHost::openApplication(const std::string& application,
                                             std::function<void(std::optional<std::string>)> done) {
    const bool launched = launch(KWDesktopEntryArguments(KWDesktopEntryExec(application), {}));
    // The completion comes back on the main queue, as a launch's would.
    kw::post_to_main([done = std::move(done), launched] {
        if (done) done(launched ? std::nullopt : std::optional<std::string>(std::string()));
    });
}

void KWLightroomDesktopHost::openURL(const std::string& url, const std::string& application) {
    (void)launch(KWDesktopEntryArguments(KWDesktopEntryExec(application), url));
}

void KWLightroomDesktopHost::terminateApplication(const KWLightroomProcess& process) {
    // For kill, 0 or a negative number addresses a whole process group or more, so only a real pid
    // gets through. SIGTERM is a request that the program can handle, for instance to close in
    // order.
    if (process.pid > 0) ::kill(static_cast<pid_t>(process.pid), SIGTERM);
}

std::string KWLightroomDesktopHost::pluginSource() { return KWLightroomPluginResource(); }

std::string KWLightroomDesktopHost::applicationPath() {
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void KWLightroomDesktopHost::revealPath(const std::string& path) { KWRevealFile(QFile::decodeName(QByteArray::fromStdString(path))); }

void KWLightroomDesktopHost::copyText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
}

void KWLightroomDesktopHost::openInstallationHelp() {
    std::string address = kHelpDefault;
    if (const std::shared_ptr<kw::Defaults> defaults = controller_ ? controller_->defaults() : nullptr) {
        const std::string stored = defaults->stringForKey(kHelpKey).value_or(std::string());
        // An empty setting counts as not set and keeps the default address.
        if (!stored.empty()) address = stored;
    }
    KWOpenURL(QUrl(QString::fromStdString(address)));
}
