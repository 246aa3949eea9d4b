#pragma once

// The widget side of the grid's input: the pointer tracking's host over the grid and its
// browser, the dispatch of the grid's and the content view's key tables, the scroll view's
// wheel and pinch zoom, and the drag of original files out of the application. Main
// thread only.

#include "browser/grid/KWGridInput.h"

#include <QImage>
#include <QPointF>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

class KWThumbnailBrowser;
class KWThumbnailGrid;
class KWThumbnailScrollView;
class QWheelEvent;
class QWidget;

/// The notice shown when a dragged original is missing or unreadable.
inline constexpr char KWOriginalMissingNotice[] = "A selected original file is no longer available.";

/// The pointer tracking's host for the browser's grid: selection through the browser, hit
/// testing and redraws through the grid. The browser must have its grid while it is used.
class KWGridInputBridge final : public KWGridInputHost {
public:
    explicit KWGridInputBridge(KWThumbnailBrowser& browser) : browser_(browser) {}

    std::size_t photoCount() const override;
    const KWSelectionState& selectionState() const override;
    void setSelectionState(const KWSelectionState& state) override;
    void selectIndex(std::ptrdiff_t index, KWModifiers modifiers) override;
    void chooseIndex(std::ptrdiff_t index) override;
    void updateBatchUI() override;
    void invalidateSelectionFrom(const KWIndexSet& oldSelection) override;
    void redrawAll() override;
    void redrawRect(const QRectF& rect) override;
    std::ptrdiff_t indexAtPoint(QPointF point) const override;
    std::vector<std::size_t> indicesInRect(const QRectF& rect) const override;
    bool batchVisible() const override;
    std::vector<std::string> selectedFilePaths() const override;
    bool canTransferOriginals() const override;
    void beginFileDrag(const std::vector<std::string>& paths, QPointF origin) override;
    void autoscroll(QPointF point) override;

private:
    KWThumbnailGrid& grid() const;
    KWThumbnailBrowser& browser() const { return browser_; }
    KWThumbnailBrowser& browser_;
};

/// Carries out the grid's key table for `key`; false when the key goes to the next
/// responder.
bool KWHandleGridKey(KWThumbnailBrowser& browser, const KWKeyEvent& key);

/// Carries out the content view's key table for `key` (`window` is toggled into and out of
/// full screen by "f"); false when the key goes to the next responder.
bool KWHandleContentKey(KWThumbnailBrowser& browser, QWidget* window, const KWKeyEvent& key);

/// Zooms the thumbnails by `factor`, anchored at `gridPoint`.
void KWZoomThumbnails(KWThumbnailBrowser& browser, double factor, QPointF gridPoint);

/// The file URLs of the originals at `paths`: one per distinct absolute path that is a
/// readable regular file, in order; empty as soon as any path fails.
QList<QUrl> KWOriginalFileURLs(const std::vector<std::string>& paths);

/// Drags `urls` (from KWOriginalFileURLs of `paths`) out of `source` as files, with the
/// path list under "application/x-lt.ludro.kestrunel.batch-paths" (a property list),
/// offering copy only, whatever modifiers are held. The drag image piles up to four
/// thumbnails from `image` (80 points on the long side, 3 points apart) on the press at
/// `origin` (source coordinates). Blocks until the drag ends.
void KWDragOriginals(QWidget* source, const QList<QUrl>& urls, const std::vector<std::string>& paths,
                     const std::function<QImage(const std::string&)>& image, QPointF origin);
