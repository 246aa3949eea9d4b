#include "app/KWPlaceholderView.h"

#include "app/KWInterfaceTick.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWKeys.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWCopyShortcuts.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

KWPlaceholderView::KWPlaceholderView(NoticeSource source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    // Qt does not clear the background of an opaque widget, so paintEvent must cover the whole
    // rectangle itself; its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends moves only while a button is held, and plain pointer movement
    // would not count as interaction.
    setMouseTracking(true);
    setAccessibleName("Velmor Select photo viewer");
    if (source_.now) lastInteraction_ = source_.now();
}

void KWPlaceholderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double w = width();
    const double h = height();
    painter.fillRect(rect(), Qt::black);

    // A window lower than 44 points is all footer: at h = 30 the strip is 30 high instead of
    // reaching outside the widget.
    const double footer = std::min(footerHeight, h);
    painter.fillRect(KWFlipRect({0, 0, w, footer}, h), QColor::fromRgbF(0.055f, 0.055f, 0.055f));
    KWDrawCopyShortcuts(painter, 20, 8, h);

    const QString notice = source_.notice ? source_.notice() : QString();
    const double until = source_.noticeUntil ? source_.noticeUntil() : 0;
    const double now = source_.now ? source_.now() : 0;
    if (!KWNoticeVisible(!notice.isEmpty(), now, until)) return;
    const double bubbleWidth = KWNoticeBubbleWidth(std::size_t(notice.size()), w);
    if (bubbleWidth <= 0) return;
    // Coordinates count from the bottom until KWFlipRect turns them. With w = 800, a bubble 300
    // wide and the full footer, x is 250 and y is 44 + 24 = 68; the text rectangle then starts at
    // 264, 81 and measures 272 by 18.
    const KWRect bubble{(w - bubbleWidth) / 2, footer + 24, bubbleWidth, 44};
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(KWFlipRect(bubble, h), 10, 10);
    painter.fillPath(path, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.96f));
    const QRectF text = KWFlipRect({bubble.x + 14, bubble.y + 13, bubble.width - 28, bubble.height - 26}, h);
    KWText(painter, notice, Qt::white, Qt::AlignHCenter, false, text.x(), text.y(), text.width(),
           text.height(), 12);
}

void KWPlaceholderView::mouseMoveEvent(QMouseEvent* event) {
    if (source_.now) lastInteraction_ = source_.now();
    QWidget::mouseMoveEvent(event);
}

void KWPlaceholderView::keyPressEvent(QKeyEvent* event) {
    if (source_.now) lastInteraction_ = source_.now();
    const KWKeyEvent key = KWKeyEventFromQt(*event);
    // Shift is left out on purpose of the test, since many keyboard layouts need it to type "?".
    const bool plain = !key.modifiers.command && !key.modifiers.option && !key.modifiers.control;
    const std::string& c = key.charactersIgnoringModifiers;
    // Repeats are passed on to QWidget, so a held key asks for help once.
    if (plain && !key.isARepeat && (c == "?" || c == "/" || c == "h" || c == "H") && helpRequested) {
        helpRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
