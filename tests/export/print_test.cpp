// Printing: the page layout arithmetic, the page texts, the one-page cache, photos printed
// to PDF files and read back with pdftoppm, PDF staging, and the print job's choice of the
// other RAW source.

#include "export/KWPhotoPrinting.h"
#include "export/KWPrintLayout.h"
#include "export/KWPrintView.h"

#include "platform/kit/KWSheets.h"
#include "tests/platform/imaging/dng_writer.h"

#include <QAbstractButton>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---- Layout -------------------------------------------------------------------------------

struct PlacementCase {
    // One photo and paper with the expected placement. drawn is the size of the whole scaled photo
    // after turning, and visible is the part of it that falls on the printable area, so the two
    // differ only where fill crops.
    const char* name;
    double width, height;  // photo pixels
    QRectF printable;
    bool fill, rotate;
    bool turned;
    QSizeF drawn;
    QSizeF visible;
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, turnsScalesAndCentresOnThePrintableArea) {
    const PlacementCase& c = GetParam();
    const KWPrintPlacement p = KWPlacePrintedPhoto(c.width, c.height, c.printable, c.fill, c.rotate);
    EXPECT_EQ(p.turned, c.turned);
    // The expected sizes are written with two decimals, so 533.33 stands for 533.333 and needs the
    // wider tolerance. The centres below involve no such rounding and are held to 1e-9.
    EXPECT_NEAR(p.drawn.width(), c.drawn.width(), 0.05);
    EXPECT_NEAR(p.drawn.height(), c.drawn.height(), 0.05);
    EXPECT_NEAR(p.visible.width(), c.visible.width(), 0.05);
    EXPECT_NEAR(p.visible.height(), c.visible.height(), 0.05);
    // A photo without pixels gets an empty drawn rectangle, whose centre means nothing, so only
    // its sizes are compared.
    if (!p.drawn.isEmpty()) {
        EXPECT_NEAR(p.drawn.center().x(), c.printable.center().x(), 1e-9);
        EXPECT_NEAR(p.drawn.center().y(), c.printable.center().y(), 1e-9);
    }
}

// The corner is away from the origin, so a placement that centred on the area's size but forgot
// its offset would fail.
const QRectF kPortraitArea(17, 21, 560, 800);

// A 6000 × 4000 photo turned for a 560 × 800 area is 4000 × 6000. Fit takes the smaller of
// 560/4000 = 0.14 and 800/6000 = 0.1333, giving 533.33 × 800; fill takes 0.14, giving 560 × 840
// cut to 560 × 800. A square area still turns a landscape photo, although 600 × 400 and 400 × 600
// cover equally much, while a square photo stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Print, Placement,
    testing::Values(
        PlacementCase{"landscapeFitTurned", 6000, 4000, kPortraitArea, false, true, true, {533.33, 800}, {533.33, 800}},
        PlacementCase{"landscapeFillTurned", 6000, 4000, kPortraitArea, true, true, true, {560, 840}, {560, 800}},
        PlacementCase{"rotateOffFit", 6000, 4000, kPortraitArea, false, false, false, {560, 373.33}, {560, 373.33}},
        PlacementCase{"rotateOffFill", 6000, 4000, kPortraitArea, true, false, false, {1200, 800}, {560, 800}},
        PlacementCase{"portraitOnPortrait", 4000, 6000, kPortraitArea, false, true, false, {533.33, 800}, {533.33, 800}},
        PlacementCase{"squarePhotoNeverTurned", 3000, 3000, QRectF(0, 0, 800, 500), false, true, false, {500, 500},
                      {500, 500}},
        PlacementCase{"squareAreaTurnsALandscapePhoto", 300, 200, QRectF(0, 0, 600, 600), false, true, true,
                      {400, 600}, {400, 600}},
        PlacementCase{"noPixels", 0, 200, kPortraitArea, false, true, false, {0, 0}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintText, detailAndSummaryNameTheVisibleSizeAndTheChoices) {
    const KWPrintPlacement fill = KWPlacePrintedPhoto(6000, 4000, kPortraitArea, true, true);
    // The sizes count as points of 1/72 inch: 560 / 72 × 2.54 is 19.8 cm and 800 / 72 × 2.54 is
    // 28.2 cm. The visible height is used, not the drawn 840. The resolution is the 4000 pixels
    // across the turned photo over 560 / 72 inches, about 514.
    EXPECT_EQ(KWPrintDetail(2, 3, "IMG_1.CR3", fill, 4000, "Full RAW \u00B7 LibRaw", 16).toStdString(),
              "Page 2 of 3 \u00B7 IMG_1.CR3\n19.8 \u00D7 28.2 cm \u00B7 514 PPI\n"
              "Full RAW \u00B7 LibRaw \u00B7 16-bit source");

    using Items = std::vector<std::pair<QString, QString>>;
    // With both RAW flags off the summary has no RAW source row, so the expected list ends after
    // two entries.
    EXPECT_EQ(KWPrintSummary(false, true, false, false),
              (Items{{"Photo layout", QString::fromUtf8("Fit \u2014 entire photograph")}, {"Rotate to fit", "Yes"}}));
    EXPECT_EQ(KWPrintSummary(true, false, true, true),
              (Items{{"Photo layout", QString::fromUtf8("Fill \u2014 crop edges")},
                     {"Rotate to fit", "No"},
                     {"RAW source", QString::fromUtf8("Full RAW \u00B7 LibRaw")}}));
}

// ---- Pages with a stand-in decoder --------------------------------------------------------

KWPhotoRef solid_photo(int width, int height, const char* kind = "Photo") {
    // Builds the result of a decode without touching a file, which lets the views below be given
    // paths that do not exist.
    auto photo = std::make_shared<KWPhoto>();
    photo->image.pixels = QImage(width, height, QImage::Format_RGBA8888);
    photo->image.pixels.fill(Qt::darkBlue);
    photo->kind = kind;
    return photo;
}

// decodes picks what the decoder lambda returns, a photo or null, and fullRAW picks the source
// that the failure text is about. The expected text is compared in full, including the advice to
// try the other source.
struct FailureCase {
    const char* name;
    const char* file;
    bool fullRAW;
    bool decodes;
    QRectF printable;
    const char* failure;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PageFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(PageFailure, drawsNothingAndSaysWhy) {
    const FailureCase& c = GetParam();
    auto options = std::make_shared<KWPrintOptions>();
    options->setFullRAW(c.fullRAW);
    KWPrintView view({std::string("/photos/") + c.file}, options, [&](const std::string&, KWDecodeMode) {
        return c.decodes ? solid_photo(30, 20) : nullptr;
    });
    QImage page(100, 100, QImage::Format_RGB32);
    // The page starts out red, so a fill, a border or a dark blue photo over its middle would
    // change the pixel tested at the end.
    page.fill(Qt::red);
    QPainter painter(&page);
    EXPECT_FALSE(view.drawPage(0, painter, QRectF(0, 0, 100, 100), c.printable));
    // Painting is ended before the image's pixels are read.
    painter.end();
    EXPECT_EQ(view.failure(), c.failure);
    // The print options carry the same text as their detail, so the failure has to reach both
    // places.
    EXPECT_EQ(options->detail().toStdString(), c.failure);
    EXPECT_EQ(page.pixel(50, 50), QColor(Qt::red).rgb());
}

// The file extension decides the wording: a.jpg gets the general text even with full RAW chosen.
// In the last case the decode succeeds, but the printable rectangle starts at 200, 200 and lies
// wholly outside the 100 × 100 page.
INSTANTIATE_TEST_SUITE_P(
    Print, PageFailure,
    testing::Values(
        FailureCase{"rawWithoutPreview", "A.NEF", false, false, QRectF(0, 0, 100, 100),
                    "Could not print A.NEF. Embedded preview unavailable. Try Full RAW \u00B7 LibRaw."},
        FailureCase{"rawThatDoesNotDevelop", "A.NEF", true, false, QRectF(0, 0, 100, 100),
                    "Could not print A.NEF. LibRaw could not develop this RAW. Try its embedded preview."},
        FailureCase{"jpegThatDoesNotDecode", "a.jpg", true, false, QRectF(0, 0, 100, 100),
                    "Could not print a.jpg. The image is unavailable or could not be decoded."},
        FailureCase{"paperWithoutPrintableArea", "a.jpg", false, true, QRectF(200, 200, 50, 50),
                    "The selected paper has no printable area. Choose another paper size."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintView, keepsOnlyTheLastPageAndDecodesAgainForTheOtherSource) {
    auto options = std::make_shared<KWPrintOptions>();
    // The lambda logs each decode with its mode. Requests served from the cache leave no entry, so
    // the list compared at the end shows both which pages were decoded and in what order.
    std::vector<std::pair<std::string, KWDecodeMode>> decodes;
    KWPrintView view({"/p/a.jpg", "/p/b.NEF"}, options, [&](const std::string& path, KWDecodeMode mode) {
        decodes.emplace_back(path, mode);
        return solid_photo(4, 3);
    });
    const KWPhotoRef first = view.photoAtIndex(0);
    EXPECT_EQ(view.photoAtIndex(0), first);
    options->setFullRAW(true);
    EXPECT_EQ(view.photoAtIndex(0), first);  // not a RAW: the source choice does not apply
    // The NEF is decoded in Full mode and takes the single cache place from the JPEG.
    view.photoAtIndex(1);
    options->setFullRAW(false);
    // The page is the same but the source choice has changed, so the cached full development does
    // not serve and a Preview decode follows.
    view.photoAtIndex(1);
    // The JPEG was pushed out by the NEF, which is why it appears a second time, as the fourth and
    // last decode.
    view.photoAtIndex(0);
    // There are two paths, so index 2 is past the end: it answers null, decodes nothing and, as
    // checked below, records no failure.
    EXPECT_FALSE(view.photoAtIndex(2));
    using D = std::vector<std::pair<std::string, KWDecodeMode>>;
    EXPECT_EQ(decodes, (D{{"/p/a.jpg", KWDecodeMode::Preview},
                          {"/p/b.NEF", KWDecodeMode::Full},
                          {"/p/b.NEF", KWDecodeMode::Preview},
                          {"/p/a.jpg", KWDecodeMode::Preview}}));
    EXPECT_TRUE(view.failure().empty());
}

// ---- Printing photos to PDF files ---------------------------------------------------------

class PrintFolder : public testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    void SetUp() override {
        char pattern[] = "/tmp/kw-print-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        ::chmod(root_.c_str(), 0700);
        // With an error code remove_all reports trouble instead of throwing, so cleaning up cannot
        // fail a test. Setting KW_KEEP_PRINTS keeps the folder for looking at the output.
        std::error_code ignored;
        if (!std::getenv("KW_KEEP_PRINTS")) fs::remove_all(root_, ignored);
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    // A directory iterator gives names in no fixed order; sorting lets the tests compare the
    // result with a literal list.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    /// Prints `paths` onto A4 through the staging into `destination`.
    std::string printToPdf(const std::vector<std::string>& paths, const std::string& destination, bool fill) {
        auto options = std::make_shared<KWPrintOptions>();
        options->setFill(fill);
        // The full RAW source is chosen because the generated DNG is to be developed from its
        // sensor data.
        options->setFullRAW(true);
        KWPrintView view(paths, options);
        // The order is beginDocument, paint into the path it returns, then finishOutput. An empty
        // path means that staging failed, and the reason is then in failure().
        const std::string staged = view.beginDocument(destination);
        if (staged.empty()) return view.failure();
        bool painted = false;
        {
            // The inner block destroys the writer, and so closes the staged file, before
            // finishOutput deals with it.
            QPdfWriter writer(QString::fromStdString(staged));
            writer.setPageSize(QPageSize(QPageSize::A4));
            // Without margins the printable area is the whole sheet, which the fill checks on the
            // rendered pages depend on.
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            writer.setResolution(144);
            painted = view.render(writer);
        }
        // An empty answer means no failure, so callers compare the result of this helper with an
        // empty string.
        return view.finishOutput(painted);
    }

    std::string root_;
};

/// The bounding box of the pixels that are not paper white, and the mean grey of its top
/// and bottom halves.
struct PageStats {
    // A blank page leaves the box null and both means at 0. The means are grey levels from 0 for
    // black to 255 for white.
    QRect box;
    double top = 0;
    double bottom = 0;
};

PageStats page_stats(const QImage& page) {
    PageStats stats;
    // The bounds start inside out, so the first dark pixel sets all four, and right still at -1
    // after the loops means that none was found.
    int left = page.width(), right = -1, top = page.height(), bottom = -1;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // The limit of 250 instead of 255 keeps nearly white pixels from widening the box.
            if (qGray(page.pixel(x, y)) < 250) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return stats;
    stats.box = QRect(QPoint(left, top), QPoint(right, bottom));
    // The middle row counts as top: for rows 10 to 20 the middle is 15, so 10 to 15 go into
    // sums[0] and 16 to 20 into sums[1].
    const int middle = (top + bottom) / 2;
    double sums[2] = {0, 0};
    int counts[2] = {0, 0};
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) sums[y > middle] += qGray(page.pixel(x, y)), ++counts[y > middle];
    stats.top = sums[0] / std::max(counts[0], 1);
    // A box one row high has no bottom rows; dividing by at least 1 then gives 0 instead of a
    // division by zero.
    stats.bottom = sums[1] / std::max(counts[1], 1);
    return stats;
}

// The shell's exit status is 0 only if the tool is found on the PATH.
bool have_pdftoppm() { return std::system("command -v pdftoppm >/dev/null 2>&1") == 0; }

std::vector<QImage> rasterise(const std::string& pdf, const std::string& prefix) {
    // The quotes keep paths with spaces in one piece. At 36 dots per inch an A4 sheet comes out
    // about 298 × 421 pixels, small enough to scan pixel by pixel.
    const std::string command = "pdftoppm -r 36 -png '" + pdf + "' '" + prefix + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<QImage> pages;
    // Pages are read until the first number without an image. pdftoppm pads the numbers with zeros
    // once a document has ten pages or more, so this naming holds for up to nine.
    for (int i = 1;; ++i) {
        QImage page(QString::fromStdString(prefix + "-" + std::to_string(i) + ".png"));
        if (page.isNull()) break;
        pages.push_back(page.convertToFormat(QImage::Format_RGB32));
    }
    return pages;
}

TEST_F(PrintFolder, threePhotosPrintOnePerPageWithTheirShapeAndOrientation) {
    if (!have_pdftoppm()) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    const std::string camera = std::string(KW_FIXTURES_DIR) + "/camera";
    const std::string jpeg = camera + "/mde/jpg/Panasonic DMC-LC40.jpg";  // 1200 × 1600
    const std::string heic = camera + "/exiv2/Stonehenge.heic";            // 300 × 200
    if (!fs::exists(jpeg) || !fs::exists(heic)) GTEST_SKIP() << "camera fixtures not found under " << camera;
    // 96 × 64, a dark left half and a lighter right half; the development brightens the
    // brightest column to white, so that one is kept to the right edge.
    const std::string dng = root_ + "/landscape.dng";
    kw::imaging::test::DngOptions dngOptions;
    dngOptions.width = 96;
    dngOptions.scene = [](int x, int) { return x < 48 ? 0.04f : x < 95 ? 0.2f : 1.0f; };
    ASSERT_EQ(kw::imaging::test::writeDng(dng, dngOptions), "");

    const std::vector<std::string> photos{jpeg, heic, dng};
    // The first photo is already portrait, so its ratio is 1600 / 1200. The other two are
    // landscape and get turned, which makes their long side the height: 300 / 200 and 96 / 64 are
    // both 1.5.
    const double aspects[] = {1600.0 / 1200, 300.0 / 200, 96.0 / 64};  // height / width as drawn
    for (const bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "fill" : "fit");
        const std::string pdf = root_ + (fill ? "/fill.pdf" : "/fit.pdf");
        ASSERT_EQ(printToPdf(photos, pdf, fill), "");
        const std::vector<QImage> pages = rasterise(pdf, root_ + (fill ? "/fill" : "/fit"));
        ASSERT_EQ(pages.size(), 3u);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE(photos[i]);
            const PageStats stats = page_stats(pages[i]);
            ASSERT_FALSE(stats.box.isEmpty());
            EXPECT_LT(pages[i].width(), pages[i].height());  // A4 portrait
            if (fill) {
                // Fill covers the whole printable area, here the whole sheet.
                EXPECT_GE(stats.box.width(), pages[i].width() - 2);
                // Two pixels of slack allow for edges that the renderer rounds or blends with the
                // paper.
                EXPECT_GE(stats.box.height(), pages[i].height() - 2);
            } else {
                // Fit: the image area has the photo's shape, upright or turned to portrait.
                EXPECT_NEAR(double(stats.box.height()) / stats.box.width(), aspects[i], 0.04);
                // Fit has to reach the sheet's edges in one direction, or a photo printed too
                // small would pass on its shape alone. A4 has a ratio of about 1.414, so the 1.333
                // photo spans the width and the 1.5 ones span the height.
                EXPECT_TRUE(stats.box.width() >= pages[i].width() - 2 || stats.box.height() >= pages[i].height() - 2);
            }
        }
        // The landscape DNG is turned with its top to the paper's right edge, so its dark
        // left half is at the top of the page.
        const PageStats turned = page_stats(pages[2]);
        // The gap of 40 grey levels means that a small difference between the halves cannot pass
        // for the right orientation.
        EXPECT_LT(turned.top + 40, turned.bottom);
    }
    // Nothing but the two PDFs and their renderings stays behind.
    for (const std::string& name : entries()) EXPECT_NE(name.rfind(".velmor-print", 0), 0u) << name;
}

TEST_F(PrintFolder, anExistingPdfIsReplacedOnlyOnceTheNewOneIsComplete) {
    const std::string photo = root_ + "/a.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(photo)));
    const std::string pdf = root_ + "/out.pdf";
    // The text is not a PDF, so it is easy to tell whether the file has been replaced.
    write(pdf, "old");

    // A job that fails or is cancelled leaves the old file and no staging folder.
    {
        KWPrintView view({photo}, std::make_shared<KWPrintOptions>());
        const std::string staged = view.beginDocument(pdf);
        ASSERT_FALSE(staged.empty());
        // This imitates a print broken off halfway. The bytes go to the staged path, so the
        // destination must still read as before.
        write(staged, "%PDF-partial");
        EXPECT_EQ(read(pdf), "old");
        // A print that was not painted ends without a failure text, since cancelling is no error,
        // and the staged bytes are dropped.
        EXPECT_EQ(view.finishOutput(false), "");
        EXPECT_EQ(read(pdf), "old");
        EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "out.pdf"}));
    }
    ASSERT_EQ(printToPdf({photo}, pdf, false), "");
    EXPECT_EQ(read(pdf).rfind("%PDF", 0), 0u);
    // Comparing the full listing also catches a staging folder left behind by a successful job.
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "out.pdf"}));
    // A new file takes its free name the same way.
    ASSERT_EQ(printToPdf({photo}, root_ + "/new.pdf", true), "");
    EXPECT_EQ(read(root_ + "/new.pdf").rfind("%PDF", 0), 0u);
}

TEST_F(PrintFolder, aPdfInAFolderThatCannotBeWrittenFailsAndLeavesNothing) {
    const std::string photo = root_ + "/a.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(photo)));
    // mkdtemp creates the folder for its owner alone. The child below runs as another user and
    // must be able to pass through it to reach the locked folder.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const std::string locked = root_ + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
    const std::string pdf = locked + "/out.pdf";

    // Root writes anywhere: the job runs in a child that drops to nobody.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups are dropped before the user, because after setuid the process no longer has the
        // right to change them. Exit code 90 sets a failed drop apart from 1, a wrong printing
        // result.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        KWPrintView view({photo}, std::make_shared<KWPrintOptions>());
        const bool refused = view.beginDocument(pdf).empty();
        // finishOutput is told that painting succeeded, yet it must still report the error that
        // beginDocument met.
        const std::string failure = view.finishOutput(true);
        ::_exit(refused && failure == "Could not prepare PDF output: Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A GoogleTest check failing in the child would not reach this process, so the child answers
    // by exit code alone. A crash shows up here as not having exited normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(locked));
}

// ---- The print job ------------------------------------------------------------------------

QAbstractButton* button_titled(QWidget* sheet, const QString& title) {
    // The search covers all descendants and compares the whole text; without a match the caller
    // gets null.
    for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

TEST_F(PrintFolder, aRawWithoutPreviewOffersFullRawAndPrintsFromIt) {
    const std::string dng = root_ + "/IMG_0001.DNG";
    // Written with the default options, the DNG has no embedded preview to print, which is what
    // brings up the offer below.
    ASSERT_EQ(kw::imaging::test::writeDng(dng), "");
    QWidget window;
    window.resize(900, 700);
    window.show();

    KWPhotoPrinting job({dng}, false);
    EXPECT_TRUE(job.options().hasRAW());
    EXPECT_EQ(job.jobTitle(), "IMG_0001.DNG");
    // The optional tells a job that has not ended from one that ended with an empty text, meaning
    // no failure.
    std::optional<std::string> finished;
    job.setFinished([&](const std::string& failure) { finished = failure; });
    job.presentForWindow(&window);

    QDialog* offer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The preparation sheet is a message box too, so the text has to be checked before the
            // sheet is taken for the offer. qWaitFor keeps the event loop running between the
            // tries.
            auto* box = qobject_cast<QMessageBox*>(KWAttachedSheet(&window));
            if (box && box->text() == "This RAW source is unavailable") offer = box;
            return offer != nullptr;
        },
        30'000));
    EXPECT_EQ(static_cast<QMessageBox*>(offer)->informativeText().toStdString(),
              "Could not print IMG_0001.DNG. Embedded preview unavailable. Try Full RAW \u00B7 LibRaw.");
    QAbstractButton* other = button_titled(offer, "Try Full RAW");
    ASSERT_NE(other, nullptr);
    // Taking the offer switches the options to full RAW and prepares the page again, so the print
    // dialog appears only after another decode.
    other->click();

    ASSERT_TRUE(QTest::qWaitFor([&] { return job.printDialog() != nullptr && job.printDialog()->isVisible(); }, 30'000));
    EXPECT_TRUE(job.options().fullRAW());
    EXPECT_EQ(job.printView().failure(), "");
    const KWPhotoRef photo = job.printView().photoAtIndex(0);
    ASSERT_TRUE(photo);
    // The photo's kind shows that the page really came from the full development and not just that
    // the option was changed.
    EXPECT_EQ(photo->kind, "Full RAW \u00B7 LibRaw");

    // Rejecting the dialog acts like the user's Cancel, so nothing is printed.
    job.printDialog()->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.has_value(); }, 10'000));
    EXPECT_EQ(*finished, "");  // cancelled: no alert
}

TEST(PhotoPrinting, cancellingThePreparationEndsTheJobWithoutAnAlertOnceTheDecodeReturns) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    // Both values are atomic because the decoder waits in its loop while this thread goes on
    // handling events and clicking buttons.
    std::atomic<bool> release{false};
    std::atomic<int> decodes{0};
    const auto slow = [&](const std::string&, KWDecodeMode) {
        ++decodes;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return solid_photo(30, 20);
    };
    for (int round = 0; round < 2; ++round) {  // the second job shows that a first one left nothing behind
        release = false;
        KWPhotoPrinting job({"/p/IMG_1.NEF"}, true, slow);
        std::optional<std::string> finished;
        job.setFinished([&](const std::string& failure) { finished = failure; });
        job.presentForWindow(&window);
        // The sheet is looked up without waiting, so presentForWindow must have attached it by the
        // time it returns.
        auto* sheet = qobject_cast<QMessageBox*>(KWAttachedSheet(&window));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->text(), QString::fromUtf8("Preparing print preview\u2026"));
        // Cancelling before the decoder has started would test something else. The count runs on
        // over both rounds, so 1 is awaited in the first and 2 in the second.
        ASSERT_TRUE(QTest::qWaitFor([&] { return decodes == round + 1; }, 10'000));
        QAbstractButton* cancel = button_titled(sheet, "Cancel");
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        // The event loop gets 50 ms in which a job that ended too early would give itself away.
        QTest::qWait(50);
        EXPECT_FALSE(finished.has_value());  // the decode still runs
        release = true;
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.has_value(); }, 10'000));
        EXPECT_EQ(*finished, "");
        EXPECT_EQ(KWAttachedSheet(&window), nullptr);
        // The decoder does return a photo in the end, but a cancelled job must not open the print
        // dialog for it.
        EXPECT_EQ(job.printDialog(), nullptr);
    }
}

TEST(PhotoPrinting, aJobOfSeveralPhotosIsTitledWithTheirNumber) {
    // Neither job is presented, so nothing is decoded and the paths need not exist; the title and
    // the RAW flag come from the path list alone.
    EXPECT_EQ(KWPhotoPrinting({"/p/a.jpg", "/p/b.jpg"}, false).jobTitle(),
              QString::fromUtf8("Velmor Select \u2014 2 photos"));
    EXPECT_FALSE(KWPhotoPrinting({"/p/a.jpg"}, false).options().hasRAW());
}

}  // namespace
