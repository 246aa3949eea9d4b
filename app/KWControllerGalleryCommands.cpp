// The gallery menu's commands that are not the wizard itself: the title of a folder's
// published gallery, the check of the visible exports against it, the photographer portal's
// pages, and framed-print orders with the partner account they need.

#include "app/KWController.h"

#include "app/KWMainWindow.h"
#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "gallery/wizard/KWGalleryAppendFlow.h"
#include "gallery/wizard/KWGalleryExportCheck.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"

#include <QPointer>

#include <filesystem>
#include <map>
#include <set>

namespace {

// The portal's pages the gallery commands open, by destination word, with their titles.
const std::map<std::string, std::string>& portalTitles() {
    // Built on the first call and kept for the life of the process. Callers get a reference to
    // this one map, so the iterators that openGalleryPortalPage() takes from two separate calls
    // can be compared.
    static const std::map<std::string, std::string> titles = {
        {"prices", "Prices & Earnings"},
        {"orders", "My Orders"},
        {"statements", "Monthly Statements and Payouts"},
        {"account", "My Account"},
        {"create_order", "Order Framed Print"},
        {"partner", "Apply as Partner"},
    };
    return titles;
}

// Reads the settings record of one folder's published gallery. A null value stands both for a
// folder that yields no key and for a key with nothing stored, so callers test is_object() before
// they look up a field.
nlohmann::json publishedFolder(const std::string& folder) {
    const std::string key = KWGalleryPublishedFolderDefaultsKey(folder);
    if (key.empty()) return nullptr;
    return kw::Defaults::standard()->dictionaryForKey(key).value_or(nlohmann::json());
}

}  // namespace

// An empty string is the one answer for no record, no title and a title that is not a string. The
// type is tested first because get<std::string>() throws on any other JSON type.
std::string KWController::linkedGalleryTitle(const std::string& folder) const {
    const nlohmann::json entry = publishedFolder(folder);
    if (!entry.is_object()) return {};
    auto it = entry.find("title");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only the words in portalTitles() get through: "orders" opens under the title "My Orders", while
// an unknown word is dropped before the web panel is touched.
void KWController::openGalleryPortalPage(const std::string& destination) {
    auto title = portalTitles().find(destination);
    if (title == portalTitles().end()) return;
    KWGalleryWebPanel::shared().openPortal(QString::fromStdString(destination), {},
                                           QString::fromStdString(title->second), window());
}

// Runs in three stages: gather the gallery id and the browser's paths, fetch and hash on a utility
// queue, then report on the main thread. The result holds positions in the path list captured at
// the start, so both main-thread stages compare that list with the browser's current one before
// they go on.
void KWController::checkPublishedExports(const std::string& folder) {
    const nlohmann::json entry = publishedFolder(folder);
    std::string galleryID;
    // A record of the wrong shape leaves galleryID empty and ends in the same notice as a folder
    // with no record.
    if (entry.is_object())
        if (auto it = entry.find("gallery_id"); it != entry.end() && it->is_string()) galleryID = it->get<std::string>();
    std::vector<std::string> paths;
    const std::shared_ptr<KWThumbnailBrowser> browser = attachedBrowser_;
    if (browser && browser->active()) paths = browser->paths();
    // The id comes from the settings file: only a service gallery id goes into the request.
    const std::optional<std::string> path = KWGalleryGalleryPath(galleryID, "published-hashes");
    // Tested ahead of path, so that a missing id asks for a folder to be opened. An id that is
    // present but yields no request path gets the other notice.
    if (galleryID.empty() || paths.empty()) {
        showNotice(QString::fromUtf8(KWGalleryExportOpenFolderFirst));
        return;
    }
    if (!path) {
        showNotice(QString::fromUtf8(KWGalleryExportUnknown));
        return;
    }
    showNotice(QString::fromUtf8(KWGalleryExportChecking));
    // The worker may outlast both objects, so it holds them weakly and takes its own copy of the
    // paths. self is only carried through the worker and is tested again once back on the main
    // thread.
    const QPointer<KWController> self(this);
    const std::weak_ptr<KWThumbnailBrowser> weakBrowser = browser;
    kw::global_queue(kw::QualityOfService::utility).addOperation([self, weakBrowser, paths, path = *path] {
        auto reply = KWGalleryAccount::shared().request("GET", path, std::nullopt, std::nullopt, std::nullopt);
        // No reply, or a reply that yields no hash set, leaves count empty, and both end in one
        // notice.
        std::optional<std::set<std::string>> published;
        if (reply) published = KWGalleryPublishedHashes(*reply);
        std::optional<KWGalleryExportCount> count;
        // Hashing starts only once the published set is there, so a failed request costs no
        // hashing. A file that cannot be hashed is passed on as nullopt, not as an empty digest.
        if (published)
            count = KWGalleryCountExports(paths, *published, [](const std::string& file) -> std::optional<std::string> {
                auto digest = KWGalleryHash(file);
                if (!digest) return std::nullopt;
                return *digest;
            });
        kw::post_to_main([self, weakBrowser, paths, count] {
            if (!self) return;
            if (!count) {
                self->showNotice(QString::fromUtf8(KWGalleryExportUnknown));
                return;
            }
            const std::shared_ptr<KWThumbnailBrowser> now = weakBrowser.lock();
            // A changed listing drops the result without a notice, because its indexes would point
            // at other files. With a file added at the front, index 3 would mean the file that was
            // at 2.
            if (!now || now != self->attachedBrowser_ || now->paths() != paths) return;
            std::vector<std::string> buttons = {"Close"};
            // This button answers as firstButton + 1 in the callback below.
            if (count->fresh > 0) buttons.push_back("Select new JPEGs");
            const std::vector<std::size_t> fresh = count->newIndexes;
            KWBeginAlert(self->window(), "Visible exports", KWGalleryExportSummary(*count), buttons,
                         [self, weakBrowser, paths, fresh](int choice) {
                             if (!self || choice != KWModalResponse::firstButton + 1 || fresh.empty()) return;
                             const std::shared_ptr<KWThumbnailBrowser> shown = weakBrowser.lock();
                             // The folder can change while the alert is open, so the listing is
                             // compared once more before the indexes are used.
                             if (!shown || shown->paths() != paths) return;
                             shown->setSelection(KWIndexSet(fresh.begin(), fresh.end()));
                             // For new files at 2, 5 and 9 all three are selected, and 2 becomes
                             // both the current index and the anchor. front() needs the non-empty
                             // list tested above.
                             shown->setSelectedIndex(std::ptrdiff_t(fresh.front()));
                             shown->setSelectionAnchor(std::ptrdiff_t(fresh.front()));
                             shown->updateBatchUI();
                             if (KWThumbnailGrid* grid = shown->grid()) {
                                 grid->update();
                                 grid->revealSelection();
                             }
                         });
        });
    });
}

// With a partner session the order starts at once. Without one, start waits for a successful
// sign-in, which ends after this call has returned, so the callbacks keep their own copy of the
// paths.
void KWController::orderGalleryPrintWithPaths(const std::vector<std::string>& paths) {
    const QPointer<KWController> self(this);
    auto start = [self](const std::vector<std::string>& chosen) {
        if (!self) return;
        // The order sheet needs both photos and a connected hook. If either is absent, the
        // portal's order page opens instead, without the chosen paths.
        if (!chosen.empty() && self->startFramedPrintOrderSheet) return self->startFramedPrintOrderSheet(chosen);
        self->openGalleryPortalPage("create_order");
    };
    if (KWGalleryAccount::shared().hasPartnerSession()) return start(paths);
    KWBeginAlert(window(), "Velmor Gallery Account Required",
                 "To order framed prints of your photographs for exhibitions, studio display, or direct sales at "
                 "partner prices, sign in to your Velmor Gallery account or register as a partner.",
                 {"Sign In\xE2\x80\xA6", "Apply as Partner\xE2\x80\xA6", "Cancel"},
                 [self, paths, start](int choice) {
                     if (!self) return;
                     // The second button leads to the partner page, the first signs in, and any
                     // other answer ends here.
                     if (choice == KWModalResponse::firstButton + 1) return self->openGalleryPortalPage("partner");
                     if (choice != KWModalResponse::firstButton) return;
                     KWGalleryAccount::shared().connectFromWindow(
                         static_cast<QWidget*>(self->window()), [self, paths, start](std::optional<KWError> error) {
                             if (!self) return;
                             if (!error) return start(paths);
                             // A sign-in the user cancelled gets no alert.
                             if (error->is(KWGalleryOnlineErrorDomain, KWGalleryCode::cancelled)) return;
                             KWBeginAlert(self->window(), "Could Not Sign In",
                                          error->message.empty() ? std::string("Check your connection and try again.")
                                                                 : error->message,
                                          {"OK"}, [](int) {});
                         });
                 });
}

void KWController::reviewSessionUpdate(const std::vector<std::string>& paths) {
    if (paths.empty() || !galleryHost_) return;
    // Every file is looked for before anything is stored, so one missing photo leaves the setting
    // and the draft as they were. With the error_code form, a path that cannot be examined counts
    // as missing and does not throw.
    for (const std::string& path : paths) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            showNotice(QStringLiteral("Some files are missing. Review and reselect the photos."));
            return;
        }
    }
    // The folder as given (not standardized): the copy road looks the session up the same way.
    const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
    // The first photo's folder stands for the whole selection: "/a/s/1.jpg" stores the list under
    // "VSUpdate:/a/s".
    kw::Defaults::standard()->setObject("VSUpdate:" + folder, nlohmann::json(paths));
    KWGalleryPanel& panel = KWGalleryPanel::shared();
    // Read before createWithPaths(), which may bring up another draft. Only a changed identifier
    // is marked as the session update; otherwise the earlier mark stays.
    const std::string before = panel.state().draft.identifier();
    panel.createWithPaths(paths, true);
    if (panel.state().draft.identifier() != before) panel.state().sessionUpdateDraft = panel.state().draft.identifier();
}
