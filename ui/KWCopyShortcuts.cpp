/*
 * Holds the wording and colours of the three copy keys and draws them as a row of badges. Table,
 * colours and column offsets are matched by index alone, so reordering one means reordering the
 * others. Drawing works out positions from the bottom-left and converts each rectangle to Qt's
 * downward y just before use.
 */
#include "ui/KWCopyShortcuts.h"

#include "platform/kit/KWGeometry.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

const std::array<KWCopyKey, 3>& KWCopyKeys() {
    static const std::array<KWCopyKey, 3> keys = {{
        {"C", "Copy", "Copy original", "Copy the active photo to your chosen folder."},
        {"V", "Folder", "Choose copy folder", "Set or change where C sends your photos."},
        {"Z", "Undo copy", QString::fromUtf8("Undo this photo\u2019s copy"),
         "Move its tracked copy to Trash. Keep the original."},
    }};
    return keys;
}

QColor KWShortcutColor(int index) {
    switch (index) {
    case 0: return QColor::fromRgbF(0.40f, 0.90f, 0.61f, 1.0f);
    case 1: return QColor::fromRgbF(0.45f, 0.73f, 1.00f, 1.0f);
    case 2: return QColor::fromRgbF(1.00f, 0.76f, 0.38f, 1.0f);
    default: return Qt::black;
    }
}

void KWDrawCopyShortcuts(QPainter& painter, double x, double y, double viewHeight) {
    // Each column has a 28-point badge and a label starting 36 points in. The first label ends at
    // 36 + 50 = 86, before the next column at 92; the last, with its wider label, ends at 196 + 36
    // + 76 = 308. Longer labels need new offsets.
    static constexpr double offsets[3] = {0, 92, 196};
    const QFont letterFont = KWMonospacedSystemFont(16, QFont::Bold);
    // The letter is aligned to the top of its box, so the box must be exactly one line high for
    // the line to rest at y + 4.
    const double letterHeight = QFontMetricsF(letterFont).height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        const double bx = x + offsets[i];
        const QColor colour = KWShortcutColor(i);
        QColor fill = colour;
        fill.setAlphaF(0.18f);
        QColor stroke = colour;
        stroke.setAlphaF(0.45f);
        QPainterPath badge;
        badge.addRoundedRect(KWFlipRect({bx, y, 28, 28}, viewHeight), 6, 6);
        painter.fillPath(badge, fill);
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(badge);

        // The letter's line starts at (bx + 9, y + 4) and grows upwards.
        painter.setFont(letterFont);
        painter.setPen(colour);
        painter.drawText(KWFlipRect({bx + 9, y + 4, 28, letterHeight}, viewHeight),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, KWCopyKeys()[i].key);

        const double width = i == 2 ? 76 : 50;
        const QRectF label = KWFlipRect({bx + 36, y + 5, width, 20}, viewHeight);
        KWText(painter, KWCopyKeys()[i].footerLabel, Qt::white, Qt::AlignLeft, true, label.x(),
               label.y(), label.width(), label.height(), 13);
    }
    painter.restore();
}

KWButton* KWShortcutsButton(QWidget* parent, std::function<void()> action) {
    // buttonWithTitle does not connect an empty action, so the button then does nothing when
    // pressed.
    KWButton* button = KWButton::buttonWithTitle("Shortcuts", parent, std::move(action));
    button->setToolTip(QString::fromUtf8(
        "Keyboard shortcuts \u2014 C to copy, V to choose a folder, Z to undo a copy"));
    button->setAccessibleName("Keyboard Shortcuts");
    return button;
}
