// The controller behind the photo action menus: the state their validation reads, and the
// dispatch of every tag to the command that carries it out. The client gallery's commands,
// which this application does not have (README), are switched off in one place (offered()),
// so their items stay disabled.

#include "app/KWController.h"
#include "gallery/prep/KWGalleryStorage.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "rename/panel/KWRenameController.h"

#include "copying/widgets/KWCopyController.h"
#include "app/KWPhotoMenu.h"
#include "export/widgets/KWResizePanel.h"
#include "browser/KWThumbnailBrowser.h"
#include "export/KWBatchJob.h"
#include "fileops/KWFileClipboard.h"
#include "fileops/KWFileGuards.h"
#include "fileops/widgets/KWDeletionController.h"
#include "fileops/widgets/KWFileTransfersController.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/paths.h"
#include "platform/kit/KWAccessoryAlert.h"
#include "platform/kit/KWDesktopApplications.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWWorkspace.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <filesystem>

namespace {

// The list under the first key takes the place of the single editor under the second. Photoshop's
// path has its own key, so clearing the saved editors does not forget it.
constexpr char kEditorsKey[] = "VSExternalEditors";
constexpr char kOldEditorKey[] = "VSExternalEditor";
constexpr char kPhotoshopKey[] = "VSPhotoshop";

// Works on the text alone and never touches the disk: "/a/b.jpg" gives "/a", "/b.jpg" gives "/",
// and "b.jpg" gives an empty string.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A path without a slash is returned whole, and one that ends in a slash gives an empty name.
std::string file_name(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The saved editors' desktop entries; the older single-editor form when the list is absent.
std::vector<std::string> saved_editor_paths(const kw::Defaults& defaults) {
    const auto list = defaults.arrayForKey(kEditorsKey);
    std::vector<std::string> paths;
    // A list that is present wins even when it is empty; the old key counts only when there is no
    // list at all. Items that are not strings are skipped.
    if (list) {
        for (const auto& item : *list)
            if (item.is_string()) paths.push_back(item.get<std::string>());
        return paths;
    }
    const std::string old = defaults.stringForKey(kOldEditorKey).value_or("");
    if (!old.empty()) paths.push_back(old);
    return paths;
}

// Falls back to the file's stem when the desktop entry cannot be read, so a saved editor still has
// a label: "/x/paint.desktop" becomes "paint".
std::string editor_name(const std::string& path) {
    if (const auto entry = KWReadDesktopEntry(path)) return entry->name;
    return std::filesystem::path(path).stem().string();
}

// Matches part of the name in any letter case, so "adobe photoshop beta" counts. It serves both
// the search among installed applications and the check of the user's own choice.
bool contains_photoshop(const std::string& name) {
    return QString::fromStdString(name).contains(QStringLiteral("Photoshop"), Qt::CaseInsensitive);
}

}  // namespace

// The host the photo menus talk to: photoMenuState() supplies the facts for enabling items,
// offered() switches off commands whose subsystem is not connected, and performPhotoMenuItem()
// carries out the chosen item on its target. It holds a plain reference to the controller, so
// callbacks that run later capture a QPointer to the controller and come back through
// photoMenus().
class KWController::PhotoMenus final : public KWPhotoMenuHost {
public:
    explicit PhotoMenus(KWController& controller) : c_(controller) {}

    KWPhotoActionState photoMenuState() const override {
        KWPhotoActionState state;
        const auto& browser = menuBrowser();
        state.browser = browser != nullptr;
        state.sheetAttached = c_.window_ && KWAttachedSheet(c_.window_.get()) != nullptr;
        KWFileClipboard* clipboard = c_.fileClipboard();
        state.clipboardRunning = clipboard->running();
        state.clipboardHasPaths = !clipboard->paths().empty();
        // A hook that is not set reads as false, that is, as nothing running.
        const auto answer = [](const std::function<bool()>& f) { return f && f(); };
        const bool copies = c_.copying_->copiesQueued();
        // True only when none of six kinds of file work is under way: queued copies, a pending
        // folder recovery, a batch export, a folder operation, a rename or clipboard work.
        // clipboardRunning is read here, so it has to be filled in first.
        state.quiet = !copies && !KWFolderRecoveryPending() && !answer(c_.services_.batchExportRunning) &&
                      !KWFolderOperationRunning() && !answer(c_.services_.renameRunning) && !state.clipboardRunning;
        state.transferResults = browser && browser->canShowTransferDetails();
        state.batchRunning = answer(c_.services_.batchExportRunning);
        if (const auto& batch = c_.exporting_->batchQueue()) {
            state.batchVisible = batch->visible;
            state.batchQueueHasPaths = !batch->paths.empty();
        }
        state.canDeletePhotos = c_.deletion().canDeletePhotos();
        state.canPrintPhotos = c_.services_.canPrintPhotos && c_.services_.canPrintPhotos();
        // The path goes along with the label because openInEditor() looks a saved editor up by its
        // path, not by its name.
        if (c_.defaults_)
            for (const std::string& path : saved_editor_paths(*c_.defaults_)) state.editors.push_back({path, editor_name(path)});
        // The one part of the state that is not a snapshot: offered asks the controller at the
        // time of the call, so the state must not be used after the controller is gone.
        const KWController* controller = &c_;
        state.offered = [controller](int tag) { return PhotoMenus::offered(*controller, tag); };
        return state;
    }

    /// The commands of subsystems that are not part of the application yet (the client
    /// gallery) and of those connected separately. The rename sheet and the batch queue's
    /// own commands belong to the browser on screen.
    static bool offered(const KWController& c, int tag) {
        switch (tag) {
        case -1:  // "Create Gallery from Folder…"
        case KWPhotoTag::shareSelected:
        case KWPhotoTag::orderFramedPrint:
        case KWPhotoTag::addToGallery:
        case KWPhotoTag::updateSession: return bool(c.galleryHost_);
        case KWPhotoTag::photoInfo:
        case KWPhotoTag::compare:
        // One registered action, findRelatedPhotos, stands for all three of these viewer tools.
        case KWPhotoTag::findRelated: return c.actionConnected(KWMenuAction::findRelatedPhotos);
        case KWPhotoTag::editInLightroom: return c.lightroom().connected();
        case -2:  // the batch queue's show and add commands
            return c.attachedBrowser_ && c.attachedBrowser_->active() && c.attachedBrowser_->batch() != nullptr;
        case KWPhotoTag::rename:
            // Needs an active browser as well as a connected rename panel, because the command is
            // carried out by the browser's beginRename().
            return c.renaming().connected() && c.attachedBrowser_ && c.attachedBrowser_->active();
        case KWPhotoTag::print: return bool(c.services_.canPrintPhotos);
        case KWPhotoTag::newFolder:
        case KWPhotoTag::transferToFolder: return c.transfers_ && c.transfers_->connected();
        case KWPhotoTag::moveToTrash:
        case KWPhotoTag::deletePermanently: return bool(c.services_.canDeletePhotos);
        case KWPhotoTag::cancelExport: return bool(c.services_.cancelBatchExport) || bool(c.exporting_->batchQueue());
        // A tag without a case here counts as offered, so a command that depends on an optional
        // subsystem needs its own case above.
        default: return true;
        }
    }

    // Marks, batch commands and gallery creation are told apart by their action and return early.
    // Only Action::perform goes on to the tags, first through the gallery commands and then
    // through the main switch.
    void performPhotoMenuItem(const KWPhotoMenuItem& item, const KWPhotoMenuTarget& target) override {
        using Action = KWPhotoMenuItem::Action;
        if (item.action == Action::setMark) {
            setMark(item.tag, target.selection);
            return;
        }
        if (item.action == Action::toggleBatch || item.action == Action::addSelectedToBatch) {
            // One controller command serves both items; the flag is true for the toggle and false
            // for adding the selection.
            c_.batchMenuCommand(item.action == Action::toggleBatch);
            return;
        }
        if (item.action == Action::createGallery) {
            // Works from the folder alone and ignores the selection. Without a folder or a gallery
            // host the item does nothing.
            if (!target.folder.empty() && c_.galleryHost_) {
                KWGalleryPanel::shared().createWithFolder(target.folder);
                KWGalleryStorage::scheduleAutomaticCleanup();
            }
            return;
        }
        if (item.action != Action::perform) return;
        // With nothing selected, the single photo under path stands in, so an empty selection and
        // the path "/a/1.jpg" give one photo. Copy, cut, delete and print pass target.selection
        // instead and do not get this fallback.
        const std::vector<std::string> photos =
            !target.selection.empty() ? target.selection
            : !target.path.empty()    ? std::vector<std::string>{target.path}
                                      : std::vector<std::string>{};
        // These commands need both a gallery host and at least one photo. Each gallery tag returns
        // from this switch, and the other tags leave it for the one below.
        if (c_.galleryHost_ && !photos.empty()) {
            switch (item.tag) {
            case KWPhotoTag::shareSelected:
                KWGalleryPanel::shared().createWithPaths(photos);
                KWGalleryStorage::scheduleAutomaticCleanup();
                return;
            case KWPhotoTag::addToGallery: KWGalleryPanel::shared().createWithPaths(photos, true); return;
            case KWPhotoTag::orderFramedPrint: c_.orderGalleryPrintWithPaths(photos); return;
            case KWPhotoTag::updateSession: c_.reviewSessionUpdate(photos); return;
            default: break;
            }
        }
        KWFileClipboard* clipboard = c_.fileClipboard();
        switch (item.tag) {
        // The flag tells a cut from a copy here, and a move from a plain paste in pasteInto()
        // below.
        case KWPhotoTag::copy: clipboard->writePaths(target.selection, false); break;
        case KWPhotoTag::cut: clipboard->writePaths(target.selection, true); break;
        case KWPhotoTag::paste: clipboard->pasteInto(target.folder, false); break;
        case KWPhotoTag::moveFilesHere: clipboard->pasteInto(target.folder, true); break;
        case KWPhotoTag::rename:
            // The sheet takes the batch queue, else the browser's selection.
            if (c_.attachedBrowser_ && c_.attachedBrowser_->active()) c_.attachedBrowser_->beginRename();
            break;
        case KWPhotoTag::transferDetails:
            if (const auto& browser = menuBrowser()) browser->showTransferDetails();
            break;
        case KWPhotoTag::cancelExport:
            // A batch queue can exist without a job, and then there is nothing to cancel.
            if (const auto& batch = c_.exporting_->batchQueue(); batch && batch->job) batch->job->cancel();
            break;
        case KWPhotoTag::moveToTrash: c_.deletion().requestDeletionOfPaths(target.selection, false); break;
        case KWPhotoTag::deletePermanently: c_.deletion().requestDeletionOfPaths(target.selection, true); break;
        case KWPhotoTag::print: c_.printing_->printPaths(target.selection); break;
        case KWPhotoTag::showInFileManager:
            // Paths are kept as bytes, and decodeName() turns them into text by the platform's
            // rules for file names.
            if (!target.path.empty()) KWRevealFile(QFile::decodeName(QByteArray::fromStdString(target.path)));
            break;
        case KWPhotoTag::copyFileNames:
        case KWPhotoTag::copyFullPaths: {
            QString text;
            // The separator goes in ahead of the second and later photos, so two photos give two
            // lines with no empty line at the end.
            for (const std::string& photo : photos) {
                if (!text.isEmpty()) text += '\n';
                text += QFile::decodeName(
                    QByteArray::fromStdString(item.tag == KWPhotoTag::copyFileNames ? file_name(photo) : photo));
            }
            QApplication::clipboard()->clear();
            QApplication::clipboard()->setText(text);
            break;
        }
        case KWPhotoTag::addToCollection:
            // Without a target folder, the folder of the clicked photo is used: "/a/b.jpg" gives
            // "/a".
            c_.viewerTools().addToCollection(!target.folder.empty() ? target.folder : parent_of(target.path), target.selection);
            break;
        case KWPhotoTag::savedEditor:
        case KWPhotoTag::addApplication:
        case KWPhotoTag::editInPhotoshop: openInEditor(item, target.selection); break;
        case KWPhotoTag::photoInfo:
            if (!target.path.empty()) c_.viewerTools().showPhotoInfo(target.path);
            break;
        case KWPhotoTag::compare:
            // The second list is the browser's listing. With no browser the chosen photos serve as
            // both lists.
            if (const auto& browser = menuBrowser()) c_.viewerTools().compareFiles(photos, browser->paths());
            else c_.viewerTools().compareFiles(photos, photos);
            break;
        case KWPhotoTag::findRelated: c_.viewerTools().findRelatedPhotos(target.path); break;
        case KWPhotoTag::editInLightroom: c_.lightroom().edit(photos); break;
        case KWPhotoTag::chatPreview: c_.printing_->copyChatPreview(photos); break;
        case KWPhotoTag::contactSheet: c_.printing_->makeContactSheet(photos); break;
        case KWPhotoTag::newFolder: c_.transfers().createPhotoFolder(target.folder); break;
        case KWPhotoTag::transferToFolder: c_.transfers().reviewTransfer(std::nullopt, false, std::nullopt, target.selection); break;
        case KWPhotoTag::clearEditors:
            if (c_.defaults_) {
                // An empty array is stored instead of removing the key, since saved_editor_paths()
                // turns to the old single-editor key whenever the list is absent.
                c_.defaults_->setObject(kEditorsKey, nlohmann::json::array());
                c_.defaults_->removeObjectForKey(kOldEditorKey);
            }
            break;
        // A new tag numbered above findRelated opens the export panel unless it gets a case of its
        // own above.
        default:
            // The export panel: tags 7, 8, 12, 33 and any above 32.
            if (item.tag == KWPhotoTag::resizeExport || item.tag == KWPhotoTag::exportJpeg ||
                item.tag == KWPhotoTag::exportPanel || item.tag >= KWPhotoTag::findRelated + 1)
                exportPanel(item.tag, photos);
            break;
        }
    }

    // The attached browser comes first and the retained one second. The result refers to the
    // controller's own pointer and can be null, so callers test it before use.
    const std::shared_ptr<KWThumbnailBrowser>& menuBrowser() const {
        return c_.attachedBrowser_ ? c_.attachedBrowser_ : c_.retainedBrowser_;
    }

private:
    void setMark(int tag, const std::vector<std::string>& selection) {
        // Tags below 6 are the rating itself, so tag 3 stores a rating of 3. Tag 6 sets "picked"
        // to true and a higher tag sets it to false. The controller is told only when setValue()
        // reports a change.
        if (selection.empty()) return;
        const bool changed = tag < 6 ? KWSelectionMarks::shared().setValue(tag, "rating", selection)
                                     : KWSelectionMarks::shared().setValue(tag == 6, "picked", selection);
        if (changed) c_.selectionMarksChanged();
    }

    void exportPanel(int tag, const std::vector<std::string>& photos) {
        // The callback sets the panel up for the tag: exportJpeg turns the JPEG preset on and the
        // resize override off, and every other tag does the reverse. The social media step comes
        // afterwards, because it needs a panel that has really opened.
        const bool opened = c_.exporting_->beginResizeOf(photos, [tag](KWResizePanel& panel) {
            panel.setResizeOverride(tag != KWPhotoTag::exportJpeg);
            panel.setJpegPreset(tag == KWPhotoTag::exportJpeg);
        });
        if (opened && tag == KWPhotoTag::socialMedia && c_.exporting_->resizePanel())
            c_.exporting_->resizePanel()->socialMedia();
    }

    // Opening in an editor: the application, a chooser when there is none, a question for
    // many photos, then the launch and what it remembers.
    void openInEditor(const KWPhotoMenuItem& item, const std::vector<std::string>& photos) {
        if (photos.empty() || !c_.defaults_) return;
        std::optional<KWDesktopApplication> application;
        if (item.tag == KWPhotoTag::editInPhotoshop) {
            // The first installed application with a matching name wins. The path remembered from
            // an earlier choice is read only when this search finds none.
            for (const KWDesktopApplication& candidate : KWDesktopApplications())
                if (contains_photoshop(candidate.name)) {
                    application = candidate;
                    break;
                }
            if (!application) {
                const std::string stored = c_.defaults_->stringForKey(kPhotoshopKey).value_or("");
                if (!stored.empty()) application = KWReadDesktopEntry(stored);
            }
        } else if (item.tag == KWPhotoTag::savedEditor) {
            const auto saved = saved_editor_paths(*c_.defaults_);
            // The item's path must still be in the saved list. An item from a menu built before
            // the editors were cleared therefore leads to the chooser and not to a launch.
            if (std::find(saved.begin(), saved.end(), item.represented) != saved.end())
                application = KWReadDesktopEntry(item.represented);
        }
        if (application) {
            confirmAndOpen(*application, item.tag, photos);
            return;
        }
        // Reached when the lookup found nothing, and at once for addApplication, which has no
        // lookup of its own.
        chooseApplication(item.tag, photos);
    }

    void chooseApplication(int tag, const std::vector<std::string>& photos) {
        const bool photoshop = tag == KWPhotoTag::editInPhotoshop;
        // For Photoshop the chooser lists the installed applications without regard to the photos;
        // otherwise it lists those found for these files.
        std::vector<KWDesktopApplication> applications =
            photoshop ? KWDesktopApplications() : KWApplicationsForFiles(photos);
        auto* list = new QListWidget;
        list->setObjectName("applicationList");
        list->setFixedSize(360, 220);
        // Rows are added in the order of applications, and the callback uses the row number as an
        // index into its copy of that list. Sorting or filtering the widget alone would make it
        // open the wrong application.
        for (const KWDesktopApplication& application : applications) {
            auto* row = new QListWidgetItem(QString::fromStdString(application.name), list);
            row->setToolTip(QString::fromStdString(application.path));
        }
        if (list->count() > 0) list->setCurrentRow(0);
        const std::string title = photoshop ? "Locate Adobe Photoshop" : "Choose your photo editor";
        const std::string informative =
            applications.empty() ? "No installed application opens these photos." : std::string();
        const QPointer<KWController> self(&c_);
        // The callback reads the row after this function has returned, so the list is watched
        // through a QPointer and a destroyed one ends the choice quietly.
        const QPointer<QListWidget> chosen(list);
        KWBeginAccessoryAlert(c_.window_.get(), title, informative, {"Choose", "Cancel"}, list, list,
                              [self, chosen, applications, tag, photos](int response) {
                                  if (!self || !chosen || response != KWModalResponse::firstButton) return;
                                  const int row = chosen->currentRow();
                                  // currentRow() is -1 when no row is current, as in an empty
                                  // list, so choosing then does nothing.
                                  if (row < 0 || std::size_t(row) >= applications.size()) return;
                                  const KWDesktopApplication& application = applications[std::size_t(row)];
                                  // The Photoshop chooser shows other applications too, so the
                                  // name is checked here. A wrong choice ends in a notice, with
                                  // nothing launched or remembered.
                                  if (tag == KWPhotoTag::editInPhotoshop && !contains_photoshop(application.name)) {
                                      self->showNotice("Choose the Photoshop application.");
                                      return;
                                  }
                                  // The chooser's sheet is still ending: the question comes a turn later.
                                  kw::post_to_main([self, application, tag, photos] {
                                      if (self) self->photoMenus().confirmAndOpen(application, tag, photos);
                                  });
                              });
    }

public:
    void confirmAndOpen(const KWDesktopApplication& application, int tag, const std::vector<std::string>& photos) {
        // Five photos open at once, while six or more bring up the question first. The answer
        // comes after this call has returned, so the callback keeps its own copies of the
        // application and the photos.
        if (photos.size() >= 6) {
            const QPointer<KWController> self(&c_);
            const std::string question =
                "Open " + std::to_string(photos.size()) + " photos in " + application.name + "?";
            KWBeginAlert(c_.window_.get(), question, "", {"Open", "Cancel"},
                         [self, application, tag, photos](int response) {
                             if (self && response == KWModalResponse::firstButton)
                                 self->photoMenus().open(application, tag, photos);
                         });
            return;
        }
        open(application, tag, photos);
    }

    void open(const KWDesktopApplication& application, int tag, const std::vector<std::string>& photos) {
        const kw::Status launched = KWLaunchDesktopApplication(application, photos);
        // A failed launch shows its message and returns before anything is stored, so only an
        // application that was launched is remembered.
        if (!launched) {
            c_.showNotice(QString::fromStdString(launched.error().message));
            return;
        }
        if (!c_.defaults_) return;
        // Photoshop is remembered under its own key and is not added to the saved editors.
        if (tag == KWPhotoTag::editInPhotoshop) {
            c_.defaults_->setString(kPhotoshopKey, application.path);
            return;
        }
        // Starting from saved_editor_paths() carries an editor known only under the old key into
        // the new list. An application already in the list is not added again and keeps its place.
        std::vector<std::string> saved = saved_editor_paths(*c_.defaults_);
        if (std::find(saved.begin(), saved.end(), application.path) == saved.end()) saved.push_back(application.path);
        c_.defaults_->setObject(kEditorsKey, nlohmann::json(saved));
    }

private:
    KWController& c_;
};

KWController::PhotoMenus& KWController::photoMenus() {
    // Made on first use and then kept, so menus and later callbacks work with the same host.
    if (!photoMenus_) photoMenus_ = std::make_shared<PhotoMenus>(*this);
    return *photoMenus_;
}

QMenu* KWController::photoActionMenu(KWPhotoMenuKind kind, KWPhotoMenuTarget target, QWidget* parent) {
    PhotoMenus& menus = photoMenus();
    // A folder for the transfer menu with paths is the first photo's own folder.
    if (target.folder.empty() && kind == KWPhotoMenuKind::transfers && !target.path.empty())
        target.folder = parent_of(target.path);
    // Applies when the folder is still empty. With the browser showing "/b" and the photo
    // "/a/1.jpg", a transfer menu has already taken "/a" above, while the other kinds take "/b"
    // here.
    if (target.folder.empty() && menus.menuBrowser() && menus.menuBrowser()->currentFolder())
        target.folder = *menus.menuBrowser()->currentFolder();
    return KWBuildPhotoMenu(menus, target, kind, parent ? parent : window_.get());
}

KWPhotoActionState KWController::photoActionState() { return photoMenus().photoMenuState(); }
