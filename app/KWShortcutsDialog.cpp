/*
 * Builds the keyboard shortcuts sheet from fixed tables, attaches it to a window and closes it by
 * key, button or cancel. presentForWindow creates the panel and its labels, then begins the sheet;
 * the ways to close it go through close(), which ends the sheet and leaves hiding and deletion to
 * the callback given at the start. While the panel is visible it filters the events of the whole
 * application, so its closing keys work whichever of its controls has the focus. panel_ links
 * these steps: it is set while a sheet is up and is null otherwise.
 */
#include "app/KWShortcutsDialog.h"

#include "platform/foundation/main_queue.h"
#include "platform/kit/KWGeometry.h"
#include "platform/kit/KWKeys.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"
#include "ui/KWCopyShortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <array>
#include <utility>

namespace {

// The layout below uses absolute positions made for this size: the columns end at 632, which
// leaves 28 on the right as on the left. A change here means moving the labels too.
constexpr int kWidth = 660;
constexpr int kHeight = 708;

// The rounded, tinted box behind one copy key.
class CopyKeyBox final : public QWidget {
public:
    CopyKeyBox(QWidget* parent, QColor colour) : QWidget(parent), colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At 12% opacity the sheet's background shows through, while the letter drawn on top keeps
        // the full colour.
        QColor fill = colour_;
        fill.setAlphaF(0.12f);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(path, fill);
    }

private:
    QColor colour_;
};

using Row = std::pair<const char*, const char*>;

// Shortcuts are shown as they are typed here: Command is Ctrl and Option is Alt.

const std::array<Row, 8> kViewRows = {{
    {"\u2190  \u2192", "Previous / next photo"},
    {"Enter / Space", "Photo \u2194 thumbnails"},
    {"Ctrl+ / Ctrl\u2212", "Zoom photo in / out"},
    {"Double-click", "Fit photo to window"},
    {"Pinch", "Zoom in / out"},
    {"Hold mouse", "Photo zoom; move to pan"},
    {"\u21e70 / \u21e71", "Fit / 100%"},
    {"F / I / R", "Full screen / info / RAW"},
}};

const std::array<Row, 8> kFileRows = {{
    {"Ctrl+A", "Select all thumbnails"},
    {"0\u20135", "Clear or assign stars"},
    {"P / U", "Pick / unpick"},
    {"Ctrl+C / Ctrl+X / Ctrl+V", "Copy / cut / paste files"},
    {"Pinch / Ctrl+wheel", "Resize thumbnails"},
    {"Delete", "Move originals to Trash"},
    {"Ctrl+Delete", "Delete permanently"},
    {"Batch: Delete", "Remove queue entries only"},
}};

// One row fills both columns, with a key and its text in each.
struct SharingRow {
    const char* firstKey;
    const char* firstText;
    const char* secondKey;
    const char* secondText;
};

const std::array<SharingRow, 2> kSharingRows = {{
    {"Share", "Email and other apps", "Drag selection", "Send selected originals"},
    {"Drag file icon", "Drag original from photo", "Alt+drag photo", "Drag original to another app"},
}};

}  // namespace

// ---- KWShortcutsPanel ---------------------------------------------------------------

KWShortcutsPanel::KWShortcutsPanel(KWShortcutsDialog* shortcuts, QWidget* parent)
    : KWSheetPanel(parent), shortcuts_(shortcuts) {}

// Closes the sheet for Escape, Return, keypad Enter, ?, / and h, and returns whether the key was
// taken. Shift is not checked and the characters are lowered first, so H counts as h.
bool KWShortcutsPanel::handleShortcutKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    const KWKeyEvent key = KWKeyEventFromQt(event);
    if (key.modifiers.control || key.modifiers.option || key.modifiers.command) return false;
    const bool closingKey = key.keyCode == KWKeyCode::escape || key.keyCode == KWKeyCode::returnKey ||
                            key.keyCode == KWKeyCode::keypadEnter;
    const QString characters = QString::fromStdString(key.charactersIgnoringModifiers).toLower();
    if (!closingKey && characters != "?" && characters != "/" && characters != "h") return false;
    // Repeats are taken but do not close: if the sheet was opened with h and the key is still
    // held, it stays open, and the repeats go no further.
    if (!key.isARepeat && shortcuts_ != nullptr) shortcuts_->close();
    return true;
}

void KWShortcutsPanel::cancelOperation() {
    if (shortcuts_ != nullptr) shortcuts_->close();
}

bool KWShortcutsPanel::eventFilter(QObject* watched, QEvent* event) {
    // Seen at dispatch, before the focused control, so the keys work whatever has focus.
    auto* widget = qobject_cast<QWidget*>(watched);
    // An application-wide filter also sees objects that are not widgets, such as timers or window
    // handles; they pass through.
    if (widget == nullptr) return false;
    if (event->type() == QEvent::WindowActivate && widget == parentWidget()) {
        // A click on the main window makes it the key window under an X11 window manager,
        // and Qt drops the keys of a window a sheet blocks: the sheet takes the focus back,
        // once the window manager has finished with the click, so its keys keep working.
        kw::post_to_main([self = QPointer<KWShortcutsPanel>(this)] {
            // The sheet may have been closed or deleted between posting and running; the QPointer
            // is then null or the panel hidden, and the focus stays where it is.
            if (!self || !self->isVisible()) return;
            self->raise();
            self->activateWindow();
        });
        return false;
    }
    // Keys for other windows pass untouched, although this filter sees them first.
    if (widget->window() != this) return false;
    // Qt sends this event before a key press to ask whether a widget wants the key itself.
    // Accepting it stops shortcuts from firing, and the key then comes back as a KeyPress, handled
    // below. Closing waits for that press, so this branch just tests the key. The test must name
    // the same keys as handleShortcutKey, or a key would be claimed here and then ignored, or lost
    // to a shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        QKeyEvent press(QEvent::KeyPress, key->key(), key->modifiers(), key->text(),
                        key->isAutoRepeat(), ushort(key->count()));
        // Claimed keys arrive as key presses instead of triggering a shortcut.
        const KWKeyEvent info = KWKeyEventFromQt(press);
        if (!info.modifiers.control && !info.modifiers.option && !info.modifiers.command) {
            const QString characters = QString::fromStdString(info.charactersIgnoringModifiers).toLower();
            if (characters == "?" || characters == "/" || characters == "h" ||
                info.keyCode == KWKeyCode::escape || info.keyCode == KWKeyCode::returnKey ||
                info.keyCode == KWKeyCode::keypadEnter) {
                event->accept();
                return true;
            }
        }
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        return handleShortcutKey(*static_cast<QKeyEvent*>(event));
    }
    return false;
}

void KWShortcutsPanel::showEvent(QShowEvent* event) {
    KWSheetPanel::showEvent(event);
    // Installed only while the panel is shown, since the filter runs for every event of the
    // application; hideEvent takes it out again.
    qApp->installEventFilter(this);
}

void KWShortcutsPanel::hideEvent(QHideEvent* event) {
    qApp->removeEventFilter(this);
    KWSheetPanel::hideEvent(event);
}

// ---- KWShortcutsContent -------------------------------------------------------------

KWShortcutsContent::KWShortcutsContent(QWidget* parent) : QWidget(parent) {
    // Qt skips clearing the background, so paintEvent has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void KWShortcutsContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KWWindowBackgroundColor(KWAppearanceOf(this)));
}

// Makes one line of text at a fixed place and returns it; the parent owns the label. Bold also
// selects the stronger label colour, which is how keys and headings stand out from their
// explanations. Positions count from the bottom of the parent: the title at y 654 with height 32
// ends at 686, 22 below the top edge of the 708 high sheet.
QLabel* KWShortcutLabel(QWidget* parent, const QString& text, bool bold, double x, double y,
                        double width, double height, double size) {
    auto* label = new QLabel(text, parent);
    // The sheet's geometry is fixed; a wider system font narrows the text instead of
    // cutting it.
    label->setFont(KWFittingFont(KWSystemFont(size, bold ? QFont::DemiBold : QFont::Normal), text, width));
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const KWAppearance appearance = KWAppearanceOf(parent);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     bold ? KWLabelColor(appearance) : KWSecondaryLabelColor(appearance));
    label->setPalette(palette);
    KWPlace(label, {x, y, width, height});
    return label;
}

// ---- KWShortcutsDialog --------------------------------------------------------------

KWShortcutsDialog::~KWShortcutsDialog() { delete panel_.data(); }

bool KWShortcutsDialog::presentForWindow(QWidget* window) {
    // Refuses a null window, a window that already has a sheet, and a second panel from this
    // dialog; nothing has been created at this point.
    if (window == nullptr || KWAttachedSheet(window) != nullptr || panel_ != nullptr) return false;
    parent_ = window;

    auto* panel = new KWShortcutsPanel(this, window);
    panel->setWindowTitle("Keyboard Shortcuts");
    KWSetAppearance(panel, KWAppearanceOf(window));
    panel->setFixedSize(kWidth, kHeight);
    auto* content = new KWShortcutsContent(panel);
    content->setGeometry(0, 0, kWidth, kHeight);

    KWShortcutLabel(content, "Keyboard shortcuts", true, 28, 654, 604, 32, 24);
    KWShortcutLabel(content, "Three keys for choosing your keepers. No Command key needed.", false,
                    28, 628, 604, 22, 13);

    // The boxes sit at y 552, 484 and 416. Each is 60 high in steps of 68, which leaves gaps of 8.
    // The labels inside are placed relative to their box.
    for (int i = 0; i < 3; ++i) {
        const double y = 552 - 68 * i;
        const QColor colour = KWShortcutColor(i);
        auto* box = new CopyKeyBox(content, colour);
        KWPlace(box, {28, y, 604, 60});
        auto* letter = new QLabel(KWCopyKeys()[i].key, box);
        letter->setFont(KWMonospacedSystemFont(26, QFont::DemiBold));
        letter->setAlignment(Qt::AlignCenter);
        QPalette palette = letter->palette();
        palette.setColor(QPalette::WindowText, colour);
        letter->setPalette(palette);
        KWPlace(letter, {14, 14, 46, 33});
        KWShortcutLabel(box, KWCopyKeys()[i].title, true, 78, 32, 510, 22, 15);
        KWShortcutLabel(box, KWCopyKeys()[i].text, false, 78, 9, 510, 20, 12);
    }

    // Both tables must keep the same length, since the pointer type fixes it at eight. The rows
    // run from y 356 down to 188; a ninth would land at 164 and overlap the heading at 160.
    const std::array<std::pair<const char*, const std::array<Row, 8>*>, 2> columns = {{
        {"VIEW PHOTOS", &kViewRows},
        {"FILES & SELECTION", &kFileRows},
    }};
    for (int column = 0; column < 2; ++column) {
        // Each column is 292 wide: 104 for the key, a gap of 4 and 184 for the text. The left one
        // ends at 320, 20 before the right one starts.
        const double x = column == 0 ? 28 : 340;
        KWShortcutLabel(content, columns[column].first, true, x, 381, 292, 20, 11);
        const auto& rows = *columns[column].second;
        for (std::size_t j = 0; j < rows.size(); ++j) {
            const double y = 356 - 24 * double(j);
            KWShortcutLabel(content, QString::fromUtf8(rows[j].first), true, x, y, 104, 20, 11);
            KWShortcutLabel(content, QString::fromUtf8(rows[j].second), false, x + 108, y, 184, 20, 11);
        }
    }

    KWShortcutLabel(content, "SHARE, PRINT & DRAG ORIGINALS", true, 28, 160, 604, 20, 11);
    // These two rows lie at y 136 and 112, and the print line below continues the step of 24 at
    // 88. Another row here would cover it.
    for (std::size_t i = 0; i < kSharingRows.size(); ++i) {
        const double y = 136 - 24 * double(i);
        const SharingRow& row = kSharingRows[i];
        KWShortcutLabel(content, QString::fromUtf8(row.firstKey), true, 28, y, 104, 20, 11);
        KWShortcutLabel(content, QString::fromUtf8(row.firstText), false, 136, y, 184, 20, 11);
        KWShortcutLabel(content, QString::fromUtf8(row.secondKey), true, 340, y, 104, 20, 11);
        KWShortcutLabel(content, QString::fromUtf8(row.secondText), false, 448, y, 184, 20, 11);
    }

    KWShortcutLabel(content, QString("Ctrl+P / Print"), true, 28, 88, 104, 20, 11);
    KWShortcutLabel(content, QString::fromUtf8("Print photo or selection \u00b7 one photo per page"),
                    false, 136, 88, 496, 20, 11);
    KWShortcutLabel(content, "Green dot = copied to the chosen folder. Z also works as Ctrl+Z.", false,
                    28, 60, 604, 20, 12);
    KWShortcutLabel(content, QString::fromUtf8("Esc / Enter to close \u00b7 ? / H to reopen"), false,
                    28, 26, 460, 20, 12);

    auto* done = new KWButton("Done", content);
    done->setKeyEquivalent("\r");
    KWPlace(done, {532, 23, 100, 26});
    // The button is the context object, so the connection ends with it when the panel is deleted.
    QObject::connect(done, &QPushButton::clicked, done, [this] { close(); });
    doneButton_ = done;
    // Set before the sheet begins, because the callback below compares against it and close() does
    // nothing while it is null.
    panel_ = panel;

    const bool begun = KWBeginSheet(window, panel, [this, panel](int) {
        panel->hide();
        // Deletion is deferred because the sheet can be ended from the panel's own key handling or
        // the button's click, and the panel must survive until that code has returned.
        panel->deleteLater();
        // Cleared before closed runs, so that handler already finds the dialog without a panel.
        // The comparison keeps a late callback from clearing the pointer to a newer panel.
        if (panel_ == panel) panel_ = nullptr;
        if (closed) closed();
    });
    // Undoes the setup when the sheet could not begin. The panel takes its labels and button with
    // it, and this path does not call closed.
    if (!begun) {
        panel_ = nullptr;
        delete panel;
        return false;
    }
    done->setFocus();
    return true;
}

void KWShortcutsDialog::close() {
    // Ends the sheet only if it is still the one attached to the window, so a repeated call, say a
    // key press after the button, has no effect. panel_ is not reset here; the callback from
    // presentForWindow does that.
    if (panel_ == nullptr || KWAttachedSheet(parent_) != panel_) return;
    KWEndSheet(panel_, KWModalResponse::ok);
}
