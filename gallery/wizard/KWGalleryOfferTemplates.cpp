/*
 * Turns the facts of one offer into the subject, the message, the copied text and the preview
 * labels. A language code picks a row of a constant table, and the row's texts have their
 * placeholders filled in order. Subject and message take style, title and whole-euro gift from the
 * same helpers, so both decide in the same way whether a gift is mentioned. The copied text starts
 * from a text the caller passes in, and the preview takes its gift amount from the caller too.
 * Nothing is kept between calls, so a change in the facts shows up on the next call.
 */
#include "gallery/wizard/KWGalleryOfferTemplates.h"

#include "gallery/wizard/KWGalleryFeaturedSizing.h"
#include "platform/foundation/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <initializer_list>
#include <string_view>

namespace {

// One language's texts. A null greeting with a name means the language never names the
// client.
struct Language {
    // Compared byte for byte with the requested code, so the match is case-sensitive.
    const char* code;
    const char* subjectGallery;          // title
    const char* subjectFramedGift;       // euros
    const char* subjectReminder;         // title
    const char* subjectReminderGift;     // euros
    const char* greetingName;            // first name
    const char* greetingPlain;
    const char* galleryReady;            // title, photo count
    // The three values are put in by position, so each translation has to mention size, frame and
    // mat in this order, whatever its own word order would prefer.
    const char* featuredPrint;           // size, frame name, mat
    const char* gift;                    // euros, days
    const char* reminderOpening;         // title
    const char* reminderPlain;
    const char* reminderGift;            // euros, days
    const char* closing;
    const char* frameBlack;
    const char* frameWhite;
    const char* frameOak;
};

// The strings are matched to the fields of Language by position, so a new field needs a value at
// the same place in every row. English has to stay first because language_or_english falls back to
// element 0. In the texts with two or three placeholders the order is fixed as well: euros come
// before days, and the title before the photo count.
const Language kLanguages[] = {
    {"en", "Your photos are ready – %@", "Your photos are ready – and a %ld € print gift",
     "A framed print from “%@”?", "Your %ld € print gift is waiting", "Hi %@,", "Hi,",
     "Your gallery “%@” is ready – %lu photographs to view and download in full resolution.",
     "I picked one of my favourites and prepared it as a framed print – %@ cm, %@ frame with a %@ cm archival mat. "
     "You can order it in one click, or choose any other photo from your gallery.",
     "As a thank-you, you have a %ld € gift toward your first framed print. It is applied automatically at checkout "
     "and is valid for %ld days.",
     "I hope you are enjoying the photos from “%@”.",
     "If one of them deserves a place on your wall, you can order it as a framed print straight from the gallery.",
     "A quick reminder: your %ld € gift toward a framed print is still waiting in your gallery – valid for %ld days "
     "from the day it opened.",
     "Enjoy your photographs!", "black", "white", "natural oak"},
    {"lt", "Jūsų nuotraukos paruoštos – %@", "Jūsų nuotraukos paruoštos – ir %ld € dovana paveikslui",
     "Įrėmintas paveikslas iš „%@“?", "Jūsų %ld € dovana paveikslui laukia", "Sveiki, %@!", "Sveiki!",
     "Jūsų galerija „%@“ paruošta – %lu nuotr. peržiūrėti ir atsisiųsti pilna raiška.",
     "Išrinkau vieną mėgstamiausių kadrų ir paruošiau jį kaip įrėmintą paveikslą – %@ cm, %@ rėmas su %@ cm "
     "archyviniu paspartu. Jį galite užsisakyti vienu paspaudimu arba pasirinkti bet kurią kitą nuotrauką iš galerijos.",
     "Kaip padėka, Jūsų laukia %ld € dovana pirmajam įrėmintam paveikslui. Ji pritaikoma automatiškai ir galioja %ld d.",
     "Tikiuosi, džiaugiatės nuotraukomis iš „%@“.",
     "Jei kuri nors nuotrauka nusipelno vietos ant sienos, ją galite užsisakyti įrėmintą tiesiai iš galerijos.",
     "Primenu: galerijoje vis dar laukia Jūsų %ld € dovana įrėmintam paveikslui – ji galioja %ld d. nuo galerijos "
     "atidarymo.",
     "Gražių akimirkų su nuotraukomis!", "juodas", "baltas", "ąžuolinis"},
    {"de", "Ihre Fotos sind fertig – %@", "Ihre Fotos sind fertig – und %ld € für Ihren ersten Druck",
     "Ein gerahmter Druck aus „%@“?", "Ihr Geschenk von %ld € wartet", "Hallo %@,", "Hallo,",
     "Ihre Galerie „%@“ ist fertig – %lu Fotografien zum Ansehen und Herunterladen.",
     "Ich habe eines meiner Lieblingsbilder als gerahmten Druck vorbereitet – %@ cm, Rahmen %@, %@ cm Passepartout.",
     "Als Dankeschön erhalten Sie %ld € für Ihren ersten gerahmten Druck (%ld Tage gültig, automatisch abgezogen).",
     "Ich hoffe, Sie haben Freude an den Fotos aus „%@“.",
     "Falls eines davon einen Platz an Ihrer Wand verdient, können Sie es direkt in der Galerie gerahmt bestellen.",
     "Eine kurze Erinnerung: Ihr Geschenk von %ld € für einen gerahmten Druck wartet noch in Ihrer Galerie – gültig "
     "%ld Tage.",
     "Viel Freude mit Ihren Fotos!", "schwarz", "weiß", "Eiche natur"},
    {"it", "Le tue foto sono pronte – %@", "Le tue foto sono pronte – e %ld € in regalo per la stampa",
     "Una stampa incorniciata da “%@”?", "Il tuo regalo di %ld € ti aspetta", "Ciao %@,", "Ciao,",
     "La tua galleria “%@” è pronta – %lu fotografie da vedere e scaricare.",
     "Ho preparato una stampa incorniciata – %@ cm, cornice %@, passe-partout %@ cm.",
     "Hai un regalo di %ld € per la tua prima stampa incorniciata (valido %ld giorni).",
     "Spero che le fotografie di “%@” ti stiano piacendo.",
     "Se una di queste merita un posto alla parete, puoi ordinarla incorniciata direttamente dalla galleria.",
     "Un breve promemoria: il tuo regalo di %ld € per una stampa incorniciata ti aspetta ancora in galleria – valido "
     "%ld giorni dall’apertura.",
     "Goditi le tue fotografie!", "nera", "bianca", "rovere naturale"},
    {"es", "Tus fotos están listas – %@", "Tus fotos están listas y un regalo de %ld € para tu lámina",
     "¿Una lámina enmarcada de «%@»?", "Tu regalo de %ld € te espera", "Hola, %@:", "Hola:",
     "Tu galería «%@» está lista: %lu fotografías para ver y descargar.",
     "He preparado una lámina enmarcada: %@ cm, marco %@, paspartú %@ cm.",
     "Tienes un regalo de %ld € para tu primera lámina enmarcada (válido %ld días).",
     "Espero que estés disfrutando de las fotografías de «%@».",
     "Si alguna merece un lugar en tu pared, puedes pedirla enmarcada directamente desde la galería.",
     "Un breve recordatorio: tu regalo de %ld € para una lámina enmarcada sigue esperándote en la galería (válido "
     "%ld días desde la apertura).",
     "¡Disfruta de tus fotografías!", "negro", "blanco", "roble natural"},
    {"pl", "Twoje zdjęcia są gotowe – %@", "Twoje zdjęcia są gotowe – i %ld € prezentu na obraz",
     "Oprawiony obraz z „%@”?", "Twój prezent %ld € czeka", nullptr, "Dzień dobry,",
     "Twoja galeria „%@” jest gotowa – %lu zdjęć do obejrzenia i pobrania.",
     "Przygotowałem oprawiony obraz – %@ cm, rama %@, passe-partout %@ cm.",
     "Otrzymujesz %ld € prezentu na pierwszy oprawiony obraz (ważny %ld dni).",
     "Mam nadzieję, że zdjęcia z „%@” sprawiają Ci wiele radości.",
     "Jeśli któreś z nich zasługuje na miejsce na ścianie, możesz zamówić je w ramie bezpośrednio w galerii.",
     "Krótkie przypomnienie: Twój prezent %ld € na oprawiony obraz nadal czeka w galerii – ważny %ld dni od otwarcia.",
     "Miłego oglądania!", "czarna", "biała", "dąb naturalny"},
};

// Answers a pointer into the constant table, which stays valid for the whole run, or null when no
// row has this code. An empty code matches no row; language_code turns it into "en" beforehand.
const Language* language_named(const std::string& code) {
    for (const Language& language : kLanguages)
        if (code == language.code) return &language;
    return nullptr;
}

// Gives the callers a row in every case, so they can read its texts without a null check on the
// row itself.
const Language& language_or_english(const std::string& code) {
    const Language* language = language_named(code);
    return language ? *language : kLanguages[0];
}

// Fills the "%@", "%ld" and "%lu" placeholders of `format` in order with `args`. The formats
// are our own texts; a missing argument leaves the rest of the text as it is.
std::string fill(std::string_view format, std::initializer_list<std::string> args) {
    // The arguments are already text, so "%ld" and "%lu" mark a place just as "%@" does and no
    // number formatting happens here. For "Hi %@," with "Anna", the first three characters are
    // copied, the name replaces the two at index 3, and copying goes on with the comma at index 5.
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size();) {
        // Once the arguments are used up, later percent signs are copied like any other character.
        // The same happens to a percent sign that starts none of the three placeholders.
        if (format[i] == '%' && arg != args.end()) {
            const std::string_view rest = format.substr(i);
            std::size_t length = 0;
            if (rest.starts_with("%@")) length = 2;
            else if (rest.starts_with("%ld") || rest.starts_with("%lu")) length = 3;
            if (length > 0) {
                // The argument goes straight to the output and the scan moves on in the format, so
                // inserted text is not searched for placeholders. A title that contains "%@"
                // therefore appears as it was typed and takes no argument away from the next
                // placeholder.
                out += *arg++;
                i += length;
                continue;
            }
        }
        out += format[i++];
    }
    return out;
}

// Integer division drops the cents: 2550 gives 25, and 99 gives 0. Subject and message both test
// for at least 1, so a credit below one euro reads as no gift. Without the framed-print offer the
// result is 0 whatever the credit is.
std::int64_t gift_euros(const KWGalleryOfferFacts& facts) {
    return facts.allowsFramedPrintOffer ? facts.printCreditMinor / 100 : 0;
}

// Used by the message and by the preview's gift line, so both name the same number of days.
std::int64_t gift_days(const KWGalleryOfferFacts& facts) {
    return facts.printCreditDays >= 1 ? facts.printCreditDays : 14;
}

std::string title_of(const KWGalleryOfferFacts& facts) { return facts.title.empty() ? "Gallery" : facts.title; }

std::string frame_key(const KWGalleryOfferFacts& facts) {
    return facts.frameColor.empty() ? std::string("black") : facts.frameColor;
}

std::string language_code(const KWGalleryOfferFacts& facts) {
    return facts.language.empty() ? std::string("en") : facts.language;
}

}  // namespace

bool KWGalleryOfferLanguageSupported(const std::string& code) { return language_named(code) != nullptr; }

// The permission is tested before the style, so a draft that still says "reminder" is treated as
// "only" once the offer is no longer allowed. A style outside the known three is passed on
// unchanged; subject and message then write the plain gallery text for it, because it equals
// neither "reminder" nor "framed".
std::string KWGalleryOfferEffectiveStyle(const KWGalleryOfferFacts& facts) {
    if (!facts.allowsFramedPrintOffer) return "only";
    return facts.style.empty() ? std::string("framed") : facts.style;
}

// Trimming has to come first: with a leading space left in place, the cut at the first white space
// would give an empty name.
std::string KWGalleryOfferFirstName(const std::string& clientName) {
    const std::string trimmed = kw::unicode::trim_white_space(clientName);
    // Text that is not valid UTF-8 cannot be split into characters reliably, so it is cut at the
    // first ASCII white-space byte instead. When there is none, find_first_of answers npos and
    // substr keeps the whole text.
    if (!kw::unicode::is_valid_utf8(trimmed)) {
        const std::size_t cut = trimmed.find_first_of(" \t\n\v\f\r");
        return trimmed.substr(0, cut);
    }
    const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
    const int32_t n = static_cast<int32_t>(trimmed.size());
    int32_t i = 0;
    while (i < n) {
        // U8_NEXT moves i past the character it reads, so the start is remembered to cut in front
        // of the white space. "Anna Maria" has its space at byte 4 and gives "Anna". Decoding
        // whole characters also finds separators outside ASCII, such as the no-break space, and
        // cuts before their first byte.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (u_isUWhiteSpace(c)) return trimmed.substr(0, std::size_t(start));
    }
    return trimmed;
}

// The language row is chosen first and the key looked up in it, so "de" with "oak" gives "Eiche
// natur".
std::string KWGalleryOfferFrameName(const std::string& language, const std::string& frameKey) {
    const Language& table = language_or_english(language);
    if (frameKey == "black") return table.frameBlack;
    if (frameKey == "white") return table.frameWhite;
    if (frameKey == "oak") return table.frameOak;
    return frameKey;
}

// With 5000 cents and the framed style, the English subject announces a 50 € gift. With 80 cents
// the euros come to 0 and the subject names the title instead. The "only" style leaves the gift
// out even when the draft has one.
std::string KWGalleryOfferSubject(const KWGalleryOfferFacts& facts) {
    const Language& t = language_or_english(language_code(facts));
    const std::string style = KWGalleryOfferEffectiveStyle(facts);
    const std::int64_t euros = gift_euros(facts);
    if (style == "reminder")
        return euros >= 1 ? fill(t.subjectReminderGift, {std::to_string(euros)})
                          : fill(t.subjectReminder, {title_of(facts)});
    if (style == "framed" && euros >= 1) return fill(t.subjectFramedGift, {std::to_string(euros)});
    return fill(t.subjectGallery, {title_of(facts)});
}

std::string KWGalleryOfferMessage(const KWGalleryOfferFacts& facts) {
    const std::string code = language_code(facts);
    const Language& t = language_or_english(code);
    const std::string style = KWGalleryOfferEffectiveStyle(facts);
    const std::int64_t euros = gift_euros(facts);
    const std::string days = std::to_string(gift_days(facts));
    const std::string title = title_of(facts);

    // The separator goes in front of each paragraph except the first, so no blank lines are left
    // after the closing.
    std::string paragraphs;
    const auto add = [&](const std::string& paragraph) {
        if (!paragraphs.empty()) paragraphs += "\n\n";
        paragraphs += paragraph;
    };
    const std::string firstName = KWGalleryOfferFirstName(facts.clientName);
    // The null test has to stay: the Polish row has no named greeting, and building a string view
    // from a null pointer is undefined behaviour. That row uses its plain greeting even when a
    // first name is known.
    add(!firstName.empty() && t.greetingName ? fill(t.greetingName, {firstName}) : std::string(t.greetingPlain));
    if (style == "reminder") {
        add(fill(t.reminderOpening, {title}));
        // Both reminder texts need the gift test, because the gift wording with 0 euros would
        // promise something the client does not have.
        add(euros >= 1 ? fill(t.reminderGift, {std::to_string(euros), days}) : std::string(t.reminderPlain));
        add(facts.link);
    } else {
        add(fill(t.galleryReady, {title, std::to_string(facts.photoCount)}));
        add(facts.link);
        if (style == "framed") {
            // This is a local copy, so its decimal point can be replaced in place. For codes other
            // than "en" a width text of "5.5" becomes "5,5" in the sentence.
            std::string mat = KWGalleryMatWidthText(facts.rowLongSideCm);
            if (code != "en")
                for (char& c : mat)
                    if (c == '.') c = ',';
            add(fill(t.featuredPrint, {facts.sizeLabel, KWGalleryOfferFrameName(code, frame_key(facts)), mat}));
            // The gift refers to a framed print, so it follows the paragraph that presents one and
            // is left out in the "only" style.
            if (euros >= 1) add(fill(t.gift, {std::to_string(euros), days}));
        }
    }
    std::string closing = t.closing;
    // A single line break keeps the signature in the closing paragraph, directly under the
    // farewell.
    if (!facts.signature.empty()) closing += "\n" + facts.signature;
    add(closing);
    return paragraphs;
}

std::string KWGalleryOfferCopyText(const KWGalleryOfferFacts& facts, const std::string& text,
                                   const KWGalleryOfferCopyExtras& extras) {
    // These added lines exist in Lithuanian and English, so the other four offer languages get the
    // English wording here.
    const bool lithuanian = language_code(facts) == "lt";
    // The caller's text is extended and does not pass through fill, so placeholder-like characters
    // typed by the user stay as they are.
    std::string out = text;
    // The search for the address keeps the line from being added twice, for example when the user
    // has already pasted the link into the message or the text comes from an earlier call.
    if (!extras.offerURL.empty() && facts.allowsFramedPrintOffer && KWGalleryOfferEffectiveStyle(facts) != "only" &&
        out.find(extras.offerURL) == std::string::npos)
        out += fill(lithuanian ? "\n\nĮrėminto paveikslo pasiūlymas: %@" : "\n\nFramed print offer: %@",
                    {extras.offerURL});
    // The password is added when the gallery is protected, the user ticked the box and a saved
    // password exists. Each condition is needed: without the last one, the line would end in
    // nothing after its colon.
    if (extras.passwordProtected && extras.includePassword && !extras.password.empty() &&
        out.find(extras.password) == std::string::npos)
        out += fill(lithuanian ? "\n\nGalerijos slaptažodis: %@" : "\n\nGallery password: %@", {extras.password});
    return out;
}

KWGalleryOfferPreviewLabels KWGalleryOfferPreviewLabelsFor(const KWGalleryOfferFacts& facts,
                                                          std::int64_t effectiveGiftMinor,
                                                          const std::string& clientPrice, bool showFrame) {
    const std::string code = language_code(facts);
    const bool lithuanian = code == "lt";
    KWGalleryOfferPreviewLabels labels;
    labels.passwordLabel = lithuanian ? "Slaptažodis" : "Password";
    labels.ctaLabel = lithuanian ? "Atidaryti galeriją" : "Open your gallery";
    // The amount is the one for the chosen print, passed in by the caller in cents, and not the
    // draft's whole credit that the message uses. 2500 cents are shown as 25 €.
    if (showFrame && effectiveGiftMinor > 0)
        labels.giftLine = fill(lithuanian ? "%ld € dovana pritaikyta · galioja %ld d." : "%ld € gift applied · valid %ld days",
                               {std::to_string(effectiveGiftMinor / 100), std::to_string(gift_days(facts))});
    labels.orderLabel = fill(lithuanian ? "Užsisakyti šį paveikslą – %@" : "Order this print – %@", {clientPrice});
    // The last placeholder receives the unit together with the word for the mat, which leaves one
    // format for both label languages. Size "76 × 56", frame "white" and mat text "5" give "76 ×
    // 56 cm · white · 5 cm mat" in English.
    labels.frameCaption = fill("%@ cm · %@ · %@ %@", {facts.sizeLabel, KWGalleryOfferFrameName(code, frame_key(facts)),
                                                      KWGalleryMatWidthText(facts.rowLongSideCm),
                                                      lithuanian ? "cm paspartu" : "cm mat"});
    return labels;
}
