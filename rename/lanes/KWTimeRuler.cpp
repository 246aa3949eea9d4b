/*
 * Paints a strip of time ticks, clock labels and pause lengths, plus a centre line and a drag
 * handle for clock corrections. Painting reads the axis and view time held by the lane base class,
 * works out which axis position lies at the left edge, and passes that edge and the width to free
 * functions that return ticks and pause labels as plain data. Those functions touch no widget,
 * which is why text measuring comes in as a callback. The handle keeps just its press state and
 * position, and reports the start, distance and end of a drag to its lane's delegate.
 */
#include "rename/lanes/KWTimeRuler.h"

#include "platform/kit/KWPalette.h"
#include "rename/KWCaptureFormatter.h"
#include "rename/lanes/KWLaneText.h"
#include "ui/KWControlDrawing.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int kMaximumTickSteps = 300;
constexpr double kLabelSpacing = 88;

}  // namespace

// At 1 second per point a 60 second step is only 60 points long, so the result is 120.
double KWRulerStep(double secondsPerPoint) {
    for (const double step : KWRulerSteps) {
        if (step / secondsPerPoint >= 70) return step;
    }
    return KWRulerSteps.back();
}

std::string KWRulerLabelFormat(double step) {
    if (step < 1) return "HH:mm:ss.SS";
    if (step < 60) return "HH:mm:ss";
    if (step < 86400) return "HH:mm";
    return "MMM d";
}

std::vector<KWRulerTick> KWRulerTicks(const KWTimeAxis& axis, double left, double width) {
    std::vector<KWRulerTick> ticks;
    const double step = KWRulerStep(axis.secondsPerPoint());
    // Starts on the first step multiple at or after the time at the left edge: with a 120 second
    // step and an edge at 250, the first tick is at 360.
    double t = step * std::ceil(axis.timeForPosition(left) / step);
    if (!std::isfinite(t)) return ticks;
    bool labelled = false;
    double lastLabel = 0;
    for (int iteration = 0; iteration < kMaximumTickSteps; ++iteration) {
        const double x = axis.positionForTime(t) - left;
        if (x > width) break;
        const std::size_t g = axis.firstGapAfterPosition(axis.positionForTime(t));
        if (g < axis.gapCount()) {
            const KWTimeAxisGap& gap = axis.gapAtIndex(g);
            if (gap.start <= t && t < gap.end) {
                // The jump over a pause makes no tick but still uses up an iteration, so the loop
                // stays bounded across many pauses.
                t = step * std::ceil(gap.end / step);
                if (!std::isfinite(t)) break;
                continue;
            }
        }
        KWRulerTick tick;
        tick.x = x;
        tick.time = t;
        // Spacing counts from the last labelled tick, not the last tick: with ticks 70 points
        // apart, every second one gets a label.
        if (!labelled || x >= lastLabel + kLabelSpacing) {
            tick.labelled = true;
            labelled = true;
            lastLabel = x;
        }
        ticks.push_back(tick);
        t += step;
        if (!std::isfinite(t)) break;
    }
    return ticks;
}

std::vector<KWRulerPause> KWRulerPauses(const KWTimeAxis& axis, double left, double width,
                                        const std::function<double(const QString&)>& textWidth) {
    std::vector<KWRulerPause> pauses;
    bool any = false;
    double lastEnd = 0;
    for (std::size_t g = axis.firstGapAfterPosition(left); g < axis.gapCount(); ++g) {
        const KWTimeAxisGap& gap = axis.gapAtIndex(g);
        if (gap.position - left > width) break;
        KWRulerPause pause;
        pause.text = QStringLiteral("\u22EF %1 \u22EF").arg(KWPauseText(gap.end - gap.start));
        pause.width = std::ceil(textWidth(pause.text)) + 6;
        // Centres the label on the gap, and it may reach past both sides: a gap 24 wide at x 100
        // with a label 60 wide starts at 82.
        pause.x = gap.position - left + gap.width / 2 - pause.width / 2;
        // A label left out does not move lastEnd, so the next one is compared with the last label
        // kept.
        if (any && pause.x < lastEnd + 8) continue;
        any = true;
        lastEnd = pause.x + pause.width;
        pauses.push_back(pause);
    }
    return pauses;
}

QString KWPauseText(double seconds) {
    const long m = std::lround(seconds / 60);
    if (m <= 59) return QStringLiteral("%1 min").arg(m);
    if (m <= 1439) {
        const long h = m / 60;
        const long r = m % 60;
        return r != 0 ? QStringLiteral("%1 h %2 min").arg(h).arg(r) : QStringLiteral("%1 h").arg(h);
    }
    // Adding 30 minutes before dividing rounds to the hour and carries into the days: 2850 minutes
    // (47 h 30 min) gives 2 d, not 1 d 24 h.
    const long d = (m + 30) / 1440;
    const long h = ((m + 30) / 60) % 24;
    return h != 0 ? QStringLiteral("%1 d %2 h").arg(d).arg(h) : QStringLiteral("%1 d").arg(d);
}

KWTimeRuler::KWTimeRuler(QWidget* parent) : KWCameraLane(parent) {}

double KWTimeRuler::tickTop() const {
    // Ticks end 2 points above the bottom edge, so the 28-point ruler shows them whole.
    return tickBottom() - 4;
}

double KWTimeRuler::tickBottom() const {
    return height() - 2;
}

void KWTimeRuler::drawLane(QPainter& painter) {
    painter.fillRect(rect(), KWLaneWhite(0.1));
    const auto& axisPointer = axis();
    if (!axisPointer || axisPointer->sortedTimes().empty()) return;
    const KWTimeAxis& timeAxis = *axisPointer;
    const double W = width();
    // The view time belongs in the middle of the widget, so the left edge is half a width before
    // its axis position.
    const double left = timeAxis.positionForTime(viewTime()) - W / 2;
    const KWAppearance appearance = KWAppearanceOf(this);
    const QColor secondary = KWSecondaryLabelColor(appearance);
    const double step = KWRulerStep(timeAxis.secondsPerPoint());
    const KWDateFormatter& formatter = KWCaptureFormatter(KWRulerLabelFormat(step));
    painter.setPen(QPen(secondary, 1));
    for (const KWRulerTick& tick : KWRulerTicks(timeAxis, left, W)) {
        // The half point centres the 1-point pen on a pixel column; on a whole number the line
        // would straddle two.
        const double x = std::floor(tick.x) + 0.5;
        painter.drawLine(QPointF(x, tickTop()), QPointF(x, tickBottom()));
        if (tick.labelled) {
            KWLaneText(painter, QString::fromStdString(formatter.stringFromDate(tick.time)), secondary,
                       QRectF(tick.x - 48, 1, 96, 16), 10);
            painter.setPen(QPen(secondary, 1));
        }
    }
    const QFontMetricsF metrics(KWSystemFont(9, QFont::Normal));
    // A 28-point ruler gets 14 here, so the 14-point label ends exactly at its bottom edge.
    const double labelTop = std::min(17.0, height() - 14.0);
    for (const KWRulerPause& pause :
         KWRulerPauses(timeAxis, left, W, [&](const QString& text) { return metrics.horizontalAdvance(text); })) {
        KWLaneText(painter, pause.text, KWLaneOrange(), QRectF(pause.x, labelTop, pause.width, 14), 9);
    }
}

KWTimeGuide::KWTimeGuide(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void KWTimeGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(std::floor(width() / 2.0), 0, 1, height()), KWLaneWhite(1, 0.16));
}

KWClockHandle::KWClockHandle(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SizeHorCursor);
}

void KWClockHandle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 5, 5);
    painter.fillPath(path, KWLaneWhite(0.22));
    const QColor accent = lane_ ? lane_->accent() : KWAccentBlue();
    KWLaneText(painter, QStringLiteral("\u21D4"), accent, QRectF(rect()).adjusted(2, 1, -2, -1), 18);
}

void KWClockHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    // Window coordinates keep the distance right even if the handle itself is moved during the
    // drag.
    startX_ = event->scenePosition().x();
    if (lane_ && lane_->delegate()) lane_->delegate()->laneBeginCorrection(lane_);
}

void KWClockHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    if (lane_ && lane_->delegate()) lane_->delegate()->laneCorrectBy(lane_, event->scenePosition().x() - startX_);
}

void KWClockHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    // Cleared before the delegate is told, so later moves without a new press are ignored.
    pressed_ = false;
    if (lane_ && lane_->delegate()) lane_->delegate()->laneEndCorrection(lane_);
}
