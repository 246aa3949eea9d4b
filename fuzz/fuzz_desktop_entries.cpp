// Desktop entries and mimeapps.list files as the application reads them: an entry in the
// data home's "applications" folder (its name, Exec line and types), its launch arguments
// for two photos, the applications for a type, the default application of the user's list,
// and Set as Default's edit of that list, which must keep every line it did not change.
//
// Input (at most 256 KiB): the desktop entry, a NUL, then the user's mimeapps.list. Each
// fuzzer process points XDG_CONFIG_HOME and XDG_DATA_HOME (and the system folders) at a
// temporary folder of its own, rewrites both files for every input and removes it at exit.

#include "defaultapps/KWMimeApps.h"
#include "fuzz/fuzz_support.h"
#include "platform/kit/KWDesktopApplications.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 256u << 10;

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string& scratch() {
    static const std::string made = [] {
        const std::string path = fuzz::process_folder("kw-fuzz-desktop");
        std::filesystem::create_directories(path + "/config");
        std::filesystem::create_directories(path + "/data/applications");
        ::setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (path + "/etc").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (path + "/usr").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        return path;
    }();
    return made;
}

// The lines of `text` as the list reader splits them.
std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    fuzz::split(text, '\n', [&](std::string_view) { ++lines; });
    return !text.empty() && text.back() == '\n' ? lines - 1 : lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return -1;
    const std::string& root = scratch();
    const std::string_view input = fuzz::text_of(data, size);
    const std::size_t nul = input.find('\0');
    const std::string_view entry = input.substr(0, nul);
    const std::string list = nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1));

    const std::string entryPath = root + "/data/applications/viewer.desktop";
    fuzz::write_whole(entryPath, entry);
    if (auto application = KWReadDesktopEntry(entryPath)) {
        fuzz::touch(application->id);
        fuzz::touch(application->name);
        fuzz::touch(application->exec);
        for (const std::string& type : application->mimeTypes) fuzz::touch(type);
        if (auto split = KWSplitDesktopExec(application->exec); split.ok())
            for (const std::string& argument : *split) fuzz::touch(argument);
        if (auto launches = KWDesktopLaunchArguments(*application, {root + "/IMG 1.JPG", root + "/IMG_2.CR3"});
            launches.ok())
            for (const auto& argv : *launches) {
                fuzz::check(!argv.empty(), "a launch has a program");
                for (const std::string& argument : argv) fuzz::touch(argument);
            }
    }
    for (const auto& application : KWApplicationsForMimeType("image/jpeg")) fuzz::touch(application.id);

    const std::string listPath = KWMimeApps::userListPath();
    fuzz::write_whole(listPath, list);
    if (auto chosen = KWMimeApps::defaultApplication("image/jpeg")) fuzz::touch(*chosen);
    if (KWMimeApps::setDefault(KWDesktopEntryId, "image/jpeg").ok()) {
        const std::string after = read_whole(listPath);
        // One line added or one changed in place; every other line kept.
        const std::size_t before = line_count(list), now = line_count(after);
        fuzz::check(now >= before && now <= before + 3, "Set as Default keeps the list's lines");
        fuzz::check(KWMimeApps::removeDefault(KWDesktopEntryId, "image/jpeg").ok(), "the default can be taken back");
    }
    for (const std::string& id : KWMimeApps::splitList(list.substr(0, 4096))) fuzz::touch(id);
    return 0;
}
