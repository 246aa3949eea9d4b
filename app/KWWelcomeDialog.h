#pragma once

#include "platform/kit/KWSheets.h"

#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace kw {
class Defaults;
}
class KWButton;
class KWWelcomeDialog;
class QLabel;

/// The user default set once the welcome sheet has ended, in any way.
inline constexpr char KWWelcomeCompletedKey[] = "welcomeCompleted";

/// The welcome sheet's panel; Escape starts the application like its button.
class KWWelcomePanel final : public KWSheetPanel {
    Q_OBJECT
public:
    explicit KWWelcomePanel(KWWelcomeDialog* welcome, QWidget* parent = nullptr);
    void cancelOperation() override;

private:
    KWWelcomeDialog* welcome_;
};

/// The sheet's opaque background in the gallery canvas colour of its appearance.
class KWWelcomeContentView final : public QWidget {
    Q_OBJECT
public:
    explicit KWWelcomeContentView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A wrapping label at (x, y, width, height) in the bottom-left coordinates of `parent`:
/// the system font of `size`, semibold in the gallery ink colour when `bold`, regular in
/// the gallery muted colour otherwise.
QLabel* KWWelcomeLabel(QWidget* parent, const QString& text, bool bold, double x, double y,
                       double width, double height, double size);

/// The welcome sheet: three cards introducing the application and the offer to make it
/// the default for image files. Kept by the controller and reused. Main thread only.
class KWWelcomeDialog {
public:
    KWWelcomeDialog() = default;
    ~KWWelcomeDialog();

    /// Builds the sheet and begins it on `window`. Answers false, doing nothing, when the
    /// window is null, already has a sheet, or this dialog is presenting. When it ends,
    /// in any way, "welcomeCompleted" becomes true in `defaults`.
    bool presentForWindow(QWidget* window, std::shared_ptr<kw::Defaults> defaults);

    /// "Start using Velmor Select": ends the sheet (response OK).
    void start();
    /// "Set as default…": ends the sheet (response continue); setDefault then runs on the
    /// main queue.
    void chooseDefault();

    KWWelcomePanel* panel() const { return panel_; }
    KWButton* startButton() const { return startButton_; }
    KWButton* defaultButton() const { return defaultButton_; }

    /// Runs after the sheet closed through "Set as default…".
    std::function<void()> setDefault;
    /// Whether the default-application settings exist; without them "Set as default…" is
    /// disabled and Return starts the application instead.
    bool defaultOffered = true;

private:
    void end(int response);

    QPointer<KWWelcomePanel> panel_;
    QPointer<QWidget> parent_;
    std::shared_ptr<kw::Defaults> defaults_;
    QPointer<KWButton> startButton_;
    QPointer<KWButton> defaultButton_;
};

/// The application's icon: the window icon when one is set, else the built-in artwork.
QIcon KWApplicationIcon();
