/*
 * Computes the framed print's layout in one pass, each rectangle built from the ones before it.
 * The room fixes the lamp and base lines, the space between them limits the scale in points per
 * centimetre, and the scale sizes frame, mat and window. Flags stay false for parts too small to
 * draw.
 */
#include "gallery/wizard/KWGalleryFramedGeometry.h"

#include <algorithm>
#include <cmath>

double KWGalleryRound(double value) { return std::round(value); }

KWGalleryFramedGeometry KWGalleryFramedLayout(const KWGalleryFramedInput& in) {
    KWGalleryFramedGeometry g;
    const double W = in.viewWidth;
    const double H = in.viewHeight;
    if (W < 80 || H < 80) return g;
    g.draws = true;
    const double midX = W / 2;

    if (in.roomWidth > 0 && in.roomHeight > 0) {
        const double aspect = in.roomWidth / in.roomHeight;
        // The room picture is enlarged until neither side is shorter than the view: a 2:1 picture
        // in a 600 by 400 view becomes 800 by 400.
        const double RH = std::max(H, W / aspect);
        const double RW = aspect * RH;
        g.roomPicture = true;
        g.room = {KWGalleryRound(midX - 0.492 * RW), KWGalleryRound((H - RH) * 0.4), RW, RH};
    } else {
        g.room = {0, 0, W * 1.62, H};
    }

    g.lampLine = KWGalleryRound(H - 42);
    g.baseLine = g.room.y + 0.374 * g.room.height;
    g.centerX = KWGalleryRound(midX);
    const double L = g.lampLine;
    const double F = g.baseLine;

    const double u = KWGalleryRound(std::min(0.34 * W, 158.0));
    g.lightBar = {KWGalleryRound(g.centerX - u / 2), L, u, 5.5};

    double w = in.printWidthCm > 0 ? in.printWidthCm : 76;
    double h = in.printHeightCm > 0 ? in.printHeightCm : 56;
    const bool image = in.imageWidth > 0 && in.imageHeight > 0;
    // Sides within half a centimetre count as square and are not swapped; a square image takes the
    // upright order.
    if (std::fabs(w - h) > 0.5 && image) {
        const double small = std::min(w, h), large = std::max(w, h);
        if (in.imageHeight >= in.imageWidth) {
            w = small;
            h = large;
        } else {
            w = large;
            h = small;
        }
    }
    g.widthCm = w;
    g.heightCm = h;

    // The tightest of three limits wins, but not below 1.25. For a 600 by 400 view without a room
    // picture they are about 2.80, 1.41 and 4.54, so a 76 cm side becomes 107 points.
    const double s = std::max(std::min({g.room.width / 410 * 1.18, std::max(L - 24 - (F + 26), 110.0) / 112,
                                        std::max(W - 92, 110.0) / 112}),
                              1.25);
    g.pointsPerCm = s;
    const double longer = std::max(w, h);
    g.mouldingCm = longer < 65 ? 2 : 3;
    g.matCm = longer < 65 ? 5 : (longer < 100 ? 5.5 : 6);

    const double FW = KWGalleryRound(s * w);
    const double FH = KWGalleryRound(s * h);
    const double FX = KWGalleryRound(g.centerX - FW / 2);
    const double FY = KWGalleryRound(KWGalleryRound((L - 24 + F + 26) / 2) - FH / 2);
    g.frame = {FX, FY, FW, FH};

    g.mouldingPoints = std::max(KWGalleryRound(s * g.mouldingCm), 3.5);
    g.matPoints = std::max(KWGalleryRound(s * g.matCm), 7.0);
    g.mat = g.frame.inset(g.mouldingPoints);
    g.windowRect = g.mat.inset(g.matPoints);
    g.window = g.windowRect.width > 8 && g.windowRect.height > 8;
    if (g.window) {
        g.photo = g.windowRect.inset(std::max(KWGalleryRound(s), 1.5));
        g.photoArea = g.photo.width > 4 && g.photo.height > 4;
        if (g.photoArea && image) {
            // The larger ratio fills the area and lets the image overhang: 3000 by 2000 in 80 by
            // 60 scales by 0.03 to 90 by 60, starting 5 points left of the area.
            const double scale = std::max(g.photo.width / in.imageWidth, g.photo.height / in.imageHeight);
            const double iw = in.imageWidth * scale, ih = in.imageHeight * scale;
            g.photoImage = true;
            g.imageRect = {g.photo.x + (g.photo.width - iw) / 2, g.photo.y + (g.photo.height - ih) / 2, iw, ih};
        }
    }
    g.glare = g.mat.width > 10 && g.mat.height > 10;
    return g;
}
