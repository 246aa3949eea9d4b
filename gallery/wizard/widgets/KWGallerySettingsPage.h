#pragma once

// The wizard's "Gallery settings" page: the account card (connect or refresh the gallery
// account), the defaults of new galleries (a password by default; framed prints always on)
// and, for a partner, the default markup kept on the service's price book. The panel's
// account operations that the page and the other steps use are defined beside it. Main
// thread only.

#include "gallery/wizard/widgets/KWGalleryStepContent.h"
#include "platform/foundation/notification_center.h"

class KWGalleryCard;
class KWGalleryPushButton;
class KWToggle;
class QLabel;
class QLineEdit;

class KWGallerySettingsPage final : public KWGalleryStepContent {
public:
    KWGallerySettingsPage(KWGalleryPanel& panel, QWidget* page);
    void update() override;

    QWidget* settingsView() const { return view_; }
    QLabel* accountTitle() const { return accountTitle_; }
    QLabel* accountSubtitle() const { return accountSubtitle_; }
    KWGalleryPushButton* accountButton() const { return accountButton_; }
    KWToggle* protectGallery() const { return protectGallery_; }
    KWToggle* salesCheck() const { return salesCheck_; }
    QLabel* markupLabel() const { return markupLabel_; }
    QLineEdit* markupField() const { return markupField_; }

private:
    QWidget* view_;
    KWGalleryCard* accountCard_;
    QLabel* accountTitle_;
    QLabel* accountSubtitle_;
    KWGalleryPushButton* accountButton_;
    KWGalleryCard* defaultsCard_;
    KWToggle* protectGallery_;
    KWToggle* salesCheck_;
    QLabel* markupLabel_;
    QLineEdit* markupField_;
    // The panel lives for the process; so does this page and its observer.
    kw::NotificationCenter::Token accountObserver_;
};
