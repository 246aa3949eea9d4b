/*
 * Runs whole card imports against temporary folders and checks the report text, the names and
 * bytes that end up in Originals, and the progress value. Most tests fill card_ and call run(),
 * which goes through kw_import_card with collect_report receiving the report and
 * capture_through_reader supplying capture times. That capture callback also serves as a hook
 * inside a running import, where tests read the progress or request a stop at a chosen photo. The
 * reader and the progress counter are global, so the fixture clears the reader around each test,
 * and the direct counter test sets its own starting value.
 */
#include "core/card_import.h"
#include "core/kw.h"

#include "tests/core/transfer_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using transfer_test::content;
using transfer_test::exists;
using transfer_test::in_child;
using transfer_test::make_folder;
using transfer_test::names_in;
using transfer_test::read_file;
using transfer_test::TempFolder;
using transfer_test::write_file;

// One report as the callback received it. The text is copied into a string, so it can still be
// checked after the callback has returned.
struct Delivered {
    std::string text;
    bool incomplete = false;
};

// ctx must point to a vector of Delivered. Reports are appended, not overwritten, so a missing or
// a second report shows in the vector's size.
void collect_report(void* ctx, const char* text, bool incomplete) {
    static_cast<std::vector<Delivered>*>(ctx)->push_back({text, incomplete});
}

// The capture callback has no context pointer; the running case installs its reader here.
std::function<int64_t(const std::string&)> capture_reader;

// Without a reader the answer is 0, which the import takes as no capture time: a renaming run then
// uses the NO_DATE_ prefix.
int64_t capture_through_reader(const char* path) { return capture_reader ? capture_reader(path) : 0; }

class CardImport : public testing::Test {
protected:
    // Originals is deliberately absent after this, so a plain run has to create it. Tests that
    // need earlier imports in place make the folder themselves.
    void SetUp() override {
        make_folder(card_);
        make_folder(card_ + "/DCIM/100X");
        make_folder(session_);
        capture_reader = nullptr;
    }
    // Some readers hold references to locals of the test that installed them, so none may outlive
    // it.
    void TearDown() override { capture_reader = nullptr; }

    std::string dcim(const std::string& name) const { return card_ + "/DCIM/100X/" + name; }
    std::string original(const std::string& name) const { return originals_ + "/" + name; }

    // The bytes follow from the seed: the same seed under another name stands for the same photo.
    // The size is always 300, so different photos made here cannot be told apart by size.
    void put(const std::string& path, const std::string& seed) { write_file(path, content(seed, 300)); }

    // One run through the exported function; exactly one report is expected.
    Delivered run(bool rename = false) {
        std::vector<Delivered> reports;
        kw_import_card(card_.c_str(), session_.c_str(), rename, &capture_through_reader, &reports,
                       &collect_report);
        // This check does not end the function, so the return below must cope with an empty
        // vector, where front() would be undefined.
        EXPECT_EQ(reports.size(), 1u) << "every run reports exactly once";
        return reports.empty() ? Delivered{} : reports.front();
    }

    // Must stay the first of these members: the paths below are built from it, and members are
    // initialised in the order of declaration.
    TempFolder root_;
    std::string card_ = root_ / "card";
    std::string session_ = root_ / "session";
    std::string originals_ = session_ + "/Originals";
};

// Builds the text of a completed run. Copied and skipped count files, sidecars included, while
// undated counts shots: summary(3, 0, 0) gives "3 copied · 0 identical files skipped · 0 groups
// without capture time".
std::string summary(int copied, int skipped, int undated) {
    // A count of one reads in the singular.
    return std::to_string(copied) + " copied \u00b7 " + std::to_string(skipped) +
           (skipped == 1 ? " identical file" : " identical files") + " skipped \u00b7 " + std::to_string(undated) +
           (undated == 1 ? " group" : " groups") + " without capture time";
}

TEST_F(CardImport, copiesAShotWithItsSidecarAndRecognisesItOnTheNextRun) {
    put(dcim("IMG_0001.CR2"), "raw");
    put(dcim("IMG_0001.JPG"), "jpg");
    put(dcim("IMG_0001.xmp"), "xmp");

    auto first = run();
    EXPECT_EQ(first.text, summary(3, 0, 0));
    EXPECT_FALSE(first.incomplete);
    EXPECT_EQ(names_in(originals_),
              (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0001.xmp"}));
    EXPECT_EQ(read_file(original("IMG_0001.CR2")), read_file(dcim("IMG_0001.CR2")));
    EXPECT_EQ(kw_card_progress(false), 100u);

    auto second = run();
    EXPECT_EQ(second.text, summary(0, 3, 0));
    EXPECT_EQ(names_in(originals_).size(), 3u);
}

// The stamp 20240315143000123 becomes the prefix 20240315_143000_123 for every file of the shot,
// the sidecar included. Later runs find the same bytes under the new names whether or not they
// rename, so switching the option does not import a card twice.
TEST_F(CardImport, namesByCaptureTimeAndRecognisesRenamedShotsEitherWay) {
    put(dcim("IMG_0001.CR2"), "raw");
    put(dcim("IMG_0001.JPG"), "jpg");
    put(dcim("IMG_0001.CR2.xmp"), "xmp");
    std::vector<std::string> asked;
    capture_reader = [&](const std::string& path) -> int64_t {
        asked.push_back(path);
        // The RAW has no capture time; the JPEG of the same shot gives it.
        return path.ends_with(".JPG") ? 20240315143000123 : 0;
    };

    auto first = run(true);
    EXPECT_EQ(first.text, summary(3, 0, 0));
    EXPECT_EQ(names_in(originals_), (std::vector<std::string>{"20240315_143000_123_IMG_0001.CR2",
                                                              "20240315_143000_123_IMG_0001.CR2.xmp",
                                                              "20240315_143000_123_IMG_0001.JPG"}));
    // Asked in sorted order, photos only, until one answers.
    EXPECT_EQ(asked, (std::vector<std::string>{dcim("IMG_0001.CR2"), dcim("IMG_0001.JPG")}));

    EXPECT_EQ(run(true).text, summary(0, 3, 0));
    EXPECT_EQ(run(false).text, summary(0, 3, 0));
    EXPECT_EQ(names_in(originals_).size(), 3u);
}

// A negative stamp counts like 0. The photo is still copied, under NO_DATE_, and adds one to the
// undated count.
TEST_F(CardImport, countsShotsWithoutCaptureTimeAsNoDate) {
    put(dcim("IMG_0001.JPG"), "one");
    put(dcim("IMG_0002.JPG"), "two");
    capture_reader = [](const std::string& path) -> int64_t {
        return path.ends_with("2.JPG") ? 20240101000000000 : -1;
    };
    EXPECT_EQ(run(true).text, summary(2, 0, 1));
    EXPECT_EQ(names_in(originals_),
              (std::vector<std::string>{"20240101_000000_000_IMG_0002.JPG", "NO_DATE_IMG_0001.JPG"}));
}

// Only the RAW's name is taken, yet all three files get " (1)", because a sidecar or JPEG left
// under the plain name would appear to belong to the other photo. The second run must recognise
// the numbered names too.
TEST_F(CardImport, keepsAShotsNamesTogetherWhenOneNameIsTaken) {
    put(dcim("IMG_0001.CR2"), "raw");
    put(dcim("IMG_0001.JPG"), "jpg");
    put(dcim("IMG_0001.xmp"), "xmp");
    make_folder(originals_);
    put(original("IMG_0001.CR2"), "another photo");

    EXPECT_EQ(run().text, summary(3, 0, 0));
    EXPECT_EQ(names_in(originals_), (std::vector<std::string>{"IMG_0001 (1).CR2", "IMG_0001 (1).JPG",
                                                              "IMG_0001 (1).xmp", "IMG_0001.CR2"}));
    EXPECT_EQ(read_file(original("IMG_0001.CR2")), content("another photo", 300));
    EXPECT_EQ(run().text, summary(0, 3, 0));
}

TEST_F(CardImport, finishesAPartlyImportedShot) {
    put(dcim("IMG_0001.CR2"), "raw");
    put(dcim("IMG_0001.JPG"), "jpg");
    make_folder(originals_);
    put(original("IMG_0001.CR2"), "raw");  // an earlier run stopped after the RAW

    // The JPEG goes under the plain name beside the RAW already there. Treating the identical RAW
    // as a conflict would have moved the rest of the shot to " (1)".
    EXPECT_EQ(run().text, summary(1, 1, 0));
    EXPECT_EQ(read_file(original("IMG_0001.JPG")), read_file(dcim("IMG_0001.JPG")));
}

TEST_F(CardImport, tellsEarlierImportsApartAmongPhotosOfOneSize) {
    // Uncompressed RAWs: every file has the same size. B was imported before under a
    // capture-time name; the earlier file beside it shares C's first 64 KiB but not its end.
    const std::string head = content("shared head", 65536);
    // All files are 70000 bytes long, and C differs from the earlier file only in its last 4464
    // bytes. Size and first 64 KiB are therefore not enough to call a file identical: B is
    // skipped, while A and C are copied.
    write_file(dcim("A.RAF"), content("a", 70000));
    write_file(dcim("B.RAF"), content("b", 70000));
    write_file(dcim("C.RAF"), head + content("c", 70000 - 65536));
    make_folder(originals_);
    write_file(original("20240101_000000_000_B.RAF"), content("b", 70000));
    write_file(original("20240101_000001_000_C.RAF"), head + content("not c", 70000 - 65536));

    EXPECT_EQ(run().text, summary(2, 1, 0));
    EXPECT_EQ(names_in(originals_),
              (std::vector<std::string>{"20240101_000000_000_B.RAF", "20240101_000001_000_C.RAF",
                                        "A.RAF", "C.RAF"}));
    EXPECT_EQ(read_file(original("C.RAF")), read_file(dcim("C.RAF")));
}

// Of everything placed here only ._IMG_0003.JPG is imported. A dot file with a photo extension
// counts, but a dot folder is not entered, a link is not followed, and a sidecar needs a photo of
// its own shot.
TEST_F(CardImport, walksOnlyWhatBelongsToShots) {
    put(dcim("IMG_0002.xmp"), "lone sidecar");
    put(dcim("._IMG_0003.JPG"), "hidden file");
    put(dcim("notes.txt"), "text");
    make_folder(card_ + "/.Trashes");
    put(card_ + "/.Trashes/IMG_0009.JPG", "deleted");
    put(root_ / "outside.JPG", "outside");
    ASSERT_EQ(::symlink((root_ / "outside.JPG").c_str(), dcim("LINK.JPG").c_str()), 0);

    EXPECT_EQ(run().text, summary(1, 0, 0));
    EXPECT_EQ(names_in(originals_, true), (std::vector<std::string>{"._IMG_0003.JPG"}));
}

// With no shots there is no step that could raise the progress, so the end of the run itself has
// to bring it to 100.
TEST_F(CardImport, anEmptyCardEndsAtFullProgress) {
    EXPECT_EQ(run().text, summary(0, 0, 0));
    EXPECT_EQ(kw_card_progress(false), 100u);
}

TEST_F(CardImport, refusesADestinationInsideTheCardBeforeCreatingAnything) {
    put(dcim("IMG_0001.JPG"), "jpg");
    std::vector<Delivered> reports;
    const std::string inside = card_ + "/DCIM";
    kw_import_card(card_.c_str(), inside.c_str(), false, nullptr, &reports, &collect_report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Choose a destination outside the source.");
    EXPECT_TRUE(reports[0].incomplete);
    // The refusal has to come before Originals is made, otherwise the card would already have been
    // written to.
    EXPECT_FALSE(exists(inside + "/Originals"));

    // A card inside the session's Originals is refused too.
    make_folder(originals_ + "/card");
    // Both calls report into the same vector, so it is emptied for the size check to count the
    // second call alone.
    reports.clear();
    const std::string nested = originals_ + "/card";
    kw_import_card(nested.c_str(), session_.c_str(), false, nullptr, &reports, &collect_report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "Choose a destination outside the source.");
}

// The link leads to a real folder and is refused all the same; nothing may be written through it,
// which the last check confirms.
TEST_F(CardImport, refusesOriginalsThatAreNotAFolder) {
    put(dcim("IMG_0001.JPG"), "jpg");
    make_folder(root_ / "elsewhere");
    ASSERT_EQ(::symlink((root_ / "elsewhere").c_str(), originals_.c_str()), 0);
    auto linked = run();
    EXPECT_EQ(linked.text, "Originals must be a regular directory.");
    EXPECT_TRUE(linked.incomplete);
    EXPECT_TRUE(names_in(root_ / "elsewhere").empty());
}

TEST_F(CardImport, reportsUnresolvablePathsWithTheSystemText) {
    std::vector<Delivered> reports;
    const std::string missing = root_ / "missing";
    kw_import_card(missing.c_str(), session_.c_str(), false, nullptr, &reports, &collect_report);
    ASSERT_EQ(reports.size(), 1u);
    // The number is the system's errno, here ENOENT, and is part of the expected text.
    EXPECT_EQ(reports[0].text, "No such file or directory (os error 2)");
    EXPECT_TRUE(reports[0].incomplete);
}

// A null card or session path returns without calling back, unlike the other failures here, which
// report once. A caller waiting for a report would wait in vain.
TEST_F(CardImport, nullArgumentsReportNothing) {
    std::vector<Delivered> reports;
    kw_import_card(nullptr, session_.c_str(), false, nullptr, &reports, &collect_report);
    kw_import_card(card_.c_str(), nullptr, false, nullptr, &reports, &collect_report);
    EXPECT_TRUE(reports.empty());
}

// The byte 0xff cannot occur in UTF-8. The run ends with an error instead of skipping the photo
// silently.
TEST_F(CardImport, aShotNameThatIsNotUtf8IsInvalidData) {
    put(dcim("IMG_\xff.JPG"), "bad name");
    auto report = run();
    EXPECT_EQ(report.text, "invalid data");
    EXPECT_TRUE(report.incomplete);
}

TEST_F(CardImport, aStopFinishesTheCurrentShotAndEndsAtTheNext) {
    for (const char* shot : {"IMG_0001", "IMG_0002", "IMG_0003"}) {
        put(dcim(std::string(shot) + ".CR2"), std::string(shot) + "raw");
        put(dcim(std::string(shot) + ".JPG"), std::string(shot) + "jpg");
    }
    // The stop arrives while the second shot is being named, before its copies.
    capture_reader = [](const std::string& path) -> int64_t {
        // Asking with true requests the stop and returns 101, a value above full progress that
        // marks a stopped run. Both files of the second shot still arrive, and the third shot is
        // not begun.
        if (path.find("IMG_0002.CR2") != std::string::npos) {
            EXPECT_EQ(kw_card_progress(true), 101u);
        }
        return 0;
    };
    auto stopped = run(true);
    EXPECT_EQ(stopped.text, "Stopped. Completed files retained. Repeat import to resume.");
    EXPECT_TRUE(stopped.incomplete);
    EXPECT_EQ(names_in(originals_),
              (std::vector<std::string>{"NO_DATE_IMG_0001.CR2", "NO_DATE_IMG_0001.JPG",
                                        "NO_DATE_IMG_0002.CR2", "NO_DATE_IMG_0002.JPG"}));
    EXPECT_EQ(kw_card_progress(false), 101u);

    capture_reader = nullptr;
    // Four files are recognised and two copied. Only the third shot counts as undated, although
    // none has a capture time, because shots already in Originals do not add to that count.
    EXPECT_EQ(run(true).text, summary(2, 4, 1));
    EXPECT_EQ(names_in(originals_).size(), 6u);
}

// A stop takes effect before a next shot, and here there is none. The import is complete and
// reports so, while the progress stays at 101; reading it twice shows that reading does not reset
// it.
TEST_F(CardImport, aStopDuringTheLastShotStillEndsWithTheSummary) {
    put(dcim("IMG_0001.JPG"), "one");
    put(dcim("IMG_0002.JPG"), "two");
    capture_reader = [](const std::string& path) -> int64_t {
        if (path.ends_with("IMG_0002.JPG")) kw_card_progress(true);
        return 20240101120000000;
    };
    auto report = run(true);
    EXPECT_EQ(report.text, summary(2, 0, 0));
    EXPECT_FALSE(report.incomplete);
    EXPECT_EQ(kw_card_progress(false), 101u);
    EXPECT_EQ(kw_card_progress(false), 101u);

    // The next run starts again from 0.
    capture_reader = [](const std::string&) -> int64_t {
        EXPECT_LT(kw_card_progress(false), 100u);
        return 0;
    };
    put(dcim("IMG_0003.JPG"), "three");
    EXPECT_EQ(run(true).text, summary(1, 2, 1));
}

// Each shot has one photo, so the reader is called once per shot, before that shot is counted as
// done. With four shots it sees 0, 25, 50 and 75.
TEST_F(CardImport, progressRisesShotByShot) {
    for (int i = 0; i < 4; ++i)
        put(dcim("IMG_000" + std::to_string(i) + ".JPG"), "shot" + std::to_string(i));
    std::vector<uint64_t> seen;
    capture_reader = [&](const std::string&) -> int64_t {
        seen.push_back(kw_card_progress(false));
        return 0;
    };
    run(true);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 25, 50, 75}));
    EXPECT_EQ(kw_card_progress(false), 100u);
}

TEST(CardProgress, isAnAtomicMaximumThatAStopAlwaysWins) {
    // The counter is global and may still hold 101 from an earlier stop, which raising cannot
    // lower; only a direct store can.
    cards::PROGRESS.store(0);
    std::atomic<bool> go{false};
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t)
        raisers.emplace_back([&] {
            // The threads spin here until all have been created, so that their raises overlap with
            // the stop below.
            while (!go.load()) {
            }
            for (uint64_t v = 0; v <= 100; ++v) cards::raise_progress(v);
        });
    go.store(true);
    kw_card_progress(true);
    for (auto& thread : raisers) thread.join();
    EXPECT_EQ(kw_card_progress(false), 101u);

    // Raising to 10 must leave 40, as a late, smaller value may not move the progress back.
    cards::PROGRESS.store(40);
    cards::raise_progress(10);
    EXPECT_EQ(kw_card_progress(false), 40u);
}

// The stamp is a decimal number with the milliseconds in the last three digits, the time in the
// six before them and the date in front.
struct CaptureCase {
    const char* name;
    int64_t stamp;
    const char* part;  // nullptr: no capture part
};

class CapturePart : public testing::TestWithParam<CaptureCase> {};

TEST_P(CapturePart, formatsDateTimeAndMilliseconds) {
    auto part = cards::capture_part(GetParam().stamp);
    if (GetParam().part == nullptr) {
        EXPECT_FALSE(part.has_value());
    } else {
        ASSERT_TRUE(part.has_value());
        EXPECT_EQ(*part, GetParam().part);
    }
}

// For 20240102030405006 the parts are 20240102, 030405 and 006. Time and milliseconds are padded
// with zeros but the date is not, so a stamp of 1 gives "0_000000_001". Zero and negative stamps
// give no part at all.
INSTANTIATE_TEST_SUITE_P(
    Stamps, CapturePart,
    testing::Values(CaptureCase{"full", 20240315143000123, "20240315_143000_123"},
                    CaptureCase{"leadingZeros", 20240102030405006, "20240102_030405_006"},
                    CaptureCase{"tiny", 1, "0_000000_001"}, CaptureCase{"zero", 0, nullptr},
                    CaptureCase{"negative", -20240315143000123, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardImport, tenThousandConflictingNamesEndTheRun) {
    put(dcim("IMG.JPG"), "card photo");
    make_folder(originals_);
    // Every name up to " (9998)" is taken by something else; " (9999)" is the last try.
    make_folder(original("IMG.JPG"));
    // Folders serve as obstacles, since an entry of any kind takes a name. With the plain name and
    // 1 to 9998 occupied, one try remains.
    for (int k = 1; k <= 9998; ++k) make_folder(original("IMG (" + std::to_string(k) + ").JPG"));
    EXPECT_EQ(run().text, summary(1, 0, 0));
    EXPECT_TRUE(exists(original("IMG (9999).JPG")));

    // This replaces the card photo with other bytes, so the copy made as " (9999)" is now a
    // conflict as well and no name is left. The error names the shot's path without extension.
    put(dcim("IMG.JPG"), "another card photo");
    auto report = run();
    EXPECT_EQ(report.text, "Too many conflicts: " + card_ + "/DCIM/100X/IMG");
    EXPECT_TRUE(report.incomplete);
}

TEST_F(CardImport, aFailedCopyNamesTheCountTheFileAndTheError) {
    put(dcim("IMG_0001.JPG"), "one");
    put(dcim("IMG_0002.JPG"), "two");
    make_folder(originals_);
    put(original("IMG_0001.JPG"), "one");
    // Originals can be read but not written. The first photo is recognised as identical and needs
    // no write; the second one fails, hence "0 copied".
    ASSERT_EQ(::chmod(originals_.c_str(), 0555), 0);
    // The child runs as another user and must be able to pass through the root folder. It drops
    // root because root ignores permission bits.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    in_child(
        [&] {
            std::vector<Delivered> reports;
            kw_import_card(card_.c_str(), session_.c_str(), false, nullptr, &reports, &collect_report);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].text,
                      "0 copied. " + dcim("IMG_0002.JPG") + ": Permission denied (os error 13)");
            EXPECT_TRUE(reports[0].incomplete);
        },
        /*as_nobody=*/true);
    EXPECT_EQ(names_in(originals_, true), (std::vector<std::string>{"IMG_0001.JPG"}));
}

TEST_F(CardImport, recordsPhotosButNotSidecarsInTheLinksLog) {
    put(dcim("IMG_0001.CR2"), "raw");
    put(dcim("IMG_0001.xmp"), "xmp");
    const std::string work = root_ / "work";
    // The versions store is started in a child process, so its state does not reach later tests in
    // this one.
    in_child([&] {
        kw_versions_start(work.c_str());
        EXPECT_EQ(run().text, summary(2, 0, 0));
        auto log = read_file(work + "/photo-links-v1.tsv");
        ASSERT_TRUE(log.has_value());
        auto lines = transfer_test::split(*log, '\n');
        // Two files are copied but one line is logged: the sidecar leaves no record. Fields 1 and
        // 3 hold the source and destination paths.
        ASSERT_EQ(lines.size(), 1u) << *log;
        auto fields = transfer_test::split(lines[0], '\t');
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields[1], dcim("IMG_0001.CR2"));
        EXPECT_EQ(fields[3], original("IMG_0001.CR2"));
        EXPECT_EQ(fields[4], "Copy");
    });
}

}  // namespace
