#pragma once

// Small functions the gallery shares: the file hash that recognises photos already on the
// service, the one-pass hash and ZIP checksum of preparation and packing, the check that a
// draft folder is safe to write into, and the gallery's language. Reentrant; called from
// the main thread and from background queues alike.

#include "gallery/service/KWGalleryError.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <openssl/evp.h>

#include <memory>

struct KWGalleryDigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
/// An OpenSSL digest context, freed with its owner.
using KWGalleryDigest = std::unique_ptr<EVP_MD_CTX, KWGalleryDigestDeleter>;

/// A fresh SHA-256 context; empty when OpenSSL cannot make one.
KWGalleryDigest KWGalleryNewSHA256();

/// Finishes `context` and returns its digest as lower-case hex.
std::string KWGalleryFinishHex(EVP_MD_CTX* context);

/// The block size of every hashing pass.
inline constexpr std::size_t KWGalleryHashBlock = 65'536;

/// The SHA-256 of the file at `path` as 64 lower-case hex digits. Links are followed. A
/// failure of the system comes back as its POSIX error; otherwise "Cannot read this file."
/// (KWGalleryErrorDomain, code 1).
KWResult<std::string> KWGalleryHash(const std::string& path);

/// Continues the ZIP format's CRC-32 (zlib's) over `length` more bytes; start with 0.
/// Length 0 gives `previous` unchanged.
std::uint32_t KWGalleryCRC32Update(std::uint32_t previous, const void* bytes, std::size_t length);

/// The SHA-256 of the regular file at `path` and, when `crc` is given, its CRC-32, in one
/// pass of KWGalleryHashBlock reads. A link is not followed. `stopRequested` (may be null)
/// is read before the first block and after each one. Failures, KWGalleryErrorDomain code 2
/// unless said otherwise: "Cannot read the source file." (the open failed), "The source is
/// missing, linked or unsupported." (not a regular file), the read's POSIX error, and
/// "Preparation cancelled." (stopped; `crc` is then left alone).
KWResult<std::string> KWGalleryJobHashAndCRC(const std::string& path, const std::atomic<bool>* stopRequested,
                                             std::uint32_t* crc);

/// Succeeds when `folder`, `folder`/masters and `folder`/previews each are a directory and
/// not a symbolic link; else "The gallery folder is missing or contains a linked output
/// folder." (KWGalleryErrorDomain, code 1). Creates nothing and checks no owner.
KWStatus KWGallerySafeDirectory(const std::string& folder);

/// Replaces `target` in the draft folder `folder` with `bytes` through the durable writer and
/// a ".working-" + UUID temporary (0600), which the preparation's clean removes should the
/// process die before the rename. Failures are POSIX errors.
KWStatus KWGalleryReplaceFile(const std::string& folder, const std::string& target, std::string_view bytes);

/// The gallery languages, in their fixed order: "lt", "en", "de", "it", "pl", "es".
const std::vector<std::string>& KWGalleryLanguages();

/// The user's preferred languages in order: the items of LANGUAGE (":"-separated), then
/// the first set one of LC_ALL, LC_MESSAGES and LANG. Read at each call.
std::vector<std::string> KWPreferredLanguages();

/// The first of `preferred` whose language part (before the first "-", "_", "." or "@",
/// lower-cased: "de-AT" and "de_AT.UTF-8" give "de") is a gallery language; else "en".
std::string KWGalleryLanguageFor(const std::vector<std::string>& preferred);

/// The language a new gallery gets: KWGalleryLanguageFor(KWPreferredLanguages()).
std::string KWDefaultGalleryLanguage();

/// `value` lower-cased when it is a string naming a gallery language; otherwise (not a
/// string, empty, unknown, or with a region such as "en-GB") the default language.
std::string KWNormalizedGalleryLanguage(const nlohmann::json& value);
