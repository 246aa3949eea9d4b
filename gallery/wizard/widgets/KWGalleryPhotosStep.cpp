/*
 * Builds the wizard page where photos are filtered, ordered, added, removed and given a cover, and
 * keeps its controls in step with the panel's state. The widgets hold no photo data: the grid
 * reads the draft through callbacks, and the filter bar and toolbar are filled from values
 * computed from the state. A gesture changes the state first, then stores it, then reloads the
 * grid and refreshes the panel, and a change that had no effect stops before the store. Cover
 * thumbnails come from the panel's loader, whose delivery callback repaints the grid and brings
 * the tray up to date.
 */
#include "gallery/wizard/widgets/KWGalleryPhotosStep.h"

#include "gallery/wizard/KWGalleryPhotos.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryPhotoGrid.h"
#include "gallery/wizard/widgets/KWGalleryPhotoThumbnails.h"
#include "gallery/wizard/widgets/KWGalleryWizardWindow.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWControls.h"
#include "ui/KWGalleryLook.h"

#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>
#include <cstdio>

namespace {

// Frames on the page are written from its bottom edge and turned into Qt's top-down coordinates by
// flipped. The filter card at y 520 with height 70 gets its top at 594 - 520 - 70 = 4.
constexpr int kPageHeight = 594;

// A bottom-left frame (x, y, w, h) inside a parent `height` points high.
QRect flipped(int x, int y, int w, int h, int height = kPageHeight) { return QRect(x, height - y - h, w, h); }

QColor filter_blue() { return QColor::fromRgbF(0.3686f, 0.6902f, 1.0f); }

// Changes only the text colour in a copy of the label's own palette, so its other colours stay as
// they were.
void set_colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QLabel* make_label(QWidget* parent, const QRect& frame, const QFont& font, double alpha,
                   Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setFont(font);
    label->setAlignment(alignment);
    set_colour(label, QColor::fromRgbF(1, 1, 1, float(alpha)));
    return label;
}

KWGalleryPushButton* make_button(QWidget* parent, const QString& title, const QRect& frame) {
    auto* button = new KWGalleryPushButton(title, parent);
    button->setGeometry(frame);
    return button;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Gives "b.jpg" for "/a/b.jpg", and the whole text when there is no slash.
std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a text field without throwing: a record that is no object, a missing key and a value of
// another type all give an empty string.
std::string string_of(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- Tray --------------------------------------------------------------------------------

KWGalleryPicksTray::KWGalleryPicksTray(QWidget* parent) : QWidget(parent) {}

void KWGalleryPicksTray::setCoverImage(const QImage& image) {
    coverImage_ = image;
    update();
}

void KWGalleryPicksTray::setCoverName(const QString& name) {
    coverName_ = name;
    update();
}

void KWGalleryDrawCoverFill(QPainter& painter, const QImage& image, const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, 6, 6);
    painter.fillPath(path, QColor::fromRgbF(0.08f, 0.08f, 0.09f));
    if (image.width() <= 0 || image.height() <= 0) return;
    painter.save();
    painter.setClipPath(path);
    // The larger of the two scales fills the square and lets the longer side run over. A 420 x 280
    // image in a 50 x 50 square is scaled by 50 / 280 to 75 x 50, and the clip cuts 12.5 points
    // from each side.
    const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    painter.drawImage(QRectF(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2, size.width(),
                             size.height()),
                      image);
    // Takes the clip away again; the tray draws a border 2 points wide centred on this edge, and
    // its outer half would otherwise be cut off.
    painter.restore();
}

void KWGalleryPicksTray::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int h = height();
    // Centres the 50 point square vertically: a tray 70 high gives 10 below it, and so a top of 70
    // - 10 - 50 = 10.
    const int bottomY = int(std::lround((h - 50) / 2.0));
    const QRectF square(14, h - bottomY - 50, 50, 50);
    KWGalleryDrawCoverFill(painter, coverImage_, square);
    painter.setPen(QPen(KWAccentBlue(), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square, 6, 6);

    painter.setFont(KWSystemFont(12.5, QFont::DemiBold));
    painter.setPen(Qt::white);
    // The title stands on the middle line, the name hangs below it.
    const QFontMetricsF title(painter.font());
    // The point given to drawText is the baseline, so the descent is taken off to keep the lowest
    // strokes 1 point above the middle.
    painter.drawText(QPointF(74, h / 2.0 - 1 - title.descent()), QStringLiteral("Cover"));
    painter.setFont(KWSystemFont(11.5));
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.52f));
    // Leaves 8 points free at the right: a tray 226 wide gives the name 144 points from x 74. The
    // floor of 40 keeps the width positive in a very narrow tray.
    const QRectF nameRect(74, h / 2.0, std::max(width() - 82, 40), 16);
    const QString name = coverName_.isEmpty() ? QString::fromUtf8("\u2014") : coverName_;
    // The metrics are those of the smaller font set above, so the name is shortened for the size
    // it is drawn in. Cutting in the middle keeps the file extension in view.
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(name, Qt::ElideMiddle, int(nameRect.width())));
}

// ---- Step --------------------------------------------------------------------------------

KWGalleryPhotosStep::KWGalleryPhotosStep(KWGalleryPanel& panel, QWidget* page) : KWGalleryStepContent(panel, page) {
    auto* card = new KWGalleryCard(page);
    card->setUsesWizardPalette(true);
    card->setGeometry(flipped(0, 520, 788, 70));
    // The tray is a child of the card, so its frame is flipped within the card's height of 70 and
    // not the page's 594.
    tray_ = new KWGalleryPicksTray(card);
    tray_->setGeometry(flipped(0, 0, 226, 70, 70));
    auto* divider = new QFrame(card);
    divider->setFrameShape(QFrame::VLine);
    divider->setGeometry(flipped(228, 12, 1, 46, 70));
    divider->setStyleSheet(QStringLiteral("color: rgba(255,255,255,28);"));
    make_label(card, flipped(242, 44, 120, 16, 70), KWSystemFont(12, QFont::DemiBold), 0.86)
        ->setText(QStringLiteral("Filter photos"));
    summary_ = make_label(card, flipped(366, 44, 408, 16, 70), KWSystemFont(11.5, QFont::Medium), 0.52,
                          Qt::AlignRight | Qt::AlignVCenter);
    pick_ = make_button(card, QString::fromUtf8("\u2713 Picked"), flipped(242, 11, 108, 26, 70));
    pick_->setToolTip(QStringLiteral("Include only photos marked with Pick (P)"));
    QObject::connect(pick_, &QPushButton::clicked, pick_, [this] { togglePickFilter(); });
    QStringList labels;
    for (const std::string& label : KWGalleryStarSegmentLabels()) labels << qs(label);
    // A click reports only the segment's index, which changeStarsFilter turns into a filter
    // through KWGalleryStarFilterForSegment. The order of the labels and that mapping must
    // therefore agree.
    stars_ = KWSegmentedControl::segmentedControlWithLabels(labels, KWSegmentedControl::TrackingMode::selectOne, card,
                                                            [this](int segment) { changeStarsFilter(segment); });
    stars_->setGeometry(flipped(358, 11, 352, 26, 70));
    stars_->setSelectedSegment(0);
    stars_->setToolTip(QStringLiteral("Filter by star rating (Lightroom style)"));
    reset_ = make_button(card, QStringLiteral("Reset"), flipped(718, 11, 56, 26, 70));
    reset_->setToolTip(QStringLiteral("Clear Pick and star filters"));
    QObject::connect(reset_, &QPushButton::clicked, reset_, [this] { resetFilters(); });

    cover_ = make_button(page, QStringLiteral("Set as Cover"), flipped(0, 482, 112, 26));
    cover_->setBezel(KWBezel::systemBlue);
    QObject::connect(cover_, &QPushButton::clicked, cover_, [this] { setCoverFromSelection(); });
    remove_ = make_button(page, QStringLiteral("Remove"), flipped(120, 482, 86, 26));
    QObject::connect(remove_, &QPushButton::clicked, remove_, [this] { removeSelectedPhotos(); });
    selection_ = make_label(page, flipped(216, 486, 236, 18), KWSystemFont(11.5), 0.48);
    count_ = make_label(page, flipped(456, 486, 210, 18), KWMonospacedSystemFont(11.5, QFont::Medium), 0.56,
                        Qt::AlignRight | Qt::AlignVCenter);
    add_ = make_button(page, QString::fromUtf8("+ Add Photos\u2026"), flipped(674, 482, 114, 26));
    QObject::connect(add_, &QPushButton::clicked, add_, [this] { choosePhotos(); });

    grid_ = new KWGalleryPhotoGrid(panel.thumbnails(), page);
    grid_->setGeometry(flipped(0, 78, 788, 394));
    // The callbacks below keep a pointer to the panel and read its draft anew at each call, so the
    // grid holds no copy of the list. An index is used without a range check and must come from
    // the current list, which is why each change of the list made in this class is followed by a
    // grid reload.
    KWGalleryPanel* owner = &panel;
    KWGalleryPhotoGrid::Source source;
    source.count = [owner] { return owner->state().draft.assets().size(); };
    source.sourcePath = [owner](std::size_t i) { return string_of(owner->state().draft.assets()[i], "source"); };
    source.assetID = [owner](std::size_t i) { return string_of(owner->state().draft.assets()[i], "id"); };
    source.content = [owner](std::size_t i) {
        const nlohmann::json& asset = owner->state().draft.assets()[i];
        const KWGalleryPhotoMarks marks = KWGalleryMarksOfAsset(asset, owner->marksLookup());
        KWGalleryPhotoCellContent content;
        content.name = file_name(string_of(asset, "source"));
        // The cover is found by asset id and not by position, so the mark stays with its photo
        // when the order changes.
        content.cover = string_of(asset, "id") == owner->state().draft.coverID();
        content.picked = marks.picked;
        content.rating = marks.rating;
        return content;
    };
    grid_->setSource(std::move(source));
    // The same condition as mayChangeFilter: the Photos step is showing and no sign-in is running.
    grid_->setCanEdit([owner] { return owner->state().step == KWGalleryStepPhotos && !owner->state().signingIn; });
    grid_->setOnSelectionChanged([this] { updateToolbar(); });
    grid_->setOnPhotoAction([this](const std::string& word, std::size_t index) { performPhotoAction(word, index); });
    // An empty answer means that nothing moved, so nothing is stored and the grid is told the drop
    // failed. Otherwise the returned index is selected after the reload.
    grid_->setOnMoveDrop([this, owner](const std::string& id, std::size_t proposed) {
        const std::optional<std::size_t> target = KWGalleryDropMovePhoto(owner->state(), id, std::ptrdiff_t(proposed));
        if (!target) return false;
        owner->store();
        reloadPhotosSelecting(std::ptrdiff_t(*target));
        return true;
    });
    // The answer tells the grid whether the drop added photos.
    grid_->setOnFileDrop([this](const std::vector<std::string>& paths) { return applyPhotoPaths(paths); });

    destination_ = new KWGalleryCard(page);
    destination_->setUsesWizardPalette(true);
    destination_->setGeometry(flipped(0, 26, 788, 44));

    emptyFilter_ = make_label(page, flipped(144, 256, 500, 24), KWSystemFont(14, QFont::DemiBold), 0.78, Qt::AlignCenter);
    emptyFilter_->setText(QStringLiteral("No photos match this filter."));
    emptyFilter_->hide();
    showAll_ = make_button(page, QStringLiteral("Show All Photos"), flipped(324, 218, 140, 26));
    showAll_->setBezel(KWBezel::systemBlue);
    showAll_->hide();
    QObject::connect(showAll_, &QPushButton::clicked, showAll_, [this] { resetFilters(); });
    folder_ = make_button(page, QString::fromUtf8("Choose Photos Folder\u2026"), flipped(244, 240, 300, 26));
    folder_->hide();
    QObject::connect(folder_, &QPushButton::clicked, folder_, [owner] { owner->choosePhotosFolder(); });

    auto* note = make_label(page, flipped(0, 4, 788, 18), KWSystemFont(11.5), 0.45);
    note->setWordWrap(true);
    note->setText(QStringLiteral(
        "RAW photos are uploaded as full-resolution JPEGs. Original files on your computer stay unchanged."));

    // The callback stays with the panel's loader and can be called when the page is gone. The
    // pointer is then null, and the call returns before it touches the grid or the tray, which are
    // children of the page.
    const QPointer<QWidget> alive(page);
    panel.thumbnails().setDelivered([this, alive, owner](const std::string& path) {
        if (!alive) return;
        // A thumbnail for a photo the grid shows is drawn; the tray takes the cover's.
        grid_->viewport()->update();
        // The path is compared with the cover's because a delivery comes for whichever photo has
        // been loaded; only the cover's own image changes the tray.
        if (owner->state().step == KWGalleryStepPhotos && path == KWGalleryCoverSource(owner->state()))
            updatePicksTray();
    });
    // Hands the panel the size of the selection and the removal as callbacks, so it needs no
    // access to the grid for either.
    panel.setPhotoSelection([this] { return grid_->selection().size(); }, [this] { removeSelectedPhotos(); });
}

// Guards the filter controls and the file dialog. Each of those handlers asks again when it runs
// and does not rely on its button being disabled.
bool KWGalleryPhotosStep::mayChangeFilter() const {
    return panel().state().step == KWGalleryStepPhotos && !panel().state().signingIn;
}

// Brings the visible controls in line with the state without reloading the grid; code that changes
// the list goes through reloadPhotosSelecting.
void KWGalleryPhotosStep::update() {
    const KWGalleryPanelState& state = panel().state();
    const std::size_t shown = state.draft.assets().size();
    // Counts the photos before filtering when the state keeps such a list, else those in the
    // draft. With 40 source photos and a filter that hides them all, shown is 0 and chosen 40, so
    // "Show All Photos" appears; with no photos and no filter both are 0, and the folder button
    // appears.
    const std::size_t chosen = state.sourceAssets.is_array() && !state.sourceAssets.empty() ? state.sourceAssets.size() : shown;
    const bool filtered = KWGalleryPhotoFilterActive(state);
    // A filter that hides every photo leaves its card up and offers the way back; an empty
    // gallery offers a folder to start from.
    grid_->setVisible(shown > 0);
    emptyFilter_->setVisible(shown == 0 && filtered);
    showAll_->setVisible(shown == 0 && filtered);
    folder_->setVisible(shown == 0 && !filtered && chosen == 0);
    updatePicksTray();
    updateFilterBar();
    updateToolbar();
    // The hook is optional, so it is tested before the call.
    if (panel().hooks().updateDestinationSummary) panel().hooks().updateDestinationSummary();
}

// Every text, colour and enabled state comes from one computed value, so the bar cannot show a mix
// of an older and a newer state. The summary's alpha counts only when the summary is not blue.
void KWGalleryPhotosStep::updateFilterBar() {
    const KWGalleryFilterBar bar = KWGalleryFilterBarFor(panel().state(), panel().marksLookup());
    pick_->setText(qs(bar.pickTitle));
    pick_->setBezel(bar.pickAccent ? KWBezel::systemBlue : KWBezel::none);
    pick_->setEnabled(bar.controlsEnabled);
    stars_->setEnabled(bar.controlsEnabled);
    stars_->setSelectedSegment(bar.starSegment);
    reset_->setEnabled(bar.resetEnabled);
    summary_->setText(qs(bar.summary));
    set_colour(summary_, bar.summaryBlue ? filter_blue() : QColor::fromRgbF(1, 1, 1, float(bar.summaryAlpha)));
}

// Depends on the grid's selection as well as the state, so it also runs from the grid's selection
// callback.
void KWGalleryPhotosStep::updateToolbar() {
    const KWGalleryPhotoToolbar bar = KWGalleryPhotoToolbarFor(panel().state(), grid_->selection());
    cover_->setEnabled(bar.coverEnabled);
    remove_->setEnabled(bar.removeEnabled);
    remove_->setText(qs(bar.removeTitle));
    selection_->setText(qs(bar.selectionText));
    count_->setText(qs(bar.countText));
    set_colour(count_, bar.countBlue ? filter_blue() : QColor::fromRgbF(1, 1, 1, 0.56f));
}

// Shows the cover from the cache, or an empty square while its image is missing. A request made at
// the end comes back through the delivery callback, which calls this again and then finds the
// image cached. A failed load is not delivered, so it cannot start a loop.
void KWGalleryPhotosStep::updatePicksTray() {
    const std::string source = KWGalleryCoverSource(panel().state());
    tray_->setCoverImage(source.empty() ? QImage() : panel().thumbnails().cached(source));
    tray_->setCoverName(qs(source.empty() ? std::string() : file_name(source)));
    // The tray shows the cover even when its cell is scrolled away.
    if (!source.empty() && tray_->coverImage().isNull()) panel().thumbnails().request(source);
}

// The grid goes first: its reload drops waiting thumbnail loads and sets the new selection, so
// what the refresh asks for stays queued and what it shows fits the new list. An index outside the
// list, such as -1, selects nothing.
void KWGalleryPhotosStep::reloadPhotosSelecting(std::ptrdiff_t index) {
    grid_->reload(index);
    panel().refresh();
}

// Callers set the filter fields in the state first; this applies them to the draft, stores it and
// shows the result. The selection is cleared because its indices belonged to the list before
// filtering.
void KWGalleryPhotosStep::applyFilters() {
    KWGalleryApplyPhotoFilters(panel().state(), panel().marksLookup(), panel().hooks().appendTransform);
    panel().store();
    reloadPhotosSelecting(-1);
}

// Serves the photo menu, the double-click and the "Set as Cover" button alike. An unknown word or
// an action that changes nothing returns before the store, which leaves the selection alone.
void KWGalleryPhotosStep::performPhotoAction(const std::string& word, std::size_t index) {
    const std::optional<KWGalleryPhotoAction> action = KWGalleryPhotoActionNamed(word);
    if (!action) return;
    const KWGalleryPhotoActionResult result = KWGalleryPerformPhotoAction(panel().state(), *action, std::ptrdiff_t(index));
    if (!result.changed) return;
    panel().store();
    reloadPhotosSelecting(result.selection);
}

void KWGalleryPhotosStep::setCoverFromSelection() {
    // A cover is one photo, so an empty or a multiple selection does nothing; the check also makes
    // reading the first element valid.
    if (grid_->selection().size() != 1) return;
    performPhotoAction("cover", *grid_->selection().begin());
}

void KWGalleryPhotosStep::removeSelectedPhotos() {
    const std::size_t removed = KWGalleryRemovePhotos(panel().state(), grid_->selection());
    // With nothing removed, the selection and the status text stay as they are.
    if (removed == 0) return;
    panel().store();
    reloadPhotosSelecting(-1);
    char text[160];
    std::snprintf(text, sizeof text, "Removed %zu from this gallery. Files on your computer are kept.", removed);
    // Written after the refresh, so that nothing the refresh puts in the label can replace it.
    panel().statusLabel()->setText(QString::fromUtf8(text));
}

// Shared by file drops and the file dialog. False means that no photo was added and nothing was
// stored; the dialog turns that into a message, while a drop passes it back to the grid.
bool KWGalleryPhotosStep::applyPhotoPaths(const std::vector<std::string>& paths) {
    if (!KWGalleryAddPhotoPaths(panel().state(), KWGalleryPhotoPathsIn(paths), panel().marksLookup(),
                                panel().hooks().appendTransform))
        return false;
    panel().store();
    reloadPhotosSelecting(-1);
    return true;
}

void KWGalleryPhotosStep::choosePhotos() {
    if (!mayChangeFilter()) return;
    auto* dialog = new QFileDialog(panel().window(), QStringLiteral("Add Photos"));
    // Files and folders together need Qt's own dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Add Photos"));
    dialog->setToolTip(QStringLiteral("Choose photos or a folder to add. Photos already included will be skipped."));
    dialog->setNameFilter(QStringLiteral("Photos (*.jpg *.jpeg *.jpe *.tif *.tiff *.dng *.cr2 *.cr3 *.crw *.nef *.nrw "
                                         "*.arw *.srf *.sr2 *.raf *.orf *.rw2 *.pef *.srw *.3fr *.iiq *.erf *.kdc "
                                         "*.mrw *.x3f *.rwl *.mos *.dcr)"));
    // The draft keeps paths as bytes: decodeName turns them into Qt's text here, and encodeName
    // turns the chosen files back below. Without a source folder the dialog opens where Qt puts
    // it.
    if (const std::string& folder = panel().state().draft.sourceFolder(); !folder.empty())
        dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(folder)));
    // The dialog blocks only its parent window, and open returns at once, so the chosen files
    // arrive later in the accepted handler. It deletes itself on closing, hence the guarded
    // pointer.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QFileDialog> guard(dialog);
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [this, guard] {
        if (!guard) return;
        std::vector<std::string> paths;
        for (const QString& file : guard->selectedFiles()) paths.push_back(QFile::encodeName(file).toStdString());
        if (!applyPhotoPaths(paths))
            panel().showError(std::string("No supported photos were found. Your gallery has not changed."));
    });
    dialog->open();
}

void KWGalleryPhotosStep::togglePickFilter() {
    if (!mayChangeFilter()) return;
    // Only the state is flipped; the button's title and bezel follow from it in updateFilterBar.
    panel().state().filterPickedOnly = !panel().state().filterPickedOnly;
    applyFilters();
}

void KWGalleryPhotosStep::changeStarsFilter(int segment) {
    if (!mayChangeFilter()) return;
    panel().state().filterStars = KWGalleryStarFilterForSegment(segment);
    applyFilters();
}

void KWGalleryPhotosStep::resetFilters() {
    if (!mayChangeFilter()) return;
    // Both filters are cleared before the single call to applyFilters, so the list is filtered and
    // stored once.
    panel().state().filterPickedOnly = false;
    panel().state().filterStars = 0;
    applyFilters();
}
