/*
 * Builds the review, transfer and live faces of one wizard page and shows the one that the panel's
 * state calls for. The constructor creates the widgets of all three once, in overlapping places on
 * the page, and update() then picks the face, sets which cards are visible and refreshes just that
 * face. The summary rows are deleted and rebuilt on each review refresh, while the other two faces
 * only write new texts and values into lasting widgets. Buttons send their work to the panel, its
 * hand-off or the shared web panel, and nothing here stores the gallery's state: it is read from
 * the panel each time.
 */
#include "gallery/wizard/widgets/KWGalleryReviewStep.h"

#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryFooterModel.h"
#include "gallery/wizard/KWGalleryHandOff.h"
#include "gallery/wizard/KWGalleryReviewSummary.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWSheets.h"
#include "platform/kit/KWTextClipboard.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWGalleryLook.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>

namespace {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
const QColor kBlue = QColor::fromRgbF(0.369f, 0.690f, 1.0f);
const QColor kGreen = QColor::fromRgbF(0.188f, 0.820f, 0.345f);
const QColor kAmber = QColor::fromRgbF(1.0f, 0.702f, 0.251f);

// The switch has no default, and the value tint breaks out of it to share the near-white return at
// the end, which also catches a number outside the enum. Grey is the one named tint that is
// translucent, at 0.55.
QColor tintColour(KWGalleryReviewTint tint) {
    switch (tint) {
    case KWGalleryReviewTint::blue: return kBlue;
    case KWGalleryReviewTint::green: return kGreen;
    case KWGalleryReviewTint::amber: return kAmber;
    case KWGalleryReviewTint::grey: return white(0.55);
    case KWGalleryReviewTint::value: break;
    }
    return white(0.95);
}

// The colour goes into the label's own copy of the palette, so its other roles keep their values.
// WindowText is the role a QLabel draws plain text with; rich text that carries its own span
// colours overrides it.
void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Wrapping text is anchored to the top so that its first line stays put as the number of lines
// changes; single lines are centred vertically. `alignment` should therefore carry the horizontal
// part only, since the vertical flag is added here. The returned label belongs to `parent`.
QLabel* label(QWidget* parent, const KWRect& frame, double size, QFont::Weight weight, const QColor& colour,
              bool wraps = false, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* text = new QLabel(parent);
    text->setFont(KWSystemFont(size, weight));
    text->setWordWrap(wraps);
    text->setAlignment(alignment | (wraps ? Qt::AlignTop : Qt::AlignVCenter));
    setColour(text, colour);
    KWPlace(text, frame);
    return text;
}

KWGalleryCard* card(QWidget* parent, const KWRect& frame, int style = 0) {
    auto* view = new KWGalleryCard(parent);
    view->setUsesWizardPalette(true);
    view->setCardStyle(style);
    KWPlace(view, frame);
    return view;
}

// The range of 1000 gives steps of 0.1 %, finer than one pixel on the 748 wide bars used here.
// setFraction depends on the same 1000, so change both together.
QProgressBar* bar(QWidget* parent, const KWRect& frame) {
    auto* view = new QProgressBar(parent);
    view->setRange(0, 1000);
    view->setTextVisible(false);
    KWPlace(view, frame);
    return view;
}

// Titles are read as UTF-8 because some hold escaped bytes, such as the three that make the
// ellipsis in "Details…".
KWGalleryPushButton* button(QWidget* parent, const char* title, const KWRect& frame) {
    auto* view = new KWGalleryPushButton(QString::fromUtf8(title), parent);
    KWPlace(view, frame);
    return view;
}

// Read-only rather than disabled, so the user can still select and copy the text by hand. The
// caption beside the field is a separate label with no link to it, so the field needs its own
// accessible name.
QLineEdit* readOnlyField(QWidget* parent, const KWRect& frame, const char* accessibleName) {
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFont(KWMonospacedSystemFont(12.5));
    field->setAccessibleName(QString::fromUtf8(accessibleName));
    KWPlace(field, frame);
    return field;
}

// A text shortened in the middle to what `width` pixels show in `font`.
QString middleElided(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width);
}

// A range of 0 to 0 is how Qt shows a busy bar with no known progress. The normal range has to be
// set again on the way back, or the bar would stay busy whatever value it got. Fractions outside 0
// to 1 are clamped and the rest rounded to the nearest step: 0.4567 becomes 457, and 1.2 becomes
// 1000.
void setFraction(QProgressBar* view, double fraction, bool indeterminate) {
    if (indeterminate) {
        view->setRange(0, 0);
        return;
    }
    view->setRange(0, 1000);
    view->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000.0 + 0.5));
}

// The 28 x 28 badge of a summary row: the tint at 15 % with a border at 32 % and the symbol's
// first letter in the tint (the platform's symbols are not available here).
class Badge final : public QWidget {
public:
    Badge(QWidget* parent, QColor tint, QString symbol) : QWidget(parent), tint_(tint), symbol_(std::move(symbol)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = tint_;
        // This replaces the tint's own alpha instead of multiplying it: grey, which comes in at
        // 0.55, is still filled at 0.15. The symbol below is drawn with the tint unchanged, so
        // there grey keeps its 0.55.
        fill.setAlphaF(0.15f);
        QColor border = tint_;
        border.setAlphaF(0.32f);
        painter.setPen(QPen(border, 1));
        painter.setBrush(fill);
        // The half-pixel inset keeps the whole 1 pixel border inside the widget: on a 28 pixel
        // badge the outline runs from 0.5 to 27.5. Without it the outer half of the line would be
        // cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.setPen(tint_);
        painter.setFont(KWSystemFont(12, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, symbol_);
    }

private:
    QColor tint_;
    QString symbol_;
};

// Maps the icon name of a summary row to a single Unicode character. A name that is not listed
// gets a plain bullet, so a new kind of row still has a badge. Some of these names are also
// compared in rebuildReviewSummaryRows to choose the fonts, so rename them in both places.
QString badgeSymbol(const std::string& icon) {
    if (icon == "photo.on.rectangle") return QStringLiteral("\u25A3");
    if (icon == "rectangle.stack.fill") return QStringLiteral("\u25A4");
    if (icon == "person.fill") return QStringLiteral("\u25CF");
    if (icon == "lock.fill") return QStringLiteral("\u25A0");
    if (icon == "link") return QStringLiteral("\u221E");
    if (icon == "tag.fill") return QStringLiteral("\u25C6");
    if (icon == "gift.fill") return QStringLiteral("\u2726");
    return QStringLiteral("\u2022");
}

// Makes one styled span for a rich text label. The text is escaped, so a name with "<" or "&"
// shows as typed and cannot change the markup. All five values go into one arg() call, which fills
// the places in a single pass: a text that itself contains "%1" is left alone, whereas chained
// calls could replace it. HexArgb keeps the alpha of the colour.
QString rich(const std::string& text, const QColor& colour, const char* weight, double size, bool mono) {
    return QStringLiteral("<span style=\"color:%1; font-weight:%2; font-size:%3pt;%4\">%5</span>")
        .arg(colour.name(QColor::HexArgb), QString::fromUtf8(weight), QString::number(size),
             mono ? QStringLiteral(" font-family:monospace;") : QString(),
             QString::fromStdString(text).toHtmlEscaped());
}

}  // namespace

// Creates every widget with its fixed frame and connects the buttons. No face is hidden here, so
// update() has to run before the page looks right.
KWGalleryReviewStep::KWGalleryReviewStep(KWGalleryPanel& panel, QWidget* page) : KWGalleryStepContent(panel, page) {
    // Review face.
    reviewSummaryCard_ = card(page, {0, 152, 788, 438});
    // The rows get a host of their own so that a rebuild can delete all of its children without
    // touching the card.
    reviewRowsHost_ = new QWidget(reviewSummaryCard_);
    KWPlace(reviewRowsHost_, {18, 12, 752, 414});
    reviewInfoCard_ = card(page, {0, 82, 788, 56}, 1);
    label(reviewInfoCard_, {16, 16, 756, 24}, 12.5, QFont::Normal, white(0.84))
        ->setText(QStringLiteral("After upload, photos, prices and access can only be changed from Manage Gallery."));

    // Transfer face.
    uploadProgressCard_ = card(page, {0, 260, 788, 326});
    previewLabel_ = label(uploadProgressCard_, {20, 274, 340, 20}, 13, QFont::DemiBold, white(0.95));
    previewDetail_ = label(uploadProgressCard_, {368, 274, 400, 20}, 12, QFont::Normal, white(0.58), false, Qt::AlignRight);
    previewBar_ = bar(uploadProgressCard_, {20, 248, 748, 12});
    archiveLabel_ = label(uploadProgressCard_, {20, 198, 340, 20}, 13, QFont::DemiBold, white(0.95));
    archiveDetail_ = label(uploadProgressCard_, {368, 198, 400, 20}, 12, QFont::Normal, white(0.58), false, Qt::AlignRight);
    archiveBar_ = bar(uploadProgressCard_, {20, 172, 748, 12});
    // Has the same frame as the preview bar above. refreshTransfer shows one or the other: the two
    // labelled bars during a transfer, this single one while the upload is being discarded.
    progress_ = bar(uploadProgressCard_, {20, 248, 748, 12});
    statusDetail_ = label(uploadProgressCard_, {20, 56, 748, 92}, 12.5, QFont::Normal, white(0.58), true);
    details_ = button(uploadProgressCard_, "Details\xE2\x80\xA6", {20, 18, 110, 26});
    pauseResume_ = button(uploadProgressCard_, "Pause", {648, 18, 120, 26});
    uploadInfoCard_ = card(page, {0, 182, 788, 64}, 1);
    label(uploadInfoCard_, {16, 12, 756, 40}, 12, QFont::Normal, white(0.84), true)
        ->setText(QStringLiteral("Your original photos stay on your computer. Velmor Select uploads copies. Back pauses "
                                 "the upload so you can edit earlier steps; Cancel removes this gallery and its "
                                 "uploaded files."));

    // Live face.
    liveCard_ = card(page, {0, 214, 788, 376});
    liveHeadline_ = label(liveCard_, {24, 314, 740, 32}, 21, QFont::DemiBold, white(0.95), false, Qt::AlignHCenter);
    liveSubline_ = label(liveCard_, {24, 286, 740, 22}, 13, QFont::Normal, white(0.58), false, Qt::AlignHCenter);
    linkLabel_ = label(liveCard_, {92, 222, 108, 20}, 12.5, QFont::Medium, white(0.74));
    linkLabel_->setText(QStringLiteral("Gallery link"));
    linkField_ = readOnlyField(liveCard_, {206, 218, 396, 28}, "Gallery link");
    copyLink_ = button(liveCard_, "Copy", {610, 219, 86, 26});
    passwordLabel_ = label(liveCard_, {92, 174, 108, 20}, 12.5, QFont::Medium, white(0.74));
    passwordLabel_->setText(QStringLiteral("Password"));
    passwordField_ = readOnlyField(liveCard_, {206, 170, 396, 28}, "Gallery password");
    copyPassword_ = button(liveCard_, "Copy", {610, 171, 86, 26});
    openGallery_ = button(liveCard_, "Open Gallery \xE2\x86\x97", {244, 108, 146, 26});
    manage_ = button(liveCard_, "Manage Gallery\xE2\x80\xA6", {400, 108, 146, 26});
    facts_ = label(liveCard_, {24, 30, 740, 44}, 12, QFont::Normal, white(0.58), true, Qt::AlignHCenter);
    liveNextCard_ = card(page, {0, 134, 788, 66}, 1);
    liveNext_ = label(liveNextCard_, {16, 12, 756, 42}, 12.5, QFont::Normal, white(0.86), true);
    liveNext_->setProperty("tag", 505);

    KWGalleryPanel* owner = &panel;
    // Each connection names the button as its context object, so it ends with the button. The
    // panel is captured as a pointer by value, because the constructor's reference parameter is
    // not to be relied on after the constructor returns.
    QObject::connect(details_, &QPushButton::clicked, details_, [owner] { owner->handOff().showUploadDetails(); });
    QObject::connect(pauseResume_, &QPushButton::clicked, pauseResume_, [owner] { owner->handOff().toggleUploadPause(); });
    QObject::connect(copyLink_, &QPushButton::clicked, copyLink_, [this] { copyGalleryURL(); });
    QObject::connect(copyPassword_, &QPushButton::clicked, copyPassword_, [this] { copyGalleryPassword(); });
    QObject::connect(openGallery_, &QPushButton::clicked, openGallery_, [this] { previewGallery(); });
    QObject::connect(manage_, &QPushButton::clicked, manage_, [this] { manageGallery(); });
}

// Safe to call repeatedly: the face is worked out afresh from the state, and the hidden faces keep
// their old contents until they are shown again. A revoked gallery still uses the live card if
// that is its face, but without the card below it about what comes next.
void KWGalleryReviewStep::update() {
    const KWGalleryPanelState& state = panel().state();
    const KWGalleryReviewFace face = KWGalleryReviewFaceFor(state);
    const bool revoked = state.draft.deliveryState() == "revoked";
    reviewSummaryCard_->setVisible(face == KWGalleryReviewFace::review);
    reviewInfoCard_->setVisible(face == KWGalleryReviewFace::review);
    uploadProgressCard_->setVisible(face == KWGalleryReviewFace::transfer);
    uploadInfoCard_->setVisible(face == KWGalleryReviewFace::transfer);
    liveCard_->setVisible(face == KWGalleryReviewFace::live);
    liveNextCard_->setVisible(face == KWGalleryReviewFace::live && !revoked);
    switch (face) {
    case KWGalleryReviewFace::review: rebuildReviewSummaryRows(); break;
    case KWGalleryReviewFace::transfer: refreshTransfer(); break;
    case KWGalleryReviewFace::live: refreshLive(); break;
    }
}

void KWGalleryReviewStep::rebuildReviewSummaryRows() {
    // Only direct children are listed, because deleting a row also deletes the labels and button
    // inside it; a recursive list would then hold pointers to widgets already gone.
    for (QWidget* child : reviewRowsHost_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    // The old value labels were deleted with their rows, so these pointers must go before anything
    // reads them.
    rowValues_.clear();
    const KWGalleryPanelState& state = panel().state();
    KWGalleryReviewFacts facts;
    const KWGalleryClientAccess access = KWGalleryClientAccessFor(state, KWGalleryFieldServices());
    facts.savedPassword = access.password;
    facts.galleryProtected = access.passwordProtected;
    // The source list is JSON and may not be an array yet, in which case the count is 0.
    facts.unfilteredCount = state.sourceAssets.is_array() ? state.sourceAssets.size() : 0;
    facts.publicHost = KWGalleryPublicHost();
    const std::vector<KWGalleryReviewRow> rows = KWGalleryReviewRows(state, facts);
    const int hostHeight = reviewRowsHost_->height();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KWGalleryReviewRow& row = rows[i];
        auto* view = new QWidget(reviewRowsHost_);
        // Rows are 66 high and are placed by counting down from the height of the host. With 414,
        // the first row gets y 348, the second 282 and the sixth 18; a seventh would get -48 and
        // leave the host, so more rows need a smaller pitch or a taller card.
        KWPlace(view, {0, double(hostHeight - 66 * int(i + 1)), 752, 66});
        auto* badge = new Badge(view, tintColour(row.tint), badgeSymbol(row.icon));
        KWPlace(badge, {0, 19, 28, 28});
        label(view, {38, 24, 118, 18}, 12.5, QFont::DemiBold, white(0.74))->setText(QString::fromStdString(row.label));
        QLabel* value = label(view, {164, 34, 506, 20}, 13, QFont::Normal, white(0.95));
        value->setTextFormat(Qt::RichText);
        // Counts, amounts and the password in monospaced digits; names in the system font.
        const bool photos = row.icon == "photo.on.rectangle";
        // The primary text is 14 point and semibold, and monospaced only for the gift row. A
        // secondary text, if there is one, follows after a faint dot; in the photos row it matches
        // the primary in size and is bolder.
        QString html = rich(row.primary, tintColour(row.primaryTint), "600", 14, row.icon == "gift.fill");
        if (!row.secondary.empty())
            html += rich("  \xC2\xB7  ", white(0.30), "400", 13, false) +
                    rich(row.secondary, tintColour(row.secondaryTint), photos ? "700" : "500", photos ? 14 : 13,
                         photos || row.icon == "lock.fill");
        value->setText(html);
        // The label's text is HTML, so the same words are given again without markup for screen
        // readers.
        value->setAccessibleName(QString::fromStdString(row.primary + (row.secondary.empty() ? "" : "  \xC2\xB7  " + row.secondary)));
        rowValues_.push_back(value);
        QLabel* second = label(view, {164, 12, 506, 16}, 11.5, QFont::Normal, white(0.54));
        // The label's own font is measured, so it has to be set before this line, and 506 must
        // match the width in the frame above. Cutting the middle keeps both the start and the end
        // readable; the tooltip holds the full line.
        second->setText(middleElided(QString::fromStdString(row.secondLine), second->font(), 506));
        second->setToolTip(QString::fromStdString(row.secondLine));
        auto* edit = button(view, "Edit", {686, 20, 62, 26});
        edit->setProperty("tag", row.step);
        // The step is copied because `rows` is gone by the time the button is clicked.
        const int step = row.step;
        KWGalleryPanel* owner = &panel();
        QObject::connect(edit, &QPushButton::clicked, edit, [owner, step] { owner->jumpToSidebarStep(step); });
        // A hairline separates a row from the next one, so the last row has none.
        if (i + 1 < rows.size()) {
            auto* line = new QWidget(view);
            // A plain QWidget does not paint its palette's background by itself; without this the
            // line would be invisible.
            line->setAutoFillBackground(true);
            QPalette palette = line->palette();
            palette.setColor(QPalette::Window, white(0.08));
            line->setPalette(palette);
            KWPlace(line, {0, 0, 752, 1});
        }
        // Qt leaves a child hidden when it is added to a parent that is already on screen, which
        // is the case on later refreshes.
        view->show();
    }
}

// Returns a copy of the list, but the labels in it live only until the next review refresh deletes
// them. While another face is shown the list still holds the rows built last.
std::vector<QLabel*> KWGalleryReviewStep::rowValueLabels() const { return rowValues_; }

// Turns the transfer state into texts and bar values through one helper, which also gets the byte
// formatter so that sizes follow the user's locale. The formatter counts in steps of 1024 with one
// decimal: 1536 bytes reads as 1.5 kB in an English locale.
void KWGalleryReviewStep::refreshTransfer() {
    KWGalleryPanelState& state = panel().state();
    const KWGalleryTransferViews views = KWGalleryUpdateTransferViews(state, [](std::uint64_t bytes) {
        return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeTraditionalFormat).toStdString();
    });
    const bool discarding = views.discarding;
    for (QWidget* view : std::initializer_list<QWidget*>{previewLabel_, previewDetail_, previewBar_, archiveLabel_,
                                                         archiveDetail_, archiveBar_})
        view->setVisible(!discarding);
    progress_->setVisible(discarding);
    setFraction(progress_, views.overallFraction, views.overallIndeterminate);
    // Row 0 is the previews and row 1 the archive. Their widgets are hidden while discarding, so
    // they are left as they were and the overall bar alone shows the progress.
    if (!discarding) {
        previewLabel_->setText(QString::fromStdString(views.rows[0].label));
        previewDetail_->setText(QString::fromStdString(views.rows[0].detail));
        setFraction(previewBar_, views.rows[0].fraction, views.rows[0].indeterminate);
        archiveLabel_->setText(QString::fromStdString(views.rows[1].label));
        archiveDetail_->setText(QString::fromStdString(views.rows[1].detail));
        setFraction(archiveBar_, views.rows[1].fraction, views.rows[1].indeterminate);
    }
    statusDetail_->setText(QString::fromStdString(views.statusDetail));
    details_->setVisible(views.detailsButtonShown);
    pauseResume_->setVisible(views.pauseResumeShown);
    pauseResume_->setText(QString::fromStdString(views.pauseResumeTitle));
}

// Fills the live card from one set of prepared texts. The widgets for the link and the password
// are filled even for a revoked gallery, but then hidden.
void KWGalleryReviewStep::refreshLive() {
    const KWGalleryPanelState& state = panel().state();
    // Photos added to a published gallery keep that gallery's password: the password the
    // added draft was given is not the one the client enters, so only the gallery's own is shown.
    const KWGalleryLiveTexts texts = KWGalleryLiveTextsFor(state, KWGalleryClientAccessFor(state, KWGalleryFieldServices()));
    liveHeadline_->setText(QString::fromStdString(texts.headline));
    liveSubline_->setText(QString::fromStdString(texts.subline));
    linkField_->setText(QString::fromStdString(texts.link));
    linkField_->setCursorPosition(0);  // the link reads from its start
    passwordField_->setText(QString::fromStdString(texts.password));
    copyPassword_->setEnabled(texts.passwordCopyEnabled);
    facts_->setText(QString::fromStdString(texts.facts));
    liveNext_->setText(QString::fromStdString(texts.next));
    // Revoking hides whatever would let the user open or share the gallery. The manage button is
    // not in this list and stays enabled, as its menu still leads to the account's galleries.
    for (QWidget* view : std::initializer_list<QWidget*>{openGallery_, copyLink_, linkLabel_, linkField_, passwordLabel_,
                                                         passwordField_, copyPassword_})
        view->setVisible(!texts.revoked);
    manage_->setEnabled(true);
}

// Without a published link nothing happens: the clipboard and the status line both keep what they
// had.
void KWGalleryReviewStep::copyGalleryURL() {
    const std::string& link = panel().state().publishedURL;
    if (link.empty()) return;
    KWCopyTextToClipboard(link, KWClipboardText::plain);
    panel().statusLabel()->setText(QStringLiteral("Gallery link copied."));
}

// The password is asked from the hand-off at the moment of copying rather than taken from the
// field. If that fails, the error is shown and the clipboard is left alone. It is copied as a
// secret, unlike the link, which is plain text.
void KWGalleryReviewStep::copyGalleryPassword() {
    auto password = panel().handOff().passwordForCopy();
    if (!password) {
        panel().showError(password.error().message);
        return;
    }
    KWCopyTextToClipboard(*password, KWClipboardText::secret);
    panel().statusLabel()->setText(QStringLiteral("Password copied."));
}

void KWGalleryReviewStep::previewGallery() {
    const std::string& link = panel().state().publishedURL;
    if (link.empty()) return;
    KWGalleryWebPanel::shared().openURL(
        QString::fromStdString(link), QStringLiteral("Preview your client\u2019s gallery"),
        QStringLiteral("This is what your client will see. Check photos, downloads and print options. Choose Done "
                       "\u2014 Back to Gallery to copy or share the link."),
        panel().window());
}

// Builds a fresh menu from the current state, so what is enabled is fixed when it opens. Prices
// and revoking need a valid service gallery ID, no management action under way and a gallery not
// yet revoked. On an internal device the prices and orders entries are left out, leaving Revoke
// Access and My Galleries. The handlers use the menu as context and end with it.
QMenu* KWGalleryReviewStep::makeManageMenu(QWidget* parent) {
    const KWGalleryPanelState& state = panel().state();
    const bool manageable = KWGalleryIsServiceGalleryID(state.draft.serverID()) && !state.managing &&
                            state.draft.deliveryState() != "revoked";
    auto* menu = new QMenu(parent);
    KWGalleryPanel* owner = &panel();
    if (!state.isInternalDevice) {
        QAction* sales = menu->addAction(QStringLiteral("Prices & Sales\u2026"));
        sales->setEnabled(manageable);
        // The ID is copied, so the handler opens the gallery the menu was made for even if the
        // draft changes while the menu is open. It is checked again on the click.
        const std::string id = state.draft.serverID();
        QObject::connect(sales, &QAction::triggered, menu, [owner, id] {
            if (!KWGalleryIsServiceGalleryID(id)) return;
            KWGalleryWebPanel::shared().openPortal(QStringLiteral("galleries"), {{"gallery_id", id}},
                                                   QStringLiteral("Prices & Sales"), owner->window());
        });
    }
    QAction* revoke = menu->addAction(QStringLiteral("Revoke Access\u2026"));
    revoke->setEnabled(manageable);
    QObject::connect(revoke, &QAction::triggered, menu, [this] { confirmRevoke(); });
    menu->addSeparator();
    QAction* galleries = menu->addAction(QStringLiteral("My Galleries"));
    QObject::connect(galleries, &QAction::triggered, menu, [] { KWGalleryWebPanel::openAccount(); });
    if (!state.isInternalDevice) {
        QAction* orders = menu->addAction(QStringLiteral("My Orders"));
        QObject::connect(orders, &QAction::triggered, menu, [owner] {
            KWGalleryWebPanel::shared().openPortal(QStringLiteral("orders"), {}, QStringLiteral("My Orders"),
                                                   owner->window());
        });
    }
    return menu;
}

// popup() returns at once, so the menu cannot be a local object or be deleted here. It deletes
// itself on closing; otherwise each click would leave another menu under the button. The point
// passed is the button's lower left corner, so the menu drops down below it.
void KWGalleryReviewStep::manageGallery() {
    QMenu* menu = makeManageMenu(manage_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(manage_->mapToGlobal(QPoint(0, manage_->height())));
}

// Revoking starts only from the answer to this alert, and only for the first button listed; any
// other answer changes nothing. The callback holds the panel and not this step, since the answer
// arrives later.
void KWGalleryReviewStep::confirmRevoke() {
    KWGalleryPanel* owner = &panel();
    KWBeginAlert(owner->window(), "Revoke access to this gallery?",
                 "The gallery link will close. Downloads already in progress can continue for up to one minute.",
                 {"Revoke Access", "Keep Gallery"}, [owner](int choice) {
                     if (choice == KWModalResponse::firstButton) owner->handOff().revokePublishedAccess();
                 });
}
