/*
 * Paints and runs the application's custom Qt controls, taking colours, metrics and layout from
 * shared drawing and rule functions. The button, pop-up and segmented control read their state
 * afresh at each paint, draw a surface first, use the text colour it returns for what lies on top,
 * and end with the focus ring so that nothing covers it. User choices leave through Qt signals
 * after the selection is updated, whereas the selection setters emit nothing. The factories at the
 * end create controls owned by their parent and wire optional callbacks to them.
 */
#include "ui/KWControls.h"

#include "platform/kit/KWPalette.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The 2-point pen is centred on its path, so a path one point outside the mask makes the line
// reach from the mask's edge to the widget's edge. Save and restore keep the pen, brush and hint
// from leaking into the caller's drawing.
void draw_focus_ring(QPainter& painter, const QWidget* control) {
    if (!control->hasFocus()) return;
    QColor ring = KWAccentBlue();
    ring.setAlphaF(0.7f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // The ring hugs the mask (the bounds inset by 2) from outside, inside our bounds.
    painter.drawRoundedRect(KWFocusRingRect(QRectF(control->rect())).adjusted(-1, -1, 1, 1),
                            KWFocusRingRadius + 1, KWFocusRingRadius + 1);
    painter.restore();
}

}  // namespace

// ---- KWButton -----------------------------------------------------------------------

KWButton::KWButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
    // Inside a QDialog a push button is auto-default unless told otherwise and could become the
    // default button just by taking focus. Turning this off leaves that role to setKeyEquivalent.
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
}

KWButton* KWButton::buttonWithTitle(const QString& title, QWidget* parent,
                                    std::function<void()> action) {
    auto* button = new KWButton(title, parent);
    // An empty std::function would throw when called, so it is not connected. With the button as
    // context the connection ends with the button; the lambda drops the checked flag that clicked
    // carries.
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

void KWButton::setBezel(KWBezel bezel, const QColor& custom) {
    bezel_ = bezel;
    customBezel_ = custom;
    update();
}

void KWButton::setKeyEquivalent(const std::string& key) {
    keyEquivalent_ = key;
    // Any other key also takes the default role away again.
    setDefault(key == "\r");
    update();
}

void KWButton::setImage(const KWImage& image) {
    image_ = image;
    // A first image should show without a separate setImagePosition call, so noImage turns into
    // leading, or into imageOnly if the title is empty at this moment. Other positions are kept,
    // and a title set later does not change the choice.
    if (!image.isNull() && imagePosition_ == KWImagePosition::noImage) {
        imagePosition_ = text().isEmpty() ? KWImagePosition::imageOnly : KWImagePosition::leading;
    }
    updateGeometry();
    update();
}

void KWButton::setImagePosition(KWImagePosition position) {
    imagePosition_ = position;
    updateGeometry();
    update();
}

bool KWButton::isProminent() const {
    return KWButtonIsProminent(isCheckable(), isChecked(), isDefault(), keyEquivalent_);
}

std::optional<QColor> KWButton::currentFill() const {
    return KWButtonFill(bezel_, customBezel_, isProminent(), isEnabled(), hovered_, isDown());
}

// sizeHint and paintEvent both measure through here, so the width asked for and the layout inside
// it rest on the same font.
double KWButton::titleWidth() const {
    if (text().isEmpty()) return 0;
    return QFontMetricsF(KWSystemFont(13, QFont::Medium)).horizontalAdvance(text());
}

QSize KWButton::sizeHint() const {
    const double width = KWButtonIntrinsicWidth(titleWidth(), !text().isEmpty(), !image_.isNull(),
                                                imagePosition_);
    return QSize(int(std::ceil(width)), 26);
}

void KWButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    const QColor textColour = KWDrawButtonSurface(painter, this, currentFill(), isDown(), bounds);
    const KWButtonContent content =
        KWLayoutButtonContent(bounds, titleWidth(), !image_.isNull(), imagePosition_);
    if (content.drawsImage) KWDrawButtonImage(painter, image_, textColour, this, content.imageRect);
    if (content.drawsTitle) {
        KWDrawButtonTitle(painter, text(), textColour,
                          content.titleCentred ? Qt::AlignHCenter : Qt::AlignLeft, content.titleRect);
    }
    draw_focus_ring(painter, this);
}

void KWButton::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    update();
}

void KWButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (isEnabled()) setHovered(true);
}

void KWButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    setHovered(false);
}

void KWButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The button can be disabled or moved to another parent under a resting pointer, so the hover
    // state is dropped here without waiting for a leave event. isEnabled() already gives the new
    // value when EnabledChange arrives.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) setHovered(false);
    if (event->type() == QEvent::ParentChange) setHovered(false);
}

void KWButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    // Keeps a button hidden under the pointer from still counting as hovered when it is shown
    // again.
    setHovered(false);
}

// ---- KWToggle -----------------------------------------------------------------------

KWToggle::KWToggle(const QString& title, QWidget* parent) : QCheckBox(title, parent) {}

QSize KWToggle::sizeHint() const { return QSize(QCheckBox::sizeHint().width(), 26); }

// ---- KWPopUpButton ------------------------------------------------------------------

KWPopUpButton::KWPopUpButton(QWidget* parent, bool pullsDown)
    : QPushButton(parent), pullsDown_(pullsDown), menu_(new QMenu(this)) {
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    KWMenuFollowsParentAppearance(menu_);
    connect(this, &QPushButton::pressed, this, &KWPopUpButton::showItems);
}

void KWPopUpButton::setPullsDown(bool pullsDown) {
    pullsDown_ = pullsDown;
    update();
}

void KWPopUpButton::addItems(const QStringList& titles) {
    titles_ += titles;
    // The first batch of a pop-up selects item 0, without emitting changed, so that the button has
    // a title to show. Later batches leave an existing selection alone. A pull-down stays at -1,
    // as its title comes from item 0 anyway.
    if (selected_ < 0 && !pullsDown_ && !titles_.isEmpty()) selected_ = 0;
    updateGeometry();
    update();
}

void KWPopUpButton::removeAllItems() {
    titles_.clear();
    selected_ = -1;
    update();
}

// The null string for a bad index is what displayedTitle relies on when nothing is selected (-1)
// or the list is empty.
QString KWPopUpButton::itemTitle(int index) const {
    return index >= 0 && index < titles_.size() ? titles_[index] : QString();
}

void KWPopUpButton::selectItem(int index) {
    selected_ = index >= 0 && index < titles_.size() ? index : -1;
    update();
}

QString KWPopUpButton::displayedTitle() const {
    return pullsDown_ ? itemTitle(0) : itemTitle(selected_);
}

QSize KWPopUpButton::sizeHint() const {
    const QFontMetricsF metrics(KWSystemFont(13, QFont::Medium));
    double widest = 0;
    // Measures all titles, not just the shown one, so choosing another item does not change the
    // size asked for. A widest title of 80.3 gives 81 + 40 = 121.
    for (const QString& title : titles_) widest = std::max(widest, metrics.horizontalAdvance(title));
    return QSize(int(std::ceil(widest)) + 40, 26);
}

// Rebuilds the menu from titles_ at each press, so edits to the list need not touch the menu.
// clear() deletes the old actions, which the menu owns, and their connections with them.
void KWPopUpButton::showItems() {
    menu_->clear();
    // i is an index into titles_ for both kinds. A pull-down skips item 0, its title, so its first
    // menu row reports 1.
    for (int i = pullsDown_ ? 1 : 0; i < titles_.size(); ++i) {
        QAction* action = menu_->addAction(titles_[i]);
        if (!pullsDown_) {
            action->setCheckable(true);
            action->setChecked(i == selected_);
        }
        connect(action, &QAction::triggered, this, [this, i] {
            // Stored before the signal, so a receiver calling indexOfSelectedItem gets the new
            // item. Choosing the item already selected emits changed as well.
            if (!pullsDown_) selectItem(i);
            emit changed(i);
        });
    }
    // popup() returns at once and the open menu takes the mouse release, so without this the
    // button would stay drawn as pressed.
    setDown(false);
    if (!menu_->isEmpty()) menu_->popup(mapToGlobal(QPoint(0, height())));
}

void KWPopUpButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    const QColor textColour = KWDrawButtonSurface(painter, this, std::nullopt, isDown(), bounds);
    KWDrawButtonTitle(painter, displayedTitle(), textColour, Qt::AlignLeft, KWPopUpTitleRect(bounds));
    const KWImage chevron =
        KWSymbolImage(pullsDown_ ? "chevron.down" : "chevron.up.chevron.down");
    KWDrawButtonImage(painter, chevron, textColour, this, KWPopUpChevronRect(bounds));
    draw_focus_ring(painter, this);
}

// ---- KWSegmentedControl -------------------------------------------------------------

KWSegmentedControl* KWSegmentedControl::segmentedControlWithLabels(const QStringList& labels,
                                                                   TrackingMode mode,
                                                                   QWidget* parent,
                                                                   std::function<void(int)> action) {
    auto* control = new KWSegmentedControl(parent);
    control->setLabels(labels);
    control->setTrackingMode(mode);
    if (action) {
        connect(control, &KWSegmentedControl::activated, control, [action](int s) { action(s); });
    }
    return control;
}

KWSegmentedControl::KWSegmentedControl(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::TabFocus);
}

void KWSegmentedControl::setLabels(const QStringList& labels) {
    labels_ = labels;
    // Both vectors must stay as long as labels_, since they are indexed by segment. New labels
    // therefore reset the state to nothing selected and everything enabled, so set selection and
    // enabling after this call.
    selected_.assign(std::size_t(labels.size()), false);
    enabled_.assign(std::size_t(labels.size()), true);
    updateGeometry();
    update();
}

QString KWSegmentedControl::label(int segment) const {
    return segment >= 0 && segment < labels_.size() ? labels_[segment] : QString();
}

bool KWSegmentedControl::isSelected(int segment) const {
    return segment >= 0 && std::size_t(segment) < selected_.size() && selected_[std::size_t(segment)];
}

void KWSegmentedControl::setSelected(int segment, bool selected) {
    if (segment < 0 || std::size_t(segment) >= selected_.size()) return;
    if (selected && mode_ == TrackingMode::selectOne) std::fill(selected_.begin(), selected_.end(), false);
    selected_[std::size_t(segment)] = selected;
    update();
}

int KWSegmentedControl::selectedSegment() const {
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        if (selected_[i]) return int(i);
    }
    return -1;
}

void KWSegmentedControl::setSelectedSegment(int segment) {
    // Clears the whole row in each mode, so with selectAny too the given segment ends up as the
    // only one selected.
    std::fill(selected_.begin(), selected_.end(), false);
    setSelected(segment, true);
}

bool KWSegmentedControl::isSegmentEnabled(int segment) const {
    return segment >= 0 && std::size_t(segment) < enabled_.size() && enabled_[std::size_t(segment)];
}

void KWSegmentedControl::setSegmentEnabled(int segment, bool enabled) {
    if (segment < 0 || std::size_t(segment) >= enabled_.size()) return;
    enabled_[std::size_t(segment)] = enabled;
    update();
}

bool KWSegmentedControl::drawsSeparatorBefore(int segment) const {
    return KWSegmentSeparatorBefore(segment, selected_, enabled_, isEnabled());
}

QSize KWSegmentedControl::sizeHint() const {
    const QFontMetricsF metrics(KWSystemFont(13, QFont::Medium));
    double widest = 0;
    for (const QString& label : labels_) widest = std::max(widest, metrics.horizontalAdvance(label));
    // Segments are equally wide, so each needs room for the widest label plus 16: a widest label
    // of 40 among three gives (40 + 16) * 3 = 168. An empty control is sized as one segment.
    return QSize(int(std::ceil((widest + 16) * std::max<qsizetype>(labels_.size(), 1))), 26);
}

void KWSegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds(rect());
    const KWAppearance appearance = KWAppearanceOf(this);
    const QColor bodyText = KWDrawButtonSurface(painter, this, std::nullopt, false, bounds);
    const int count = segmentCount();
    for (int i = 0; i < count; ++i) {
        const QRectF segment = KWSegmentRect(bounds, i, count);
        const bool enabled = isEnabled() && isSegmentEnabled(i);
        // A pressed segment is drawn as selected in all modes; for momentary this is the whole
        // visible effect, as a click there stores no selection. A disabled segment keeps its
        // stored selection but is not drawn in blue.
        const bool drawnSelected = enabled && (isSelected(i) || pressed_ == i);
        QColor labelColour = enabled ? bodyText : KWDisabledControlTextColor(appearance);
        if (drawnSelected) labelColour = KWDrawButtonSurface(painter, this, KWAccentBlue(), false, segment);
        // The line is inset 6 points at top and bottom, so it is 14 high in a 26-point control;
        // the max stops a negative height below 12 points.
        if (drawsSeparatorBefore(i) && pressed_ != i) {
            painter.fillRect(QRectF(segment.left(), 6, 1, std::max(bounds.height() - 12, 0.0)),
                             KWSegmentSeparator(appearance));
        }
        KWDrawButtonTitle(painter, labels_[i], labelColour, Qt::AlignHCenter, segment.adjusted(4, 0, -4, 0));
    }
    draw_focus_ring(painter, this);
}

int KWSegmentedControl::segmentAt(const QPointF& point) const {
    const int count = segmentCount();
    if (count == 0 || width() <= 0) return -1;
    // In a 300-point control with three segments, x = 150 gives 1, while x = 300 gives 3, one past
    // the end, hence the range check. The width test above prevents a division by zero.
    const int segment = int(point.x() * count / width());
    return segment >= 0 && segment < count ? segment : -1;
}

void KWSegmentedControl::mousePressEvent(QMouseEvent* event) {
    const int segment = segmentAt(event->position());
    if (segment < 0 || !isSegmentEnabled(segment)) return;
    pressed_ = segment;
    update();
}

void KWSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    const int segment = pressed_;
    // Cleared before the checks below, so a press that ends on another segment loses its highlight
    // although it selects and emits nothing.
    pressed_ = -1;
    update();
    if (segment < 0 || segmentAt(event->position()) != segment) return;
    switch (mode_) {
    case TrackingMode::selectOne:
        setSelectedSegment(segment);
        break;
    case TrackingMode::selectAny:
        setSelected(segment, !isSelected(segment));
        break;
    case TrackingMode::momentary:
        break;
    }
    emit activated(segment);
}

// ---- KWResizeContent ----------------------------------------------------------------

KWResizeContent::KWResizeContent(QWidget* parent) : QWidget(parent) {
    // Promises Qt that paintEvent covers all the pixels it is asked for, so Qt does not erase the
    // background first. The fill must stay opaque and cover the whole exposed rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KWResizeContent::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), KWSheetBackground());
}

// ---- Factories ----------------------------------------------------------------------

QLabel* KWBatchLabel(QWidget* parent, const QString& text, const KWRect& frame, double fontSize) {
    auto* label = new QLabel(text, parent);
    label->setFont(KWSystemFont(fontSize));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    KWPlace(label, frame);
    return label;
}

QLabel* KWWrappingLabel(QWidget* parent, const QString& text, const KWRect& frame, double fontSize,
                        QFont::Weight weight) {
    QLabel* label = KWBatchLabel(parent, text, frame, fontSize);
    label->setFont(KWSystemFont(fontSize, weight));
    label->setWordWrap(true);
    return label;
}

KWPopUpButton* KWBatchPopup(QWidget* parent, const QStringList& titles,
                            std::function<void(int)> changed, const KWRect& frame) {
    auto* popup = new KWPopUpButton(parent, false);
    popup->addItems(titles);
    if (changed) {
        QObject::connect(popup, &KWPopUpButton::changed, popup, [changed](int i) { changed(i); });
    }
    KWPlace(popup, KWButtonFrame(frame));
    return popup;
}

QString KWMenuTitle(const QString& text) {
    // Works on a copy, as replace changes the string in place. "Cut & Paste" becomes "Cut &&
    // Paste"; a second pass would double the signs again and show two, so convert each text once.
    QString title = text;
    return title.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
