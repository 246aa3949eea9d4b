#pragma once

#include "rename/lanes/KWCameraLane.h"

#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

/// The tick steps of the ruler in seconds, ascending.
inline constexpr std::array<double, 26> KWRulerSteps = {
    0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800,
    3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};

/// The first step at least 70 points long at `secondsPerPoint`; a week when none is.
double KWRulerStep(double secondsPerPoint);
/// The label pattern of a step: "HH:mm:ss.SS", "HH:mm:ss", "HH:mm" or "MMM d".
std::string KWRulerLabelFormat(double step);

/// One tick of the ruler.
struct KWRulerTick {
    /// The ruler x and the display-clock time of the tick.
    double x = 0;
    double time = 0;
    /// Whether the tick carries a label (labels keep 88 points between their anchors).
    bool labelled = false;
};

/// The ticks of a ruler `width` points wide whose left edge is the axis position `left`: on
/// step multiples, never inside a collapsed pause (the next tick after a pause falls on the
/// first multiple at or after its end); at most 300 steps.
std::vector<KWRulerTick> KWRulerTicks(const KWTimeAxis& axis, double left, double width);

/// One pause label of the ruler.
struct KWRulerPause {
    QString text;
    /// Left x and width of its rect.
    double x = 0;
    double width = 0;
};

/// The pause labels from the first gap after `left` to the right edge; `textWidth` measures
/// a text in the label font. A label coming closer than 8 points to the previous one is left
/// out.
std::vector<KWRulerPause> KWRulerPauses(const KWTimeAxis& axis, double left, double width,
                                        const std::function<double(const QString&)>& textWidth);

/// The length of a pause: "%ld min", "%ld h %ld min", "%ld h", "%ld d %ld h" or "%ld d",
/// rounded to the minute (days to the hour).
QString KWPauseText(double seconds);

/// The time ruler over the lanes: ticks and wall-clock labels at a step that suits the zoom,
/// pauses skipped and labelled with their length. A lane without records and corrections,
/// so dragging or scrolling it pans every lane and pinching zooms them. Main thread only.
class KWTimeRuler : public KWCameraLane {
    Q_OBJECT

public:
    explicit KWTimeRuler(QWidget* parent = nullptr);

    /// The ticks' vertical extent in the ruler: inside its bounds, above the bottom edge.
    double tickTop() const;
    double tickBottom() const;

protected:
    void drawLane(QPainter& painter) override;
};

/// A thin line through the centre of the lane area marking the view time. Clicks pass
/// through it to the lanes below.
class KWTimeGuide : public QWidget {
    Q_OBJECT

public:
    explicit KWTimeGuide(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A small handle that drags a lane's clock correction like the correcting lane itself,
/// without a threshold. Main thread only.
class KWClockHandle : public QWidget {
    Q_OBJECT

public:
    explicit KWClockHandle(QWidget* parent = nullptr);

    KWCameraLane* lane() const { return lane_; }
    void setLane(KWCameraLane* lane) { lane_ = lane; }
    /// The pointer's window x at the press.
    double startX() const { return startX_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<KWCameraLane> lane_;
    double startX_ = 0;
    bool pressed_ = false;
};
