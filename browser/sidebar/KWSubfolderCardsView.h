#pragma once

#include "browser/sidebar/KWSubfolderCards.h"

#include <QPointer>
#include <QRect>
#include <QScrollArea>

#include <functional>
#include <string>
#include <vector>

class QToolButton;

/// The frame of card `i` (0 at the top) in a document `documentWidth` wide, in the
/// document's top-left coordinates: x 8, 84 tall, documentWidth − 16 wide, its top edge
/// 92 × i + 4 below the document's top.
QRect KWSubfolderCardFrame(int i, int documentWidth);
/// The document's size for `count` cards in a scroll view `viewWidth` wide:
/// max(viewWidth − 18, 100) by 92 × count.
QSize KWSubfolderCardsDocumentSize(int count, int viewWidth);
/// A card's title: "<name>  ·  <count> files" when the count is known, else the name.
QString KWSubfolderCardTitle(const KWSubfolderCard& card);

/// The vertical list of subfolder cards shown over the grid of a folder without photos:
/// one large button per subfolder with its cover (or the folder symbol) left of the title
/// and the subfolder's path as tooltip; a click opens the subfolder.
///
/// Threads: main thread only.
class KWSubfolderCardsView final : public QScrollArea {
    Q_OBJECT

public:
    using OpenChild = std::function<void(const std::string& path)>;

    KWSubfolderCardsView(const std::vector<KWSubfolderCard>& cards, OpenChild openChild,
                         QWidget* parent = nullptr);
    ~KWSubfolderCardsView() override;

    /// Shows `cards` above `gridScroll`, in its superview with its frame, following it as
    /// it resizes, scrolled to the top. The view belongs to the superview (Qt parent);
    /// delete it to remove the cards.
    static KWSubfolderCardsView* install(QWidget* gridScroll, const std::vector<KWSubfolderCard>& cards,
                                         OpenChild openChild);

    /// The card buttons, top first.
    const std::vector<QToolButton*>& buttons() const { return buttons_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutCards();

    std::vector<QToolButton*> buttons_;
    // The grid's scroll view, a sibling that its parent may free first.
    QPointer<QWidget> follow_;
};
