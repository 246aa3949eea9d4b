/*
 * Turns typing and key presses in the search line into signals, and shows or hides that line with
 * its close button, holding no search state beyond the text.
 */
#include "browser/search/KWSearchField.h"

#include "browser/search/KWSearch.h"

#include <QKeyEvent>
#include <QPushButton>

KWPhotoSearchField::KWPhotoSearchField(QWidget* parent) : QLineEdit(parent) {
    setPlaceholderText(QString::fromUtf8(KWSearchPlaceholder));
    setHidden(true);
    connect(this, &QLineEdit::textEdited, this, &KWPhotoSearchField::edited);
}

void KWPhotoSearchField::focusAndSelectAll() {
    setFocus(Qt::OtherFocusReason);
    selectAll();
}

void KWPhotoSearchField::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter carries KeypadModifier, so that flag is masked out and the key still commits;
    // Shift+Return goes to QLineEdit instead.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
        case Qt::Key_Escape:
            event->accept();
            emit cancelRequested();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            emit commitRequested();
            return;
        default:
            QLineEdit::keyPressEvent(event);
    }
}

QPushButton* KWMakeCloseSearchButton(QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(KWCloseSearchTitle), parent);
    // In a dialog, Return could otherwise press this button as an auto-default one.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setHidden(true);
    return button;
}

void KWShowSearchViews(KWPhotoSearchField* field, QPushButton* closeButton, bool shown) {
    if (field) {
        // Text is cleared only on hiding; showing leaves it as it is.
        if (!shown) field->setText(QString());
        field->setVisible(shown);
    }
    if (closeButton) closeButton->setVisible(shown);
}
