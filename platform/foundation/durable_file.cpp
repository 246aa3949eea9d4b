/*
 * Replaces files so that a reader sees the old content or the new, not a part of either.
 * write_durably fills a temporary file, syncs it, renames it over the target and then syncs the
 * folder; replace_with_flushed does the sync and rename for a file that already exists.
 * publish_numbered finds a free name by trying to publish under each candidate in turn.
 */
#include "platform/foundation/durable_file.h"

#include "platform/foundation/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::files {

namespace {

std::string temporary_template(const std::string& path, TemporaryName name) {
    switch (name) {
    case TemporaryName::hidden: {
        // "/a/b.json" becomes "/a/.b.json.XXXXXX". The temporary stays in the target's folder
        // because rename cannot cross file systems.
        const auto slash = path.find_last_of('/');
        if (slash == std::string::npos) return "." + path + ".XXXXXX";
        return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    }
    case TemporaryName::tmp:
        return path + ".tmp-XXXXXX";
    case TemporaryName::suffixed:
        break;
    }
    return path + ".XXXXXX";
}

}  // namespace

Status write_durably(const std::string& path, std::string_view bytes, const DurableWrite& how) {
    std::string temporary = how.temporary_path.empty() ? temporary_template(path, how.temporary) : how.temporary_path;
    // mkostemp creates the file with O_EXCL and mode 0600.
    Fd out(how.temporary_path.empty()
               ? ::mkostemp(temporary.data(), O_CLOEXEC)
               : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Nothing to clean up yet. A file already present at temporary_path fails the exclusive open
    // and is left untouched.
    if (!out.valid()) return os_error(errno);
    // The error is built from errno before this runs, so the close and unlink here cannot change
    // it.
    const auto discard = [&](Error error) {
        out.reset();
        ::unlink(temporary.c_str());
        return Status(std::move(error));
    };
    // Set explicitly because the file starts as 0600; unlike a mode given to open, fchmod ignores
    // the umask.
    if (::fchmod(out.get(), how.mode & 07777) != 0) return discard(os_error(errno));
    if (auto written = write_all(out.get(), bytes.data(), bytes.size()); !written) return discard(written.take_error());
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (auto synced = sync_descriptor(out.get()); !synced) return discard(synced.take_error());
    // Closed by hand because close can report a late write error; release() keeps the descriptor
    // from being closed twice.
    if (::close(out.release()) != 0) return discard(os_error(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(os_error(errno));
    if (how.published) {
        // The new content is already in place here, so a failure is reported but not rolled back.
        if (auto done = how.published(); !done) return done;
    }
    (void)sync_parent(path);
    return {};
}

Status replace_with_flushed(const std::string& temporary, const std::string& target) {
    if (auto synced = sync_path(temporary); !synced) return synced;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return os_error(errno);
    return {};
}

Result<std::string> publish_numbered(unsigned long first, unsigned long last,
                                     const std::function<std::string(unsigned long)>& name,
                                     const std::function<Status(const std::string&)>& publish, Error exhausted) {
    for (unsigned long n = first; n <= last; ++n) {
        std::string candidate = name(n);
        auto published = publish(candidate);
        if (published) return candidate;
        // Only a taken name leads to the next number; a full disk, for example, would fail for
        // each of them.
        if (!published.error().is_os(EEXIST)) return published.take_error();
        if (n == last) break;  // a last of ULONG_MAX must not wrap round
    }
    return exhausted;
}

}  // namespace kw::files
