#pragma once

#include "platform/kit/KWPalette.h"
#include "ui/KWAboutAddresses.h"
#include "ui/KWControls.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;

/// The About window's own palette (index 0-6: page background, card fill, primary text,
/// secondary text, rules and outlines, accent text, photo backdrop), each with a light and
/// a dark value. Indices outside 0-6 give index 0.
KWDynamicColor KWAboutColor(int index);

/// The About window's content height on a display whose visible height is `visibleHeight`
/// with window decorations `decorations` high: min(672, max(visible - decorations - 32, 300)).
int KWAboutContentHeight(int visibleHeight, int decorations);

/// A filled, optionally outlined rounded panel, drawn in the colours of its appearance.
class KWAboutSurface final : public QWidget {
    Q_OBJECT
public:
    explicit KWAboutSurface(QWidget* parent = nullptr);

    KWDynamicColor fillColor;
    /// No outline when unset.
    std::optional<KWDynamicColor> strokeColor;
    double cornerRadius = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A photograph drawn to cover the view, or as a tilted framed print with a shadow, on the
/// palette's photo backdrop.
class KWAboutPhotoView final : public QWidget {
    Q_OBJECT
public:
    explicit KWAboutPhotoView(QWidget* parent = nullptr);

    QImage image;
    bool framed = false;

    /// The scale at which the image is drawn in `bounds` (0 without a usable image).
    static double scaleFor(const QSizeF& image, const QSizeF& bounds, bool framed);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A link: an application button that opens its URL, with the pointing-hand cursor.
class KWAboutLink final : public KWButton {
    Q_OBJECT
public:
    explicit KWAboutLink(const QString& title, QWidget* parent = nullptr);
    QUrl URL;
};

/// The About window itself: Escape and Ctrl+W (no other modifier) close it; everything
/// else is handled as usual.
class KWAboutPanel final : public QWidget {
    Q_OBJECT
public:
    KWAboutPanel();

    /// Gives every label its palette colour for the window's appearance now.
    void applyAppearance();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
};

/// A wrapping label with `font` in palette colour `colorIndex`, at (x, y, width, height)
/// in the top-left coordinates of `parent`, added to it.
QLabel* KWAboutLabel(QWidget* parent, const QString& text, const QFont& font, int colorIndex,
                     double x, double y, double width, double height);

/// A hairline (palette colour 4) at (x, y, width, height) in `parent`.
KWAboutSurface* KWAboutRule(QWidget* parent, double x, double y, double width, double height);

/// Builds the About window once and shows it on request; the window hides when closed and
/// is shown again as it was. Kept by the controller; main thread only.
class KWAboutWindowController {
public:
    KWAboutWindowController();
    ~KWAboutWindowController();
    KWAboutWindowController(const KWAboutWindowController&) = delete;
    KWAboutWindowController& operator=(const KWAboutWindowController&) = delete;

    /// Shows the window near `window` (or centred on the primary display), sized to fit
    /// that display, and makes it active. A visible window is only brought forward.
    void presentForWindow(QWidget* window);

    /// Adds one illustrated card at `frame` (page coordinates).
    void addProjectTo(QWidget* page, const QRectF& frame, bool printing);
    /// Adds a link in the 26-point row centred in `frame`; disabled without a URL.
    KWAboutLink* addLink(const QString& title, const std::optional<QUrl>& url, QWidget* view,
                         const QRectF& frame, bool arrow);
    /// Opens the link's URL with the default handler; nothing without one.
    void openLink(const KWAboutLink* link);

    KWAboutPanel* window() const { return window_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* page() const { return page_; }

    /// The page's size.
    static constexpr int pageWidth = 680;
    static constexpr int pageHeight = 672;

private:
    void loadWindow();

    KWAboutPanel* window_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
};
