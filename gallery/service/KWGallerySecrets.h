#pragma once

// The saved gallery connection: small owner-only files in one connection folder, holding the
// session tokens, the device identity, each draft's gallery password and a short log of
// network failures. Nothing is kept in memory: every call opens the folder afresh from "/",
// component by component without following a symbolic link, checks what it finds and closes
// it again. Every failure is code 20 with the one saved-connection message (password
// generation has its own message). Every function may be called from any thread.

#include "gallery/service/KWGalleryError.h"
#include "platform/foundation/files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

/// The largest secret the store saves or reads, in bytes.
inline constexpr std::size_t KWGallerySecretLimit = 65536;

/// The connection folder: <data folder>/Quillmar/Connections/velmor-gallery in production;
/// in local test mode QUILLMAR_GALLERY_WORK_ROOT (when absolute) + "/Connections/" + the
/// SHA-256 of the origin; nothing when the origin is refused or that variable is missing or
/// relative. Nothing is created here.
std::optional<std::string> KWGalleryCredentialsDirectory();

/// The file a secret name is kept in: "session.json" for "oauth", "device-session.json"
/// for "device-oauth", "device-identity.json", "upload-diagnostics.json", else the SHA-256
/// of the name + ".secret"; nothing for the empty name.
std::optional<std::string> KWGallerySecretFileName(const std::string& name);

/// The secret's bytes (possibly empty); nothing, without an error, when it was never saved.
/// A folder that cannot be opened safely, or a file that is not a regular file owned by this
/// user with one link, mode 0600 and at most KWGallerySecretLimit bytes, is an error.
KWResult<std::optional<std::string>> KWGallerySecretReadWithError(const std::string& name);
/// The same, with any error read as "no secret".
std::optional<std::string> KWGallerySecretRead(const std::string& name);

/// Replaces the secret atomically (a fsynced ".saving-" temporary renamed over it, then the
/// folder fsynced), or deletes it for nothing (an absent secret deletes fine). A present file
/// that fails the checks is left alone and the save fails; a failed save never truncates the
/// old secret.
KWStatus KWGallerySecretSave(const std::string& name, const std::optional<std::string>& bytes);

/// Takes the exclusive lock on "session.lock" in the connection folder (made with mode 0600
/// when missing, and checked like a secret) and answers the descriptor that holds it; the
/// lock is released by closing it, and by the kernel when the holder dies. Blocks while
/// another descriptor (another thread or process) holds it.
KWResult<kw::files::Fd> KWGalleryLockConnection();

/// Appends one redacted entry to the network-failure log "upload-diagnostics" (at most 50,
/// oldest dropped): the method, the path with prefixed identifiers and the query replaced
/// by ":id", the status, the codes, the delay, `attempt` + 1 and five response headers whose
/// values are plain text. No token, body, query or other header is ever written. Reports
/// nothing; a failure to write is ignored.
void KWGalleryRecordNetworkFailure(const std::string& method, const std::string& path, const KWError& error,
                                   const nlohmann::json& headers, std::uint64_t attempt, double retryDelay);

/// The path as the failure log keeps it: every "[a-z_]+_[a-f0-9]{32}" and the whole query
/// replaced by ":id", cut to 200 characters.
std::string KWGalleryRedactedStage(const std::string& path);

/// A new gallery password: four symbols, "-", four symbols, each drawn without bias from
/// "23456789ABCDEFGHJKMNPQRSTUVWXYZ" with getrandom(2). Code 20 "Could not generate a
/// gallery password." when the random source fails.
KWResult<std::string> KWGalleryGeneratePassword();

/// The gallery password of a draft (the secret "gallery-password:" + `draftID`), made and
/// saved on first use.
KWResult<std::string> KWGalleryPassword(const std::string& draftID);
