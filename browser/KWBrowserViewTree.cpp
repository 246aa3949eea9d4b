/*
 * Builds the controls of the browsing screen as direct children of one content widget and places
 * them by computed frames. The constructor runs each view through add(), which records it in
 * views_ under its KWBrowserView index; replaceView() later swaps an entry for another widget.
 * layout() gathers the content size, header values and size hints through layoutInput(), hands
 * them to KWLayoutBrowser and applies the resulting frames by the same index. updateHeaderLayout()
 * and the setters place nothing themselves, so new values take effect at the next layout().
 * KWWatchFullScreen() stands apart from the tree and reports window changes to a callback.
 */
#include "browser/KWBrowserViewTree.h"

#include "browser/KWBrowserHeadingLabels.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWCopyShortcuts.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <type_traits>

namespace {

using V = KWBrowserView;

// Qt posts a layout request to the parent when a child's size hint changes (a label's new
// text); the views are placed by arithmetic, not by a QLayout, so the tree runs it again.
class RelayoutOnRequest final : public QObject {
public:
    // Being a child of the content widget, the filter dies with it at the latest; the tree's
    // destructor removes it earlier when the tree goes first.
    RelayoutOnRequest(QWidget* content, KWBrowserViewTree* tree) : QObject(content), tree_(tree) {
        content->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The event is observed, not consumed: returning false lets the content widget handle it
        // as well.
        if (event->type() == QEvent::LayoutRequest && watched == parent()) tree_->layout();
        return false;
    }

private:
    // Not owned, and not cleared when the tree goes, so this object must not outlive the tree.
    KWBrowserViewTree* tree_;
};

// The browser always shows in the dark appearance; its labels are made before they are in
// the window, so asking the label for its appearance would answer the application's.
void secondary(QWidget* label) {
    QPalette palette = label->palette();
    // Changes just the text role in a copy of the label's palette, leaving its other colours as
    // they were.
    palette.setColor(QPalette::WindowText, KWSecondaryLabelColor(KWAppearance::dark));
    label->setPalette(palette);
}

QLabel* caption(const QString& text, double size) {
    // Made without a parent; add() hands it to the content widget, which then owns it.
    auto* label = new QLabel(text);
    label->setFont(KWSystemFont(size));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

KWButton* button(const QString& title, const QString& tooltip = {}) {
    auto* b = new KWButton(title);
    if (!tooltip.isEmpty()) b->setToolTip(tooltip);
    return b;
}

// A stand-in for a view whose owner puts its own in place; it takes no room of its own.
QWidget* stand_in(bool visible) {
    auto* widget = new QWidget;
    widget->setVisible(visible);
    return widget;
}

// Views start hidden only when they were hidden on purpose (the search field until a
// search begins); a widget never shown or hidden shows with the content view.
bool explicitly_hidden(const QWidget* widget) {
    // Both attributes are needed: Qt marks a fresh widget hidden before anyone has called show()
    // or hide(), and the explicit flag tells that state from a deliberate hide().
    return widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->testAttribute(Qt::WA_WState_Hidden);
}

// Turns a window's state events into one call per real full-screen change. It is a child of the
// owner and filters the window's events, so either of the two may be destroyed first.
class FullScreenWatcher final : public QObject {
public:
    // Takes the present state as the baseline, so creating the watcher reports nothing by itself.
    FullScreenWatcher(QWidget* window, QObject* owner, std::function<void()> changed)
        : QObject(owner), window_(window), changed_(std::move(changed)), fullScreen_(window->isFullScreen()) {
        window->installEventFilter(this);
        if (QWindow* handle = window->windowHandle())
            connect(handle, &QWindow::screenChanged, this, [this] { changed_(); });
    }
    ~FullScreenWatcher() override {
        // The pointer is null when the window was destroyed before the owner.
        if (window_) window_->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // WindowStateChange also arrives for minimising and maximising; comparing with the
        // remembered state drops those. Minimising an ordinary window goes from false to false and
        // makes no call.
        if (watched == window_ && event->type() == QEvent::WindowStateChange &&
            window_->isFullScreen() != fullScreen_) {
            // Stored before the callback, so that a state event arriving while it runs is compared
            // with the new state.
            fullScreen_ = window_->isFullScreen();
            changed_();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> changed_;
    bool fullScreen_;
};

}  // namespace

void KWWatchFullScreen(QWidget* window, QObject* owner, std::function<void()> changed) {
    if (!window || !owner || !changed) return;
    // The owner's child list keeps the watcher alive and deletes it, which is why the pointer is
    // not kept here.
    new FullScreenWatcher(window, owner, std::move(changed));
}

// Takes a view into the content widget, on top of those added before, and returns it with its own
// type so the constructor can fill the typed fields. The hidden state is read first because
// setParent() itself hides a widget; read afterwards, a deliberate hide() could no longer be told
// apart.
template <class W>
W* KWBrowserViewTree::add(KWBrowserView view, W* widget) {
    // Each view is added last, so that later views draw above earlier ones.
    const bool hidden = explicitly_hidden(widget);
    widget->setParent(content_);
    widget->setVisible(!hidden);
    widget->raise();
    views_[KWBrowserViewIndex(view)] = widget;
    return widget;
}

KWBrowserViewTree::KWBrowserViewTree(QWidget* content, QWidget* gridScroll, double thumbnailSize, bool fillThumbnails)
    : content_(content) {
    relayout_ = new RelayoutOnRequest(content, this);
    heading_ = add(V::heading, new KWHeadingLabel);

    auto* hint = new KWElidingLabel(Qt::ElideRight);
    hint->setFont(KWSystemFont(11));
    hint->setFullText(QString::fromUtf8("Click to select  \u00b7  Double-click / Enter / Space to open"));
    secondary(hint);
    hint_ = add(V::hint, hint);

    auto* sidebar = new QScrollArea;
    sidebar->setFrameShape(QFrame::NoFrame);
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    add(V::sidebarScroll, sidebar);
    // The caller's scroll view is reparented like the rest, so the content widget owns it from
    // here on. Without one, an empty widget fills the slot.
    add(V::gridScroll, gridScroll ? gridScroll : stand_in(true));

    add(V::sizeCaption, caption(QStringLiteral("Thumbnail size"), 12));
    slider_ = add(V::slider, new QSlider(Qt::Horizontal));
    // The range has to come before the value: a new QSlider runs from 0 to 99 and would cut a size
    // of 180 down to 99. With 40 to 320 in force, 180.4 rounds to 180 and is kept, and 500 ends at
    // 320.
    slider_->setRange(40, 320);
    slider_->setValue(int(std::lround(thumbnailSize)));
    slider_->setTracking(true);
    slider_->setAccessibleName(QStringLiteral("Thumbnail size"));
    sizeLabel_ = add(V::sizeLabel, caption(QString(), 11));
    // Replaces the caption's font with a fixed-width one, so "100" and "320" take the same room
    // while the slider moves.
    sizeLabel_->setFont(KWMonospacedSystemFont(11));
    secondary(sizeLabel_);

    openPhoto_ = add(V::openPhoto, button(QStringLiteral("Open Photo")));
    openPhoto_->setKeyEquivalent("\r");
    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    add(V::separator, separator);
    add(V::openPanel, button(QString::fromUtf8("Open\u2026"), QStringLiteral("Open Photo or Folder")));
    add(V::addToLightroom, button(QString::fromUtf8("Add to Lightroom Classic\u2026")));
    add(V::lightroomMenu, button(QString::fromUtf8("\u25be"), QStringLiteral("Lightroom import options")));
    add(V::batchMenu, button(QString::fromUtf8("Batch \u25be")));
    KWButton* client = add(V::shareWithClient, button(QString::fromUtf8("Share with Client \u25be"),
                                                       QStringLiteral("Create, add to or update a client gallery.")));
    client->setBezel(KWBezel::systemBlue);
    KWButton* print = add(V::print, button(QString::fromUtf8("Print \u25be"),
                                           QStringLiteral("Print photos or order framed prints.")));
    print->setBezel(KWBezel::systemIndigo);
    // The gallery pop-up comes with the gallery wizard; until then a hidden pop-up holds its
    // place, so that the heading keeps the same distance below the header row.
    auto* gallery = new KWPopUpButton(nullptr, true);
    // Hidden before add(), which preserves a deliberate hide(); hiding is what keeps it from being
    // shown with the content widget.
    gallery->hide();
    add(V::galleryPopup, gallery);
    batchQueue_ = add(V::batchQueue, button(QStringLiteral("Batch Queue")));
    batchQueue_->setCheckable(true);
    add(V::rename, button(QString::fromUtf8("Rename\u2026")));
    add(V::exportResize, button(QString::fromUtf8("Export / Resize\u2026")));
    fill_ = add(V::fillSquare, new KWToggle(QStringLiteral("Fill square")));
    fill_->setChecked(fillThumbnails);
    fill_->setToolTip(
        QStringLiteral("Fill square thumbnails with a centered crop. Uncheck to fit the entire photograph."));
    add(V::batchBar, stand_in(false));

    // The search field and its close button are hidden before they are added, so both stay out of
    // sight until something shows them.
    search_ = new QLineEdit;
    search_->setPlaceholderText(QStringLiteral("Filename or @camera, lens, date"));
    search_->hide();
    add(V::searchField, search_);
    closeSearch_ = new QPushButton(QStringLiteral("Close (Esc)"));
    closeSearch_->hide();
    add(V::closeSearch, closeSearch_);

    destination_ = add(V::destinationLabel, new KWDestinationLabel);
    destination_->setSizePolicy(QSizePolicy::Ignored, destination_->sizePolicy().verticalPolicy());
    collections_ = add(V::collections, button(QString::fromUtf8("Collections \u25b4")));
    filter_ = add(V::filter, button(QStringLiteral("Filter")));
    KWButton* share = add(V::share, button(QStringLiteral("Share")));
    share->setAccessibleName(QStringLiteral("Share original photos"));
    add(V::shortcuts, KWShortcutsButton(nullptr, nullptr));
    QWidget* divider = add(V::divider, stand_in(true));
    divider->setAccessibleName(QStringLiteral("Folder column width"));
    divider->setToolTip(
        QStringLiteral("Drag to resize the folder column. Double-click for the default width."));

    add(V::sortCaption, caption(QStringLiteral("Sort by"), 12));
    sortPopup_ = add(V::sortPopup, new KWPopUpButton(nullptr, false));
    sortPopup_->addItems({QStringLiteral("File name"), QStringLiteral("Date taken"), QStringLiteral("Date modified")});
    sortPopup_->selectItem(0);
    sortPopup_->setAccessibleName(QStringLiteral("Sort photographs by"));
    sortDirection_ = add(V::sortDirection, button(QString::fromUtf8("\u2191")));

    zoomLabel_ = add(V::zoomLabel, caption(QStringLiteral("Photo zoom"), 12));
    zoom_ = add(V::zoomControl, new KWSegmentedControl);
    // The order matters: KWPhotoZoomPercentForSegment() maps positions 0 to 3 to 0, 50, 100 and
    // 200 percent, so a label moved or inserted here must be matched there.
    zoom_->setLabels({QStringLiteral("Auto"), QStringLiteral("50%"), QStringLiteral("100%"), QStringLiteral("200%")});
    zoom_->setTrackingMode(KWSegmentedControl::TrackingMode::selectOne);
    zoom_->setFont(KWMonospacedSystemFont(12, QFont::DemiBold));
    zoom_->setAccessibleName(QStringLiteral("Full-photo magnification"));
    zoom_->setToolTip(QString::fromUtf8(
        "Magnification while holding the mouse over an opened photo, including full screen. Auto on Retina: 100 MP "
        "\u2192 100%, 60 MP \u2192 125%, 32 MP or less \u2192 150%; 100% on standard displays. Remembered when you "
        "quit Velmor Select. Release to return to Fit."));
}

// Removes the event filter, which holds a bare pointer to this tree. The views stay, since the
// content widget owns them, and relayout_ is already null if that widget went first.
KWBrowserViewTree::~KWBrowserViewTree() { delete relayout_.data(); }

// Swaps the widget in one slot while keeping its place in the drawing order. A null widget, or the
// one already there, changes nothing. The slot is a reference into views_, so the old pointer is
// saved before the slot is overwritten.
void KWBrowserViewTree::replaceView(KWBrowserView view, QWidget* widget) {
    QWidget*& slot = views_[KWBrowserViewIndex(view)];
    if (!widget || widget == slot) return;
    QWidget* old = slot;
    const bool hidden = explicitly_hidden(widget);
    widget->setParent(content_);
    widget->setVisible(!hidden);
    if (old) {
        // Directly below the old widget is the same drawing position once the old one is gone. The
        // copied geometry keeps the newcomer in place until the next layout().
        widget->stackUnder(old);
        widget->setGeometry(old->geometry());
        old->hide();
        // Deferred deletion lets a replacement happen while one of the old widget's own handlers
        // is still running.
        old->deleteLater();
    }
    slot = widget;
    // The typed accessors must never hand out the stand-in that is being deleted: they
    // follow the replacement when it is of their type, and answer null otherwise.
    const auto follow = [&](auto*& typed) {
        // The cast gives null when the replacement is of another type, and a field that is null
        // stays null in later replacements. Replacing the search field with a plain QWidget
        // empties photoSearch() for good.
        if (typed && static_cast<QWidget*>(typed) == old) typed = dynamic_cast<std::remove_reference_t<decltype(typed)>>(widget);
    };
    follow(heading_);
    follow(hint_);
    follow(slider_);
    follow(sizeLabel_);
    follow(openPhoto_);
    follow(filter_);
    follow(collections_);
    follow(batchQueue_);
    follow(fill_);
    follow(sortPopup_);
    follow(sortDirection_);
    follow(zoomLabel_);
    follow(zoom_);
    follow(destination_);
    follow(search_);
    follow(closeSearch_);
}

// Slider width and label text are refreshed on each call, even when the answer is false. The first
// call answers true, because arrangement_ starts empty and equals no arrangement. The zoom label
// is used unchecked, so whatever replaces it must be a QLabel too.
bool KWBrowserViewTree::updateHeaderLayout(double width) {
    const KWHeaderLayout header = KWHeaderLayoutForWidth(width);
    sliderWidth_ = header.sliderWidth;
    zoomLabel_->setText(QString::fromStdString(header.zoomLabel));
    if (arrangement_ == header.arrangement) return false;
    arrangement_ = header.arrangement;
    return true;
}

bool KWBrowserViewTree::setSidebarWidth(double width) {
    if (width == sidebarWidth_) return false;
    sidebarWidth_ = width;
    return true;
}

KWBrowserLayoutInput KWBrowserViewTree::layoutInput() const {
    KWBrowserLayoutInput input;
    input.width = content_->width();
    input.height = content_->height();
    // Before the first updateHeaderLayout() there is no stored arrangement, so one is worked out
    // from the current width.
    input.arrangement = arrangement_.value_or(KWHeaderLayoutForWidth(input.width).arrangement);
    input.headerTop = headerTop_;
    input.sidebarWidth = sidebarWidth_;
    input.sliderWidth = sliderWidth_;
    input.gridTopOffset = gridTopOffset_;
    for (std::size_t i = 0; i < KWBrowserViewCount; ++i) {
        const QWidget* widget = views_[i];
        if (!widget) continue;
        const QSize natural = widget->sizeHint().expandedTo(QSize(0, 0));
        input.naturalWidth[i] = natural.width();
        input.naturalHeight[i] = natural.height();
    }
    return input;
}

// One index runs through views_, the natural sizes and the frames, so the three must keep the
// order given by KWBrowserViewIndex(). Hidden views are measured and placed as well.
void KWBrowserViewTree::layout() {
    const KWBrowserFrames frames = KWLayoutBrowser(layoutInput());
    for (std::size_t i = 0; i < KWBrowserViewCount; ++i)
        if (views_[i]) KWPlace(views_[i], frames[i]);
}
