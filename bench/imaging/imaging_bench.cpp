// Decode costs on generated images, each beside a floor measured in the same iterations
// (the two alternate, so that they meet the same load of the machine): full JPEG decodes
// and DCT-scaled thumbnails beside TurboJPEG alone, PNG decodes beside libpng alone, TIFF
// decodes beside libtiff reading the same strips, turns beside one copy of the pixels;
// reading Exif beside exiv2 and the area reduction beside Qt's smooth scaling, which are
// peers rather than bounds; and the fast kernels against their slow references. Every
// floor writes into one reused buffer that is faulted in before the first iteration.

#include "platform/imaging/Concurrency.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/Resample.h"

#include "bench/common/faulted_buffer.h"
#include "bench/common/jpeg_floor.h"
#include "bench/common/load.h"
#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace kw::imaging;

// A photo-like image: smooth gradients with fine noise, so that codecs do real work.
QImage photoLike(int w, int h) {
    QImage image = test::gradient(w, h);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int i = 0; i < w * 4; ++i)
            if ((i & 3) != 3) p[i] = static_cast<uchar>(std::clamp(p[i] + noise(random), 0, 255));
    }
    return image;
}

const QByteArray& jpegOf(int w, int h) {
    static std::map<std::pair<int, int>, QByteArray> cache;
    auto& bytes = cache[{w, h}];
    if (bytes.isEmpty()) bytes = test::encodeJpeg(photoLike(w, h), 90, TJSAMP_420);
    return bytes;
}

using Clock = std::chrono::steady_clock;

// Runs `floor`, then `peer` when one is given, then `own` in every iteration, once each
// beforehand so that first-use costs fall outside; the iteration's time is own's, and the
// counters give the floor's (and the peer's) time per iteration and own's time in multiples
// of it.
void beside(benchmark::State& state, const std::function<void()>& own, const std::function<void()>& floor,
            const char* ratio = "x_floor", const std::function<void()>& peer = {}) {
    floor();
    if (peer) peer();
    own();
    double floorSeconds = 0, peerSeconds = 0, ownSeconds = 0;
    const auto timed = [](const std::function<void()>& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        floorSeconds += timed(floor);
        if (peer) peerSeconds += timed(peer);
        const double seconds = timed(own);
        ownSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    state.counters[std::string(ratio) == "x_floor" ? "floor_ms" : "peer_ms"] = floorSeconds / n * 1e3;
    state.counters[ratio] = floorSeconds > 0 ? ownSeconds / floorSeconds : 0;
    if (peer) {
        state.counters["peer_ms"] = peerSeconds / n * 1e3;
        state.counters["x_peer"] = peerSeconds > 0 ? ownSeconds / peerSeconds : 0;
    }
    state.counters["load"] = bench::load_one_minute();
}

// A full decode through the imaging layer, and in the same iteration its floor: TurboJPEG
// alone into one RGBA buffer, reused, faulted in before the first decode and on huge
// pages, so that the floor pays for no fresh pages. The two alternate so that they meet the
// same load of the machine; the iteration's time is the imaging layer's, and the counters
// give both and their ratio.
void JpegFullDecode(benchmark::State& state) {
    const QByteArray& bytes = jpegOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    tjhandle tj = tjInitDecompress();
    bench::FaultedBuffer buffer;
    const auto floor_decode = [&] {
        int w = 0, h = 0, subsampling = 0, colourspace = 0;
        tjDecompressHeader3(tj, data, size, &w, &h, &subsampling, &colourspace);
        unsigned char* pixels = buffer.reserve(std::size_t(w) * std::size_t(h) * 4);
        tjDecompress2(tj, data, size, pixels, w, 0, h, TJPF_RGBA, TJFLAG_LIMITSCANS);
        benchmark::DoNotOptimize(pixels);
    };
    floor_decode();  // faults the buffer in
    double floorSeconds = 0, ownSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        floor_decode();
        floorSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        {
            auto source = ImageSource::fromBytes(bytes);
            auto image = source->decode(0);
            benchmark::DoNotOptimize(image->pixels.constBits());
        }
        const double own = std::chrono::duration<double>(Clock::now() - start).count();
        ownSeconds += own;
        state.SetIterationTime(own);
    }
    tjDestroy(tj);
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["x_floor"] = floorSeconds > 0 ? ownSeconds / floorSeconds : 0;
    state.counters["load"] = bench::load_one_minute();
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(JpegFullDecode)->Args({1600, 1200})->Args({6000, 4000})->UseManualTime()->Unit(benchmark::kMillisecond);

// Beside TurboJPEG decoding with the DCT scaling to the smallest size whose long side
// still reaches the thumbnail's: the least any thumbnail of a JPEG costs.
void JpegThumbnail(benchmark::State& state) {
    const QByteArray& bytes = jpegOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ThumbnailOptions options;
    options.maxPixelSize = static_cast<int>(state.range(2));
    options.source = ThumbnailSource::FromImageAlways;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    tjhandle tj = tjInitDecompress();
    bench::FaultedBuffer buffer;
    beside(
        state,
        [&] {
            auto source = ImageSource::fromBytes(bytes);
            auto image = source->thumbnail(0, options);
            benchmark::DoNotOptimize(image->pixels.constBits());
        },
        [&] {
            int w = 0, h = 0, subsampling = 0, colourspace = 0;
            tjDecompressHeader3(tj, data, size, &w, &h, &subsampling, &colourspace);
            const bench::ScaledSize best = bench::smallest_scaled_reaching(w, h, options.maxPixelSize);
            unsigned char* pixels = buffer.reserve(std::size_t(best.width) * std::size_t(best.height) * 4);
            tjDecompress2(tj, data, size, pixels, best.width, 0, best.height, TJPF_RGBA, TJFLAG_FASTDCT);
            benchmark::DoNotOptimize(pixels);
        });
    tjDestroy(tj);
}
BENCHMARK(JpegThumbnail)
    ->Args({1600, 1200, 320})
    ->Args({6000, 4000, 320})
    ->Args({6000, 4000, 640})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The layer's properties of `bytes` beside exiv2 reading the same file's metadata from
// memory: a peer, since the layer reads JPEG Exif with its own segment walk.
void propertiesBesideExiv2(benchmark::State& state, const QByteArray& bytes) {
    beside(
        state,
        [&] {
            auto source = ImageSource::fromBytes(bytes);
            benchmark::DoNotOptimize(source->properties(0).size());
        },
        [&] {
            auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                                   static_cast<std::size_t>(bytes.size()));
            image->readMetadata();
            benchmark::DoNotOptimize(image->exifData().count());
        },
        "x_peer");
}

void JpegProperties(benchmark::State& state) {
    const QByteArray exif = test::exifBlock([](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Canon";
        d["Exif.Image.Model"] = "Canon EOS R5";
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        d["Exif.Photo.DateTimeOriginal"] = "2024:05:01 12:34:56";
    });
    const QByteArray bytes = test::withJpegSegments(jpegOf(1600, 1200), exif);
    propertiesBesideExiv2(state, bytes);
}
BENCHMARK(JpegProperties)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same on camera JPEGs from the fixtures, whose maker notes the layer also reads (the
// serial number, the lens): 0 a Nikon D70's, 1 a Canon PowerShot's, 2 an iPhone's.
void JpegPropertiesCamera(benchmark::State& state) {
    static const char* const kFiles[] = {"mde/jpg/Nikon D70.jpg", "mde/jpg/Canon PowerShot A85.jpg",
                                         "mde/jpg/Apple iPhone 5.jpg"};
    QFile file(QString::fromUtf8(KW_FIXTURES_DIR "/camera/") + QString::fromUtf8(kFiles[state.range(0)]));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the camera fixtures are not there");
        return;
    }
    const QByteArray bytes = file.readAll();
    propertiesBesideExiv2(state, bytes);
}
BENCHMARK(JpegPropertiesCamera)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// libpng alone: the rows read from memory into one reused buffer, 16-bit samples swapped to
// the machine's order and a full alpha added where the file has none, as the layer's
// formats need, and chunk checksums left unchecked as the layer leaves them.
void pngFloorDecode(const QByteArray& bytes, bench::FaultedBuffer& buffer) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Reader {
        const QByteArray* bytes;
        std::size_t at = 0;
    } reader{&bytes};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t length) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->at + length > std::size_t(r->bytes->size())) png_error(p, "short");
        std::memcpy(out, r->bytes->constData() + r->at, length);
        r->at += length;
    });
    png_read_info(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    if (!(png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA))
        png_set_filler(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    unsigned char* pixels = buffer.reserve(rowBytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels);
}

void PngDecode(benchmark::State& state) {
    const bool sixteen = state.range(0) == 16;
    const QImage image = sixteen ? test::gradient16(2000, 1500) : photoLike(2000, 1500);
    const QByteArray bytes = test::encodePng(image);
    bench::FaultedBuffer buffer;
    beside(
        state,
        [&] {
            auto source = ImageSource::fromBytes(bytes);
            auto decoded = source->decode(0);
            benchmark::DoNotOptimize(decoded->pixels.constBits());
        },
        [&] { pngFloorDecode(bytes, buffer); });
    state.counters["MP/s"] = benchmark::Counter(3.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PngDecode)->Arg(8)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond);

// libtiff alone: every strip of the same bytes in memory (as the layer reads them) read into
// one reused buffer, decompressed and un-predicted, without any conversion. Opened through
// client procedures over the bytes: a file opened by name is mapped afresh each time, and
// its page faults are a cost the layer, reading from memory, never pays.
struct TiffMemory {
    const QByteArray* bytes;
    toff_t at = 0;
};

tsize_t tiffMemoryRead(thandle_t handle, tdata_t out, tsize_t size) {
    auto* m = static_cast<TiffMemory*>(handle);
    const toff_t length = toff_t(m->bytes->size());
    const tsize_t n = m->at >= length ? 0 : tsize_t(std::min<toff_t>(toff_t(size), length - m->at));
    std::memcpy(out, m->bytes->constData() + m->at, std::size_t(n));
    m->at += toff_t(n);
    return n;
}
tsize_t tiffMemoryWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffMemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(handle);
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? toff_t(m->bytes->size()) : 0;
    m->at = base + offset;
    return m->at;
}
int tiffMemoryClose(thandle_t) { return 0; }
toff_t tiffMemorySize(thandle_t handle) { return toff_t(static_cast<TiffMemory*>(handle)->bytes->size()); }
int tiffMemoryMap(thandle_t handle, tdata_t* base, toff_t* size) {
    auto* m = static_cast<TiffMemory*>(handle);
    *base = const_cast<char*>(m->bytes->constData());
    *size = toff_t(m->bytes->size());
    return 1;
}
void tiffMemoryUnmap(thandle_t, tdata_t, toff_t) {}

void tiffFloorDecode(const QByteArray& bytes, bench::FaultedBuffer& buffer) {
    TiffMemory memory{&bytes};
    TIFF* tif = TIFFClientOpen("floor", "rm", &memory, tiffMemoryRead, tiffMemoryWrite, tiffMemorySeek,
                               tiffMemoryClose, tiffMemorySize, tiffMemoryMap, tiffMemoryUnmap);
    if (!tif) return;
    const tmsize_t stripBytes = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    unsigned char* pixels = buffer.reserve(std::size_t(stripBytes) * strips);
    for (uint32_t strip = 0; strip < strips; ++strip)
        TIFFReadEncodedStrip(tif, strip, pixels + std::size_t(stripBytes) * strip, stripBytes);
    TIFFClose(tif);
    benchmark::DoNotOptimize(pixels);
}

void TiffDecode(benchmark::State& state) {
    test::TempDir dir;
    test::TiffOptions options;
    options.bits = static_cast<int>(state.range(0));
    options.compression = state.range(1) ? COMPRESSION_LZW : COMPRESSION_NONE;
    const QImage image = options.bits == 16 ? test::gradient16(2000, 1500) : photoLike(2000, 1500);
    test::writeTiff(dir.file("b.tif"), image, options);
    const QByteArray bytes = test::readFile(dir.file("b.tif"));
    bench::FaultedBuffer buffer;
    beside(
        state,
        [&] {
            auto source = ImageSource::fromBytes(bytes);
            auto decoded = source->decode(0);
            benchmark::DoNotOptimize(decoded->pixels.constBits());
        },
        [&] { tiffFloorDecode(bytes, buffer); });
    state.counters["MP/s"] = benchmark::Counter(3.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(TiffDecode)->Args({8, 0})->Args({16, 0})->Args({16, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): orientation; range(1): 0 the fast kernel on the default concurrency, 1 the
// per-pixel reference, 2 the fast kernel on one thread. 24 MP RGBA, a camera preview.
// range(0): orientation; range(1): 0 the fast kernel on the default concurrency, 1 the
// per-pixel reference, 2 the fast kernel on one thread. 24 MP RGBA, a camera preview. The
// floor is one copy of the pixels into a reused buffer (memcpy, in as many pieces on as many
// threads as the kernel runs on): every turn reads and writes them all at least once.
void Orient(benchmark::State& state) {
    static const QImage image = photoLike(6000, 4000);
    const int kind = static_cast<int>(state.range(1));
    const int orientation = static_cast<int>(state.range(0));
    const int threads = concurrency();
    if (kind == 2) setConcurrency(1);
    bench::FaultedBuffer buffer;
    const std::size_t bytes = static_cast<std::size_t>(image.sizeInBytes());
    beside(
        state,
        [&] {
            QImage out = kind == 1 ? orientReference(image, orientation) : orient(image, orientation);
            benchmark::DoNotOptimize(out.constBits());
        },
        [&] {
            unsigned char* to = buffer.reserve(bytes);
            const int pieces = kind == 2 ? 1 : threads;
            const std::size_t piece = (bytes / std::size_t(pieces) + 63) / 64 * 64;
            std::vector<std::thread> copies;
            for (int p = 1; p < pieces; ++p)
                copies.emplace_back([&, p] {
                    const std::size_t at = std::min(bytes, piece * std::size_t(p));
                    std::memcpy(to + at, image.constBits() + at, std::min(piece, bytes - at));
                });
            std::memcpy(to, image.constBits(), std::min(piece, bytes));
            for (auto& copy : copies) copy.join();
            benchmark::DoNotOptimize(to);
        });
    setConcurrency(threads);
    state.counters["threads"] = kind == 2 ? 1 : threads;
    state.counters["MP/s"] = benchmark::Counter(24.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Orient)
    ->Args({3, 0})
    ->Args({3, 2})
    ->Args({6, 0})
    ->Args({6, 2})
    ->Args({6, 1})
    ->Args({8, 0})
    ->Args({8, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Beside Qt's smooth scaling to the same size, a peer (a different filter, not a bound), and
// a floor: every pixel of the source read once on one thread, as the reduction runs (a sum
// of its words), which any reduction that averages every pixel has to do. The three take
// turns in every iteration.
void Downscale(benchmark::State& state) {
    const QImage image = photoLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 2 / 3);
    const QSize target = fitWithin(image.size(), 640);
    const bool reference = state.range(1) != 0;
    const auto own = [&] {
        QImage out = reference ? downscaleAreaReference(image, target) : downscaleArea(image, target);
        benchmark::DoNotOptimize(out.constBits());
    };
    const auto peer = [&] {
        QImage out = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(out.constBits());
    };
    const auto floor = [&] {
        const auto* words = reinterpret_cast<const std::uint64_t*>(image.constBits());
        const std::size_t count = std::size_t(image.sizeInBytes()) / sizeof(std::uint64_t);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += words[i];
        benchmark::DoNotOptimize(sum);
    };
    beside(state, own, floor, "x_floor", peer);
}
BENCHMARK(Downscale)->Args({1500, 0})->Args({1500, 1})->Args({6000, 0})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
