/*
 * Works out which files belong to the photos to be deleted, then removes them group by group.
 * Planning lists the folders, joins pair images and sidecars into groups and stamps each planned
 * file; removal compares those stamps again, which ties what is deleted to what was planned. The
 * job runs both phases on a queue with one worker and publishes plan, removed files and errors on
 * the main queue. Preparing has to finish before executing, as execution works from the stored
 * plan, and running_ keeps the phases from overlapping.
 */
#include "fileops/KWFileDeletion.h"

#include "cache/KWCopyStamp.h"
#include "core/kw.h"
#include "fileops/KWFileGuards.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/result.h"
#include "platform/foundation/unicode.h"
#include "platform/kit/KWTrash.h"
#include "rename/KWLocalizedCompare.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <set>
#include <unistd.h>
#include <unordered_map>

namespace {

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a.jpg" lies in "/", and a bare "a.jpg" in ".".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The name without its last extension; a leading dot does not start one.
std::string stem_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Only the last extension counts: "IMG_1.CR3.xmp" gives "xmp", while its stem is "IMG_1.CR3", the
// name of the photo it belongs to.
std::string extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// The root is handled apart to avoid "//name": joined paths are compared as strings with the
// standardized requested ones.
std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool is_sidecar(const std::string& name) {
    const std::string ext = kw::unicode::ascii_lower(extension_of(name));
    return ext == "xmp" || ext == "acr";
}

void append_unique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// One folder's entries by stem, folded as the grid pairs them (full Unicode lower case,
// so "ÉTÉ.JPG" and "été.NEF" are one shot), listed once per plan.
struct FolderIndex {
    // A pair image is entered in both photos and others; a sidecar is entered only in sidecars, so
    // it cannot count as a surviving file of its stem.
    std::unordered_map<std::string, std::vector<std::string>> photos;    // pair images
    std::unordered_map<std::string, std::vector<std::string>> sidecars;  // "xmp"/"acr" by stem or whole name
    std::unordered_map<std::string, std::vector<std::string>> others;    // every other entry by stem
};

void sort_finder(std::vector<std::string>& files) {
    std::stable_sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return KWLocalizedStandardCompare(a, b) < 0;
    });
}

}  // namespace

bool KWDeletionPairImage(const std::string& path) {
    if (kw_is_raw(path.c_str())) return true;
    const std::string ext = kw::unicode::ascii_lower(extension_of(name_of(path)));
    return ext == "jpg" || ext == "jpeg" || ext == "jpe";
}

std::vector<std::string> KWFileDeletionPlan::files() const {
    std::vector<std::string> all;
    all.reserve(stamps.size());
    // The map is ordered by plain string comparison, hence the sort afterwards.
    for (const auto& entry : stamps) all.push_back(entry.first);
    sort_finder(all);
    return all;
}

// Works in two passes. The first forms the groups and collects their members in claimed; the
// second hands out stem sidecars, which needs the complete set, since a file requested last can be
// the one that frees a sidecar.
KWFileDeletionPlan KWPlanFileDeletion(const std::vector<std::string>& requested) {
    KWFileDeletionPlan plan;
    std::unordered_map<std::string, std::shared_ptr<FolderIndex>> folders;
    std::vector<std::string> paths;
    for (const std::string& path : requested) append_unique(paths, kw::paths::standardized(path));

    struct Pending {
        std::string folder;
        std::vector<std::string> members;
        std::vector<std::string> files;  // members and whole-name sidecars
    };
    std::vector<Pending> pending;
    std::set<std::string> claimed;  // every member of every group so far

    for (const std::string& path : paths) {
        // Already taken in as a partner: when IMG_1.CR3 and IMG_1.JPG are both requested, the
        // second adds no group of its own.
        if (claimed.count(path) != 0) continue;
        const nlohmann::json stamp = KWCopyStamp(path);
        if (stamp.is_null()) {
            // One such error is enough to stop the whole plan from being carried out, although
            // planning goes on and gathers the rest.
            plan.errors.push_back("Not an available regular file: " + path);
            continue;
        }
        const std::string folder = folder_of(path);
        std::shared_ptr<FolderIndex>& index = folders[folder];
        if (!index) {
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr) {
                plan.errors.push_back(folder + ": " + kw::system_error_text(errno));
                folders.erase(folder);
                continue;
            }
            index = std::make_shared<FolderIndex>();
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                if (is_sidecar(name)) {
                    // Both kinds of sidecar share this map: "IMG_1.CR3.xmp" is filed under
                    // "img_1.cr3" and "IMG_1.xmp" under "img_1". Looking up a file's whole name
                    // finds the first kind, looking up its stem the second.
                    index->sidecars[kw::unicode::lower_text(stem_of(name))].push_back(join(folder, name));
                } else {
                    const std::string key = kw::unicode::lower_text(stem_of(name));
                    if (KWDeletionPairImage(name)) index->photos[key].push_back(join(folder, name));
                    index->others[key].push_back(join(folder, name));
                }
            }
            ::closedir(dir);
        }
        const std::string stem = kw::unicode::lower_text(stem_of(name_of(path)));
        Pending group{folder, {path}, {}};
        // Only a RAW or JPEG brings in partners; a requested PNG forms a group alone, even beside
        // a RAW of the same stem.
        if (KWDeletionPairImage(path))
            for (const std::string& photo : index->photos[stem]) append_unique(group.members, photo);
        group.files = group.members;
        for (const std::string& member : group.members) {
            const auto whole = index->sidecars.find(kw::unicode::lower_text(name_of(member)));
            if (whole != index->sidecars.end())
                for (const std::string& sidecar : whole->second) append_unique(group.files, sidecar);
        }
        // Compares with the stamp taken before the folder was listed, so a change during that time
        // is reported rather than planned.
        if (!KWStampsEqual(stamp, KWCopyStamp(path))) {
            plan.errors.push_back("File changed while preparing: " + path);
            continue;
        }
        for (const std::string& member : group.members) claimed.insert(member);
        pending.push_back(std::move(group));
    }

    // A stem sidecar (IMG_0001.xmp) describes every file of its stem: it goes only with the
    // last of them, so deleting IMG_0001.png never takes the edits of a kept IMG_0001.CR3.
    std::set<std::string> stemsTaken;
    for (Pending& group : pending) {
        // The entry exists: a group is queued only after its folder was listed, and folders that
        // failed to open were erased.
        const FolderIndex& index = *folders[group.folder];
        for (const std::string& member : group.members) {
            const std::string stem = kw::unicode::lower_text(stem_of(name_of(member)));
            // Each stem of a folder is settled once, by the first group that has it. With
            // IMG_1.png and IMG_1.CR3 requested in that order and no other file of the stem,
            // IMG_1.xmp joins the PNG's group.
            if (!stemsTaken.insert(group.folder + "/" + stem).second) continue;
            const auto sidecars = index.sidecars.find(stem);
            if (sidecars == index.sidecars.end()) continue;
            const auto others = index.others.find(stem);
            bool survivor = false;
            if (others != index.others.end())
                for (const std::string& other : others->second)
                    if (claimed.count(other) == 0) survivor = true;
            if (survivor) continue;
            for (const std::string& sidecar : sidecars->second) append_unique(group.files, sidecar);
        }
        std::vector<std::string> taken;
        for (const std::string& file : group.files) {
            // A file belongs to one group only. If a photo and its sidecar were both requested,
            // the sidecar may already have gone with the photo; its own group then ends up empty
            // and is dropped below.
            if (plan.stamps.count(file) != 0) continue;
            // This fresh stamp, not the one from the first pass, is what execution compares with.
            nlohmann::json stamp = KWCopyStamp(file);
            if (stamp.is_null()) continue;  // vanished meanwhile, or not a regular file
            plan.stamps[file] = std::move(stamp);
            taken.push_back(file);
        }
        if (taken.empty()) continue;
        // This is also the order in which the group's files are removed.
        sort_finder(taken);
        plan.groups.push_back(std::move(taken));
    }
    return plan;
}

bool KWRemoveFile(const std::string& path, bool permanent, std::string& error) {
    if (permanent) {
        if (::unlink(path.c_str()) == 0) return true;
        error = kw::system_error_text(errno);
        return false;
    }
    // KWMoveToTrash answers with an empty string on failure.
    return !KWMoveToTrash(path, error).empty();
}

std::shared_ptr<KWFileDeletionJob> KWFileDeletionJob::create() {
    // The constructor is private, which rules out make_shared; the job must be owned by a
    // shared_ptr because its phases call shared_from_this().
    return std::shared_ptr<KWFileDeletionJob>(new KWFileDeletionJob());
}

KWFileDeletionJob::KWFileDeletionJob()
    : queue_(std::make_unique<kw::OperationQueue>(1, kw::QualityOfService::userInitiated, "deletion")) {}

KWFileDeletionJob::~KWFileDeletionJob() = default;

void KWFileDeletionJob::preparePaths(std::vector<std::string> paths, std::function<void()> completion) {
    if (running_) return;
    running_ = true;
    ++KWDeletionWorkers;
    // The captured pointer keeps the job alive until the main-queue block has run, even if the
    // caller lets go of it.
    auto self = shared_from_this();
    queue_->addOperation([self, paths = std::move(paths), completion = std::move(completion)] {
        auto plan = std::make_shared<const KWFileDeletionPlan>(KWPlanFileDeletion(paths));
        kw::post_to_main([self, plan, completion] {
            self->plan_ = plan;
            // Cleared before the completion runs, so that the completion may start the next phase
            // directly.
            self->running_ = false;
            --KWDeletionWorkers;
            if (completion) completion();
        });
    });
}

void KWFileDeletionJob::executeWithCompletion(std::function<void()> completion) {
    if (running_) return;
    // In this case the completion runs before the method returns, and removed_ is left as it was.
    // A missing or empty plan gives the general message; plan errors are passed on as they are.
    if (!plan_ || plan_->groups.empty() || !plan_->errors.empty()) {
        errors_ = plan_ && !plan_->errors.empty() ? plan_->errors
                                                  : std::vector<std::string>{"No files are available to delete."};
        if (completion) completion();
        return;
    }
    running_ = true;
    ++KWDeletionWorkers;
    auto self = shared_from_this();
    auto plan = plan_;
    // The flag and the removal function are copied here, so changing the public fields later does
    // not affect a deletion under way.
    const bool permanently = permanent;
    DeleteFile remove = deleteFile ? deleteFile : DeleteFile(KWRemoveFile);
    queue_->addOperation([self, plan, permanently, remove, completion = std::move(completion)] {
        std::vector<std::string> removed;
        std::vector<std::string> errors;
        for (const auto& group : plan->groups) {
            // The whole group is checked before its first file goes, so a change found here costs
            // no file of the shot. at() finds a stamp for each file because planning adds no file
            // to a group without one.
            const auto changed = std::find_if(group.begin(), group.end(), [&](const std::string& file) {
                return !KWStampsEqual(plan->stamps.at(file), KWCopyStamp(file));
            });
            if (changed != group.end()) {
                errors.push_back("Photo group was kept because a file changed: " + *changed);
                continue;
            }
            for (const std::string& file : group) {
                // Checked again right before the removal, as the earlier files of the group took
                // time. Stopping here does not bring those back: if the second of three files
                // changed, the first is gone and the third is not tried. Later groups still get
                // their turn.
                if (!KWStampsEqual(plan->stamps.at(file), KWCopyStamp(file))) {
                    errors.push_back("File changed and was kept: " + file);
                    break;
                }
                std::string error;
                if (!remove(file, permanently, error)) {
                    errors.push_back(file + ": " + (error.empty() ? "Could not remove this file." : error));
                    break;
                }
                removed.push_back(file);
            }
        }
        // Files already removed are reported even when others failed, so both lists can be filled
        // after one run.
        kw::post_to_main([self, removed = std::move(removed), errors = std::move(errors), completion] {
            self->removed_ = removed;
            self->errors_ = errors;
            self->running_ = false;
            --KWDeletionWorkers;
            if (completion) completion();
        });
    });
}

bool KWConfirmFileDeletion(const kw::Defaults& defaults, bool permanent) {
    const char* key = permanent ? KWConfirmPermanentDeleteKey : KWConfirmMoveToTrashKey;
    // Absence is tested on its own, so a setting that was not stored means asking, whatever
    // boolForKey would answer for it.
    if (defaults.objectForKey(key).is_null()) return true;
    return defaults.boolForKey(key);
}
