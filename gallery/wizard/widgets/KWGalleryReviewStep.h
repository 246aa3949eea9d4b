#pragma once

// The Review & Upload page: the summary rows with their Edit buttons before the upload, the
// transfer panel (preview photos and the originals archive with bytes and rate, Pause/Resume
// and Details…) while the gallery is prepared, uploaded, paused, failed or cancelled, and the
// live gallery with its link, password, Copy, "Open Gallery ↗" and "Manage Gallery…". Its
// actions go to the panel's hand-off. Main thread only.

#include "gallery/wizard/widgets/KWGalleryStepContent.h"
#include "ui/KWGalleryLook.h"

#include <QString>

#include <vector>


class KWGalleryPushButton;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QWidget;

class KWGalleryReviewStep final : public KWGalleryStepContent {
public:
    KWGalleryReviewStep(KWGalleryPanel& panel, QWidget* page);
    void update() override;

    // The live gallery's actions (also reached from the Message & Send step).
    void copyGalleryURL();
    void copyGalleryPassword();
    void previewGallery();
    /// The management menu as it would pop up now (its owner is the caller).
    QMenu* makeManageMenu(QWidget* parent);
    void manageGallery();
    void confirmRevoke();

    // What tests look at.
    QWidget* reviewSummaryCard() const { return reviewSummaryCard_; }
    QWidget* reviewRowsHost() const { return reviewRowsHost_; }
    QWidget* uploadProgressCard() const { return uploadProgressCard_; }
    QWidget* liveCard() const { return liveCard_; }
    QWidget* liveNextCard() const { return liveNextCard_; }
    QLabel* previewTransferLabel() const { return previewLabel_; }
    QLabel* previewTransferDetail() const { return previewDetail_; }
    QLabel* archiveTransferDetail() const { return archiveDetail_; }
    QProgressBar* previewTransferProgress() const { return previewBar_; }
    QProgressBar* archiveTransferProgress() const { return archiveBar_; }
    QLabel* uploadStatusDetailLabel() const { return statusDetail_; }
    KWGalleryPushButton* pauseResumeButton() const { return pauseResume_; }
    KWGalleryPushButton* detailsButton() const { return details_; }
    QLabel* liveHeadlineLabel() const { return liveHeadline_; }
    QLineEdit* publishedLinkField() const { return linkField_; }
    QLineEdit* publishedPasswordField() const { return passwordField_; }
    KWGalleryPushButton* copyPasswordButton() const { return copyPassword_; }
    KWGalleryPushButton* openGalleryButton() const { return openGallery_; }
    /// The summary rows' value labels, in order (rebuilt by every review refresh).
    std::vector<QLabel*> rowValueLabels() const;

private:
    void rebuildReviewSummaryRows();
    void refreshTransfer();
    void refreshLive();

    KWGalleryCard* reviewSummaryCard_ = nullptr;
    QWidget* reviewRowsHost_ = nullptr;
    KWGalleryCard* reviewInfoCard_ = nullptr;
    KWGalleryCard* uploadProgressCard_ = nullptr;
    KWGalleryCard* uploadInfoCard_ = nullptr;
    QLabel* previewLabel_ = nullptr;
    QLabel* previewDetail_ = nullptr;
    QProgressBar* previewBar_ = nullptr;
    QLabel* archiveLabel_ = nullptr;
    QLabel* archiveDetail_ = nullptr;
    QProgressBar* archiveBar_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* statusDetail_ = nullptr;
    KWGalleryPushButton* details_ = nullptr;
    KWGalleryPushButton* pauseResume_ = nullptr;
    KWGalleryCard* liveCard_ = nullptr;
    QLabel* liveHeadline_ = nullptr;
    QLabel* liveSubline_ = nullptr;
    QLabel* linkLabel_ = nullptr;
    QLineEdit* linkField_ = nullptr;
    KWGalleryPushButton* copyLink_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    KWGalleryPushButton* copyPassword_ = nullptr;
    KWGalleryPushButton* openGallery_ = nullptr;
    KWGalleryPushButton* manage_ = nullptr;
    QLabel* facts_ = nullptr;
    KWGalleryCard* liveNextCard_ = nullptr;
    QLabel* liveNext_ = nullptr;
    std::vector<QLabel*> rowValues_;
};
