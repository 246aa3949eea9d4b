/*
 * Collects a photo's related versions through a core callback, which appends to the caller's
 * vector, and words them for a menu. Candidate titles take their text from a map keyed by path,
 * which the caller fills beforehand.
 */
#include "viewer/tools/KWRelatedPhotos.h"

#include "core/kw.h"
#include "rename/KWCapture.h"

namespace {

void collect_related(void* ctx, const char* path, const char* label, int flag) {
    static_cast<std::vector<KWRelatedResult>*>(ctx)->push_back(
        {path != nullptr ? path : "", label != nullptr ? label : "", flag});
}

}  // namespace

std::vector<KWRelatedResult> KWRelatedVersions(const std::string& path) {
    std::vector<KWRelatedResult> results;
    kw_related(path.c_str(), &results, collect_related);
    return results;
}

// The tests run from strongest to weakest evidence. Two known, differing cameras decide at once,
// whatever the times say.
std::string KWCandidateComparison(const KWCapture& photo, const KWCapture& candidate) {
    if (!photo.cameraName.empty() && !candidate.cameraName.empty() && photo.cameraName != candidate.cameraName)
        return "Different cameras";
    // Without both times even equal cameras give only this answer.
    if (!photo.wallTime || !candidate.wallTime) return "Similar filename";
    if (*photo.wallTime != *candidate.wallTime) return "Different capture times";
    if (!photo.cameraName.empty() && photo.cameraName == candidate.cameraName) return "Same time and camera";
    // Reached when at least one camera name is unknown.
    return "Same capture time";
}

std::string KWRelatedItemTitle(const KWRelatedResult& result, const std::map<std::string, std::string>& comparisons) {
    std::string description = result.label;
    if (result.candidate()) {
        // A candidate not compared yet gets a neutral text, so its raw "Candidate:" label is not
        // shown.
        const auto found = comparisons.find(result.path);
        description = found != comparisons.end() ? found->second : "Possible match";
    }
    return description + " \u00B7 " + result.path + (result.flag == 0 ? " (missing or changed)" : "");
}
