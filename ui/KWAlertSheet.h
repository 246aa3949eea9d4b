#pragma once

#include "platform/kit/KWSheets.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class KWButton;
class QLabel;

/// An alert built as a window-modal sheet of the application's own widgets: a bold message,
/// an informative text, an optional accessory view below them and a row of buttons. The
/// first button is the default (Return) and sits at the right end; one titled "Cancel"
/// also answers Escape, otherwise Escape ends with KWModalResponse::cancel. A button ends
/// the sheet with KWModalResponse::firstButton + its index.
struct KWAlertSheet {
    KWSheetPanel* panel = nullptr;
    QLabel* message = nullptr;
    QLabel* informative = nullptr;
    std::vector<KWButton*> buttons;
};

/// Builds the alert on `window` (not shown yet); `accessory` (may be null) becomes its child.
KWAlertSheet KWMakeAlertSheet(QWidget* window, const QString& message, const QString& informative,
                              QWidget* accessory, const QStringList& buttons);

/// Escape no longer ends `alert` (a progress sheet that only its own work ends).
void KWAlertIgnoresEscape(const KWAlertSheet& alert);

/// Begins the alert as the window's sheet; `completion` gets the response, then the panel is
/// deleted later. False (the panel deleted) when the window cannot take a sheet now.
bool KWBeginAlertSheet(QWidget* window, const KWAlertSheet& alert, std::function<void(int response)> completion);
