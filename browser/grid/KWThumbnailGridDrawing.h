#pragma once

#include "browser/listing/KWPhotoListProjection.h"
#include "browser/grid/KWThumbnailGridLayout.h"
#include "browser/thumbnails/KWThumbnailStore.h"

#include <QRectF>

#include <functional>
#include <set>
#include <utility>
#include <string>
#include <vector>

class KWThumbnailRenditions;
class QPainter;
class QWidget;

/// What the grid shows, asked while it draws: the browser answers it (and a subclass may
/// replace its thumbnail hooks). Main thread only.
class KWGridSource {
public:
    virtual ~KWGridSource() = default;

    /// The displayed photo list.
    virtual const std::vector<std::string>& paths() const = 0;
    virtual const KWIndexSet& selection() const = 0;
    virtual std::ptrdiff_t selectedIndex() const = 0;
    virtual double thumbnailSize() const = 0;
    virtual bool fillThumbnails() const = 0;
    virtual bool readingFolder() const = 0;
    virtual bool marksFilterActive() const = 0;
    /// Paths whose thumbnail could not be made.
    virtual const std::set<std::string>& failed() const = 0;
    /// The rendition cache the grid draws through; null draws directly.
    virtual KWThumbnailRenditions* renditions() const = 0;

    /// The thumbnail to show now, without starting work.
    virtual KWThumbnailImage thumbnailForPath(const std::string& path) = 0;
    /// Whether the cell of a path still waiting for its thumbnail shows the waiting label.
    virtual bool showsPendingLabelForPath(const std::string& path) = 0;
    /// Asks for the thumbnail of the photo at `index`.
    virtual void requestThumbnail(std::ptrdiff_t index) = 0;
    /// The name under a cell.
    virtual std::string displayNameForPath(const std::string& path) = 0;

    /// The badge text of the photo's marks; empty for none.
    virtual std::string marksLabelForPath(const std::string& path) { (void)path; return {}; }
    /// Whether the photo has a tracked copy in the current copy destination.
    virtual bool isCopiedPath(const std::string& path) const { (void)path; return false; }
    /// Whether the file clipboard holds a cut of the photo.
    virtual bool isCutPath(const std::string& path) const { (void)path; return false; }
};

/// What one drawing pass of the grid needs beside the source.
struct KWGridDrawPass {
    KWGridLayout layout;
    /// The part of the view to draw, and the part on screen (view coordinates).
    QRectF dirty;
    QRectF visible;
    /// The rubber band, when one is shown.
    bool rubberBand = false;
    QRectF selectionRect;
    /// The view being painted (may be null, as when drawing into an image).
    const QWidget* view = nullptr;
    /// Another arrangement of the cells (a grid that shifts its cells): the cell of an index
    /// and the half-open range of indexes that can meet the visible rectangle. Unset: the
    /// layout's own.
    std::function<QRectF(std::size_t index)> cellRect;
    std::function<std::pair<std::size_t, std::size_t>()> visibleRange;
};

/// The grid's texts.
inline constexpr char KWGridReadingText[] = "Reading folder\u2026";
inline constexpr char KWGridNoMatchText[] = "No photographs match this filter";
inline constexpr char KWGridNoPhotosText[] = "No supported photographs in this folder";
inline constexpr char KWGridNoPreviewText[] = "No preview";
inline constexpr char KWGridPendingText[] = "\u2026";

/// Draws the grid: the background, the message of an empty list, every visible cell that
/// meets the dirty rectangle (thumbnail or placeholder, selection, label line with copy
/// marker, marks and name, cut dimming) and the rubber band. A cell without thumbnail asks
/// the source for it. Main thread only.
void KWDrawThumbnailGrid(QPainter& painter, KWGridSource& source, const KWGridDrawPass& pass);
