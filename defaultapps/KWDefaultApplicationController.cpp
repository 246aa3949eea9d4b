/*
 * Creates the settings sheet on the first request, keeps it for later ones, and hands each window
 * on to be presented.
 */
#include "defaultapps/KWDefaultApplicationController.h"

#include "defaultapps/KWDefaultApplicationSettings.h"

KWDefaultApplicationController::KWDefaultApplicationController() = default;

KWDefaultApplicationController::~KWDefaultApplicationController() = default;

void KWDefaultApplicationController::present(QWidget* window) {
    if (!settings_) settings_ = std::make_shared<KWDefaultApplicationSettings>();
    settings_->presentForWindow(window);
}
