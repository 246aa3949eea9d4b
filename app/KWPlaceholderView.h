#pragma once

#include "app/KWPhotoViewInterface.h"

#include <QWidget>

#include <functional>

/// The main window's content until the photo view is connected: black, with the footer's
/// copy-key badges and the controller's notice bubble. It never holds a photo.
/// Main thread only.
class KWPlaceholderView final : public QWidget, public KWPhotoViewInterface {
    Q_OBJECT
public:
    /// The notice to draw and until when (seconds since the reference date), and now.
    struct NoticeSource {
        std::function<QString()> notice;
        std::function<double()> noticeUntil;
        std::function<double()> now;
    };

    KWPlaceholderView(NoticeSource source, QWidget* parent = nullptr);

    QWidget* widget() override { return this; }
    bool holdsPhoto() const override { return false; }
    double lastInteraction() const override { return lastInteraction_; }
    void setLastInteraction(double time) override { lastInteraction_ = time; }
    void redraw() override { update(); }
    bool inspectorVisible() const override { return false; }
    void hideInspector() override {}
    void updateInspectorAt(const QPointF&) override {}
    bool holdingZoom() const override { return false; }
    bool magnifying() const override { return false; }
    void resetZoom() override {}
    void clampPan() override {}

    /// Runs for the help keys ?, / and h (no Ctrl, Alt or Meta), as on the photo view.
    std::function<void()> helpRequested;

    /// The footer's height (44 points, the photo view's smallest).
    static constexpr double footerHeight = 44;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    NoticeSource source_;
    double lastInteraction_ = 0;
};
