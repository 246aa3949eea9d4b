/*
 * Construction keeps a reference to the host without owning it; a given parent deletes the
 * controller.
 */
#include "viewer/tools/KWViewerToolsController.h"

#include "platform/kit/KWSheets.h"
#include "viewer/widgets/KWInspector.h"
#include "viewer/widgets/KWPhotoInfoPanel.h"

KWViewerToolsController::KWViewerToolsController(KWViewerToolsHost& host, QObject* parent)
    : QObject(parent), host_(host) {}

KWViewerToolsController::~KWViewerToolsController() = default;
