/*
 * Builds a fixed-size welcome sheet from child widgets placed at absolute positions, and handles
 * the way it ends. Both buttons and Escape go through end(), which passes a response code to
 * KWEndSheet. The handler given to KWBeginSheet then records completion, disposes of the panel
 * and, for the continue response, queues setDefault. A non-null panel_ marks the dialog as
 * presenting, so it is set before the sheet begins and cleared when it ends or fails to begin.
 */
#include "app/KWWelcomeDialog.h"

#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>

namespace {

// The coordinates in presentForWindow() are absolute and assume this size: cards span 20 + 580 +
// 20 = 620, and the right button ends at 362 + 230 = 592, leaving the 28-point margin. A new size
// means reworking them.
constexpr int kWidth = 620;
constexpr int kHeight = 500;

struct Card {
    const char* title;
    const char* text;
};

// The layout loop runs over exactly three entries and emphasizes the last. Each text has one
// explicit line break, to fill two lines of a label 36 points high.
const Card kCards[3] = {
    {"Find your best photos, faster",
     "Browse RAW + JPG together. Hold the mouse to inspect detail.\n"
     "Press C to copy chosen originals to your Selected folder."},
    {"Deliver a gallery your client can enjoy",
     "Share your finished photos in a personal client gallery.\n"
     "Your client can view and download them in one place."},
    {"Turn favourite photos into print sales",
     "Set your prices. See production costs and estimated earnings.\n"
     "Velmor Gallery handles printing, framing and delivery."},
};

// A one-point horizontal rule in the separator colour.
class Separator final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), KWSeparatorColor(KWAppearanceOf(this)));
    }
};

}  // namespace

// An icon can be non-null and still list no sizes, so both tests must pass before the window icon
// is used.
QIcon KWApplicationIcon() {
    const QIcon window = QApplication::windowIcon();
    if (!window.isNull() && !window.availableSizes().isEmpty()) return window;
    return QIcon(":/velmor-select.svg");
}

KWWelcomePanel::KWWelcomePanel(KWWelcomeDialog* welcome, QWidget* parent)
    : KWSheetPanel(parent), welcome_(welcome) {}

void KWWelcomePanel::cancelOperation() {
    if (welcome_ != nullptr) welcome_->start();
}

KWWelcomeContentView::KWWelcomeContentView(QWidget* parent) : QWidget(parent) {
    // Qt no longer erases the background with this attribute, so paintEvent() must fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KWWelcomeContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KWGalleryCanvasColor().resolve(KWAppearanceOf(this)));
}

// The colour is resolved once, from the parent's appearance at this moment; a later change of
// appearance does not recolour the label.
QLabel* KWWelcomeLabel(QWidget* parent, const QString& text, bool bold, double x, double y,
                       double width, double height, double size) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(KWSystemFont(size, bold ? QFont::DemiBold : QFont::Normal));
    const KWAppearance appearance = KWAppearanceOf(parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, (bold ? KWGalleryInkColor() : KWGalleryMutedColor()).resolve(appearance));
    label->setPalette(palette);
    KWPlace(label, {x, y, width, height});
    return label;
}

// The QPointer is null if the panel was already destroyed, and deleting null does nothing.
KWWelcomeDialog::~KWWelcomeDialog() { delete panel_.data(); }

bool KWWelcomeDialog::presentForWindow(QWidget* window, std::shared_ptr<kw::Defaults> defaults) {
    // Refusing before any member is assigned keeps the parent and defaults of a sheet that is
    // already showing.
    if (window == nullptr || KWAttachedSheet(window) != nullptr || panel_ != nullptr) return false;
    parent_ = window;
    defaults_ = std::move(defaults);

    auto* panel = new KWWelcomePanel(this, window);
    panel->setWindowTitle("Welcome to Velmor Select");
    // Set before any label is built, since KWWelcomeLabel reads the appearance only at creation.
    KWSetAppearance(panel, KWAppearanceOf(window));
    panel->setFixedSize(kWidth, kHeight);
    auto* content = new KWWelcomeContentView(panel);
    content->setGeometry(0, 0, kWidth, kHeight);

    auto* icon = new QLabel(content);
    icon->setPixmap(KWApplicationIcon().pixmap(QSize(64, 64)));
    icon->setScaledContents(true);
    // Counted from the bottom edge: 500 - 408 - 64 leaves 28 points above the icon.
    KWPlace(icon, {28, 408, 64, 64});

    KWWelcomeLabel(content, "Welcome to Velmor Select", true, 112, 437, 480, 34, 25);
    KWWelcomeLabel(content, "Velmor Select is free. Print sales support you and Velmor Gallery.",
                   false, 112, 409, 480, 24, 13);
    for (int i = 0; i < 3; ++i) {
        // Gives y = 360, 284 and 208. The 70-point cards start at y - 44, so they cover 316 to
        // 386, 240 to 310 and 164 to 234, with gaps of 6 and the rule below at 151.
        const double y = 360 - 76 * i;
        auto* card = new KWGalleryCard(content);
        card->setEmphasized(i == 2);
        KWPlace(card, {20, y - 44, 580, 70});
        KWWelcomeLabel(content, kCards[i].title, true, 36, y, 548, 22, 14);
        KWWelcomeLabel(content, kCards[i].text, false, 36, y - 38, 548, 36, 13);
    }
    auto* rule = new Separator(content);
    KWPlace(rule, {28, 151, 564, 1});
    KWWelcomeLabel(content, "Open photos with Velmor Select by default?", true, 28, 115, 564, 23, 14);
    KWWelcomeLabel(content, "Choose the image formats you want to open from the file manager.",
                   false, 28, 87, 564, 24, 13);

    auto* chooseDefaultButton = new KWButton(QString::fromUtf8("Set as default\u2026"), content);
    chooseDefaultButton->setKeyEquivalent("\r");
    KWPlace(chooseDefaultButton, {362, 28, 230, 26});
    QObject::connect(chooseDefaultButton, &QPushButton::clicked, chooseDefaultButton,
                     [this] { chooseDefault(); });
    auto* startUsing = new KWButton("Start using Velmor Select", content);
    KWPlace(startUsing, {28, 28, 210, 26});
    QObject::connect(startUsing, &QPushButton::clicked, startUsing, [this] { start(); });
    // Read only while building, so a change to defaultOffered takes effect at the next
    // presentation. Return moves to the other button so that the key still has a target.
    if (!defaultOffered) {
        chooseDefaultButton->setEnabled(false);
        chooseDefaultButton->setKeyEquivalent("");
        startUsing->setKeyEquivalent("\r");
    }
    defaultButton_ = chooseDefaultButton;
    startButton_ = startUsing;
    panel_ = panel;

    // Every response marks the welcome as completed. The end may start from a click on one of the
    // panel's own buttons, so deleteLater() leaves the destruction to the event loop. The captured
    // pointer is compared with panel_ so that only this panel's entry is cleared.
    const bool begun = KWBeginSheet(window, panel, [this, panel](int response) {
        if (defaults_) defaults_->setBool(KWWelcomeCompletedKey, true);
        panel->hide();
        panel->deleteLater();
        if (panel_ == panel) panel_ = nullptr;
        if (response == KWModalResponse::continueResponse && setDefault) {
            kw::post_to_main(setDefault);
        }
    });
    // Deleting the panel also deletes its content and buttons, which turns the button pointers
    // null.
    if (!begun) {
        panel_ = nullptr;
        delete panel;
        return false;
    }
    chooseDefaultButton->setFocus();
    return true;
}

void KWWelcomeDialog::start() { end(KWModalResponse::ok); }

void KWWelcomeDialog::chooseDefault() { end(KWModalResponse::continueResponse); }

void KWWelcomeDialog::end(int response) {
    // A second click or Escape after the sheet has ended finds no matching attached sheet and does
    // nothing.
    if (panel_ == nullptr || KWAttachedSheet(parent_) != panel_) return;
    KWEndSheet(panel_, response);
}
