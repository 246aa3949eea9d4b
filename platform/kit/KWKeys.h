#pragma once

#include <QKeySequence>
#include <Qt>

#include <string>

class QKeyEvent;

/// The modifier keys as the application names them: Command is Ctrl, Option is Alt and
/// Control is Meta (the Super key) on this system.
struct KWModifiers {
    bool shift = false;
    bool control = false;
    bool option = false;
    bool command = false;

    bool none() const { return !shift && !control && !option && !command; }
    bool operator==(const KWModifiers&) const = default;
};

inline constexpr KWModifiers KWCommand{false, false, false, true};
inline constexpr KWModifiers KWShiftCommand{true, false, false, true};
inline constexpr KWModifiers KWOptionCommand{false, false, true, true};

KWModifiers KWModifiersFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers KWModifiersToQt(KWModifiers modifiers);

/// The application's key codes (those of the Apple extended keyboard, which the key
/// handling of the photo view, the grid and the panels is written against).
namespace KWKeyCode {
inline constexpr int returnKey = 36;
inline constexpr int tab = 48;
inline constexpr int space = 49;
inline constexpr int deleteKey = 51;  // Backspace
inline constexpr int escape = 53;
inline constexpr int keypadEnter = 76;
inline constexpr int forwardDelete = 117;
inline constexpr int home = 115;
inline constexpr int pageUp = 116;
inline constexpr int end = 119;
inline constexpr int pageDown = 121;
inline constexpr int leftArrow = 123;
inline constexpr int rightArrow = 124;
inline constexpr int downArrow = 125;
inline constexpr int upArrow = 126;
inline constexpr int unknown = 0xFFFF;
}  // namespace KWKeyCode

/// The application key code of a Qt key; `keypad` tells keys of the numeric keypad apart
/// (the keypad Enter is 76, the main Return 36). KWKeyCode::unknown for keys outside the
/// table. Letters and digits map by the character they produce.
int KWKeyCodeForQtKey(int qtKey, bool keypad);

/// One key press or release as the key handlers see it.
struct KWKeyEvent {
    bool keyDown = true;
    int keyCode = KWKeyCode::unknown;
    /// What the key types with the modifiers held (UTF-8); function keys give their
    /// private-use characters (U+F700 up, U+F702 left, U+F728 forward delete, ...),
    /// Backspace gives U+007F, Return "\r", keypad Enter U+0003.
    std::string characters;
    /// The same ignoring every modifier except Shift: Ctrl-H gives "h", Shift-/ gives "?".
    std::string charactersIgnoringModifiers;
    KWModifiers modifiers;
    bool isARepeat = false;
    bool keypad = false;
};

KWKeyEvent KWKeyEventFromQt(const QKeyEvent& event);

/// The Qt key sequence of a menu key equivalent: `key` is one character (a lower-case
/// letter, a digit or a symbol such as "?"), combined with `modifiers`. An upper-case
/// letter adds Shift, as key equivalents always have.
QKeySequence KWKeyEquivalent(const std::string& key, KWModifiers modifiers);
