#pragma once

/// Hides the mouse pointer over the application's windows until the mouse next moves (or
/// KWShowCursor). Hiding again while hidden changes nothing. Main thread only; needs a
/// QApplication.
void KWHideCursorUntilMouseMoves();

/// Shows the pointer again at once, cancelling a pending hide.
void KWShowCursor();

/// Whether the pointer is hidden by KWHideCursorUntilMouseMoves now.
bool KWCursorHidden();
