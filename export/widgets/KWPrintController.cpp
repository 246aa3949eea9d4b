/*
 * Runs photo printing, contact sheets and chat previews for a host window. Questions and notices
 * stay on the main thread, while contact sheets and previews are rendered on a background queue
 * and posted back. A contact sheet passes from the alert, through an optional logo panel, to
 * renderContactSheet, and ends on the clipboard or in a PDF. A non-null photoPrinting_ blocks a
 * second print job, and contactSheetRenders_ counts the sheet and preview renders still pending.
 */
#include "export/widgets/KWPrintController.h"

#include "core/kw.h"
#include "export/KWContactSheet.h"
#include "export/KWPhotoPrinting.h"
#include "export/widgets/KWContactSheetAlert.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPasteboard.h"
#include "platform/kit/KWSheets.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QFileDialog>
#include <QImageReader>

namespace {

/// A file dialog attached to `window` as a sheet; `chosen` receives the file, or nothing
/// when the dialog was cancelled.
void begin_file_sheet(QWidget* window, QFileDialog* dialog, std::function<void(const QString&)> chosen) {
    // Qt's own dialog is a real widget that can be attached as a sheet; a native one is drawn by
    // the platform outside the widget.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    const bool begun = KWBeginSheet(window, dialog, [dialog, chosen = std::move(chosen)](int response) {
        // A cancelled dialog may still have a file highlighted, so the response is tested as well
        // as the list.
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        chosen(response == QDialog::Accepted && !files.isEmpty() ? files.front() : QString());
    });
    // The response handler, which otherwise disposes of the dialog, belongs to a sheet that began,
    // so the dialog is freed here. The caller gets no notice of this.
    if (!begun) {
        delete dialog;
    }
}

}  // namespace

KWPrintController::KWPrintController(KWPrintHost& host) : host_(host) {}

KWPrintController::~KWPrintController() = default;

// ---- Printing --------------------------------------------------------------------------

std::vector<std::string> KWPrintController::printedPaths() const {
    // While browsing, the selection alone counts, even when empty; the viewer's photo is used only
    // outside the browser.
    if (host_.browsing()) return host_.browserSelectedFiles();
    std::string current = host_.viewerPhoto();
    if (current.empty()) return {};
    return {std::move(current)};
}

bool KWPrintController::canPrintPhotos() const {
    return !photoPrinting_ && host_.printWindow() != nullptr && !printedPaths().empty();
}

void KWPrintController::printPhotos() { printPaths(printedPaths()); }

void KWPrintController::cancelPrintPreparation() {
    if (photoPrinting_) photoPrinting_->cancelPreparation();
}

void KWPrintController::printPaths(const std::vector<std::string>& paths) {
    if (!canPrintPhotos() || paths.empty()) return;
    // One missing file refuses the whole job, so a print run does not silently leave out photos.
    if (KWFileURLs(KWOriginalFilePaths(paths)).size() != qsizetype(paths.size())) {
        host_.showPrintNotice("A selected photo is unavailable. Refresh the folder and try again.");
        return;
    }
    // From the viewer the job starts with the source the viewer shows.
    const bool fullRAW = !host_.browsing() && host_.viewerPhotoKind().rfind("Full RAW", 0) == 0;

    // Stored before the host is told and before the panel appears, so canPrintPhotos already
    // refuses a second job during those calls.
    photoPrinting_ = std::make_shared<KWPhotoPrinting>(paths, fullRAW);
    host_.printJobBegan();

    photoPrinting_->setFinished([this](const std::string& failure) {
        // The job is inside its own call: it goes once that has returned.
        kw::post_to_main([job = std::move(photoPrinting_)] {});
        // The move above has emptied photoPrinting_, so a host that refreshes its commands here
        // finds printing possible again.
        host_.printJobEnded();
        if (QWidget* window = host_.printWindow(); !failure.empty() && window)
            KWBeginAlert(window, "Could not print photographs", failure, {"OK"}, {});
    });
    photoPrinting_->presentForWindow(host_.printWindow());
}

// ---- Contact sheet and chat preview ----------------------------------------------------

KWContactSheetAlert* KWPrintController::contactSheetAlert() const { return contactSheetAlert_.data(); }

void KWPrintController::makeContactSheet(const std::vector<std::string>& paths) {
    if (paths.empty() || paths.size() > KWContactSheetMaximumPhotos) {
        host_.showPrintNotice(QString::fromUtf8("Select 1\u201360 photos per sheet."));
        return;
    }
    QWidget* window = host_.printWindow();
    // A window that already carries a sheet is left alone, without a notice.
    if (!window || KWAttachedSheet(window) != nullptr) return;
    auto* alert = new KWContactSheetAlert(window);
    const QPointer<KWPrintController> self(this);
    const bool begun = KWBeginSheet(window, alert, [self, alert, paths](int response) {
        // The choices are copied out before the alert is given up for deletion, as the later steps
        // run without it.
        const int columns = alert->columns();
        const bool addLogo = alert->addLogo();
        const std::string studio = alert->studioName().toStdString();
        alert->deleteLater();
        // Any response other than copy or save counts as cancelling, so an unexpected closing code
        // starts no render.
        if (!self || response == KWContactSheetAlert::cancelResponse ||
            (response != KWContactSheetAlert::copyResponse && response != KWContactSheetAlert::saveResponse))
            return;
        const bool save = response == KWContactSheetAlert::saveResponse;
        KWContactSheetRequest request;
        request.paths = paths;
        request.columns = columns;
        request.studioName = studio;
        if (!addLogo) {
            self->renderContactSheet(std::move(request), save);
            return;
        }
        // The logo panel takes the window once the alert has gone.
        kw::post_to_main([self, request, save]() mutable {
            // Both the controller and the window are checked again, since either may have gone
            // before this posted step runs.
            QWidget* window = self ? self->host_.printWindow() : nullptr;
            if (!window) return;
            auto* panel = new QFileDialog(window, "Choose a Logo");
            panel->setAcceptMode(QFileDialog::AcceptOpen);
            panel->setFileMode(QFileDialog::ExistingFile);
            panel->setNameFilter("Images (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)");
            begin_file_sheet(window, panel, [self, request, save](const QString& file) mutable {
                // Cancelling the logo panel drops the whole request; no sheet is made without the
                // logo.
                if (!self || file.isEmpty()) return;
                QImageReader reader(file);
                // Applies the orientation stored in the image file, so a logo saved rotated
                // appears upright.
                reader.setAutoTransform(true);
                const QImage logo = reader.read();
                if (logo.isNull() || logo.width() == 0 || logo.height() == 0) {
                    self->host_.showPrintNotice("Cannot read logo.");
                    return;
                }
                request.logo = logo;
                self->renderContactSheet(std::move(request), save);
            });
        });
    });
    // Only an alert that began is remembered in contactSheetAlert_, so contactSheetAlert() does
    // not expose a refused one.
    if (!begun) {
        delete alert;
        return;
    }
    contactSheetAlert_ = alert;
}

void KWPrintController::renderContactSheet(KWContactSheetRequest request, bool save) {
    host_.showPrintNotice(QString::fromUtf8("Preparing contact sheet\u2026"));
    // Raised here and lowered first thing in the main-thread completion, before its early returns,
    // so failed renders are counted down too. Both changes happen on the main thread and need no
    // lock.
    ++contactSheetRenders_;
    const QPointer<KWPrintController> self(this);
    // The worker only carries self along and does not test it: a QPointer is cleared on the thread
    // that destroys the object, so the check waits for the main thread.
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, save, request = std::move(request)] {
        kw::Result<QImage> sheet = KWRenderContactSheet(request);
        QByteArray png;
        // The PNG is made for saving too, because an empty one is the failure signal for both a
        // failed render and a failed encoding.
        if (sheet) png = KWPNGData(*sheet);
        std::string failure = sheet ? std::string() : sheet.error().message;
        QImage image = sheet ? *sheet : QImage();
        kw::post_to_main([self, save, png, image, failure] {
            if (!self) return;
            --self->contactSheetRenders_;
            if (png.isEmpty()) {
                // One known message is shown as it is. Other errors, and an encoding failure that
                // has no message, get the general text.
                self->host_.showPrintNotice(
                    failure == "Cannot create sheet." ? QString::fromStdString(failure)
                                                      : QString("Cannot build sheet. Check that all previews are available."));
                return;
            }
            if (!save) {
                KWPasteboard& pasteboard = KWGeneralPasteboard();
                // Clearing comes before writing, so the previous clipboard contents are gone even
                // if the write fails.
                pasteboard.clear();
                self->host_.showPrintNotice(pasteboard.writePNG(png.toStdString()) ? "Contact sheet copied"
                                                                                    : "Clipboard unavailable.");
                return;
            }
            QWidget* window = self->host_.printWindow();
            // If the window closed during rendering, the finished sheet is dropped without a
            // notice.
            if (!window) return;
            auto* panel = new QFileDialog(window, "Save Contact Sheet");
            panel->setAcceptMode(QFileDialog::AcceptSave);
            panel->setNameFilter("PDF (*.pdf)");
            // A name typed without an extension gets one: "Smith" is saved as "Smith.pdf".
            panel->setDefaultSuffix("pdf");
            panel->selectFile("Contact Sheet.pdf");
            // The image is captured by value because the render's completion has returned by the
            // time a file is chosen. QImage shares its pixels, so this is cheap.
            begin_file_sheet(window, panel, [self, image](const QString& file) {
                if (!self || file.isEmpty()) return;
                kw::Status written = KWWriteContactSheetPDF(image, file);
                // Only a failure is reported; a saved PDF gives no notice.
                if (!written)
                    self->host_.showPrintNotice(written.error().message.empty()
                                                    ? QString("Cannot save PDF.")
                                                    : QString::fromStdString(written.error().message));
            });
        });
    });
}

// Just the first path is used, however many are passed.
void KWPrintController::copyChatPreview(const std::vector<std::string>& paths) {
    if (paths.empty() || paths.front().empty()) return;
    const std::string path = paths.front();
    const QPointer<KWPrintController> self(this);
    // Shares the counter with contact sheets, so it tells how many renders are pending, not of
    // which kind.
    ++contactSheetRenders_;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, path] {
        kw::Result<QByteArray> png = KWRenderChatPreview(path);
        const QByteArray data = png ? *png : QByteArray();
        const std::string failure = png ? std::string() : png.error().message;
        kw::post_to_main([self, path, data, failure] {
            if (!self) return;
            --self->contactSheetRenders_;
            // Covers both an error and an empty result. Unlike for contact sheets, the renderer's
            // own message is shown when there is one.
            if (data.isEmpty()) {
                self->host_.showPrintNotice(failure.empty() ? QString("Cannot prepare preview.")
                                                            : QString::fromStdString(failure));
                return;
            }
            KWPasteboard& pasteboard = KWGeneralPasteboard();
            pasteboard.clear();
            // The path decides between the RAW and plain wording; the preview data itself is not
            // examined.
            if (!pasteboard.writePNG(data.toStdString()))
                self->host_.showPrintNotice("Clipboard unavailable.");
            else
                self->host_.showPrintNotice(kw_is_raw(path.c_str()) ? "RAW preview copied" : "Preview copied");
        });
    });
}
