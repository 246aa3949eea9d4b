#pragma once

// The framed print preview of the Featured Print step: the photo as a framed print on a wall
// under a picture light, at a scale that follows the print's size in centimetres, with a price
// badge and a caption pill. Its geometry is gallery/wizard/KWGalleryFramedGeometry's; this
// view only paints it. Main thread only.

#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

class QPainter;

/// The JPEG `name` from the compiled-in resource folder "Gallery" (":/Gallery/<name>.jpg"),
/// or a null image. Resources are never read from the working directory or beside the
/// executable, where another user's file could stand in for ours.
QImage KWGalleryLoadBundledImage(const QString& name);
/// The room background and the oak texture, each decoded once per process on first use and
/// kept; a null image when missing (the drawn fallbacks are used then).
const QImage& KWGalleryRoomImage();
const QImage& KWGalleryOakTexture();

/// An elliptical radial gradient centred at (`cx`, `cy`) in the painter's coordinates with the
/// two radii, extending past its last location over the painter's whole device. Does nothing
/// without a painter, with a radius of 1 or less, or with fewer than two colours.
void KWGalleryDrawEllipticalGlow(QPainter* painter, const std::vector<QColor>& colours,
                                 const std::vector<double>& locations, double cx, double cy, double rx, double ry);

class KWGalleryFramedPreview : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryFramedPreview(QWidget* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    /// "white", "oak"; anything else draws black. An empty key stores "black".
    QString frameColor() const { return frameColor_; }
    void setFrameColor(const QString& colour);
    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    double printWidthCm() const { return printWidthCm_; }
    void setPrintWidthCm(double cm);
    double printHeightCm() const { return printHeightCm_; }
    void setPrintHeightCm(double cm);
    QString priceText() const { return priceText_; }
    void setPriceText(const QString& text);
    QString originalPriceText() const { return originalPriceText_; }
    void setOriginalPriceText(const QString& text);
    QString profitText() const { return profitText_; }
    void setProfitText(const QString& text);
    bool negativeProfit() const { return negativeProfit_; }
    void setNegativeProfit(bool negative);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBadge(QPainter& painter);
    void paintCaption(QPainter& painter);

    QImage image_;
    QString frameColor_ = QStringLiteral("black");
    QString caption_;
    double printWidthCm_ = 76;
    double printHeightCm_ = 56;
    QString priceText_, originalPriceText_, profitText_;
    bool negativeProfit_ = false;
};
