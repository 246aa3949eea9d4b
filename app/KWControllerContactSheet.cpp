// The controller's side of the contact sheet and the chat preview: the alert and the file
// dialogs on the main window, rendering on a user-initiated worker, and the results on the
// clipboard or in a PDF file, reported through notices.

#include "app/KWController.h"

#include "app/KWContactSheetAlert.h"
#include "core/kw.h"
#include "export/KWContactSheet.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPasteboard.h"
#include "platform/kit/KWSheets.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>

namespace {

/// A file dialog attached to `window` as a sheet; `chosen` receives the file, or nothing
/// when the dialog was cancelled.
void begin_file_sheet(QWidget* window, QFileDialog* dialog, std::function<void(const QString&)> chosen) {
    // With the native dialog switched off, the QFileDialog is itself the visible widget, and that
    // widget is what gets attached to the window as a sheet.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    const bool begun = KWBeginSheet(window, dialog, [dialog, chosen = std::move(chosen)](int response) {
        // The selection is read before the dialog is given to deleteLater, so `chosen` works from
        // a plain string. An accepted dialog with no file is treated like a cancelled one: both
        // pass on an empty string.
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        chosen(response == QDialog::Accepted && !files.isEmpty() ? files.front() : QString());
    });
    // A dialog whose sheet did not begin is deleted here, since the completion above is what would
    // otherwise release it.
    if (!begun) {
        delete dialog;
    }
}

}  // namespace

KWContactSheetAlert* KWController::contactSheetAlert() const { return contactSheetAlert_.data(); }

// The work runs in stages, each started from the callback of the one before: the alert, an
// optional logo dialog, rendering on a worker, then the clipboard or a save dialog. The controller
// may be destroyed between stages, so the callbacks hold a QPointer and test it before they touch
// the controller on the main thread.
void KWController::makeContactSheet(const std::vector<std::string>& paths) {
    // An empty list and one above the maximum get the same notice. The 60 in the text is written
    // out apart from the constant, so a change of the limit has to touch both.
    if (paths.empty() || paths.size() > KWContactSheetMaximumPhotos) {
        showNotice(QString::fromUtf8("Select 1\u201360 photos per sheet."));
        return;
    }
    if (!window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    auto* alert = new KWContactSheetAlert(window_.get());
    const QPointer<KWController> self(this);
    const bool begun = KWBeginSheet(window_.get(), alert, [self, alert, paths](int response) {
        // The choices are copied out while the alert still exists, because the later stages run
        // after deleteLater has disposed of it.
        const int columns = alert->columns();
        const bool addLogo = alert->addLogo();
        const std::string studio = alert->studioName().toStdString();
        alert->deleteLater();
        if (!self || response == KWContactSheetAlert::cancelResponse ||
            (response != KWContactSheetAlert::copyResponse && response != KWContactSheetAlert::saveResponse))
            return;
        const bool save = response == KWContactSheetAlert::saveResponse;
        KWContactSheetRequest request;
        request.paths = paths;
        request.columns = columns;
        request.studioName = studio;

        // Both routes, with and without a logo, end in this closure. It captures by value because
        // the logo route calls it after this callback has returned.
        auto render = [self, save](KWContactSheetRequest request) {
            if (!self) return;
            self->showNotice(QString::fromUtf8("Preparing contact sheet\u2026"));
            // The counter goes up on the main thread before the work is queued and comes down
            // there ahead of the early returns, so a failed render lowers it too.
            ++self->contactSheetRenders_;
            kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, save, request] {
                // Rendering and PNG encoding both stay on the worker. An empty `png` stands for a
                // failure of either step; `failure` has the renderer's message in the first case
                // and is empty in the second.
                kw::Result<QImage> sheet = KWRenderContactSheet(request);
                QByteArray png;
                if (sheet) png = KWPNGData(*sheet);
                std::string failure = sheet ? std::string() : sheet.error().message;
                QImage image = sheet ? *sheet : QImage();
                kw::post_to_main([self, save, png, image, failure] {
                    if (!self) return;
                    --self->contactSheetRenders_;
                    if (png.isEmpty()) {
                        // One exact message is shown as it came. Other errors, and an encoding
                        // failure with its empty message, become the general text.
                        self->showNotice(failure == "Cannot create sheet."
                                             ? QString::fromStdString(failure)
                                             : QString("Cannot build sheet. Check that all previews are available."));
                        return;
                    }
                    if (!save) {
                        KWPasteboard& pasteboard = KWGeneralPasteboard();
                        pasteboard.clear();
                        self->showNotice(pasteboard.writePNG(png.toStdString()) ? "Contact sheet copied"
                                                                                 : "Clipboard unavailable.");
                        return;
                    }
                    // The PDF is written from the image, so on this route the PNG bytes serve just
                    // as the success check above.
                    if (!self->window_) return;
                    auto* panel = new QFileDialog(self->window_.get(), "Save Contact Sheet");
                    panel->setAcceptMode(QFileDialog::AcceptSave);
                    panel->setNameFilter("PDF (*.pdf)");
                    panel->setDefaultSuffix("pdf");
                    panel->selectFile("Contact Sheet.pdf");
                    begin_file_sheet(self->window_.get(), panel, [self, image](const QString& file) {
                        // Cancelling here drops the rendered sheet without a notice. A successful
                        // save is silent as well.
                        if (!self || file.isEmpty()) return;
                        kw::Status written = KWWriteContactSheetPDF(image, file);
                        if (!written)
                            self->showNotice(written.error().message.empty()
                                                 ? QString("Cannot save PDF.")
                                                 : QString::fromStdString(written.error().message));
                    });
                });
            });
        };
        if (!addLogo) {
            render(std::move(request));
            return;
        }
        // The logo panel takes the window once the alert has gone.
        kw::post_to_main([self, request, render]() mutable {
            if (!self || !self->window_) return;
            auto* panel = new QFileDialog(self->window_.get(), "Choose a Logo");
            panel->setAcceptMode(QFileDialog::AcceptOpen);
            panel->setFileMode(QFileDialog::ExistingFile);
            panel->setNameFilter("Images (*.png *.jpg *.jpeg *.PNG *.JPG *.JPEG)");
            begin_file_sheet(self->window_.get(), panel, [self, request, render](const QString& file) mutable {
                // Cancelling the logo dialog abandons the whole sheet; it does not fall back to
                // one without a logo.
                if (!self || file.isEmpty()) return;
                QImageReader reader(file);
                // A JPEG can store its pixels turned and record the orientation in its metadata.
                // This applies that orientation, so the logo is upright when it goes into the
                // request.
                reader.setAutoTransform(true);
                const QImage logo = reader.read();
                if (logo.isNull() || logo.width() == 0 || logo.height() == 0) {
                    self->showNotice("Cannot read logo.");
                    return;
                }
                request.logo = logo;
                render(std::move(request));
            });
        });
    });
    if (!begun) {
        delete alert;
        return;
    }
    contactSheetAlert_ = alert;
}

// Works on the first path and ignores the others. It shares contactSheetRenders_ with
// makeContactSheet, so the counter covers both kinds of rendering, and it follows the same path
// from worker to main queue.
void KWController::copyChatPreview(const std::vector<std::string>& paths) {
    if (paths.empty() || paths.front().empty()) return;
    const std::string path = paths.front();
    const QPointer<KWController> self(this);
    ++contactSheetRenders_;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, path] {
        kw::Result<QByteArray> png = KWRenderChatPreview(path);
        const QByteArray data = png ? *png : QByteArray();
        const std::string failure = png ? std::string() : png.error().message;
        kw::post_to_main([self, path, data, failure] {
            if (!self) return;
            --self->contactSheetRenders_;
            if (data.isEmpty()) {
                self->showNotice(failure.empty() ? QString("Cannot prepare preview.") : QString::fromStdString(failure));
                return;
            }
            KWPasteboard& pasteboard = KWGeneralPasteboard();
            pasteboard.clear();
            if (!pasteboard.writePNG(data.toStdString()))
                self->showNotice("Clipboard unavailable.");
            else
                self->showNotice(kw_is_raw(path.c_str()) ? "RAW preview copied" : "Preview copied");
        });
    });
}
