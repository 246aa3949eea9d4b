/*
 * Drives the featured-print and message steps of the gallery wizard through the one shared panel
 * and checks what they show, store and send. The fixture swaps the standard defaults for a store
 * in memory and resets the panel's state around each test. A test writes photos, calls publish()
 * to fill the draft and refresh the panel, then settle() so that background decoding has finished
 * before it reads a widget. From there it clicks or calls the step's methods and compares widgets,
 * panel state and recorded calls. Because the panel outlives a test, counters on its steps must be
 * read as differences.
 */
#include "gallery/wizard/widgets/KWGalleryEmailPreview.h"
#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/foundation/defaults.h"
#include "platform/kit/KWSheets.h"
#include "ui/KWControls.h"

#include "tests/support/temp_folder.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

// Runs the event loop in slices of up to 20 ms until the condition holds or the time is over. It
// returns the same way in both cases, so callers must check the result themselves. A condition
// that is never true turns it into a plain wait with events running.
void pumpUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A published gallery of the given photos (written as JPEGs of the given sizes), shown on
// `step` of a fresh wizard state.
class OfferSteps : public ::testing::Test {
protected:
    // The store is swapped before the state is reset, so a setting read or written from here on
    // goes to memory and not to the user's own defaults.
    void SetUp() override {
        previousDefaults_ = kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
        panel().state() = KWGalleryPanelState{};
    }
    // Undoes SetUp() in reverse: open sheets and the window go first, then the state, and the
    // previous defaults come back last, so that anything saved while closing still lands in the
    // memory store.
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (KWAttachedSheet(w)) KWAttachedSheet(w)->close();
        panel().window()->hide();
        panel().state() = KWGalleryPanelState{};
        kw::Defaults::setStandard(previousDefaults_);
    }
    static KWGalleryPanel& panel() { return KWGalleryPanel::shared(); }
    // The cast gives null if the panel's content for this step is of another type; the tests use
    // the result directly.
    KWGalleryFeaturedPrintStep* featured() {
        return dynamic_cast<KWGalleryFeaturedPrintStep*>(panel().stepContent(KWGalleryStepFeaturedPrint));
    }
    KWGalleryMessageStep* message() {
        return dynamic_cast<KWGalleryMessageStep*>(panel().stepContent(KWGalleryStepMessageSend));
    }
    // Writes a plain one-colour JPEG into the test's folder and returns its path; the pixel size
    // is what matters to the tests. EXPECT is used because an ASSERT cannot leave a function that
    // returns a value.
    std::string photo(const std::string& name, int w, int h) {
        const std::string path = folder_ / name;
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(90, 120, 160));
        EXPECT_TRUE(image.save(QString::fromStdString(path), "JPEG", 80));
        return path;
    }
    // Puts the panel into the state after publishing without any upload, by setting the URL
    // directly. The refresh must come last, since the step's widgets are brought up to date from
    // the finished state.
    void publish(const std::vector<std::string>& paths, int step) {
        KWGalleryPanelState& state = panel().state();
        state.draft.addPaths(paths);
        state.draft.setTitle("Summer Wedding");
        state.draft.setClientName("Ona Petraitienė");
        state.draft.setSalesEnabled(true);
        state.draft.setPasswordProtected(false);
        state.publishedURL = "https://velmor.gallery/g/abc";
        state.step = step;
        panel().refresh();
    }
    // Gives the steps 50 ms of events to start their work, blocks until the decodes are done, then
    // runs events twice so that results handed back to this thread, and what they post in turn,
    // reach the widgets.
    void settle() {
        pumpUntil([&] { return false; }, 50);
        featured()->waitForDecodes();
        QApplication::processEvents();
        QApplication::processEvents();
    }

    kw_test::TempFolder folder_;
    std::shared_ptr<kw::Defaults> previousDefaults_;
};

TEST_F(OfferSteps, stripListsAtMostSixtyFourTilesSevenARow) {
    std::vector<std::string> paths;
    // Numbering from 100 keeps the names at three digits, so sorting by name and by number gives
    // the same order.
    for (int i = 0; i < 70; ++i) paths.push_back(photo("p" + std::to_string(100 + i) + ".jpg", 24, 16));
    publish(paths, KWGalleryStepFeaturedPrint);
    ASSERT_EQ(featured()->stripTiles().size(), 64u);
    // 64 tiles at seven a row need ten rows. Rows are 42 pixels apart (a 38-pixel tile and a gap
    // of 4), and with 4 above the first row that makes 4 + 10 × 42 = 424.
    EXPECT_EQ(featured()->stripContent()->height(), 424);
    const QRect first = featured()->stripTiles()[0]->geometry();
    const QRect eighth = featured()->stripTiles()[7]->geometry();
    EXPECT_EQ(first, QRect(2, 4, 38, 38));
    // The eighth tile opens the second row: back at x = 2, and 4 + 42 = 46 down.
    EXPECT_EQ(eighth, QRect(2, 46, 38, 38));
    EXPECT_TRUE(featured()->stripTiles()[0]->starred());  // the cover
    EXPECT_TRUE(featured()->stripTiles()[0]->selected());
}

// One photo and what the step must show for it: pixel size, print size in centimetres, chosen size
// key and heading. The key alone does not fix the print size: 760x560 goes with 76 × 62 for the
// 4:3 landscape and with 56 × 76 for the 3:2 portrait.
struct OrientationCase {
    const char* name;
    int w, h;
    double printW, printH;
    const char* sizeKey;
    const char* shape;
};

// Each photo of a three-photo gallery is featured at the print size and orientation its
// shape asks for, and the 900-pixel preview is decoded once per chosen photo.
TEST_F(OfferSteps, previewFollowsEachPhotosShapeAndDecodesOncePerPhoto) {
    const std::vector<OrientationCase> cases = {
        {"fourThreeLandscape", 1200, 900, 76, 62, "760x560", "Size · 4:3 Landscape (after gift)"},
        {"threeTwoPortrait", 800, 1200, 56, 76, "760x560", "Size · 3:2 Portrait (after gift)"},
        {"square", 1000, 1000, 76, 76, "760x760", "Size · 1:1 Square (after gift)"},
    };
    std::vector<std::string> paths;
    for (const OrientationCase& c : cases) paths.push_back(photo(std::string(c.name) + ".jpg", c.w, c.h));
    // The step is shared between tests, so its decode counter may already be above zero.
    const int before = featured()->previewDecodes();
    publish(paths, KWGalleryStepFeaturedPrint);
    settle();
    int decodes = featured()->previewDecodes();
    // Publishing features the first photo by itself, which costs one decode.
    EXPECT_EQ(decodes, before + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        featured()->selectOfferAssetIndex(i);
        settle();
        // The first photo was decoded on publishing, so choosing it adds nothing; the other two
        // add one each, ending at three above the starting count.
        if (i > 0) ++decodes;
        EXPECT_EQ(featured()->previewDecodes(), decodes);
        const QImage shown = featured()->offerPreview()->image();
        ASSERT_FALSE(shown.isNull());
        // The limit applies to the longer side, whichever it is: the 800 × 1200 portrait is
        // bounded by its height.
        EXPECT_LE(std::max(shown.width(), shown.height()), 900);
        EXPECT_EQ(featured()->offerPreview()->printWidthCm(), cases[i].printW);
        EXPECT_EQ(featured()->offerPreview()->printHeightCm(), cases[i].printH);
        EXPECT_EQ(panel().state().offerSelectedSizeKey, cases[i].sizeKey);
        EXPECT_EQ(featured()->sizesHeading()->text().toStdString(), cases[i].shape);
        // The same photo again: no second decode.
        featured()->selectOfferAssetIndex(i);
        settle();
        EXPECT_EQ(featured()->previewDecodes(), decodes);
    }
    // Square sizes only for the square photo, and the prices on its cards.
    ASSERT_EQ(featured()->sizeCards().size(), 3u);
    EXPECT_EQ(featured()->sizeCards()[1]->primaryText().toStdString(), "76 × 76 cm");
    EXPECT_EQ(featured()->sizeCards()[1]->secondaryText().toStdString(), "MEMORY · 5.5 cm mat");
    EXPECT_EQ(featured()->sizeCards()[1]->trailingText().toStdString(), "259 €");
    // A non-partner: no gift applies, no earnings.
    EXPECT_FALSE(featured()->giftValue()->isVisibleTo(featured()->giftValue()->parentWidget()));
    EXPECT_EQ(featured()->profitValue()->text().toStdString(), "—");
    EXPECT_EQ(featured()->offerPreview()->caption().toStdString(), "MEMORY · 76 × 76 cm · black · 5.5 cm mat");
    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    panel().window()->grab().save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_featured_print.png"));
}

TEST_F(OfferSteps, smallPhotosDecodeUprightAndUnscaled) {
    const std::string path = photo("small.jpg", 64, 48);
    const QImage image = KWGalleryFeaturedPrintStep::decodeImage(path, 900);
    EXPECT_EQ(image.size(), QSize(64, 48));
    // The longer side shrinks to 32 and the other follows: 48 × 32 / 64 = 24. With the limit of
    // 900 above, the photo stays at its own size.
    EXPECT_EQ(KWGalleryFeaturedPrintStep::decodeImage(path, 32).size(), QSize(32, 24));
    EXPECT_TRUE(KWGalleryFeaturedPrintStep::decodeImage(folder_ / "missing.jpg", 900).isNull());
    const auto size = KWGalleryFeaturedPrintStep::filePixelSize(path);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 64);
}

TEST_F(OfferSteps, pickingSizeFrameOrPhotoClearsTheCuratedOffer) {
    publish({photo("a.jpg", 600, 400), photo("b.jpg", 600, 400)}, KWGalleryStepFeaturedPrint);
    settle();
    // A reference, so the checks below read the live draft that the step changes.
    KWGalleryDraft& draft = panel().state().draft;
    draft.setCuratedOfferURL("https://velmor.gallery/o/1");
    featured()->chooseFrame("oak");
    EXPECT_EQ(draft.curatedOfferURL(), "");
    EXPECT_EQ(featured()->offerPreview()->frameColor().toStdString(), "oak");
    // Each pick clears the URL, so it has to be set again or the next check would pass without
    // proving anything.
    draft.setCuratedOfferURL("https://velmor.gallery/o/1");
    featured()->chooseSize("1060x760");
    EXPECT_EQ(draft.curatedOfferURL(), "");
    // The key is in tenths of a centimetre: 1060 gives a width of 106 for this landscape photo.
    EXPECT_EQ(featured()->offerPreview()->printWidthCm(), 106);
    draft.setCuratedOfferURL("https://velmor.gallery/o/1");
    featured()->selectOfferAssetIndex(0);  // the same photo again
    EXPECT_EQ(draft.curatedOfferURL(), "");
    settle();
}

// Client and gallery names with quotes, tags and script reach the page as text only.
TEST_F(OfferSteps, hostileNamesShowAsTextInTheRenderedPreview) {
    publish({photo("a.jpg", 600, 400)}, KWGalleryStepMessageSend);
    KWGalleryPanelState& state = panel().state();
    state.draft.setTitle("<b>Gala</b> & \"Bal\" 'x'");
    state.draft.setClientName("O'Neil<script>document.title='owned'</script>");
    // publish() has already refreshed the step with its own names. Clearing the key and refreshing
    // again makes it take up the names set here.
    state.offerInitializedKey.clear();
    panel().refresh();
    settle();
    const std::string html = message()->emailPreview()->html();
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>Gala"), std::string::npos);
    // Each special character is escaped exactly once: a second pass would turn &lt; into &amp;lt;
    // and miss this text.
    EXPECT_NE(html.find("&lt;b&gt;Gala&lt;/b&gt; &amp; &quot;Bal&quot; &#39;x&#39;"), std::string::npos);
    EXPECT_NE(html.find("O&#39;Neil&lt;script&gt;"), std::string::npos);

    QWebEngineView* view = message()->emailPreview()->webView();
    ASSERT_NE(view, nullptr);
    // The page as the engine parsed it, once the last render has loaded (an earlier load may
    // still be finishing: ask until the gallery's title is there).
    QString rendered;
    QElapsedTimer timer;
    timer.start();
    // toHtml() answers later through its callback, so each round runs events until the answer is
    // in, then asks again if the page was still an earlier one. The whole search ends after 20
    // seconds.
    while (!rendered.contains(QStringLiteral("Gala")) && timer.elapsed() < 20000) {
        bool got = false;
        view->page()->toHtml([&](const QString& text) {
            rendered = text;
            got = true;
        });
        pumpUntil([&] { return got; }, 2000);
    }
    ASSERT_TRUE(rendered.contains(QStringLiteral("Gala"))) << rendered.toStdString();
    EXPECT_FALSE(rendered.contains(QStringLiteral("<script")));
    EXPECT_FALSE(rendered.contains(QStringLiteral("<b>Gala")));
    // The engine writes its parsed text back with angle brackets and ampersands escaped but quotes
    // left bare, so only the bracketed part is compared here.
    EXPECT_TRUE(rendered.contains(QStringLiteral("&lt;b&gt;Gala&lt;/b&gt;")));
    // The script in the client's name sets this title, so it would be the visible trace if the
    // script had run.
    EXPECT_NE(view->page()->title(), QStringLiteral("owned"));
    // On a real display the page itself is kept among the screenshots (a widget grab does
    // not hold the web engine's drawing).
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        panel().showWindow();
        // Time for the window to appear and the web engine to paint before the screen is read.
        pumpUntil([&] { return false; }, 1500);
        QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QStringLiteral(KW_SCREENSHOT_DIR "/gallery_message_preview_screen.png"));
    }
}

// A recording xdg-email on PATH stands for the user's e-mail program.
TEST_F(OfferSteps, mailGoesToTheEmailProgramAndCopyToTheClipboard) {
    const std::string bin = folder_ / "bin";
    ::mkdir(bin.c_str(), 0700);
    const std::string record = folder_ / "xdg-email.args";
    {
        std::ofstream script(bin + "/xdg-email");
        // The script writes each argument on a line of its own, so the number of lines in the
        // record is the number of arguments it was given.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << "'\n";
    }
    ::chmod((bin + "/xdg-email").c_str(), 0700);
    // getenv() may return null, which must not reach std::string. The old value is kept to be
    // restored once the mail has been recorded.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

    publish({photo("a.jpg", 600, 400)}, KWGalleryStepMessageSend);
    settle();
    KWGalleryMessageStep* step = message();
    step->clientEmailField()->setText(QStringLiteral("  ona@studio.lt "));
    step->mailButton()->click();
    // The mail program is a separate process, so the test waits until the record exists and holds
    // at least one byte.
    pumpUntil([&] {
        std::ifstream in(record);
        return in.good() && in.peek() != EOF;
    });
    std::ifstream in(record);
    std::string url;
    std::getline(in, url);
    // rfind() with position 0 can match only at the start, which makes it a prefix test. The
    // address arrives without the blanks typed around it, and the subject is percent-encoded
    // UTF-8: %E2%80%93 is the dash and %E2%82%AC the euro sign.
    EXPECT_EQ(url.rfind("mailto:ona@studio.lt?subject=Your%20photos%20are%20ready%20%E2%80%93%20and%20a%2030%20%E2%82%AC", 0),
              0u)
        << url;
    // The greeting takes the first word of the client's name, and the line breaks travel as %0A.
    EXPECT_NE(url.find("&body=Hi%20Ona%2C%0A%0A"), std::string::npos);
    EXPECT_NE(url.find("https%3A%2F%2Fvelmor.gallery%2Fg%2Fabc"), std::string::npos);
    std::string extra;
    EXPECT_FALSE(std::getline(in, extra)) << "one argument only";
    ::setenv("PATH", oldPath.c_str(), 1);

    step->copyButton()->click();
    QDir().mkpath(QStringLiteral(KW_SCREENSHOT_DIR));
    panel().window()->grab().save(QStringLiteral(KW_SCREENSHOT_DIR "/gallery_message_send.png"));
    EXPECT_EQ(QApplication::clipboard()->text(), step->messageText());
    EXPECT_TRUE(step->messageText().startsWith(QStringLiteral("Hi Ona,\n\n")));
    const std::vector<std::string>& log = panel().state().sentActionLog;
    // One entry for the mail and one for the copy, with the newer one last.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("✓ Opened in your e-mail app · ", 0), 0u);
    EXPECT_EQ(log[1].rfind("✓ Message copied — paste into a messenger · ", 0), 0u);
    for (int i = 0; i < 4; ++i) step->copyButton()->click();
    // Two entries and four more copies would make six; the log stops at four, which the label
    // shows as four lines with three breaks between them.
    EXPECT_EQ(panel().state().sentActionLog.size(), 4u);
    EXPECT_EQ(step->sentLogLabel()->text().count(QLatin1Char('\n')), 3);
}

TEST_F(OfferSteps, sendingGoesThroughTheServiceWithTheOfferOrTheInvitation) {
    publish({photo("a.jpg", 600, 400)}, KWGalleryStepMessageSend);
    settle();
    KWGalleryMessageStep* step = message();
    std::vector<std::pair<std::string, nlohmann::json>> calls;
    // Replaces the network call: it records the action and body and answers at once, so the checks
    // can follow each click without waiting.
    step->services().changePublishedGallery = [&](const std::string& action, const nlohmann::json& body,
                                                  KWGalleryMessageServices::Reply reply, KWGalleryMessageServices::Failure) {
        calls.emplace_back(action, body);
        reply({{"url", "https://velmor.gallery/o/7"}});
    };
    // An invalid address sends nothing.
    step->clientEmailField()->setText(QStringLiteral("ona at studio"));
    step->sendClientButton()->click();
    EXPECT_TRUE(calls.empty());
    // The refusal shows as a sheet on the window; it is closed before the next attempt.
    ASSERT_NE(KWAttachedSheet(panel().window()), nullptr);
    KWAttachedSheet(panel().window())->close();

    step->clientEmailField()->setText(QStringLiteral("ona@studio.lt"));
    step->sendClientButton()->click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "curated-offers");
    EXPECT_EQ(calls[0].second["send_email"], true);
    EXPECT_EQ(calls[0].second["recipient_email"], "ona@studio.lt");
    EXPECT_EQ(calls[0].second["size_label"], "76 × 56 cm");
    EXPECT_EQ(panel().state().draft.recipient(), "ona@studio.lt");
    // The link comes from the service's reply and is kept in the draft.
    EXPECT_EQ(panel().state().draft.curatedOfferURL(), "https://velmor.gallery/o/7");
    EXPECT_EQ(panel().state().sentActionLog.back().rfind("✓ Queued for ona@studio.lt · ", 0), 0u);

    // Gallery only: Send to Me is a test invitation, and the address is remembered.
    step->chooseStyleSegment(1);
    step->myEmailField()->setText(QStringLiteral("me@studio.lt"));
    step->sendSelfButton()->click();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, "invitation");
    // The whole body is compared, so an additional field in a test invitation would fail here.
    EXPECT_EQ(calls[1].second, (nlohmann::json{{"recipient_email", "me@studio.lt"}, {"test_only", true}}));
    // Read from the memory store that SetUp() installed.
    EXPECT_EQ(kw::Defaults::standard()->stringForKey(KWGallerySelfPreviewEmailKey), "me@studio.lt");
}

TEST_F(OfferSteps, editedTextWaitsForTheTemplateSwitch) {
    publish({photo("a.jpg", 600, 400)}, KWGalleryStepMessageSend);
    settle();
    KWGalleryMessageStep* step = message();
    // Changing the editor's text counts as an edit by the user, which is what holds back the
    // language change below.
    step->emailPreview()->editorTextView()->setPlainText(QStringLiteral("My own words"));
    EXPECT_TRUE(panel().state().offerTextEditedByUser);
    step->chooseLanguage("lt");
    // The choice is parked: the card asking about it takes the place of the subject field, and the
    // message stays as it is until one of the two answers is given.
    EXPECT_TRUE(step->pendingCard()->isVisibleTo(step->page()));
    EXPECT_FALSE(step->subjectField()->isVisibleTo(step->page()));
    step->keepText();
    EXPECT_EQ(step->messageText(), QStringLiteral("My own words"));
    // Keeping the text also drops the language choice, so it must be made again before it can be
    // confirmed.
    EXPECT_EQ(panel().state().offerSelectedLangCode, "en");
    step->chooseLanguage("lt");
    // Confirming gives up the edited words for the Lithuanian template and stores the language in
    // the draft.
    step->confirmTemplateSwitch();
    EXPECT_TRUE(step->messageText().startsWith(QStringLiteral("Sveiki, Ona!")));
    EXPECT_EQ(panel().state().draft.galleryLanguage(), "lt");
    EXPECT_FALSE(step->pendingCard()->isVisibleTo(step->page()));
}

}  // namespace
