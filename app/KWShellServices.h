#pragma once

#include "app/KWMenuModel.h"
#include "platform/foundation/notification_center.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <map>

class QMenu;
class QWidget;

/// The work of other subsystems that the application shell consults or starts: the
/// gallery, printing and export, file operations, renaming, copying and the viewer's
/// navigation. Each subsystem fills its hooks when it is connected to the controller; an
/// empty hook means the subsystem is not there, and the shell answers as if it had
/// nothing running (and keeps its menu items disabled). Main thread only.
struct KWShellServices {
    // Gallery wizard and web panel.
    /// Asks the active wizard to prepare for quitting; yes when none is active.
    std::function<bool()> prepareGalleryForQuit;
    /// The wizard's and the web panel's windows while they present, else nullptr.
    std::function<QWidget*()> galleryWizardWindow;
    std::function<QWidget*()> galleryWebPanelWindow;

    // Printing and export.
    /// A print job exists.
    std::function<bool()> printing;
    std::function<void()> cancelPrintPreparation;
    std::function<bool()> batchExportRunning;
    /// Cancels the batch export; calls its argument once the job no longer runs.
    std::function<void(std::function<void()>)> cancelBatchExport;

    // File operations and recovery.
    std::function<bool()> folderOperationRunning;
    std::function<bool()> hasInterruptedOperations;
    /// Shows the interrupted-operation sheet when stores need it.
    std::function<void()> acknowledgeInterruptedOperations;
    std::function<bool()> fileTransfersRunning;
    /// Runs its argument (any thread) after the file clipboard's queued work.
    std::function<void(std::function<void()>)> afterFileTransfers;

    // Renaming.
    std::function<bool()> renameRunning;
    /// Runs its argument (any thread) after the rename store's queued work.
    std::function<void(std::function<void()>)> afterRename;

    // Copying and hand-off.
    /// Yes when the URL was a hand-off share file, now handled.
    std::function<bool(const QUrl&)> openLightroomShare;
    std::function<void()> resumeLightroomShares;
    std::function<void()> stopCopyFeedback;
    std::function<bool()> sharePickerVisible;
    /// Presents the default-application settings sheet on the window.
    std::function<void(QWidget*)> presentDefaultApplicationSettings;
    std::function<bool()> canSharePhotos;
    std::function<bool()> canPrintPhotos;
    std::function<bool()> canDeletePhotos;

    // Notifications the controller observes from launch on.
    /// "KWFilesRenamed" from any sender: remaps paths, caches and copy records.
    std::function<void(const kw::Notification&)> filesRenamed;
    /// "KWFileClipboardChanged": applies the moves of new paste results.
    std::function<void(const kw::Notification&)> fileTransfersChanged;

    // Navigation and the browser.
    /// Launch: the browser on the initial folder (the first recent session's folder,
    /// photo and filter).
    std::function<void()> showInitialBrowser;
    /// Opens a folder in the browser or a file in the viewer.
    std::function<void(const QString&)> openPath;
    /// Shows the browser for the current context.
    std::function<void()> showThumbnails;
    /// Ends the attached and the kept browser.
    std::function<void()> dismissThumbnails;

    /// Fills the "Velmor Gallery" submenu with the gallery commerce items (it is emptied
    /// first, each time it opens). Unset: the submenu is disabled.
    std::function<void(QMenu*)> galleryCommerceSubmenu;
    /// The gallery commands the commerce menu names by action ("orderGalleryPrint:",
    /// "openGalleryPrices:", …) when the gallery's menu commands answer them; an action
    /// missing here is carried out by the commerce menu's own plain form.
    std::map<std::string, std::function<void()>> galleryCommerceCommands;

    /// Menu commands of other subsystems, by action; the argument is the item's tag. An
    /// action without a handler here (and not handled by the shell itself) is disabled.
    std::map<KWMenuAction, std::function<void(int)>> menuActions;
};
