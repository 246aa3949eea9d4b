/*
 * Runs KWGalleryRemote against a local gallery service and checks both what it returns and which
 * requests it sends. The fixture signs a photographer in and builds a context with its own account
 * and fake clock, so a ten-minute wait costs no real time. A test seeds galleries, changes service
 * settings or plants a fault, makes the call, then reads the recorded requests back. The Now calls
 * return a KWResult through inBackground, while the callback forms are answered by pumping the
 * main queue. Settings, recorded requests and slept time carry over within a test, so the order of
 * its steps matters.
 */
#include "gallery/delivery/KWGalleryRemote.h"
#include "gallery/service/KWGalleryAccount.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "signed_in_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using kw_test::inBackground;
using nlohmann::json;

namespace {

const std::string kUser = "user_" + std::string(32, 'a');
const std::string kDraft = "0F8A1C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B";

// Adds the remote context and request helpers to the signed-in fixture. The context refers to the
// account held by the base class, so no call may still be running when the fixture goes away.
class GalleryRemote : public kw_test::SignedInServiceTest {
protected:
    GalleryRemote() : SignedInServiceTest(kUser) {}
    // SetUp fills the account and clock; a test that depends on the polling rhythm sets
    // pollInterval itself before its call.
    KWGalleryRemoteContext context;

    void SetUp() override {
        SignedInServiceTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves that function but not this one, so the
        // failure has to be looked for here.
        if (HasFatalFailure()) return;
        context.account = &account;
        // The tests read this same clock through slept(), which is how they measure the waits
        // between polls.
        context.clock = clock;
    }

    // Creates galleries for the signed-in photographer and returns their ids. user_id is written
    // after the options are copied, so it replaces any owner given there.
    json seed(const json& options) {
        json request = options;
        request["user_id"] = kUser;
        return env.service.call("POST", "/_control/seed-galleries", request.dump())["ids"];
    }

    // Discards kDraft through the blocking call. Passing another owner exercises the check against
    // the signed-in photographer.
    KWResult<json> discard(const std::string& owner = kUser) {
        return inBackground([&] { return KWGalleryRemote::discardRemoteDraftNow(kDraft, owner, context); });
    }

    // Returns the recorded requests whose path starts with the prefix, in recorded order. rfind
    // with position 0 can match at the start alone, so "/api/v2/galleries" leaves out
    // "/api/v2/gallery-drafts/" but takes in the asset pages below a gallery.
    std::vector<json> requestsTo(const std::string& prefix) {
        std::vector<json> found;
        for (const json& entry : env.service.requests())
            if (entry["path"].get<std::string>().rfind(prefix, 0) == 0) found.push_back(entry);
        return found;
    }

    std::string writeFile(const std::string& name, const std::string& bytes) {
        std::string path = temp.path() + "/" + name;
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// Nothing is seeded, so the service holds no gallery for the draft; the DELETE is sent all the
// same and the answer is "purged" without a wait.
TEST_F(GalleryRemote, discardOfADraftThatNeverReachedTheServiceIsPurgedAtOnce) {
    KWResult<json> result = discard();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, (json{{"status", "purged"}}));
    std::vector<json> deletes = requestsTo("/api/v2/gallery-drafts/");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["method"], "DELETE");
    // json{"..."} with one string builds a one-element array, which is the shape of body_keys. The
    // extra parentheses keep the braces together as one macro argument.
    EXPECT_EQ(deletes[0]["body_keys"], (json{"include_published"}));
    // The key is derived from the draft id plus a suffix, so repeating the same discard repeats
    // the same key.
    EXPECT_EQ(deletes[0]["idempotency-key"], KWGallerySHA256(kDraft + ":cancel-all"));
    EXPECT_EQ(env.service.count("/api/v2/me", "GET"), 1);
    EXPECT_EQ(clock->slept(), 0.0);
}

// A 400 INVALID_REQUEST on the first DELETE leads to a second one with an empty body. An
// idempotency key stands for one particular request, so the changed body goes out under another
// key, the hash of the bare draft id.
TEST_F(GalleryRemote, aServiceThatDoesNotKnowIncludePublishedGetsTheEmptyBodyWithTheDraftKey) {
    seed({{"client_draft_id", kDraft}, {"status", "processing"}});
    env.service.fault({{"kind", "status"}, {"status", 400}, {"code", "INVALID_REQUEST"}, {"method", "DELETE"},
                       {"path", "^/api/v2/gallery-drafts/"}, {"count", 1}});
    KWResult<json> result = discard();
    ASSERT_TRUE(result.ok()) << result.error().message;
    std::vector<json> deletes = requestsTo("/api/v2/gallery-drafts/");
    // The fault has a count of 1: the first DELETE uses it up and the second reaches the service
    // normally.
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(deletes[1]["body_keys"], json::array());
    EXPECT_EQ(deletes[1]["idempotency-key"], KWGallerySHA256(kDraft));
    EXPECT_NE(deletes[0]["idempotency-key"], deletes[1]["idempotency-key"]);
}

// Checks the polling arithmetic at both ends: a removal that finishes after a few polls, and one
// that runs into the time limit.
TEST_F(GalleryRemote, removalIsPolledAtTheInjectedIntervalUntilPurgedOrTheLimit) {
    seed({{"client_draft_id", kDraft}, {"status", "processing"}});
    env.service.settings({{"purge_polls", 3}});
    context.pollInterval = 1.5;
    KWResult<json> result = discard();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, (json{{"status", "purged"}}));
    EXPECT_EQ(requestsTo("/api/v2/galleries").size(), 3u);
    // Three polls have two waits between them, 2 x 1.5 = 3.0 s; the first poll is made without
    // waiting.
    EXPECT_NEAR(clock->slept(), 3.0, 1e-9);

    // A gallery that never finishes: a poll every 5 s, given up after 600 s.
    env.service.call("DELETE", "/_control/faults");
    seed({{"client_draft_id", "1F8A1C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B"}, {"status", "processing"}});
    env.service.settings({{"purge_polls", -1}});
    context.pollInterval = 5.0;
    // The clock and the request list still hold the first half of this test, so the second half
    // compares differences.
    const double before = clock->slept();
    const std::size_t polledBefore = requestsTo("/api/v2/galleries").size();
    KWResult<json> pending = inBackground([&] {
        return KWGalleryRemote::discardRemoteDraftNow("1F8A1C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B", kUser, context);
    });
    ASSERT_FALSE(pending.ok());
    EXPECT_TRUE(pending.error().is(KWGalleryOnlineErrorDomain, 48)) << pending.error().message;
    EXPECT_NEAR(clock->slept() - before, 600.0, 1e-6);
    // 600 s at 5 s each makes 120 waits, and with the unwaited first poll 121 requests.
    EXPECT_EQ(requestsTo("/api/v2/galleries").size() - polledBefore, 121u);
}

// Goes through the ways a discard can fail, each with its own error code. The foreign owner comes
// first because its check needs a request list with no DELETE in it yet; the later cases do send
// one.
TEST_F(GalleryRemote, discardRefusalsAndUnusableReplies) {
    // Another photographer: nothing is deleted.
    KWResult<json> other = discard("user_" + std::string(32, 'b'));
    ASSERT_FALSE(other.ok());
    EXPECT_TRUE(other.error().is(KWGalleryOnlineErrorDomain, 46));
    EXPECT_TRUE(requestsTo("/api/v2/gallery-drafts/").empty());

    // A published gallery the service keeps.
    seed({{"client_draft_id", kDraft}, {"status", "published"}});
    env.service.settings({{"purge_refuses_published", true}});
    KWResult<json> published = discard();
    ASSERT_FALSE(published.ok());
    EXPECT_TRUE(published.error().is(KWGalleryOnlineErrorDomain, 49));
    EXPECT_EQ(published.error().message,
              "Update Velmor Gallery before cancelling this published gallery. Its files have not been removed.");
    // Switched back so that the next discard gets past the DELETE and reaches its poll.
    env.service.settings({{"purge_refuses_published", false}});

    // A poll reply without an items array.
    env.service.fault({{"kind", "reply"}, {"status", 200}, {"body", "{\"items\": {}}"},
                       {"path", "client_draft_id="}, {"count", 1}});
    // The removal is accepted but its poll reply has an object where the array belongs, so the
    // result is error 23, not "purged".
    KWResult<json> unverified = discard();
    ASSERT_FALSE(unverified.ok());
    EXPECT_TRUE(unverified.error().is(KWGalleryOnlineErrorDomain, 23));

    // Any other failure of the removal comes back unchanged.
    env.service.fault({{"kind", "status"}, {"status", 409}, {"code", "CONFLICT"}, {"method", "DELETE"},
                       {"path", "^/api/v2/gallery-drafts/"}, {"count", 1}});
    KWResult<json> conflict = discard();
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().httpStatus, 409);
}

// Malformed or empty ids are reported through the callback before discardRemoteDraft returns,
// which is why the flag can be checked without pumping the queue.
TEST_F(GalleryRemote, invalidDraftOrOwnerIsRefusedOnTheCallingThread) {
    for (const auto& [draft, owner] : std::vector<std::pair<std::string, std::string>>{
             {"not-a-uuid", kUser}, {"", kUser}, {kDraft, ""}}) {
        bool called = false;
        KWGalleryRemote::discardRemoteDraft(draft, owner, [&](std::optional<json> result, std::optional<KWError> error) {
            called = true;
            EXPECT_FALSE(result);
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->is(KWGalleryOnlineErrorDomain, 40));
        }, context);
        EXPECT_TRUE(called) << draft << " / " << owner;
    }
    // An empty list here means that not even the account lookup was made for the refused
    // arguments.
    EXPECT_TRUE(requestsTo("/api/v2/").empty());

    // A valid one completes on the main queue.
    std::optional<json> answer;
    // A failure is stored as the text "failed", so the pump below ends either way and the
    // comparison shows what went wrong.
    KWGalleryRemote::discardRemoteDraft(kDraft, kUser, [&](std::optional<json> result, std::optional<KWError>) {
        answer = result ? *result : json("failed");
    }, context);
    ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, (json{{"status", "purged"}}));
}

// The status filter is applied to one page of 100 galleries, so other galleries on that page
// reduce the result and no second page makes up for them.
TEST_F(GalleryRemote, activeGalleriesArePublishedOnesAmongTheFirstHundred) {
    seed({{"count", 3}, {"status", "draft"}});
    json published = seed({{"count", 101}, {"status", "published"}});
    json items;
    bool done = false;
    KWGalleryRemote::fetchActiveGalleries([&](json list, std::optional<KWError> error) {
        EXPECT_FALSE(error);
        items = std::move(list);
        done = true;
    }, context);
    ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return done; }));
    // The three drafts seeded first take three of the 100 places: 100 - 3 = 97 published ones,
    // though 101 exist.
    ASSERT_EQ(items.size(), 97u);
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]["id"], published[i]);
    EXPECT_EQ(requestsTo("/api/v2/galleries")[0]["query"], "limit=100");

    // Elements that are not published galleries with a text id are left out.
    env.service.fault({{"kind", "reply"}, {"status", 200}, {"path", "limit=100"}, {"count", 1},
                       {"body", R"({"items": [7, {"status": "published"}, {"status": "published", "id": 3},
                                    {"status": "draft", "id": "g1"}, {"status": "published", "id": "g2", "x": 1}]})"}});
    // Of the five elements just "g2" passes: the others are a number, an object without an id, one
    // with a numeric id and a draft. Unknown fields such as "x" are kept.
    KWResult<json> filtered = inBackground([&] { return KWGalleryRemote::fetchActiveGalleriesNow(context); });
    ASSERT_TRUE(filtered.ok());
    EXPECT_EQ(*filtered, (json::array({{{"status", "published"}, {"id", "g2"}, {"x", 1}}})));

    // A failed listing: an empty array and the error.
    env.service.fault({{"kind", "status"}, {"status", 500}, {"path", "limit=100"}, {"count", 1}});
    // The flag is still true from the first call; without this reset the pump would return before
    // the new answer.
    done = false;
    std::optional<KWError> failure;
    KWGalleryRemote::fetchActiveGalleries([&](json list, std::optional<KWError> error) {
        items = std::move(list);
        failure = error;
        done = true;
    }, context);
    ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return done; }));
    EXPECT_EQ(items, json::array());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->httpStatus, 500);
}

// Sorts candidate files into new and already present by SHA-256, not by name, against assets
// listed over several pages.
TEST_F(GalleryRemote, candidatesAreClassifiedByContentAcrossAssetPages) {
    const std::string a = writeFile("a.jpg", "first photo"), b = writeFile("b.jpg", "second photo"),
                      bCopy = writeFile("b copy.jpg", "second photo"), c = writeFile("c.jpg", "third photo");
    const std::string missing = temp.path() + "/gone.jpg";
    // The service's hash is given in upper case while the expected result is lower case, so the
    // comparison must ignore case.
    std::string upperA = KWGallerySHA256("first photo");
    for (char& ch : upperA) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    json assets = json::array();
    assets.push_back({{"sha256", upperA}, {"filename", "A.JPG"}, {"display_filename", "Wedding A.jpg"}});
    // Still processing: neither counted nor matched.
    assets.push_back({{"sha256", KWGallerySHA256("second photo")}, {"status", "processing"}, {"filename", "b.jpg"}});
    // An empty filename must not appear among the existing filenames, though the asset still
    // counts and its display name is used.
    assets.push_back({{"sha256", "ffff"}, {"filename", ""}, {"display_filename", "Other.JPG"}});
    json ids = seed({{"assets", assets}});
    // One asset per page forces a request for each of the three assets.
    env.service.settings({{"asset_page_size", 1}});
    const std::string gallery = ids[0];

    std::optional<json> answer;
    KWGalleryRemote::inspectExistingAssetsForGallery(
        gallery, {a, b, bCopy, missing, c}, [&](std::optional<json> result, std::optional<KWError> error) {
            // An error becomes a one-field object, so the wait ends and the size check below
            // fails.
            answer = result ? *result : json{{"error", error ? error->message : ""}};
        }, context);
    ASSERT_TRUE(env.mainQueue.pumpUntil([&] { return answer.has_value(); }));
    const json& result = *answer;
    EXPECT_EQ(result.size(), 7u);
    EXPECT_EQ(result["gallery_id"], gallery);
    EXPECT_EQ(result["existing_count"], 2);
    // b is new because its twin on the service is still processing; a missing file is passed on as
    // new, too.
    EXPECT_EQ(result["new_paths"], (json{b, missing, c}));
    // a matches an uploaded asset, and bCopy repeats the content of b, an earlier candidate in the
    // same list.
    EXPECT_EQ(result["skipped_paths"], (json{a, bCopy}));
    // No order is promised; ours is sorted.
    EXPECT_EQ(result["existing_shas"], (json{KWGallerySHA256("first photo"), "ffff"}));
    EXPECT_EQ(result["existing_filenames"], (json{"a.jpg"}));
    EXPECT_EQ(result["existing_display_names"], (json{"other.jpg", "wedding a.jpg"}));
    EXPECT_EQ(requestsTo("/api/v2/galleries/" + gallery + "/assets").size(), 3u);

    // A failed page ends it with its error; no gallery id is refused at once.
    env.service.fault({{"kind", "status"}, {"status", 503}, {"path", "cursor=1"}, {"count", 1}});
    // The fault matches the request that carries a cursor, so a listing that breaks off part way
    // gives an error and no partial classification.
    KWResult<json> failed = inBackground([&] { return KWGalleryRemote::inspectExistingAssetsNow(gallery, {a}, context); });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().httpStatus, 503);
    bool refused = false;
    KWGalleryRemote::inspectExistingAssetsForGallery("", {a}, [&](std::optional<json> r, std::optional<KWError> error) {
        refused = !r && error && error->is(KWGalleryOnlineErrorDomain, 40) && error->message == "Missing target gallery.";
    }, context);
    EXPECT_TRUE(refused);
}

}  // namespace
