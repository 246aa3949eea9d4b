#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

/// One file of the last paste as the browser shows and applies it.
struct KWClipboardTransfer {
    std::string source;
    std::optional<std::string> destination;
    std::optional<std::string> error;
    bool moved = false;
};

/// What the browser uses of the shared file clipboard (which lives with the file
/// operations). Main thread only.
class KWFileClipboardAccess {
public:
    virtual ~KWFileClipboardAccess() = default;
    virtual bool running() const = 0;
    /// The files on the system clipboard now.
    virtual std::vector<std::string> paths() const = 0;
    /// The clipboard still holds the cut written through it.
    virtual bool isCut() const = 0;
    virtual const std::vector<std::string>& cutPaths() const = 0;
    /// Forgets the cut paths once another program replaced the clipboard.
    virtual void forgetCutPaths() = 0;
    virtual const std::string& status() const = 0;
    virtual void clearStatus() = 0;
    /// The outcomes of the last paste; the same array until the next paste or write, so a
    /// new paste is told apart by identity. Null while there is none.
    virtual std::shared_ptr<const std::vector<KWClipboardTransfer>> transfers() const = 0;
    virtual bool writePaths(const std::vector<std::string>& paths, bool cut) = 0;
    virtual void pasteInto(const std::string& folder, bool move) = 0;
};
