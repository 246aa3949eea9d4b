#pragma once

// The contact sheet (selected photos in a grid of numbered columns with their file names,
// under an optional logo and studio name) and the chat preview (one photo at 1600 px), both
// rendered with the export engine. Rendering runs on any thread; nothing here touches a
// widget or the clipboard.

#include "export/KWResizeOptions.h"
#include "platform/foundation/result.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <string>
#include <vector>

/// The most photos one sheet takes.
inline constexpr size_t KWContactSheetMaximumPhotos = 60;

/// A sheet's size in pixels for `count` photos in `columns` columns; the header is 80
/// high with a studio name or a logo, else 16.
struct KWContactSheetGeometry {
    int columns = 4;
    int header = 16;
    int width = 0;
    int height = 0;

    static KWContactSheetGeometry make(size_t count, int columns, bool hasHeader);
};

/// The drawn size of a logo: scaled to fit 160 x 64, keeping its proportions.
QSizeF KWContactSheetLogoSize(const QSize& logo);

/// The font size at which `text` fits `maximumWidth` when drawn in `font` (its size taken
/// as `size` pixels): `size` when it fits, else size x maximum / measured width.
double KWFittedTextSize(const QFont& font, const QString& text, double size, double maximumWidth);

/// The recipes: social media at 380 px with the thumbnail decoder, without metadata; social
/// media at 1600 px without metadata or RAW development.
KWResizeOptions KWContactSheetThumbnailRecipe();
KWResizeOptions KWChatPreviewRecipe();

struct KWContactSheetRequest {
    std::vector<std::string> paths;
    int columns = 4;
    std::string studioName;
    /// The logo, or a null image.
    QImage logo;
};

/// The sheet as an opaque RGBA bitmap (8 bits per sample, sRGB) of the request's
/// geometry. All or nothing: fails with "Cannot build sheet. Check that all previews are
/// available." when any photo cannot be rendered, "Cannot create sheet." when the bitmap
/// cannot be made. Blocks: call it on a worker thread.
kw::Result<QImage> KWRenderContactSheet(const KWContactSheetRequest& request);

/// `image` encoded as PNG; empty when encoding failed.
QByteArray KWPNGData(const QImage& image);

/// A one-page PDF of the sheet at its size in points (one pixel per point), written
/// atomically to `path`.
kw::Status KWWriteContactSheetPDF(const QImage& sheet, const QString& path);

/// The chat preview of `path` as PNG: the photo at 1600 px on its long edge. The failure
/// carries the renderer's message.
kw::Result<QByteArray> KWRenderChatPreview(const std::string& path);
