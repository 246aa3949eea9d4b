#include "core/copying.h"
#include "core/kw.h"
#include "core/photo_rules.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/file_identity.h"
#include "platform/foundation/files.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace copying {

std::atomic<std::uint64_t> NEXT{0};

namespace {

// Large blocks: a 25 MB RAW in 8 KiB pieces costs thousands of system calls per copy.
constexpr size_t kCopyBlock = size_t{1} << 20;
constexpr size_t kCompareBlock = 65536;
constexpr int kMaxNumber = 9999;

const char* const kInvalidPath = "Invalid file path";
const char* const kChooseFiles = "Choose a photo and an existing destination folder";
const char* const kChanged = "The original changed while copying; please try again";
const char* const kTooMany = "Too many files with the same name";

using kw::files::join;

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads until `size` bytes are in or the file ends; the count read, or -1 with errno.
long read_full(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        long n = kw::files::read_retrying(fd, buffer + done, size - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A pasted file's copy, ".dorvik-transfer-{pid}-{UUID}.partial", or an export being written,
// ".kestrunel-resize-{pid}-{UUID}.partial" (`prefix` is the part before the pid): its pid, or
// -1 for the name without a pid that earlier versions wrote (always left by a process long
// gone).
pid_t uuid_temporary_owner(std::string_view name, std::string_view prefix) {
    name.remove_prefix(prefix.size());
    name.remove_suffix(std::string_view(".partial").size());
    if (is_uuid(name)) return -1;
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || !is_uuid(name.substr(dash + 1))) return 0;
    if (name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return static_cast<pid_t>(std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10));
}

// The pid in a name of our temporary patterns, ".dorvik-{pid}-{counter}.partial" (copies)
// and "photo-move-v1.tsv.{pid}-{counter}.partial" (move journals being written), or 0.
pid_t temporary_owner(std::string_view name) {
    constexpr std::string_view kCopy = ".dorvik-", kJournal = "photo-move-v1.tsv.", kSuffix = ".partial";
    constexpr std::string_view kTransfer = ".dorvik-transfer-", kExport = ".kestrunel-resize-";
    if (!name.ends_with(kSuffix)) return 0;
    if (name.starts_with(kTransfer)) return uuid_temporary_owner(name, kTransfer);
    if (name.starts_with(kExport)) return uuid_temporary_owner(name, kExport);
    if (name.starts_with(kCopy)) name.remove_prefix(kCopy.size());
    else if (name.starts_with(kJournal)) name.remove_prefix(kJournal.size());
    else return 0;
    name.remove_suffix(kSuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == name.size()) return 0;
    auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10));
}

std::optional<std::string> executable_of(const std::string& proc) {
    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<size_t>(n));
}

// True when process `pid` may still be writing the temporary: it runs and is this
// program, or it runs and what it is cannot be told.
bool may_own_temporary(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    static const std::optional<std::string> self = executable_of("/proc/self");
    const auto other = executable_of("/proc/" + std::to_string(pid));
    if (!self || !other) {
        struct stat st {};
        // A process that ended between the two looks leaves no /proc entry.
        return ::lstat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 || errno != ENOENT;
    }
    return *other == *self;
}

// Folders whose stale temporaries this process has already removed.
std::mutex SWEPT_MUTEX;
std::set<std::string> SWEPT;

// Once per folder and process, before the first copy into it.
void sweep_once(const std::string& folder) {
    {
        std::lock_guard lock(SWEPT_MUTEX);
        if (!SWEPT.insert(folder).second) return;
    }
    remove_stale_temporaries(folder);
}

// Creates a fresh temporary file in `folder`; the guard owns the name from the moment the
// file exists, so no failure after this point can leave it behind.
kw::Result<int> create_temp(const std::string& folder, Temp& guard) {
    const std::string prefix = ".dorvik-" + std::to_string(::getpid()) + "-";
    for (;;) {
        std::string path = join(folder, prefix + std::to_string(NEXT.fetch_add(1)) + ".partial");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            guard = Temp(std::move(path));
            return fd;
        }
        if (errno == EINTR || errno == EEXIST) continue;
        return kw::os_error(errno);
    }
}

}  // namespace

void remove_stale_temporaries_once(const std::string& folder) { sweep_once(folder); }

void remove_stale_temporaries(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir.get())) {
        const pid_t owner = temporary_owner(entry->d_name);
        if (owner == 0 || owner == self || (owner > 0 && may_own_temporary(owner))) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

Temp& Temp::operator=(Temp&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

Temp::~Temp() { discard(); }

void Temp::discard() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

kw::Result<Temp> stage(const std::string& source, const std::string& folder) {
    kw::files::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return kw::os_error(errno);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0) return kw::os_error(errno);

    sweep_once(folder);
    // Declared before the descriptor so that the file is closed before it is deleted.
    Temp temp;
    auto created = create_temp(folder, temp);
    if (!created) return created.take_error();
    kw::files::Fd out(*created);

    auto buffer = std::make_unique<char[]>(kCopyBlock);
    unsigned long long copied = 0;
    for (;;) {
        long n = kw::files::read_retrying(in.get(), buffer.get(), kCopyBlock);
        if (n < 0) return kw::os_error(errno);
        if (n == 0) break;
        if (auto written = kw::files::write_all(out.get(), buffer.get(), static_cast<unsigned long>(n));
            !written)
            return written.take_error();
        copied += static_cast<unsigned long long>(n);
    }

    // A file being written by the camera software or a sync tool would give a copy that
    // matches neither its old nor its new content.
    struct stat after {};
    if (::fstat(in.get(), &after) != 0) return kw::os_error(errno);
    if (copied != static_cast<unsigned long long>(before.st_size) ||
        before.st_size != after.st_size || !same_time(before.st_mtim, after.st_mtim))
        return kw::Error{kChanged};

    // Best effort: a folder that refuses modes or times still gets a correct copy.
    (void)::fchmod(out.get(), before.st_mode & 0777);
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    (void)::futimens(out.get(), times);

    if (auto synced = kw::files::sync_descriptor(out.get()); !synced) return synced.take_error();
    // close() is where some network file systems first report a failed write.
    if (::close(out.release()) != 0 && errno != EINTR) return kw::os_error(errno);
    return temp;
}

kw::Status publish(const std::string& temp_path, const std::string& final_path) {
    if (auto renamed = kw::files::rename_exclusive(temp_path, final_path); !renamed)
        return renamed;
    // Without this the new name may vanish in a crash although the data was flushed. A
    // folder we may write but not read (a drop folder) cannot be opened to flush, and some
    // file systems cannot flush folders at all; neither makes the published copy wrong.
    kw::files::Fd folder(::open(kw::files::parent_of(final_path).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return {};
    if (auto synced = kw::files::sync_descriptor(folder.get());
        !synced && !synced.error().is_os(EINVAL) && !synced.error().is_os(EROFS) &&
        !synced.error().is_os(ENOTSUP))
        return synced;
    return {};
}

kw::Result<bool> identical(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0) return kw::os_error(errno);
    if (::stat(b.c_str(), &sb) != 0) return kw::os_error(errno);
    if (kw::files::same_file(sa, sb)) return true;
    if (sa.st_size != sb.st_size) return false;

    kw::files::Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa.valid()) return kw::os_error(errno);
    kw::files::Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fb.valid()) return kw::os_error(errno);

    auto block_a = std::make_unique<char[]>(kCompareBlock);
    auto block_b = std::make_unique<char[]>(kCompareBlock);
    for (;;) {
        long n = kw::files::read_retrying(fa.get(), block_a.get(), kCompareBlock);
        if (n < 0) return kw::os_error(errno);
        if (n == 0) {
            char extra;
            long m = kw::files::read_retrying(fb.get(), &extra, 1);
            if (m < 0) return kw::os_error(errno);
            return m == 0;
        }
        long m = read_full(fb.get(), block_b.get(), static_cast<size_t>(n));
        if (m < 0) return kw::os_error(errno);
        if (m != n) return false;
        if (std::memcmp(block_a.get(), block_b.get(), static_cast<size_t>(n)) != 0) return false;
    }
}

kw::Status copy_exact(const std::string& source, const std::string& exact_target) {
    if (exact_target.find('\0') != std::string::npos || !photo_rules::file_name(exact_target) ||
        exact_target.back() == '/')
        return kw::Error{kInvalidPath, EINVAL};
    auto staged = stage(source, kw::files::parent_of(exact_target));
    if (!staged) return staged.take_error();
    // When the publish fails, the guard deletes the temporary name on the way out.
    return publish(staged->path(), exact_target);
}

namespace {

struct Outcome {
    int32_t status = 2;
    std::string path;
    std::string message;
};

Outcome failed(std::string message) { return {2, {}, std::move(message)}; }

// Something occupies `path` unless it plainly does not exist; a dangling link counts as
// free here and is then refused by the exclusive publish like any other taken name.
bool occupied(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Outcome copy_into(const char* source, const char* destination_folder) {
    if (source == nullptr || destination_folder == nullptr) return failed(kInvalidPath);

    char* resolved = ::realpath(source, nullptr);
    if (resolved == nullptr) return failed(kw::os_error_text(errno));
    std::string canonical_source(resolved);
    std::free(resolved);
    resolved = ::realpath(destination_folder, nullptr);
    if (resolved == nullptr) return failed(kw::os_error_text(errno));
    std::string folder(resolved);
    std::free(resolved);

    struct stat st {};
    if (::stat(canonical_source.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed(kChooseFiles);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return failed(kChooseFiles);

    auto name = photo_rules::file_name(canonical_source);
    if (!name) return failed(kChooseFiles);
    const std::string base(*name);
    const std::string first = join(folder, base);

    if (occupied(first)) {
        auto same = identical(canonical_source, first);
        if (!same) return failed(same.error().message);
        if (*same) return {1, first, {}};
    }

    auto staged = stage(canonical_source, folder);
    if (!staged) return failed(staged.error().message);

    const std::string stem(photo_rules::stem_of_name(base));
    const auto extension = photo_rules::extension_of_name(base);
    // A name already holding the same photo ends the search as "already there".
    bool present = false;
    auto taken = kw::files::publish_numbered(
        0, kMaxNumber,
        [&](unsigned long n) {
            if (n == 0) return first;
            std::string candidate = join(folder, stem + " (" + std::to_string(n) + ")");
            if (extension) (candidate += '.') += *extension;
            return candidate;
        },
        [&](const std::string& candidate) -> kw::Status {
            if (occupied(candidate)) {
                auto same = identical(canonical_source, candidate);
                if (!same) return same.take_error();
                if (*same) {
                    present = true;
                    return {};
                }
            }
            return publish(staged->path(), candidate);
        },
        kw::Error{kTooMany});
    if (!taken) return failed(taken.error().message);
    return {present ? 1 : 0, std::move(taken).value(), {}};
}

char* duplicate(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

std::string without_nul(std::string text) {
    std::erase(text, '\0');
    return text;
}

}  // namespace

}  // namespace copying

extern "C" CopyResult* kw_copy(const char* source, const char* destination_folder) {
    auto* result = static_cast<CopyResult*>(std::calloc(1, sizeof(CopyResult)));
    if (result == nullptr) return nullptr;
    copying::Outcome outcome;
    try {
        outcome = copying::copy_into(source, destination_folder);
    } catch (...) {
        // Only allocation can throw on this path.
        outcome = copying::failed(kw::os_error_text(ENOMEM));
    }
    result->status = outcome.status;
    if (outcome.status == 2) {
        result->message = copying::duplicate(copying::without_nul(std::move(outcome.message)));
    } else {
        result->final_path = copying::duplicate(outcome.path);
    }
    return result;
}

extern "C" void kw_copy_result_free(CopyResult* result) {
    if (result == nullptr) return;
    std::free(result->final_path);
    std::free(result->message);
    std::free(result);
}
