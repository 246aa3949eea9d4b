// Whole gallery runs: camera fixtures prepared by the real preparation and delivered to the
// local gallery service, with faults on the way, a kill in the middle of the originals, and
// a second run of a published draft.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/preparation/KWGalleryPreparation.h"
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"

#include "delivery_env.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Five MiB. SetUp() tells the service to hand out parts of this size, and the tests reckon the
// number of parts from the same constant, so the two must stay together.
constexpr std::uint64_t kPart = 5'242'880;
constexpr std::size_t kPhotos = 30;
const std::string kUser = "user_" + std::string(32, 'c');

std::string fixtures() { return std::string(KW_FIXTURES_DIR) + "/camera"; }

// The JPEG and TIFF camera fixtures, largest first (so the originals need several parts).
std::vector<fs::path> fixturePhotos() {
    std::vector<std::pair<std::uintmax_t, fs::path>> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(fixtures(), ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (!it->is_regular_file()) continue;
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (extension == ".jpg" || extension == ".jpeg" || extension == ".tif" || extension == ".tiff")
            found.emplace_back(it->file_size(), it->path());
    }
    // Equal sizes fall back to the path, so the order, and with it the photos chosen, is the same
    // on each run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<fs::path> paths;
    for (auto& [size, path] : found) paths.push_back(path);
    return paths;
}

nlohmann::json readJSON(const std::string& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// Holds one draft and the outcome of the latest run. The callback made by newDelivery() writes
// `finished`, `shareLink` and `failure` here, so a test has to read them before it starts the next
// run.
class GalleryDeliveryRun : public testing::Test {
protected:
    kw_test::TempFolder temp;
    kw_test::DeliveryEnvironment env{temp.path()};
    std::shared_ptr<KWGalleryDraft> draft;

    void SetUp() override {
        ASSERT_TRUE(env.service.running()) << "the local gallery service did not start";
        ASSERT_TRUE(env.signIn(kUser));
        env.service.settings({{"part_size_bytes", kPart}});
        if (!fs::is_directory(fixtures())) GTEST_SKIP() << "camera fixtures not found at " << fixtures();
    }

    // Runs the preparation of `draft` to its end; with `previewsReady` set, it is called on the
    // main thread as soon as the previews archive is complete.
    void prepare(const std::function<void()>& previewsReady = {}, const std::function<bool()>& alsoDone = {}) {
        auto job = KWGalleryPreparation::make();
        job->setDraft(draft);
        if (previewsReady) job->setPreviewsReady(previewsReady);
        job->start();
        // Kept before the queue is pumped, because a previewsReady callback reads `preparation` to
        // hand the running job to a delivery.
        preparation = job;
        // With `alsoDone` set, the pumping goes on after the job has stopped, until the upload
        // started from the callback is over too.
        ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return !job->running() && (!alsoDone || alsoDone()); },
                                            std::chrono::minutes(5)));
    }

    // A draft of the first 30 fixtures that prepare: copies in a folder of the test's own,
    // prepared once; photos the preparation refuses are dropped and the rest prepared again.
    void makePreparedDraft() {
        const std::string sources = temp.path() + "/photos";
        fs::create_directories(sources);
        std::vector<std::string> paths;
        int n = 0;
        for (const fs::path& photo : fixturePhotos()) {
            const std::string copy = sources + "/" + std::to_string(++n) + "-" + photo.filename().string();
            fs::copy_file(photo, copy);
            paths.push_back(copy);
        }
        draft = std::make_shared<KWGalleryDraft>();
        draft->setTitle("Fixture shoot");
        draft->setClientName("A client");
        draft->setGalleryLanguage("en");
        const std::string folder = temp.path() + "/galleries/" + draft->identifier();
        ASSERT_TRUE(KWGalleryMakeDraftFolder(folder).ok());
        draft->setDirectory(folder);
        draft->addPaths(paths);
        ASSERT_TRUE(draft->save().ok());
        prepare();
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& asset : draft->assets())
            if (asset.value("state", "") == "ready" && kept.size() < kPhotos) kept.push_back(asset);
        ASSERT_EQ(kept.size(), kPhotos) << "fewer camera fixtures prepare than the run needs";
        kept[2]["recommended"] = true;
        draft->setAssets(kept);
        draft->setCoverID(kept[1]["id"]);
        // Saved as `draft` and left unprepared: one test starts the upload in the middle of the
        // second preparation, the other runs that preparation to its end first.
        draft->setStatus("draft");
        ASSERT_TRUE(draft->save().ok());
    }

    std::string folder() const { return draft->directory(); }

    // The callback holds a plain `this`, so the delivery must not report after the fixture is
    // gone. It sets link and error together, so the outcome of an earlier run doesn't linger.
    std::shared_ptr<KWGalleryDelivery> newDelivery() {
        auto delivery = KWGalleryDelivery::make();
        delivery->setDraft(draft);
        delivery->setFinished([this](std::optional<std::string> link, std::optional<KWError> error) {
            finished = true;
            shareLink = link;
            failure = error;
        });
        return delivery;
    }

    bool deliverAndWait(const std::shared_ptr<KWGalleryDelivery>& delivery, const std::string& password) {
        // Cleared first, since a true left by an earlier run would end the pumping at once.
        finished = false;
        delivery->startWithPassword(password, false);
        return env.mainQueue.pumpUntil([&] { return finished; }, std::chrono::minutes(3));
    }

    // Storage PUTs by object key: the statuses in the order they were answered.
    std::map<std::string, std::vector<int>> storagePuts(std::size_t from = 0) {
        // Reads the service's request log from index `from` on, so a test can look at what came
        // after a given moment. For a query `key=a/b&x=1` the start lies behind `key=` and the
        // entry goes under `a/b`; without a following `&` the rest of the query is taken. A part
        // refused and sent again lists both statuses under its key.
        std::map<std::string, std::vector<int>> puts;
        nlohmann::json all = env.service.requests();
        for (std::size_t i = from; i < all.size(); ++i) {
            const auto& entry = all[i];
            if (entry["path"] != "/_local/storage") continue;
            const std::string query = entry["query"];
            const auto start = query.find("key=") + 4;
            puts[query.substr(start, query.find('&', start) - start)].push_back(entry["status"].get<int>());
        }
        return puts;
    }

    std::shared_ptr<KWGalleryPreparation> preparation;
    bool finished = false;
    std::optional<std::string> shareLink;
    std::optional<KWError> failure;
};

// Follows one draft through three runs: published while its originals are still being packed, run
// again unchanged, and run with an edited local password. The later runs build on the record and
// the gallery the first one leaves, so the order of the blocks matters.
TEST_F(GalleryDeliveryRun, thirtyFixturePhotosArePublishedThroughFaultsAndASecondRunSendsNoPhotoBytes) {
    makePreparedDraft();
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string password = KWGalleryPassword(draft->identifier()).value();
    // One fault for each kind of step: creating the gallery, registering the photos and storing
    // bytes. Each is spent by one request, which the zero counts below confirm.
    env.service.fault({{"kind", "429"}, {"retry_after", "1"}, {"path", "^/api/v2/galleries$"}});
    env.service.fault({{"kind", "503"}, {"path", "/assets/batch$"}});
    env.service.fault({{"kind", "expired-signature"}, {"path", "^/_local/storage"}});

    // The wizard's order: the previews archive is complete while the originals still pack,
    // and the upload starts then.
    auto delivery = newDelivery();
    std::set<std::string> stages;
    delivery->setTransferProgress([&](const nlohmann::json& transfer) { stages.insert(transfer["stage"]); });
    prepare([&] {
        // The originals are not packed yet, so the delivery gets the running job to follow.
        delivery->setPreparation(preparation);
        delivery->startWithPassword(password, false);
    }, [&] { return finished; });
    ASSERT_TRUE(finished);
    ASSERT_TRUE(shareLink) << failure->code << " " << failure->message;
    EXPECT_TRUE(KWGalleryPublicURL(*shareLink)) << *shareLink;
    for (const char* stage : {"previews", "archive", "verifying", "publishing"}) EXPECT_TRUE(stages.count(stage)) << stage;
    // The result may be reported while work for the draft is still queued; one more pump runs it
    // before checkoutReady() is asked.
    env.mainQueue.pump();
    EXPECT_TRUE(draft->checkoutReady()) << "handed to the draft on the main thread";
    EXPECT_FALSE(delivery->expiresAt().empty());

    // Every fault was met on the way, and every stored part went up once.
    const nlohmann::json faults = env.service.call("GET", "/_control/faults");
    for (const auto& fault : faults["faults"]) EXPECT_EQ(fault["count"], 0) << fault;
    std::map<std::string, std::vector<int>> puts = storagePuts();
    std::size_t originalsParts = 0;
    int refused = 0;
    for (const auto& [key, statuses] : puts) {
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << key;
        // What is left after the one success per key is refused attempts: a key answered with a
        // refusal and then 200 adds 2 - 1 = 1.
        refused += static_cast<int>(statuses.size()) - 1;
    }
    EXPECT_EQ(refused, 1) << "the expired signature";
    const nlohmann::json stats = env.service.stats();
    ASSERT_EQ(stats["galleries"].size(), 1u);
    const nlohmann::json& gallery = stats["galleries"].begin().value();
    EXPECT_EQ(gallery["status"], "published");
    EXPECT_EQ(gallery["assets"].size(), kPhotos);
    EXPECT_EQ(gallery["access"]["password_sha256"], KWGallerySHA256(password));
    EXPECT_EQ(gallery["fields"]["recommended_asset_ids"].size(), 1u);
    int archives = 0;
    for (const auto& [id, object] : stats["upload_objects"].items()) {
        if (object["kind"] != "archives" && object["kind"] != "preview_archives") continue;  // previews went zipped
        ++archives;
        EXPECT_EQ(object["status"], "complete") << "verified against its SHA-256: " << id;
        // Rounds up to whole parts: 12,000,000 bytes give (12,000,000 + 5,242,879) / 5,242,880 =
        // 3.
        if (object["kind"] == "archives") originalsParts = (object["byte_size"].get<std::uint64_t>() + kPart - 1) / kPart;
    }
    EXPECT_EQ(archives, 2);
    EXPECT_GE(originalsParts, 2u) << "the originals went up in several signed parts";

    // The publication record: owner-only, with what the service issued.
    const std::string record = folder() + "/" + KWGalleryPublicationFileName();
    struct stat status {};
    // lstat looks at the entry itself, so a link standing in for the record would show its own
    // mode and fail the next check.
    ASSERT_EQ(::lstat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    nlohmann::json saved = readJSON(record);
    EXPECT_EQ(saved["owner_id"], kUser);
    EXPECT_EQ(saved["gallery_id"], gallery["id"]);
    EXPECT_EQ(saved["asset_server_ids"].size(), kPhotos);
    EXPECT_EQ(KWGalleryLivePassword(folder(), draft->identifier()), password);

    // A second run of the published draft ends at once with the same link, sending no photo.
    const std::size_t before = env.service.requests().size();
    // Back to the status a finished preparation leaves, so the run starts as if the same draft
    // were published once more.
    draft->setStatus("ready_local");
    auto again = newDelivery();
    ASSERT_TRUE(deliverAndWait(again, password));
    ASSERT_TRUE(shareLink) << failure->message;
    nlohmann::json all = env.service.requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        const std::string path = all[i]["path"];
        EXPECT_NE(path, "/_local/storage");
        EXPECT_EQ(path.find("/assets"), std::string::npos) << path;
        EXPECT_EQ(path.find("/upload"), std::string::npos) << path;
    }

    // The live gallery has the password it was published with: an edited local one is not
    // offered for copying, and no fresh random one takes its place.
    ASSERT_TRUE(KWGallerySecretSave("gallery-password:" + draft->identifier(), std::string("ABCD-EFGH")).ok());
    auto edited = newDelivery();
    ASSERT_TRUE(deliverAndWait(edited, "ABCD-EFGH"));
    ASSERT_TRUE(shareLink);
    EXPECT_FALSE(KWGallerySecretRead("gallery-password:" + draft->identifier())) << "the stale secret is deleted";
    // The saved password differed from the published one, so after the run no password is offered,
    // rather than one that wouldn't open the gallery.
    EXPECT_EQ(KWGalleryLivePassword(folder(), draft->identifier()), std::nullopt);
}

// A second process does the first upload, so that the kill loses its memory and the resumed run
// has only the files in the draft folder and the service to go by.
TEST_F(GalleryDeliveryRun, aRunKilledDuringTheOriginalsResumesWithoutResendingAConfirmedPart) {
    makePreparedDraft();
    if (HasFatalFailure() || IsSkipped()) return;
    prepare();
    ASSERT_EQ(draft->status(), "ready_local");
    const std::string password = KWGalleryPassword(draft->identifier()).value();
    // Sizes come from the manifests the preparation wrote, and the number of preview parts decides
    // where the fault begins: previews of 8,000,000 bytes make 2 parts, so 3 PUTs pass and the
    // fourth hangs.
    const auto previewBytes = readJSON(folder() + "/" + KWGalleryPreviewsManifestName)["bytes"].get<std::uint64_t>();
    const auto originalBytes = readJSON(folder() + "/" + KWGalleryOriginalsManifestName)["bytes"].get<std::uint64_t>();
    const std::uint64_t previewParts = (previewBytes + kPart - 1) / kPart;
    ASSERT_GE((originalBytes + kPart - 1) / kPart, 2u);
    // Every storage PUT after the previews and the first part of the originals hangs, so the
    // kill lands with parts of the originals confirmed and others on the wire.
    env.service.fault({{"kind", "slow"}, {"delay", 6}, {"count", -1}, {"after", previewParts + 1},
                       {"path", "^/_local/storage"}});

    // Empties the stdio buffers first, so the child's copy of this process holds no output that is
    // still to be written.
    std::fflush(nullptr);
    // The child replaces itself at once with the same test binary, started with `--test-deliver`,
    // and the environment that points at the local service goes along with it. If that fails it
    // leaves with 127, which the WIFSIGNALED check later tells apart from the kill.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl("/proc/self/exe", "test_gallery_delivery", "--test-deliver", folder().c_str(), password.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    bool confirmed = false;
    // Asks up to 600 times with 50 ms between, so it waits at least 30 s before giving up.
    // Previews go up first, so one stored part more than `previewParts` is a part of the
    // originals.
    for (int i = 0; i < 600 && !confirmed; ++i) {
        int stored = 0;
        for (const auto& [key, statuses] : storagePuts()) stored += static_cast<int>(std::count(statuses.begin(), statuses.end(), 200));
        confirmed = stored >= static_cast<int>(previewParts) + 1;
        if (!confirmed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The service has answered, but the child still needs a moment to take the answer in and send
    // further parts, which then hang for 6 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGKILL);
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    ASSERT_TRUE(confirmed) << "the killed run never stored a part of the originals";
    ASSERT_TRUE(WIFSIGNALED(childStatus)) << "the run ended before it was killed";
    (void)env.service.call("DELETE", "/_control/faults");
    // Taken once the child is gone and the faults are cleared; it marks where the resumed run
    // begins in the request log.
    const std::size_t killedAt = env.service.requests().size();
    // Parts without a 200 at this point aren't in the set, so the resumed run may send those.
    std::set<std::string> storedBeforeKill;
    for (const auto& [key, statuses] : storagePuts())
        if (std::count(statuses.begin(), statuses.end(), 200)) storedBeforeKill.insert(key);

    auto resumed = newDelivery();
    ASSERT_TRUE(deliverAndWait(resumed, password));
    ASSERT_TRUE(shareLink) << failure->code << " " << failure->message;
    for (const auto& [key, statuses] : storagePuts(killedAt))
        EXPECT_FALSE(storedBeforeKill.count(key) && std::count(statuses.begin(), statuses.end(), 200))
            << "sent again after it was confirmed: " << key;
    for (const auto& [key, statuses] : storagePuts())
        EXPECT_LE(std::count(statuses.begin(), statuses.end(), 200), 1) << key;
    EXPECT_EQ(env.service.stats()["galleries"].begin().value()["status"], "published");
    EXPECT_EQ(env.service.stats()["counters"]["galleries_created"], 1) << "the resumed run found its gallery again";
}

TEST_F(GalleryDeliveryRun, aRecordOfAnotherAccountOrALinkedRecordStopsTheRunAndIsLeftAlone) {
    // The draft stays without photos: the refusals come from the record alone.
    draft = std::make_shared<KWGalleryDraft>();
    const std::string draftFolder = temp.path() + "/galleries/" + draft->identifier();
    ASSERT_TRUE(KWGalleryMakeDraftFolder(draftFolder).ok());
    draft->setDirectory(draftFolder);
    ASSERT_TRUE(draft->save().ok());
    const std::string record = draftFolder + "/" + KWGalleryPublicationFileName();
    // The draft id is the right one, so what sets this record apart is its owner.
    const std::string foreign =
        nlohmann::json{{"version", 1}, {"owner_id", "user_other"}, {"draft_id", draft->identifier()}}.dump();
    std::ofstream(record) << foreign;
    ::chmod(record.c_str(), 0600);
    ASSERT_TRUE(deliverAndWait(newDelivery(), ""));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 46);
    EXPECT_EQ(failure->message,
              "This draft belongs to a different Velmor Gallery connection. Reconnect the original photographer account.");
    std::ifstream in(record);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);

    fs::remove(record);
    // The link leads to a file that doesn't exist, so a write through it would create that file
    // and the check below would find it.
    fs::create_symlink(temp.path() + "/elsewhere.json", record);
    ASSERT_TRUE(deliverAndWait(newDelivery(), ""));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Invalid local upload state.");
    EXPECT_FALSE(fs::exists(temp.path() + "/elsewhere.json"));

    // Made fresh, it is owner-only whatever the umask, and no temporary is left beside it.
    fs::remove(record);
    // With a mask of 0 the system takes no permission bits away, so 0600 has to come from the code
    // that writes the record. The mask applies to the whole process and is put back right after
    // the run.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(deliverAndWait(newDelivery(), ""));
    ::umask(old);
    struct stat status {};
    ASSERT_EQ(::lstat(record.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(draftFolder))
        EXPECT_EQ(entry.path().filename().string().find(".publication"), std::string::npos) << entry.path();
}

TEST_F(GalleryDeliveryRun, theServiceLimitsAreCheckedBeforeAGalleryIsMadeAndNamedAsTheyAre) {
    draft = std::make_shared<KWGalleryDraft>();
    const std::string draftFolder = temp.path() + "/galleries/" + draft->identifier();
    ASSERT_TRUE(KWGalleryMakeDraftFolder(draftFolder).ok());
    draft->setDirectory(draftFolder);
    // One photo with made-up hashes and no file behind it is enough, since these runs end at the
    // limit checks.
    draft->setAssets(nlohmann::json::array({{{"id", "6F1C2E4A-0B7D-4C3E-9A51-2D8F6B0E7C14"},
                                              {"bytes", 3 * 1024 * 1024},
                                              {"output_hash", std::string(64, 'a')},
                                              {"preview_hash", std::string(64, 'b')}}}));
    std::ofstream(draftFolder + "/" + KWGalleryOriginalsManifestName)
        << nlohmann::json{{"entries", {{{"asset_id", "x"}}}}, {"sha256", std::string(64, 'c')}, {"bytes", 4096}}.dump();
    struct Case {
        const char* name;
        nlohmann::json capabilities;
        std::int64_t originalBytes;
        const char* message;
    };
    // The first and last cases keep the original at 1024 bytes, so only the capability can stop
    // the run. A photo count of null is refused like an exceeded limit, not read as unlimited.
    // Without an override 512 MB applies, so 600 MB is refused; with 2 MB set, 3 MB is refused and
    // the message names the 2 MB.
    const std::vector<Case> cases = {
        {"no photo count", {{"max_assets_per_gallery", nullptr}}, 1024,
         "This gallery exceeds the server's file count or archive size limit. Split it into smaller galleries."},
        {"the usual 512 MB", nlohmann::json::object(), 600ll * 1024 * 1024,
         "An original exceeds the 512 MB per-photo limit. Export a smaller finished JPEG or TIFF and prepare the gallery "
         "again."},
        {"a service allowing 2 MB", {{"max_original_bytes", 2 * 1024 * 1024}}, 3 * 1024 * 1024,
         "An original exceeds the 2 MB per-photo limit. Export a smaller finished JPEG or TIFF and prepare the gallery "
         "again."},
        {"another contract", {{"contract_version", 3}}, 1024, "Update Velmor Select to publish with this gallery service."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        draft->assets()[0]["bytes"] = c.originalBytes;
        env.service.settings({{"capabilities", c.capabilities}});
        ASSERT_TRUE(deliverAndWait(newDelivery(), ""));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, c.message);
    }
    EXPECT_EQ(env.service.count("/api/v2/galleries", "POST"), 0);
}

}  // namespace
