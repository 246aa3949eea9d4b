/*
 * Lets the user pick the photo, print size and frame of an offer, and shows the framed result with
 * its prices. The picks live in the panel's state; ensureOfferPrepared() fills them once for a
 * draft and published URL, and the cards and tiles are drawn from them. A click writes its pick
 * into the state and ends in offerChanged(), which updates the preview, the summary and the
 * message step. Photos are decoded on a background queue and posted back to the main thread, where
 * the cache and widgets are touched. A posted result is used only if the step still exists and the
 * state still asks for it.
 */
#include "gallery/wizard/widgets/KWGalleryFeaturedPrintStep.h"

#include "gallery/wizard/KWGalleryPanelState.h"
#include "gallery/wizard/KWGalleryPricebook.h"
#include "gallery/wizard/widgets/KWGalleryFramedPreview.h"
#include "gallery/wizard/widgets/KWGalleryMessageStep.h"
#include "gallery/wizard/widgets/KWGalleryPanel.h"
#include "gallery/wizard/widgets/KWGalleryViews.h"
#include "platform/foundation/defaults.h"
#include "platform/foundation/main_queue.h"
#include "platform/imaging/ImageSource.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"
#include "ui/KWGalleryLook.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPageHeight = 594;
// Counts images, not bytes; cacheThumbnail() enforces it.
constexpr std::size_t kThumbnailCacheLimit = 160;
constexpr int kStripPixels = 180;
constexpr int kPreviewPixels = 900;

// A bottom-left frame (x, y, w, h) inside a parent `parentHeight` high.
QRect flipped(int x, int y, int w, int h, int parentHeight = kPageHeight) {
    // Qt measures from the top, the layout numbers below from the bottom. The photo label at y 570
    // with height 18 lands at 594 - 570 - 18 = 6, level with the top of the preview, 594 - 14 -
    // 574 = 6.
    return QRect(x, parentHeight - y - h, w, h);
}

QLabel* field_label(QWidget* parent, const QString& text, QRect frame) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(KWSystemFont(12, QFont::Medium));
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,194)"));
    return label;
}

// With `value` set the text is right-aligned in a monospaced font, so that the amounts of the
// summary line up under each other.
QLabel* summary_label(QWidget* parent, const QString& text, QRect frame, double size, QFont::Weight weight,
                      bool dim, bool value) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(frame);
    label->setFont(value ? KWMonospacedSystemFont(size, weight) : KWSystemFont(size, weight));
    label->setAlignment((value ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    label->setStyleSheet(dim ? QStringLiteral("color: rgba(255,255,255,140)") : QStringLiteral("color: white"));
    return label;
}

// Decides the style an offer starts with and whether the size heading speaks of the gift.
bool allows_framed(const KWGalleryPanelState& state) {
    return state.draft.salesEnabled() && !state.isInternalDevice;
}

// A directory at the path does not count as a file, and neither does an empty path.
bool file_exists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

QString q(const std::string& text) { return QString::fromStdString(text); }

struct FrameColour {
    const char* key;
    const char* title;
};
// The order here is the order of the cards. The key is what the state stores and the cards are
// compared by; the title is only shown.
constexpr FrameColour kFrames[] = {{"black", "Black"}, {"white", "White"}, {"oak", "Oak"}};

}  // namespace

// ---- Thumbnail tile --------------------------------------------------------------------

KWGalleryThumbTile::KWGalleryThumbTile(QWidget* parent) : QWidget(parent) {}

void KWGalleryThumbTile::setImage(const QImage& image) {
    image_ = image;
    update();
}

void KWGalleryThumbTile::setSelected(bool selected) {
    selected_ = selected;
    update();
}

void KWGalleryThumbTile::setStarred(bool starred) {
    starred_ = starred;
    update();
}

// Reports the asset's index in the draft, not the tile's place in the strip; the two differ
// because the strip has its own order.
void KWGalleryThumbTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onSelect_) onSelect_(assetIndex_);
}

void KWGalleryThumbTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The margin leaves room for the selection outline, whose pen of 2.5 reaches 1.25 beyond the
    // path.
    const QRectF inset = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath path;
    path.addRoundedRect(inset, 5, 5);
    painter.fillPath(path, QColor::fromRgbF(0.11f, 0.11f, 0.12f));
    if (image_.width() > 0 && image_.height() > 0) {
        painter.save();
        painter.setClipPath(path);
        // The larger scale fills the tile and the clip cuts the overhang. In a 38-pixel tile the
        // inset is 34 wide; a 180 by 120 thumbnail takes 34 / 120 rather than 34 / 180, becomes 51
        // by 34 and loses 8.5 at either side.
        const double scale = std::max(inset.width() / image_.width(), inset.height() / image_.height());
        const QSizeF size(image_.width() * scale, image_.height() * scale);
        painter.drawImage(QRectF(inset.center() - QPointF(size.width() / 2, size.height() / 2), size), image_);
        painter.restore();
    }
    if (starred_) {
        painter.setFont(KWSystemFont(10, QFont::Bold));
        painter.setPen(QColor::fromRgbF(1, 0.84f, 0.04f));
        // (right − 13, top − 14) in bottom-left terms: the star's box starts 14 - 12 below the top.
        painter.drawText(QRectF(inset.right() - 13, inset.top() + 2, 13, 12), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("\u2605"));
    }
    // The outline is drawn last so that the photo does not cover its inner half.
    if (selected_) painter.setPen(QPen(KWAccentBlue(), 2.5));
    else painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 1));
    painter.drawPath(path);
}

// ---- The step --------------------------------------------------------------------------

KWGalleryFeaturedPrintStep::KWGalleryFeaturedPrintStep(KWGalleryPanel& panel, QWidget* page)
    : KWGalleryStepContent(panel, page),
      queue_(std::make_unique<kw::OperationQueue>(2, kw::QualityOfService::userInitiated, "Gallery offer photos")) {
    // The page gets its fixed parts here. Tiles, cards and amounts stay empty until the first
    // update() has state to fill them from.
    preview_ = new KWGalleryFramedPreview(page);
    preview_->setGeometry(flipped(0, 14, 472, 574));
    field_label(page, QStringLiteral("Photo (cover first)"), flipped(494, 570, 294, 18));

    stripScroll_ = new QScrollArea(page);
    stripScroll_->setGeometry(flipped(494, 482, 294, 84));
    stripScroll_->setFrameShape(QFrame::NoFrame);
    stripScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stripScroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    stripContent_ = new QWidget;
    stripContent_->setAttribute(Qt::WA_TranslucentBackground);
    stripContent_->resize(294, 84);
    // The content was made without a parent; the scroll area takes ownership of it here. Its size
    // is provisional and is set again in rebuildOfferPhotoGrid().
    stripScroll_->setWidget(stripContent_);
    stripScroll_->viewport()->setAutoFillBackground(false);

    sizesHeading_ = field_label(page, QStringLiteral("Size (client price after gift)"), flipped(494, 456, 294, 18));
    sizesHost_ = new QWidget(page);
    // The height holds the three cards that are shown at most: 3 * 44 plus two gaps of 6 make 144
    // of the 148.
    sizesHost_->setGeometry(flipped(494, 304, 294, 148));
    field_label(page, QStringLiteral("Frame"), flipped(494, 278, 294, 18));
    framesHost_ = new QWidget(page);
    framesHost_->setGeometry(flipped(494, 212, 294, 62));

    auto* card = new KWGalleryCard(page);
    card->setUsesWizardPalette(true);
    card->setGeometry(flipped(494, 14, 294, 182));
    // Frames inside the card count from the card's own bottom, so its height has to be passed to
    // flipped() instead of the page's.
    const int H = 182;
    summary_label(card, QStringLiteral("Price"), flipped(16, 146, 130, 18, H), 13, QFont::Normal, true, false);
    priceValue_ = summary_label(card, {}, flipped(150, 146, 128, 18, H), 13, QFont::Normal, false, true);
    // Unlike the other captions this one is kept in a member, because it is hidden together with
    // its amount when there is no gift.
    giftLabel_ = summary_label(card, QStringLiteral("Your gift"), flipped(16, 118, 130, 18, H), 13, QFont::Normal,
                               true, false);
    giftValue_ = summary_label(card, {}, flipped(150, 118, 128, 18, H), 13, QFont::Normal, false, true);
    auto* line = new QWidget(card);
    line->setGeometry(flipped(16, 102, 262, 1, H));
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,36)"));
    summary_label(card, QStringLiteral("Client pays"), flipped(16, 66, 130, 22, H), 13.5, QFont::DemiBold, false,
                  false);
    clientValue_ = summary_label(card, {}, flipped(150, 66, 128, 22, H), 16, QFont::DemiBold, false, true);
    summary_label(card, QStringLiteral("You earn"), flipped(16, 32, 130, 20, H), 13, QFont::Normal, true, false);
    profitValue_ = summary_label(card, {}, flipped(150, 32, 128, 20, H), 14, QFont::DemiBold, false, true);
    // Replaces the white that summary_label() has just set.
    profitValue_->setStyleSheet(QStringLiteral("color: rgb(48,209,88)"));
}

KWGalleryFeaturedPrintStep::~KWGalleryFeaturedPrintStep() {
    *alive_ = false;
    // Decodes that are still waiting are dropped before the queue goes. A result already posted to
    // the main thread finds that its weak pointer to alive_ no longer locks, and returns without
    // touching the step.
    queue_->cancelAllOperations();
    queue_.reset();
}

// When this returns the decodes are done, but their results are only posted; they reach the tiles
// and the preview once the main thread runs them.
void KWGalleryFeaturedPrintStep::waitForDecodes() { queue_->waitUntilAllOperationsAreFinished(); }

// The order matters: the cards are drawn from the state that the first call prepares, and the last
// call marks the cards that the second has made. For an offer already prepared the first call
// returns at once.
void KWGalleryFeaturedPrintStep::update() {
    ensureOfferPrepared();
    rebuildOfferSizeAndFrameCards();
    updateOfferPreviewAndSummary();
}

// Gives a null image on any failure, which callers test for. The orientation is applied, so the
// width and height are those of the photo as seen, in line with filePixelSize().
QImage KWGalleryFeaturedPrintStep::decodeImage(const std::string& path, int maxPixel) {
    if (path.empty()) return {};
    auto source = kw::imaging::ImageSource::fromPath(path);
    if (!source) return {};
    kw::imaging::ThumbnailOptions options;
    options.maxPixelSize = maxPixel;
    options.source = kw::imaging::ThumbnailSource::FromImageAlways;
    options.transform = kw::imaging::ThumbnailTransform::ApplyOrientation;
    options.colour = kw::imaging::ColourTarget::SRGB;
    auto image = source->thumbnail(0, options);
    if (!image || image->isNull()) return {};
    return image->pixels;
}

std::optional<KWGalleryPhotoSize> KWGalleryFeaturedPrintStep::filePixelSize(const std::string& path) {
    if (path.empty()) return std::nullopt;
    auto source = kw::imaging::ImageSource::fromPath(path);
    if (!source) return std::nullopt;
    auto info = source->info(0);
    if (!info || info->width <= 0 || info->height <= 0) return std::nullopt;
    // The orientations 5 to 8 include a quarter turn. A file stored as 6000 by 4000 with
    // orientation 6 is seen as 4000 by 6000; without the swap a portrait would be offered
    // landscape sizes.
    const bool turned = info->orientation >= 5 && info->orientation <= 8;
    return turned ? KWGalleryPhotoSize{double(info->height), double(info->width)}
                  : KWGalleryPhotoSize{double(info->width), double(info->height)};
}

// Prefers the draft's output file when it is really on disk and falls back to the asset's source.
// The source is not checked for existence, so a missing file shows up later as a null image. An
// empty result means there is nothing to load.
std::string KWGalleryFeaturedPrintStep::offerSourcePathForAsset(const nlohmann::json& asset) const {
    const KWGalleryDraft& draft = panel().state().draft;
    if (auto preview = draft.outputPathForAsset(asset, true); preview && file_exists(*preview)) return *preview;
    if (!asset.is_object()) return {};
    auto source = asset.find("source");
    return source != asset.end() && source->is_string() ? source->get<std::string>() : std::string();
}

// A null image means "not cached". This is unambiguous because failed decodes are not put into the
// cache.
QImage KWGalleryFeaturedPrintStep::cachedThumbnail(const std::string& path) const {
    auto it = cache_.find(path);
    return it == cache_.end() ? QImage() : it->second;
}

// The map and the order list must hold the same paths. A new path goes to the front, while a path
// already known gets its image replaced and keeps its place; listing it twice would make a later
// eviction remove an entry still counted. Eviction goes by age of entry, not by use: the 161st
// path pushes out the one added first.
void KWGalleryFeaturedPrintStep::cacheThumbnail(const std::string& path, const QImage& image) {
    if (cache_.emplace(path, image).second) {
        cacheOrder_.push_front(path);
    } else {
        cache_[path] = image;
    }
    while (cache_.size() > kThumbnailCacheLimit) {
        cache_.erase(cacheOrder_.back());
        cacheOrder_.pop_back();
    }
}

// Resets the offer when the draft or its published URL changes. With an unchanged key it leaves
// everything alone, so the user's picks and edited text survive repeated updates.
void KWGalleryFeaturedPrintStep::ensureOfferPrepared() {
    KWGalleryPanelState& state = panel().state();
    const std::string key = state.draft.identifier() + "|" + state.publishedURL;
    if (key == state.offerInitializedKey) return;
    // Stored before the work below, because rebuildOfferPhotoGrid() hands this key to its decodes
    // and their results are compared with it.
    state.offerInitializedKey = key;
    state.offerTextEditedByUser = false;
    state.offerSubjectEditedByUser = false;
    state.offerPendingLang.clear();
    state.offerPendingStyle.clear();
    // Emptying the path makes loadOfferPreviewImage() load again and keeps
    // offerSelectedPhotoSize() from measuring the photo of the former draft.
    state.offerPreviewSourcePath.clear();
    state.sentActionLog.clear();

    state.offerOrderedAssetIndices = KWGalleryOfferOrderedAssets(state.draft.assets(), state.draft.coverID());
    // With no photos the index is 0, which is then out of range; the methods that use it check it
    // against the assets.
    state.offerSelectedIndex = state.offerOrderedAssetIndices.empty() ? 0 : unsigned(state.offerOrderedAssetIndices[0]);

    state.offerSelectedLangCode = state.draft.galleryLanguage().empty() ? "en" : state.draft.galleryLanguage();
    state.offerSelectedStyleKey = allows_framed(state) ? "framed" : "only";
    state.offerSelectedFrameColor = "black";
    // The offer starts with this size if a product has it. Without one the key is stored all the
    // same, and the card rebuild may move it to a size that suits the photo.
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    const KWGalleryProductRow* row = KWGalleryProductRowForSizeKey(rows, "760x560");
    state.offerSelectedSizeKey = row ? row->sizeKey : "760x560";

    if (auto* message = dynamic_cast<KWGalleryMessageStep*>(panel().stepContent(KWGalleryStepMessageSend)))
        message->offerWasPrepared();
    rebuildOfferPhotoGrid();
    rebuildOfferSizeAndFrameCards();
    // The text is written after the cards are built, since building them may have changed the size
    // key.
    if (auto* message = dynamic_cast<KWGalleryMessageStep*>(panel().stepContent(KWGalleryStepMessageSend)))
        message->regenerateOfferMessage();
    loadOfferPreviewImage();
}

// Deletes the tiles at once, so it must not run from a tile's click; selectOfferAssetIndex()
// therefore only re-marks them. Cached thumbnails are shown immediately, the others arrive from
// the queue.
void KWGalleryFeaturedPrintStep::rebuildOfferPhotoGrid() {
    for (KWGalleryThumbTile* tile : tiles_) delete tile;
    tiles_.clear();
    const KWGalleryPanelState& state = panel().state();
    const nlohmann::json& assets = state.draft.assets();
    const KWGalleryOfferStripLayout layout = KWGalleryOfferStripLayoutFor(state.offerOrderedAssetIndices.size());
    const int height = int(layout.contentHeight);
    stripContent_->resize(int(layout.contentWidth), height);
    const std::weak_ptr<bool> alive = alive_;
    for (std::size_t i = 0; i < layout.tiles.size(); ++i) {
        const std::size_t index = state.offerOrderedAssetIndices[i];
        // An index beyond the assets leaves its place in the strip empty instead of reading past
        // the end.
        if (index >= assets.size()) continue;
        const nlohmann::json& asset = assets[index];
        auto* tile = new KWGalleryThumbTile(stripContent_);
        tile->setGeometry(flipped(int(layout.tiles[i].x), int(layout.tiles[i].y), 38, 38, height));
        tile->setAssetIndex(index);
        tile->setSelected(index == state.offerSelectedIndex);
        const std::string id = asset.is_object() && asset.contains("id") && asset["id"].is_string()
                                   ? asset["id"].get<std::string>()
                                   : std::string();
        // Without the test for an empty id, assets lacking one would all be starred in a draft
        // that has no cover.
        tile->setStarred(!id.empty() && id == state.draft.coverID());
        // The tile is a child of the strip's content, not of the step, so its callback checks that
        // the step is still there.
        tile->setOnSelect([this, alive](std::size_t chosen) {
            if (alive.lock()) selectOfferAssetIndex(chosen);
        });
        // A child added to a parent that is already visible stays hidden until it is shown.
        tile->show();
        tiles_.push_back(tile);

        const std::string path = offerSourcePathForAsset(asset);
        const QImage cached = cachedThumbnail(path);
        if (!cached.isNull()) {
            tile->setImage(cached);
        } else if (!path.empty()) {
            const std::string key = state.offerInitializedKey;
            queue_->addOperation([this, alive, path, key, index] {
                QImage image = decodeImage(path, kStripPixels);
                kw::post_to_main([this, alive, path, key, index, image = std::move(image)] {
                    // After a change of draft the index would mean another photo, so a result with
                    // an old key is dropped.
                    if (!alive.lock() || image.isNull() || panel().state().offerInitializedKey != key) return;
                    cacheThumbnail(path, image);
                    // The tile is looked up again by its index, as the strip may have been rebuilt
                    // during the decode and a captured pointer would dangle.
                    for (KWGalleryThumbTile* t : tiles_)
                        if (t->assetIndex() == index) t->setImage(image);
                });
            });
        }
    }
}

// Tries the cheapest source first: the preview image, then the cached thumbnail, then the file
// itself. The scale differs between them: a 6000 by 4000 photo may be reported as 900 by 600, 180
// by 120 or in full. Callers can rely on the proportions, here 1.5, but not on the pixel counts.
KWGalleryPhotoSize KWGalleryFeaturedPrintStep::offerSelectedPhotoSize() const {
    const KWGalleryPanelState& state = panel().state();
    const nlohmann::json& assets = state.draft.assets();
    if (!assets.is_array() || state.offerSelectedIndex >= assets.size()) return KWGalleryUnknownPhotoSize;
    const std::string path = offerSourcePathForAsset(assets[state.offerSelectedIndex]);
    const QImage shown = preview_->image();
    if (!path.empty() && path == state.offerPreviewSourcePath && shown.width() > 0 && shown.height() > 0)
        return {double(shown.width()), double(shown.height())};
    const QImage cached = cachedThumbnail(path);
    if (cached.width() > 0 && cached.height() > 0) return {double(cached.width()), double(cached.height())};
    return filePixelSize(path).value_or(KWGalleryUnknownPhotoSize);
}

const KWGalleryProductRow* KWGalleryFeaturedPrintStep::selectedRow() const {
    // The rows are made afresh from the state; the answer points into the step's copy.
    rows_ = KWGalleryActiveProductRows(panel().state());
    // The pointer holds until the next call, which replaces the rows, and is null when no row has
    // the selected key.
    return KWGalleryProductRowForSizeKey(rows_, panel().state().offerSelectedSizeKey);
}

std::string KWGalleryFeaturedPrintStep::displaySizeLabel() const {
    return KWGalleryOfferSizeLabel(KWGalleryOfferDisplayDimensionsForRow(selectedRow(), offerSelectedPhotoSize()));
}

QImage KWGalleryFeaturedPrintStep::previewImage() const { return preview_->image(); }

// Deletes the cards at once, so it must not be called while one of them handles its click;
// offerChanged() leaves it to a later turn for that reason. It can also move the selected size in
// the state, so whatever reads that key should run afterwards.
void KWGalleryFeaturedPrintStep::rebuildOfferSizeAndFrameCards() {
    for (KWGalleryChoiceCard* c : sizeCards_) delete c;
    for (KWGalleryChoiceCard* c : frameCards_) delete c;
    sizeCards_.clear();
    frameCards_.clear();
    KWGalleryPanelState& state = panel().state();
    const KWGalleryPhotoSize photo = offerSelectedPhotoSize();
    const std::string shape = KWGalleryOfferShapeLabel(photo);
    // The heading mentions the gift only when there is a credit of at least one minor unit and the
    // account can offer framed prints.
    const bool afterGift = state.draft.printCreditMinor() >= 1 && allows_framed(state);
    sizesHeading_->setText(q("Size \u00b7 " + shape + (afterGift ? " (after gift)" : "")));

    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    const std::vector<KWGalleryProductRow> suiting = KWGalleryOfferSuitingRows(rows, photo);
    // The key is settled before the cards are made, so that the selected mark is set from the
    // final value.
    if (auto moved = KWGalleryOfferKeepSizeValid(suiting, state.offerSelectedSizeKey,
                                                 KWGalleryProductRowForSizeKey(rows, state.offerSelectedSizeKey)))
        state.offerSelectedSizeKey = *moved;

    const std::weak_ptr<bool> alive = alive_;
    const int hostHeight = sizesHost_->height();
    for (std::size_t i = 0; i < suiting.size() && i < 3; ++i) {
        const KWGalleryProductRow& row = suiting[i];
        auto* card = new KWGalleryChoiceCard(sizesHost_);
        // In a host 148 high the three cards get y = 104, 54 and 4, which flipped() turns into
        // tops of 0, 50 and 100.
        const int y = hostHeight - int(i + 1) * 44 - int(i) * 6;
        card->setGeometry(flipped(0, y, sizesHost_->width(), 44, hostHeight));
        const KWGalleryPrintDimensions d = KWGalleryOfferDisplayDimensionsForRow(&row, photo);
        card->setPrimaryText(q(KWGalleryOfferSizeLabel(d) + " cm"));
        card->setSecondaryText(
            q(row.name + " \u00b7 " + KWGalleryMatWidthText(std::max(d.widthCm, d.heightCm)) + " cm mat"));
        card->setTrailingText(q(KWEurString(KWGalleryOfferPricesFor(state, &row).client)));
        // A row of 76 by 56 cm gets the star by its longer side; one of 90 by 60 gets it only when
        // marked popular, as the upper bound is exclusive.
        const double longer = std::max(row.widthCm, row.heightCm);
        card->setShowStar(row.popular || (longer >= 70 && longer < 90));
        card->setChoiceIdentifier(q(row.sizeKey));
        card->setSelectedState(row.sizeKey == state.offerSelectedSizeKey);
        card->setOnPick([this, alive](const QString& key) {
            if (alive.lock()) chooseSize(key.toStdString());
        });
        card->show();
        sizeCards_.push_back(card);
    }
    for (std::size_t j = 0; j < std::size(kFrames); ++j) {
        auto* card = new KWGalleryChoiceCard(framesHost_);
        // The cards start at 0, 78 and 156 with gaps of 8 and end at 226, inside the host's 294.
        card->setGeometry(flipped(int(j) * 78, 2, 70, 58, framesHost_->height()));
        card->setSwatchKey(QString::fromLatin1(kFrames[j].key));
        card->setChoiceIdentifier(QString::fromLatin1(kFrames[j].key));
        card->setPrimaryText(QString::fromLatin1(kFrames[j].title));
        card->setSelectedState(state.offerSelectedFrameColor == kFrames[j].key);
        card->setOnPick([this, alive](const QString& key) {
            if (alive.lock()) chooseFrame(key.toStdString());
        });
        card->show();
        frameCards_.push_back(card);
    }
}

// Common end of the three picks. The summary comes first because it may still move the size key,
// and the message should be written from the settled one.
void KWGalleryFeaturedPrintStep::offerChanged() {
    KWGalleryPanelState& state = panel().state();
    updateOfferPreviewAndSummary();
    auto* message = dynamic_cast<KWGalleryMessageStep*>(panel().stepContent(KWGalleryStepMessageSend));
    // Once the user has edited the text a new pick leaves it as it is.
    if (message && !state.offerTextEditedByUser) message->regenerateOfferMessage();
    // The sidebar follows on the next turn: a refresh rebuilds the cards, one of which may be
    // the one whose click is being handled now.
    const std::weak_ptr<bool> alive = alive_;
    kw::post_to_main([this, alive] {
        if (alive.lock()) panel().refresh();
    });
}

void KWGalleryFeaturedPrintStep::chooseSize(const std::string& sizeKey) {
    panel().state().offerSelectedSizeKey = sizeKey;
    // Each of the three picks empties this URL before offerChanged() brings the message step up to
    // date.
    panel().state().draft.setCuratedOfferURL("");
    offerChanged();
}

void KWGalleryFeaturedPrintStep::chooseFrame(const std::string& frameKey) {
    panel().state().offerSelectedFrameColor = frameKey;
    panel().state().draft.setCuratedOfferURL("");
    offerChanged();
}

void KWGalleryFeaturedPrintStep::selectOfferAssetIndex(std::size_t index) {
    KWGalleryPanelState& state = panel().state();
    // The index comes from a tile made earlier, so it is checked against the assets as they are
    // now.
    if (!state.draft.assets().is_array() || index >= state.draft.assets().size()) return;
    state.offerSelectedIndex = unsigned(index);
    state.draft.setCuratedOfferURL("");
    // The tiles are marked, not rebuilt, since one of them is handling this click.
    for (KWGalleryThumbTile* tile : tiles_) tile->setSelected(tile->assetIndex() == index);
    loadOfferPreviewImage();
    rebuildOfferSizeAndFrameCards();
    offerChanged();
}

void KWGalleryFeaturedPrintStep::loadOfferPreviewImage() {
    KWGalleryPanelState& state = panel().state();
    const nlohmann::json& assets = state.draft.assets();
    const std::string path = assets.is_array() && state.offerSelectedIndex < assets.size()
                                 ? offerSourcePathForAsset(assets[state.offerSelectedIndex])
                                 : std::string();
    if (path.empty()) {
        preview_->setImage(QImage());
        return;
    }
    // Nothing to do if this photo is already shown. While the preview is still empty, as after a
    // failed decode, the same path is loaded again.
    if (path == state.offerPreviewSourcePath && !preview_->image().isNull()) return;
    // Has to be set before the decode is queued, because the result is accepted only if it matches
    // this path.
    state.offerPreviewSourcePath = path;
    const QImage cached = cachedThumbnail(path);
    // The small thumbnail fills an empty preview for the time being; a photo already on show stays
    // until the larger decode arrives.
    if (!cached.isNull() && preview_->image().isNull()) preview_->setImage(cached);
    ++previewDecodes_;
    const std::weak_ptr<bool> alive = alive_;
    queue_->addOperation([this, alive, path] {
        QImage image = decodeImage(path, kPreviewPixels);
        kw::post_to_main([this, alive, path, image = std::move(image)] {
            // After two quick picks the result of the first finds the second one's path here and
            // is dropped, whichever decode ends first.
            if (!alive.lock() || panel().state().offerPreviewSourcePath != path || image.isNull()) return;
            preview_->setImage(image);
            // The photo's true shape may change the sizes that suit it.
            rebuildOfferSizeAndFrameCards();
            updateOfferPreviewAndSummary();
        });
    });
}

void KWGalleryFeaturedPrintStep::updateOfferPreviewAndSummary() {
    KWGalleryPanelState& state = panel().state();
    const KWGalleryPhotoSize photo = offerSelectedPhotoSize();
    const std::vector<KWGalleryProductRow> rows = KWGalleryActiveProductRows(state);
    const std::vector<KWGalleryProductRow> suiting = KWGalleryOfferSuitingRows(rows, photo);
    // Repeated here because offerChanged() comes this way without rebuilding the cards. The row,
    // prices and dimensions below are all taken from the key as it stands after this.
    if (auto moved = KWGalleryOfferKeepSizeValid(suiting, state.offerSelectedSizeKey,
                                                 KWGalleryProductRowForSizeKey(rows, state.offerSelectedSizeKey)))
        state.offerSelectedSizeKey = *moved;
    const KWGalleryProductRow* row = KWGalleryProductRowForSizeKey(rows, state.offerSelectedSizeKey);
    const KWGalleryOfferPrices prices = KWGalleryOfferPricesFor(state, row);
    const KWGalleryPrintDimensions d = KWGalleryOfferDisplayDimensionsForRow(row, photo);

    const std::string frame = state.offerSelectedFrameColor.empty() ? "black" : state.offerSelectedFrameColor;
    preview_->setFrameColor(q(frame));
    preview_->setPrintWidthCm(d.widthCm);
    preview_->setPrintHeightCm(d.heightCm);
    preview_->setPriceText(q(KWEurString(prices.client)));
    // The retail price appears only with a gift of at least 1, the same test that shows the gift
    // line in the summary, so preview and card agree.
    preview_->setOriginalPriceText(prices.gift >= 1 ? q(KWEurString(prices.retail)) : QString());
    preview_->setProfitText(state.isPartner ? q("Your profit +" + KWEurString(prices.profit)) : QString());
    preview_->setNegativeProfit(false);
    // With no matching row the caption falls back to a fixed name, so `row` may be null here.
    preview_->setCaption(q((row ? row->name : std::string("MEMORY")) + " \u00b7 " + KWGalleryOfferSizeLabel(d) +
                           " cm \u00b7 " + frame + " \u00b7 " +
                           KWGalleryMatWidthText(std::max(d.widthCm, d.heightCm)) + " cm mat"));
    // Only the marks change, which makes this usable from within a card's own click.
    for (KWGalleryChoiceCard* card : sizeCards_)
        card->setSelectedState(card->choiceIdentifier().toStdString() == state.offerSelectedSizeKey);
    for (KWGalleryChoiceCard* card : frameCards_)
        card->setSelectedState(card->choiceIdentifier().toStdString() == state.offerSelectedFrameColor);

    priceValue_->setText(q(KWEurString(prices.retail)));
    giftLabel_->setVisible(prices.gift >= 1);
    giftValue_->setVisible(prices.gift >= 1);
    giftValue_->setText(q("\u2212" + KWEurString(prices.gift)));
    clientValue_->setText(q(KWEurString(prices.client)));
    // Other accounts see a dash here, while the preview leaves its profit text empty.
    profitValue_->setText(state.isPartner ? q("+" + KWEurString(prices.profit)) : QStringLiteral("\u2014"));

    // Comes last so that the email preview is updated after the size key is settled.
    if (auto* message = dynamic_cast<KWGalleryMessageStep*>(panel().stepContent(KWGalleryStepMessageSend)))
        message->updateEmailPreviewPanel();
}
