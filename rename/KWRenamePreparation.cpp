#include "rename/KWRenamePreparation.h"

#include <ctime>

KWPreparedPlan KWPlanPreparation(const std::vector<KWCapture>&, std::int64_t) {
    return {};
}

std::int64_t KWPreparationZone(const std::vector<KWCapture>& records) {
    for (const KWCapture& record : records)
        if (record.zone) return *record.zone;
    ::tzset();  // pick up a zone change since the last call
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}
