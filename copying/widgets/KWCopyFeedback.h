#pragma once

// The copy progress overlays: one capsule per copy in flight or just ended, over the
// photo's thumbnail cell or at the top right of the photo view. Main thread only.

#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class KWThumbnailBrowser;
class QTimer;

/// The state of one copy's overlay.
struct KWCopyFeedbackEntry {
    std::string source;       ///< The photo the copy was asked for.
    std::string destination;  ///< The copy folder.
    std::string message;      ///< The failure message, or empty.
    unsigned phase = 0;       ///< 0 copying, 1 copied, 2 already present, 3 failed.
    double started = 0;       ///< Seconds of uptime; reset when the copy completes.

    QString title() const;
    /// Infinite while copying, 2.4 s after a failure, 1.35 s otherwise.
    double duration() const;
};

/// Where a capsule goes, in its parent's coordinates (top-left origin).
struct KWCopyFeedbackPlace {
    QRectF frame;
    bool compact = false;
};

/// The capsule over a grid cell `cell` at thumbnail size `thumbnailSize`.
KWCopyFeedbackPlace KWCopyFeedbackGridPlace(const QRectF& cell, double thumbnailSize);
/// The capsule in a photo view of `width` points.
KWCopyFeedbackPlace KWCopyFeedbackViewerPlace(double width);

/// The drawing's fade (0 shown .. 1 gone) and scale of a capsule, and whether it is drawn.
struct KWCopyFeedbackLook {
    bool drawn = true;
    double fade = 0;
    double scale = 1;
};
KWCopyFeedbackLook KWCopyFeedbackLookAt(unsigned phase, double elapsed, double duration, bool reduceMotion);
/// The spinner's start angle in degrees: -90 with reduced motion, else a turn per 1.2 s.
double KWCopyFeedbackSpinnerAngle(double elapsed, bool reduceMotion);

/// What the overlays read of the application.
class KWCopyFeedbackHost {
public:
    virtual ~KWCopyFeedbackHost() = default;
    /// The current copy folder; entries for another folder show nothing.
    virtual std::string copyDestination() const = 0;
    /// The browser while it is shown and active, else null.
    virtual KWThumbnailBrowser* activeBrowser() const = 0;
    /// The photo view while it is the window's content, else null.
    virtual QWidget* shownPhotoView() const = 0;
    /// The photo the viewer shows.
    virtual std::string currentPhoto() const = 0;
    /// The application's reduce-motion setting.
    virtual bool reduceMotion() const = 0;
};

class KWCopyFeedbackView;

/// The overlays of all copies: entries by [source, destination], one view per shown entry,
/// a 30 per second timer only while entries exist.
class KWCopyFeedback final {
public:
    /// `host` outlives the feedback; `uptime` gives seconds (null: a steady clock).
    explicit KWCopyFeedback(KWCopyFeedbackHost& host, std::function<double()> uptime = {});
    ~KWCopyFeedback();
    KWCopyFeedback(const KWCopyFeedback&) = delete;
    KWCopyFeedback& operator=(const KWCopyFeedback&) = delete;

    using Key = std::pair<std::string, std::string>;

    /// A new entry (replacing an older one of the same photo and folder).
    std::shared_ptr<KWCopyFeedbackEntry> begin(const std::string& source, const std::string& destination);
    /// The end of a copy (status as the core's copy reports it); ignored for a replaced entry.
    void complete(const std::shared_ptr<KWCopyFeedbackEntry>& entry, int status, const std::string& message);
    /// Forgets the entry of a photo and folder (an undone copy).
    void remove(const std::string& source, const std::string& destination);
    void refresh();
    void refreshAtTime(double now);
    /// Forgets every entry.
    void stop();

    bool timerRunning() const;
    std::size_t entryCount() const { return entries_.size(); }
    /// The view shown for a key, or null.
    KWCopyFeedbackView* viewFor(const std::string& source, const std::string& destination) const;

private:
    KWCopyFeedbackHost& host_;
    std::function<double()> uptime_;
    std::map<Key, std::shared_ptr<KWCopyFeedbackEntry>> entries_;
    std::map<Key, QPointer<KWCopyFeedbackView>> views_;
    std::unique_ptr<QTimer> timer_;
};

/// One capsule; lets every click through to the grid or photo below.
class KWCopyFeedbackView final : public QWidget {
public:
    explicit KWCopyFeedbackView(QWidget* parent);

    std::shared_ptr<KWCopyFeedbackEntry> entry;
    double elapsed = 0;
    bool compact = false;
    bool fullSize = false;
    bool reduceMotion = false;
    QString label;

protected:
    void paintEvent(QPaintEvent* event) override;
};
