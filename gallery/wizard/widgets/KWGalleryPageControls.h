#pragma once

// The small builders the account, prices and gift pages lay their views out with: frames
// given from the lower-left corner of the parent (as the pages' layouts are written), labels
// in white at an opacity, check boxes, inputs, push buttons and wizard-palette cards. Main
// thread only; every view is owned by its parent.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class KWGalleryCard;
class KWGalleryPushButton;
class KWToggle;
class QLabel;
class QLineEdit;
class QWidget;

/// White at `alpha`.
QColor KWGalleryWhite(double alpha);
/// The dark appearance's system red and green as the pages use them.
QColor KWGalleryRed();
QColor KWGalleryGreen();

/// The rectangle (x, y, w, h) measured from the lower-left corner of `parent`, in Qt's
/// top-left coordinates. The parent's height must be set first.
QRect KWGalleryFrame(const QWidget* parent, int x, int y, int w, int h);

/// A label at a frame: `size` points, `weight`, text colour `colour`, wrapping when `wrap`.
QLabel* KWGalleryPageLabel(QWidget* parent, QRect frame, const QString& text, double size,
                           QFont::Weight weight = QFont::Normal, const QColor& colour = KWGalleryWhite(1),
                           Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, bool wrap = false);
void KWGallerySetLabelColour(QLabel* label, const QColor& colour);
KWToggle* KWGalleryPageCheckbox(QWidget* parent, QRect frame, const QString& title, double size,
                                QFont::Weight weight = QFont::Normal);
QLineEdit* KWGalleryPageInput(QWidget* parent, QRect frame, const QString& placeholder, Qt::Alignment alignment,
                              const QFont& font);
/// A push button; `compact` draws its title at 11.5 points with a narrow margin, for the
/// pages' short buttons whose titles would not fit the standard title.
KWGalleryPushButton* KWGalleryPageButton(QWidget* parent, QRect frame, const QString& title, bool compact = false);
/// Draws `widget` and its children at `opacity` (1: as they are).
void KWGallerySetOpacity(QWidget* widget, double opacity);
/// The opacity KWGallerySetOpacity gave `widget`, 1 without one.
double KWGalleryOpacity(const QWidget* widget);
/// A card of the wizard palette in `style` (0 neutral, 2 amber, 4 green, ...).
KWGalleryCard* KWGalleryPageCard(QWidget* parent, QRect frame, int style = 0);
