#pragma once

#include <QObject>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}
class KWDeletionDialog;
class KWFileDeletionJob;
class QWidget;

/// What the deletion commands need of the application: the window, the photos they act on,
/// the settings, the notice line, and the holders of photo lists that removed files leave.
/// Main thread only.
class KWDeletionHost {
public:
    virtual ~KWDeletionHost() = default;
    /// The window the confirmation attaches to; null when there is none.
    virtual QWidget* deletionWindow() const = 0;
    /// An open panel, folder chooser or share picker is up.
    virtual bool choosingInWindow() const = 0;
    /// The photos a deletion command acts on: the browser's selection while the browser is
    /// shown, else the photo shown; empty when there is none.
    virtual std::vector<std::string> deletionPaths() const = 0;
    virtual kw::Defaults& deletionDefaults() = 0;
    virtual void showNotice(const std::string& text) = 0;
    /// Takes back `text` when it is still the notice shown.
    virtual void withdrawNotice(const std::string& text) = 0;
    /// Removed files leave the viewer's list, its decodes and the thumbnail caches; answers
    /// whether the photo shown was one of them.
    virtual bool removeFromViewer(const std::set<std::string>& removed) = 0;
    /// Removed files leave what other features keep: the copies that could be undone, the
    /// file clipboard and the batch queue.
    virtual void forgetRemovedFiles(const std::set<std::string>& removed) = 0;
    /// Removed files leave each browser once; then the next surviving photo is shown (or the
    /// browser, when the viewer's list is empty).
    virtual void removeFromBrowsers(const std::set<std::string>& removed, bool currentRemoved) = 0;
    /// After the folders were announced: the copy marker and the photo view are redrawn.
    virtual void deletionApplied() = 0;
};

/// "Move to Trash" and "Delete Permanently": a deletion is planned off the main thread,
/// confirmed in its sheet (unless the user switched that off), carried out, and its removed
/// files leave every list. One deletion at a time. Main thread only.
class KWDeletionController final : public QObject {
public:
    explicit KWDeletionController(KWDeletionHost& host, QObject* parent = nullptr);
    ~KWDeletionController() override;

    /// The deletion commands may run now: a window without a sheet, nothing being chosen,
    /// no deletion under way, no text field focused, no folder recovery pending and
    /// something to delete.
    bool canDeletePhotos() const;
    /// Prepares, confirms (unless switched off) and carries out a deletion of `paths`.
    void requestDeletionOfPaths(const std::vector<std::string>& paths, bool permanent);
    /// The two commands on the host's deletion paths.
    void deleteSelection(bool permanent) { requestDeletionOfPaths(host_.deletionPaths(), permanent); }
    /// The confirmation sheet for the prepared deletion.
    void confirmPreparedDeletion();
    /// Carries out the prepared deletion and reports it in the notice line.
    void executePreparedDeletion();
    /// Removed files leave the viewer, the clipboard, the batch queue, the copies that could
    /// be undone and both browsers; their folders are announced and the next surviving
    /// photo is shown.
    void applyDeletedPaths(const std::vector<std::string>& removed);

    const std::shared_ptr<KWFileDeletionJob>& deletionJob() const { return job_; }
    /// The confirmation sheet while it is up, else null.
    KWDeletionDialog* deletionDialog() const { return dialog_.get(); }

private:
    KWDeletionHost& host_;
    std::shared_ptr<KWFileDeletionJob> job_;
    std::unique_ptr<KWDeletionDialog> dialog_;
};
