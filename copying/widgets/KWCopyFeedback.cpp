/*
 * Draws short-lived status overlays for file copies over a thumbnail grid or photo view. Entries
 * keyed by source and destination hold the state: begin() adds one, complete() gives it a result
 * and restarts its clock, and it expires after its duration. A repeating timer, like each change
 * to the entries, runs a refresh that drops expired entries, finds where the rest belong on
 * screen, and creates, moves or deletes one view per visible entry. The views only paint; phase,
 * elapsed time and layout are handed to them on each pass.
 */
#include "copying/widgets/KWCopyFeedback.h"

#include "browser/KWThumbnailBrowser.h"
#include "browser/grid/KWThumbnailGrid.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <set>

namespace {

// Seconds since the first call, as the clock starts inside the static initialiser. The zero point
// is arbitrary, so values are good only for differences, which is how entries use them.
double steadyUptime() {
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

QString fileName(const std::string& path) {
    const auto slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

QString KWCopyFeedbackEntry::title() const {
    switch (phase) {
    case 1: return "Copied";
    case 2: return "Already present";
    case 3: return "Copy failed";
    default: return QString::fromUtf8("Copying\u2026");
    }
}

// Phase 0 lasts forever, so a running copy is never expired by the refresh, however slow it is.
// Failures stay longer than successes.
double KWCopyFeedbackEntry::duration() const {
    if (phase == 0) return std::numeric_limits<double>::infinity();
    return phase == 3 ? 2.4 : 1.35;
}

// `s` picks the layout and the cell gives the position. Up to 64 the badge sits at the left; above
// that it is right-aligned with a 4-point margin. With s = 180 and a cell 200 wide, c = min(192,
// 156) = 156, so the capsule starts 40 points into the cell.
KWCopyFeedbackPlace KWCopyFeedbackGridPlace(const QRectF& cell, double s) {
    if (s <= 64) return {QRectF(cell.x() + 5, cell.y() + 4, 28, 28), true};
    const bool compact = s < 150;
    const double c = compact ? 32 : std::min(cell.width() - 8, 156.0);
    return {QRectF(cell.x() + cell.width() - c - 4, cell.y() + 4, c, 32), compact};
}

KWCopyFeedbackPlace KWCopyFeedbackViewerPlace(double width) {
    // 50 points below the top edge to the capsule's bottom, 44 high: 6 from the top.
    return {QRectF(width - 180, 6, 174, 44), false};
}

KWCopyFeedbackLook KWCopyFeedbackLookAt(unsigned phase, double elapsed, double duration, bool reduceMotion) {
    KWCopyFeedbackLook look;
    if (phase == 0) {
        look.drawn = elapsed >= 0.12;  // quick copies never flash a spinner
        return look;
    }
    // The fade fills the last 0.3 s. With a duration of 1.35 it starts at 1.05; at 1.2 it is 0.5,
    // and the scale is then (1 - 0.3) * 1 = 0.7.
    look.fade = std::clamp((elapsed - duration + 0.3) / 0.3, 0.0, 1.0);
    if (!reduceMotion) {
        // Cubic ease-out from 0.75 to full size over 0.18 s: halfway, at 0.09 s, the scale is
        // already about 0.97.
        const double p = std::min(elapsed / 0.18, 1.0);
        look.scale = (1 - 0.6 * look.fade) * (0.75 + 0.25 * (1 - std::pow(1 - p, 3)));
    }
    return look;
}

// One turn takes 1.2 s. With reduced motion the arc stands still, starting at twelve o'clock.
double KWCopyFeedbackSpinnerAngle(double elapsed, bool reduceMotion) {
    return reduceMotion ? -90.0 : std::fmod(elapsed * 300.0, 360.0);
}

// ---- KWCopyFeedback ----------------------------------------------------------------------

KWCopyFeedback::KWCopyFeedback(KWCopyFeedbackHost& host, std::function<double()> uptime)
    : host_(host), uptime_(uptime ? std::move(uptime) : std::function<double()>(steadyUptime)) {}

KWCopyFeedback::~KWCopyFeedback() {
    if (timer_) timer_->stop();
    for (auto& [key, view] : views_) delete view.data();
}

std::shared_ptr<KWCopyFeedbackEntry> KWCopyFeedback::begin(const std::string& source, const std::string& destination) {
    auto entry = std::make_shared<KWCopyFeedbackEntry>();
    entry->source = source;
    entry->destination = destination;
    entry->started = uptime_();
    // A second copy of the same pair replaces the earlier entry, whose holder can then no longer
    // change what is shown.
    entries_[{source, destination}] = entry;
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(1000 / 30);
        QObject::connect(timer_.get(), &QTimer::timeout, [this] { refresh(); });
        timer_->start();
    }
    refresh();
    return entry;
}

void KWCopyFeedback::complete(const std::shared_ptr<KWCopyFeedbackEntry>& entry, int status,
                              const std::string& message) {
    if (!entry) return;
    const auto found = entries_.find({entry->source, entry->destination});
    // Compares identity, not just the key: a late result for an entry that was replaced, removed,
    // stopped or expired must not mark a newer copy as done.
    if (found == entries_.end() || found->second != entry) return;
    entry->phase = status == 0 ? 1 : status == 1 ? 2 : 3;
    entry->message = message;
    // The result's display time counts from completion; otherwise a copy that ran for ten seconds
    // would expire in the refresh below before its result was seen.
    entry->started = uptime_();
    refresh();
}

void KWCopyFeedback::remove(const std::string& source, const std::string& destination) {
    if (!source.empty() && !destination.empty()) entries_.erase({source, destination});
    refresh();
}

void KWCopyFeedback::refresh() { refreshAtTime(uptime_()); }

// With no entries left, the refresh finds nothing to show and deletes every view.
void KWCopyFeedback::stop() {
    entries_.clear();
    refresh();
}

bool KWCopyFeedback::timerRunning() const { return timer_ && timer_->isActive(); }

KWCopyFeedbackView* KWCopyFeedback::viewFor(const std::string& source, const std::string& destination) const {
    const auto found = views_.find({source, destination});
    return found == views_.end() ? nullptr : found->second.data();
}

void KWCopyFeedback::refreshAtTime(double now) {
    const std::string destination = host_.copyDestination();
    KWThumbnailBrowser* browser = host_.activeBrowser();
    // An active browser takes precedence, so an entry is looked for either in the grid or in the
    // photo view, not in both.
    QWidget* photoView = browser ? nullptr : host_.shownPhotoView();
    const bool reduceMotion = host_.reduceMotion();
    std::set<Key> shown;

    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto& entry = it->second;
        const double elapsed = std::max(now - entry->started, 0.0);
        if (elapsed >= entry->duration()) {
            it = entries_.erase(it);
            continue;
        }
        std::optional<KWCopyFeedbackPlace> place;
        QWidget* parent = nullptr;
        // Entries for another destination get no view but stay in the map, so they reappear if
        // that destination becomes current before they expire.
        if (entry->destination == destination) {
            if (browser != nullptr) {
                KWThumbnailGrid* grid = browser->grid();
                const auto& paths = browser->paths();
                if (grid != nullptr) {
                    // `last` is exclusive. The extra check against the path count guards the index
                    // should the grid's range and the list differ.
                    const auto [first, last] = grid->visibleIndices();
                    for (std::size_t i = first; i < last && i < paths.size(); ++i) {
                        if (paths[i] != entry->source) continue;
                        place = KWCopyFeedbackGridPlace(grid->cellRect(i), browser->thumbnailSize());
                        parent = grid;
                        break;
                    }
                }
            } else if (photoView != nullptr && host_.currentPhoto() == entry->source) {
                place = KWCopyFeedbackViewerPlace(photoView->width());
                parent = photoView;
            }
        }
        if (place) {
            shown.insert(it->first);
            // The QPointer turns null when a parent widget destroys the view along with itself;
            // the next line then makes a new one.
            QPointer<KWCopyFeedbackView>& view = views_[it->first];
            if (!view) view = new KWCopyFeedbackView(parent);
            if (view->parentWidget() != parent) view->setParent(parent);
            const QRect frame = place->frame.toRect();
            if (view->geometry() != frame) view->setGeometry(frame);
            view->entry = entry;
            view->elapsed = elapsed;
            view->compact = place->compact;
            // While a browser is active `photoView` is null and the parent is the grid, so this is
            // true only in the viewer.
            view->fullSize = parent == photoView;
            view->reduceMotion = reduceMotion;
            const QString label = fileName(entry->source) + QString::fromUtf8(" \u2014 ") + entry->title();
            if (label != view->label) {
                view->label = label;
                view->setAccessibleName(label);
                view->setToolTip(entry->message.empty() ? label
                                                        : label + ": " + QString::fromStdString(entry->message));
            }
            // Needed on every pass: Qt leaves a new child of a visible parent hidden, and
            // setParent() hides a moved one.
            view->show();
            view->raise();
            view->update();
        }
        ++it;
    }

    // Removes views whose entry expired, scrolled out of sight or lost its place; deleting a null
    // pointer is harmless.
    for (auto it = views_.begin(); it != views_.end();) {
        if (shown.count(it->first) == 0 || !it->second) {
            delete it->second.data();
            it = views_.erase(it);
        } else {
            ++it;
        }
    }
    if (entries_.empty() && timer_) {
        timer_->stop();
        timer_.reset();
    }
}

// ---- KWCopyFeedbackView -----------------------------------------------------------------

KWCopyFeedbackView::KWCopyFeedbackView(QWidget* parent) : QWidget(parent) {
    // Clicks must reach the grid or photo beneath the overlay.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleDescription("static text");
}

void KWCopyFeedbackView::paintEvent(QPaintEvent*) {
    if (!entry) return;
    const KWCopyFeedbackLook look = KWCopyFeedbackLookAt(entry->phase, elapsed, entry->duration(), reduceMotion);
    if (!look.drawn) return;
    const double e = look.fade;
    // The scale affects only the circle and its mark; the capsule and text keep their size and
    // just fade.
    const double k = entry->phase == 0 ? 1.0 : look.scale;
    const QRectF bounds = rect();
    const double r = fullSize ? 20 : compact ? 12 : 14;
    const double cx = bounds.width() - r - 2;
    const double cy = bounds.y() + bounds.height() / 2;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1 - e);

    const QRectF capsule = bounds.adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.fillPath(path, QColor::fromRgbF(0.06, 0.06, 0.06));

    if (!compact) {
        QFont font = painter.font();
        font.setPixelSize(fullSize ? 12 : 11);
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The text ends 5 points before the circle's box. In the 174-wide viewer capsule r = 20
        // and cx = 152, which leaves a width of 117. The max keeps a narrow cell from giving a
        // negative width.
        const QRectF box(10, cy - 8, std::max(cx - r - 15, 0.0), 18);
        const QString text = QFontMetricsF(font).elidedText(entry->title(), Qt::ElideMiddle, box.width());
        painter.drawText(box, Qt::AlignCenter, text);
    }

    const double a = k * (r - 2);
    QColor fill = entry->phase == 0   ? QColor::fromRgbF(0.25, 0.25, 0.25)
                  : entry->phase == 3 ? QColor::fromRgbF(0.86, 0.19, 0.18)
                                      : QColor::fromRgbF(0.1, 0.68, 0.3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QPointF(cx, cy), a, a);

    QPen stroke(Qt::white, fullSize ? 2.6 : 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    if (entry->phase == 0) {
        const double b = KWCopyFeedbackSpinnerAngle(elapsed, reduceMotion);
        // The arc spans 255 degrees, leaving a gap that makes the turning visible; both angles are
        // negated to run clockwise.
        const double radius = 0.65 * a;
        // Qt's angles run counter-clockwise in sixteenths; this view's y grows downward.
        painter.drawArc(QRectF(cx - radius, cy - radius, 2 * radius, 2 * radius), int(-b * 16), int(-255 * 16));
    } else if (entry->phase == 3) {
        painter.drawLine(QPointF(cx, cy - 0.48 * a), QPointF(cx, cy + 0.1 * a));
        // Without clearing the pen, the round stroke would outline the small dot and enlarge it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(cx - 1, cy + 0.4 * a, 2, 2));
    } else {
        QPainterPath check;
        check.moveTo(cx - 0.46 * a, cy);
        check.lineTo(cx - 0.12 * a, cy + 0.32 * a);
        check.lineTo(cx + 0.48 * a, cy - 0.36 * a);
        painter.drawPath(check);
    }
}
