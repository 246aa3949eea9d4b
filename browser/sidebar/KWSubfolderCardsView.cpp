/*
 * Builds a scrolling column of buttons, one per subfolder card, and keeps it over another widget.
 * The constructor makes the buttons in card order and ends in layoutCards, which runs again on
 * each resize and takes its numbers from the two free geometry functions. install puts the view
 * beside the widget it covers and registers it as that widget's event filter, so a move or resize
 * there becomes a setGeometry here, which leads back to the layout.
 */
#include "browser/sidebar/KWSubfolderCardsView.h"
#include "platform/foundation/counts.h"

#include "browser/sidebar/KWFolderNode.h"
#include "ui/KWControlDrawing.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

// Cards repeat every 92 pixels: 84 of card and 8 of gap. Card 2 in a document 300 wide gets {8,
// 188, 284, 84}.
QRect KWSubfolderCardFrame(int i, int documentWidth) {
    return {8, 92 * i + 4, std::max(0, documentWidth - 16), 84};
}

// A view 80 wide still gets a document 100 wide, which leaves its cards 84.
QSize KWSubfolderCardsDocumentSize(int count, int viewWidth) {
    return {std::max(viewWidth - 18, 100), 92 * count};
}

QString KWSubfolderCardTitle(const KWSubfolderCard& card) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(KWLastPathComponent(card.path)));
    // A count of zero is a known count and is shown; only nullopt leaves the bare name.
    if (!card.count) return name;
    return QStringLiteral("%1  \u00b7  %2").arg(name).arg(QString::fromStdString(kw::count_of(*card.count, "file", "files")));
}

namespace {

QIcon folder_icon() {
    const KWImage symbol = KWSymbolImage(QStringLiteral("folder"));
    if (!symbol.isNull()) {
        // Rendered at twice the 76-pixel icon height set below, since QIcon scales a pixmap down
        // but not up.
        return QIcon(QPixmap::fromImage(KWRenderImage(symbol, QSize(152, 152), QColor(10, 132, 255))));
    }
    return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
}

}  // namespace

KWSubfolderCardsView::KWSubfolderCardsView(const std::vector<KWSubfolderCard>& cards, OpenChild openChild,
                                           QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // layoutCards sizes the document; a resizable widget would be resized by the scroll area
    // instead.
    setWidgetResizable(false);
    auto* document = new QWidget;
    const QIcon folder = folder_icon();
    for (const auto& card : cards) {
        auto* button = new QToolButton(document);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setText(KWSubfolderCardTitle(card));
        const QString path = QFile::decodeName(QByteArray::fromStdString(card.path));
        button->setToolTip(path);
        // The cover keeps its proportions inside the card's image area.
        button->setIconSize(QSize(114, 76));
        button->setIcon(card.cover && !card.cover->isNull() ? QIcon(QPixmap::fromImage(*card.cover)) : folder);
        // Captures copies, because `cards` is the caller's and may be gone when the click comes.
        connect(button, &QToolButton::clicked, this, [openChild, path = card.path] {
            if (openChild) openChild(path);
        });
        buttons_.push_back(button);
    }
    // Must precede layoutCards, which finds the document through widget().
    setWidget(document);
    layoutCards();
}

KWSubfolderCardsView::~KWSubfolderCardsView() {
    // `follow_` is null when the grid's view was freed first.
    if (follow_) follow_->removeEventFilter(this);
}

KWSubfolderCardsView* KWSubfolderCardsView::install(QWidget* gridScroll, const std::vector<KWSubfolderCard>& cards,
                                                    OpenChild openChild) {
    if (gridScroll == nullptr || gridScroll->parentWidget() == nullptr) return nullptr;
    auto* view = new KWSubfolderCardsView(cards, std::move(openChild), gridScroll->parentWidget());
    view->setGeometry(gridScroll->geometry());
    // The cards lie on the grid's own background.
    if (auto* grid = qobject_cast<QAbstractScrollArea*>(gridScroll)) {
        view->viewport()->setPalette(grid->viewport()->palette());
        view->viewport()->setAutoFillBackground(true);
    }
    view->follow_ = gridScroll;
    gridScroll->installEventFilter(view);
    view->raise();
    view->show();
    view->verticalScrollBar()->setValue(0);
    return view;
}

bool KWSubfolderCardsView::eventFilter(QObject* watched, QEvent* event) {
    if (follow_ && watched == follow_.data() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // Both widgets share a parent, so the geometry needs no mapping.
        setGeometry(follow_->geometry());
    }
    return QScrollArea::eventFilter(watched, event);
}

void KWSubfolderCardsView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutCards();
}

void KWSubfolderCardsView::layoutCards() {
    QWidget* document = widget();
    // A resize may arrive before the document is set.
    if (document == nullptr) return;
    const QSize size = KWSubfolderCardsDocumentSize(static_cast<int>(buttons_.size()), width());
    document->resize(size);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        buttons_[i]->setGeometry(KWSubfolderCardFrame(static_cast<int>(i), size.width()));
    }
}
