#pragma once

// The content of one step's page in the gallery wizard. The panel makes one per step on the
// page the step owns, keeps it for the life of the panel, and asks only the shown step to
// bring its views in line with the state, so a refresh rebuilds one page and never the
// hidden ones. Main thread only.

class KWGalleryPanel;
class QWidget;

class KWGalleryStepContent {
public:
    KWGalleryStepContent(KWGalleryPanel& panel, QWidget* page) : panel_(panel), page_(page) {}
    virtual ~KWGalleryStepContent() = default;
    KWGalleryStepContent(const KWGalleryStepContent&) = delete;
    KWGalleryStepContent& operator=(const KWGalleryStepContent&) = delete;

    /// Brings the page's views in line with the panel's state. Called by the panel's refresh
    /// after the heading and subtitle are set, only while this step is shown.
    virtual void update() = 0;

    KWGalleryPanel& panel() const { return panel_; }
    QWidget* page() const { return page_; }

private:
    KWGalleryPanel& panel_;
    QWidget* page_;
};
