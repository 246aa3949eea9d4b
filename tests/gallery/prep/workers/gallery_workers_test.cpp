// The preview workers run for real: every slot starts this test binary, whose entry answers
// the worker command lines (main.cpp).

#include "gallery/prep/workers/KWGalleryWorkerSlot.h"
#include "gallery/prep/workers/KWGalleryWorkers.h"

#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/ImageWriter.h"
#include "tests/platform/imaging/dng_writer.h"
#include "viewer/KWDecodeBudget.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// POSIX has the program declare this itself. It is passed to posix_spawn so that the children
// started here see this process's environment.
extern char** environ;

namespace fs = std::filesystem;
namespace img = kw::imaging;

namespace {

// Owns a fresh directory for one test and removes it with everything in it. The tests declare it
// before the job and the slot, so it is destroyed after them and no slot outlives the files it
// works on.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the X characters in place, which is why the pattern
        // is a writable string and becomes the path only on success.
        std::string pattern = (fs::temp_directory_path() / "kw-gallery-workers-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload reports a failed removal instead of throwing it out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Stands in for the job that slots and raw runs report to. The sets hold what is registered at the
// moment, so an empty set after a call proves that every registration was taken back. The stop
// flag is atomic because a test sets it from another thread while a request is waiting.
class TestJob : public KWGalleryWorkerJob {
public:
    std::atomic<bool> stop{false};
    bool stopRequested() const override { return stop.load(); }
    void trackTask(pid_t process, bool add) override {
        std::lock_guard lock(mutex);
        if (add) tasks.insert(process);
        else tasks.erase(process);
        ++taskEvents;
    }
    void trackBudget(KWDecodeTicket& ticket, bool add) override {
        std::lock_guard lock(mutex);
        if (add) tickets.insert(&ticket);
        else tickets.erase(&ticket);
        // The size is copied while the ticket exists, so a test can still read it after the ticket
        // has been withdrawn.
        if (add) lastTicketBytes = ticket.bytes;
    }
    std::mutex mutex;
    std::set<pid_t> tasks;
    std::set<KWDecodeTicket*> tickets;
    int taskEvents = 0;
    std::uint64_t lastTicketBytes = 0;
};

// Keeps the fault variable set for one scope. A process receives its environment when it starts,
// so a worker started inside the scope keeps the fault after the variable is removed here, and one
// started later does not have it.
class FaultSwitch {
public:
    explicit FaultSwitch(const char* fault) { ::setenv("KW_TEST_WORKER_FAULT", fault, 1); }
    ~FaultSwitch() { ::unsetenv("KW_TEST_WORKER_FAULT"); }
};

// A file that cannot be opened reads as an empty string, the same as an empty file. The raw test
// relies on this kind of emptiness to recognise a source that gave no master.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Answers an empty string when the fixture is not on this machine, so callers must test for that
// before using the path.
std::string fixture(const std::string& relative) {
    const std::string path = std::string(KW_FIXTURES_DIR) + "/camera/" + relative;
    return fs::exists(path) ? path : std::string();
}

struct Answer {
    bool ok = false;
    std::uint64_t sourceWidth = 0, sourceHeight = 0, previewWidth = 0, previewHeight = 0;
    std::string hash;
    std::string crc;
};

// Reads up to the first tab, so "ERR", which has none, is taken whole and leaves ok false with all
// sizes zero. After "OK" the remaining fields are split at whitespace: source width and height,
// preview width and height, hash, CRC.
Answer parse(const std::string& line) {
    Answer a;
    std::istringstream in(line);
    std::string word;
    std::getline(in, word, '\t');
    if (word != "OK") return a;
    a.ok = true;
    in >> a.sourceWidth >> a.sourceHeight >> a.previewWidth >> a.previewHeight >> a.hash >> a.crc;
    return a;
}

// Any two of these differ by at least 180 in some channel, far more than the default tolerance of
// near(), so a quadrant in the wrong place cannot pass for the right one.
const QRgb kRed = qRgb(230, 20, 20), kGreen = qRgb(20, 200, 40), kBlue = qRgb(30, 40, 220),
           kWhite = qRgb(245, 245, 245);

// A quadrant pattern: what each stored corner holds so that turning the image upright for
// `orientation` shows red top left, green top right, blue bottom left and white bottom
// right (EXIF's definitions of the eight orientations, written out by hand).
QImage storedPattern(int orientation, int uprightWidth, int uprightHeight) {
    // Indexed by orientation, with row 0 only filling the unused index. Each row lists the stored
    // top left, top right, bottom left and bottom right. Row 6 is green, white, red, blue: a
    // quarter turn clockwise brings the stored bottom left, red, to the top left and the stored
    // top left, green, to the top right.
    static const QRgb table[9][4] = {
        {kRed, kGreen, kBlue, kWhite},  {kRed, kGreen, kBlue, kWhite}, {kGreen, kRed, kWhite, kBlue},
        {kWhite, kBlue, kGreen, kRed},  {kBlue, kWhite, kRed, kGreen}, {kRed, kBlue, kGreen, kWhite},
        {kGreen, kWhite, kRed, kBlue},  {kWhite, kGreen, kBlue, kRed}, {kBlue, kRed, kWhite, kGreen},
    };
    // Orientations 5 to 8 exchange the axes, so an upright 96 x 64 picture is stored as 64 x 96.
    const bool swap = orientation >= 5;
    const int w = swap ? uprightHeight : uprightWidth, h = swap ? uprightWidth : uprightHeight;
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.setPixel(x, y, table[orientation][(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)]);
    return image;
}

// A JPEG with an Exif block whose orientation is `orientation` and whose TIFF dictionary
// holds `tiff`.
void writeJpeg(const std::string& path, const QImage& pixels, int orientation, nlohmann::json tiff = {}) {
    img::Image image;
    image.pixels = pixels;
    img::WriteOptions options;
    options.format = img::WriteFormat::Jpeg;
    options.quality = 95;
    // The default argument is a JSON null, not an empty object, and is made an object here before
    // a key is added.
    if (!tiff.is_object()) tiff = nlohmann::json::object();
    tiff["Software"] = "workers test";
    options.metadata = {{"{TIFF}", tiff}};
    // A failed ASSERT leaves only this helper. The test is marked as failed, but its caller
    // carries on with the next statement.
    ASSERT_TRUE(img::writeImage(image, path, options).ok());
    std::string bytes = readFile(path);
    // The writer always says orientation 1; the test turns that value into the one wanted.
    const std::string entry("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00", 10);
    // The search string was given an explicit length of 10 because it contains zero bytes, which
    // would otherwise end it early.
    const auto at = bytes.find(entry);
    ASSERT_NE(at, std::string::npos);
    // Only the low byte of the value changes. Orientations 1 to 8 fit in it, so the file keeps its
    // length and no offset inside it moves.
    bytes[at + 8] = static_cast<char>(orientation);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The pixels have four channels in every case; alpha decides whether the fourth is written to the
// file or dropped.
struct TiffPage {
    QImage pixels;  // RGBA8888, straight alpha
    bool alpha = false;
    int orientation = 1;
};

// Writes each page as one TIFF directory, in the order given. A vector of one page gives an
// ordinary single image, and two or more give the multi-page file that the preview worker must
// refuse.
void writeTiff(const std::string& path, const std::vector<TiffPage>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const auto& page : pages) {
        const int w = page.pixels.width(), h = page.pixels.height();
        const int spp = page.alpha ? 4 : 3;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (page.alpha) {
            // Declares the fourth sample as unassociated alpha, meaning that the colours are not
            // multiplied by it. This has to match the straight-alpha pixels copied below.
            std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // One packed row without padding. The loop below takes the first spp of every four source
        // bytes, so a page without alpha loses just its fourth byte.
        std::vector<unsigned char> row(static_cast<std::size_t>(w * spp));
        for (int y = 0; y < h; ++y) {
            const uchar* s = page.pixels.constScanLine(y);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < spp; ++k) row[static_cast<std::size_t>(x * spp + k)] = s[x * 4 + k];
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 0);
        }
        // Ends this page and begins an empty directory, so all tags have to be set again for the
        // next page.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// Decodes the first image of a file, or gives a null image if opening or decoding fails.
// Converting to RGBA8888 gives the pixel checks straight colours whatever format the decoder
// chose.
QImage decodeWebP(const std::string& path) {
    auto source = img::ImageSource::fromPath(path);
    if (!source) return {};
    auto decoded = source->decode(0);
    if (!decoded) return {};
    return decoded->pixels.convertToFormat(QImage::Format_RGBA8888);
}

// The flags byte of the VP8X header: 0x10 alpha, 0x08 EXIF, 0x20 ICC.
int webpFlags(const std::string& bytes) {
    // The fourth byte group of a WebP file names its first chunk, at offset 12; the flags follow
    // the chunk's name and length, at offset 20. Without a VP8X chunk the answer is -1, which has
    // every bit set, so a check that a flag is clear also fails when the header is absent.
    if (bytes.size() < 21 || bytes.compare(12, 4, "VP8X") != 0) return -1;
    return static_cast<unsigned char>(bytes[20]);
}

// Compares colour channel by channel and ignores alpha. The tolerance allows for the lossy formats
// the pixels pass through; flat areas are compared with a smaller one.
bool near(QRgb a, QRgb b, int tolerance = 48) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Signal 0 delivers nothing and only asks whether the process exists. A dead child that has not
// been waited for still exists, so true means that it was reaped as well.
bool processGone(pid_t process) { return ::kill(process, 0) != 0 && errno == ESRCH; }

// Runs the batch worker with `input` written to its standard input (then closed); answers
// its output and exit status.
std::pair<std::string, int> runBatch(const std::string& input) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below
    // do not carry the flag. If the child also held the write end of its own input, it would never
    // see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--gallery-preview-worker-batch"), nullptr};
    pid_t process = -1;
    const int spawned = posix_spawn(&process, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) return {"", -1};
    // Input is written on its own thread while this one reads the answers. With one thread doing
    // both in turn, two full pipes could leave this process and the worker waiting for each other.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            // A worker may exit before it has read everything. The entry in main.cpp ignores
            // SIGPIPE, so the write then fails with an error and ends the loop instead of killing
            // the test.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
    });
    std::string output;
    char chunk[512];
    // Reads until the worker's output closes. That end is seen only because this process closed
    // its own copy of the write end above.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<std::size_t>(n));
    writer.join();
    ::close(out[0]);
    int status = 0;
    ::waitpid(process, &status, 0);
    // A worker ended by a signal has no exit status and is reported as -1, like one that never
    // started.
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Runs the worker that takes one source and one destination on its command line. Its exit status
// is the whole answer; -1 means that it did not start or was ended by a signal.
int runSingle(const std::string& source, const std::string& destination) {
    const std::string exe = "/proc/self/exe";
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--gallery-preview-worker"),
                    const_cast<char*>(source.c_str()), const_cast<char*>(destination.c_str()), nullptr};
    pid_t process = -1;
    if (posix_spawn(&process, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(process, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Passed with requests by the tests that do not need more; the size and raw tests pass three times
// as much, 805,306,368.
constexpr std::uint64_t kJpegLimit = 268'435'456;

}  // namespace

// Puts each fixture through two separate processes and demands the same answer and the same file,
// then checks the answer against the file itself. Absent fixtures are passed over.
TEST(GalleryWorkers, FixturePreviewsAreTheSameBytesFromEveryWorker) {
    const std::vector<std::string> sources{fixture("mde/jpg/Nikon D70.jpg"), fixture("imagemeta/sunrise.tif"),
                                           fixture("exiv2/Reagan.tiff")};
    TempFolder folder;
    TestJob job;
    int served = 0;
    for (const auto& source : sources) {
        if (source.empty()) continue;
        std::string lines[2], bytes[2];
        for (int run = 0; run < 2; ++run) {
            // A new worker each run: nothing carries over from one process to the next.
            KWGalleryWorkerSlot slot;
            const std::string out = folder / ("preview-" + std::to_string(run) + ".webp");
            auto line = slot.processSource(source, out, job, kJpegLimit);
            ASSERT_TRUE(line.ok()) << source << ": " << line.error().message;
            lines[run] = *line;
            bytes[run] = readFile(out);
            slot.closeForJob(&job, false);
        }
        const Answer answer = parse(lines[0]);
        if (!answer.ok) {
            // A fixture layout the preview refuses answers the same refusal every time.
            EXPECT_EQ(lines[0], "ERR") << source;
            EXPECT_EQ(lines[1], "ERR");
            continue;
        }
        ++served;
        EXPECT_EQ(lines[0], lines[1]) << source;
        // Different answers have already failed the test; the checks below would only repeat that
        // for this source.
        if (lines[0] != lines[1]) continue;
        EXPECT_EQ(bytes[0], bytes[1]) << source;
        // Hash and CRC are computed again here from the bytes on disk, so an answer that describes
        // anything but the finished file is caught.
        EXPECT_EQ(answer.hash, KWGallerySHA256(bytes[0]));
        // Eight hexadecimal digits and the closing NUL. Padding with zeros matters because the CRC
        // is compared as text.
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", KWGalleryCRC32Update(0, bytes[0].data(), bytes[0].size()));
        EXPECT_EQ(answer.crc, crc);
        auto probe = img::ImageSource::fromPath(source);
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(answer.sourceWidth, probe->properties(0)["PixelWidth"].get<std::uint64_t>());
        EXPECT_LE(std::max(answer.previewWidth, answer.previewHeight), 2500u);
        const QImage preview = decodeWebP(folder / "preview-0.webp");
        EXPECT_EQ(static_cast<std::uint64_t>(preview.width()), answer.previewWidth);
    }
    // Asked only after the loop, so whichever fixtures do exist have been checked before the test
    // is marked as skipped.
    if (sources[0].empty()) GTEST_SKIP() << "camera fixtures missing";
    EXPECT_GE(served, 1);
    EXPECT_TRUE(job.tasks.empty());
}

// Sends sixteen files, eight orientations in two formats, through one slot. Each is stored turned
// or mirrored in its own way, and all must come out as the same upright picture.
TEST(GalleryWorkers, EveryOrientationComesOutUpright) {
    TempFolder folder;
    TestJob job;
    KWGalleryWorkerSlot slot;
    pid_t firstWorker = -1;
    for (const char* format : {"jpg", "tif"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(orientation));
            const std::string source = folder / ("o" + std::to_string(orientation) + "." + format);
            const QImage stored = storedPattern(orientation, 96, 64);
            if (std::string(format) == "jpg") writeJpeg(source, stored, orientation);
            else writeTiff(source, {{stored, false, orientation}});
            const std::string out = folder / "upright.webp";
            auto line = slot.processSource(source, out, job, kJpegLimit);
            ASSERT_TRUE(line.ok()) << line.error().message;
            // The number is taken after the first request because the slot has started its worker
            // by then; every later request must find the same process.
            if (firstWorker < 0) firstWorker = slot.process();
            EXPECT_EQ(slot.process(), firstWorker) << "one worker serves every request";
            const Answer answer = parse(*line);
            ASSERT_TRUE(answer.ok) << *line;
            // The answer gives the source size as stored, 64 x 96 for orientations 5 to 8, while
            // the preview size is always the upright 96 x 64.
            EXPECT_EQ(answer.sourceWidth, static_cast<std::uint64_t>(stored.width()));
            EXPECT_EQ(answer.sourceHeight, static_cast<std::uint64_t>(stored.height()));
            EXPECT_EQ(answer.previewWidth, 96u);
            EXPECT_EQ(answer.previewHeight, 64u);
            const QImage preview = decodeWebP(out);
            ASSERT_EQ(preview.size(), QSize(96, 64));
            // The four points are the centres of the 48 x 32 quadrants, well away from the borders
            // where compression mixes neighbouring colours.
            EXPECT_TRUE(near(preview.pixel(24, 16), kRed)) << std::hex << preview.pixel(24, 16);
            EXPECT_TRUE(near(preview.pixel(72, 16), kGreen)) << std::hex << preview.pixel(72, 16);
            EXPECT_TRUE(near(preview.pixel(24, 48), kBlue)) << std::hex << preview.pixel(24, 48);
            EXPECT_TRUE(near(preview.pixel(72, 48), kWhite)) << std::hex << preview.pixel(72, 48);
        }
    }
    slot.closeForJob(&job, false);
}

TEST(GalleryWorkers, PreviewSizesAndRefusedSources) {
    TempFolder folder;
    TestJob job;
    KWGalleryWorkerSlot slot;
    // A refusal is still a successful exchange whose line is "ERR". Only a worker that fails to
    // answer makes the result an error, and the text returned then matches neither kind of answer.
    auto request = [&](const std::string& source) {
        auto line = slot.processSource(source, folder / "out.webp", job, 805'306'368);
        EXPECT_TRUE(line.ok()) << source;
        return line.ok() ? *line : std::string("(failed)");
    };

    // A portrait photo stored on its side: the stored size is reported, the preview stands.
    QImage wide(3000, 2000, QImage::Format_RGBA8888);
    wide.fill(QColor(90, 120, 150));
    writeJpeg(folder / "portrait.jpg", wide, 6);
    Answer portrait = parse(request(folder / "portrait.jpg"));
    EXPECT_TRUE(portrait.ok);
    EXPECT_EQ(portrait.sourceWidth, 3000u);
    EXPECT_EQ(portrait.sourceHeight, 2000u);
    // Upright, the photo is 2000 x 3000. Its longer side is reduced to 2500, so the width becomes
    // 2000 x 2500 / 3000 = 1666.7, rounded to 1667.
    EXPECT_EQ(portrait.previewWidth, 1667u);
    EXPECT_EQ(portrait.previewHeight, 2500u);

    // Never enlarged.
    QImage small(1200, 800, QImage::Format_RGBA8888);
    small.fill(QColor(200, 100, 50));
    writeJpeg(folder / "small.jpg", small, 1);
    Answer smallAnswer = parse(request(folder / "small.jpg"));
    EXPECT_EQ(smallAnswer.previewWidth, 1200u);
    EXPECT_EQ(smallAnswer.previewHeight, 800u);

    // A large TIFF is reduced while its rows are read.
    QImage bigTiff(5000, 3000, QImage::Format_RGBA8888);
    bigTiff.fill(QColor(10, 200, 90));
    writeTiff(folder / "big.tif", {{bigTiff, false, 1}});
    Answer big = parse(request(folder / "big.tif"));
    EXPECT_EQ(big.previewWidth, 2500u);
    EXPECT_EQ(big.previewHeight, 1500u);
    // The picture is one flat colour, so a tolerance of 8 is enough. The file has to be read now,
    // since all requests in this test share one destination.
    const QRgb reduced = decodeWebP(folder / "out.webp").pixel(1200, 700);
    EXPECT_TRUE(near(reduced, qRgb(10, 200, 90), 8)) << std::hex << reduced;

    // Two pages, PNG, HEIF and a header claiming more than 200,000,000 pixels are refused.
    QImage page(40, 30, QImage::Format_RGBA8888);
    page.fill(QColor(1, 2, 3));
    writeTiff(folder / "pages.tif", {{page, false, 1}, {page, false, 1}});
    EXPECT_EQ(request(folder / "pages.tif"), "ERR");
    img::Image png;
    png.pixels = page;
    img::WriteOptions pngOptions;
    pngOptions.format = img::WriteFormat::Png;
    ASSERT_TRUE(img::writeImage(png, folder / "photo.png", pngOptions).ok());
    EXPECT_EQ(request(folder / "photo.png"), "ERR");
    // SOI, SOF0 of 20,000 x 10,001 pixels, EOI: refused from the header, nothing decoded.
    const unsigned char huge[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x27, 0x11, 0x4E, 0x20, 0x03, 0x01,
                                  0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    // 20,000 x 10,001 is 200,020,000 pixels; one row fewer would be exactly 200,000,000. The
    // length is given because the bytes include zeros.
    std::ofstream(folder / "huge.jpg", std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
    EXPECT_EQ(request(folder / "huge.jpg"), "ERR");
    EXPECT_EQ(request(folder / "missing.jpg"), "ERR");
    if (const std::string heic = fixture("mde/heic/IMG_2927.HEIC"); !heic.empty()) {
        EXPECT_EQ(request(heic), "ERR");
    }
    // After every refusal the same worker is still serving.
    EXPECT_TRUE(parse(request(folder / "small.jpg")).ok);
    slot.closeForJob(&job, false);
}

TEST(GalleryWorkers, AlphaAndAuthorMetadata) {
    TempFolder folder;
    TestJob job;
    KWGalleryWorkerSlot slot;
    QImage opaque(64, 40, QImage::Format_RGBA8888);
    // This file has an alpha channel in which every value is 255. Its preview must come without
    // the alpha flag, so the decision has to follow the pixel values and not the number of
    // channels.
    opaque.fill(QColor(100, 150, 200, 255));
    writeTiff(folder / "opaque.tif", {{opaque, true, 1}});
    QImage holed = opaque;
    holed.setPixel(10, 10, qRgba(0, 0, 0, 0));
    for (int y = 24; y < 40; ++y)
        for (int x = 0; x < 64; ++x) holed.setPixel(x, y, qRgba(200, 100, 50, 128));
    writeTiff(folder / "holed.tif", {{holed, true, 1}});
    ASSERT_TRUE(parse(*slot.processSource(folder / "opaque.tif", folder / "opaque.webp", job, kJpegLimit)).ok);
    ASSERT_TRUE(parse(*slot.processSource(folder / "holed.tif", folder / "holed.webp", job, kJpegLimit)).ok);
    EXPECT_EQ(webpFlags(readFile(folder / "opaque.webp")) & 0x10, 0);
    EXPECT_EQ(webpFlags(readFile(folder / "holed.webp")) & 0x10, 0x10);
    // Half-transparent pixels keep their straight colour.
    const QImage holedPreview = decodeWebP(folder / "holed.webp");
    // Alpha must survive exactly, while the colour may drift by 12. Colours left multiplied by
    // alpha would be near 100, 50, 25 instead of 200, 100, 50 and would fail the next check.
    EXPECT_EQ(qAlpha(holedPreview.pixel(20, 32)), 128);
    EXPECT_TRUE(near(holedPreview.pixel(20, 32), qRgb(200, 100, 50), 12)) << std::hex << holedPreview.pixel(20, 32);

    QImage photo(80, 60, QImage::Format_RGBA8888);
    photo.fill(QColor(70, 80, 90));
    writeJpeg(folder / "author.jpg", photo, 1,
              {{"Artist", "Ona Petraitė"}, {"Copyright", "© Ona"}, {"Make", "Velmor"}, {"Model", "Body"}});
    writeJpeg(folder / "anonymous.jpg", photo, 1, {{"Make", "Velmor"}});
    ASSERT_TRUE(parse(*slot.processSource(folder / "author.jpg", folder / "author.webp", job, kJpegLimit)).ok);
    ASSERT_TRUE(parse(*slot.processSource(folder / "anonymous.jpg", folder / "anonymous.webp", job, kJpegLimit)).ok);
    auto authored = img::ImageSource::fromPath(folder / "author.webp");
    ASSERT_TRUE(authored.ok());
    const nlohmann::json tiff = authored->properties(0).value("{TIFF}", nlohmann::json::object());
    EXPECT_EQ(tiff.value("Artist", ""), "Ona Petraitė");
    EXPECT_EQ(tiff.value("Copyright", ""), "© Ona");
    // Only the author's fields travel to the preview; the camera make given in the same dictionary
    // must be left behind.
    EXPECT_FALSE(tiff.contains("Make"));
    EXPECT_FALSE(authored->properties(0).contains("{Exif}"));
    // Without an author the preview has no EXIF chunk at all.
    const std::string anonymous = readFile(folder / "anonymous.webp");
    EXPECT_EQ(webpFlags(anonymous) & 0x08, 0);
    EXPECT_EQ(anonymous.find("EXIF"), std::string::npos);
    slot.closeForJob(&job, false);

    // The selection rule on its own: no author field gives no value at all, rather than an empty
    // dictionary, and any other field or group beside an author field is dropped.
    EXPECT_FALSE(KWGalleryAuthorMetadataFromProps({{"{TIFF}", {{"Make", "X"}}}}).has_value());
    EXPECT_FALSE(KWGalleryAuthorMetadataFromProps({{"{TIFF}", nlohmann::json::object()}}).has_value());
    EXPECT_EQ(*KWGalleryAuthorMetadataFromProps({{"{TIFF}", {{"Artist", "A"}, {"Model", "M"}}}, {"{GPS}", {{"x", 1}}}}),
              (nlohmann::json{{"{TIFF}", {{"Artist", "A"}}}}));
}

TEST(GalleryWorkers, RawSourcesBecomeJpegMasters) {
    TempFolder folder;
    TestJob job;
    // The writer answers with an error text, so an empty string means success.
    ASSERT_EQ(img::test::writeDng(folder / "photo.dng", {}), "");
    std::vector<std::string> sources{folder / "photo.dng"};
    if (const std::string dng = fixture("imagemeta/sample.dng"); !dng.empty()) sources.push_back(dng);
    for (const auto& source : sources) {
        SCOPED_TRACE(source);
        std::string bytes[2];
        for (int run = 0; run < 2; ++run) {
            // The slot lives for one run only, so the second master comes from a new process.
            KWGalleryWorkerSlot slot;
            auto line = slot.processSource(source, folder / "master.jpg", job, 805'306'368);
            ASSERT_TRUE(line.ok());
            if (*line == "ERR") break;  // a body LibRaw cannot develop
            // For a raw source the answer carries no measurements: four zero sizes, a dash for the
            // hash and a zero CRC.
            EXPECT_EQ(*line, "OK\t0\t0\t0\t0\t-\t00000000");
            bytes[run] = readFile(folder / "master.jpg");
        }
        // A source refused in both runs leaves two empty strings, which are equal, and is passed
        // over below. One refused only the second time differs here and fails.
        EXPECT_EQ(bytes[0], bytes[1]);
        if (bytes[0].empty()) continue;
        auto master = img::ImageSource::fromPath(folder / "master.jpg");
        ASSERT_TRUE(master.ok());
        EXPECT_EQ(master->typeIdentifier(), "public.jpeg");
    }
    // The single worker: 0 for a master written, 2 for a file it cannot render.
    EXPECT_EQ(runSingle(folder / "photo.dng", folder / "single.jpg"), 0);
    EXPECT_TRUE(fs::exists(folder / "single.jpg"));
    std::ofstream(folder / "broken.dng") << "not a raw";
    EXPECT_EQ(runSingle(folder / "broken.dng", folder / "broken.jpg"), 2);
}

// Talks to the batch worker directly, without a slot, to fix how requests are framed: a source and
// a destination, each ended by a NUL. The inputs are built with explicit lengths so that their
// NULs are kept.
TEST(GalleryWorkers, ProtocolEnds) {
    // Input that ends between a source and its destination: status 0, no answer.
    auto [cut, cutStatus] = runBatch(std::string("/tmp/a.jpg\0/tmp/b", 16));
    EXPECT_EQ(cut, "");
    EXPECT_EQ(cutStatus, 0);
    // A path of 16,384 bytes is served (answered); one of 16,385 without a NUL ends the worker.
    const std::string longest = "/" + std::string(16'383, 'a');
    auto [served, servedStatus] = runBatch(longest + std::string(1, '\0') + "/tmp/x.webp" + std::string(1, '\0'));
    // The file does not exist, so the answer is a refusal; what counts is that a path of this
    // length was accepted as a request.
    EXPECT_EQ(served, "ERR\n");
    EXPECT_EQ(servedStatus, 0);
    auto [tooLong, tooLongStatus] = runBatch(longest + "a" + std::string(1, '\0') + "/tmp/x.webp" + std::string(1, '\0'));
    EXPECT_EQ(tooLong, "");
    EXPECT_EQ(tooLongStatus, 0);
    // Answers come strictly in order, one line per request.
    auto [two, twoStatus] = runBatch(std::string("/nope/1\0/nope/o1\0/nope/2\0/nope/o2\0", 34));
    EXPECT_EQ(two, "ERR\nERR\n");
    EXPECT_EQ(twoStatus, 0);
}

// Gives a worker one fault at a time and checks that the slot reports the matching message, leaves
// no process behind and can serve again with a new worker.
TEST(GalleryWorkers, MisbehavingWorkersAreKilledAndReported) {
    TempFolder folder;
    QImage photo(200, 100, QImage::Format_RGBA8888);
    photo.fill(QColor(70, 80, 90));
    writeJpeg(folder / "photo.jpg", photo, 1);
    const std::string out = folder / "out.webp";

    struct Case {
        const char* fault;
        const char* message;
    };
    const Case cases[] = {
        {"hang", KWGalleryWorkerFailedMessage},
        {"die", KWGalleryWorkerFailedMessage},
        {"allocate", KWGalleryMemoryLimitMessage},
        {"pause", KWGalleryCancelledMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TestJob job;
        KWGalleryWorkerSlot slot;
        // Short enough that the case of the hanging worker ends soon.
        slot.setTimeLimit(std::chrono::milliseconds(1500));
        pid_t worker = -1;
        {
            // The worker is started here, before any request, so that it alone receives the fault.
            // The replacement started further down begins after the variable is gone.
            FaultSwitch fault(c.fault);
            ASSERT_TRUE(slot.ensureRunningForJob(job).ok());
            worker = slot.process();
        }
        std::thread pauser;
        // The pause is asked for while the worker is still busy; its later "OK" is dropped.
        if (std::string(c.fault) == "pause")
            pauser = std::thread([&job] {
                // The delay lets the request get under way first; a stop already set when it
                // begins would test the refusal at the end of this loop instead.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                job.stop = true;
            });
        auto line = slot.processSource(folder / "photo.jpg", out, job, kJpegLimit);
        if (pauser.joinable()) pauser.join();
        ASSERT_FALSE(line.ok());
        EXPECT_EQ(line.error().message, c.message);
        EXPECT_EQ(line.error().domain, KWGalleryErrorDomain);
        EXPECT_EQ(line.error().code, 2);
        // The slot has let go of the worker, and the next check shows that the process was ended
        // and reaped, not merely forgotten.
        EXPECT_EQ(slot.process(), -1);
        EXPECT_TRUE(processGone(worker));
        EXPECT_TRUE(job.tasks.empty());
        // The next request starts a healthy worker (none while the job is stopped).
        job.stop = false;
        auto next = slot.processSource(folder / "photo.jpg", out, job, kJpegLimit);
        ASSERT_TRUE(next.ok()) << next.error().message;
        EXPECT_TRUE(parse(*next).ok);
        EXPECT_NE(slot.process(), worker);
        // With a healthy worker available, a stopped job must still get the cancelled message
        // instead of a preview.
        job.stop = true;
        auto stopped = slot.processSource(folder / "photo.jpg", out, job, kJpegLimit);
        EXPECT_EQ(stopped.ok() ? "" : stopped.error().message, KWGalleryCancelledMessage);
        slot.closeForJob(&job, true);
    }
}

// Starts an intermediate process that reports a worker's number and exits, then waits for that
// orphaned worker to end by itself.
TEST(GalleryWorkers, AWorkerDiesWithItsParent) {
    // Makes this process adopt orphaned descendants. Without it the worker would pass to another
    // process when the intermediate exits, and waitpid here could not collect its status.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int input[2], report[2];
    ASSERT_EQ(::pipe(input), 0);  // the read end is inherited by the intermediate
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ::fcntl(input[1], F_SETFD, FD_CLOEXEC);
    // The intermediate receives the read end as a number on its command line; the descriptor keeps
    // that number across exec because it is not marked close-on-exec.
    const std::string fd = std::to_string(input[0]);
    char* argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--test-intermediate"),
                    const_cast<char*>(fd.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 1);
    pid_t middle = -1;
    ASSERT_EQ(posix_spawn(&middle, "/proc/self/exe", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(report[1]);
    char text[32] = {};
    // Reading one byte less than the buffer leaves a zero at the end, which atoi needs.
    ASSERT_GT(::read(report[0], text, sizeof text - 1), 0);
    ::close(report[0]);
    const pid_t worker = static_cast<pid_t>(std::atoi(text));
    ASSERT_GT(worker, 0);
    int status = 0;
    // Waiting for the intermediate first makes certain that the worker has lost its parent before
    // the clock below starts.
    ASSERT_EQ(::waitpid(middle, &status, 0), middle);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The worker's input stays open here, so only the parent watch can end it.
    pid_t reaped = 0;
    // Asks up to 200 times, 25 ms apart, so the worker has about five seconds to notice. waitpid
    // answers 0 while it is still running.
    for (int i = 0; i < 200 && reaped == 0; ++i) {
        reaped = ::waitpid(worker, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ::close(input[1]);
    // A surviving worker is killed and collected before the assertions, since a failed one would
    // leave the test at once.
    if (reaped == 0) {
        ::kill(worker, SIGKILL);
        ::waitpid(worker, &status, 0);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(reaped, worker) << "the worker outlived its parent";
    // The worker must exit by its own decision, with status 3, and not be ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(GalleryWorkers, RawMasterRun) {
    // 50,000,000 x 32 is 1,600,000,000. For 10,000,000 the same factor gives only 320,000,000, so
    // the lower bound of 536,870,912 applies.
    EXPECT_EQ(KWGalleryRAWTicketBytes(50'000'000), 1'600'000'000u);
    EXPECT_EQ(KWGalleryRAWDiskBytes(50'000'000), 534'217'728u);
    EXPECT_EQ(KWGalleryRAWTicketBytes(10'000'000), 536'870'912u);

    TempFolder folder;
    const std::string draft = folder.path();
    fs::create_directories(draft + "/masters");
    fs::create_directories(draft + "/previews");
    ASSERT_EQ(img::test::writeDng(folder / "photo.dng", {}), "");
    // Counts entries directly in the draft folder whose names begin with ".working-"; searching
    // backwards from position 0 can match only at the start. Failed runs must leave none.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(draft))
            if (entry.path().filename().string().rfind(".working-", 0) == 0) ++n;
        return n;
    };
    KWDecodeBudget budget(1ull << 30);
    {
        TestJob job;
        const std::string master = draft + "/masters/a.jpg";
        // A file already stands where the master goes, so the type check below also proves that it
        // was replaced.
        std::ofstream(master) << "old master";
        auto run = KWGalleryRunRAWMaster(folder / "photo.dng", draft, master, job, budget);
        ASSERT_TRUE(run.ok()) << run.error().message;
        auto written = img::ImageSource::fromPath(master);
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written->typeIdentifier(), "public.jpeg");
        // The small test picture gets the lower bound of the ticket size, which fits in the budget
        // of 1,073,741,824 bytes.
        EXPECT_EQ(job.lastTicketBytes, 536'870'912u);
        EXPECT_TRUE(job.tasks.empty());
        EXPECT_TRUE(job.tickets.empty());
        EXPECT_EQ(budget.used(), 0u);
    }
    struct Case {
        const char* what;
        std::string source;
        std::string master;
        const char* fault;
        bool stop;
        std::uint64_t budgetBytes;
        const char* message;
    };
    std::ofstream(folder / "text.dng") << "not a raw";
    // A folder holding the master's name keeps a finished file from taking that place, which gives
    // a failure that the source itself does not cause.
    fs::create_directories(draft + "/masters/folder.jpg");
    // Each case fails for a different reason and expects its own message. The last has a budget of
    // 268,435,456 bytes, half of the smallest ticket, besides the fault that makes the worker
    // allocate.
    const Case cases[] = {
        {"unreadable", folder / "text.dng", draft + "/masters/b.jpg", nullptr, false, 1ull << 30,
         KWGalleryRAWUnreadableMessage},
        {"master is a folder", folder / "photo.dng", draft + "/masters/folder.jpg", nullptr, false, 1ull << 30,
         KWGalleryWorkerFailedMessage},
        {"stopped", folder / "photo.dng", draft + "/masters/c.jpg", nullptr, true, 1ull << 30, KWGalleryCancelledMessage},
        {"over its ticket", folder / "photo.dng", draft + "/masters/d.jpg", "allocate", false, 256ull << 20,
         KWGalleryMemoryLimitMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestJob job;
        job.stop = c.stop;
        KWDecodeBudget small(c.budgetBytes);
        // Holds a fault only for the case that names one, and removes it when the iteration ends
        // so that the next case starts without it.
        std::optional<FaultSwitch> fault;
        if (c.fault) fault.emplace(c.fault);
        auto run = KWGalleryRunRAWMaster(c.source, draft, c.master, job, small);
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().message, c.message);
        EXPECT_EQ(leftovers(), 0);
        EXPECT_TRUE(job.tasks.empty());
        EXPECT_EQ(small.used(), 0u);
        // Asks for a regular file rather than for existence, because in one case a folder rightly
        // stands at this path.
        EXPECT_FALSE(fs::is_regular_file(c.master));
    }
}
