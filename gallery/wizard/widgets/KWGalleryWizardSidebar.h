#pragma once

// The wizard's step sidebar: group captions, one row per step (number disc or check mark,
// title, summary; skipped and locked rows dimmed, locked ones with a padlock) and the help card
// of the current step below them. Every update rebuilds the rows from the step infos; clicks
// on skipped or locked rows are ignored. Main thread only; the views are owned by the sidebar.

#include "gallery/wizard/KWGallerySidebarModel.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;

/// One step's row.
class KWGallerySidebarRowView : public QWidget {
    Q_OBJECT
public:
    explicit KWGallerySidebarRowView(QWidget* parent = nullptr);

    const KWGallerySidebarStepInfo& info() const { return info_; }
    void setInfo(KWGallerySidebarStepInfo info);
    bool hovered() const { return hovered_; }
    void setOnClick(std::function<void(int tag)> onClick) { onClick_ = std::move(onClick); }
    /// Skipped and locked rows do not react; closed ones do (the panel explains them).
    bool clickable() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    KWGallerySidebarStepInfo info_;
    bool hovered_ = false;
    std::function<void(int)> onClick_;
};

/// The explanation of the current step: a title beside an information disc over bullets.
class KWGalleryHelpCard : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryHelpCard(QWidget* parent = nullptr);

    const QString& titleText() const { return titleText_; }
    void setTitleText(const QString& title);
    const QStringList& bullets() const { return bullets_; }
    void setBullets(const QStringList& bullets);
    /// The body's natural height for `width` plus the title, within 90-215 points.
    int preferredHeightForWidth(int width) const;
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* bodyLabel() const { return bodyLabel_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutLabels();

    QString titleText_;
    QStringList bullets_;
    QLabel* titleLabel_;
    QLabel* bodyLabel_;
};

class KWGalleryWizardSidebar : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryWizardSidebar(QWidget* parent = nullptr);

    /// Replaces every row and group caption, and sets the help card.
    void updateSteps(const std::vector<KWGallerySidebarStepInfo>& infos, const std::string& helpTitle,
                     const std::vector<std::string>& helpBullets);
    /// The captions and rows of the last update, top to bottom.
    const std::vector<QWidget*>& itemViews() const { return itemViews_; }
    /// The row of `tag`, or nullptr.
    KWGallerySidebarRowView* rowView(int tag) const;
    /// The row rectangle of `tag` in the sidebar's coordinates (empty when not listed).
    QRect rowRect(int tag) const;
    KWGalleryHelpCard* helpCard() const { return helpCard_; }
    void setOnSelectStep(std::function<void(int tag)> onSelect) { onSelectStep_ = std::move(onSelect); }

private:
    std::vector<QWidget*> itemViews_;
    KWGalleryHelpCard* helpCard_;
    std::function<void(int)> onSelectStep_;
};
