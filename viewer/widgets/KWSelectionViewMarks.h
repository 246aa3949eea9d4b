#pragma once

#include "viewer/widgets/KWViewHost.h"

class KWSelectionMarks;

/// The photo view's access to a marks store: KWMarkFieldForEvent, setValue, KWMarksLabel
/// and KWDrawMarks on `store`. Main thread only.
class KWSelectionViewMarks final : public KWViewMarks {
public:
    explicit KWSelectionViewMarks(KWSelectionMarks& store) : store_(store) {}
    std::string fieldForEvent(const KWKeyEvent& event, nlohmann::json& value) override;
    bool setValue(const nlohmann::json& value, const std::string& field,
                  const std::vector<std::string>& paths) override;
    std::string labelForPath(const std::string& path) override;
    void drawBadge(QPainter& painter, const std::string& label, const KWRect& rect, double viewHeight) override;

private:
    KWSelectionMarks& store_;
};

/// The photo view's access to the shared store (KWSelectionMarks::shared()), made on first
/// use.
KWViewMarks& KWSharedViewMarks();
