/*
 * Offers a set of original photo files to the mail program or to another desktop application
 * through one popup menu. sharePhotos() asks the host which files may go out, has shareMenu()
 * build the menu, and then blocks in the menu's own event loop until it closes. The menu entries
 * carry their own copies of the file list, so a chosen entry needs the controller just to report a
 * failure.
 */
#include "defaultapps/KWShareController.h"

#include "platform/kit/KWDesktopApplications.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr char kUnavailable[] = "A selected photo is unavailable. Refresh the folder and try again.";

}  // namespace

KWShareController::KWShareController(KWShareHost& host) : host_(host) {}

bool KWShareController::canSharePhotos() const { return host_.canTransferOriginals() && !host_.sharingPaths().empty(); }

QMenu* KWShareController::shareMenu(const std::vector<std::string>& files, QWidget* parent) {
    auto* menu = new QMenu(parent ? parent : host_.shareWindow());
    KWMenuFollowsParentAppearance(menu);
    // A guarded pointer, because the menu entries hold this callback and the controller may be
    // gone when one fires; the notice is then dropped.
    const QPointer<KWShareController> self(this);
    const auto failed = [self](const std::string& message) {
        if (self) self->host_.shareNotice("Could not share: " + message);
    };
    const QString email = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    QAction* mail = menu->addAction(QStringLiteral("Email\u2026"));
    mail->setEnabled(!email.isEmpty());
    // Each photo adds two arguments, so photos a and b give --attach a --attach b. A detached
    // start tells whether the program started, not whether a mail was sent.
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

void KWShareController::sharePhotos(QWidget* from) {
    if (!canSharePhotos()) return;
    const std::vector<std::string> files = host_.originalFiles(host_.sharingPaths());
    if (files.empty()) {
        host_.shareNotice(kUnavailable);
        return;
    }
    std::unique_ptr<QMenu> menu(shareMenu(files, from));
    const QPoint at = from ? from->mapToGlobal(QPoint(0, from->height())) : QCursor::pos();
    // The application may end while the menu runs its own event loop.
    const QPointer<KWShareController> self(this);
    // Set before exec(), which returns once the menu has closed, so pickerVisible() answers true
    // to code that runs inside the menu's event loop.
    pickerVisible_ = true;
    menu->exec(at);
    if (self) pickerVisible_ = false;
}
