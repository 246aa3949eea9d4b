// The controller's side of the default-application settings: one settings object, made on
// first use and kept, presented on the main window by "Set as Default…".

#include "app/KWController.h"

#include "defaultapps/KWDefaultApplicationSettings.h"

void KWController::connectDefaultApplication() {
    services_.presentDefaultApplicationSettings = [this](QWidget* window) {
        if (!defaultApplicationSettings_) defaultApplicationSettings_ = std::make_shared<KWDefaultApplicationSettings>();
        defaultApplicationSettings_->presentForWindow(window);
    };
    revalidateMenu();
}
