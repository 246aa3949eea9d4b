/*
 * Builds a fixed 680 by 672 page of labels, cards and links once, inside a scroll area in a
 * top-level window, and shows that same window on each request. Construction runs through
 * loadWindow, which lays out the page with the label, rule, card and link helpers. Colours are
 * palette indices: surfaces and photographs resolve them while painting, but labels keep a
 * resolved colour, so applyAppearance must follow each change of appearance. presentForWindow
 * makes that change, then sizes and places the window if it is hidden. Closing only hides it, and
 * the controller's destructor deletes it.
 */
#include "app/KWAboutWindow.h"

#include "app/KWBundleResources.h"
#include "app/KWWelcomeDialog.h"
#include "platform/kit/KWWorkspace.h"
#include "ui/KWControlDrawing.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Ties KWAboutLabel, which stores the palette index under this name, to applyAppearance, which
// reads it back to recolour the label.
constexpr char kColourProperty[] = "kwAboutColour";

// A soft shadow: the rectangle's coverage blurred by repeated box passes.
QImage blurred_shadow(const QSizeF& size, double radius, const QColor& colour) {
    // The margin leaves room for the blur to spread. For radius 9 it is 18 pixels on each side,
    // while three passes with a reach of 5 spread coverage by at most 15, so the shadow is not cut
    // off at the image's edge.
    const int margin = int(std::ceil(radius * 2));
    const int w = int(std::ceil(size.width())) + 2 * margin;
    const int h = int(std::ceil(size.height())) + 2 * margin;
    if (w <= 0 || h <= 0) return {};
    std::vector<float> a(std::size_t(w) * std::size_t(h), 0.0f);
    for (int y = margin; y < h - margin; ++y) {
        for (int x = margin; x < w - margin; ++x) a[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1.0f;
    }
    // Half the radius is the reach of one pass, and at least 1 so that a tiny radius still blurs.
    // Radius 9 gives 4.5, rounded to 5, so each pass averages up to 11 neighbouring samples.
    const int r = std::max(1, int(std::lround(radius / 2)));
    std::vector<float> t(a.size());
    // Each pass blurs along rows from a into t, then along columns from t back into a, so the
    // result is in a again. Three box passes come close to a Gaussian falloff.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                int n = 0;
                // The window is cut at the image's edge and n counts only the samples really
                // taken, so the division below stays a true average and n is at least 1.
                for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k, ++n) sum += a[std::size_t(y) * std::size_t(w) + std::size_t(k)];
                t[std::size_t(y) * std::size_t(w) + std::size_t(x)] = sum / float(n);
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float sum = 0;
                int n = 0;
                for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k, ++n) sum += t[std::size_t(k) * std::size_t(w) + std::size_t(x)];
                a[std::size_t(y) * std::size_t(w) + std::size_t(x)] = sum / float(n);
            }
        }
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const float alpha = a[std::size_t(y) * std::size_t(w) + std::size_t(x)] * float(colour.alphaF());
            const int a8 = int(std::lround(alpha * 255));
            // The image format holds premultiplied colour, so the channels must be scaled by alpha
            // before they are stored. Full coverage with an alpha of 0.28 gives 71 of 255.
            line[x] = qPremultiply(qRgba(colour.red(), colour.green(), colour.blue(), a8));
        }
    }
    return image;
}

// An absent path and a file that cannot be decoded both end as a null image, which
// KWAboutPhotoView shows as its plain backdrop.
QImage load_image(const std::optional<QString>& path) {
    if (!path) return {};
    QImage image(*path);
    return image;
}

}  // namespace

KWDynamicColor KWAboutColor(int index) {
    // Callers pass bare indices and labels store them, so the order of the entries is part of the
    // contract: moving one recolours whatever uses its index.
    static const KWDynamicColor palette[7] = {
        KWDynamicColorFromRGB(0xFAF8F4, 0x232522), KWDynamicColorFromRGB(0xFFFEFA, 0x2C2E2A),
        KWDynamicColorFromRGB(0x252C28, 0xEEEAE2), KWDynamicColorFromRGB(0x677069, 0xB1B8AF),
        KWDynamicColorFromRGB(0xDEDFD7, 0x41463E), KWDynamicColorFromRGB(0x365D46, 0xC6DCC6),
        KWDynamicColorFromRGB(0xE5E2DA, 0x363A33),
    };
    return palette[index >= 0 && index < 7 ? index : 0];
}

int KWAboutContentHeight(int visibleHeight, int decorations) {
    // The 300 floor is applied before the cap at the page height. With 30 of decorations, a
    // visible height of 1040 gives 672, 600 gives 538 and the page scrolls, and 300 gives 300
    // although only 238 is left.
    return std::min(KWAboutWindowController::pageHeight, std::max(visibleHeight - decorations - 32, 300));
}

// ---- Views --------------------------------------------------------------------------

KWAboutSurface::KWAboutSurface(QWidget* parent) : QWidget(parent) {}

void KWAboutSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KWAppearance appearance = KWAppearanceOf(this);
    QRectF bounds(rect());
    // A pen 1 wide is centred on its path, so the path moves in by half a unit. Otherwise the
    // outer half of the outline would fall outside the widget and be lost.
    if (strokeColor) bounds.adjust(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(path, fillColor.resolve(appearance));
    if (strokeColor) {
        painter.setPen(QPen(strokeColor->resolve(appearance), 1));
        painter.drawPath(path);
    }
}

KWAboutPhotoView::KWAboutPhotoView(QWidget* parent) : QWidget(parent) {}

double KWAboutPhotoView::scaleFor(const QSizeF& image, const QSizeF& bounds, bool framed) {
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones, before the divisions below.
    if (!(image.width() > 0) || !(image.height() > 0)) return 0;
    if (framed) {
        // The smaller ratio keeps the whole print in view with space around it. A 3000 by 2000
        // image in 302 by 169 is limited by height: 0.84 * 169 / 2000 is about 0.071, so it is
        // drawn about 213 by 142.
        return std::min(0.85 * bounds.width() / image.width(), 0.84 * bounds.height() / image.height());
    }
    // The larger ratio leaves no gap. The same 3000 by 2000 image scales by 302 / 3000 to about
    // 302 by 201, and the clip in paintEvent removes the surplus height equally above and below.
    return std::max(bounds.width() / image.width(), bounds.height() / image.height());
}

void KWAboutPhotoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KWAboutColor(6).resolve(KWAppearanceOf(this)));
    // The backdrop is already painted here, so a view without a picture still shows a filled area.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return;
    const QSizeF bounds = QSizeF(size());
    const double s = scaleFor(QSizeF(image.size()), bounds, framed);
    painter.save();
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF drawn(image.width() * s, image.height() * s);
    const QPointF centre(bounds.width() / 2, bounds.height() / 2);
    if (framed) {
        // The shadow falls down and to the right of the print, whatever its tilt.
        const QImage shadow = blurred_shadow(drawn, 9, QColor::fromRgbF(0, 0, 0, 0.28f));
        painter.save();
        // The offset comes before the rotation, so it is measured along the view's axes and not
        // the tilted ones. The inner save and restore drop this transform, and the print then
        // starts again from the untouched centre.
        painter.translate(centre + QPointF(5, 5));
        painter.rotate(-4);
        painter.drawImage(QPointF(-shadow.width() / 2.0, -shadow.height() / 2.0), shadow);
        painter.restore();
        painter.translate(centre);
        painter.rotate(-4);
    } else {
        painter.translate(centre);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()), image);
    painter.restore();
}

KWAboutLink::KWAboutLink(const QString& title, QWidget* parent) : KWButton(title, parent) {
    setCursor(Qt::PointingHandCursor);
}

// CustomizeWindowHint turns off the default title bar controls, leaving just the title and close
// button named here. There is no parent, so the controller has to delete the panel itself.
KWAboutPanel::KWAboutPanel() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {}

void KWAboutPanel::applyAppearance() {
    const KWAppearance appearance = KWAppearanceOf(this);
    // The search is recursive, so it also reaches labels inside the cards and the version chip.
    // Labels without the property, such as the icon, keep their palette.
    for (QLabel* label : findChildren<QLabel*>()) {
        const QVariant index = label->property(kColourProperty);
        if (!index.isValid()) continue;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, KWAboutColor(index.toInt()).resolve(appearance));
        label->setPalette(palette);
    }
    QPalette own = palette();
    own.setColor(QPalette::Window, KWAboutColor(0).resolve(appearance));
    setPalette(own);
    update();
}

void KWAboutPanel::keyPressEvent(QKeyEvent* event) {
    // The keypad flag only tells where a key sits, so it is removed before the exact comparison
    // with the permitted modifiers.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
        (event->key() == Qt::Key_W && modifiers == Qt::ControlModifier)) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool KWAboutPanel::event(QEvent* event) {
    // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the
    // key arrive as an ordinary press, which keyPressEvent then turns into a close. The test must
    // stay in step with the one there.
    if (event->type() == QEvent::ShortcutOverride) {
        // Ctrl+W is the window's own, before any application shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_W && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

QLabel* KWAboutLabel(QWidget* parent, const QString& text, const QFont& font, int colorIndex,
                     double x, double y, double width, double height) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(font);
    label->setProperty(kColourProperty, colorIndex);
    QPalette palette = label->palette();
    // The colour is resolved for the parent's appearance at this moment only; the index stored
    // above lets applyAppearance resolve it again later.
    palette.setColor(QPalette::WindowText, KWAboutColor(colorIndex).resolve(KWAppearanceOf(parent)));
    label->setPalette(palette);
    label->setGeometry(QRectF(x, y, width, height).toRect());
    return label;
}

KWAboutSurface* KWAboutRule(QWidget* parent, double x, double y, double width, double height) {
    auto* rule = new KWAboutSurface(parent);
    rule->fillColor = KWAboutColor(4);
    rule->setGeometry(QRectF(x, y, width, height).toRect());
    return rule;
}

// ---- KWAboutWindowController --------------------------------------------------------

KWAboutWindowController::KWAboutWindowController() { loadWindow(); }

// Deleting the window also deletes the scroll area, page, cards and links through Qt's parent
// ownership. The click handlers capture this controller, so the links must not outlive it.
KWAboutWindowController::~KWAboutWindowController() { delete window_; }

void KWAboutWindowController::loadWindow() {
    window_ = new KWAboutPanel();
    window_->setWindowTitle("About Velmor Select");
    // Closing must only hide the window, because window_, scroll_ and page_ are used again by the
    // next presentForWindow.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setAutoFillBackground(true);
    window_->setFixedSize(pageWidth, pageHeight);

    scroll_ = new QScrollArea(window_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    // The page keeps its own size when presentForWindow makes the window shorter, and the vertical
    // scroll bar then reaches the rest.
    scroll_->setWidgetResizable(false);
    scroll_->setGeometry(0, 0, pageWidth, pageHeight);

    auto* page = new KWAboutSurface();
    page->fillColor = KWAboutColor(0);
    page->resize(pageWidth, pageHeight);
    page_ = page;

    auto* icon = new QLabel(page);
    icon->setGeometry(28, 16, 72, 72);
    icon->setScaledContents(true);
    icon->setAccessibleName("Velmor Select");
    // The icon's own artwork; the application icon when it is missing or unreadable.
    QImage artwork;
    if (const auto path = KWBundleResource("Quillmar", "svg")) {
        QSvgRenderer renderer(*path);
        if (renderer.isValid()) {
            // The artwork is drawn at twice the label's 72 points and scaled down by the label,
            // which keeps detail for denser displays.
            artwork = QImage(QSize(144, 144), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds uninitialised memory, so it must be cleared before the drawing is
            // laid over it.
            artwork.fill(Qt::transparent);
            QPainter painter(&artwork);
            renderer.render(&painter);
        }
    }
    icon->setPixmap(artwork.isNull() ? KWApplicationIcon().pixmap(QSize(144, 144))
                                     : QPixmap::fromImage(artwork));

    const QFont nameFont = KWSystemFont(34, QFont::DemiBold);
    QLabel* name = KWAboutLabel(page, "Velmor Select", nameFont, 2, 117, 22, 320, 44);
    name->setWordWrap(false);
    // The title is measured so that the version chip can follow it in whatever font is in use. A
    // measured width of 224 gives w = 230, and the chip then starts at 117 + 230 + 12 = 359.
    const double w = std::ceil(QFontMetricsF(nameFont).horizontalAdvance(name->text())) + 6;
    name->setGeometry(117, 22, int(w), 44);

    auto* chip = new KWAboutSurface(page);
    chip->fillColor = KWAboutColor(0);
    chip->strokeColor = KWAboutColor(4);
    chip->cornerRadius = 11;
    chip->setGeometry(int(117 + w + 12), 32, 126, 23);
    // The text is fixed while the window is built, so KWRunApplication sets the version and the
    // build property before it creates the controller. A missing property gives an empty build.
    const QString version = QCoreApplication::applicationVersion();
    const QString build = qApp != nullptr ? qApp->property("KWBuildVersion").toString() : QString();
    QLabel* chipText = KWAboutLabel(chip, QString::fromUtf8("%1 \u00b7 Build %2").arg(version, build),
                                    KWSystemFont(11, QFont::Medium), 3, 3, 3, 120, 17);
    chipText->setAlignment(Qt::AlignCenter);

    KWAboutLabel(page, "Less sorting. More photography.", KWSystemFont(13), 3, 117, 65, 500, 22);
    const QFont serif = KWFontNamed("Georgia", 28);
    KWAboutLabel(page, "Made by a photographer.", serif, 2, 28, 112, 624, 35);
    KWAboutLabel(page, "Shared with photographers.", serif, 5, 28, 145, 624, 35);

    KWAboutRule(page, 28, 191, 22, 1);
    KWAboutLabel(page, "Built at the editing desk, for the hours after the shoot.", KWSystemFont(11), 3,
                 60, 183, 540, 19);

    // The cards leave equal margins: 28 + 304 = 332, a gap of 16 to 348, and 348 + 304 = 652,
    // which is 28 short of the page width.
    addProjectTo(page, QRectF(28, 219, 304, 364), true);
    addProjectTo(page, QRectF(348, 219, 304, 364), false);

    QLabel* invitation = KWAboutLabel(
        page, "Velmor Select is free. If it helps your work, take a look at what else I create.",
        KWSystemFont(11), 3, 28, 599, 624, 20);
    invitation->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    KWAboutRule(page, 0, 630, 680, 1);
    KWAboutLabel(page, "Made for photographers", KWSystemFont(11), 3, 28, 640, 170, 17);
    KWAboutLabel(page, "Free to use", KWSystemFont(11), 3, 360, 640, 140, 17);

    std::optional<QUrl> terms;
    // Other applications cannot open a path inside the program, so the link points to a copy in
    // the cache folder. Without that copy, terms stays empty and addLink disables the link.
    if (const auto file = KWBundleResourceFile("LICENSE", "txt")) terms = QUrl::fromLocalFile(*file);
    KWAboutLink* termsLink = addLink("Terms", terms, page, QRectF(510, 635, 61, 25), false);
    KWAboutLink* feedbackLink =
        addLink("Feedback", QUrl(KWAboutAddresses::feedback), page, QRectF(577, 635, 76, 25), false);
    // The frames were measured for a narrower system font: each footer link is at least as
    // wide as its title needs, right-aligned as before, 6 points apart.
    int right = feedbackLink->geometry().right() + 1;
    // Feedback goes first because its final width decides how far Terms must move left. With edges
    // at 653 and 571 and size hints of 80 and 70, Feedback spans 573 to 653 and Terms 497 to 567.
    // If both titles fit, neither frame moves.
    for (KWAboutLink* link : {feedbackLink, termsLink}) {
        QRect frame = link->geometry();
        const int width = std::max(frame.width(), link->sizeHint().width());
        right = std::min(right, frame.right() + 1);
        link->setGeometry(right - width, frame.y(), width, frame.height());
        right -= width + 6;
    }

    // The scroll area takes ownership of the page, which was created without a parent.
    scroll_->setWidget(page);
    // The appearance must be set first, since applyAppearance reads it from the window to recolour
    // the labels built above.
    KWSetAppearance(window_, KWAppearance::dark);
    window_->applyAppearance();
}

void KWAboutWindowController::addProjectTo(QWidget* page, const QRectF& frame, bool printing) {
    const double W = frame.width();
    auto* card = new KWAboutSurface(page);
    card->fillColor = KWAboutColor(1);
    card->strokeColor = KWAboutColor(4);
    card->cornerRadius = 14;
    // Everything below is placed relative to the card and not the page, so only this frame tells
    // the two cards' positions apart.
    card->setGeometry(frame.toRect());

    auto* picture = new KWAboutPhotoView(card);
    // The inset of 1 keeps the picture off the card's outline.
    picture->setGeometry(QRectF(1, 1, W - 2, 169).toRect());
    picture->framed = printing;
    picture->image = load_image(KWBundleResource(printing ? "printing" : "photograph", "jpg", "About"));
    picture->setAccessibleName(printing ? "Framed photograph from Velmor Gallery"
                                        : "Lake at dawn and pine ridge at dusk, personal work");
    // The card's rounded corners clip its picture.
    QPainterPath clip;
    // The mask is in the picture's coordinates, where the card's corner lies at (-1, -1). Its
    // height repeats the 364 of the frames passed by loadWindow and its radius the card's 14, so
    // these values must change together.
    clip.addRoundedRect(QRectF(-1, -1, W, 364), 14, 14);
    picture->setMask(QRegion(clip.toFillPolygon().toPolygon()));

    KWAboutLabel(card, printing ? "FOR YOUR PHOTOGRAPHY" : "MY PERSONAL WORK",
                 KWSystemFont(11, QFont::DemiBold), 3, 17, 184, W - 34, 17);
    KWAboutLabel(card, printing ? KWAboutAddresses::galleryHost : KWAboutAddresses::authorHost,
                 KWFontNamed("Georgia", 27), 2, 17, 204, W - 34, 37);
    KWAboutLabel(card, printing ? "Fine art printing & framing" : "Landscape and travel photography",
                 KWSystemFont(12, QFont::DemiBold), 2, 17, 245, W - 34, 20);
    KWAboutLabel(card,
                 printing ? QString::fromUtf8("Your photographs, beautifully printed\n"
                                              "and framed for your clients\u2019 walls.")
                          : QString("Explore my photographic collections\n"
                                    "and discover limited edition prints."),
                 KWSystemFont(12), 3, 17, 272, W - 34, 37);
    KWAboutRule(card, 17, 321, W - 34, 1);
    addLink(printing ? "Explore printing & framing" : "Discover my photographs",
            QUrl(printing ? KWAboutAddresses::galleryPage : KWAboutAddresses::authorSite), card,
            QRectF(15, 327, W - 30, 26), true);
}

KWAboutLink* KWAboutWindowController::addLink(const QString& title, const std::optional<QUrl>& url,
                                              QWidget* view, const QRectF& frame, bool arrow) {
    auto* link = new KWAboutLink(title, view);
    const KWRect row = KWButtonFrame({frame.x(), frame.y(), frame.width(), frame.height()});
    link->setGeometry(QRectF(row.x, row.y, row.width, row.height).toRect());
    if (arrow) {
        link->setImage(KWSymbolImage("arrow.up.right"));
        link->setImagePosition(KWImagePosition::leading);
    }
    if (url) {
        link->URL = *url;
        link->setToolTip(url->toString(QUrl::FullyEncoded));
    }
    // A disabled button sends no clicks, so a link without a usable address stays visible but does
    // nothing.
    link->setEnabled(url.has_value() && url->isValid());
    link->setAccessibleName(title);
    // The link is also the context object, so the connection ends when the link is destroyed.
    QObject::connect(link, &QPushButton::clicked, link, [this, link] { openLink(link); });
    return link;
}

void KWAboutWindowController::openLink(const KWAboutLink* link) {
    if (link == nullptr || link->URL.isEmpty()) return;
    KWOpenURL(link->URL);
}

void KWAboutWindowController::presentForWindow(QWidget* window) {
    // The colours follow the calling window on each request, even when this window is already
    // open.
    KWSetAppearance(window_, window != nullptr ? KWAppearanceOf(window) : KWAppearance::dark);
    window_->applyAppearance();
    // A window that is already visible keeps its size and the place the user gave it.
    if (!window_->isVisible()) {
        QScreen* screen = window != nullptr ? window->screen() : nullptr;
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect visible = screen->availableGeometry();
            const int decorations = window_->frameGeometry().height() - window_->geometry().height();
            const int height = KWAboutContentHeight(visible.height(), decorations);
            window_->setFixedSize(pageWidth, height);
            scroll_->setGeometry(0, 0, pageWidth, height);
            // Read after the resize, so that the centring below uses the new height.
            const QRect outer = window_->frameGeometry();
            const QPointF centre = window != nullptr ? QRectF(window->frameGeometry()).center()
                                                     : QRectF(visible).center();
            const int fw = outer.width();
            const int fh = outer.height();
            // The far edge is limited first and the near edge last, so a window larger than the
            // display keeps its top left corner in view. On a display 1920 wide starting at 0, a
            // centre at 1800 asks for x = 1460 and gets 1240.
            const int x = std::max(visible.x(), std::min(int(std::lround(centre.x() - fw / 2.0)),
                                                         visible.x() + visible.width() - fw));
            const int y = std::max(visible.y(), std::min(int(std::lround(centre.y() - fh / 2.0)),
                                                         visible.y() + visible.height() - fh));
            window_->move(x, y);
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}
