#pragma once

#include "rename/KWCapture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// One file rename of a plan: both paths absolute and in the same folder.
struct KWRenameMove {
    std::string source;
    std::string target;
    /// The source's KWCopyStamp taken while planning; the rename store renames the file only
    /// while it still has this identity.
    nlohmann::json identity;

    bool operator==(const KWRenameMove&) const = default;
};

/// The planner's own per-head table of a plan (rank, family and input position of every
/// head in `ordered` order), so that a provisional plan built on it looks nothing up by path.
struct KWRenameHeads;

/// The planner's result, immutable once returned. The large tables that provisional plans
/// take over from their base are shared, never copied.
struct KWRenamePlan {
    using Families = std::unordered_map<std::string, std::vector<std::string>>;
    using NameRanks = std::unordered_map<std::string, std::uint64_t>;
    using Paths = std::unordered_set<std::string>;

    /// The family heads in final order; the counter follows it.
    std::vector<KWCapture> ordered;
    /// The renames to perform, in order; empty in a provisional plan and in a failed one.
    std::vector<KWRenameMove> moves;
    /// Old path -> new path of every file of every family, unchanged ones included; empty
    /// in a failed plan.
    std::unordered_map<std::string, std::string> names;
    /// Why the plan cannot be executed; such a plan is never executed.
    std::optional<std::string> error;
    /// The lowest counter number allowed: one above the highest number already used in the
    /// folders under the same prefix, 1 when none; a provisional plan carries its base's.
    std::uint64_t minimum = 0;
    /// The counter width chosen; names use at most 30 digits of it.
    std::uint64_t padding = 0;
    /// Photos left out for lack of a capture time.
    std::uint64_t skipped = 0;
    /// Companion files renamed along with the photos.
    std::uint64_t additional = 0;
    /// A live preview built without disk checks; never executed.
    bool provisional = false;
    /// Head path -> the head followed by its companions. Never null.
    std::shared_ptr<const Families> families = std::make_shared<const Families>();
    /// Head path -> its 0-based position in file-name order (KWCaptureNameCompare). Never
    /// null.
    std::shared_ptr<const NameRanks> nameRanks = std::make_shared<const NameRanks>();
    /// Lower-cased absolute paths of the other files in the photos' folders when the final
    /// plan was made. Never null.
    std::shared_ptr<const Paths> occupiedNames = std::make_shared<const Paths>();
    /// The planner's working table for plans built on this one; null in a failed plan.
    std::shared_ptr<const KWRenameHeads> heads;
};
