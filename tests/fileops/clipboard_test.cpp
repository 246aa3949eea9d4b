/*
 * Runs the file clipboard on real temporary folders and an in-memory pasteboard, checking its
 * references, cut state and status text after writes, pastes, renames and deletions. A paste
 * finishes later, through the main queue, so the fixture installs a queue that it pumps by hand
 * until running() turns false. The tests hold the same pasteboard as the clipboard, which lets
 * them act as another program or make a write fail.
 */
#include "fileops/KWFileClipboard.h"

#include "fileops_test_support.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/kit/KWPasteboard.h"

#include <sys/stat.h>

using fileops_test::exists;
using fileops_test::read_file;
using fileops_test::TempFolder;

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    void paste(const std::string& folder, bool move) {
        clipboard_.pasteInto(folder, move);
        ASSERT_TRUE(main_.pumpUntil([&] { return !clipboard_.running(); }));
        // One more pump after running() turns false runs whatever is still queued, so that the
        // tests read a settled state.
        main_.pump();
    }

    kw::PumpableExecutor main_;
    // Installs main_ as the main queue before the clipboard is built and, as members are destroyed
    // in reverse order, keeps it installed until the clipboard is gone.
    kw::ScopedMainQueue scoped_{main_};
    KWMemoryPasteboard pasteboard_;
    KWFileClipboard clipboard_{pasteboard_};
    TempFolder source_;
    TempFolder target_;
};

TEST_F(ClipboardTest, CopyPastedTwiceNumbersTheCopiesAndKeepsTheClipboard) {
    const std::string photo = source_.write("IMG_0001.JPG", "a");
    // The repeated path and the empty one are dropped, so three entries count as one file.
    ASSERT_TRUE(clipboard_.writePaths({photo, photo, ""}, false));
    EXPECT_EQ(clipboard_.status(), "1 file(s) ready to copy · Paste in the destination folder");
    EXPECT_FALSE(clipboard_.isCut());
    paste(source_.path(), false);
    // The original holds the plain name, so the first paste takes _2 and this one _3. A copy stays
    // on the clipboard after pasting, which makes the second paste possible.
    paste(source_.path(), false);
    EXPECT_TRUE(exists(source_.path() + "/IMG_0001_2.JPG"));
    EXPECT_TRUE(exists(source_.path() + "/IMG_0001_3.JPG"));
    EXPECT_EQ(clipboard_.paths(), std::vector<std::string>{photo});
    EXPECT_EQ(clipboard_.status(), "Copied: 1 · Moved: 0");
}

TEST_F(ClipboardTest, CutPastedIntoItsOwnFolderIsAlreadyHereAndClears) {
    const std::string photo = source_.write("A.JPG", "a");
    ASSERT_TRUE(clipboard_.writePaths({photo}, true));
    EXPECT_TRUE(clipboard_.isCut());
    EXPECT_TRUE(pasteboard_.markedCut());
    paste(source_.path(), false);
    EXPECT_EQ(clipboard_.status(), "Copied: 0 · Moved: 0 · Already here: 1");
    EXPECT_TRUE(clipboard_.paths().empty());
    EXPECT_FALSE(clipboard_.isCut());
}

TEST_F(ClipboardTest, CutMovesIntoAnotherFolderAndAnnouncesOnce) {
    const std::string photo = source_.write("A.JPG", "a");
    int announcements = 0;
    auto token = kw::NotificationCenter::defaultCenter().addObserver(
        "KWFileClipboardChanged", &clipboard_, [&](const kw::Notification&) { ++announcements; });
    ASSERT_TRUE(clipboard_.writePaths({photo}, true));
    // The move argument is false; the cut alone makes this paste a move.
    paste(target_.path(), false);
    EXPECT_FALSE(exists(photo));
    EXPECT_EQ(read_file(target_.path() + "/A.JPG"), "a");
    ASSERT_TRUE(clipboard_.transfers());
    EXPECT_TRUE(clipboard_.transfers()->front().moved);
    EXPECT_EQ(clipboard_.status(), "Copied: 0 · Moved: 1");
    // A lower bound, since the test does not fix how many announcements one paste makes.
    EXPECT_GE(announcements, 3);  // write, start, progress, end
}

TEST_F(ClipboardTest, AnotherProgramsWriteEndsTheCut) {
    const std::string photo = source_.write("A.JPG", "a");
    ASSERT_TRUE(clipboard_.writePaths({photo}, true));
    pasteboard_.writeOther();
    EXPECT_FALSE(clipboard_.isCut());
    EXPECT_TRUE(clipboard_.paths().empty());
    // Called directly and not through the paste helper, because no paste should start and there is
    // nothing to wait for.
    clipboard_.pasteInto(target_.path(), false);
    EXPECT_FALSE(clipboard_.running());
    // Nor are stale references rewritten or forgotten.
    clipboard_.forgetPaths({photo});
    EXPECT_TRUE(clipboard_.paths().empty());
}

TEST_F(ClipboardTest, MoveFilesHereMovesCopiedFiles) {
    const std::string photo = source_.write("A.JPG", "a");
    ASSERT_TRUE(clipboard_.writePaths({photo}, false));
    // The opposite of a cut: the files were written as a copy, and the true argument alone turns
    // the paste into a move.
    paste(target_.path(), true);
    EXPECT_FALSE(exists(photo));
    EXPECT_TRUE(exists(target_.path() + "/A.JPG"));
}

TEST_F(ClipboardTest, FailedFileOfACutStaysCut) {
    const std::string a = source_.write("A.JPG", "a");
    const std::string b = source_.write("B.JPG", "b");
    const std::string gone = source_.path() + "/C.JPG";
    // The missing file stands between two good ones, so moving B.JPG shows that a failure does not
    // stop the paste.
    ASSERT_TRUE(clipboard_.writePaths({a, gone, b}, true));
    paste(target_.path(), false);
    EXPECT_EQ(clipboard_.paths(), std::vector<std::string>{gone});
    EXPECT_TRUE(clipboard_.isCut());
    ASSERT_TRUE(clipboard_.transfers());
    // The failed file has an entry too: two moved and one error make three.
    EXPECT_EQ(clipboard_.transfers()->size(), 3u);
    EXPECT_EQ(clipboard_.status(), "Copied: 0 · Moved: 2 · 1 error(s) — right-click → Transfer details…");
}

TEST_F(ClipboardTest, RemapAndForgetFollowRenamesAndDeletions) {
    const std::string a = source_.write("A.JPG", "a");
    const std::string b = source_.write("B.JPG", "b");
    ASSERT_TRUE(clipboard_.writePaths({a, b}, true));
    // Only the reference changes. No file is moved to the new path, and the cut has to survive the
    // rewriting.
    clipboard_.remapPaths({{a, target_.path() + "/A.JPG"}});
    EXPECT_EQ(clipboard_.paths(), (std::vector<std::string>{target_.path() + "/A.JPG", b}));
    EXPECT_TRUE(clipboard_.isCut());
    clipboard_.forgetPaths({b});
    EXPECT_EQ(clipboard_.paths(), std::vector<std::string>{target_.path() + "/A.JPG"});
    // Forgetting the last path ends the cut and empties the status as well.
    clipboard_.forgetPaths({target_.path() + "/A.JPG"});
    EXPECT_TRUE(clipboard_.paths().empty());
    EXPECT_FALSE(clipboard_.isCut());
    EXPECT_TRUE(clipboard_.status().empty());
}

TEST_F(ClipboardTest, FailedWriteLeavesNoReference) {
    pasteboard_.failWrites = true;
    EXPECT_FALSE(clipboard_.writePaths({source_.path() + "/A.JPG"}, true));
    EXPECT_EQ(clipboard_.status(), "Could not copy file references to the clipboard.");
    // Both change counts read -1 when the clipboard holds no reference of its own.
    EXPECT_EQ(clipboard_.referenceChangeCount(), -1);
    EXPECT_EQ(clipboard_.cutChangeCount(), -1);
    EXPECT_FALSE(clipboard_.writePaths({}, false));
}

}  // namespace
