#pragma once

// The printing, contact-sheet and chat-preview commands of the application: which photos
// a print command prints, one print job at a time on the main window and the alert of a
// failed job; the contact-sheet alert, its logo, rendering on a user-initiated worker and
// the sheet on the clipboard or in a PDF file; the chat preview on the clipboard. The
// application reaches it through KWPrintHost.

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

class KWContactSheetAlert;
class KWPhotoPrinting;
class QWidget;
struct KWContactSheetRequest;

/// What the print and contact-sheet commands need of the application. Main thread only.
class KWPrintHost {
public:
    virtual ~KWPrintHost() = default;

    /// The main window the sheets attach to; null before launch and once it closed.
    virtual QWidget* printWindow() const = 0;
    /// Shows a one-line notice in the photo view and the browser's hint line.
    virtual void showPrintNotice(const QString& text) = 0;
    /// The thumbnail browser is what the window shows now.
    virtual bool browsing() const = 0;
    /// The selected files of the browser attached to the window; empty without one.
    virtual std::vector<std::string> browserSelectedFiles() const = 0;
    /// The viewer's displayed (else requested) photo as a path; empty without one.
    virtual std::string viewerPhoto() const = 0;
    /// The kind of the photo the viewer draws ("Full RAW · LibRaw", ...); empty without one.
    virtual std::string viewerPhotoKind() const = 0;
    /// A print job begins: the window counts as choosing, the viewer leaves its inspector
    /// and zoom, the pointer shows, the menu and the viewer's file controls are validated.
    virtual void printJobBegan() = 0;
    /// The print job ended: choosing ends, the menu and the file controls are validated.
    virtual void printJobEnded() = 0;
};

/// Made once by the application with its host, which must outlive it. Main thread only.
class KWPrintController final : public QObject {
    Q_OBJECT
public:
    explicit KWPrintController(KWPrintHost& host);
    ~KWPrintController() override;

    // ---- Printing ----------------------------------------------------------------------

    /// No job is held and there is something to print.
    bool canPrintPhotos() const;
    /// printPaths() with the browser's selected files, or the viewer's current photo.
    void printPhotos();
    /// Starts a print job for `paths` (one photo per page) on the main window, after
    /// checking that each is still a readable file; a failure ends in an alert.
    void printPaths(const std::vector<std::string>& paths);
    /// The running print job, or null.
    KWPhotoPrinting* photoPrinting() const { return photoPrinting_.get(); }
    /// Stops the preparation of the running job (the quit checks).
    void cancelPrintPreparation();

    // ---- Contact sheet and chat preview ------------------------------------------------

    /// The contact-sheet command for `paths` (1 to 60, in order): the alert, an optional
    /// logo, rendering off the main thread, then the sheet as PNG on the clipboard or saved
    /// as "Contact Sheet.pdf".
    void makeContactSheet(const std::vector<std::string>& paths);
    /// Copies the first of `paths` at 1600 px to the clipboard as PNG.
    void copyChatPreview(const std::vector<std::string>& paths);
    /// The contact-sheet alert while it is up, else null.
    KWContactSheetAlert* contactSheetAlert() const;
    /// A contact sheet or chat preview is rendering.
    bool contactSheetRendering() const { return contactSheetRenders_ > 0; }

private:
    /// The photos a print command means: the browser's selected files while it is shown,
    /// otherwise the viewer's current photo.
    std::vector<std::string> printedPaths() const;
    /// Renders the contact sheet of `request` off the main thread, then copies or saves it.
    void renderContactSheet(KWContactSheetRequest request, bool save);

    KWPrintHost& host_;
    std::shared_ptr<KWPhotoPrinting> photoPrinting_;
    QPointer<KWContactSheetAlert> contactSheetAlert_;
    int contactSheetRenders_ = 0;
};
