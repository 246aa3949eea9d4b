/*
 * Keeps small secrets as one file per name in a private folder, and builds the network failure log
 * and the gallery passwords on top of that store. Reading, saving and locking each open the folder
 * anew through openConnectionFolder() and then work relative to its descriptor. A save writes a
 * temporary file and renames it, so a reader sees the old content or the new, not a mixture.
 * Reading and saving do not take the connection lock themselves; a caller that needs both as one
 * step holds KWGalleryLockConnection() across them.
 */
#include "gallery/service/KWGallerySecrets.h"

#include "gallery/service/KWGalleryOrigin.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string_view>
#include <vector>

namespace {

KWError savedConnectionError() { return KWGalleryOnlineError(KWGalleryText::savedConnection); }

// Opens the connection folder from "/" down, creating missing components with mode 0700
// and opening each one relative to its parent without following a link, so that a symbolic
// link anywhere below the root makes the store unusable rather than redirecting it.
KWResult<kw::files::Fd> openConnectionFolder() {
    std::optional<std::string> folder = KWGalleryCredentialsDirectory();
    if (!folder || folder->empty() || (*folder)[0] != '/') return savedConnectionError();
    kw::files::Fd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return savedConnectionError();
    std::string_view rest(*folder);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        // For "/a//b/" the walk sees an empty part, "a", an empty part and "b". Empty parts and
        // "." are skipped; ".." is refused because it would lead back up.
        std::string component(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") return savedConnectionError();
        if (::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST)
            return savedConnectionError();
        int next = ::openat(current.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return savedConnectionError();
        current.reset(next);
    }
    struct stat info {};
    // Only the last folder must belong to the effective user; its ancestors, "/" among them, may
    // have other owners.
    if (::fstat(current.get(), &info) != 0 || info.st_uid != ::geteuid()) return savedConnectionError();
    // Repairs a folder that was made with wider permissions (an older umask, a copy).
    if ((info.st_mode & 07777) != 0700 && ::fchmod(current.get(), 0700) != 0) return savedConnectionError();
    return current;
}

// The checks every secret file passes before it is read or replaced.
bool trustworthy(int fd) {
    // Asked of the open descriptor, so the answer holds for the file that was opened, whatever its
    // name refers to later. A link count above 1 means the file has another name, and the mode
    // must be exactly 0600, so 0400 fails too.
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
           (info.st_mode & 07777) == 0600 && info.st_size >= 0 &&
           static_cast<unsigned long long>(info.st_size) <= KWGallerySecretLimit;
}

bool inSet(const std::string& text, std::string_view allowed) {
    for (char c : text)
        if (allowed.find(c) == std::string_view::npos) return false;
    return true;
}

// The first `limit` characters of UTF-8 text (bytes of a broken sequence count one each).
std::string firstCharacters(const std::string& text, std::size_t limit) {
    std::size_t count = 0, i = 0;
    while (i < text.size() && count < limit) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so "é" takes 2 bytes. The next line
        // shortens a sequence cut off by the end of the text, so `i` cannot run past it.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + length > text.size()) length = 1;
        i += length;
        ++count;
    }
    return text.substr(0, i);
}

}  // namespace

std::optional<std::string> KWGalleryCredentialsDirectory() {
    std::optional<std::string> origin = KWGalleryServiceOrigin();
    if (!origin || origin->empty()) return std::nullopt;
    if (KWGalleryLocalMode()) {
        const char* root = std::getenv(KWGalleryWorkRootVariable);
        if (root == nullptr || root[0] != '/') return std::nullopt;
        // Hashing the origin gives each local port a folder of its own.
        return kw::files::join(kw::files::join(root, "Connections"), KWGallerySHA256(*origin));
    }
    return kw::paths::application_support("Quillmar/Connections/velmor-gallery");
}

std::optional<std::string> KWGallerySecretFileName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name == "oauth") return std::string("session.json");
    if (name == "device-oauth") return std::string("device-session.json");
    if (name == "device-identity") return std::string("device-identity.json");
    if (name == "upload-diagnostics") return std::string("upload-diagnostics.json");
    // Any other name is hashed, so one that holds "/" or is very long still gives a plain file
    // name of 64 + 7 = 71 characters, which cannot collide with "session.lock" or a ".saving-"
    // file.
    return KWGallerySHA256(name) + ".secret";
}

KWResult<std::optional<std::string>> KWGallerySecretReadWithError(const std::string& name) {
    auto folder = openConnectionFolder();
    if (!folder) return folder.take_error();
    std::optional<std::string> file = KWGallerySecretFileName(name);
    if (!file) return savedConnectionError();
    // O_NONBLOCK keeps the open from hanging on a FIFO under this name; trustworthy() then refuses
    // it as not a regular file.
    kw::files::Fd fd(::openat(folder->get(), file->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // A missing file is a success without a value; KWGalleryPassword() relies on telling it
        // from a failed read.
        if (errno == ENOENT) return std::optional<std::string>();
        return savedConnectionError();
    }
    if (!trustworthy(fd.get())) return savedConnectionError();
    // The size was checked on the descriptor, but the file may still grow while it is read:
    // the limit holds for the bytes actually read too.
    std::string bytes;
    char chunk[4096];
    for (;;) {
        long n = kw::files::read_retrying(fd.get(), chunk, sizeof chunk);
        if (n < 0) return savedConnectionError();
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > KWGallerySecretLimit) return savedConnectionError();
    }
    return std::optional<std::string>(std::move(bytes));
}

// Merges a failed read with a missing secret, so it suits callers for which both mean starting
// empty, such as the failure log.
std::optional<std::string> KWGallerySecretRead(const std::string& name) {
    auto result = KWGallerySecretReadWithError(name);
    if (!result) return std::nullopt;
    return std::move(result.value());
}

KWStatus KWGallerySecretSave(const std::string& name, const std::optional<std::string>& bytes) {
    auto folder = openConnectionFolder();
    if (!folder) return folder.take_error();
    std::optional<std::string> file = KWGallerySecretFileName(name);
    if (!file || (bytes && bytes->size() > KWGallerySecretLimit)) return savedConnectionError();
    {
        // The rename below would replace whatever bears the name, so an entry that is a link or
        // fails the checks stops the save, and a deletion too.
        kw::files::Fd existing(::openat(folder->get(), file->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!existing.valid() && errno != ENOENT) return savedConnectionError();
        if (existing.valid() && !trustworthy(existing.get())) return savedConnectionError();
    }
    // No value deletes the secret, and deleting a missing one succeeds; an empty string is saved
    // as an empty file.
    if (!bytes) {
        if (::unlinkat(folder->get(), file->c_str(), 0) != 0 && errno != ENOENT) return savedConnectionError();
        if (!kw::files::sync_descriptor(folder->get())) return savedConnectionError();
        return {};
    }
    // A fresh name in the same folder lets the later rename swap the file in one step within one
    // file system.
    std::string temporary = ".saving-" + kw::new_uuid();
    kw::files::Fd out(::openat(folder->get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return savedConnectionError();
    auto fail = [&]() -> KWStatus {
        out.reset();
        ::unlinkat(folder->get(), temporary.c_str(), 0);
        return savedConnectionError();
    };
    // A restrictive umask must not leave the new file with fewer bits than the checks ask.
    if (::fchmod(out.get(), 0600) != 0) return fail();
    const char* p = bytes->data();
    std::size_t left = bytes->size();
    while (left > 0) {
        ssize_t n = ::write(out.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail();
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Content goes to disk before the rename; in the other order a crash could leave the final
    // name on an incomplete file.
    if (!kw::files::sync_descriptor(out.get())) return fail();
    // release() gives up ownership first, so neither the destructor nor fail() closes the same
    // number again.
    if (::close(out.release()) != 0) return fail();
    if (::renameat(folder->get(), temporary.c_str(), folder->get(), file->c_str()) != 0) return fail();
    // The new content is already in place and the temporary name gone, so there is nothing for
    // fail() to remove; an error here means the rename may not survive a crash.
    if (!kw::files::sync_descriptor(folder->get())) return savedConnectionError();
    return {};
}

// The lock lasts as long as the returned descriptor, so the caller keeps it until its work is
// done. A second call opens the file anew and waits like any other, so a thread that already holds
// the lock would wait for itself.
KWResult<kw::files::Fd> KWGalleryLockConnection() {
    kw::files::Fd lock;
    {
        auto folder = openConnectionFolder();
        if (!folder) return folder.take_error();
        lock.reset(::openat(folder->get(), "session.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!lock.valid() || !trustworthy(lock.get())) return savedConnectionError();
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return savedConnectionError();
    }
    return lock;
}

std::string KWGalleryRedactedStage(const std::string& path) {
    static const std::regex identifiers("[a-z_]+_[a-f0-9]{32}|[?].*$");
    // Redacts before cutting, since a cut inside an identifier would leave a piece the pattern no
    // longer matches. A query is replaced as well: "/parts?n=1" becomes "/parts:id".
    return firstCharacters(std::regex_replace(path, identifiers, ":id"), 200);
}

void KWGalleryRecordNetworkFailure(const std::string& method, const std::string& path, const KWError& error,
                                   const nlohmann::json& headers, std::uint64_t attempt, double retryDelay) {
    using namespace std::chrono;
    nlohmann::json entry = nlohmann::json::object();
    entry["time"] = duration<double>(system_clock::now().time_since_epoch()).count();
    entry["method"] = method;
    entry["stage"] = KWGalleryRedactedStage(path);
    entry["status"] = error.httpStatus ? *error.httpStatus : error.code;
    entry["error_code"] = error.code;
    // Only a short code of capitals, digits and underscores is logged as the reason; other service
    // text is replaced by a fixed word.
    bool plainCode = error.serviceCode && !error.serviceCode->empty() && error.serviceCode->size() <= 80 &&
                     inSet(*error.serviceCode, "ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789");
    entry["reason"] = plainCode ? *error.serviceCode : std::string("HTTP_OR_NETWORK_ERROR");
    entry["retry_after_seconds"] = retryDelay;
    entry["attempt"] = attempt + 1;
    if (headers.is_object()) {
        for (const char* key : {"content-type", "server", "x-request-id", "x-hcdn-request-id", "cf-ray"}) {
            auto it = headers.find(key);
            if (it == headers.end() || !it->is_string()) continue;
            const std::string& value = it->get_ref<const std::string&>();
            if (!value.empty() && value.size() <= 160 &&
                inSet(value, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 /;=._:-"))
                entry[key] = value;
        }
    }
    if (error.transportCode) entry["transport_code"] = *error.transportCode;

    nlohmann::json log = nlohmann::json::array();
    if (std::optional<std::string> saved = KWGallerySecretRead("upload-diagnostics")) {
        // With exceptions off, damaged text parses to a discarded value, which is no array, so the
        // log starts afresh.
        nlohmann::json parsed = nlohmann::json::parse(*saved, nullptr, false);
        if (parsed.is_array()) log = std::move(parsed);
    }
    while (log.size() > 49) log.erase(log.begin());
    // At most 49 earlier entries are left by now, so the file keeps the latest 50.
    log.push_back(std::move(entry));
    (void)KWGallerySecretSave("upload-diagnostics", log.dump(2));
}

KWResult<std::string> KWGalleryGeneratePassword() {
    static constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    std::string password;
    for (int i = 0; i < 8; ++i) {
        std::uint32_t value = 0;
        // 4,294,967,292 is 31 x 138,547,332: drawing below it keeps every symbol equally likely.
        do {
            ssize_t n;
            do n = ::getrandom(&value, sizeof value, 0);
            while (n < 0 && errno == EINTR);
            if (n != static_cast<ssize_t>(sizeof value)) return KWGalleryOnlineError(KWGalleryText::galleryPassword);
        } while (value > 4294967291u);
        // The 31 symbols leave out 0, 1, I, L and O. A draw of 40 gives 40 mod 31 = 9, the symbol
        // B. With the dash after the fourth symbol the result has nine characters.
        password.push_back(alphabet[value % alphabet.size()]);
        if (i == 3) password.push_back('-');
    }
    return password;
}

KWResult<std::string> KWGalleryPassword(const std::string& draftID) {
    const std::string name = "gallery-password:" + draftID;
    auto saved = KWGallerySecretReadWithError(name);
    // A failed read ends here: going on would generate a new password for a draft that may already
    // have one.
    if (!saved) return saved.take_error();
    if (saved.value() && !saved.value()->empty()) return *saved.value();
    auto password = KWGalleryGeneratePassword();
    if (!password) return password.take_error();
    // Saved before it is returned, so a password is handed out only once the store has accepted
    // it.
    KWStatus stored = KWGallerySecretSave(name, password.value());
    if (!stored) return stored.take_error();
    return password;
}
