/*
 * Translates key events into viewer actions without keeping any state. Zoom requires Command while
 * the plain commands refuse it, so one event cannot match both tables. Deletion is a separate test
 * that accepts Command and uses it to choose between two modes.
 */
#include "viewer/KWPhotoKeys.h"

#include "platform/foundation/unicode.h"
#include "platform/kit/KWKeys.h"

#include <string>

KWPhotoZoomKey KWPhotoZoomKeyFor(const KWKeyEvent& event) {
    const KWModifiers& m = event.modifiers;
    // Shift is left out of the test, since many layouts need it to type "+".
    if (!m.command || m.control || m.option) return KWPhotoZoomKey::none;
    const std::string& c = event.charactersIgnoringModifiers;
    // Either the typed character or the key code is enough, so a layout that puts another
    // character on the key still zooms.
    if (c == "+" || c == "=" || event.keyCode == 69 || event.keyCode == 24) return KWPhotoZoomKey::zoomIn;
    if (c == "-" || c == "\u2212" || event.keyCode == 78 || event.keyCode == 27) return KWPhotoZoomKey::zoomOut;
    return KWPhotoZoomKey::none;
}

KWPhotoKeyCommand KWPhotoKeyCommandFor(const KWKeyEvent& event) {
    const KWModifiers& m = event.modifiers;
    // Shift alone does not pass the event on: the digit commands below require it, and "?" often
    // needs it.
    if (m.control || m.option || m.command) return KWPhotoKeyCommand::passOn;
    switch (event.keyCode) {
    case KWKeyCode::leftArrow: return KWPhotoKeyCommand::previous;
    case KWKeyCode::rightArrow: return KWPhotoKeyCommand::next;
    case KWKeyCode::returnKey:
    case KWKeyCode::keypadEnter:
    case KWKeyCode::space: return KWPhotoKeyCommand::showThumbnails;
    case KWKeyCode::escape: return KWPhotoKeyCommand::escape;
    default: break;
    }
    // Lower-casing makes "C" typed with Shift or Caps Lock act like "c".
    const std::string c = kw::unicode::ascii_lower(event.charactersIgnoringModifiers);
    if (c == "c") return KWPhotoKeyCommand::copy;
    if (c == "v") return KWPhotoKeyCommand::chooseDestination;
    if (c == "f") return KWPhotoKeyCommand::fullScreen;
    if (c == "r") return KWPhotoKeyCommand::fullRaw;
    if (c == "z") return KWPhotoKeyCommand::undoCopy;
    if (c == "i") return KWPhotoKeyCommand::toggleInfo;
    if (c == "?" || c == "/" || c == "h") return KWPhotoKeyCommand::toggleHelp;
    // Tested after the characters, so a shifted key that types "/" on some layout toggles the
    // help, whatever its key code.
    if (m.shift) {
        // The digit by its key, whatever Shift makes it type.
        if (event.keyCode == 29 || event.keyCode == 82) return KWPhotoKeyCommand::fit;
        if (event.keyCode == 18 || event.keyCode == 83) return KWPhotoKeyCommand::actualSize;
    }
    return KWPhotoKeyCommand::passOn;
}

bool KWPhotoKeyRepeats(KWPhotoKeyCommand command) {
    // Stepping through photos is the only action that repeats; toggles would flip back and forth
    // under a held key.
    return command == KWPhotoKeyCommand::previous || command == KWPhotoKeyCommand::next;
}

// Answers 0 for no deletion, 1 for a deletion key without Command and 2 with it. Shift has no
// influence.
int KWPhotoDeletionKeyMode(const KWKeyEvent& event) {
    if (event.modifiers.control || event.modifiers.option) return 0;
    const std::string& c = event.characters;
    // The key code or the produced character is enough, so a deletion character arriving under
    // another key code still counts.
    const bool deletion = event.keyCode == KWKeyCode::deleteKey || event.keyCode == KWKeyCode::forwardDelete ||
                          c == "\x7f" || c == "\x08" || c == "\uF728";
    if (!deletion) return 0;
    return event.modifiers.command ? 2 : 1;
}
