/*
 * Attaches dialogs to windows as sheets through one table keyed by window, which the begin, end,
 * set-aside and key handling code consults. KWBeginSheet records an entry and opens the dialog;
 * its finished signal leads to sheet_finished, which removes the entry, runs the completion and
 * then announces the end. Setting a sheet aside removes the entry without running the completion,
 * and restoring goes through KWBeginSheet again. Alerts are message boxes sent down the same path.
 * Chains of sheets are followed upward so that Ctrl chords reach the top window's menus.
 */
#include "platform/kit/KWSheets.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <map>

namespace {

// Pointers are kept as QWidget and compared by identity: the destroyed() signal comes
// from ~QWidget, when the object is no longer a QDialog.
struct Attachment {
    QPointer<QWidget> sheet;
    // Identity of the sheet for comparison; unlike the QPointer it keeps its value while the sheet
    // is being destroyed.
    const QObject* sheetId = nullptr;
    QPointer<QWidget> window;
    std::function<void(int)> completion;
    QMetaObject::Connection finished;
};

// Keyed by the window; a window carries at most one sheet.
std::map<const QWidget*, Attachment>& attachments() {
    static std::map<const QWidget*, Attachment> table;
    return table;
}

const QWidget* window_of(const QObject* sheet) {
    if (sheet == nullptr) return nullptr;
    for (const auto& [window, attachment] : attachments()) {
        if (attachment.sheetId == sheet) return window;
    }
    return nullptr;
}

void sheet_finished(const QWidget* window, int response) {
    auto& table = attachments();
    const auto it = table.find(window);
    if (it == table.end()) return;
    // The entry is moved out and erased before the completion runs, so the completion finds the
    // window free and can attach another sheet to it.
    Attachment attachment = std::move(it->second);
    table.erase(it);
    QObject::disconnect(attachment.finished);
    if (attachment.completion) attachment.completion(response);
    // The window may have gone while the completion ran.
    if (attachment.window) emit KWSheetCenter::shared().didEndSheet(attachment.window);
}

// Searches depth first and stops at the first match. An action that carries a menu is searched
// through, never triggered itself.
bool trigger_matching(const QList<QAction*>& actions, const QKeySequence& sequence) {
    for (QAction* action : actions) {
        if (QMenu* menu = action->menu(); menu != nullptr) {
            if (trigger_matching(menu->actions(), sequence)) return true;
            continue;
        }
        if (!action->isEnabled()) continue;
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (shortcut.matches(sequence) == QKeySequence::ExactMatch) {
                action->trigger();
                return true;
            }
        }
    }
    return false;
}

}  // namespace

KWSheetCenter& KWSheetCenter::shared() {
    static KWSheetCenter* center = new KWSheetCenter();
    return *center;
}

bool KWBeginSheet(QWidget* window, QDialog* sheet, std::function<void(int)> completion) {
    if (window == nullptr || sheet == nullptr || window == sheet) return false;
    if (KWAttachedSheet(window) != nullptr || window_of(sheet) != nullptr) return false;

    // setParent with the parent alone would clear the window flags and embed the dialog in the
    // window; passing them with Qt::Dialog keeps it a top-level window.
    if (sheet->parentWidget() != window) sheet->setParent(window, sheet->windowFlags() | Qt::Dialog);
    Attachment attachment;
    attachment.sheet = sheet;
    attachment.sheetId = sheet;
    attachment.window = window;
    attachment.completion = std::move(completion);
    // The handlers below use this pointer as a map key and never dereference it, so it may outlive
    // the window.
    const QWidget* key = window;
    attachment.finished = QObject::connect(sheet, &QDialog::finished, sheet,
                                           [key](int response) { sheet_finished(key, response); });
    // A window or sheet destroyed while attached takes its attachment with it.
    QObject::connect(window, &QObject::destroyed, &KWSheetCenter::shared(),
                     [key]() { attachments().erase(key); });
    const QObject* sheetId = sheet;
    QObject::connect(sheet, &QObject::destroyed, &KWSheetCenter::shared(), [key, sheetId]() {
        auto& table = attachments();
        const auto it = table.find(key);
        // The sheet may have been set aside and another attached to the window since; the identity
        // check leaves that other entry alone.
        if (it != table.end() && it->second.sheetId == sheetId) table.erase(it);
    });
    attachments()[window] = std::move(attachment);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    emit KWSheetCenter::shared().didBeginSheet(window);
    return true;
}

// done() emits finished, so sheet_finished and the completion have run by the time this returns.
void KWEndSheet(QDialog* sheet, int response) {
    if (sheet == nullptr || window_of(sheet) == nullptr) return;
    sheet->done(response);
}

KWSetAsideSheet KWSetSheetAside(QWidget* window) {
    KWSetAsideSheet aside;
    auto& table = attachments();
    const auto it = table.find(window);
    if (window == nullptr || it == table.end()) return aside;
    Attachment attachment = std::move(it->second);
    table.erase(it);
    // Ending the dialog while it is aside then runs no completion; that now travels in the
    // returned struct.
    QObject::disconnect(attachment.finished);
    aside.sheet = qobject_cast<QDialog*>(attachment.sheet.data());
    aside.completion = std::move(attachment.completion);
    if (aside.sheet) aside.sheet->hide();
    return aside;
}

// Takes the struct by value and hands its completion on, so a caller who may need to retry after
// false passes a copy.
bool KWRestoreSheet(QWidget* window, KWSetAsideSheet aside) {
    QDialog* sheet = aside.sheet.data();
    if (sheet == nullptr) return false;
    return KWBeginSheet(window, sheet, std::move(aside.completion));
}

QDialog* KWAttachedSheet(const QWidget* window) {
    if (window == nullptr) return nullptr;
    const auto& table = attachments();
    const auto it = table.find(window);
    if (it == table.end()) return nullptr;
    return qobject_cast<QDialog*>(it->second.sheet.data());
}

QWidget* KWSheetParent(const QWidget* sheet) {
    const QWidget* window = window_of(sheet);
    if (window == nullptr) return nullptr;
    return attachments().at(window).window.data();
}

// If A carries sheet B and B carries sheet C, starting from C gives B, then A, which has no sheet
// parent and is returned.
QWidget* KWTopSheetParent(QWidget* window) {
    QWidget* top = window;
    // The chain is short; the bound only guards against a cycle.
    for (int i = 0; i < 64 && top != nullptr; ++i) {
        QWidget* parent = KWSheetParent(top);
        if (parent == nullptr) break;
        top = parent;
    }
    return top;
}

bool KWPerformKeyEquivalent(QWidget* from, const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (!modifiers.testFlag(Qt::ControlModifier)) return false;
    QWidget* top = KWTopSheetParent(from != nullptr ? from->window() : nullptr);
    if (top == nullptr) return false;
    const QKeySequence sequence(QKeyCombination(modifiers, Qt::Key(event.key())));
    for (QMenuBar* bar : top->findChildren<QMenuBar*>()) {
        if (trigger_matching(bar->actions(), sequence)) return true;
    }
    return false;
}

KWSheetPanel::KWSheetPanel(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

// Does not call QDialog::reject(), so the panel stays open unless the cancel action ends it; an
// action that calls reject() would come back here without end.
void KWSheetPanel::reject() { cancelOperation(); }

void KWSheetPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        cancelOperation();
        event->accept();
        return;
    }
    if (KWPerformKeyEquivalent(this, *event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void KWSheetPanel::closeEvent(QCloseEvent* event) {
    // A panel closes through its own controls; a close request counts as Escape.
    event->ignore();
    // A hidden panel, such as one set aside, has nothing to cancel.
    if (isVisible()) cancelOperation();
}

bool KWBeginAlert(QWidget* window, const std::string& message, const std::string& informative,
                  const std::vector<std::string>& buttons, std::function<void(int)> completion) {
    if (window == nullptr || KWAttachedSheet(window) != nullptr) return false;
    auto* box = new QMessageBox(window);
    box->setText(QString::fromStdString(message));
    box->setInformativeText(QString::fromStdString(informative));
    box->setIcon(QMessageBox::NoIcon);
    QList<QAbstractButton*> added;
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string>{"OK"} : buttons;
    // Escape takes the answer that changes nothing: "Cancel", else "Later" or "Close".
    QAbstractButton* dismiss = nullptr;
    for (const std::string& title : titles) {
        QPushButton* button = box->addButton(QString::fromStdString(title), QMessageBox::ActionRole);
        added.push_back(button);
        // With "Later" then "Cancel", Later is taken first and Cancel replaces it; with "Close"
        // then "Later", Close stays.
        if (title == "Cancel") dismiss = button;
        else if ((title == "Later" || title == "Close") && dismiss == nullptr) dismiss = button;
    }
    if (dismiss != nullptr) box->setEscapeButton(dismiss);
    box->setDefaultButton(static_cast<QPushButton*>(added.front()));
    // For buttons "Save" and "Cancel", Save answers 1000 + 0 and Cancel or Escape 1000 + 1. The
    // dialog's own result is ignored, as it does not give the button's index.
    const bool begun = KWBeginSheet(window, box, [box, added, completion](int) {
        const int index = added.indexOf(box->clickedButton());
        // The box is still emitting finished here, so its deletion is left to the event loop.
        box->deleteLater();
        // Closed without a button (nothing else can end it): the cautious answer.
        if (completion) completion(index < 0 ? KWModalResponse::cancel : KWModalResponse::firstButton + index);
    });
    if (!begun) delete box;
    return begun;
}
