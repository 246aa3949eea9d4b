/*
 * Lays out a fixed-size sheet from explicit rectangles and turns its three buttons into response
 * codes passed to done. The choices live in the child widgets and are read through the accessors,
 * so a caller must fetch them while the alert still exists.
 */
#include "export/widgets/KWContactSheetAlert.h"

#include "platform/kit/KWGeometry.h"
#include "ui/KWControls.h"

#include <QLabel>
#include <QLineEdit>

namespace {

constexpr int kWidth = 368;
constexpr int kHeight = 216;

}  // namespace

KWContactSheetAlert::KWContactSheetAlert(QWidget* parent) : KWSheetPanel(parent) {
    setWindowTitle("Contact Sheet");
    setFixedSize(kWidth, kHeight);
    KWWrappingLabel(this, "Contact Sheet", {24, 176, 320, 20}, 13, QFont::DemiBold);
    KWWrappingLabel(this, "Choose columns. Ask your client to reply with file names.", {24, 140, 320, 32}, 11,
          QFont::Normal);

    // The accessory, 320 x 64, with its own origin at (24, 66).
    auto* accessory = new QWidget(this);
    KWPlace(accessory, {24, 66, 320, 64});
    columns_ = new KWPopUpButton(accessory);
    columns_->addItems({"3 columns", "4 columns", "5 columns", "6 columns"});
    // Index 1 is "4 columns"; columns() relies on the item order, adding 3 to the index.
    columns_->selectItem(1);
    KWPlace(columns_, {0, 34, 160, 26});
    logo_ = new KWToggle(QString::fromUtf8("Add logo\u2026"), accessory);
    KWPlace(logo_, {174, 34, 142, 26});
    studio_ = new QLineEdit(accessory);
    studio_->setPlaceholderText("Studio name (optional)");
    KWPlace(studio_, {0, 0, 320, 24});

    // The button row fills the width between margins of 24: Save spans 24 to 128, Cancel 136 to
    // 228 and Copy 236 to 344, in a sheet 368 wide.
    copy_ = KWButton::buttonWithTitle("Copy image", this, [this] { done(copyResponse); });
    copy_->setKeyEquivalent("\r");
    KWPlace(copy_, {236, 20, 108, 26});
    cancel_ = KWButton::buttonWithTitle("Cancel", this, [this] { done(cancelResponse); });
    KWPlace(cancel_, {136, 20, 92, 26});
    save_ = KWButton::buttonWithTitle(QString::fromUtf8("Save PDF\u2026"), this, [this] { done(saveResponse); });
    KWPlace(save_, {24, 20, 104, 26});
}

// Ends with the same code as the Cancel button, so callers need to handle just one kind of
// cancelling.
void KWContactSheetAlert::cancelOperation() { done(cancelResponse); }

// Indexes 0 to 3 give 3 to 6; a negative index is raised to 0 and gives 3.
int KWContactSheetAlert::columns() const { return 3 + std::max(0, columns_->indexOfSelectedItem()); }

bool KWContactSheetAlert::addLogo() const { return logo_->isChecked(); }

QString KWContactSheetAlert::studioName() const { return studio_->text(); }
