/*
 * Checks how a list of photo names gets its sequence numbers and letters, and how a single stem
 * splits into prefix, number and letter. The splitting tests call sequence::parts directly. The
 * list tests go through the C entry point kw_sequence, wrapped by number(), which collects what
 * the callback reports into an Answer. Tables of cases supply the inputs and the exact text
 * expected, so a changed error message fails here too. Separate tests cover running out of letters
 * and input that must get no callback at all.
 */
#include "core/sequence.h"
#include "core/kw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one call reported. The defaults matter: calls stays 0 when the callback never runs, which
// tells a silent refusal apart from an answer with empty text.
struct Answer {
    int calls = 0;
    std::string text;
    bool is_error = false;
};

// Runs kw_sequence once and returns its answer. The callback writes into a local through ctx, so
// the result is complete only because the callback runs before kw_sequence returns. Null pointers
// are passed on unchanged, which the null-input test relies on.
Answer number(const char* names, const char* occupied, const char* example, bool renumber = false,
              bool missing_capture = false) {
    Answer answer;
    kw_sequence(names, occupied, example, renumber ? 1 : 0, missing_capture ? 1 : 0, &answer,
                [](void* ctx, const char* text, bool is_error) {
                    // The lambda captures nothing, since a capturing one could not convert to a
                    // plain function pointer; ctx carries the address of the answer instead.
                    auto* a = static_cast<Answer*>(ctx);
                    ++a->calls;
                    // Copied into a std::string, so the answer does not depend on how long the
                    // callback's text pointer stays valid.
                    a->text = text;
                    a->is_error = is_error;
                });
    return answer;
}

// ---- Numbered stems ------------------------------------------------------------------------

struct PartsCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters and digits.
    const char* name;
    const char* stem;
    // When false, the fields after it are not compared, because the test returns early.
    bool numbered;
    const char* prefix;
    // Counts the digits including leading zeros: "042" has width 3 and number 42.
    size_t width;
    uint64_t number;
    // 0 means the stem has no letter.
    char letter;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; otherwise it would
// dump the struct's bytes.
void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class NumberedStem : public testing::TestWithParam<PartsCase> {};

TEST_P(NumberedStem, readsPrefixNumberAndLetter) {
    const auto& c = GetParam();
    auto p = sequence::parts(c.stem);
    // A mismatch ends the test here, so the fields below are read only when parts() returned a
    // value.
    ASSERT_EQ(p.has_value(), c.numbered);
    if (!p) return;
    EXPECT_EQ(p->prefix, c.prefix);
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->number, c.number);
    EXPECT_EQ(p->letter, c.letter);
}

// The digits must end the stem, apart from a single lower-case letter. Just the last run of digits
// is the number: "2024-06-01_007" gives prefix "2024-06-01_", width 3 and number 7. Sixteen digits
// are still accepted, seventeen are not.
INSTANTIATE_TEST_SUITE_P(
    Stems, NumberedStem,
    testing::Values(PartsCase{"prefixAndNumber", "Wedding_042", true, "Wedding_", 3, 42, 0},
                    PartsCase{"numberAndLetter", "042a", true, "", 3, 42, 'a'},
                    PartsCase{"upperCaseLetterIsNotOne", "IMG_0042A", false, "", 0, 0, 0},
                    PartsCase{"noDigits", "Wedding", false, "", 0, 0, 0},
                    PartsCase{"letterAlone", "a", false, "", 0, 0, 0},
                    PartsCase{"empty", "", false, "", 0, 0, 0},
                    PartsCase{"twoLettersAreNotOne", "Wedding_042ab", false, "", 0, 0, 0},
                    PartsCase{"sixteenDigits", "x9999999999999999", true, "x", 16, 9999999999999999ULL, 0},
                    PartsCase{"seventeenDigits", "x12345678901234567", false, "", 0, 0, 0},
                    PartsCase{"digitsInThePrefixStayThere", "2024-06-01_007", true, "2024-06-01_", 3, 7, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Names and errors ----------------------------------------------------------------------

struct SequenceCase {
    const char* name;
    // One name per line, in shooting order unless the example asks for manual placement.
    const char* names;
    // Names already taken outside the list, one per line; a new name must not collide with them.
    const char* occupied;
    // Empty lets the series be found from the names, a stem picks the series, and a leading =
    // makes that stem the anchor for manual placement.
    const char* example;
    bool renumber;
    bool missing_capture;
    // On success one name per input name, in input order; on failure the message.
    const char* text;
    bool is_error;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class ShootNumbering : public testing::TestWithParam<SequenceCase> {};

TEST_P(ShootNumbering, answersOnceWithTheNamesOrTheReason) {
    const auto& c = GetParam();
    Answer a = number(c.names, c.occupied, c.example, c.renumber, c.missing_capture);
    // Checked apart from the text, because a second callback would overwrite the first answer
    // unnoticed.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.is_error, c.is_error);
}

// Expected when no example is given and the names do not reveal a series, for instance when just
// one name of it has no letter.
constexpr const char* kNeighbours = "Include numbered neighbours or type an existing stem such as 042.";
// Expected when the example is not among the names, including a manual anchor with an empty list.
constexpr const char* kSelectExample = "Select the example photo too. Enter its name without the extension.";

// A new photo takes the number of the photo before it plus the next free letter, so NEWA after
// Wedding_041 becomes Wedding_041a, or 041b when 041a is occupied. Wedding_0041a blocks nothing,
// as its width differs. With a manual anchor, photos listed before it get letters too: NEW1, 042,
// NEW2 become 042a, 042, 042b. Renumbering starts at the lowest number present and counts on in
// list order, so 007, X, 003 become 003, 004, 005.
INSTANTIATE_TEST_SUITE_P(
    Placement, ShootNumbering,
    testing::Values(
        SequenceCase{"newPhotosFollowThePhotoBeforeThem", "Wedding_041\nNEWA\nWedding_042\nNEWB", "", "",
                     false, false, "Wedding_041\nWedding_041a\nWedding_042\nWedding_042a", false},
        SequenceCase{"occupiedLetterIsSkipped", "Wedding_041\nNEWA\nWedding_042\nNEWB", "Wedding_041a", "",
                     false, false, "Wedding_041\nWedding_041b\nWedding_042\nWedding_042a", false},
        SequenceCase{"occupiedOfAnotherSeriesDoesNotCount", "Wedding_041\nNEW1\nWedding_042",
                     "Wedding_0041a\nParty_041a", "", false, false, "Wedding_041\nWedding_041a\nWedding_042",
                     false},
        SequenceCase{"letterFollowsALetteredPhoto", "Wedding_042\nWedding_042a\nNEW", "", "Wedding_042",
                     false, false, "Wedding_042\nWedding_042a\nWedding_042b", false},
        SequenceCase{"severalNewPhotosInARow", "Wedding_041\nNA\nNB\nNC\nWedding_042", "", "", false, false,
                     "Wedding_041\nWedding_041a\nWedding_041b\nWedding_041c\nWedding_042", false},
        SequenceCase{"secondCameraNumbersWithTheExample", "Wedding_041\nDSC_5678\nWedding_042\nDSC_5679", "",
                     "Wedding_041", false, false, "Wedding_041\nWedding_041a\nWedding_042\nWedding_042a", false},
        SequenceCase{"carriageReturnsAndAFinalLineBreak", "Wedding_041\r\nNEW\r\nWedding_042\r\n", "", "",
                     false, false, "Wedding_041\nWedding_041a\nWedding_042", false},
        SequenceCase{"occupiedLettersUpToYLeaveZ", "A_1\nNEW", "A_1a\nA_1b\nA_1c\nA_1d\nA_1e\nA_1f\nA_1g\nA_1h\n"
                     "A_1i\nA_1j\nA_1k\nA_1l\nA_1m\nA_1n\nA_1o\nA_1p\nA_1q\nA_1r\nA_1s\nA_1t\nA_1u\nA_1v\nA_1w\n"
                     "A_1x\nA_1y", "A_1", false, false, "A_1\nA_1z", false},
        SequenceCase{"manualAnchorGivesLettersInListOrder", "NEW1\n042\nNEW2", "", "=042", false, false,
                     "042a\n042\n042b", false},
        SequenceCase{"manualWithSeveralEqualsSigns", "NEW1\nWedding_042", "", "==Wedding_042", false, true,
                     "Wedding_042a\nWedding_042", false},
        SequenceCase{"manualSkipsOccupiedLetters", "042\nNEW", "042a\n042c", "=042", false, false,
                     "042\n042b", false},
        SequenceCase{"renumberFromTheLowestNumber", "Wedding_007\nX\nWedding_003", "", "", true, false,
                     "Wedding_003\nWedding_004\nWedding_005", false},
        SequenceCase{"renumberKeepsTheWidth", "IMG_0099\nIMG_0100\nnew", "", "IMG_0099", true, false,
                     "IMG_0099\nIMG_0100\nIMG_0101", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure yields one message and no partial names. Missing capture times stop renumbering as
// well, while manual placement is exempt. Renumbering keeps the width, so A1 to A9 plus one new
// photo fails: the tenth would need two digits. In the last case NEW stands between 042 and 042a,
// so the next free letter, b, would put it after the photo that follows it.
INSTANTIATE_TEST_SUITE_P(
    Errors, ShootNumbering,
    testing::Values(
        SequenceCase{"manualWithRenumber", "042\nNEW", "", "=042", true, false,
                     "Use a numbered example without = to renumber.", true},
        SequenceCase{"missingCaptureTime", "Wedding_041\nNEW\nWedding_042", "", "", false, true,
                     "Assign missing capture times first, or use =042 for manual insertion.", true},
        SequenceCase{"missingCaptureTimeAlsoWhenRenumbering", "Wedding_041\nWedding_042", "", "", true, true,
                     "Assign missing capture times first, or use =042 for manual insertion.", true},
        SequenceCase{"noNamesNoExample", "", "", "", false, false, kNeighbours, true},
        SequenceCase{"noNamesWithExample", "", "", "=042", false, false, kSelectExample, true},
        SequenceCase{"onlyOneUnletteredNameOfTheSeries", "Wedding_042\nWedding_042a\nNEW", "", "", false,
                     false, kNeighbours, true},
        SequenceCase{"noSeries", "a\nb", "", "", false, false, kNeighbours, true},
        SequenceCase{"severalSeries", "A_01\nA_02\nB_01\nB_02", "", "", false, false,
                     "Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.", true},
        SequenceCase{"secondCameraNumbersWithoutTheExample", "Wedding_041\nDSC_5678\nWedding_042\nDSC_5679",
                     "", "", false, false,
                     "Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.", true},
        SequenceCase{"exampleNotAmongTheNames", "Wedding_041\nNEW", "", "Wedding_042", false, false,
                     kSelectExample, true},
        SequenceCase{"exampleNotNumbered", "Cover\nNEW", "", "Cover", false, false,
                     "Enter an existing numbered name.", true},
        SequenceCase{"exampleWithALetter", "Wedding_042a\nNEW", "", "Wedding_042a", false, false,
                     "Use a number without a letter.", true},
        SequenceCase{"manualWithAnotherNumberedPhoto", "042\nNEW\n043", "", "=042", false, false,
                     "For manual placement select only the anchor and new photos.", true},
        SequenceCase{"outOfShootingOrder", "Wedding_043\nWedding_042", "", "", false, false,
                     "Number order conflicts with capture time. Check clocks or use =042 with only the anchor "
                     "and new photos.",
                     true},
        SequenceCase{"samePhotoNumberTwice", "Wedding_042\nWedding_042", "", "", false, false,
                     "Number order conflicts with capture time. Check clocks or use =042 with only the anchor "
                     "and new photos.",
                     true},
        SequenceCase{"renumberNeedsAWiderNumber", "A1\nA2\nA3\nA4\nA5\nA6\nA7\nA8\nA9\nNEW", "", "", true,
                     false, "Number range occupied or too narrow. Include the complete series.", true},
        SequenceCase{"renumberOntoAnOccupiedNumber", "Wedding_041\nWedding_042\nNEW", "Wedding_043", "", true,
                     false, "Number range occupied or too narrow. Include the complete series.", true},
        SequenceCase{"newPhotoFirstWithoutAnchor", "NEW\nWedding_041\nWedding_042", "", "", false, false,
                     "Include the preceding photo or choose a manual anchor with =042.", true},
        SequenceCase{"noLetterAfterZ", "Wedding_041\nWedding_041z\nNEW", "", "Wedding_041", false, false,
                     "No suffix available after this number.", true},
        SequenceCase{"everyLetterOccupied", "A_1\nNEW",
                     "A_1a\nA_1b\nA_1c\nA_1d\nA_1e\nA_1f\nA_1g\nA_1h\nA_1i\nA_1j\nA_1k\nA_1l\nA_1m\nA_1n\n"
                     "A_1o\nA_1p\nA_1q\nA_1r\nA_1s\nA_1t\nA_1u\nA_1v\nA_1w\nA_1x\nA_1y\nA_1z",
                     "A_1", false, false, "No suffix available after this number.", true},
        SequenceCase{"nextPhotoHoldsTheLetter", "Wedding_042\nNEW\nWedding_042a", "", "Wedding_042", false,
                     false, "No free letter before the next photo. Use manual placement or renumber.", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShootNumbering, manualPlacementRunsOutOfLettersAfterTwentySix) {
    std::string names = "042";
    // NEW0 to NEW25 use up a to z, so the last two names must end in y and z.
    for (int i = 0; i < 26; ++i) names += "\nNEW" + std::to_string(i);
    Answer a = number(names.c_str(), "", "=042");
    ASSERT_FALSE(a.is_error) << a.text;
    EXPECT_TRUE(a.text.ends_with("\n042y\n042z"));
    // The 27th new photo has no letter left, and the whole call fails instead of naming the first
    // 26.
    names += "\nONE_MORE";
    a = number(names.c_str(), "", "=042");
    EXPECT_TRUE(a.is_error);
    EXPECT_EQ(a.text, "No suffix available after this number.");
}

TEST(ShootNumbering, invalidUtf8OrNullInputGetsNoCallback) {
    // One argument is malformed per case: \xFF never occurs in UTF-8, \xC3 lacks its continuation
    // byte, and \xE2\x82 is a three-byte character cut short.
    for (auto [names, occupied, example] :
         {std::tuple{"Wedding_041\n\xFF", "", ""}, std::tuple{"Wedding_041\nWedding_042", "\xC3", ""},
          std::tuple{"Wedding_041\nWedding_042", "", "Wedding_04\xE2\x82"}}) {
        EXPECT_EQ(number(names, occupied, example).calls, 0) << names;
    }
    // Null is refused in each position, unlike an empty string, which is a valid value for the
    // occupied names and the example.
    EXPECT_EQ(number(nullptr, "", "").calls, 0);
    EXPECT_EQ(number("a", nullptr, "").calls, 0);
    EXPECT_EQ(number("a", "", nullptr).calls, 0);
}

}  // namespace
