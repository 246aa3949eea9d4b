// The browser's side of the Lightroom Classic hand-off: the adaptive header button, the
// scope menu and the sidebar's folder item. The hand-off itself is the controller's.

#include "browser/KWThumbnailBrowser.h"

#include "browser/KWBrowserViewTree.h"
#include "browser/grid/KWThumbnailGrid.h"
#include "marks/KWSelectionMarks.h"
#include "ui/KWControls.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {

// Chooses which photos go to Lightroom Classic and labels the header button to match. The button's
// count and its default action both prefer an explicit selection and otherwise use the whole
// folder, so the number shown is the number sent. Menu items carry a code from 1 to 3, which
// addBrowserPhotosToLightroom turns into a path list and flags for the controller. The methods
// that send photos ask the controller again whether Lightroom is offered, as the button's state
// may be out of date.
constexpr double kNarrowLayoutWidth = 850;

QString scope_title(const char* title, std::size_t count) {
    return KWMenuTitle(QString::fromUtf8(title) + QStringLiteral(" (%1)").arg(count));
}

}  // namespace

// A photo that is merely current does not count. In a folder of 40 with a filter showing 10 and no
// explicit selection, the result is 40, because the unfiltered list is used.
std::size_t KWThumbnailBrowser::lightroomButtonCount() const {
    if (selection_.explicitSelection) {
        const std::size_t selected = selectedFilePaths().size();
        if (selected > 0) return selected;
    }
    return unfilteredPaths_.size();
}

void KWThumbnailBrowser::updateLightroomButton() {
    if (!views_) return;
    auto* button = qobject_cast<QAbstractButton*>(views_->view(KWBrowserView::addToLightroom));
    QWidget* menu = views_->view(KWBrowserView::lightroomMenu);
    KWBrowserDelegate* controller = delegate();
    const bool offered = controller != nullptr && controller->offersLightroom();
    // The menu depends only on the offer, since its resume item needs no photos. The button also
    // needs at least one.
    if (menu) menu->setEnabled(offered);
    if (!button) return;
    const std::size_t n = lightroomButtonCount();
    // In a folder of 200, three selected photos give the first tip, twelve give the second, and no
    // selection gives the third because the count equals the whole folder.
    const char* tip = n < 6                         ? "Add up to five photos directly to Lightroom Classic."
                      : n < unfilteredPaths_.size() ? "Add only the selection or choose photos in Lightroom\u2019s Import window."
                                                    : "Open Lightroom\u2019s Import window. Review the folder and click Import.";
    button->setToolTip(QString::fromUtf8(tip));
    // At a width of 800 twelve photos read "LR (12)", and from 850 on "Lightroom (12)". A count of
    // zero leaves the number out.
    const QString base = content_ && content_->width() < kNarrowLayoutWidth ? QStringLiteral("LR") : QStringLiteral("Lightroom");
    button->setText(KWMenuTitle(n > 0 ? base + QStringLiteral(" (%1)").arg(n) : base));
    button->setAccessibleName(QStringLiteral("Add to Lightroom Classic"));
    button->setEnabled(offered && n > 0);
}

void KWThumbnailBrowser::addBrowserPhotosToLightroom(int code) {
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr || !controller->offersLightroom()) return;
    // Code 0 stands for the plain button: it becomes 2 with an explicit selection and 4, the whole
    // folder, without one.
    if (code == 0) code = selection_.explicitSelection && !selectedFilePaths().empty() ? 2 : 4;
    std::vector<std::string> paths;
    switch (code) {
    // Codes 1 and 4 send the same list and differ only in the two flags passed below. An unknown
    // code sends nothing.
    case 1:
    case 4: paths = unfilteredPaths_; break;
    case 2: paths = selectedFilePaths(); break;
    case 3: paths = paths_; break;
    default: return;
    }
    controller->addToLightroom(paths, currentFolder_.value_or(std::string()), code == 1, code == 4);
}

QMenu* KWThumbnailBrowser::lightroomOptions() {
    auto* menu = new QMenu(content_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    KWBrowserDelegate* controller = delegate();
    const std::string folder = currentFolder_.value_or(std::string());
    // The entries follow the order of the titles and are read at code - 1. Without an explicit
    // selection the second is zero, which disables its item.
    const std::size_t counts[] = {
        controller ? controller->lightroomCopyCountForPaths(unfilteredPaths_, folder) : 0,
        selection_.explicitSelection ? selectedFilePaths().size() : 0,
        paths_.size(),
    };
    const char* titles[] = {"Add copied photos to Lightroom", "Add selected thumbnails to Lightroom",
                            "Add filter results to Lightroom"};
    const std::weak_ptr<KWThumbnailBrowser> weak = weak_from_this();
    for (int code = 1; code <= 3; ++code) {
        QAction* action = menu->addAction(scope_title(titles[code - 1], counts[code - 1]));
        action->setData(code);
        action->setEnabled(counts[code - 1] > 0);
        QObject::connect(action, &QAction::triggered, menu, [weak, code] {
            if (auto self = weak.lock()) self->addBrowserPhotosToLightroom(code);
        });
    }
    menu->addSeparator();
    QAction* resume = menu->addAction(QString::fromUtf8("Resume Lightroom Classic Import\u2026"));
    QObject::connect(resume, &QAction::triggered, menu, [weak] {
        if (auto self = weak.lock())
            if (KWBrowserDelegate* c = self->delegate()) c->resumeLightroomImport();
    });
    return menu;
}

void KWThumbnailBrowser::showToolbarMenu(int tag, QWidget* sender) {
    // Only the Lightroom options (tag 0) come from here: "Print ▾" and "Batch ▾" pull down
    // the controller's photo menus (connectPhotoMenuButtons), and the client-gallery button
    // stays disabled.
    if (tag != 0) return;
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr || !controller->offersLightroom()) return;
    QMenu* menu = lightroomOptions();
    QPointer<KWThumbnailGrid> grid = grid_;
    // Focus returns to the grid when the menu hides, so the keyboard works there again. The
    // QPointer covers a grid destroyed in the meantime.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [grid] {
        if (grid) grid->setFocus(Qt::OtherFocusReason);
    });
    menu->setActiveAction(nullptr);
    menu->popup(sender ? sender->mapToGlobal(QPoint(0, sender->height())) : QPoint());
}

// The photos are read from the clicked folder and not from the browser's lists, so it need not be
// the open one. The flags are those of code 4.
void KWThumbnailBrowser::addClickedFolderToLightroom(const std::string& folder) {
    KWBrowserDelegate* controller = delegate();
    if (controller == nullptr || !controller->offersLightroom() || folder.empty()) return;
    controller->addToLightroom(KWSelectionFolderPhotos(folder), folder, false, true);
}
