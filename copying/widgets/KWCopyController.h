#pragma once

// The one-key copy as a feature of its own: the gates of C, the serial copy queue and its
// completion, the copy history and remembered copy folders, the copied markers of the
// viewer and the grid, undo with Z, the copy folder and its sheet, and the overlays. What
// it needs of the application reaches it through KWCopyHost. Main thread.

#include "fileops/KWFileGuards.h"

#include <nlohmann/json.hpp>

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Defaults;
class OperationQueue;
}  // namespace kw
class KWCopyDestinationSource;
class KWCopyFeedback;
struct KWCopyFeedbackEntry;
class KWCopyWorkflow;
class KWOriginalsHost;
class KWThumbnailBrowser;
struct KWOneKeyCopyOutcome;
class QWidget;

/// What the one-key copy needs of the application. Every call is on the main thread.
class KWCopyHost {
public:
    virtual ~KWCopyHost() = default;
    /// The main window its sheets and alerts attach to; null before launch.
    virtual QWidget* copyWindow() const = 0;
    /// The browser whose views are the window's content, whether active or not; null: none.
    virtual std::shared_ptr<KWThumbnailBrowser> attachedBrowser() const = 0;
    /// The browser is shown and active.
    virtual bool browserActive() const = 0;
    /// The photo view while it is the window's content, else null.
    virtual QWidget* shownPhotoView() const = 0;
    /// The photo the viewer shows (file-system bytes); empty when none.
    virtual std::string currentPhoto() const = 0;
    /// The viewer's photo list.
    virtual std::vector<std::string> viewerPhotos() const = 0;
    virtual void showNotice(const std::string& text) = 0;
    virtual void redrawPhotoView() = 0;
    virtual void hidePhotoInspector() = 0;
    /// A folder chooser, open panel or sheet of a command is up (the application's one
    /// "choosing" state, shared with its other commands).
    virtual bool choosing() const = 0;
    virtual void setChoosing(bool choosing) = 0;
    /// What the file guards read of the application.
    virtual KWFileWork fileWork() const = 0;
    /// A folder operation (files pause, originals move, deletion) runs.
    virtual bool folderOperationRunning() const = 0;
    /// An interrupted operation waits for recovery; acknowledging shows its notice.
    virtual bool hasInterruptedOperations() const = 0;
    virtual void acknowledgeInterruptedOperations() = 0;
    /// The application's side of the originals questions and move.
    virtual std::shared_ptr<KWOriginalsHost> originalsHost() = 0;
    /// A copy left the copy folder: the kept browser's marks filter, when it has one, is
    /// applied again.
    virtual void copiedPhotosRemoved() = 0;
    /// An undo of a copy ended (a quit may have waited for it).
    virtual void copyUndoEnded() = 0;
};

/// The one-key copy. Made with the application; the history and the copy folder are read
/// at launch(); the keys and markers work once connect() has been called.
class KWCopyController final : public QObject {
public:
    /// `host` outlives the controller; `defaults` is the application's settings (not null).
    KWCopyController(KWCopyHost& host, std::shared_ptr<kw::Defaults> defaults);
    ~KWCopyController() override;

    /// The serial copy queue, the copy history ("copiedFiles") and the stored copy folder
    /// ("copyDestination", not confirmed yet).
    void launch();
    /// Makes the one-key copy part of the application.
    void connect();
    bool connected() const { return impl_ != nullptr; }

    // ---- Commands ----------------------------------------------------------------------

    /// C: copies the browser's selected photos (or the photo shown) into the copy folder,
    /// asking for the folder first when it is not confirmed and usable.
    void copyCurrent();
    /// Queues the copy of one photo into `folder`.
    void copySource(const std::string& photo, const std::string& folder);
    /// Z: moves the newest tracked copy of the current photo in the copy folder to the Trash.
    void undoCopy();
    /// V: the copy sheet, reporting the folder accepted.
    void chooseDestination();
    /// Opens the copy sheet; `completion` receives the accepted folder.
    void requestCopyDestination(bool fromCopyKey, std::function<void(const std::string&)> completion);
    /// Makes `folder` the confirmed copy folder, stored and remembered for the source folder.
    void acceptCopyDestination(const std::string& folder);
    /// The copy folder remembered for `folder` (file-system bytes) becomes the confirmed
    /// one; without one, an unplanned copy folder is no longer confirmed.
    void restoreCopyDestinationForFolder(const std::string& folder);
    /// The copy folder must be confirmed again before C copies into it at once.
    void unconfirmDestination() { destinationConfirmed_ = false; }

    // ---- Markers and history -----------------------------------------------------------

    /// Decides again whether the displayed photo is copied, then the grid's markers.
    void refreshCopyMarker();
    /// The overlays and the grid's copied set, recomputed in the background.
    void refreshThumbnailCopyMarkers();
    /// Stores the copy history under "copiedFiles".
    void saveCopyHistory();
    /// The copy records and the copied set follow renamed paths (old -> new).
    void remapCopyHistory(const std::map<std::string, std::string>& mapping);
    /// Renamed folders: the copy folder, its shoot and each record's copy folder follow.
    void remapFolders(const std::function<std::string(const std::string&)>& remap);
    /// Copies in `removed` (deleted) can no longer be undone.
    void forgetDeletedCopies(const std::set<std::string>& removed);
    /// The overlays stop (the window closes or folders moved).
    void stopFeedback();

    // ---- Undo and the queue ------------------------------------------------------------

    bool undoing() const { return undoing_; }
    void setUndoing(bool undoing) { undoing_ = undoing; }
    /// The end of an undo of a copy; tells the host.
    void undoCopyEnded();
    /// One-key copies are queued or running.
    bool copiesQueued() const;
    /// `done` runs on the copy queue after every copy queued before it (now without a queue).
    void afterQueuedCopies(std::function<void()> done);
    /// The serial copy queue; null before launch.
    kw::OperationQueue* fileCopyQueue() const { return fileCopyQueue_.get(); }

    // ---- State -------------------------------------------------------------------------

    std::string destinationDisplayText() const;
    /// The source of the browser's destination line: the copy folder while connected, the
    /// stored one before.
    const KWCopyDestinationSource* destinationSource() const;
    const std::vector<nlohmann::json>& undoCopies() const { return undoCopies_; }
    const std::optional<std::string>& destination() const { return destination_; }
    bool destinationConfirmed() const { return destinationConfirmed_; }
    /// The photos with a valid copy in the current copy folder.
    const std::set<std::string>& copied() const { return copied_; }
    bool destinationPlanned() const { return destinationPlanned_; }
    const std::optional<std::string>& destinationRoot() const { return destinationRoot_; }
    const std::set<std::string>& copyingKeys() const { return copyingKeys_; }
    /// The overlays, made by the first copy; null before.
    KWCopyFeedback* transferFeedback() const;
    /// The copy sheet while it is open, else null.
    KWCopyWorkflow* activeCopyWorkflow() const;

private:
    class Impl;

    KWThumbnailBrowser* activeBrowser() const;
    /// Back on the main queue after a copy: the record, the marks, the notice, the overlay.
    void copyFinished(const KWOneKeyCopyOutcome& outcome, const std::string& folder, const std::string& key,
                      const std::shared_ptr<KWCopyFeedbackEntry>& entry);
    /// Moves the record's copy to the Trash and, when that worked, forgets the record.
    void recycleCopyRecord(const nlohmann::json& record);
    /// The copied set starts again, the markers, the browser's destination line, the view.
    void copyDestinationChanged();

    KWCopyHost& host_;
    std::shared_ptr<kw::Defaults> defaults_;
    std::unique_ptr<KWCopyDestinationSource> storedDestination_;
    std::shared_ptr<Impl> impl_;
    std::vector<nlohmann::json> undoCopies_;
    std::optional<std::string> destination_;
    bool destinationConfirmed_ = false;
    std::set<std::string> copied_;
    std::set<std::string> copyingKeys_;
    bool destinationPlanned_ = false;
    std::optional<std::string> destinationRoot_;
    std::map<std::string, std::string> workflowMapping_;
    std::uint64_t copyMarkerGeneration_ = 0;
    bool undoing_ = false;
    /// Last, so that it goes first: its destructor waits for the copy under way.
    std::unique_ptr<kw::OperationQueue> fileCopyQueue_;
};
