/*
 * Exercises the hand-off files against real files on disk: transfers are written and read back,
 * damaged or unusual ones must read as null, and file identities must ignore links. The plug-in
 * tests build a small source folder in SetUp, install it and then compare the returned path, the
 * updated flag and the files on disk. Results are checked by exact bytes, modes or paths, so a
 * changed format or location shows up here.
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

using LightroomFiles = HandOffTest;

TEST_F(LightroomFiles, writingARequestMakesTheRootAndTransfersPrivate) {
    const std::string path = KWTransferURL("a.request.json");
    ASSERT_TRUE(KWWriteTransfer({{"id", "x"}}, path));
    // Compared as a whole mode, so one extra group or other bit fails the test.
    EXPECT_EQ(mode_of(root_), 0700u);
    EXPECT_EQ(mode_of(root_ + "/Transfers"), 0700u);
    EXPECT_EQ(slurp(path), R"({"id":"x"})");
    EXPECT_EQ(KWReadTransfer(path), (nlohmann::json{{"id", "x"}}));
}

TEST_F(LightroomFiles, aFailedWriteLeavesTheOldFile) {
    const std::string path = KWTransferURL("a.request.json");
    ASSERT_TRUE(KWWriteTransfer({{"n", 1}}, path));
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The write has to report this as false,
    // with the first file still in place for the last check.
    EXPECT_FALSE(KWWriteTransfer({{"n", std::string("\xff\xfe")}}, path));  // not UTF-8: cannot be encoded
    // Without write permission on the folder no name can be created or replaced in it, while
    // a.request.json itself can still be opened for writing. A writer that overwrote the file in
    // place would therefore succeed here and fail the test.
    ASSERT_EQ(::chmod((root_ + "/Transfers").c_str(), 0500), 0);
    // Root ignores permission bits, so the write would succeed for it and prove nothing.
    if (::geteuid() != 0) {
        EXPECT_FALSE(KWWriteTransfer({{"n", 2}}, path));
    }
    ::chmod((root_ + "/Transfers").c_str(), 0700);
    EXPECT_EQ(slurp(path), R"({"n":1})");
}

TEST_F(LightroomFiles, malformedHostileAndHalfWrittenFilesReadAsAbsent) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Both deep cases are balanced, valid JSON. The first would be refused as an array anyway; the
    // second is an object 201 levels deep, so only a limit on depth can turn it into null.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"not JSON", "state=complete"},
        {"half written", R"({"state":"complete","added":3,"fil)"},
        {"array", R"(["complete"])"},
        {"string", R"("complete")"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"deep object", "{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}"},
    };
    for (const Case& c : cases) {
        const std::string path = transfers(std::string(c.name) + ".json");
        spit(path, c.text);
        EXPECT_TRUE(KWReadTransfer(path).is_null()) << c.name;
        // Reading must leave the bytes as they were, even when it rejects them.
        EXPECT_EQ(slurp(path), c.text) << c.name << " is never repaired";
    }
    // A file larger than any hand-off file, made sparse.
    const std::string huge = transfers("huge.json");
    spit(huge, "{\"a\":1}");
    // One byte over the limit; the text at the start is valid JSON, so a reader that looked only
    // at the beginning would accept it.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(KWTransferSizeLimit) + 1), 0);
    EXPECT_TRUE(KWReadTransfer(huge).is_null());
    // A link to a valid file, a folder, a FIFO (must not block) and nothing at all.
    spit(transfers("real.json"), R"({"state":"complete"})");
    ASSERT_EQ(::symlink(transfers("real.json").c_str(), transfers("link.json").c_str()), 0);
    EXPECT_TRUE(KWReadTransfer(transfers("link.json")).is_null());
    EXPECT_TRUE(KWReadTransfer(root_ + "/Transfers").is_null());
    // Nothing ever opens the other end, so a plain blocking open would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(transfers("fifo.json").c_str(), 0600), 0);
    EXPECT_TRUE(KWReadTransfer(transfers("fifo.json")).is_null());
    EXPECT_TRUE(KWReadTransfer(transfers("missing.json")).is_null());
    EXPECT_TRUE(KWReadTransfer("").is_null());
    // The link's target does read well, which shows that link.json was refused for being a link
    // and not for its content.
    EXPECT_FALSE(KWReadTransfer(transfers("real.json")).is_null());
}

TEST_F(LightroomFiles, identitiesAreTakenWithoutFollowingLinks) {
    const std::string file = temp_.path() + "/a.jpg";
    spit(file, "12345");
    // Access time first, modification time second. A quarter of a second is exact in binary, so
    // the fraction can be compared without rounding trouble.
    struct timespec times[2] = {{1'000'000'000, 250'000'000}, {1'000'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const nlohmann::json identity = KWLightroomFileIdentity(file);
    ASSERT_TRUE(identity.is_object());
    EXPECT_EQ(identity["size"], 5);
    // Gives 21692800.25: the offset is subtracted and the fraction of the second is kept.
    EXPECT_DOUBLE_EQ(identity["modified"].get<double>(), 1'000'000'000.25 - 978307200);
    EXPECT_TRUE(identity["created"].is_number_float());
    EXPECT_EQ(identity.size(), 3u);

    ASSERT_EQ(::symlink(file.c_str(), (temp_.path() + "/link.jpg").c_str()), 0);
    EXPECT_TRUE(KWLightroomFileIdentity(temp_.path() + "/link.jpg").is_null());
    EXPECT_TRUE(KWLightroomFileIdentity(temp_.path()).is_null());
    EXPECT_TRUE(KWLightroomFileIdentity(temp_.path() + "/gone.jpg").is_null());
    EXPECT_TRUE(KWLightroomFileIdentity("").is_null());

    // Same size, new content: the modification time tells them apart.
    spit(file, "54321");
    // Set explicitly, one second after the first time, so the difference does not depend on the
    // clock or on how finely the file system keeps time.
    struct timespec later[2] = {{1'000'000'001, 0}, {1'000'000'001, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    const nlohmann::json changed = KWLightroomFileIdentity(file);
    EXPECT_EQ(changed["size"], identity["size"]);
    EXPECT_NE(changed["modified"], identity["modified"]);
    // Must hold across the rewrite and the new modification time, so it cannot be derived from the
    // latter.
    EXPECT_EQ(changed["created"], identity["created"]);
}

TEST(LightroomIdentifiers, onlyUUIDTextNamesAFile) {
    struct Case {
        const char* text;
        bool uuid;
    };
    // The near misses each break one rule: 35 characters, 37 characters, a digit where the first
    // hyphen belongs, and a final g that is not hexadecimal. Upper and lower case are both
    // accepted.
    const Case cases[] = {
        {"0d9c2f4e-4a1b-4c3d-9e8f-001122334455", true},
        {"0D9C2F4E-4A1B-4C3D-9E8F-001122334455", true},
        {"../../x", false},
        {"0d9c2f4e-4a1b-4c3d-9e8f-00112233445", false},
        {"0d9c2f4e-4a1b-4c3d-9e8f-0011223344556", false},
        {"0d9c2f4e04a1b-4c3d-9e8f-001122334455", false},
        {"0d9c2f4e-4a1b-4c3d-9e8f-00112233445g", false},
        {"../../../../../../../../../../etc/pas", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(KWIsUUIDString(c.text), c.uuid) << c.text;
    EXPECT_EQ(KWLightroomImportURL("0d9c2f4e-4a1b-4c3d-9e8f-001122334455"),
              "lightroom://lt.ludro.quillmar.lightroom/import/0d9c2f4e-4a1b-4c3d-9e8f-001122334455");
}

TEST_F(LightroomFiles, aHostileResultNameIsNeverRead) {
    // Placed where "../x" would lead from Transfers, so a name joined to the path unchecked would
    // find a complete result.
    spit(root_ + "/x.result.json", R"({"state":"complete"})");
    EXPECT_EQ(KWLightroomResultState("../x"), "");
    // Deleting has to apply the same check on the name as reading does.
    KWDeleteLightroomResult("../x");
    EXPECT_TRUE(fs::exists(root_ + "/x.result.json"));
}

TEST(LightroomRoot, aRelativeEnvironmentValueGivesTheDefaultRoot) {
    kw_test::TempFolder data;
    // Points the default at a temporary folder, which makes the expected path known in advance.
    ScopedEnv home("XDG_DATA_HOME", data.path());
    ScopedEnv root("QUILLMAR_LIGHTROOM_ROOT", "relative/root");
    EXPECT_EQ(KWTransferURL("a"), data.path() + "/Quillmar/Lightroom/Transfers/a");
}

// ---- The plug-in folder ---------------------------------------------------------------

class PluginInstall : public HandOffTest {
protected:
    void SetUp() override {
        HandOffTest::SetUp();
        source_ = temp_.path() + "/resources/Lightroom/Quillmar.lrplugin";
        spit(source_ + "/Info.lua", "return { LrToolkitIdentifier = 'lt.ludro.quillmar.lightroom' }\n");
        // A dot file, to show that the copy does not skip hidden entries.
        spit(source_ + "/.hidden", "h");
        spit(source_ + "/lib/Import.lua", "-- import\n");
        // Only the path is set; the folder is not made here, so a test can check whether an
        // install created it.
        modules_ = data_ + "/Adobe/Lightroom/Modules";
    }
    std::string source_;
    std::string modules_;
};

TEST_F(PluginInstall, installsOnceAndUsesAnIdenticalCopyAsItIs) {
    bool updated = false;
    auto installed = KWInstallLightroomPlugin(source_, &updated);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, modules_ + "/Quillmar.lrplugin");
    EXPECT_TRUE(updated);
    EXPECT_EQ(slurp(*installed + "/lib/Import.lua"), "-- import\n");
    EXPECT_EQ(slurp(*installed + "/.hidden"), "h");

    // Preset to the opposite value, so the call has to write false itself.
    updated = true;
    EXPECT_EQ(KWInstallLightroomPlugin(source_, &updated), installed);
    EXPECT_FALSE(updated);

    // A single differing file is enough to make the copy count as changed and be put back from the
    // source.
    spit(*installed + "/lib/Import.lua", "-- changed\n");
    EXPECT_EQ(KWInstallLightroomPlugin(source_, &updated), installed);
    EXPECT_TRUE(updated);
    EXPECT_EQ(slurp(*installed + "/lib/Import.lua"), "-- import\n");
    // No staging folder is left behind.
    for (const auto& entry : fs::directory_iterator(modules_))
        EXPECT_EQ(entry.path().filename(), "Quillmar.lrplugin");
}

TEST_F(PluginInstall, aForeignPluginOfTheSameNameIsLeftAlone) {
    // Same folder name but another identifier in Info.lua, which is what marks it as foreign; the
    // install then goes to the hand-off root.
    spit(modules_ + "/Quillmar.lrplugin/Info.lua", "return { LrToolkitIdentifier = 'com.example.other' }\n");
    bool updated = false;
    auto installed = KWInstallLightroomPlugin(source_, &updated);
    ASSERT_TRUE(installed);
    EXPECT_EQ(*installed, root_ + "/Quillmar.lrplugin");
    EXPECT_TRUE(updated);
    EXPECT_EQ(slurp(modules_ + "/Quillmar.lrplugin/Info.lua"), "return { LrToolkitIdentifier = 'com.example.other' }\n");
}

TEST_F(PluginInstall, pluginJsonNamesAFolderOnlyInsideKnownPlaces) {
    struct Case {
        std::string pluginPath;
        std::string expected;
    };
    // The one accepted path. The others are relative, end in another folder name, lie outside, or
    // begin with the root's text but climb out through "..", which a bare prefix comparison would
    // let through.
    const std::string inside = root_ + "/Custom/Quillmar.lrplugin";
    const std::vector<Case> cases = {
        {inside, inside},
        {"relative/Quillmar.lrplugin", modules_ + "/Quillmar.lrplugin"},
        {root_ + "/Custom/Other.lrplugin", modules_ + "/Quillmar.lrplugin"},
        {temp_.path() + "/elsewhere/Quillmar.lrplugin", modules_ + "/Quillmar.lrplugin"},
        {root_ + "/../elsewhere/Quillmar.lrplugin", modules_ + "/Quillmar.lrplugin"},
    };
    for (const Case& c : cases) {
        // Both places are emptied each round, so a copy installed for the previous case cannot
        // affect the next.
        fs::remove_all(root_ + "/Custom");
        fs::remove_all(modules_);
        ASSERT_TRUE(KWWriteTransfer({{"pluginPath", c.pluginPath}}, root_ + "/Plugin.json"));
        bool updated = false;
        EXPECT_EQ(KWInstallLightroomPlugin(source_, &updated).value_or(""), c.expected) << c.pluginPath;
    }
    EXPECT_FALSE(fs::exists(temp_.path() + "/elsewhere"));
}

TEST_F(PluginInstall, aSourceWithoutInfoLuaInstallsNothing) {
    fs::remove(source_ + "/Info.lua");
    // Starts as true, so a failed install must also reset the flag.
    bool updated = true;
    EXPECT_FALSE(KWInstallLightroomPlugin(source_, &updated));
    EXPECT_FALSE(updated);
    EXPECT_FALSE(fs::exists(modules_));
}

}  // namespace
