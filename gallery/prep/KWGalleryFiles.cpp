/*
 * Hashes photo files in fixed-size blocks, checks and writes into a draft folder, and settles the
 * gallery's language. Both hashing passes get a context from KWGalleryNewSHA256, feed it through
 * the calling thread's block buffer and end in KWGalleryFinishHex; the job pass also carries a
 * CRC-32 along and can be stopped between blocks. Language choice runs from the environment
 * through languagePart to a fixed list, with English when nothing matches.
 */
#include "gallery/prep/KWGalleryFiles.h"

#include "platform/foundation/durable_file.h"
#include "platform/foundation/files.h"
#include "platform/foundation/uuid.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kCannotRead = "Cannot read this file.";
constexpr const char* kSourceUnreadable = "Cannot read the source file.";
constexpr const char* kSourceUnsupported = "The source is missing, linked or unsupported.";
constexpr const char* kCancelled = "Preparation cancelled.";
constexpr const char* kUnsafeFolder = "The gallery folder is missing or contains a linked output folder.";

// One block buffer per thread: every pass of a thread reuses it, and passes on parallel
// threads never share one.
unsigned char* blockBuffer() {
    // Allocated at a thread's first call and freed when the thread ends. The contents last only
    // until the next pass on that thread, so a pass must not start another before it has used its
    // block.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[KWGalleryHashBlock]);
    return buffer.get();
}

// lstat does not follow a symbolic link, so a link to a directory gives false, as does a missing
// path.
bool isRealDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Lower-cases ASCII letters only, whatever the C locale: "PL_pl.UTF-8" is cut at index 2 and gives
// "pl". Without a separator the whole value is kept, so "C" gives "c", which matches no gallery
// language.
std::string languagePart(std::string_view value) {
    const size_t end = value.find_first_of("-_.@");
    std::string part(value.substr(0, end));
    std::transform(part.begin(), part.end(), part.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return part;
}

bool isGalleryLanguage(const std::string& code) {
    const auto& list = KWGalleryLanguages();
    return std::find(list.begin(), list.end(), code) != list.end();
}

}  // namespace

KWResult<std::string> KWGalleryHash(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return KWPOSIXError(errno);
    KWGalleryDigest digest = KWGalleryNewSHA256();
    if (!digest) return KWGalleryFileError(1, kCannotRead);
    unsigned char* buffer = blockBuffer();
    for (;;) {
        const long got = kw::files::read_retrying(file.get(), buffer, KWGalleryHashBlock);
        if (got < 0) return errno != 0 ? KWPOSIXError(errno) : KWGalleryFileError(1, kCannotRead);
        if (got == 0) break;
        EVP_DigestUpdate(digest.get(), buffer, static_cast<size_t>(got));
    }
    return KWGalleryFinishHex(digest.get());
}

std::uint32_t KWGalleryCRC32Update(std::uint32_t previous, const void* bytes, std::size_t length) {
    // zlib answers its initial value for a null buffer, whatever the CRC so far.
    if (length == 0) return previous;
    return static_cast<std::uint32_t>(crc32_z(previous, static_cast<const Bytef*>(bytes), length));
}

KWResult<std::string> KWGalleryJobHashAndCRC(const std::string& path, const std::atomic<bool>* stopRequested,
                                             std::uint32_t* crc) {
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return KWGalleryFileError(2, kSourceUnreadable);
    struct stat status {};
    // Asked of the open descriptor, so the file judged here is the one read below even if the path
    // is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return KWGalleryFileError(2, kSourceUnsupported);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    KWGalleryDigest digest = KWGalleryNewSHA256();
    if (!digest) return KWGalleryFileError(2, kSourceUnreadable);
    auto stopped = [&] { return stopRequested != nullptr && stopRequested->load(std::memory_order_relaxed); };
    unsigned char* buffer = blockBuffer();
    std::uint32_t sum = 0;
    int readError = 0;
    if (!stopped()) {
        for (;;) {
            // A read may return less than a block, so both sums take exactly `got` bytes. With
            // full reads a 150,000-byte file comes as 65,536, 65,536 and 18,928 bytes, then a read
            // of 0 ends the loop.
            const long got = kw::files::read_retrying(file.get(), buffer, KWGalleryHashBlock);
            if (got < 0) {
                // Kept now because closing the file below may overwrite errno.
                readError = errno != 0 ? errno : EIO;
                break;
            }
            if (got == 0) break;
            EVP_DigestUpdate(digest.get(), buffer, static_cast<size_t>(got));
            if (crc != nullptr) sum = KWGalleryCRC32Update(sum, buffer, static_cast<size_t>(got));
            if (stopped()) break;
        }
    }
    file.reset();
    if (readError != 0) return KWPOSIXError(readError);
    // Read once more after the loop, so a stop during the last block cancels even though the whole
    // file was hashed. A read error wins over the cancellation, and `crc` is written only past
    // both checks.
    if (stopped()) return KWGalleryFileError(2, kCancelled);
    if (crc != nullptr) *crc = sum;
    return KWGalleryFinishHex(digest.get());
}

KWStatus KWGallerySafeDirectory(const std::string& folder) {
    if (folder.empty() || !isRealDirectory(folder) || !isRealDirectory(kw::files::join(folder, "masters")) ||
        !isRealDirectory(kw::files::join(folder, "previews")))
        return KWGalleryFileError(1, kUnsafeFolder);
    return {};
}

const std::vector<std::string>& KWGalleryLanguages() {
    static const std::vector<std::string> list{"lt", "en", "de", "it", "pl", "es"};
    return list;
}

std::vector<std::string> KWPreferredLanguages() {
    std::vector<std::string> preferred;
    if (const char* language = std::getenv("LANGUAGE")) {
        std::string_view rest(language);
        while (!rest.empty()) {
            // Empty items are skipped: "de::en" adds "de", then ":en" has its colon at 0 and adds
            // nothing, then "en" is added.
            const size_t colon = rest.find(':');
            if (colon != 0) preferred.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so the search moves on to the next name.
        if (value != nullptr && *value != '\0') {
            preferred.emplace_back(value);
            break;
        }
    }
    return preferred;
}

std::string KWGalleryLanguageFor(const std::vector<std::string>& preferred) {
    for (const std::string& item : preferred)
        if (std::string part = languagePart(item); isGalleryLanguage(part)) return part;
    return "en";
}

std::string KWDefaultGalleryLanguage() { return KWGalleryLanguageFor(KWPreferredLanguages()); }

std::string KWNormalizedGalleryLanguage(const nlohmann::json& value) {
    if (value.is_string()) {
        std::string lower = value.get<std::string>();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
        // The whole string must match; unlike KWGalleryLanguageFor, nothing is cut off first.
        if (isGalleryLanguage(lower)) return lower;
    }
    return KWDefaultGalleryLanguage();
}

KWGalleryDigest KWGalleryNewSHA256() {
    KWGalleryDigest context(EVP_MD_CTX_new());
    // A context that cannot be initialised is freed here, so callers need to test only for an
    // empty pointer.
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) context.reset();
    return context;
}

// Each byte becomes two digits, high half first: 0xAF gives "af", and the 32 bytes of SHA-256 give
// 64 characters. The caller still owns `context`, which takes no more data until it is initialised
// again.
std::string KWGalleryFinishHex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    return text;
}

KWStatus KWGalleryReplaceFile(const std::string& folder, const std::string& target, std::string_view bytes) {
    kw::files::DurableWrite how;
    how.mode = 0600;
    // The fresh UUID keeps two writers in the same folder from sharing a temporary file.
    how.temporary_path = kw::files::join(folder, ".working-" + kw::new_uuid());
    // `target` is used as given, not joined to `folder`. An error without a system code becomes
    // EIO, so a failure never carries code 0.
    if (auto written = kw::files::write_durably(target, bytes, how); !written)
        return KWPOSIXError(written.error().os_code != 0 ? written.error().os_code : EIO);
    return {};
}
