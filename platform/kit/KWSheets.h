#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;

/// Responses a sheet ends with.
namespace KWModalResponse {
inline constexpr int ok = 1;
inline constexpr int cancel = 0;
inline constexpr int stop = -1000;
inline constexpr int abort = -1001;
inline constexpr int continueResponse = -1002;
/// An alert's buttons answer firstButton + their index.
inline constexpr int firstButton = 1000;
}  // namespace KWModalResponse

/// Announces the end of sheets. Main thread only.
class KWSheetCenter final : public QObject {
    Q_OBJECT
public:
    static KWSheetCenter& shared();

signals:
    /// A sheet attached to `window` ended; its completion has run.
    void didEndSheet(QWidget* window);
    /// A sheet was attached to `window`.
    void didBeginSheet(QWidget* window);

private:
    KWSheetCenter() = default;
};

/// Attaches `sheet` to `window` and shows it window-modal (QDialog::open). At most one
/// sheet is attached to a window at a time; a sheet may itself carry a sheet. When the
/// sheet finishes (KWEndSheet, or QDialog::done from its own buttons), it is detached,
/// `completion` runs with the response and KWSheetCenter announces didEndSheet.
///
/// Answers false and does nothing when `window` or `sheet` is null, when the window
/// already has a sheet, or when the sheet is attached somewhere already. The sheet stays
/// owned by its caller (it is reparented to `window`, so it is destroyed with it at the
/// latest). Main thread only.
bool KWBeginSheet(QWidget* window, QDialog* sheet, std::function<void(int response)> completion);

/// Ends an attached sheet with `response` (QDialog::done). Nothing when it is not attached.
void KWEndSheet(QDialog* sheet, int response);

/// A sheet taken off its window for a while without ending it (its completion has not run).
struct KWSetAsideSheet {
    QPointer<QDialog> sheet;
    std::function<void(int response)> completion;
};

/// Detaches and hides the sheet attached to `window` without ending it, so that a more
/// urgent sheet can take the window; nothing (a null sheet) when none is attached.
KWSetAsideSheet KWSetSheetAside(QWidget* window);

/// Attaches a sheet set aside again, with its own completion. Answers false (the sheet stays
/// aside) when the window has another sheet or the set-aside sheet is gone.
bool KWRestoreSheet(QWidget* window, KWSetAsideSheet aside);

/// The sheet attached to `window`, or nullptr.
QDialog* KWAttachedSheet(const QWidget* window);

/// The window `sheet` is attached to, or nullptr.
QWidget* KWSheetParent(const QWidget* sheet);

/// The window at the top of `window`'s chain of sheet parents (`window` itself when it is
/// not a sheet).
QWidget* KWTopSheetParent(QWidget* window);

/// Offers a key press that the focused control did not take to the menu bar of the window
/// at the top of `from`'s sheet chain, as key equivalents reach the menu while a sheet is
/// up: the first enabled menu action whose shortcut matches is triggered. Answers whether
/// one was.
bool KWPerformKeyEquivalent(QWidget* from, const QKeyEvent& event);

/// The base of the application's panels: a dialog with a title bar and no close button
/// (it closes through its own controls), whose Escape and close requests go to
/// cancelOperation(), and whose unhandled Ctrl chords reach the main menu.
class KWSheetPanel : public QDialog {
    Q_OBJECT
public:
    explicit KWSheetPanel(QWidget* parent = nullptr);

    /// Escape, and a close request from the window manager. Runs the cancel action by
    /// default (nothing without one).
    virtual void cancelOperation() {
        if (cancelAction_) cancelAction_();
    }
    /// What Escape does for a panel that needs no subclass of its own (typically ending it).
    void setCancelAction(std::function<void()> action) { cancelAction_ = std::move(action); }

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> cancelAction_;
};

/// Shows a window-modal alert on `window` with the message, the informative text and the
/// buttons in order (the first is the default button; one titled "Cancel", or else one
/// titled "Later" or "Close", also answers Escape). `completion` receives KWModalResponse::firstButton + the index of the button
/// chosen (KWModalResponse::cancel if it closed without one). Answers false, showing nothing, when the window cannot take a sheet now.
bool KWBeginAlert(QWidget* window, const std::string& message, const std::string& informative,
                  const std::vector<std::string>& buttons, std::function<void(int)> completion);
