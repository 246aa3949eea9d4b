// The delivery of a prepared gallery to the local gallery service on loopback: a draft of
// about 2 GB of originals (KW_BENCH_DELIVERY_MB, 2048 by default, in photos of 128 MiB) is
// made prepared (files, records and both archives), then delivered whole, and the upload of
// "Originals.zip" (its SHA-256 pass, the signed parts, four at a time) is timed beside
// `curl -T` of the same file to the same service's storage in the same run (one signed PUT
// of the whole file, checked there by the same code: Content-MD5 and length), once before
// and once after the delivery; the whole run is printed beside the same curl upload, the
// least of what it sends. The service checks every byte but keeps none, so that the
// shared disk under it times neither.

#include "bench/common/bench_count.h"
#include "bench/common/load.h"
#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "tests/gallery/service/gallery_env.h"
#include "tests/gallery/service/local_gallery_service.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

constexpr std::uint64_t kPhoto = std::uint64_t{128} << 20;

double seconds(std::chrono::steady_clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// Writes `size` pseudo-random bytes after a JPEG start marker; answers SHA-256 and CRC-32.
std::pair<std::string, std::uint32_t> writePhoto(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string block(1 << 20, '\0');
    std::ofstream out(path, std::ios::binary);
    KWGalleryDigest digest = KWGalleryNewSHA256();
    std::uint32_t crc = 0;
    for (std::uint64_t written = 0; written < size; written += block.size()) {
        auto* words = reinterpret_cast<std::uint64_t*>(block.data());
        for (std::size_t i = 0; i < block.size() / 8; ++i) words[i] = random();
        if (written == 0) block[0] = '\xFF', block[1] = '\xD8';
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - written));
        out.write(block.data(), static_cast<std::streamsize>(n));
        EVP_DigestUpdate(digest.get(), block.data(), n);
        crc = KWGalleryCRC32Update(crc, block.data(), n);
    }
    return {KWGalleryFinishHex(digest.get()), crc};
}

std::string base64MD5(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        EVP_DigestUpdate(context, block.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char digest[16];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    unsigned char text[32];
    EVP_EncodeBlock(text, digest, 16);
    return reinterpret_cast<char*>(text);
}

void BM_GalleryDeliveryBesideCurl(benchmark::State& state) {
    const std::uint64_t total = KWBenchCount("KW_BENCH_DELIVERY_MB", 2048) << 20;
    const std::size_t photos = static_cast<std::size_t>(std::max<std::uint64_t>(1, total / kPhoto));
    kw_test::TempFolder scratch;
    kw_test::LocalGalleryService service(scratch.path() + "/service");
    if (!service.running()) {
        state.SkipWithError("the local gallery service did not start");
        return;
    }
    ScopedEnvironment local(KWGalleryLocalURLVariable, service.origin());
    ScopedEnvironment storage(KWGalleryStorageVariable, std::string("local"));
    ScopedEnvironment root(KWGalleryWorkRootVariable, scratch.path() + "/galleries");
    kw::PumpableExecutor mainQueue;
    kw::ScopedMainQueue scopedMain(mainQueue);
    auto previousDefaults = kw::Defaults::setStandard(std::make_shared<kw::MemoryDefaults>());
    service.settings({{"part_size_bytes", KWGalleryMaxPartSize}, {"store_objects", false},
                      {"capabilities", {{"max_signed_parts_per_request", 16}, {"max_archive_bytes", total * 2}}}});
    nlohmann::json answer = service.grant({{"user_id", "user_" + std::string(32, 'd')}});
    KWGallerySecretSave("oauth", nlohmann::json{{"access_token", answer["access_token"]},
                                                {"refresh_token", answer["refresh_token"]},
                                                {"expires_at", 4e9}}
                                     .dump());

    // A prepared draft: sources, small previews, records and both archives.
    auto draft = std::make_shared<KWGalleryDraft>();
    const std::string folder = scratch.path() + "/galleries/" + draft->identifier();
    const std::string sources = scratch.path() + "/photos";
    std::filesystem::create_directories(sources);
    KWGalleryMakeDraftFolder(folder);
    draft->setDirectory(folder);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < photos; ++i) paths.push_back(sources + "/IMG_" + std::to_string(1000 + i) + ".jpg");
    for (const auto& path : paths) std::ofstream(path) << "placeholder";
    draft->addPaths(paths);
    for (std::size_t i = 0; i < photos; ++i) {
        nlohmann::json& record = draft->assets()[i];
        auto [sha, crc] = writePhoto(paths[i], kPhoto, i + 1);
        const std::string preview = *draft->outputPathForAsset(record, true);
        auto [previewSHA, previewCRC] = writePhoto(preview, 300'000, 1000 + i);
        record.update({{"bytes", kPhoto}, {"output_hash", sha}, {"output_crc32", crc}, {"source_hash", sha},
                       {"preview_hash", previewSHA}, {"preview_crc32", previewCRC}, {"width_px", 6000},
                       {"height_px", 4000}, {"preview_width_px", 2500}, {"preview_height_px", 1667},
                       {"state", "ready"}, {"prepared_profile", KWGalleryProfileCurrent}});
    }
    if (!KWGalleryArchive(*draft, draft->assets(), true, nullptr).ok() ||
        !KWGalleryArchive(*draft, draft->assets(), false, nullptr).ok()) {
        state.SkipWithError("the archives could not be written");
        return;
    }
    draft->setStatus("ready_local");
    const std::string originals = folder + "/" + KWGalleryOriginalsArchiveName;
    const auto archiveBytes = std::filesystem::file_size(originals);

    // The files were just written: let the disk take them before anything is timed, so that
    // neither run pays for the other's writeback.
    ::sync();
    const std::string md5 = base64MD5(originals);
    auto curlSeconds = [&]() -> double {
        nlohmann::json signedURL = service.call(
            "POST", "/_control/sign-storage",
            nlohmann::json{{"key", "bench/curl"}, {"md5", md5}, {"length", archiveBytes}}.dump());
        const std::string command = "curl -sS -o /dev/null -w '%{http_code}' --noproxy 127.0.0.1 -H 'Expect:' -H 'Content-MD5: " +
                                    md5 + "' -T '" + originals + "' '" + signedURL["url"].get<std::string>() + "'";
        const auto start = std::chrono::steady_clock::now();
        FILE* pipe = ::popen(command.c_str(), "r");
        char status[16] = {};
        if (pipe) {
            (void)std::fgets(status, sizeof status, pipe);
            ::pclose(pipe);
        }
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        return std::string(status) == "200" ? elapsed : -1;
    };

    for (auto _ : state) {
        // curl first, then the delivery (timed from "Uploading Originals.zip" to the end of
        // that upload), then curl again: the peer is the mean of the two around it.
        const double curlBefore = curlSeconds();
        auto delivery = KWGalleryDelivery::make();
        delivery->setDraft(draft);
        std::chrono::steady_clock::time_point archiveStart, archiveEnd;
        delivery->setTransferProgress([&](const nlohmann::json& transfer) {
            if (transfer["stage"] == "archive" && archiveStart == std::chrono::steady_clock::time_point())
                archiveStart = std::chrono::steady_clock::now();
            if (transfer["stage"] == "verifying" && archiveEnd == std::chrono::steady_clock::time_point())
                archiveEnd = std::chrono::steady_clock::now();
        });
        bool done = false;
        std::optional<KWError> failure;
        delivery->setFinished([&](std::optional<std::string>, std::optional<KWError> error) {
            done = true;
            failure = error;
        });
        const auto runStart = std::chrono::steady_clock::now();
        delivery->startWithPassword("", false);
        mainQueue.pumpUntil([&] { return done; }, std::chrono::minutes(30));
        const double run = seconds(std::chrono::steady_clock::now() - runStart);
        if (failure) {
            state.SkipWithError(failure->message.c_str());
            break;
        }
        const double ours = seconds(archiveEnd - archiveStart);

        const double curlAfter = curlSeconds();
        if (curlBefore < 0 || curlAfter < 0) {
            state.SkipWithError("curl -T was refused");
            break;
        }
        const double curl = (curlBefore + curlAfter) / 2;
        const double mb = static_cast<double>(archiveBytes) / 1e6;
        state.SetIterationTime(ours);
        state.counters["archive_MB"] = mb;
        state.counters["delivery_MBps"] = mb / ours;
        state.counters["curl_MBps"] = mb / curl;
        state.counters["ratio"] = (mb / ours) / (mb / curl);
        state.counters["whole_run_s"] = run;
        // The whole run sends Originals.zip and more, so curl's upload of that one archive is
        // the least of it.
        state.counters["whole_run_x_curl"] = run / curl;
        state.counters["load"] = bench::load_one_minute();
        std::printf("Originals.zip %.0f MB (%s): delivery %.0f MB/s (%.2f s), curl -T %.0f MB/s (%.2f s), %.2fx; whole "
                    "run %.2f s, %.2fx curl's upload of Originals.zip alone\n",
                    mb, bench::load_average().c_str(), mb / ours, ours, mb / curl, curl, (mb / ours) / (mb / curl), run,
                    run / curl);
    }
    kw::Defaults::setStandard(previousDefaults);
}

BENCHMARK(BM_GalleryDeliveryBesideCurl)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
