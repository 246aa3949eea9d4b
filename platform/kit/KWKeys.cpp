/*
 * Translates Qt keys, modifiers and key events into the application's own key codes and
 * characters, and turns menu key equivalents into Qt key sequences. An event's code comes from
 * lookup tables, with the keypad table consulted before the main one. Its characters come from a
 * table of special keys, from arithmetic for F1 to F35, or from Qt's key value, and the event's
 * own text is used only for plain typing. The tables are built on first use and stay unchanged
 * afterwards.
 */
#include "platform/kit/KWKeys.h"

#include <QKeyEvent>
#include <QString>

#include <unordered_map>

KWModifiers KWModifiersFromQt(Qt::KeyboardModifiers modifiers) {
    // Modifiers without a field here, such as Qt's keypad flag, are dropped; KWKeyEventFromQt
    // reads that flag separately.
    KWModifiers result;
    result.shift = modifiers.testFlag(Qt::ShiftModifier);
    result.command = modifiers.testFlag(Qt::ControlModifier);
    result.option = modifiers.testFlag(Qt::AltModifier);
    result.control = modifiers.testFlag(Qt::MetaModifier);
    return result;
}

Qt::KeyboardModifiers KWModifiersToQt(KWModifiers modifiers) {
    Qt::KeyboardModifiers result;
    if (modifiers.shift) result |= Qt::ShiftModifier;
    if (modifiers.command) result |= Qt::ControlModifier;
    if (modifiers.option) result |= Qt::AltModifier;
    if (modifiers.control) result |= Qt::MetaModifier;
    return result;
}

namespace {

// Qt keys that reach the same physical key whether typed with or without Shift share a
// code; the keypad has its own codes.
const std::unordered_map<int, int>& main_keys() {
    // The codes do not follow the order of the characters (5 is 23 but 6 is 22), so a new entry
    // cannot be derived from its neighbours.
    static const std::unordered_map<int, int> table = {
        {Qt::Key_A, 0}, {Qt::Key_S, 1}, {Qt::Key_D, 2}, {Qt::Key_F, 3}, {Qt::Key_H, 4},
        {Qt::Key_G, 5}, {Qt::Key_Z, 6}, {Qt::Key_X, 7}, {Qt::Key_C, 8}, {Qt::Key_V, 9},
        {Qt::Key_B, 11}, {Qt::Key_Q, 12}, {Qt::Key_W, 13}, {Qt::Key_E, 14}, {Qt::Key_R, 15},
        {Qt::Key_Y, 16}, {Qt::Key_T, 17}, {Qt::Key_O, 31}, {Qt::Key_U, 32}, {Qt::Key_I, 34},
        {Qt::Key_P, 35}, {Qt::Key_L, 37}, {Qt::Key_J, 38}, {Qt::Key_K, 40}, {Qt::Key_N, 45},
        {Qt::Key_M, 46},
        {Qt::Key_1, 18}, {Qt::Key_Exclam, 18}, {Qt::Key_2, 19}, {Qt::Key_At, 19},
        {Qt::Key_3, 20}, {Qt::Key_NumberSign, 20}, {Qt::Key_4, 21}, {Qt::Key_Dollar, 21},
        {Qt::Key_5, 23}, {Qt::Key_Percent, 23}, {Qt::Key_6, 22}, {Qt::Key_AsciiCircum, 22},
        {Qt::Key_7, 26}, {Qt::Key_Ampersand, 26}, {Qt::Key_8, 28}, {Qt::Key_Asterisk, 28},
        {Qt::Key_9, 25}, {Qt::Key_ParenLeft, 25}, {Qt::Key_0, 29}, {Qt::Key_ParenRight, 29},
        {Qt::Key_Equal, 24}, {Qt::Key_Plus, 24}, {Qt::Key_Minus, 27}, {Qt::Key_Underscore, 27},
        {Qt::Key_BracketRight, 30}, {Qt::Key_BraceRight, 30},
        {Qt::Key_BracketLeft, 33}, {Qt::Key_BraceLeft, 33},
        {Qt::Key_Apostrophe, 39}, {Qt::Key_QuoteDbl, 39},
        {Qt::Key_Semicolon, 41}, {Qt::Key_Colon, 41},
        {Qt::Key_Backslash, 42}, {Qt::Key_Bar, 42},
        {Qt::Key_Comma, 43}, {Qt::Key_Less, 43},
        {Qt::Key_Slash, 44}, {Qt::Key_Question, 44},
        {Qt::Key_Period, 47}, {Qt::Key_Greater, 47},
        {Qt::Key_QuoteLeft, 50}, {Qt::Key_AsciiTilde, 50},
        {Qt::Key_Return, KWKeyCode::returnKey}, {Qt::Key_Enter, KWKeyCode::keypadEnter},
        {Qt::Key_Tab, KWKeyCode::tab}, {Qt::Key_Backtab, KWKeyCode::tab},
        {Qt::Key_Space, KWKeyCode::space}, {Qt::Key_Backspace, KWKeyCode::deleteKey},
        {Qt::Key_Escape, KWKeyCode::escape}, {Qt::Key_Delete, KWKeyCode::forwardDelete},
        {Qt::Key_Insert, 114}, {Qt::Key_Help, 114},
        {Qt::Key_Home, KWKeyCode::home}, {Qt::Key_End, KWKeyCode::end},
        {Qt::Key_PageUp, KWKeyCode::pageUp}, {Qt::Key_PageDown, KWKeyCode::pageDown},
        {Qt::Key_Left, KWKeyCode::leftArrow}, {Qt::Key_Right, KWKeyCode::rightArrow},
        {Qt::Key_Down, KWKeyCode::downArrow}, {Qt::Key_Up, KWKeyCode::upArrow},
        {Qt::Key_F1, 122}, {Qt::Key_F2, 120}, {Qt::Key_F3, 99}, {Qt::Key_F4, 118},
        {Qt::Key_F5, 96}, {Qt::Key_F6, 97}, {Qt::Key_F7, 98}, {Qt::Key_F8, 100},
        {Qt::Key_F9, 101}, {Qt::Key_F10, 109}, {Qt::Key_F11, 103}, {Qt::Key_F12, 111},
    };
    return table;
}

const std::unordered_map<int, int>& keypad_keys() {
    // Period and comma share a code because the keypad's decimal key types one or the other
    // depending on the layout.
    static const std::unordered_map<int, int> table = {
        {Qt::Key_0, 82}, {Qt::Key_1, 83}, {Qt::Key_2, 84}, {Qt::Key_3, 85}, {Qt::Key_4, 86},
        {Qt::Key_5, 87}, {Qt::Key_6, 88}, {Qt::Key_7, 89}, {Qt::Key_8, 91}, {Qt::Key_9, 92},
        {Qt::Key_Period, 65}, {Qt::Key_Comma, 65}, {Qt::Key_Asterisk, 67}, {Qt::Key_Plus, 69},
        {Qt::Key_Clear, 71}, {Qt::Key_Slash, 75}, {Qt::Key_Enter, KWKeyCode::keypadEnter},
        {Qt::Key_Return, KWKeyCode::keypadEnter}, {Qt::Key_Minus, 78}, {Qt::Key_Equal, 81},
    };
    return table;
}

// The characters the application's key handlers expect for keys that type nothing
// printable.
const std::unordered_map<int, char32_t>& function_characters() {
    // Being listed here also makes KWKeyEventFromQt ignore the event's text for that key. F1 to
    // F35 are absent because their characters are computed there.
    static const std::unordered_map<int, char32_t> table = {
        {Qt::Key_Up, 0xF700}, {Qt::Key_Down, 0xF701}, {Qt::Key_Left, 0xF702},
        {Qt::Key_Right, 0xF703}, {Qt::Key_Insert, 0xF727}, {Qt::Key_Delete, 0xF728},
        {Qt::Key_Home, 0xF729}, {Qt::Key_End, 0xF72B}, {Qt::Key_PageUp, 0xF72C},
        {Qt::Key_PageDown, 0xF72D}, {Qt::Key_Clear, 0xF739}, {Qt::Key_Help, 0xF746},
        {Qt::Key_Return, U'\r'}, {Qt::Key_Enter, 0x03}, {Qt::Key_Tab, U'\t'},
        {Qt::Key_Backtab, 0x19}, {Qt::Key_Escape, 0x1B}, {Qt::Key_Backspace, 0x7F},
        {Qt::Key_Space, U' '},
    };
    return table;
}

std::string utf8(char32_t c) { return QString::fromUcs4(&c, 1).toStdString(); }

}  // namespace

int KWKeyCodeForQtKey(int qtKey, bool keypad) {
    if (keypad) {
        const auto& table = keypad_keys();
        // A miss is not final: with Num Lock off the keypad sends keys such as Key_Left with the
        // keypad flag set, and these get their code, here 123, from the main table.
        if (const auto it = table.find(qtKey); it != table.end()) return it->second;
    }
    const auto& table = main_keys();
    if (const auto it = table.find(qtKey); it != table.end()) return it->second;
    return KWKeyCode::unknown;
}

KWKeyEvent KWKeyEventFromQt(const QKeyEvent& event) {
    KWKeyEvent result;
    // Every event type other than KeyPress counts as a release, ShortcutOverride included.
    result.keyDown = event.type() == QEvent::KeyPress;
    result.keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    result.modifiers = KWModifiersFromQt(event.modifiers());
    result.isARepeat = event.isAutoRepeat();
    const int key = event.key();
    result.keyCode = KWKeyCodeForQtKey(key, result.keypad);

    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // The characters run without gaps: F1 is U+F704, F5 is U+F708 and F35 is U+F726, directly
        // below the U+F727 of Insert.
        result.charactersIgnoringModifiers = utf8(char32_t(0xF704 + (key - Qt::Key_F1)));
    } else if (const auto it = function_characters().find(key); it != function_characters().end()) {
        result.charactersIgnoringModifiers = utf8(it->second);
    } else if (key > 0 && key < 0x110000 && key != Qt::Key_unknown) {
        // Qt names printable keys by the character they type with Shift applied (Shift-/
        // is Key_Question), and letters by their upper-case form.
        QString text = QString::fromUcs4(reinterpret_cast<const char32_t*>(&key), 1);
        // Ctrl-H arrives as Key_H, the code of "H", and becomes "h"; with Shift held it stays "H".
        // Lone modifier keys have values beyond the Unicode range, so they skip this branch and
        // leave the string empty.
        if (!result.modifiers.shift) text = text.toLower();
        result.charactersIgnoringModifiers = text.toStdString();
    }

    // For these keys Qt's text is empty or a different control character: Backspace types U+0008
    // in Qt, while the handlers get U+007F.
    const bool function_key = function_characters().count(key) != 0 ||
                              (key >= Qt::Key_F1 && key <= Qt::Key_F35);
    if (function_key || result.modifiers.command || result.modifiers.option) {
        // Command and Option chords are matched by the key, not by what the chord types.
        result.characters = result.charactersIgnoringModifiers;
    } else {
        result.characters = event.text().toStdString();
        // Some events carry no text, and the key's own character then stands in for it.
        if (result.characters.empty()) result.characters = result.charactersIgnoringModifiers;
    }
    return result;
}

QKeySequence KWKeyEquivalent(const std::string& key, KWModifiers modifiers) {
    // The size is in bytes, so a single non-ASCII character, which takes at least two in UTF-8,
    // gives an empty sequence, as an empty string does.
    if (key.size() != 1) return QKeySequence();
    const char c = key[0];
    int qtKey = 0;
    if (c >= 'a' && c <= 'z') {
        qtKey = Qt::Key_A + (c - 'a');
    } else if (c >= 'A' && c <= 'Z') {
        qtKey = Qt::Key_A + (c - 'A');
        // "Z" with KWCommand becomes Ctrl+Shift+Z, the same as "z" with KWShiftCommand. The
        // modifiers were passed by value, so the caller's copy is untouched.
        modifiers.shift = true;
    } else if (c > ' ' && c < 0x7F) {
        qtKey = c;  // digits and symbols: Qt's key value is the character itself
    } else {
        return QKeySequence();
    }
    return QKeySequence(QKeyCombination(KWModifiersToQt(modifiers), Qt::Key(qtKey)));
}
