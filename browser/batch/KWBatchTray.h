#pragma once

// The batch queue strip: the queued photos side by side as small thumbnails with their
// names, selectable, removable with Delete, copied or cut as files, receiving photos
// dragged from the grid; and the horizontal scroll view around it, which coasts with the
// filmstrip's momentum and turns a vertical wheel into sideways scrolling. The strip
// keeps no copy of the queue: it reads the batch state at every drawing and action.

#include "browser/batch/KWBatchRules.h"
#include "platform/kit/KWDragData.h"
#include "platform/kit/KWResponder.h"
#include "viewer/widgets/KWFilmstripMotion.h"

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWBatchActions;

/// The strip's scroll view.
class KWBatchScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit KWBatchScrollView(QWidget* parent = nullptr);
    ~KWBatchScrollView() override;

    KWFilmstripMotion& motion() { return *motion_; }
    /// Stops any coasting.
    void stopScrolling();
    int scrollAxis() const { return scrollAxis_; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<KWFilmstripMotion> motion_;
    int scrollAxis_ = 0;
};

/// The strip itself, the scroll view's widget.
class KWBatchTray : public QWidget, public KWEditResponder {
    Q_OBJECT
public:
    explicit KWBatchTray(std::weak_ptr<KWBatchActions> actions, QWidget* parent = nullptr);

    /// The width for the queue and the scroll view; redraws when it changed.
    void updateGeometry();
    /// The positions whose cells are visible, as [first, last).
    std::pair<std::size_t, std::size_t> visibleIndices() const;
    /// The queue paths selected in the strip, else the grid's selection.
    std::vector<std::string> selectedFilePaths() const;
    const KWBatchTraySelection& selection() const { return selection_; }
    bool receiving() const { return receiving_; }
    bool panning() const { return panning_; }
    void selectAll();
    /// Removes the selected photos from the queue; nothing while an export or a rename runs.
    void removeSelected();
    bool canCopyBatchFiles() const;
    bool canCutBatchFiles() const;
    void copy();
    void cut();
    /// Draws the cell of queue position `index` again.
    void redrawPosition(std::size_t index);

    bool validateEditCommand(KWEditCommand command) override;
    void performEditCommand(KWEditCommand command) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    KWBatchScrollView* scrollView() const;
    /// The full photo menu for the clicked queue photo and the strip's selection.
    void showPhotoMenu(const std::string& clicked, QPoint globalPosition);
    /// Drops are taken only while neither an export nor a rename runs.
    bool acceptsDrops() const;

    std::weak_ptr<KWBatchActions> actions_;
    KWBatchTraySelection selection_;
    bool receiving_ = false;
    double dragStartX_ = 0;
    double lastDragX_ = 0;
    bool panning_ = false;
};

// KWDraggedBatchPaths, the queue paths a drag carries, is read in platform/kit/KWDragData.h.
