/*
 * Builds one stored ZIP from a draft's prepared files, together with a JSON manifest that lists
 * the entries and the archive's SHA-256. Small helpers append little-endian integers to strings,
 * the header builders turn a KWZipEntry into bytes, and KWGalleryArchive drives them. It plans the
 * entries, keeps an archive that still matches its manifest, or else copies the files into a
 * temporary. ArchiveOut carries the state of that copy: its running offset supplies the header
 * positions and its digest the archive hash, so archive bytes must go through it in file order.
 * The temporary takes the final name only after the checks pass, and the manifest follows.
 */
#include "gallery/prep/KWGalleryArchive.h"

#include "gallery/prep/KWGalleryDraft.h"
#include "gallery/prep/KWGalleryFiles.h"

#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/uuid.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <optional>
#include <vector>

namespace jr = kw::json_read;

namespace {

// Both the largest 32-bit value and the ZIP marker for "the real value is in the ZIP64 field", so
// a true value equal to it needs ZIP64 too. kMax16 plays the same part for entry counts.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint64_t kMax16 = 0xFFFFu;
// Offsets and directory sizes above this take their ZIP64 field.
constexpr std::uint64_t kOffsetLimit = 4'294'967'294u;
// A manifest of 10,000 photos is about 2 MB; anything far larger is not ours.
constexpr std::uint64_t kManifestSizeLimit = 67'108'864;

// Low byte first: 0x0800 is written as 00 08. Higher bits are dropped silently, so callers swap
// oversized values for the marker beforehand; put32 works the same way.
void put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put64(std::string& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

KWError archiveError(const char* message) { return KWGalleryFileError(2, message); }

// A null flag means the work cannot be stopped.
bool stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Anything but a string reads as empty. An empty hash in a record later fails the entry, and an
// empty one in the manifest forces a rebuild.
std::string stringOf(const nlohmann::json& record, const char* key) {
    auto value = jr::string_value(jr::member(record, key));
    return value ? *value : std::string();
}

// A value that is not an integer from 0 to 0xFFFFFFFF gives nullopt, which makes the writer
// compute the CRC from the file instead.
std::optional<std::uint32_t> crcOf(const nlohmann::json& record, const char* key) {
    const nlohmann::json& value = jr::member(record, key);
    if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
    auto number = jr::int64_value(value);
    if (!number || *number < 0 || *number > static_cast<std::int64_t>(kMax32)) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

bool isRegularOrAbsent(const std::string& path) {
    struct stat status {};
    // lstat looks at a link itself, so a link at the path is refused. Errors other than ENOENT
    // also count as refusal.
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

// The bytes of a regular file no larger than `limit`, read without following a link.
std::optional<std::string> readSmallFile(const std::string& path, std::uint64_t limit) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the fstat check below
    // then rejects it.
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > limit)
        return std::nullopt;
    std::string data(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
        const long got = kw::files::read_retrying(file.get(), data.data() + done, data.size() - done);
        // End of file before the measured size means the file shrank. Returning the buffer would
        // pass off its zero filling as content.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return data;
}


// What one record contributes: its entry name, file and expected values.
struct Planned {
    std::string assetID;
    std::string name;
    std::string path;
    std::string expectedHash;
    std::optional<std::uint32_t> expectedCRC;
};

// Writes bytes to the archive and into its running SHA-256.
class ArchiveOut {
public:
    // Borrows both the descriptor and the digest: it neither closes nor finishes them, so they
    // must outlive it.
    ArchiveOut(int fd, EVP_MD_CTX* digest) : fd_(fd), digest_(digest) {}
    bool write(const void* bytes, std::size_t length) {
        if (length == 0) return true;
        if (!kw::files::write_all(fd_, bytes, length)) return false;
        // Hash and offset advance only after a successful write. After a failed one the file may
        // hold bytes that neither counts, so the archive has to be abandoned.
        EVP_DigestUpdate(digest_, bytes, length);
        offset_ += length;
        return true;
    }
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    std::uint64_t offset() const { return offset_; }

private:
    int fd_;
    EVP_MD_CTX* digest_;
    std::uint64_t offset_ = 0;
};

}  // namespace

std::pair<std::uint16_t, std::uint16_t> KWZipDOSTimeDate(std::time_t modified) {
    constexpr std::pair<std::uint16_t, std::uint16_t> fallback{0, 0x5421};
    std::tm local {};
    if (::localtime_r(&modified, &local) == nullptr) return fallback;
    int year = local.tm_year + 1900;
    if (year < 1980) return fallback;
    // The year has seven bits, so 127 years after 1980 is the limit; 128 x 512 would already
    // overflow the 16-bit date.
    if (year > 2107) year = 2107;
    // 15 March 2024, 13:45:30 gives time 26,624 + 1,440 + 15 = 28,079 and date 22,528 + 96 + 15 =
    // 22,639. Seconds are halved, so odd ones round down.
    const auto time = static_cast<std::uint16_t>(local.tm_hour * 2048 + local.tm_min * 32 + local.tm_sec / 2);
    const auto date = static_cast<std::uint16_t>((year - 1980) * 512 + (local.tm_mon + 1) * 32 + local.tm_mday);
    return {time, date};
}

bool KWZipSizeNeedsZip64(std::uint64_t size) { return size >= kMax32; }

bool KWZipEntryNeedsZip64(const KWZipEntry& entry) {
    return KWZipSizeNeedsZip64(entry.size) || entry.localHeaderOffset > kOffsetLimit;
}

std::string KWZipLocalHeader(const KWZipEntry& entry) {
    // Only the size matters here, since a local header has no offset field. A small entry beyond 4
    // GiB gets a plain local header but a ZIP64 central one.
    const bool zip64 = KWZipSizeNeedsZip64(entry.size);
    std::string out;
    out.reserve(30 + entry.name.size() + 20);
    put32(out, 0x04034b50);
    put16(out, zip64 ? 45 : 20);
    // Bit 11 declares the name to be UTF-8. The bit for a trailing data descriptor stays clear, so
    // CRC and sizes must be final before the data is written.
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
    put32(out, entry.crc);
    put32(out, zip64 ? kMax32 : entry.size);
    put32(out, zip64 ? kMax32 : entry.size);
    put16(out, entry.name.size());
    put16(out, zip64 ? 20 : 0);
    out += entry.name;
    if (zip64) {
        put16(out, 0x0001);
        // The length counts the two 8-byte sizes but not the 4 bytes of tag and length, hence 16
        // here and 20 in the header.
        put16(out, 16);
        put64(out, entry.size);
        put64(out, entry.size);
    }
    return out;
}

std::string KWZipCentralHeader(const KWZipEntry& entry) {
    const bool sizes64 = KWZipSizeNeedsZip64(entry.size);
    const bool offset64 = entry.localHeaderOffset > kOffsetLimit;
    const bool zip64 = sizes64 || offset64;
    // Sizes alone make 20 bytes, the offset alone 12, both 28.
    const std::size_t extra = zip64 ? 4 + (sizes64 ? 16 : 0) + (offset64 ? 8 : 0) : 0;
    std::string out;
    out.reserve(46 + entry.name.size() + extra);
    put32(out, 0x02014b50);
    out.push_back(static_cast<char>(zip64 ? 45 : 20));
    out.push_back(static_cast<char>(3));  // made on Unix: the high attribute bits are a mode
    put16(out, zip64 ? 45 : 20);
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, entry.dosTime);
    put16(out, entry.dosDate);
    put32(out, entry.crc);
    put32(out, sizes64 ? kMax32 : entry.size);
    put32(out, sizes64 ? kMax32 : entry.size);
    put16(out, entry.name.size());
    put16(out, extra);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    // A regular file with mode rw-r--r-- in the upper half, 0x81A40000. The 64-bit operand keeps
    // the shift from overflowing an int.
    put32(out, std::uint64_t{0100644} << 16);
    put32(out, offset64 ? kMax32 : entry.localHeaderOffset);
    out += entry.name;
    if (zip64) {
        put16(out, 0x0001);
        put16(out, extra - 4);
        // Readers expect just the fields whose 32-bit slot holds the marker, in this fixed order.
        // Adding one whose slot has a real value would shift the rest.
        if (sizes64) {
            put64(out, entry.size);
            put64(out, entry.size);
        }
        if (offset64) put64(out, entry.localHeaderOffset);
    }
    return out;
}

std::string KWZipEndRecords(std::uint64_t entries, std::uint64_t directorySize, std::uint64_t directoryOffset,
                            bool anyEntryZip64) {
    const bool zip64 = entries >= kMax16 || directorySize > kOffsetLimit || directoryOffset > kOffsetLimit ||
                       anyEntryZip64;
    std::string out;
    if (zip64) {
        // The ZIP64 record starts right where the directory ends, so the caller must write this
        // result directly after the directory.
        const std::uint64_t recordOffset = directoryOffset + directorySize;
        put32(out, 0x06064b50);
        // The record's length after this field: 2 + 2 + 4 + 4 + 4 x 8 = 44.
        put64(out, 44);
        put16(out, 0x032D);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries);
        put64(out, entries);
        put64(out, directorySize);
        put64(out, directoryOffset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordOffset);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Each field switches to its marker on its own: 70,000 entries show as 65,535 here, while a
    // small directory size beside them stays real.
    put16(out, entries >= kMax16 ? kMax16 : entries);
    put16(out, entries >= kMax16 ? kMax16 : entries);
    put32(out, directorySize > kOffsetLimit ? kMax32 : directorySize);
    put32(out, directoryOffset > kOffsetLimit ? kMax32 : directoryOffset);
    put16(out, 0);
    return out;
}

std::uint64_t KWGalleryFreeBytes(const std::string& folder) {
    struct statvfs volume {};
    // Reporting 0 on failure makes the space check refuse, because the space needed is at least
    // the reserve.
    if (::statvfs(folder.c_str(), &volume) != 0) return 0;
    return static_cast<std::uint64_t>(volume.f_bavail) * static_cast<std::uint64_t>(volume.f_frsize);
}

KWStatus KWGalleryArchive(const KWGalleryDraft& draft, const nlohmann::json& records, bool previews,
                          const std::atomic<bool>* stopRequested) {
    const std::string folder = draft.directory();
    const std::string archivePath =
        kw::files::join(folder, previews ? KWGalleryPreviewsArchiveName : KWGalleryOriginalsArchiveName);
    const std::string manifestPath =
        kw::files::join(folder, previews ? KWGalleryPreviewsManifestName : KWGalleryOriginalsManifestName);
    // Failures without an error of their own.
    auto unfinished = [&]() -> KWStatus {
        // The flag is read at the moment of failure, so one return serves both cases, and a stop
        // takes precedence over whatever else went wrong.
        return archiveError(stopped(stopRequested) ? KWGalleryZipCancelledMessage : KWGalleryZipChangedMessage);
    };
    if (folder.empty() || !records.is_array()) return unfinished();

    // 1. The entries as the manifest lists them, and the space they need.
    std::vector<Planned> planned;
    planned.reserve(records.size());
    nlohmann::json entries = nlohmann::json::array();
    // Only file sizes are added to the reserve; headers, directory and manifest have to fit within
    // it.
    std::uint64_t needed = KWGalleryDiskReserve;
    for (const nlohmann::json& record : records) {
        Planned item;
        item.assetID = stringOf(record, "id");
        // Both names come from what the draft vouches for: the id is a UUID (or the record
        // has no output path at all) and the download name is a valid file name.
        auto path = draft.outputPathForAsset(record, previews);
        if (!path) return unfinished();
        item.path = *path;
        item.name = previews ? item.assetID + ".webp" : draft.downloadNameForAsset(record);
        item.expectedHash = stringOf(record, previews ? "preview_hash" : "output_hash");
        item.expectedCRC = crcOf(record, previews ? "preview_crc32" : "output_crc32");
        struct stat status {};
        if (::stat(item.path.c_str(), &status) != 0) return KWPOSIXError(errno);
        needed += static_cast<std::uint64_t>(status.st_size);
        // Must carry the same keys as the entries written in step 5, apart from byte_offset, which
        // is unknown until the copy. A key added in only one place would make every later
        // comparison fail.
        entries.push_back({{"asset_id", item.assetID}, {"filename", item.name}, {"sha256", item.expectedHash}});
        planned.push_back(std::move(item));
    }

    // 2. An archive that still matches its manifest is kept.
    if (auto text = readSmallFile(manifestPath, kManifestSizeLimit)) {
        // Parsing without exceptions: a damaged manifest comes back discarded and leads to a
        // rebuild, not an error.
        nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
        if (!manifest.is_discarded() && manifest.is_object()) {
            const nlohmann::json& listed = jr::member(manifest, "entries");
            bool same = listed.is_array() && listed.size() == entries.size();
            for (std::size_t i = 0; same && i < listed.size(); ++i) {
                nlohmann::json entry = listed[i];
                // Removed from a copy, leaving the manifest intact. What remains must be equal in
                // full and in the same position, so reordered records also cause a rebuild.
                if (entry.is_object()) entry.erase("byte_offset");
                same = entry == entries[i];
            }
            if (same && !previews)
                same = !listed.empty() && listed[0].is_object() && listed[0].contains("byte_offset");
            struct stat status {};
            same = same && ::lstat(archivePath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
            const std::string recorded = stringOf(manifest, "sha256");
            if (same && !recorded.empty()) {
                // Rereads the whole archive, as matching entries say nothing about its present
                // bytes. A failed read is not reported but falls through to the rebuild.
                auto onDisk = KWGalleryJobHashAndCRC(archivePath, stopRequested, nullptr);
                if (onDisk && *onDisk == recorded) {
                    if (stopped(stopRequested)) return archiveError(KWGalleryZipCancelledMessage);
                    return {};
                }
            }
        }
    }
    if (stopped(stopRequested)) return archiveError(KWGalleryZipCancelledMessage);

    // 3.
    if (KWGalleryFreeBytes(folder) < needed) return archiveError(KWGalleryZipSpaceMessage);

    // 4. The temporary archive and the copy buffer.
    const std::string temporary = kw::files::join(folder, ".working-" + kw::new_uuid() + ".zip");
    kw::files::Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return archiveError(KWGalleryZipCreateMessage);
    struct Remove {
        const std::string& path;
        // Runs on every return from here on. After a successful rename the temporary name is gone
        // and the unlink has nothing to remove.
        ~Remove() { ::unlink(path.c_str()); }
    } removeTemporary{temporary};
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[KWGalleryArchiveBlock]);
    if (!buffer) return archiveError(KWGalleryZipMemoryMessage);
    KWGalleryDigest archiveDigest = KWGalleryNewSHA256();
    if (!archiveDigest) return archiveError(KWGalleryZipMemoryMessage);

    ArchiveOut archive(out.get(), archiveDigest.get());
    std::string directory;
    directory.reserve(planned.size() * 96);
    bool anyZip64 = false;
    nlohmann::json written = nlohmann::json::array();

    // 5. The entries in order.
    for (const Planned& item : planned) {
        if (stopped(stopRequested)) return unfinished();
        // The header stores the name length in 16 bits. Without a recorded hash the copy could not
        // be verified.
        if (item.name.empty() || item.name.size() > 65'535 || item.expectedHash.empty()) return unfinished();
        if (!previews && !KWGalleryIsDownloadName(item.name)) return unfinished();
        std::uint32_t expectedCRC = 0;
        if (item.expectedCRC) {
            expectedCRC = *item.expectedCRC;
        } else {
            // The CRC precedes the data in the file, so without a recorded one the file is read
            // twice: here, then again for the copy.
            auto hash = KWGalleryJobHashAndCRC(item.path, stopRequested, &expectedCRC);
            if (!hash) return hash.take_error();
            if (*hash != item.expectedHash) return unfinished();
        }
        kw::files::Fd in(::open(item.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        // Size and time come from the open descriptor, so they belong to the file being copied
        // even if its path is replaced meanwhile.
        if (!in.valid() || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) return unfinished();
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

        KWZipEntry entry;
        entry.name = item.name;
        entry.size = static_cast<std::uint64_t>(status.st_size);
        entry.crc = expectedCRC;
        std::tie(entry.dosTime, entry.dosDate) = KWZipDOSTimeDate(status.st_mtim.tv_sec);
        // Taken before the header is written, and dataOffset after it. A first entry with a
        // 10-byte name has its header at 0 and data at 40; with 1,000 bytes of data the next
        // header starts at 1,040.
        entry.localHeaderOffset = archive.offset();
        if (!archive.write(KWZipLocalHeader(entry))) return unfinished();
        const std::uint64_t dataOffset = archive.offset();

        KWGalleryDigest entryDigest = KWGalleryNewSHA256();
        if (!entryDigest) return archiveError(KWGalleryZipMemoryMessage);
        std::uint32_t crc = 0;
        std::uint64_t copied = 0;
        for (;;) {
            if (stopped(stopRequested)) return unfinished();
            const long got = kw::files::read_retrying(in.get(), buffer.get(), KWGalleryArchiveBlock);
            if (got < 0) return unfinished();
            if (got == 0) break;
            copied += static_cast<std::uint64_t>(got);
            // A file that grew since it was looked at would overrun the sizes in its header.
            if (copied > entry.size) return unfinished();
            EVP_DigestUpdate(entryDigest.get(), buffer.get(), static_cast<std::size_t>(got));
            crc = KWGalleryCRC32Update(crc, buffer.get(), static_cast<std::size_t>(got));
            if (!archive.write(buffer.get(), static_cast<std::size_t>(got))) return unfinished();
        }
        // Catches a file that shrank or changed during the copy. The header already holds the
        // expected values, so a mismatch discards the whole archive.
        if (stopped(stopRequested) || copied != entry.size || crc != expectedCRC ||
            KWGalleryFinishHex(entryDigest.get()) != item.expectedHash)
            return unfinished();

        anyZip64 = anyZip64 || KWZipEntryNeedsZip64(entry);
        directory += KWZipCentralHeader(entry);
        nlohmann::json manifestEntry{{"asset_id", item.assetID}, {"filename", item.name}, {"sha256", item.expectedHash}};
        if (!previews) manifestEntry["byte_offset"] = dataOffset;
        written.push_back(std::move(manifestEntry));
    }

    // 6. The central directory and the end records.
    const std::uint64_t directoryOffset = archive.offset();
    if (!archive.write(directory)) return unfinished();
    if (!archive.write(KWZipEndRecords(planned.size(), directory.size(), directoryOffset, anyZip64)))
        return unfinished();
    // Read after the end records, so the manifest's byte count, like its hash, covers the complete
    // file.
    const std::uint64_t archiveBytes = archive.offset();
    // On disk before its name: the manifest written next vouches for these bytes.
    if (!kw::files::sync_descriptor(out.get())) return unfinished();
    // Closing can report a late write error, so its result counts. Releasing first keeps the
    // wrapper from closing the descriptor again.
    if (::close(out.release()) != 0) return unfinished();

    // 7.
    const nlohmann::json manifest{
        {"schema_version", 1},
        {"archive", previews ? KWGalleryPreviewsArchiveName : KWGalleryOriginalsArchiveName},
        {"sha256", KWGalleryFinishHex(archiveDigest.get())},
        {"bytes", archiveBytes},
        {"entries", std::move(written)},
    };
    std::string text;
    try {
        // dump throws on a string that is not valid UTF-8, such as a bad file name; this becomes
        // an ordinary failure while the old archive is still in place.
        text = manifest.dump(2);
    } catch (const nlohmann::json::exception&) {
        return unfinished();
    }
    text.push_back('\n');

    // 8. The archive goes first, so a manifest never describes a half-written archive.
    if (stopped(stopRequested) || !KWGallerySafeDirectory(folder) || !isRegularOrAbsent(archivePath))
        return unfinished();
    // Until this succeeds the previous archive and manifest are untouched. If replacing the
    // manifest then fails, its old hash no longer fits a changed archive, and the next call
    // rebuilds.
    if (::rename(temporary.c_str(), archivePath.c_str()) != 0) return unfinished();
    return KWGalleryReplaceFile(folder, manifestPath, text);
}
