#pragma once

// The right half of the Message & Send step: the message as the client will receive it, in a
// web view that runs no script, fetches nothing from outside the page and never leaves it,
// and a plain-text editor in which the photographer changes the message. The page is built by
// gallery/wizard/KWGalleryEmailPreview (every text escaped). Main thread only.

#include "gallery/wizard/KWGalleryEmailPreview.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QWebEngineProfile;
class QWebEngineView;

class KWGalleryEmailPreview : public QWidget {
    Q_OBJECT
public:
    explicit KWGalleryEmailPreview(QWidget* parent = nullptr);
    ~KWGalleryEmailPreview() override;

    /// The editor is shown instead of the preview while editing.
    bool editing() const { return editing_; }
    void setEditing(bool editing);
    QPlainTextEdit* editorTextView() const { return editor_; }
    QWidget* editorHeader() const { return header_; }
    /// The web view, made with the first render.
    QWebEngineView* webView() const { return webView_; }
    /// Called with the editor's text on every change the user makes.
    void setOnTextEdited(std::function<void(const QString&)> onTextEdited) { onTextEdited_ = std::move(onTextEdited); }

    /// Builds the page from `content` and loads it. With `content.showFrame` and a photo, the
    /// photo is embedded as a JPEG of at most 420 pixels, encoded once per image.
    void renderPreview(KWGalleryEmailPreviewContent content, const QImage& frameImage);
    /// The page of the last render.
    const std::string& html() const { return html_; }
    /// Photos encoded into the page so far.
    int encodedImages() const { return encodedImages_; }

    /// The data URI of `image` as the page embeds it: scaled to at most 420 pixels, JPEG at
    /// quality 84; empty for an image without pixels.
    static std::string imageDataURI(const QImage& image);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureWebView();
    void layoutViews();

    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* subheading_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    bool editing_ = false;
    bool settingText_ = false;
    std::function<void(const QString&)> onTextEdited_;
    std::string html_;
    qint64 cachedImageKey_ = 0;
    std::string cachedImageURI_;
    int encodedImages_ = 0;
};
