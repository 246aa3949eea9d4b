#pragma once

// The Photos step's page: the filter card with the cover tray, the pick button and the star
// control; the toolbar (Set as Cover, Remove, the selection and the count, Add Photos); the
// grid of photo cells; the destination card; the texts shown when a filter hides every
// photo or the gallery is empty; and the note on RAW photos. Its rules are
// gallery/wizard/KWGalleryPhotos.h's; every change is stored at once. Main thread only.

#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include <QImage>
#include <QWidget>

#include <cstddef>
#include <string>
#include <vector>

class KWGalleryCard;
class KWGalleryPhotoGrid;
class KWGalleryPushButton;
class KWSegmentedControl;
class QLabel;

/// The cover tray on the left of the filter card: the cover's thumbnail and name.
class KWGalleryPicksTray : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryPicksTray(QWidget* parent = nullptr);
    const QImage& coverImage() const { return coverImage_; }
    void setCoverImage(const QImage& image);
    const QString& coverName() const { return coverName_; }
    void setCoverName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage coverImage_;
    QString coverName_;
};

/// Fills a rounded square of radius 6 with the dark well colour and draws `image` over it
/// aspect-filled (cropped to the square).
void KWGalleryDrawCoverFill(QPainter& painter, const QImage& image, const QRectF& rect);

class KWGalleryPhotosStep final : public KWGalleryStepContent {
public:
    KWGalleryPhotosStep(KWGalleryPanel& panel, QWidget* page);
    void update() override;

    /// Rebuilds the gallery list from every chosen photo with the current filter, stores the
    /// draft and reloads the grid.
    void applyFilters();
    /// Drops the waiting thumbnail loads, reloads the grid selecting `index` (negative: none)
    /// and refreshes the wizard.
    void reloadPhotosSelecting(std::ptrdiff_t index);
    /// A cell's action ("cover", "earlier", "later", "remove") on the photo at `index`.
    void performPhotoAction(const std::string& word, std::size_t index);
    void setCoverFromSelection();
    void removeSelectedPhotos();
    /// Adds photo files and folders (a folder's visible files); false when none was a
    /// supported photo or adding is refused now.
    bool applyPhotoPaths(const std::vector<std::string>& paths);
    /// The open panel of "+ Add Photos…".
    void choosePhotos();
    void togglePickFilter();
    void changeStarsFilter(int segment);
    void resetFilters();
    /// Brings the tray in line with the cover's cached thumbnail.
    void updatePicksTray();

    KWGalleryPhotoGrid* grid() const { return grid_; }
    KWGalleryPicksTray* tray() const { return tray_; }
    KWGalleryPushButton* pickButton() const { return pick_; }
    KWSegmentedControl* starControl() const { return stars_; }
    KWGalleryPushButton* resetButton() const { return reset_; }
    KWGalleryPushButton* coverButton() const { return cover_; }
    KWGalleryPushButton* removeButton() const { return remove_; }
    KWGalleryPushButton* addButton() const { return add_; }
    KWGalleryPushButton* showAllButton() const { return showAll_; }
    KWGalleryPushButton* folderButton() const { return folder_; }
    QLabel* filterSummary() const { return summary_; }
    QLabel* selectionText() const { return selection_; }
    QLabel* countText() const { return count_; }
    QLabel* emptyFilterText() const { return emptyFilter_; }
    /// The card the destination pop-up and summary of the add-to-gallery mode go into.
    KWGalleryCard* destinationCard() const { return destination_; }

private:
    void updateFilterBar();
    void updateToolbar();
    bool mayChangeFilter() const;

    KWGalleryPicksTray* tray_ = nullptr;
    QLabel* summary_ = nullptr;
    KWGalleryPushButton* pick_ = nullptr;
    KWSegmentedControl* stars_ = nullptr;
    KWGalleryPushButton* reset_ = nullptr;
    KWGalleryPushButton* cover_ = nullptr;
    KWGalleryPushButton* remove_ = nullptr;
    QLabel* selection_ = nullptr;
    QLabel* count_ = nullptr;
    KWGalleryPushButton* add_ = nullptr;
    KWGalleryPhotoGrid* grid_ = nullptr;
    KWGalleryCard* destination_ = nullptr;
    QLabel* emptyFilter_ = nullptr;
    KWGalleryPushButton* showAll_ = nullptr;
    KWGalleryPushButton* folder_ = nullptr;
};
