/*
 * Checks how a selection becomes a request file and how saved requests are read again later. The
 * first tests cover the exact bytes, the photo entries and the choice of import method. The others
 * put request and result files in the Transfers folder and ask which request is to be resumed, and
 * whether a copied photo is still needed. Most of them are tables of cases, where the name of the
 * failing case is printed with the message.
 */
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomRequest.h"
#include "tests/lightroom/lightroom_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace lightroom_test;

using LightroomRequest = HandOffTest;

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. from must not be empty, or the loop would find a match at every
// step.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Compares the file as text, so the order of keys, the spacing and the escapes are part of what is
// checked, not just the values.
TEST_F(LightroomRequest, requestFilesAreByteExact) {
    // Files that are not there carry no identity, so the bytes do not depend on the clock.
    const std::string id = "0d9c2f4e-4a1b-4c3d-9e8f-001122334455";
    const std::string d = temp_.path();
    struct Case {
        const char* name;
        KWLightroomMethod method;
        bool develop;
        bool copies;
        std::vector<KWLightroomItem> items;
        std::string folder;
        const char* expected;  // "@" stands for the test folder
    };
    // The method shows up as the version: plain gives 1, folder 2 and direct 3. A folder key is
    // written for the folder method alone. Of two entries with the same path the first wins, so
    // the copy keeps rating 2 and not 5. A picked value of 1 is written as true, while ratings and
    // revisions keep their numbers.
    const std::vector<Case> cases = {
        {"plain, no marks", KWLightroomMethod::plain, false, false, {{d + "/a.cr3", {}}}, "",
         R"({"develop":false,"id":"0d9c2f4e-4a1b-4c3d-9e8f-001122334455","photos":[{"path":"@/a.cr3"}],"store":"S","version":1})"},
        {"marks copied as stored, picked as a boolean", KWLightroomMethod::direct, false, false,
         {{d + "/a.cr3", {{"rating", 4}, {"ratingRevision", 7}, {"picked", 1}, {"pickedRevision", 8}}},
          {d + "/b.jpg", {{"picked", false}}}},
         "",
         R"({"develop":false,"id":"0d9c2f4e-4a1b-4c3d-9e8f-001122334455","photos":[{"path":"@/a.cr3","picked":true,"pickedRevision":8,"rating":4,"ratingRevision":7},{"path":"@/b.jpg","picked":false}],"store":"S","version":3})"},
        {"folder mode carries the folder", KWLightroomMethod::folder, false, false, {{d + "/a.cr3", {}}}, d,
         R"({"develop":false,"folder":"@","id":"0d9c2f4e-4a1b-4c3d-9e8f-001122334455","photos":[{"path":"@/a.cr3"}],"store":"S","version":2})"},
        {"copies for editing, duplicates and empty paths dropped", KWLightroomMethod::plain, true, true,
         {{d + "/c/a.cr3", {{"rating", 2}}}, {"", {}}, {d + "/c/a.cr3", {{"rating", 5}}}}, "",
         R"({"develop":true,"id":"0d9c2f4e-4a1b-4c3d-9e8f-001122334455","photos":[{"copy":true,"path":"@/c/a.cr3","rating":2}],"store":"S","version":1})"},
        {"text needing escapes", KWLightroomMethod::plain, false, false, {{d + "/\"q\"\\ é.jpg", {}}}, "",
         R"({"develop":false,"id":"0d9c2f4e-4a1b-4c3d-9e8f-001122334455","photos":[{"path":"@/\"q\"\\ é.jpg"}],"store":"S","version":1})"},
    };
    for (const Case& c : cases) {
        const nlohmann::json photos = KWLightroomPhotoEntries(c.items, c.copies);
        const nlohmann::json request = KWLightroomRequestObject(c.method, id, "S", c.develop, photos, c.folder);
        // The cases share one id and so one file. Each write must fully replace the longer or
        // shorter text of the case before.
        const std::string path = KWTransferURL(id + ".request.json");
        ASSERT_TRUE(KWWriteTransfer(request, path)) << c.name;
        EXPECT_EQ(slurp(path), replaced(c.expected, "@", d)) << c.name;
    }
}

TEST_F(LightroomRequest, entriesResolveLinksAndCarryIdentitiesOfRegularFiles) {
    const std::string real = temp_.path() + "/a.cr3";
    spit(real, "raw");
    ASSERT_EQ(::symlink(real.c_str(), (temp_.path() + "/link.cr3").c_str()), 0);
    // The link and the file behind it are the same photo, so three items give two entries, the
    // first under the real path. The vanished file keeps its place in the request but has no
    // identity, as there is nothing to take it from.
    const nlohmann::json photos = KWLightroomPhotoEntries(
        {{temp_.path() + "/link.cr3", {}}, {real, {}}, {temp_.path() + "/vanished.cr3", {}}}, false);
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0]["path"], real);
    EXPECT_EQ(photos[0]["identity"], KWLightroomFileIdentity(real));
    EXPECT_EQ(photos[1]["path"], temp_.path() + "/vanished.cr3");
    EXPECT_FALSE(photos[1].contains("identity"));
    EXPECT_FALSE(photos[0].contains("copy"));
}

// Five photos go plain without a question. From six on, the import takes the folder method if the
// selection is exactly the unfiltered content of the browser's folder, and asks otherwise.
TEST(LightroomMethod, theSelectionDecidesTheMethod) {
    std::vector<std::string> six, seven;
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/f/" + std::to_string(i) + ".jpg";
        if (i < 6) six.push_back(path);
        seven.push_back(path);
    }
    const std::vector<std::string> five(six.begin(), six.begin() + 5);
    // The same six paths in another order must still count as the whole folder.
    std::vector<std::string> sixReversed(six.rbegin(), six.rend());
    struct Case {
        const char* name;
        std::size_t entries;
        std::vector<std::string> paths;
        bool copies, wholeFolder;
        std::string browserFolder;
        std::vector<std::string> unfiltered;
        bool ask;
        KWLightroomMethod method;
        std::string folder;
    };
    // With seven files in the folder and six selected, importing the folder would bring in one
    // photo too many, so the user is asked. Copies are asked about even when the paths match. The
    // sidebar case has two entries, below the limit, yet uses the folder method, and its folder is
    // "/side" rather than the browser's "/g". Where the user is asked, the method stays plain and
    // the folder empty.
    const std::vector<Case> cases = {
        {"five photos go plain", 5, five, false, false, "/f", five, false, KWLightroomMethod::plain, ""},
        {"six that are the whole folder", 6, sixReversed, false, false, "/f", six, false, KWLightroomMethod::folder, "/f"},
        {"six of seven (a filter hides one)", 6, six, false, false, "/f", seven, true, KWLightroomMethod::plain, ""},
        {"six copies ask", 6, six, true, false, "/f", six, true, KWLightroomMethod::plain, ""},
        {"five copies go plain", 5, five, true, false, "/f", five, false, KWLightroomMethod::plain, ""},
        {"a whole folder from the sidebar", 2, five, false, true, "/g", {}, false, KWLightroomMethod::folder, "/side"},
        {"no browser folder", 6, six, false, false, "", six, true, KWLightroomMethod::plain, ""},
    };
    for (const Case& c : cases) {
        const KWLightroomMethodDecision d =
            KWChooseLightroomMethod(c.entries, c.paths, "/side", c.copies, c.wholeFolder, c.browserFolder, c.unfiltered);
        EXPECT_EQ(d.ask, c.ask) << c.name;
        EXPECT_EQ(d.method, c.method) << c.name;
        EXPECT_EQ(d.folder, c.folder) << c.name;
    }
}

TEST_F(LightroomRequest, resumeTakesTheNewestUnfinishedRequest) {
    EXPECT_FALSE(KWPendingLightroomRequest());
    const std::string a = "aaaaaaaa-0000-4000-8000-000000000001";
    const std::string b = "bbbbbbbb-0000-4000-8000-000000000002";
    const std::string c = "cccccccc-0000-4000-8000-000000000003";
    // Sets the modification time by hand, since the order of the requests depends on it and files
    // written in quick succession could be too close to tell apart. A failed assertion in here
    // leaves just the lambda, not the test.
    auto write = [&](const std::string& name, const nlohmann::json& body, long seconds) {
        ASSERT_TRUE(KWWriteTransfer(body, transfers(name)));
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, transfers(name).c_str(), times, 0), 0);
    };
    // By time the order is b, c, a, which differs from both the order of writing and the order of
    // names.
    write(a + ".request.json", {{"id", a}}, 1000);
    write(b + ".request.json", {{"id", b}}, 3000);
    write(c + ".request.json", {{"id", c}}, 2000);
    // Newer, but hostile or not requests at all.
    write("d.request.json", {{"id", "../../x"}}, 9000);
    write("e.request.json", {{"id", 5}}, 9000);
    // A valid id, but the name is that of a result, so it must not be taken for a request.
    write("f.result.json", {{"id", a}}, 9000);
    EXPECT_EQ(KWPendingLightroomRequest(), b);
    // A complete result finishes b, and the next newest, c, takes its place. A partial result
    // leaves c open, because some of its photos still have to be retried.
    ASSERT_TRUE(KWWriteTransfer({{"state", "complete"}}, transfers(b + ".result.json")));
    EXPECT_EQ(KWPendingLightroomRequest(), c);
    ASSERT_TRUE(KWWriteTransfer({{"state", "partial"}}, transfers(c + ".result.json")));
    EXPECT_EQ(KWPendingLightroomRequest(), c);
}

// The answer decides whether a copy is still needed, so doubt counts as "referenced": no result, a
// result without files and a file with an error all keep it. A link to another path releases it.
TEST_F(LightroomRequest, aCopyIsReferencedUntilLightroomLinksItElsewhere) {
    const std::string copy = temp_.path() + "/copies/a.cr3";
    spit(copy, "raw");
    const std::string id = "aaaaaaaa-0000-4000-8000-000000000001";
    const nlohmann::json entry = {{"path", copy}, {"identity", KWLightroomFileIdentity(copy)}, {"copy", true}};
    struct Case {
        const char* name;
        nlohmann::json photo;
        nlohmann::json result;  // null: no result file
        bool referenced;
    };
    nlohmann::json original = entry;
    // Without the copy mark the path names the user's own file, which these requests do not hold
    // as a copy.
    original.erase("copy");
    nlohmann::json stale = entry;
    // The file holds the three bytes of "raw", so a recorded size of 99 describes some other
    // content at the same path.
    stale["identity"]["size"] = 99;
    const std::vector<Case> cases = {
        {"no result yet", entry, nullptr, true},
        {"result without files", entry, {{"state", "working"}}, true},
        {"linked to the copy", entry, {{"files", {{{"path", copy}, {"linked", copy}}}}}, true},
        {"linked elsewhere", entry, {{"files", {{{"path", copy}, {"linked", "/originals/a.cr3"}}}}}, false},
        {"files without a link", entry, {{"files", {{{"path", copy}, {"error", "x"}}}}}, true},
        {"an original, not a copy", original, nullptr, false},
        {"the copy changed since", stale, nullptr, false},
        {"wrong types", {{"path", copy}, {"identity", entry["identity"]}, {"copy", "yes"}}, nullptr, false},
    };
    for (const Case& c : cases) {
        // Starts each case without the files of the one before; otherwise an old result could
        // answer for a case that is meant to have none.
        fs::remove_all(root_ + "/Transfers");
        ASSERT_TRUE(KWWriteTransfer({{"id", id}, {"photos", {c.photo}}}, transfers(id + ".request.json")));
        if (!c.result.is_null()) {
            ASSERT_TRUE(KWWriteTransfer(c.result, transfers(id + ".result.json")));
        }
        EXPECT_EQ(KWLightroomRequestsReferenceCopy(copy), c.referenced) << c.name;
    }
    // With the folder gone there is no request left that could refer to the copy. This must be an
    // ordinary "no" and not an error.
    fs::remove_all(root_ + "/Transfers");
    EXPECT_FALSE(KWLightroomRequestsReferenceCopy(copy));
}

}  // namespace
