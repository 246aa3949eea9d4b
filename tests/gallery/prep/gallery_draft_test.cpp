/*
 * Exercises gallery drafts from creation through adding, ordering and removing photos to saving
 * and reopening, checking both returned values and what stands on disk. The fixture makes a real
 * draft folder and photo folder for each test, and the code under test works on those files
 * directly. Reading tests start from one valid JSON document, alter it, write it as draft.json and
 * open the folder. Two parameterised fixtures run tables of cases: number ranges that must survive
 * a round trip, and damaged documents that must be refused with their bytes left alone.
 */
#include "gallery/prep/KWGalleryDraft.h"

#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "tests/support/temp_folder.h"

#include "../service/gallery_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Opens in binary mode so that before-and-after comparisons are byte for byte. A file that cannot
// be opened gives an empty string, not a failure.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two identifiers differ only in their last four digits. The first serves both as the draft's
// identifier and as the first asset's. Both contain letters, so changing case gives different text
// for the same identifier.
const std::string kUUID1 = "0F3C2A1B-1111-4222-8333-444455556666";
const std::string kUUID2 = "0F3C2A1B-1111-4222-8333-444455557777";
// 40 letters plus three more characters make 43, with an underscore, a hyphen and a capital among
// them.
const std::string kSlug = std::string(40, 'a') + "_-Z";

// A draft folder with its two output folders and a folder of photos beside it, in a
// temporary folder of the test's own, with the local test mode switched off.
class DraftTest : public testing::Test {
protected:
    // The locale is pinned because tests compare messages and the default gallery language with
    // fixed English values, which must not depend on the machine's settings.
    DraftTest()
        : local_(KWGalleryLocalURLVariable, std::nullopt),
          language_("LANGUAGE", std::nullopt),
          all_("LC_ALL", "en_US.UTF-8") {
        draft_ = root_ / "draft";
        photos_ = root_ / "photos";
        // This also creates the masters and previews folders, without which opening a draft is
        // refused. A constructor cannot use ASSERT_TRUE, which returns from the function, so a
        // failure here is recorded and the test goes on.
        EXPECT_TRUE(KWGalleryMakeDraftFolder(draft_));
        ::mkdir(photos_.c_str(), 0700);
        // write returns the path that the tests later use as the asset's source. The contents are
        // plain text, so nothing tested here may depend on decoding an image.
        photo1_ = root_.write("photos/one.jpg", std::string("jpeg 1"));
        photo2_ = root_.write("photos/two.tif", std::string("tiff 2"));
    }

    // A valid document naming the two photos.
    nlohmann::json document() const {
        // The second asset is deliberately looser than the first: its recommended flag is the
        // number 0 and it has no state. Both forms must stay readable. The cover is the second
        // asset, so cases that replace or rename that asset must deal with the cover too.
        return nlohmann::json{
            {"schema_version", 1},
            {"client_draft_id", kUUID1},
            {"title", "Wedding"},
            {"recipient_email", "ona@example.com"},
            {"description", "A day"},
            {"profile", "original-webp2500-v1"},
            {"status", "ready_local"},
            {"cover_asset_id", kUUID2},
            {"assets",
             {{{"id", kUUID1}, {"source", photo1_}, {"recommended", true}, {"state", "ready"}},
              {{"id", kUUID2}, {"source", photo2_}, {"recommended", 0}, {"download_name", "Two.tif"}}}},
        };
    }

    // Writes the text untouched, which lets tests store broken JSON or exact sizes. A std::string
    // argument picks this overload; through the other one it would become a quoted JSON string.
    void writeDraft(const std::string& text) const { root_.write("draft/draft.json", text); }
    void writeDraft(const nlohmann::json& value) const { writeDraft(value.dump(2)); }

    // Declared before root_, so the environment is set before the folder is made, and these
    // objects are destroyed after it.
    ScopedEnvironment local_, language_, all_;
    kw_test::TempFolder root_;
    std::string draft_, photos_, photo1_, photo2_;
};

TEST_F(DraftTest, aNewDraftHasItsCreationValues) {
    KWGalleryDraft draft;
    EXPECT_TRUE(KWGalleryIsUUID(draft.identifier()));
    // Upper-cases a copy and compares it with the identifier itself, which proves that no
    // lower-case letter is present. The cast to unsigned char is needed because toupper is
    // undefined for negative values.
    EXPECT_EQ(draft.identifier(), [&] {
        std::string upper = draft.identifier();
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    EXPECT_NE(KWGalleryDraft().identifier(), draft.identifier());
    EXPECT_EQ(draft.title(), "Untitled gallery");
    EXPECT_EQ(draft.profile(), "original-webp2500-v1");
    EXPECT_EQ(draft.status(), "draft");
    EXPECT_EQ(draft.deliveryState(), "local");
    EXPECT_EQ(draft.galleryLanguage(), "en");
    EXPECT_TRUE(draft.salesEnabled() && draft.passwordProtected() && draft.roundToNine());
    EXPECT_FALSE(draft.checkoutReady() || draft.salesConflict() || draft.quickGallery());
    // These two defaults return in the range cases below: a credit or a number of days outside its
    // range is read back as 3000 or 14.
    EXPECT_EQ(draft.printCreditMinor(), 3000);
    EXPECT_EQ(draft.printCreditDays(), 14);
    EXPECT_FALSE(draft.galleryMarkup() || draft.gallerySalesRevision());
    EXPECT_TRUE(draft.assets().is_array() && draft.assets().empty());
    EXPECT_TRUE(draft.directory().empty() && draft.coverID().empty());
}

TEST_F(DraftTest, draftFoldersAreOwnerOnly) {
    // Neither storage nor the folder below it exists yet, so the call must create the parents as
    // well as the draft folder and its two output folders.
    const std::string nested = root_ / "storage/Client Galleries/" + kUUID1;
    ASSERT_TRUE(KWGalleryMakeDraftFolder(nested));
    for (const std::string& folder : {root_ / "storage", nested, nested + "/masters", nested + "/previews"}) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.c_str(), &status), 0) << folder;
        // The mask drops the file type bits from st_mode and leaves the permissions, which must
        // give nothing to group or others.
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(KWGallerySafeDirectory(nested));
    EXPECT_TRUE(KWGalleryMakeDraftFolder(nested));  // again: kept as it is
}

TEST_F(DraftTest, aRAWIsReplacedByItsJPEGSibling) {
    const std::string raw = root_.write("photos/IMG_1.CR2", std::string("raw"));
    const std::string jpeg = root_.write("photos/img_1.JPG", std::string("jpeg"));
    KWGalleryDraft draft;
    // addPaths returns the paths it refused, so an empty result means that none was. The sibling
    // is found although its name differs in case, img_1.JPG against IMG_1.CR2, and its path is
    // what the asset stores. The first photo added also becomes the cover.
    EXPECT_TRUE(draft.addPaths({raw}).empty());
    ASSERT_EQ(draft.assets().size(), 1u);
    EXPECT_EQ(draft.assets()[0]["source"], jpeg);
    EXPECT_EQ(draft.coverID(), draft.assets()[0]["id"]);
}

TEST_F(DraftTest, aJPEGAddedLaterTakesOverItsRAWsRecord) {
    const std::string raw = root_.write("photos/IMG_1.CR2", std::string("raw"));
    KWGalleryDraft draft;
    EXPECT_TRUE(draft.addPaths({raw}).empty());
    draft.assets()[0]["state"] = "ready";
    draft.assets()[0]["source_hash"] = "abc";
    // The JPEG is written only now. Had it existed at the first addPaths, the RAW would have been
    // replaced at once and there would be no record to take over.
    const std::string jpeg = root_.write("photos/IMG_1.jpg", std::string("jpeg"));
    EXPECT_TRUE(draft.addPaths({jpeg}).empty());
    ASSERT_EQ(draft.assets().size(), 1u);
    EXPECT_EQ(draft.assets()[0]["source"], jpeg);
    // The new source has not been prepared, so the state falls back from ready to pending. The
    // other fields of the record stay, as the kept source_hash shows.
    EXPECT_EQ(draft.assets()[0]["state"], "pending");
    EXPECT_EQ(draft.assets()[0]["source_hash"], "abc");
}

TEST_F(DraftTest, addingRefusesWhatItCannotDeliverAndSkipsDuplicates) {
    const std::string png = root_.write("photos/three.png", std::string("png"));
    ASSERT_EQ(::symlink(photo1_.c_str(), (photos_ + "/link.jpg").c_str()), 0);
    ::mkdir((photos_ + "/folder.jpg").c_str(), 0700);
    const std::string inside = root_.write("draft/masters/old.jpg", std::string("master"));
    const std::string notUTF8 = root_.write("photos/bad\xff.jpg", std::string("x"));
    KWGalleryDraft draft;
    // The draft has to know its folder before paths are added, because that is how a file under
    // masters is recognised as its own output and refused.
    draft.setDirectory(draft_);
    // Of these eleven paths, eight are refused, two are added and one is a duplicate. The second
    // photo1_ is dropped silently: it is neither added again nor reported. The last path is
    // accepted and stored in its plain form, equal to photo2_, so duplicates can be found by
    // comparing text.
    const auto refused = draft.addPaths({photo1_, photo1_, png, "photos/one.jpg", photos_ + "/link.jpg",
                                         photos_ + "/folder.jpg", photos_ + "/missing.jpg", inside, notUTF8,
                                         "/dev/null", photos_ + "/../photos/two.tif"});
    // The refused paths come back exactly as given and in the order given, so a caller can show
    // them to the user.
    EXPECT_EQ(refused, (std::vector<std::string>{png, "photos/one.jpg", photos_ + "/link.jpg",
                                                 photos_ + "/folder.jpg", photos_ + "/missing.jpg", inside,
                                                 notUTF8, "/dev/null"}));
    ASSERT_EQ(draft.assets().size(), 2u);
    EXPECT_EQ(draft.assets()[0]["source"], photo1_);
    EXPECT_EQ(draft.assets()[1]["source"], photo2_);
    EXPECT_EQ(draft.assets()[1]["recommended"], false);
    EXPECT_EQ(draft.assets()[1]["state"], "pending");
}

TEST_F(DraftTest, theTenThousandAndFirstPhotoIsRefused) {
    KWGalleryDraft draft;
    nlohmann::json assets = nlohmann::json::array();
    // The sources need not exist and the identifiers may repeat, because setAssets takes the array
    // as it is. That fills the draft to 9,999 without making files: photo1_ becomes number 10,000
    // and is accepted, and photo2_ would be number 10,001.
    for (int i = 0; i < 9'999; ++i) assets.push_back({{"id", kUUID1}, {"source", "/photos/" + std::to_string(i) + ".jpg"}});
    draft.setAssets(assets);
    EXPECT_TRUE(draft.addPaths({photo1_}).empty());
    EXPECT_EQ(draft.addPaths({photo2_}), std::vector<std::string>{photo2_});
    EXPECT_EQ(draft.assets().size(), 10'000u);
}

TEST_F(DraftTest, removingAndMoving) {
    KWGalleryDraft draft;
    const std::string photo3 = root_.write("photos/three.jpg", std::string("3"));
    draft.addPaths({photo1_, photo2_, photo3});
    const std::string first = draft.assets()[0]["id"], second = draft.assets()[1]["id"];
    draft.setStatus("ready_local");
    // With three assets the valid positions are 0 to 2. A move is refused when the target falls
    // outside them (0 + 3, 0 - 1), when it would change nothing (1 to 1), or when the start is
    // outside (3).
    EXPECT_FALSE(draft.moveIndexBy(0, 3));
    EXPECT_FALSE(draft.moveIndexBy(0, -1));
    EXPECT_FALSE(draft.moveIndexToIndex(1, 1));
    EXPECT_FALSE(draft.moveIndexToIndex(3, 0));
    // The first asset goes to position 2 and then back to 0, which restores the original order
    // that the removals below count on.
    EXPECT_TRUE(draft.moveIndexBy(0, 2));
    EXPECT_EQ(draft.assets()[2]["id"], first);
    EXPECT_TRUE(draft.moveIndexToIndex(2, 0));
    EXPECT_EQ(draft.assets()[0]["id"], first);
    EXPECT_EQ(draft.status(), "ready_local");  // reordering keeps the status
    // A position past the end is ignored, leaving the three assets as they were.
    draft.removeAtIndex(7);
    EXPECT_EQ(draft.assets().size(), 3u);
    // This removes the cover, which then passes to the asset now in front. Unlike a move, a
    // removal also sets the status back to draft.
    draft.removeAtIndex(0);
    EXPECT_EQ(draft.coverID(), second);
    EXPECT_EQ(draft.status(), "draft");
    // Position 1 is now the third photo, which is not the cover, so the cover stays. Removing the
    // last remaining asset then empties it.
    draft.removeAtIndex(1);
    EXPECT_EQ(draft.coverID(), second);
    draft.removeAtIndex(0);
    EXPECT_EQ(draft.coverID(), "");
}

TEST_F(DraftTest, downloadNames) {
    KWGalleryDraft draft;
    // A RAW is delivered as a JPEG, so its extension changes, while a TIFF keeps its own. A stored
    // download_name wins over the source's name unless it is empty.
    EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/IMG_1.CR3"}}), "IMG_1.jpg");
    EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/IMG_1.tif"}}), "IMG_1.tif");
    EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/IMG_1.tif"}, {"download_name", "Ona.tif"}}), "Ona.tif");
    EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/IMG_1.tif"}, {"download_name", ""}}), "IMG_1.tif");
    // A name that fails the check is not an error here: the asset falls back to the name of its
    // source. The same kind of name inside a saved draft makes the whole draft unreadable, as the
    // damaged cases show.
    for (const char* hostile : {"../../.bashrc", "a/b.jpg", "a\\b.jpg", "..", ".", "a\nb.jpg", "a\x7f.jpg"}) {
        EXPECT_FALSE(KWGalleryIsDownloadName(hostile)) << hostile;
        EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/IMG_1.tif"}, {"download_name", hostile}}), "IMG_1.tif");
    }
    // The explicit length keeps the zero byte and what follows it. A plain C string, as used in
    // the loop above, would end at "a".
    EXPECT_FALSE(KWGalleryIsDownloadName(std::string("a\0b", 3)));
    // A file name that is legal here but climbs out of its folder on the client's machine.
    EXPECT_EQ(draft.downloadNameForAsset({{"source", "/p/..\\..\\evil\n.jpg"}}), ".._.._evil_.jpg");
    // Spaces, an ampersand and parentheses are ordinary in a client's file name and must stay
    // allowed.
    EXPECT_TRUE(KWGalleryIsDownloadName("Ona & Jonas (1).jpg"));
}

// The second argument chooses the preview when true and the master when false. Both names are
// built from the asset's identifier, not from its source name.
TEST_F(DraftTest, outputPathsByProfile) {
    KWGalleryDraft draft;
    const nlohmann::json raw{{"id", kUUID1}, {"source", "/p/a.NEF"}};
    const nlohmann::json jpeg{{"id", kUUID1}, {"source", "/p/a.jpg"}};
    EXPECT_FALSE(draft.outputPathForAsset(raw, true));  // no folder yet
    draft.setDirectory("/d");
    EXPECT_EQ(draft.outputPathForAsset(raw, true), "/d/previews/" + kUUID1 + ".webp");
    EXPECT_EQ(draft.outputPathForAsset(raw, false), "/d/masters/" + kUUID1 + ".jpg");
    // Under this profile a JPEG is delivered as it stands, so its master is the source itself and
    // nothing under masters is named. The two other profiles name a file there even for a JPEG.
    EXPECT_EQ(draft.outputPathForAsset(jpeg, false), "/p/a.jpg");
    draft.setProfile("webp95-srgb-local-v1");
    EXPECT_EQ(draft.outputPathForAsset(jpeg, true), "/d/previews/" + kUUID1 + ".jpg");
    EXPECT_EQ(draft.outputPathForAsset(jpeg, false), "/d/masters/" + kUUID1 + ".webp");
    draft.setProfile("jpeg96-srgb-local-v1");
    EXPECT_EQ(draft.outputPathForAsset(jpeg, false), "/d/masters/" + kUUID1 + ".jpg");
    // The identifier becomes part of a file name, so one that is not a UUID, or not even text,
    // gives no path at all.
    EXPECT_FALSE(draft.outputPathForAsset({{"id", "../../x"}, {"source", "/p/a.jpg"}}, true));
    EXPECT_FALSE(draft.outputPathForAsset({{"id", 5}}, true));
}

TEST_F(DraftTest, savingNeedsASafeFolder) {
    KWGalleryDraft draft;
    auto none = draft.save();
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(KWGalleryErrorDomain, 1));
    EXPECT_EQ(none.error().message, "Choose a gallery folder first.");
    // save does not create the folder. KWGalleryMakeDraftFolder has to run first, and a path that
    // does not exist gets a different message from a folder never chosen.
    draft.setDirectory(root_ / "nowhere");
    auto unsafe = draft.save();
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().message, "The gallery folder is missing or contains a linked output folder.");
}

TEST_F(DraftTest, aSavedDraftReadsBackPaused) {
    KWGalleryDraft draft;
    draft.setDirectory(draft_);
    ASSERT_TRUE(draft.addPaths({photo1_, photo2_}).empty());
    draft.setTitle("Ona & Jonas");
    draft.setClientName("Ona");
    draft.setRecipient("ona@example.com");
    draft.setSummary("Vestuvės");
    // Work in progress cannot be resumed by merely reading the file, so this status and the
    // uploading state below both come back as paused, with a message explaining the interruption.
    draft.setStatus("ready_local");
    draft.setDeliveryState("uploading");
    draft.setServerID("gallery_0123456789abcdef0123456789abcdef");
    draft.setPublishedURL("https://velmor.example/g/" + kSlug);
    draft.setGalleryLanguage("LT");
    draft.setSalesEnabled(false);
    draft.setQuickGallery(true);
    // This credit, the days and the markup below are the highest values accepted, so the round
    // trip also covers the upper limits.
    draft.setPrintCreditMinor(50'000);
    draft.setPrintCreditDays(365);
    draft.setGalleryMarkup(100'000);
    draft.setGallerySalesRevision(nlohmann::json(7));
    draft.productPrices()["760x560"] = 4990;
    // A price of zero does not come back: only the 760x560 entry is expected after reading.
    draft.productPrices()["free"] = 0;
    ASSERT_TRUE(draft.save());
    EXPECT_FALSE(std::ifstream(draft_ + "/draft.json").fail());
    const nlohmann::json written = nlohmann::json::parse(readAll(draft_ + "/draft.json"));
    // Counts the top-level keys of the saved document. Adding or dropping a saved field has to
    // change this number too.
    EXPECT_EQ(written.size(), 34u);
    EXPECT_EQ(written["local_only"], true);
    // The language was set as LT and is stored in lower case.
    EXPECT_EQ(written["locale"], "lt");

    auto read = KWGalleryDraft::openDirectory(draft_);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->identifier(), draft.identifier());
    EXPECT_EQ(read->title(), "Ona & Jonas");
    EXPECT_EQ(read->summary(), "Vestuvės");
    EXPECT_EQ(read->status(), "paused");
    EXPECT_EQ(read->deliveryState(), "paused");
    EXPECT_EQ(read->deliveryError(), "Upload interrupted. Your prepared files are saved.");
    EXPECT_EQ(read->serverID(), draft.serverID());
    EXPECT_EQ(read->galleryLanguage(), "lt");
    EXPECT_FALSE(read->salesEnabled());
    EXPECT_TRUE(read->quickGallery());
    EXPECT_EQ(read->printCreditMinor(), 50'000);
    EXPECT_EQ(read->printCreditDays(), 365);
    EXPECT_EQ(read->galleryMarkup(), 100'000);
    EXPECT_EQ(read->gallerySalesRevision(), nlohmann::json(7));
    EXPECT_EQ(read->productPrices(), (std::map<std::string, std::int64_t>{{"760x560", 4990}}));
    // The assets must come back equal in every field, unlike the status values, which reading
    // changes.
    EXPECT_EQ(read->assets(), draft.assets());
    EXPECT_EQ(read->coverID(), draft.coverID());
    EXPECT_EQ(read->directory(), draft_);
}

// What the wizard's fields cannot produce is saved as reading would take it, so that
// saving, reading and saving again writes the same file.
struct RangeCase {
    // Becomes part of the test's name, so it has to be unique within the table and made of letters
    // and digits only.
    const char* name;
    // These values and markup go into the draft before saving. The three fields ending in Read are
    // what opening the folder must give back. An empty markup means that none is set, which
    // differs from a markup of 0.
    std::int64_t creditMinor, creditDays;
    std::optional<std::int64_t> markup;
    std::int64_t creditRead, daysRead;
    std::optional<std::int64_t> markupRead;
};

// Adds a table row to the common fixture. GoogleTest builds a new fixture object for each row, so
// each gets its own temporary folder.
class DraftRanges : public DraftTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(DraftRanges, survivesTheRoundTrip) {
    const RangeCase& c = GetParam();
    KWGalleryDraft draft;
    draft.setDirectory(draft_);
    draft.setPrintCreditMinor(c.creditMinor);
    draft.setPrintCreditDays(c.creditDays);
    draft.setGalleryMarkup(c.markup);
    ASSERT_TRUE(draft.save());
    const std::string first = readAll(draft_ + "/draft.json");
    auto read = KWGalleryDraft::openDirectory(draft_);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->printCreditMinor(), c.creditRead);
    EXPECT_EQ(read->printCreditDays(), c.daysRead);
    EXPECT_EQ(read->galleryMarkup(), c.markupRead);
    // Reading can change the status to paused, which would make the second file differ, so the
    // original status is put back first.
    read->setStatus(draft.status());
    ASSERT_TRUE(read->save());
    // Equal bytes also mean that the file may hold nothing that changes between two saves, such as
    // a time of saving.
    EXPECT_EQ(readAll(draft_ + "/draft.json"), first);
}

// Values out of range are replaced, not clamped: a credit of 50,001 gives 3000, not 50,000, and
// 400 days give 14. A markup out of range becomes none. Zero is valid for the credit and the
// markup but not for the days. In basis points, 100,000 is 1000 percent, so 100,001 is the first
// value above the limit.
INSTANTIATE_TEST_SUITE_P(
    Values, DraftRanges,
    testing::Values(RangeCase{"inRange", 2000, 30, 7500, 2000, 30, 7500},
                    RangeCase{"noGiftNoMarkup", 0, 7, 0, 0, 7, 0},
                    RangeCase{"limits", 50'000, 365, 100'000, 50'000, 365, 100'000},
                    RangeCase{"daysZero", 3000, 0, std::nullopt, 3000, 14, std::nullopt},
                    RangeCase{"days400", 3000, 400, std::nullopt, 3000, 14, std::nullopt},
                    RangeCase{"creditNegative", -5, 14, std::nullopt, 3000, 14, std::nullopt},
                    RangeCase{"creditAboveTheCustomField", 50'001, 14, std::nullopt, 3000, 14, std::nullopt},
                    RangeCase{"markupNegative", 3000, 14, -20'000, 3000, 14, std::nullopt},
                    RangeCase{"markupAbove1000Percent", 3000, 14, 100'001, 3000, 14, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers the fields that are read leniently: a wrong type or range here costs only that value, not
// the whole draft. The fraction of 1500.9 is cut off, en-GB is shortened to en, and text where a
// flag is expected reads as false.
TEST_F(DraftTest, readingTakesTheDocumentsValues) {
    nlohmann::json doc = document();
    doc["delivery_state"] = "published";
    doc["print_credit_days"] = 366;
    doc["print_credit_minor"] = 1500.9;
    // Prices are kept only as whole numbers from 1 to 10,000,000. Of these six, d and f remain; a,
    // b and e are out of range, and c is text.
    doc["product_prices"] = {{"a", 0}, {"b", -1}, {"c", "100"}, {"d", 2500}, {"e", 10'000'001}, {"f", 10'000'000}};
    doc["markup_basis_points"] = "1500";
    doc["sales_revision"] = 3;
    doc["locale"] = "en-GB";
    doc["quick_gallery"] = "yes";
    doc["curated_offer_url"] = 5;
    writeDraft(doc);
    const std::string before = readAll(draft_ + "/draft.json");
    auto read = KWGalleryDraft::openDirectory(draft_);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->deliveryState(), "published");
    // A published state is kept as it is and brings no error message, in contrast to an
    // interrupted upload.
    EXPECT_EQ(read->deliveryError(), "");
    EXPECT_EQ(read->status(), "paused");
    EXPECT_EQ(read->printCreditDays(), 14);
    EXPECT_EQ(read->printCreditMinor(), 1500);
    EXPECT_EQ(read->productPrices(), (std::map<std::string, std::int64_t>{{"d", 2500}, {"f", 10'000'000}}));
    EXPECT_FALSE(read->galleryMarkup());
    EXPECT_EQ(read->gallerySalesRevision(), nlohmann::json(3));
    EXPECT_EQ(read->galleryLanguage(), "en");
    EXPECT_FALSE(read->quickGallery());
    EXPECT_EQ(read->curatedOfferURL(), "");
    // A missing field does not always take a new draft's value. Sales are on in a new draft but
    // off when the document does not mention them, while the two settings on the next line read as
    // true.
    EXPECT_FALSE(read->salesEnabled());  // absent
    EXPECT_TRUE(read->passwordProtected() && read->roundToNine());
    EXPECT_EQ(read->assets().size(), 2u);
    // Replaced values live only in memory. Opening a draft must not rewrite its file.
    EXPECT_EQ(readAll(draft_ + "/draft.json"), before);
}

TEST_F(DraftTest, aMovedPhotoKeepsTheDraftReadable) {
    // The document still names this photo after it is gone. A missing source is tolerated on
    // reading, so one moved file does not lock the user out of the gallery.
    ASSERT_EQ(::unlink(photo2_.c_str()), 0);
    writeDraft(document());
    auto read = KWGalleryDraft::openDirectory(draft_);
    ASSERT_TRUE(read) << read.error().message;
    // The check before preparing the photo refuses it.
    EXPECT_FALSE(KWGalleryAcceptableSource(photo2_, draft_, KWSourcePresence::mustExist));
    EXPECT_TRUE(KWGalleryAcceptableSource(photo1_, draft_, KWSourcePresence::mustExist));
}

TEST_F(DraftTest, exactlySixteenMebibytesAreRead) {
    std::string text = document().dump();
    // JSON allows trailing spaces, so the padding changes the size and not the meaning. The text
    // then has exactly the permitted length, and one more space is enough to have it refused.
    text.append(KWGalleryDraftSizeLimit - text.size(), ' ');
    writeDraft(text);
    EXPECT_TRUE(KWGalleryDraft::openDirectory(draft_));
    text.push_back(' ');
    writeDraft(text);
    auto refused = KWGalleryDraft::openDirectory(draft_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Not a valid Velmor Select gallery draft.");
}

TEST_F(DraftTest, onlyARegularDraftFileIsRead) {
    auto message = [&] {
        auto read = KWGalleryDraft::openDirectory(draft_);
        return read ? std::string("read") : read.error().message;
    };
    EXPECT_EQ(message(), "Not a valid Velmor Select gallery draft.");  // none
    // The link's target is a valid draft, so the link itself is the only reason for the refusal.
    const std::string elsewhere = root_.write("elsewhere.json", document().dump());
    ASSERT_EQ(::symlink(elsewhere.c_str(), (draft_ + "/draft.json").c_str()), 0);
    EXPECT_EQ(message(), "Not a valid Velmor Select gallery draft.");
    // unlink removes the link and not its target. The name is then free for the folder that
    // follows.
    ASSERT_EQ(::unlink((draft_ + "/draft.json").c_str()), 0);
    ASSERT_EQ(::mkdir((draft_ + "/draft.json").c_str(), 0700), 0);
    EXPECT_EQ(message(), "Not a valid Velmor Select gallery draft.");
    ASSERT_EQ(::rmdir((draft_ + "/draft.json").c_str()), 0);
    // The document is valid from here on, so the next refusal comes from the missing previews
    // folder alone, and its message says so.
    writeDraft(document());
    ASSERT_EQ(::rmdir((draft_ + "/previews").c_str()), 0);
    EXPECT_EQ(message(), "The gallery folder is missing or contains a linked output folder.");
}

struct DamagedCase {
    const char* name;
    // Alters the valid document in place before it is written. root is the temporary folder, for
    // cases that need real files, folders or links there.
    std::function<void(nlohmann::json& doc, const std::string& root)> damage;
};

class DamagedDraft : public DraftTest, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedDraft, isRefusedAndLeftAsItIs) {
    nlohmann::json doc = document();
    // Each case starts from a document that reads without error, so the refusal comes from what
    // the case changed.
    GetParam().damage(doc, root_.path());
    writeDraft(doc);
    const std::string before = readAll(draft_ + "/draft.json");
    auto read = KWGalleryDraft::openDirectory(draft_);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(KWGalleryErrorDomain, 1));
    EXPECT_EQ(read.error().message, "Unsupported or damaged gallery draft. It has not been changed.");
    EXPECT_EQ(readAll(draft_ + "/draft.json"), before);
}

using D = DamagedCase;
using J = nlohmann::json;

// The fields here are strict: sales_enabled set to "yes" refuses the draft, whereas quick_gallery
// with the same text merely reads as false. A gallery id with 32 lower-case hexadecimal digits is
// used by the saved draft above; capitals, or 31 digits followed by a path, are refused.
INSTANTIATE_TEST_SUITE_P(
    Values, DamagedDraft,
    testing::Values(
        D{"topLevelArray", [](J& d, auto&) { d = J::array({d}); }},
        D{"schemaTwo", [](J& d, auto&) { d["schema_version"] = 2; }},
        D{"schemaMissing", [](J& d, auto&) { d.erase("schema_version"); }},
        D{"draftIdNotAUUID", [](J& d, auto&) { d["client_draft_id"] = "../../etc"; }},
        D{"titleANumber", [](J& d, auto&) { d["title"] = 5; }},
        D{"statusMissing", [](J& d, auto&) { d.erase("status"); }},
        D{"unknownProfile", [](J& d, auto&) { d["profile"] = "png-v1"; }},
        D{"assetsAnObject", [](J& d, auto&) { d["assets"] = J::object(); }},
        D{"clientNameANumber", [](J& d, auto&) { d["client_name"] = 1; }},
        D{"salesEnabledAString", [](J& d, auto&) { d["sales_enabled"] = "yes"; }},
        D{"passwordProtectedNull", [](J& d, auto&) { d["password_protected"] = nullptr; }},
        D{"localeANumber", [](J& d, auto&) { d["locale"] = 3; }},
        D{"publishedURLElsewhere", [](J& d, auto&) { d["published_url"] = "https://evil.example/g/" + kSlug; }},
        D{"galleryIdPath", [](J& d, auto&) { d["gallery_id"] = "gallery_0123456789abcdef0123456789abcde/../x"; }},
        D{"galleryIdUpperCase", [](J& d, auto&) { d["gallery_id"] = "gallery_0123456789ABCDEF0123456789ABCDEF"; }},
        D{"targetGalleryIdHostile", [](J& d, auto&) { d["target_gallery_id"] = "../../admin"; }},
        D{"assets10001", [](J& d, auto&) {
              J assets = J::array();
              // Copies come from the document's own first asset, so the new array is built apart
              // and replaces the old one only after the loop. The count is one above the 10,000 at
              // which addPaths stops.
              for (int i = 0; i < 10'001; ++i) assets.push_back(d["assets"][0]);
              d["assets"] = assets;
          }},
        D{"sixRecommended", [](J& d, const std::string& root) {
              J assets = J::array();
              for (int i = 0; i < 6; ++i) {
                  std::string id = kUUID1;
                  // Replaces the last digit with 0 to 5, so the six identifiers differ and none is
                  // refused as a repeat.
                  id.back() = static_cast<char>('0' + i);
                  assets.push_back({{"id", id}, {"source", root + "/photos/one.jpg"}, {"recommended", true}});
              }
              d["assets"] = assets;
              // The document's cover is not among the six new assets. It is cleared because a
              // cover that names no asset is a separate reason for refusal.
              d["cover_asset_id"] = "";
          }},
        D{"repeatedId", [](J& d, auto&) { d["assets"][1]["id"] = kUUID1; }},
        D{"repeatedIdInOtherCase", [](J& d, auto&) {
              // Gives the second asset the first one's identifier in lower case. Comparing the
              // text exactly would miss the repeat. The cover is cleared since its asset no longer
              // has that identifier.
              std::string lower = kUUID1;
              for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
              d["assets"][1]["id"] = lower;
              d["cover_asset_id"] = "";
          }},
        D{"assetNotAnObject", [](J& d, auto&) { d["assets"][1] = "x"; }},
        D{"recommendedMissing", [](J& d, auto&) { d["assets"][1].erase("recommended"); }},
        D{"stateANumber", [](J& d, auto&) { d["assets"][0]["state"] = 1; }},
        D{"bytesAString", [](J& d, auto&) { d["assets"][0]["bytes"] = "12"; }},
        D{"coverNamesNoAsset", [](J& d, auto&) { d["cover_asset_id"] = "0F3C2A1B-1111-4222-8333-444455558888"; }},
        D{"relativeSource", [](J& d, auto&) { d["assets"][0]["source"] = "photos/one.jpg"; }},
        D{"sourceAKey", [](J& d, auto&) { d["assets"][0]["source"] = "/root/.ssh/id_ed25519"; }},
        D{"sourceAMailFolder", [](J& d, const std::string& root) { d["assets"][0]["source"] = root + "/photos"; }},
        D{"sourceAFolderNamedLikeAPhoto", [](J& d, const std::string& root) {
              ::mkdir((root + "/photos/folder.jpg").c_str(), 0700);
              // The extension fits a photo, so the refusal has to come from looking at what the
              // path really is.
              d["assets"][0]["source"] = root + "/photos/folder.jpg";
          }},
        D{"sourceAPipeNamedLikeAPhoto", [](J& d, const std::string& root) {
              ::mkfifo((root + "/photos/pipe.jpg").c_str(), 0600);
              // Opening a pipe for reading normally waits until something writes to it, so its
              // type must be found out without such an open or the test would hang.
              d["assets"][0]["source"] = root + "/photos/pipe.jpg";
          }},
        D{"sourceInProc", [](J& d, auto&) { d["assets"][0]["source"] = "/proc/self/root/etc/x.jpg"; }},
        D{"sourceClimbsIntoSys", [](J& d, auto&) { d["assets"][0]["source"] = "/tmp/../sys/x.jpg"; }},
        D{"sourceInDev", [](J& d, auto&) { d["assets"][0]["source"] = "/dev/shm/x.jpg"; }},
        D{"sourceWithNUL", [](J& d, const std::string& root) {
              // Functions taking a C string would see only the existing one.jpg, while the full
              // text goes on past the zero byte. The byte is added as a std::string because it
              // would end a literal early.
              d["assets"][0]["source"] = root + "/photos/one.jpg" + std::string(1, '\0') + ".jpg";
          }},
        D{"sourceALink", [](J& d, const std::string& root) {
              ::symlink((root + "/photos/one.jpg").c_str(), (root + "/photos/link.jpg").c_str());
              // The target is an acceptable photo, but a link is refused here just as addPaths
              // refuses it.
              d["assets"][0]["source"] = root + "/photos/link.jpg";
          }},
        D{"sourceThroughALinkedFolderIntoProc", [](J& d, const std::string& root) {
              ::symlink("/proc/self", (root + "/photos/self").c_str());
              // The text of this path lies under photos, yet it leads to /proc/self/x.jpg, so
              // links in the parent folders must be followed before the place is judged. That the
              // file is missing would not be enough to refuse it, as the moved photo shows.
              d["assets"][0]["source"] = root + "/photos/self/x.jpg";
          }},
        D{"sourceInsideTheDraftFolder", [](J& d, const std::string& root) {
              // The temporary stream closes at the end of this statement, so the file is complete
              // before the draft is opened.
              std::ofstream(root + "/draft/masters/copy.jpg") << "x";
              d["assets"][0]["source"] = root + "/draft/masters/copy.jpg";
          }},
        D{"sourceInsideTheDraftFolderByALink", [](J& d, const std::string& root) {
              std::ofstream(root + "/draft/previews/p.jpg") << "x";
              ::symlink((root + "/draft").c_str(), (root + "/photos/d").c_str());
              // Here d is a link to the draft folder. The path looks as if it were outside, and
              // only its resolved form shows that the photo is one of the draft's own previews.
              d["assets"][0]["source"] = root + "/photos/d/previews/p.jpg";
          }},
        D{"downloadNameClimbs", [](J& d, auto&) { d["assets"][1]["download_name"] = "../../.profile"; }},
        D{"downloadNameWithSlash", [](J& d, auto&) { d["assets"][1]["download_name"] = "a/b.jpg"; }},
        D{"downloadNameWithBackslash", [](J& d, auto&) { d["assets"][1]["download_name"] = "a\\b.jpg"; }},
        D{"downloadNameWithControl", [](J& d, auto&) { d["assets"][1]["download_name"] = "a\x01.jpg"; }},
        D{"downloadNameDotDot", [](J& d, auto&) { d["assets"][1]["download_name"] = ".."; }},
        D{"downloadNameANumber", [](J& d, auto&) { d["assets"][1]["download_name"] = 3; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DraftTest, textsThatAreNotADraftAreRefused) {
    // 100,000 nested arrays are valid JSON in only 200,000 bytes. A parser that called itself once
    // per bracket could exhaust the stack, so this must end in an ordinary refusal.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    // The texts include valid JSON that is not an object, bytes that are not UTF-8, and a complete
    // document followed by an extra letter, which unlike trailing spaces is not ignored.
    for (const std::string& text : {std::string(), std::string("{"), std::string("null"), std::string("\xff\xfe"),
                                    std::string("{\"schema_version\":1,"), deep, document().dump() + "x"}) {
        writeDraft(text);
        auto read = KWGalleryDraft::openDirectory(draft_);
        // Shows only the first 40 characters, since the nested text would otherwise flood the log.
        ASSERT_FALSE(read) << text.substr(0, 40);
        EXPECT_EQ(read.error().message, "Unsupported or damaged gallery draft. It has not been changed.");
    }
}

TEST_F(DraftTest, sharedLinksFollowTheLocalOrigin) {
    nlohmann::json doc = document();
    // The link points to the machine itself, which is accepted only in local test mode. The
    // fixture has that mode off, so the first opening fails.
    doc["published_url"] = "http://127.0.0.1:8080/g/" + kSlug;
    writeDraft(doc);
    EXPECT_FALSE(KWGalleryDraft::openDirectory(draft_));
    // The same unchanged file opens once the variable names the link's origin. The setting must
    // therefore be looked up at each opening and not remembered from the first.
    ScopedEnvironment local(KWGalleryLocalURLVariable, "http://127.0.0.1:8080");
    EXPECT_TRUE(KWGalleryDraft::openDirectory(draft_));
}

}  // namespace
