// The controller's Lightroom Classic commands: sending photos or their tracked copies,
// resuming an import, the copy undo's question, and taking over a gallery hand-off.

#include "app/KWController.h"
#include "platform/foundation/counts.h"

#include "app/KWLightroomDesktop.h"
#include "app/KWLightroomMethodAlert.h"
#include "browser/KWThumbnailBrowser.h"
#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomImport.h"
#include "lightroom/KWLightroomRequest.h"
#include "lightroom/KWLightroomShare.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/files.h"
#include "platform/foundation/uuid.h"
#include "platform/foundation/unicode.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

std::string temporary_folder() {
    return KWResolvedLinks(QFile::encodeName(QDir::tempPath()).toStdString()) + "/";
}

/// The gallery storage is not part of the application yet: no gallery folder exists.
bool gallery_has_folder(const std::string&) { return false; }

}  // namespace

void KWController::connectLightroom() {
    lightroomConnected_ = true;
    services_.menuActions[KWMenuAction::resumeLightroomImport] = [this](int) { resumeLightroomImport(); };
    services_.openLightroomShare = [this](const QUrl& url) { return openLightroomShare(url); };
    services_.resumeLightroomShares = [this] { resumeLightroomShares(); };
    revalidateMenu();
    if (attachedBrowser_) attachedBrowser_->updateLightroomButton();
}

std::vector<nlohmann::json> KWController::lightroomCopiedPhotos(const std::vector<std::string>& paths,
                                                                const std::string& folder, bool verifyStamps) const {
    std::vector<nlohmann::json> records;
    if (!destination_ || destination_->empty() || folder.empty()) return records;
    const std::set<std::string> wanted(paths.begin(), paths.end());
    for (const nlohmann::json& record : undoCopies_) {
        if (!record.is_object()) continue;
        if (record.value("destination", std::string()) != *destination_) continue;
        const std::string source = record.value("source", std::string());
        if (kw::files::parent_of(source) != folder) continue;
        const std::vector<std::string> sources = KWCopyRecordSources(record);
        const bool named = wanted.count(source) != 0 ||
                           std::any_of(sources.begin(), sources.end(), [&](const std::string& s) { return wanted.count(s) != 0; });
        if (!named) continue;
        if (verifyStamps) {
            if (!KWStampsEqual(record.value("stamp", nlohmann::json()), KWCopyStamp(record.value("target", std::string()))))
                continue;
        } else if (std::none_of(sources.begin(), sources.end(), [&](const std::string& s) { return copied_.count(s) != 0; })) {
            continue;
        }
        records.push_back(record);
    }
    return records;
}

void KWController::addToLightroom(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                                  bool wholeFolder) {
    sendLightroom(paths, folder, copies, wholeFolder, false);
}

void KWController::editInLightroom(const std::vector<std::string>& paths) {
    const std::string temporary = temporary_folder();
    const bool temporaryFiles = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        return KWResolvedLinks(path).rfind(temporary, 0) == 0;
    });
    if (temporaryFiles && !KWRunTemporaryOriginalsAlert(window_.get())) return;
    sendLightroom(paths, {}, false, false, true);
}

void KWController::sendLightroom(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                                 bool wholeFolder, bool develop) {
    KWSelectionMarks& marks = KWSelectionMarks::shared();
    marks.invalidateIdentities();
    std::vector<KWLightroomItem> items;
    if (copies) {
        for (const nlohmann::json& record : lightroomCopiedPhotos(paths, folder, true))
            items.push_back({record.value("target", std::string()), marks.marksForPath(record.value("source", std::string()))});
    } else {
        // A JPEG with a RAW partner stands for the RAW: the pair goes to Lightroom once, as the RAW.
        for (const std::string& path : paths) {
            const std::string photo = marks.canonicalPhotoPath(path);
            items.push_back({photo, marks.marksForPath(photo)});
        }
    }
    const nlohmann::json photos = KWLightroomPhotoEntries(items, copies);
    if (photos.empty()) {
        showNotice("No available photographs in this selection. Choose another import scope.");
        return;
    }

    const KWThumbnailBrowser* browser = attachedBrowser_.get();
    const std::string browserFolder = browser && browser->currentFolder() ? *browser->currentFolder() : std::string();
    const KWLightroomMethodDecision decision = KWChooseLightroomMethod(
        photos.size(), paths, folder, copies, wholeFolder, browserFolder,
        browser ? browser->unfilteredPaths() : std::vector<std::string>());
    KWLightroomMethod method = decision.method;
    if (decision.ask) {
        const std::optional<bool> direct = KWRunLightroomMethodAlert(window_.get(), photos.size());
        if (!direct) return;
        method = *direct ? KWLightroomMethod::direct : KWLightroomMethod::plain;
    }

    std::string identifier = kw::unicode::ascii_lower(kw::new_uuid());
    const nlohmann::json request = KWLightroomRequestObject(method, identifier, marks.identifier(), develop, photos,
                                                            decision.folder);
    if (!KWWriteTransfer(request, KWTransferURL(identifier + ".request.json"))) {
        showNotice("Could not save the Lightroom Classic import.");
        return;
    }
    if (method == KWLightroomMethod::direct || photos.size() < 6)
        showNotice(QString::fromStdString("Adding " + kw::count_of(photos.size(), "photograph", "photographs") +
                                          " to Lightroom Classic\u2026"));
    else
        showNotice(QString::fromUtf8("Preparing the Lightroom Classic import window\u2026"));
    startLightroomImport(identifier);
}

void KWController::resumeLightroomImport() {
    const std::optional<std::string> identifier = KWPendingLightroomRequest();
    if (!identifier) {
        showNotice("There is no pending Lightroom Classic import.");
        return;
    }
    const std::string state = KWLightroomResultState(*identifier);
    if (state == "partial" || state == "blocked" || state == "busy") KWDeleteLightroomResult(*identifier);
    startLightroomImport(*identifier);
}

void KWController::startLightroomImport(const std::string& identifier) {
    std::shared_ptr<KWLightroomImportHost> host =
        lightroomHostFactory_ ? lightroomHostFactory_() : std::make_shared<KWLightroomDesktopHost>(this);
    KWLightroomImport::make(std::move(host), identifier)->start();
}

bool KWController::lightroomReferencesCopy(const std::string& path) const { return KWLightroomRequestsReferenceCopy(path); }

bool KWController::openLightroomShare(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    const KWLightroomShareIntake intake = KWCheckLightroomShare(path, gallery_has_folder);
    if (!intake.share) return false;
    if (intake.notice) {
        showNotice(QString::fromStdString(*intake.notice));
        return true;
    }
    // The gallery wizard that would take the verified folder over is not part of the
    // application yet: the hand-off stays unacknowledged and is offered again at launch.
    showNotice(QStringLiteral("The Lightroom export is verified, but client galleries are not available in this "
                              "version. The hand-off is kept for later."));
    return true;
}

void KWController::resumeLightroomShares() {
    const std::string settings = KWLightroomRootEntry("App.json");
    if (KWReadTransfer(settings).is_object())
        (void)KWWriteTransfer({{"appPath", KWLightroomDesktopHost(this).applicationPath()}}, settings);
    for (const std::string& share : KWUnacknowledgedLightroomShares())
        (void)openLightroomShare(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(share))));
}
