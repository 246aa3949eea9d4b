#pragma once

// The First-Print Gift step: the gift's switch, four preset amounts and a custom one, three
// validity periods, the worked example of one print size with and without the gift, the
// loss warning and the coupon as the client will see it. Main thread only.

#include "gallery/wizard/widgets/KWGalleryStepContent.h"

#include <array>
#include <string>
#include <vector>

class KWGalleryCard;
class KWGalleryChoiceCard;
class KWGalleryCouponCard;
class KWGalleryPushButton;
class KWPopUpButton;
class KWToggle;
class QLabel;
class QLineEdit;

class KWGalleryGiftStep final : public KWGalleryStepContent {
public:
    KWGalleryGiftStep(KWGalleryPanel& panel, QWidget* page);
    /// Brings every control of the step up to date.
    void update() override;

    void toggleGiftEnabled();
    void pickGiftPresetEUR(int euros);
    void pickGiftDays(int days);
    void giftExampleChanged(int index);

    KWToggle* giftEnabledCheck() const { return enabled_; }
    const std::array<KWGalleryChoiceCard*, 4>& giftPresetCards() const { return presets_; }
    KWGalleryCard* giftCustomCard() const { return customCard_; }
    QLineEdit* giftCustomField() const { return customField_; }
    const std::array<KWGalleryPushButton*, 3>& giftDayButtons() const { return days_; }
    KWGalleryCard* giftExampleCard() const { return exampleCard_; }
    KWPopUpButton* giftExamplePopUp() const { return examplePopUp_; }
    /// The example's values: your price, client pays, production, your profit.
    const std::array<QLabel*, 4>& exampleValues() const { return values_; }
    const std::array<QLabel*, 4>& exampleSubs() const { return subs_; }
    KWGalleryCard* giftLossCard() const { return lossCard_; }
    QLabel* giftLossLabel() const { return lossLabel_; }
    KWGalleryCouponCard* couponCard() const { return coupon_; }

private:
    KWToggle* enabled_;
    std::array<KWGalleryChoiceCard*, 4> presets_{};
    KWGalleryCard* customCard_;
    QLineEdit* customField_;
    std::array<KWGalleryPushButton*, 3> days_{};
    KWGalleryCard* exampleCard_;
    KWPopUpButton* examplePopUp_;
    std::vector<std::string> exampleKeys_;
    std::array<QLabel*, 4> values_{};
    std::array<QLabel*, 4> subs_{};
    KWGalleryCard* lossCard_;
    QLabel* lossLabel_;
    KWGalleryCouponCard* coupon_;
};
