/*
 * Computes the frame of every browser view from the content size, the natural sizes and a few
 * adjustable values, without touching a widget. KWLayoutBrowser() places boxes in order of
 * dependency: the header rows, the heading, the bottom row, then the grid and sidebar columns that
 * fill the space between. Most steps read edges of boxes placed earlier, so a block moved ahead of
 * what it reads would work with zeros or unfinished values. Solver holds the boxes and flips them
 * to upward y when the frames are taken.
 */
#include "browser/KWBrowserLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// A frame measured from the content's top edge (y downwards), the form in which the
// arrangement's rules are stated; converted to bottom-left coordinates once at the end.
struct Box {
    double x = 0;
    double top = 0;
    double w = 0;
    double h = 0;

    double right() const { return x + w; }
    double bottom() const { return top + h; }
    double centerY() const { return top + h / 2; }
    // Moves only `top`, so both heights must be final first. A box 26 high centred on one with top
    // 12 and height 20 gets 22 - 13 = 9.
    void centerOn(const Box& other) { top = other.centerY() - h / 2; }
};

// Holds one zeroed box per view. The references it hands out stay valid while it lives, because
// the array never reallocates, so the layout can keep them and edit in place. The input is held by
// reference and must outlive the solver.
class Solver {
public:
    explicit Solver(const KWBrowserLayoutInput& input) : in_(input) {}

    Box& operator[](KWBrowserView view) { return boxes_[KWBrowserViewIndex(view)]; }

    // A view at its natural size; buttons round their width up.
    Box& natural(KWBrowserView view, bool roundUp = false) {
        Box& box = (*this)[view];
        const double w = in_.naturalWidth[KWBrowserViewIndex(view)];
        // Only the size is set here; x and top stay as they were until the caller places the box.
        // With roundUp a width of 71.2 becomes 72, and a negative size becomes 0.
        box.w = std::max(roundUp ? std::ceil(w) : w, 0.0);
        box.h = std::max(in_.naturalHeight[KWBrowserViewIndex(view)], 0.0);
        return box;
    }

    KWBrowserFrames frames() const {
        KWBrowserFrames frames;
        for (std::size_t i = 0; i < KWBrowserViewCount; ++i) {
            const Box& b = boxes_[i];
            // The y of a frame is the distance from the content's bottom to the box's lower edge:
            // with height 800, a box at top 12 and 20 high gets 800 - 32 = 768.
            frames[i] = KWRect{b.x, in_.height - b.bottom(), std::max(b.w, 0.0), std::max(b.h, 0.0)};
        }
        return frames;
    }

private:
    const KWBrowserLayoutInput& in_;
    std::array<Box, KWBrowserViewCount> boxes_{};
};

// Keeps `box`'s trailing edge at most at `limit` by narrowing it (never below 0).
void limitTrailing(Box& box, double limit) {
    // The x never moves. A box at 900 and 200 wide with limit 988 becomes 88 wide; one that starts
    // past the limit becomes 0 wide where it stands.
    if (box.right() > limit) box.w = std::max(limit - box.x, 0.0);
}

}  // namespace

const char* KWBrowserViewName(KWBrowserView view) {
    // Indexed by the enum's value, so the names must stay in the order of KWBrowserView.
    static constexpr const char* names[KWBrowserViewCount] = {
        "heading",     "hint",           "sidebarScroll",  "gridScroll",   "sizeCaption",      "slider",
        "sizeLabel",   "openPhoto",      "separator",      "openPanel",    "addToLightroom",   "lightroomMenu",
        "batchMenu",   "shareWithClient", "print",         "galleryPopup", "batchQueue",       "rename",
        "exportResize", "fillSquare",    "batchBar",       "searchField",  "closeSearch",      "destinationLabel",
        "collections", "filter",         "share",          "shortcuts",    "divider",          "sortCaption",
        "sortPopup",   "sortDirection",  "zoomLabel",      "zoomControl",
    };
    const std::size_t index = KWBrowserViewIndex(view);
    return index < KWBrowserViewCount ? names[index] : "?";
}

double KWSliderWidthForWidth(double width) {
    // NaN or infinity counts as 0, which leads to the smallest width, 64.
    if (!std::isfinite(width)) width = 0;
    // A width of 900 gives 140 * 0.5 + 64 = 134.
    return std::min(std::max((width - 760) * 0.5, 0.0) + 64, 180.0);
}

KWHeaderLayout KWHeaderLayoutForWidth(double width) {
    KWHeaderLayout layout;
    layout.sliderWidth = KWSliderWidthForWidth(width);
    // Exactly 1440 is already wide.
    if (width < KWWideHeaderWidth) {
        layout.arrangement = KWHeaderArrangement::compact;
        layout.zoomLabel = "Zoom";
    } else {
        layout.arrangement = KWHeaderArrangement::wide;
        layout.zoomLabel = "Photo zoom";
    }
    return layout;
}

double KWHeaderTop(double revealHeight) {
    // A negative or non-finite reveal height counts as 0, so the result is at least 12.
    return (std::isfinite(revealHeight) ? std::max(revealHeight, 0.0) : 0.0) + 12;
}

KWBrowserFrames KWLayoutBrowser(const KWBrowserLayoutInput& input) {
    using V = KWBrowserView;
    Solver s(input);
    const double W = input.width;
    const double H = input.height;
    const bool wide = input.arrangement == KWHeaderArrangement::wide;

    // Header, first row: fill check box, then the sort controls centred on it.
    Box& fill = s.natural(V::fillSquare);
    fill.x = 20;
    fill.top = input.headerTop;
    Box& sortCaption = s.natural(V::sortCaption);
    sortCaption.x = fill.right() + 18;
    sortCaption.centerOn(fill);
    Box& sortPopup = s.natural(V::sortPopup);
    // The fixed width has to replace the natural one before the direction button reads right(): a
    // pop-up at x 150 ends at 292, and the button starts at 296.
    sortPopup.w = 142;
    sortPopup.x = sortCaption.right() + 6;
    sortPopup.centerOn(fill);
    Box& direction = s.natural(V::sortDirection, true);
    direction.w = 34;
    direction.x = sortPopup.right() + 4;
    direction.centerOn(fill);

    // Zoom and hand-off group: the first row (wide) or a second row (compact).
    Box& zoomLabel = s.natural(V::zoomLabel);
    Box& zoom = s.natural(V::zoomControl);
    zoom.w = 202;
    if (wide) {
        zoomLabel.x = direction.right() + 16;
        zoom.centerOn(fill);
    } else {
        zoomLabel.x = fill.x;
        zoom.top = sortPopup.bottom() + 5;
    }
    zoom.x = zoomLabel.right() + 6;
    // Waits until the zoom control has its final top, which the two branches above set in
    // different ways.
    zoomLabel.centerOn(zoom);
    Box& separator = s[V::separator];
    separator.w = 1;
    separator.h = 20;
    separator.x = zoom.right() + 10;
    separator.centerOn(zoom);
    Box& openPanel = s.natural(V::openPanel, true);
    openPanel.x = separator.right() + 8;
    openPanel.centerOn(zoom);
    Box& addToLightroom = s.natural(V::addToLightroom, true);
    addToLightroom.x = openPanel.right() + 6;
    addToLightroom.centerOn(zoom);
    // Sized before the title is limited, since its width is reserved there. With W 1000 and a menu
    // 24 wide, the title may end at 1000 - 12 - 2 - 24 = 962, leaving the menu 964 to 988.
    Box& lightroomMenu = s.natural(V::lightroomMenu, true);
    // Both keep their trailing edge 12 points inside the window: the long title gives way
    // first, then the menu button.
    limitTrailing(addToLightroom, W - 12 - 2 - lightroomMenu.w);
    limitTrailing(addToLightroom, W - 12);
    lightroomMenu.x = addToLightroom.right() + 2;
    lightroomMenu.centerOn(addToLightroom);
    limitTrailing(lightroomMenu, W - 12);

    // Gallery group: after the hand-off buttons (wide) or a third row (compact).
    Box& batchMenu = s.natural(V::batchMenu, true);
    Box& shareWithClient = s.natural(V::shareWithClient, true);
    if (wide) {
        batchMenu.x = lightroomMenu.right() + 8;
        shareWithClient.centerOn(zoom);
    } else {
        batchMenu.x = fill.x;
        shareWithClient.top = zoom.bottom() + 6;
    }
    // These two buttons depend on each other: the row's height comes from shareWithClient, the
    // horizontal position from batchMenu. Centring therefore follows the branches, and
    // shareWithClient.x follows batchMenu.x.
    batchMenu.centerOn(shareWithClient);
    shareWithClient.x = batchMenu.right() + 6;
    Box& print = s.natural(V::print, true);
    print.x = shareWithClient.right() + 6;
    print.centerOn(shareWithClient);
    Box& gallery = s.natural(V::galleryPopup, true);
    gallery.x = print.right() + 6;
    gallery.centerOn(shareWithClient);
    limitTrailing(gallery, W - 12);

    // Heading and hint. The heading keeps its trailing edge 16 points inside; where the
    // room is short the hint (a fixed instruction) gives way before the folder's heading.
    Box& heading = s.natural(V::heading);
    Box& hint = s.natural(V::hint);
    const double headingRight = W - 16;
    double sidebarTop = 0;
    if (wide) {
        heading.top = gallery.bottom() + 7;
        hint.x = fill.x;
        // The 12 is the gap between hint and heading. With W 1500 the room is 1484 - 20 - 12 =
        // 1452; a heading 400 wide leaves the hint at most 1052, so it ends by 1072 and the
        // heading starts at 1084.
        const double room = std::max(headingRight - hint.x - 12, 0.0);
        heading.w = std::min(heading.w, room);
        hint.w = std::min(hint.w, std::max(room - heading.w, 0.0));
        hint.centerOn(heading);
        sidebarTop = heading.bottom() + 8;
    } else {
        heading.centerOn(fill);
        // Here the heading shares the first row with the sort controls, so it may start no nearer
        // than 10 points after the direction button.
        heading.w = std::min(heading.w, std::max(headingRight - (direction.right() + 10), 0.0));
        hint.x = gallery.right() + 12;
        // In this row the hint takes all the room left after the gallery pop-up, whatever its
        // natural width.
        hint.w = std::max(headingRight - hint.x, 0.0);
        hint.centerOn(shareWithClient);
        sidebarTop = shareWithClient.bottom() + 8;
    }
    // Right alignment needs the final width, so x is set after both branches.
    heading.x = headingRight - heading.w;

    // Bottom row, right to left from "Open Photo", every item centred on it.
    Box& openPhoto = s.natural(V::openPhoto, true);
    openPhoto.h = 26;
    openPhoto.x = W - 16 - openPhoto.w;
    // Uses the fixed height of 26, not the natural one: H 800 gives 800 - 8 - 26 = 766.
    openPhoto.top = H - 8 - openPhoto.h;
    // `trailing` is the button's right edge, so the width must be settled before x. Each call
    // takes the previous button's x less the 8 point gap, which makes the order of the calls the
    // order on screen, from right to left.
    auto rowButton = [&](V view, double trailing, double minimumWidth) -> Box& {
        Box& box = s.natural(view, true);
        box.w = std::max(box.w, minimumWidth);
        box.h = 26;
        box.x = trailing - box.w;
        box.centerOn(openPhoto);
        return box;
    };
    Box& shortcuts = rowButton(V::shortcuts, openPhoto.x - 8, 0);
    Box& share = rowButton(V::share, shortcuts.x - 8, 0);
    Box& filter = rowButton(V::filter, share.x - 8, 64);
    Box& collections = rowButton(V::collections, filter.x - 8, 0);
    Box& sizeCaption = s.natural(V::sizeCaption);
    sizeCaption.x = 20;
    sizeCaption.centerOn(openPhoto);
    Box& slider = s.natural(V::slider);
    slider.w = input.sliderWidth;
    slider.x = sizeCaption.right() + 12;
    slider.centerOn(openPhoto);
    Box& sizeLabel = s.natural(V::sizeLabel);
    sizeLabel.x = slider.right() + 10;
    sizeLabel.centerOn(openPhoto);
    Box& destination = s.natural(V::destinationLabel);
    destination.x = sizeLabel.right() + 12;
    // The destination line absorbs the row's shortage of room and shrinks to 0 when the size label
    // and the buttons meet.
    destination.w = std::max(collections.x - 12 - destination.x, 0.0);
    destination.centerOn(openPhoto);

    // Grid column: from the sidebar's trailing edge + 12 to 16 points inside, down to 8
    // points above "Open Photo".
    const double sidebarX = 12;
    const double sidebarRight = sidebarX + input.sidebarWidth;
    Box& grid = s[V::gridScroll];
    grid.x = sidebarRight + 12;
    grid.w = std::max(W - 16 - grid.x, 0.0);
    // The offset moves only the grid and what hangs from it; the batch bar, sidebar and divider
    // keep starting at sidebarTop.
    grid.top = sidebarTop + input.gridTopOffset;
    grid.h = std::max(openPhoto.top - 8 - grid.top, 0.0);
    Box& batchBar = s[V::batchBar];
    batchBar.x = grid.x;
    batchBar.w = grid.w;
    batchBar.top = sidebarTop;
    batchBar.h = 154;
    Box& closeSearch = s.natural(V::closeSearch);
    closeSearch.w = 112;
    closeSearch.x = grid.right() - 8 - closeSearch.w;
    Box& search = s.natural(V::searchField);
    search.x = grid.x + 8;
    search.w = std::max(closeSearch.x - 8 - search.x, 0.0);
    // The field ends 6 points above the grid, in the strip that gridTopOffset opens: a grid top of
    // 200 and a height of 24 give 170.
    search.top = grid.top - 6 - search.h;
    closeSearch.centerOn(search);

    // Sidebar column: the outline over "Batch Queue" over "Rename…" and "Export / Resize…",
    // whose bottom is the grid's.
    Box& rename = s.natural(V::rename);
    Box& exportResize = s.natural(V::exportResize);
    rename.x = sidebarX;
    // Two equal buttons with 8 points between them: a sidebar of 240 gives 116 each.
    rename.w = std::max((input.sidebarWidth - 8) / 2, 0.0);
    // From here the column is built upwards from the grid's bottom edge, and the outline takes
    // whatever height is left.
    rename.top = grid.bottom() - rename.h;
    exportResize.w = rename.w;
    exportResize.x = sidebarRight - exportResize.w;
    exportResize.centerOn(rename);
    Box& batchQueue = s[V::batchQueue];
    batchQueue.x = sidebarX;
    batchQueue.w = input.sidebarWidth;
    batchQueue.h = 26;
    batchQueue.top = rename.top - 8 - batchQueue.h;
    Box& sidebar = s[V::sidebarScroll];
    sidebar.x = sidebarX;
    sidebar.w = input.sidebarWidth;
    sidebar.top = sidebarTop;
    sidebar.h = std::max(batchQueue.top - 10 - sidebarTop, 0.0);
    Box& divider = s[V::divider];
    divider.x = sidebarRight;
    // Fills the whole 12 point gap between sidebar and grid, not just a hairline.
    divider.w = std::max(grid.x - sidebarRight, 0.0);
    divider.top = sidebarTop;
    divider.h = std::max(rename.bottom() - sidebarTop, 0.0);

    return s.frames();
}
