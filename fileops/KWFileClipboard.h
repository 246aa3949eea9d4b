#pragma once

#include "fileops/KWFileClipboardAccess.h"
#include "fileops/KWFileTransfer.h"
#include "platform/foundation/operation_queue.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class KWPasteboard;

/// Cut, copy and paste of photo files between folders through the system clipboard. It
/// never watches the clipboard: whether the clipboard still holds its own write is told by
/// the change count. Pastes run one file at a time on its serial queue; every change of its
/// state is made on the main thread and announced as "KWFileClipboardChanged".
class KWFileClipboard final : public KWFileClipboardAccess {
public:
    /// The process-wide clipboard on the desktop's clipboard, made on first use.
    static KWFileClipboard& shared();
    explicit KWFileClipboard(KWPasteboard& pasteboard);
    ~KWFileClipboard() override;

    bool running() const override { return running_; }
    /// Held by a reviewed transfer for each of its phases, so that pastes and every guard
    /// that waits for the clipboard wait for the transfer too.
    void setRunning(bool running) { running_ = running; }
    std::vector<std::string> paths() const override;
    bool isCut() const override;
    const std::vector<std::string>& cutPaths() const override { return cutPaths_; }
    void forgetCutPaths() override { cutPaths_.clear(); }
    const std::string& status() const override { return status_; }
    void clearStatus() override { status_.clear(); }
    std::shared_ptr<const std::vector<KWClipboardTransfer>> transfers() const override { return transfers_; }
    bool writePaths(const std::vector<std::string>& paths, bool cut) override;
    void pasteInto(const std::string& folder, bool move) override;

    const std::shared_ptr<const std::vector<KWFileTransferResult>>& results() const { return results_; }
    long cutChangeCount() const { return cutChangeCount_; }
    long referenceChangeCount() const { return referenceChangeCount_; }
    kw::OperationQueue& queue() { return *queue_; }

    /// Rewrites the clipboard after files were renamed or moved elsewhere (old -> new).
    void remapPaths(const std::map<std::string, std::string>& mapping);
    /// Drops deleted files from the clipboard, clearing it when none remain.
    void forgetPaths(const std::set<std::string>& removed);
    void announce();

private:
    bool holdsOwnWrite() const;
    void setResults(std::shared_ptr<const std::vector<KWFileTransferResult>> results);

    KWPasteboard& pasteboard_;
    std::vector<std::string> cutPaths_;
    long cutChangeCount_ = -1;
    long referenceChangeCount_ = -1;
    bool running_ = false;
    std::string status_;
    std::shared_ptr<const std::vector<KWFileTransferResult>> results_;
    std::shared_ptr<const std::vector<KWClipboardTransfer>> transfers_;
    std::unique_ptr<kw::OperationQueue> queue_;
    std::shared_ptr<bool> alive_;
};
