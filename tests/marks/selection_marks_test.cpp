/*
 * Exercises a store that keeps ratings and picks per file identity in one property list, and the
 * small functions around it. The fixture gives each test its own folder, and tests often open a
 * second store on the same path to see what reached the disk rather than what the first holds in
 * memory. Renames, copies and RAW and JPEG pairs check which entry a path leads to; damaged and
 * oversized files check that a store which couldn't read its file refuses to write it. The later
 * tests cover the mount table, the hand-off root, key events and the label text.
 */
#include "marks/KWSelectionMarks.h"

#include "platform/kit/KWKeys.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SelectionMarksTest : public ::testing::Test {
protected:
    kw_test::TempFolder temp_;

    void SetUp() override {
        root_ = temp_.path();
        photos_ = root_ + "/photos";
        fs::create_directory(photos_);
        // The folders above the marks file are not created here: the first save has to make them,
        // and the check of their mode depends on that.
        marksFile_ = root_ + "/support/Quillmar/Lightroom/Marks.plist";
    }
    // Without a folder the photo goes into `photos_`. Its content is its own name.
    std::string photo(const std::string& name, const std::string& folder = {}) {
        const std::string path = (folder.empty() ? photos_ : folder) + "/" + name;
        std::ofstream(path) << name;
        return path;
    }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    static void write(const std::string& path, const std::string& text) {
        // The store may not have saved yet, so the folders can still be missing.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string root_, photos_, marksFile_;
};

// One call advances the revision by one, however many paths it takes, and each field remembers the
// revision that set it. Photo a ends with its pick at revision 1 and its rating at revision 2.
TEST_F(SelectionMarksTest, settingARatingOfThreePhotosAdvancesTheRevisionOnceAndKeepsPicks) {
    const std::string a = photo("a.CR2"), b = photo("b.CR2"), c = photo("c.CR2");
    KWSelectionMarks store(marksFile_);
    ASSERT_TRUE(store.setValue(true, "picked", {a}));
    EXPECT_EQ(store.revision(), 1u);
    ASSERT_TRUE(store.setValue(3, "rating", {a, b, c}));
    EXPECT_EQ(store.revision(), 2u);

    // A new store (a restart) reads the same marks back.
    KWSelectionMarks reopened(marksFile_);
    EXPECT_EQ(reopened.revision(), 2u);
    EXPECT_EQ(reopened.identifier(), store.identifier());
    for (const auto& path : {a, b, c}) {
        const auto entry = reopened.marksForPath(path);
        // The default of -1 can't be confused with a stored rating of 0.
        EXPECT_EQ(entry.value("rating", -1), 3) << path;
        EXPECT_EQ(entry.value("ratingRevision", 0u), 2u) << path;
    }
    const auto first = reopened.marksForPath(a);
    EXPECT_EQ(first.value("picked", false), true);
    EXPECT_EQ(first.value("pickedRevision", 0u), 1u);
    // A pick that was never set is absent, not stored as false.
    EXPECT_FALSE(reopened.marksForPath(b).contains("picked"));

    // The folder is private to the user.
    struct stat info {};
    ASSERT_EQ(::stat(fs::path(marksFile_).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(read(marksFile_).find("<key>entries</key>"), std::string::npos) << "an XML property list";
}

TEST_F(SelectionMarksTest, marksSurviveARenameButNotACopyUntilInherited) {
    const std::string original = photo("IMG_0001.NEF");
    KWSelectionMarks store(marksFile_);
    ASSERT_TRUE(store.setValue(4, "rating", {original}));

    const std::string renamed = photos_ + "/Wedding_0001.NEF";
    // A rename keeps the inode and the birth time, from which the identity key is made, so the
    // entry still fits under the new name. The store didn't do the rename itself, hence the call
    // to `invalidateIdentities` before the lookup.
    fs::rename(original, renamed);
    store.invalidateIdentities();
    EXPECT_EQ(store.marksForPath(renamed).value("rating", 0), 4);

    const std::string copy = photos_ + "/copy.NEF";
    fs::copy_file(renamed, copy);
    // A copy is a new file with an inode of its own, so it starts without marks.
    EXPECT_TRUE(store.marksForPath(copy).empty());
    const std::uint64_t revision = store.revision();
    ASSERT_TRUE(store.inheritMarksFrom(renamed, copy));
    EXPECT_EQ(store.marksForPath(copy).value("rating", 0), 4);
    EXPECT_EQ(store.marksForPath(copy).value("ratingRevision", 0u), 1u) << "field revisions travel unchanged";
    EXPECT_EQ(store.revision(), revision) << "inheriting sets no field anew";
    // A source without marks counts as success: there is nothing to do, not a failure to do it.
    EXPECT_TRUE(store.inheritMarksFrom(photo("unmarked.NEF"), photo("other.NEF"))) << "nothing to copy";
}

// The pair is matched without regard to case, img_1.CR2 with IMG_1.JPG, and within one folder: the
// JPEG in the subfolder doesn't find the RAW above it.
TEST_F(SelectionMarksTest, aJpegSharesTheMarksOfItsRawPartnerOnly) {
    const std::string raw = photo("img_1.CR2");
    const std::string jpeg = photo("IMG_1.JPG");
    fs::create_directory(photos_ + "/tiff");
    const std::string tiffJpeg = photo("IMG_1.JPG", photos_ + "/tiff");
    photo("IMG_1.TIF", photos_ + "/tiff");

    KWSelectionMarks store(marksFile_);
    EXPECT_EQ(store.canonicalPhotoPath(jpeg), raw);
    EXPECT_EQ(store.canonicalPhotoPath(tiffJpeg), tiffJpeg) << "a TIFF is not a RAW partner";
    // Set through the JPEG but read through the RAW: both paths lead to a single entry.
    ASSERT_TRUE(store.setValue(true, "picked", {jpeg}));
    EXPECT_EQ(store.marksForPath(raw).value("picked", false), true);
    EXPECT_TRUE(store.marksForPath(tiffJpeg).empty());
}

// CR2 comes before DNG, so the choice doesn't depend on the order in which the folder is listed.
// The .jpe ending counts as a JPEG too.
TEST_F(SelectionMarksTest, severalRawPartnersGiveTheFirstByName) {
    const std::string cr2 = photo("A.CR2");
    photo("A.DNG");
    const std::string jpeg = photo("A.jpg");
    KWSelectionMarks store(marksFile_);
    EXPECT_EQ(store.canonicalPhotoPath(jpeg), cr2);
    EXPECT_EQ(store.canonicalPhotoPath(photo("A.jpe")), cr2);
}

TEST_F(SelectionMarksTest, anUnreadableMarksFileIsNeverWrittenOver) {
    const std::string path = photo("x.CR2");
    // A wrong type for `entries`, text that is no property list, and a NUL in a value and in a
    // key, written once as a decimal and once as a hexadecimal reference. The last two are
    // well-formed enough to reach the parser, so the store has to catch them itself.
    for (const std::string& text :
         {std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>entries</key><array/></dict></plist>"),
          std::string("not a property list at all"),
          // A NUL in a key or a string, which libplist asserts on.
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>entries</key><dict>"
                      "<key>a</key><dict><key>label</key><string>x&#0;y</string></dict></dict></dict></plist>"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>entries</key><dict>"
                      "<key>a&#x00;b</key><dict/></dict></dict></plist>")}) {
        write(marksFile_, text);
        KWSelectionMarks store(marksFile_);
        EXPECT_TRUE(store.unreadable());
        EXPECT_TRUE(store.marksForPath(path).empty());
        // Refusing the write is what protects the file: a store that began empty here would
        // replace every mark in it on the first save.
        EXPECT_FALSE(store.setValue(5, "rating", {path}));
        EXPECT_EQ(read(marksFile_), text);
        EXPECT_EQ(store.revision(), 0u);
    }
    fs::remove(marksFile_);
    EXPECT_FALSE(KWSelectionMarks(marksFile_).unreadable()) << "a missing file is an empty store";
}

// `root` as a binary property list.
std::string binaryPlist(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // Built with the length, because binary data can hold NUL bytes. The function also frees
    // `root`, so the caller must not use it afterwards.
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(root);
    return out;
}

TEST_F(SelectionMarksTest, aBinaryMarksFileIsReadWithinBoundsOfWhatItExpandsTo) {
    const std::string path = photo("b.CR2");
    // The store is a temporary that is gone after this statement, so the file read next holds what
    // `setValue` itself saved.
    ASSERT_TRUE(KWSelectionMarks(marksFile_).setValue(4, "rating", {path}));
    const std::string xml = read(marksFile_);
    plist_t parsed = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    write(marksFile_, binaryPlist(parsed));
    EXPECT_EQ(KWSelectionMarks(marksFile_).marksForPath(path).value("rating", 0), 4);

    // {"entries": {}, "k": [100 references to one 1 MiB data object]}: 1 MiB on disk,
    // 100 MiB once expanded. Hand-made, with 1-byte references and 4-byte offsets.
    std::string bytes = "bplist00";
    // Objects are numbered in the order they are appended, and each offset is noted just before
    // its object: the root is 0, the two keys 1 and 2, the empty dictionary 3, the array 4 and the
    // data 5. Moving one means changing the references to it.
    std::vector<std::uint32_t> offsets;
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += "\xD2\x01\x02\x03\x04";
    // The literal is split after `\x57` because the "e" that follows is a hexadecimal digit and
    // would be taken into the escape. "k" is not one, so `\x51k` needs no split.
    for (const std::string& object : {std::string("\x57" "entries"), std::string("\x51k"), std::string("\xD0")}) {
        offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
        bytes += object;
    }
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += std::string("\xAF\x10\x64", 3) + std::string(100, '\x05');
    offsets.push_back(static_cast<std::uint32_t>(bytes.size()));
    // The explicit length is needed: the literal contains NUL bytes, at the first of which the
    // plain constructor would stop.
    bytes += std::string("\x4F\x12\x00\x10\x00\x00", 6) + std::string(1u << 20, 'z');
    // Appends the number with its highest byte first, in `width` bytes: the root's offset 8 at
    // width 4 becomes 00 00 00 08.
    auto put = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
    };
    // Taken before the offsets are appended, since the trailer must give the place where their
    // table starts.
    const std::uint64_t table = bytes.size();
    for (auto offset : offsets) put(offset, 4);
    // The trailer is 32 bytes: six zeros, the two widths (4 for offsets, 1 for references), then
    // the object count, the root's number and the start of the table in 8 bytes each.
    bytes += std::string(6, '\0') + "\x04\x01";
    put(offsets.size(), 8);
    put(0, 8);
    put(table, 8);
    write(marksFile_, bytes);
    KWSelectionMarks store(marksFile_);
    // The small size on disk doesn't help: the store judges by the expanded size, and treats the
    // file like any other it can't read.
    EXPECT_TRUE(store.unreadable());
    EXPECT_FALSE(store.setValue(5, "rating", {path}));
    EXPECT_EQ(read(marksFile_), bytes);
}

TEST_F(SelectionMarksTest, aFailedSaveLeavesTheStoreUnchanged) {
    const std::string path = photo("y.CR2");
    // A regular file where a folder is needed makes the save fail even for root, which a folder
    // without write permission would not.
    const std::string blocker = root_ + "/file";
    std::ofstream(blocker) << "x";
    KWSelectionMarks store(blocker + "/Lightroom/Marks.plist");
    EXPECT_FALSE(store.setValue(2, "rating", {path}));
    // Both the revision and the entries must be as before, or memory would claim a mark that isn't
    // on disk.
    EXPECT_EQ(store.revision(), 0u);
    EXPECT_TRUE(store.entries().empty());
    // The same location that can't be written, yet the result is true, since a path without an
    // identity is skipped before there is anything to save.
    EXPECT_TRUE(store.setValue(2, "rating", {photos_ + "/missing.CR2"})) << "no identified path: nothing to save";
}

TEST_F(SelectionMarksTest, entriesKeepKeysTheStoreDoesNotKnow) {
    const std::string a = photo("a.ARW"), b = photo("b.ARW");
    {
        KWSelectionMarks store(marksFile_);
        ASSERT_TRUE(store.setValue(1, "rating", {a}));
    }
    // Another program added its own keys to a's entry.
    const auto key = KWSelectionMarks(marksFile_).keyForPath(a, true);
    ASSERT_TRUE(key);
    std::string text = read(marksFile_);
    // The closing tag keeps `ratingRevision` from matching. Inserting in front of a key, not
    // between a key and its value, leaves the pairs of the dictionary intact.
    const std::string marker = "<key>rating</key>";
    const auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    text.insert(at, "<key>label</key><string>red</string><key>seen</key><date>2024-05-01T10:00:00Z</date>");
    write(marksFile_, text);

    KWSelectionMarks store(marksFile_);
    ASSERT_FALSE(store.unreadable());
    // Marking b rewrites the whole file, a's entry included, so the unknown keys have to survive a
    // full read and write. The date must come back as a date element, not as a string.
    ASSERT_TRUE(store.setValue(2, "rating", {b}));
    const std::string saved = read(marksFile_);
    EXPECT_NE(saved.find("<key>label</key>"), std::string::npos);
    EXPECT_NE(saved.find("<date>2024-05-01T10:00:00Z</date>"), std::string::npos);
    EXPECT_EQ(KWSelectionMarks(marksFile_).marksForPath(a).value("label", ""), "red");
}

TEST_F(SelectionMarksTest, identityKeysNameVolumeInodeAndBirthTimeOfRegularFilesOnly) {
    const std::string path = photo("k.CR2");
    KWSelectionMarks store(marksFile_);
    const auto key = store.keyForPath(path, true);
    ASSERT_TRUE(key);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    std::smatch match;
    // The last two slashes separate the inode and the time, so the volume in front may contain
    // slashes itself. The seconds may be negative, for times before 1970.
    ASSERT_TRUE(std::regex_match(*key, match, std::regex(R"((.+)/(\d+)/(-?\d+)\.(\d+))"))) << *key;
    EXPECT_EQ(match[2].str(), std::to_string(info.st_ino));
    const std::string volume = match[1].str();
    // Either the volume has a name of its own, or the key falls back to the device number together
    // with the folder.
    EXPECT_TRUE(volume.rfind("dev:", 0) != 0 || volume == "dev:" + std::to_string(info.st_dev) + ":" + photos_)
        << volume;

    const std::string link = photos_ + "/link.CR2";
    fs::create_symlink(path, link);
    // A link, a folder, a missing file and an empty path get no key, even when one is asked for
    // with true.
    EXPECT_FALSE(store.keyForPath(link, true));
    EXPECT_FALSE(store.keyForPath(photos_, true));
    EXPECT_FALSE(store.keyForPath(photos_ + "/none.CR2", true));
    EXPECT_FALSE(store.keyForPath("", true));
}

TEST_F(SelectionMarksTest, theRootFileSystemHasAVolumeUUIDWhenItsDeviceCanBeRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "probing the block device needs root";
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    struct stat info {};
    ASSERT_EQ(::stat("/", &info), 0);
    const auto source = KWMountSource(text.str(), major(info.st_dev), minor(info.st_dev));
    // Sources such as overlay or tmpfs are names, not device paths, and have no UUID to read.
    if (!source || source->empty() || (*source)[0] != '/') GTEST_SKIP() << "the root is not on a block device";
    const auto uuid = KWVolumeUUID(major(info.st_dev), minor(info.st_dev), text.str(), "/dev/disk/by-uuid");
    if (!uuid) GTEST_SKIP() << "no UUID on " << *source;
    // The identity key separates its parts with slashes, so a volume name with one inside would
    // blur them.
    EXPECT_EQ(uuid->find('/'), std::string::npos);
    EXPECT_GE(uuid->size(), 8u);
}

TEST(MountInfo, findsTheSourceOfADeviceAndUndoesEscapes) {
    // The device number is the third field of a row, and the source is the second one after the
    // lone dash. The kernel writes a space as the octal escape `\040`, which has to be undone in
    // the result.
    const std::string text =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 28 0:45 / /media/My\\040Card rw shared:1 - vfat /dev/disk\\040one rw\n";
    EXPECT_EQ(KWMountSource(text, 254, 0), "/dev/vda");
    EXPECT_EQ(KWMountSource(text, 0, 45), "/dev/disk one");
    EXPECT_FALSE(KWMountSource(text, 8, 1));
    EXPECT_FALSE(KWVolumeUUID(0, 21, text, "/nonexistent")) << "proc has no volume";
}

TEST(LightroomRoot, isTheEnvironmentWhenAbsoluteElseApplicationSupport) {
    const char* previous = std::getenv("QUILLMAR_LIGHTROOM_ROOT");
    const std::string saved = previous ? previous : "";
    ::setenv("QUILLMAR_LIGHTROOM_ROOT", "/srv/handoff", 1);
    EXPECT_EQ(KWLightroomRoot(), "/srv/handoff");
    ::setenv("QUILLMAR_LIGHTROOM_ROOT", "relative/handoff", 1);
    // A relative value is ignored. The front of the default path depends on the machine, so the
    // last 19 characters are compared, the length of "/Quillmar/Lightroom".
    EXPECT_EQ(KWLightroomRoot().substr(KWLightroomRoot().size() - 19), "/Quillmar/Lightroom");
    if (previous)
        ::setenv("QUILLMAR_LIGHTROOM_ROOT", saved.c_str(), 1);
    else
        ::unsetenv("QUILLMAR_LIGHTROOM_ROOT");
}

TEST_F(SelectionMarksTest, folderPhotosListPairsOnceAsTheRaw) {
    photo("b.CR2");
    photo("b.JPG");
    photo("a10.jpg");
    photo("a2.jpg");
    // Numbers in names sort by value, so a2 comes before a10, which a plain character comparison
    // would reverse.
    EXPECT_EQ(KWSelectionFolderPhotos(photos_),
              (std::vector<std::string>{photos_ + "/a2.jpg", photos_ + "/a10.jpg", photos_ + "/b.CR2"}));
    EXPECT_TRUE(KWSelectionFolderPhotos("").empty());
    EXPECT_TRUE(KWSelectionFolderPhotos(root_ + "/none").empty());
}

// ---- Keys and badge text -------------------------------------------------------------------

KWKeyEvent key(int code, std::string characters, KWModifiers modifiers = {}) {
    KWKeyEvent event;
    event.keyCode = code;
    // Copied here and moved on the next line; the other way round this field would receive a
    // moved-from string.
    event.characters = characters;
    event.charactersIgnoringModifiers = std::move(characters);
    event.modifiers = modifiers;
    return event;
}

TEST(MarkKeys, digitsRateAndPAndUPick) {
    nlohmann::json value;
    EXPECT_EQ(KWMarkFieldForEvent(key(20, "3"), value), "rating");
    EXPECT_EQ(value, 3);
    EXPECT_EQ(KWMarkFieldForEvent(key(82, "0"), value), "rating");
    EXPECT_EQ(value, 0);
    EXPECT_EQ(KWMarkFieldForEvent(key(87, "5"), value), "rating");
    EXPECT_EQ(value, 5);
    EXPECT_EQ(KWMarkFieldForEvent(key(35, "P"), value), "picked") << "P with Caps Lock on";
    EXPECT_EQ(value, true);
    EXPECT_EQ(KWMarkFieldForEvent(key(32, "u"), value), "picked");
    EXPECT_EQ(value, false);

    // A marker value: an event that is no mark must return an empty field name and leave `value`
    // as it was.
    value = "untouched";
    EXPECT_EQ(KWMarkFieldForEvent(key(86, "$", {true, false, false, false}), value), "") << "Shift-keypad 4";
    EXPECT_EQ(KWMarkFieldForEvent(key(35, "p", KWCommand), value), "");
    EXPECT_EQ(KWMarkFieldForEvent(key(22, "6"), value), "") << "6 is not a mark";
    EXPECT_EQ(value, "untouched");
    EXPECT_EQ(KWMarkDigit(key(23, "5")), 5);
    EXPECT_EQ(KWMarkDigit(key(22, "6")), -1);
}

TEST(MarksLabel, drawsStarsAndTheCheckMark) {
    EXPECT_EQ(KWMarksLabel({}), "");
    EXPECT_EQ(KWMarksLabel({{"rating", 3}}), "\u2605\u2605\u2605");
    EXPECT_EQ(KWMarksLabel({{"picked", true}}), "\u2713");
    // Seven is cut to five stars, and the check mark comes first, with two spaces between.
    EXPECT_EQ(KWMarksLabel({{"picked", true}, {"rating", 7}}), "\u2713  \u2605\u2605\u2605\u2605\u2605");
    EXPECT_EQ(KWMarksLabel({{"picked", false}, {"rating", 1}}), "\u2605");
}

}  // namespace
