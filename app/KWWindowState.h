#pragma once

#include "platform/kit/KWGeometry.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace kw {
class Defaults;
}
class QWidget;

/// The user default holding the main window's frame and full-screen flag.
inline constexpr char KWMainWindowStateKey[] = "mainWindowState";

/// The frame a window gets at launch from its saved frame: on the display the saved frame
/// overlaps most (the first display when it overlaps none, or when the saved frame has a
/// non-positive or non-finite size, in which case it becomes 1180 x 780), at least the
/// minimum size, at most the display's size, centred when it overlapped nothing, and moved
/// fully inside that display. `displays` are visible frames in screen coordinates; with no
/// display the saved rectangle comes back unchanged.
KWRect KWRestoreWindowFrame(const std::vector<KWRect>& displays, const KWRect& saved,
                            double minimumWidth, double minimumHeight);

/// What the window state needs of its window, so the rules run without one in tests.
/// Frames are in screen coordinates (origin bottom left) and include the title bar.
class KWWindowHandle {
public:
    virtual ~KWWindowHandle() = default;
    /// False once the window is gone.
    virtual bool exists() const = 0;
    virtual KWRect frame() const = 0;
    virtual void setFrame(const KWRect& frame) = 0;
    virtual bool miniaturised() const = 0;
    virtual bool fullScreen() const = 0;
    virtual double minimumWidth() const = 0;
    virtual double minimumHeight() const = 0;
    /// The visible frames of the attached displays, the primary one first.
    virtual std::vector<KWRect> displays() const = 0;
};

/// A top-level Qt window, held weakly. Its frame is the window's own area (menu bar
/// included) without the window manager's decorations: those are drawn outside the
/// application, and their size is known only after the window is shown, so a frame that
/// counted them would not come back the same after a restart.
class KWQtWindowHandle final : public KWWindowHandle {
public:
    explicit KWQtWindowHandle(QWidget* window);

    bool exists() const override;
    KWRect frame() const override;
    void setFrame(const KWRect& frame) override;
    bool miniaturised() const override;
    bool fullScreen() const override;
    double minimumWidth() const override;
    double minimumHeight() const override;
    std::vector<KWRect> displays() const override;

private:
    QPointer<QWidget> window_;
};

/// Keeps the main window's normal (not full-screen) frame and its full-screen flag and
/// persists both in "mainWindowState" as {"frame": "{{x, y}, {w, h}}", "fullScreen": bool}.
/// Nothing is remembered or saved before restoreWindow(). Main thread only.
class KWWindowState {
public:
    KWWindowState() = default;

    /// Reads the stored state, fits the frame to the displays of now, applies it to the
    /// window and becomes ready. Does not enter full screen (the controller does).
    void restoreWindow(std::shared_ptr<KWWindowHandle> window, std::shared_ptr<kw::Defaults> defaults);

    /// Records the window's frame and saves, unless not ready, transitioning, the window
    /// is gone, miniaturised or in full screen.
    void rememberFrame();
    /// Before a full-screen transition: remembers the frame, then ignores frames until
    /// didChangeMode.
    void willChangeMode();
    /// After a transition; `fullScreen` is the mode now. Remembers the frame after leaving
    /// full screen; always saves.
    void didChangeMode(bool fullScreen);
    /// Writes "mainWindowState" when ready.
    void save();

    const KWRect& normalFrame() const { return normalFrame_; }
    bool fullScreen() const { return fullScreen_; }
    bool transitioning() const { return transitioning_; }
    bool ready() const { return ready_; }

private:
    std::shared_ptr<KWWindowHandle> window_;
    std::shared_ptr<kw::Defaults> defaults_;
    KWRect normalFrame_;
    bool fullScreen_ = false;
    bool transitioning_ = false;
    bool ready_ = false;
};

/// Brings `window` forward with its sheets: from the top of its chain of sheet parents
/// (de-miniaturised when needed) down through each attached sheet, each raised and
/// activated, so the innermost sheet ends up active. Main thread only.
void KWBringWindowAndSheetsForward(QWidget* window);
