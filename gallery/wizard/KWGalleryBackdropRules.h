#pragma once

// The rules of the backdrop laid over the main photo window while the wizard is shown, and of
// the wizard window's Delete keys, as plain decisions the widgets carry out. Reentrant.

#include <cstdint>

/// Longest side, in pixels, of the copy of the main window that is blurred.
inline constexpr double KWGalleryBackdropMaxPixels = 960;
/// Gaussian blur radius of the backdrop, in pixels of the scaled copy.
inline constexpr double KWGalleryBackdropBlurRadius = 7.5;

/// The factor the snapshot of a `width` x `height` view is scaled by before blurring:
/// min(960 / max(width, height, 1), 1), and 1 when that is 0.99 or more.
double KWGalleryBackdropScale(double width, double height);
/// Whether a view of this size can be captured at all (at least 2 points each way).
bool KWGalleryBackdropCapturable(double width, double height);
/// The tint over the backdrop: with a snapshot 46 %, without one 55 %, of sRGB (0.05, 0.05, 0.06).
double KWGalleryBackdropTintAlpha(bool hasSnapshot);

/// Which window just became key, as the wizard sees it.
enum class KWGalleryKeyWindow {
    none,          ///< No window.
    wizard,        ///< The wizard window or one of its sheets.
    mainWindow,    ///< The dimmed main window or a window showing the photo view or browser.
    other,         ///< Any other window.
};
/// What to do with the backdrop.
enum class KWGalleryBackdropAction {
    keep,    ///< Leave it as it is.
    lay,     ///< Lay it (reusing the snapshot while it is still attached).
    remove,  ///< Remove it.
};
KWGalleryBackdropAction KWGalleryBackdropOnKeyWindow(KWGalleryKeyWindow window, bool presenting);

/// Whether a key press goes to the window's Delete hook: the key is Delete (U+007F, or the
/// Backspace key) or Forward Delete (U+F728, or the Delete key), the focus is not in a text
/// editor, and a hook is set.
bool KWGalleryDeleteKeyGoesToHook(char32_t key, bool focusInTextEditor, bool hookSet);
/// The character the Part's key handling compares for a Qt key code (Backspace is Delete
/// U+007F, Delete is Forward Delete U+F728), else 0.
char32_t KWGalleryDeleteCharacterForKey(int qtKey);
