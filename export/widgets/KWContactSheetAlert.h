#pragma once

#include "platform/kit/KWSheets.h"

#include <QString>

class KWButton;
class KWPopUpButton;
class KWToggle;
class QLineEdit;

/// The "Contact Sheet" alert: the columns pop-up ("4 columns" preselected), "Add logo…",
/// the studio name field, and the buttons "Copy image", "Cancel" and "Save PDF…". It ends
/// with KWModalResponse::firstButton + the button's index (0 copy, 1 cancel, 2 save).
/// Main thread only.
class KWContactSheetAlert final : public KWSheetPanel {
    Q_OBJECT
public:
    static constexpr int copyResponse = KWModalResponse::firstButton;
    static constexpr int cancelResponse = KWModalResponse::firstButton + 1;
    static constexpr int saveResponse = KWModalResponse::firstButton + 2;

    explicit KWContactSheetAlert(QWidget* parent = nullptr);
    void cancelOperation() override;

    /// 3 to 6.
    int columns() const;
    bool addLogo() const;
    QString studioName() const;

    KWPopUpButton* columnsButton() const { return columns_; }
    KWToggle* logoToggle() const { return logo_; }
    QLineEdit* studioField() const { return studio_; }
    KWButton* copyButton() const { return copy_; }
    KWButton* cancelButton() const { return cancel_; }
    KWButton* saveButton() const { return save_; }

private:
    KWPopUpButton* columns_ = nullptr;
    KWToggle* logo_ = nullptr;
    QLineEdit* studio_ = nullptr;
    KWButton* copy_ = nullptr;
    KWButton* cancel_ = nullptr;
    KWButton* save_ = nullptr;
};
