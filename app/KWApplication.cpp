#include "app/KWApplication.h"

#include "app/KWController.h"
#include "app/KWGalleryCommands.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "rename/panel/KWRenameController.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/paths.h"
#include "platform/imaging/ImageSource.h"
#include "platform/kit/KWApplicationLook.h"
#include "platform/kit/KWQtMainQueue.h"
#include "platform/kit/KWSingleInstance.h"
#include "platform/kit/KWWebEngineGL.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <memory>

void KWRunApplication(const std::vector<std::string>& arguments) {
    std::vector<std::string> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty() && arguments[i][0] != '-') files.push_back(arguments[i]);
    }
    const std::unique_ptr<KWSingleInstance> instance =
        KWSingleInstance::claim(kw::paths::runtime_dir().value_or(std::string()), files);
    if (instance->role() == KWSingleInstance::Role::forwarded) return;

    kw::imaging::initializeImaging();

    // Qt keeps argc and argv for the life of the application and may take its own
    // options out of them; the controller reads the list as the system passed it.
    static std::vector<std::string> storage = arguments.empty() ? std::vector<std::string>{"velmor-select"}
                                                                : arguments;
    static std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    static int argc = int(storage.size());

    // The web engine's OpenGL context waits until the gallery account shows a web page.
    KWDeferWebEngineGL();
    QApplication application(argc, argv.data());
    QApplication::setApplicationName("Velmor Select");
    QApplication::setApplicationVersion(KWApplicationVersion);
    QApplication::setDesktopFileName("velmor-select");
    QApplication::setWindowIcon(QIcon(":/velmor-select.svg"));
    // Every window, the standard dialogs included, in the main window's dark look.
    KWUseApplicationLook();
    // Quitting goes through the controller's checks only.
    QApplication::setQuitOnLastWindowClosed(false);
    application.setProperty("KWBuildVersion", QString(KWApplicationBuild));

    KWInstalledMainQueue mainQueue;
    KWController::Options options;
    options.arguments = arguments;
    KWController controller(std::move(options));
    controller.connectThumbnailBrowser();
    controller.connectFileOperations();
    controller.connectCopying();
    controller.renaming().connect();
    controller.connectPrinting();
    controller.connectViewerTools();
    controller.connectLightroom();
    controller.connectDefaultApplication();
    controller.connectTransfers();
    controller.connectSharing();
    KWConnectGalleryCommands(controller.services());
    controller.connectGallery();

    KWInstanceServer server;
    if (instance->role() == KWSingleInstance::Role::primary) {
        if (!server.listen(instance->socketPath())) {
            std::fputs("velmor-select: later launches cannot reach this window "
                       "(the instance socket could not be opened)\n", stderr);
        }
        QObject::connect(&server, &KWInstanceServer::openRequested, &controller,
                         [&controller](const QStringList& paths) {
                             if (paths.isEmpty()) {
                                 controller.applicationShouldHandleReopen(true);
                                 return;
                             }
                             QList<QUrl> urls;
                             for (const QString& path : paths) urls.push_back(QUrl::fromLocalFile(path));
                             controller.openURLs(urls);
                         });
        // The end of a social sign-in in the browser comes back through the URL scheme's entry.
        QObject::connect(&server, &KWInstanceServer::urlRequested, &controller,
                         [](const QString& url) {
                             // A sign-in waiting for its end has made the panel; without one there is nothing to end.
                             if (KWGalleryWebPanel::made()) KWGalleryWebPanel::shared().handleSocialCompletion(url);
                         });
    }
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &controller,
                     [&controller](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             controller.applicationDidBecomeActive();
                         } else if (state == Qt::ApplicationInactive) {
                             controller.applicationDidResignActive();
                         }
                     });

    controller.applicationWillFinishLaunching();
    // The second half runs once the event loop turns, after files handed over at start.
    kw::post_to_main([&controller] { controller.applicationDidFinishLaunching(); });
    QApplication::exec();
}
