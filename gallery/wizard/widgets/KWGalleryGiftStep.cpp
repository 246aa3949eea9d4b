/*
 * Builds the gift page once and then keeps it in step with the panel's state. A click or edit goes
 * through a helper that changes the state, then the handler stores the draft and asks the panel to
 * refresh. update() works the other way: it reads the state, computes the figures of one example
 * print, has a view made from them and copies that view into the controls. The example pop-up is
 * the exception, since its choice is kept in the state without a store. Its entries and
 * exampleKeys_ must stay in the same order.
 */
#include "gallery/wizard/widgets/KWGalleryGiftStep.h"

#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryGift.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "gallery/wizard/widgets/KWGalleryGiftCoupon.h"
#include "gallery/wizard/widgets/KWGalleryPageControls.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QLabel>
#include <QLineEdit>

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Runs parallel to KWGalleryGiftPresets: the constructor takes the amount and the subtitle with
// the same index, so a change of order in one needs the same change in the other.
const char* const kPresetSubtitles[4] = {"Small", "Balanced", "Suggested", "Generous"};
// The index is the column's place in values_ and subs_ too, and update() fills those by number: 0
// your price, 1 client pays, 2 production, 3 profit.
const char* const kColumns[4] = {"Your price", "Client pays", "Production", "Your profit"};

}  // namespace

// Creates the controls with their fixed texts and positions; amounts, selection and dimming are
// left to update(). The widgets get the page or one of its cards as parent.
KWGalleryGiftStep::KWGalleryGiftStep(KWGalleryPanel& panel, QWidget* page) : KWGalleryStepContent(panel, page) {
    KWGalleryCard* top = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 520, 788, 70));
    enabled_ = KWGalleryPageCheckbox(top, KWGalleryFrame(top, 16, 36, 360, 26),
                                     QStringLiteral("Give your client a first-print gift"), 13.5, QFont::DemiBold);
    // clicked comes from the user alone, while toggled would also fire when update() calls
    // setChecked(). With toggled, a refresh could start another store and refresh.
    QObject::connect(enabled_, &QCheckBox::clicked, &panel, [this] { toggleGiftEnabled(); });
    KWGalleryPageLabel(top, KWGalleryFrame(top, 36, 10, 736, 22),
                       QStringLiteral("A one-time discount on the first framed print ordered from this gallery."), 12,
                       QFont::Normal, KWGalleryWhite(0.55));

    KWGalleryPageLabel(page, KWGalleryFrame(page, 0, 486, 200, 18), QStringLiteral("Gift amount"), 11.5, QFont::Medium,
                       KWGalleryWhite(0.6));
    KWGalleryPageLabel(page, KWGalleryFrame(page, 390, 486, 102, 18), QStringLiteral("\u2605 Suggested"), 11.5,
                       QFont::Normal, KWGalleryWhite(0.46), Qt::AlignRight | Qt::AlignVCenter);
    for (size_t i = 0; i < 4; ++i) {
        auto* card = new KWGalleryChoiceCard(page);
        // Cards are 92 wide on a pitch of 100, so the presets start at 0, 100, 200 and 300. The
        // custom card follows at 400 and ends at 492, the width of the example card below.
        card->setGeometry(KWGalleryFrame(page, int(i) * 100, 412, 92, 68));
        const int euros = KWGalleryGiftPresets[i];
        card->setPrimaryText(QStringLiteral("%1 \u20AC").arg(euros));
        card->setSecondaryText(QString::fromUtf8(kPresetSubtitles[i]));
        card->setShowStar(euros == KWGalleryGiftStarredPreset);
        // The identifier is the amount itself as decimal text, which the pick handler turns back
        // with toInt(): a 30 euro card carries "30" and picks 30.
        card->setChoiceIdentifier(QString::number(euros));
        card->setOnPick([this](const QString& identifier) { pickGiftPresetEUR(identifier.toInt()); });
        presets_[i] = card;
    }
    customCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 400, 412, 92, 68));
    customField_ = KWGalleryPageInput(customCard_, KWGalleryFrame(customCard_, 8, 34, 60, 24), QStringLiteral("0"),
                                      Qt::AlignRight | Qt::AlignVCenter, KWMonospacedSystemFont(13, QFont::DemiBold));
    customField_->setObjectName(QStringLiteral("giftCustom"));
    // Shared by typing and by the end of editing. When KWGalleryEditCustomGift returns false,
    // nothing is stored or refreshed. The accessor is written this->panel() because the
    // constructor's parameter of the same name hides it.
    const auto customEdited = [this] {
        if (!KWGalleryEditCustomGift(this->panel().state(), customField_->text().toStdString())) return;
        this->panel().store();
        // The sidebar's summary and the footer follow the amount too; the field keeps its focus.
        this->panel().refresh();
    };
    // textEdited is not emitted for changes made by code, so the clear() in pickGiftPresetEUR()
    // does not come back here as an edited amount.
    QObject::connect(customField_, &QLineEdit::textEdited, &panel, customEdited);
    QObject::connect(customField_, &QLineEdit::editingFinished, &panel, customEdited);
    KWGalleryPageLabel(customCard_, KWGalleryFrame(customCard_, 71, 37, 14, 18), QStringLiteral("\u20AC"), 13,
                       QFont::Normal, KWGalleryWhite(0.5));
    KWGalleryPageLabel(customCard_, KWGalleryFrame(customCard_, 10, 9, 72, 16), QStringLiteral("Custom"), 10.5,
                       QFont::Normal, KWGalleryWhite(0.5));

    KWGalleryPageLabel(page, KWGalleryFrame(page, 0, 378, 120, 18), QStringLiteral("Valid for"), 11.5, QFont::Medium,
                       KWGalleryWhite(0.6));
    for (size_t i = 0; i < 3; ++i) {
        const int days = KWGalleryGiftDays[i];
        const QString title = QStringLiteral("%1 days%2").arg(days).arg(days == KWGalleryGiftStarredDays ? QStringLiteral(" \u2605") : QString());
        days_[i] = KWGalleryPageButton(page, KWGalleryFrame(page, int(i) * 100, 346, 92, 26), title);
        // days is captured by value because it is local to the loop pass; each button keeps its
        // own number.
        QObject::connect(days_[i], &QPushButton::clicked, &panel, [this, days] { pickGiftDays(days); });
    }

    exampleCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 194, 492, 136));
    KWGalleryPageLabel(exampleCard_, KWGalleryFrame(exampleCard_, 14, 102, 224, 18),
                       QStringLiteral("Your prices with this gift"), 13, QFont::DemiBold);
    examplePopUp_ = new KWPopUpButton(exampleCard_);
    examplePopUp_->setGeometry(KWGalleryFrame(exampleCard_, 244, 98, 234, 26));
    QObject::connect(examplePopUp_, &KWPopUpButton::changed, &panel, [this](int index) { giftExampleChanged(index); });
    for (size_t i = 0; i < 4; ++i) {
        // Four columns of 111 with gaps of 6 start at 14, 131, 248 and 365; the last ends at 476,
        // inside the 492 wide card.
        KWGalleryCard* small = KWGalleryPageCard(exampleCard_, KWGalleryFrame(exampleCard_, 14 + 117 * int(i), 14, 111, 74));
        KWGalleryPageLabel(small, KWGalleryFrame(small, 9, 51, 93, 15), QString::fromUtf8(kColumns[i]), 10.5,
                           QFont::Medium, KWGalleryWhite(0.52));
        values_[i] = KWGalleryPageLabel(small, KWGalleryFrame(small, 9, 24, 93, 24), {}, 15.5, QFont::Bold);
        values_[i]->setFont(KWMonospacedSystemFont(15.5, QFont::Bold));
        // Production has a fixed subtitle. The other three start empty and get theirs in update(),
        // which therefore skips subs_[2].
        subs_[i] = KWGalleryPageLabel(small, KWGalleryFrame(small, 9, 7, 93, 14), i == 2 ? QStringLiteral("Frame + print") : QString(),
                                      10.2, QFont::Normal, KWGalleryWhite(0.46));
    }
    // Your price and production keep these colours for good; the profit's colour depends on the
    // result and is set in update().
    KWGallerySetLabelColour(values_[0], QColor(94, 176, 255));
    KWGallerySetLabelColour(values_[2], KWGalleryWhite(0.78));

    lossCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 122, 492, 62), 2);
    lossLabel_ = KWGalleryPageLabel(lossCard_, KWGalleryFrame(lossCard_, 14, 10, 464, 42), {}, 12, QFont::Normal,
                                    KWGalleryWhite(0.9), Qt::AlignLeft | Qt::AlignVCenter, true);
    lossCard_->hide();

    coupon_ = new KWGalleryCouponCard(page);
    coupon_->setGeometry(KWGalleryFrame(page, 512, 344, 276, 160));

    KWGalleryCard* whoPays = KWGalleryPageCard(page, KWGalleryFrame(page, 512, 224, 276, 106), 2);
    KWGalleryPageLabel(whoPays, KWGalleryFrame(whoPays, 14, 78, 248, 18), QStringLiteral("Who pays for it? You do."), 12.5,
                       QFont::DemiBold, QColor::fromRgbF(1.0f, 0.7f, 0.25f));
    KWGalleryPageLabel(whoPays, KWGalleryFrame(whoPays, 14, 10, 248, 64),
                       QStringLiteral("It\u2019s your discount, taken from your profit on the first order only. "
                                      "Production prices don\u2019t change."),
                       11.8, QFont::Normal, KWGalleryWhite(0.72), Qt::AlignLeft | Qt::AlignTop, true);
    KWGalleryPageLabel(page, KWGalleryFrame(page, 514, 192, 270, 18), QStringLiteral("How it works"), 12.5, QFont::DemiBold);
    KWGalleryPageLabel(page, KWGalleryFrame(page, 514, 130, 270, 58),
                       QStringLiteral("No code to type. Applied automatically at checkout, one per gallery, shown in "
                                      "your message."),
                       11.8, QFont::Normal, KWGalleryWhite(0.56), Qt::AlignLeft | Qt::AlignTop, true);
}

// Qt has already flipped the box when clicked arrives, so isChecked() is the new wish and not the
// old state.
void KWGalleryGiftStep::toggleGiftEnabled() {
    KWGalleryToggleGift(panel().state(), enabled_->isChecked());
    panel().store();
    panel().refresh();
}

// The custom field is emptied so that a typed amount does not stay on show beside the preset that
// replaced it.
void KWGalleryGiftStep::pickGiftPresetEUR(int euros) {
    KWGalleryPickGiftPreset(panel().state(), euros);
    customField_->clear();
    panel().store();
    panel().refresh();
}

void KWGalleryGiftStep::pickGiftDays(int days) {
    KWGalleryPickGiftDays(panel().state(), days);
    panel().store();
    panel().refresh();
}

// An index of -1, one past the end or an entry with an empty key leaves the chosen size as it was.
// update() runs even then, which puts the pop-up back to the state's choice.
void KWGalleryGiftStep::giftExampleChanged(int index) {
    if (index >= 0 && size_t(index) < exampleKeys_.size() && !exampleKeys_[size_t(index)].empty())
        panel().state().giftExampleSizeKey = exampleKeys_[size_t(index)];
    update();
}

// Safe to repeat: the controls are set from the state, and the state itself is not written. Works
// from the active product rows, so a changed price list shows up at the next call.
void KWGalleryGiftStep::update() {
    const KWGalleryPanelState& state = panel().state();
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    // May be null when there is no matching row, hence the checks below. The rows vector has to
    // live as long as this pointer is used.
    const KWGalleryProductRow* example = KWGalleryProductRowForSizeKey(rows, state.giftExampleSizeKey);

    KWGalleryGiftExampleFigures figures;
    figures.retail = KWGalleryRetailFor(state, example);
    figures.base = example ? example->baseMinor : 0;
    // A null price list is handed over as no price list at all, not as a JSON null, so the helper
    // can tell the two apart.
    figures.vatBasisPoints = KWGalleryPricebookVatBasisPoints(
        state.galleryPricebook.is_null() ? std::nullopt : std::optional<nlohmann::json>(state.galleryPricebook));
    figures.netReward = KWGalleryNetRewardMinor(figures.retail, figures.base, figures.vatBasisPoints);
    figures.effectiveGift = KWGalleryEffectiveGiftMinor(
        figures.retail, figures.base, {state.draft.salesEnabled(), state.draft.printCreditMinor(), state.isPartner});
    figures.customPrice = example && KWGalleryHasOwnPrice(state, *example);
    // The margins cover all active rows, not just the example, and are taken before the gift. A
    // row sold at 12000 with a base of 9000 contributes 3000, in minor units.
    std::vector<KWGalleryGiftMargin> margins;
    for (const KWGalleryProductRow& row : rows) margins.push_back({row.name, KWGalleryRetailFor(state, &row) - row.baseMinor});
    const KWGalleryGiftView view = KWGalleryGiftViewFor(state, figures, margins);

    const double dim = view.on ? 1.0 : 0.38;
    enabled_->setChecked(view.on);
    for (size_t i = 0; i < presets_.size(); ++i) {
        presets_[i]->setEnabled(view.on);
        KWGallerySetOpacity(presets_[i], dim);
        presets_[i]->setSelectedState(view.presetSelected[i]);
    }
    KWGallerySetOpacity(customCard_, dim);
    customCard_->setEmphasized(view.customEmphasized);
    customCard_->update();
    // The field's text is not touched here, because a refresh also follows typing in it and
    // rewriting the text would disturb the cursor.
    customField_->setEnabled(view.on);
    for (size_t i = 0; i < days_.size(); ++i) {
        days_[i]->setEnabled(view.on);
        KWGallerySetOpacity(days_[i], dim);
        // With the gift off no period is highlighted, even though the view still has a number of
        // days.
        days_[i]->setBezel(view.on && KWGalleryGiftDays[i] == view.days ? KWBezel::systemBlue : KWBezel::none);
    }

    QStringList titles;
    exampleKeys_.clear();
    int selected = -1;
    for (const KWGalleryProductRow& row : rows) {
        titles << QStringLiteral("%1 \u00B7 %2 cm").arg(text(row.name), text(row.sizeLabel));
        // The size before the push is the index this row is about to get: a match on the third row
        // finds two keys stored and selects 2.
        if (row.sizeKey == state.giftExampleSizeKey) selected = int(exampleKeys_.size());
        exampleKeys_.push_back(row.sizeKey);
    }
    {
        // Rebuilding the list must not reach giftExampleChanged(), which would call update() again
        // from inside this one. The inner scope lifts the block as soon as the entry is selected.
        const QSignalBlocker quiet(examplePopUp_);
        examplePopUp_->removeAllItems();
        examplePopUp_->addItems(titles);
        // When the state's key matches no row the first entry is shown; an empty list selects
        // nothing.
        if (!titles.isEmpty()) examplePopUp_->selectItem(selected < 0 ? 0 : selected);
    }
    KWGallerySetOpacity(exampleCard_, view.on ? 1.0 : 0.42);

    values_[0]->setText(text(view.yourPrice));
    subs_[0]->setText(text(view.yourPriceSub));
    values_[1]->setText(text(view.clientPays));
    subs_[1]->setText(text(view.clientPaysSub));
    values_[2]->setText(text(view.production));
    values_[3]->setText(text(view.profit));
    KWGallerySetLabelColour(values_[3], view.profitGreen ? KWGalleryGreen() : KWGalleryWhite(0.5));
    subs_[3]->setText(text(view.profitSub));

    // The warning's text decides its visibility: an empty text means there is no loss to report.
    lossCard_->setVisible(!view.lossText.empty());
    lossLabel_->setText(text(view.lossText));

    // The coupon is fed from the same view as the figures, so the card and the example cannot show
    // different gifts.
    coupon_->setStudioName(text(view.couponStudio));
    coupon_->setAmountEUR(int(view.amountEUR));
    coupon_->setValidDays(int(view.days));
    coupon_->setEnabledLook(view.on);
}
