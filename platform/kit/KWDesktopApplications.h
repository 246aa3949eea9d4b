#pragma once

// Applications as the desktop knows them: desktop entries in the XDG data folders, the
// image types they take (their MimeType lines, shared-mime-info and mimeapps.list), and
// launching one with an argument list built from its Exec line. Nothing here goes through
// a shell: an Exec line full of shell syntax launches its program with that syntax as
// plain arguments.

#include "platform/foundation/result.h"

#include <optional>
#include <string>
#include <vector>

/// One application desktop entry.
struct KWDesktopApplication {
    /// The desktop file ID ("org.gnome.eog.desktop"; subfolders joined by "-").
    std::string id;
    /// The .desktop file.
    std::string path;
    /// "Name" of the entry.
    std::string name;
    /// "Exec", with the entry file's escapes already undone.
    std::string exec;
    std::vector<std::string> mimeTypes;
    bool terminal = false;
};

/// Reads one desktop entry; nullopt unless it is an application with an Exec line that is
/// neither hidden nor for other desktops only (OnlyShowIn is not honoured: this desktop is
/// unknown), and whose TryExec program exists when given.
std::optional<KWDesktopApplication> KWReadDesktopEntry(const std::string& path);

/// The folders holding applications, most important first: $XDG_DATA_HOME/applications,
/// then each $XDG_DATA_DIRS entry's applications folder.
std::vector<std::string> KWApplicationFolders();

/// Every application entry, one per desktop file ID (the first folder wins), by name.
std::vector<KWDesktopApplication> KWDesktopApplications();

/// The applications that open files of `mimeType` (or a type it inherits from, or
/// "image/*" for images): mimeapps.list defaults first, then its added associations, then
/// the entries that list the type; removed associations left out; each once.
std::vector<KWDesktopApplication> KWApplicationsForMimeType(const std::string& mimeType);

/// The applications that open every file of `files` (their types by shared-mime-info).
std::vector<KWDesktopApplication> KWApplicationsForFiles(const std::vector<std::string>& files);

/// The Exec line split into arguments by the Desktop Entry quoting rules (double quotes,
/// with \" \` \$ \\ inside them). Refused when a quote is left open.
kw::Result<std::vector<std::string>> KWSplitDesktopExec(const std::string& exec);

/// The argument lists that launch `application` on `files`: %F and %U become one argument
/// per file (a file URL for %U), %f and %u one launch per file, "%%" a "%", every other
/// field code is dropped. Without files, %f %F %u %U vanish. The program (element 0) is
/// found on PATH when it is not absolute. Refused when the program cannot be found.
kw::Result<std::vector<std::vector<std::string>>> KWDesktopLaunchArguments(const KWDesktopApplication& application,
                                                                         const std::vector<std::string>& files);

/// Starts `application` on `files`, detached, directly (no shell).
kw::Status KWLaunchDesktopApplication(const KWDesktopApplication& application, const std::vector<std::string>& files);
