#pragma once

#include "platform/foundation/result.h"

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

/// The one durable writer: every file this application replaces as a whole (the settings,
/// the recovery journals and their markers, the marks files, the hand-off files, the
/// desktop's mimeapps.list) goes through it, so a reader sees the old file or the new one,
/// never a part, and the new one survives a crash once the call answers.
namespace kw::files {

/// Where the temporary file stands beside the target.
enum class TemporaryName {
    /// "<path>.XXXXXX".
    suffixed,
    /// "<folder>/.<name>.XXXXXX", hidden from listings.
    hidden,
    /// "<path>.tmp-XXXXXX".
    tmp,
};

struct DurableWrite {
    /// The permission bits of the new file (set on the temporary before it is written).
    mode_t mode = 0600;
    TemporaryName temporary = TemporaryName::suffixed;
    /// When set, the temporary's own path (in the target's folder) in place of a generated
    /// name, for files whose leftovers a cleaner recognises by name; created exclusively.
    std::string temporary_path;
    /// Runs once the new file is in place, before the folder is flushed. A failure ends the
    /// write with that error and leaves the folder unflushed (the new file stays).
    std::function<Status()> published;
};

/// Replaces the file at `path` (whose folder exists) with `bytes`: writes a new temporary
/// beside it (created exclusively), flushes it, renames it over `path` in one step, runs
/// `how.published`, then flushes the folder; a folder that cannot be flushed only risks the
/// old name surviving a crash and is not an error. Before the rename a failure removes the
/// temporary and leaves the old file. Replacing is the intent here: never use this for a
/// user's photo, which is published under a free name instead. Any thread; callers
/// serialise writes of one path.
Status write_durably(const std::string& path, std::string_view bytes, const DurableWrite& how = {});

/// For a file another writer streamed (a worker process, an encoder): flushes `temporary`
/// and renames it over `target` in one step, so the name never stands for unwritten data.
/// The folder itself is left to the caller's next durable write.
Status replace_with_flushed(const std::string& temporary, const std::string& target);

/// The one "publish under the first free numbered name" of every writer that never
/// replaces: tries `publish(name(n))` for n = first, first + 1, ..., last, moving on only
/// while the name is taken (an error with EEXIST). Answers the name that took, the first
/// other failure, or `exhausted` once every name was taken. Each writer keeps its own
/// numbering (`name`) and its own exclusive step (`publish`).
Result<std::string> publish_numbered(unsigned long first, unsigned long last,
                                     const std::function<std::string(unsigned long)>& name,
                                     const std::function<Status(const std::string&)>& publish, Error exhausted);

}  // namespace kw::files
