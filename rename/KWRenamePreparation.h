#pragma once

#include "rename/KWCapture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct KWRenameSettings;
struct KWRenamePlan;

/// The settings and the first plan that a background preparation makes from its records.
struct KWPreparedPlan {
    std::shared_ptr<const KWRenameSettings> settings;
    std::shared_ptr<const KWRenamePlan> plan;
};

/// Makes the default settings (with `zoneMinutes` as both their assumed and their display
/// zone) and the final plan for `records`. Runs on the capture store's preparation queue;
/// it must not touch main-thread state.
using KWPreparationPlanner =
    std::function<KWPreparedPlan(const std::vector<KWCapture>& records, std::int64_t zoneMinutes)>;

/// The capture store's default planner: new default settings with the zone, and the final
/// plan of the records (which lists their folders and checks every target on disk).
KWPreparedPlan KWPlanPreparation(const std::vector<KWCapture>& records, std::int64_t zoneMinutes);

/// The zone a preparation assumes: that of the first record (in order) that has one, else
/// the local time zone's current offset from GMT in whole minutes (truncated).
std::int64_t KWPreparationZone(const std::vector<KWCapture>& records);

/// The result of one background preparation for the rename panel; immutable once made.
struct KWRenamePreparation {
    /// The photo paths asked for, in the order given.
    std::vector<std::string> paths;
    /// Their records with companions attached, in the same order.
    std::vector<KWCapture> records;
    /// The default settings with the chosen zone.
    std::shared_ptr<const KWRenameSettings> settings;
    /// The final plan of `records` under `settings`.
    std::shared_ptr<const KWRenamePlan> plan;
    /// The capture store's content revision read just before the plan was made.
    std::uint64_t revision = 0;
};
