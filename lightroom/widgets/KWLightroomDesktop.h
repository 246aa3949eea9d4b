#pragma once

// How an import run reaches the desktop here: Lightroom Classic is a desktop entry named
// "com.adobe.LightroomClassicCC7.desktop" (Linux has none unless one is installed), running
// when a process runs its Exec program; everything is launched from an argv built from Exec,
// never through a shell. Alerts are sheets on the application's main window.

#include "lightroom/KWLightroomImport.h"

#include <QPointer>

#include <optional>
#include <string>
#include <vector>

class KWLightroomController;

/// The Exec line of a desktop entry split into its arguments (KWSplitDesktopExec); empty
/// when the file is not a readable application entry with Exec.
std::vector<std::string> KWDesktopEntryExec(const std::string& entry);
/// The Exec arguments with the field codes filled: %u %U %f %F become `url` (dropped when it
/// is empty), the others are removed, "%%" is "%". When `url` is given and no field code
/// takes it, it is appended.
std::vector<std::string> KWDesktopEntryArguments(const std::vector<std::string>& exec, const std::string& url);
/// The installed Lightroom Classic desktop entry in $XDG_DATA_HOME or $XDG_DATA_DIRS, or nullopt.
std::optional<std::string> KWFindLightroomDesktopEntry();
/// The first process whose executable is the entry's Exec program, with its start time.
std::optional<KWLightroomProcess> KWRunningDesktopEntry(const std::string& entry);
/// The folder "Quillmar.lrplugin" shipped beside the executable (in its "Lightroom" folder).
std::string KWLightroomPluginResource();

class KWLightroomDesktopHost : public KWLightroomImportHost {
public:
    explicit KWLightroomDesktopHost(KWLightroomController* controller);

    void showNotice(const std::string& text) override;
    void alert(const std::string& message, const std::string& detail, const std::vector<std::string>& buttons,
               std::function<void(int)> done) override;
    void endAttachedSheet() override;
    void after(double seconds, std::function<void()> work) override;
    std::optional<std::string> findApplication() override;
    void chooseApplication(std::function<void(std::optional<std::string>)> done) override;
    bool isLightroomApplication(const std::string& application) override;
    std::optional<KWLightroomProcess> runningApplication() override;
    void openApplication(const std::string& application, std::function<void(std::optional<std::string>)> done) override;
    void openURL(const std::string& url, const std::string& application) override;
    void terminateApplication(const KWLightroomProcess& process) override;
    std::string pluginSource() override;
    std::string applicationPath() override;
    void revealPath(const std::string& path) override;
    void copyText(const std::string& text) override;
    void openInstallationHelp() override;

private:
    QPointer<KWLightroomController> controller_;
    std::string application_;
};
