#pragma once

// The photo action menus: the context menu of a thumbnail and of the photo view, and the
// header's pull-down menus for printing, the client gallery, the batch queue, transfers and
// marks. Every item that acts on photos carries an integer tag; one KWContextActions object
// per menu holds the context, validates the items and dispatches on the tag. The items and
// their enabled states are plain data (KWPhotoMenuItems), so every context can be checked
// without a window.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

/// Which menu.
enum class KWPhotoMenuKind {
    full = 0,       ///< The context menu of a thumbnail, the batch tray and the photo view.
    printing = 1,   ///< "Print ▾".
    gallery = 2,    ///< "Share with Client ▾".
    batch = 3,      ///< "Batch ▾".
    transfers = 4,  ///< The transfer menu ("Move Files Here", "Transfer Details…").
    marks = 5,      ///< "Set Marks".
};

/// The tags of the photo commands.
namespace KWPhotoTag {
enum : int {
    copy = 0, cut = 1, paste = 2, moveFilesHere = 3, transferDetails = 4, photoInfo = 5, rename = 6,
    resizeExport = 7, exportJpeg = 8, cancelExport = 9, moveToTrash = 10, deletePermanently = 11,
    exportPanel = 12, print = 13, shareSelected = 14, orderFramedPrint = 15, showInFileManager = 16,
    addToGallery = 17, editInLightroom = 18, chatPreview = 19, copyFileNames = 20, copyFullPaths = 21,
    contactSheet = 22, addToCollection = 23, savedEditor = 24, addApplication = 25, compare = 26,
    newFolder = 27, transferToFolder = 28, updateSession = 29, editInPhotoshop = 30, clearEditors = 31,
    findRelated = 32, socialMedia = 33,
};
}

/// What the menu is about: a snapshot taken when it is made.
struct KWPhotoMenuTarget {
    /// The clicked or shown photo, or empty.
    std::string path;
    /// The folder the menu acts in, or empty.
    std::string folder;
    std::vector<std::string> selection;
};

/// A saved external editor: the desktop entry and its name.
struct KWSavedEditor {
    std::string path;
    std::string name;
};

/// The application's state that validation reads, asked afresh for each validation.
struct KWPhotoActionState {
    /// A browser exists (the attached one, or the one kept behind the photo view).
    bool browser = false;
    /// The main window has a sheet.
    bool sheetAttached = false;
    /// No copy is queued, no folder recovery is pending, no batch export, folder operation,
    /// rename or file clipboard work runs.
    bool quiet = false;
    bool clipboardRunning = false;
    /// The file clipboard holds paths.
    bool clipboardHasPaths = false;
    /// The last paste has results to show, or the batch job has errors.
    bool transferResults = false;
    bool batchRunning = false;
    /// The batch bar shows; the batch queue holds paths.
    bool batchVisible = false;
    bool batchQueueHasPaths = false;
    bool canDeletePhotos = false;
    bool canPrintPhotos = false;
    /// The saved external editors, in order of first use.
    std::vector<KWSavedEditor> editors;
    /// Whether the application has the command behind `tag` (-1: the gallery's "Create
    /// Gallery from Folder…", -2: the batch queue's own commands). Unset: every command.
    std::function<bool(int tag)> offered;
};

/// One entry of a photo menu, validated.
struct KWPhotoMenuItem {
    enum class Type { item, separator, submenu };
    /// What an item sends besides perform: (the tag).
    enum class Action {
        perform,           ///< The tag's command.
        setMark,           ///< A mark: the tag is 0-7 (clear stars, 1-5 stars, pick, unpick).
        createGallery,     ///< "Create Gallery from Folder…" (no tag).
        toggleBatch,       ///< "Show/Hide Batch Queue" (no tag).
        addSelectedToBatch ///< "Add Selected to Batch Queue" (no tag).
    };
    Type type = Type::item;
    std::string title;
    /// -1 for untagged items.
    int tag = -1;
    Action action = Action::perform;
    /// A saved editor's desktop entry (tag 24), shown as its tool tip.
    std::string represented;
    bool enabled = false;
    std::vector<KWPhotoMenuItem> submenu;
};

/// The items of `kind` for `target`, in order, each with its enabled state.
std::vector<KWPhotoMenuItem> KWPhotoMenuItems(KWPhotoMenuKind kind, const KWPhotoMenuTarget& target,
                                              const KWPhotoActionState& state);

/// The validation of one item (in the order of its rules).
bool KWValidatePhotoMenuItem(const KWPhotoMenuItem& item, const KWPhotoMenuTarget& target,
                             const KWPhotoActionState& state);

/// What a menu asks of the application: its state and the commands.
class KWPhotoMenuHost {
public:
    virtual ~KWPhotoMenuHost() = default;
    virtual KWPhotoActionState photoMenuState() const = 0;
    /// Carries out `item` (already validated) for `target`.
    virtual void performPhotoMenuItem(const KWPhotoMenuItem& item, const KWPhotoMenuTarget& target) = 0;
};

/// The object behind one menu: it holds the target, validates again before acting and
/// dispatches. The menu owns it (it is the menu's child), so it lives as long as the menu.
class KWContextActions final : public QObject {
public:
    KWContextActions(KWPhotoMenuHost& host, KWPhotoMenuTarget target, QObject* parent);
    const KWPhotoMenuTarget& target() const { return target_; }
    /// Validates `item` with the state now and carries it out when it is enabled.
    void perform(const KWPhotoMenuItem& item);

private:
    KWPhotoMenuHost& host_;
    KWPhotoMenuTarget target_;
};

/// The menu of `kind` for `target` (its actions carry their tags as data); the caller owns
/// it. `parent` gives the menu its window appearance.
QMenu* KWBuildPhotoMenu(KWPhotoMenuHost& host, const KWPhotoMenuTarget& target, KWPhotoMenuKind kind,
                        QWidget* parent = nullptr);

/// The count suffix of the full menu: " (N)" for two or more selected photos, else empty.
std::string KWPhotoCountSuffix(std::size_t selected);
