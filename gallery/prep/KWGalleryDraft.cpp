/*
 * Checks, edits, saves and reopens the JSON record of a client gallery with its ordered photo
 * list. Opening passes the text through size and type checks, a nesting scan, the parser and
 * validDocument before any field is copied, so a draft is filled only from a document that passed
 * as a whole. Adding photos and reading a draft judge sources with the same function, told whether
 * a file may be missing. Saving and reading share the range helpers, so both ends agree on
 * numbers. save needs the folder to be set first, by setDirectory or by openDirectory.
 */
#include "gallery/prep/KWGalleryDraft.h"

#include "gallery/prep/KWGalleryFiles.h"
#include "gallery/service/KWGalleryOrigin.h"

#include "core/kw.h"
#include "core/photo_rules.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json_read.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/unicode.h"
#include "platform/foundation/uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <unordered_map>

namespace jr = kw::json_read;

namespace {

// Counts open brackets: the document is level 1, its asset list 2, a record 3. Level 64 still
// passes, level 65 is refused.
constexpr int kDepthLimit = 64;
// Becomes the delivery error when openDirectory finds a draft still marked as uploading.
constexpr const char* kInterrupted = "Upload interrupted. Your prepared files are saved.";

KWError draftError(const char* message) { return KWGalleryFileError(1, message); }

// A Linux file name is plain bytes and may not be UTF-8, so such a name gets only its ASCII
// letters lowered. Both sides of a name comparison must go through here.
std::string lowerName(std::string_view text) {
    return kw::unicode::is_valid_utf8(text) ? kw::unicode::lower_utf8(text) : kw::unicode::ascii_lower(text);
}

// Empty when there is no file name or no extension, so callers can compare the result directly.
std::string lowerExtension(std::string_view path) {
    auto name = photo_rules::file_name(path);
    if (!name) return {};
    auto extension = photo_rules::extension_of_name(*name);
    return extension ? kw::unicode::ascii_lower(*extension) : std::string();
}

// The path without the extension of its file name (and the dot before it).
std::string withoutExtension(const std::string& path) {
    auto name = photo_rules::file_name(path);
    auto extension = name ? photo_rules::extension_of_name(*name) : std::nullopt;
    if (!extension) return path;
    // The extension is a view into path itself, so the pointer difference is its offset and one
    // less is the dot. For "/a/b.nef" the extension starts at 5, the cut is 4 and "/a/b" remains.
    // A copy of the name here would make the subtraction meaningless.
    const size_t cut = static_cast<size_t>(extension->data() - path.data()) - 1;
    return path.substr(0, cut);
}

bool isRegularNotLink(const std::string& path) {
    // lstat looks at the link itself, so a symbolic link to a photo answers false, as does a
    // missing path.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Compares text only, so both paths must be in the same form, either standardised or resolved. The
// character after the folder has to be a slash: "/data/set2/x.jpg" is not under "/data/set". An
// empty folder contains nothing, which lets a draft without a folder skip the test.
bool isUnder(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (folder == "/") return true;
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// Also textual, which is why KWGalleryAcceptableSource asks it about the written path and again
// about the resolved one.
bool inSystemFolder(const std::string& path) {
    return isUnder(path, "/proc") || isUnder(path, "/sys") || isUnder(path, "/dev");
}

std::optional<std::string> realPath(const std::string& path) {
    // realpath requires a buffer of at least PATH_MAX bytes. It fails when a part of the path is
    // missing or cannot be searched, and callers decide what that means.
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

// Refuses texts nested deeper than a draft ever is before the parser sees them.
bool nestingWithinLimit(const std::string& text) {
    // Only brackets outside strings count, so a title such as "[[[" adds no depth. The scan does
    // not judge whether brackets match; that is left to the parser.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, otherwise an escaped quote would seem to
            // end the string and the text after it would be counted as structure.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kDepthLimit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// ASCII is enough, since the caller has already checked that the text is a UUID.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The shared ranges of reading and saving.
std::int64_t creditMinorInRange(std::int64_t value) {
    // A value out of range becomes the default, not the nearest limit: 60000 turns into 3000, not
    // 50000. Zero is in range and stays, as it means no gift.
    return value >= 0 && value <= KWGalleryCreditMinorLimit ? value : KWGalleryDefaultCreditMinor;
}
std::int64_t creditDaysInRange(std::int64_t value) {
    // Zero is out of range here, unlike for the credit, and turns into 14 days.
    return value >= 1 && value <= KWGalleryCreditDaysLimit ? value : KWGalleryDefaultCreditDays;
}
std::optional<std::int64_t> markupInRange(std::optional<std::int64_t> value) {
    // There is no default to fall back on, so a bad markup becomes none. Zero is a real markup and
    // is kept.
    if (value && *value >= 0 && *value <= KWGalleryMarkupLimit) return value;
    return std::nullopt;
}
// Callers leave out an entry that fails this instead of replacing its price.
bool priceInRange(std::int64_t value) { return value >= 1 && value <= KWGalleryPriceMinorLimit; }

const nlohmann::json& member(const nlohmann::json& object, const char* key) { return jr::member(object, key); }
bool present(const nlohmann::json& object, const char* key) { return object.contains(key); }

// An absent key passes, but a key present with a JSON null does not.
bool optionalString(const nlohmann::json& object, const char* key) {
    return !present(object, key) || object.at(key).is_string();
}
bool optionalNumber(const nlohmann::json& object, const char* key) {
    return !present(object, key) || jr::is_number(object.at(key));
}

// A value of another type gives the fallback instead of an exception. The editing methods depend
// on this, because callers can change the records in place and nothing checks them again.
std::string stringOr(const nlohmann::json& object, const char* key, std::string fallback) {
    const nlohmann::json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

bool boolOr(const nlohmann::json& object, const char* key, bool fallback) {
    const nlohmann::json& value = member(object, key);
    // Only null takes the fallback. A value that is there but cannot be read as a boolean counts
    // as false, even when the fallback is true.
    if (value.is_null()) return fallback;
    return jr::bool_value(value).value_or(false);
}

// The checks of one asset record; `ids` collects the upper-cased ids seen so far.
bool validAsset(const nlohmann::json& asset, const std::string& folder, std::set<std::string>& ids,
                std::size_t& recommended) {
    if (!asset.is_object()) return false;
    const nlohmann::json& id = member(asset, "id");
    if (!id.is_string() || !KWGalleryIsUUID(id.get<std::string>())) return false;
    // Two ids that differ only in letter case count as duplicates, and insert reports the second
    // one.
    if (!ids.insert(upper(id.get<std::string>())).second) return false;
    const nlohmann::json& source = member(asset, "source");
    if (!source.is_string() ||
        !KWGalleryAcceptableSource(source.get<std::string>(), folder, KWSourcePresence::mayBeMissing))
        return false;
    const nlohmann::json& flag = member(asset, "recommended");
    // The flag is required. addPaths writes it as a JSON boolean, so is_number has to accept
    // booleans for a saved draft to open again; sales_enabled and password_protected depend on the
    // same.
    if (!jr::is_number(flag)) return false;
    if (jr::bool_value(flag).value_or(false)) ++recommended;
    for (const char* key : {"state", "error", "source_hash", "output_hash", "preview_hash", "prepared_profile"})
        if (!optionalString(asset, key)) return false;
    if (!optionalNumber(asset, "bytes")) return false;
    // The name becomes a ZIP entry name and a file name on the client's disk.
    if (present(asset, "download_name")) {
        const nlohmann::json& name = asset.at("download_name");
        if (!name.is_string()) return false;
        // An empty name is allowed because downloadNameForAsset treats it as no name and uses the
        // source's.
        if (!name.get_ref<const std::string&>().empty() && !KWGalleryIsDownloadName(name.get<std::string>()))
            return false;
    }
    return true;
}

bool validDocument(const nlohmann::json& document, const std::string& folder) {
    if (!document.is_object()) return false;
    const nlohmann::json& schema = member(document, "schema_version");
    // Compared as a double, so both 1 and 1.0 are accepted.
    if (!jr::is_number(schema) || jr::double_value(schema) != 1.0) return false;
    const nlohmann::json& identifier = member(document, "client_draft_id");
    if (!identifier.is_string() || !KWGalleryIsUUID(identifier.get<std::string>())) return false;
    const nlohmann::json& assets = member(document, "assets");
    if (!assets.is_array() || assets.size() > KWGalleryAssetLimit) return false;
    // These keys must exist, since openDirectory reads most of them with a plain get, which throws
    // on another type. Empty strings pass.
    for (const char* key : {"title", "recipient_email", "description", "profile", "status", "cover_asset_id"})
        if (!member(document, key).is_string()) return false;
    const std::string profile = document.at("profile").get<std::string>();
    if (profile != KWGalleryProfileJPEG96 && profile != KWGalleryProfileWebP95 && profile != KWGalleryProfileCurrent)
        return false;
    for (const char* key : {"client_name", "author_name", "source_folder", "published_url", "delivery_state",
                            "delivery_error", "account_id", "gallery_id", "expires_at", "locale"})
        if (!optionalString(document, key)) return false;
    for (const char* key : {"sales_enabled", "password_protected"})
        if (!optionalNumber(document, key)) return false;
    const std::string published = stringOr(document, "published_url", "");
    if (!published.empty() && !KWGalleryPublicURL(published)) return false;
    // Both ids become part of service paths.
    for (const char* key : {"gallery_id", "target_gallery_id"}) {
        // A target_gallery_id that is not a string passes here and is later read as its empty
        // default. A gallery_id of another type has already failed in the list of optional
        // strings.
        const nlohmann::json& value = member(document, key);
        if (value.is_string() && !value.get_ref<const std::string&>().empty() &&
            !KWGalleryIsServiceGalleryID(value.get<std::string>()))
            return false;
    }
    std::set<std::string> ids;
    std::size_t recommended = 0;
    // Ids and the recommended count build up across the records, so duplicates and the limit of
    // five are judged for the whole list.
    for (const nlohmann::json& asset : assets)
        if (!validAsset(asset, folder, ids, recommended)) return false;
    if (recommended > KWGalleryRecommendedLimit) return false;
    const std::string& cover = document.at("cover_asset_id").get_ref<const std::string&>();
    // The cover must match a record's id exactly, including letter case, although the duplicate
    // test ignores case. Reading each id with at cannot throw, because every record has passed
    // validAsset by now. An empty cover is accepted even when there are photos.
    if (!cover.empty() && std::none_of(assets.begin(), assets.end(), [&](const nlohmann::json& asset) {
            return asset.at("id").get_ref<const std::string&>() == cover;
        }))
        return false;
    return true;
}

// The flag separates two failures that get different messages: true means the file could not be
// opened, is not regular or is too large; an empty answer with false means that reading broke off.
std::optional<std::string> readBounded(const std::string& path, bool& tooLargeOrNotRegular) {
    tooLargeOrNotRegular = false;
    // O_NOFOLLOW refuses a link in the last part of the path, and O_NONBLOCK keeps the open from
    // waiting on a named pipe. Type and size are then taken from the descriptor, so the file that
    // was checked is the one that is read.
    kw::files::Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > KWGalleryDraftSizeLimit) {
        tooLargeOrNotRegular = true;
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const long got = kw::files::read_retrying(file.get(), data.data() + done, data.size() - done);
        // Zero means the file ended before the size fstat gave, so it shrank meanwhile. A partial
        // text is not returned.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    // A file that grew since fstat is read no further than its size then.
    return data;
}

}  // namespace

bool KWGalleryAcceptableSource(const std::string& source, const std::string& draftFolder, KWSourcePresence presence) {
    if (source.empty() || source.front() != '/' || source.find('\0') != std::string::npos) return false;
    if (!photo_rules::is_supported(source)) return false;
    const std::string lexical = kw::paths::standardized(source);
    // An empty folder stays empty so that isUnder answers false for it.
    const std::string folder = draftFolder.empty() ? std::string() : kw::paths::standardized(draftFolder);
    if (inSystemFolder(lexical) || isUnder(lexical, folder)) return false;
    // A linked folder on the way may still lead into a system folder or the draft folder.
    auto leadsSomewhereRefused = [&](const std::string& real) {
        if (inSystemFolder(real)) return true;
        if (folder.empty()) return false;
        // The draft folder may itself be reached through a link, so it is resolved too before the
        // comparison. A folder that cannot be resolved, such as one not created yet, is compared
        // as written.
        auto realFolder = realPath(folder);
        return isUnder(real, realFolder ? *realFolder : folder);
    };
    struct stat status {};
    // Any failure of lstat counts as missing, including a folder that may not be searched.
    if (::lstat(source.c_str(), &status) != 0) {
        if (presence == KWSourcePresence::mustExist) return false;
        // Missing: judge the deepest folder of the path that exists.
        for (std::string parent = kw::files::parent_of(lexical); parent.size() > 1;
             parent = kw::files::parent_of(parent))
            if (auto real = realPath(parent)) return !leadsSomewhereRefused(*real);
        // Reached only when no parent below the root resolved. Normally one does: for
        // "/mnt/disk/a/x.jpg" with the disk absent, "/mnt/disk/a" and "/mnt/disk" fail and "/mnt"
        // is judged.
        return true;
    }
    // The status comes from lstat, so a symbolic link is refused here with either presence value.
    if (!S_ISREG(status.st_mode)) return false;
    auto real = realPath(source);
    // The file was there for lstat but its path does not resolve; this is treated like a missing
    // file.
    if (!real) return presence == KWSourcePresence::mayBeMissing;
    return !leadsSomewhereRefused(*real);
}

bool KWGalleryIsServiceGalleryID(const std::string& text) {
    constexpr std::string_view prefix = "gallery_";
    // The prefix has 8 characters, so a valid id has exactly 40. Checking the length first also
    // guarantees that the range below holds the 32 digits.
    if (text.size() != prefix.size() + 32 || text.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(text.begin() + prefix.size(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool KWGalleryIsDownloadName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII letter are negative and would pass for
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

bool KWGalleryIsUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The dashes at 8, 13, 18 and 23 give the groups of 8, 4, 4, 4 and 12. Only this shape is
        // checked, not the version or variant digits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

KWStatus KWGalleryMakeDraftFolder(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return KWPOSIXError(EINVAL);
    for (const std::string& leaf : {kw::files::join(folder, "masters"), kw::files::join(folder, "previews")}) {
        // Makes each level in turn: "/home", "/home/u", "/home/u/g", then the leaf. Starting the
        // search at 1 skips the leading slash, which would give an empty prefix. For the second
        // leaf the shared levels already exist, hence EEXIST is no error.
        for (size_t slash = leaf.find('/', 1);; slash = leaf.find('/', slash + 1)) {
            const std::string prefix = slash == std::string::npos ? leaf : leaf.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return KWPOSIXError(errno);
            if (slash == std::string::npos) break;
        }
    }
    return {};
}

// The other defaults are the member initialisers in the class. openDirectory starts from this
// object as well, so a document without print_credit_minor keeps 3000.
KWGalleryDraft::KWGalleryDraft() : identifier_(kw::new_uuid()), galleryLanguage_(KWDefaultGalleryLanguage()) {}

std::vector<std::string> KWGalleryDraft::addPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> refused;
    // JPEG siblings by folder, listed once per call: lower-cased stem -> path.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> siblings;
    // Lists the folder instead of probing for a file, because stems match without regard to case:
    // "IMG_1.NEF" finds "img_1.JPG". References into an unordered_map survive later insertions, so
    // the returned map stays valid for the whole call.
    auto siblingsOf = [&](const std::string& folder) -> const std::unordered_map<std::string, std::string>& {
        auto found = siblings.find(folder);
        if (found != siblings.end()) return found->second;
        // The entry is made before the listing, so a folder that cannot be read is remembered as
        // having no JPEGs and is not tried again.
        auto& map = siblings[folder];
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        // readdir gives no fixed order. Sorting makes the choice repeatable when several JPEGs
        // share a stem: the last one wins, so "a.jpg" is taken over "a.jpeg".
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string extension = lowerExtension(name);
            if (extension != "jpg" && extension != "jpeg") continue;
            const std::string path = kw::files::join(folder, name);
            // A link would be refused by the later checks, and the RAW whose place it took would
            // be lost with it.
            if (!isRegularNotLink(path)) continue;
            map[lowerName(photo_rules::stem_of_name(name))] = path;
        }
        return map;
    };
    // Holds the sources already in the draft. Records are tested first because callers can edit
    // the list in place.
    std::set<std::string> sources;
    for (const nlohmann::json& record : assets_)
        if (const auto* source = record.is_object() && record.contains("source") && record["source"].is_string()
                                     ? &record["source"].get_ref<const std::string&>()
                                     : nullptr)
            sources.insert(*source);

    for (const std::string& given : paths) {
        // Standardising first lets two spellings of one path be recognised as the same photo. An
        // empty path stays empty and is refused below.
        std::string path = given.empty() ? given : kw::paths::standardized(given);
        // The swap to the JPEG comes before all checks, so they judge the file that will really be
        // used.
        if (kw_is_raw(path.c_str())) {
            const auto name = photo_rules::file_name(path);
            const auto& map = siblingsOf(kw::files::parent_of(path));
            if (name) {
                auto jpeg = map.find(lowerName(photo_rules::stem_of_name(*name)));
                // Assigning path invalidates name, which is a view into it, so name must not be
                // used after this.
                if (jpeg != map.end()) path = jpeg->second;
            }
        }
        const std::string extension = lowerExtension(path);
        const bool jpeg = extension == "jpg" || extension == "jpeg";
        const bool typeAccepted = jpeg || extension == "tif" || extension == "tiff" || kw_is_raw(path.c_str());
        // A path that is not UTF-8 cannot be written into the draft's JSON.
        if (!typeAccepted || path.empty() || path.front() != '/' || !kw::unicode::is_valid_utf8(path) ||
            !isRegularNotLink(path) || !KWGalleryAcceptableSource(path, directory_, KWSourcePresence::mustExist)) {
            refused.push_back(path);
            continue;
        }
        if (jpeg) {
            // The key keeps the folder, so "/a/x.jpg" takes over the record of "/a/X.nef" but not
            // that of "/b/x.nef".
            const std::string key = lowerName(withoutExtension(path));
            for (nlohmann::json& record : assets_) {
                if (!record.is_object() || !record.contains("source") || !record["source"].is_string()) continue;
                const std::string old = record["source"].get<std::string>();
                if (kw_is_raw(old.c_str()) && lowerName(withoutExtension(old)) == key) {
                    sources.erase(old);
                    // Editing the record in place keeps its id, position, recommendation and role
                    // as cover. The state returns to pending because the source has changed.
                    record["source"] = path;
                    record["state"] = "pending";
                    sources.insert(path);
                }
            }
        }
        // Has to come after the replacement above: a JPEG that took over a RAW's record is in the
        // set by now and must not be added as a second record.
        if (sources.count(path)) continue;
        // Tested after the duplicate check, so a photo that is already present is skipped and not
        // reported as refused when the draft is full.
        if (assets_.size() >= KWGalleryAssetLimit) {
            refused.push_back(path);
            continue;
        }
        assets_.push_back({{"id", kw::new_uuid()}, {"source", path}, {"recommended", false}, {"state", "pending"}});
        sources.insert(path);
    }
    if (coverID_.empty() && !assets_.empty()) coverID_ = stringOr(assets_.front(), "id", "");
    // Set even when every path was refused.
    status_ = "draft";
    return refused;
}

void KWGalleryDraft::removeAtIndex(std::int64_t index) {
    // The sign is tested before the cast, which would turn a negative index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= assets_.size()) return;
    // Read before the erase, since the cover test below needs the id of a record that is then
    // gone.
    const std::string removed = stringOr(assets_[static_cast<std::size_t>(index)], "id", "");
    assets_.erase(assets_.begin() + index);
    if (!coverID_.empty() && removed == coverID_)
        coverID_ = assets_.empty() ? std::string() : stringOr(assets_.front(), "id", "");
    status_ = "draft";
}

bool KWGalleryDraft::moveIndexBy(std::int64_t index, std::int64_t offset) {
    const auto count = static_cast<std::int64_t>(assets_.size());
    // Limiting the offset first means that, for an index within the list, the sum below cannot
    // overflow. The index itself is checked in moveIndexToIndex.
    if (offset > count || offset < -count) return false;
    const std::int64_t target = index + offset;
    if (target < 0 || target >= count) return false;
    return moveIndexToIndex(index, target);
}

bool KWGalleryDraft::moveIndexToIndex(std::int64_t index, std::int64_t target) {
    const auto count = static_cast<std::int64_t>(assets_.size());
    if (index < 0 || index >= count || target == index || target < 0 || target >= count) return false;
    // With A B C D, moving 0 to 2 first leaves B C D and then gives B C A D. The target is
    // therefore the record's final position, and count - 1 puts it at the end.
    nlohmann::json record = std::move(assets_[static_cast<std::size_t>(index)]);
    assets_.erase(assets_.begin() + index);
    assets_.insert(assets_.begin() + target, std::move(record));
    return true;
}

std::string KWGalleryDraft::downloadNameForAsset(const nlohmann::json& record) const {
    const std::string own = stringOr(record, "download_name", "");
    // Tested again although opening checks it, as the record may have been changed in memory. An
    // invalid name is passed over, not repaired.
    if (!own.empty() && KWGalleryIsDownloadName(own)) return own;
    const std::string source = stringOr(record, "source", "");
    auto name = photo_rules::file_name(source);
    std::string result = name ? std::string(*name) : std::string();
    // "IMG_1.NEF" becomes "IMG_1.jpg", matching the JPEG master that outputPathForAsset names for
    // a RAW under the current profile.
    if (kw_is_raw(source.c_str())) result = withoutExtension(result) + ".jpg";
    // A Linux file name may hold "\" or control characters, which a client's unpacker
    // may take for folders or choke on: "..\..\x.jpg" would climb out of its folder.
    for (char& c : result) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    // These two mean folders, not files. Callers must expect an empty answer.
    if (result == "." || result == "..") result.clear();
    return result;
}

std::optional<std::string> KWGalleryDraft::outputPathForAsset(const nlohmann::json& record, bool preview) const {
    const nlohmann::json& id = member(record, "id");
    // The id becomes part of a file name, and the UUID test keeps slashes and dots out of it.
    if (directory_.empty() || !id.is_string() || !KWGalleryIsUUID(id.get<std::string>())) return std::nullopt;
    const std::string& name = id.get_ref<const std::string&>();
    if (profile_ == KWGalleryProfileCurrent) {
        if (preview) return directory_ + "/previews/" + name + ".webp";
        const std::string source = stringOr(record, "source", "");
        if (kw_is_raw(source.c_str())) return directory_ + "/masters/" + name + ".jpg";
        // Under the current profile the master of a photo that is not RAW is the photographer's
        // own file, outside the draft folder. Callers must not write to or delete this path as if
        // it were a prepared copy.
        return source;
    }
    if (preview) return directory_ + "/previews/" + name + ".jpg";
    // Tests for a leading "webp", which among the accepted profiles only the WebP one has. The
    // current profile contains the word further in, but has already returned above.
    if (profile_.rfind("webp", 0) == 0) return directory_ + "/masters/" + name + ".webp";
    return directory_ + "/masters/" + name + ".jpg";
}

KWStatus KWGalleryDraft::save() const {
    if (directory_.empty()) return draftError(KWGalleryChooseFolderMessage);
    if (auto safe = KWGallerySafeDirectory(directory_); !safe) return safe.take_error();
    // Values out of range are left out or replaced only in what is written. The draft in memory is
    // unchanged, so it can differ from its file until it is opened again.
    nlohmann::json prices = nlohmann::json::object();
    for (const auto& [key, cents] : productPrices_)
        if (priceInRange(cents)) prices[key] = cents;
    const auto markup = markupInRange(galleryMarkup_);
    // The keys must stay in step with openDirectory, and with validDocument where it checks them.
    // A field added only here would be lost on the next open and save.
    nlohmann::json document{
        {"schema_version", 1},
        {"client_draft_id", identifier_},
        {"title", title_},
        {"client_name", clientName_},
        {"author_name", authorName_},
        {"recipient_email", recipient_},
        {"description", summary_},
        {"profile", profile_},
        {"status", status_},
        {"cover_asset_id", coverID_},
        {"account_id", accountID_},
        {"gallery_id", serverID_},
        {"expires_at", expiresAt_},
        {"locale", KWNormalizedGalleryLanguage(galleryLanguage_)},
        {"print_credit_minor", creditMinorInRange(printCreditMinor_)},
        {"print_credit_days", creditDaysInRange(printCreditDays_)},
        {"quick_gallery", quickGallery_},
        {"curated_offer_url", curatedOfferURL_},
        {"target_gallery_id", targetGalleryID_},
        {"target_gallery_title", targetGalleryTitle_},
        {"password_protected", passwordProtected_},
        {"source_folder", sourceFolder_},
        {"published_url", publishedURL_},
        {"delivery_state", deliveryState_},
        {"delivery_error", deliveryError_},
        {"assets", assets_},
        {"sales_enabled", salesEnabled_},
        {"checkout_ready", checkoutReady_},
        {"markup_basis_points", markup ? nlohmann::json(*markup) : nlohmann::json(nullptr)},
        {"round_to_nine", roundToNine_},
        {"product_prices", prices},
        {"sales_revision", gallerySalesRevision_ ? *gallerySalesRevision_ : nlohmann::json(nullptr)},
        {"sales_conflict", salesConflict_},
        {"local_only", true},
    };
    std::string text;
    try {
        text = document.dump(2);
    } catch (const nlohmann::json::exception&) {
        // A text that is not UTF-8 has no JSON form.
        return KWPOSIXError(EILSEQ);
    }
    text.push_back('\n');
    // Replacing is the point here: the old draft stays whole until the new one is complete.
    return KWGalleryReplaceFile(directory_, kw::files::join(directory_, "draft.json"), text);
}

KWResult<KWGalleryDraft> KWGalleryDraft::openDirectory(const std::string& folder) {
    if (auto safe = KWGallerySafeDirectory(folder); !safe) return safe.take_error();
    const std::string path = kw::files::join(folder, "draft.json");
    // A first look by path. readBounded repeats the test on the open file, because the path may
    // come to name another file in between.
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > KWGalleryDraftSizeLimit)
        return draftError(KWGalleryNotADraftMessage);
    bool notRegular = false;
    auto text = readBounded(path, notRegular);
    if (notRegular) return draftError(KWGalleryNotADraftMessage);
    if (!text || !nestingWithinLimit(*text)) return draftError(KWGalleryDamagedDraftMessage);
    // With exceptions turned off, a syntax error gives a discarded value, which the next line
    // tests before using the document.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded() || !validDocument(document, folder)) return draftError(KWGalleryDamagedDraftMessage);

    // From here on, the required keys are known to exist with the right type. Keys that
    // validDocument does not check are read tolerantly.
    KWGalleryDraft draft;
    draft.sourceFolder_ = stringOr(document, "source_folder", "");
    draft.publishedURL_ = stringOr(document, "published_url", "");
    draft.deliveryError_ = stringOr(document, "delivery_error", "");
    draft.accountID_ = stringOr(document, "account_id", "");
    draft.expiresAt_ = stringOr(document, "expires_at", "");
    draft.serverID_ = stringOr(document, "gallery_id", "");
    draft.clientName_ = stringOr(document, "client_name", "");
    draft.authorName_ = stringOr(document, "author_name", "");
    draft.deliveryState_ = stringOr(document, "delivery_state", "local");
    draft.galleryLanguage_ = KWNormalizedGalleryLanguage(member(document, "locale"));
    // Two cases lead to the default: an absent value leaves the member alone, and one out of range
    // is replaced.
    if (auto credit = jr::int64_value(member(document, "print_credit_minor")))
        draft.printCreditMinor_ = creditMinorInRange(*credit);
    if (auto days = jr::int64_value(member(document, "print_credit_days")))
        draft.printCreditDays_ = creditDaysInRange(*days);
    draft.quickGallery_ = boolOr(document, "quick_gallery", false);
    draft.salesEnabled_ = boolOr(document, "sales_enabled", false);
    draft.checkoutReady_ = boolOr(document, "checkout_ready", false);
    draft.salesConflict_ = boolOr(document, "sales_conflict", false);
    // A draft without this key opens as protected.
    draft.passwordProtected_ = boolOr(document, "password_protected", true);
    draft.roundToNine_ = boolOr(document, "round_to_nine", true);
    draft.curatedOfferURL_ = stringOr(document, "curated_offer_url", draft.curatedOfferURL_);
    draft.targetGalleryID_ = stringOr(document, "target_gallery_id", draft.targetGalleryID_);
    draft.targetGalleryTitle_ = stringOr(document, "target_gallery_title", draft.targetGalleryTitle_);
    if (const nlohmann::json& prices = member(document, "product_prices"); prices.is_object()) {
        for (const auto& [key, value] : prices.items()) {
            // A price of the wrong type or out of range is dropped and the rest of the draft still
            // opens.
            auto cents = jr::is_number(value) ? jr::int64_value(value) : std::nullopt;
            if (cents && priceInRange(*cents)) draft.productPrices_[key] = *cents;
        }
    }
    if (const nlohmann::json& revision = member(document, "sales_revision"); jr::is_number(revision))
        draft.gallerySalesRevision_ = revision.is_boolean() ? nlohmann::json(revision.get<bool>() ? 1 : 0) : revision;
    if (const nlohmann::json& markup = member(document, "markup_basis_points"); jr::is_number(markup))
        draft.galleryMarkup_ = markupInRange(jr::int64_value(markup));
    draft.identifier_ = document["client_draft_id"].get<std::string>();
    draft.title_ = document["title"].get<std::string>();
    draft.recipient_ = document["recipient_email"].get<std::string>();
    draft.summary_ = document["description"].get<std::string>();
    draft.profile_ = document["profile"].get<std::string>();
    draft.coverID_ = document["cover_asset_id"].get<std::string>();
    // Moved, as the list can hold 10,000 records. The document must not be read for assets after
    // this.
    draft.assets_ = std::move(document["assets"]);
    // Taken from the argument and not from the file, so a draft folder that was moved still opens
    // and saves in its new place.
    draft.directory_ = folder;
    // The stored status is not restored: an opened draft starts as paused whatever was saved.
    draft.status_ = "paused";
    // An upload that was running when the draft was saved is not running now, so it becomes paused
    // with a message. Other delivery states stay as stored, and the file keeps the old state until
    // the next save.
    if (draft.deliveryState_ == "uploading") {
        draft.deliveryState_ = "paused";
        draft.deliveryError_ = kInterrupted;
    }
    return draft;
}
