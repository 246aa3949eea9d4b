#pragma once

// One photo of the Photos step's grid: a small card with the thumbnail, the file name, the
// "Cover" badge and the badge of the pick mark and stars, and the menu of the photo
// actions. The grid draws cells with these functions; their rules (badge texts, labels)
// are gallery/wizard/KWGalleryPhotos.h's. Main thread only.

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>
#include <string>

class QMenu;
class QPainter;
class QWidget;

/// What one cell shows.
struct KWGalleryPhotoCellContent {
    std::string name;   ///< The source's file name, "" for none.
    QImage image;       ///< The thumbnail; null draws the photo placeholder.
    bool cover = false;
    bool picked = false;
    int rating = 0;
};

namespace KWGalleryPhotoCell {

/// The cell's size in points.
inline constexpr int width = 122;
inline constexpr int height = 124;

/// Draws a cell into `cell` (its top-left corner and the cell size).
void paint(QPainter& painter, const QRect& cell, const KWGalleryPhotoCellContent& content, bool selected);
/// Where the thumbnail is drawn inside a cell at the origin (aspect fit, never cropped).
QRect imageRect(const QImage& image);
/// The marks badge's rectangle inside a cell at the origin; empty when it is hidden.
QRect marksBadgeRect(const KWGalleryPhotoCellContent& content);
/// The accessibility label of a cell.
QString accessibleLabel(const KWGalleryPhotoCellContent& content);

/// The photo actions in their order: title and action word.
struct MenuItem {
    const char* title;
    const char* word;
};
inline constexpr MenuItem menuItems[] = {
    {"Set as Cover", "cover"}, {"Move Earlier", "earlier"}, {"Move Later", "later"}, {"Remove from Gallery", "remove"}};
/// A new menu of the four actions; choosing one calls `action` with its word. Owned by the
/// caller (parented to `parent`).
QMenu* photoMenu(QWidget* parent, std::function<void(const std::string& word)> action);

}  // namespace KWGalleryPhotoCell
