/*
 * Checks how key presses are translated for the photo view: zooming with Command, single-key
 * commands and deletion. Events are built by key() and given to KWPhotoZoomKeyFor,
 * KWPhotoKeyCommandFor or KWPhotoDeletionKeyMode. A key that does not concern them is answered
 * with none, passOn or 0. Whether a held key may repeat is asked of the resulting command, not of
 * the event.
 */
#include "viewer/KWPhotoKeys.h"

#include "platform/kit/KWKeys.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both text fields get the same string, so for a shifted key the caller passes the shifted
// character, such as ")" for Shift and 0.
KWKeyEvent key(int code, std::string characters, KWModifiers modifiers = {}, bool repeat = false) {
    KWKeyEvent event;
    event.keyCode = code;
    // Copied here and moved on the next line; in the other order this field would read a
    // moved-from string.
    event.characters = characters;
    event.charactersIgnoringModifiers = std::move(characters);
    event.modifiers = modifiers;
    event.isARepeat = repeat;
    return event;
}

// The flags are set by position: Shift first, Control second, Option third. Another order in
// KWModifiers would still compile and turn these into different modifiers.
constexpr KWModifiers kShift{true, false, false, false};
constexpr KWModifiers kOption{false, false, true, false};
constexpr KWModifiers kControl{false, true, false, false};

struct ZoomKeyRow {
    const char* name;
    KWKeyEvent event;
    KWPhotoZoomKey expected;
};

class PhotoZoomKeys : public ::testing::TestWithParam<ZoomKeyRow> {};

TEST_P(PhotoZoomKeys, recogniseCommandPlusAndMinus) {
    EXPECT_EQ(KWPhotoZoomKeyFor(GetParam().event), GetParam().expected);
}

// The text of the event counts, not just its code: the U+2212 minus sign zooms out although its
// key code is 0xFFFF. With Command, key 24 zooms in with or without Shift, but adding Option makes
// it none.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhotoZoomKeys,
    ::testing::Values(ZoomKeyRow{"commandEquals", key(24, "="), KWPhotoZoomKey::none},
                      ZoomKeyRow{"commandEqualsKey", key(24, "=", KWCommand), KWPhotoZoomKey::zoomIn},
                      ZoomKeyRow{"commandKeypadPlus", key(69, "+", KWCommand), KWPhotoZoomKey::zoomIn},
                      ZoomKeyRow{"shiftCommandPlus", key(24, "+", KWShiftCommand), KWPhotoZoomKey::zoomIn},
                      ZoomKeyRow{"commandMinus", key(27, "-", KWCommand), KWPhotoZoomKey::zoomOut},
                      ZoomKeyRow{"commandMinusSign", key(0xFFFF, "\u2212", KWCommand), KWPhotoZoomKey::zoomOut},
                      ZoomKeyRow{"commandKeypadMinus", key(78, "-", KWCommand), KWPhotoZoomKey::zoomOut},
                      ZoomKeyRow{"commandOptionEquals", key(24, "=", KWOptionCommand), KWPhotoZoomKey::none},
                      ZoomKeyRow{"commandLetter", key(0, "a", KWCommand), KWPhotoZoomKey::none}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandRow {
    const char* name;
    KWKeyEvent event;
    KWPhotoKeyCommand expected;
};

class PhotoKeyCommands : public ::testing::TestWithParam<CommandRow> {};

TEST_P(PhotoKeyCommands, mapTheViewKeys) { EXPECT_EQ(KWPhotoKeyCommandFor(GetParam().event), GetParam().expected); }

// Shift does not block a command: C and c both copy, and the shifted digits ) and ! choose fit and
// actual size, while # is passed on. Command, Option or Control does block it, so R, the right
// arrow and H are passed on here although they match when pressed alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, PhotoKeyCommands,
    ::testing::Values(CommandRow{"leftArrow", key(123, "\uF702"), KWPhotoKeyCommand::previous},
                      CommandRow{"rightArrow", key(124, "\uF703"), KWPhotoKeyCommand::next},
                      CommandRow{"returnKey", key(36, "\r"), KWPhotoKeyCommand::showThumbnails},
                      CommandRow{"keypadEnter", key(76, "\x03"), KWPhotoKeyCommand::showThumbnails},
                      CommandRow{"space", key(49, " "), KWPhotoKeyCommand::showThumbnails},
                      CommandRow{"escape", key(53, "\x1b"), KWPhotoKeyCommand::escape},
                      CommandRow{"c", key(8, "c"), KWPhotoKeyCommand::copy},
                      CommandRow{"shiftC", key(8, "C", kShift), KWPhotoKeyCommand::copy},
                      CommandRow{"v", key(9, "v"), KWPhotoKeyCommand::chooseDestination},
                      CommandRow{"f", key(3, "f"), KWPhotoKeyCommand::fullScreen},
                      CommandRow{"r", key(15, "r"), KWPhotoKeyCommand::fullRaw},
                      CommandRow{"z", key(6, "z"), KWPhotoKeyCommand::undoCopy},
                      CommandRow{"i", key(34, "i"), KWPhotoKeyCommand::toggleInfo},
                      CommandRow{"questionMark", key(44, "?", kShift), KWPhotoKeyCommand::toggleHelp},
                      CommandRow{"slash", key(44, "/"), KWPhotoKeyCommand::toggleHelp},
                      CommandRow{"h", key(4, "h"), KWPhotoKeyCommand::toggleHelp},
                      CommandRow{"shift0", key(29, ")", kShift), KWPhotoKeyCommand::fit},
                      CommandRow{"shift1", key(18, "!", kShift), KWPhotoKeyCommand::actualSize},
                      CommandRow{"shift3", key(20, "#", kShift), KWPhotoKeyCommand::passOn},
                      CommandRow{"commandR", key(15, "r", KWCommand), KWPhotoKeyCommand::passOn},
                      CommandRow{"optionArrow", key(124, "\uF703", kOption), KWPhotoKeyCommand::passOn},
                      CommandRow{"controlH", key(4, "h", kControl), KWPhotoKeyCommand::passOn},
                      CommandRow{"otherLetter", key(0, "a"), KWPhotoKeyCommand::passOn}),
    [](const auto& info) { return std::string(info.param.name); });

// Holding an arrow has to keep stepping, whereas a held Return or R would run its command again
// and again.
TEST(PhotoKeys, onlyTheArrowsRunOnRepeat) {
    EXPECT_TRUE(KWPhotoKeyRepeats(KWPhotoKeyCommand::next));
    EXPECT_TRUE(KWPhotoKeyRepeats(KWPhotoKeyCommand::previous));
    EXPECT_FALSE(KWPhotoKeyRepeats(KWPhotoKeyCommand::showThumbnails));
    EXPECT_FALSE(KWPhotoKeyRepeats(KWPhotoKeyCommand::fullRaw));
}

// The result is a number: 0 for no deletion, 1 for a deletion key alone and 2 for one with
// Command. Option or Control gives 0 rather than 1, so such a combination deletes nothing. Codes
// 51 and 117 both count as deletion keys.
TEST(PhotoKeys, deletionKeysAreTrashOrPermanentWithCommand) {
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(51, "\x7f")), 1);
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(117, "\uF728")), 1);
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(51, "\x7f", KWCommand)), 2);
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(51, "\x7f", kOption)), 0);
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(51, "\x7f", kControl)), 0);
    EXPECT_EQ(KWPhotoDeletionKeyMode(key(8, "c")), 0);
}

}  // namespace
