#include "copying/KWOneKeyCopy.h"

#include "platform/foundation/announce_folder.h"
#include "cache/KWCopyStamp.h"
#include "copying/KWCopyFamily.h"
#include "core/kw.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kNotRegular = "Only regular files can be copied; symbolic links are not supported";
constexpr const char* kChanged = "The original changed while copying; please try again";

}  // namespace

KWOneKeyCopyOutcome KWRunOneKeyCopy(const std::string& photo, const std::string& folder,
                                    const std::vector<std::string>& familyList) {
    KWOneKeyCopyOutcome outcome;
    KWCopyFamily family = KWOriginalCopyFamily(photo, familyList);
    outcome.source = family.source;
    outcome.aliases = std::move(family.aliases);

    // A link named like a photo may lead anywhere (a private document outside the shoot):
    // only the regular file itself is ever copied. The stamp proves afterwards that the
    // name still held the file that was read.
    const nlohmann::json before = KWCopyStamp(outcome.source);
    struct stat entry {};
    if (::lstat(outcome.source.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) {
        outcome.message = kNotRegular;
        return outcome;
    }

    // A folder that exists already or cannot be made is no error here: the copy decides.
    const bool made = ::mkdir(folder.c_str(), 0755) == 0;
    if (made) KWAnnounceFolder(folder);

    if (CopyResult* result = kw_copy(outcome.source.c_str(), folder.c_str())) {
        outcome.status = result->status;
        if (result->final_path != nullptr) outcome.finalPath = result->final_path;
        if (result->message != nullptr) outcome.message = result->message;
        kw_copy_result_free(result);
    } else {
        outcome.status = 2;
    }
    if (outcome.status == 2 && outcome.message.empty()) outcome.message = "Copy failed";

    // The copy reads an open file: one replaced or deleted under its name meanwhile is
    // copied whole and unchanged, and only the name tells. Such a copy is not the photo
    // the name now shows, so it is taken back.
    if (outcome.status == 0 && (before.is_null() || !KWStampsEqual(before, KWCopyStamp(outcome.source)))) {
        struct stat made_copy {};
        if (!outcome.finalPath.empty() && ::lstat(outcome.finalPath.c_str(), &made_copy) == 0 &&
            S_ISREG(made_copy.st_mode))
            (void)::unlink(outcome.finalPath.c_str());
        outcome.status = 2;
        outcome.finalPath.clear();
        outcome.message = kChanged;
    }

    if (outcome.status == 0 && !outcome.finalPath.empty()) {
        kw_record_version(outcome.source.c_str(), outcome.finalPath.c_str(), 1);
        KWAnnounceFolder(folder);
    } else if (made && outcome.status == 2) {
        (void)::rmdir(folder.c_str());  // only goes while still empty
    } else if (outcome.status != 2) {
        KWAnnounceFolder(folder);
    }

    if (!outcome.finalPath.empty() && outcome.finalPath != outcome.source) {
        nlohmann::json stamp = KWCopyStamp(outcome.finalPath);
        const nlohmann::json original = KWCopyStamp(outcome.source);
        // The reported file may be the source itself (a photo lying in the copy folder).
        const bool same = !stamp.is_null() && !original.is_null() && stamp["device"] == original["device"] &&
                          stamp["inode"] == original["inode"];
        if (!same) outcome.stamp = std::move(stamp);
    }
    return outcome;
}

nlohmann::json KWCopyRecordFor(const KWOneKeyCopyOutcome& outcome, const std::string& destination) {
    if (outcome.stamp.is_null()) return nullptr;
    return {{"target", outcome.finalPath},
            {"source", outcome.source},
            {"aliases", outcome.aliases},
            {"destination", destination},
            {"stamp", outcome.stamp}};
}
