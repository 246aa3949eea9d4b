#pragma once

#include "platform/foundation/result.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

/// Never-overwrite copying: a copy is staged under a hidden temporary name in the
/// destination folder, verified and flushed, and only then published under its final name
/// with an exclusive rename. Everything here is safe to call from any thread at once; the
/// only shared state is the temporary-name counter.
namespace copying {

/// Process-wide counter behind temporary names. Starts at 0 and is incremented atomically
/// for every name tried, so names never repeat within the process, across threads too.
extern std::atomic<std::uint64_t> NEXT;

/// Sole owner of one staged temporary file, ".dorvik-{pid}-{counter}.partial" in the
/// destination folder. The destructor deletes the file at `path()` whatever happened;
/// after a successful publish nothing exists under that name any more and the deletion
/// does nothing. Move-only; a moved-from guard owns nothing.
class Temp {
public:
    Temp() = default;
    explicit Temp(std::string path) : path_(std::move(path)) {}
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
    Temp(Temp&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    Temp& operator=(Temp&& other) noexcept;
    ~Temp();

    /// The temporary file's path (empty for a guard that owns nothing).
    const std::string& path() const { return path_; }

    /// Deletes the file now (if any) and owns nothing afterwards.
    void discard();

private:
    std::string path_;
};

/// Removes from `folder` the temporaries of killed copies, pastes, exports and moves: regular
/// files named ".dorvik-{pid}-{counter}.partial", ".dorvik-transfer-{pid}-{UUID}.partial",
/// ".kestrunel-resize-{pid}-{UUID}.partial" or "photo-move-v1.tsv.{pid}-{counter}.partial"
/// whose process no longer runs, or runs but is another program, and
/// ".dorvik-transfer-{UUID}.partial" and ".kestrunel-resize-{UUID}.partial" without a pid
/// (written by earlier versions). Those of this process, of another running copy of this program and of a
/// process that cannot be examined stay. `stage` does this once per folder and process.
void remove_stale_temporaries(const std::string& folder);

/// remove_stale_temporaries() the first time this process writes into `folder` (the
/// folders already swept are remembered), so that work per file never lists a folder again.
void remove_stale_temporaries_once(const std::string& folder);

/// A verified, flushed copy of `source` under a fresh temporary name in `folder`: copied
/// in 8,192-byte blocks, refused with "The original changed while copying; please try
/// again" when the source's size or modification time (s and ns) moved while it was read.
/// The temporary file carries the source's permission bits and modification time. On any
/// error nothing is left behind. Blocks the calling thread for the whole copy.
kw::Result<Temp> stage(const std::string& source, const std::string& folder);

/// Moves `temp_path` to `final_path` atomically, never replacing an existing file: a taken
/// final name fails with os_code EEXIST ("already exists"); a path holding a NUL byte fails
/// with EINVAL. After the rename the folder holding `final_path` is flushed as well, so the
/// new name survives a crash. A folder that cannot be opened for reading or does not support
/// flushing is skipped; any other failure of that flush is returned as an error although
/// the file is then already published under `final_path`.
kw::Status publish(const std::string& temp_path, const std::string& final_path);

/// True when `a` and `b` are the same file (device and inode, following links) or have the
/// same size and the same bytes. An error when either cannot be examined or read.
kw::Result<bool> identical(const std::string& a, const std::string& b);

/// Copies `source` to exactly `exact_target`: staged in the target's folder, then
/// published under that name. Fails with EEXIST when the target exists (nothing is
/// replaced), and with "Invalid file path" (os_code EINVAL) for a target without a file
/// name (empty, the root, ending in "/" or "..") or holding a NUL byte.
/// The temporary file is gone afterwards whatever happened.
kw::Status copy_exact(const std::string& source, const std::string& exact_target);

}  // namespace copying
