#pragma once

#include "browser/KWBrowserLayout.h"

#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class KWButton;
class KWDestinationLabel;
class KWHeadingLabel;
class KWPopUpButton;
class KWSegmentedControl;
class KWToggle;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QSlider;
class QWidget;

/// Calls `changed` whenever `window` enters or leaves full screen or moves to another
/// screen, for as long as `owner` lives. Main thread only.
void KWWatchFullScreen(QWidget* window, QObject* owner, std::function<void()> changed);

/// The views of the browsing screen inside the browser's content view: the 34 views made
/// in their drawing order with their texts, fonts, tooltips and accessibility names, and
/// their arrangement (KWLayoutBrowser) applied on every layout pass. The views whose
/// behaviour belongs elsewhere (the folder outline, the sidebar divider, the batch bar,
/// the gallery pop-up, the search field) start as plain stand-ins that their owners put
/// in place with replaceView(); the browser connects the controls' actions.
///
/// The views are children of the content view and owned by it. Main thread only.
class KWBrowserViewTree {
public:
    /// Builds the views into `content`, taking `gridScroll` (the browser's scroll view
    /// around the grid) as the fourth; `thumbnailSize` and `fillThumbnails` set the slider
    /// and the check box.
    KWBrowserViewTree(QWidget* content, QWidget* gridScroll, double thumbnailSize, bool fillThumbnails);
    ~KWBrowserViewTree();
    KWBrowserViewTree(const KWBrowserViewTree&) = delete;
    KWBrowserViewTree& operator=(const KWBrowserViewTree&) = delete;

    QWidget* content() const { return content_; }
    /// The view in `view`'s place.
    QWidget* view(KWBrowserView view) const { return views_[KWBrowserViewIndex(view)]; }
    /// Puts `widget` in `view`'s place: it takes the stand-in's position in the drawing
    /// order and its frame rules, and the stand-in is deleted. `widget` becomes a child of
    /// the content view. A typed accessor of the stand-in (photoSearch(), ...) then answers
    /// the replacement when it has that type, null otherwise.
    void replaceView(KWBrowserView view, QWidget* widget);

    KWHeadingLabel* heading() const { return heading_; }
    QLabel* hint() const { return hint_; }
    QSlider* slider() const { return slider_; }
    QLabel* sizeLabel() const { return sizeLabel_; }
    KWButton* openButton() const { return openPhoto_; }
    KWButton* filterButton() const { return filter_; }
    KWButton* collectionButton() const { return collections_; }
    KWButton* batchButton() const { return batchQueue_; }
    KWToggle* fillButton() const { return fill_; }
    KWPopUpButton* sortPopup() const { return sortPopup_; }
    KWButton* sortDirection() const { return sortDirection_; }
    QLabel* zoomLayoutLabel() const { return zoomLabel_; }
    KWSegmentedControl* photoZoomControl() const { return zoom_; }
    KWDestinationLabel* destinationLabel() const { return destination_; }
    QLineEdit* photoSearch() const { return search_; }
    QPushButton* closeSearch() const { return closeSearch_; }

    /// updateHeaderLayout for a content layout width of `width` points: the slider's width,
    /// the zoom label's text and the header arrangement. Answers whether the arrangement
    /// changed (exactly one is in force after the first call).
    bool updateHeaderLayout(double width);
    std::optional<KWHeaderArrangement> arrangement() const { return arrangement_; }
    double sliderWidth() const { return sliderWidth_; }

    /// updateHeaderInset: the first row's top for a full-screen reveal of `revealHeight`.
    void setHeaderInset(double revealHeight) { headerTop_ = KWHeaderTop(revealHeight); }
    double headerTop() const { return headerTop_; }

    /// The sidebar width constraint (already clamped, KWClampSidebarWidth). Answers whether
    /// it changed.
    bool setSidebarWidth(double width);
    double sidebarWidth() const { return sidebarWidth_; }

    /// How far below the sidebar's top the grid starts (the batch bar's room).
    void setGridTopOffset(double offset) { gridTopOffset_ = offset; }

    /// The arrangement's input for the content's current size and the views' natural sizes.
    KWBrowserLayoutInput layoutInput() const;
    /// Places every view for the content's current size.
    void layout();

private:
    template <class W>
    W* add(KWBrowserView view, W* widget);

    QWidget* content_;
    std::array<QWidget*, KWBrowserViewCount> views_{};
    KWHeadingLabel* heading_ = nullptr;
    QLabel* hint_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* sizeLabel_ = nullptr;
    KWButton* openPhoto_ = nullptr;
    KWButton* filter_ = nullptr;
    KWButton* collections_ = nullptr;
    KWButton* batchQueue_ = nullptr;
    KWToggle* fill_ = nullptr;
    KWPopUpButton* sortPopup_ = nullptr;
    KWButton* sortDirection_ = nullptr;
    QLabel* zoomLabel_ = nullptr;
    KWSegmentedControl* zoom_ = nullptr;
    KWDestinationLabel* destination_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* closeSearch_ = nullptr;

    // Lays the views out again when one of them asks for it (a label's text changed its
    // natural width); owned by the content view, removed with the tree.
    QPointer<QObject> relayout_;
    std::optional<KWHeaderArrangement> arrangement_;
    double sliderWidth_ = 180;
    double headerTop_ = 12;
    double sidebarWidth_ = KWDefaultSidebarWidth;
    double gridTopOffset_ = 0;
};
