#pragma once

#include "viewer/KWPhoto.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

// ---- Canvas rules (plain) -----------------------------------------------------------------

/// The inspector lays out on a fixed canvas of 308 x 576 points (y downwards).
inline constexpr double KWInspectorCanvasWidth = 308;
inline constexpr double KWInspectorCanvasHeight = 576;

/// How the canvas is placed in a view of `width` x `height`: scaled by
/// a = min(width / 308, height / 576) (not capped at 1), moved right by
/// (width - 308 a) / 2, anchored at the top.
struct KWInspectorCanvas {
    double scale = 1;
    double offsetX = 0;
};
KWInspectorCanvas KWInspectorCanvasFor(double width, double height);

/// One text of the inspector in canvas coordinates.
struct KWInspectorTextItem {
    QString text;
    bool bright = false;    ///< bright (white 0.96) or dim (white 0.68)
    bool semibold = false;
    QRectF rect;
    double size = 10;
    bool axisLabel = false;  ///< drawn after the plot, outside its clip
    bool fitted = false;     ///< narrowed to fit its rectangle rather than cut short
};

/// The font `item` is drawn in: the system font of its size and weight, narrowed to its
/// rectangle when it is `fitted` (the labels of the three exposure tiles).
QFont KWInspectorFont(const KWInspectorTextItem& item);

/// Every text the inspector draws for `photo` (null allowed), with the defaults shown for
/// missing details, in drawing order.
std::vector<KWInspectorTextItem> KWInspectorTexts(const KWPhoto* photo);

/// The scale of the histogram plot: the largest count among bins 1-254 of the red, green
/// and blue arrays, else (when that is 0) the largest of their bins 0 and 255; at least 1.
/// 0 when `histogram` is not a 4096-byte record (no curves are drawn then).
double KWHistogramPeak(const KWHistogramData& histogram);

/// The 256 points of one colour curve (channel 0 red, 1 green, 2 blue) in canvas
/// coordinates: x = 20.5 + 267 j / 255, y = 546 - 122 min(count / scale, 1). Empty
/// without a 4096-byte record.
std::vector<QPointF> KWHistogramCurve(const KWHistogramData& histogram, int channel, double scale);

/// The accessibility value of a photo: the text form of its details, "" without any.
QString KWInspectorAccessibilityValue(const KWPhoto* photo);

// ---- Widgets ------------------------------------------------------------------------------

/// The drawing surface of the inspector: draws one photo's details and histogram on the
/// canvas. Presses, releases and wheel events stop here, so they never reach the photo
/// view underneath. Main thread only.
class KWInspectorContent : public QWidget {
    Q_OBJECT
public:
    explicit KWInspectorContent(QWidget* parent = nullptr);

    const KWPhotoRef& photo() const { return photo_; }
    void setPhoto(KWPhotoRef photo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    KWPhotoRef photo_;
};

/// The translucent rounded panel (corner radius 16, a 0.75-point border of white at 16 %)
/// that holds a KWInspectorContent over its whole area. The photo view keeps one as a
/// hidden child; the Photo Info sheet shows another. Main thread only.
class KWInspector : public QWidget {
    Q_OBJECT
public:
    explicit KWInspector(QWidget* parent = nullptr);

    KWInspectorContent* content() const { return content_; }
    const KWPhotoRef& photo() const { return content_->photo(); }
    /// Hands the photo to the content, redraws it and updates the accessibility value.
    void setPhoto(KWPhotoRef photo);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    KWInspectorContent* content_;
};
