/*
 * Shows texts that may be wider than their label by keeping the whole string and giving QLabel
 * only a version shortened to the current width. setFullText() stores the string and resizeEvent()
 * reacts to a new width; both end in updateShown(), the one place that writes QLabel's own text.
 * The heading and destination labels add fonts, colour and a click to this base, and
 * KWApplyHeading() pushes one composed set of texts into the views it is given.
 */
#include "browser/KWBrowserHeadingLabels.h"

#include "browser/KWBrowserHeading.h"
#include "browser/search/KWFilterMenuWidget.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QMouseEvent>

#include <cmath>

namespace {

QString decoded(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

}  // namespace

// ---- KWElidingLabel ------------------------------------------------------------------------

KWElidingLabel::KWElidingLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // Plain text keeps a folder name that happens to look like markup from being rendered as rich
    // text.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void KWElidingLabel::setFullText(const QString& text) {
    if (text == fullText_) return;
    fullText_ = text;
    // The size hints depend on fullText_, so layouts must be told. updateShown() is still needed,
    // because a label whose width stays the same gets no resize event.
    updateGeometry();
    updateShown();
}

QSize KWElidingLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    // Measures the whole text, not the shown one; otherwise a label once shortened would never ask
    // for its room back. An advance of 100.3 without margins gives 101 + 2 = 103.
    return QSize(int(std::ceil(metrics.horizontalAdvance(fullText_))) + margins.left() + margins.right() + 2,
                 int(std::ceil(metrics.height())) + margins.top() + margins.bottom());
}

QSize KWElidingLabel::minimumSizeHint() const {
    // Only the ellipsis must fit: the label gives way to its neighbours first.
    const QFontMetricsF metrics(font());
    const QMargins margins = contentsMargins();
    return QSize(int(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2026")))) + margins.left() +
                     margins.right() + 2,
                 int(std::ceil(metrics.height())) + margins.top() + margins.bottom());
}

void KWElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateShown();
}

void KWElidingLabel::updateShown() {
    const double width = contentsRect().width();
    QLabel::setText(KWElidedText(fullText_, font(), width, mode_));
}

// ---- KWHeadingLabel ------------------------------------------------------------------------

KWHeadingLabel::KWHeadingLabel(QWidget* parent) : KWElidingLabel(Qt::ElideMiddle, parent) {
    setFont(KWSystemFont(17, QFont::DemiBold));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFullText(QString::fromUtf8(KWHeadingNoFolderName));
}

void KWHeadingLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the label is no click, so dragging off it cancels.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit clicked();
        return;
    }
    KWElidingLabel::mouseReleaseEvent(event);
}

// ---- KWDestinationLabel --------------------------------------------------------------------

KWDestinationLabel::KWDestinationLabel(QWidget* parent) : KWElidingLabel(Qt::ElideRight, parent) {
    setFont(KWSystemFont(11));
    applyColour();
}

void KWDestinationLabel::setLine(const std::string& line) {
    const QString text = decoded(line);
    setFullText(text);
    setToolTip(text);
}

void KWDestinationLabel::applyColour() {
    // The browser always shows in the dark appearance; asking the label before it is in the
    // window would answer the application's light palette.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, KWSecondaryLabelColor(KWAppearance::dark));
    setPalette(palette);
}

// ---- Applying a heading --------------------------------------------------------------------

void KWApplyHeading(const KWHeadingTexts& texts, KWHeadingLabel* heading, QWidget* window,
                    QAbstractButton* openButton, KWButton* filterButton) {
    if (heading) {
        heading->setFullText(decoded(texts.heading));
        heading->setToolTip(decoded(texts.headingToolTip));
    }
    if (window) {
        window->setWindowTitle(decoded(texts.windowTitle));
        // Without a folder the empty path clears the one set by an earlier heading.
        window->setWindowFilePath(texts.representedFolder ? decoded(*texts.representedFolder) : QString());
    }
    if (openButton) openButton->setEnabled(texts.openEnabled);
    KWApplyFilterButtonState(filterButton, texts.filterHighlighted, texts.filterToolTip);
}
