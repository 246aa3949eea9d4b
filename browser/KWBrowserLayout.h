#pragma once

// The arrangement of the browsing screen as plain arithmetic: the 34 views of the browser's
// content view in the order they are added (later ones draw above earlier ones), the rules
// that choose the header arrangement, the size slider's width and the sidebar's width, and
// one function that turns the content size and those choices into every view's frame. The
// content view applies it on every resize. Plain code, main thread by use.

#include "browser/sidebar/KWSidebarWidth.h"
#include "platform/kit/KWGeometry.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

/// The views of the browsing screen, in the order they are added to the content view.
enum class KWBrowserView : std::size_t {
    heading,          ///< Folder name and counts, right-aligned; truncates.
    hint,             ///< "Click to select  ·  Double-click / Enter / Space to open".
    sidebarScroll,    ///< The folder outline's scroll view.
    gridScroll,       ///< The thumbnail grid's scroll view.
    sizeCaption,      ///< "Thumbnail size".
    slider,           ///< The thumbnail size slider.
    sizeLabel,        ///< The size as text, or "List".
    openPhoto,        ///< "Open Photo" (key equivalent Return).
    separator,        ///< The 1 x 20 separator before "Open…".
    openPanel,        ///< "Open…".
    addToLightroom,   ///< "Add to Lightroom Classic…".
    lightroomMenu,    ///< "▾", the Lightroom import options.
    batchMenu,        ///< "Batch ▾".
    shareWithClient,  ///< "Share with Client ▾".
    print,            ///< "Print ▾".
    galleryPopup,     ///< The gallery commerce pop-up.
    batchQueue,       ///< "Batch Queue".
    rename,           ///< "Rename…".
    exportResize,     ///< "Export / Resize…".
    fillSquare,       ///< "Fill square".
    batchBar,         ///< The batch bar over the grid's top.
    searchField,      ///< The photo search field.
    closeSearch,      ///< "Close (Esc)".
    destinationLabel, ///< The copy destination line.
    collections,      ///< "Collections ▴".
    filter,           ///< "Filter".
    share,            ///< The share button.
    shortcuts,        ///< The shortcuts button.
    divider,          ///< The sidebar divider between sidebar and grid.
    sortCaption,      ///< "Sort by".
    sortPopup,        ///< "File name", "Date taken", "Date modified".
    sortDirection,    ///< "↑".
    zoomLabel,        ///< "Photo zoom" or "Zoom".
    zoomControl,      ///< "Auto", "50%", "100%", "200%".
};

inline constexpr std::size_t KWBrowserViewCount = 34;

/// The index of a view in the add order.
constexpr std::size_t KWBrowserViewIndex(KWBrowserView view) { return static_cast<std::size_t>(view); }

/// A readable name of the view, for tests and diagnostics ("heading", "gridScroll", ...).
const char* KWBrowserViewName(KWBrowserView view);

/// The two header arrangements.
enum class KWHeaderArrangement {
    /// One header row, with the hint and the heading in a row under it.
    wide,
    /// Three header rows: sort controls and heading, zoom and hand-off, gallery and hint.
    compact,
};

/// The window content width from which the wide arrangement is used, in points.
inline constexpr double KWWideHeaderWidth = 1440;

/// What updateHeaderLayout sets for a content layout width of `width` points.
struct KWHeaderLayout {
    KWHeaderArrangement arrangement = KWHeaderArrangement::wide;
    /// The slider's width: 64 up to a width of 760, growing by half a point per point, at
    /// most 180 (reached at 992).
    double sliderWidth = 180;
    /// The zoom label's text: "Photo zoom" (wide) or "Zoom" (compact).
    std::string zoomLabel;
};

KWHeaderLayout KWHeaderLayoutForWidth(double width);

/// The slider's width for a content width of `width` points.
double KWSliderWidthForWidth(double width);

/// The top of the header's first row: the height that full screen reveals over the window
/// (KWFullScreenRevealHeight) + 12 points.
double KWHeaderTop(double revealHeight);

/// The sizes the arrangement needs of the views and the values of its adjustable
/// constraints.
struct KWBrowserLayoutInput {
    /// The content view's size in points.
    double width = 0;
    double height = 0;
    KWHeaderArrangement arrangement = KWHeaderArrangement::wide;
    /// The first row's top (KWHeaderTop).
    double headerTop = 12;
    /// The sidebar's width (KWClampSidebarWidth).
    double sidebarWidth = KWDefaultSidebarWidth;
    /// The slider's width (KWSliderWidthForWidth).
    double sliderWidth = 180;
    /// How far below the sidebar's top the grid starts (the batch bar moves it down).
    double gridTopOffset = 0;
    /// Each view's natural (intrinsic) size in points, by KWBrowserViewIndex. Where the
    /// arrangement fixes a width or a height it overrides these; the buttons' widths are
    /// rounded up.
    std::array<double, KWBrowserViewCount> naturalWidth{};
    std::array<double, KWBrowserViewCount> naturalHeight{};

    void setNatural(KWBrowserView view, double w, double h) {
        naturalWidth[KWBrowserViewIndex(view)] = w;
        naturalHeight[KWBrowserViewIndex(view)] = h;
    }
};

/// The frames of the 34 views, by KWBrowserViewIndex, in the content view's bottom-left
/// coordinates (y upwards), ready for KWPlace. Widths that the window is too small for
/// become 0, never negative.
using KWBrowserFrames = std::array<KWRect, KWBrowserViewCount>;

/// The arrangement of the browsing screen for `input`.
KWBrowserFrames KWLayoutBrowser(const KWBrowserLayoutInput& input);

/// The frame of one view in `frames`.
inline const KWRect& KWFrameOf(const KWBrowserFrames& frames, KWBrowserView view) {
    return frames[KWBrowserViewIndex(view)];
}
