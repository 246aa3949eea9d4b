/*
 * Drives transfer::run on real files in a temporary folder. A review answers with a plan text,
 * copy and move must be handed that same text back, and undo works from the journal that a move
 * leaves in the work folder. The Transfer fixture wraps these requests and records the pairs
 * reported while files move; TransferAcross points the destination at a second volume, where a
 * move has to copy and remove instead of rename. Parameterized suites cover refused input, journal
 * parsing and damaged journals. The last cases go through the C function kw_transfer in forked
 * children, because the work root it uses belongs to the whole process.
 */
#include "core/kw.h"
#include "core/transfer.h"

#include "tests/core/transfer_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

namespace {

using transfer_test::content;
using transfer_test::exists;
using transfer_test::in_child;
using transfer_test::make_folder;
using transfer_test::mode_of;
using transfer_test::names_in;
using transfer_test::read_file;
using transfer_test::split;
using transfer_test::TempFolder;
using transfer_test::write_file;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One answer in flat form. `text` holds the result or the error message, so `ok` has to be read
// with it. `moved` is filled while the call runs and keeps its pairs when the call fails halfway.
struct Outcome {
    bool ok = false;
    std::string text;
    Pairs moved;
};

// The identity text that plans, receipts and the log hold for a file, or nothing when it cannot be
// had. It stays the same through a rename, and differs once the modification time was set or the
// file was copied to another volume.
std::optional<std::string> stamp(const std::string& path) {
    auto found = transfer::identity(path);
    if (!found) return std::nullopt;
    return *found;
}

// Keeps work, source and destination as sibling folders under one temporary root, so moves between
// them stay on one volume unless a derived fixture replaces `destination_`.
class Transfer : public testing::Test {
protected:
    // The work folder starts empty, which lets a test prove that a refused call wrote nothing
    // there. A fatal failure in make_folder makes googletest skip the test body.
    void SetUp() override {
        make_folder(work_);
        make_folder(source_);
        make_folder(destination_);
    }

    // Runs one request and gathers everything it reported. The callback holds `outcome` and `also`
    // by reference, so it must not be called after this function has returned.
    Outcome call(std::string_view action, const std::string& sources, const std::string& destination,
                 const std::string& plan = "", transfer::MovedFunction also = nullptr) {
        Outcome outcome;
        // The fields are set by position: work root, sources, destination, action, plan, callback.
        // Reordering them in Request could swap two strings without a compile error.
        transfer::Request request{work_,
                                  sources,
                                  destination,
                                  action,
                                  plan,
                                  [&](const std::string& from, const std::string& to) {
                                      outcome.moved.emplace_back(from, to);
                                      // Runs in the middle of the transfer, after the pair is
                                      // recorded. Tests use it to change files between two lines
                                      // of a plan, or to start a second call while the first is
                                      // still running.
                                      if (also) also(from, to);
                                  }};
        auto result = transfer::run(request);
        outcome.ok = result.ok();
        outcome.text = result ? *result : result.error().message;
        return outcome;
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. After a failed review
    // the error message is returned as if it were the plan, and the test goes on with it.
    std::string review(const std::string& sources, const std::string& destination) {
        auto reviewed = call("review", sources, destination);
        EXPECT_TRUE(reviewed.ok) << reviewed.text;
        return reviewed.text;
    }

    // Review and carry out `action` ("copy" or "move").
    Outcome reviewed(std::string_view action, const std::string& sources, const std::string& destination,
                     transfer::MovedFunction also = nullptr) {
        // The review is an argument, so it has finished before the second call starts. Overlapping
        // calls would be refused with "Another transfer is running."
        return call(action, sources, destination, review(sources, destination), std::move(also));
    }

    // Undo takes two steps like a move: reviewUndo answers with the journal text, and undo is
    // handed that text. When the first step is refused its answer is returned, which is how tests
    // see "No move journal available."
    Outcome undo() {
        auto journal = call("reviewUndo", "", "");
        if (!journal.ok) return journal;
        return call("undo", "", "", journal.text);
    }

    std::string src(const std::string& name) const { return source_ + "/" + name; }
    std::string dst(const std::string& name) const { return destination_ + "/" + name; }
    // The bytes are seeded with the full path, so files at different paths differ and a mix-up
    // shows when contents are compared. Putting the same path again writes the same bytes.
    void put(const std::string& path) { write_file(path, content(path, 20000)); }
    // The journal carries this name while a move is unfinished. After a successful move it is gone
    // and the same text is found under `completed()`.
    std::string journal() const { return work_ + "/photo-move-v1.tsv"; }
    std::string completed() const { return work_ + "/photo-move-v1.completed.tsv"; }
    // Written when files are copied across volumes; a move by rename leaves none.
    std::string receipts() const { return work_ + "/photo-move-v1.completed.receipts"; }

    // Must stay the first member: members are initialized in declaration order, and the paths
    // below are built from it.
    TempFolder root_;
    std::string work_ = root_ / "work";
    std::string source_ = root_ / "src";
    std::string destination_ = root_ / "dst";
};

// Builds the plan line expected for one file: stamp, source and destination, separated by tabs.
// The stamp is read from disk now and dereferenced unchecked, so the source must exist and still
// be in the state the plan should describe.
std::string line(const std::string& source, const std::string& destination) {
    return *stamp(source) + "\t" + source + "\t" + destination + "\n";
}

TEST_F(Transfer, reviewIsStableAndATouchedSourceNeedsANewReview) {
    put(src("IMG_1.JPG"));
    const std::string plan = review(src("IMG_1.JPG"), destination_);
    EXPECT_EQ(plan, line(src("IMG_1.JPG"), dst("IMG_1.JPG")));
    EXPECT_EQ(review(src("IMG_1.JPG"), destination_), plan);

    // Bytes and size stay as they were; only the file's times change. That alone must make the
    // plan stale, and the refusal has to come before a journal is written or a file is moved.
    transfer_test::set_mtime(src("IMG_1.JPG"), 1700000000, 5);
    auto moved = call("move", src("IMG_1.JPG"), destination_, plan);
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.text, "Files changed. Review again.");
    EXPECT_TRUE(exists(src("IMG_1.JPG")));
    EXPECT_TRUE(names_in(destination_).empty());
    EXPECT_FALSE(exists(journal()));
}

// Naming one photo also plans files with the same stem, but only those with accepted extensions.
// The order is that of the paths, not of the request.
TEST_F(Transfer, plansSameStemCompanionsInPathOrder) {
    for (const char* name : {"IMG_7.JPG", "IMG_7.NEF", "IMG_7.NEF.xmp", "IMG_7.txt", "IMG_70.JPG",
                             "IMG_8.HEIC", "IMG_8.CR3", "IMG_8.jpg", "IMG_8.png", "IMG_8.ACR"})
        put(src(name));
    // IMG_7.txt is left out for its extension, and IMG_70.JPG because its stem merely begins with
    // IMG_7. The sidecar IMG_7.NEF.xmp belongs to the group although it carries two extensions.
    EXPECT_EQ(review(src("IMG_7.JPG"), destination_),
              line(src("IMG_7.JPG"), dst("IMG_7.JPG")) + line(src("IMG_7.NEF"), dst("IMG_7.NEF")) +
                  line(src("IMG_7.NEF.xmp"), dst("IMG_7.NEF.xmp")));
    // Capital letters sort before small ones, so IMG_8.jpg comes after IMG_8.HEIC. IMG_8.png is
    // not taken along.
    EXPECT_EQ(review(src("IMG_8.HEIC"), destination_),
              line(src("IMG_8.ACR"), dst("IMG_8.ACR")) + line(src("IMG_8.CR3"), dst("IMG_8.CR3")) +
                  line(src("IMG_8.HEIC"), dst("IMG_8.HEIC")) + line(src("IMG_8.jpg"), dst("IMG_8.jpg")));
    // A source named twice, or also reached as a companion, is planned once.
    EXPECT_EQ(review(src("IMG_7.NEF") + "\n" + src("IMG_7.JPG") + "\n" + src("IMG_7.NEF"), destination_),
              review(src("IMG_7.JPG"), destination_));
}

// Both names become img_7.jpg in lower case, so they would collide on a volume that ignores case.
// The b file is requested first, yet it is the one refused: in path order a/IMG_7.jpg comes
// earlier and takes the name.
TEST_F(Transfer, twoFilesForOneLowerCasedNameAreRefused) {
    make_folder(root_ / "a");
    make_folder(root_ / "b");
    put(root_ / "a/IMG_7.jpg");
    put(root_ / "b/img_7.JPG");
    auto reviewed =
        call("review", (root_ / "b/img_7.JPG") + "\n" + (root_ / "a/IMG_7.jpg"), destination_);
    EXPECT_FALSE(reviewed.ok);
    EXPECT_EQ(reviewed.text, "Name already in use: " + dst("img_7.JPG"));
}

struct RefusalCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* sources;      // "{src}" is replaced by the source folder
    const char* destination;  // "{root}" is replaced by the test folder
    const char* message;      // "{root}" and "{src}" replaced
};

class TransferRefusals : public Transfer, public testing::WithParamInterface<RefusalCase> {
protected:
    // Puts the real folders in place of the markers, since the temporary path is known only at run
    // time: "{src}/IMG_1.JPG" becomes the source folder followed by /IMG_1.JPG.
    std::string fill(std::string text) {
        for (auto [key, value] :
             {std::pair<std::string, std::string>{"{src}", source_}, {"{root}", root_.path()}}) {
            // The search starts at the front again after each replacement, so the loop ends only
            // because the inserted path does not contain the marker itself.
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        }
        return text;
    }
};

// The same set of files is laid out for each case, so cases differ only in their parameters. The
// closing checks prove that a refusal adds nothing to the destination and leaves no journal in the
// work folder.
TEST_P(TransferRefusals, answerWithTheirMessageAndChangeNothing) {
    put(src("IMG_1.JPG"));
    put(src("notes.txt"));
    write_file(root_ / "file", "x");
    ASSERT_EQ(::symlink(destination_.c_str(), (root_ / "link").c_str()), 0);
    ASSERT_EQ(::symlink(src("IMG_1.JPG").c_str(), src("LINK.JPG").c_str()), 0);
    put(dst("TAKEN.JPG"));
    put(src("TAKEN.JPG"));
    // A tab separates the fields of a plan line, so a name containing one could not be read back
    // from the journal.
    put(src("tab\tname.JPG"));

    auto reviewed = call("review", fill(GetParam().sources), fill(GetParam().destination));
    EXPECT_FALSE(reviewed.ok);
    EXPECT_EQ(reviewed.text, fill(GetParam().message));
    EXPECT_EQ(names_in(destination_), (std::vector<std::string>{"TAKEN.JPG"}));
    EXPECT_TRUE(names_in(work_).empty());
}

// A path that does not exist is answered with the system's own error text, while one that exists
// but is no real folder or regular file gets a message of its own. A link is refused even when its
// target would do. An empty line between sources is an error, and a wholly empty list gets a
// different message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferRefusals,
    testing::Values(
        RefusalCase{"missingDestination", "{src}/IMG_1.JPG", "{root}/none",
                    "No such file or directory (os error 2)"},
        RefusalCase{"destinationIsAFile", "{src}/IMG_1.JPG", "{root}/file",
                    "Choose an existing destination folder."},
        RefusalCase{"destinationIsALink", "{src}/IMG_1.JPG", "{root}/link",
                    "Choose an existing destination folder."},
        RefusalCase{"relativeDestination", "{src}/IMG_1.JPG", "dst",
                    "Choose an existing destination folder."},
        RefusalCase{"emptyDestination", "{src}/IMG_1.JPG", "", "Choose an existing destination folder."},
        RefusalCase{"relativeSource", "src/IMG_1.JPG", "{root}/dst", "Select photo files."},
        RefusalCase{"notAPhoto", "{src}/notes.txt", "{root}/dst", "Select photo files."},
        RefusalCase{"emptyLineAmongSources", "{src}/IMG_1.JPG\n\n{src}/IMG_1.JPG", "{root}/dst",
                    "Select photo files."},
        RefusalCase{"noSources", "", "{root}/dst", "Select photos first."},
        RefusalCase{"linkedSource", "{src}/LINK.JPG", "{root}/dst", "Only regular files are supported."},
        RefusalCase{"missingSource", "{src}/GONE.JPG", "{root}/dst",
                    "No such file or directory (os error 2)"},
        RefusalCase{"destinationTaken", "{src}/TAKEN.JPG", "{root}/dst",
                    "Name already in use: {root}/dst/TAKEN.JPG"},
        RefusalCase{"tabInName", "{src}/tab\tname.JPG", "{root}/dst", "Unsupported filename"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ParseCase {
    const char* name;
    const char* text;
    const char* error;  // nullptr: parses
    // Compared only when `error` is null; the 0 in the failing cases is not looked at.
    size_t lines;
};

class TransferParse : public testing::TestWithParam<ParseCase> {};

// The two messages separate two checks: a line without exactly three fields is "Incomplete move
// journal", while three fields with unusable paths are "Invalid journal".
TEST_P(TransferParse, readsThreeFieldsWithAbsolutePathsOfOneName) {
    auto parsed = transfer::parse(GetParam().text);
    if (GetParam().error == nullptr) {
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->size(), GetParam().lines);
    } else {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().message, GetParam().error);
    }
}

// Empty text parses to no lines, and the last line may lack its line feed. A second feed at the
// end does count, as an empty line with too few fields. The stamp "s" passes, so parsing does not
// compare stamps with files. In otherName the paths end in x.jpg and y.jpg, which is refused
// because a move keeps the file name.
INSTANTIATE_TEST_SUITE_P(
    Texts, TransferParse,
    testing::Values(ParseCase{"empty", "", nullptr, 0},
                    ParseCase{"twoLines", "s\t/a/x.jpg\t/b/x.jpg\ns\t/a/y.jpg\t/b/y.jpg\n", nullptr, 2},
                    ParseCase{"lastLineWithoutFeed", "s\t/a/x.jpg\t/b/x.jpg", nullptr, 1},
                    ParseCase{"twoFields", "s\t/a/x.jpg\n", "Incomplete move journal", 0},
                    ParseCase{"fourFields", "s\t/a/x.jpg\t/b/x.jpg\tmore\n", "Incomplete move journal",
                              0},
                    ParseCase{"emptyLine", "s\t/a/x.jpg\t/b/x.jpg\n\n", "Incomplete move journal", 0},
                    ParseCase{"relativeSource", "s\ta/x.jpg\t/b/x.jpg\n", "Invalid journal", 0},
                    ParseCase{"emptyDestination", "s\t/a/x.jpg\t\n", "Invalid journal", 0},
                    ParseCase{"otherName", "s\t/a/x.jpg\t/b/y.jpg\n", "Invalid journal", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferNames, setAsideReplacesTheLastExtension) {
    EXPECT_EQ(transfer::set_aside_path("/w/photo-move-v1.tsv", 17), "/w/photo-move-v1.17.previous");
    EXPECT_EQ(transfer::set_aside_path("/w/photo-move-v1.completed.tsv", 5),
              "/w/photo-move-v1.completed.5.previous");
    // The completed journal and the receipts differ only in their extension, so the same number
    // would give both the same path. Setting both aside therefore takes two different numbers.
    EXPECT_EQ(transfer::set_aside_path("/w/photo-move-v1.completed.receipts", 0),
              "/w/photo-move-v1.completed.0.previous");
}

TEST_F(Transfer, movesWithinOneVolumeByRenaming) {
    put(src("IMG_1.CR2"));
    put(src("IMG_1.JPG"));
    // Taken before the move, because the source path is gone afterwards.
    auto before = stamp(src("IMG_1.CR2"));
    const std::string plan = review(src("IMG_1.CR2"), destination_);

    auto moved = call("move", src("IMG_1.CR2"), destination_, plan);
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(moved.text, "Files moved.");
    EXPECT_EQ(moved.moved,
              (Pairs{{src("IMG_1.CR2"), dst("IMG_1.CR2")}, {src("IMG_1.JPG"), dst("IMG_1.JPG")}}));
    EXPECT_EQ(stamp(dst("IMG_1.CR2")), before) << "a rename keeps the file itself";
    EXPECT_TRUE(names_in(source_).empty());
    EXPECT_FALSE(exists(journal()));
    // The completed journal is the reviewed plan byte for byte, which is what a later undo is
    // checked against.
    EXPECT_EQ(read_file(completed()), plan);
    EXPECT_EQ(mode_of(completed()), 0600u);
    EXPECT_FALSE(exists(receipts())) << "a rename needs no receipt";
}

class TransferAcross : public Transfer {
protected:
    // Skipping here returns from SetUp and keeps the test body from running, so `far_` is not used
    // while null. `destination_` is replaced last, and from then on `dst()` gives paths on the
    // other volume.
    void SetUp() override {
        Transfer::SetUp();
        other_ = transfer_test::other_volume();
        if (!other_) GTEST_SKIP() << "no second volume (tmpfs) to move across";
        far_ = std::make_unique<TempFolder>(*other_);
        destination_ = far_->path();
    }

    std::optional<std::string> other_;
    // A pointer because the parent folder is known only in SetUp; the folder must live as long as
    // `destination_` names it.
    std::unique_ptr<TempFolder> far_;
};

TEST_F(TransferAcross, copiesReceiptsVerifiesAndRemoves) {
    put(src("IMG_1.CR2"));
    put(src("IMG_1.xmp"));
    const auto bytes = read_file(src("IMG_1.CR2"));
    auto moved = reviewed("move", src("IMG_1.CR2"), destination_);
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(moved.text, "Files moved.");
    EXPECT_EQ(moved.moved,
              (Pairs{{src("IMG_1.CR2"), dst("IMG_1.CR2")}, {src("IMG_1.xmp"), dst("IMG_1.xmp")}}));
    EXPECT_TRUE(names_in(source_).empty());
    EXPECT_EQ(read_file(dst("IMG_1.CR2")), bytes);
    // Hidden names are listed too, so a temporary file left over from copying would fail the test.
    EXPECT_EQ(names_in(destination_, true), (std::vector<std::string>{"IMG_1.CR2", "IMG_1.xmp"}));
    // The number after "out" is the line's index in the plan, counted from 0, and the stamp is
    // that of the copy at the destination, not of the source.
    EXPECT_EQ(read_file(receipts()),
              "out0\t" + *stamp(dst("IMG_1.CR2")) + "\nout1\t" + *stamp(dst("IMG_1.xmp")) + "\n");
    EXPECT_EQ(mode_of(receipts()), 0600u);
    EXPECT_EQ(mode_of(completed()), 0600u);
}

TEST_F(TransferAcross, undoBringsTheFilesBackAndForgetsTheJournal) {
    put(src("IMG_1.CR2"));
    put(src("IMG_2.CR2"));
    const auto bytes = read_file(src("IMG_2.CR2"));
    const std::string sources = src("IMG_1.CR2") + "\n" + src("IMG_2.CR2");
    const std::string plan = review(sources, destination_);
    ASSERT_TRUE(call("move", sources, destination_, plan).ok);

    auto journal_text = call("reviewUndo", "", "");
    EXPECT_TRUE(journal_text.ok);
    // The journal is returned unchanged although its sources no longer exist at this point.
    EXPECT_EQ(journal_text.text, plan);
    auto undone = call("undo", "", "", journal_text.text);
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_EQ(undone.text, "Move undone.");
    // Undo reports its pairs the other way round, from the destination back to the source.
    EXPECT_EQ(undone.moved,
              (Pairs{{dst("IMG_1.CR2"), src("IMG_1.CR2")}, {dst("IMG_2.CR2"), src("IMG_2.CR2")}}));
    EXPECT_EQ(read_file(src("IMG_2.CR2")), bytes);
    EXPECT_TRUE(names_in(destination_, true).empty());
    EXPECT_FALSE(exists(completed()));
    EXPECT_NE(read_file(receipts())->find("back1\t" + *stamp(src("IMG_2.CR2"))), std::string::npos);

    auto again = undo();
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "No move journal available.");
}

TEST_F(Transfer, undoAfterAMoveWithinOneVolume) {
    put(src("IMG_1.CR2"));
    auto before = stamp(src("IMG_1.CR2"));
    ASSERT_TRUE(reviewed("move", src("IMG_1.CR2"), destination_).ok);
    auto undone = undo();
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_EQ(stamp(src("IMG_1.CR2")), before);
    EXPECT_EQ(undo().text, "No move journal available.");
}

// A copy must not displace the journal of the last move, or that move could no longer be undone.
TEST_F(Transfer, aCopyReportsNoPairsAndLeavesTheMoveJournal) {
    put(src("IMG_1.CR2"));
    put(src("IMG_2.CR2"));
    make_folder(root_ / "copies");
    const std::string plan = review(src("IMG_1.CR2"), destination_);
    ASSERT_TRUE(call("move", src("IMG_1.CR2"), destination_, plan).ok);

    auto copied = reviewed("copy", src("IMG_2.CR2"), root_ / "copies");
    ASSERT_TRUE(copied.ok) << copied.text;
    EXPECT_EQ(copied.text, "Files copied.");
    EXPECT_TRUE(copied.moved.empty());
    EXPECT_EQ(read_file(root_ / "copies/IMG_2.CR2"), read_file(src("IMG_2.CR2")));
    EXPECT_EQ(call("reviewUndo", "", "").text, plan);
}

// Covers a second call from the same thread and one from another thread. The first kind could not
// wait for the lock without blocking forever, since the running call is further up its own stack.
TEST_F(Transfer, aSecondCallWhileOneRunsIsRefusedAtOnce) {
    put(src("IMG_1.JPG"));
    std::vector<std::string> answers;
    auto moved =
        reviewed("move", src("IMG_1.JPG"), destination_, [&](const std::string&, const std::string&) {
            answers.push_back(call("reviewUndo", "", "").text);
            std::thread other(
                [&] { answers.push_back(call("review", src("IMG_1.JPG"), destination_).text); });
            // Joining before the callback returns keeps the second call inside the running move
            // and orders the two writes to `answers`.
            other.join();
        });
    EXPECT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(answers, (std::vector<std::string>{"Another transfer is running.",
                                                 "Another transfer is running."}));
    EXPECT_TRUE(call("reviewUndo", "", "").ok) << "the lock is released with the call";
}

// Calls run directly because `call` passes a work root in its requests.
TEST_F(Transfer, withoutAWorkRootNothingRuns) {
    put(src("IMG_1.JPG"));
    transfer::Request request{std::nullopt, src("IMG_1.JPG"), destination_, "review", "", nullptr};
    auto result = transfer::run(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Storage unavailable.");
}

// With a valid plan the action is what gets refused; with an empty plan the same action is
// answered as changed files. So the plan is compared before the action is looked at.
TEST_F(Transfer, anUnknownActionIsAnsweredAfterThePlanCheck) {
    put(src("IMG_1.JPG"));
    const std::string plan = review(src("IMG_1.JPG"), destination_);
    EXPECT_EQ(call("shuffle", src("IMG_1.JPG"), destination_, plan).text, "Unknown action");
    EXPECT_EQ(call("shuffle", src("IMG_1.JPG"), destination_, "").text, "Files changed. Review again.");
    EXPECT_TRUE(exists(src("IMG_1.JPG")));
}

TEST_F(TransferAcross, aNewMoveSetsTheLastOneAside) {
    put(src("IMG_1.JPG"));
    put(src("IMG_2.JPG"));
    ASSERT_TRUE(reviewed("move", src("IMG_1.JPG"), destination_).ok);
    ASSERT_TRUE(reviewed("move", src("IMG_2.JPG"), destination_).ok);
    std::vector<std::string> previous;
    for (const auto& name : names_in(work_))
        if (std::regex_match(name, std::regex(R"(photo-move-v1\.completed\.[0-9]+\.previous)")))
            previous.push_back(name);
    // The first move crossed volumes and so left two files. Both match the pattern because setting
    // aside drops .tsv and .receipts in favour of a number.
    EXPECT_EQ(previous.size(), 2u) << "the completed journal and the receipts";
    // The receipts start afresh with each move, so the index is 0 again and IMG_1.JPG is no longer
    // listed.
    EXPECT_EQ(read_file(receipts()), "out0\t" + *stamp(dst("IMG_2.JPG")) + "\n");
    auto undone = undo();
    ASSERT_TRUE(undone.ok) << undone.text;
    // Only the latest move can be undone; IMG_1.JPG stays at the destination.
    EXPECT_EQ(names_in(source_), (std::vector<std::string>{"IMG_2.JPG"}));
}

TEST_F(Transfer, anUnfinishedMoveBlocksTheNextOne) {
    put(src("IMG_1.JPG"));
    put(src("IMG_2.JPG"));
    const std::string unfinished = line(src("IMG_1.JPG"), dst("IMG_1.JPG"));
    // A well-formed journal for a move that has not touched its file yet. The review of another
    // photo still succeeds while it lies there; only the move itself is refused.
    write_file(journal(), unfinished);
    auto moved = reviewed("move", src("IMG_2.JPG"), destination_);
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.text, "Previous move incomplete or changed. Review Undo Move first.");
    EXPECT_EQ(names_in(source_), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));
    EXPECT_EQ(read_file(journal()), unfinished);

    auto undone = undo();  // nothing of it was moved: every line is skipped
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_TRUE(undone.moved.empty());
    EXPECT_FALSE(exists(journal()));
    EXPECT_TRUE(reviewed("move", src("IMG_2.JPG"), destination_).ok);
}

TEST_F(Transfer, undoRefusesAFileThatChangedOrATakenSource) {
    put(src("IMG_1.JPG"));
    put(src("IMG_2.JPG"));
    ASSERT_TRUE(reviewed("move", src("IMG_1.JPG") + "\n" + src("IMG_2.JPG"), destination_).ok);

    // Spoils the second line of the journal only. If undo checked line by line while moving,
    // IMG_1.JPG would already be back in the source folder.
    transfer_test::set_mtime(dst("IMG_2.JPG"), 1600000000, 0);
    auto changed = undo();
    EXPECT_FALSE(changed.ok);
    // The message names the source path, although the file that changed lies at the destination.
    EXPECT_EQ(changed.text, "File changed or destination occupied: " + src("IMG_2.JPG"));
    EXPECT_TRUE(names_in(source_).empty()) << "all lines are checked before anything moves";

    write_file(src("IMG_2.JPG"), "someone else's photo");
    EXPECT_EQ(undo().text, "File changed or destination occupied: " + src("IMG_2.JPG"));
    EXPECT_EQ(read_file(src("IMG_2.JPG")), "someone else's photo");
}

// The callback fires once the first file has moved, so the second changes after the plan was
// accepted. The move must compare its stamp again just before taking it, and must keep the journal
// so that the first file can be brought back.
TEST_F(Transfer, aSourceChangedDuringTheMoveStopsIt) {
    put(src("IMG_1.JPG"));
    put(src("IMG_2.JPG"));
    auto moved = reviewed("move", src("IMG_1.JPG") + "\n" + src("IMG_2.JPG"), destination_,
                          [&](const std::string&, const std::string&) {
                              transfer_test::set_mtime(src("IMG_2.JPG"), 1600000000, 0);
                          });
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.text, "Source changed during transfer. Use Undo Move.");
    EXPECT_EQ(moved.moved, (Pairs{{src("IMG_1.JPG"), dst("IMG_1.JPG")}}));
    EXPECT_EQ(mode_of(journal()), 0600u) << "undo acts on the paths the journal holds";

    // The changed file never left its source: undo brings back what did move, the journal
    // completes, and the next move of other files is not blocked.
    auto undone = undo();
    ASSERT_TRUE(undone.ok) << undone.text;
    EXPECT_EQ(undone.moved, (Pairs{{dst("IMG_1.JPG"), src("IMG_1.JPG")}}));
    EXPECT_EQ(names_in(source_), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));
    EXPECT_TRUE(names_in(destination_).empty());
    EXPECT_FALSE(exists(journal()));
    put(src("IMG_3.JPG"));
    EXPECT_TRUE(reviewed("move", src("IMG_3.JPG"), destination_).ok);
}

TEST_F(TransferAcross, undoRemovesTheMovesOwnCopyOfASourceThatChangedWhileCopied) {
    // The state a move leaves when its source grew while it was copied: the journal, the
    // copy with its receipt, the source still in place with new bytes.
    put(src("IMG_1.CR2"));
    // Has to be computed before the source grows below, because the journal must hold the stamp
    // from the time of the review.
    const std::string planned = line(src("IMG_1.CR2"), dst("IMG_1.CR2"));
    write_file(dst("IMG_1.CR2"), *read_file(src("IMG_1.CR2")));
    write_file(journal(), planned);
    // The receipt ties the file at the destination to this move. Because the stamps match, undo
    // may delete that file.
    write_file(receipts(), "out0\t" + *stamp(dst("IMG_1.CR2")) + "\n");
    const std::string grown = *read_file(src("IMG_1.CR2")) + "more";
    write_file(src("IMG_1.CR2"), grown);

    auto undone = undo();
    ASSERT_TRUE(undone.ok) << undone.text;
    // The copy is deleted, not moved back, so no pair is reported and the grown source keeps its
    // bytes.
    EXPECT_TRUE(undone.moved.empty());
    EXPECT_EQ(read_file(src("IMG_1.CR2")), grown);
    EXPECT_TRUE(names_in(destination_, true).empty());
    EXPECT_FALSE(exists(journal()));

    // A file at the destination that is not the move's copy stays, and so does the journal.
    write_file(dst("IMG_1.CR2"), "someone else's");
    // Written anew because the first undo removed it. The file now at the destination does not
    // carry the recorded stamp and must survive.
    write_file(journal(), planned);
    EXPECT_EQ(undo().text, "File changed or destination occupied: " + src("IMG_1.CR2"));
    EXPECT_EQ(read_file(dst("IMG_1.CR2")), "someone else's");
}

struct BrokenJournal {
    const char* name;
    // Receives one valid journal line, line feed included, and returns the text to write in its
    // place.
    std::function<std::string(const std::string& whole)> damage;
};

class TransferBrokenJournal : public Transfer, public testing::WithParamInterface<BrokenJournal> {};

// A journal that cannot be carried out is refused once, set aside with the photos
// untouched, and then blocks neither undo nor the next move.
TEST_P(TransferBrokenJournal, isSetAsideSoThatUndoAndMovesWorkAgain) {
    // The damage can be met first by an undo review or by the next move, and both must handle it
    // alike. Both rounds share one work folder, so the second also runs with the first round's
    // set-aside file present.
    for (const bool byMove : {false, true}) {
        SCOPED_TRACE(byMove ? "found by a move" : "found by undo");
        put(src("IMG_1.JPG"));
        put(src("IMG_2.JPG"));
        const std::string damaged = GetParam().damage(line(src("IMG_1.JPG"), dst("IMG_1.JPG")));
        write_file(journal(), damaged);

        auto refused = byMove ? reviewed("move", src("IMG_2.JPG"), destination_) : call("reviewUndo", "", "");
        EXPECT_FALSE(refused.ok);
        const std::string prefix = "Incomplete move journal \u00b7 No photo was moved; the journal is kept as ";
        ASSERT_EQ(refused.text.rfind(prefix, 0), 0u) << refused.text;
        // The message ends with the full path of the kept file, so whatever follows the prefix can
        // be opened directly.
        const std::string aside = refused.text.substr(prefix.size());
        EXPECT_TRUE(aside.ends_with(".previous")) << aside;
        // Compared as whole strings with their lengths, so NUL bytes in the damaged text count as
        // well.
        EXPECT_EQ(read_file(aside), damaged);
        EXPECT_FALSE(exists(journal()));
        EXPECT_EQ(names_in(source_), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));

        auto moved = reviewed("move", src("IMG_2.JPG"), destination_);
        ASSERT_TRUE(moved.ok) << moved.text;
        auto undone = undo();
        ASSERT_TRUE(undone.ok) << undone.text;
        EXPECT_EQ(names_in(source_), (std::vector<std::string>{"IMG_1.JPG", "IMG_2.JPG"}));
        std::filesystem::remove_all(source_);
        make_folder(source_);
    }
}

// 512 NULs after the last line feed form a further line without tabs. The torn write repeats the
// first 30 characters of the line, a fragment with no line feed. In the third case the length
// stays the same and a single byte turns into NUL, so looking for a missing or surplus tail would
// not find it.
INSTANTIATE_TEST_SUITE_P(
    Damage, TransferBrokenJournal,
    testing::Values(BrokenJournal{"trailingNuls", [](const std::string& whole) { return whole + std::string(512, '\0'); }},
                    BrokenJournal{"tornWrite", [](const std::string& whole) { return whole + whole.substr(0, 30); }},
                    BrokenJournal{"nulInsideALine",
                                  [](const std::string& whole) {
                                      std::string text = whole;
                                      text[2] = '\0';
                                      return text;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback puts a file in the second file's way after the first has moved. A plain rename
// would silently replace it; here the call must fail with EEXIST, which is 17 on Linux, and leave
// both files as they are.
TEST_F(Transfer, aFailedRenameNamesTheFileAndTheWayBack) {
    put(src("IMG_1.JPG"));
    put(src("IMG_2.JPG"));
    auto moved = reviewed(
        "move", src("IMG_1.JPG") + "\n" + src("IMG_2.JPG"), destination_,
        [&](const std::string&, const std::string&) { write_file(dst("IMG_2.JPG"), "in the way"); });
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.text,
              src("IMG_2.JPG") + " \u00b7 Use Undo Move for recovery. File exists (os error 17)");
    EXPECT_EQ(read_file(dst("IMG_2.JPG")), "in the way");
    EXPECT_TRUE(exists(src("IMG_2.JPG")));
}

// The flat interface, with the process-wide work root: each case in a child of its own.
struct Delivery {
    std::string a;
    // Empty when the callback got a null pointer, which keeps "no second string" apart from an
    // empty one.
    std::optional<std::string> b;
    // In these tests 0 marks the final answer, 1 an error and 2 one moved pair, with the source in
    // `a` and the destination in `b`.
    int kind;
};

// Copies both strings at once, so the tests do not depend on how long the caller keeps them. `ctx`
// must point to a vector of Delivery.
void deliver(void* ctx, const char* a, const char* b, int kind) {
    static_cast<std::vector<Delivery>*>(ctx)->push_back(
        {a ? a : "", b ? std::optional<std::string>(b) : std::nullopt, kind});
}

// `got` is a local filled through the context pointer, so kw_transfer has to make its deliveries
// before it returns.
std::vector<Delivery> flat(const std::string& sources, const std::string& destination,
                           const char* action, const std::string& plan) {
    std::vector<Delivery> got;
    kw_transfer(sources.c_str(), destination.c_str(), action, plan.c_str(), &got, &deliver);
    return got;
}

TEST_F(Transfer, theFlatInterfaceNeedsTheWorkRootAndReportsOnceAtTheEnd) {
    put(src("IMG_1.JPG"));
    // An ASSERT in here leaves only the lambda; the failure reaches the parent through the child's
    // exit status.
    in_child([&] {
        auto early = flat(src("IMG_1.JPG"), destination_, "review", "");
        ASSERT_EQ(early.size(), 1u);
        EXPECT_EQ(early[0].kind, 1);
        EXPECT_EQ(early[0].a, "Storage unavailable.");
        EXPECT_FALSE(early[0].b.has_value());

        // Sets the work root for this child alone, so the parent and later tests still run without
        // one.
        kw_versions_start(work_.c_str());
        // Null arguments and an action that is not valid UTF-8 (the byte 0xff cannot occur in it)
        // lead to no callback at all, not even an error.
        std::vector<Delivery> none;
        kw_transfer(nullptr, destination_.c_str(), "review", "", &none, &deliver);
        kw_transfer(src("IMG_1.JPG").c_str(), nullptr, "review", "", &none, &deliver);
        kw_transfer(src("IMG_1.JPG").c_str(), destination_.c_str(), nullptr, "", &none, &deliver);
        kw_transfer(src("IMG_1.JPG").c_str(), destination_.c_str(), "review", nullptr, &none, &deliver);
        kw_transfer(src("IMG_1.JPG").c_str(), destination_.c_str(), "rev\xffiew", "", &none, &deliver);
        EXPECT_TRUE(none.empty());

        auto plan = flat(src("IMG_1.JPG"), destination_, "review", "");
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].kind, 0);
        auto moved = flat(src("IMG_1.JPG"), destination_, "move", plan[0].a);
        // One delivery for the pair and one for the final answer, in that order.
        ASSERT_EQ(moved.size(), 2u);
        EXPECT_EQ(moved[0].kind, 2);
        EXPECT_EQ(moved[0].a, src("IMG_1.JPG"));
        EXPECT_EQ(moved[0].b, dst("IMG_1.JPG"));
        EXPECT_EQ(moved[1].kind, 0);
        EXPECT_EQ(moved[1].a, "Files moved.");

        // A move within one volume is logged as a rename of the same file.
        auto log = read_file(work_ + "/photo-links-v1.tsv");
        ASSERT_TRUE(log.has_value());
        // `split` yields no empty piece after the final line feed, so back() is the last line
        // logged. Its fields are the old stamp, source, new stamp, destination and kind, plus a
        // sixth that is not checked here.
        auto fields = split(split(*log, '\n').back(), '\t');
        ASSERT_EQ(fields.size(), 6u);
        EXPECT_EQ(fields[0], fields[2]);
        EXPECT_EQ(fields[1], src("IMG_1.JPG"));
        EXPECT_EQ(fields[3], dst("IMG_1.JPG"));
        EXPECT_EQ(fields[4], "rename");
    });
}

TEST_F(TransferAcross, movesAcrossVolumesAreLoggedAsMoves) {
    put(src("IMG_1.JPG"));
    in_child([&] {
        kw_versions_start(work_.c_str());
        auto plan = flat(src("IMG_1.JPG"), destination_, "review", "");
        ASSERT_EQ(plan.size(), 1u);
        auto moved = flat(src("IMG_1.JPG"), destination_, "move", plan[0].a);
        ASSERT_FALSE(moved.empty());
        EXPECT_EQ(moved.back().a, "Files moved.");
        auto log = read_file(work_ + "/photo-links-v1.tsv");
        ASSERT_TRUE(log.has_value());
        auto fields = split(split(*log, '\n').back(), '\t');
        ASSERT_EQ(fields.size(), 6u);
        // The copy on the other volume is a new file with its own stamp, so the log needs both
        // stamps to link the old file to the new one.
        EXPECT_NE(fields[0], fields[2]);
        EXPECT_EQ(fields[2], *stamp(dst("IMG_1.JPG")));
        EXPECT_EQ(fields[4], "Move");
    });
}

}  // namespace
