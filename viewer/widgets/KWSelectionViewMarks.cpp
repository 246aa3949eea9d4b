/*
 * Connects the photo view's marks interface to a marks store by forwarding key lookup, saving,
 * labels and badge drawing. It keeps only a reference, so the store must outlive it.
 */
#include "viewer/widgets/KWSelectionViewMarks.h"

#include "marks/KWSelectionMarks.h"
#include "ui/KWMarksBadge.h"

std::string KWSelectionViewMarks::fieldForEvent(const KWKeyEvent& event, nlohmann::json& value) {
    return KWMarkFieldForEvent(event, value);
}

bool KWSelectionViewMarks::setValue(const nlohmann::json& value, const std::string& field,
                                     const std::vector<std::string>& paths) {
    return store_.setValue(value, field, paths);
}

std::string KWSelectionViewMarks::labelForPath(const std::string& path) {
    return KWMarksLabel(store_.marksForPath(path));
}

void KWSelectionViewMarks::drawBadge(QPainter& painter, const std::string& label, const KWRect& rect,
                                      double viewHeight) {
    KWDrawMarks(painter, label, false, rect, viewHeight);
}

KWViewMarks& KWSharedViewMarks() {
    // Allocated once and not deleted, so the reference stays valid even while other static objects
    // are being destroyed at exit.
    static KWSelectionViewMarks* marks = new KWSelectionViewMarks(KWSelectionMarks::shared());
    return *marks;
}
