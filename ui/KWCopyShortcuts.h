#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <functional>

class KWButton;
class QPainter;
class QWidget;

/// The three keys of the copy workflow, shown in fixed colours wherever they appear.
struct KWCopyKey {
    QString key;          ///< "C", "V", "Z"
    QString footerLabel;  ///< Beside the photo view's badge.
    QString title;        ///< In the shortcuts sheet.
    QString text;         ///< In the shortcuts sheet.
};

/// C (copy), V (choose the copy folder) and Z (undo the copy), in that order.
const std::array<KWCopyKey, 3>& KWCopyKeys();

/// The colour of copy key `index` (0 green C, 1 blue V, 2 amber Z), opaque; black for any
/// other index.
QColor KWShortcutColor(int index);

/// Draws the three footer badges with `painter` at the origin (x, y) given with y upwards
/// from the bottom of a view `viewHeight` points high: for each key a 28-point rounded
/// badge with its letter and the footer label beside it. Main thread only.
void KWDrawCopyShortcuts(QPainter& painter, double x, double y, double viewHeight);

/// The application button "Shortcuts", calling `action` when pressed, with its tooltip and
/// accessible name.
KWButton* KWShortcutsButton(QWidget* parent, std::function<void()> action);
