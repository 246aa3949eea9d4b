#pragma once

#include "platform/foundation/notification_center.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWFileClipboard;
struct KWClipboardTransfer;
class QWidget;

/// What the reviewed transfers, the new-folder dialog and the file clipboard need of the
/// application. Main thread only.
class KWFileTransfersHost {
public:
    virtual ~KWFileTransfersHost() = default;
    /// The window the folder panel and the review attach to; null when there is none.
    virtual QWidget* transferWindow() const = 0;
    /// A folder panel of a transfer is up (the application's "choosing" state).
    virtual void setChoosing(bool choosing) = 0;
    /// The selected files of the browser attached (else the one kept behind the photo view).
    virtual std::vector<std::string> browserSelection() const = 0;
    virtual void showNotice(const std::string& text) = 0;
    /// Work of other features that holds the files: the batch export or a rename runs.
    virtual bool otherFeaturesBusy() const = 0;
    /// Re-reads the attached browser's folder keeping its state, when it is shown.
    virtual void refreshShownFolder() = 0;
    /// Opens a folder made by the new-folder dialog.
    virtual void openFolder(const std::string& folder) = 0;
    /// Files a paste moved (old path -> new path): the viewer's list follows them.
    virtual void followMoves(const std::map<std::string, std::string>& moves) = 0;
};

/// "Copy or Move to Folder…", "Undo Photo Move…", the sidebar's copy-here and move-here
/// commands and photos dropped on a sidebar folder (each reviewed in an alert before
/// anything moves), the sidebar's "New folder…", and the file clipboard lent to every
/// browser. Main thread only.
class KWFileTransfersController final : public QObject {
public:
    explicit KWFileTransfersController(KWFileTransfersHost& host, QObject* parent = nullptr);
    ~KWFileTransfersController() override;

    /// The reviewed transfers are offered (the application connected them).
    bool connected() const { return connected_; }
    void setConnected(bool connected) { connected_ = connected; }

    /// Reviews a copy or move of `sources` (nullopt: the browser's selection) into
    /// `destination` (nullopt: chosen in a folder panel), or the undo of the last move;
    /// `preset` "copy" or "move" when the command says which. Nothing unless connected.
    void reviewTransfer(std::optional<std::string> destination, bool undo, std::optional<std::string> preset,
                        std::optional<std::vector<std::string>> sources = std::nullopt);
    /// The "New folder" dialog inside `parent`; the folder made is opened.
    void createPhotoFolder(const std::string& parent);

    /// The clipboard lent to every browser; the shared one unless a test set another.
    KWFileClipboard* fileClipboard() const;
    void setFileClipboard(KWFileClipboard* clipboard) { clipboard_ = clipboard; }
    /// A paste or a reviewed transfer runs.
    bool running() const;
    /// "KWFileClipboardChanged" from this controller's clipboard: the moves of a new paste
    /// result are handed to the host, once per result.
    void clipboardChanged(const kw::Notification& note);
    /// Runs `work` (on the clipboard's queue) after the clipboard's queued work.
    void afterTransfers(std::function<void()> work);

private:
    class Review;

    KWFileTransfersHost& host_;
    KWFileClipboard* clipboard_ = nullptr;
    bool connected_ = false;
    std::shared_ptr<const std::vector<KWClipboardTransfer>> applied_;
};
