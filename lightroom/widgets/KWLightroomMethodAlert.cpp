/*
 * Asks two blocking questions about sending photos to Lightroom Classic, each run in its own modal
 * event loop, so a call returns only once the user has answered. The first offers two import
 * methods at fixed pixel positions; the second warns about temporary files. They share no state,
 * and dismissing either counts as cancelling.
 */
#include "lightroom/widgets/KWLightroomMethodAlert.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

/// A frame given in the accessory's bottom-left coordinates, placed in Qt's top-left ones.
QRect from_bottom(int x, int y, int w, int h, int height) { return QRect(x, height - y - h, w, h); }

}  // namespace

std::optional<bool> KWRunLightroomMethodAlert(QWidget* parent, std::size_t count) {
    QDialog dialog(parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(QStringLiteral("Velmor Select"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QStringLiteral("Add %1 photos to Lightroom Classic").arg(count), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);

    constexpr int width = 378, height = 128;
    auto* accessory = new QWidget(&dialog);
    accessory->setFixedSize(width, height);
    auto* only = new QRadioButton(QStringLiteral("Only the selected photos"), accessory);
    auto* choose = new QRadioButton(QStringLiteral("Choose in Lightroom"), accessory);
    only->setObjectName(QStringLiteral("onlySelected"));
    choose->setObjectName(QStringLiteral("chooseInLightroom"));
    // Measured from the bottom edge: 128 - 105 - 21 puts this button's top at 2, and 128 - 44 - 21
    // puts the next one at 63.
    only->setGeometry(from_bottom(0, 105, 378, 21, height));
    choose->setGeometry(from_bottom(0, 44, 378, 21, height));
    only->setChecked(true);  // one group: turning one on turns the other off
    const QString texts[] = {
        QStringLiteral("Slower. Adds only these %1 photos directly to the catalog.").arg(count),
        QStringLiteral("Faster. Lightroom may check the entire folder. Select the photos you want before clicking Import.")};
    // Must match the bottoms of the two radio buttons above, since each explanation is placed
    // relative to its button.
    const int buttonY[] = {105, 44};
    for (int i = 0; i < 2; ++i) {
        auto* label = new QLabel(texts[i], accessory);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPixelSize(12);
        label->setFont(font);
        label->setForegroundRole(QPalette::PlaceholderText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The first label has bottom 62, so its top is 128 - 62 - 42 = 24, one pixel below its
        // button; the second spans 85 to 127 and just fits the height of 128.
        label->setGeometry(from_bottom(19, buttonY[i] - 43, 359, 42, height));
    }
    layout->addWidget(accessory);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* proceed = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    proceed->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // Escape and closing the window also reject the dialog, so they end here like Cancel.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return only->isChecked();
}

bool KWRunTemporaryOriginalsAlert(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(QStringLiteral("Temporary originals"));
    box.setInformativeText(QStringLiteral("Lightroom may lose files stored in a temporary folder. Cancel to move them "
                                          "into your session first."));
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* proceed = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    // Return and Escape both lead to Cancel, so continuing takes a deliberate choice.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The clicked button is compared because exec() returns an opaque value for custom buttons.
    return box.clickedButton() == proceed;
}
