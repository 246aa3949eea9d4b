// Related photos: the versions the links log knows of one photo, with
// look-alike candidates compared by camera and capture time, and what the user can do
// with one of them (open, show, confirm or ignore the link, compare, print).

#include "ui/KWAlertSheet.h"
#include "viewer/tools/KWRelatedPhotos.h"
#include "viewer/tools/KWViewerToolsController.h"

#include "browser/KWThumbnailBrowser.h"
#include "viewer/widgets/KWPhotoInfoPanel.h"
#include "core/kw.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWWorkspace.h"
#include "rename/KWCapture.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTimer>

#include <map>

namespace {

// Used for text on screen and for Qt calls; the version lookup and kw_decide_version work with the
// undecoded path.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

// Works in three stages: the photo is chosen on the main thread, its versions and capture data are
// read on a background queue, and the sheet is built back on the main thread. A non-empty sender
// is the path itself; otherwise the browser selection or the current photo is used.
void KWViewerToolsController::findRelatedPhotos(const std::string& sender) {
    std::string path = sender;
    if (path.empty()) {
        if (host_.browserActive() && host_.attachedBrowser()) {
            // Of several selected photos only the first is used. With an active browser and no
            // selection the path stays empty and the command ends quietly, without falling back to
            // the current photo.
            const std::vector<std::string> selected = host_.attachedBrowser()->selectedFilePaths();
            if (!selected.empty()) path = selected.front();
        } else {
            path = host_.currentPhoto();
        }
    }
    if (path.empty() || !window() || KWAttachedSheet(window()) != nullptr) return;

    // Captured by the background job only to be passed on; it is tested and used on the main
    // thread, where the controller lives.
    const QPointer<KWViewerToolsController> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, path] {
        std::vector<KWRelatedResult> results = KWRelatedVersions(path);
        // Read once here and compared with each candidate. File reading stays on this queue so
        // that the window remains responsive.
        const KWCapture photo = KWReadCapture(path);
        // Keyed by path and filled only for candidates whose flag is 1, so other rows get their
        // title without a comparison.
        std::map<std::string, std::string> comparisons;
        for (const KWRelatedResult& result : results)
            if (result.candidate() && result.flag == 1)
                comparisons[result.path] = KWCandidateComparison(photo, KWReadCapture(result.path));
        kw::post_to_main([self, path, results = std::move(results), comparisons = std::move(comparisons)] {
            // Tested again because the window may have gone, or another sheet may have opened,
            // while the search was running.
            if (!self || !self->window() || KWAttachedSheet(self->window()) != nullptr) return;
            const bool any = !results.empty();
            QComboBox* chooser = nullptr;
            // The row of the first result with flag 1, or -1 if there is none. Flags 0, 1, 1 give
            // 1; flags 0, 0 leave -1, which reduces the sheet to a Close button.
            int first = -1;
            if (any) {
                chooser = new QComboBox;
                chooser->setObjectName(QStringLiteral("KWRelatedChooser"));
                chooser->setFixedSize(460, 28);
                chooser->setIconSize(QSize(56, 56));
                // This model type lets single rows be disabled. It is a child of the chooser and
                // is freed with it.
                auto* model = new QStandardItemModel(chooser);
                KWThumbnailBrowser* browser = self->host_.thumbnailSource();
                for (const KWRelatedResult& result : results) {
                    auto* item = new QStandardItem(QString::fromStdString(KWRelatedItemTitle(result, comparisons)));
                    // Other results stay visible but cannot be picked. They must not be skipped,
                    // since the handler uses the chooser's row as an index into results.
                    item->setEnabled(result.flag == 1);
                    item->setToolTip(decoded(result.path));
                    if (result.flag == 1 && browser) {
                        // Rows without a usable thumbnail go without an icon. Scaling keeps the
                        // proportions, so a 600 x 400 image becomes 56 x 37.
                        const KWThumbnailImage thumbnail = browser->thumbnailForPath(result.path);
                        if (thumbnail && thumbnail->width() > 0 && thumbnail->height() > 0)
                            item->setIcon(QIcon(QPixmap::fromImage(
                                thumbnail->scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
                    }
                    model->appendRow(item);
                    if (first < 0 && result.flag == 1) first = model->rowCount() - 1;
                }
                chooser->setModel(model);
                // Set after the model, because the index refers to the rows of the new model. If
                // no row is selectable, the first is shown for information.
                chooser->setCurrentIndex(first < 0 ? 0 : first);
            }
            // The order is tied to the switch in the handler, which uses the button's index as its
            // case: Open is 0 and Print is 4. Moving a title means moving its case.
            const QStringList buttons =
                first >= 0 ? QStringList{QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                                         QString::fromUtf8("Review link\u2026"), QStringLiteral("Compare"),
                                         QString::fromUtf8("Print\u2026"), QStringLiteral("Close")}
                           : QStringList{QStringLiteral("Close")};
            const QString informative = any ? QFileInfo(decoded(path)).fileName()
                                            : QStringLiteral("No recorded copies or exports for this file yet.");
            const KWAlertSheet alert =
                KWMakeAlertSheet(self->window(), QStringLiteral("Related Photos"), informative, chooser, buttons);
            // Becomes null if the sheet destroys the chooser before the handler runs.
            const QPointer<QComboBox> picked(chooser);
            const bool selectable = first >= 0;
            KWBeginAlertSheet(self->window(), alert, [self, path, results, picked, selectable](int response) {
                // The selectable test matters when Close is the only button: it then answers
                // firstButton, the same value as Open in the full list, and would otherwise open a
                // file.
                if (!self || !selectable || !picked) return;
                const int index = picked->currentIndex();
                if (index < 0 || std::size_t(index) >= results.size() || results[std::size_t(index)].flag != 1) return;
                const KWRelatedResult result = results[std::size_t(index)];
                switch (response - KWModalResponse::firstButton) {
                case 0: self->host_.openPath(result.path); break;
                case 1: KWRevealFile(decoded(result.path)); break;
                case 2: {
                    // Only candidates can be decided; any other result is a link that already
                    // stands.
                    if (!result.candidate()) {
                        self->showNotice("This link is already recorded.");
                        break;
                    }
                    // The confirmation is a sheet of its own, once this one has gone.
                    kw::post_to_main(
                        [self, path, result] {
                            // This runs in a later turn of the event loop, so the controller and
                            // the window are tested afresh.
                            if (!self || !self->window()) return;
                            const KWAlertSheet confirm = KWMakeAlertSheet(
                                self->window(), QStringLiteral("Do these files show the same photo?"),
                                decoded(path) + QStringLiteral("\n") + decoded(result.path),
                                nullptr, {QStringLiteral("Confirm link"), QStringLiteral("Cancel"), QStringLiteral("Ignore")});
                            KWBeginAlertSheet(self->window(), confirm, [self, path, result](int answer) {
                                const int button = answer - KWModalResponse::firstButton;
                                // Button 0 confirms and 2 ignores. Cancel, which is 1, and any
                                // other answer leave the link undecided.
                                if (!self || (button != 0 && button != 2)) return;
                                const bool confirmed = button == 0;
                                kw::global_queue(kw::QualityOfService::userInitiated)
                                    .addOperation([self, path, result, confirmed] {
                                        // Runs on the background queue with the job's own copies
                                        // of the paths, so the C strings stay valid for the whole
                                        // call. The temporary from pairKey() also lives until the
                                        // call returns.
                                        const bool saved = kw_decide_version(path.c_str(), result.path.c_str(),
                                                                             result.pairKey().c_str(), confirmed);
                                        // Notices belong to the user interface, so the outcome
                                        // goes back to the main thread.
                                        kw::post_to_main([self, saved] {
                                            if (self)
                                                self->showNotice(saved ? "Decision saved."
                                                                       : "Link not saved. Review the files again.");
                                        });
                                    });
                            });
                        });
                    break;
                }
                case 3: self->compareFiles({path, result.path}, {path, result.path}); break;
                case 4: self->host_.printPaths({result.path}); break;
                default: break;
                }
            });
        });
    });
}

// photoInfo_ owns the panel while it is shown. It is released by the closed callback, or right
// away if showPath produced no panel.
void KWViewerToolsController::showPhotoInfo(const std::string& path) {
    if (path.empty() || !window() || KWAttachedSheet(window()) != nullptr) return;
    auto info = std::make_shared<KWPhotoInfoPanel>();
    photoInfo_ = info;
    const QPointer<KWViewerToolsController> self(this);
    // The callback is handed to the panel object itself, so a strong reference inside it would
    // form a cycle and the object would never be freed.
    const std::weak_ptr<KWPhotoInfoPanel> weak = info;
    info->setClosed([self, weak] {
        // The sheet's own handlers are still on the stack: let go of it afterwards.
        kw::post_to_main([self, weak] {
            // By the time this runs, photoInfo_ may hold a newer panel. The comparison makes sure
            // only the one that closed is released.
            if (self && self->photoInfo_ == weak.lock()) self->photoInfo_.reset();
        });
    });
    info->showPath(QFile::decodeName(QByteArray::fromStdString(path)), nullptr, window());
    if (!info->panel()) photoInfo_.reset();
}
