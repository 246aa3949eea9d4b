#pragma once

#include "platform/kit/KWGeometry.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControlRules.h"

#include <QCheckBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMenu;

/// The application's push button: draws its own rounded surface in the kit's colours
/// (accent blue when prominent or hovered, the neutral surface otherwise), an optional
/// symbol or bitmap before its title, and a focus ring. 26 points high.
///
/// A button whose key equivalent is Return is its dialog's default button. A checkable
/// button is a toggle: prominent while on. Owned by its parent widget; main thread only.
class KWButton : public QPushButton {
    Q_OBJECT
public:
    explicit KWButton(const QString& title = {}, QWidget* parent = nullptr);

    /// A button with `title` that calls `action` when pressed.
    static KWButton* buttonWithTitle(const QString& title, QWidget* parent,
                                     std::function<void()> action);

    KWBezel bezel() const { return bezel_; }
    QColor customBezelColor() const { return customBezel_; }
    void setBezel(KWBezel bezel, const QColor& custom = {});

    /// "\r" makes the button its dialog's default button (Return presses it).
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(const std::string& key);

    const KWImage& image() const { return image_; }
    void setImage(const KWImage& image);
    KWImagePosition imagePosition() const { return imagePosition_; }
    void setImagePosition(KWImagePosition position);

    /// Whether the pointer is over the enabled button.
    bool hovered() const { return hovered_; }

    /// Whether it draws as prominent now (KWButtonIsProminent).
    bool isProminent() const;
    /// The fill colour of the next drawing pass (KWButtonFill), nullopt for the neutral
    /// surface.
    std::optional<QColor> currentFill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovered(bool hovered);
    double titleWidth() const;

    KWBezel bezel_ = KWBezel::none;
    QColor customBezel_;
    std::string keyEquivalent_;
    KWImage image_;
    KWImagePosition imagePosition_ = KWImagePosition::noImage;
    bool hovered_ = false;
};

/// A check box of the standard look, 26 points high.
class KWToggle : public QCheckBox {
    Q_OBJECT
public:
    explicit KWToggle(const QString& title = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

/// A pop-up button (one selected item whose title it shows) or, with pullsDown, a pull-down
/// button (the first item is its title; choosing any other item performs it). Draws the
/// neutral surface with a chevron. Owned by its parent; main thread only.
class KWPopUpButton : public QPushButton {
    Q_OBJECT
public:
    explicit KWPopUpButton(QWidget* parent = nullptr, bool pullsDown = false);

    bool pullsDown() const { return pullsDown_; }
    void setPullsDown(bool pullsDown);

    void addItems(const QStringList& titles);
    void removeAllItems();
    int numberOfItems() const { return int(titles_.size()); }
    QString itemTitle(int index) const;

    /// The selected item of a pop-up button (-1 when it has none).
    int indexOfSelectedItem() const { return selected_; }
    void selectItem(int index);

    /// The title drawn: the first item's of a pull-down button, the selected item's of a
    /// pop-up button.
    QString displayedTitle() const;

    QSize sizeHint() const override;

signals:
    /// The user chose the item at `index` (for a pop-up button it is now selected).
    void changed(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showItems();

    bool pullsDown_;
    QStringList titles_;
    int selected_ = -1;
    QMenu* menu_;
};

/// A row of equal segments with labels; the selected ones are accent blue. Owned by its
/// parent; main thread only.
class KWSegmentedControl : public QWidget {
    Q_OBJECT
public:
    /// How pressing a segment changes the selection.
    enum class TrackingMode {
        selectOne,  ///< Exactly one segment is selected; a press selects it.
        selectAny,  ///< Any number; a press toggles the segment.
        momentary,  ///< Selected only while pressed.
    };

    /// A control with one segment per label, calling `action` with the pressed segment.
    static KWSegmentedControl* segmentedControlWithLabels(const QStringList& labels,
                                                          TrackingMode mode, QWidget* parent,
                                                          std::function<void(int)> action);

    explicit KWSegmentedControl(QWidget* parent = nullptr);

    void setLabels(const QStringList& labels);
    int segmentCount() const { return int(labels_.size()); }
    QString label(int segment) const;

    TrackingMode trackingMode() const { return mode_; }
    void setTrackingMode(TrackingMode mode) { mode_ = mode; }

    bool isSelected(int segment) const;
    void setSelected(int segment, bool selected);
    /// The first selected segment, -1 when none.
    int selectedSegment() const;
    void setSelectedSegment(int segment);

    bool isSegmentEnabled(int segment) const;
    void setSegmentEnabled(int segment, bool enabled);

    /// Whether a separator is drawn before `segment` now (KWSegmentSeparatorBefore).
    bool drawsSeparatorBefore(int segment) const;

    QSize sizeHint() const override;

signals:
    void activated(int segment);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int segmentAt(const QPointF& point) const;

    QStringList labels_;
    std::vector<bool> selected_;
    std::vector<bool> enabled_;
    TrackingMode mode_ = TrackingMode::selectOne;
    int pressed_ = -1;
};

/// The opaque content view of the application's dark sheets, filled with the sheet
/// background (white 0.12).
class KWResizeContent : public QWidget {
    Q_OBJECT
public:
    explicit KWResizeContent(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A non-editable label with `text` in the system font of `fontSize`, placed at `frame`
/// (bottom-left coordinates of `parent`, which must have its final size) and added to it.
QLabel* KWBatchLabel(QWidget* parent, const QString& text, const KWRect& frame, double fontSize);
/// KWBatchLabel that wraps its text, in the system font of `fontSize` and `weight`.
QLabel* KWWrappingLabel(QWidget* parent, const QString& text, const KWRect& frame, double fontSize,
                        QFont::Weight weight = QFont::Normal);

/// A pop-up button holding `titles`, placed at KWButtonFrame(frame) in `parent` and
/// calling `changed` with the chosen index.
KWPopUpButton* KWBatchPopup(QWidget* parent, const QStringList& titles,
                            std::function<void(int)> changed, const KWRect& frame);

/// `text` as a menu item or menu title shows it: every "&" doubled, so that Qt draws it
/// instead of taking the next letter as a mnemonic.
QString KWMenuTitle(const QString& text);
