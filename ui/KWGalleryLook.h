#pragma once

#include "platform/kit/KWPalette.h"

#include <QWidget>

/// The gallery palette colours that the application shell draws with (its welcome sheet);
/// they follow the light or dark appearance of the widget they are drawn in.
KWDynamicColor KWGalleryColor(unsigned light, unsigned dark);
/// Background of the welcome sheet's content: #F8F7F3 light, #202421 dark.
KWDynamicColor KWGalleryCanvasColor();
/// Primary text: #203C34 light, #F1F3ED dark.
KWDynamicColor KWGalleryInkColor();
/// Secondary text: #58665F light, #B9C4BB dark.
KWDynamicColor KWGalleryMutedColor();

/// A rounded card drawn in the gallery look. Owned by its parent; main thread only.
class KWGalleryCard : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryCard(QWidget* parent = nullptr);

    /// 0 neutral, 1 blue, 2 amber, 3 strong blue, 4 green.
    int cardStyle() const { return cardStyle_; }
    void setCardStyle(int style);

    /// Thicker border, emphasised colours.
    bool emphasized() const { return emphasized_; }
    void setEmphasized(bool emphasized);

    /// The wizard's palette (radius 10) instead of the plain one (radius 12). Set it before
    /// the card is shown; it does not redraw by itself.
    bool usesWizardPalette() const { return usesWizardPalette_; }
    void setUsesWizardPalette(bool uses) { usesWizardPalette_ = uses; }

    /// The fill and border colours for the card's current settings in `appearance`.
    QColor fillColor(KWAppearance appearance) const;
    QColor borderColor(KWAppearance appearance) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int cardStyle_ = 0;
    bool emphasized_ = false;
    bool usesWizardPalette_ = false;
};
