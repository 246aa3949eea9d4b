/*
 * Picks a zone from the records or the system clock, and plans records under fresh default
 * settings that carry a given zone.
 */
#include "rename/KWRenamePreparation.h"

#include "rename/KWRenamePlanner.h"

#include <ctime>

KWPreparedPlan KWPlanPreparation(const std::vector<KWCapture>& records, std::int64_t zoneMinutes) {
    auto settings = std::make_shared<KWRenameSettings>();
    settings->assumedZone = zoneMinutes;
    settings->displayZone = zoneMinutes;
    auto plan = std::make_shared<const KWRenamePlan>(KWPlanRename(records, *settings));
    // The shared settings become read-only here, so both zones must be set before this.
    return {std::move(settings), std::move(plan)};
}

std::int64_t KWPreparationZone(const std::vector<KWCapture>& records) {
    for (const KWCapture& record : records)
        if (record.zone) return *record.zone;
    ::tzset();  // pick up a zone change since the last call
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff counts seconds: 19800 gives 330, -12600 gives -210.
    return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}
