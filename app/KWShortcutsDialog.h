#pragma once

#include "platform/kit/KWSheets.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class KWButton;
class KWShortcutsDialog;
class QKeyEvent;
class QLabel;

/// The keyboard shortcuts sheet's panel: ?, /, h, Escape, Return and keypad Enter close it
/// from whichever control has the focus; a held key closes nothing more.
class KWShortcutsPanel final : public KWSheetPanel {
    Q_OBJECT
public:
    explicit KWShortcutsPanel(KWShortcutsDialog* shortcuts, QWidget* parent = nullptr);

    /// Takes a key-down event without Control, Option or Command whose key is Escape,
    /// Return or keypad Enter, or whose characters ignoring modifiers, lower-cased, are
    /// "?", "/" or "h": closes the sheet unless it repeats. Answers whether it took it.
    bool handleShortcutKey(const QKeyEvent& event);

    void cancelOperation() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    KWShortcutsDialog* shortcuts_;
};

/// The opaque background of the sheet, in the window background colour.
class KWShortcutsContent final : public QWidget {
    Q_OBJECT
public:
    explicit KWShortcutsContent(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A single-line label at (x, y, width, height) in the bottom-left coordinates of
/// `parent`: the system font of `size`, semibold in the label colour when `bold`, regular
/// in the secondary label colour otherwise.
QLabel* KWShortcutLabel(QWidget* parent, const QString& text, bool bold, double x, double y,
                        double width, double height, double size);

/// The keyboard shortcuts sheet, kept by the controller and reused. Main thread only.
class KWShortcutsDialog {
public:
    KWShortcutsDialog() = default;
    ~KWShortcutsDialog();

    /// Builds the sheet and begins it on `window`. Answers false, doing nothing, when the
    /// window is null, already has a sheet, or this dialog is showing.
    bool presentForWindow(QWidget* window);

    /// Ends the sheet, when it is the parent's attached sheet now.
    void close();

    /// The sheet while it shows, else nullptr.
    KWShortcutsPanel* panel() const { return panel_; }
    KWButton* doneButton() const { return doneButton_; }

    /// Runs after the sheet has ended.
    std::function<void()> closed;

private:
    QPointer<KWShortcutsPanel> panel_;
    QPointer<QWidget> parent_;
    QPointer<KWButton> doneButton_;
};
