/*
 * Builds the page where framed prints are priced, and runs the panel operations that fetch those
 * prices, record consent to the Terms and sign a partner in. The panel's state is the single
 * source: the page redraws from it, and an edit changes it through a rule function that can
 * refuse, then calls store() and refresh(). Widgets are built once, except the product rows, which
 * are laid out again when their list or the pricing mode changes. Network calls run on a
 * background queue and hand their replies back to the main thread, where a request number or the
 * draft's identifier shows whether the answer still applies.
 */
#include "gallery/wizard/widgets/KWGalleryPrintPricesStep.h"

#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/widgets/KWGalleryWebPanel.h"
#include "gallery/wizard/KWGalleryAccountProfile.h"
#include "gallery/wizard/KWGalleryFieldEditing.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "gallery/wizard/widgets/KWGalleryPageControls.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QLabel>
#include <QLineEdit>

namespace jr = kw::json_read;

namespace {

// Parallel to kPresetWidths and to presets_: index i must mean the same button in all three,
// because the active preset is found by comparing its percent by index.
constexpr int kPresetPercents[4] = {50, 75, 100, 150};
// With the 4-point gaps the buttons start at 112, 176, 240 and 310, and the last ends at 376. The
// markup field starts at 384, so a wider button needs the field moved as well.
constexpr int kPresetWidths[4] = {60, 60, 66, 66};
// The rows area is 300 high, so 300 / 46 gives room for six whole rows.
constexpr int kRowHeight = 46;

// Work passed here runs off the main thread, so it must not touch widgets or state_. Callers copy
// what they need into the closure first and return through kw::post_to_main.
void in_background(std::function<void()> work) {
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation(std::move(work));
}

// Gives null when the panel has no page of this type for the step, so callers test the result
// before using it.
KWGalleryPrintPricesStep* prices_step(const KWGalleryPanel& panel) {
    return dynamic_cast<KWGalleryPrintPricesStep*>(panel.stepContent(KWGalleryStepPrintPrices));
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// Places every fixed widget once; texts, visibility and rows that depend on the state are set
// later by update(). The y values in KWGalleryFrame count up from the parent's bottom edge, so the
// card at 520 is the top one. The handlers capture this but use the panel as their context object,
// so the step has to live as long as its widgets can send signals.
KWGalleryPrintPricesStep::KWGalleryPrintPricesStep(KWGalleryPanel& panel, QWidget* page)
    : KWGalleryStepContent(panel, page) {
    KWGalleryCard* top = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 520, 788, 70));
    sales_ = KWGalleryPageCheckbox(top, KWGalleryFrame(top, 16, 36, 740, 26),
                                   QStringLiteral("Framed prints included in this gallery"), 13.5, QFont::DemiBold);
    sales_->setChecked(true);
    sales_->setEnabled(false);
    QObject::connect(sales_, &QCheckBox::clicked, &panel, [this] {
        // Print sales stay on in this step.
        if (this->panel().state().step != KWGalleryStepPrintPrices) return;
        this->panel().state().draft.setSalesEnabled(true);
        // The click has already flipped the box when this runs, so it is put back. setChecked()
        // does not emit clicked, so the handler cannot call itself.
        sales_->setChecked(true);
    });
    salesSub_ = KWGalleryPageLabel(top, KWGalleryFrame(top, 36, 10, 736, 22),
                                   QStringLiteral("Your client can order museum-framed prints of any photo. Velmor Gallery "
                                                  "produces and delivers; you earn the difference."),
                                   12, QFont::Normal, KWGalleryWhite(0.55));

    // The bottom strip of this card serves two groups: the markup controls, and the promo text
    // with its two buttons. Their frames overlap, so rebuildPriceRowsUI() sets the visibility of
    // both.
    pricesCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 86, 788, 422));
    QWidget* card = pricesCard_;
    markupCaption_ = KWGalleryPageLabel(card, KWGalleryFrame(card, 16, 385, 94, 18), QStringLiteral("Markup for all"),
                                        11.5, QFont::Medium, KWGalleryWhite(0.6));
    int x = 112;
    for (int i = 0; i < 4; ++i) {
        presets_[size_t(i)] = KWGalleryPageButton(card, KWGalleryFrame(card, x, 380, kPresetWidths[i], 26),
                                                  QStringLiteral("+%1%").arg(kPresetPercents[i]), true);
        // Copied per button so that each handler keeps its own percent after i has moved on.
        const int percent = kPresetPercents[i];
        QObject::connect(presets_[size_t(i)], &QPushButton::clicked, &panel,
                         [this, percent] { applyBulkPercentValue(percent, true); });
        x += kPresetWidths[i] + 4;
    }
    markupField_ = KWGalleryPageInput(card, KWGalleryFrame(card, 384, 380, 56, 26), QStringLiteral("\u2014"),
                                      Qt::AlignRight | Qt::AlignVCenter, KWSystemFont(13));
    markupField_->setObjectName(QStringLiteral("markup"));
    markupField_->setAccessibleName(QStringLiteral("Your markup (%)"));
    // textEdited reports only the user's typing. The setText() and clear() calls elsewhere in the
    // code can therefore fill or empty this field without starting markupEdited().
    QObject::connect(markupField_, &QLineEdit::textEdited, &panel, [this] { markupEdited(); });
    QObject::connect(markupField_, &QLineEdit::editingFinished, &panel, [this] { markupEdited(); });
    percentSign_ = KWGalleryPageLabel(card, KWGalleryFrame(card, 443, 385, 14, 18), QStringLiteral("%"), 12,
                                      QFont::Normal, KWGalleryWhite(0.5));
    applyBulk_ = KWGalleryPageButton(card, KWGalleryFrame(card, 460, 380, 90, 26), QStringLiteral("Apply to all"), true);
    QObject::connect(applyBulk_, &QPushButton::clicked, &panel, [this] { applyCustomBulkMarkup(); });
    roundToNine_ = KWGalleryPageCheckbox(card, KWGalleryFrame(card, 644, 380, 130, 26),
                                         QStringLiteral("Round to \u20269 \u20AC"), 12);
    roundToNine_->setChecked(true);
    QObject::connect(roundToNine_, &QCheckBox::clicked, &panel, [this] { toggleRoundToNine(); });

    promo_ = KWGalleryPageLabel(card, KWGalleryFrame(card, 18, 375, 438, 36), {}, 11.5, QFont::Normal,
                                KWGalleryWhite(0.74), Qt::AlignLeft | Qt::AlignVCenter, true);
    promo_->hide();
    pricesButton_ = KWGalleryPageButton(card, KWGalleryFrame(card, 464, 380, 152, 26), QStringLiteral("Apply as Partner\u2026"));
    pricesButton_->hide();
    QObject::connect(pricesButton_, &QPushButton::clicked, &panel, [this] {
        // One button has two jobs. promoRetries_ is read at the click, and rebuildPriceRowsUI()
        // sets it together with the button's title, so the two must change together.
        if (promoRetries_) this->panel().retryGalleryPrices();
        else KWGalleryWebPanel::applyAsPartner();
    });
    signIn_ = KWGalleryPageButton(card, KWGalleryFrame(card, 624, 380, 146, 26), QStringLiteral("Sign In\u2026"));
    signIn_->hide();
    QObject::connect(signIn_, &QPushButton::clicked, &panel, [&panel] { panel.signInPartnerFromWizard(); });

    // The order matters to rebuildPriceRowsUI(): it hides entries 1 and 3 from those who do not
    // set prices, and moves entry 2.
    const struct {
        const char* title;
        int x, w;
        Qt::Alignment alignment;
    } headers[4] = {{"FRAMED PRINT", 18, 310, Qt::AlignLeft}, {"PRODUCTION", 340, 120, Qt::AlignRight},
                    {"CLIENT PRICE", 480, 130, Qt::AlignRight}, {"YOUR PROFIT", 630, 138, Qt::AlignRight}};
    for (size_t i = 0; i < 4; ++i)
        headers_[i] = KWGalleryPageLabel(card, KWGalleryFrame(card, headers[i].x, 348, headers[i].w, 16),
                                         QString::fromUtf8(headers[i].title), 10.5, QFont::DemiBold,
                                         KWGalleryWhite(0.42), headers[i].alignment | Qt::AlignVCenter);
    // Covers 42 to 342 in the card, just under the headers at 348. layRows() treats every child
    // widget of this host as a row it may delete, so nothing else should be parented here.
    rowsHost_ = new QWidget(card);
    rowsHost_->setGeometry(KWGalleryFrame(card, 18, 42, 752, 300));
    info_ = KWGalleryPageLabel(card, KWGalleryFrame(card, 18, 12, 752, 22),
                               QStringLiteral("Prices include the frame and mat. Lithuania courier delivery is \u20AC15 "
                                              "(free for 2+ framed prints), paid by your client."),
                               11.5, QFont::Normal, KWGalleryWhite(0.46));

    // Shares the band under the prices card with payoutsCard_ (8 to 78 against 14 to 74). Both
    // start hidden, and rebuildPriceRowsUI() decides from the state which is shown.
    termsCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 8, 788, 70), 2);
    termsCheck_ = KWGalleryPageCheckbox(
        termsCard_, KWGalleryFrame(termsCard_, 16, 36, 756, 26),
        QStringLiteral("I hold the rights to these photos and agree to the Terms of Use and Privacy Policy"), 12.5,
        QFont::Medium);
    QObject::connect(termsCheck_, &QCheckBox::clicked, &panel, [this] { toggleDeviceTerms(); });
    KWGalleryPageLabel(termsCard_, KWGalleryFrame(termsCard_, 38, 10, 492, 22),
                       QStringLiteral("Allows printing framed orders for gallery recipients. Copyright stays yours."), 11.2,
                       QFont::Normal, KWGalleryWhite(0.65));
    auto* terms = KWGalleryPageButton(termsCard_, KWGalleryFrame(termsCard_, 538, 8, 116, 26), QStringLiteral("Terms of Use\u2026"), true);
    QObject::connect(terms, &QPushButton::clicked, &panel, [this] { openTermsPage(); });
    auto* privacy = KWGalleryPageButton(termsCard_, KWGalleryFrame(termsCard_, 660, 8, 112, 26),
                                        QStringLiteral("Privacy Policy\u2026"), true);
    QObject::connect(privacy, &QPushButton::clicked, &panel, [this] { openPrivacyPage(); });
    termsCard_->hide();

    payoutsCard_ = KWGalleryPageCard(page, KWGalleryFrame(page, 0, 14, 788, 60), 2);
    KWGalleryPageLabel(payoutsCard_, KWGalleryFrame(payoutsCard_, 16, 12, 600, 36),
                       QStringLiteral("Payouts are not set up yet. Clients can still order; your earnings are held "
                                      "until you connect payouts."),
                       12, QFont::Normal, KWGalleryWhite(0.85), Qt::AlignLeft | Qt::AlignVCenter, true);
    auto* payouts = KWGalleryPageButton(payoutsCard_, KWGalleryFrame(payoutsCard_, 632, 17, 140, 26),
                                        QStringLiteral("Set up payouts\u2026"));
    QObject::connect(payouts, &QPushButton::clicked, &panel, [this] { openPublishedPayouts(); });
    payoutsCard_->hide();
}

// Brings the whole page in line with the state. Sales are switched back on in the draft at each
// call, before the rows are rebuilt, because opacity, enabled fields and the payouts card all read
// that flag.
void KWGalleryPrintPricesStep::update() {
    KWGalleryPanelState& state = panel().state();
    state.draft.setSalesEnabled(true);
    sales_->setChecked(true);
    sales_->setEnabled(false);
    // While the account profile is unknown, an ordinary device gets the neutral wording; the "sold
    // by" wording waits until the profile is known and shows no partner. An internal device gets
    // it at once.
    const bool soldByVelmor = state.isInternalDevice || (state.accountProfileKnown && !state.isPartner);
    // The doubled ampersand shows as a single one; alone, Qt would take it as the marker of a
    // keyboard mnemonic.
    sales_->setText(soldByVelmor ? QStringLiteral("Framed prints included \u2014 sold && delivered by Velmor Gallery")
                                 : QStringLiteral("Framed prints included in this gallery"));
    salesSub_->setText(soldByVelmor ? QStringLiteral("Your client can order museum-framed prints of any photo. Velmor "
                                                     "Gallery handles orders and delivery.")
                                    : QStringLiteral("Your client can order museum-framed prints of any photo. Velmor "
                                                     "Gallery produces and delivers; you earn the difference."));
    rebuildPriceRowsUI();
}

// Chooses between the two forms of the price table and refreshes everything that depends on that
// choice. Prices can be set only once the profile is known and says partner; until then the table
// shows client prices alone.
void KWGalleryPrintPricesStep::rebuildPriceRowsUI() {
    const KWGalleryPanelState& state = panel().state();
    const bool setsPrices = state.isPartner && state.accountProfileKnown;

    for (QWidget* view : std::initializer_list<QWidget*>{markupCaption_, percentSign_, headers_[1], headers_[3], markupField_,
                                                         applyBulk_, roundToNine_})
        view->setVisible(setsPrices);
    for (size_t i = 0; i < presets_.size(); ++i) {
        presets_[i]->setVisible(setsPrices);
        // The optional is empty when no bulk percent is active, and a value outside the presets,
        // such as 80, matches no button. In both cases no preset is highlighted.
        const bool active = state.activeBulkPercent && *state.activeBulkPercent == kPresetPercents[i];
        presets_[i]->setBezel(active ? KWBezel::systemBlue : KWBezel::none);
    }
    // Keeps the header over its column. Without price fields the price labels end at 18 + 582 +
    // 168 = 768 in the card, and 600 + 168 gives the same right edge. With fields the header ends
    // at 610, close to the euro sign's right edge at 612.
    headers_[2]->setGeometry(setsPrices ? KWGalleryFrame(pricesCard_, 480, 348, 130, 16)
                                        : KWGalleryFrame(pricesCard_, 600, 348, 168, 16));
    // Does not emit clicked, so bringing the box in line with the draft does not run
    // toggleRoundToNine().
    roundToNine_->setChecked(state.draft.roundToNine());

    const KWGalleryPricesPromo promo = KWGalleryPricesPromoFor(state, KWGalleryAccount::shared().hasPartnerSession());
    promo_->setVisible(promo.shown);
    promo_->setText(text(promo.text));
    KWGallerySetLabelColour(promo_, promo.gold ? QColor(222, 201, 159) : KWGalleryWhite(0.74));
    pricesButton_->setVisible(promo.showButton);
    promoRetries_ = promo.retry;
    pricesButton_->setText(promo.retry ? QStringLiteral("Retry Prices") : QStringLiteral("Apply as Partner\u2026"));
    pricesButton_->setBezel(promo.showButton && !promo.retry ? KWBezel::systemBlue : KWBezel::none);
    signIn_->setVisible(promo.showSignIn);

    KWGallerySetOpacity(pricesCard_, state.draft.salesEnabled() ? 1.0 : 0.38);
    layRows(KWGalleryActiveProductRows(state), setsPrices);

    // Payout readiness is read from the pricebook, so the card stays hidden while that is null.
    // The null test must stand before the readiness call.
    payoutsCard_->setVisible(setsPrices && state.draft.salesEnabled() && !state.galleryPricebook.is_null() &&
                             !KWGalleryPayoutsReady(state.galleryPricebook));
    // Only an internal device that has not yet accepted the Terms sees the card; the card's style
    // then follows the box, as in toggleDeviceTerms().
    const bool termsShown = state.isInternalDevice && !state.deviceTermsAccepted;
    termsCard_->setVisible(termsShown);
    if (termsShown) termsCard_->setCardStyle(termsCheck_->isChecked() ? 4 : 2);
}

// Works in two passes. The first creates the row widgets and runs only when the layout differs
// from the last one; the second writes the amounts on every call. Keeping the widgets between
// calls lets a price field hold its focus and cursor while the user types.
void KWGalleryPrintPricesStep::layRows(const std::vector<KWGalleryProductRow>& rows, bool setsPrices) {
    const KWGalleryPanelState& state = panel().state();
    // Compares the mode, the number of rows and each row's key and name in order. A new amount
    // alone does not count as a new layout, so it goes through the second pass only.
    const bool sameLayout = laidOnce_ && setsPrices == laidSetsPrices_ && rows.size() == laidRows_.size() &&
                            std::equal(rows.begin(), rows.end(), laidRows_.begin(),
                                       [](const auto& a, const auto& b) { return a.sizeKey == b.sizeKey && a.name == b.name; });
    if (!sameLayout) {
        // deleteLater() leaves the child list unchanged during this loop; deleting a child
        // directly would remove it from the list being walked.
        for (QObject* child : rowsHost_->children())
            if (auto* widget = qobject_cast<QWidget*>(child)) widget->deleteLater();
        // These maps hold plain pointers to widgets inside the old rows. They are emptied here so
        // that the second pass cannot find a label that is due to be deleted.
        priceInputs_.clear();
        profitLabels_.clear();
        profitDetails_.clear();
        productionLabels_.clear();
        clientPrices_.clear();
        // Whole rows only: eight rows give min(8, 300 / 46) = 6 row views.
        const size_t fitting = std::min(rows.size(), size_t(rowsHost_->height() / kRowHeight));
        for (size_t i = 0; i < fitting; ++i) {
            const KWGalleryProductRow& row = rows[i];
            auto* view = new QWidget(rowsHost_);
            // Plain Qt coordinates, counted from the top: row 0 at 0, row 1 at 46. Inside the row,
            // KWGalleryFrame counts from the bottom again, which puts the name at 23 above the
            // size line at 6.
            view->setGeometry(0, int(i) * kRowHeight, 752, kRowHeight);
            const QString name = text(row.name) + (row.popular ? QStringLiteral(" \u2605") : QString());
            KWGalleryPageLabel(view, KWGalleryFrame(view, 0, 23, 310, 18), name, 13, QFont::DemiBold);
            KWGalleryPageLabel(view, KWGalleryFrame(view, 0, 6, 310, 15),
                               QStringLiteral("%1 cm \u00B7 frame + %2 cm mat")
                                   .arg(text(row.sizeLabel), text(KWGalleryMatWidthText(KWGalleryRowLongerSideCm(&row)))),
                               11.2, QFont::Normal, KWGalleryWhite(0.46));
            // Each mode fills its own maps: production, price field and profit here, the client
            // price in the other branch. The second pass looks in all of them and writes only
            // where it finds an entry.
            if (setsPrices) {
                productionLabels_[row.sizeKey] =
                    KWGalleryPageLabel(view, KWGalleryFrame(view, 322, 14, 120, 18), {}, 13, QFont::Normal,
                                       KWGalleryWhite(0.55), Qt::AlignRight | Qt::AlignVCenter);
                productionLabels_[row.sizeKey]->setFont(KWMonospacedSystemFont(13));
                QLineEdit* input = KWGalleryPageInput(view, KWGalleryFrame(view, 496, 10, 78, 26), {},
                                                      Qt::AlignRight | Qt::AlignVCenter,
                                                      KWMonospacedSystemFont(13, QFont::DemiBold));
                input->setObjectName(text("price:" + row.sizeKey));
                // The handlers need their own copy of the key, because row refers to the caller's
                // vector, which may be gone when the user types. With the field as context object,
                // the connections end when the field is deleted.
                const std::string key = row.sizeKey;
                QObject::connect(input, &QLineEdit::textEdited, input, [this, key] { priceEdited(key); });
                QObject::connect(input, &QLineEdit::editingFinished, input, [this, key] { priceEdited(key); });
                priceInputs_[row.sizeKey] = input;
                KWGalleryPageLabel(view, KWGalleryFrame(view, 578, 14, 16, 18), QStringLiteral("\u20AC"), 13,
                                   QFont::Normal, KWGalleryWhite(0.48));
                profitLabels_[row.sizeKey] =
                    KWGalleryPageLabel(view, KWGalleryFrame(view, 612, 20, 138, 18), {}, 13, QFont::DemiBold,
                                       KWGalleryGreen(), Qt::AlignRight | Qt::AlignVCenter);
                profitLabels_[row.sizeKey]->setFont(KWMonospacedSystemFont(13, QFont::DemiBold));
                profitDetails_[row.sizeKey] = KWGalleryPageLabel(view, KWGalleryFrame(view, 612, 6, 138, 14), {}, 10.5,
                                                                 QFont::Normal, KWGalleryWhite(0.42),
                                                                 Qt::AlignRight | Qt::AlignVCenter);
            } else {
                QLabel* price = KWGalleryPageLabel(view, KWGalleryFrame(view, 582, 14, 168, 18), {}, 13, QFont::DemiBold,
                                                   KWGalleryWhite(1), Qt::AlignRight | Qt::AlignVCenter);
                price->setFont(KWMonospacedSystemFont(13, QFont::DemiBold));
                clientPrices_[row.sizeKey] = price;
            }
            // A line at the row's lower edge, left out under the last row of the list.
            if (i + 1 < rows.size()) {
                auto* separator = new QWidget(view);
                separator->setGeometry(KWGalleryFrame(view, 0, 0, 752, 1));
                separator->setAutoFillBackground(true);
                QPalette palette = separator->palette();
                palette.setColor(QPalette::Window, KWGalleryWhite(0.08));
                separator->setPalette(palette);
            }
            // A child widget added to a parent that is already visible stays hidden until it is
            // shown explicitly.
            view->show();
        }
        laidRows_ = rows;
        laidSetsPrices_ = setsPrices;
        laidOnce_ = true;
    }
    // Goes through all rows, including those that found no room above. Such rows have no map
    // entries, so the lookups pass over them.
    for (const KWGalleryProductRow& row : rows) {
        const std::int64_t retail = KWGalleryRetailFor(state, &row);
        if (auto it = clientPrices_.find(row.sizeKey); it != clientPrices_.end()) it->second->setText(text(KWEurString(retail)));
        if (auto it = productionLabels_.find(row.sizeKey); it != productionLabels_.end())
            it->second->setText(text(KWEurString(row.baseMinor)));
        if (auto it = priceInputs_.find(row.sizeKey); it != priceInputs_.end()) {
            // Price fields are locked while new prices are loading and open again at the first
            // refresh after loadingGalleryPrices is cleared.
            it->second->setEnabled(state.draft.salesEnabled() && !state.loadingGalleryPrices);
            // The field being typed in keeps the user's text.
            if (!it->second->hasFocus()) it->second->setText(text(KWGalleryPriceInputText(retail)));
        }
        updateProfitLabelForRow(row.sizeKey);
    }
}

// Shows what the partner earns on one row and the detail under it. Without a profit label, as in
// the mode that shows client prices only, it does nothing; for a row that is not found or an
// account that is no partner it shows a dash and clears the detail.
void KWGalleryPrintPricesStep::updateProfitLabelForRow(const std::string& sizeKey) {
    auto label = profitLabels_.find(sizeKey);
    if (label == profitLabels_.end()) return;
    const KWGalleryPanelState& state = panel().state();
    // row points into this local copy, so it must not be kept beyond this call.
    const auto rows = laidRows_;
    const KWGalleryProductRow* row = nullptr;
    for (const KWGalleryProductRow& r : rows)
        if (r.sizeKey == sizeKey) row = &r;
    // Labels and details are filled together in layRows(), so a key found in profitLabels_ has its
    // detail label too.
    QLabel* detail = profitDetails_[sizeKey];
    if (row == nullptr || !state.isPartner) {
        label->second->setText(QStringLiteral("\u2014"));
        KWGallerySetLabelColour(label->second, KWGalleryWhite(0.45));
        detail->clear();
        return;
    }
    const std::int64_t retail = KWGalleryRetailFor(state, row);
    // The reward is worked out from the client price, the production cost and the pricebook's VAT
    // rate; without a pricebook the VAT helper is given no value and decides for itself. A loss
    // turns both labels red.
    const std::int64_t net = KWGalleryNetRewardMinor(retail, row->baseMinor,
                                                     KWGalleryPricebookVatBasisPoints(state.galleryPricebook.is_null()
                                                                                          ? std::nullopt
                                                                                          : std::optional(state.galleryPricebook)));
    const KWGalleryProfitText profit = KWGalleryProfitTextFor(net, row->baseMinor);
    label->second->setText(text(profit.amount));
    KWGallerySetLabelColour(label->second, profit.loss ? KWGalleryRed() : KWGalleryGreen());
    detail->setText(text(profit.detail));
    KWGallerySetLabelColour(detail, profit.loss ? KWGalleryRed() : KWGalleryWhite(0.42));
}

// Used by the presets and by "Apply to all". If the rule function refuses the percent, nothing is
// shown, stored or announced. Otherwise the field takes the number, so a click on "+75%" leaves 75
// in it.
void KWGalleryPrintPricesStep::applyBulkPercentValue(long long percent, bool announce) {
    KWGalleryPanelState& state = panel().state();
    if (!KWGalleryApplyBulkPercent(state, percent)) return;
    markupField_->setText(QString::number(percent));
    panel().store();
    panel().refresh();
    if (announce) panel().setStatusText(KWGalleryBulkAppliedText(percent));
}

// Text that does not parse as a markup is ignored without a message, and the field keeps it.
void KWGalleryPrintPricesStep::applyCustomBulkMarkup() {
    if (const auto markup = KWGalleryParseMarkup(markupField_->text().toStdString()))
        applyBulkPercentValue(markup->percent, true);
}

// Runs at each keystroke and again when editing ends. KWGalleryEditMarkup() is told whether a
// pricebook is loaded and names the next step: nothing, a redraw from the data at hand, or a new
// fetch.
void KWGalleryPrintPricesStep::markupEdited() {
    KWGalleryPanelState& state = panel().state();
    const KWGalleryMarkupEdit edit =
        KWGalleryEditMarkup(state, markupField_->text().toStdString(), !state.galleryPricebook.is_null());
    switch (edit.outcome) {
    case KWGalleryMarkupOutcome::ignored: return;
    case KWGalleryMarkupOutcome::rebuildRows:
        panel().store();
        panel().refresh();
        return;
    case KWGalleryMarkupOutcome::fetchPrices:
        panel().store();
        // No refresh() is needed here, because the scheduling call starts with one.
        panel().scheduleGalleryPricesReload(edit.pricingRequest);
        return;
    }
}

// Takes the price typed for one size and applies it to that row's product IDs. When the text is
// refused it returns before anything is stored and leaves the field as typed. An accepted price
// empties the markup field, since the rows need no longer follow one percent.
void KWGalleryPrintPricesStep::priceEdited(const std::string& sizeKey) {
    auto input = priceInputs_.find(sizeKey);
    if (input == priceInputs_.end()) return;
    const KWGalleryProductRow* row = nullptr;
    for (const KWGalleryProductRow& r : laidRows_)
        if (r.sizeKey == sizeKey) row = &r;
    if (row == nullptr) return;
    KWGalleryPanelState& state = panel().state();
    if (!KWGalleryEditRetailPrice(state, row->productIDs, sizeKey, input->second->text().toStdString())) return;
    markupField_->clear();
    panel().store();
    updateProfitLabelForRow(sizeKey);
    panel().refresh();
}

// The box already holds its new value when clicked arrives, so it is passed on as it is.
void KWGalleryPrintPricesStep::toggleRoundToNine() {
    KWGallerySetRoundToNine(panel().state(), roundToNine_->isChecked());
    panel().store();
    panel().refresh();
}

void KWGalleryPrintPricesStep::toggleDeviceTerms() {
    // Kept in the state as well as in the widget, so that code without access to this page can
    // read it.
    panel().state().termsCheckOn = termsCheck_->isChecked();
    termsCard_->setCardStyle(termsCheck_->isChecked() ? 4 : 2);
    panel().refresh();
}

void KWGalleryPrintPricesStep::openTermsPage() {
    const KWGalleryPanelState& state = panel().state();
    KWGalleryWebPanel::shared().openURL(
        text(KWGalleryLegalDocumentURL(state.termsURL, "terms-of-use", state.draft.galleryLanguage())),
        QStringLiteral("Terms of Use"), QStringLiteral("Velmor Gallery & Velmor Select Terms of Use."), panel().window());
}

void KWGalleryPrintPricesStep::openPrivacyPage() {
    const KWGalleryPanelState& state = panel().state();
    KWGalleryWebPanel::shared().openURL(
        text(KWGalleryLegalDocumentURL(state.privacyURL, "privacy-policy", state.draft.galleryLanguage())),
        QStringLiteral("Privacy Policy"), QStringLiteral("Velmor Gallery & Velmor Select Privacy Policy."), panel().window());
}

void KWGalleryPrintPricesStep::openPublishedPayouts() {
    KWGalleryWebPanel::shared().openPortal(QStringLiteral("statements"), {}, QStringLiteral("Monthly Statements and Payouts"),
                                           panel().window());
}

// ---- The panel's prices operations --------------------------------------------------------

void KWGalleryPanel::showGalleryPrices() {
    // Enters the step and always ends in a fetch. Focus is cleared because layRows() does not
    // overwrite a price field that has it. The markup field is changed only if the rules return a
    // text for it.
    state_.step = KWGalleryStepPrintPrices;
    if (QWidget* focused = window_->focusWidget()) focused->clearFocus();
    const std::optional<std::string> markup = KWGalleryEnterPricesMarkupText(state_);
    if (markup)
        if (KWGalleryPrintPricesStep* step = prices_step(*this)) step->markupField()->setText(text(*markup));
    retryGalleryPrices();
}

void KWGalleryPanel::retryGalleryPrices() {
    // Takes a copy of all the fetch needs, so the background part never reads state_. The
    // refresh() after it shows the new state before any reply arrives. The panel must outlive the
    // work, which captures this.
    const KWGalleryPricesRequest request = KWGalleryBeginPricesFetch(state_);
    refresh();
    in_background([this, request] {
        KWGalleryPricesReply reply;
        std::optional<std::int64_t> markup = request.markup;
        bool ask = true;
        // On a sales conflict the draft's own gallery is looked up first, and its markup replaces
        // the requested one in the preview call. If the lookup fails, the preview is skipped, yet
        // the reply is still posted so that the main thread can end the fetch.
        if (request.salesConflict) {
            KWResult<nlohmann::json> lookup =
                KWGalleryAccountRequest("GET", KWGalleryDraftLookupPath(request.draftID), std::nullopt);
            if (lookup) reply.draftGallery = KWGalleryDraftGalleryIn(*lookup);
            // Without the draft's own gallery there is nothing to price against.
            ask = reply.draftGallery.has_value();
            if (ask) markup = KWGalleryDraftGalleryMarkup(*reply.draftGallery);
        }
        if (ask) {
            KWResult<nlohmann::json> preview =
                KWGalleryAccountRequest("GET", KWGallerySalesPreviewPath(markup, request.locale), std::nullopt);
            if (preview) reply.preview = std::move(*preview);
        }
        kw::post_to_main([this, request, reply = std::move(reply)] {
            // Back on the main thread, the request is checked against the current state. A dropped
            // reply leaves the page untouched, an applied one is stored and drawn, and other
            // outcomes are only drawn.
            const KWGalleryPricesResult result = KWGalleryApplyPricesReply(state_, request, reply);
            if (result.outcome == KWGalleryPricesOutcome::dropped) return;
            if (result.markupText)
                if (KWGalleryPrintPricesStep* step = prices_step(*this)) step->markupField()->setText(text(*result.markupText));
            if (result.outcome == KWGalleryPricesOutcome::applied) store();
            refresh();
        });
    });
}

// Waits for a pause in typing before fetching. Each call starts its own 250 ms timer, and a timer
// acts only if its number is still the current one: if the state has moved from 7 to 8, the timer
// for 7 does nothing. Leaving the step also stops it.
void KWGalleryPanel::scheduleGalleryPricesReload(unsigned request) {
    refresh();
    kw::main_queue().postAfter(std::chrono::milliseconds(250), [this, request] {
        if (state_.step == KWGalleryStepPrintPrices && state_.galleryPricingRequest == request) retryGalleryPrices();
    });
}

// Sends the consent and moves to target only after the service confirms it. acceptingTerms lets
// one request run at a time and is cleared first when the reply arrives, whatever the result.
void KWGalleryPanel::acceptDeviceTermsAndMoveToStep(int target) {
    if (state_.acceptingTerms) return;
    const std::optional<std::string> version = KWGalleryTermsVersionToAccept(state_);
    if (!version) {
        // Consent is recorded only for Terms the service named; ask it again which ones.
        retryGalleryPrices();
        setStatusText(KWGalleryTermsFailedText, true);
        return;
    }
    state_.acceptingTerms = true;
    refresh();
    const std::string draftID = state_.draft.identifier();
    in_background([this, draftID, target, body = KWGalleryAcceptTermsBody(*version)] {
        KWResult<nlohmann::json> reply = KWGalleryAccountRequest("POST", "/me/accept-terms", body);
        kw::post_to_main([this, draftID, target, reply = std::move(reply)] {
            state_.acceptingTerms = false;
            // The user may have switched drafts during the request; the reply must not then move
            // the new draft to another step.
            if (state_.draft.identifier() != draftID) return refresh();
            // A reply without terms_accepted set to true counts as a failure, even if the request
            // itself succeeded. It carries no error message, so the standard text is shown.
            if (reply && jr::bool_value(jr::member(*reply, "terms_accepted")).value_or(false)) {
                state_.deviceTermsAccepted = true;
                state_.step = target;
                return refresh();
            }
            refresh();
            const std::string message = reply ? std::string() : reply.error().message;
            setStatusText(message.empty() ? std::string(KWGalleryTermsFailedText) : message, true);
        });
    });
}

void KWGalleryPanel::signInPartnerFromWizard() {
    // Signing in replaces account data that an upload or its preparation may be using, so it is
    // refused while either runs, and also while another sign-in is open.
    if (state_.signingIn || state_.uploading || state_.preparing) return;
    state_.signingIn = true;
    refresh();
    const std::string draftID = state_.draft.identifier();
    connectAccount([this, draftID](std::optional<KWError> error) {
        state_.signingIn = false;
        if (state_.draft.identifier() != draftID) return refresh();
        if (error) {
            refresh();
            // Cancelling is the user's own choice and gets no message; other errors do.
            if (error->code != KWGalleryCode::cancelled)
                setStatusText(error->message.empty() ? std::string("Could not sign in. Try again shortly.") : error->message,
                              true);
            return;
        }
        // Only a draft with neither a server ID nor a published URL is released from its account.
        // One that exists on the service keeps its account ID.
        if (state_.draft.serverID().empty() && state_.draft.publishedURL().empty()) state_.draft.setAccountID({});
        // Everything learned about the previous account is forgotten before the new one loads.
        // Until the profile is known again, the page offers no price fields, and the null
        // pricebook keeps the payouts card hidden.
        state_.accountProfileKnown = state_.isPartner = state_.isInternalDevice = state_.deviceTermsAccepted = false;
        state_.galleryPricebook = nullptr;
        store();
        if (state_.step == KWGalleryStepPrintPrices) retryGalleryPrices();
        else loadStudioAndExample();
    });
}
