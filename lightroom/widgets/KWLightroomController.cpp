// The Lightroom Classic commands: the request built from the photos or their tracked copies,
// the method question, the import run on the desktop's host, and gallery hand-offs.

#include "lightroom/widgets/KWLightroomController.h"

#include "lightroom/widgets/KWLightroomDesktop.h"
#include "lightroom/widgets/KWLightroomMethodAlert.h"
#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomImport.h"
#include "lightroom/KWLightroomRequest.h"
#include "lightroom/KWLightroomShare.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/counts.h"
#include "platform/foundation/files.h"
#include "platform/foundation/uuid.h"
#include "platform/foundation/unicode.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

// Ends in a slash so that a prefix test matches only what lies inside: with "/tmp/", "/tmp/a.jpg"
// matches and "/tmpfiles/a.jpg" does not.
std::string temporary_folder() {
    return KWResolvedLinks(QFile::encodeName(QDir::tempPath()).toStdString()) + "/";
}

}  // namespace

KWLightroomController::KWLightroomController(KWLightroomHost& host, QObject* parent) : QObject(parent), host_(host) {}

KWLightroomController::~KWLightroomController() = default;

// Walks the copy records, not the paths, so the result follows the records' order and a path
// without a matching record is simply absent. No copy folder, or an empty `folder`, gives an empty
// result.
std::vector<nlohmann::json> KWLightroomController::copiedPhotos(const std::vector<std::string>& paths,
                                                                const std::string& folder, bool verifyStamps) const {
    std::vector<nlohmann::json> records;
    const KWLightroomCopies copies = host_.lightroomCopies();
    if (!copies.folder || copies.folder->empty() || folder.empty()) return records;
    const std::set<std::string> wanted(paths.begin(), paths.end());
    for (const nlohmann::json& record : copies.records) {
        if (!record.is_object()) continue;
        // Records of copies made to another destination do not count, even if those copies still
        // exist.
        if (record.value("destination", std::string()) != *copies.folder) continue;
        const std::string source = record.value("source", std::string());
        if (kw::files::parent_of(source) != folder) continue;
        const std::vector<std::string> sources = KWCopyRecordSources(record);
        // A record can have several source files, and naming one of them is enough. Choosing two
        // files of the same record still yields it once.
        const bool named = wanted.count(source) != 0 ||
                           std::any_of(sources.begin(), sources.end(), [&](const std::string& s) { return wanted.count(s) != 0; });
        if (!named) continue;
        // Sending computes the target's stamp anew, while counting only looks the sources up in
        // the copied set. The count shown can therefore be higher than the number of copies sent.
        if (verifyStamps) {
            if (!KWStampsEqual(record.value("stamp", nlohmann::json()), KWCopyStamp(record.value("target", std::string()))))
                continue;
        } else if (std::none_of(sources.begin(), sources.end(), [&](const std::string& s) { return copies.copied.count(s) != 0; })) {
            continue;
        }
        records.push_back(record);
    }
    return records;
}

void KWLightroomController::add(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                                bool wholeFolder) {
    send(paths, folder, copies, wholeFolder, false);
}

void KWLightroomController::edit(const std::vector<std::string>& paths) {
    const std::string temporary = temporary_folder();
    const bool temporaryFiles = std::any_of(paths.begin(), paths.end(), [&](const std::string& path) {
        // Both sides have their links resolved; otherwise a temporary folder reached through a
        // link would not match.
        return KWResolvedLinks(path).rfind(temporary, 0) == 0;
    });
    // One question covers the whole selection, and declining it sends none of the photos,
    // including those outside the temporary folder.
    if (temporaryFiles && !KWRunTemporaryOriginalsAlert(window())) return;
    send(paths, {}, false, false, true);
}

void KWLightroomController::send(const std::vector<std::string>& paths, const std::string& folder, bool copies,
                                 bool wholeFolder, bool develop) {
    KWSelectionMarks& marks = KWSelectionMarks::shared();
    // Must come before marks and photo entries are read below, so that they do not rest on
    // identities remembered from earlier.
    marks.invalidateIdentities();
    std::vector<KWLightroomItem> items;
    if (copies) {
        // The file sent is the copy, but its marks are looked up under the original, the record's
        // source.
        for (const nlohmann::json& record : copiedPhotos(paths, folder, true))
            items.push_back({record.value("target", std::string()), marks.marksForPath(record.value("source", std::string()))});
    } else {
        // A JPEG with a RAW partner stands for the RAW: the pair goes to Lightroom once, as the RAW.
        for (const std::string& path : paths) {
            const std::string photo = marks.canonicalPhotoPath(path);
            items.push_back({photo, marks.marksForPath(photo)});
        }
    }
    // Can be shorter than the items, because empty and repeated files are dropped. The method
    // choice, the alert and the notices therefore count these entries: a RAW and its JPEG partner
    // selected together count as one photo.
    const nlohmann::json photos = KWLightroomPhotoEntries(items, copies);
    if (photos.empty()) {
        showNotice("No available photographs in this selection. Choose another import scope.");
        return;
    }

    const KWLightroomBrowserScope browser = host_.lightroomBrowserScope();
    const KWLightroomMethodDecision decision =
        KWChooseLightroomMethod(photos.size(), paths, folder, copies, wholeFolder, browser.folder, browser.paths);
    KWLightroomMethod method = decision.method;
    if (decision.ask) {
        // No answer means the alert was cancelled. Nothing has been written at this point, so
        // returning leaves no request behind to resume.
        const std::optional<bool> direct = KWRunLightroomMethodAlert(window(), photos.size());
        if (!direct) return;
        method = *direct ? KWLightroomMethod::direct : KWLightroomMethod::plain;
    }

    // The same id goes into the request and its file name, and it is all that the import run is
    // given.
    std::string identifier = kw::unicode::ascii_lower(kw::new_uuid());
    const nlohmann::json request = KWLightroomRequestObject(method, identifier, marks.identifier(), develop, photos,
                                                            decision.folder);
    // The request has to be on disk before the run starts, since startImport passes on only the id
    // and not the content.
    if (!KWWriteTransfer(request, KWTransferURL(identifier + ".request.json"))) {
        showNotice("Could not save the Lightroom Classic import.");
        return;
    }
    // Five photos sent the plain way are announced as being added, six as waiting for the import
    // window. The direct method is announced as adding for any number.
    if (method == KWLightroomMethod::direct || photos.size() < 6)
        showNotice("Adding " + kw::count_of(photos.size(), "photograph", "photographs") + " to Lightroom Classic\u2026");
    else
        showNotice("Preparing the Lightroom Classic import window\u2026");
    startImport(identifier);
}

void KWLightroomController::resumeImport() {
    const std::optional<std::string> identifier = KWPendingLightroomRequest();
    if (!identifier) {
        showNotice("There is no pending Lightroom Classic import.");
        return;
    }
    const std::string state = KWLightroomResultState(*identifier);
    // A leftover result in one of these states is deleted first, so that the new run does not
    // begin with the old answer. Any other state is left in place.
    if (state == "partial" || state == "blocked" || state == "busy") KWDeleteLightroomResult(*identifier);
    startImport(*identifier);
}

// Each run gets its own host. The controller keeps no reference to the run, so it cannot query or
// stop it later.
void KWLightroomController::startImport(const std::string& identifier) {
    std::shared_ptr<KWLightroomImportHost> host =
        hostFactory_ ? hostFactory_() : std::make_shared<KWLightroomDesktopHost>(this);
    KWLightroomImport::make(std::move(host), identifier)->start();
}

bool KWLightroomController::referencesCopy(const std::string& path) const { return KWLightroomRequestsReferenceCopy(path); }

// The result says whether the file was a hand-off, not whether it was taken over: a refused one
// shows its notice and still returns true, so the caller does not open it as a photo.
bool KWLightroomController::openShare(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    const std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    const KWLightroomShareIntake intake =
        KWCheckLightroomShare(path, [this](const std::string& id) { return host_.lightroomGalleryHasFolder(id); });
    if (!intake.share) return false;
    if (intake.notice) {
        showNotice(*intake.notice);
        return true;
    }
    // The acknowledgement is written only once the wizard holds the hand-off's draft: a
    // hand-off it could not take is offered again at the next launch.
    const std::string identifier = intake.identifier;
    // The completion may run long after this method has returned, so it holds its own copy of the
    // id and no reference to the controller.
    if (host_.lightroomQueueGallery(intake.folder, identifier, [identifier] { KWAcknowledgeLightroomShare(identifier); }))
        return true;
    // Without client galleries the hand-off stays unacknowledged for a later version.
    showNotice("The Lightroom export is verified, but client galleries are not available in this version. The "
               "hand-off is kept for later.");
    return true;
}

void KWLightroomController::resumeShares() {
    const std::string settings = KWLightroomRootEntry("App.json");
    // Updated only when the file already reads as an object, so a launch alone does not create it.
    if (KWReadTransfer(settings).is_object())
        (void)KWWriteTransfer({{"appPath", KWLightroomDesktopHost(this).applicationPath()}}, settings);
    // A share that is refused here stays unacknowledged, so its notice comes back at the next
    // launch.
    for (const std::string& share : KWUnacknowledgedLightroomShares())
        (void)openShare(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(share))));
}
