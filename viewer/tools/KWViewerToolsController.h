#pragma once

// The viewer tools: selection by file names and its review, related photos, the Photo Info
// sheet, the compare view, session folders and folder navigation, collections and recent
// sessions. What they need of the application reaches them through KWViewerToolsHost.
// Main thread only.

#include "viewer/tools/KWNameReview.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}
class KWPhotoInfoPanel;
class KWThumbnailBrowser;
struct KWRecentSession;
class QWidget;

/// What the viewer tools ask of the application.
class KWViewerToolsHost {
public:
    virtual ~KWViewerToolsHost() = default;
    /// The main window, the parent of the tools' sheets; may be null.
    virtual QWidget* toolsWindow() const = 0;
    /// A one-line notice in the photo view and the browser's hint line.
    virtual void toolsNotice(const std::string& text) = 0;
    virtual std::shared_ptr<kw::Defaults> toolsDefaults() const = 0;
    /// The browser whose views are the window's content, or null.
    virtual KWThumbnailBrowser* attachedBrowser() const = 0;
    /// The attached browser, else the one kept while a photo shows; null without either.
    virtual KWThumbnailBrowser* thumbnailSource() const = 0;
    /// The browser is the window's content now.
    virtual bool browserActive() const = 0;
    /// Shows the browser for the current context.
    virtual void showThumbnails() = 0;
    /// The viewer's current photo; empty when none.
    virtual std::string currentPhoto() const = 0;
    /// Opens a folder in the browser or a file in the viewer.
    virtual void openPath(const std::string& path) = 0;
    /// A rename runs, holding the browser's list.
    virtual bool renameRunning() const = 0;
    /// Marks set by a tool: the browser's marks filter and the viewer follow.
    virtual void marksChanged() = 0;
    /// Prints `paths`, one photo per page.
    virtual void printPaths(const std::vector<std::string>& paths) = 0;
    /// The Lightroom Classic hand-off is part of the application, and sends photos to be edited.
    virtual bool offersLightroom() const = 0;
    virtual void editInLightroom(const std::vector<std::string>& paths) = 0;
};

class KWViewerToolsController final : public QObject {
    Q_OBJECT
public:
    /// `host` must outlive the controller.
    explicit KWViewerToolsController(KWViewerToolsHost& host, QObject* parent = nullptr);
    ~KWViewerToolsController() override;

    // Selection by file names (KWViewerToolsSelection.cpp).

    /// "Select by Filenames…": a pasted text of names or frame numbers, reviewed with check
    /// boxes, selects the checked photos in the browser.
    void selectByFilenames();
    /// The review of `text` against `snapshot`, the browser's visible photos when the
    /// command began (nothing changes when the browser's list moved since).
    void reviewNames(const std::string& text, const std::vector<std::string>& snapshot);
    /// The review of a gallery selection (the service's reply with "linked" added) against
    /// `snapshot`; with linked RAW originals the user first chooses what to review.
    void reviewGallery(const nlohmann::json& gallery, const std::vector<std::string>& snapshot);

    // Related photos, Photo Info and the compare view (KWViewerToolsRelated.cpp).

    /// "Find Related Photos…" for `path`, or the browser's first selected photo, or the
    /// current photo.
    void findRelatedPhotos(const std::string& path = {});
    /// The Photo Info sheet for `path` on the main window (nothing while another sheet is up).
    void showPhotoInfo(const std::string& path);
    /// The Photo Info sheet while it is up, else null.
    KWPhotoInfoPanel* photoInfo() const { return photoInfo_.get(); }
    /// A comparison of `paths` with `pool` as the right-hand slot's cycle: "Select 2–4
    /// photos." for another count; otherwise "Preparing previews…", the renders on a global
    /// queue, then the panel, or "Not all previews are available." when one failed.
    void compareFiles(const std::vector<std::string>& paths, const std::vector<std::string>& pool);

    // Session folders and folder navigation (KWViewerToolsSession.cpp).

    /// The browser's folder when it is shown, else the current photo's folder; may be empty.
    std::string sessionFolder() const;
    void upOneFolder();
    void toggleSubfolders();
    /// "Session Folders & History…".
    void sessionPanel();

    // Collections and recent sessions (KWViewerToolsLibrary.cpp).

    /// Opens a remembered session: its folder in the browser with its photo and filter,
    /// or the notice "Folder or drive unavailable. Link retained.".
    void resumeSession(const KWRecentSession& session);
    /// Restores the session's photo and filter in the attached browser when it shows the
    /// session's folder.
    void restoreSessionInBrowser(const KWRecentSession& session);
    /// "Continue & Collections…": the recent sessions and collection links to open or remove.
    void showLibrary();
    /// "Add Folder to Collection…": the current folder into a collection.
    void collectFolder();
    /// The "Add to Collection" sheet for `label` (a folder) or the photos given.
    void addToCollection(const std::string& label, const std::vector<std::string>& photos);
    /// "Previous Folder": the newest session of another folder.
    void previousFolder();

    /// What the compare view reaches through the controller.
    QWidget* window() const { return host_.toolsWindow(); }
    void showNotice(const std::string& text) { host_.toolsNotice(text); }
    void marksChanged() { host_.marksChanged(); }

private:
    /// Asks the gallery service for the photos a selection link names, off the main thread.
    void requestGallerySelection(const KWGallerySelectionLink& link, const std::vector<std::string>& snapshot);
    /// The review list of `rows` over `candidates`; `gallery` names the gallery review.
    void showReview(const std::vector<KWNameRow>& rows, const std::vector<std::string>& candidates,
                    const std::vector<std::string>& snapshot, const KWGalleryReviewMode* gallery);

    KWViewerToolsHost& host_;
    std::shared_ptr<KWPhotoInfoPanel> photoInfo_;
};
