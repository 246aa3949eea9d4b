// The compare view: two to four photos side by side in an application-modal panel, with
// linked zoom positions, mark keys and a right-hand slot that cycles through a pool.

#include "viewer/tools/KWCompareView.h"

#include "viewer/tools/KWCompareLayout.h"
#include "viewer/tools/KWViewerToolsController.h"
#include "viewer/tools/KWNameReview.h"

#include "export/KWExportPipeline.h"
#include "export/KWResizeOptions.h"
#include "marks/KWSelectionMarks.h"
#include "platform/foundation/main_queue.h"
#include "platform/foundation/operation_queue.h"
#include "platform/kit/KWKeys.h"
#include "platform/kit/KWPalette.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

KWCompareView::Rect rect_of(const KWRect& r) { return {r.x, r.y, r.width, r.height}; }

bool contains(const KWCompareView::Rect& r, double x, double y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

QRectF flipped(const KWCompareView::Rect& r, double height) {
    return KWFlipRect(KWRect{r.x, r.y, r.width, r.height}, height);
}

// Escape and the window's close button end the panel.
class ComparePanel final : public QDialog {
public:
    using QDialog::QDialog;
};

}  // namespace

// A null image stands for failure, which both callers test. Both also call this on a worker
// thread, so it must not touch widgets.
QImage KWComparePreview(const std::string& path) {
    KWResizeOptions recipe = KWResizeOptions::socialMedia();
    recipe.pixels = 3200;
    recipe.copyMetadata = false;
    auto rendered = KWResizeImage(path, recipe);
    if (!rendered.ok() || rendered->isNull()) return QImage();
    return rendered->pixels;
}

// Photos, images and positions share one slot index. positions_ takes its size from the member
// photos_, as the parameter has been moved from, so photos_ has to be declared before it in the
// class.
KWCompareView::KWCompareView(KWViewerToolsController* controller, std::vector<std::string> photos, std::vector<std::string> pool,
                             std::size_t cursor, std::vector<QImage> images)
    : controller_(controller),
      pool_(std::move(pool)),
      cursor_(cursor),
      photos_(std::move(photos)),
      images_(std::move(images)),
      positions_(photos_.size(), QPointF(0.5, 0.5)) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    zoom_ = new QComboBox(this);
    // The index is used as the exponent in KWCompareImageRect, so the order matters: index 3 is
    // 2^3 = 8 times the fitted size. Filling the box before connecting it keeps changed() from
    // running during construction.
    zoom_->addItems({QStringLiteral("Fit"), QString::fromUtf8("2\u00D7"), QString::fromUtf8("4\u00D7"),
                     QString::fromUtf8("8\u00D7")});
    // The controls refuse focus so that arrow and mark keys keep reaching this view.
    zoom_->setFocusPolicy(Qt::NoFocus);
    link_ = new QCheckBox(QStringLiteral("Link positions"), this);
    link_->setChecked(true);
    link_->setFocusPolicy(Qt::NoFocus);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setFocusPolicy(Qt::NoFocus);
    close_ = close;
    connect(zoom_, &QComboBox::currentIndexChanged, this, [this](int) { changed(); });
    connect(link_, &QCheckBox::toggled, this, [this](bool) { changed(); });
    connect(close, &QPushButton::clicked, this, [this] { done(); });
}

KWCompareView::~KWCompareView() = default;

// Shows the panel and returns at once instead of waiting for it to close. The view is created
// without a parent and handed to the panel here; with WA_DeleteOnClose, closing the panel
// therefore deletes the view too.
void KWCompareView::present() {
    auto* panel = new ComparePanel(controller_ ? static_cast<QWidget*>(controller_->window()) : nullptr);
    panel_ = panel;
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::ApplicationModal);
    panel->setWindowTitle(QString::fromUtf8(
        "Compare \u00B7 \u2190 \u2192 change right photo \u00B7 Click to center \u00B7 P / U \u00B7 0\u20135"));
    KWSetAppearance(panel, KWAppearance::dark);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    setParent(panel);
    layout->addWidget(this);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    panel->resize(int(visible.width() * 0.92), int(visible.height() * 0.86));
    panel->move(visible.center() - QPoint(panel->width() / 2, panel->height() / 2));
    panel->show();
    setFocus(Qt::OtherFocusReason);
}

void KWCompareView::done() {
    if (panel_) panel_->close();
}

void KWCompareView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void KWCompareView::placeControls() {
    // The control row sits 35 points below the top edge (bottom-left y = height - 35).
    const int top = 35 - 26;
    zoom_->setGeometry(12, top, 100, 26);
    link_->setGeometry(125, top, 160, 26);
    close_->setGeometry(width() - 112, top, 100, 26);
}

KWCompareView::Rect KWCompareView::cell(std::size_t slot) const {
    return rect_of(KWCompareCell(slot, photos_.size(), width(), height()));
}

KWCompareView::Rect KWCompareView::imageRect(std::size_t slot) const {
    if (slot >= images_.size()) return {};
    const KWRect c = KWCompareCell(slot, photos_.size(), width(), height());
    return rect_of(KWCompareImageRect(c, images_[slot].width(), images_[slot].height(), zoom_->currentIndex(),
                                      positions_[slot].x(), positions_[slot].y()));
}

QString KWCompareView::caption(std::size_t slot) const {
    if (slot >= photos_.size()) return {};
    const std::string label = KWMarksLabel(KWSelectionMarks::shared().marksForPath(photos_[slot]));
    // The two-argument arg() fills both places in one pass, so a "%2" in a file name stays as it
    // is.
    return QStringLiteral("%1    %2    \u00B7    Toggle Pick")
        .arg(QFile::decodeName(QByteArray::fromStdString(KWFileNameOf(photos_[slot]))), QString::fromStdString(label));
}

void KWCompareView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double h = height();
    painter.fillRect(rect(), KWWindowBackgroundColor(KWAppearance::dark));
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (std::size_t slot = 0; slot < photos_.size(); ++slot) {
        const Rect c = cell(slot);
        const Rect area{c.x, c.y + KWCompareCaptionHeight, c.width, c.height - KWCompareCaptionHeight};
        painter.save();
        // Clipping keeps a zoomed image, which can be far larger than its cell, off the caption
        // and the neighbouring slots; restore() lifts it before the caption is drawn.
        painter.setClipRect(flipped(area, h));
        painter.fillRect(flipped(area, h), Qt::black);
        if (slot < images_.size() && !images_[slot].isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawImage(flipped(imageRect(slot), h), images_[slot]);
        }
        painter.restore();
        painter.setPen(KWLabelColor(KWAppearance::dark));
        painter.drawText(flipped(Rect{c.x + 8, c.y + 5, c.width - 16, 20}, h), Qt::AlignLeft | Qt::AlignVCenter,
                         caption(slot));
        if (slot == activeIndex_) {
            painter.setPen(QPen(KWAccentBlue(), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(flipped(c, h).adjusted(1, 1, -1, -1));
        }
    }
}

// A click makes its slot active, then toggles the pick in the caption strip or centres the clicked
// point in the image area. Clicks in the gaps between cells just take the focus.
void KWCompareView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const double x = event->position().x();
    const double y = height() - event->position().y();
    for (std::size_t slot = 0; slot < photos_.size(); ++slot) {
        const Rect c = cell(slot);
        if (!contains(c, x, y)) continue;
        // Set before setMark(), which acts on the active slot.
        activeIndex_ = slot;
        if (y < c.y + KWCompareCaptionHeight) {
            const nlohmann::json marks = KWSelectionMarks::shared().marksForPath(photos_[slot]);
            const bool picked = marks.is_object() && marks.contains("picked") && marks["picked"].is_boolean() &&
                                marks["picked"].get<bool>();
            setMark("picked", !picked, 0);
        } else {
            const Rect image = imageRect(slot);
            if (contains(image, x, y) && image.width > 0 && image.height > 0) {
                // Positions are fractions of the image, so linked slots show the same relative
                // spot at different image sizes. A click 100 points into an image 400 wide gives
                // 0.25.
                const QPointF point((x - image.x) / image.width, (y - image.y) / image.height);
                if (link_->isChecked()) {
                    std::fill(positions_.begin(), positions_.end(), point);
                } else {
                    positions_[slot] = point;
                }
                // Fit ignores positions, so the first click also switches to 2×; the index change
                // repaints through changed().
                if (zoom_->currentIndex() == 0) zoom_->setCurrentIndex(1);
            }
        }
        update();
        return;
    }
}

void KWCompareView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left: cycleRight(-1); return;
    case Qt::Key_Right: cycleRight(1); return;
    case Qt::Key_Escape: done(); return;
    default: break;
    }
    nlohmann::json value;
    // The type checks below keep get() from throwing on a value of another kind; keys that match
    // neither mark go on to QWidget.
    const std::string field = KWMarkFieldForEvent(KWKeyEventFromQt(*event), value);
    if (field == "rating" && value.is_number_integer()) {
        markRating(value.get<int>());
        return;
    }
    if (field == "picked" && value.is_boolean()) {
        markPicked(value.get<bool>());
        return;
    }
    QWidget::keyPressEvent(event);
}

void KWCompareView::markRating(int rating) { setMark("rating", false, rating); }

void KWCompareView::markPicked(bool picked) { setMark("picked", picked, 0); }

// The field decides which of the two values is used; the other is ignored. The controller is told
// when setValue() returns true, while the repaint happens either way.
void KWCompareView::setMark(const std::string& field, bool pickedValue, int ratingValue) {
    if (activeIndex_ >= photos_.size()) return;
    const nlohmann::json value = field == "picked" ? nlohmann::json(pickedValue) : nlohmann::json(ratingValue);
    if (KWSelectionMarks::shared().setValue(value, field, {photos_[activeIndex_]}) && controller_)
        controller_->marksChanged();
    update();
}

// The cursor moves at once but the photo changes when its preview arrives, so quick presses go on
// from the last candidate. With pool A B C D, slots A B and cursor 1, two quick presses of Right
// ask for C and then D; C's result carries generation 1 against 2 and is dropped.
void KWCompareView::cycleRight(int direction) {
    const std::optional<KWCompareCycle> next = KWCompareNextRight(pool_, photos_, cursor_, direction);
    if (!next) return;
    cursor_ = next->cursor;
    const std::uint64_t generation = ++loadGeneration_;
    // Back at the photo already shown there is nothing to load, but the raised generation still
    // discards a preview in progress.
    if (next->unchanged) return;
    const QPointer<KWCompareView> self(this);
    const std::string candidate = next->candidate;
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([self, candidate, generation] {
        QImage image = KWComparePreview(candidate);
        kw::post_to_main([self, candidate, generation, image = std::move(image)] {
            // self is tested on the main thread, where the view is deleted. A closed panel may
            // still await deletion, hence the visibility test.
            if (!self || self->loadGeneration_ != generation || !self->isVisible()) return;
            if (image.isNull()) {
                // The cursor stays on the failed photo, so the next press moves past it.
                QApplication::beep();
                return;
            }
            // Path and image change together, as caption and marks go by the path. positions_[1]
            // is kept, so a zoomed view opens the new photo at the same relative spot.
            self->photos_[1] = candidate;
            self->images_[1] = image;
            self->activeIndex_ = 1;
            self->update();
        });
    });
}

// Runs for clicks on the controls and for setCurrentIndex() alike. Switching the link on does not
// align the slots; the next click on an image does.
void KWCompareView::changed() {
    setFocus(Qt::OtherFocusReason);
    update();
}

// Previews are rendered on a worker, while the view is built on the main thread, as Qt requires
// for widgets. Paths and pool are copied into the job, so the caller's vectors need not outlive
// this call.
void KWViewerToolsController::compareFiles(const std::vector<std::string>& paths,
                                           const std::vector<std::string>& pool) {
    if (paths.size() < 2 || paths.size() > 4) {
        showNotice("Select 2\u20134 photos.");
        return;
    }
    showNotice("Preparing previews\u2026");
    const QPointer<KWViewerToolsController> weak(this);
    kw::global_queue(kw::QualityOfService::userInitiated).addOperation([weak, paths, pool] {
        std::vector<QImage> images;
        for (const std::string& path : paths) {
            QImage image = KWComparePreview(path);
            // One failure ends the loop, and the shorter list tells the main thread: each slot
            // needs an image at the same index as its path.
            if (image.isNull()) break;
            images.push_back(std::move(image));
        }
        kw::post_to_main([weak, paths, pool, images = std::move(images)] {
            if (!weak) return;
            if (images.size() < paths.size()) {
                weak->showNotice("Not all previews are available.");
                return;
            }
            const auto found = std::find(pool.begin(), pool.end(), paths[1]);
            // If the pool lacks the right-hand photo, cycling starts from index 0, so Right tries
            // index 1 first.
            const std::size_t cursor = found == pool.end() ? 0 : std::size_t(found - pool.begin());
            auto* view = new KWCompareView(weak.data(), paths, pool, cursor, images);
            view->present();
        });
    });
}
