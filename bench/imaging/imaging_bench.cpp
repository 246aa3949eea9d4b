// Decode costs on generated images: full JPEG decodes beside their TurboJPEG floor measured
// in the same iterations, DCT-scaled thumbnails, PNG and TIFF decodes, and the fast kernels
// against their slow references.

#include "platform/imaging/Concurrency.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"
#include "platform/imaging/Resample.h"

#include "bench/common/faulted_buffer.h"
#include "tests/platform/imaging/codec_writers.h"
#include "tests/platform/imaging/test_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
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
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.range(0) * state.range(1)) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(JpegFullDecode)->Args({1600, 1200})->Args({6000, 4000})->UseManualTime()->Unit(benchmark::kMillisecond);

void JpegThumbnail(benchmark::State& state) {
    const QByteArray& bytes = jpegOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ThumbnailOptions options;
    options.maxPixelSize = static_cast<int>(state.range(2));
    options.source = ThumbnailSource::FromImageAlways;
    for (auto _ : state) {
        auto source = ImageSource::fromBytes(bytes);
        auto image = source->thumbnail(0, options);
        benchmark::DoNotOptimize(image->pixels.constBits());
    }
}
BENCHMARK(JpegThumbnail)
    ->Args({1600, 1200, 320})
    ->Args({6000, 4000, 320})
    ->Args({6000, 4000, 640})
    ->Unit(benchmark::kMillisecond);

void JpegProperties(benchmark::State& state) {
    const QByteArray exif = test::exifBlock([](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Canon";
        d["Exif.Image.Model"] = "Canon EOS R5";
        d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        d["Exif.Photo.DateTimeOriginal"] = "2024:05:01 12:34:56";
    });
    const QByteArray bytes = test::withJpegSegments(jpegOf(1600, 1200), exif);
    for (auto _ : state) {
        auto source = ImageSource::fromBytes(bytes);
        benchmark::DoNotOptimize(source->properties(0).size());
    }
}
BENCHMARK(JpegProperties)->Unit(benchmark::kMicrosecond);

void PngDecode(benchmark::State& state) {
    const bool sixteen = state.range(0) == 16;
    const QImage image = sixteen ? test::gradient16(2000, 1500) : photoLike(2000, 1500);
    const QByteArray bytes = test::encodePng(image);
    for (auto _ : state) {
        auto source = ImageSource::fromBytes(bytes);
        auto decoded = source->decode(0);
        benchmark::DoNotOptimize(decoded->pixels.constBits());
    }
    state.counters["MP/s"] = benchmark::Counter(3.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PngDecode)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void TiffDecode(benchmark::State& state) {
    test::TempDir dir;
    test::TiffOptions options;
    options.bits = static_cast<int>(state.range(0));
    options.compression = state.range(1) ? COMPRESSION_LZW : COMPRESSION_NONE;
    const QImage image = options.bits == 16 ? test::gradient16(2000, 1500) : photoLike(2000, 1500);
    test::writeTiff(dir.file("b.tif"), image, options);
    const QByteArray bytes = test::readFile(dir.file("b.tif"));
    for (auto _ : state) {
        auto source = ImageSource::fromBytes(bytes);
        auto decoded = source->decode(0);
        benchmark::DoNotOptimize(decoded->pixels.constBits());
    }
    state.counters["MP/s"] = benchmark::Counter(3.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(TiffDecode)->Args({8, 0})->Args({16, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);

// range(0): orientation; range(1): 0 the fast kernel on the default concurrency, 1 the
// per-pixel reference, 2 the fast kernel on one thread. 24 MP RGBA, a camera preview.
void Orient(benchmark::State& state) {
    static const QImage image = photoLike(6000, 4000);
    const int kind = static_cast<int>(state.range(1));
    const int orientation = static_cast<int>(state.range(0));
    const int threads = concurrency();
    if (kind == 2) setConcurrency(1);
    for (auto _ : state) {
        QImage out = kind == 1 ? orientReference(image, orientation) : orient(image, orientation);
        benchmark::DoNotOptimize(out.constBits());
    }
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
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void Downscale(benchmark::State& state) {
    const QImage image = photoLike(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 2 / 3);
    const QSize target = fitWithin(image.size(), 640);
    const bool reference = state.range(1) != 0;
    for (auto _ : state) {
        QImage out = reference ? downscaleAreaReference(image, target) : downscaleArea(image, target);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(Downscale)->Args({1500, 0})->Args({1500, 1})->Args({6000, 0})->Unit(benchmark::kMillisecond);

}  // namespace
