/*
 * Builds a sheet with a bold message, optional informative text, a caller's widget and a row of
 * buttons, and runs it on a window. The constructor wires each button to done() with firstButton
 * plus its position in the list, and cancelOperation() ends the sheet through the same call.
 * KWBeginAccessoryAlert creates the alert, hands it to KWBeginSheet and schedules its deletion
 * once the sheet has answered. The accessory belongs to this code from that call on, whether or
 * not the sheet begins.
 */
#include "platform/kit/KWAccessoryAlert.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

KWAccessoryAlert::KWAccessoryAlert(const std::string& message, const std::string& informative,
                                   const std::vector<std::string>& buttons, QWidget* accessory, QWidget* parent)
    : KWSheetPanel(parent), accessory_(accessory) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    message_ = new QLabel(QString::fromStdString(message), this);
    QFont bold = message_->font();
    bold.setBold(true);
    message_->setFont(bold);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    informative_ = new QLabel(QString::fromStdString(informative), this);
    informative_->setWordWrap(true);
    informative_->setVisible(!informative.empty());
    layout->addWidget(informative_);
    if (accessory_ != nullptr) {
        accessory_->setParent(this);
        layout->addWidget(accessory_);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // An empty list becomes a single OK, which also guarantees that buttons_.front() exists below.
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(QString::fromStdString(titles[i]), this);
        // In a dialog an auto-default button takes over Return when it gets the focus; switched
        // off, Return stays with the first button.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, i] { done(KWModalResponse::firstButton + int(i)); });
        if (titles[i] == "Cancel") cancelIndex_ = int(i);
        buttons_.push_back(button);
    }
    // Read right to left as alerts are: the first button at the right edge.
    for (std::size_t i = buttons_.size(); i-- > 0;) row->addWidget(buttons_[i]);
    if (buttons_.front() != nullptr) buttons_.front()->setDefault(true);
    layout->addLayout(row);
}

QPushButton* KWAccessoryAlert::button(const std::string& title) const {
    for (QPushButton* button : buttons_)
        if (button != nullptr && button->text() == QString::fromStdString(title)) return button;
    return nullptr;
}

void KWAccessoryAlert::cancelOperation() {
    // With the titles "Delete" and "Cancel", cancelIndex_ is 1 and the answer is firstButton + 1,
    // the same as a click on Cancel.
    done(cancelIndex_ >= 0 ? KWModalResponse::firstButton + cancelIndex_ : KWModalResponse::cancel);
}

bool KWBeginAccessoryAlert(QWidget* window, const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons, QWidget* accessory, QWidget* focus,
                           std::function<void(int)> completion) {
    if (window == nullptr || KWAttachedSheet(window) != nullptr) {
        // No alert owns the accessory yet, so a refusal has to delete it here.
        delete accessory;
        return false;
    }
    auto* alert = new KWAccessoryAlert(message, informative, buttons, accessory, window);
    // The window may destroy the alert, its child, before the completion runs; the guard then
    // reads null.
    const QPointer<KWAccessoryAlert> guard(alert);
    const bool begun = KWBeginSheet(window, alert, [guard, completion](int response) {
        // Deletion waits for the event loop because the alert may still be on the call stack here.
        if (guard) guard->deleteLater();
        if (completion) completion(response);
    });
    if (!begun) {
        // Takes the accessory with it, since the constructor made it a child.
        delete alert;
        return false;
    }
    if (focus != nullptr) focus->setFocus(Qt::OtherFocusReason);
    return true;
}
