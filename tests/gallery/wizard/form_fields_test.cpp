// The form's store into the draft and back, on a storage root and a connection's secret
// store of the test's own (local test mode puts both under the work root) and settings in
// memory.

#include "gallery/wizard/KWGalleryFormFields.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"
#include "platform/foundation/defaults.h"
#include "tests/gallery/service/gallery_env.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The fixture holds one panel state and the services it is stored through, and each test gets a
// fresh set. Members are initialised in declaration order, and both the work root and the photo
// are built from temp, so temp has to stay first.
class GalleryFormStore : public testing::Test {
protected:
    kw_test::TempFolder temp;
    ScopedEnvironment local{KWGalleryLocalURLVariable, std::string("http://127.0.0.1:45999")};
    ScopedEnvironment work{KWGalleryWorkRootVariable, temp.path() + "/galleries"};
    std::shared_ptr<kw::MemoryDefaults> settings = std::make_shared<kw::MemoryDefaults>();
    // Read through the lambda set up in SetUp, not copied, so a test can flip it between two loads
    // and the next load sees the new answer.
    bool partnerSession = false;
    KWGalleryFieldServices services;
    KWGalleryPanelState state;
    std::string photo = temp.write("a.jpg", std::string("\xff\xd8\xff\xd9", 4));

    void SetUp() override {
        services.defaults = settings;
        services.hasPartnerSession = [this] { return partnerSession; };
        // Only the root is made here. The draft's own folder below it is left to the store, which
        // lets a test check that it was not created.
        fs::create_directories(temp.path() + "/galleries");
        // The store copies the form's fields into the draft only on their own step, so every test
        // starts there.
        state.step = KWGalleryStepClientAccess;
    }

    // Where the draft should land, worked out from the root and its identifier. It does not ask
    // draft.directory(), which stays empty until a store succeeds.
    std::string folder() const { return temp.path() + "/galleries/" + state.draft.identifier(); }
    // The secret's name hangs on the identifier alone, so a draft reopened from its folder finds
    // the same password again.
    std::string secretName() const { return KWGalleryPasswordSecretName(state.draft.identifier()); }

    // Types each text with stray spaces or a line break around it, so the tests also show the
    // trimming: " Anna & Tom\n" has to come back as "Anna & Tom". A failed ASSERT here leaves only
    // this helper; the calling test carries on.
    void typeForm() {
        for (auto [field, text] : {std::pair{KWGalleryClientField::clientName, " Anna K. "},
                                   std::pair{KWGalleryClientField::galleryName, " Anna & Tom\n"},
                                   std::pair{KWGalleryClientField::email, " anna@example.lt "},
                                   std::pair{KWGalleryClientField::authorName, "  Studio Ona "},
                                   std::pair{KWGalleryClientField::password, " ABCD-2345 "}})
            ASSERT_TRUE(KWGalleryEditClientField(state, field, text, services));
        ASSERT_TRUE(KWGallerySelectLanguage(state, "lt"));
    }

    // Gives 0 when the path can't be read, so a missing folder never passes for 0700. The mask
    // 07777 keeps the set-id and sticky bits, so an extra one of those fails the comparison as
    // well.
    static mode_t modeOf(const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
};

// The store reports success although it writes no draft: having no photos is not an error, and the
// empty directory tells that nothing is on disk.
TEST_F(GalleryFormStore, newDraftWithoutPhotosIsNeverWritten) {
    typeForm();
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    EXPECT_EQ(state.draft.directory(), "");
    EXPECT_FALSE(fs::exists(folder())) << "no draft folder";
    // Asks for the value's type and not its text, so an author name stored as an empty string
    // would fail here too.
    EXPECT_FALSE(settings->objectForKey(KWGalleryDeviceAuthorNameKey).is_string());
    // The password keystrokes are saved all the same.
    EXPECT_EQ(KWGallerySecretRead(secretName()), "ABCD-2345");
}

TEST_F(GalleryFormStore, storeThenLoadRoundTripsTheFormThroughTheDraftFileAndTheSecret) {
    // addPaths returns something non-empty when it takes the photo. With one photo in the draft,
    // the store has a reason to make the folder.
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    typeForm();
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());

    ASSERT_EQ(state.draft.directory(), folder());
    // The empty entry checks the draft folder itself, followed by its two subfolders; all three
    // must be open to the owner only.
    for (const char* sub : {"", "/masters", "/previews"}) EXPECT_EQ(modeOf(folder() + sub), 0700u) << sub;
    EXPECT_TRUE(fs::is_regular_file(folder() + "/draft.json"));
    EXPECT_EQ(settings->stringForKey(KWGalleryDeviceAuthorNameKey), "Studio Ona")
        << "remembered while no account supplies the author";
    EXPECT_EQ(KWGallerySecretRead(secretName()), "ABCD-2345");
    std::ifstream file(folder() + "/draft.json");
    const std::string json((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(json.find("ABCD-2345"), std::string::npos) << "the password never enters the draft file";
    EXPECT_EQ(settings->dictionaryRepresentation().dump().find("ABCD-2345"), std::string::npos)
        << "nor the settings";

    // Opens the folder into a second panel state that shares nothing in memory with the first but
    // the services. The fields must therefore come from the draft file, and the password from the
    // secret store.
    auto opened = KWGalleryDraft::openDirectory(folder());
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    KWGalleryPanelState reopened;
    reopened.draft = std::move(opened.value());
    KWGalleryLoadFields(reopened, services);
    EXPECT_EQ(reopened.nameField, "Anna K.");
    EXPECT_EQ(reopened.titleField, "Anna & Tom");
    EXPECT_EQ(reopened.emailField, "anna@example.lt");
    EXPECT_EQ(reopened.authorNameField, "Studio Ona");
    EXPECT_EQ(reopened.passwordField, "ABCD-2345");
    EXPECT_EQ(reopened.languageField, "lt");
    // The new state saw no typing, so this flag is worked out on loading: the title "Anna & Tom"
    // differs from the client name "Anna K.".
    EXPECT_TRUE(reopened.galleryNameTouched);
    EXPECT_FALSE(reopened.authorNameTouched);
    EXPECT_FALSE(reopened.authorNameFromDeviceDefault);
}

TEST_F(GalleryFormStore, fieldsReachTheDraftOnlyWhileTheirStepIsShown) {
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    typeForm();
    // The step changes after typing and before storing. The typed name and title stay behind in
    // the state's fields, while the draft keeps the title set directly and an empty client name,
    // and is still written.
    state.step = KWGalleryStepPrintPrices;
    state.draft.setTitle("Set elsewhere");
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    EXPECT_EQ(state.draft.title(), "Set elsewhere");
    EXPECT_EQ(state.draft.clientName(), "");
    EXPECT_TRUE(fs::is_regular_file(folder() + "/draft.json"));
}

TEST_F(GalleryFormStore, aDraftThatLostItsPhotosIsStillSaved) {
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    // The first store already gave the draft a folder. From then on an empty photo list no longer
    // stops saving, unlike for a draft that was never written.
    state.draft.removeAtIndex(0);
    // Sets the field directly instead of going through KWGalleryEditClientField; the store reads
    // the field's current text either way.
    state.nameField = "Later";
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    auto opened = KWGalleryDraft::openDirectory(folder());
    ASSERT_TRUE(opened.ok());
    EXPECT_TRUE(opened.value().assets().empty());
    EXPECT_EQ(opened.value().clientName(), "Later");
}

TEST_F(GalleryFormStore, failuresLeaveTheDraftWithoutAFolder) {
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    {
        // Runs the store with the work root variable unset. The block ends this override before
        // the next one begins, and the same draft then goes through the second failure.
        ScopedEnvironment noRoot{KWGalleryWorkRootVariable, std::nullopt};
        KWStatus stored = KWGalleryStoreDraft(state, services);
        ASSERT_FALSE(stored.ok());
        EXPECT_EQ(stored.error().message, KWGalleryNoStorageRootMessage);
        EXPECT_EQ(state.draft.directory(), "");
    }
    // The root now names a regular file, so no folder can be made below it. The draft must not
    // keep the path it tried, or it would look as if it had been written.
    ScopedEnvironment fileAsRoot{KWGalleryWorkRootVariable, temp.write("not-a-folder", std::string("x"))};
    KWStatus stored = KWGalleryStoreDraft(state, services);
    ASSERT_FALSE(stored.ok());
    EXPECT_FALSE(stored.error().message.empty());
    EXPECT_EQ(state.draft.directory(), "") << "the folder that could not be made is forgotten";
}

TEST_F(GalleryFormStore, discardingDraftStoresNothing) {
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    typeForm();
    // Set after typing, while the password still waits to be saved. The photo alone would be
    // enough for a folder, so the flag must be what stops the store.
    state.discardWhenStopped = true;
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    EXPECT_EQ(state.draft.directory(), "");
    EXPECT_FALSE(KWGallerySecretRead(secretName())) << "the pending keystrokes are dropped";
}

TEST_F(GalleryFormStore, authorFollowsTheSignedInAccountOrTheDeviceName) {
    ASSERT_TRUE(state.draft.addPaths({photo}).empty());
    state.accountProfileKnown = true;
    state.studioName = "Studio Lumen";
    settings->setString(KWGalleryDeviceAuthorNameKey, "Kamera Jonas");
    // The typed author equals the account's studio name, so the draft's author stays empty. An
    // empty author means that the account's name applies.
    ASSERT_TRUE(KWGalleryEditClientField(state, KWGalleryClientField::authorName, "Studio Lumen", services));
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    EXPECT_EQ(state.draft.authorName(), "") << "the account's name keeps applying";
    EXPECT_EQ(settings->stringForKey(KWGalleryDeviceAuthorNameKey), "Kamera Jonas") << "not remembered";

    // Without an account supplying it, an emptied author field is remembered as empty.
    state.accountProfileKnown = false;
    state.authorNameField = "";
    ASSERT_TRUE(KWGalleryStoreDraft(state, services).ok());
    EXPECT_EQ(settings->stringForKey(KWGalleryDeviceAuthorNameKey), "");
}

TEST_F(GalleryFormStore, loadingFillsTheAuthorFromTheAccountOrTheDevice) {
    settings->setString(KWGalleryDeviceAuthorNameKey, "Kamera Jonas");
    // No account: an empty author takes the device name.
    KWGalleryLoadFields(state, services);
    // Loading writes to the draft as well as to the field. The three loads in this test run on the
    // same state, each starting from what the last one left.
    EXPECT_EQ(state.draft.authorName(), "Kamera Jonas");
    EXPECT_TRUE(state.authorNameFromDeviceDefault);
    EXPECT_EQ(state.authorNameField, "Kamera Jonas");

    // A signed-in photographer: the device name left in the draft gives way to the studio.
    partnerSession = true;
    // The draft still holds "Kamera Jonas", the device's name, from the first load. With a session
    // it is cleared, and the field shows the studio's name instead.
    state.studioName = "Studio Lumen";
    KWGalleryLoadFields(state, services);
    EXPECT_EQ(state.draft.authorName(), "");
    EXPECT_FALSE(state.authorNameTouched);
    EXPECT_EQ(state.authorNameField, "Studio Lumen");

    // "Ona" is neither the device's name nor the studio's, so it counts as the user's own choice
    // and survives the load.
    state.draft.setAuthorName("Ona");
    KWGalleryLoadFields(state, services);
    EXPECT_TRUE(state.authorNameTouched);
    EXPECT_EQ(state.authorNameField, "Ona");
}

TEST_F(GalleryFormStore, loadingAProtectedDraftWithoutItsSecretMakesOneUnlessPublished) {
    state.draft.setClientName("Anna");
    state.draft.setTitle("Anna");
    KWGalleryLoadFields(state, services);
    EXPECT_FALSE(state.galleryNameTouched) << "a title equal to the client name keeps following it";
    // Only the length is checked, nine characters as in "ABCD-2345". A draft is protected unless
    // switched off, so this one needs a password.
    ASSERT_EQ(state.passwordField.size(), 9u);
    EXPECT_EQ(KWGallerySecretRead(secretName()), state.passwordField) << "saved at once";

    KWGalleryPanelState published;
    // A published address is enough to stop a password from being made: the field stays empty and
    // no secret is saved.
    published.publishedURL = "https://velmor.example/g/x";
    KWGalleryLoadFields(published, services);
    EXPECT_EQ(published.passwordField, "");
    EXPECT_FALSE(KWGallerySecretRead(KWGalleryPasswordSecretName(published.draft.identifier())));

    KWGalleryPanelState open;
    open.draft.setPasswordProtected(false);
    // A secret is saved first, so the empty field below comes from the gallery being open and not
    // from a missing secret.
    ASSERT_TRUE(KWGallerySecretSave(KWGalleryPasswordSecretName(open.draft.identifier()), std::string("left")).ok());
    KWGalleryLoadFields(open, services);
    EXPECT_EQ(open.passwordField, "") << "an open gallery shows no password";

    // The printed gift credit is remembered for switching the gift on again.
    KWGalleryPanelState gift;
    gift.draft.setPrintCreditMinor(4500);
    KWGalleryLoadFields(gift, services);
    EXPECT_EQ(gift.lastNonZeroCreditMinor, 4500);
}

}  // namespace
