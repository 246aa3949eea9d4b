#pragma once

// The Share command: email through xdg-email and the desktop applications that open every
// photo handed out, offered in one menu. What it needs of the application reaches it
// through KWShareHost. Main thread.

#include <QObject>

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QWidget;

/// What sharing needs of the application. Every call is on the main thread.
class KWShareHost {
public:
    virtual ~KWShareHost() = default;
    /// The main window the menu belongs to; null before launch.
    virtual QWidget* shareWindow() const = 0;
    /// Originals may be handed out now (no sheet, nothing being chosen, no folder recovery
    /// pending and no file work holding the files).
    virtual bool canTransferOriginals() const = 0;
    /// The photos a share works on: the browser's selected files while it is active, else
    /// the viewer's photo.
    virtual std::vector<std::string> sharingPaths() const = 0;
    /// The files of `paths` that may be handed out (readable regular files); empty as soon
    /// as one of them may not.
    virtual std::vector<std::string> originalFiles(const std::vector<std::string>& paths) const = 0;
    virtual void shareNotice(const std::string& text) = 0;
};

class KWShareController final : public QObject {
public:
    /// `host` outlives the controller.
    explicit KWShareController(KWShareHost& host);

    /// Originals may be handed out and there is something to share.
    bool canSharePhotos() const;
    /// The share menu under `from` (at the pointer without one), shown until it closes.
    void sharePhotos(QWidget* from);
    /// The share menu for `files` (checked originals), a child of `parent` (null: the main
    /// window); the caller deletes it.
    QMenu* shareMenu(const std::vector<std::string>& files, QWidget* parent = nullptr);
    /// The share menu is up.
    bool pickerVisible() const { return pickerVisible_; }

private:
    KWShareHost& host_;
    bool pickerVisible_ = false;
};
