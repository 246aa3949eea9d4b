/*
 * Checks the way back from Lightroom: a share file names an export folder and a count, and the
 * intake decides whether to accept it. The fixture sets up a sound export of two JPEGs, and the
 * tests then spoil one thing at a time and compare the notice shown to the user. An accepted share
 * has no notice. The messages tell which check refused it, so a case has to pass the earlier
 * checks to prove a later one.
 */
#include "lightroom/KWLightroomFiles.h"
#include "lightroom/KWLightroomShare.h"
#include "tests/lightroom/lightroom_test_support.h"
#include "tests/platform/imaging/codec_writers.h"

#include "core/kw.h"

#include <string>
#include <vector>

namespace {

using namespace lightroom_test;

// A sound export to start from: the folder below Exports carries the id, the share file in
// Transfers names both, and the count matches the two JPEGs.
class LightroomShare : public HandOffTest {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        folder_ = root_ + "/Exports/" + id_;
        fs::create_directories(folder_);
        jpeg_ = kw::imaging::test::encodeJpeg(kw::imaging::test::gradient(16, 12));
        // One extension is in capitals, so the sound export also shows that .JPG is accepted.
        for (const char* name : {"IMG_1.jpg", "IMG_2.JPG"}) writeJpeg(name);
        writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 2}});
    }
    // The length is passed along because JPEG data contains zero bytes, at which a plain C string
    // would end.
    void writeJpeg(const std::string& name) { spit(folder_ + "/" + name, std::string(jpeg_.constData(), jpeg_.size())); }
    void writeShare(const nlohmann::json& share) { ASSERT_TRUE(KWWriteTransfer(share, shareFile())); }
    std::string shareFile() const { return transfers(id_ + ".quillmar-share"); }
    // Runs the intake and returns its notice, empty if the share was accepted. galleryFolder is
    // the answer given when the intake asks whether a gallery exists for a folder. The path must
    // be recognised as a share file, whatever its content.
    std::optional<std::string> notice(const std::string& path, bool galleryFolder = false) {
        const KWLightroomShareIntake intake =
            KWCheckLightroomShare(path, [galleryFolder](const std::string&) { return galleryFolder; });
        EXPECT_TRUE(intake.share);
        return intake.notice;
    }

    const std::string id_ = "0d9c2f4e-4a1b-4c3d-9e8f-001122334455";
    std::string folder_;
    QByteArray jpeg_;
};

TEST_F(LightroomShare, aSoundExportIsVerified) {
    const KWLightroomShareIntake intake = KWCheckLightroomShare(shareFile(), nullptr);
    EXPECT_TRUE(intake.share);
    // The text after << is evaluated only when the check fails, so the empty optional is not read
    // on success.
    EXPECT_FALSE(intake.notice) << *intake.notice;
    EXPECT_EQ(intake.identifier, id_);
    EXPECT_EQ(intake.folder, folder_);
    // Nothing was acknowledged: the wizard does that.
    EXPECT_FALSE(fs::exists(KWLightroomAcknowledgementURL(id_)));
    // Checking a share does not mark it as handled, so it stays in the list until it is
    // acknowledged.
    EXPECT_EQ(KWUnacknowledgedLightroomShares(), std::vector<std::string>{shareFile()});
}

TEST_F(LightroomShare, otherFilesAreNotHandOffs) {
    EXPECT_FALSE(KWCheckLightroomShare(folder_ + "/IMG_1.jpg", nullptr).share);
    // The file does not exist, yet it counts as a share: the extension alone decides that, in
    // capitals or not. What is wrong with it comes out later as a notice.
    EXPECT_TRUE(KWCheckLightroomShare(root_ + "/x.QUILLMAR-SHARE", nullptr).share);
}

TEST_F(LightroomShare, malformedAndHostileShareFilesAreInvalid) {
    const std::string invalid = "This is not a valid Velmor Select export.";
    // In the case with "../../x" the folder is built from the same id, so the two agree and the id
    // itself has to be refused. A version given as text, "1", is no more valid than version 2 or
    // none.
    const std::vector<nlohmann::json> shares = {
        {{"version", 2}, {"id", id_}, {"folder", folder_}, {"count", 2}},
        {{"version", "1"}, {"id", id_}, {"folder", folder_}, {"count", 2}},
        {{"id", id_}, {"folder", folder_}, {"count", 2}},
        {{"version", 1}, {"id", "../../x"}, {"folder", root_ + "/Exports/../../x"}, {"count", 2}},
        {{"version", 1}, {"id", 12}, {"folder", folder_}, {"count", 2}},
    };
    for (const nlohmann::json& share : shares) {
        writeShare(share);
        EXPECT_EQ(notice(shareFile()), invalid) << share.dump();
    }
    // Text cut off in the middle of the id, as a reader would find it while the file is still
    // being written.
    spit(shareFile(), R"({"version":1,"id":"0d9c2f4e-4a1b-4c3d-9e8f-0011223)");
    EXPECT_EQ(notice(shareFile()), invalid) << "half written";
    EXPECT_EQ(notice(root_ + "/missing.quillmar-share"), invalid);
}

TEST_F(LightroomShare, theExportFolderMustBeTheOneInTheRoot) {
    const std::string unverified = "The Lightroom export folder could not be verified.";
    // A copy of the share file on the Desktop.
    const std::string desktop = temp_.path() + "/Desktop/" + id_ + ".quillmar-share";
    spit(desktop, slurp(shareFile()));
    EXPECT_EQ(notice(desktop), unverified);
    // A link to the share file is not read at all; a folder given elsewhere and a linked
    // export folder are not the export folder.
    const std::string link = temp_.path() + "/link.quillmar-share";
    ASSERT_EQ(::symlink(shareFile().c_str(), link.c_str()), 0);
    EXPECT_EQ(notice(link), "This is not a valid Velmor Select export.");
    writeShare({{"version", 1}, {"id", id_}, {"folder", temp_.path()}, {"count", 2}});
    EXPECT_EQ(notice(shareFile()), unverified);
    // One slash at the end is enough for a refusal: the path has to match as text, not just lead
    // to the same place.
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_ + "/"}, {"count", 2}});
    EXPECT_EQ(notice(shareFile()), unverified);
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 2}});
    // The path is now spelled correctly and the JPEGs can still be reached through it, but the
    // folder is a link. Accepting it would let the files come from outside the root.
    fs::rename(folder_, temp_.path() + "/real");
    ASSERT_EQ(::symlink((temp_.path() + "/real").c_str(), folder_.c_str()), 0);
    EXPECT_EQ(notice(shareFile()), unverified);
}

TEST_F(LightroomShare, anAcknowledgedHandOffIsHandledUnlessItsGalleryRemains) {
    // After this the outcome depends on the callback: with no gallery for the folder the transfer
    // is reported as handled, and with one it is accepted again. The share leaves the list of open
    // ones in both cases.
    KWAcknowledgeLightroomShare(id_);
    EXPECT_EQ(KWReadTransfer(KWLightroomAcknowledgementURL(id_)), (nlohmann::json{{"id", id_}}));
    EXPECT_EQ(notice(shareFile(), false), "This Lightroom gallery transfer was already handled.");
    EXPECT_FALSE(notice(shareFile(), true));
    EXPECT_TRUE(KWUnacknowledgedLightroomShares().empty());
}

// The count has to be a number and to match: three for two files fails, and so does "2" as text.
// Two empty sides do not make a match either, so a count of 0 for an empty folder is refused.
TEST_F(LightroomShare, theExportMustHoldExactlyTheCountedJPEGs) {
    const std::string missing = "The Lightroom export no longer contains the expected JPEGs.";
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 3}});
    EXPECT_EQ(notice(shareFile()), missing);
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", "2"}});
    EXPECT_EQ(notice(shareFile()), missing);
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 2}});
    spit(folder_ + "/.DS_Store", "hidden files do not count");
    EXPECT_FALSE(notice(shareFile()));
    fs::remove(folder_ + "/IMG_1.jpg");
    fs::remove(folder_ + "/IMG_2.JPG");
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 0}});
    EXPECT_EQ(notice(shareFile()), missing) << "an empty export";
}

TEST_F(LightroomShare, tenThousandAndOneFilesAreTooMany) {
    // Running up to and including the limit makes limit + 1 files, and the two from the fixture
    // bring that to limit + 3, the count given. As the numbers agree, the limit is what refuses
    // the export. The new files are empty, yet the notice is not the one for unreadable JPEGs, so
    // the limit is applied before contents are read.
    for (std::size_t i = 0; i <= KWLightroomShareFileLimit; ++i) spit(folder_ + "/f" + std::to_string(i) + ".jpg", "");
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", KWLightroomShareFileLimit + 3}});
    EXPECT_EQ(notice(shareFile()), "The Lightroom export no longer contains the expected JPEGs.");
}

TEST_F(LightroomShare, everyFileMustBeAReadableDistinctJPEG) {
    struct Case {
        const char* name;
        std::string file;
        std::string content;  // empty: a valid JPEG
        const char* notice;
    };
    const char* bad = "The Lightroom export contains an invalid or duplicate JPEG.";
    const char* unreadable = "A Lightroom JPEG is unreadable or exceeds the 200 MP gallery limit.";
    // The first two cases hold a valid JPEG and fail by name: img_1.JPG equals IMG_1.jpg when case
    // is ignored, and .jpeg is not an accepted extension. The other two have a good name and fail
    // by content, the PNG although it is a sound image. The first case needs a file system that
    // tells capitals apart, since the file would otherwise overwrite IMG_1.jpg.
    const std::vector<Case> cases = {
        {"names differing only in case", "img_1.JPG", "", bad},
        {"a .jpeg extension", "IMG_3.jpeg", "", bad},
        {"a PNG named .jpg", "IMG_3.jpg", "png", unreadable},
        {"garbage named .jpg", "IMG_3.jpg", "garbage", unreadable},
    };
    for (const Case& c : cases) {
        const std::string path = folder_ + "/" + c.file;
        if (c.content.empty()) writeJpeg(c.file);
        else if (c.content == "png") {
            const QByteArray png = kw::imaging::test::encodePng(kw::imaging::test::gradient(8, 8));
            spit(path, std::string(png.constData(), png.size()));
        } else spit(path, c.content);
        // Two files from the fixture and one from the case make three, so the count is right and
        // cannot be the reason for the refusal.
        writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 3}});
        EXPECT_EQ(notice(shareFile()), c.notice) << c.name;
        // Removed again so that the next case also starts from two files.
        fs::remove(path);
    }
    // A folder with a .jpg name is not a regular file.
    fs::create_directories(folder_ + "/IMG_3.jpg");
    writeShare({{"version", 1}, {"id", id_}, {"folder", folder_}, {"count", 3}});
    EXPECT_EQ(notice(shareFile()), bad);
}

TEST_F(LightroomShare, theSourcesFileRecordsVersionLinks) {
    kw_test::TempFolder work;
    // The version store must be started before the intake runs, because recording the links is
    // part of checking the share. It gets a folder of its own, apart from the hand-off root.
    kw_versions_start(work.path().c_str());
    const std::string raw = temp_.path() + "/shoot/IMG_1.CR3";
    spit(raw, "raw");
    const std::string text = temp_.path() + "/shoot/notes.txt";
    spit(text, "text");
    // Maps exported names to the files they came from. IMG_2.JPG names a text file as its source
    // and gets no link, and IMG_9.jpg is not in the export at all. Neither makes the share
    // invalid.
    ASSERT_TRUE(KWWriteTransfer({{"IMG_1.jpg", raw}, {"IMG_2.JPG", text}, {"IMG_9.jpg", raw}},
                                transfers(id_ + ".sources.json")));
    EXPECT_FALSE(notice(shareFile()));
    std::string versions;
    // The callback takes its target through the context pointer, since a C function pointer cannot
    // carry captures. One line per related file is collected, and printed if a check below fails.
    kw_related(raw.c_str(), &versions, [](void* ctx, const char* path, const char* label, int) {
        *static_cast<std::string*>(ctx) += std::string(path) + " " + label + "\n";
    });
    EXPECT_NE(versions.find(folder_ + "/IMG_1.jpg"), std::string::npos) << versions;
    EXPECT_EQ(versions.find("IMG_2.JPG"), std::string::npos) << versions;
}

}  // namespace
