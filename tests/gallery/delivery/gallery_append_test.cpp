// Photos added to a published gallery: camera fixtures prepared by the real preparation, a
// gallery published from the first of them, and the next ones appended to it.

#include "gallery/delivery/KWGalleryDelivery.h"
#include "gallery/prep/KWGalleryArchive.h"
#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/preparation/KWGalleryPreparation.h"

#include "delivery_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string kUser = "user_" + std::string(32, 'd');

std::string fixtures() { return std::string(KW_FIXTURES_DIR) + "/camera"; }

// Walks the tree with an error code instead of exceptions, so a missing folder gives an empty
// list. The result is sorted because directory iteration has no defined order, and `used` has to
// count through the same sequence on each run.
std::vector<fs::path> fixtureJPEGs() {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(fixtures(), ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
        if (it->is_regular_file() && (extension == ".jpg" || extension == ".jpeg")) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each test gets its own instance. `temp` has to stay declared before `env`: the environment is
// built from its path, and members are destroyed in reverse order, so the service goes down while
// `temp` still exists.
class GalleryAppend : public testing::Test {
protected:
    kw_test::TempFolder temp;
    kw_test::DeliveryEnvironment env{temp.path()};
    std::vector<fs::path> sources;
    // Index of the next fixture to hand out. It runs on across the drafts of one test, so the
    // photos appended are other files than those the gallery was published with.
    std::size_t used = 0;

    void SetUp() override {
        ASSERT_TRUE(env.service.running()) << "the local gallery service did not start";
        ASSERT_TRUE(env.signIn(kUser));
        env.service.settings({{"capabilities", {{"append_photos", true}}}});
        if (!fs::is_directory(fixtures())) GTEST_SKIP() << "camera fixtures not found at " << fixtures();
        sources = fixtureJPEGs();
        fs::create_directories(temp.path() + "/photos");
    }

    // A prepared draft of the next `count` fixtures that prepare, aimed at `target` when set.
    std::shared_ptr<KWGalleryDraft> preparedDraft(std::size_t count, const std::string& target = "") {
        // Prepares in two passes. The first finds out which copied fixtures come out as `ready`;
        // the list is then cut to `count` of those, set back to `draft` and prepared again, so
        // that the prepared output matches the photos kept. The checks are EXPECT because gtest's
        // ASSERT can't stand in a function that returns a value.
        auto draft = std::make_shared<KWGalleryDraft>();
        draft->setTitle("Shoot");
        draft->setGalleryLanguage("en");
        if (!target.empty()) draft->setTargetGalleryID(target);
        const std::string folder = temp.path() + "/galleries/" + draft->identifier();
        EXPECT_TRUE(KWGalleryMakeDraftFolder(folder).ok());
        draft->setDirectory(folder);
        std::vector<std::string> paths;
        // Takes up to four spares for fixtures that don't prepare: a draft of 3 copies up to 7
        // files, moving `used` from 0 to 7, and a following draft of 5 copies up to 9 more. A
        // shortage shows up in the count check below.
        while (paths.size() < count + 4 && used < sources.size()) {
            // The index keeps files of the same name from different fixture folders apart. `used`
            // moves on only in the copy call, so name and source share one index.
            const std::string copy = temp.path() + "/photos/" + std::to_string(used) + sources[used].extension().string();
            fs::copy_file(sources[used++], copy);
            paths.push_back(copy);
        }
        draft->addPaths(paths);
        EXPECT_TRUE(draft->save().ok());
        prepare(draft);
        nlohmann::json kept = nlohmann::json::array();
        for (const auto& asset : draft->assets())
            if (asset.value("state", "") == "ready" && kept.size() < count) kept.push_back(asset);
        EXPECT_EQ(kept.size(), count);
        draft->setAssets(kept);
        draft->setStatus("draft");
        EXPECT_TRUE(draft->save().ok());
        prepare(draft);
        return draft;
    }

    // Drives the main queue until the job stops, for at most five minutes. A failed ASSERT leaves
    // only this function, which is why the tests ask HasFatalFailure() after preparedDraft().
    void prepare(const std::shared_ptr<KWGalleryDraft>& draft) {
        auto job = KWGalleryPreparation::make();
        job->setDraft(draft);
        job->start();
        ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return !job->running(); }, std::chrono::minutes(5)));
    }

    struct Outcome {
        std::optional<std::string> link;
        std::optional<KWError> error;
    };

    // Makes a new delivery object for each run, so what a later run knows of an earlier one comes
    // from the draft and the service. The callbacks write to locals of this function, so it pumps
    // the main queue until the finish callback has come or three minutes are over.
    Outcome deliver(const std::shared_ptr<KWGalleryDraft>& draft) {
        auto delivery = KWGalleryDelivery::make();
        delivery->setDraft(draft);
        delivery->setClock(std::make_shared<kw_test::FakeDeliveryClock>());
        bool finished = false;
        Outcome outcome;
        messages.clear();
        delivery->setProgress([&](std::uint64_t, std::uint64_t, const std::string& message) { messages.push_back(message); });
        delivery->setFinished([&](std::optional<std::string> link, std::optional<KWError> error) {
            finished = true;
            outcome = {link, error};
        });
        delivery->startWithPassword("", false);
        EXPECT_TRUE(env.mainQueue.pumpUntil([&] { return finished; }, std::chrono::minutes(3)));
        return outcome;
    }

    int counter(const char* name) { return env.service.stats()["counters"].value(name, 0); }

    /// The progress messages of the last deliver(), in order.
    std::vector<std::string> messages;
};

TEST_F(GalleryAppend, fivePhotosJoinAPublishedGalleryOnceAndMalformedBatchRepliesFail) {
    auto first = preparedDraft(3);
    if (HasFatalFailure() || IsSkipped()) return;
    Outcome published = deliver(first);
    ASSERT_TRUE(published.link) << published.error->message;
    nlohmann::json galleries = env.service.stats()["galleries"];
    std::string galleryID;
    // With one gallery published the loop leaves its id; with none the string stays empty for the
    // check below.
    for (const auto& [id, gallery] : galleries.items()) galleryID = id;
    ASSERT_FALSE(galleryID.empty()) << galleries.dump();

    auto added = preparedDraft(5, galleryID);
    if (HasFatalFailure()) return;
    // Replies that name fewer photos than were sent, none, or photos without their ids.
    for (const char* body : {R"({"items": []})", R"({"items": {}})",
                             R"({"items": [{"client_asset_id": "add-x", "duplicate": false}]})"}) {
        // One fault for each pass, spent by that run's batch call, so the next pass meets its own
        // body. The draft stays the same throughout, which also shows that a refused batch doesn't
        // spoil it for a later run.
        env.service.fault({{"kind", "reply"}, {"status", 200}, {"path", "/append/assets/batch$"}, {"count", 1},
                           {"body", body}});
        Outcome refused = deliver(added);
        ASSERT_TRUE(refused.error) << body;
        EXPECT_EQ(refused.error->message, "Invalid append batch response.") << body;
        EXPECT_EQ(refused.error->code, 42);
    }
    EXPECT_EQ(counter("appends_completed"), 0);

    Outcome appended = deliver(added);
    ASSERT_TRUE(appended.link) << appended.error->code << " " << appended.error->message;
    EXPECT_EQ(*appended.link, *published.link);
    // Five in total, although this is the fourth run of the draft: the three refused ones added
    // nothing to the count.
    EXPECT_EQ(counter("assets_appended"), 5);
    EXPECT_EQ(counter("appends_completed"), 1);

    // The same photos again: all duplicates, nothing sent, the gallery's link.
    const std::size_t before = env.service.requests().size();
    Outcome again = deliver(added);
    ASSERT_TRUE(again.link) << again.error->message;
    EXPECT_EQ(*again.link, *published.link);
    EXPECT_EQ(counter("assets_appended"), 5);
    nlohmann::json after = env.service.requests();
    for (std::size_t i = before; i < after.size(); ++i) {
        const std::string path = after[i]["path"];
        EXPECT_EQ(path.find("/_local/storage"), std::string::npos) << path;
        EXPECT_EQ(path.find("/append/archives"), std::string::npos) << path;
    }
}

// Both runs wait for the service's verification through one poll: a gallery run reports the
// service's progress while it waits, an append run only its stage, and each names its own
// way back when the service rejects a file.
TEST_F(GalleryAppend, theVerificationPollOfEachRunReportsAndRefusesInItsOwnWords) {
    auto first = preparedDraft(2);
    if (HasFatalFailure() || IsSkipped()) return;
    // Queues two replies for the same path, and their order counts: the first keeps the run
    // waiting once, which gives it something to report, and the second ends it with a rejection.
    // Both are spent by then, so the next run of the first draft can publish.
    auto waitThenReject = [&] {
        env.service.fault({{"kind", "reply"}, {"status", 200}, {"path", "/processing"}, {"body", R"({"ready": false})"}});
        env.service.fault({{"kind", "reply"}, {"status", 200}, {"path", "/processing"}, {"body", R"({"rejected_assets": 1})"}});
    };
    // The first reply holds only `ready`, so the 0 is what a missing figure is shown as, and the 2
    // is the number of photos in the draft.
    const std::string waiting = "Uploads complete. Preparing gallery previews: 0 of 2. Originals ZIP: processing.";

    waitThenReject();
    Outcome rejected = deliver(first);
    ASSERT_TRUE(rejected.error);
    EXPECT_EQ(rejected.error->code, 47);
    EXPECT_EQ(rejected.error->message, "The server rejected a file during verification. Prepare the gallery again and retry.");
    EXPECT_NE(std::find(messages.begin(), messages.end(), waiting), messages.end());

    Outcome published = deliver(first);
    ASSERT_TRUE(published.link) << published.error->message;
    const nlohmann::json galleries = env.service.stats()["galleries"];
    std::string galleryID;
    for (const auto& [id, gallery] : galleries.items()) galleryID = id;
    ASSERT_FALSE(galleryID.empty()) << galleries.dump();

    auto added = preparedDraft(2, galleryID);
    if (HasFatalFailure()) return;
    waitThenReject();
    Outcome refused = deliver(added);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 47);
    EXPECT_EQ(refused.error->message, "The server rejected a file during verification. Prepare again and retry.");
    ASSERT_FALSE(messages.empty());
    // The escaped bytes are the UTF-8 ellipsis. As the last message it shows that the run got no
    // further than verification.
    EXPECT_EQ(messages.back(), "Verifying new photos and merging into gallery\xE2\x80\xA6");
    for (const std::string& message : messages) EXPECT_EQ(message.rfind("Uploads complete.", 0), std::string::npos) << message;
    EXPECT_EQ(counter("appends_completed"), 0);
}

}  // namespace
