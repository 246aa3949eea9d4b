#pragma once

// The coupon card of the First-Print Gift step: the gift as the client will see it, on a
// warm paper gradient with two notches, the studio's name, the amount in a serif, and the
// validity under a dashed line; drawn grey and faint while the gift is off. Main thread
// only; owned by its parent.

#include <QWidget>

class KWGalleryCouponCard : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryCouponCard(QWidget* parent = nullptr);

    QString studioName() const { return studioName_; }
    void setStudioName(const QString& name);
    /// Whole euros.
    int amountEUR() const { return amountEUR_; }
    void setAmountEUR(int euros);
    /// Days; below 1 the card reads 14.
    int validDays() const { return validDays_; }
    void setValidDays(int days);
    bool enabledLook() const { return enabledLook_; }
    void setEnabledLook(bool enabled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString studioName_ = QStringLiteral("Photographer");
    int amountEUR_ = 30;
    int validDays_ = 14;
    bool enabledLook_ = true;
};
