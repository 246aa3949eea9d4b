/*
 * Builds an alert as a tree of widgets under one panel, then hands that panel to the sheet
 * machinery. KWMakeAlertSheet fixes the responses while wiring the buttons. KWBeginAlertSheet
 * takes over the panel's lifetime, so each built alert is begun once.
 */
#include "ui/KWAlertSheet.h"

#include "platform/kit/KWPalette.h"
#include "ui/KWControls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

class AlertPanel final : public KWSheetPanel {
public:
    using KWSheetPanel::KWSheetPanel;
    int escapeResponse = KWModalResponse::cancel;
    void cancelOperation() override {
        // The property is read at each call, so KWAlertIgnoresEscape works before or after the
        // sheet begins; an unset property reads as false.
        if (!property("KWIgnoresEscape").toBool()) KWEndSheet(this, escapeResponse);
    }
};

}  // namespace

KWAlertSheet KWMakeAlertSheet(QWidget* window, const QString& message, const QString& informative,
                              QWidget* accessory, const QStringList& buttons) {
    KWAlertSheet alert;
    auto* panel = new AlertPanel(window);
    alert.panel = panel;
    panel->setWindowTitle(message);
    KWSetAppearance(panel, KWAppearance::dark);
    // Paths in the texts do not wrap: the sheet is wide enough for a usual one.
    panel->setMinimumWidth(480);
    auto* layout = new QVBoxLayout(panel);
    alert.message = new QLabel(message, panel);
    QFont bold = alert.message->font();
    bold.setBold(true);
    alert.message->setFont(bold);
    layout->addWidget(alert.message);
    alert.informative = new QLabel(informative, panel);
    alert.informative->setWordWrap(true);
    alert.informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(alert.informative);
    if (accessory != nullptr) {
        accessory->setParent(panel);
        layout->addWidget(accessory);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    alert.buttons.resize(std::size_t(buttons.size()), nullptr);
    // Added last to first so that index 0 ends up rightmost. For {"Delete", "Cancel"}, Cancel is
    // added first yet still answers firstButton + 1, and Escape then gives that same response.
    for (int i = int(buttons.size()) - 1; i >= 0; --i) {
        auto* button = new KWButton(buttons[i], panel);
        if (i == 0) button->setKeyEquivalent("\r");
        if (buttons[i] == QStringLiteral("Cancel")) panel->escapeResponse = KWModalResponse::firstButton + i;
        QObject::connect(button, &QPushButton::clicked, panel,
                         [panel, i] { KWEndSheet(panel, KWModalResponse::firstButton + i); });
        row->addWidget(button);
        alert.buttons[std::size_t(i)] = button;
    }
    layout->addLayout(row);
    return alert;
}

bool KWBeginAlertSheet(QWidget* window, const KWAlertSheet& alert, std::function<void(int response)> completion) {
    KWSheetPanel* panel = alert.panel;
    const bool begun = KWBeginSheet(window, panel, [panel, completion](int response) {
        // Deferred deletion keeps the labels and accessory readable while the completion runs.
        panel->deleteLater();
        if (completion) completion(response);
    });
    // After a refusal the pointers held in `alert` dangle, and the completion is not called from
    // here.
    if (!begun) delete panel;
    return begun;
}

void KWAlertIgnoresEscape(const KWAlertSheet& alert) {
    if (alert.panel != nullptr) alert.panel->setProperty("KWIgnoresEscape", true);
}
