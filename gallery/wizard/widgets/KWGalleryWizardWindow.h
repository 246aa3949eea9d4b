#pragma once

// The wizard's window, the blurred and darkened backdrop laid over the main photo window
// while the wizard is shown, and the footer's push button. Main thread only.

#include "ui/KWControls.h"

#include <QImage>
#include <QWidget>

#include <functional>

/// The "Share with Client" window. Delete and Forward Delete, while the focus is not in a
/// text editor, go to `onDeleteKey` first; when it answers true the key is consumed.
class KWGalleryWizardWindow : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryWizardWindow(QWidget* parent = nullptr);

    void setOnDeleteKey(std::function<bool()> hook) { onDeleteKey_ = std::move(hook); }
    const std::function<bool()>& onDeleteKey() const { return onDeleteKey_; }
    /// Called when the user asks to close the window; answers whether it may close now.
    void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
    /// Closes without asking `shouldClose` (a close that was agreed before the work stopped).
    void closeWithoutAsking();

signals:
    /// The window is closing (after its close was agreed).
    void willClose();
    /// The window was minimised.
    void didMiniaturize();
    /// Escape: the window's cancel action.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::function<bool()> onDeleteKey_;
    std::function<bool()> shouldClose_;
    bool closingAgreed_ = false;
};

/// The backdrop over the main window's content: the blurred snapshot under a dark tint, or
/// the tint alone. Clicks pass through it; it follows its parent's size.
class KWGalleryBackdropOverlay : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryBackdropOverlay(QWidget* parent = nullptr);

    const QImage& blurredSnapshot() const { return snapshot_; }
    void setBlurredSnapshot(QImage snapshot);
    /// Drops the old snapshot and captures `view` (a null or too small view leaves none): a
    /// copy scaled to at most 960 pixels on its longer side, blurred with radius 7.5.
    void captureBlurredFromView(QWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage snapshot_;
};

/// A push button whose state is always off, for the wizard's footer and step pages.
class KWGalleryPushButton : public KWButton {
    Q_OBJECT
public:
    explicit KWGalleryPushButton(const QString& title = {}, QWidget* parent = nullptr);
    bool isChecked() const { return false; }
    void setChecked(bool) { QPushButton::setChecked(false); }
};
