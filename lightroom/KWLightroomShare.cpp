/*
 * Vets a gallery hand-off before the application takes it over, and tells which hand-offs are
 * still open. The check goes from cheap to costly: the share's own fields, the place where file
 * and folder really lie, an earlier acknowledgement, the folder listing, and last each JPEG. The
 * first failure sets a notice and ends the check, so version links are recorded only after
 * everything passed. The check never writes the acknowledgement; that is a separate call, and
 * until its file reads as an object the scan of the transfer folder keeps listing the share.
 */
#include "lightroom/KWLightroomShare.h"

#include "core/kw.h"
#include "lightroom/KWLightroomFiles.h"
#include "marks/KWSelectionMarks.h"
#include "platform/imaging/ImageProperties.h"
#include "platform/imaging/ImageSource.h"
#include "platform/foundation/unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* kInvalid = "This is not a valid Velmor Select export.";
const char* kUnverified = "The Lightroom export folder could not be verified.";
const char* kHandled = "This Lightroom gallery transfer was already handled.";
const char* kMissing = "The Lightroom export no longer contains the expected JPEGs.";
const char* kBadFile = "The Lightroom export contains an invalid or duplicate JPEG.";
const char* kUnreadable = "A Lightroom JPEG is unreadable or exceeds the 200 MP gallery limit.";

// Gives the extension without its dot, so "a/B.JPG" becomes "jpg". A name such as ".jpg" counts as
// having no extension and gives an empty string.
std::string extension_lower(const std::string& name) {
    const std::string ext = fs::path(name).extension().string();
    return kw::unicode::ascii_lower(ext.empty() ? ext : ext.substr(1));
}

// A path that does not exist cannot be resolved, so nullopt also stands for a missing file or
// folder.
std::optional<std::string> real_path(const std::string& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved.string();
}

// lstat looks at the entry itself, so a symbolic link is refused even when it points to a regular
// file.
bool is_regular_no_follow(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Goes by the file's content, not its name: a PNG renamed to .jpg fails here, and so does a source
// that holds more than one image.
bool readable_jpeg(const std::string& path) {
    auto source = kw::imaging::ImageSource::fromPath(path);
    if (!source.ok() || source->typeIdentifier() != "public.jpeg" || source->count() != 1) return false;
    const nlohmann::json& properties = source->properties(0);
    if (!properties.is_object() || properties.empty()) return false;
    const auto width = properties.find(kw::imaging::property::PixelWidth);
    const auto height = properties.find(kw::imaging::property::PixelHeight);
    if (width == properties.end() || height == properties.end() || !width->is_number() || !height->is_number())
        return false;
    // Multiplied as doubles, so large sides cannot overflow an integer. The limit is inclusive:
    // 20000 x 10000 is exactly 2e8 and passes, 20001 x 10000 does not.
    return width->get<double>() * height->get<double>() <= 2e8;
}

// Links each exported JPEG to the photo it came from, by looking up its file name in the sources
// file. This is best effort: a missing file or an unusable entry is skipped silently and the
// hand-off still succeeds.
void record_versions(const std::string& identifier, const std::string& folder, const std::vector<std::string>& names) {
    const std::string sources = KWTransferURL(identifier + ".sources.json");
    if (!is_regular_no_follow(sources)) return;
    const nlohmann::json map = KWReadTransfer(sources);  // bounded to 16 MiB by the reader
    if (!map.is_object()) return;
    static const std::set<std::string> kinds = {"jpg", "jpeg", "tiff", "tif", "png", "heic"};
    for (const std::string& name : names) {
        const auto it = map.find(name);
        if (it == map.end() || !it->is_string()) continue;
        const std::string source = it->get<std::string>();
        // The source must be an absolute path, since a relative one would depend on the working
        // directory.
        if (source.empty() || source[0] != '/' || !is_regular_no_follow(source)) continue;
        if (!kw_is_raw(source.c_str()) && kinds.count(extension_lower(source)) == 0) continue;
        kw_record_version(source.c_str(), (folder + "/" + name).c_str(), 4);
    }
}

}  // namespace

std::string KWLightroomAcknowledgementURL(const std::string& identifier) {
    return KWTransferURL(identifier + ".quillmar-share.ack");
}

void KWAcknowledgeLightroomShare(const std::string& identifier) {
    // The id becomes part of a file name, so anything but a UUID, for example text with a slash,
    // is dropped.
    if (!KWIsUUIDString(identifier)) return;
    (void)KWWriteTransfer({{"id", identifier}}, KWLightroomAcknowledgementURL(identifier));
}

std::vector<std::string> KWUnacknowledgedLightroomShares() {
    std::vector<std::string> shares;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields no entries instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(KWTransferURL(""), ec)) {
        const std::string name = entry.path().filename().string();
        // An acknowledgement's own extension is ".ack", so those files drop out here.
        if (entry.path().extension() != ".quillmar-share") continue;
        if (KWReadTransfer(entry.path().string() + ".ack").is_object()) continue;
        shares.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting offers the shares in the same order each time.
    std::sort(shares.begin(), shares.end());
    return shares;
}

KWLightroomShareIntake KWCheckLightroomShare(const std::string& path,
                                             const std::function<bool(const std::string&)>& galleryHasFolder) {
    KWLightroomShareIntake intake;
    if (extension_lower(path) != "quillmar-share") return intake;
    intake.share = true;

    const nlohmann::json share = KWReadTransfer(path);
    const auto id = share.is_object() ? share.find("id") : share.end();
    const auto version = share.is_object() ? share.find("version") : share.end();
    // The order of these tests matters: the iterators are only dereferenced once the share is
    // known to be an object that has the key.
    if (!share.is_object() || id == share.end() || !id->is_string() || !KWIsUUIDString(id->get<std::string>()) ||
        version == share.end() || !version->is_number() || version->get<double>() != 1) {
        intake.notice = kInvalid;
        return intake;
    }
    const std::string identifier = id->get<std::string>();
    const std::string expected = KWTransferURL(identifier + ".quillmar-share");
    const std::string exports = KWLightroomRootEntry("Exports");
    const std::string folder = exports + "/" + identifier;

    struct stat folderInfo {};
    // The export folder must itself be a directory; a link to one is refused.
    const bool folderIsDirectory = ::lstat(folder.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode);
    const auto opened = real_path(path);
    const auto wanted = real_path(expected);
    const auto folderValue = share.find("folder");
    const auto resolvedFolder = real_path(folder);
    const auto resolvedExports = real_path(exports);
    // The opened file must resolve to the same file as the one in the transfer folder, so a copy
    // elsewhere is refused. The slash added to the resolved root keeps a sibling out:
    // "/a/Exports2/x" does not start with "/a/Exports/".
    if (!folderIsDirectory || !is_regular_no_follow(path) || !opened || !wanted || *opened != *wanted ||
        folderValue == share.end() || !folderValue->is_string() || folderValue->get<std::string>() != folder ||
        !resolvedFolder || !resolvedExports || resolvedFolder->rfind(*resolvedExports + "/", 0) != 0) {
        intake.notice = kUnverified;
        return intake;
    }

    // An acknowledged hand-off may be opened again while the gallery still holds its folder.
    // Without a callback the answer counts as no.
    if (KWReadTransfer(KWLightroomAcknowledgementURL(identifier)).is_object() &&
        !(galleryHasFolder && galleryHasFolder(identifier))) {
        intake.notice = kHandled;
        return intake;
    }

    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        names.push_back(name);
        // One name past the limit is enough to know that there are too many, so a huge folder is
        // not read to its end.
        if (names.size() > KWLightroomShareFileLimit) break;
    }
    const auto count = share.find("count");
    // Everything not hidden counts, even a subfolder, which the loop below then refuses.
    const bool countMatches = count != share.end() && count->is_number() && !count->is_boolean() &&
                              count->get<double>() == static_cast<double>(names.size());
    if (ec || names.empty() || names.size() > KWLightroomShareFileLimit || !countMatches) {
        intake.notice = kMissing;
        return intake;
    }
    std::sort(names.begin(), names.end());

    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        // Names that differ only in case, such as "A.jpg" and "a.JPG", count as duplicates. The
        // extension "jpeg" is refused too.
        if (extension_lower(name) != "jpg" || !is_regular_no_follow(file) ||
            !seen.insert(kw::unicode::lower_text(name)).second) {
            intake.notice = kBadFile;
            return intake;
        }
        if (!readable_jpeg(file)) {
            intake.notice = kUnreadable;
            return intake;
        }
    }

    record_versions(identifier, folder, names);
    intake.identifier = identifier;
    intake.folder = folder;
    return intake;
}
