// The controller's related photos: the versions the links log knows of one photo, with
// look-alike candidates compared by camera and capture time, and what the user can do
// with one of them (open, show, confirm or ignore the link, compare, print).

#include "ui/KWAlertSheet.h"
#include "app/KWCompareView.h"
#include "app/KWController.h"
#include "app/KWRelatedPhotos.h"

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

// Looks up the recorded versions and possible matches of one photo, lists them in a sheet and acts
// on the row the user picks. findRelatedPhotos starts on the main thread, reads files on a
// background queue and returns to the main thread to build the sheet; saving a decision about a
// link makes the same round trip. The controller may be gone by the time a block runs, so it is
// held through a QPointer that is tested before use. showPhotoInfo opens the separate info panel
// and keeps it alive in photoInfo_ until it closes. Both entry points do nothing while the window
// already has a sheet.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

}  // namespace

void KWController::findRelatedPhotos(const std::string& sender) {
    std::string path = sender;
    // An empty sender means the photo on screen. With an active browser that is its first selected
    // file; an empty selection leaves path empty and ends the call below, without falling back to
    // the viewer's photo.
    if (path.empty()) {
        if (browserActive() && attachedBrowser_) {
            const std::vector<std::string> selected = attachedBrowser_->selectedFilePaths();
            if (!selected.empty()) path = selected.front();
        } else {
            path = QFile::encodeName(current()).toStdString();
        }
    }
    if (path.empty() || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;

    const QPointer<KWController> self(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, path] {
        std::vector<KWRelatedResult> results = KWRelatedVersions(path);
        const KWCapture photo = KWReadCapture(path);
        // Keyed by the result's path, and filled just for candidates with flag 1, so no capture
        // data is read for the other results. The asking photo's own capture is read once and
        // reused for each comparison.
        std::map<std::string, std::string> comparisons;
        for (const KWRelatedResult& result : results)
            if (result.candidate() && result.flag == 1)
                comparisons[result.path] = KWCandidateComparison(photo, KWReadCapture(result.path));
        kw::post_to_main([self, path, results = std::move(results), comparisons = std::move(comparisons)] {
            // The lookup took time, so the conditions tested before it are tested again: the
            // window may have closed or another sheet may have opened, and then the results are
            // dropped.
            if (!self || !self->window_ || KWAttachedSheet(self->window_.get()) != nullptr) return;
            const bool any = !results.empty();
            QComboBox* chooser = nullptr;
            // Stays -1 until a row that can be picked is added, so it later also tells whether the
            // sheet has anything to act on.
            int first = -1;
            if (any) {
                chooser = new QComboBox;
                chooser->setObjectName(QStringLiteral("KWRelatedChooser"));
                chooser->setFixedSize(460, 28);
                chooser->setIconSize(QSize(56, 56));
                auto* model = new QStandardItemModel(chooser);
                const std::shared_ptr<KWThumbnailBrowser> browser =
                    self->attachedBrowser_ ? self->attachedBrowser_ : self->retainedBrowser_;
                // Rows are added in the order of results, one for each, because the sheet's
                // handler uses the row number as an index into results. Skipping or sorting rows
                // here would make it act on the wrong file.
                for (const KWRelatedResult& result : results) {
                    auto* item = new QStandardItem(QString::fromStdString(KWRelatedItemTitle(result, comparisons)));
                    // A result with another flag stays visible in the list but can't be picked.
                    item->setEnabled(result.flag == 1);
                    item->setToolTip(decoded(result.path));
                    if (result.flag == 1 && browser) {
                        const KWThumbnailImage thumbnail = browser->thumbnailForPath(result.path);
                        // A missing or empty thumbnail leaves the row with its title alone. Others
                        // are fitted inside 56 by 56: one of 300 by 200 becomes 56 by 37.
                        if (thumbnail && thumbnail->width() > 0 && thumbnail->height() > 0)
                            item->setIcon(QIcon(QPixmap::fromImage(
                                thumbnail->scaled(56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
                    }
                    model->appendRow(item);
                    // Remembers the row just appended if it is the first enabled one. With flags
                    // 0, 1, 1 it becomes 1 at the second row and stays there, so the chooser opens
                    // on row 1.
                    if (first < 0 && result.flag == 1) first = model->rowCount() - 1;
                }
                chooser->setModel(model);
                chooser->setCurrentIndex(first < 0 ? 0 : first);
            }
            // The order of the buttons is tied to the switch in the handler: Open is 0, Print is
            // 4, and Close at 5 falls to its default.
            const QStringList buttons =
                first >= 0 ? QStringList{QStringLiteral("Open"), QStringLiteral("Show in File Manager"),
                                         QString::fromUtf8("Review link\u2026"), QStringLiteral("Compare"),
                                         QString::fromUtf8("Print\u2026"), QStringLiteral("Close")}
                           : QStringList{QStringLiteral("Close")};
            const QString informative = any ? QFileInfo(decoded(path)).fileName()
                                            : QStringLiteral("No recorded copies or exports for this file yet.");
            const KWAlertSheet alert =
                KWMakeAlertSheet(self->window_.get(), QStringLiteral("Related Photos"), informative, chooser, buttons);
            // The handler runs after this block has returned, when the chooser may have been
            // destroyed with its sheet; the QPointer then reads as null.
            const QPointer<QComboBox> picked(chooser);
            // When no row is enabled, Close is the sheet's first button and has the same number as
            // Open, so the handler must leave before its switch.
            const bool selectable = first >= 0;
            KWBeginAlertSheet(self->window_.get(), alert, [self, path, results, picked, selectable](int response) {
                if (!self || !selectable || !picked) return;
                const int index = picked->currentIndex();
                if (index < 0 || std::size_t(index) >= results.size() || results[std::size_t(index)].flag != 1) return;
                const KWRelatedResult result = results[std::size_t(index)];
                switch (response - KWModalResponse::firstButton) {
                case 0: self->openPath(decoded(result.path)); break;
                case 1: KWRevealFile(decoded(result.path)); break;
                case 2: {
                    // Only a candidate still needs a decision; any other result gets a notice and
                    // no second sheet.
                    if (!result.candidate()) {
                        self->showNotice(QStringLiteral("This link is already recorded."));
                        break;
                    }
                    // The confirmation is a sheet of its own, once this one has gone.
                    kw::post_to_main(
                        [self, path, result] {
                            if (!self || !self->window_) return;
                            const KWAlertSheet confirm = KWMakeAlertSheet(
                                self->window_.get(), QStringLiteral("Do these files show the same photo?"),
                                decoded(path) + QStringLiteral("\n") + decoded(result.path),
                                nullptr, {QStringLiteral("Confirm link"), QStringLiteral("Cancel"), QStringLiteral("Ignore")});
                            // Confirm link is button 0, Cancel 1 and Ignore 2. Both 0 and 2 store
                            // a decision, told apart by confirmed; Cancel or any other answer
                            // stores nothing.
                            KWBeginAlertSheet(self->window_.get(), confirm, [self, path, result](int answer) {
                                const int button = answer - KWModalResponse::firstButton;
                                if (!self || (button != 0 && button != 2)) return;
                                const bool confirmed = button == 0;
                                kw::global_queue(kw::QualityOfService::userInitiated)
                                    .addOperation([self, path, result, confirmed] {
                                        const bool saved = kw_decide_version(path.c_str(), result.path.c_str(),
                                                                             result.pairKey().c_str(), confirmed);
                                        kw::post_to_main([self, saved] {
                                            if (self)
                                                self->showNotice(saved ? QStringLiteral("Decision saved.")
                                                                       : QStringLiteral("Link not saved. Review the files again."));
                                        });
                                    });
                            });
                        });
                    break;
                }
                case 3: KWCompareFiles(*self, {path, result.path}, {path, result.path}); break;
                case 4: self->printing_->printPaths({result.path}); break;
                default: break;
                }
            });
        });
    });
}

void KWController::showPhotoInfo(const std::string& path) {
    if (path.empty() || !window_ || KWAttachedSheet(window_.get()) != nullptr) return;
    auto info = std::make_shared<KWPhotoInfoPanel>();
    photoInfo_ = info;
    const QPointer<KWController> self(this);
    // The panel stores this closure, so a shared pointer in it would make the panel own itself and
    // never be freed.
    const std::weak_ptr<KWPhotoInfoPanel> weak = info;
    info->setClosed([self, weak] {
        // The sheet's own handlers are still on the stack: let go of it afterwards.
        kw::post_to_main([self, weak] {
            // Another photo's info may have replaced this panel before the block runs, and the
            // comparison keeps that newer one from being released.
            if (self && self->photoInfo_ == weak.lock()) self->photoInfo_.reset();
        });
    });
    info->showPath(QFile::decodeName(QByteArray::fromStdString(path)), nullptr, window_.get());
    // Without a panel there is no sheet to wait for, so the member is cleared at once.
    if (!info->panel()) photoInfo_.reset();
}
