/*
 * Does the arithmetic and wording for a printed page: the placement worked out in points feeds the
 * text that gives size and resolution, with no state kept between calls.
 */
#include "export/KWPrintLayout.h"

#include <algorithm>
#include <cmath>

KWPrintPlacement KWPlacePrintedPhoto(double width, double height, const QRectF& printable, bool fill,
                                     bool rotateToFit) {
    KWPrintPlacement placement;
    if (rotateToFit && width != height) {
        const bool photoLandscape = width > height;
        const bool areaLandscape = printable.width() > printable.height();
        // A 3000 × 2000 photo on a 540 × 720 area is turned, because one is landscape and the
        // other is not.
        placement.turned = photoLandscape != areaLandscape;
    }
    if (placement.turned) std::swap(width, height);
    // Written as negations so that NaN is refused too. The rectangles stay empty and the divisions
    // below are not reached.
    if (!(width > 0) || !(height > 0)) return placement;

    const double sx = printable.width() / width;
    const double sy = printable.height() / height;
    // For 2000 × 3000 after the swap on 540 × 720, sx is 0.27 and sy 0.24. Fit takes 0.24 and
    // draws 480 × 720; Fill takes 0.27 and draws 540 × 810, cut to 720 high.
    placement.scale = fill ? std::max(sx, sy) : std::min(sx, sy);
    const QSizeF size(width * placement.scale, height * placement.scale);
    placement.drawn = QRectF(printable.center() - QPointF(size.width() / 2, size.height() / 2), size);
    placement.visible = placement.drawn.intersected(printable);
    return placement;
}

QString KWPrintDetail(std::size_t page, std::size_t pages, const QString& fileName, const KWPrintPlacement& placement,
                      double width, const std::string& kind, int bitsPerComponent) {
    const auto cm = [](double points) { return points * 2.54 / 72; };
    // 2000 pixels across 480 points give 300 PPI. An empty rectangle yields 0 instead of a
    // division by zero.
    const double ppi = placement.drawn.width() > 0 ? width * 72 / placement.drawn.width() : 0;
    return QString::asprintf("Page %zu of %zu \u00B7 %s\n%.1f \u00D7 %.1f cm \u00B7 %.0f PPI\n%s \u00B7 %d-bit source",
                             page, pages, fileName.toUtf8().constData(), cm(placement.visible.width()),
                             cm(placement.visible.height()), ppi, kind.c_str(), bitsPerComponent);
}

std::vector<std::pair<QString, QString>> KWPrintSummary(bool fill, bool rotateToFit, bool hasRAW, bool fullRAW) {
    std::vector<std::pair<QString, QString>> items;
    items.emplace_back("Photo layout", QString::fromUtf8(fill ? KWPrintText::fill : KWPrintText::fit));
    items.emplace_back("Rotate to fit", rotateToFit ? "Yes" : "No");
    if (hasRAW)
        items.emplace_back("RAW source", QString::fromUtf8(fullRAW ? KWPrintText::fullRAW : KWPrintText::embedded));
    return items;
}
