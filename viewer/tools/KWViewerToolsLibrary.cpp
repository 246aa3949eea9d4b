// Collections and recent sessions: resuming a session at launch and from the library, the
// "Add to Collection" and "Continue & Collections" sheets, the previous-folder command.

#include "viewer/tools/KWViewerToolsController.h"
#include "platform/foundation/counts.h"

#include "browser/KWPhotoCollections.h"
#include "browser/KWRecentSessions.h"
#include "browser/KWThumbnailBrowser.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "rename/KWLocalizedCompare.h"
#include "ui/KWControls.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Follows symbolic links, so a link to a directory counts as a folder. A failed stat of whatever
// cause, such as a missing path, an unmounted drive or no permission, reads as "not a folder".
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Accepts files and directories alike, because a collection link may be a photo or, when
// collectFolder saved it, a folder.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Paths travel as raw file-system bytes in std::string and become QString only for display or for
// Qt calls. collectFolder does the reverse with encodeName.
QString decoded(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Escape and the window's close button answer as "Cancel", the second button.
class LibraryPanel final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    // The offset is the place of "Cancel" in the button list given to make_sheet, so a new sheet
    // must keep it second. Neither handler below acts on this answer.
    void cancelOperation() override { KWEndSheet(this, KWModalResponse::firstButton + 1); }
};

// A sheet with a message, an informative text, one chooser and buttons in order; the
// first is the default and the second is "Cancel". Answers KWModalResponse::firstButton +
// the button's index.
struct LibrarySheet {
    KWSheetPanel* panel = nullptr;
    QComboBox* chooser = nullptr;
};

// Builds the sheet without starting it. The chooser, labels and buttons are children of the panel,
// so deleting the panel frees them all. The caller fills the chooser, calls KWBeginSheet and
// deletes the panel itself if the sheet does not begin.
LibrarySheet make_sheet(QWidget* window, const QString& message, const QString& informative, bool editable,
                        QSize chooserSize, const QStringList& buttons) {
    LibrarySheet sheet;
    sheet.panel = new LibraryPanel(window);
    sheet.panel->setWindowTitle(message);
    auto* layout = new QVBoxLayout(sheet.panel);
    auto* title = new QLabel(message, sheet.panel);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* info = new QLabel(informative, sheet.panel);
    info->setWordWrap(true);
    layout->addWidget(info);
    sheet.chooser = new QComboBox(sheet.panel);
    sheet.chooser->setEditable(editable);
    sheet.chooser->setFixedSize(chooserSize);
    layout->addWidget(sheet.chooser);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Widgets are added from the last button to the first, which puts the default at the end of
    // the row: Open, Cancel, Remove link is laid out as Remove link, Cancel, Open. The answer
    // still follows the list index i, not the position on screen.
    for (int i = buttons.size() - 1; i >= 0; --i) {
        auto* button = new KWButton(buttons[i], sheet.panel);
        if (i == 0) button->setKeyEquivalent("\r");
        KWSheetPanel* panel = sheet.panel;
        // The panel is also the context object, so the connection ends with it. Both i and the
        // pointer are captured by value because they are locals of the loop.
        QObject::connect(button, &QPushButton::clicked, panel,
                         [panel, i] { KWEndSheet(panel, KWModalResponse::firstButton + i); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    return sheet;
}

}  // namespace

// Brings back the photo and filter of a session, but only when the browser already shows that
// session's folder. The photo takes one of two routes: it is left as pending while the folder is
// being read, or selected directly once the list is there.
void KWViewerToolsController::restoreSessionInBrowser(const KWRecentSession& session) {
    KWThumbnailBrowser* browser = host_.attachedBrowser();
    // An exact string comparison: two spellings of the same folder count as different, and nothing
    // is restored.
    if (!browser || !browser->currentFolder() || *browser->currentFolder() != session.folder) return;
    if (!session.photo.empty()) {
        // While the folder is being read, paths() may not hold the photo yet, so the browser is
        // given the path rather than an index.
        if (browser->readingFolder()) {
            browser->setPendingActivePath(session.photo);
            browser->setPendingSelectionPaths(std::set<std::string>{session.photo});
        }
    }
    // The filter goes before the direct selection because selectIndex takes a position in the
    // list. A photo at 7 in the full list may stand at 2 in the filtered one, so an index found
    // earlier could select another photo.
    if (!session.filter.empty()) browser->restoreSessionFilter(session.filter);
    if (!session.photo.empty() && !browser->readingFolder()) {
        const auto& paths = browser->paths();
        const auto found = std::find(paths.begin(), paths.end(), session.photo);
        // A photo that was deleted or is hidden by the filter is not found, and the selection
        // stays as it is.
        if (found != paths.end()) browser->selectIndex(found - paths.begin(), KWModifiers{});
    }
}

// The folder is tested before anything opens, so an unplugged drive leaves the current view alone
// and the stored session untouched.
void KWViewerToolsController::resumeSession(const KWRecentSession& session) {
    if (!is_folder(session.folder)) {
        showNotice("Folder or drive unavailable. Link retained.");
        return;
    }
    // Must come before the restore, which compares the browser's current folder with the session's
    // and does nothing if they differ.
    host_.openPath(session.folder);
    restoreSessionInBrowser(session);
}

// Takes the first row, in stored order, whose folder is not the current one: with /b current and
// rows /b, /b, /a it resumes /a. If no row differs, nothing happens.
void KWViewerToolsController::previousFolder() {
    const std::string current = sessionFolder();
    for (const KWRecentSession& session : KWLibraryRows(*host_.toolsDefaults())) {
        if (session.folder == current) continue;
        // The search ends with this row even if its folder is unavailable; resumeSession then
        // shows its notice and later rows are not tried.
        resumeSession(session);
        return;
    }
}

// The browser's folder wins over the folder of the open photo. With neither, the string stays
// empty and addToCollection returns at once. The empty photo list tells it to save the folder
// itself.
void KWViewerToolsController::collectFolder() {
    std::string folder;
    if (host_.attachedBrowser() && host_.attachedBrowser()->currentFolder()) {
        folder = *host_.attachedBrowser()->currentFolder();
    } else if (const std::string photo = host_.currentPhoto(); !photo.empty()) {
        // Decoded for QFileInfo and encoded again for storage; /p/a/x.jpg gives /p/a.
        folder = QFile::encodeName(QFileInfo(decoded(photo)).absolutePath()).toStdString();
    }
    addToCollection(folder, {});
}

// The label has two roles. With no photos it is the folder path that is shown and saved as the
// single link; with photos it only has to be non-empty, and the photos are saved instead.
void KWViewerToolsController::addToCollection(const std::string& label, const std::vector<std::string>& photos) {
    if (label.empty() || !window()) return;
    const QString informative = photos.empty() ? decoded(label) : QString::fromStdString(kw::count_of(photos.size(), "selected photo", "selected photos"));
    LibrarySheet sheet = make_sheet(window(), QStringLiteral("Add to Collection"), informative, true, QSize(320, 26),
                                    {QStringLiteral("Add"), QStringLiteral("Cancel")});
    const std::vector<std::string> names = KWCollectionNames(*host_.toolsDefaults());
    for (const std::string& name : names) sheet.chooser->addItem(QString::fromStdString(name));
    // Adding items to an empty combo box selects the first one. Clearing that leaves the field
    // blank, so the placeholder shows and no existing collection is preselected.
    sheet.chooser->setCurrentIndex(-1);
    // lineEdit() is null for a combo box that is not editable, so this relies on the true passed
    // to make_sheet.
    sheet.chooser->lineEdit()->setPlaceholderText(QStringLiteral("Choose or create a collection"));
    const std::vector<std::string> links = photos.empty() ? std::vector<std::string>{label} : photos;
    KWSheetPanel* panel = sheet.panel;
    QComboBox* chooser = sheet.chooser;
    // The handler holds its own reference to the defaults, so it can store the links without
    // touching the controller.
    const std::shared_ptr<kw::Defaults> defaults = host_.toolsDefaults();
    const bool begun = KWBeginSheet(window(), panel, [panel, chooser, names, links, defaults](int response) {
        // The text is read before the panel is scheduled for deletion. deleteLater is used because
        // the clicked button, a child of the panel, may still be on the call stack.
        const std::string typed = chooser->currentText().toStdString();
        panel->deleteLater();
        if (response != KWModalResponse::firstButton) return;
        // The typed name is matched against the names listed when the sheet opened. The final
        // false adds the links; showLibrary passes true to remove one.
        KWSetCollectionLinks(*defaults, KWCanonicalCollectionName(typed, names), links, false);
    });
    if (!begun) delete panel;
}

// Flattens recent sessions and collection links into one list and offers it in a single chooser. A
// chooser index is a row index, so rows and items must be built in the same order.
void KWViewerToolsController::showLibrary() {
    if (!window()) return;
    struct Row {
        std::string label;
        std::string path;
        // Set for recent sessions only, and it decides what Open and Remove link do. Without it
        // the row is a collection link and label is the collection's name.
        std::optional<KWRecentSession> session;
    };
    std::vector<Row> rows;
    for (const KWRecentSession& session : KWLibraryRows(*host_.toolsDefaults()))
        rows.push_back({"Recent", session.photo.empty() ? session.folder : session.photo, session});
    const KWCollectionMap collections = KWCollections(*host_.toolsDefaults());
    for (const std::string& name : KWSortedCollectionNames(collections))
        for (const std::string& link : collections.at(name)) rows.push_back({name, link, std::nullopt});
    if (rows.empty()) {
        showNotice("No saved links.");
        return;
    }
    LibrarySheet sheet =
        make_sheet(window(), QStringLiteral("Continue & Collections"),
                   QStringLiteral("Removing a link leaves files on disk."), false, QSize(520, 26),
                   {QStringLiteral("Open"), QStringLiteral("Cancel"), QStringLiteral("Remove link")});
    // The two strings go through a single arg call, which substitutes them in one pass, so a "%2"
    // inside a file name is not taken for a placeholder. A row reads like "2. Recent ·
    // /photos/a.jpg".
    for (std::size_t i = 0; i < rows.size(); ++i)
        sheet.chooser->addItem(QString::fromUtf8("%1. %2  \u00b7  %3")
                                   .arg(i + 1)
                                   .arg(QString::fromStdString(rows[i].label), decoded(rows[i].path)));
    KWSheetPanel* panel = sheet.panel;
    QComboBox* chooser = sheet.chooser;
    // The controller may be destroyed while the sheet is open; the guarded pointer then reads null
    // and the handler stops.
    const QPointer<KWViewerToolsController> self(this);
    const bool begun = KWBeginSheet(window(), panel, [self, panel, chooser, rows](int response) {
        const int index = chooser->currentIndex();
        panel->deleteLater();
        // The index is -1 when nothing is chosen. It is checked as negative before the cast to an
        // unsigned type.
        if (!self || index < 0 || std::size_t(index) >= rows.size()) return;
        const Row& row = rows[std::size_t(index)];
        if (response == KWModalResponse::firstButton) {
            if (row.session) {
                self->resumeSession(*row.session);
            } else if (exists(row.path)) {
                self->host_.openPath(row.path);
            } else {
                self->showNotice("File or drive unavailable. Link retained.");
            }
        } else if (response == KWModalResponse::firstButton + 2) {
            if (row.session) {
                // The sessions are read again instead of taken from rows, so one recorded while
                // the sheet was open is not lost when the list is stored back.
                std::vector<KWRecentSession> kept = KWLibraryRows(*self->host_.toolsDefaults());
                std::erase(kept, *row.session);
                KWStoreSessions(*self->host_.toolsDefaults(), kept);
            } else {
                KWSetCollectionLinks(*self->host_.toolsDefaults(), row.label, {row.path}, true);
            }
        }
    });
    if (!begun) delete panel;
}
