/*
 * Uploads chosen photographs for a framed print order behind a small progress sheet and then opens
 * the order page for the resulting draft. Control runs from startWithPaths through begin, which
 * signs in first, to showProgressAndUpload, where the delivery feeds report and the end of the
 * upload reaches finished. A process-wide pointer owns the running object, while the callbacks
 * hold weak references and do nothing once it is gone. Because a second start is refused while
 * that pointer is set, it has to be cleared before a failure alert can offer a retry.
 */
#include "gallery/wizard/widgets/KWGalleryOrderSheet.h"

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/delivery/KWGalleryOrder.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWAlertSheet.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "viewer/KWFileDetails.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

namespace {

// The one order upload of the process, from its start until the upload ends or sign-in fails.
std::shared_ptr<KWOrderUploadSheet>& activeSheet() {
    static std::shared_ptr<KWOrderUploadSheet> sheet;
    return sheet;
}

// Empty until setPortalOpener fills it; while it is empty, openPortal uses the shared web panel.
KWOrderUploadSheet::PortalOpener& portalOpener() {
    static KWOrderUploadSheet::PortalOpener opener;
    return opener;
}

void openPortal(const std::string& destination, const std::map<std::string, std::string>& parameters,
                const std::string& title, QWidget* parent) {
    if (portalOpener()) {
        portalOpener()(destination, parameters, title, parent);
        return;
    }
    KWGalleryWebPanel::shared().openPortal(QString::fromStdString(destination), parameters,
                                           QString::fromStdString(title), parent);
}

/// An alert as a sheet on `parent`, or modal without one; `completion` gets the index of the
/// button chosen (-1 for none).
void showAlert(QWidget* parent, bool warning, const QString& message, const QString& text, const QStringList& buttons,
               std::function<void(int)> completion) {
    // A hidden parent cannot show a sheet, so it gets the message box. The same box is the
    // fallback when KWBeginAlertSheet returns false, so the message appears either way.
    if (parent && parent->isVisible()) {
        const KWAlertSheet alert = KWMakeAlertSheet(parent, message, text, nullptr, buttons);
        if (KWBeginAlertSheet(parent, alert, [completion](int response) {
                // Turns the modal response into a button index: firstButton gives 0, firstButton +
                // 1 gives 1, and lower responses give -1.
                completion(response >= KWModalResponse::firstButton ? response - KWModalResponse::firstButton : -1);
            }))
            return;
    }
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, message, message);
    box.setInformativeText(text);
    std::vector<QPushButton*> added;
    // The first title becomes the accepting button and the others rejecting ones. The box may
    // arrange buttons by role, so the index comes from the order in the list, not from the
    // position on screen.
    for (const QString& title : buttons)
        added.push_back(box.addButton(title, added.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // This blocks until the box closes, so on this path the completion runs before showAlert
    // returns.
    box.exec();
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    completion(chosen == added.end() ? -1 : int(chosen - added.begin()));
}

}  // namespace

// Only stores its arguments. The work waits for begin, since weak_from_this yields nothing usable
// until a shared_ptr owns the object.
KWOrderUploadSheet::KWOrderUploadSheet(std::vector<std::string> paths, QObject* controller, QWidget* parent)
    : paths_(std::move(paths)), controller_(controller), parent_(parent) {}

// The pointer is still set only if closeSheet has not run, as that clears it.
KWOrderUploadSheet::~KWOrderUploadSheet() {
    if (sheet_) sheet_->deleteLater();
}

// A call during a running upload is dropped without notice, and its paths are not queued.
void KWOrderUploadSheet::startWithPaths(const std::vector<std::string>& paths, QObject* controller, QWidget* parent) {
    if (activeSheet()) return;
    auto sheet = std::make_shared<KWOrderUploadSheet>(paths, controller, parent);
    // Must come before begin: the local pointer ends with this function and the callbacks hold
    // only weak references, so this is what keeps the upload alive.
    activeSheet() = sheet;
    sheet->begin();
}

KWSheetPanel* KWOrderUploadSheet::sheet() const { return sheet_; }
QLabel* KWOrderUploadSheet::titleLabel() const { return titleLabel_; }
QLabel* KWOrderUploadSheet::statusLabel() const { return statusLabel_; }
QLabel* KWOrderUploadSheet::bytesLabel() const { return bytesLabel_; }
QProgressBar* KWOrderUploadSheet::progress() const { return progress_; }

std::shared_ptr<KWOrderUploadSheet> KWOrderUploadSheet::active() { return activeSheet(); }

// Passing an empty function brings back the web panel.
void KWOrderUploadSheet::setPortalOpener(PortalOpener opener) { portalOpener() = std::move(opener); }

// Signs in before any sheet is shown, so a failed or cancelled sign-in leaves no progress sheet to
// close.
void KWOrderUploadSheet::begin() {
    const std::weak_ptr<KWOrderUploadSheet> weak = weak_from_this();
    KWGalleryAccount::shared().connectFromWindow(parent_.data(), [weak](std::optional<KWError> error) {
        const std::shared_ptr<KWOrderUploadSheet> self = weak.lock();
        if (!self) return;
        if (!error) {
            self->showProgressAndUpload();
            return;
        }
        if (activeSheet() == self) activeSheet().reset();
        // Cancelling the sign-in is silent. No paths are passed on, so this alert has no Retry
        // button.
        if (error->code != KWGalleryCode::cancelled) showFailure(*error, self->parent_);
    });
}

// The sheet is built first so that even the earliest progress report finds its labels and bar. The
// delivery is kept in a member because cancelUpload needs it later.
void KWOrderUploadSheet::showProgressAndUpload() {
    showSheet();
    const std::weak_ptr<KWOrderUploadSheet> weak = weak_from_this();
    delivery_ = KWGalleryDelivery::make();
    delivery_->setProgress([weak](std::uint64_t completed, std::uint64_t total, const std::string& message) {
        if (auto self = weak.lock()) self->report(completed, total, message);
    });
    KWGalleryOrderUpload::start(delivery_, paths_,
                                [weak](std::optional<std::string> draftID, std::optional<KWError> error) {
                                    if (auto self = weak.lock()) self->finished(draftID, error);
                                });
}

void KWOrderUploadSheet::showSheet() {
    auto* sheet = new KWSheetPanel(parent_);
    sheet->setObjectName(QStringLiteral("KWOrderUploadSheet"));
    sheet->setWindowTitle(QStringLiteral("Uploading Photos for Framed Print"));
    sheet->setFixedSize(468, 168);
    // Points are measured from the bottom edge of the window.
    const auto place = [](QWidget* view, int x, int y, int width, int height) {
        // Flips a bottom-based y into the top-based one of Qt: the title at y 126 with height 22
        // lands at 168 - 126 - 22 = 20.
        view->setGeometry(x, 168 - y - height, width, height);
    };
    auto* title = new QLabel(QStringLiteral("Uploading Photos for Framed Print"), sheet);
    title->setFont(KWSystemFont(15, QFont::DemiBold));
    place(title, 22, 126, 424, 22);
    auto* status = new QLabel(QString::fromUtf8("Preparing selected photographs\u2026"), sheet);
    status->setObjectName(QStringLiteral("KWOrderUploadStatus"));
    status->setWordWrap(true);
    status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    status->setFont(KWSystemFont(12, QFont::Normal));
    status->setForegroundRole(QPalette::PlaceholderText);
    place(status, 22, 84, 424, 34);
    auto* bar = new QProgressBar(sheet);
    bar->setTextVisible(false);
    bar->setRange(0, 0);  // indeterminate and animating until a total is known
    place(bar, 22, 58, 424, 14);
    auto* bytes = new QLabel(sheet);
    bytes->setObjectName(QStringLiteral("KWOrderUploadBytes"));
    QFont digits = KWSystemFont(11, QFont::Normal);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    bytes->setFont(digits);
    bytes->setForegroundRole(QPalette::PlaceholderText);
    place(bytes, 22, 22, 288, 18);
    const std::weak_ptr<KWOrderUploadSheet> weak = weak_from_this();
    KWButton* cancel = KWButton::buttonWithTitle(QStringLiteral("Cancel"), sheet, [weak] {
        if (auto self = weak.lock()) self->cancelUpload();
    });
    cancel->setObjectName(QStringLiteral("KWOrderUploadCancel"));
    place(cancel, 362, 18, 84, 26);
    // The sheet's own cancel route does the same as the Cancel button.
    sheet->setCancelAction([weak] {
        if (auto self = weak.lock()) self->cancelUpload();
    });
    sheet_ = sheet;
    titleLabel_ = title;
    statusLabel_ = status;
    bytesLabel_ = bytes;
    progress_ = bar;

    if (!parent_ || !KWBeginSheet(parent_, sheet, [](int) {})) {
        // Without a window to attach to, the sheet is a window of its own in the middle.
        sheet->setParent(nullptr, Qt::Dialog);
        // The offset is half of the fixed size, 468 / 2 = 234 and 168 / 2 = 84.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            sheet->move(screen->availableGeometry().center() - QPoint(234, 84));
        sheet->show();
        sheet->raise();
        sheet->activateWindow();
    }
}

// A message is shown even while the total is still 0; the bar and byte counts wait for a real
// total, which also avoids dividing by zero.
void KWOrderUploadSheet::report(std::uint64_t completed, std::uint64_t total, const std::string& message) {
    if (!message.empty() && statusLabel_) statusLabel_->setText(QString::fromStdString(message));
    if (total == 0 || !progress_) return;
    // Leaves the indeterminate state once, at the first known total.
    if (!determinate_) {
        determinate_ = true;
        progress_->setRange(0, 1000);
    }
    // Capped at 1 so the bar stays in its range of 0 to 1000. Adding 0.5 rounds to the nearest
    // step: 2 of 3 bytes gives 666.67 and shows as 667.
    const double fraction = std::min(double(completed) / double(total), 1.0);
    progress_->setValue(int(fraction * 1000.0 + 0.5));
    if (bytesLabel_)
        bytesLabel_->setText(QString::fromStdString(KWFormatFileBytes(completed) + " / " + KWFormatFileBytes(total)));
}

// Only asks the work to stop. The sheet stays up until the upload reports its end to finished,
// which closes it.
void KWOrderUploadSheet::cancelUpload() {
    if (delivery_) delivery_->pause();
    KWGalleryAccount::shared().cancelRequests();
}

// Clears the member before ending the sheet, so a nested or repeated call returns at once.
void KWOrderUploadSheet::closeSheet() {
    if (!sheet_) return;
    KWSheetPanel* sheet = sheet_;
    sheet_ = nullptr;
    // Ends the sheet only if it is the one attached to the parent; a free-standing window is just
    // hidden and deleted.
    if (parent_ && KWAttachedSheet(parent_) == sheet) KWEndSheet(sheet, KWModalResponse::cancel);
    sheet->hide();
    sheet->deleteLater();
}

// The order matters: the progress sheet goes first, since an alert may need the same parent, and
// the active pointer is cleared before showFailure, because Retry calls startWithPaths, which
// refuses while it is set.
void KWOrderUploadSheet::finished(const std::optional<std::string>& draftID, const std::optional<KWError>& error) {
    // Keeps this object alive to the end of its own completion.
    const std::shared_ptr<KWOrderUploadSheet> self = shared_from_this();
    closeSheet();
    if (activeSheet() == self) activeSheet().reset();
    // A non-empty draft id counts as success and is checked before the error; an empty one is
    // treated like none.
    if (draftID && !draftID->empty()) {
        openPortal("create_order", {{"order_id", *draftID}}, "Order Framed Print", parent_);
        return;
    }
    // A paused or cancelled upload ends silently.
    if (error && error->code != KWGalleryCode::cancelled) showFailure(*error, parent_, paths_, controller_);
}

void KWOrderUploadSheet::showFailure(const KWError& error, QWidget* parent, const std::vector<std::string>& retryPaths,
                                     QObject* controller) {
    const std::string service = error.serviceCode.value_or(std::string());
    const QPointer<QWidget> window(parent);
    // These two service codes are about partner status, which a new upload would not change, so
    // the alert leads to the partner page instead of offering Retry.
    if (service == "PARTNER_ORDER_PERMISSION_REQUIRED" || service == "PARTNERSHIP_REQUIRED") {
        showAlert(parent, false, QStringLiteral("Partner Approval Required"),
                  QStringLiteral("Ordering framed prints for exhibitions or direct sales at partner prices is available "
                                 "once your Velmor Gallery partner account is approved. Check your application status "
                                 "or apply in Velmor Gallery."),
                  {QString::fromUtf8("Open Partner Status\u2026"), QStringLiteral("Cancel")}, [window](int button) {
                      if (button == 0) openPortal("partner", {}, "Apply as Partner", window);
                  });
        return;
    }
    const QString text = error.message.empty()
                             ? QStringLiteral("Check your internet connection and Velmor Gallery account, then try again.")
                             : QString::fromStdString(error.message);
    // The alert can outlast both the controller and the window, so its callback keeps guarded
    // pointers that turn null when either is destroyed.
    const QPointer<QObject> asked(controller);
    const bool retry = !retryPaths.empty() && controller != nullptr;
    showAlert(parent, true, QStringLiteral("Could not upload photos for your framed print order."), text,
              retry ? QStringList{QStringLiteral("Retry"), QStringLiteral("Cancel")} : QStringList{QStringLiteral("OK")},
              [retry, retryPaths, asked, window](int button) {
                  // Button 0 is Retry in one layout and OK in the other, so the index alone is not
                  // enough. A retry starts over with all the paths, and is skipped if the
                  // controller has gone.
                  if (retry && button == 0 && asked) startWithPaths(retryPaths, asked, window);
              });
}
