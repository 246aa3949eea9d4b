// How close "--inspect" comes to the cost of merely decoding the pixels: the executable
// runs over a folder of RAW-like files (embedded full-size previews) and over a folder of
// full-size camera JPEGs, and the same run measures the floor, which reads the preview
// bytes (or the JPEG) and decodes them with TurboJPEG alone into a reused buffer, in
// rounds that alternate with the measured passes. The figures are milliseconds per file;
// the goal is to stay within 15 % of the floor. Beside it, as a peer, the floor's decodes
// in a new process of their own: "--inspect" is a new process too, and pays for its first
// bitmaps' fresh memory, which the floor's buffer, faulted in beforehand, never does.

#include "app/KWInspect.h"
#include "bench/common/faulted_buffer.h"
#include "bench/core/folder_generator.h"
#include "core/kw.h"
#include "platform/imaging/ImageSource.h"

#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Runs `args` with the subject's home and nothing on standard output; its exit status.
int run_process(const Subject& s, std::vector<std::string> args) {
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

int run_inspect(const Subject& s) { return run_process(s, {KW_APP_EXECUTABLE, "--inspect"}); }

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The floor: the preview's bytes (kw_preview for RAWs, the whole file for JPEGs) decoded by
// TurboJPEG into an RGBA bitmap at full size, one file after the other. The bitmap is one
// buffer on huge pages, reused for every file and faulted in before the first, so the
// floor pays for neither fresh pages nor their zeroing: nothing the application could do
// is left out.
bool decode_floor(const std::string& path, bool raw, tjhandle handle, bench::FaultedBuffer& pixels) {
    // The preview is decoded where the finder left it, the JPEG after one read of the file.
    PreviewImage* preview = nullptr;
    std::vector<unsigned char> file;
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    if (raw) {
        preview = kw_preview(path.c_str());
        if (!preview) return false;
        bytes = preview->bytes;
        length = preview->length;
    } else {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        file.resize(std::size_t(::lseek(fd, 0, SEEK_END)));
        const bool read = ::pread(fd, file.data(), file.size(), 0) == ssize_t(file.size());
        ::close(fd);
        if (!read) return false;
        bytes = file.data();
        length = file.size();
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(handle, bytes, length, &width, &height, &subsampling, &colourspace) == 0;
    unsigned char* target = ok ? pixels.reserve(std::size_t(width) * std::size_t(height) * 4) : nullptr;
    ok = target && tjDecompress2(handle, bytes, length, target, width, 0, height, TJPF_RGBA, TJFLAG_LIMITSCANS) == 0;
    if (preview) kw_preview_free(preview);
    return ok;
}

// A peer of the floor, not a bound: the same decodes in a process of their own, started for
// the folder as "--inspect" is, whose one reused buffer is new memory like the first bitmaps
// of any new process. What "--inspect" takes beyond it is the application's own.
int floor_process(bool raw, const std::vector<std::string>& files) {
    tjhandle handle = tjInitDecompress();
    bench::FaultedBuffer pixels;
    bool ok = true;
    for (const auto& file : files) ok = decode_floor(file, raw, handle, pixels) && ok;
    tjDestroy(handle);
    return ok ? 0 : 1;
}

// The imaging layer alone on the same previews: decoded upright by ImageSource, without
// details, histogram or cache. Tells the viewer's own share from the decoder's.
bool decode_imaging(const std::string& path) {
    PreviewImage* preview = kw_preview(path.c_str());
    if (!preview) return false;
    bool ok = false;
    {
        auto source = kw::imaging::ImageSource::fromBytes(QByteArray::fromRawData(
            reinterpret_cast<const char*>(preview->bytes), qsizetype(preview->length)));
        if (source.ok()) {
            kw::imaging::DecodeOptions options;
            options.orientation = int(preview->orientation);
            auto image = source->decode(0, options);
            if (image.ok()) {
                benchmark::DoNotOptimize(image->pixels.constBits());
                ok = true;
            }
        }
    }
    kw_preview_free(preview);
    return ok;
}

// One pass of each way over a folder, in turn, KW_BENCH_ROUNDS times (5), so that the floor
// and what is measured against it meet the same load of the machine; the figures are the
// medians of the passes in milliseconds per file.
void measure_folder(benchmark::State& state, Subject& (*subject)(), bool raw, const char* label) {
    Subject& s = subject();
    int rounds = 5;
    if (const char* text = std::getenv("KW_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(text));
    tjhandle handle = tjInitDecompress();
    bench::FaultedBuffer pixels;
    for (const auto& file : s.files) decode_floor(file, raw, handle, pixels);  // faults the buffer in
    std::FILE* null = std::fopen("/dev/null", "w");
    const double files = double(s.files.size());
    std::map<std::string, std::vector<double>> passes;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // The floor and the imaging layer alone take turns file by file (in alternating
            // order), so that a change of the machine's load between them falls on both.
            double floorMs = 0, imagingMs = 0;
            for (std::size_t i = 0; i < s.files.size(); ++i) {
                const auto floorPass = [&] {
                    const auto at = Clock::now();
                    if (!decode_floor(s.files[i], raw, handle, pixels)) state.SkipWithError("floor decode failed");
                    floorMs += ms_since(at);
                };
                const auto imagingPass = [&] {
                    const auto at = Clock::now();
                    if (!decode_imaging(s.files[i])) state.SkipWithError("no preview");
                    imagingMs += ms_since(at);
                };
                if (!raw) {
                    floorPass();
                } else if ((i + std::size_t(round)) % 2 == 0) {
                    floorPass();
                    imagingPass();
                } else {
                    imagingPass();
                    floorPass();
                }
            }
            passes["floor"].push_back(floorMs / files);
            if (raw) passes["imaging only"].push_back(imagingMs / files);

            auto start = Clock::now();
            if (run_process(s, {"/proc/self/exe", "--floor-process", raw ? "raw" : "jpeg"}) != 0)
                state.SkipWithError("the floor's process failed");
            passes["new process"].push_back(ms_since(start) / files);

            forget_cache(s);
            start = Clock::now();
            if (run_inspect(s) != 0) state.SkipWithError("velmor-select --inspect failed");
            passes["--inspect"].push_back(ms_since(start) / files);

            forget_cache(s);
            start = Clock::now();
            KWInspect(s.files, null);
            passes["in process"].push_back(ms_since(start) / files);

        }
    }
    std::fclose(null);
    tjDestroy(handle);

    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double floor = median(passes["floor"]);
    state.counters["files"] = files;
    state.counters["floor_ms_per_file"] = floor;
    std::printf("\n%s, %zu files, medians of %d interleaved rounds (goal: within 1.15x of the floor):\n", label,
                s.files.size(), rounds);
    std::printf("  %-14s %8.2f ms/file\n", "floor", floor);
    const double fresh = median(passes["new process"]);
    for (const char* way : {"new process", "--inspect", "in process", "imaging only"}) {
        if (!passes.count(way)) continue;
        const double m = median(passes[way]);
        const std::string name = way;
        state.counters[name + "_ms_per_file"] = m;
        std::string note;
        if (name == "--inspect" || name == "in process") note = m <= floor * 1.15 ? "  (within goal)" : "  (above goal)";
        if (name == "--inspect") {
            char ratio[48];
            std::snprintf(ratio, sizeof ratio, ", %.2fx the new process", m / fresh);
            note += ratio;
        }
        if (name == "new process") note = "  (the floor's decodes in a process of their own: a peer)";
        std::printf("  %-14s %8.2f ms/file, %.2fx the floor%s\n", way, m, m / floor, note.c_str());
    }
}

void BM_RawPreviews(benchmark::State& state) { measure_folder(state, raw_subject, true, "RAW previews"); }
void BM_Jpegs(benchmark::State& state) { measure_folder(state, jpeg_subject, false, "Full-size JPEGs"); }

BENCHMARK(BM_RawPreviews)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpegs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--floor-process")
        return floor_process(std::string(argv[2]) == "raw", std::vector<std::string>(argv + 3, argv + argc));
    kw::imaging::initializeImaging();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
