#pragma once

#include "platform/kit/KWDragData.h"

#include <string>
#include <vector>

/// The system clipboard as the file clipboard uses it: file references in, file references
/// out, and a change count that moves on every write by anyone. Main thread only.
class KWPasteboard {
public:
    virtual ~KWPasteboard() = default;
    /// Increases on every change of the clipboard's contents, ours or another program's.
    virtual long changeCount() const = 0;
    /// The local files on the clipboard, in their order (empty paths and other URLs skipped).
    virtual std::vector<std::string> filePaths() const = 0;
    /// Replaces the contents with file references to `paths`; a cut is also marked as one
    /// for file managers. Answers whether the write took.
    virtual bool writeFilePaths(const std::vector<std::string>& paths, bool cut) = 0;
    virtual void clear() = 0;
    /// Replaces the contents with one PNG image ("image/png", the bytes of `png`). Answers
    /// whether the write took.
    virtual bool writePNG(const std::string& png) = 0;
};

/// The desktop clipboard (QClipboard): "text/uri-list", "x-special/gnome-copied-files" and
/// our own exact path list. Qt keeps no change count, so ours is bumped on every
/// dataChanged. Made on first use; needs the QGuiApplication.
KWPasteboard& KWGeneralPasteboard();

// KWFilePathsMimeType, our own exact path list, is read first (platform/kit/KWDragData.h),
// because a path need not be valid UTF-8 and a URL could not carry it back unchanged.

/// A clipboard in memory, for tests: `writeOther` stands for another program's write.
class KWMemoryPasteboard final : public KWPasteboard {
public:
    long changeCount() const override { return count_; }
    std::vector<std::string> filePaths() const override { return paths_; }
    bool writeFilePaths(const std::vector<std::string>& paths, bool cut) override {
        if (failWrites) return false;
        paths_ = paths;
        png_.clear();
        cut_ = cut;
        ++count_;
        return true;
    }
    void clear() override {
        paths_.clear();
        png_.clear();
        ++count_;
    }
    bool writePNG(const std::string& png) override {
        if (failWrites) return false;
        paths_.clear();
        png_ = png;
        ++count_;
        return true;
    }
    /// The last PNG written, until the next write of anything.
    const std::string& png() const { return png_; }
    void writeOther() { clear(); }
    bool markedCut() const { return cut_; }
    bool failWrites = false;

private:
    long count_ = 0;
    std::vector<std::string> paths_;
    std::string png_;
    bool cut_ = false;
};
