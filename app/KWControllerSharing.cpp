// Handing original files out: the one guard every hand-out passes (sharing, dragging from
// the photo view and the grid), and the Share command, which offers email through
// xdg-email and the applications that open the photos.

#include "app/KWController.h"

#include "browser/KWThumbnailBrowser.h"
#include "fileops/KWFileGuards.h"
#include "platform/kit/KWDesktopApplications.h"
#include "platform/kit/KWPalette.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"
#include "viewer/widgets/KWOriginalDrag.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace {

constexpr char kUnavailable[] = "A selected photo is unavailable. Refresh the folder and try again.";

}  // namespace

bool KWController::canTransferOriginals() const {
    if (!window_ || KWAttachedSheet(window_.get()) != nullptr || choosing_) return false;
    if (KWFolderRecoveryPending()) return false;
    return !KWFolderFilesBusy(fileWork());
}

std::vector<std::string> KWController::sharingPaths() const {
    if (browserActive() && attachedBrowser_) return attachedBrowser_->selectedFilePaths();
    const QString shown = current();
    if (shown.isEmpty()) return {};
    return {QFile::encodeName(shown).toStdString()};
}

bool KWController::canSharePhotos() const { return canTransferOriginals() && !sharingPaths().empty(); }

void KWController::connectSharing() {
    const QPointer<KWController> self(this);
    auto visible = std::make_shared<bool>(false);
    sharePickerVisible_ = visible;
    services_.canSharePhotos = [self] { return self && self->canSharePhotos(); };
    services_.sharePickerVisible = [visible] { return *visible; };
    services_.menuActions[KWMenuAction::sharePhotos] = [self](int) {
        if (self) self->sharePhotos(nullptr);
    };
}

QMenu* KWController::shareMenu(const std::vector<std::string>& files, QWidget* parent) {
    auto* menu = new QMenu(parent ? parent : window_.get());
    KWMenuFollowsParentAppearance(menu);
    const QPointer<KWController> self(this);
    const auto failed = [self](const std::string& message) {
        if (self) self->showNotice(QString::fromStdString("Could not share: " + message));
    };
    const QString email = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    QAction* mail = menu->addAction(QStringLiteral("Email\u2026"));
    mail->setEnabled(!email.isEmpty());
    QObject::connect(mail, &QAction::triggered, menu, [email, files, failed] {
        QStringList arguments;
        for (const std::string& file : files)
            arguments << QStringLiteral("--attach") << QFile::decodeName(QByteArray::fromStdString(file));
        if (!QProcess::startDetached(email, arguments)) failed("the email program could not be started.");
    });
    menu->addSeparator();
    const std::vector<KWDesktopApplication> applications = KWApplicationsForFiles(files);
    if (applications.empty()) {
        menu->addAction(QStringLiteral("No other applications"))->setEnabled(false);
    }
    for (const KWDesktopApplication& application : applications) {
        QAction* item = menu->addAction(KWMenuTitle(QString::fromStdString(application.name)));
        item->setToolTip(QString::fromStdString(application.path));
        QObject::connect(item, &QAction::triggered, menu, [application, files, failed] {
            const kw::Status launched = KWLaunchDesktopApplication(application, files);
            if (!launched) failed(launched.error().message);
        });
    }
    return menu;
}

void KWController::sharePhotos(QWidget* from) {
    if (!canSharePhotos()) return;
    const std::vector<std::string> paths = sharingPaths();
    const std::vector<std::string> files = KWOriginalFilePaths(paths);
    if (files.empty()) {
        showNotice(kUnavailable);
        return;
    }
    std::unique_ptr<QMenu> menu(shareMenu(files, from));
    const QPoint at = from ? from->mapToGlobal(QPoint(0, from->height())) : QCursor::pos();
    if (sharePickerVisible_) *sharePickerVisible_ = true;
    menu->exec(at);
    if (sharePickerVisible_) *sharePickerVisible_ = false;
}
