/*
 * Lets one dialog confirm either a file or a folder, storing the absolute path in chosen_ before
 * it closes, so chosenPath is ready once the dialog is accepted.
 */
#include "app/KWOpenPanel.h"

#include <QDir>
#include <QFileInfo>

KWOpenPanel::KWOpenPanel(QWidget* parent, const QString& directory) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(QStringLiteral("Open a photograph or a folder of photographs."));
    setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    setDirectory(!directory.isEmpty() && QFileInfo(directory).isDir() ? directory : QDir::homePath());
}

void KWOpenPanel::accept() {
    const QStringList files = selectedFiles();
    const QString path = files.isEmpty() ? directory().absolutePath() : files.front();
    const QFileInfo info(path);
    if (info.isDir()) {
        chosen_ = info.absoluteFilePath();
        // Closes directly, because QFileDialog::accept would enter the folder in this file mode.
        done(QDialog::Accepted);
        return;
    }
    // A path that does not exist leaves the panel open and chosen_ unchanged.
    if (!info.exists()) return;
    chosen_ = info.absoluteFilePath();
    QFileDialog::accept();
}
