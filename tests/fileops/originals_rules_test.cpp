/*
 * Checks the rules that tell a shoot's original photos and their sidecars from other files, choose
 * the subfolder they belong in, and decide whether a folder may be managed or organized. Most
 * tests build real files, links and folders in a TempFolder, because the answers depend on file
 * types and permissions as well as names. The mount-table and removable-device checks get a
 * made-up mountinfo text and a made-up device tree instead, so the machine's own disks do not
 * matter there.
 */
#include "fileops/KWOriginalsRules.h"

#include "fileops/KWWorkflow.h"
#include "fileops_test_support.h"
#include "tests/support/child_process.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using fileops_test::TempFolder;

namespace {

// Points HOME (and with it the XDG user folders) at a folder of the test while it lives.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        // A later setenv may invalidate the pointer getenv returned, so each old value is copied
        // before it is replaced. An unset variable leaves its optional empty.
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) savedConfig_ = old;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    }
    ~ScopedHome() {
        restore("HOME", saved_);
        restore("XDG_CONFIG_HOME", savedConfig_);
    }

private:
    // An empty optional means the variable was unset before. It is removed again, because a
    // variable set to an empty text is not the same as a missing one.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    std::optional<std::string> saved_, savedConfig_;
};

TEST(KWOriginalPhoto, knowsRawAndPhotoExtensions) {
    for (const char* name : {"IMG_0001.CR3", "a.NEF", "a.jpg", "a.JPEG", "a.jpe", "a.png", "a.TIF", "a.tiff", "a.heic",
                             "a.heif", "a.webp", "a.avif", "a.jxl", "a.bmp", "a.gif", "/x/y/a.dng"})
        EXPECT_TRUE(KWOriginalPhoto(name)) << name;
    // Only the last extension decides, so a.jpg.txt is a text file. "jpg" has no dot and ".jpg" is
    // a hidden name without an extension. A sidecar such as a.xmp is no photo by itself.
    for (const char* name : {"notes.txt", "a.xmp", "jpg", ".jpg", "a.jpg.txt", "a.mov"})
        EXPECT_FALSE(KWOriginalPhoto(name)) << name;
}

TEST(KWOriginalFiles, collectsOriginalsAndTheirSidecars) {
    TempFolder dir;
    // A sidecar may replace the photo's extension (IMG_0001.xmp) or follow the whole name
    // (IMG_0001.CR3.pp3). IMG_0010.JPG.AAE belongs to IMG_0010.jpg although the case differs,
    // while other.xmp has no photo and stays out.
    for (const char* name : {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR3.pp3", "IMG_0010.jpg",
                             "IMG_0002.jpg", "notes.txt", "other.xmp", "IMG_0010.JPG.AAE"})
        dir.write(name, "x");
    fs::create_directory(dir / "Wedding Originals");
    auto files = KWOriginalFiles(dir.path());
    ASSERT_TRUE(files);
    // The order ignores case: IMG_0010.jpg comes before IMG_0010.JPG.AAE, although comparing bytes
    // would put the capital J first.
    EXPECT_EQ(*files, (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.CR3.pp3", "IMG_0001.JPG", "IMG_0001.xmp",
                                                "IMG_0002.jpg", "IMG_0010.jpg", "IMG_0010.JPG.AAE"}));
    EXPECT_EQ(KWFirstOriginalPhoto(dir.path()).value_or(""), dir / "IMG_0001.CR3");
}

TEST(KWOriginalFiles, refusesFoldersInAnUnfinishedOrOddState) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> make;
    } cases[] = {
        {"visiblePartialCopy", [](const TempFolder& d) { d.write("IMG_0009.JPG.partial", "x"); }},
        {"renameTemporary", [](const TempFolder& d) { d.write(".dorvik-rename-1", "x"); }},
        {"photoIsALink",
         [](const TempFolder& d) { fs::create_symlink(d / "IMG_0001.CR3", d / "IMG_0002.CR3"); }},
        {"photoIsAFolder", [](const TempFolder& d) { fs::create_directory(d / "IMG_0003.jpg"); }},
        {"sidecarIsAFolder", [](const TempFolder& d) { fs::create_directory(d / "IMG_0001.xmp"); }},
    };
    // Each row adds one odd item to a folder that is otherwise accepted, so a refusal can only
    // come from that item. The folder named IMG_0001.xmp matters because it matches the photo
    // beside it.
    for (const auto& row : cases) {
        TempFolder dir;
        dir.write("IMG_0001.CR3", "x");
        row.make(dir);
        // The whole folder gets no answer, not a list without the odd item, so a caller cannot
        // mistake part of a shoot for all of it.
        EXPECT_FALSE(KWOriginalFiles(dir.path())) << row.name;
    }
    EXPECT_FALSE(KWOriginalFiles("/nonexistent/folder"));
    // A hidden temporary (a paste's or an import's copy being written) is not counted.
    TempFolder busy;
    busy.write("IMG_0001.CR3", "x");
    // Unlike the .dorvik-rename- name above, which blocks the folder, these hidden .partial names
    // are just left out of the list.
    busy.write(".dorvik-transfer-X.partial", "x");
    busy.write(".dorvik-12-3.partial", "x");
    EXPECT_EQ(KWOriginalFiles(busy.path()), std::vector<std::string>{"IMG_0001.CR3"});
    TempFolder empty;
    empty.write("notes.txt", "x");
    // A readable folder without photos gives an empty list. That differs from the missing answer
    // for a folder that is refused or cannot be read.
    EXPECT_EQ(KWOriginalFiles(empty.path()), std::vector<std::string>{});
    EXPECT_FALSE(KWFirstOriginalPhoto(empty.path()));
}

TEST(KWOriginalsFolder, isTheOneOriginalsChildOrTheOneToMake) {
    const auto suffixes = KWBuiltInWorkflowSuffixes();
    TempFolder base;
    const std::string wedding = base / "Wedding";
    fs::create_directory(wedding);
    // With no candidate inside, the answer is the path of a folder yet to be made, named after the
    // shoot: "Wedding" gives "Wedding Originals".
    EXPECT_EQ(KWOriginalsFolder(wedding, suffixes).value_or(""), wedding + "/Wedding Originals");

    fs::create_directory(wedding + "/RAW");
    EXPECT_EQ(KWOriginalsFolder(wedding, suffixes).value_or(""), wedding + "/RAW");
    fs::create_directory(wedding + "/Wedding Originals");
    // RAW and Wedding Originals both qualify now, and the rule gives no answer rather than picking
    // one.
    EXPECT_FALSE(KWOriginalsFolder(wedding, suffixes));

    // Only real folders count: a file or a link named like one is no candidate.
    fs::remove(wedding + "/RAW");
    std::ofstream(wedding + "/originals") << "x";
    fs::create_directory_symlink(base.path(), wedding + "/Original");
    EXPECT_EQ(KWOriginalsFolder(wedding, suffixes).value_or(""), wedding + "/Wedding Originals");
}

TEST(KWCanManageFolder, refusesFoldersThatAreNotAShootsToTouch) {
    TempFolder base;
    // Must come before the rule is asked, since the protected user folders are looked up through
    // these variables.
    ScopedHome home(base / "home");
    for (const char* folder : {"home", "home/Pictures", "home/Pictures/Wedding", "home/Desktop", "home/Library",
                               "home/Fotos", "Card/DCIM/100CANON", "Card/dcim", "Shoots/Wedding",
                               "Shoots/Lib.photoslibrary", "real"})
        fs::create_directories(base / folder);
    fs::create_directories(base / "home/.config");
    // Fotos is an ordinary name. It is refused below only because this file declares it the
    // documents folder, with $HOME standing for the test's home.
    std::ofstream(base / "home/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Fotos\"\n";
    fs::create_directory_symlink(base / "real", base / "Shoots/link");
    base.write("Shoots/file.jpg", "x");

    // User folders such as Pictures are refused themselves while a shoot inside them is allowed.
    // DCIM differs: a folder below it is refused too, and its name counts in either case.
    struct Case {
        std::string folder;
        bool allowed;
    } cases[] = {
        {base / "Shoots/Wedding", true},
        {base / "Shoots/Wedding/", true},
        {base / "home/Pictures/Wedding", true},
        {base / "home", false},
        {base / "home/Pictures", false},
        {base / "home/Desktop", false},
        {base / "home/Library", false},
        {base / "home/Fotos", false},
        {base / "Card/DCIM/100CANON", false},
        {base / "Card/dcim", false},
        {base / "Shoots/link", false},
        {base / "Shoots/Lib.photoslibrary", false},
        {base / "Shoots/file.jpg", false},
        {base / "Shoots/missing", false},
        {"/", false},
        {"", false},
        {"relative", false},
    };
    for (const auto& row : cases) EXPECT_EQ(KWCanManageFolder(row.folder), row.allowed) << row.folder;
}

TEST(KWCanManageFolder, refusesMountPointsAndReadOnlyFolders) {
    struct stat shm {};
    if (::stat("/dev/shm", &shm) == 0) {
        EXPECT_FALSE(KWCanManageFolder("/dev/shm"));
    }
    EXPECT_FALSE(KWCanManageFolder("/proc"));

    TempFolder base;
    fs::create_directory(base / "locked");
    fs::create_directory(base / "open");
    // The child has to pass through the base folder to reach the two inside it.
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((base / "locked").c_str(), 0755), 0);
    // The owner could write to both folders. They differ only in the write bits for group and
    // others, so the expected refusal needs a child that runs as neither the owner nor root.
    ASSERT_EQ(::chmod((base / "open").c_str(), 0777), 0);
    const std::string locked = base / "locked", open = base / "open";
    // The exit code carries both answers: 1 means the locked folder was allowed, 2 that the open
    // one was refused, 3 both, and 0 that both came out right.
    const int code = kw_test::run_in_child(
        [&] { return (KWCanManageFolder(locked) ? 1 : 0) | (KWCanManageFolder(open) ? 0 : 2); }, true);
    EXPECT_EQ(code, 0);
}

TEST(KWIsMountPoint, readsMountinfoFields) {
    // The fifth field is the mount point, where a space is written as the octal escape \040. It
    // has to be decoded before it can equal a real path.
    const std::string mountinfo =
        "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "40 22 8:17 / /media/me/EOS\\040DIGITAL rw - vfat /dev/sdb1 rw\n";
    EXPECT_TRUE(KWIsMountPoint("/media/me/EOS DIGITAL", mountinfo));
    EXPECT_TRUE(KWIsMountPoint("/", mountinfo));
    // The path has to match a mount point exactly; a parent folder of one does not count.
    EXPECT_FALSE(KWIsMountPoint("/media/me", mountinfo));
}

TEST(KWIsRemovableDevice, readsTheFlagOfTheDiskOrItsPartition) {
    TempFolder sys;
    fs::create_directories(sys / "devices/usb/block/sdb/sdb1");
    fs::create_directories(sys / "devices/pci/block/vda");
    fs::create_directories(sys / "dev/block");
    // Only the disk has a flag file, not its partition sdb1. For 8:17 the lookup therefore has to
    // go from the linked partition folder up to its parent, while 8:16 finds the flag directly.
    sys.write("devices/usb/block/sdb/removable", "1\n");
    sys.write("devices/pci/block/vda/removable", "0\n");
    fs::create_directory_symlink(sys / "devices/usb/block/sdb/sdb1", sys / "dev/block/8:17");
    fs::create_directory_symlink(sys / "devices/usb/block/sdb", sys / "dev/block/8:16");
    fs::create_directory_symlink(sys / "devices/pci/block/vda", sys / "dev/block/254:0");
    EXPECT_TRUE(KWIsRemovableDevice(8, 17, "", sys.path()));
    EXPECT_TRUE(KWIsRemovableDevice(8, 16, "", sys.path()));
    EXPECT_FALSE(KWIsRemovableDevice(254, 0, "", sys.path()));
    // Neither 0:45 nor 9:9 has an entry under dev/block, and an unknown device counts as not
    // removable.
    EXPECT_FALSE(KWIsRemovableDevice(0, 45, "", sys.path()));
    EXPECT_FALSE(KWIsRemovableDevice(9, 9, "", sys.path()));
}

TEST(KWCanOrganize, onlyLooseShootFoldersWithOriginals) {
    const auto suffixes = KWBuiltInWorkflowSuffixes();
    TempFolder base;
    for (const char* folder : {"Wedding", "Wedding Export", "Empty", "Busy"}) fs::create_directory(base / folder);
    for (const char* file : {"Wedding/IMG_1.CR3", "Wedding Export/IMG_1.jpg", "Empty/notes.txt", "Busy/IMG_1.CR3",
                             "Busy/IMG_2.CR3.partial"})
        base.write(file, "x");
    EXPECT_TRUE(KWCanOrganize(base / "Wedding", suffixes));
    // This folder does hold a photo; its name ends in a workflow suffix, so it is taken for a
    // stage of a shoot and not a loose shoot.
    EXPECT_FALSE(KWCanOrganize(base / "Wedding Export", suffixes));
    EXPECT_FALSE(KWCanOrganize(base / "Empty", suffixes));
    EXPECT_FALSE(KWCanOrganize(base / "Busy", suffixes));
    fs::create_directory(base / "Wedding/RAW");
    fs::create_directory(base / "Wedding/Wedding Originals");
    // The loose photo is still there, but two originals folders leave no single place to move it
    // to.
    EXPECT_FALSE(KWCanOrganize(base / "Wedding", suffixes));
}

}  // namespace
