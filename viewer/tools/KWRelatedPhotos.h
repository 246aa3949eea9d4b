#pragma once

#include <map>
#include <string>
#include <vector>

struct KWCapture;

/// One version of a photo as the core's links log knows it.
struct KWRelatedResult {
    std::string path;
    /// The log's action word, "Original", or "Candidate:" and the pair key.
    std::string label;
    /// 1: the file exists unchanged; 0: missing or changed.
    int flag = 0;

    bool candidate() const { return label.rfind("Candidate:", 0) == 0; }
    /// The pair key of a candidate (the label after "Candidate:").
    std::string pairKey() const { return candidate() ? label.substr(10) : std::string(); }
};

/// The related versions of `path`, in the core's order. Reads the links log: any thread.
std::vector<KWRelatedResult> KWRelatedVersions(const std::string& path);

/// How a look-alike candidate compares with the photo by camera and capture time:
/// "Different cameras", "Similar filename", "Different capture times", "Same time and
/// camera" or "Same capture time".
std::string KWCandidateComparison(const KWCapture& photo, const KWCapture& candidate);

/// The pop-up item title of `result`: its description (a candidate's comparison text, or
/// "Possible match"; otherwise the label), " · ", the path, and " (missing or changed)"
/// for a result with flag 0.
std::string KWRelatedItemTitle(const KWRelatedResult& result, const std::map<std::string, std::string>& comparisons);
