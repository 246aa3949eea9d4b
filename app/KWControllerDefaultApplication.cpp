// The controller's side of the default-application settings: "Set as Default…" presents
// them on the main window through the shell's hook.

#include "app/KWController.h"

#include "defaultapps/KWDefaultApplicationController.h"

void KWController::connectDefaultApplication() {
    services_.presentDefaultApplicationSettings = [this](QWidget* window) { defaultApplication_->present(window); };
    revalidateMenu();
}
