#pragma once

// The Lightroom Classic commands of the application: sending photos or their tracked copies,
// editing, resuming an import, the copy undo's question, and taking over gallery hand-offs.
// What it needs of the application reaches it through KWLightroomHost. Main thread only.

#include <nlohmann/json.hpp>

#include <QObject>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {
class Defaults;
}
class KWLightroomImportHost;
class QWidget;

/// The browser's folder and every photo it lists (before any filter); empty without one.
struct KWLightroomBrowserScope {
    std::string folder;
    std::vector<std::string> paths;
};

/// The one-key copy's state the hand-off reads: the copy folder, the copy records and the
/// photos with a valid copy in that folder. Views of the copy's own state: valid until the
/// next copy changes it.
struct KWLightroomCopies {
    const std::optional<std::string>& folder;
    const std::vector<nlohmann::json>& records;
    const std::set<std::string>& copied;
};

/// What the hand-off asks of the application.
class KWLightroomHost {
public:
    virtual ~KWLightroomHost() = default;
    /// The main window: the parent of the hand-off's sheets and alerts; may be null.
    virtual QWidget* lightroomWindow() const = 0;
    /// A one-line notice in the photo view and the browser's hint line.
    virtual void lightroomNotice(const std::string& text) = 0;
    /// The settings (the installation help's address).
    virtual std::shared_ptr<kw::Defaults> lightroomDefaults() const = 0;
    virtual KWLightroomBrowserScope lightroomBrowserScope() const = 0;
    virtual KWLightroomCopies lightroomCopies() const = 0;
    /// Whether the gallery storage still holds the draft folder of hand-off `identifier`.
    virtual bool lightroomGalleryHasFolder(const std::string& identifier) const {
        (void)identifier;
        return false;
    }
    /// Hands a verified export folder to the gallery wizard, which runs `completion` once
    /// the hand-off's draft is in it and saved (never when it cannot be made). False when the
    /// application offers no client galleries.
    virtual bool lightroomQueueGallery(const std::string& folder, const std::string& identifier,
                                       std::function<void()> completion) {
        (void)folder, (void)identifier, (void)completion;
        return false;
    }
};

class KWLightroomController final : public QObject {
    Q_OBJECT
public:
    /// `host` must outlive the controller.
    explicit KWLightroomController(KWLightroomHost& host, QObject* parent = nullptr);
    ~KWLightroomController() override;

    /// The application offers the hand-off (its menu item, the browser's button).
    void connect() { connected_ = true; }
    bool connected() const { return connected_; }

    /// The copy records of `paths` in `folder` with a tracked copy in the current copy
    /// folder: checked against the copy's stamp with `verifyStamps`, otherwise against the
    /// copied set.
    std::vector<nlohmann::json> copiedPhotos(const std::vector<std::string>& paths, const std::string& folder,
                                             bool verifyStamps) const;
    std::size_t copyCountForPaths(const std::vector<std::string>& paths, const std::string& folder) const {
        return copiedPhotos(paths, folder, false).size();
    }
    /// Sends photos (or their tracked copies) to be added to Lightroom Classic.
    void add(const std::vector<std::string>& paths, const std::string& folder, bool copies, bool wholeFolder);
    /// Sends photos to be edited, after asking about files in the temporary folder.
    void edit(const std::vector<std::string>& paths);
    /// Builds and writes the request, then starts its import run.
    void send(const std::vector<std::string>& paths, const std::string& folder, bool copies, bool wholeFolder,
              bool develop);
    /// Starts again the newest request that Lightroom has not completed.
    void resumeImport();
    /// Whether a request sent to Lightroom may still use the copy at `path`.
    bool referencesCopy(const std::string& path) const;
    /// A gallery hand-off file opened: false when it is not one.
    bool openShare(const QUrl& url);
    /// At launch: the connection settings, then every share not yet taken over.
    void resumeShares();
    /// Makes the host of every new import run; null: the desktop's (tests give their own).
    void setHostFactory(std::function<std::shared_ptr<KWLightroomImportHost>()> factory) {
        hostFactory_ = std::move(factory);
    }

    /// What the desktop host of a run reaches through the controller.
    QWidget* window() const { return host_.lightroomWindow(); }
    void showNotice(const std::string& text) { host_.lightroomNotice(text); }
    std::shared_ptr<kw::Defaults> defaults() const { return host_.lightroomDefaults(); }

private:
    /// A new import run of request `identifier`, on the test's host or the desktop's.
    void startImport(const std::string& identifier);

    KWLightroomHost& host_;
    bool connected_ = false;
    std::function<std::shared_ptr<KWLightroomImportHost>()> hostFactory_;
};
