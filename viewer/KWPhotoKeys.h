#pragma once

struct KWKeyEvent;

/// The zoom keys of the photo view: Command (Ctrl) with "+", "=", keypad plus or the "="
/// key zooms in, with "-", "−", keypad minus or the "-" key zooms out. Only Command among
/// Control, Option and Command may be held; Shift does not matter.
enum class KWPhotoZoomKey {
    none,     ///< Not a zoom key.
    zoomIn,   ///< Zoom in by 1.25.
    zoomOut,  ///< Zoom out by 0.8.
};
KWPhotoZoomKey KWPhotoZoomKeyFor(const KWKeyEvent& event);

/// What a key does in the photo view once zoom, mark and deletion keys are out of the way.
enum class KWPhotoKeyCommand {
    passOn,             ///< Not the view's: the menus (or the system beep) get it.
    previous,           ///< Left arrow: one photo back.
    next,               ///< Right arrow: one photo on.
    showThumbnails,     ///< Return, keypad Enter, Space: back to the browser.
    escape,             ///< Escape: fit, then back to the browser.
    copy,               ///< c: copy the photo to the copy folder.
    chooseDestination,  ///< v: choose the copy folder.
    fullScreen,         ///< f: full screen.
    fullRaw,            ///< r: full RAW development or back to the preview.
    undoCopy,           ///< z: undo the photo's copy.
    toggleInfo,         ///< i: the details overlay.
    toggleHelp,         ///< ?, / or h: the shortcuts sheet.
    fit,                ///< Shift-0: back to fit.
    actualSize,         ///< Shift-1: 100 %.
};

/// The command of a key in the photo view (any of Control, Option and Command held passes
/// it on). Repeats are the caller's concern (KWPhotoKeyRepeats).
KWPhotoKeyCommand KWPhotoKeyCommandFor(const KWKeyEvent& event);

/// Whether an auto-repeat of the key still runs the command (only the arrows do).
bool KWPhotoKeyRepeats(KWPhotoKeyCommand command);

/// The deletion keys: 1 (to the Trash) for Delete or Forward Delete (key codes 51, 117,
/// or the characters U+007F, U+0008, U+F728) without Control and Option, 2 (permanently)
/// for the same with Command, 0 for every other key.
int KWPhotoDeletionKeyMode(const KWKeyEvent& event);
