#pragma once

#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KWViewerToolsController;
class QCheckBox;
class QComboBox;

/// Renders a compare preview of `path` (3200 px long edge, no metadata) or answers a null
/// image. Blocks: a worker thread.
QImage KWComparePreview(const std::string& path);

/// Shows two to four photos side by side in a panel: zoom Fit, 2x, 4x, 8x common to all
/// slots, a click centres the clicked point (in every slot while "Link positions" is on),
/// the arrows cycle the right-hand photo through the pool, the mark keys and the caption
/// strip set marks on the active photo. Main thread only; renders run on a global queue
/// and are used only while their generation is current.
class KWCompareView final : public QWidget {
    Q_OBJECT
public:
    KWCompareView(KWViewerToolsController* controller, std::vector<std::string> photos, std::vector<std::string> pool,
                  std::size_t cursor, std::vector<QImage> images);
    ~KWCompareView() override;

    /// Builds the panel (92 % x 86 % of the screen) and shows it application-modal; the
    /// panel closes with Close or Escape and is deleted then.
    void present();
    /// Ends the panel.
    void done();

    /// The slot's rectangle and its image's rectangle, in bottom-left view coordinates.
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };
    Rect cell(std::size_t slot) const;
    Rect imageRect(std::size_t slot) const;

    /// Sets a mark field ("rating" 0-5 or "picked") on the active photo.
    void markRating(int rating);
    void markPicked(bool picked);
    /// Replaces the right-hand photo with the pool's next (direction > 0) or previous one.
    void cycleRight(int direction);
    /// The zoom pop-up or the link box changed.
    void changed();

    const std::vector<std::string>& photos() const { return photos_; }
    const std::vector<std::string>& pool() const { return pool_; }
    const std::vector<QImage>& images() const { return images_; }
    const std::vector<QPointF>& positions() const { return positions_; }
    std::size_t cursor() const { return cursor_; }
    std::uint64_t loadGeneration() const { return loadGeneration_; }
    std::size_t activeIndex() const { return activeIndex_; }
    QComboBox* zoom() const { return zoom_; }
    QCheckBox* link() const { return link_; }
    QDialog* panel() const { return panel_; }
    /// The caption drawn under slot `slot`.
    QString caption(std::size_t slot) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setMark(const std::string& field, bool pickedValue, int ratingValue);
    void placeControls();

    QPointer<KWViewerToolsController> controller_;
    std::vector<std::string> pool_;
    std::uint64_t loadGeneration_ = 0;
    std::size_t cursor_ = 0;
    std::vector<std::string> photos_;
    std::vector<QImage> images_;
    std::vector<QPointF> positions_;
    std::size_t activeIndex_ = 0;
    QComboBox* zoom_ = nullptr;
    QCheckBox* link_ = nullptr;
    QWidget* close_ = nullptr;
    QPointer<QDialog> panel_;
};
