/*
 * Paints the thumbnail grid into an off-screen image and checks it by sampling pixels. FakeSource
 * supplies the photos and their state, and draw() derives the layout from that same source before
 * running one pass over the full viewport. A test then reads colours at points worked out from the
 * cell geometry, or renders twice with one state changed and counts the pixels that differ.
 * Thumbnail requests made while drawing are recorded in the source, so drawing one source twice
 * appends to the same list.
 */
#include "browser/grid/KWThumbnailGridDrawing.h"

#include "browser/thumbnails/KWThumbnailRenditions.h"
#include "platform/kit/KWPalette.h"
#include "ui/KWControlDrawing.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>

#include <map>

namespace {

// A grid source with plain fields, standing in for the browser.
class FakeSource : public KWGridSource {
public:
    const std::vector<std::string>& paths() const override { return list; }
    const KWIndexSet& selection() const override { return selected; }
    std::ptrdiff_t selectedIndex() const override { return active; }
    double thumbnailSize() const override { return size; }
    bool fillThumbnails() const override { return fill; }
    bool readingFolder() const override { return reading; }
    bool marksFilterActive() const override { return filtered; }
    const std::set<std::string>& failed() const override { return failedPaths; }
    KWThumbnailRenditions* renditions() const override { return cache.get(); }
    // A path without an entry gives null, and the drawing answers that with a placeholder and a
    // call to requestThumbnail.
    KWThumbnailImage thumbnailForPath(const std::string& path) override {
        auto it = thumbnails.find(path);
        return it == thumbnails.end() ? nullptr : it->second;
    }
    bool showsPendingLabelForPath(const std::string& path) override { return pending.count(path) > 0; }
    void requestThumbnail(std::ptrdiff_t index) override { requested.push_back(index); }
    std::string displayNameForPath(const std::string& path) override { return path.substr(path.rfind('/') + 1); }
    std::string marksLabelForPath(const std::string& path) override {
        auto it = badges.find(path);
        return it == badges.end() ? std::string() : it->second;
    }
    bool isCopiedPath(const std::string& path) const override { return copied.count(path) > 0; }
    bool isCutPath(const std::string& path) const override { return cut.count(path) > 0; }

    std::vector<std::string> list;
    KWIndexSet selected;
    // Photo 0 is active from the start, even with an empty list, so cell 0 has that state in tests
    // that don't set it.
    std::ptrdiff_t active = 0;
    double size = 180;
    bool fill = false;
    bool reading = false;
    bool filtered = false;
    std::set<std::string> failedPaths;
    // Null unless a test creates it. The cut photo test draws a thumbnail this way, so the drawing
    // must also work without renditions.
    std::shared_ptr<KWThumbnailRenditions> cache;
    std::map<std::string, KWThumbnailImage> thumbnails;
    std::set<std::string> pending;
    std::map<std::string, std::string> badges;
    std::set<std::string> copied;
    std::set<std::string> cut;
    // Keeps the order of the calls, which lets a test check both which cells asked and in what
    // sequence.
    std::vector<std::ptrdiff_t> requested;
};

constexpr QSize kViewport(1000, 600);

// The layout is computed from source.list and source.size at the time of the call, so a test has
// to set both first. Visible and dirty areas are the whole viewport, as if nothing were scrolled.
QImage draw(FakeSource& source, bool rubberBand = false, QRectF band = {}) {
    QImage image(kViewport, QImage::Format_ARGB32_Premultiplied);
    // Magenta makes a pixel that the drawing left untouched easy to tell from the near-black
    // background.
    image.fill(Qt::magenta);
    KWGridDrawPass pass;
    pass.layout = KWLayoutThumbnailGrid(QSizeF(kViewport), source.list.size(), source.size);
    pass.dirty = QRectF(QPointF(0, 0), QSizeF(kViewport));
    pass.visible = pass.dirty;
    pass.rubberBand = rubberBand;
    pass.selectionRect = band;
    QPainter painter(&image);
    KWDrawThumbnailGrid(painter, source, pass);
    return image;
}

KWThumbnailImage red_image() {
    QImage image(640, 427, QImage::Format_RGB32);
    image.fill(QColor(250, 20, 20));
    return KWMakeThumbnailImage(image, true);
}

// Compares the three colour channels one by one and ignores alpha. The tolerance allows for
// rounding and blending; tests that sample flat fills lower it to 1.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int differing_pixels(const QImage& a, const QImage& b, QRect area) {
    int count = 0;
    // QRect's bottom() and right() name the last pixels inside the rectangle, hence <= in both
    // loops. The area must lie within both images.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++count;
    return count;
}

std::vector<std::string> folder_of(int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) list.push_back("/shoot/IMG_" + std::to_string(1000 + i) + ".CR2");
    return list;
}

// The grid's first cell in a 1000-point viewport with 180-point thumbnails.
const QRectF kFirstBox(18, 12, 180, 180);

// The reading and filtered flags are set one at a time, then neither, and the text in the middle
// must change each time. With no cells there is nothing to request.
TEST(ThumbnailGridDrawing, showsOneOfThreeMessagesForAnEmptyList) {
    FakeSource source;
    source.reading = true;
    const QImage reading = draw(source);
    source.reading = false;
    source.filtered = true;
    const QImage filtered = draw(source);
    source.filtered = false;
    const QImage none = draw(source);
    const QRect middle(100, 250, 800, 100);
    EXPECT_GT(differing_pixels(reading, filtered, middle), 50);
    EXPECT_GT(differing_pixels(filtered, none, middle), 50);
    EXPECT_TRUE(near(none.pixelColor(5, 5), QColor::fromRgbF(0.08f, 0.08f, 0.08f), 1));
    EXPECT_TRUE(source.requested.empty());
}

TEST(ThumbnailGridDrawing, drawsAPlaceholderAndAsksForMissingThumbnails) {
    FakeSource source;
    source.list = folder_of(3);
    source.failedPaths = {source.list[1]};
    const QImage image = draw(source);
    // The failed photo is requested as well: having failed does not stop a cell from asking.
    EXPECT_EQ(source.requested, (std::vector<std::ptrdiff_t>{0, 1, 2}));
    // The sample is 30 points below the top of the box, clear of the label band that starts 80
    // points down.
    EXPECT_TRUE(near(image.pixelColor(QPoint(18 + 90, 12 + 30)), QColor::fromRgbF(0.12f, 0.12f, 0.12f), 1));

    // The failed cell carries its "No preview" label across the middle of its box.
    FakeSource plain;
    plain.list = source.list;
    const QImage unlabelled = draw(plain);
    const QRect secondLabel(18 + 196, 12 + 80, 180, 20);
    const QRect firstLabel(18, 12 + 80, 180, 20);
    EXPECT_GT(differing_pixels(image, unlabelled, secondLabel), 20);
    // The same cell without a failure must match exactly, which shows that the label stays in the
    // failed cell.
    EXPECT_EQ(differing_pixels(image, unlabelled, firstLabel), 0);
}

TEST(ThumbnailGridDrawing, drawsThumbnailsThroughTheRenditions) {
    FakeSource source;
    source.list = folder_of(2);
    source.cache = KWThumbnailRenditions::create(64 << 20);
    source.thumbnails[source.list[0]] = red_image();
    const QImage image = draw(source);
    EXPECT_TRUE(near(image.pixelColor(kFirstBox.center().toPoint()), QColor(250, 20, 20), 2));
    // Drawing itself filled the cache: the test put nothing in it, yet photo 0 has an entry
    // afterwards.
    EXPECT_TRUE(source.cache->entryForPath(source.list[0], 0));
    EXPECT_EQ(source.requested, std::vector<std::ptrdiff_t>{1});
}

TEST(ThumbnailGridDrawing, ringsTheSelectedCellInTheAccentColour) {
    FakeSource source;
    source.list = folder_of(2);
    source.selected = {0};
    const QImage image = draw(source);
    // The ring lies outside the thumbnail: x = 16 is two points left of the box, which starts at
    // 18. The same spot beside the unselected second cell, x = 212, must not be near the accent.
    EXPECT_TRUE(near(image.pixelColor(QPoint(int(kFirstBox.left()) - 2, int(kFirstBox.center().y()))), KWAccentBlue(), 8));
    EXPECT_FALSE(near(image.pixelColor(QPoint(18 + 196 - 2, int(kFirstBox.center().y()))), KWAccentBlue(), 40));
}

TEST(ThumbnailGridDrawing, dimsACutPhotoAfterDrawingItSelected) {
    FakeSource source;
    source.list = folder_of(1);
    source.selected = {0};
    source.thumbnails[source.list[0]] = red_image();
    const QImage plain = draw(source);
    source.cut = {source.list[0]};
    const QImage dimmed = draw(source);
    const QPoint centre = kFirstBox.center().toPoint();
    // Both draws differ only in the cut state, so the drop of more than 80 in red comes from the
    // dimming.
    EXPECT_LT(dimmed.pixelColor(centre).red(), plain.pixelColor(centre).red() - 80);
    // The part of the ring under the thumbnail lies inside the cell and is dimmed too.
    const QPoint ring(int(kFirstBox.center().x()), int(kFirstBox.bottom()) + 2);
    EXPECT_TRUE(near(plain.pixelColor(ring), KWAccentBlue(), 8));
    EXPECT_LT(dimmed.pixelColor(ring).blue(), plain.pixelColor(ring).blue() - 40);
    // The lower bound makes sure the ring is dimmed, not painted over.
    EXPECT_GT(dimmed.pixelColor(ring).blue(), 60);
}

TEST(ThumbnailGridDrawing, putsTheCopyMarkerBeforeTheCentredName) {
    FakeSource source;
    source.list = folder_of(1);
    source.copied = {source.list[0]};
    const QImage image = draw(source);
    // The width depends on the font in use, so it is measured here instead of being written as a
    // number.
    const double measured =
        std::ceil(QFontMetricsF(KWSystemFont(11)).horizontalAdvance(QStringLiteral("IMG_1000.CR2")));
    const double name = std::min(180.0 - 12, measured);
    // Marker and name are centred as one block, with 12 points for the marker. A name 80 wide
    // would give x = 18 + (180 - 80 - 12) / 2 = 62; the longest allowed, 168, gives 18.
    const double x = 18 + (180 - name - 12) / 2;
    const double y = 12 + 180 + 7 + 4;
    EXPECT_TRUE(near(image.pixelColor(QPoint(int(x + 3), int(y + 3))), QColor::fromRgbF(0.25f, 1.0f, 0.4f), 30));
}

TEST(ThumbnailGridDrawing, fillsASelectedListRowAndDrawsItsBadgeAtTheRight) {
    FakeSource source;
    source.size = 50;
    source.list = folder_of(3);
    source.selected = {1};
    // The badge width worked out below counts three characters, not the nine bytes they take in
    // UTF-8.
    source.badges[source.list[1]] = "\u2605\u2605\u2605";
    const QImage image = draw(source);
    const QColor background = QColor::fromRgbF(0.08f, 0.08f, 0.08f);
    // Row 1 of the list: (8, 44, 232, 34), filled with the accent at alpha 0.28.
    EXPECT_FALSE(near(image.pixelColor(QPoint(150, 46)), background, 10));
    // Row 0 is sampled at the same offset, two points below its top, and must show the bare
    // background.
    EXPECT_TRUE(near(image.pixelColor(QPoint(150, 10)), background, 1));

    FakeSource unbadged = source;
    unbadged.badges.clear();
    const QImage plain = draw(unbadged);
    // The badge (3 x 11 + 8 = 41 points wide) ends at the label's right edge, x = 8 + 44 + 174.
    EXPECT_GT(differing_pixels(image, plain, QRect(226 - 41, 44 + 9, 41, 19)), 10);
}

TEST(ThumbnailGridDrawing, drawsTheRubberBandOverTheCells) {
    FakeSource source;
    source.list = folder_of(2);
    const QImage image = draw(source, true, QRectF(100, 300, 200, 100));
    const QColor inside = image.pixelColor(200, 350);
    // The band starts at y 300 and the cells end at 220, so here it covers plain grey. Any lead of
    // blue over red therefore comes from the band's own fill.
    EXPECT_GT(inside.blue(), inside.red() + 20);
    // A line centred on x = 100 may fall on the pixel column to either side, so both are accepted.
    EXPECT_TRUE(near(image.pixelColor(100, 350), KWAccentBlue(), 8) || near(image.pixelColor(99, 350), KWAccentBlue(), 8));
}

}  // namespace
