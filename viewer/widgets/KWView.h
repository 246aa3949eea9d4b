#pragma once

#include "viewer/KWPhoto.h"
#include "viewer/widgets/KWPhotoZoom.h"
#include "viewer/KWViewGeometry.h"
#include "viewer/widgets/KWViewHost.h"

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

class QMenu;

#include <functional>
#include <memory>
#include <string>

class KWInspector;
class KWViewHost;
struct KWKeyEvent;
class QAbstractButton;
class QLabel;

/// One finished paint of the photo view, for instrumentation (benchmarks).
struct KWViewPaint {
    /// The navigator's displayed path when a photo image was drawn, else empty.
    std::string drawnPath;
    /// "Opening photograph…" was drawn.
    bool openingShown = false;
};

/// The photo view: the main window's content while one photo is shown. It draws the photo
/// it is given fitted above the footer or zoomed around a point, the photo's marks badge,
/// the controller's notice, and the footer (copy badges, file name, position, size and zoom,
/// copy folder); it hosts the details overlay at the right edge. It keeps no model: what it
/// shows about the folder, position and copy state it reads from its host on every draw,
/// and the zoom rules live in KWPhotoZoom. Input (keys, pointer, pinch, scroll, drag and
/// drop) is turned into zoom operations and host commands.
///
/// Coordinates in its interface are the view's bottom-left geometry (y upwards, points).
/// Owned by its parent widget; main thread only.
class KWView : public QWidget {
    Q_OBJECT
public:
    /// `host` is not owned and must outlive the view.
    explicit KWView(KWViewHost& host, QWidget* parent = nullptr);
    ~KWView() override;

    KWViewHost& host() const { return host_; }

    // ---- Photo and zoom -----------------------------------------------------------------

    const KWPhotoRef& photo() const { return photo_; }
    /// Stores the photo, hands it to the overlay and keeps a held or pinch zoom (see
    /// KWPhotoZoom::photoChanged); null drops the photo and hides the overlay.
    void setPhoto(KWPhotoRef photo);

    /// Puts a photo the navigator displays on screen: a pinch zoom is kept when `samePath`
    /// (a larger or developed decode of the photo already shown), otherwise the zoom is
    /// reset unless the user holds one; then the photo is set, the pan clamped, the
    /// accessibility value becomes `name`, the last interaction now, and the view redraws.
    void presentPhoto(KWPhotoRef photo, bool samePath, const std::string& name);

    KWPhotoZoom& zoom() { return zoom_; }
    const KWPhotoZoom& zoom() const { return zoom_; }
    bool holdingZoom() const { return zoom_.holdingZoom; }
    bool magnifying() const { return zoom_.magnifying; }
    bool pinchZoom() const { return zoom_.pinchZoom; }
    void resetZoom();
    void clampPan();
    void positionZoomAtAnchor();
    void toggleZoomAt(QPointF point);
    void beginHeldZoomAt(QPointF point);
    void panHeldZoomTo(QPointF point);
    void zoomPhotoBy(double factor, QPointF point);

    /// The zoom arithmetic's view of the current photo and geometry.
    KWZoomFrame zoomFrame() const;
    KWRect imageRect() const;
    KWRect photoViewport() const;
    double photoFooterHeight() const;
    /// Device pixels per point.
    double backingScale() const;

    // ---- Footer, overlay and drawing ----------------------------------------------------

    /// Refreshes the footer texts, tooltips and buttons and lays the footer out.
    void updateFileControls();
    void layoutShortcuts();
    void layoutInspector();
    const KWFooterLayout& footerLayout() const { return footer_; }
    /// Shows or hides the overlay for a pointer at `point`.
    void updateInspectorAt(QPointF point);
    void hideInspector();
    bool inspectorVisible() const { return inspectorVisible_; }
    KWInspector* inspector() const { return inspector_; }

    /// updateFileControls() and a repaint request.
    void redraw();
    /// The display moved to a screen of another scale.
    void backingPropertiesChanged();

    QLabel* photoNameLabel() const { return nameLabel_; }
    QLabel* photoStatusLabel() const { return statusLabel_; }
    QLabel* destinationLabel() const { return destinationLabel_; }
    QAbstractButton* shortcutsButton() const { return shortcutsButton_; }
    QAbstractButton* shareButton() const { return shareButton_; }
    QAbstractButton* printButton() const { return printButton_; }
    QWidget* fileDragIcon() const { return fileDragIcon_; }

    // ---- Interaction state --------------------------------------------------------------

    /// Seconds since the reference date of the last key, pointer or gesture input.
    double lastInteraction() const { return lastInteraction_; }
    void setLastInteraction(double time) { lastInteraction_ = time; }
    /// The clock of interactions and notice expiry (tests replace it).
    void setClock(std::function<double()> clock);
    double now() const;

    /// The path of a file drag being prepared or running; empty when none.
    const std::string& fileDragPath() const { return fileDragPath_; }
    bool fileDragging() const { return fileDragging_; }

    /// Offers a key to the zoom keys; true when it zoomed.
    bool handlePhotoZoomKey(const KWKeyEvent& event);
    /// The whole key handling; true when the view used the key.
    bool handleKey(const KWKeyEvent& event);
    /// Feeds a pinch event (bottom-left location).
    void magnify(const KWMagnifyInput& event);
    /// Feeds a scroll event.
    void scroll(const KWScrollInput& event);

    /// The file commands of the Edit menu: enabled when the menu item of that tag exists
    /// and is enabled (a question: it starts no work); performing one triggers it.
    bool canPerformFileCommand(KWPhotoFileCommand command) const;
    void performFileCommand(KWPhotoFileCommand command);
    /// The state the photo menus are built from.
    KWPhotoMenuState photoMenuState() const;
    bool canDeletePhotos() const;

    /// Called after every paint (instrumentation); empty by default.
    void setPaintObserver(std::function<void(const KWViewPaint&)> observer);

    /// The view's accessibility value (the file name shown).
    void setAccessibilityValue(const std::string& value);

    /// Bottom-left point of a Qt point of this view, and back.
    QPointF fromQt(QPointF point) const;
    QPointF toQt(QPointF point) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::unique_ptr<QMenu> fileCommandMenu(KWPhotoFileCommand command) const;
    void press(QMouseEvent* event, int clickCount);
    void moved(QPointF point);
    void showPhotoContextMenu(QPoint globalPosition);
    void clearFileDrag();
    bool helpShown() const;
    bool windowHasSheet() const;
    QPointF pointerLocation() const;
    void publishViewport();
    void drawPhoto(QPainter& painter, const KWRect& viewport);
    void drawEmptyState(QPainter& painter);
    void drawNotice(QPainter& painter);
    const QImage& displayImageFor(const QSize& deviceSize);
    const QImage& fullDisplayImage();

    KWViewHost& host_;
    KWPhotoRef photo_;
    KWPhotoZoom zoom_;
    KWFooterLayout footer_;
    double lastInteraction_ = 0;
    std::function<double()> clock_;
    std::function<void(const KWViewPaint&)> paintObserver_;

    KWInspector* inspector_ = nullptr;
    bool inspectorVisible_ = false;
    QAbstractButton* shortcutsButton_ = nullptr;
    QAbstractButton* shareButton_ = nullptr;
    QAbstractButton* printButton_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QWidget* fileDragIcon_ = nullptr;
    std::string nameText_;
    std::string statusText_;
    QString destinationText_;  // the whole "Copy to: …" line, before breaking and eliding

    std::string fileDragPath_;
    KWPhotoRef fileDragPhoto_;
    QPointF fileDragPress_;  // Qt coordinates
    bool fileDragPrepared_ = false;
    bool fileDragging_ = false;
    int clickCount_ = 1;
    QMetaObject::Connection screenConnection_;

    // Renditions of the photo for drawing: the fitted one at the device size it was made
    // for (usually made by the decode worker, see KWDisplayRenditions), and the whole image
    // in 8-bit sRGB for zoomed drawing.
    QImage fitted_;
    QSize fittedSize_;
    QImage full_;
};
