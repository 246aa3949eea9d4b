/*
 * Builds the confirmation sheet for a prepared deletion and turns the answer into one completion
 * call. Clicks, keys, a rejected panel and a sheet ended from elsewhere lead to finish(), which
 * acts on the first and ignores the rest. Keys arrive mainly through an event filter on the
 * application, installed while the sheet is up, so they work wherever the focus is in the panel or
 * its parent window. The completion may dispose of the dialog, so finish() calls it last.
 */
#include "fileops/widgets/KWDeletionDialog.h"

#include "fileops/KWFileDeletion.h"
#include "platform/kit/KWSheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Makes one label at a fixed place in the panel. Weight also sets the tone: semibold text keeps
// the full text colour, while the rest gets alpha 150 of 255, about 59 percent.
QLabel* deletion_label(QWidget* view, const QString& text, bool semibold, QRect frame, double size) {
    auto* label = new QLabel(text, view);
    label->setWordWrap(true);
    QFont font = label->font();
    // Sizes are in points of the window, as for every control of the kit.
    font.setPixelSize(static_cast<int>(size));
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    label->setFont(font);
    QPalette palette = label->palette();
    const QColor text_colour = palette.color(QPalette::WindowText);
    palette.setColor(QPalette::WindowText,
                     semibold ? text_colour : QColor(text_colour.red(), text_colour.green(), text_colour.blue(), 150));
    label->setPalette(palette);
    label->setGeometry(frame);
    return label;
}

// The text is compared as well as the key code, so an event that carries only the character still
// counts.
bool is_confirm_key(const QKeyEvent& event) {
    const int key = event.key();
    const QString text = event.text();
    return key == Qt::Key_Return || key == Qt::Key_Enter || text == "\r" || text == "\n" || text == QChar(0x03);
}

bool is_cancel_key(const QKeyEvent& event) {
    return event.key() == Qt::Key_Escape || event.text() == QChar(0x1b);
}

}  // namespace

KWDeletionPanel::KWDeletionPanel(KWDeletionDialog& dialog) : dialog_(&dialog) {
    setFixedSize(640, 440);
    setAutoFillBackground(true);
}

// Takes the keys that reach the panel directly; those the dialog does not want get QDialog's usual
// handling.
void KWDeletionPanel::keyPressEvent(QKeyEvent* event) {
    if (dialog_ && dialog_->handleKeyEvent(*event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// QDialog's own way of closing is turned into a cancel, so that the completion hears of it. Once
// the dialog has finished, the base class may close the panel as usual.
void KWDeletionPanel::reject() {
    if (dialog_ && !dialog_->finished()) {
        dialog_->finish(false);
        return;
    }
    QDialog::reject();
}

KWDeletionDialog::KWDeletionDialog() = default;

// Does not itself run the completion: whoever destroys an unanswered dialog gets no answer from
// here. The panel is hidden at once and deleted a turn later, as its own code may still be on the
// stack.
KWDeletionDialog::~KWDeletionDialog() {
    if (monitoring_) qApp->removeEventFilter(this);
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
    }
}

bool KWDeletionDialog::presentForWindow(QWidget* window, const KWFileDeletionPlan& plan, bool permanent,
                                        Completion completion) {
    // False means that no sheet was shown and the completion will not be called, so the caller
    // must clean up. A plan without files is refused, as is a second call while a panel is up.
    if (window == nullptr || KWAttachedSheet(window) != nullptr || panel_ || plan.stamps.empty()) return false;
    const QString title = permanent ? "Delete Permanently" : "Move to Trash";
    auto* panel = new KWDeletionPanel(*this);
    panel->setWindowTitle(title);
    panel_ = panel;
    parent_ = window;
    completion_ = std::move(completion);

    // The heading counts groups and the line above the list counts files. One group made of a RAW,
    // a JPG and an XMP reads "this photograph" and "3 files".
    const std::size_t groups = plan.groups.size();
    const QString what = groups == 1 ? QString("this photograph") : QString("%1 photographs").arg(groups);
    heading_ = deletion_label(panel, permanent ? QString("Permanently delete %1?").arg(what)
                                               : QString("Move %1 to Trash?").arg(what),
                              true, QRect(24, 24, 592, 30), 21);
    const QString first = permanent ? "These original files will be deleted immediately. This cannot be undone."
                                    : "These original files will be moved to Trash. You can restore them in the file manager.";
    deletion_label(panel, first + "\nMatching RAW/JPG and XMP/ACR companions are included below.", false,
                   QRect(24, 62, 592, 40), 13);
    const std::size_t files = plan.stamps.size();
    deletion_label(panel, QString("%1 %2").arg(files).arg(files == 1 ? "file" : "files"), true,
                   QRect(24, 112, 592, 18), 12);
    fileList_ = new QPlainTextEdit(panel);
    fileList_->setReadOnly(true);
    fileList_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont list_font = fileList_->font();
    list_font.setPixelSize(11);
    fileList_->setFont(list_font);
    fileList_->document()->setDocumentMargin(8);
    // Focus by click only, here and on the checkbox, keeps Tab from leading into them.
    fileList_->setFocusPolicy(Qt::ClickFocus);
    QStringList lines;
    for (const std::string& file : plan.files()) lines << QString::fromStdString(file);
    fileList_->setPlainText(lines.join('\n'));
    fileList_->setLineWrapMode(QPlainTextEdit::NoWrap);
    fileList_->setGeometry(24, 136, 592, 156);
    suppressionButton_ = new QCheckBox(
        permanent ? "Don't ask again for permanent deletion" : "Don't ask again for Move to Trash", panel);
    suppressionButton_->setGeometry(24, 304, 592, 22);
    suppressionButton_->setFocusPolicy(Qt::ClickFocus);
    deletion_label(panel, "Return / Enter to confirm · Esc to cancel", false, QRect(24, 334, 592, 18), 11);

    confirmButton_ = new QPushButton(title, panel);
    // Placed from the panel's 640 by 440 with a margin of 24: x = 640-24-166 = 450 and y =
    // 440-24-32 = 384. Cancel starts at 330 and ends at 438, which leaves a gap of 12. A change of
    // the panel's size needs these changed too.
    confirmButton_->setGeometry(640 - 24 - 166, 440 - 24 - 32, 166, 32);
    // Neither button may be a default one, or QDialog would click it on Return by itself, past the
    // auto-repeat test in handleKeyEvent().
    confirmButton_->setAutoDefault(false);
    confirmButton_->setDefault(false);
    confirmButton_->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; }"
                                          "QPushButton:disabled { background: gray; }")
                                      .arg(permanent ? "#ff3b30" : "#007aff"));
    cancelButton_ = new QPushButton("Cancel", panel);
    cancelButton_->setGeometry(640 - 24 - 166 - 12 - 108, 440 - 24 - 32, 108, 32);
    cancelButton_->setAutoDefault(false);
    QObject::connect(confirmButton_, &QPushButton::clicked, this, [this] { finish(true); });
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { finish(false); });

    qApp->installEventFilter(this);
    monitoring_ = true;
    const QPointer<KWDeletionDialog> self(this);
    const QPointer<KWDeletionPanel> shown(panel);
    const bool begun = KWBeginSheet(window, panel, [self, shown](int) {
        // Ended some other way while still ours: that is a cancel.
        if (self && shown && self->panel_ == shown && !self->finished_) self->finish(false);
    });
    if (!begun) {
        // Undoes everything set up for the sheet. The completion is dropped uncalled, as the false
        // result already tells the caller.
        qApp->removeEventFilter(this);
        monitoring_ = false;
        panel_ = nullptr;
        completion_ = nullptr;
        delete panel;
        return false;
    }
    confirmButton_->setFocus();
    return true;
}

bool KWDeletionDialog::eventFilter(QObject* watched, QEvent* event) {
    // Sees the events of the whole application, so it lets go of everything but key presses for an
    // open, unanswered sheet.
    if (event->type() != QEvent::KeyPress || !panel_ || finished_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // A watched object that is not a widget has no window to ask, so the active one stands for it.
    // Keys for other windows pass through; those for the parent count, because the sheet covers
    // it.
    QWidget* window = widget ? widget->window() : QApplication::activeWindow();
    if (window != panel_ && window != parent_ && window != nullptr) return false;
    return handleKeyEvent(static_cast<const QKeyEvent&>(*event));
}

bool KWDeletionDialog::handleKeyEvent(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress) return false;
    const bool confirm = is_confirm_key(event);
    if (!confirm && !is_cancel_key(event)) return false;
    // A held key repeats, and a repeat must not answer: a Return still down from the command that
    // opened the sheet would otherwise confirm the deletion. Repeats and late presses are still
    // reported as handled, so they reach nothing else.
    if (!event.isAutoRepeat() && panel_ && !finished_) finish(confirm);
    return true;
}

void KWDeletionDialog::finish(bool confirmed) {
    if (finished_ || !panel_) return;
    // Set before the sheet is ended, because ending it can call back into this object.
    finished_ = true;
    // The checkbox counts only with a confirmation; ticking it and then cancelling changes no
    // setting.
    const bool suppress = confirmed && suppressionButton_ && suppressionButton_->isChecked();
    QPointer<KWDeletionPanel> panel = panel_;
    panel_ = nullptr;
    confirmButton_->setEnabled(false);
    cancelButton_->setEnabled(false);
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    // Moved to a local so that it survives if the call below lets the dialog go.
    Completion completion = std::move(completion_);
    completion_ = nullptr;
    if (panel) {
        // Ends the sheet only if this panel is still the one attached; if it has already come off,
        // ending it again is skipped and the panel is just hidden.
        if (KWAttachedSheet(parent_) == panel) KWEndSheet(panel, confirmed ? 1 : 0);
        else panel->hide();
        panel->deleteLater();
    }
    if (completion) completion(confirmed, suppress);
}
