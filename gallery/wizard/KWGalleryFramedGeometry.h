#pragma once

// The geometry of the framed print preview, apart from its painting: where the room picture,
// the picture light, the frame, the mat, the window and the photo go for a view size, a print
// size in centimetres and the image's proportions. Coordinates have their origin at the
// bottom left with y upwards; the widget flips them once. Reentrant.

/// A rectangle in bottom-left coordinates.
struct KWGalleryRect {
    double x = 0, y = 0, width = 0, height = 0;
    double right() const { return x + width; }
    double top() const { return y + height; }
    /// The rectangle shrunk by `d` on every side (grown for a negative `d`).
    KWGalleryRect inset(double d) const { return {x + d, y + d, width - 2 * d, height - 2 * d}; }
};

/// What the preview is drawn from.
struct KWGalleryFramedInput {
    double viewWidth = 0, viewHeight = 0;
    double roomWidth = 0, roomHeight = 0;    ///< The room picture's size; 0 when missing.
    double imageWidth = 0, imageHeight = 0;  ///< The photo's size; 0 when there is none.
    double printWidthCm = 76, printHeightCm = 56;
};

struct KWGalleryFramedGeometry {
    bool draws = false;       ///< False for a view under 80 points either way: nothing is drawn.
    bool roomPicture = false; ///< The room picture is drawn (else the drawn wall).
    KWGalleryRect room;       ///< Where the room picture goes (RW and RH also without it).
    double lampLine = 0;      ///< L: the picture light's line.
    double baseLine = 0;      ///< F: the lower limit of the hanging area.
    double centerX = 0;       ///< The centre column.
    KWGalleryRect lightBar;   ///< The picture light's bar.
    double widthCm = 0, heightCm = 0;  ///< The print's sides after following the image's orientation.
    double pointsPerCm = 0;   ///< At least 1.25.
    double mouldingCm = 0, matCm = 0;
    double mouldingPoints = 0, matPoints = 0;
    KWGalleryRect frame;      ///< The outer edge of the moulding.
    KWGalleryRect mat;        ///< The frame inset by the moulding.
    bool window = false;      ///< The mat's window is wide and high enough to draw (more than 8).
    KWGalleryRect windowRect;
    bool photoArea = false;   ///< The photo area is more than 4 each way.
    KWGalleryRect photo;      ///< Where the photo goes inside the window.
    bool photoImage = false;  ///< The image has a size and is drawn aspect-filled.
    KWGalleryRect imageRect;  ///< The image's aspect-filled rectangle, centred on the photo area.
    bool glare = false;       ///< The mat is more than 10 each way: the glass glare is drawn.
};

/// Rounds half away from zero.
double KWGalleryRound(double value);
KWGalleryFramedGeometry KWGalleryFramedLayout(const KWGalleryFramedInput& input);
