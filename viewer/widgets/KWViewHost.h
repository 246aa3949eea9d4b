#pragma once

#include "viewer/KWPhoto.h"

#include "platform/kit/KWGeometry.h"

#include <nlohmann/json.hpp>

#include <QPointF>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class KWPhotoNavigator;
class KWView;
struct KWKeyEvent;
class QAbstractButton;
class QMenu;
class QPainter;
class QWidget;

namespace kw {
class Defaults;
}

/// The marks store as the photo view uses it: the store itself lives with the thumbnail
/// browser, which hands the view an implementation through its host. Main thread only.
class KWViewMarks {
public:
    virtual ~KWViewMarks() = default;
    /// The mark a key sets ("rating" or "picked" with `value`), empty for other keys.
    virtual std::string fieldForEvent(const KWKeyEvent& event, nlohmann::json& value) = 0;
    /// Sets the field for the paths and saves; false when the save failed.
    virtual bool setValue(const nlohmann::json& value, const std::string& field,
                          const std::vector<std::string>& paths) = 0;
    /// The badge text of the photo at `path` (empty without marks).
    virtual std::string labelForPath(const std::string& path) = 0;
    /// Draws the badge of `label` in `rect`, given in the bottom-left coordinates of a view
    /// `viewHeight` points high.
    virtual void drawBadge(QPainter& painter, const std::string& label, const KWRect& rect,
                           double viewHeight) = 0;
};

/// Which file command of the photo view's Edit menu (the tags of the photo menus).
enum class KWPhotoFileCommand {
    copy = 0,           ///< "Copy" of the photo context menu
    cut = 1,            ///< "Cut" of the photo context menu
    paste = 2,          ///< "Paste" of the photo context menu
    moveFilesHere = 3,  ///< "Move Files Here" of the folder action menu
};

/// What the photo view's menus are about, read once for building or validating a menu: the
/// displayed photo (`path` empty when none), its folder and its decoded photo.
struct KWPhotoMenuState {
    std::string path;
    std::string folder;
    KWPhotoRef photo;
};

/// The photo view's owner (the application controller): the navigation state it draws,
/// the controller's state it reads and the commands it forwards. Commands of subsystems
/// that are not connected keep their defaults here (disabled or doing nothing). Every call
/// comes on the main thread.
class KWViewHost {
public:
    virtual ~KWViewHost() = default;

    // ---- State the view reads -----------------------------------------------------------

    /// The viewer's navigation (paths, index, displayed photo, loading, direction).
    virtual KWPhotoNavigator& navigator() = 0;
    /// The marks store; null when marks are not available.
    virtual KWViewMarks* marks() { return nullptr; }
    /// The settings store ("photoZoomPercent").
    virtual kw::Defaults& browserDefaults();
    /// The current notice and the moment (seconds since the reference date) until which it
    /// is shown.
    virtual std::string notice() const { return {}; }
    virtual double noticeUntil() const { return 0; }
    /// The shortcuts sheet is showing.
    virtual bool showHelp() const { return false; }
    /// An open panel, folder chooser or share picker is up.
    virtual bool choosing() const { return false; }
    /// The details overlay is switched on.
    virtual bool showInfo() const { return false; }
    /// The photo has a valid tracked copy in the copy folder.
    virtual bool isCopied(const std::string& path) const { (void)path; return false; }
    /// The copy folder; empty when none is chosen.
    virtual std::string destination() const { return {}; }
    virtual bool canSharePhotos() const { return false; }
    virtual bool canPrintPhotos() const { return false; }
    virtual bool canDeletePhotos() const { return false; }
    /// Originals may be shared, dragged or printed from `window` now: it has no sheet,
    /// nothing is being chosen and no file work holds the files.
    virtual bool canTransferOriginals(const QWidget* window) const;
    /// One file path per distinct absolute path that is a readable regular file, in order;
    /// empty as soon as any path fails.
    virtual std::vector<std::string> originalFilePaths(const std::vector<std::string>& paths) const;

    // ---- Commands -----------------------------------------------------------------------

    /// Steps through the photos (default: the navigator's move).
    virtual void move(std::ptrdiff_t delta);
    /// Toggles the full RAW development (default: the navigator's fullRaw).
    virtual void fullRaw();
    virtual void showThumbnails() {}
    virtual void fullScreen() {}
    virtual void toggleInfo() {}
    virtual void toggleHelp() {}
    virtual void openPanel() {}
    virtual void openPath(const std::string& path) { (void)path; }
    virtual void showNotice(const std::string& text) { (void)text; }
    virtual void prepareFolderInBackground() {}
    virtual void copyCurrent() {}
    virtual void chooseDestination() {}
    virtual void undoCopy() {}
    virtual void selectionMarksChanged() {}
    virtual void deletePhotos() {}
    virtual void permanentlyDeletePhotos() {}
    virtual void sharePhotos() {}
    virtual void printPhotos() {}
    /// The copy-progress overlays follow the view's new size.
    virtual void refreshCopyFeedback() {}

    // ---- Parts the view embeds ----------------------------------------------------------

    /// The photo context menu for `state`; null when there is none. The caller shows it
    /// (or asks its actions whether they are enabled) and then deletes it. Building a menu
    /// starts no work: validation builds menus too.
    virtual QMenu* photoContextMenu(const KWPhotoMenuState& state) {
        (void)state;
        return nullptr;
    }
    /// The folder action menu (the one holding "Move Files Here") for the photo of `state`;
    /// null when there is none. The caller deletes it.
    virtual QMenu* folderActionMenu(const KWPhotoMenuState& state) {
        (void)state;
        return nullptr;
    }
    /// Starts dragging the original files `paths` out of `view` (the press at `point`, in
    /// the view's Qt coordinates); `photo` gives the drag image. Blocks until the drag ends.
    /// The default drags file URLs plus the path list under
    /// "application/x-lt.ludro.kestrunel.batch-paths".
    virtual void beginOriginalDrag(KWView& view, const std::vector<std::string>& paths,
                                   const KWPhotoRef& photo, QPointF point);
    /// The footer's share, print and shortcuts buttons and the drag handle, made once when
    /// the view is created; the view places them and enables the first two.
    virtual QAbstractButton* makeShareButton(QWidget* parent, std::function<void()> action);
    virtual QAbstractButton* makePrintButton(QWidget* parent, std::function<void()> action);
    virtual QAbstractButton* makeShortcutsButton(QWidget* parent, std::function<void()> action);
    virtual QWidget* makeDragIcon(QWidget* parent);
    /// Draws the copy-key badges of the footer at (x, y), bottom-left coordinates of a view
    /// `viewHeight` high.
    virtual void drawCopyShortcuts(QPainter& painter, double x, double y, double viewHeight);
};
