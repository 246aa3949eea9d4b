#pragma once

// The gallery's own surfaces: the page behind the wizard's window, the title-and-body note,
// and the clickable choice cards for amounts, sizes and frame colours. The rounded card and
// the palette are the control kit's (ui/KWGalleryLook.h), shared with the welcome sheet.
// Main thread only; every view is owned by its parent.

#include "ui/KWGalleryLook.h"

#include <QWidget>

#include <functional>

class QLabel;

/// The page a gallery window paints behind its views: the background, and either a sidebar
/// with a footer band (split layout) or a bottom band.
class KWGalleryPage : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryPage(QWidget* parent = nullptr);

    bool splitLayout() const { return splitLayout_; }
    void setSplitLayout(bool split);
    /// Points; 268 is used when it is not positive.
    double sidebarWidth() const { return sidebarWidth_; }
    void setSidebarWidth(double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool splitLayout_ = false;
    double sidebarWidth_ = 268;
};

/// A title over a body text, the title taking its natural height for the view's width.
class KWGalleryBenefit : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryBenefit(QWidget* parent = nullptr);

    void setTitle(const QString& title, const QString& body);
    QLabel* titleLabel() const { return title_; }
    QLabel* bodyLabel() const { return body_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutLabels();

    QLabel* title_;
    QLabel* body_;
};

/// A card the user picks by clicking: an amount or size (texts, optional star), or a frame
/// colour (a swatch with its name). It changes its look only when its owner sets
/// `selectedState`.
class KWGalleryChoiceCard : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryChoiceCard(QWidget* parent = nullptr);

    QString primaryText() const { return primary_; }
    void setPrimaryText(const QString& text);
    QString secondaryText() const { return secondary_; }
    void setSecondaryText(const QString& text);
    QString trailingText() const { return trailing_; }
    void setTrailingText(const QString& text);
    /// "white", "oak"; any other non-empty key draws black; empty: no swatch.
    QString swatchKey() const { return swatch_; }
    void setSwatchKey(const QString& key);
    bool selectedState() const { return selected_; }
    void setSelectedState(bool selected);
    bool showStar() const { return star_; }
    void setShowStar(bool show);
    QString choiceIdentifier() const { return identifier_; }
    void setChoiceIdentifier(const QString& identifier) { identifier_ = identifier; }
    /// Called with the identifier on mouse down while the card is enabled.
    void setOnPick(std::function<void(const QString&)> onPick) { onPick_ = std::move(onPick); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString primary_, secondary_, trailing_, swatch_, identifier_;
    bool selected_ = false;
    bool star_ = false;
    std::function<void(const QString&)> onPick_;
};

/// The serif face the gallery uses where its texts name a serif (DejaVu Serif through
/// fontconfig, else the system serif), at `size` points.
QFont KWGallerySerifFont(double size, QFont::Weight weight = QFont::Normal, bool italic = false);
