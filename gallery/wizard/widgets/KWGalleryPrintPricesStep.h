#pragma once

// The Print Prices step: the prints check box, the prices card with one row per framed-print
// size (production, client price and profit for a partner; the client price for anyone
// else), the bulk markup and rounding controls, the promotion line with its buttons, the
// device account's Terms card and the partner's payouts card. The panel's prices fetch,
// Terms acceptance and partner sign-in are defined beside it. Main thread only.

#include "gallery/wizard/KWGalleryPriceModel.h"
#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include <array>
#include <map>
#include <string>
#include <vector>

class KWGalleryCard;
class KWGalleryPushButton;
class KWToggle;
class QLabel;
class QLineEdit;

class KWGalleryPrintPricesStep final : public KWGalleryStepContent {
public:
    KWGalleryPrintPricesStep(KWGalleryPanel& panel, QWidget* page);
    void update() override;

    /// Lays out the rows and shows or hides every control that depends on the account.
    void rebuildPriceRowsUI();
    /// Redraws the profit label of the row of `sizeKey` (nothing without one).
    void updateProfitLabelForRow(const std::string& sizeKey);
    /// The bulk markup of `percent` (0-1000) on every size; `announce` tells it in the status line.
    void applyBulkPercentValue(long long percent, bool announce);
    void applyCustomBulkMarkup();
    void toggleRoundToNine();
    void toggleDeviceTerms();
    void openTermsPage();
    void openPrivacyPage();
    void openPublishedPayouts();

    KWToggle* salesCheck() const { return sales_; }
    QLabel* salesSubLabel() const { return salesSub_; }
    KWGalleryCard* pricesTableCard() const { return pricesCard_; }
    const std::array<KWGalleryPushButton*, 4>& bulkPresetButtons() const { return presets_; }
    QLineEdit* markupField() const { return markupField_; }
    KWGalleryPushButton* applyBulkButton() const { return applyBulk_; }
    KWToggle* roundToNineCheck() const { return roundToNine_; }
    QLabel* partnerPromoLabel() const { return promo_; }
    KWGalleryPushButton* pricesButton() const { return pricesButton_; }
    KWGalleryPushButton* signInButton() const { return signIn_; }
    QWidget* pricesRowsHost() const { return rowsHost_; }
    QLabel* clientPriceHeader() const { return headers_[2]; }
    KWGalleryCard* deviceTermsCard() const { return termsCard_; }
    KWToggle* deviceTermsCheck() const { return termsCheck_; }
    KWGalleryCard* payoutsBannerCard() const { return payoutsCard_; }
    /// The rows' price inputs and profit labels by size key, as laid out last.
    const std::map<std::string, QLineEdit*>& priceInputsBySize() const { return priceInputs_; }
    const std::map<std::string, QLabel*>& profitLabelsBySize() const { return profitLabels_; }
    /// The client price labels of the rows for anyone who does not set prices, by size key.
    const std::map<std::string, QLabel*>& clientPriceLabelsBySize() const { return clientPrices_; }

private:
    void markupEdited();
    void priceEdited(const std::string& sizeKey);
    void layRows(const std::vector<KWGalleryProductRow>& rows, bool setsPrices);

    KWToggle* sales_;
    QLabel* salesSub_;
    KWGalleryCard* pricesCard_;
    QLabel* markupCaption_;
    std::array<KWGalleryPushButton*, 4> presets_{};
    QLineEdit* markupField_;
    QLabel* percentSign_;
    KWGalleryPushButton* applyBulk_;
    KWToggle* roundToNine_;
    QLabel* promo_;
    KWGalleryPushButton* pricesButton_;
    KWGalleryPushButton* signIn_;
    std::array<QLabel*, 4> headers_{};
    QWidget* rowsHost_;
    QLabel* info_;
    KWGalleryCard* termsCard_;
    KWToggle* termsCheck_;
    KWGalleryCard* payoutsCard_;
    bool promoRetries_ = false;

    // The rows laid out last: rebuilt only when the sizes or the account's kind change, so
    // a refresh never takes the field being typed in away from the user.
    std::vector<KWGalleryProductRow> laidRows_;
    bool laidSetsPrices_ = false;
    bool laidOnce_ = false;
    std::map<std::string, QLineEdit*> priceInputs_;
    std::map<std::string, QLabel*> profitLabels_;
    std::map<std::string, QLabel*> profitDetails_;
    std::map<std::string, QLabel*> productionLabels_;
    std::map<std::string, QLabel*> clientPrices_;
};
