#pragma once

// Journalled transfer: copies or moves photo files with their same-stem companions into
// one folder after the user reviewed the plan, and undoes the last move. A move writes its
// plan as a journal before the first file moves, leaves a receipt of each copy it makes
// across volumes, and checks every file's identity before and after each step, so that a
// move stopped at any point (crash, power loss, failure) can be undone without losing or
// overwriting a photo.

#include "platform/foundation/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace transfer {

/// What a call asks for.
enum class Action {
    review,       ///< "review": build the plan for the sources and return it.
    copy,         ///< "copy": copy the files of the reviewed plan.
    move,         ///< "move": move the files of the reviewed plan, journalled.
    review_undo,  ///< "reviewUndo": return the journal of the move to undo.
    undo,         ///< "undo": move the files of the reviewed journal back.
    unknown,      ///< any other word.
};

/// The action named by `word` (exact spelling), or Action::unknown.
Action action_of(std::string_view word);

/// The journal files in a work root.
struct Journals {
    std::string active;     ///< "photo-move-v1.tsv": the move in progress
    std::string completed;  ///< "photo-move-v1.completed.tsv": the last finished move
    std::string receipts;   ///< "photo-move-v1.completed.receipts": identities of copies

    static Journals in(const std::string& work_root);
};

/// The name `path` is set aside under by a new move: its last extension replaced by
/// `nanoseconds` (since the Unix epoch) and ".previous".
std::string set_aside_path(const std::string& path, std::uint64_t nanoseconds);

/// One line of a plan or journal.
struct Line {
    std::string stamp;        ///< identity stamp of the source when the plan was made
    std::string source;       ///< absolute source path
    std::string destination;  ///< destination folder joined with the source's file name
};

/// The lines of a plan or journal (tab-separated stamp, source, destination, each line
/// ended by a line feed). Fails with "Incomplete move journal" or "Invalid journal" at the
/// first bad line.
kw::Result<std::vector<Line>> parse(std::string_view text);

/// The identity stamp of the regular file at `path`, a symbolic link not followed. A system
/// error when it cannot be examined; "Cannot verify source identity." for anything that
/// has no stamp.
kw::Result<std::string> identity(const std::string& path);

/// `path` when it is UTF-8 without tab, line feed or carriage return, else the error
/// "Unsupported filename".
kw::Result<std::string> text(const std::string& path);

/// The device of the file at `path` (symbolic links followed).
kw::Result<std::uint64_t> volume(const std::string& path);

/// Told the old and the new path of every file a move or an undo has just moved.
using MovedFunction = std::function<void(const std::string& from, const std::string& to)>;

/// One call of the transfer.
struct Request {
    /// The folder holding the journals (the links log's folder); nothing makes the call
    /// fail with "Storage unavailable.".
    std::optional<std::string> work_root;
    std::string_view sources;        ///< paths separated by "\n"; "" is no path
    std::string destination;         ///< the destination folder (unused by the undo actions)
    std::string_view action;         ///< "review", "copy", "move", "reviewUndo" or "undo"
    std::string_view reviewed_plan;  ///< "" for the reviews, else the text the review gave
    MovedFunction moved;             ///< may be empty
};

/// Runs one transfer call synchronously on the calling thread: the result text (the plan,
/// the journal, "Files copied.", "Files moved." or "Move undone.") or the failure. Holds the
/// process-wide transfer lock for the whole call; a call made while it is held (also from
/// inside `moved`) fails at once with "Another transfer is running.".
kw::Result<std::string> run(const Request& request);

}  // namespace transfer
