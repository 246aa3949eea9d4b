/*
 * Holds the offer mails to their expected wording, character for character in English and
 * Lithuanian and by fragments or subjects in other languages. facts() supplies one base set,
 * with() changes a few fields of a copy, and a single parameterized test compares subject and body
 * for each row of the tables. Language, style, permission for print offers and the size of the
 * credit decide which paragraphs appear. Later tests cover the helpers around the mail: frame
 * names, first names, the text to copy and the preview labels.
 */
#include "gallery/wizard/KWGalleryOfferTemplates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A published gallery of 12 photos for "Ona Petraitienė" with a 25 € gift for 14 days and
// the 76 x 56 black-framed featured print.
KWGalleryOfferFacts facts(const char* language, const char* style) {
    KWGalleryOfferFacts f;
    f.language = language;
    f.style = style;
    f.allowsFramedPrintOffer = true;
    f.title = "Summer Wedding";
    // Credits are in cents and shown in whole euros, so 2500 reads "25 €".
    f.printCreditMinor = 2500;
    f.printCreditDays = 14;
    f.photoCount = 12;
    // The padding and the extra names exercise the trimming: the greeting must come out as plain
    // "Ona".
    f.clientName = "  Ona Maria Petraitienė ";
    f.link = "https://velmor.gallery/g/abc";
    f.sizeLabel = "76 × 56";
    f.frameColor = "black";
    // Kept apart from sizeLabel, so a case that changes the print size has to set both. Long sides
    // of 54, 76 and 106 cm go with mats of 5, 5.5 and 6 cm in the tables below.
    f.rowLongSideCm = 76;
    f.signature = "Studio Lumen";
    return f;
}

struct TextCase {
    // Becomes part of the test name, after the suite prefix. That is why "framedWithGift" may
    // stand in both the English and the Lithuanian table but only once in each.
    const char* name;
    KWGalleryOfferFacts facts;
    std::string subject;
    std::string body;
};

class OfferTemplateTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(OfferTemplateTexts, matchTheTemplates) {
    const TextCase& c = GetParam();
    EXPECT_EQ(KWGalleryOfferSubject(c.facts), c.subject);
    EXPECT_EQ(KWGalleryOfferMessage(c.facts), c.body);
}

// Works on its own copy, so one row cannot affect another. The plain function pointer accepts only
// lambdas without captures, so the new values are written as constants inside them.
KWGalleryOfferFacts with(KWGalleryOfferFacts f, void (*change)(KWGalleryOfferFacts&)) {
    change(f);
    return f;
}

// Must equal the link set in facts(). It is a std::string so that + can join it to the
// neighbouring literals, which could not be added to each other.
const std::string kLink = "https://velmor.gallery/g/abc";

// The rows walk the branches. The print paragraph appears for "framed", the gift paragraph also
// needs a credit of at least one euro, and "only" leaves both out even though the base credit is
// 25 €. A reminder has two bodies of its own, with and without a gift.
INSTANTIATE_TEST_SUITE_P(
    English, OfferTemplateTexts,
    ::testing::Values(
        TextCase{"framedWithGift", facts("en", "framed"), "Your photos are ready – and a 25 € print gift",
                 "Hi Ona,\n\n"
                 "Your gallery “Summer Wedding” is ready – 12 photographs to view and download in full resolution.\n\n" +
                     kLink +
                     "\n\n"
                     "I picked one of my favourites and prepared it as a framed print – 76 × 56 cm, black frame with a "
                     "5.5 cm archival mat. You can order it in one click, or choose any other photo from your gallery.\n\n"
                     "As a thank-you, you have a 25 € gift toward your first framed print. It is applied automatically at "
                     "checkout and is valid for 14 days.\n\n"
                     "Enjoy your photographs!\nStudio Lumen"},
        TextCase{"galleryOnlyWithGiftLeavesThePrintOut", facts("en", "only"), "Your photos are ready – Summer Wedding",
                 "Hi Ona,\n\n"
                 "Your gallery “Summer Wedding” is ready – 12 photographs to view and download in full resolution.\n\n" +
                     kLink + "\n\nEnjoy your photographs!\nStudio Lumen"},
        TextCase{"reminderWithGift",
                 with(facts("en", "reminder"), [](KWGalleryOfferFacts& f) { f.printCreditMinor = 3000; }),
                 "Your 30 € print gift is waiting",
                 "Hi Ona,\n\nI hope you are enjoying the photos from “Summer Wedding”.\n\n"
                 "A quick reminder: your 30 € gift toward a framed print is still waiting in your gallery – valid for 14 "
                 "days from the day it opened.\n\n" +
                     kLink + "\n\nEnjoy your photographs!\nStudio Lumen"},
        TextCase{"reminderWithoutGiftNoNameNoSignature",
                 with(facts("en", "reminder"),
                      [](KWGalleryOfferFacts& f) {
                          // 99 cents is 0 whole euros, so both the subject and the body switch to
                          // the wording without a gift.
                          f.printCreditMinor = 99;  // below one euro: no gift
                          // Nothing is left after trimming, so the greeting closes up to "Hi,"
                          // with no stray space.
                          f.clientName = " \n";
                          f.signature.clear();
                      }),
                 "A framed print from “Summer Wedding”?",
                 "Hi,\n\nI hope you are enjoying the photos from “Summer Wedding”.\n\n"
                 "If one of them deserves a place on your wall, you can order it as a framed print straight from the "
                 "gallery.\n\n" +
                     kLink + "\n\nEnjoy your photographs!"},
        TextCase{"salesOffTurnsReminderIntoGalleryOnly",
                 with(facts("en", "reminder"),
                      [](KWGalleryOfferFacts& f) {
                          // Takes precedence over the style: the reminder is replaced by the
                          // gallery-only text, and the 25 € credit still in the facts goes
                          // unmentioned.
                          f.allowsFramedPrintOffer = false;
                          f.title.clear();
                          f.printCreditDays = 0;
                      }),
                 "Your photos are ready – Gallery",
                 "Hi Ona,\n\nYour gallery “Gallery” is ready – 12 photographs to view and download in full "
                 "resolution.\n\n" +
                     kLink + "\n\nEnjoy your photographs!\nStudio Lumen"},
        TextCase{"unsupportedLanguageIsEnglishWithOakAndWideMat",
                 with(facts("fr", "framed"),
                      [](KWGalleryOfferFacts& f) {
                          f.frameColor = "oak";
                          f.sizeLabel = "106 × 76";
                          // A whole number of centimetres is written without decimals: "6 cm"
                          // here, beside "5.5 cm" for the 76 cm print.
                          f.rowLongSideCm = 106;
                          // Without a credit even the "framed" subject falls back to the gallery
                          // title, while the print paragraph stays.
                          f.printCreditMinor = 0;
                          f.printCreditDays = 0;
                      }),
                 "Your photos are ready – Summer Wedding",
                 "Hi Ona,\n\n"
                 "Your gallery “Summer Wedding” is ready – 12 photographs to view and download in full resolution.\n\n" +
                     kLink +
                     "\n\n"
                     "I picked one of my favourites and prepared it as a framed print – 106 × 76 cm, natural oak frame "
                     "with a 6 cm archival mat. You can order it in one click, or choose any other photo from your "
                     "gallery.\n\nEnjoy your photographs!\nStudio Lumen"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rules with Lithuanian details: „ “ quotes, a decimal comma in "5,5 cm", and a greeting
// that is "Sveiki, Ona!" with a name and "Sveiki!" without one. The days in the gift sentence
// follow printCreditDays, so 30 in the reminder row gives "30 d.".
INSTANTIATE_TEST_SUITE_P(
    Lithuanian, OfferTemplateTexts,
    ::testing::Values(
        TextCase{"framedWithGift", facts("lt", "framed"), "Jūsų nuotraukos paruoštos – ir 25 € dovana paveikslui",
                 "Sveiki, Ona!\n\nJūsų galerija „Summer Wedding“ paruošta – 12 nuotr. peržiūrėti ir atsisiųsti pilna "
                 "raiška.\n\n" +
                     kLink +
                     "\n\n"
                     "Išrinkau vieną mėgstamiausių kadrų ir paruošiau jį kaip įrėmintą paveikslą – 76 × 56 cm, juodas "
                     "rėmas su 5,5 cm archyviniu paspartu. Jį galite užsisakyti vienu paspaudimu arba pasirinkti bet "
                     "kurią kitą nuotrauką iš galerijos.\n\n"
                     "Kaip padėka, Jūsų laukia 25 € dovana pirmajam įrėmintam paveikslui. Ji pritaikoma automatiškai ir "
                     "galioja 14 d.\n\n"
                     "Gražių akimirkų su nuotraukomis!\nStudio Lumen"},
        TextCase{"galleryOnlyWithoutName",
                 with(facts("lt", "only"), [](KWGalleryOfferFacts& f) { f.clientName.clear(); }),
                 "Jūsų nuotraukos paruoštos – Summer Wedding",
                 "Sveiki!\n\nJūsų galerija „Summer Wedding“ paruošta – 12 nuotr. peržiūrėti ir atsisiųsti pilna "
                 "raiška.\n\n" +
                     kLink + "\n\nGražių akimirkų su nuotraukomis!\nStudio Lumen"},
        TextCase{"reminderWithGift",
                 with(facts("lt", "reminder"), [](KWGalleryOfferFacts& f) { f.printCreditDays = 30; }),
                 "Jūsų 25 € dovana paveikslui laukia",
                 "Sveiki, Ona!\n\nTikiuosi, džiaugiatės nuotraukomis iš „Summer Wedding“.\n\n"
                 "Primenu: galerijoje vis dar laukia Jūsų 25 € dovana įrėmintam paveikslui – ji galioja 30 d. nuo "
                 "galerijos atidarymo.\n\n" +
                     kLink + "\n\nGražių akimirkų su nuotraukomis!\nStudio Lumen"},
        TextCase{"reminderWithoutGift",
                 with(facts("lt", "reminder"), [](KWGalleryOfferFacts& f) { f.printCreditMinor = 0; }),
                 "Įrėmintas paveikslas iš „Summer Wedding“?",
                 "Sveiki, Ona!\n\nTikiuosi, džiaugiatės nuotraukomis iš „Summer Wedding“.\n\n"
                 "Jei kuri nors nuotrauka nusipelno vietos ant sienos, ją galite užsisakyti įrėmintą tiesiai iš "
                 "galerijos.\n\n" +
                     kLink + "\n\nGražių akimirkų su nuotraukomis!\nStudio Lumen"},
        TextCase{"whiteFrameSmallPrint",
                 with(facts("lt", "framed"),
                      [](KWGalleryOfferFacts& f) {
                          f.frameColor = "white";
                          f.sizeLabel = "54 × 39";
                          f.rowLongSideCm = 54;
                          f.printCreditMinor = 0;
                      }),
                 "Jūsų nuotraukos paruoštos – Summer Wedding",
                 "Sveiki, Ona!\n\nJūsų galerija „Summer Wedding“ paruošta – 12 nuotr. peržiūrėti ir atsisiųsti pilna "
                 "raiška.\n\n" +
                     kLink +
                     "\n\n"
                     "Išrinkau vieną mėgstamiausių kadrų ir paruošiau jį kaip įrėmintą paveikslą – 54 × 39 cm, baltas "
                     "rėmas su 5 cm archyviniu paspartu. Jį galite užsisakyti vienu paspaudimu arba pasirinkti bet "
                     "kurią kitą nuotrauką iš galerijos.\n\n"
                     "Gražių akimirkų su nuotraukomis!\nStudio Lumen"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfferTemplateOtherLanguages, useTheirOwnFrameNamesMatsAndGreetings) {
    const std::string german = KWGalleryOfferMessage(facts("de", "framed"));
    // Only fragments are checked here, so a failure prints the whole text to show what it said
    // instead.
    EXPECT_NE(german.find("Rahmen schwarz, 5,5 cm Passepartout"), std::string::npos) << german;
    // rfind with position 0 can match only at the very start, which makes this a starts-with
    // check.
    EXPECT_EQ(german.rfind("Hallo Ona,", 0), 0u);
    EXPECT_EQ(KWGalleryOfferSubject(facts("de", "framed")), "Ihre Fotos sind fertig – und 25 € für Ihren ersten Druck");
    // Polish never names the client.
    const std::string polish = KWGalleryOfferMessage(facts("pl", "framed"));
    EXPECT_EQ(polish.rfind("Dzień dobry,\n\n", 0), 0u);
    EXPECT_EQ(polish.find("Ona"), std::string::npos);
    EXPECT_EQ(KWGalleryOfferSubject(facts("es", "reminder")), "Tu regalo de 25 € te espera");
    EXPECT_EQ(KWGalleryOfferSubject(facts("it", "only")), "Le tue foto sono pronte – Summer Wedding");
}

TEST(OfferFrameNames, tablePerLanguageAndTheKeyForUnknownFrames) {
    EXPECT_EQ(KWGalleryOfferFrameName("lt", "oak"), "ąžuolinis");
    EXPECT_EQ(KWGalleryOfferFrameName("de", "white"), "weiß");
    EXPECT_EQ(KWGalleryOfferFrameName("pl", "oak"), "dąb naturalny");
    EXPECT_EQ(KWGalleryOfferFrameName("fr", "black"), "black");
    // No entry exists for this frame, so the key itself is returned and the text still names
    // something readable.
    EXPECT_EQ(KWGalleryOfferFrameName("es", "walnut"), "walnut");
}

TEST(OfferFirstName, trimsAndCutsAtTheFirstSpace) {
    EXPECT_EQ(KWGalleryOfferFirstName("  Ona Maria Petraitienė  "), "Ona");
    EXPECT_EQ(KWGalleryOfferFirstName("Žydrė\u00a0Jonaitė"), "Žydrė");  // a no-break space separates too
    EXPECT_EQ(KWGalleryOfferFirstName("Ona\tMaria"), "Ona");
    EXPECT_EQ(KWGalleryOfferFirstName(" \n "), "");
}

TEST(OfferCopyText, addsTheOfferLinkAndPasswordOnce) {
    KWGalleryOfferFacts f = facts("en", "framed");
    KWGalleryOfferCopyExtras extras{"https://velmor.gallery/o/1", true, true, "plum-river-42"};
    // Each addition is a paragraph of its own after a blank line, the offer link first and the
    // password second.
    EXPECT_EQ(KWGalleryOfferCopyText(f, "Hello", extras),
              "Hello\n\nFramed print offer: https://velmor.gallery/o/1\n\nGallery password: plum-river-42");
    // Already in the text: nothing is added a second time.
    EXPECT_EQ(KWGalleryOfferCopyText(f, "See https://velmor.gallery/o/1 with plum-river-42", extras),
              "See https://velmor.gallery/o/1 with plum-river-42");
    f.language = "lt";
    EXPECT_EQ(KWGalleryOfferCopyText(f, "Labas", extras),
              "Labas\n\nĮrėminto paveikslo pasiūlymas: https://velmor.gallery/o/1\n\nGalerijos slaptažodis: plum-river-42");
    // Gallery only, an open gallery or the box off: neither line.
    f.style = "only";
    // The link and the password are still filled in, so it is the style and this flag that hold
    // the two lines back.
    extras.includePassword = false;
    EXPECT_EQ(KWGalleryOfferCopyText(f, "Labas", extras), "Labas");
    f.style = "framed";
    // With print offers off the link is left out even for the "framed" style.
    f.allowsFramedPrintOffer = false;
    extras = {"https://velmor.gallery/o/1", false, true, "plum-river-42"};
    EXPECT_EQ(KWGalleryOfferCopyText(f, "Hi", extras), "Hi");
}

TEST(OfferPreviewLabels, lithuanianOrEnglish) {
    KWGalleryOfferFacts f = facts("lt", "framed");
    // The credit shown is the second argument, not the 2500 in the facts. 1599 cents is cut down
    // to 15 €, not rounded up to 16 €.
    KWGalleryOfferPreviewLabels lt = KWGalleryOfferPreviewLabelsFor(f, 1599, "164 €", true);
    EXPECT_EQ(lt.passwordLabel, "Slaptažodis");
    EXPECT_EQ(lt.ctaLabel, "Atidaryti galeriją");
    EXPECT_EQ(lt.giftLine, "15 € dovana pritaikyta · galioja 14 d.");
    EXPECT_EQ(lt.orderLabel, "Užsisakyti šį paveikslą – 164 €");
    // The caption keeps a decimal point in Lithuanian too, unlike the mail text with its "5,5 cm".
    EXPECT_EQ(lt.frameCaption, "76 × 56 cm · juodas · 5.5 cm paspartu");
    // German gets the English labels, but the frame name still comes from the German table, hence
    // "schwarz" between English words.
    f.language = "de";
    KWGalleryOfferPreviewLabels de = KWGalleryOfferPreviewLabelsFor(f, 2500, "154 €", true);
    EXPECT_EQ(de.passwordLabel, "Password");
    EXPECT_EQ(de.ctaLabel, "Open your gallery");
    EXPECT_EQ(de.giftLine, "25 € gift applied · valid 14 days");
    EXPECT_EQ(de.orderLabel, "Order this print – 154 €");
    EXPECT_EQ(de.frameCaption, "76 × 56 cm · schwarz · 5.5 cm mat");
    // Either a zero credit or a false last argument leaves the gift line empty.
    EXPECT_EQ(KWGalleryOfferPreviewLabelsFor(f, 0, "179 €", true).giftLine, "");
    EXPECT_EQ(KWGalleryOfferPreviewLabelsFor(f, 2500, "154 €", false).giftLine, "");
}

}  // namespace
