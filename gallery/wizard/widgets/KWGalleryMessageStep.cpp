/*
 * Lets the photographer word, preview and send the message that brings a client to a published
 * gallery. The panel's state holds the chosen language and style, a switch waiting for an answer
 * and the flags for edited text; the subject field and the preview's editor hold the wording
 * itself. Choosing a template either rewrites that wording or waits for confirmation when it would
 * replace edits. Sending goes through services_, whose replies may arrive late, so callbacks first
 * check that the step still exists. Finished actions end in recordSentAction(), which logs them
 * and refreshes the page.
 */
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"

#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/wizard/KWGalleryFeaturedSizing.h"
#include "gallery/wizard/KWGalleryOfferSending.h"
#include "gallery/wizard/KWGalleryWizardSteps.h"
#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/wizard/widgets/KWGalleryEmailPreview.h"
#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryReviewStep.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_file.h"
#include "platform/foundation/unicode.h"
#include "platform/kit/KWTextClipboard.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

namespace {

// The height flipped() measures from by default; frames inside a card have to pass that card's
// height instead.
constexpr int kPageHeight = 594;

// Turns a frame measured from the parent's bottom edge into Qt's, measured from the top. The link
// bar at y 548 and 42 high gets 594 - 548 - 42 = 4; its label at y 11 and 19 high, in a parent of
// 42, gets 12.
QRect flipped(int x, int y, int w, int h, int parentHeight = kPageHeight) {
    return QRect(x, parentHeight - y - h, w, h);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The colour is pasted into a style sheet as it stands, so it must be in a form Qt style sheets
// accept, such as rgba() or a colour name. The parent owns the label.
QLabel* label(QWidget* parent, const QString& text, QRect frame, double size, QFont::Weight weight = QFont::Normal,
              const char* colour = "rgba(255,255,255,194)") {
    auto* l = new QLabel(text, parent);
    l->setGeometry(frame);
    l->setFont(KWSystemFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1").arg(QLatin1String(colour)));
    return l;
}

// The accessible name is given separately because a placeholder disappears once text is typed and
// does not name the field reliably.
QLineEdit* input(QWidget* parent, const QString& placeholder, QRect frame, const QString& accessible) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(frame);
    field->setPlaceholderText(placeholder);
    field->setFont(KWSystemFont(13));
    field->setAccessibleName(accessible);
    return field;
}

KWGalleryPushButton* button(QWidget* parent, const QString& title, QRect frame, bool accent = false) {
    auto* b = new KWGalleryPushButton(title, parent);
    b->setGeometry(frame);
    if (accent) b->setBezel(KWBezel::systemBlue);
    return b;
}

KWGalleryCard* card(QWidget* parent, QRect frame, int style) {
    auto* c = new KWGalleryCard(parent);
    c->setUsesWizardPalette(true);
    c->setCardStyle(style);
    c->setGeometry(frame);
    return c;
}

// Leaves the field itself as typed; checkedAddress() is what writes the trimmed text back.
std::string trimmed(const QLineEdit* field) {
    return kw::unicode::trim_white_space(field->text().toStdString());
}

// Reads the record kept beside the draft. A draft without a directory, a file that cannot be read
// as a regular one, a symbolic link or broken JSON all give nullopt, so callers see one case: no
// record. The parser's explanation is dropped.
std::optional<nlohmann::json> publication_record(const KWGalleryDraft& draft) {
    if (draft.directory().empty()) return std::nullopt;
    const std::string path = kw::files::join(draft.directory(), KWGalleryPublicationFileName());
    // 16u << 20 is 16 * 1,048,576 = 16,777,216 bytes; the reader and the parser get the same
    // bound, so a file accepted by the one is not too long for the other.
    const kw::files::RegularFile file = kw::files::read_regular(path, 16u << 20, kw::files::Links::refuse);
    if (file.state != kw::files::RegularFile::State::read) return std::nullopt;
    std::string problem;
    nlohmann::json record = kw::json_file::parse(file.bytes, {16u << 20}, problem);
    if (record.is_discarded()) return std::nullopt;
    return record;
}

}  // namespace

// Sets the services that need nothing from the panel. The step's constructor adds the others;
// callers test most of them before use, so a service may be left empty.
KWGalleryMessageServices::KWGalleryMessageServices() {
    clock = [] { return QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")).toStdString(); };
    // True means that the helper program was started, not that a mail window appeared. Without
    // xdg-email on the search path it returns false and openInMail() reports that.
    openMailURL = [](const std::string& url) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
        // The link is one argument to the program, never seen by a shell.
        return !program.isEmpty() && QProcess::startDetached(program, {QString::fromStdString(url)});
    };
}

// Wires the services to the panel first, then builds the page from top to bottom, with the preview
// last. Texts that depend on the draft are filled in by update().
KWGalleryMessageStep::KWGalleryMessageStep(KWGalleryPanel& panel, QWidget* page) : KWGalleryStepContent(panel, page) {
    services_.store = [this] { return this->panel().store(); };
    // Photos added to a published gallery are sent with that gallery's password, never the
    // one the added draft was given.
    services_.clientAccess = [this] {
        return KWGalleryClientAccessFor(this->panel().state(), KWGalleryFieldServices());
    };
    // The reply and failure callbacks are moved on to the hand-off, which may call them after this
    // page has gone; they therefore carry their own check.
    services_.changePublishedGallery = [this](const std::string& action, const nlohmann::json& body,
                                              KWGalleryMessageServices::Reply reply,
                                              KWGalleryMessageServices::Failure failure) {
        this->panel().handOff().changePublishedGallery(action, body, std::move(reply), std::move(failure));
    };

    // A weak pointer, so the callbacks do not keep the flag alive: once the step has released
    // alive_, lock() gives null and the captured this is not touched.
    const std::weak_ptr<bool> alive = alive_;
    // Wraps a member function without arguments in that check, for the buttons. Slots that take an
    // argument repeat the check by hand.
    const auto guarded = [this, alive](void (KWGalleryMessageStep::*action)()) {
        return [this, alive, action] {
            if (alive.lock()) (this->*action)();
        };
    };

    auto* bar = card(page, flipped(0, 548, 788, 42), 4);
    linkLabel_ = new QLabel(bar);
    linkLabel_->setGeometry(flipped(14, 11, 330, 19, 42));
    linkLabel_->setFont(KWMonospacedSystemFont(12));
    linkLabel_->setStyleSheet(QStringLiteral("color: white"));
    copyLinkButton_ = button(bar, QStringLiteral("Copy Link"), flipped(350, 8, 88, 26, 42));
    QObject::connect(copyLinkButton_, &QPushButton::clicked, bar, guarded(&KWGalleryMessageStep::copyLink));
    passwordLabel_ = new QLabel(bar);
    passwordLabel_->setGeometry(flipped(450, 11, 252, 19, 42));
    passwordLabel_->setFont(KWMonospacedSystemFont(12));
    passwordLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    passwordLabel_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,191)"));
    copyPasswordButton_ = button(bar, QStringLiteral("Copy"), flipped(710, 8, 66, 26, 42));
    QObject::connect(copyPasswordButton_, &QPushButton::clicked, bar, guarded(&KWGalleryMessageStep::copyPassword));

    label(page, QStringLiteral("Message"), flipped(0, 518, 200, 18), 12, QFont::Medium);
    // The order of the labels is the order of the segment numbers that chooseStyleSegment()
    // receives; update() cuts the list to one label when framed offers are not allowed.
    styleSegments_ = KWSegmentedControl::segmentedControlWithLabels(
        {QStringLiteral("Gallery + Print"), QStringLiteral("Gallery only"), QStringLiteral("Reminder")},
        KWSegmentedControl::TrackingMode::selectOne, page, [this, alive](int segment) {
            if (alive.lock()) chooseStyleSegment(segment);
        });
    styleSegments_->setGeometry(flipped(0, 488, 356, 26));
    styleSegments_->setSelectedSegment(0);
    languagePopUp_ = new KWPopUpButton(page);
    languagePopUp_->setGeometry(flipped(0, 450, 212, 26));
    languagePopUp_->setAccessibleName(QStringLiteral("Offer message language"));
    KWGalleryPanel::populateLanguagePopUp(languagePopUp_);
    QObject::connect(languagePopUp_, &KWPopUpButton::changed, page, [this, alive](int index) {
        if (alive.lock()) chooseLanguage(KWGalleryPanel::languageCodeAt(index));
    });
    editToggle_ = button(page, QStringLiteral("Edit Text\u2026"), flipped(220, 450, 136, 26));
    QObject::connect(editToggle_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::toggleEditMode));

    subjectCaption_ = label(page, QStringLiteral("Subject"), flipped(0, 420, 120, 16), 12, QFont::Medium);
    resetButton_ = button(page, QStringLiteral("Reset to template"), flipped(224, 416, 132, 26));
    resetButton_->hide();
    QObject::connect(resetButton_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::resetMessage));
    subjectField_ = input(page, QStringLiteral("Email subject"), flipped(0, 386, 356, 26),
                          QStringLiteral("Offer email subject"));
    // textEdited reports typing only. A subject put in by setSubjectText() does not set the flag,
    // so a later template may still replace it.
    QObject::connect(subjectField_, &QLineEdit::textEdited, page, [this, alive](const QString&) {
        if (!alive.lock()) return;
        this->panel().state().offerSubjectEditedByUser = true;
        updateEmailPreviewPanel();
    });

    // Takes the place of the subject field and the reset button: they span 386 to 442, as this
    // card does. update() shows either the question or the subject, never both.
    pendingCard_ = card(page, flipped(0, 386, 356, 56), 2);
    pendingLabel_ = label(pendingCard_, QStringLiteral("Replace your edited text with the new template?"),
                          flipped(10, 30, 336, 18, 56), 11.5, QFont::Normal, "white");
    auto* useTemplate = button(pendingCard_, QStringLiteral("Use template"), flipped(10, 4, 114, 26, 56), true);
    QObject::connect(useTemplate, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::confirmTemplateSwitch));
    auto* keep = button(pendingCard_, QStringLiteral("Keep my text"), flipped(130, 4, 114, 26, 56));
    QObject::connect(keep, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::keepText));
    pendingCard_->hide();

    passwordCheck_ = new KWToggle(QStringLiteral("Include the password in the message"), page);
    passwordCheck_->setGeometry(flipped(0, 352, 356, 26));
    // Checked before the connection is made. A toggled signal at this point would run
    // updateEmailPreviewPanel() while emailPreview_ does not exist yet.
    passwordCheck_->setChecked(true);
    // toggled, unlike clicked, also follows setChecked(), so the preview is redrawn when
    // offerWasPrepared() ticks the box again.
    QObject::connect(passwordCheck_, &QCheckBox::toggled, page, [this, alive](bool) {
        if (alive.lock()) updateEmailPreviewPanel();
    });

    auto* me = card(page, flipped(0, 224, 356, 116), 3);
    label(me, QStringLiteral("Send to myself first"), flipped(14, 88, 200, 18, 116), 13, QFont::DemiBold, "white");
    auto* badge = new QLabel(QStringLiteral("Recommended"), me);
    badge->setGeometry(flipped(248, 88, 94, 17, 116));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFont(KWSystemFont(10.5, QFont::DemiBold));
    badge->setStyleSheet(
        QStringLiteral("color: rgb(48,209,88); background: rgba(48,209,88,46); border-radius: 4px"));
    auto* hint = label(me, QStringLiteral("Check it in your inbox, then forward it to your client from your own email."),
                       flipped(14, 52, 328, 32, 116), 11.5, QFont::Normal, "rgba(255,255,255,158)");
    hint->setWordWrap(true);
    myEmailField_ = input(me, QStringLiteral("you@yourstudio.com"), flipped(14, 14, 224, 26, 116),
                          QStringLiteral("Your email for self preview"));
    sendSelfButton_ = button(me, QStringLiteral("Send to Me"), flipped(244, 14, 98, 26, 116), true);
    QObject::connect(sendSelfButton_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::sendToMyself));

    label(page, QStringLiteral("Or share it another way"), flipped(0, 194, 356, 18), 12, QFont::Medium);
    copyButton_ = button(page, QStringLiteral("Copy for a Messenger"), flipped(0, 162, 174, 26));
    QObject::connect(copyButton_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::copyMessage));
    mailButton_ = button(page, QStringLiteral("Open in E-mail App"), flipped(182, 162, 174, 26));
    QObject::connect(mailButton_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::openInMail));
    clientEmailField_ = input(page, QStringLiteral("client@example.com"), flipped(0, 126, 232, 26),
                              QStringLiteral("Client email for offer"));
    sendClientButton_ = button(page, QStringLiteral("Send to Client"), flipped(238, 126, 118, 26));
    QObject::connect(sendClientButton_, &QPushButton::clicked, page, guarded(&KWGalleryMessageStep::sendToClient));
    // The help and the log start empty; update() writes the one by kind of device and the other
    // from the state's list of sent actions.
    helpLabel_ = label(page, {}, flipped(0, 92, 356, 28), 11.2, QFont::Normal, "rgba(255,255,255,117)");
    helpLabel_->setWordWrap(true);
    sentLogLabel_ = label(page, {}, flipped(0, 14, 356, 72), 11.5, QFont::Normal, "rgb(48,209,88)");
    sentLogLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sentLogLabel_->setWordWrap(true);

    emailPreview_ = new KWGalleryEmailPreview(page);
    emailPreview_->setGeometry(flipped(374, 14, 414, 524));
    // Marks the text as the photographer's own, which makes later template switches ask first. The
    // preview is not redrawn for each keystroke; toggleEditMode() does it on leaving the editor.
    // Reset stays hidden while a switch is pending, since the question occupies its place.
    emailPreview_->setOnTextEdited([this, alive](const QString&) {
        if (!alive.lock()) return;
        this->panel().state().offerTextEditedByUser = true;
        resetButton_->setVisible(this->panel().state().offerPendingLang.empty() &&
                                 this->panel().state().offerPendingStyle.empty());
    });
}

KWGalleryMessageStep::~KWGalleryMessageStep() { *alive_ = false; }

KWGalleryFeaturedPrintStep* KWGalleryMessageStep::featured() const {
    return dynamic_cast<KWGalleryFeaturedPrintStep*>(panel().stepContent(KWGalleryStepFeaturedPrint));
}

// Decides between the two kinds of message: with sales off, or on an internal device, there is no
// print to offer and the gallery message is the one left.
bool KWGalleryMessageStep::allowsFramed() const {
    const KWGalleryPanelState& state = panel().state();
    return state.draft.salesEnabled() && !state.isInternalDevice;
}

// The editor holds the one copy of the body, also while the preview is showing, so sending and
// copying read the same text.
QString KWGalleryMessageStep::messageText() const { return emailPreview_->editorTextView()->toPlainText(); }

void KWGalleryMessageStep::setSubjectText(const QString& text) { subjectField_->setText(text); }

void KWGalleryMessageStep::setEditorText(const QString& text) {
    // A text the step puts in is not an edit by the photographer.
    QPlainTextEdit* editor = emailPreview_->editorTextView();
    const QSignalBlocker blocker(editor);
    editor->setPlainText(text);
}

void KWGalleryMessageStep::storeDraft() {
    if (services_.store) services_.store();
}

// Gathers what the templates need from the state as it is now. Callers that change language or
// style must write it to the state before asking.
KWGalleryOfferFacts KWGalleryMessageStep::offerFacts() const {
    const KWGalleryPanelState& state = panel().state();
    KWGalleryOfferFacts f;
    f.language = state.offerSelectedLangCode;
    f.style = state.offerSelectedStyleKey;
    f.allowsFramedPrintOffer = allowsFramed();
    f.title = state.draft.title();
    f.printCreditMinor = state.draft.printCreditMinor();
    f.printCreditDays = state.draft.printCreditDays();
    // Guarded by is_array() because size() on a JSON object would count its members, which are not
    // photos.
    f.photoCount = state.draft.assets().is_array() ? state.draft.assets().size() : 0;
    f.clientName = state.draft.clientName();
    f.link = state.publishedURL;
    f.frameColor = state.offerSelectedFrameColor;
    // Without the featured step the size falls back to a fixed label, and rowLongSideCm keeps its
    // default.
    if (KWGalleryFeaturedPrintStep* step = featured()) {
        f.sizeLabel = step->displaySizeLabel();
        f.rowLongSideCm = KWGalleryRowLongerSideCm(step->selectedRow());
    } else {
        f.sizeLabel = "76 \u00d7 56";
    }
    // The draft's author signs; the studio name steps in when the author is empty.
    f.signature = !state.draft.authorName().empty() ? state.draft.authorName() : state.studioName;
    return f;
}

// An empty offerURL is valid and stands for a message without an offer link. Protection and the
// tick box are passed separately, so the text can mention a password without giving it away.
std::string KWGalleryMessageStep::copyText(const std::string& offerURL) const {
    KWGalleryOfferCopyExtras extras;
    extras.offerURL = offerURL;
    const KWGalleryClientAccess access = clientAccess();
    extras.passwordProtected = access.passwordProtected;
    extras.includePassword = passwordCheck_->isChecked();
    extras.password = access.password;
    return KWGalleryOfferCopyText(offerFacts(), messageText().toStdString(), extras);
}

// Resets the page's own controls for a newly prepared offer: addresses, language, password box and
// preview mode.
void KWGalleryMessageStep::offerWasPrepared() {
    const KWGalleryPanelState& state = panel().state();
    clientEmailField_->setText(q(state.draft.recipient()));
    // The account's address comes first; otherwise the one that sendToMyself() saved last time,
    // and an empty field if there is none.
    std::string own = state.accountEmail;
    if (own.empty()) own = kw::Defaults::standard()->stringForKey(KWGallerySelfPreviewEmailKey).value_or("");
    myEmailField_->setText(q(own));
    const auto& languages = KWGallerySupportedLanguages();
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (state.offerSelectedLangCode == languages[i].code) languagePopUp_->selectItem(int(i));
    passwordCheck_->setChecked(true);
    // A new offer starts in the preview, and toggling out of edit mode also redraws it.
    if (emailPreview_->editing()) toggleEditMode();
}

// Rewrites the wording from the template. The body is replaced whatever it holds, while a subject
// the photographer typed is kept as long as its flag is set. Callers that want a new subject too
// must clear that flag first.
void KWGalleryMessageStep::regenerateOfferMessage() {
    KWGalleryPanelState& state = panel().state();
    const KWGalleryOfferFacts facts = offerFacts();
    if (!state.offerSubjectEditedByUser) setSubjectText(q(KWGalleryOfferSubject(facts)));
    setEditorText(q(KWGalleryOfferMessage(facts)));
    // Cleared because the body is the template's again; the next switch can then rewrite it
    // without asking.
    state.offerTextEditedByUser = false;
    resetButton_->hide();
    updateEmailPreviewPanel();
}

// Besides filling the controls, this can write to the state: the style is forced to the gallery
// message when framed offers are not allowed.
void KWGalleryMessageStep::update() {
    KWGalleryPanelState& state = panel().state();
    // Runs before anything else here, so that what the preparation puts in the state or the fields
    // is what the rest of the page shows.
    if (KWGalleryFeaturedPrintStep* step = featured()) step->ensureOfferPrepared();
    const bool framed = allowsFramed();
    std::string link = state.publishedURL;
    // Searching backwards from position 0 tests for a prefix without scanning the link. The
    // scheme's eight characters are dropped for display only; state.publishedURL stays whole.
    if (link.rfind("https://", 0) == 0) link = link.substr(8);
    linkLabel_->setText(q("\u25cf  " + link));
    const KWGalleryClientAccess access = clientAccess();
    const std::string& password = access.password;
    const bool protectedDraft = access.passwordProtected;
    // Three cases: a known password is shown, a protected gallery whose password is not at hand
    // just says so, and an unprotected one reads as open. The copy button appears in the first
    // case alone.
    if (protectedDraft && !password.empty()) passwordLabel_->setText(q("\U0001F512 " + password));
    else passwordLabel_->setText(protectedDraft ? QStringLiteral("\U0001F512 Password protected")
                                                : QStringLiteral("Open link"));
    copyPasswordButton_->setVisible(protectedDraft && !password.empty());
    passwordCheck_->setVisible(protectedDraft);

    if (framed) {
        styleSegments_->setLabels(
            {QStringLiteral("Gallery + Print"), QStringLiteral("Gallery only"), QStringLiteral("Reminder")});
    } else {
        styleSegments_->setLabels({QStringLiteral("Gallery only")});
        // The stored style has to follow the single remaining segment, or the templates and
        // requests would go on using a style that the page no longer offers.
        state.offerSelectedStyleKey = "only";
    }
    // Set after the labels, because the segment number depends on the set now in place: the same
    // style can have another number when there is only one segment.
    styleSegments_->setSelectedSegment(KWGalleryOfferStyleSegment(state.offerSelectedStyleKey, framed));
    helpLabel_->setText(state.isInternalDevice
                            ? QStringLiteral("Sent by Velmor Gallery with your gallery link (up to 15 emails per "
                                             "gallery; Copy & your e-mail app are unlimited).")
                            : QStringLiteral("Sent by Velmor Gallery on your behalf. Replies go to you."));
    // Either a waiting language or a waiting style is enough to show the question.
    const bool pending = !state.offerPendingLang.empty() || !state.offerPendingStyle.empty();
    pendingCard_->setVisible(pending);
    subjectCaption_->setVisible(!pending);
    subjectField_->setVisible(!pending);
    resetButton_->setVisible(!pending && state.offerTextEditedByUser);
    editToggle_->setText(emailPreview_->editing() ? QStringLiteral("Show Preview") : QStringLiteral("Edit Text\u2026"));
    // While the panel is busy with a change to the gallery the four ways of passing the message on
    // are off. Copying the bare link or password stays possible.
    for (KWGalleryPushButton* b : std::initializer_list<KWGalleryPushButton*>{sendSelfButton_, sendClientButton_, copyButton_, mailButton_})
        b->setEnabled(!state.managing);
    QStringList lines;
    for (const std::string& entry : state.sentActionLog) lines << q(entry);
    sentLogLabel_->setText(lines.join(QLatin1Char('\n')));
    updateEmailPreviewPanel();
}

// Collects everything the preview shows and hands it over in one piece. It reads the state and the
// fields without changing them, so it can follow any edit.
void KWGalleryMessageStep::updateEmailPreviewPanel() {
    const KWGalleryPanelState& state = panel().state();
    KWGalleryFeaturedPrintStep* step = featured();
    // A copy: the step makes its rows afresh on every question (the offer's facts ask again),
    // which would leave a pointer into the old ones dangling.
    std::optional<KWGalleryProductRow> selected;
    if (step != nullptr)
        if (const KWGalleryProductRow* found = step->selectedRow()) selected = *found;
    const KWGalleryProductRow* row = selected ? &*selected : nullptr;
    // row may be null here, when there is no featured step or no selected size; the prices are
    // asked for all the same.
    const KWGalleryOfferPrices prices = KWGalleryOfferPricesFor(state, row);
    const KWGalleryOfferFacts facts = offerFacts();
    // The frame needs both: framed offers allowed, and a style that in effect is framed for these
    // facts.
    const bool showFrame = allowsFramed() && KWGalleryOfferEffectiveStyle(facts) == "framed";
    const std::string clientPrice = KWEurString(prices.client);
    const KWGalleryOfferPreviewLabels labels = KWGalleryOfferPreviewLabelsFor(facts, prices.gift, clientPrice, showFrame);
    const QImage image = step ? step->previewImage() : QImage();

    KWGalleryEmailPreviewContent content;
    // The sender's name falls back from author to studio to a fixed name, so the preview is never
    // without one. The author is trimmed first, so a name of spaces counts as empty.
    content.from = kw::unicode::trim_white_space(state.draft.authorName());
    if (content.from.empty()) content.from = state.studioName.empty() ? "Velmor Gallery" : state.studioName;
    content.subject = subjectField_->text().toStdString();
    content.body = messageText().toStdString();
    content.galleryURL = state.publishedURL;
    const KWGalleryClientAccess access = clientAccess();
    // Emptied for an unprotected gallery, so a password left over in the access data cannot show
    // up in the preview.
    content.password = access.passwordProtected ? access.password : std::string();
    content.includePassword = passwordCheck_->isChecked();
    content.passwordLabel = labels.passwordLabel;
    content.ctaLabel = labels.ctaLabel;
    content.showFrame = showFrame;
    content.frameColor = state.offerSelectedFrameColor;
    // A square size wins over the photo's shape. Otherwise a wide photo, such as 1200 by 800,
    // gives "land"; a tall one, or a missing image with 0 by 0, leaves the class at its default.
    if (row && KWGalleryOfferRowIsSquare(row->widthCm, row->heightCm)) content.frameClass = "sq";
    else if (image.width() > image.height()) content.frameClass = "land";
    content.frameCaption = labels.frameCaption;
    content.finalPrice = clientPrice;
    // The earlier price is filled in only when a gift lowers it: retail 12000 with a gift of 3000
    // has both prices, without a gift just the final one.
    if (prices.gift > 0) content.originalPrice = KWEurString(prices.retail);
    content.giftLine = labels.giftLine;
    content.orderLabel = labels.orderLabel;
    emailPreview_->renderPreview(std::move(content), image);
}

// The decision is made on a copy of the template state and written back field by field unless the
// choice is ignored. If the result is not a rewrite, the wording stays, and the refresh shows the
// question when a pending key was set.
void KWGalleryMessageStep::chooseStyleSegment(int segment) {
    KWGalleryPanelState& state = panel().state();
    KWGalleryOfferTemplateState t{state.offerSelectedStyleKey, state.offerSelectedLangCode, state.offerPendingStyle,
                                  state.offerPendingLang, state.offerTextEditedByUser, state.offerSubjectEditedByUser};
    const KWGalleryOfferSwitch result = KWGalleryOfferChooseStyle(t, segment, allowsFramed());
    if (result == KWGalleryOfferSwitch::ignored) return;
    state.offerSelectedStyleKey = t.style;
    state.offerPendingStyle = t.pendingStyle;
    state.offerPendingLang = t.pendingLanguage;
    state.offerSubjectEditedByUser = t.subjectEditedByUser;
    // After the write-back, because regenerateOfferMessage() reads the new style from the state.
    if (result == KWGalleryOfferSwitch::rewrite) regenerateOfferMessage();
    panel().refresh();
}

// Works like chooseStyleSegment(), but a language that takes effect also becomes the gallery's
// language and is stored. While the question is open the draft keeps the old one.
void KWGalleryMessageStep::chooseLanguage(const std::string& code) {
    KWGalleryPanelState& state = panel().state();
    KWGalleryOfferTemplateState t{state.offerSelectedStyleKey, state.offerSelectedLangCode, state.offerPendingStyle,
                                  state.offerPendingLang, state.offerTextEditedByUser, state.offerSubjectEditedByUser};
    const KWGalleryOfferSwitch result = KWGalleryOfferChooseLanguage(t, code);
    if (result == KWGalleryOfferSwitch::ignored) return;
    state.offerSelectedLangCode = t.language;
    state.offerPendingStyle = t.pendingStyle;
    state.offerPendingLang = t.pendingLanguage;
    state.offerSubjectEditedByUser = t.subjectEditedByUser;
    if (result == KWGalleryOfferSwitch::rewrite) {
        // Stored before the message is rewritten and only on a rewrite, so a language the
        // photographer may still decline is not saved with the draft.
        state.draft.setGalleryLanguage(t.language);
        storeDraft();
        regenerateOfferMessage();
    }
    panel().refresh();
}

// Carries out the waiting switch. KWGalleryOfferConfirmSwitch moves the pending choice into the
// copy and tells whether the language is among the changes, in which case the draft is stored too.
void KWGalleryMessageStep::confirmTemplateSwitch() {
    KWGalleryPanelState& state = panel().state();
    KWGalleryOfferTemplateState t{state.offerSelectedStyleKey, state.offerSelectedLangCode, state.offerPendingStyle,
                                  state.offerPendingLang, state.offerTextEditedByUser, state.offerSubjectEditedByUser};
    const bool languageChanged = KWGalleryOfferConfirmSwitch(t);
    state.offerSelectedStyleKey = t.style;
    state.offerSelectedLangCode = t.language;
    state.offerPendingStyle.clear();
    state.offerPendingLang.clear();
    // Agreeing to the template covers the subject as well; with the flag left set,
    // regenerateOfferMessage() would keep the old subject beside a new body.
    state.offerSubjectEditedByUser = false;
    if (languageChanged) {
        state.draft.setGalleryLanguage(t.language);
        storeDraft();
    }
    regenerateOfferMessage();
    panel().refresh();
}

// Drops the waiting switch and leaves the wording and its edit flags alone, so the next template
// choice asks again.
void KWGalleryMessageStep::keepText() {
    KWGalleryPanelState& state = panel().state();
    state.offerPendingStyle.clear();
    state.offerPendingLang.clear();
    const auto& languages = KWGallerySupportedLanguages();
    for (std::size_t i = 0; i < languages.size(); ++i)
        if (state.offerSelectedLangCode == languages[i].code) {
            // The pop-up still shows the declined language and is moved back. Without the blocker
            // that move could arrive in chooseLanguage() as a new choice. The style segments need
            // no such step, as update() sets them from the state.
            const QSignalBlocker blocker(languagePopUp_);
            languagePopUp_->selectItem(int(i));
        }
    panel().refresh();
}

// Leaving the editor redraws the preview, which has not followed the typing; entering it needs no
// redraw.
void KWGalleryMessageStep::toggleEditMode() {
    emailPreview_->setEditing(!emailPreview_->editing());
    editToggle_->setText(emailPreview_->editing() ? QStringLiteral("Show Preview") : QStringLiteral("Edit Text\u2026"));
    if (!emailPreview_->editing()) updateEmailPreviewPanel();
}

void KWGalleryMessageStep::resetMessage() {
    KWGalleryPanelState& state = panel().state();
    // Cleared first so that the subject goes back to the template together with the body. Pending
    // choices are dropped too, which means the reset uses the language and style already in force.
    state.offerSubjectEditedByUser = false;
    state.offerPendingStyle.clear();
    state.offerPendingLang.clear();
    regenerateOfferMessage();
    panel().refresh();
    // Written after the refresh, so that the refresh cannot replace it.
    panel().statusLabel()->setText(QStringLiteral("Message reset to template."));
}

// Returns the trimmed address and puts it back in the field, so what is shown is what is used. A
// bad or empty one shows the message, moves the focus to the field and gives nullopt, on which the
// callers stop.
std::optional<std::string> KWGalleryMessageStep::checkedAddress(QLineEdit* field, const char* message) {
    const std::string address = trimmed(field);
    if (!KWValidEmail(address)) {
        panel().showError(std::string(message));
        field->setFocus();
        return std::nullopt;
    }
    field->setText(q(address));
    return address;
}

void KWGalleryMessageStep::sendToMyself() {
    const auto address = checkedAddress(myEmailField_, "Enter your email address before sending a preview to yourself.");
    if (!address) return;
    // Remembered before the request, so the address is offered next time whatever becomes of this
    // email.
    kw::Defaults::standard()->setString(KWGallerySelfPreviewEmailKey, *address);
    sendOfferEmailTo(*address, true);
}

void KWGalleryMessageStep::sendToClient() {
    const auto address = checkedAddress(clientEmailField_, "Enter your client\u2019s email address before sending the offer.");
    if (!address) return;
    // The recipient is saved with the draft before sending; it fills the field again when the
    // offer is next prepared.
    panel().state().draft.setRecipient(*address);
    storeDraft();
    sendOfferEmailTo(*address, false);
}

// Gathers the content of a framed offer, with subject and body as they stand in the fields. Each
// call reads the publication record from disk, so it belongs in an action and not in a redraw.
KWGalleryCuratedOfferFacts KWGalleryMessageStep::curatedOfferFacts() const {
    const KWGalleryPanelState& state = panel().state();
    KWGalleryCuratedOfferFacts f;
    f.sizeLabel = featured() ? featured()->displaySizeLabel() : std::string("76 \u00d7 56");
    f.frameColor = state.offerSelectedFrameColor;
    f.salesEnabled = state.draft.salesEnabled();
    f.printCreditMinor = state.draft.printCreditMinor();
    f.printCreditDays = state.draft.printCreditDays();
    f.style = state.offerSelectedStyleKey;
    f.language = state.offerSelectedLangCode;
    f.subject = subjectField_->text().toStdString();
    f.message = messageText().toStdString();
    f.assetIDs = KWGalleryOfferAssetIDs(state.draft.assets(), state.offerSelectedIndex, publication_record(state.draft));
    return f;
}

// Takes one of two routes. A framed style goes out as a curated offer, with the page's subject and
// text; any other goes as an invitation, whose body is made from the address and the self flag
// alone. isSelf otherwise changes just the words of the log entry.
void KWGalleryMessageStep::sendOfferEmailTo(const std::string& address, bool isSelf) {
    KWGalleryPanelState& state = panel().state();
    if (!services_.changePublishedGallery) {
        panel().statusLabel()->setText(QStringLiteral("Sending through Velmor Gallery is not available."));
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    if (allowsFramed() && state.offerSelectedStyleKey != "only") {
        services_.changePublishedGallery(
            "curated-offers", KWGalleryCuratedOfferBody(curatedOfferFacts(), true, address),
            [this, alive, address, isSelf](const nlohmann::json& reply) {
                if (!alive.lock()) return;
                // The type is checked before get_ref, which would throw on a value that is not a
                // string. A reply without a link is still logged as queued, but the stored offer
                // link then stays as it was.
                if (reply.is_object() && reply.contains("url") && reply["url"].is_string() &&
                    !reply["url"].get_ref<const std::string&>().empty()) {
                    // Kept so that withOfferURL() can reuse this offer for copying or mailing
                    // without another request.
                    panel().state().draft.setCuratedOfferURL(reply["url"].get<std::string>());
                    storeDraft();
                }
                recordSentAction(isSelf ? "Queued preview to " + address + " \u2014 forward from your inbox"
                                        : "Queued for " + address);
            },
            {});
        return;
    }
    services_.changePublishedGallery(
        "invitation", KWGalleryInvitationBody(address, isSelf),
        [this, alive, address, isSelf](const nlohmann::json&) {
            if (!alive.lock()) return;
            recordSentAction(isSelf ? "Queued test email to " + address + " \u2014 forward from your inbox"
                                    : "Queued for " + address);
        },
        {});
}

// Calls then with the offer's link, or with an empty string when there is none to give. It may run
// at once, inside this call, or later when the reply comes, so callers must not count on either.
// If the step is gone by then, it is not called.
void KWGalleryMessageStep::withOfferURL(std::function<void(const std::string& url)> then) {
    KWGalleryPanelState& state = panel().state();
    // An offer link needs all of these: framed offers allowed, a gallery known to the server, a
    // style other than "only", and a service to ask.
    if (!(allowsFramed() && !state.draft.serverID().empty() && state.offerSelectedStyleKey != "only") ||
        !services_.changePublishedGallery) {
        then({});
        return;
    }
    if (!state.draft.curatedOfferURL().empty()) {
        then(state.draft.curatedOfferURL());
        return;
    }
    const KWGalleryCuratedOfferFacts f = curatedOfferFacts();
    const std::weak_ptr<bool> alive = alive_;
    // Both the reply and the failure callback need then, and it can be moved just once; sharing it
    // lets whichever of the two arrives run it.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(then));
    // The false and the empty address ask for the offer without an email; sendOfferEmailTo()
    // passes true and a recipient for the same action.
    services_.changePublishedGallery(
        "curated-offers", KWGalleryCuratedOfferBody(f, false, ""),
        [this, alive, shared](const nlohmann::json& reply) {
            if (!alive.lock()) return;
            std::string url;
            if (reply.is_object() && reply.contains("url") && reply["url"].is_string()) url = reply["url"].get<std::string>();
            // An empty link is not stored, so the next attempt asks again; the message is still
            // delivered without it.
            if (!url.empty()) {
                panel().state().draft.setCuratedOfferURL(url);
                storeDraft();
            }
            (*shared)(url);
        },
        // A failed offer still leaves a message without the offer link.
        [alive, shared](const KWError&) {
            if (alive.lock()) (*shared)({});
        });
}

// The client's address goes in trimmed but unchecked, since the photographer can still fill it in
// or correct it in the mail program.
void KWGalleryMessageStep::openInMail() {
    const std::weak_ptr<bool> alive = alive_;
    withOfferURL([this, alive](const std::string& url) {
        if (!alive.lock()) return;
        // Read inside the callback, as is the body, so edits made while the link was being fetched
        // are included. An empty subject is replaced by the template's, without changing the
        // field.
        std::string subject = subjectField_->text().toStdString();
        if (subject.empty()) subject = KWGalleryOfferSubject(offerFacts());
        const std::string link = KWGalleryMailtoURL(trimmed(clientEmailField_), subject, copyText(url));
        if (services_.openMailURL && services_.openMailURL(link)) recordSentAction("Opened in your e-mail app");
        else panel().statusLabel()->setText(QStringLiteral("No e-mail app could be opened."));
    });
}

// The text is put together when the link is known, so nothing reaches the clipboard while a
// request is still running. The entry in the log follows the copy.
void KWGalleryMessageStep::copyMessage() {
    const std::weak_ptr<bool> alive = alive_;
    withOfferURL([this, alive](const std::string& url) {
        if (!alive.lock()) return;
        KWCopyTextToClipboard(copyText(url), KWClipboardText::plain);
        recordSentAction("Message copied \u2014 paste into a messenger");
    });
}

// The link bar's copy buttons are the live gallery's own copy actions, which the Review &
// Upload step holds for both pages.
void KWGalleryMessageStep::copyLink() {
    // Does nothing when the panel has no review step of that type.
    if (auto* review = dynamic_cast<KWGalleryReviewStep*>(panel().stepContent(KWGalleryStepReviewUpload)))
        review->copyGalleryURL();
}

// The one place where this page learns about the password, so the bar, the preview and the copied
// text agree. Without the service it returns a default access.
KWGalleryClientAccess KWGalleryMessageStep::clientAccess() const {
    return services_.clientAccess ? services_.clientAccess() : KWGalleryClientAccess{};
}

void KWGalleryMessageStep::copyPassword() {
    if (auto* review = dynamic_cast<KWGalleryReviewStep*>(panel().stepContent(KWGalleryStepReviewUpload)))
        review->copyGalleryPassword();
}

// The log entry is made before the refresh, which lets update() show it in the list. The clock may
// be missing, and then the time passed is empty; otherwise it is of the form 14:05.
void KWGalleryMessageStep::recordSentAction(const std::string& text) {
    KWGalleryPanelState& state = panel().state();
    state.invitationStatus = KWGalleryRecordSentAction(state.sentActionLog, text, services_.clock ? services_.clock() : "");
    panel().refresh();
    // Set after the refresh, so this text is the one left in the status line.
    panel().statusLabel()->setText(q(state.invitationStatus));
}
