#pragma once

// The Featured Print step: one photo of the published gallery shown framed on a wall at the
// chosen print size and frame colour, a strip of the gallery's photos to pick it from, the
// size and frame cards and the summary of what the client pays and the photographer earns.
// It also prepares the offer state that the Message & Send step shares. Photos are decoded
// on the step's own queue, two at a time; results that arrive after the offer moved on are
// dropped. Main thread only.

#include "gallery/wizard/KWGalleryFeaturedSizing.h"
#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include "platform/foundation/operation_queue.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class KWGalleryChoiceCard;
class KWGalleryFramedPreview;
class QLabel;
class QScrollArea;

/// One photo of the strip: the thumbnail in a rounded square, a star on the cover and an
/// accent outline while selected.
class KWGalleryThumbTile : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryThumbTile(QWidget* parent = nullptr);
    QImage image() const { return image_; }
    void setImage(const QImage& image);
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    bool starred() const { return starred_; }
    void setStarred(bool starred);
    std::size_t assetIndex() const { return assetIndex_; }
    void setAssetIndex(std::size_t index) { assetIndex_ = index; }
    void setOnSelect(std::function<void(std::size_t)> onSelect) { onSelect_ = std::move(onSelect); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    bool selected_ = false;
    bool starred_ = false;
    std::size_t assetIndex_ = 0;
    std::function<void(std::size_t)> onSelect_;
};

class KWGalleryFeaturedPrintStep : public KWGalleryStepContent {
public:
    KWGalleryFeaturedPrintStep(KWGalleryPanel& panel, QWidget* page);
    ~KWGalleryFeaturedPrintStep() override;

    void update() override;

    /// Sets the offer up afresh when the draft or its published address changed since the
    /// last time; else does nothing. Both client-offer steps call it when shown.
    void ensureOfferPrepared();
    /// Makes the asset at `index` of the draft the featured photo (an index outside the
    /// assets is ignored).
    void selectOfferAssetIndex(std::size_t index);
    void chooseSize(const std::string& sizeKey);
    void chooseFrame(const std::string& frameKey);

    /// The featured photo's width and height, orientation applied (3 x 2 when unknown).
    KWGalleryPhotoSize offerSelectedPhotoSize() const;
    /// The chosen product row (nullptr without rows).
    const KWGalleryProductRow* selectedRow() const;
    /// The display size label of the chosen row for the featured photo, "76 × 56".
    std::string displaySizeLabel() const;
    /// The preview image (the featured photo at up to 900 pixels), or null.
    QImage previewImage() const;
    /// The file the featured photo is read from: its prepared preview when that exists,
    /// else its source.
    std::string offerSourcePathForAsset(const nlohmann::json& asset) const;

    KWGalleryFramedPreview* offerPreview() const { return preview_; }
    const std::vector<KWGalleryThumbTile*>& stripTiles() const { return tiles_; }
    QWidget* stripContent() const { return stripContent_; }
    const std::vector<KWGalleryChoiceCard*>& sizeCards() const { return sizeCards_; }
    const std::vector<KWGalleryChoiceCard*>& frameCards() const { return frameCards_; }
    QLabel* sizesHeading() const { return sizesHeading_; }
    QLabel* priceValue() const { return priceValue_; }
    QLabel* giftLabel() const { return giftLabel_; }
    QLabel* giftValue() const { return giftValue_; }
    QLabel* clientValue() const { return clientValue_; }
    QLabel* profitValue() const { return profitValue_; }
    /// Decodes of the 900-pixel preview begun so far.
    int previewDecodes() const { return previewDecodes_; }
    /// Blocks until no decode waits or runs (tests).
    void waitForDecodes();

    /// A thumbnail of the file at `path` whose longer side is at most `maxPixel`, turned
    /// upright, in sRGB; null when it cannot be read. Any thread.
    static QImage decodeImage(const std::string& path, int maxPixel);
    /// The pixel size of the file at `path`, turned by its orientation; nothing when unknown.
    static std::optional<KWGalleryPhotoSize> filePixelSize(const std::string& path);

private:
    void rebuildOfferPhotoGrid();
    void rebuildOfferSizeAndFrameCards();
    void loadOfferPreviewImage();
    void updateOfferPreviewAndSummary();
    void offerChanged();
    QImage cachedThumbnail(const std::string& path) const;
    void cacheThumbnail(const std::string& path, const QImage& image);

    KWGalleryFramedPreview* preview_ = nullptr;
    QScrollArea* stripScroll_ = nullptr;
    QWidget* stripContent_ = nullptr;
    std::vector<KWGalleryThumbTile*> tiles_;
    QLabel* sizesHeading_ = nullptr;
    QWidget* sizesHost_ = nullptr;
    QWidget* framesHost_ = nullptr;
    std::vector<KWGalleryChoiceCard*> sizeCards_;
    std::vector<KWGalleryChoiceCard*> frameCards_;
    QLabel* priceValue_ = nullptr;
    QLabel* giftLabel_ = nullptr;
    QLabel* giftValue_ = nullptr;
    QLabel* clientValue_ = nullptr;
    QLabel* profitValue_ = nullptr;
    int previewDecodes_ = 0;
    mutable std::vector<KWGalleryProductRow> rows_;
    // Thumbnails by path, the least recently used dropped past 160.
    std::list<std::string> cacheOrder_;
    std::unordered_map<std::string, QImage> cache_;
    // Cleared when the step goes, so that a decode finishing later changes nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<kw::OperationQueue> queue_;
};
