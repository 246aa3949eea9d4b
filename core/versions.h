#pragma once

// The version links log: one append-only text file in the work root in which every
// operation that derives one photo file from another leaves a line, and the file identity
// stamp that ties those lines to files rather than to paths.
//
// Lines: source stamp, source path, derived stamp, derived path, action word, Unix
// seconds; tab-separated, ended by a line feed. Nothing is cached between calls: every
// reader reads the whole file back (Index::read).

#include "platform/foundation/unicode.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace versions {

/// The links log's file name inside the work root.
inline constexpr std::string_view kLogName = "photo-links-v1.tsv";
/// The rejected pairs' file name inside the work root.
inline constexpr std::string_view kIgnoredName = "ignored-versions.tsv";
/// Permission bits of every file the core creates in the work root (before the umask).
/// Another local user must not be able to write or read what later undo and link
/// decisions trust.
inline constexpr mode_t kWorkFileMode = 0600;
/// Permission bits of the work root and its missing parents when they are created.
inline constexpr mode_t kWorkFolderMode = 0700;

/// The action word of a links-log line.
enum class LinksLogAction {
    copy,       ///< "Copy": the one-key copy, a card import copy, or a transfer copy.
    export_,    ///< "Export": an exported (resized, converted) file.
    rename,     ///< "rename": the same file under a new path; also a move within one volume.
    lightroom,  ///< "Lightroom": a file handed over from Lightroom Classic.
    move,       ///< "Move": a move across volumes, copy verified and source removed.
    confirmed,  ///< "Confirmed": the user confirmed the pair as versions of one photo.
    gallery,    ///< "Gallery": published as a gallery asset (written by published() only).
};

/// The word written to the log for `action` ("Copy", "Export", "rename", ...).
std::string_view action_word(LinksLogAction action);

/// Whether a stamp is taken of a symbolic link's target or of the link itself.
enum class Links {
    follow,     ///< stat(): a symbolic link has the stamp of its target.
    no_follow,  ///< lstat(): a symbolic link has no stamp (it is not a regular file).
};

/// The file identity stamp of the regular file at `path`: device (unsigned 64-bit st_dev),
/// inode, size in bytes and modification time in nanoseconds since the Unix epoch, each in
/// lower-case hexadecimal without prefix or leading zeros, joined by "-". Nothing for a
/// missing file, anything that is not a regular file, and a modification time before the
/// epoch. Stamps are compared as byte strings. Thread-safe.
std::optional<std::string> stamp(const std::string& path, Links links = Links::follow);

/// The stamp of an already examined file (same rules as stamp()).
std::optional<std::string> stamp_of(const struct stat& info);

/// The key of a pair of different stamps: the byte-wise smaller stamp, ":", the other.
std::string pair_key(std::string_view a, std::string_view b);

/// Sets the work root once per process: `work_root` must be absolute; it is created with
/// its missing parents (mode 0700). The first successful call fixes the work root for the
/// life of the process; later calls change nothing. False when the path was refused or
/// could not be created. Thread-safe.
bool start(const char* work_root);

/// The work root (the folder holding the links log, the ignored pairs and the transfer's
/// journals), or nothing before the first successful start(). Never changes once set.
/// Thread-safe, lock-free.
std::optional<std::string> work_root();

/// The links log's path, or nothing before the first successful start(). Thread-safe.
std::optional<std::string> log_path();

/// Records that `derived` was made from `source` with `action`, silently doing nothing
/// when: no work root is set; `derived` has no stamp; (except for rename, whose source
/// stamp is the derived stamp) `source` has no stamp or the same stamp as `derived`;
/// either path is not UTF-8 or holds a tab, line feed or carriage return. Not for
/// LinksLogAction::gallery. Both stamps follow symbolic links. Thread-safe: lines from
/// concurrent callers never interleave.
void record(const std::string& source, const std::string& derived, LinksLogAction action);

/// Appends `line` (trailing line feeds removed) plus a tab, the current Unix time in whole
/// seconds and a line feed to the log at `log_path`, as one write under the process-wide
/// append lock; the file is created with mode 0600. Failures drop the line silently.
void append(const std::string& log_path, std::string_view line);

/// One file found by a walk over the links.
struct LinkedFile {
    std::string path;   ///< the latest path logged for the file
    std::string label;  ///< its action word, or "Original" when it is only ever a source
    bool live = false;  ///< the file now at `path` still has the stamp it was found under
    std::string stamp;  ///< the stamp it was found under
};

/// The links log read back whole. Every stamp of the log gets a dense number; the links
/// are kept as one adjacency array, so a log of 100,000 lines costs two hash look-ups per
/// line. All views point into the text the index owns and stay valid for its life (also
/// across moves).
class Index {
public:
    /// The latest path and label logged for a stamp.
    struct Entry {
        std::string_view path;
        std::string_view label;  ///< an action word, or "Original" for a file only ever a source
    };

    /// Reads the log at log_path(); empty when no work root is set or the log cannot be
    /// opened. Lines that are not valid UTF-8 and lines with fewer than five fields are
    /// skipped.
    static Index read();

    /// Builds the index from log text (exposed for readers that already hold the text).
    static Index parse(std::string text);

    /// Every file reachable from `start` over the links, depth first: the start's direct
    /// neighbours in log order, then the unvisited neighbours of the most recently
    /// discovered stamp first. The start itself is never in the result. Examines each
    /// result's file to set `live`.
    std::vector<LinkedFile> walk(std::string_view start) const;

    /// The neighbouring stamps of `stamp`: one per line linking two different stamps, in log
    /// order (duplicates kept).
    std::vector<std::string_view> links(std::string_view stamp) const;

    /// True when a line links the two stamps (in either direction).
    bool linked(std::string_view a, std::string_view b) const;

    /// The latest path and label of `stamp`, or nothing when no line names it as a file.
    std::optional<Entry> file(std::string_view stamp) const;

    /// The stamp of the file last published as gallery asset `asset_id`.
    std::optional<std::string_view> asset(std::string_view asset_id) const;

    /// The number of distinct stamps in the log.
    size_t size() const { return stamps_.size(); }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    uint32_t find(std::string_view stamp) const;
    uint32_t intern(std::string_view stamp);

    std::unique_ptr<std::string> text_;  // owns what the views point into
    // Stamp -> number: open addressing over `slots_` (number + 1, 0 = free), sized once
    // from the line count so that it never rehashes; node-based maps cost a third of the
    // time of a large log in allocation and cache misses.
    std::vector<uint32_t> slots_;
    std::vector<size_t> hashes_;            // by number
    std::vector<std::string_view> stamps_;  // by number
    std::vector<Entry> files_;              // by number; label.data() == nullptr: none
    std::vector<uint32_t> first_;           // by number: start of its run in neighbours_
    std::vector<uint32_t> neighbours_;
    std::unordered_map<std::string_view, uint32_t> assets_;
};

/// The whole text of the file at `path`, or nothing when it cannot be opened or read.
std::optional<std::string> read_whole(const std::string& path);

/// Calls `line(text)` for every line of `text` ended by a line feed or by the end of the
/// text, skipping lines that are not valid UTF-8. The line feed is not part of the line.
template <typename F>
void for_each_valid_line(std::string_view text, F&& line);

/// Splits `line` at every tab, keeping empty fields, into at most `max` fields; the
/// returned count is the real number of fields (it may exceed `max`).
size_t split_fields(std::string_view line, std::string_view* fields, size_t max);

/// kw::unicode::is_valid_utf8 with a word-at-a-time pass over the ASCII start of `text`.
bool is_valid_utf8_fast(std::string_view text);

template <typename F>
void for_each_valid_line(std::string_view text, F&& line) {
    // A valid whole text has only valid lines (a line feed never splits a sequence), so
    // the per-line check is needed only for a log that holds damaged bytes somewhere.
    const bool all_valid = is_valid_utf8_fast(text);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view one = text.substr(begin, end - begin);
        if (all_valid || kw::unicode::is_valid_utf8(one)) line(one);
        begin = end + 1;
    }
}

}  // namespace versions
