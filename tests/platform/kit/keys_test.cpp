/*
 * Checks how Qt key presses become the kit's own key events and how a character with modifiers
 * becomes a Qt shortcut. Key codes are tested directly on Qt key values, while modifiers,
 * characters and the repeat flag go through a real QKeyEvent. Both directions share one
 * convention: the command modifier is Ctrl in Qt.
 */
#include "platform/kit/KWKeys.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <string>

// The keypad flag is separate because Qt reports the same key value for a digit on the main row
// and on the keypad.
struct KeyCodeRow {
    const char* name;
    int qtKey;
    bool keypad;
    int keyCode;
};

class KWKeyCodeRows : public ::testing::TestWithParam<KeyCodeRow> {};

TEST_P(KWKeyCodeRows, mapToTheApplicationsKeyCodes) {
    EXPECT_EQ(KWKeyCodeForQtKey(GetParam().qtKey, GetParam().keypad), GetParam().keyCode);
}

// Codes belong to physical keys, not symbols: Key_ParenRight gives 29 like Key_0, and Key_Question
// gives the slash key's 44. With the keypad flag, Key_0 gives 82 instead. Key_Enter gives 76 with
// or without the flag, as Return has a Qt key of its own.
INSTANTIATE_TEST_SUITE_P(
    Keys, KWKeyCodeRows,
    ::testing::Values(KeyCodeRow{"escape", Qt::Key_Escape, false, 53},
                      KeyCodeRow{"returnKey", Qt::Key_Return, false, 36},
                      KeyCodeRow{"keypadEnter", Qt::Key_Enter, true, 76},
                      KeyCodeRow{"enterWithoutKeypadFlag", Qt::Key_Enter, false, 76},
                      KeyCodeRow{"backspaceIsDelete", Qt::Key_Backspace, false, 51},
                      KeyCodeRow{"forwardDelete", Qt::Key_Delete, false, 117},
                      KeyCodeRow{"leftArrow", Qt::Key_Left, false, 123},
                      KeyCodeRow{"rightArrow", Qt::Key_Right, false, 124},
                      KeyCodeRow{"space", Qt::Key_Space, false, 49},
                      KeyCodeRow{"letterC", Qt::Key_C, false, 8},
                      KeyCodeRow{"letterZ", Qt::Key_Z, false, 6},
                      KeyCodeRow{"digitZero", Qt::Key_0, false, 29},
                      KeyCodeRow{"shiftedZeroIsTheSameKey", Qt::Key_ParenRight, false, 29},
                      KeyCodeRow{"keypadZero", Qt::Key_0, true, 82},
                      KeyCodeRow{"questionMarkIsSlashKey", Qt::Key_Question, false, 44},
                      KeyCodeRow{"unknown", Qt::Key_Launch0, false, KWKeyCode::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Builds the event directly, without a widget or event loop, so the caller decides the text too.
// Left empty, it stands for a key that types nothing.
KWKeyEvent convert(int key, Qt::KeyboardModifiers modifiers, const QString& text = {}, bool repeat = false) {
    const QKeyEvent event(QEvent::KeyPress, key, modifiers, text, repeat);
    return KWKeyEventFromQt(event);
}

}  // namespace

TEST(KWKeyEventFromQt, mapsCtrlToCommandAltToOptionAndMetaToControl) {
    const KWKeyEvent event = convert(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    EXPECT_TRUE(event.modifiers.command);
    EXPECT_TRUE(event.modifiers.option);
    EXPECT_TRUE(event.modifiers.control);
    EXPECT_FALSE(event.modifiers.shift);
}

// With Ctrl held, the event's text for H is the control character "\x08", so the bare "h" cannot
// be taken from the text. Shift does count, hence "H" and "?".
TEST(KWKeyEventFromQt, ignoresEveryModifierButShiftInTheBareCharacters) {
    EXPECT_EQ(convert(Qt::Key_H, Qt::ControlModifier, "\x08").charactersIgnoringModifiers, "h");
    EXPECT_EQ(convert(Qt::Key_H, Qt::ShiftModifier, "H").charactersIgnoringModifiers, "H");
    EXPECT_EQ(convert(Qt::Key_Question, Qt::ShiftModifier, "?").charactersIgnoringModifiers, "?");
    EXPECT_EQ(convert(Qt::Key_Slash, Qt::NoModifier, "/").charactersIgnoringModifiers, "/");
}

// Delete and Left carry no text here, so their characters must come from the key value. Others are
// replaced: Backspace's "\x08" becomes "\x7f", and keypad Enter's "\r" becomes "\x03" while Return
// keeps it.
TEST(KWKeyEventFromQt, givesFunctionKeysTheirPrivateCharacters) {
    EXPECT_EQ(convert(Qt::Key_Delete, Qt::NoModifier).characters, "\uF728");
    EXPECT_EQ(convert(Qt::Key_Backspace, Qt::NoModifier, "\x08").characters, "\x7f");
    EXPECT_EQ(convert(Qt::Key_Left, Qt::NoModifier).characters, "\uF702");
    EXPECT_EQ(convert(Qt::Key_Return, Qt::NoModifier, "\r").characters, "\r");
    EXPECT_EQ(convert(Qt::Key_Enter, Qt::KeypadModifier, "\r").characters, "\x03");
}

TEST(KWKeyEventFromQt, keepsTheRepeatFlag) {
    EXPECT_TRUE(convert(Qt::Key_H, Qt::NoModifier, "h", true).isARepeat);
    EXPECT_FALSE(convert(Qt::Key_H, Qt::NoModifier, "h", false).isARepeat);
}

// An upper-case letter implies Shift, so "F" with command equals "f" with shift and command. "?"
// adds no Shift, since Qt's key value already names the symbol. Text that is not exactly one
// character gives an empty sequence.
TEST(KWKeyEquivalent, combinesTheKeyWithCommandAsCtrl) {
    EXPECT_EQ(KWKeyEquivalent("q", KWCommand), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(KWKeyEquivalent("v", KWOptionCommand), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_V));
    EXPECT_EQ(KWKeyEquivalent("f", KWShiftCommand), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    EXPECT_EQ(KWKeyEquivalent("F", KWCommand), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    EXPECT_EQ(KWKeyEquivalent("?", KWCommand), QKeySequence(Qt::CTRL | Qt::Key_Question));
    EXPECT_TRUE(KWKeyEquivalent("", KWCommand).isEmpty());
    EXPECT_TRUE(KWKeyEquivalent("ab", KWCommand).isEmpty());
}
