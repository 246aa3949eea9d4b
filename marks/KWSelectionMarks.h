#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct KWKeyEvent;

/// The hand-off root: "QUILLMAR_LIGHTROOM_ROOT" when it is an absolute path, else
/// <data home>/Quillmar/Lightroom. It holds "Marks.plist" and the Lightroom hand-off files.
/// Nothing is created. Any thread.
std::string KWLightroomRoot();

/// The star ratings (0-5) and pick flags of every photo on the machine, kept in one XML
/// property list ("Marks.plist" in the hand-off root) and keyed by file identity (volume,
/// inode, birth time) rather than by path, so marks survive renames and moves within a
/// volume. A JPEG with a RAW partner in its folder shares the RAW's marks.
///
/// The file: {"id": store UUID, "revision": unsigned, "entries": {identity key -> entry}},
/// an entry holding "rating", "ratingRevision", "picked" and "pickedRevision" once they
/// were set (and whatever else it held when read). The whole file is rewritten atomically
/// on every save; a file that could not be read is never written over (the store is then
/// read-only for the run).
///
/// Threads: main thread only; the store takes no locks.
class KWSelectionMarks {
public:
    /// The process-wide store on "Marks.plist" in KWLightroomRoot(), made on first use.
    static KWSelectionMarks& shared();

    /// A store on the marks file at `path` (read now; a missing file is an empty store).
    explicit KWSelectionMarks(std::string path);

    /// The entry of the photo at `path`; an empty object when the store has no entries (no
    /// file access then), when the path has no identity or nothing is stored for it.
    nlohmann::json marksForPath(const std::string& path);

    /// Sets `field` ("rating" or "picked") to `value` for every path that has an identity,
    /// with the new store revision as the field's revision, and saves once. True when saved
    /// or when no path had an identity (nothing to save); false when the save failed (the
    /// store is then unchanged).
    bool setValue(const nlohmann::json& value, const std::string& field,
                  const std::vector<std::string>& paths);

    /// Gives `target` (a fresh copy of `source`) the source's entry unchanged, revisions
    /// included, without advancing the store revision. True when there is nothing to copy.
    bool inheritMarksFrom(const std::string& source, const std::string& target);

    /// Forgets the cached identities and RAW partner maps (after files were renamed, moved
    /// or listed again).
    void invalidateIdentities();

    /// The path whose identity stands for `path`: for a file with the extension jpg, jpeg
    /// or jpe (any case), the first RAW file (by name order) of its folder with the same
    /// lower-cased stem; otherwise the path itself.
    std::string canonicalPhotoPath(const std::string& path);

    /// The identity key "<volume UUID>/<inode>/<birth seconds>.<nanoseconds>" of the
    /// canonical path (or "dev:<device>:<parent folder>" in place of a missing UUID);
    /// nullopt for an empty path, a missing file, a link or a folder. Without `fresh` a key
    /// cached for this exact path is answered as it is.
    std::optional<std::string> keyForPath(const std::string& path, bool fresh);

    /// Merges `changes` (identity key -> entry) into the entries and rewrites the file with
    /// `revision`. True for no changes; false, with nothing written and nothing changed in
    /// memory, when the file was unreadable at opening or cannot be written.
    bool saveChanges(const nlohmann::json& changes, std::uint64_t revision);

    bool unreadable() const { return unreadable_; }
    const std::string& identifier() const { return identifier_; }
    /// The marks file.
    const std::string& url() const { return url_; }
    const nlohmann::json& entries() const { return entries_; }
    std::uint64_t revision() const { return revision_; }

private:
    template <typename Value>
    class Lru {
    public:
        explicit Lru(std::size_t limit) : limit_(limit) {}
        const Value* find(const std::string& key);
        void insert(const std::string& key, Value value);
        void clear() {
            order_.clear();
            index_.clear();
        }

    private:
        std::size_t limit_;
        std::list<std::pair<std::string, Value>> order_;  // most recent first
        std::unordered_map<std::string, typename decltype(order_)::iterator> index_;
    };

    std::optional<std::string> volumeUUID(std::uint32_t major, std::uint32_t minor);

    bool unreadable_ = false;
    std::string identifier_;
    std::string url_;
    nlohmann::json entries_ = nlohmann::json::object();
    Lru<std::string> identities_{12000};
    Lru<std::map<std::string, std::string>> rawPairs_{16};
    std::map<std::uint64_t, std::optional<std::string>> volumes_;
    std::uint64_t revision_ = 0;
};

/// The photos the core lists for `folder` (supported photos in natural order, a RAW+JPEG
/// pair once as the RAW); empty for an empty path or a folder that cannot be listed.
std::vector<std::string> KWSelectionFolderPhotos(const std::string& folder);

/// The mark digit of a key: 1-5 for the digit keys of the top row (codes 18, 19, 20, 21,
/// 23) and of the keypad (83-87), 0 for the 0 keys (29, 82), -1 for every other key.
int KWMarkDigit(const KWKeyEvent& event);

/// The mark a key sets, when none of Shift, Control, Option and Command is held: a digit
/// gives "rating" with the digit, "p" and "u" (any case) give "picked" with true or false.
/// Empty (and `value` untouched) for any other key.
std::string KWMarkFieldForEvent(const KWKeyEvent& event, nlohmann::json& value);

/// The badge text of an entry: min(rating, 5) stars ("★"), preceded by "✓" and two spaces
/// when picked ("✓" alone for a pick without stars).
std::string KWMarksLabel(const nlohmann::json& entry);

/// The volume UUID of the file system on device (major, minor), found through
/// `mountinfoText` (the text of /proc/self/mountinfo) and the links of `byUUIDFolder`
/// (normally /dev/disk/by-uuid), then libblkid. Nullopt for file systems without one
/// (tmpfs, overlay, network file systems). Exposed for tests.
std::optional<std::string> KWVolumeUUID(std::uint32_t major, std::uint32_t minor,
                                        const std::string& mountinfoText,
                                        const std::string& byUUIDFolder);

/// A field of /proc/self/mountinfo with its octal escapes ("\040" for a space) undone.
std::string KWUnescapeMountField(const std::string& field);

/// The mount source (field after " - <type> ") of the mountinfo line whose device is
/// (major, minor), with its octal escapes undone; nullopt when no line matches.
std::optional<std::string> KWMountSource(const std::string& mountinfoText, std::uint32_t major,
                                         std::uint32_t minor);
