#pragma once

#include "rename/KWCapture.h"
#include "viewer/widgets/KWFilmstripMotion.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWRenameStrip;
class QNativeGestureEvent;

/// What a rename strip reports to its owner. Main thread.
class KWRenameStripDelegate {
public:
    virtual ~KWRenameStripDelegate() = default;
    /// Move the strip's `origin` for a scroll of `delta` points (`browse` is always true).
    virtual void stripMovedBy(KWRenameStrip* strip, bool browse, double delta) = 0;
    /// The user starts scrolling the strip.
    virtual void stripWillBeginScrolling(KWRenameStrip*) {}
    /// A thumbnail of the file, or null while none is ready.
    virtual std::shared_ptr<const QImage> stripImageForPath(KWRenameStrip* strip, const std::string& path) = 0;
    /// A caption replacing the strip's own "number  new name", or nothing.
    virtual std::optional<QString> stripCaptionForCapture(KWRenameStrip*, const KWCapture&) { return std::nullopt; }
    /// The user selected a photo.
    virtual void stripSelected(KWRenameStrip* strip) = 0;
    /// Change the strip's `scale` for a pinch of `magnification`.
    virtual void stripZoomBy(KWRenameStrip* strip, double magnification) = 0;
};

/// A film strip of one camera's photos at a fixed pitch with a dock-like magnification
/// under the pointer and a two-line caption per photo (number and new name, current name).
/// Coordinates are the widget's own (origin top left). Main thread only.
class KWRenameStrip : public QWidget {
    Q_OBJECT

public:
    explicit KWRenameStrip(QWidget* parent = nullptr);

    KWRenameStripDelegate* delegate() const { return delegate_; }
    void setDelegate(KWRenameStripDelegate* delegate) { delegate_ = delegate; }
    const std::string& camera() const { return camera_; }
    void setCamera(std::string camera) { camera_ = std::move(camera); }
    const std::optional<QString>& emptyText() const { return emptyText_; }
    void setEmptyText(std::optional<QString> text) { emptyText_ = std::move(text); }
    const std::vector<KWCapture>& records() const { return records_; }
    void setRecords(std::vector<KWCapture> records) { records_ = std::move(records); }
    /// Old path -> new path.
    const std::map<std::string, std::string>& names() const { return names_; }
    void setNames(std::map<std::string, std::string> names) { names_ = std::move(names); }
    const QColor& accent() const { return accent_; }
    void setAccent(const QColor& accent) { accent_ = accent; }
    bool compact() const { return compact_; }
    void setCompact(bool compact) { compact_ = compact; }
    std::int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(std::int64_t index) { selectedIndex_ = index; }
    /// The fractional index shown at the left edge.
    double origin() const { return origin_; }
    void setOrigin(double origin) { origin_ = origin; }
    /// The pitch in points.
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    bool hovering() const { return hovering_; }
    bool dragged() const { return dragged_; }
    /// True while the delegate hears of a selection made with the arrow keys.
    bool navigating() const { return navigating_; }
    double hoverX() const { return hoverX_; }
    int scrollAxis() const { return scrollAxis_; }
    KWFilmstripMotion& motion() { return *motion_; }

    double positionOfIndex(std::int64_t index) const;
    /// The first and last visible index; first > last when none is visible.
    std::pair<std::int64_t, std::int64_t> visibleRange() const;
    /// The photo under the lane x, or -1.
    std::int64_t photoAt(double x) const;
    double magnificationAt(double x) const;
    QRectF imageRect(std::int64_t index) const;
    /// Clamps, stops scrolling and tells the delegate (with `navigating` set).
    void selectIndex(std::int64_t index);
    void stopScrolling();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    KWRenameStripDelegate* delegate_ = nullptr;
    std::string camera_;
    std::optional<QString> emptyText_;
    std::vector<KWCapture> records_;
    std::map<std::string, std::string> names_;
    QColor accent_;
    std::unique_ptr<KWFilmstripMotion> motion_;
    double hoverX_ = 0;
    double lastDragX_ = 0;
    double downX_ = 0;
    double origin_ = 0;
    double scale_ = 230;
    std::int64_t selectedIndex_ = -1;
    bool hovering_ = false;
    bool dragged_ = false;
    bool navigating_ = false;
    bool compact_ = false;
    bool pressed_ = false;
    int scrollAxis_ = 0;
};
