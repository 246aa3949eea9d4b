/*
 * Turns a menu kind, a target and the application's state into a Qt menu in two stages.
 * KWPhotoMenuItems makes the entries as plain data and marks which are enabled; KWBuildPhotoMenu
 * then copies them into QActions. A triggered action goes back through KWContextActions, which
 * runs the same validation on newly fetched state before the host gets the command. The target
 * stays as it was when the menu was built; only the state is read again. The host is held by
 * reference and must outlive the menu.
 */
#include "app/KWPhotoMenu.h"

#include "core/kw.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

std::string KWPhotoCountSuffix(std::size_t selected) {
    return selected >= 2 ? " (" + std::to_string(selected) + ")" : std::string();
}

namespace {

using Item = KWPhotoMenuItem;
const std::string kEllipsis = "\u2026";

Item tagged(std::string title, int tag) {
    Item item;
    item.title = std::move(title);
    item.tag = tag;
    return item;
}

// Leaves the tag at -1, so the action alone names the command and fill stores no data on the
// QAction.
Item untagged(std::string title, Item::Action action) {
    Item item;
    item.title = std::move(title);
    item.action = action;
    return item;
}

Item separator() {
    Item item;
    item.type = Item::Type::separator;
    return item;
}

Item submenu(std::string title, std::vector<Item> items) {
    Item item;
    item.type = Item::Type::submenu;
    item.title = std::move(title);
    item.submenu = std::move(items);
    return item;
}

std::vector<Item> full_menu(const KWPhotoMenuTarget& target, const KWPhotoActionState& state) {
    // With three photos selected the titles read "Copy (3)" and "Rename (3)…", the count standing
    // before the ellipsis. It counts the selection only, not the clicked path.
    const std::string suffix = KWPhotoCountSuffix(target.selection.size());
    std::vector<Item> items;
    items.push_back(tagged("Copy" + suffix, KWPhotoTag::copy));
    items.push_back(tagged("Cut" + suffix, KWPhotoTag::cut));
    items.push_back(tagged("Paste", KWPhotoTag::paste));
    items.push_back(separator());
    items.push_back(tagged("Edit in Lightroom Classic" + kEllipsis, KWPhotoTag::editInLightroom));
    items.push_back(tagged("Edit in Photoshop" + kEllipsis, KWPhotoTag::editInPhotoshop));
    std::vector<Item> editors;
    for (const KWSavedEditor& editor : state.editors) {
        // The saved editors all share one tag; the path in represented tells apart two with the
        // same name.
        Item item = tagged(editor.name, KWPhotoTag::savedEditor);
        item.represented = editor.path;
        editors.push_back(std::move(item));
    }
    if (!editors.empty()) editors.push_back(separator());
    editors.push_back(tagged("Add Application" + kEllipsis, KWPhotoTag::addApplication));
    // Must come after "Add Application…" is added, since the size shows whether editors are saved:
    // with none the list has one entry and gets no clear command, with one editor it has three
    // (editor, separator, add) and gets it.
    if (editors.size() > 1) editors.push_back(tagged("Clear Saved List", KWPhotoTag::clearEditors));
    items.push_back(submenu("Edit in Other App", std::move(editors)));
    items.push_back(separator());
    items.push_back(tagged("Show in File Manager", KWPhotoTag::showInFileManager));
    items.push_back(tagged("Add to Gallery" + kEllipsis, KWPhotoTag::addToGallery));
    items.push_back(separator());
    items.push_back(tagged("Rename" + suffix + kEllipsis, KWPhotoTag::rename));
    // The clicked photo wins, then the first selected one. The last arm repeats target.path, empty
    // by then, so that each arm is an existing string and the reference binds without a temporary.
    const std::string& previewed = !target.path.empty() ? target.path
                                   : !target.selection.empty() ? target.selection.front()
                                                               : target.path;
    const bool raw = !previewed.empty() && kw_is_raw(previewed.c_str());
    items.push_back(submenu("Resize & Export",
                            {tagged("Resize / Export" + kEllipsis, KWPhotoTag::resizeExport),
                             tagged(raw ? "Copy RAW Preview for Chat" : "Copy Preview for Chat", KWPhotoTag::chatPreview),
                             tagged("Save for Social Media (2048 px)", KWPhotoTag::socialMedia),
                             tagged("Export JPEG" + kEllipsis, KWPhotoTag::exportJpeg)}));
    items.push_back(separator());
    std::vector<Item> tools;
    // Outside two to four photos the entry is left out, not disabled: with five selected the
    // submenu starts at "Find Related Photos…".
    if (target.selection.size() >= 2 && target.selection.size() <= 4)
        tools.push_back(tagged("Compare Photos" + kEllipsis, KWPhotoTag::compare));
    tools.push_back(tagged("Find Related Photos" + kEllipsis, KWPhotoTag::findRelated));
    tools.push_back(tagged("Photo Info" + kEllipsis, KWPhotoTag::photoInfo));
    tools.push_back(separator());
    tools.push_back(tagged("Copy File Names", KWPhotoTag::copyFileNames));
    tools.push_back(tagged("Copy Full Paths", KWPhotoTag::copyFullPaths));
    tools.push_back(separator());
    tools.push_back(tagged("Add Photos to Collection" + kEllipsis, KWPhotoTag::addToCollection));
    items.push_back(submenu("Photo Tools", std::move(tools)));
    items.push_back(separator());
    items.push_back(tagged("Move to Trash" + suffix, KWPhotoTag::moveToTrash));
    return items;
}

std::vector<Item> items_of(KWPhotoMenuKind kind, const KWPhotoMenuTarget& target, const KWPhotoActionState& state) {
    switch (kind) {
    case KWPhotoMenuKind::printing:
        return {tagged("Print Photos" + kEllipsis, KWPhotoTag::print),
                tagged("Order Framed Print" + kEllipsis, KWPhotoTag::orderFramedPrint)};
    case KWPhotoMenuKind::gallery:
        return {untagged("Create Gallery from Folder" + kEllipsis, Item::Action::createGallery),
                tagged("Share Selected Photos" + kEllipsis, KWPhotoTag::shareSelected),
                tagged("Add to Gallery" + kEllipsis, KWPhotoTag::addToGallery),
                tagged("Update Session" + kEllipsis, KWPhotoTag::updateSession)};
    case KWPhotoMenuKind::batch: {
        const std::string which = state.batchQueueHasPaths ? "Queue" : "Selected";
        std::vector<Item> items{
            untagged(state.batchVisible ? "Hide Batch Queue" : "Show Batch Queue", Item::Action::toggleBatch),
            untagged("Add Selected to Batch Queue", Item::Action::addSelectedToBatch), separator(),
            tagged("Rename " + which + kEllipsis, KWPhotoTag::rename),
            tagged("Resize / Export " + which + kEllipsis, KWPhotoTag::resizeExport),
            tagged("Contact Sheet " + which + kEllipsis, KWPhotoTag::contactSheet)};
        // Left out when no export runs; validation still checks batchRunning, as the export can
        // end while the menu is open.
        if (state.batchRunning) items.push_back(tagged("Cancel Export", KWPhotoTag::cancelExport));
        return items;
    }
    case KWPhotoMenuKind::transfers:
        return {tagged("Move Files Here", KWPhotoTag::moveFilesHere),
                tagged("Transfer Details" + kEllipsis, KWPhotoTag::transferDetails),
                tagged("Copy or Move to Folder" + kEllipsis, KWPhotoTag::transferToFolder)};
    case KWPhotoMenuKind::marks: {
        std::vector<Item> items;
        const char* titles[] = {"Clear Stars", "1 Star", "2 Stars", "3 Stars", "4 Stars", "5 Stars"};
        for (int i = 0; i < 6; ++i) {
            Item item = tagged(titles[i], i);
            // The index is both the title's position and the mark. The action must be setMark,
            // because under perform the same numbers are photo commands: tag 3 would mean
            // moveFilesHere instead of three stars.
            item.action = Item::Action::setMark;
            items.push_back(std::move(item));
        }
        items.push_back(separator());
        for (int i = 6; i < 8; ++i) {
            Item item = tagged(i == 6 ? "Pick \u2713" : "Unpick", i);
            item.action = Item::Action::setMark;
            items.push_back(std::move(item));
        }
        return items;
    }
    case KWPhotoMenuKind::full: break;
    }
    return full_menu(target, state);
}

// Sets the enabled flags in place, descending into submenus. A holder depends only on the browser
// and the sheet, so a submenu can open even when its entries are all disabled. Separators keep the
// default false, which fill ignores.
void validate(std::vector<Item>& items, const KWPhotoMenuTarget& target, const KWPhotoActionState& state) {
    for (Item& item : items) {
        if (item.type == Item::Type::submenu) {
            validate(item.submenu, target, state);
            item.enabled = state.browser && !state.sheetAttached;
        } else if (item.type == Item::Type::item) {
            item.enabled = KWValidatePhotoMenuItem(item, target, state);
        }
    }
}

}  // namespace

bool KWValidatePhotoMenuItem(const KWPhotoMenuItem& item, const KWPhotoMenuTarget& target,
                             const KWPhotoActionState& state) {
    if (!state.browser || state.sheetAttached) return false;
    // An unset function offers every command; testing it first avoids calling an empty
    // std::function, which throws.
    const auto offered = [&](int tag) { return !state.offered || state.offered(tag); };
    const bool selection = !target.selection.empty();
    // The action is examined before the tag because marks reuse the tag numbers and the untagged
    // actions have none; -1 and -2 stand in for those when asking offered. Marks need just a
    // selection and skip that question.
    switch (item.action) {
    case Item::Action::setMark: return selection;
    case Item::Action::createGallery: return offered(-1);
    case Item::Action::toggleBatch:
    case Item::Action::addSelectedToBatch: return offered(-2);
    case Item::Action::perform: break;
    }
    const int tag = item.tag;
    if (!offered(tag)) return false;
    const bool path = !target.path.empty();
    const bool folder = !target.folder.empty();
    // Copy needs a selection and no running clipboard work, while Cut waits until the state is
    // quiet. The default covers tags not listed, such as rename: with a clicked photo and an empty
    // selection, Rename is enabled once things are quiet, but Copy is not.
    switch (tag) {
    case KWPhotoTag::shareSelected:
    case KWPhotoTag::orderFramedPrint: return selection;
    case KWPhotoTag::newFolder: return folder;
    case KWPhotoTag::transferDetails: return state.transferResults;
    case KWPhotoTag::cancelExport: return state.batchRunning;
    case KWPhotoTag::moveToTrash:
    case KWPhotoTag::deletePermanently: return selection && state.canDeletePhotos;
    case KWPhotoTag::print: return selection && state.canPrintPhotos;
    case KWPhotoTag::photoInfo:
    case KWPhotoTag::showInFileManager: return path;
    case KWPhotoTag::copy: return selection && !state.clipboardRunning;
    case KWPhotoTag::cut: return state.quiet && selection;
    case KWPhotoTag::paste:
    case KWPhotoTag::moveFilesHere: return folder && state.quiet && state.clipboardHasPaths;
    default: return state.quiet && (selection || path);
    }
}

// Items start out disabled, so without the second step the whole menu would be greyed out.
std::vector<KWPhotoMenuItem> KWPhotoMenuItems(KWPhotoMenuKind kind, const KWPhotoMenuTarget& target,
                                              const KWPhotoActionState& state) {
    std::vector<Item> items = items_of(kind, target, state);
    validate(items, target, state);
    return items;
}

KWContextActions::KWContextActions(KWPhotoMenuHost& host, KWPhotoMenuTarget target, QObject* parent)
    : QObject(parent), host_(host), target_(std::move(target)) {}

void KWContextActions::perform(const KWPhotoMenuItem& item) {
    // The state may have changed since the menu was made (a sheet came up, file work began).
    if (!KWValidatePhotoMenuItem(item, target_, host_.photoMenuState())) return;
    host_.performPhotoMenuItem(item, target_);
}

namespace {

void fill(QMenu* menu, const std::vector<Item>& items, KWContextActions* actions) {
    for (const Item& item : items) {
        if (item.type == Item::Type::separator) {
            menu->addSeparator();
            continue;
        }
        if (item.type == Item::Type::submenu) {
            QMenu* sub = menu->addMenu(KWMenuTitle(QString::fromStdString(item.title)));
            KWMenuFollowsParentAppearance(sub);
            fill(sub, item.submenu, actions);
            // A submenu's entry in its parent is its menuAction, so that is what carries the
            // enabled state.
            sub->menuAction()->setEnabled(item.enabled);
            continue;
        }
        QAction* action = menu->addAction(KWMenuTitle(QString::fromStdString(item.title)));
        if (item.tag >= 0) action->setData(item.tag);
        if (!item.represented.empty()) action->setToolTip(QString::fromStdString(item.represented));
        action->setEnabled(item.enabled);
        const QPointer<KWContextActions> owner(actions);
        // The item is captured by value because the list it comes from is a temporary in
        // KWBuildPhotoMenu, gone by the time the user clicks. With actions as the context object,
        // Qt drops the connection when that object is destroyed.
        QObject::connect(action, &QAction::triggered, actions, [owner, item] {
            if (owner) owner->perform(item);
        });
    }
}

}  // namespace

QMenu* KWBuildPhotoMenu(KWPhotoMenuHost& host, const KWPhotoMenuTarget& target, KWPhotoMenuKind kind, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setToolTipsVisible(true);
    KWMenuFollowsParentAppearance(menu);
    // Parented to the menu, so deleting the menu deletes it too. It keeps its own copy of the
    // target, so the caller's may go away once the menu is built.
    auto* actions = new KWContextActions(host, target, menu);
    fill(menu, KWPhotoMenuItems(kind, target, host.photoMenuState()), actions);
    return menu;
}
