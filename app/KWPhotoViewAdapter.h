#pragma once

#include "app/KWPhotoViewInterface.h"
#include "viewer/widgets/KWView.h"

/// The controller's view interface over the real photo view. Does not own the view (the
/// window does, as its content). Main thread only.
class KWPhotoViewAdapter final : public KWPhotoViewInterface {
public:
    explicit KWPhotoViewAdapter(KWView& view) : view_(view) {}

    QWidget* widget() override { return &view_; }
    bool holdsPhoto() const override { return view_.photo() != nullptr; }
    double lastInteraction() const override { return view_.lastInteraction(); }
    void setLastInteraction(double time) override { view_.setLastInteraction(time); }
    void redraw() override { view_.redraw(); }
    bool inspectorVisible() const override { return view_.inspectorVisible(); }
    void hideInspector() override { view_.hideInspector(); }
    /// `point` is in Qt coordinates; the view's overlay takes bottom-left ones.
    void updateInspectorAt(const QPointF& point) override { view_.updateInspectorAt(view_.fromQt(point)); }
    bool holdingZoom() const override { return view_.holdingZoom(); }
    bool magnifying() const override { return view_.magnifying(); }
    void resetZoom() override { view_.resetZoom(); }
    void clampPan() override { view_.clampPan(); }

    KWView& view() const { return view_; }

private:
    KWView& view_;
};
