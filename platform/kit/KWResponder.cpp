/*
 * Climbs from the focused widget through its parents to the first edit responder, looking no
 * further than its window.
 */
#include "platform/kit/KWResponder.h"

#include <QWidget>

KWEditResponder* KWFindEditResponder(QWidget* focus) {
    for (QWidget* widget = focus; widget != nullptr; widget = widget->parentWidget()) {
        if (auto* responder = dynamic_cast<KWEditResponder*>(widget)) return responder;
        if (widget->isWindow()) break;
    }
    return nullptr;
}
