#pragma once

// The labels of the browser's header and bottom row that show composed texts: the heading
// (folder name, counts, progress) and the copy destination line, and the function that
// applies a composed heading to the browser's views. Main thread only.

#include <QLabel>
#include <QString>

#include <string>

class KWButton;
struct KWHeadingTexts;
class QAbstractButton;
class QWidget;

/// A one-line label that shows its whole text when it fits and otherwise shortens it with
/// an ellipsis (in the middle or at the tail), keeping the whole text for text().
class KWElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit KWElidingLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    /// The whole text (the label shows it shortened to its width).
    QString fullText() const { return fullText_; }
    void setFullText(const QString& text);

    /// The text drawn now.
    QString shownText() const { return QLabel::text(); }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateShown();

    Qt::TextElideMode mode_;
    QString fullText_;
};

/// The heading: "Photographs" at first, semibold 17 pt, right-aligned, shortened in the
/// middle; a click on it emits clicked() (the browser shows the ancestor menu).
class KWHeadingLabel : public KWElidingLabel {
    Q_OBJECT
public:
    explicit KWHeadingLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/// The copy destination line: 11 pt, secondary label colour, one line shortened at the
/// tail; setLine() sets the text and the tooltip alike.
class KWDestinationLabel : public KWElidingLabel {
    Q_OBJECT
public:
    explicit KWDestinationLabel(QWidget* parent = nullptr);

    /// `line` is UTF-8 except for the destination path inside it, which is file-system
    /// bytes: both are decoded as file names are.
    void setLine(const std::string& line);

private:
    void applyColour();
};

/// Applies `texts` to the heading (text and tooltip), the window (title and the folder it
/// represents), the "Open Photo" button (enabled) and the "Filter" button (tooltip and
/// bezel). Any of the views may be null.
void KWApplyHeading(const KWHeadingTexts& texts, KWHeadingLabel* heading, QWidget* window,
                    QAbstractButton* openButton, KWButton* filterButton);
