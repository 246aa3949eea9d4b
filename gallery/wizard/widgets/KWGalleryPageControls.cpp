/*
 * Builds the standard views of the wizard pages: each builder makes a view under the given parent,
 * sets its frame, font and colours, and hands back a pointer that the parent owns. Text colours go
 * through palettes, except in the input, whose style sheet also covers its focused and disabled
 * looks. The opacity pair keeps no state of its own: the setter puts a graphics effect on the
 * widget and the getter reads it back from there.
 */
#include "gallery/wizard/widgets/KWGalleryPageControls.h"

#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

QColor KWGalleryWhite(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor KWGalleryRed() { return QColor(255, 69, 58); }
QColor KWGalleryGreen() { return QColor(48, 209, 88); }

// Flips the vertical axis: in a parent 594 high, y 26 and h 44 give a top of 594 - 26 - 44 = 524.
// The result isn't tied to the parent, so a later change of its height leaves frames made earlier
// where they were.
QRect KWGalleryFrame(const QWidget* parent, int x, int y, int w, int h) {
    return QRect(x, parent->height() - y - h, w, h);
}

void KWGallerySetLabelColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label->setPalette(palette);
}

QLabel* KWGalleryPageLabel(QWidget* parent, QRect frame, const QString& text, double size, QFont::Weight weight,
                           const QColor& colour, Qt::Alignment alignment, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(KWSystemFont(size, weight));
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    // Plain text keeps Qt from guessing the format, so a name or message that contains markup
    // characters is shown as typed.
    label->setTextFormat(Qt::PlainText);
    KWGallerySetLabelColour(label, colour);
    return label;
}

KWToggle* KWGalleryPageCheckbox(QWidget* parent, QRect frame, const QString& title, double size, QFont::Weight weight) {
    // A check box reads "&" as a mnemonic marker; the pages' titles mean the character.
    auto* box = new KWToggle(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    box->setGeometry(frame);
    box->setFont(KWSystemFont(size, weight));
    QPalette palette = box->palette();
    palette.setColor(QPalette::WindowText, KWGalleryWhite(0.92));
    palette.setColor(QPalette::ButtonText, KWGalleryWhite(0.92));
    box->setPalette(palette);
    return box;
}

QLineEdit* KWGalleryPageInput(QWidget* parent, QRect frame, const QString& placeholder, Qt::Alignment alignment,
                              const QFont& font) {
    auto* input = new QLineEdit(parent);
    input->setGeometry(frame);
    input->setPlaceholderText(placeholder);
    input->setAlignment(alignment);
    input->setFont(font);
    input->setStyleSheet(QStringLiteral(
        "QLineEdit { background: rgba(255,255,255,20); color: white; border: 1px solid rgba(255,255,255,46);"
        " border-radius: 6px; padding: 0 6px; }"
        "QLineEdit:focus { border: 1px solid rgb(10,132,255); }"
        "QLineEdit:disabled { color: rgba(255,255,255,90); }"));
    return input;
}

namespace {

// Differs from the base button only in painting: the shared surface drawing also returns the title
// colour, and a title wider than the button less 4 points a side is elided at its right end.
class CompactButton final : public KWGalleryPushButton {
public:
    using KWGalleryPushButton::KWGalleryPushButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF bounds(rect());
        const QColor colour = KWDrawButtonSurface(painter, this, currentFill(), isDown(), bounds);
        const QFont font = KWSystemFont(11.5, QFont::Medium);
        painter.setFont(font);
        painter.setPen(colour);
        const QRectF area = bounds.adjusted(4, 0, -4, 0);
        painter.drawText(area, Qt::AlignCenter, KWElidedText(text(), font, area.width(), Qt::ElideRight));
    }
};

}  // namespace

KWGalleryPushButton* KWGalleryPageButton(QWidget* parent, QRect frame, const QString& title, bool compact) {
    KWGalleryPushButton* button = compact ? new CompactButton(title, parent) : new KWGalleryPushButton(title, parent);
    button->setGeometry(frame);
    return button;
}

KWGalleryCard* KWGalleryPageCard(QWidget* parent, QRect frame, int style) {
    auto* card = new KWGalleryCard(parent);
    card->setUsesWizardPalette(true);
    card->setCardStyle(style);
    card->setGeometry(frame);
    return card;
}

void KWGallerySetOpacity(QWidget* widget, double opacity) {
    if (opacity >= 1) {
        // Setting a null effect makes Qt delete the old one, so a fully opaque widget is painted
        // directly again.
        widget->setGraphicsEffect(nullptr);
        return;
    }
    // An opacity effect already in place is adjusted rather than replaced; an effect of another
    // kind fails the cast and is deleted by setGraphicsEffect below.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (effect == nullptr) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

double KWGalleryOpacity(const QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}
