#pragma once

#include <QRectF>
#include <QString>

#include <string>
#include <utility>
#include <vector>

/// Where one photo lands on the printable area of a page. Rectangles are in points in the
/// page's own coordinates (origin at the paper's corner).
struct KWPrintPlacement {
    /// The photo is drawn a quarter turn round (its top facing the paper's right edge).
    bool turned = false;
    /// The photo's rectangle on the page, centred on the printable area; empty when the
    /// photo has no pixels.
    QRectF drawn;
    /// The part of `drawn` inside the printable area (smaller than `drawn` for Fill).
    QRectF visible;
    double scale = 0;
};

/// Lays a `width` × `height` pixel photo out on `printable`: turned when `rotateToFit` is
/// on, the photo is not square and its landscape-ness differs from the area's (a square
/// area counts as portrait); scaled to fit inside (Fit) or to cover the area (Fill).
KWPrintPlacement KWPlacePrintedPhoto(double width, double height, const QRectF& printable, bool fill,
                                     bool rotateToFit);

/// The detail line of a drawn page: page number, file name, visible size in centimetres,
/// effective resolution, the decoder's description of the source and its bit depth.
/// `width` is the photo's pixel width along the drawn rectangle's width (after turning).
QString KWPrintDetail(std::size_t page, std::size_t pages, const QString& fileName, const KWPrintPlacement& placement,
                      double width, const std::string& kind, int bitsPerComponent);

/// The print dialog's summary of the options, as (name, description) pairs.
std::vector<std::pair<QString, QString>> KWPrintSummary(bool fill, bool rotateToFit, bool hasRAW, bool fullRAW);

/// Texts of the options and of failures.
namespace KWPrintText {
inline constexpr char fit[] = "Fit \u2014 entire photograph";
inline constexpr char fill[] = "Fill \u2014 crop edges";
inline constexpr char embedded[] = "Embedded JPEG / preview";
inline constexpr char fullRAW[] = "Full RAW \u00B7 LibRaw";
inline constexpr char note[] =
    "One photograph per page. Fill crops to the printable area. Borderless printing depends on your printer and "
    "paper.";
inline constexpr char noPrintableArea[] = "The selected paper has no printable area. Choose another paper size.";
inline constexpr char developFailed[] = "LibRaw could not develop this RAW. Try its embedded preview.";
inline constexpr char previewMissing[] = "Embedded preview unavailable. Try Full RAW \u00B7 LibRaw.";
inline constexpr char undecodable[] = "The image is unavailable or could not be decoded.";
}  // namespace KWPrintText
