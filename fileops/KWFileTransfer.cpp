#include "fileops/KWFileTransfer.h"

#include "core/copying.h"
#include "fileops/KWWorkflow.h"
#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/result.h"
#include "platform/foundation/uuid.h"
#include "platform/foundation/file_identity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::files::Fd;

constexpr const char* kNotRegular = "Only regular files can be pasted; folders and symbolic links are not supported.";
constexpr const char* kNoFolder = "Choose an existing destination folder.";
constexpr const char* kChangedWhileCopying = "The source changed during copying; try again.";
constexpr const char* kChangedBeforeRemoval = "Copied, but the source changed and was not removed.";
constexpr const char* kCouldNotRemove = "Copied, but could not remove the source: ";
constexpr const char* kTooMany = "Too many files with the same name.";

bool same_file_state(const struct stat& a, const struct stat& b) {
    return kw::files::same_file(a, b) && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool still_same(int dir, const std::string& name, const struct stat& before) {
    struct stat now {};
    return ::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file_state(now, before);
}

// Copies the source's bytes, permission bits and times into a new file `partial` of the
// destination folder, flushed before it may be published. Returns 0 or an errno; -1 when
// the name no longer leads to the file first examined.
int copy_to_partial(int sourceDir, const std::string& name, const struct stat& before, int destinationDir,
                    const std::string& partial, bool& created) {
    Fd in(::openat(sourceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return errno == ELOOP ? -1 : errno;
    struct stat opened {};
    if (::fstat(in.get(), &opened) != 0) return errno;
    if (!kw::files::same_file(opened, before)) return -1;
    Fd out(::openat(destinationDir, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return errno;
    created = true;
    static constexpr unsigned long kBlock = 1 << 20;
    std::string buffer(kBlock, '\0');
    for (;;) {
        const long got = kw::files::read_retrying(in.get(), buffer.data(), kBlock);
        if (got < 0) return errno;
        if (got == 0) break;
        if (auto written = kw::files::write_all(out.get(), buffer.data(), static_cast<unsigned long>(got)); !written)
            return written.error().os_code;
    }
    if (::fchmod(out.get(), before.st_mode & 07777) != 0) return errno;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(out.get(), times) != 0) return errno;
    if (auto synced = kw::files::sync_descriptor(out.get()); !synced) return synced.error().os_code;
    return 0;
}

// Flushes the folder so that a new name survives a crash; folders that cannot be opened
// for reading (drop boxes) are left as they are.
void sync_folder(const std::string& folder) { (void)kw::files::sync_path(folder); }

}  // namespace

std::string KWTransferCandidateName(const std::string& name, unsigned long n) {
    if (n <= 1) return name;
    const auto dot = name.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot != 0 && dot + 1 < name.size();
    if (!hasExtension) return name + "_" + std::to_string(n);
    return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

KWFileTransferResult KWTransferFile(const std::string& path, const std::string& givenFolder, bool move) {
    std::string folder = givenFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const auto inFolder = [&folder](const std::string& name) { return (folder == "/" ? "" : folder) + "/" + name; };
    KWFileTransferResult result;
    result.source = path;
    if (path.find('\0') != std::string::npos || folder.find('\0') != std::string::npos) {
        result.error = kw::system_error_text(EINVAL);
        return result;
    }

    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::string sourceFolder = kw::files::parent_of(trimmed);
    const std::string name = KWLastPathComponent(trimmed);
    Fd sourceDir(::open(sourceFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!sourceDir.valid()) {
        result.error = kw::system_error_text(errno);
        return result;
    }
    struct stat before {};
    if (name.empty() || ::fstatat(sourceDir.get(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        result.error = kw::system_error_text(name.empty() ? ENOENT : errno);
        return result;
    }
    if (!S_ISREG(before.st_mode) || name == "." || name == "..") {
        result.error = kNotRegular;
        return result;
    }

    // The destination may be reached through a link; from here on it is this folder.
    Fd destinationDir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderState {};
    if (!destinationDir.valid() || ::fstat(destinationDir.get(), &folderState) != 0 || !S_ISDIR(folderState.st_mode)) {
        result.error = kNoFolder;
        return result;
    }

    // A paste killed mid-copy left its partial file here: the first transfer of this
    // process into the folder takes such leftovers away.
    copying::remove_stale_temporaries_once(folder);

    if (move && KWResolvedPath(trimmed) == KWResolvedPath(inFolder(name))) {
        result.destination = trimmed;
        result.unchanged = true;
        return result;
    }

    std::string partial;
    bool partialMade = false;
    bool renaming = move;
    // Each candidate name is taken in one exclusive step: a move renames the source into it
    // while both folders are on one volume, otherwise the copy made once is renamed into it.
    // A taken name answers EEXIST, which moves on to the next candidate.
    auto published = kw::files::publish_numbered(
        1, KWTransferCandidateLimit, [&name](unsigned long n) { return KWTransferCandidateName(name, n); },
        [&](const std::string& candidate) -> kw::Status {
            if (renaming) {
                auto renamed = kw::files::rename_exclusive_at(sourceDir.get(), name, destinationDir.get(), candidate);
                if (renamed) {
                    result.moved = true;
                    return {};
                }
                const int err = renamed.error().os_code;
                if (err != EXDEV) return kw::Error{kw::system_error_text(err), err};
            }
            if (partial.empty()) {
                // The pid in the name tells a later sweep whether the copy's writer still runs.
                partial = ".dorvik-transfer-" + std::to_string(::getpid()) + "-" + kw::new_uuid() + ".partial";
                const int copied =
                    copy_to_partial(sourceDir.get(), name, before, destinationDir.get(), partial, partialMade);
                // These failures end the transfer: none of them may read as a taken name.
                if (copied != 0)
                    return kw::Error{copied < 0 ? std::string(kChangedWhileCopying) : kw::system_error_text(copied)};
                if (!still_same(sourceDir.get(), name, before)) return kw::Error{kChangedWhileCopying};
            }
            auto publishedCopy =
                kw::files::rename_exclusive_at(destinationDir.get(), partial, destinationDir.get(), candidate);
            if (!publishedCopy) {
                const int err = publishedCopy.error().os_code;
                // A move that had to copy never renames the source again.
                if (err == EEXIST) renaming = false;
                return kw::Error{kw::system_error_text(err), err};
            }
            return {};
        },
        kw::Error{kTooMany});
    if (!published) {
        result.error = published.error().message;
    } else {
        sync_folder(folder);
        result.destination = inFolder(*published);
        if (move && !result.moved) {
            if (!still_same(sourceDir.get(), name, before)) {
                result.error = kChangedBeforeRemoval;
            } else if (::unlinkat(sourceDir.get(), name.c_str(), 0) != 0) {
                result.error = std::string(kCouldNotRemove) + kw::system_error_text(errno);
            } else {
                sync_folder(sourceFolder);
                result.moved = true;
            }
        }
    }
    if (partialMade) ::unlinkat(destinationDir.get(), partial.c_str(), 0);
    return result;
}
