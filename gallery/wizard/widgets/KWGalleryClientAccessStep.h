#pragma once

// The Client & Access page of the gallery wizard: who the gallery is for (client name and
// e-mail), its name and language, its password and the photographer name shown on it. The
// fields forward every keystroke to the field rules (gallery/wizard/KWGalleryFieldEditing.h)
// and show what the state then holds; the password's secret is written once typing pauses,
// when the field loses the focus and when the page is left. Main thread only.

#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include <QObject>

class KWGalleryCard;
class KWGalleryPushButton;
class KWPopUpButton;
class QLabel;
class QLineEdit;
class QTimer;

class KWGalleryClientAccessStep final : public QObject, public KWGalleryStepContent {
    Q_OBJECT
public:
    /// Builds the page's four cards into `page` (788 x 594 points).
    KWGalleryClientAccessStep(KWGalleryPanel& panel, QWidget* page);
    ~KWGalleryClientAccessStep() override;

    void update() override;

    /// Puts the keyboard focus in the client name field.
    void focusClientName();
    /// Writes the pending password secret now (typing paused, the focus or the page left).
    void flushPasswordSecret();

    /// The actions of the password buttons and the language pop-up.
    void generatePassword();
    void copyPassword();
    void clearPassword();
    void selectLanguage(int index);

    /// How long typing in the password field must pause before its secret is written.
    static constexpr int kPasswordWriteDelayMs = 400;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* titleField() const { return title_; }
    QLineEdit* emailField() const { return email_; }
    QLineEdit* authorField() const { return author_; }
    QLineEdit* passwordField() const { return password_; }
    KWPopUpButton* languagePopUp() const { return language_; }
    KWGalleryPushButton* clearButton() const { return clear_; }
    KWGalleryPushButton* generateButton() const { return generate_; }
    KWGalleryPushButton* copyButton() const { return copy_; }
    KWGalleryCard* accessBanner() const { return banner_; }
    QLabel* accessBannerLabel() const { return bannerLabel_; }
    QLabel* nameHelpLabel() const { return nameHelp_; }
    QLabel* linkPreviewLabel() const { return linkPreview_; }
    QLabel* emailHelpLabel() const { return emailHelp_; }
    QLabel* authorHelpLabel() const { return authorHelp_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void edited(int field, const QString& text);
    void setStatus(const QString& text, bool error);

    QLineEdit* name_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* author_ = nullptr;
    QLineEdit* password_ = nullptr;
    KWPopUpButton* language_ = nullptr;
    KWGalleryPushButton* clear_ = nullptr;
    KWGalleryPushButton* generate_ = nullptr;
    KWGalleryPushButton* copy_ = nullptr;
    KWGalleryCard* banner_ = nullptr;
    QLabel* bannerLabel_ = nullptr;
    QLabel* nameHelp_ = nullptr;
    QLabel* linkPreview_ = nullptr;
    QLabel* emailHelp_ = nullptr;
    QLabel* authorHelp_ = nullptr;
    QTimer* passwordWrite_ = nullptr;
};
