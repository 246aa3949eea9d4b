/*
 * Runs the file-backed secret store, its lock, the network failure log and the password generator
 * against a real temporary folder tree. The fixture points the data folder at a new temporary one,
 * so a test begins with nothing saved. Tests save through the public functions, then inspect or
 * tamper with the files directly and expect error code 20 where the store must neither read nor
 * replace what it finds. The log and the gallery passwords are checked through the same store,
 * because both are kept in it as secrets. The tests that need a second user run only as root.
 */
#include "gallery/service/KWGalleryOrigin.h"
#include "gallery/service/KWGallerySecrets.h"

#include "gallery_env.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The production connection folder under a data folder of the test's own.
class GallerySecretStore : public testing::Test {
protected:
    // Must stay the first member: the ones below build their paths from it, and members are
    // destroyed in reverse order, so the folder outlives the environment overrides.
    kw_test::TempFolder temp;
    // Without a local service address the store uses its production layout under the data folder;
    // a test that sets this variable gets the work-root layout instead.
    ScopedEnvironment local{KWGalleryLocalURLVariable, std::nullopt};
    ScopedEnvironment data{"XDG_DATA_HOME", temp.path() + "/data"};
    // Spelled out by hand instead of taken from KWGalleryCredentialsDirectory, so a changed
    // location shows up as a failure.
    std::string folder = temp.path() + "/data/Quillmar/Connections/velmor-gallery";

    // Only for names that map to a file. An empty name yields no value, and dereferencing that
    // would be undefined.
    std::string fileOf(const std::string& name) { return folder + "/" + *KWGallerySecretFileName(name); }

    // A file that cannot be opened also gives an empty string, so a comparison proves something
    // only when the expected contents are not empty.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The stream is a temporary in its own block, so the bytes are flushed and the file closed
    // before the mode changes. The explicit chmod makes the mode exact whatever the umask is.
    static void write(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
        { std::ofstream(path, std::ios::binary) << bytes; }
        ::chmod(path.c_str(), mode);
    }

    // Checks both directions, because a store that refuses to read a file must not quietly replace
    // it either. The ASSERT lines leave only this helper; the calling test goes on after them.
    void expectRefused(const std::string& name) {
        auto read = KWGallerySecretReadWithError(name);
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().code, 20);
        EXPECT_EQ(read.error().message, KWGalleryText::savedConnection.text);
        KWStatus saved = KWGallerySecretSave(name, std::string("new"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().code, 20);
    }
};

// Four names have fixed file names, and the password name becomes its SHA-256, which keeps the
// colon out of the file name. An empty name has no file, so reading it is an error and not a
// missing secret.
TEST_F(GallerySecretStore, mapsNamesToTheirFiles) {
    EXPECT_EQ(KWGallerySecretFileName("oauth"), "session.json");
    EXPECT_EQ(KWGallerySecretFileName("device-oauth"), "device-session.json");
    EXPECT_EQ(KWGallerySecretFileName("device-identity"), "device-identity.json");
    EXPECT_EQ(KWGallerySecretFileName("upload-diagnostics"), "upload-diagnostics.json");
    EXPECT_EQ(KWGallerySecretFileName("gallery-password:D1"), KWGallerySHA256("gallery-password:D1") + ".secret");
    EXPECT_FALSE(KWGallerySecretFileName("").has_value());
    EXPECT_FALSE(KWGallerySecretReadWithError("").ok());
    EXPECT_FALSE(KWGallerySecretSave("", std::string("x")).ok());
}

TEST_F(GallerySecretStore, folderFollowsTheModeOfTheService) {
    EXPECT_EQ(KWGalleryCredentialsDirectory(), folder);
    // From here to the end of the test the store works for a local service, whose folder is named
    // by the hash of its address, so two addresses do not share secrets.
    ScopedEnvironment url(KWGalleryLocalURLVariable, std::string("http://127.0.0.1:8080"));
    {
        ScopedEnvironment root(KWGalleryWorkRootVariable, temp.path() + "/work");
        EXPECT_EQ(KWGalleryCredentialsDirectory(),
                  temp.path() + "/work/Connections/" + KWGallerySHA256("http://127.0.0.1:8080"));
    }
    // An unset work root and a relative one both leave the store without a folder. Saving then
    // fails instead of falling back to the production folder.
    for (std::optional<std::string> root : {std::optional<std::string>(), std::optional<std::string>("relative/work")}) {
        ScopedEnvironment variable(KWGalleryWorkRootVariable, root);
        EXPECT_FALSE(KWGalleryCredentialsDirectory().has_value());
        EXPECT_FALSE(KWGallerySecretSave("oauth", std::string("{}")).ok());
    }
    ScopedEnvironment refused(KWGalleryLocalURLVariable, std::string("http://localhost:8080"));
    EXPECT_FALSE(KWGalleryCredentialsDirectory().has_value());
}

TEST_F(GallerySecretStore, savesReadsAndDeletesAtomically) {
    // A read answers in two layers: the outer result tells whether the store could be read, the
    // inner optional whether a secret exists. Before the first save it succeeds and holds nothing.
    auto never = KWGallerySecretReadWithError("oauth");
    ASSERT_TRUE(never.ok());
    EXPECT_FALSE(never.value().has_value());
    EXPECT_TRUE(KWGallerySecretSave("oauth", std::nullopt).ok()) << "deleting an absent secret succeeds";

    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("first")).ok());
    // The first save creates the file and this one has to replace it, which is the path that could
    // leave a temporary behind.
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("second")).ok());
    EXPECT_EQ(KWGallerySecretRead("oauth"), "second");
    struct stat info {};
    ASSERT_EQ(::stat(fileOf("oauth").c_str(), &info), 0);
    // The mask 07777 also covers the setuid, setgid and sticky bits, so the comparison demands
    // that they are clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Searching backwards from position 0 can match only at the start of the name, so npos means
    // the name does not begin with the prefix.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind(".saving-", 0), std::string::npos) << "no temporary left";

    // An empty string is saved as a secret of no bytes, while nullopt deletes the file; the two
    // must not be confused.
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string()).ok());
    EXPECT_EQ(KWGallerySecretRead("oauth"), std::string()) << "an empty secret is not a missing one";
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::nullopt).ok());
    EXPECT_FALSE(fs::exists(fileOf("oauth")));
}

// A folder that is too open is narrowed from 0755 to 0700 by the next save, unlike a secret file
// with wider permissions, which is refused.
TEST_F(GallerySecretStore, repairsAFolderMadeWithWiderPermissions) {
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("x")).ok());
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(GallerySecretStore, keepsSecretsUpToTheLimit) {
    // The limit is inclusive: exactly this many bytes are saved and read back, and one more is
    // refused.
    const std::string limit(KWGallerySecretLimit, 'a');
    ASSERT_TRUE(KWGallerySecretSave("gallery-password:D", limit).ok());
    EXPECT_EQ(KWGallerySecretRead("gallery-password:D"), limit);

    KWStatus tooLarge = KWGallerySecretSave("gallery-password:D", limit + "b");
    ASSERT_FALSE(tooLarge.ok());
    EXPECT_EQ(tooLarge.error().code, 20);
    EXPECT_EQ(KWGallerySecretRead("gallery-password:D"), limit) << "a refused save leaves the old secret";

    // Written around the store, since a save of this size is refused. The read has to apply the
    // limit by itself.
    write(fileOf("gallery-password:D"), limit + "b");
    expectRefused("gallery-password:D");
    EXPECT_EQ(contents(fileOf("gallery-password:D")).size(), KWGallerySecretLimit + 1) << "left untouched";
}

// Files that fail a check are neither read nor replaced, and stay as they were.
TEST_F(GallerySecretStore, refusesHostileSecretFiles) {
    // Creates the folder that the cases below plant their files in, and gives a healthy neighbour
    // to read at the end.
    ASSERT_TRUE(KWGallerySecretSave("device-identity", std::string("seed")).ok());
    // Target of the symbolic link case. If a save followed the link, these bytes would change,
    // which the check after the loop would show.
    const std::string elsewhere = temp.path() + "/elsewhere";
    write(elsewhere, "planted");

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"readable by others", [](const std::string& file) { write(file, "secret", 0644); }},
        {"second hard link",
         [&](const std::string& file) {
             // Mode 0600 by default, so the second link is the only thing wrong with this file.
             write(file, "secret");
             fs::create_hard_link(file, temp.path() + "/second-link");
         }},
        {"symbolic link", [&](const std::string& file) { fs::create_symlink(elsewhere, file); }},
        {"folder", [](const std::string& file) { fs::create_directory(file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fileOf("oauth");
        // Clears whatever the previous case left, be it a file, a link or a folder. For a link
        // this removes the link itself and not its target.
        fs::remove_all(file);
        fs::remove(temp.path() + "/second-link");
        c.make(file);
        // Needed beside is_regular_file, which follows links and would report the target as if it
        // were the file.
        const bool isLink = fs::is_symlink(file);
        // For the link and the folder this stays empty, and the comparison below is skipped under
        // the same condition.
        const std::string before = fs::is_regular_file(file) && !isLink ? contents(file) : "";
        expectRefused("oauth");
        EXPECT_EQ(fs::is_symlink(file), isLink);
        if (fs::is_regular_file(file) && !isLink) {
            EXPECT_EQ(contents(file), before);
        }
        // Deletion goes through the checks too, so a planted file cannot be removed by signing out
        // of it.
        EXPECT_FALSE(KWGallerySecretSave("oauth", std::nullopt).ok()) << "nor deleted";
    }
    EXPECT_EQ(contents(elsewhere), "planted");
    EXPECT_EQ(KWGallerySecretRead("device-identity"), "seed") << "the other secrets stay usable";
}

TEST_F(GallerySecretStore, refusesASymbolicLinkAnywhereInTheFolderPath) {
    fs::create_directories(temp.path() + "/real/Quillmar");
    fs::create_directories(temp.path() + "/data");
    // The link resolves to an existing folder, so the refusal cannot come from a dangling link.
    fs::create_directory_symlink(temp.path() + "/real/Quillmar", temp.path() + "/data/Quillmar");
    expectRefused("oauth");
    // The lock file lives in the same folder, so taking the lock has to refuse the path as well.
    EXPECT_FALSE(KWGalleryLockConnection().ok());
    EXPECT_FALSE(fs::exists(temp.path() + "/real/Quillmar/Connections")) << "nothing made through the link";

    // The data folder itself reached through a link.
    ScopedEnvironment linked("XDG_DATA_HOME", temp.path() + "/linked-data");
    fs::create_directory_symlink(temp.path() + "/real", temp.path() + "/linked-data");
    expectRefused("oauth");
}

TEST_F(GallerySecretStore, refusesFilesAndFoldersOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("mine")).ok());
    ASSERT_EQ(::chown(fileOf("oauth").c_str(), 65534, 65534), 0);
    expectRefused("oauth");
    EXPECT_EQ(contents(fileOf("oauth")), "mine");

    ASSERT_TRUE(KWGallerySecretSave("device-oauth", std::string("x")).ok());
    // The secret file still belongs to root here; only the folder has changed hands, so the
    // refusal must come from the folder's owner.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    expectRefused("device-oauth");
    EXPECT_FALSE(KWGalleryLockConnection().ok());
}

// The same refusal seen from the other side: a user who is not the owner of the folder.
TEST_F(GallerySecretStore, refusesTheFolderOfAnotherUserToAnUnprivilegedProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("root's")).ok());
    // The child walks the same path as nobody: every component is traversable, none is its own.
    ::chmod(temp.path().c_str(), 0755);
    // The store creates its own folder as 0700, which would stop the child before it could look at
    // the owner.
    for (std::string p : {temp.path() + "/data", temp.path() + "/data/Quillmar",
                          temp.path() + "/data/Quillmar/Connections", folder})
        ::chmod(p.c_str(), 0755);
    int status = kw_test::run_in_child(
        [] {
            auto read = KWGallerySecretReadWithError("oauth");
            // Exit status 0 needs both a failed read and code 20; a successful read or another
            // error gives 1.
            return !read.ok() && read.error().code == 20 ? 0 : 1;
        },
        true);
    EXPECT_EQ(status, 0);
}

TEST_F(GallerySecretStore, lockIsExclusiveAcrossDescriptors) {
    // Both holders are in one process, so the lock has to belong to the open file. A POSIX record
    // lock belongs to the process and would be granted twice.
    auto first = KWGalleryLockConnection();
    ASSERT_TRUE(first.ok());
    struct stat info {};
    ASSERT_EQ(::stat((folder + "/session.lock").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    std::atomic<bool> taken{false};
    std::thread second([&] {
        auto lock = KWGalleryLockConnection();
        taken = lock.ok();
    });
    // Gives the second thread time to reach the lock. A thread that starts late leaves `taken`
    // false as well, so a slow machine does not fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken.load()) << "the second holder waits";
    // Releases the lock. It has to come before the join, which would otherwise wait for a thread
    // that waits for this lock.
    first.value().reset();
    second.join();
    EXPECT_TRUE(taken.load());
}

TEST_F(GallerySecretStore, lockOfAKilledProcessDoesNotBlockTheNext) {
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("x")).ok());
    // The child reports through this pipe once it has tried the lock, so it is killed while
    // holding it and not before.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Empties the stdio buffers first, so the child does not inherit a copy of pending test
    // output.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        // Stays in scope during the pause, so the lock is still held when the child is killed.
        // SIGKILL lets no destructor run.
        auto lock = KWGalleryLockConnection();
        char byte = lock.ok() ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that dies early makes this read return 0
    // instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Taken on another thread so that the wait can have a limit.
    auto next = std::async(std::launch::async, [] { return KWGalleryLockConnection().ok(); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(next.get());
}

TEST_F(GallerySecretStore, refusesALockFileThatFailsTheChecks) {
    ASSERT_TRUE(KWGallerySecretSave("oauth", std::string("x")).ok());
    // The save above has made a valid folder, so the mode of this empty file is the only thing
    // wrong.
    write(folder + "/session.lock", "", 0644);
    auto lock = KWGalleryLockConnection();
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().code, 20);
}

KWError failure(std::int64_t code) {
    KWError error = KWGalleryOnlineError(code, "a message");
    return error;
}

TEST_F(GallerySecretStore, failureLogKeepsTheLastFiftyEntries) {
    // The attempt argument counts from 0 and is logged from 1, so the calls write 1 to 51. Keeping
    // fifty leaves 2 to 51.
    for (int i = 0; i < 51; ++i)
        KWGalleryRecordNetworkFailure("GET", "/me", failure(22), nlohmann::json::object(), static_cast<std::uint64_t>(i), 0);
    nlohmann::json log = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics"));
    ASSERT_EQ(log.size(), 50u);
    EXPECT_EQ(log.front()["attempt"], 2) << "the oldest was dropped";
    EXPECT_EQ(log.back()["attempt"], 51);

    // Valid JSON of the wrong shape: the log starts again with the new entry alone.
    ASSERT_TRUE(KWGallerySecretSave("upload-diagnostics", std::string("{\"not\": \"an array\"}")).ok());
    KWGalleryRecordNetworkFailure("GET", "/me", failure(22), nullptr, 0, 0);
    log = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics"));
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(GallerySecretStore, failureLogRedactsWhatItKeeps) {
    KWError error = failure(409);
    error.httpStatus = 409;
    error.serviceCode = "REVISION_CONFLICT";
    error.transportCode = -1001;
    // Two of these should be kept. The others must be missing from the entry: one has angle
    // brackets, one is a character over 160, and two carry credentials.
    nlohmann::json headers = {{"content-type", "application/json"},
                              {"server", "Velmor<script>"},
                              {"x-request-id", "req-1"},
                              {"cf-ray", std::string(161, 'a')},
                              {"authorization", "Bearer secret"},
                              {"set-cookie", "session=abc"}};
    KWGalleryRecordNetworkFailure(
        "PATCH", "/galleries/gallery_0123456789abcdef0123456789abcdef/assets?cursor=secret&x=1", error, headers, 2, 4.5);
    nlohmann::json entry = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics")).at(0);
    // The gallery id becomes ":id", and so does everything from the question mark on, which is why
    // the last one has no slash before it.
    EXPECT_EQ(entry["stage"], "/galleries/:id/assets:id");
    EXPECT_EQ(entry["method"], "PATCH");
    EXPECT_EQ(entry["status"], 409);
    EXPECT_EQ(entry["error_code"], 409);
    EXPECT_EQ(entry["reason"], "REVISION_CONFLICT");
    EXPECT_EQ(entry["retry_after_seconds"], 4.5);
    EXPECT_EQ(entry["attempt"], 3);
    EXPECT_EQ(entry["transport_code"], -1001);
    EXPECT_EQ(entry["content-type"], "application/json");
    EXPECT_EQ(entry["x-request-id"], "req-1");
    EXPECT_FALSE(entry.contains("server")) << "characters outside the plain set";
    EXPECT_FALSE(entry.contains("cf-ray")) << "longer than 160";
    EXPECT_FALSE(entry.contains("authorization"));
    EXPECT_FALSE(entry.contains("set-cookie"));
    EXPECT_TRUE(entry["time"].is_number_float());

    // One code is in lower case and the other has 81 characters. Neither is logged as it came; the
    // general reason takes its place.
    for (const std::string& code : {std::string("revision_conflict"), std::string(81, 'A')}) {
        error.serviceCode = code;
        KWGalleryRecordNetworkFailure("GET", "/me", error, nullptr, 0, 0);
        entry = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics")).back();
        EXPECT_EQ(entry["reason"], "HTTP_OR_NETWORK_ERROR");
    }
    // An unset transport code leaves its key out of the entry, while an empty method is kept as an
    // empty string.
    KWError plain = failure(22);
    KWGalleryRecordNetworkFailure("", "/me", plain, nullptr, 0, 0);
    entry = nlohmann::json::parse(*KWGallerySecretRead("upload-diagnostics")).back();
    EXPECT_EQ(entry["status"], 22) << "the code stands in for a missing status";
    EXPECT_EQ(entry["method"], "");
    EXPECT_FALSE(entry.contains("transport_code"));
}

TEST(GalleryRedactedStage, cutsAtTwoHundredCharacters) {
    // The input has 301 characters with its slash, and the result is cut to 200 in all.
    EXPECT_EQ(KWGalleryRedactedStage("/" + std::string(300, 'a')).size(), 200u);
    EXPECT_EQ(KWGalleryRedactedStage("/assets/asset_0123456789abcdef0123456789abcdef"), "/assets/:id");
    EXPECT_EQ(KWGalleryRedactedStage("/storage/part"), "/storage/part");
}

TEST_F(GallerySecretStore, generatesPasswordsFromTheUnambiguousAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto password = KWGalleryGeneratePassword();
        ASSERT_TRUE(password.ok());
        // Fatal, because the lines below index nine characters.
        ASSERT_EQ(password->size(), 9u);
        EXPECT_EQ((*password)[4], '-');
        for (std::size_t j = 0; j < 9; ++j)
            if (j != 4) {
                // The alphabet leaves out 0, 1, I, L and O, which are easily misread.
                EXPECT_NE(std::string("23456789ABCDEFGHJKMNPQRSTUVWXYZ").find((*password)[j]), std::string::npos);
            }
        seen.insert(*password);
    }
    // Eight characters out of 31 give about 8.5e11 passwords, so even one repeat in 200 is very
    // unlikely. The margin still catches a generator that keeps repeating itself.
    EXPECT_GT(seen.size(), 190u);

    auto first = KWGalleryPassword("D-1");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(KWGalleryPassword("D-1").value(), first.value()) << "made once, then read back";
    EXPECT_EQ(KWGallerySecretRead("gallery-password:D-1"), first.value());
}

}  // namespace
