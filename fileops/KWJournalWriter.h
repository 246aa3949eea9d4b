#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

/// The one durable writer of every journalled store (the rename store, the originals move,
/// the folder rename) and the reader that loads their journals back. Plain functions on
/// the calling thread; the stores serialise their own calls.

/// The message of a save whose new journal is published but could not be flushed: the
/// store holds the new journal and refuses new work until it is resolved.
inline constexpr const char* KWJournalFlushFailedMessage =
    "Could not flush the recovery journal. No new renames may start.";

/// The largest journal read or written. A rename journal takes about 500 bytes per photo,
/// so this bounds one operation to about 130,000 photos.
inline constexpr std::size_t KWLargestJournalBytes = 64u << 20;

/// The message of a save whose journal would be beyond what the reader accepts.
inline constexpr const char* KWJournalTooLargeMessage =
    "This operation names too many files for one recovery record. No file was changed; work on fewer files at a "
    "time.";

/// How a journal is laid out: journals pretty-printed, small records (the retry marker) on
/// one line.
enum class KWJournalLayout { pretty, compact };

/// Saves `journal` at `path`:
/// 1. makes the folder and its missing parents (new folders 0700);
/// 2. encodes the journal as JSON (keys sorted), pretty-printed unless `layout` says compact;
/// 3. writes it to a new temporary file (0600) in the same folder, flushes that, and puts it
///    in place of the old journal with one atomic rename, so that the path always holds a
///    whole journal, the old one or the new one;
/// 4. calls `record` with the journal: from here on the file on disk is the new journal;
/// 5. opens the journal read-only and flushes it: on failure answers false with
///    KWJournalFlushFailedMessage (after `record` ran);
/// 6. flushes the folder (failure ignored) and answers true.
/// A failure in steps 1 to 3 answers false with the system's message, leaves the old journal
/// and never calls `record`. `message` (may be null) receives the failure's text.
bool KWWriteJournal(const std::string& path, const nlohmann::json& journal,
                    const std::function<void(const nlohmann::json&)>& record, std::string* message,
                    KWJournalLayout layout = KWJournalLayout::pretty);

/// What is at a journal path when a store loads.
struct KWJournalFile {
    /// False when the file could not be read at all (no file, no permission): the store
    /// then starts without a journal and without an error.
    bool readable = false;
    /// The parsed journal; null when the contents are empty or not JSON.
    nlohmann::json value;
};

/// Reads the journal at `path` without following a symbolic link in its last component,
/// through the reader of the user defaults (kw::json_file): opened without blocking, regular
/// files only, within KWLargestJournalBytes and kw::json_file::kMaxDepth. Anything else
/// there (a FIFO, a device, a folder, a link, a larger or deeper text, invalid JSON) is a
/// damaged journal: readable true, value null.
KWJournalFile KWReadJournal(const std::string& path);

/// Opens `folder` read-only, flushes it and closes it; failures are ignored.
void KWSyncDirectory(const std::string& folder);
