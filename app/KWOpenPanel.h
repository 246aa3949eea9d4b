#pragma once

// The open panel: a file chooser that takes either one photo or one folder, shown as a
// sheet on the main window. Main thread only.

#include <QFileDialog>
#include <QString>

/// Qt's own (non-native) chooser in single-file mode that also accepts a folder: Open
/// with a folder selected chooses that folder instead of entering it, and Open with
/// nothing selected chooses the folder shown. The chosen path is `chosenPath()`.
class KWOpenPanel final : public QFileDialog {
    Q_OBJECT
public:
    /// Starts in `directory` (the home folder when empty or missing).
    explicit KWOpenPanel(QWidget* parent, const QString& directory);

    /// The file or folder chosen; empty until the panel is confirmed.
    QString chosenPath() const { return chosen_; }

    void accept() override;

private:
    QString chosen_;
};
