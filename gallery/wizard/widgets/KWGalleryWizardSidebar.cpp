/*
 * Paints and lays out the wizard's step list and the help card under it. updateSteps discards the
 * previous captions and rows, builds new ones from the step infos while a cursor moves down from
 * the top edge, then gives the help card what height is left. Positions come from the sidebar's
 * size at that call, so it needs its real size beforehand. A press on a row goes through the row's
 * callback to the sidebar's onSelectStep_, which receives the step's tag. Most vertical positions
 * are measured from the bottom edge and converted by flipped().
 */
#include "gallery/wizard/widgets/KWGalleryWizardSidebar.h"

#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "ui/KWControlDrawing.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

QColor white(double alpha) { return QColor::fromRgbF(1, 1, 1, float(alpha)); }
QColor srgb(double r, double g, double b, double alpha = 1) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}
const QColor kCurrentFill = srgb(0.039, 0.518, 1.0, 0.18);
const QColor kGreen = srgb(0.188, 0.820, 0.345);

// A frame given from the bottom left of a parent `height` points high.
QRect flipped(int parentHeight, int x, int y, int w, int h) { return QRect(x, parentHeight - y - h, w, h); }

void set_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The bullets as one rich text: "• " before each, line spacing 2, paragraph spacing 5 and a
// hanging indent of 10 points.
QString bullet_html(const QStringList& bullets) {
    // The text is escaped because the label renders HTML: a bullet such as "a < b & c" would
    // otherwise be read as markup. No bullets give an empty string.
    QString html;
    for (const QString& bullet : bullets)
        html += QStringLiteral("<p style=\"margin-top:0; margin-bottom:5px; margin-left:10px; text-indent:-10px; "
                               "line-height:115%;\">\u2022 %1</p>")
                    .arg(bullet.toHtmlEscaped());
    return html;
}

}  // namespace

// ---- Row ----------------------------------------------------------------------------------

KWGallerySidebarRowView::KWGallerySidebarRowView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void KWGallerySidebarRowView::setInfo(KWGallerySidebarStepInfo info) {
    info_ = std::move(info);
    setToolTip(QString());
    update();
}

// Painting and mouse handling both ask this method, so a row that looks dimmed is also one that
// ignores presses. A new availability value counts as clickable unless it is listed here.
bool KWGallerySidebarRowView::clickable() const {
    return info_.availability != KWGalleryStepAvailability::skipped &&
           info_.availability != KWGalleryStepAvailability::lockedUntilLive;
}

void KWGallerySidebarRowView::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void KWGallerySidebarRowView::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void KWGallerySidebarRowView::mousePressEvent(QMouseEvent* event) {
    // Accepted even when the row does not react, so that the press does not travel on to the
    // parent widget.
    event->accept();
    if (!clickable() || !onClick_) return;
    // Kept as the last statement: the callback may lead to updateSteps, which detaches this row
    // and schedules its deletion.
    onClick_(info_.stepTag);
}

void KWGallerySidebarRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = width(), h = height();
    const bool dimmed = !clickable();
    const bool locked = info_.availability == KWGalleryStepAvailability::lockedUntilLive;

    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 7, 7);
    // The current step's fill takes precedence over the hover fill, and a dimmed row gets no hover
    // fill.
    if (info_.current) painter.fillPath(background, kCurrentFill);
    else if (hovered_ && !dimmed) painter.fillPath(background, white(0.055));

    // The number disc, 22 points at x 10, centred vertically (rounded) and inset half a point.
    const double discY = std::round((h - 22) / 2.0);
    const QRectF disc = QRectF(10, discY, 22, 22).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor letter;
    // Current is tested before completed, so a finished step that is open again shows its number
    // on the accent colour. The choice of mark below follows the same precedence.
    if (info_.current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KWAccentBlue());
        painter.drawEllipse(disc);
        letter = Qt::white;
    } else if (info_.completed) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(srgb(0.188, 0.820, 0.345, 0.18));
        painter.drawEllipse(disc);
        letter = kGreen;
    } else {
        painter.setPen(QPen(white(dimmed ? 0.12 : 0.22), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc);
        letter = white(dimmed ? 0.30 : 0.62);
    }
    painter.setPen(letter);
    painter.setFont(KWSystemFont(11, QFont::DemiBold));
    const QString mark = info_.completed && !info_.current ? QStringLiteral("\u2713") : QString::number(info_.displayNumber);
    // The box runs from 0 to 42, so its centre at 21 is also the disc's centre (10 + 11), and it
    // leaves more room than the disc for a wide number.
    painter.drawText(QRectF(0, discY, 42, 22), Qt::AlignCenter, mark);

    // Title and summary, from the bottom left: title at 42, h - 21 (17 high), summary at 42, 5.
    const int textWidth = std::max(w - 42 - (locked ? 28 : 10), 20);
    // The font is set before the text is elided because painter.fontMetrics() measures with the
    // painter's current font; the summary below relies on the same order.
    painter.setFont(KWSystemFont(12.8, QFont::DemiBold));
    painter.setPen(white(info_.current ? 0.98 : dimmed ? 0.38 : 0.85));
    // Converted to a top edge this is h - (h - 21) - 17 = 4. The summary's top is h - 20, so 22 in
    // a row 42 high.
    const QRect titleRect = flipped(h, 42, h - 21, textWidth, 17);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(QString::fromStdString(info_.title), Qt::ElideRight, textWidth));
    painter.setFont(KWSystemFont(11));
    painter.setPen(white(info_.current ? 0.65 : dimmed ? 0.30 : 0.44));
    const QRect summaryRect = flipped(h, 42, 5, textWidth, 15);
    painter.drawText(summaryRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(QString::fromStdString(info_.summary), Qt::ElideRight, textWidth));
    if (locked) {
        painter.setFont(KWSystemFont(10.5));
        painter.setPen(white(0.32));
        painter.drawText(QRectF(w - 24, (h - 14) / 2.0, 18, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("\U0001F512"));
    }
}

// ---- Help card ----------------------------------------------------------------------------

KWGalleryHelpCard::KWGalleryHelpCard(QWidget* parent) : QWidget(parent) {
    titleLabel_ = new QLabel(this);
    titleLabel_->setFont(KWSystemFont(12, QFont::DemiBold));
    set_colour(titleLabel_, white(0.88));
    bodyLabel_ = new QLabel(this);
    bodyLabel_->setWordWrap(true);
    bodyLabel_->setTextFormat(Qt::RichText);
    bodyLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bodyLabel_->setFont(KWSystemFont(11.4));
    set_colour(bodyLabel_, white(0.64));
}

void KWGalleryHelpCard::setTitleText(const QString& title) {
    titleText_ = title;
    titleLabel_->setText(title);
}

void KWGalleryHelpCard::setBullets(const QStringList& bullets) {
    bullets_ = bullets;
    bodyLabel_->setText(bullet_html(bullets));
    layoutLabels();
}

// Measures in a separate document, leaving the label untouched. Font, HTML and the 26 points of
// side margin must match what setBullets and layoutLabels give the body label, or the height will
// not fit the text shown.
int KWGalleryHelpCard::preferredHeightForWidth(int width) const {
    QTextDocument document;
    document.setDefaultFont(bodyLabel_->font());
    document.setDocumentMargin(0);
    document.setHtml(bullet_html(bullets_));
    document.setTextWidth(std::max(width - 26, 60));
    const int natural = int(std::ceil(document.size().height()));
    // The body label is 44 points shorter than the card, so 46 leaves it 2 to spare. A natural
    // height of 30 gives 76, raised to 90; 200 gives 246, cut to 215.
    return std::clamp(natural + 46, 90, 215);
}

void KWGalleryHelpCard::resizeEvent(QResizeEvent*) { layoutLabels(); }

// Both labels stay at a fixed distance from the top: the title at 12, the body at 34, ending 10
// above the bottom edge. The minimums keep the sizes positive while the card is still tiny.
void KWGalleryHelpCard::layoutLabels() {
    const int w = width(), h = height();
    titleLabel_->setGeometry(flipped(h, 34, h - 28, std::max(w - 46, 20), 16));
    bodyLabel_->setGeometry(flipped(h, 13, 10, std::max(w - 26, 20), std::max(h - 44, 10)));
}

void KWGalleryHelpCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half-point inset keeps the one-point outline inside the widget instead of clipping its
    // outer half.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(card, white(0.04));
    painter.strokePath(card, QPen(white(0.07), 1));
    // The information disc at 13, h - 28 from the bottom left.
    const QRect disc = flipped(height(), 13, height() - 28, 15, 15);
    painter.setPen(Qt::NoPen);
    painter.setBrush(srgb(0.039, 0.518, 1.0, 0.25));
    painter.drawEllipse(disc);
    QFont italic = KWGallerySerifFont(10, QFont::Bold, true);
    painter.setFont(italic);
    painter.setPen(srgb(0.39, 0.69, 1.0));
    painter.drawText(QRectF(disc.x() + 5.5 - 4, disc.y(), 8, 15).translated(0, -1.5), Qt::AlignCenter,
                     QStringLiteral("i"));
}

// ---- Sidebar ------------------------------------------------------------------------------

KWGalleryWizardSidebar::KWGalleryWizardSidebar(QWidget* parent) : QWidget(parent) {
    helpCard_ = new KWGalleryHelpCard(this);
}

void KWGalleryWizardSidebar::updateSteps(const std::vector<KWGallerySidebarStepInfo>& infos,
                                         const std::string& helpTitle, const std::vector<std::string>& helpBullets) {
    // A row's own click refreshes the sidebar: the old rows go once that event has returned.
    for (QWidget* view : itemViews_) {
        // Hidden before it loses its parent, because a widget without a parent is a window of its
        // own.
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
    }
    // Cleared at once, so rowView cannot return a row that is only waiting for deletion.
    itemViews_.clear();
    const int W = width(), H = height();
    // Example with H = 600: y starts at 582, the first caption's baseline is 567 (top 19), and the
    // first row's top is 37. The next row in the group has its top at 81.
    int y = H - 18;
    std::string previousGroup;
    bool firstGroup = true;
    // A detached row can outlive the sidebar until its deletion runs, so its callback holds a
    // pointer that turns null with the sidebar.
    const QPointer<KWGalleryWizardSidebar> weak(this);
    for (const KWGallerySidebarStepInfo& info : infos) {
        // An empty group title adds no caption and leaves previousGroup alone, so the titles A,
        // empty, A give one caption, while A, B, A give three.
        if (!info.groupTitle.empty() && info.groupTitle != previousGroup) {
            y -= firstGroup ? 15 : 25;
            auto* caption = new QLabel(QString::fromStdString(info.groupTitle).toUpper(), this);
            caption->setFont(KWSystemFont(10, QFont::DemiBold));
            set_colour(caption, white(0.35));
            caption->setGeometry(flipped(H, 20, y, std::max(W - 32, 40), 14));
            // Children added to a parent that is already visible stay hidden until shown.
            caption->show();
            itemViews_.push_back(caption);
            y -= 4;
            previousGroup = info.groupTitle;
            firstGroup = false;
        }
        auto* row = new KWGallerySidebarRowView(this);
        row->setInfo(info);
        row->setGeometry(flipped(H, 12, y - 42, std::max(W - 24, 40), 42));
        // onSelectStep_ is looked up at the click, so a handler set after this update is still
        // used.
        row->setOnClick([weak](int tag) {
            if (weak && weak->onSelectStep_) weak->onSelectStep_(tag);
        });
        row->show();
        itemViews_.push_back(row);
        y -= 44;
    }
    QStringList bullets;
    for (const std::string& bullet : helpBullets) bullets << QString::fromStdString(bullet);
    helpCard_->setTitleText(QString::fromStdString(helpTitle));
    // Must come before preferredHeightForWidth, which measures the stored bullets.
    helpCard_->setBullets(bullets);
    const int cardWidth = std::max(W - 24, 60);
    // With y = 120 the card may be 98 high; standing 14 above the bottom it ends at 112, 8 below
    // the cursor. The limit does not fall under 72.
    const int cardHeight = std::min(helpCard_->preferredHeightForWidth(cardWidth), std::max(y - 22, 72));
    helpCard_->setGeometry(flipped(H, 12, 14, cardWidth, cardHeight));
    helpCard_->setVisible(!helpTitle.empty() || !helpBullets.empty());
}

KWGallerySidebarRowView* KWGalleryWizardSidebar::rowView(int tag) const {
    // Captions share the list and are passed over by the cast. If two rows carry the same tag, the
    // upper one is returned.
    for (QWidget* view : itemViews_)
        if (auto* row = qobject_cast<KWGallerySidebarRowView*>(view); row && row->info().stepTag == tag) return row;
    return nullptr;
}

QRect KWGalleryWizardSidebar::rowRect(int tag) const {
    const KWGallerySidebarRowView* row = rowView(tag);
    return row ? row->geometry() : QRect();
}
