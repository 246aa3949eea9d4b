#pragma once

// The browser's search field and its close button. They only show what KWPhotoSearch
// decides and forward the user's edits and keys; the browser connects them.

#include <QLineEdit>
#include <QString>

#include <string>

class QPushButton;

/// The search field over the grid: hidden at first, with the placeholder "Filename or
/// @camera, lens, date". Emits edited() for the user's edits only (not for text set by
/// code, so emptying a closed field starts nothing), cancelRequested() for Escape and
/// commitRequested() for Return or Enter; other keys edit as usual. Owned by its parent;
/// main thread only.
class KWPhotoSearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit KWPhotoSearchField(QWidget* parent = nullptr);

    /// The field's text as UTF-8, as KWPhotoSearch reads it.
    std::string searchText() const { return text().toStdString(); }

    /// Makes the field the window's focus with its whole text selected.
    void focusAndSelectAll();

signals:
    /// The user changed the text (controlTextDidChange).
    void edited(const QString& text);
    /// Escape: end the search, restoring the selection.
    void cancelRequested();
    /// Return or Enter: move the focus to the grid, leaving the search open.
    void commitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

/// The plain push button beside the search field, titled "Close (Esc)" (or the scan
/// progress, set with setText) and hidden at first; it takes no keyboard focus, so Escape
/// and Return keep going to the field. Owned by `parent`.
QPushButton* KWMakeCloseSearchButton(QWidget* parent);

/// Shows or hides the field and the button together; hiding empties the field.
void KWShowSearchViews(KWPhotoSearchField* field, QPushButton* closeButton, bool shown);
