/*
 * Lays out the four cards of the page and keeps their widgets and the panel's shared state in
 * step. User input runs one way: a keystroke, button or language choice changes the state through
 * the form functions, and the panel is then asked to refresh. update() runs the other way and
 * writes the state back into the widgets, so the widgets hold no truth of their own. The
 * password's secret takes a slower path: typing only starts a timer, and flushPasswordSecret()
 * does the write when the timer, the focus, the page or the application ends the wait.
 */
#include "gallery/wizard/widgets/KWGalleryClientAccessStep.h"

#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWTextClipboard.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
// The system red of the dark appearance, and the amber of a missing client name.
const QColor kRed(255, 69, 58);
const QColor kAmber = QColor::fromRgbF(1.0f, 0.7f, 0.25f, 0.92f);

// Works on a copy of the label's palette and replaces the text colour alone, so the other colour
// roles stay as the label had them. update() calls it again whenever a state changes a colour.
void set_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Frames are laid out with y growing upwards: in the 134-point client card the title sits at 102,
// the caption at 76, the field at 42 and the help text at 16. Wrapping text hangs from the top of
// its frame, so further lines run downwards, while a single line is centred vertically.
QLabel* make_label(QWidget* parent, const QString& text, const KWRect& frame, const QFont& font, const QColor& colour,
                   bool wraps) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(wraps);
    label->setAlignment(Qt::AlignLeft | (wraps ? Qt::AlignTop : Qt::AlignVCenter));
    set_colour(label, colour);
    KWPlace(label, frame);
    return label;
}

QLabel* card_title(QWidget* card, const char* text, const KWRect& frame) {
    return make_label(card, QString::fromUtf8(text), frame, KWSystemFont(13, QFont::DemiBold), white(1), false);
}

// A field's caption: 12 pt medium, white at 76 %.
QLabel* field_label(QWidget* card, const char* text, const KWRect& frame) {
    return make_label(card, QString::fromUtf8(text), frame, KWSystemFont(12, QFont::Medium), white(0.76), false);
}

// A help text: a wrapping 11.5 pt label, white at 45 %.
QLabel* help_label(QWidget* card, const char* text, const KWRect& frame) {
    return make_label(card, QString::fromUtf8(text), frame, KWSystemFont(11.5), white(0.45), true);
}

// An editable field with its placeholder and the name assistive technology reads, 13 pt
// unless the page asks for another font.
QLineEdit* input(QWidget* card, const char* placeholder, const char* accessibleName, const KWRect& frame) {
    auto* field = new QLineEdit(card);
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setAccessibleName(QString::fromUtf8(accessibleName));
    field->setFont(KWSystemFont(13));
    KWPlace(field, frame);
    return field;
}

KWGalleryCard* card(QWidget* page, const KWRect& frame) {
    auto* card = new KWGalleryCard(page);
    card->setUsesWizardPalette(true);
    KWPlace(card, frame);
    return card;
}

// The comparison is with the text in the state, not with what was last typed. If the field rules
// stored something different from the keystrokes, the two differ here and the field takes over the
// state's text.
void show_text(QLineEdit* field, const std::string& text) {
    // Only a change is applied, so the field being typed in keeps its cursor and selection.
    const QString value = QString::fromStdString(text);
    if (field->text() != value) field->setText(value);
}

}  // namespace

// The cards are built from the top of the page down with 14 points between them: the gallery card
// ends at 312 + 130 = 442 and the client card starts at 456. Texts that depend on the state, such
// as the link preview and the banner, start empty and are filled by update(). The signals are
// connected last, when the widgets they use exist.
KWGalleryClientAccessStep::KWGalleryClientAccessStep(KWGalleryPanel& panel, QWidget* page)
    : KWGalleryStepContent(panel, page) {
    KWGalleryCard* client = card(page, {0, 456, 788, 134});
    card_title(client, "Client", {18, 102, 200, 18});
    field_label(client, "Client name", {18, 76, 366, 18});
    name_ = input(client, "e.g. Emma", "Client name", {18, 42, 366, 30});
    name_->setFont(KWSystemFont(14));
    nameHelp_ = help_label(client, "Required. Used in the gallery title and client greeting.", {18, 16, 366, 20});
    field_label(client, "Client email (optional)", {402, 76, 368, 18});
    email_ = input(client, "emma@example.com", "Client email (optional)", {402, 42, 368, 30});
    email_->setFont(KWSystemFont(14));
    emailHelp_ = help_label(client, "Only fills in the last step. Nothing is sent automatically.", {402, 16, 368, 20});

    KWGalleryCard* gallery = card(page, {0, 312, 788, 130});
    card_title(gallery, "Gallery", {18, 98, 200, 18});
    field_label(gallery, "Gallery name", {18, 72, 366, 18});
    title_ = input(gallery, "Filled from the client name", "Gallery name", {18, 38, 366, 28});
    linkPreview_ = help_label(gallery, "", {18, 14, 366, 18});
    field_label(gallery, "Gallery language", {402, 72, 368, 18});
    language_ = new KWPopUpButton(gallery, false);
    language_->setAccessibleName(QStringLiteral("Gallery language"));
    // The pop-up passes on item positions only. Both selectLanguage() and update() turn a position
    // into a code with languageCodeAt(), so the items must keep the order that function expects.
    KWGalleryPanel::populateLanguagePopUp(language_);
    KWPlace(language_, {402, 39, 368, 26});
    help_label(gallery, "Used in the gallery and as the default message language.", {402, 14, 368, 18});

    KWGalleryCard* access = card(page, {0, 148, 788, 150});
    card_title(access, "Access", {18, 118, 200, 18});
    field_label(access, "Gallery password (leave empty for no password)", {18, 92, 600, 18});
    password_ = input(access, "No password", "Gallery password", {18, 58, 520, 28});
    password_->setFont(KWMonospacedSystemFont(13));
    clear_ = new KWGalleryPushButton(QStringLiteral("Clear"), access);
    KWPlace(clear_, {546, 59, 64, 26});
    generate_ = new KWGalleryPushButton(QStringLiteral("Generate"), access);
    KWPlace(generate_, {616, 59, 82, 26});
    copy_ = new KWGalleryPushButton(QStringLiteral("Copy"), access);
    KWPlace(copy_, {704, 59, 66, 26});
    banner_ = card(access, {18, 14, 752, 34});
    bannerLabel_ = make_label(banner_, QString(), {12, 7, 728, 20}, KWSystemFont(12), white(0.68), true);

    KWGalleryCard* authorCard = card(page, {0, 22, 788, 112});
    authorCard->setObjectName(QStringLiteral("authorCard"));
    card_title(authorCard, "Photographer / Studio", {18, 82, 366, 18});
    author_ = input(authorCard, "e.g. Northlight Studio", "Photographer or studio name", {18, 46, 366, 28});
    authorHelp_ = help_label(
        authorCard, "Shown on the client gallery and invitation email. Pre-filled from your account.", {18, 16, 752, 22});

    // Only the user's own typing counts as an edit; the texts update() puts in do not.
    const std::pair<QLineEdit*, KWGalleryClientField> fields[] = {
        {name_, KWGalleryClientField::clientName}, {title_, KWGalleryClientField::galleryName},
        {email_, KWGalleryClientField::email},     {author_, KWGalleryClientField::authorName},
        {password_, KWGalleryClientField::password},
    };
    // The lambda holds its own copy of the tag, because the local table is gone once the
    // constructor returns. edited() casts the number back to the field it stands for.
    for (const auto& [field, which] : fields) {
        const int tag = int(which);
        connect(field, &QLineEdit::textEdited, this, [this, tag](const QString& text) { edited(tag, text); });
    }

    // Starting a running timer begins its wait anew, so a burst of typing ends in one timed write.
    // With the 400 ms delay, keystrokes at 0, 300 and 500 ms lead to a single timeout at 900 ms.
    passwordWrite_ = new QTimer(this);
    passwordWrite_->setSingleShot(true);
    passwordWrite_->setInterval(kPasswordWriteDelayMs);
    connect(passwordWrite_, &QTimer::timeout, this, &KWGalleryClientAccessStep::flushPasswordSecret);
    // Qt emits editingFinished for the Return key as well as for lost focus, so Return also writes
    // the secret without waiting for the timer.
    connect(password_, &QLineEdit::editingFinished, this, &KWGalleryClientAccessStep::flushPasswordSecret);
    // Leaving the page (another step, the window closing) and quitting write it too, so the
    // saved password always equals the field once the step is left.
    page->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &KWGalleryClientAccessStep::flushPasswordSecret);

    connect(clear_, &QPushButton::clicked, this, &KWGalleryClientAccessStep::clearPassword);
    connect(generate_, &QPushButton::clicked, this, &KWGalleryClientAccessStep::generatePassword);
    connect(copy_, &QPushButton::clicked, this, &KWGalleryClientAccessStep::copyPassword);
    connect(language_, &KWPopUpButton::changed, this, &KWGalleryClientAccessStep::selectLanguage);
}

// Nothing is freed by hand: the widgets belong to the page through their Qt parents, and the timer
// is a child of this object.
KWGalleryClientAccessStep::~KWGalleryClientAccessStep() = default;

bool KWGalleryClientAccessStep::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed. The base class answers false, so the page still receives its own
    // hide event. The flush runs on every hide, whether or not the password was edited.
    if (watched == page() && event->type() == QEvent::Hide) flushPasswordSecret();
    return QObject::eventFilter(watched, event);
}

// A false answer from the field rules ends the edit here: the password timer is not restarted and
// the panel is not refreshed. Unlike the button actions, this method does not call store() itself;
// the rules are handed the panel's services along with the state.
void KWGalleryClientAccessStep::edited(int field, const QString& text) {
    KWGalleryPanelState& state = panel().state();
    const auto which = KWGalleryClientField(field);
    if (!KWGalleryEditClientField(state, which, text.toStdString(), panel().fieldServices())) return;
    if (which == KWGalleryClientField::password) passwordWrite_->start();
    panel().refresh();
}

void KWGalleryClientAccessStep::flushPasswordSecret() {
    // Stopping the timer first matters when the focus, the page or quitting triggers the flush:
    // otherwise the timeout still pending from the last keystroke would run the same write again.
    passwordWrite_->stop();
    // A failure of the secret store is not reported: the field and the protection still change.
    (void)KWGalleryFlushPasswordSecret(panel().state(), panel().fieldServices());
}

void KWGalleryClientAccessStep::setStatus(const QString& text, bool error) {
    panel().setStatusText(text.toStdString(), error);
}

// The delayed write of earlier typing is cancelled before the form changes, so it cannot fire
// later on top of the generated password. On failure the method returns before store() and
// refresh(), leaving only the error in the status line.
void KWGalleryClientAccessStep::generatePassword() {
    passwordWrite_->stop();
    KWResult<std::string> password = KWGalleryGeneratePasswordInForm(panel().state(), panel().fieldServices());
    if (!password) {
        // No weaker source stands in for the secure one: the field keeps what it had.
        setStatus(QString::fromStdString(password.error().message), true);
        return;
    }
    panel().store();
    panel().refresh();
    // The password reaches the clipboard only through Copy, where it is marked as a secret.
    setStatus(QStringLiteral("New password generated."), false);
}

// The password comes from the state, not from the text field. Without one to copy, the clipboard
// and the status line both stay as they are.
void KWGalleryClientAccessStep::copyPassword() {
    const std::optional<std::string> password = KWGalleryPasswordToCopy(panel().state());
    if (!password) return;
    KWCopyTextToClipboard(*password, KWClipboardText::secret);
    setStatus(QStringLiteral("Password copied."), false);
}

void KWGalleryClientAccessStep::clearPassword() {
    passwordWrite_->stop();
    KWGalleryClearPasswordInForm(panel().state(), panel().fieldServices());
    panel().store();
    panel().refresh();
}

// The index is a position in the pop-up and is translated to a language code first. If the choice
// is not taken up, nothing is stored or refreshed.
void KWGalleryClientAccessStep::selectLanguage(int index) {
    if (!KWGallerySelectLanguage(panel().state(), KWGalleryPanel::languageCodeAt(index))) return;
    panel().store();
    panel().refresh();
}

// Qt gives a widget the keyboard focus only while its window is active, so the window is activated
// before the field asks for it.
void KWGalleryClientAccessStep::focusClientName() {
    if (QWidget* window = name_->window()) window->activateWindow();
    name_->setFocus(Qt::OtherFocusReason);
}

// The language is synchronised before anything is read, because that call may change the state
// shown below. The fields follow, and then the help texts, colours and button states, which all
// come from one look computed from the same state, so they cannot contradict each other.
void KWGalleryClientAccessStep::update() {
    KWGalleryPanelState& state = panel().state();
    KWGallerySyncLanguage(state);
    // If no item carries the state's code, the loop selects nothing and the pop-up keeps its
    // present choice.
    for (int i = 0; i < language_->numberOfItems(); ++i)
        if (KWGalleryPanel::languageCodeAt(i) == state.languageField) language_->selectItem(i);

    show_text(name_, state.nameField);
    show_text(title_, state.titleField);
    show_text(email_, state.emailField);
    show_text(author_, state.authorNameField);
    show_text(password_, state.passwordField);

    const KWGalleryClientAccessLook look =
        KWGalleryClientAccessLookOf(state, KWGalleryUsesSignedInAccountAuthor(state, panel().fieldServices()));
    nameHelp_->setText(QString::fromStdString(look.nameHelp));
    // The colour is set in both cases. Setting it only for a missing name would leave the label
    // amber after a name had been entered.
    set_colour(nameHelp_, look.nameMissing ? kAmber : white(0.45));
    linkPreview_->setText(QString::fromStdString(look.linkPreview));
    emailHelp_->setText(QString::fromStdString(look.emailHelp));
    set_colour(emailHelp_, look.emailInvalid ? kRed : white(0.45));
    clear_->setHidden(look.clearHidden);
    copy_->setEnabled(look.copyEnabled);
    banner_->setCardStyle(look.bannerStyle);
    bannerLabel_->setText(QString::fromStdString(look.bannerText));
    set_colour(bannerLabel_, white(look.bannerTextAlpha));
    authorHelp_->setText(QString::fromStdString(look.authorHelp));
}
