// How close "--inspect" comes to the cost of merely decoding the pixels: the executable
// runs over a folder of RAW-like files (embedded full-size previews) and over a folder of
// full-size camera JPEGs, and the same run measures the floor, which reads the preview
// bytes (or the JPEG) and decodes them with TurboJPEG alone. The figures are milliseconds
// per file; the goal for RAW previews is to stay within 20 % of the floor.

#include "app/KWInspect.h"
#include "bench/core/folder_generator.h"
#include "core/kw.h"
#include "platform/imaging/ImageSource.h"
#include "platform/imaging/Orientation.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ScratchFolder = kw_test::TempFolder;

struct Subject {
    ScratchFolder folder;
    ScratchFolder home;
    std::vector<std::string> files;
};

// RAW-like files only: the viewer shows their embedded full-size previews.
Subject& raw_subject() {
    static Subject subject;
    static const bool made = [] {
        bench::FolderOptions options = bench::options_from_environment({});
        options.jpeg_partner_every = 0;
        for (const auto& file : bench::generate_folder(subject.folder.path(), options).files)
            subject.files.push_back(file.path);
        return true;
    }();
    (void)made;
    return subject;
}

// Full-size camera JPEGs (6000 x 4000 and 5472 x 3648, with Exif), encoded by TurboJPEG.
Subject& jpeg_subject() {
    static Subject subject;
    static const bool made = [] {
        bench::FolderOptions options = bench::options_from_environment({});
        options.payload_bytes = 4096;  // the RAW partners are not measured
        options.jpeg_partner_every = 1;
        const bench::Folder folder = bench::generate_folder(subject.folder.path(), options);
        for (const auto* file : folder.of_kind(bench::FileKind::jpeg)) subject.files.push_back(file->path);
        return true;
    }();
    (void)made;
    return subject;
}

// The cache databases the decodes leave behind; removed so that every run computes details
// and histograms as on a first visit.
void forget_cache(const Subject& s) {
    std::error_code ignored;
    fs::remove(s.folder.path() + "/.dorvik-cache", ignored);
    fs::remove(s.folder.path() + "/.dorvik-cache-journal", ignored);
    fs::remove_all(s.home.path() + "/.cache", ignored);
}

int run_inspect(const Subject& s) {
    std::vector<std::string> args = {KW_APP_EXECUTABLE, "--inspect"};
    args.insert(args.end(), s.files.begin(), s.files.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "HOME=" + s.home.path();
    std::string path = "PATH=/usr/bin:/bin";
    char* envp[] = {home.data(), path.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, double> g_ms_per_file;

void report(benchmark::State& state, const std::string& name, double seconds, std::size_t files,
            std::int64_t iterations) {
    const double ms = seconds * 1000.0 / double(files) / double(iterations);
    state.counters["ms_per_file"] = ms;
    state.counters["files"] = double(files);
    g_ms_per_file[name] = ms;
}

using Clock = std::chrono::steady_clock;

void inspect_process(benchmark::State& state, Subject& (*subject)(), const char* name) {
    Subject& s = subject();
    double seconds = 0;
    for (auto _ : state) {
        forget_cache(s);
        const auto start = Clock::now();
        if (run_inspect(s) != 0) state.SkipWithError("velmor-select --inspect failed");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, name, seconds, s.files.size(), state.iterations());
}

void inspect_in_process(benchmark::State& state, Subject& (*subject)(), const char* name) {
    Subject& s = subject();
    std::FILE* null = std::fopen("/dev/null", "w");
    double seconds = 0;
    for (auto _ : state) {
        forget_cache(s);
        const auto start = Clock::now();
        KWInspect(s.files, null);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    std::fclose(null);
    report(state, name, seconds, s.files.size(), state.iterations());
}

// The floor: the preview's bytes (kw_preview for RAWs, the whole file for JPEGs) decoded by
// TurboJPEG into a new RGBA bitmap at full size, one file after the other. The bitmap is new
// for every file, as it is for a viewer that keeps what it decoded.
bool decode_floor(const std::string& path, bool raw, tjhandle handle,
                  std::unique_ptr<unsigned char[]>& pixels) {
    std::vector<unsigned char> bytes;
    if (raw) {
        PreviewImage* preview = kw_preview(path.c_str());
        if (!preview) return false;
        bytes.assign(preview->bytes, preview->bytes + preview->length);
        kw_preview_free(preview);
    } else {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) != 0)
        return false;
    pixels = std::make_unique_for_overwrite<unsigned char[]>(std::size_t(width) * height * 4);
    return tjDecompress2(handle, bytes.data(), bytes.size(), pixels.get(), width, 0, height,
                         TJPF_RGBA, 0) == 0;
}

void measure_floor(benchmark::State& state, Subject& (*subject)(), const char* name, bool raw) {
    Subject& s = subject();
    tjhandle handle = tjInitDecompress();
    std::unique_ptr<unsigned char[]> pixels;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& file : s.files)
            if (!decode_floor(file, raw, handle, pixels)) state.SkipWithError("floor decode failed");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
        benchmark::DoNotOptimize(pixels.get());
    }
    tjDestroy(handle);
    report(state, name, seconds, s.files.size(), state.iterations());
}

// The imaging layer alone on the same previews: decoded by ImageSource and turned upright,
// without details, histogram or cache. Tells the viewer's own share from the decoder's.
void imaging_only(benchmark::State& state) {
    Subject& s = raw_subject();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const auto& file : s.files) {
            PreviewImage* preview = kw_preview(file.c_str());
            if (!preview) {
                state.SkipWithError("no preview");
                break;
            }
            auto source = kw::imaging::ImageSource::fromBytes(QByteArray::fromRawData(
                reinterpret_cast<const char*>(preview->bytes), qsizetype(preview->length)));
            if (source.ok()) {
                auto image = source->decode(0);
                if (image.ok()) {
                    auto upright = kw::imaging::orient(*image, int(preview->orientation));
                    benchmark::DoNotOptimize(upright.pixels.constBits());
                }
            }
            source = kw::Error{};
            kw_preview_free(preview);
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    report(state, "raw imaging", seconds, s.files.size(), state.iterations());
}

void BM_ImagingRawPreviews(benchmark::State& state) { imaging_only(state); }

void BM_FloorRawPreviews(benchmark::State& state) { measure_floor(state, raw_subject, "raw floor", true); }
void BM_InspectRawPreviews(benchmark::State& state) {
    inspect_process(state, raw_subject, "raw inspect");
}
void BM_InspectRawPreviewsInProcess(benchmark::State& state) {
    inspect_in_process(state, raw_subject, "raw in process");
}
void BM_FloorJpegs(benchmark::State& state) { measure_floor(state, jpeg_subject, "jpeg floor", false); }
void BM_InspectJpegs(benchmark::State& state) { inspect_process(state, jpeg_subject, "jpeg inspect"); }
void BM_InspectJpegsInProcess(benchmark::State& state) {
    inspect_in_process(state, jpeg_subject, "jpeg in process");
}

BENCHMARK(BM_FloorRawPreviews)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImagingRawPreviews)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InspectRawPreviews)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InspectRawPreviewsInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FloorJpegs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InspectJpegs)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_InspectJpegsInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void summary(const char* label, const char* measured, const char* floor_name, double goal) {
    if (!g_ms_per_file.count(measured) || !g_ms_per_file.count(floor_name)) return;
    const double m = g_ms_per_file[measured], f = g_ms_per_file[floor_name];
    std::printf("%-28s %8.2f ms/file, floor %8.2f ms/file, %+6.1f %%%s\n", label, m, f,
                (m / f - 1.0) * 100.0, goal > 0 ? (m <= f * goal ? "  (within goal)" : "  (above goal)") : "");
}

}  // namespace

int main(int argc, char** argv) {
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    summary("RAW previews, --inspect", "raw inspect", "raw floor", 1.2);
    summary("RAW previews, in process", "raw in process", "raw floor", 1.2);
    summary("RAW previews, imaging only", "raw imaging", "raw floor", 0);
    summary("Full-size JPEGs, --inspect", "jpeg inspect", "jpeg floor", 0);
    summary("Full-size JPEGs, in process", "jpeg in process", "jpeg floor", 0);
    return 0;
}
