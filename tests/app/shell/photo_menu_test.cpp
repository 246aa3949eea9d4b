// The photo action menus as data: every kind's items in order and their enabled states for
// the contexts they are shown in (the photo view, the grid with one or several photos, the
// header's pull-downs), while file work runs and while a sheet is up.

#include "app/KWPhotoMenu.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// "+Title" enabled, "-Title" disabled, "—" a separator, "Title{...}" a submenu.
void render(const std::vector<KWPhotoMenuItem>& items, Lines& out, const std::string& prefix = "") {
    // Keeps the menu's order and nesting in flat lines, so that a whole menu can be compared at
    // once and a mismatch prints readably.
    for (const auto& item : items) {
        if (item.type == KWPhotoMenuItem::Type::separator) {
            // A separator gets the indentation of its level but no sign, as it has no enabled
            // state to show.
            out.push_back(prefix + "\u2014");
        } else if (item.type == KWPhotoMenuItem::Type::submenu) {
            out.push_back(prefix + (item.enabled ? "+" : "-") + item.title + " \u25b8");
            // Children are listed even under a disabled submenu, each with its own sign and two
            // more spaces of indentation. Tests that search for a nested item must include those
            // spaces, as in "  +GIMP".
            render(item.submenu, out, prefix + "  ");
        } else {
            out.push_back(prefix + (item.enabled ? "+" : "-") + item.title);
        }
    }
}

// Builds the items anew from the three inputs on each call, so a test can change the state and
// render again to see the effect.
Lines rendered(KWPhotoMenuKind kind, const KWPhotoMenuTarget& target, const KWPhotoActionState& state) {
    Lines out;
    render(KWPhotoMenuItems(kind, target, state), out);
    return out;
}

// The starting point for the tests: a browser is present, no file work runs, and deleting and
// printing are allowed. The clipboard is left without paths, which is why Paste is disabled unless
// a test sets clipboardHasPaths.
KWPhotoActionState idle() {
    KWPhotoActionState state;
    state.browser = true;
    state.quiet = true;
    state.canDeletePhotos = true;
    state.canPrintPhotos = true;
    return state;
}

// A target is the photo's path, its folder and the selected paths. In the viewer the selection is
// the shown photo itself, so commands that work on a selection have one.
const KWPhotoMenuTarget kViewer{"/shoot/IMG_1.CR3", "/shoot", {"/shoot/IMG_1.CR3"}};
// The clicked photo is also part of the selection, and the three paths produce the "(3)" in the
// titles.
const KWPhotoMenuTarget kGridThree{"/shoot/a.jpg", "/shoot", {"/shoot/a.jpg", "/shoot/b.jpg", "/shoot/c.jpg"}};

TEST(KWPhotoMenuItems, theFullMenuOfOnePhotoInTheViewer) {
    KWPhotoActionState state = idle();
    // Needed for "+Paste" in the expected lines; the idle state alone would give "-Paste".
    state.clipboardHasPaths = true;
    EXPECT_EQ(rendered(KWPhotoMenuKind::full, kViewer, state),
              (Lines{"+Copy", "+Cut", "+Paste", "\u2014", "+Edit in Lightroom Classic\u2026",
                     "+Edit in Photoshop\u2026", "+Edit in Other App \u25b8", "  +Add Application\u2026", "\u2014",
                     "+Show in File Manager", "+Add to Gallery\u2026", "\u2014", "+Rename\u2026",
                     "+Resize & Export \u25b8", "  +Resize / Export\u2026", "  +Copy RAW Preview for Chat",
                     "  +Save for Social Media (2048 px)", "  +Export JPEG\u2026", "\u2014", "+Photo Tools \u25b8",
                     "  +Find Related Photos\u2026", "  +Photo Info\u2026", "  \u2014", "  +Copy File Names",
                     "  +Copy Full Paths", "  \u2014", "  +Add Photos to Collection\u2026", "\u2014",
                     "+Move to Trash"}));
}

TEST(KWPhotoMenuItems, severalSelectedPhotosGetTheCountAndCompareUpToFour) {
    KWPhotoActionState state = idle();
    // A saved editor is a pair of application path and title. It adds its own item to Edit in
    // Other App and makes Clear Saved List appear.
    state.editors = {{"/apps/gimp.desktop", "GIMP"}};
    const Lines three = rendered(KWPhotoMenuKind::full, kGridThree, state);
    // Looks for single lines instead of the whole menu, since the full order is covered by the
    // one-photo test. The JPEG selection gives "Copy Preview for Chat", where the CR3 photo gave
    // "Copy RAW Preview for Chat".
    for (const char* line : {"+Copy (3)", "+Cut (3)", "-Paste", "+Rename (3)\u2026", "+Move to Trash (3)",
                             "  +Compare Photos\u2026", "  +Copy Preview for Chat", "  +GIMP", "  +Clear Saved List"})
        EXPECT_NE(std::find(three.begin(), three.end(), line), three.end()) << line;

    // The sizes sit on both sides of each limit: comparing starts at 2 photos and ends at 4, so 1
    // and 5 must not offer it.
    const struct {
        std::size_t count;
        bool compare;
    } sizes[] = {{1, false}, {2, true}, {4, true}, {5, false}};
    for (const auto& size : sizes) {
        KWPhotoMenuTarget target{"/s/0.jpg", "/s", {}};
        // Fills the selection with /s/0.jpg, /s/1.jpg and so on, so the target's own path is the
        // first one selected.
        for (std::size_t i = 0; i < size.count; ++i) target.selection.push_back("/s/" + std::to_string(i) + ".jpg");
        const Lines lines = rendered(KWPhotoMenuKind::full, target, idle());
        const bool found = std::find(lines.begin(), lines.end(), "  +Compare Photos\u2026") != lines.end();
        EXPECT_EQ(found, size.compare) << size.count;
        // The count is written from two photos on: 4 give "+Copy (4)", while a single one gives
        // plain "+Copy".
        const std::string copy = size.count >= 2 ? "+Copy (" + std::to_string(size.count) + ")" : "+Copy";
        EXPECT_NE(std::find(lines.begin(), lines.end(), copy), lines.end()) << size.count;
        // Without saved editors there is nothing to clear.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "  +Clear Saved List"), lines.end());
    }
}

// The enabled states of the tags by context: "s" selection, "p" path, "f" folder.
struct StateCase {
    const char* name;
    KWPhotoMenuTarget target;
    // Applied on top of the idle state. It may be empty, which leaves that state as it is, so the
    // test checks it before calling.
    std::function<void(KWPhotoActionState&)> change;
    Lines expected;  // the full menu's enabled top-level items and Photo Tools' items
};

// Lists what could be chosen, in menu order and without submenu titles. Separators and disabled
// entries are dropped, and it goes one level deep into each submenu.
Lines enabled_titles(const KWPhotoMenuTarget& target, const KWPhotoActionState& state) {
    Lines out;
    for (const auto& item : KWPhotoMenuItems(KWPhotoMenuKind::full, target, state)) {
        // A plain item is wrapped in a vector of one so that both cases share the loop below. The
        // conditional yields a temporary vector, which the reference keeps alive until the loop
        // ends.
        const auto& list = item.type == KWPhotoMenuItem::Type::submenu ? item.submenu : std::vector<KWPhotoMenuItem>{item};
        for (const auto& entry : list)
            if (entry.type == KWPhotoMenuItem::Type::item && entry.enabled) out.push_back(entry.title);
    }
    return out;
}

class PhotoMenuStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(PhotoMenuStates, enableWhatTheContextAllows) {
    KWPhotoActionState state = idle();
    if (GetParam().change) GetParam().change(state);
    // An exact comparison, so an item that is enabled by mistake fails the case just like one that
    // is missing.
    EXPECT_EQ(enabled_titles(GetParam().target, state), GetParam().expected);
}

// Paste is absent because the idle state has no paths on the clipboard. The order must match the
// menu, as the lists are compared element by element.
const Lines kAllForOne{"Copy", "Cut", "Edit in Lightroom Classic\u2026", "Edit in Photoshop\u2026",
                       "Add Application\u2026", "Show in File Manager", "Add to Gallery\u2026", "Rename\u2026",
                       "Resize / Export\u2026", "Copy RAW Preview for Chat", "Save for Social Media (2048 px)",
                       "Export JPEG\u2026", "Find Related Photos\u2026", "Photo Info\u2026", "Copy File Names",
                       "Copy Full Paths", "Add Photos to Collection\u2026", "Move to Trash"};

INSTANTIATE_TEST_SUITE_P(
    Table, PhotoMenuStates,
    ::testing::Values(
        StateCase{"viewerIdle", kViewer, nullptr, kAllForOne},
        StateCase{"sheetAttached", kViewer, [](KWPhotoActionState& s) { s.sheetAttached = true; }, Lines{}},
        StateCase{"noBrowser", kViewer, [](KWPhotoActionState& s) { s.browser = false; }, Lines{}},
        // File work running: only the copy to the clipboard, the file manager and photo info.
        StateCase{"fileWorkRunning", kViewer, [](KWPhotoActionState& s) { s.quiet = false; },
                  Lines{"Copy", "Show in File Manager", "Photo Info\u2026", "Move to Trash"}},
        StateCase{"clipboardRunning", kViewer,
                  [](KWPhotoActionState& s) {
                      // Differs from fileWorkRunning in two ways: a running clipboard operation
                      // also takes Copy away, and clearing canDeletePhotos takes Move to Trash
                      // away. That last item follows its own flag and not quiet, which is why it
                      // stays enabled in the case before.
                      s.quiet = false;
                      s.clipboardRunning = true;
                      s.canDeletePhotos = false;
                  },
                  Lines{"Show in File Manager", "Photo Info\u2026"}},
        StateCase{"gridNoSelection", KWPhotoMenuTarget{"", "/shoot", {}},
                  [](KWPhotoActionState& s) { s.clipboardHasPaths = true; }, Lines{"Paste"}},
        // Commands the application does not have stay disabled.
        StateCase{"notOffered", kViewer,
                  [](KWPhotoActionState& s) {
                      // The predicate is asked by tag and refuses two commands; the remaining
                      // items keep their usual state.
                      s.offered = [](int tag) { return tag != KWPhotoTag::rename && tag != KWPhotoTag::photoInfo; };
                  },
                  [] {
                      // Derives the expectation from the full list, so an item added to kAllForOne
                      // does not have to be repeated here.
                      Lines lines = kAllForOne;
                      std::erase(lines, "Rename\u2026");
                      std::erase(lines, "Photo Info\u2026");
                      return lines;
                  }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KWPhotoMenuItems, theHeadersPullDownsAndTheMarksMenu) {
    KWPhotoActionState state = idle();
    EXPECT_EQ(rendered(KWPhotoMenuKind::printing, kGridThree, state),
              (Lines{"+Print Photos\u2026", "+Order Framed Print\u2026"}));
    EXPECT_EQ(rendered(KWPhotoMenuKind::gallery, kGridThree, state),
              (Lines{"+Create Gallery from Folder\u2026", "+Share Selected Photos\u2026", "+Add to Gallery\u2026",
                     "+Update Session\u2026"}));
    EXPECT_EQ(rendered(KWPhotoMenuKind::batch, kGridThree, state),
              (Lines{"+Show Batch Queue", "+Add Selected to Batch Queue", "\u2014", "+Rename Selected\u2026",
                     "+Resize / Export Selected\u2026", "+Contact Sheet Selected\u2026"}));
    // Each flag has its own visible effect: the visible queue turns Show into Hide, queued paths
    // change "Selected" to "Queue" in three titles, and a running batch adds Cancel Export. With
    // quiet off the three queue commands are disabled, but adding to the queue is still possible.
    state.batchVisible = true;
    state.batchQueueHasPaths = true;
    state.batchRunning = true;
    state.quiet = false;
    EXPECT_EQ(rendered(KWPhotoMenuKind::batch, kGridThree, state),
              (Lines{"+Hide Batch Queue", "+Add Selected to Batch Queue", "\u2014", "-Rename Queue\u2026",
                     "-Resize / Export Queue\u2026", "-Contact Sheet Queue\u2026", "+Cancel Export"}));

    state = idle();
    EXPECT_EQ(rendered(KWPhotoMenuKind::transfers, kViewer, state),
              (Lines{"-Move Files Here", "-Transfer Details\u2026", "+Copy or Move to Folder\u2026"}));
    // The two flags enable one item each: clipboard paths allow Move Files Here, and results allow
    // Transfer Details. Copy or Move to Folder needs neither.
    state.clipboardHasPaths = true;
    state.transferResults = true;
    EXPECT_EQ(rendered(KWPhotoMenuKind::transfers, kViewer, state),
              (Lines{"+Move Files Here", "+Transfer Details\u2026", "+Copy or Move to Folder\u2026"}));

    EXPECT_EQ(rendered(KWPhotoMenuKind::marks, kGridThree, idle()),
              (Lines{"+Clear Stars", "+1 Star", "+2 Stars", "+3 Stars", "+4 Stars", "+5 Stars", "\u2014", "+Pick \u2713",
                     "+Unpick"}));
    // Marks need a selection; no print without one.
    const KWPhotoMenuTarget none{"", "/shoot", {}};
    // The first line is enough to show the effect of an empty selection.
    EXPECT_EQ(rendered(KWPhotoMenuKind::marks, none, idle()).front(), "-Clear Stars");
    EXPECT_EQ(rendered(KWPhotoMenuKind::printing, none, idle()).front(), "-Print Photos\u2026");
}

// Stands in for the application behind a built menu: it hands out a state the test can change at
// any moment and notes the tags of the items it is asked to perform, without doing any work.
class RecordingHost final : public KWPhotoMenuHost {
public:
    KWPhotoActionState photoMenuState() const override { return state; }
    void performPhotoMenuItem(const KWPhotoMenuItem& item, const KWPhotoMenuTarget&) override {
        performed.push_back(item.tag);
    }
    KWPhotoActionState state = idle();
    std::vector<int> performed;
};

TEST(KWBuildPhotoMenu, actionsCarryTheirTagsAndValidateAgainWhenTriggered) {
    RecordingHost host;
    // The test owns the menu through the pointer. The host is declared first and so is destroyed
    // last, which matters because the menu's actions call back into it.
    std::unique_ptr<QMenu> menu(KWBuildPhotoMenu(host, kViewer, KWPhotoMenuKind::transfers));
    ASSERT_EQ(menu->actions().size(), 3);
    QAction* transfer = menu->actions().at(2);
    // The tag travels in the action's data, which ties a triggered action to its command without
    // comparing titles.
    EXPECT_EQ(transfer->data().toInt(), KWPhotoTag::transferToFolder);
    transfer->trigger();
    EXPECT_EQ(host.performed, (std::vector<int>{KWPhotoTag::transferToFolder}));
    // A sheet came up while the menu was open: the item no longer acts.
    host.state.sheetAttached = true;
    // The same action is triggered again without rebuilding the menu, so the host's state has to
    // be read at the trigger. A check made just while building would let this second call through.
    transfer->trigger();
    EXPECT_EQ(host.performed.size(), 1u);
}

}  // namespace
