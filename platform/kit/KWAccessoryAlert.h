#pragma once

// A window-modal alert with a view of its own under the informative text (a list to read,
// a field to fill in).

#include "platform/kit/KWSheets.h"

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

/// The alert panel; its buttons answer KWModalResponse::firstButton + their index.
class KWAccessoryAlert final : public KWSheetPanel {
public:
    /// `accessory` is taken over (reparented); null for none. The first button is the
    /// default; one titled "Cancel" also answers Escape.
    KWAccessoryAlert(const std::string& message, const std::string& informative,
                     const std::vector<std::string>& buttons, QWidget* accessory, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }
    QWidget* accessory() const { return accessory_; }
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    /// The button titled `title`, or null.
    QPushButton* button(const std::string& title) const;

    void cancelOperation() override;

private:
    QLabel* message_ = nullptr;
    QLabel* informative_ = nullptr;
    QWidget* accessory_ = nullptr;
    std::vector<QPushButton*> buttons_;
    int cancelIndex_ = -1;
};

/// Shows the alert as a sheet on `window`; `completion` receives firstButton + the index of
/// the button chosen (KWModalResponse::cancel when it closed without one). `focus` (a child
/// of the accessory, or the accessory) gets the keyboard focus first. Answers false, showing
/// nothing and deleting the accessory, when the window cannot take a sheet now.
bool KWBeginAccessoryAlert(QWidget* window, const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons, QWidget* accessory, QWidget* focus,
                           std::function<void(int)> completion);
