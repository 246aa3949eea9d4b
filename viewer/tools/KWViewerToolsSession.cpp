// The session folder commands: folder navigation and the session panel (linked session
// folders, saved filters and the folder's recorded history).

#include "ui/KWAlertSheet.h"
#include "platform/foundation/counts.h"
#include "viewer/tools/KWViewerToolsController.h"
#include "viewer/tools/KWSessionFolders.h"

#include "browser/KWThumbnailBrowser.h"
#include "core/kw.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>

#include <memory>

#include <sys/stat.h>

namespace {

using nlohmann::json;

// Paths are kept as raw file-name bytes, so they go through Qt's file-name decoding before display
// rather than being assumed to be UTF-8.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Follows symbolic links, so a link to a folder counts as one. A path that is missing, empty or
// cannot be examined gives false, the same answer as an ordinary file.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A widget child placed by its bottom-left frame inside a parent of fixed height.
void place(QWidget* child, QWidget* parent, int x, int y, int width, int height) {
    // Qt measures y down from the top, so the frame is flipped: in the 304-high accessory, y 272
    // with height 26 lands at top 6. The parent's height is read here, so the parent must be sized
    // before its children are placed.
    child->setParent(parent);
    child->setGeometry(x, parent->height() - y - height, width, height);
}

// Callback for kw_session_history: `ctx` must point to a live std::string, which gathers one line
// per call. A null text adds nothing, not even a newline.
void history_line(void* ctx, const char* text, int) {
    if (text != nullptr) *static_cast<std::string*>(ctx) += std::string(text) + "\n";
}

}  // namespace

// An active browser's folder wins over the current photo's; with neither, the result is empty and
// callers do nothing.
std::string KWViewerToolsController::sessionFolder() const {
    KWThumbnailBrowser* browser = host_.attachedBrowser();
    if (host_.browserActive() && browser && browser->currentFolder()) return *browser->currentFolder();
    const std::string path = host_.currentPhoto();
    if (path.empty()) return {};
    const std::size_t slash = path.rfind('/');
    // The root keeps its slash: "/a.jpg" gives "/", "/a/b.jpg" gives "/a", and a bare file name
    // gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

void KWViewerToolsController::upOneFolder() {
    const std::string folder = sessionFolder();
    // Covers both no folder and the root "/", and keeps the size() - 2 below from wrapping round.
    if (folder.size() <= 1) return;
    // Starting one character before the last skips a trailing slash: "/a/b/" and "/a/b" both give
    // "/a", while "/a" finds the slash at 0 and opens "/".
    const std::size_t slash = folder.find_last_of('/', folder.size() - 2);
    if (slash == std::string::npos) return;
    host_.openPath(slash == 0 ? std::string("/") : folder.substr(0, slash));
}

void KWViewerToolsController::toggleSubfolders() {
    // The setting is flipped before the browser rereads its folder. With no active browser it is
    // still saved, and no folder is read.
    host_.toolsDefaults()->setBool("VSHideFolderCards", !host_.toolsDefaults()->boolForKey("VSHideFolderCards"));
    KWThumbnailBrowser* browser = host_.attachedBrowser();
    if (host_.browserActive() && browser && browser->currentFolder()) browser->readFolder(*browser->currentFolder(), true);
}

// ---- The session panel --------------------------------------------------------------------

void KWViewerToolsController::sessionPanel() {
    const std::string folder = sessionFolder();
    // Also keeps a second panel from opening while the window already has a sheet.
    if (folder.empty() || !window() || KWAttachedSheet(window()) != nullptr) return;
    // Filter and entries are snapshots taken when the panel opens; the button handler at the end
    // works on these copies.
    const json filter = host_.attachedBrowser() ? host_.attachedBrowser()->sessionFilter() : json::object();
    json entries = host_.toolsDefaults()->arrayForKey("VSSessionFolders").value_or(json::array());
    if (!entries.is_array()) entries = json::array();

    auto* accessory = new QWidget;
    accessory->setFixedSize(500, 304);
    auto* names = new QComboBox;
    names->setObjectName(QStringLiteral("KWSessionName"));
    names->setEditable(true);
    names->lineEdit()->setPlaceholderText(QStringLiteral("Session or saved filter name"));
    // Several entries can share one session name, so each name is offered once, in order of first
    // appearance.
    std::vector<std::string> seen;
    for (const json& entry : entries) {
        const std::string name = entry.value("name", std::string());
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        names->addItem(QString::fromStdString(name));
    }
    // Prefills the name this folder is already linked under. Entries with a "filter" key are
    // passed over, and with several matches the last one wins.
    QString preset;
    for (const json& entry : entries)
        if (entry.is_object() && !entry.contains("filter") && entry.value("folder", std::string()) == folder)
            preset = QString::fromStdString(entry.value("name", std::string()));
    // Clearing the selection also empties the edit field, so it has to come before the preset text
    // is set.
    names->setCurrentIndex(-1);
    names->setEditText(preset);
    place(names, accessory, 0, 272, 278, 26);
    auto* roles = new QComboBox;
    roles->setObjectName(QStringLiteral("KWSessionRole"));
    for (const char* role : KWSessionRoles) roles->addItem(QString::fromUtf8(role));
    roles->setToolTip(QStringLiteral("Filter across session saves the current rule for each folder in the selected session below."));
    place(roles, accessory, 288, 272, 212, 26);
    // Row i stands for entries[i], and the handler uses the row number as an index into the array.
    // Sorting or filtering the rows would make Open and Unlink act on the wrong entry.
    auto* linked = new QComboBox;
    linked->setObjectName(QStringLiteral("KWSessionEntries"));
    for (std::size_t i = 0; i < entries.size(); ++i)
        linked->addItem(QString::fromStdString(KWSessionEntryTitle(i, entries[i])));
    place(linked, accessory, 0, 234, 500, 26);
    auto* history = new QPlainTextEdit;
    history->setObjectName(QStringLiteral("KWSessionHistory"));
    history->setReadOnly(true);
    history->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    history->setPlainText(QString::fromUtf8("Reading history\u2026"));
    place(history, accessory, 0, 0, 500, 222);

    // The order fixes the numbers tested in the handler: 0 Save, 1 Close, 2 Open, 3 Unlink. The
    // last two exist only when there are entries to act on.
    QStringList buttons{QStringLiteral("Save"), QStringLiteral("Close")};
    if (!entries.empty()) buttons << QStringLiteral("Open") << QStringLiteral("Unlink");
    // "Check exports" belongs to folders published as a client gallery, which this
    // application does not publish yet: no folder has a gallery title.
    const KWAlertSheet alert = KWMakeAlertSheet(window(), QStringLiteral("Session folders & history"),
                                                decoded(folder) + QStringLiteral("\n"), accessory, buttons);

    // The history is read while the panel is up.
    const QPointer<QPlainTextEdit> text(history);
    // The job runs off the main thread, so it owns copies of the folder and entries and leaves the
    // text widget alone.
    kw::global_queue(kw::QualityOfService::utility).addOperation([text, folder, entries] {
        std::string raw;
        kw_session_history(folder.c_str(), &raw, history_line);
        const std::string output = KWSessionHistoryText(raw, entries, is_folder, [](double seconds) {
            // Times arrive as seconds since the epoch and Qt wants milliseconds: 1.5 becomes 1500.
            // The result is shown in local time.
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000));
            return QLocale().toString(when, QLocale::ShortFormat).toStdString();
        });
        // Widgets belong to the main thread, and the panel may be gone by the time the history is
        // read, so the pointer is tested here, just before use.
        kw::post_to_main([text, output] {
            if (!text) return;
            text->setPlainText(output.empty() ? QStringLiteral("No recorded activity in this folder.")
                                              : QString::fromStdString(output));
        });
    });

    const QPointer<KWViewerToolsController> self(this);
    const QPointer<QComboBox> typed(names), role(roles), chosen(linked);
    // The controller and the three combo boxes are held weakly, because any of them may be
    // destroyed before the answer arrives; the handler then does nothing.
    KWBeginAlertSheet(window(), alert, [self, typed, role, chosen, folder, filter, entries](int response) {
        if (!self || !typed || !role || !chosen) return;
        const int button = response - KWModalResponse::firstButton;
        const int selected = chosen->currentIndex();
        // An empty list has current index -1, so this must be checked before `selected` is used as
        // an index.
        const bool haveEntry = selected >= 0 && std::size_t(selected) < entries.size();
        if (button == 0) {
            const KWSessionSave save =
                KWSaveSessionEntry(entries, typed->currentText().toStdString(), role->currentText().toStdString(), folder,
                                   filter, haveEntry ? std::optional<std::size_t>(std::size_t(selected)) : std::nullopt);
            // Notice and change are independent: a save may report something without altering the
            // stored list. The defaults are written only when the entries changed.
            if (!save.notice.empty()) self->showNotice(save.notice);
            if (save.changed) self->host_.toolsDefaults()->setObject("VSSessionFolders", save.entries);
        } else if (button == 2 && haveEntry) {
            const json& entry = entries[std::size_t(selected)];
            const std::string linkedFolder = entry.value("folder", std::string());
            // A linked folder may sit on a drive that is not mounted, so it is checked at the
            // moment of opening and the entry is kept for later.
            if (!is_folder(linkedFolder)) {
                self->showNotice("Folder or drive unavailable. Link retained.");
                return;
            }
            // The folder is opened first; the saved filter then goes to whichever browser is
            // attached after that call.
            self->host_.openPath(linkedFolder);
            if (entry.contains("filter") && self->host_.attachedBrowser())
                self->host_.attachedBrowser()->restoreSessionFilter(entry["filter"]);
        } else if (button == 3 && haveEntry) {
            // The captured entries are const inside the handler, so the row is removed from a
            // copy. Just the stored link goes; the folder on disk is not touched.
            json kept = entries;
            kept.erase(kept.begin() + selected);
            self->host_.toolsDefaults()->setObject("VSSessionFolders", kept);
        }
    });
}

