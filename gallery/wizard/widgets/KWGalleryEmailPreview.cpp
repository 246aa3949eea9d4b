/*
 * Shows an offer message in one widget, either as a rendered page or as text to edit. The
 * constructor builds the editor and its header, while the web view and its profile wait for the
 * first renderPreview(), which embeds the photo, builds the HTML and loads it. setEditing()
 * chooses which side is visible, and layoutViews() places whatever exists at that moment. Edits
 * leave through a callback and do not change the page by themselves; a new renderPreview() does
 * that.
 */
#include "gallery/wizard/widgets/KWGalleryEmailPreview.h"

#include "platform/kit/KWWebEngineGL.h"
#include "ui/KWControlDrawing.h"

#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>

namespace {

// Nothing the page names is fetched: only the page itself and its embedded photo, both data
// URLs, are loaded.
class KWLocalOnlyInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    // An http image or style sheet named in the message is blocked here by its scheme, while the
    // page and its photo pass as data URLs.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("data") && scheme != QLatin1String("about")) info.block(true);
    }
};

// The preview never leaves its page: only the loads the view starts itself pass; link
// clicks, form submissions, reloads and history moves are refused.
class KWPreviewPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // setHtml() loads its page as a data URL, so that scheme has to pass or the preview stays
    // empty. Both tests must hold: a clicked link to a data URL is still refused, because its type
    // is a link click.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override {
        if (type != NavigationTypeOther && type != NavigationTypeTyped) return false;
        return url.scheme() == QLatin1String("data") || url.toString() == QLatin1String("about:blank");
    }
    // A link that asks for a new window gets no page to open in.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// Plain widgets paint the Window role and text views the Base role, so both are set. Without
// auto-fill a child widget would let its parent's background show through.
void set_background(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

const QColor kPaper = QColor::fromRgbF(0.925f, 0.925f, 0.925f);
const QColor kEditing = QColor::fromRgbF(0.11f, 0.11f, 0.12f);

}  // namespace

KWGalleryEmailPreview::KWGalleryEmailPreview(QWidget* parent) : QWidget(parent) {
    set_background(this, kPaper);

    header_ = new QWidget(this);
    set_background(header_, QColor::fromRgbF(0.16f, 0.16f, 0.17f));
    heading_ = new QLabel(QStringLiteral("Edit message text"), header_);
    heading_->setFont(KWSystemFont(13.5, QFont::DemiBold));
    heading_->setStyleSheet(QStringLiteral("color: white"));
    subheading_ = new QLabel(
        QStringLiteral("Change any word. The gallery button and framed print card are added automatically."), header_);
    subheading_->setWordWrap(true);
    subheading_->setFont(KWSystemFont(11.5));
    subheading_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,148)"));

    editor_ = new QPlainTextEdit(this);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(KWSystemFont(13));
    editor_->setUndoRedoEnabled(true);
    editor_->setAccessibleName(QStringLiteral("Client offer message"));
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgb(23,23,26); color: white; padding: 12px; }"));
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (settingText_ || !onTextEdited_) return;
        onTextEdited_(editor_->toPlainText());
    });
    header_->hide();
    editor_->hide();
    layoutViews();
}

// Profile and view are both children of this widget, so the base destructor would delete them in
// its own order. Deleting the view here takes its page, a child of the view, along first.
KWGalleryEmailPreview::~KWGalleryEmailPreview() {
    // The page goes before the profile it was made with.
    delete webView_;
    webView_ = nullptr;
}

// Does nothing once the view exists. The GL setup has to precede the first web view.
void KWGalleryEmailPreview::ensureWebView() {
    if (webView_ != nullptr) return;
    KWEnsureWebEngineGL();
    // An off-the-record profile: nothing of the preview is stored.
    profile_ = new QWebEngineProfile(this);
    profile_->setUrlRequestInterceptor(new KWLocalOnlyInterceptor(profile_));
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineSettings* settings = profile_->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    webView_ = new QWebEngineView(this);
    // The page must be given this profile; a page on the default one would miss the interceptor
    // and the settings above.
    webView_->setPage(new KWPreviewPage(profile_, webView_));
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    // The first render may come while the editor is open, so the new view takes over the current
    // mode.
    webView_->setVisible(!editing_);
    layoutViews();
}

void KWGalleryEmailPreview::setEditing(bool editing) {
    editing_ = editing;
    if (webView_) webView_->setVisible(!editing);
    header_->setVisible(editing);
    editor_->setVisible(editing);
    set_background(this, editing ? kEditing : kPaper);
    // Focus comes after the editor is shown, since a hidden widget cannot hold it.
    if (editing) editor_->setFocus();
    layoutViews();
}

void KWGalleryEmailPreview::resizeEvent(QResizeEvent*) { layoutViews(); }

void KWGalleryEmailPreview::layoutViews() {
    const int W = width(), H = height();
    if (webView_) webView_->setGeometry(0, 0, W, H);
    header_->setGeometry(0, 0, W, 62);
    // Inside the header, from its top: the subheading's bottom lies 6 points above the
    // header's bottom, the heading 37.
    heading_->setGeometry(16, 62 - 37 - 18, std::max(W - 32, 40), 18);
    subheading_->setGeometry(16, 62 - 6 - 28, std::max(W - 32, 40), 28);
    // The lower bound keeps the height positive in a tiny widget: at H = 50 the difference is -12
    // and the editor gets 40.
    editor_->setGeometry(0, 62, W, std::max(H - 62, 40));
}

std::string KWGalleryEmailPreview::imageDataURI(const QImage& image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    // A photo of 2100 by 1400 gets the scale 0.2 and becomes 420 by 280; one of 300 by 200 keeps
    // its size, as the scale stops at 1.
    const double scale = std::min(420.0 / std::max(image.width(), image.height()), 1.0);
    // A very thin image could round to zero: 5000 by 3 scales to a height of 0.25, which is raised
    // to 1.
    const int w = std::max(int(std::lround(image.width() * scale)), 1);
    const int h = std::max(int(std::lround(image.height() * scale)), 1);
    QImage bitmap(w, h, QImage::Format_RGBA8888);
    if (bitmap.isNull()) return {};
    bitmap.fill(Qt::transparent);
    {
        // The painter must end before the bitmap is converted, hence the inner block.
        QPainter painter(&bitmap);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, w, h), image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!bitmap.convertToFormat(QImage::Format_RGB888).save(&buffer, "JPEG", 84) || bytes.isEmpty()) return {};
    return "data:image/jpeg;base64," + bytes.toBase64().toStdString();
}

void KWGalleryEmailPreview::renderPreview(KWGalleryEmailPreviewContent content, const QImage& frameImage) {
    if (content.showFrame && !frameImage.isNull()) {
        // The featured photo is encoded once per image; a new image replaces the cache.
        if (frameImage.cacheKey() != cachedImageKey_ || cachedImageURI_.empty()) {
            // Copies that share their pixels have the same cache key and reuse the URI. An empty
            // URI, left by a failed encoding, is tried again on the next render.
            cachedImageURI_ = imageDataURI(frameImage);
            cachedImageKey_ = frameImage.cacheKey();
            ++encodedImages_;
        }
        content.imageURI = cachedImageURI_;
    } else {
        // Whatever URI the caller put in is dropped, so a page without a frame or photo carries no
        // image.
        content.imageURI.clear();
    }
    html_ = KWGalleryEmailPreviewHTML(content);
    ensureWebView();
    // Qt turns the text into a data URL and limits it to 2 MB, which is why the embedded photo has
    // to stay small.
    webView_->setHtml(QString::fromStdString(html_), QUrl());
}
