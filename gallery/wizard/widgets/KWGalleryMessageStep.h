#pragma once

// The Message & Send step: the gallery link and password, the kind and language of the
// client message, its subject and text beside the preview of the e-mail, and the ways to send
// it: through the gallery service to the client or first to oneself, by handing it to the
// user's e-mail program (xdg-email with a mailto link), or by copying it for a messenger.
// Sending through the service goes through the live-gallery change of the panel, which the
// step reaches through its services. Main thread only.

#include "gallery/service/KWGalleryError.h"
#include "gallery/wizard/KWGalleryOfferSending.h"
#include "gallery/wizard/KWGalleryOfferTemplates.h"
#include "gallery/wizard/KWGalleryReviewSummary.h"
#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <functional>
#include <optional>
#include <string>

class KWGalleryEmailPreview;
class KWGalleryFeaturedPrintStep;
class KWGalleryPushButton;
class KWPopUpButton;
class KWSegmentedControl;
class KWToggle;
class QLabel;
class QLineEdit;
class QWidget;

/// What the step needs beyond the panel's state.
struct KWGalleryMessageServices {
    using Reply = std::function<void(const nlohmann::json& reply)>;
    using Failure = std::function<void(const KWError& error)>;
    /// Changes the published gallery with an action ("curated-offers", "invitation") and a
    /// body; the reply or, when given, the failure arrives on the main thread. Without a
    /// failure block the change shows its failure itself.
    std::function<void(const std::string& action, const nlohmann::json& body, Reply reply, Failure failure)>
        changePublishedGallery;
    /// Saves the draft with the wizard's form (answers whether it was saved).
    std::function<bool()> store;
    /// How the client opens the gallery: its protection and the password the client enters
    /// (empty for an open gallery or one whose password this computer does not keep).
    std::function<KWGalleryClientAccess()> clientAccess;
    /// Opens a mailto link in the user's e-mail program; answers whether it started.
    std::function<bool(const std::string& url)> openMailURL;
    /// The local time as "HH:mm".
    std::function<std::string()> clock;

    /// Defaults: xdg-email from PATH and the system clock; the step sets the rest to the
    /// panel's store, the gallery's access and the hand-off's live-gallery change.
    KWGalleryMessageServices();
};

class KWGalleryMessageStep : public KWGalleryStepContent {
public:
    KWGalleryMessageStep(KWGalleryPanel& panel, QWidget* page);
    ~KWGalleryMessageStep() override;

    void update() override;

    KWGalleryMessageServices& services() { return services_; }

    /// The offer was set up afresh: the client and own e-mail fields and the language are
    /// filled again.
    void offerWasPrepared();
    /// Puts the template's subject (unless edited) and body into the fields.
    void regenerateOfferMessage();
    /// Renders the e-mail preview from the fields and the featured print.
    void updateEmailPreviewPanel();

    // The step's actions, as its controls trigger them.
    void chooseStyleSegment(int segment);
    void chooseLanguage(const std::string& code);
    void confirmTemplateSwitch();
    void keepText();
    void toggleEditMode();
    void resetMessage();
    void sendToMyself();
    void sendToClient();
    void openInMail();
    void copyMessage();
    void copyLink();
    void copyPassword();
    KWGalleryClientAccess clientAccess() const;

    /// The template inputs for the current state and featured print.
    KWGalleryOfferFacts offerFacts() const;
    /// The copied or mailed text for an offer link (empty: none).
    std::string copyText(const std::string& offerURL) const;

    QLabel* linkLabel() const { return linkLabel_; }
    QLabel* passwordLabel() const { return passwordLabel_; }
    KWGalleryPushButton* copyLinkButton() const { return copyLinkButton_; }
    KWGalleryPushButton* copyPasswordButton() const { return copyPasswordButton_; }
    KWSegmentedControl* styleSegments() const { return styleSegments_; }
    KWPopUpButton* languagePopUp() const { return languagePopUp_; }
    KWGalleryPushButton* editToggleButton() const { return editToggle_; }
    QWidget* pendingCard() const { return pendingCard_; }
    KWGalleryPushButton* resetButton() const { return resetButton_; }
    QLineEdit* subjectField() const { return subjectField_; }
    KWToggle* passwordCheck() const { return passwordCheck_; }
    QLineEdit* myEmailField() const { return myEmailField_; }
    QLineEdit* clientEmailField() const { return clientEmailField_; }
    KWGalleryPushButton* sendSelfButton() const { return sendSelfButton_; }
    KWGalleryPushButton* sendClientButton() const { return sendClientButton_; }
    KWGalleryPushButton* copyButton() const { return copyButton_; }
    KWGalleryPushButton* mailButton() const { return mailButton_; }
    QLabel* helpLabel() const { return helpLabel_; }
    QLabel* sentLogLabel() const { return sentLogLabel_; }
    KWGalleryEmailPreview* emailPreview() const { return emailPreview_; }
    QString messageText() const;

private:
    KWGalleryFeaturedPrintStep* featured() const;
    bool allowsFramed() const;
    void recordSentAction(const std::string& text);
    /// The curated offer's request facts as the step shows them now.
    KWGalleryCuratedOfferFacts curatedOfferFacts() const;
    void sendOfferEmailTo(const std::string& address, bool isSelf);
    /// Runs `then` with the offer link to use for a mail or a copy (empty: none).
    void withOfferURL(std::function<void(const std::string& url)> then);
    std::optional<std::string> checkedAddress(QLineEdit* field, const char* message);
    void setSubjectText(const QString& text);
    void setEditorText(const QString& text);
    void storeDraft();

    KWGalleryMessageServices services_;
    QLabel* linkLabel_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    KWGalleryPushButton* copyLinkButton_ = nullptr;
    KWGalleryPushButton* copyPasswordButton_ = nullptr;
    KWSegmentedControl* styleSegments_ = nullptr;
    KWPopUpButton* languagePopUp_ = nullptr;
    KWGalleryPushButton* editToggle_ = nullptr;
    QWidget* pendingCard_ = nullptr;
    QLabel* pendingLabel_ = nullptr;
    QLabel* subjectCaption_ = nullptr;
    KWGalleryPushButton* resetButton_ = nullptr;
    QLineEdit* subjectField_ = nullptr;
    KWToggle* passwordCheck_ = nullptr;
    QLineEdit* myEmailField_ = nullptr;
    KWGalleryPushButton* sendSelfButton_ = nullptr;
    KWGalleryPushButton* copyButton_ = nullptr;
    KWGalleryPushButton* mailButton_ = nullptr;
    QLineEdit* clientEmailField_ = nullptr;
    KWGalleryPushButton* sendClientButton_ = nullptr;
    QLabel* helpLabel_ = nullptr;
    QLabel* sentLogLabel_ = nullptr;
    KWGalleryEmailPreview* emailPreview_ = nullptr;
    bool settingSubject_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The user default that remembers the address of the last preview sent to oneself.
inline constexpr const char* KWGallerySelfPreviewEmailKey = "GalleryWizardSelfPreviewEmail";
