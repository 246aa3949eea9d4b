/*
 * Exercises the settings stores: one in memory, one that keeps nothing, and one backed by a JSON
 * file. A table of rows fixes how each kind of stored value reads as a boolean, integer, real or
 * text. The file tests change one store and then look at the disk or at a second store, after a
 * flush, after destruction or by polling for the background write. Two tests run themselves again
 * in a child process: the child takes the first branch and returns, and the parent checks what it
 * left behind.
 */
#include "platform/foundation/defaults.h"

#include "foundation_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A file that can't be opened reads as empty text; the polling test depends on that while the
// first write is still to come.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Zero stands for a file that can't be examined, so a missing file fails a comparison with 0600
// instead of passing unnoticed.
mode_t mode_of(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// ---- Reading rules

struct ReadRow {
    const char* name;
    json value;
    bool boolean;
    std::int64_t integer;
    double real;
    // No value means that the reader gives no text at all, which differs from empty text: the
    // empty string row expects "".
    std::optional<std::string> text;
};

class DefaultsReadingRules : public testing::TestWithParam<ReadRow> {};

TEST_P(DefaultsReadingRules, coerceLikeTheSettingsAlwaysWereRead) {
    const auto& row = GetParam();
    kw::MemoryDefaults defaults;
    // Setting null stores nothing, so the "absent" row checks what the readers return for a
    // missing key.
    defaults.setObject("k", row.value);
    EXPECT_EQ(defaults.boolForKey("k"), row.boolean);
    EXPECT_EQ(defaults.integerForKey("k"), row.integer);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("k"), row.real);
    EXPECT_EQ(defaults.stringForKey("k"), row.text);
    // Arrays and dictionaries are never coerced: each of these two readers answers for its own
    // type and for no other.
    EXPECT_EQ(defaults.arrayForKey("k").has_value(), row.value.is_array());
    EXPECT_EQ(defaults.dictionaryForKey("k").has_value(), row.value.is_object());
}

// Numbers out of range stop at these limits instead of wrapping: 1e300 and a string of twenty
// nines both read as the maximum.
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();

// Numbers and strings follow different rules. The number 0.4 is true because it isn't zero, while
// the string "0.5" is false. An integer is read from a string up to the first character that
// doesn't belong to it, so "1e3" gives 1 although its real value is 1000, and "  42abc" gives 42.
// Fractions are cut towards zero: -2.5 becomes -2. Hexadecimal and "inf" read as zero.
INSTANTIATE_TEST_SUITE_P(
    Values, DefaultsReadingRules,
    testing::Values(
        ReadRow{"absent", nullptr, false, 0, 0.0, std::nullopt},
        ReadRow{"true", true, true, 1, 1.0, "1"},
        ReadRow{"false", false, false, 0, 0.0, "0"},
        ReadRow{"integer", 42, true, 42, 42.0, "42"},
        ReadRow{"zero", 0, false, 0, 0.0, "0"},
        ReadRow{"double", 3.7, true, 3, 3.7, "3.7"},
        ReadRow{"negativeDouble", -2.5, true, -2, -2.5, "-2.5"},
        ReadRow{"smallFraction", 0.4, true, 0, 0.4, "0.4"},
        ReadRow{"hugeDouble", 1e300, true, kInt64Max, 1e300, "1e+300"},
        ReadRow{"stringYES", "YES", true, 0, 0.0, "YES"},
        ReadRow{"stringyes", "yes", true, 0, 0.0, "yes"},
        ReadRow{"stringTrue", "true", true, 0, 0.0, "true"},
        ReadRow{"stringTRUE", "TRUE", true, 0, 0.0, "TRUE"},
        ReadRow{"stringOne", "1", true, 1, 1.0, "1"},
        ReadRow{"stringNO", "NO", false, 0, 0.0, "NO"},
        ReadRow{"stringFalse", "false", false, 0, 0.0, "false"},
        ReadRow{"stringZero", "0", false, 0, 0.0, "0"},
        ReadRow{"stringZeros", "000", false, 0, 0.0, "000"},
        ReadRow{"stringPaddedNumberWithTail", "  42abc", true, 42, 42.0, "  42abc"},
        ReadRow{"stringDecimal", "3.9", true, 3, 3.9, "3.9"},
        ReadRow{"stringNegative", "-12", true, -12, -12.0, "-12"},
        ReadRow{"stringHalf", "0.5", false, 0, 0.5, "0.5"},
        ReadRow{"stringExponent", "1e3", true, 1, 1000.0, "1e3"},
        ReadRow{"stringHex", "0x10", false, 0, 0.0, "0x10"},
        ReadRow{"stringWord", "abc", false, 0, 0.0, "abc"},
        ReadRow{"stringInfinity", "inf", false, 0, 0.0, "inf"},
        ReadRow{"stringEmpty", "", false, 0, 0.0, ""},
        ReadRow{"stringOverflow", "99999999999999999999", true, kInt64Max, 1e20, "99999999999999999999"},
        ReadRow{"stringNegativeOverflow", "-99999999999999999999", true, kInt64Min, -1e20, "-99999999999999999999"},
        ReadRow{"array", json::array({1, 2}), false, 0, 0.0, std::nullopt},
        ReadRow{"dictionary", json{{"a", 1}}, false, 0, 0.0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Defaults, settersStoreTypedValuesAndNullRemoves) {
    kw::MemoryDefaults defaults;
    defaults.setBool("b", true);
    defaults.setInteger("i", -3);
    defaults.setDouble("d", 0.5);
    defaults.setString("s", "x");
    EXPECT_EQ(defaults.objectForKey("b"), json(true));
    EXPECT_EQ(defaults.objectForKey("i"), json(-3));
    EXPECT_EQ(defaults.objectForKey("d"), json(0.5));
    EXPECT_EQ(defaults.objectForKey("s"), json("x"));
    // Removing a key and setting it to null come to the same: neither leaves an entry, so d and s
    // remain.
    defaults.removeObjectForKey("b");
    defaults.setObject("i", nullptr);
    EXPECT_EQ(defaults.dictionaryRepresentation(), (json{{"d", 0.5}, {"s", "x"}}));
}

TEST(Defaults, nullStoreKeepsNothing) {
    kw::NullDefaults defaults;
    defaults.setBool("welcomeCompleted", true);
    EXPECT_FALSE(defaults.boolForKey("welcomeCompleted"));
    EXPECT_TRUE(defaults.objectForKey("welcomeCompleted").is_null());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    // With nothing to save, a flush has nothing to fail at and reports success.
    EXPECT_TRUE(defaults.flush().ok());
}

// ---- The file store

class FileDefaults : public testing::Test {
protected:
    // Only a path: the folder isn't created. Tests that place a file first make it themselves, and
    // the others leave that to the store.
    std::string folder() const { return dir_ / "velmor-select"; }
    std::string file() const { return folder() + "/defaults.json"; }
    kw_test::TempDir dir_;
};

TEST_F(FileDefaults, keysHoldingSlashesAndColonsStayFlatThroughTheFile) {
    // A key that looks like a path must not be split into nested objects. The file then has
    // exactly four members at its top level, one for each setter call.
    const std::string update_key = "VSUpdate:/home/anna/Shoots/2024-05 Wedding";
    {
        kw::JsonFileDefaults defaults(file());
        defaults.setObject(update_key, json::array({"/a.jpg", "/b.jpg"}));
        defaults.setString("a/b", "slash");
        defaults.setObject("copyDestinationsByFolder", json{{"/in", "/out"}});
        defaults.setDouble("thumbnailSize", 212.5);
        ASSERT_TRUE(defaults.flush().ok());
    }
    json on_disk = json::parse(read_text(file()));
    EXPECT_EQ(on_disk.size(), 4u);
    EXPECT_EQ(on_disk[update_key], json::array({"/a.jpg", "/b.jpg"}));
    EXPECT_EQ(on_disk["a/b"], "slash");

    kw::JsonFileDefaults reopened(file());
    EXPECT_EQ(reopened.dictionaryRepresentation(), on_disk);
    EXPECT_DOUBLE_EQ(reopened.doubleForKey("thumbnailSize"), 212.5);
    EXPECT_EQ(reopened.stringForKey("a/b"), "slash");
}

TEST_F(FileDefaults, rewriteIsPrivateAndLeavesNoTemporaryFiles) {
    std::string nested = dir_ / "deep/config/velmor-select/defaults.json";
    // The umask belongs to the whole process, so the old one is put back once the store is gone.
    mode_t old_mask = ::umask(0);  // a permissive umask must not widen the modes
    {
        kw::JsonFileDefaults defaults(nested);
        defaults.setBool("welcomeCompleted", true);
        ASSERT_TRUE(defaults.flush().ok());
    }
    ::umask(old_mask);
    EXPECT_EQ(mode_of(nested), 0600u);
    // The intermediate folders count as well: each one the store has to create must be closed to
    // other users, not just the last.
    EXPECT_EQ(mode_of(dir_ / "deep"), 0700u);
    EXPECT_EQ(mode_of(dir_ / "deep/config/velmor-select"), 0700u);
    EXPECT_EQ(names_in(dir_ / "deep/config/velmor-select"), std::vector<std::string>{"defaults.json"});
}

TEST_F(FileDefaults, anExistingOpenFileBecomesPrivateOnRewrite) {
    fs::create_directories(folder());
    write_text(file(), R"({"sidebarWidth": 300})");
    ::chmod(file().c_str(), 0644);
    kw::JsonFileDefaults defaults(file());
    EXPECT_EQ(defaults.integerForKey("sidebarWidth"), 300);
    // The wide mode of the old file must not carry over to the one that replaces it.
    defaults.setInteger("sidebarWidth", 320);
    ASSERT_TRUE(defaults.flush().ok());
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(json::parse(read_text(file())), (json{{"sidebarWidth", 320}}));
}

TEST_F(FileDefaults, anUnchangedValueCausesNoRewrite) {
    kw::JsonFileDefaults defaults(file());
    defaults.setString("lastBrowseFolder", "/p");
    ASSERT_TRUE(defaults.flush().ok());
    struct stat before{}, after{};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    // Neither the same value again nor the removal of an unknown key is a change, so the flush has
    // nothing to write and the inode stays the same.
    defaults.setString("lastBrowseFolder", "/p");
    defaults.removeObjectForKey("neverSet");
    ASSERT_TRUE(defaults.flush().ok());
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // every rewrite makes a new file
}

TEST_F(FileDefaults, changesReachTheFileWithoutAFlush) {
    kw::JsonFileDefaults defaults(file());
    defaults.setInteger("photoZoomPercent", 50);
    defaults.setInteger("photoZoomPercent", 100);
    // No flush here: the write happens in the background at a time the test can't know, so it
    // polls.
    EXPECT_TRUE(kw_test::eventually([&] {
        std::string text = read_text(file());
        // With exceptions turned off, text that doesn't parse gives a discarded value, which
        // equals no object, and the poll goes on. The empty check covers the time before the file
        // exists.
        return !text.empty() && json::parse(text, nullptr, false) == json{{"photoZoomPercent", 100}};
    }));
}

TEST_F(FileDefaults, destructionWritesTheLastState) {
    {
        kw::JsonFileDefaults defaults(file());
        // There is no flush, so the destructor has to wait for or make the last write. The values
        // run from 0 to 499, and a file with any smaller number would be an outdated state.
        for (int i = 0; i < 500; ++i) defaults.setInteger("sidebarWidth", i);
    }
    EXPECT_EQ(json::parse(read_text(file())), (json{{"sidebarWidth", 499}}));
}

TEST_F(FileDefaults, concurrentWritersLoseNothing) {
    {
        kw::JsonFileDefaults defaults(file());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 100; ++i) {
                    // Each thread writes keys of its own, "t0:0" to "t3:99", so 4 times 100 gives
                    // 400 entries and a lost update shows in the count. The read alongside adds
                    // contention between readers and writers.
                    defaults.setInteger("t" + std::to_string(t) + ":" + std::to_string(i), i);
                    (void)defaults.integerForKey("t0:0");
                }
            });
        }
        // Joined inside the block, because the threads use the store by reference and it is
        // destroyed at the closing brace.
        for (auto& thread : threads) thread.join();
    }
    kw::JsonFileDefaults reopened(file());
    EXPECT_EQ(reopened.dictionaryRepresentation().size(), 400u);
}

// White space alone is not damage: the store starts empty and no file is set aside.
TEST_F(FileDefaults, aBlankFileIsAnEmptyStore) {
    fs::create_directories(folder());
    write_text(file(), " \n");
    kw::JsonFileDefaults defaults(file());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    EXPECT_EQ(defaults.setAsidePath(), std::nullopt);
}

struct CorruptRow {
    const char* name;
    // A bare pointer, so the text must outlive the tests: a literal, or the static string of
    // `deeplyNested()`.
    const char* content;
};

// Takes the folder helpers from the fixture and the row from the parameter interface; `TEST_P`
// needs both in one class.
class CorruptDefaultsFile : public FileDefaults, public testing::WithParamInterface<CorruptRow> {};

TEST_P(CorruptDefaultsFile, isSetAsideNeverLost) {
    fs::create_directories(folder());
    const std::string content = GetParam().content;
    write_text(file(), content);
    kw::JsonFileDefaults defaults(file());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    ASSERT_TRUE(defaults.setAsidePath().has_value());
    const std::string aside = *defaults.setAsidePath();
    // Searching backwards from position 0 can match at the start alone, so this checks the prefix.
    EXPECT_EQ(aside.rfind(file() + ".corrupt-", 0), 0u) << aside;
    EXPECT_EQ(read_text(aside), content);
    // The file was moved, not copied, which leaves the name free for the next save.
    EXPECT_FALSE(fs::exists(file()));

    defaults.setBool("welcomeCompleted", true);
    ASSERT_TRUE(defaults.flush().ok());
    EXPECT_EQ(json::parse(read_text(file())), (json{{"welcomeCompleted", true}}));
    // Checked again after the save: writing the new settings must not touch the file set aside.
    EXPECT_EQ(read_text(aside), content);
}

// Valid JSON, 50,000 arrays deep.
const char* deeplyNested() {
    // Static, so that the returned pointer stays valid after the function ends.
    static const std::string text = "{\"k\": " + std::string(50000, '[') + std::string(50000, ']') + "}";
    return text.c_str();
}

// The "array" and "string" rows are valid JSON without an object at the top, and the last row is
// valid but too deep. Being parseable is therefore not enough to be accepted.
INSTANTIATE_TEST_SUITE_P(Contents, CorruptDefaultsFile,
                         testing::Values(CorruptRow{"truncatedObject", "{\"sidebarWidth\": 3"},
                                         CorruptRow{"notJson", "sidebarWidth=300"},
                                         CorruptRow{"array", "[1, 2]"},
                                         CorruptRow{"string", "\"text\""},
                                         CorruptRow{"invalidUtf8", "{\"k\": \"\xff\xfe\"}"},
                                         CorruptRow{"nestedTooDeep", deeplyNested()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDefaults, aFifoInPlaceOfTheFileIsSetAsideWithoutWaitingForAWriter) {
    fs::create_directories(folder());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone writes to it. Nobody does here, so
    // a plain open would hang the test at this line.
    kw::JsonFileDefaults defaults(file());
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    ASSERT_TRUE(defaults.setAsidePath().has_value());
    EXPECT_TRUE(fs::is_fifo(*defaults.setAsidePath()));
}

TEST_F(FileDefaults, twoCorruptFilesInOneSecondGetTheirOwnNames) {
    fs::create_directories(folder());
    write_text(file(), "{bad one");
    kw::JsonFileDefaults first(file());
    write_text(file(), "{bad two");
    // The second file is damaged right after the first, so a name made from the time alone could
    // repeat and the move would replace the first file.
    kw::JsonFileDefaults second(file());
    ASSERT_TRUE(first.setAsidePath() && second.setAsidePath());
    EXPECT_NE(*first.setAsidePath(), *second.setAsidePath());
    EXPECT_EQ(read_text(*first.setAsidePath()), "{bad one");
    EXPECT_EQ(read_text(*second.setAsidePath()), "{bad two");
}

// A settings file the user cannot read, in a folder where it cannot be moved aside,
// is left exactly as it is: the store works in memory and says that it saves nothing.
TEST_F(FileDefaults, anUnreadableFileThatCannotBeMovedIsLeftAlone) {
    if (kw_test::is_child()) {
        std::string path = std::getenv("KW_DEFAULTS_FILE");
        kw::JsonFileDefaults defaults(path);
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
        defaults.setBool("welcomeCompleted", true);
        // The change is visible in memory although it can't be saved, and the failed flush below
        // is how a caller learns of that.
        EXPECT_TRUE(defaults.boolForKey("welcomeCompleted"));
        EXPECT_FALSE(defaults.flush().ok());
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to prepare a file another user cannot read";
    // The folders are opened for others to enter but not to write in, so another user can reach
    // the file and yet not rename it. With mode 0000 that user can't read it either. Root could do
    // both, which is why the check needs a child without root's rights.
    fs::create_directories(folder());
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(folder().c_str(), 0755);
    write_text(file(), R"({"mine": 1})");
    ::chmod(file().c_str(), 0000);
    EXPECT_EQ(kw_test::run_in_child({"KW_DEFAULTS_FILE=" + file()}, true), 0);
    EXPECT_EQ(read_text(file()), R"({"mine": 1})");
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{"defaults.json"});
}

// The process-wide store is process state: checked in a fresh process.
TEST_F(FileDefaults, standardStoreLivesInTheConfigHomeAndCanBeReplaced) {
    if (kw_test::is_child()) {
        auto standard = kw::Defaults::standard();
        // Asking twice must give the same store, or two objects would write the same file
        // independently.
        EXPECT_EQ(standard, kw::Defaults::standard());
        auto* file_store = dynamic_cast<kw::JsonFileDefaults*>(standard.get());
        ASSERT_NE(file_store, nullptr);
        EXPECT_EQ(file_store->path(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/velmor-select/defaults.json");
        standard->setString("lastBrowseFolder", "/photos");
        EXPECT_TRUE(standard->flush().ok());

        auto memory = std::make_shared<kw::MemoryDefaults>();
        // Replacing returns the store that was in place, so a caller can keep it and put it back.
        EXPECT_EQ(kw::Defaults::setStandard(memory), standard);
        EXPECT_EQ(kw::Defaults::standard(), memory);
        // Nothing is carried over from the old store to the new one.
        EXPECT_FALSE(kw::Defaults::standard()->stringForKey("lastBrowseFolder").has_value());
        return;
    }
    // The variable is set for the child, whose config home is this test's folder, so `file()` in
    // the parent names the file the child wrote.
    EXPECT_EQ(kw_test::run_in_child({"XDG_CONFIG_HOME=" + dir_.path()}, false), 0);
    EXPECT_EQ(json::parse(read_text(file())), (json{{"lastBrowseFolder", "/photos"}}));
}

}  // namespace
