#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

struct KWFileDeletionPlan;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class KWDeletionDialog;

/// The confirmation sheet: 640 x 440, always able to take the keys.
class KWDeletionPanel final : public QDialog {
public:
    explicit KWDeletionPanel(KWDeletionDialog& dialog);
    KWDeletionDialog* deletionDialog() const { return dialog_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    KWDeletionDialog* dialog_;
};

/// Asks before a deletion: the heading, the files of the plan, "Don't ask again" and the
/// two buttons. Return or Enter confirms, Escape cancels; held keys never confirm twice.
/// The completion (confirmed, suppress) runs exactly once, on the main thread.
class KWDeletionDialog final : public QObject {
public:
    using Completion = std::function<void(bool confirmed, bool suppress)>;

    KWDeletionDialog();
    ~KWDeletionDialog() override;

    /// False without a window, when the window already has a sheet, when this dialog is
    /// already shown or when the plan holds no files; otherwise shows the sheet.
    bool presentForWindow(QWidget* window, const KWFileDeletionPlan& plan, bool permanent, Completion completion);

    /// Confirm and cancel keys (consumed: true) from the panel or its parent window.
    bool handleKeyEvent(const QKeyEvent& event);
    void finish(bool confirmed);

    KWDeletionPanel* panel() const { return panel_; }
    QPushButton* confirmButton() const { return confirmButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QCheckBox* suppressionButton() const { return suppressionButton_; }
    QLabel* heading() const { return heading_; }
    QPlainTextEdit* fileList() const { return fileList_; }
    bool finished() const { return finished_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<KWDeletionPanel> panel_;
    QPointer<QWidget> parent_;
    QPushButton* confirmButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QCheckBox* suppressionButton_ = nullptr;
    QLabel* heading_ = nullptr;
    QPlainTextEdit* fileList_ = nullptr;
    Completion completion_;
    bool monitoring_ = false;
    bool finished_ = false;
};
