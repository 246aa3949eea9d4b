/*
 * Converts rectangles between bottom-left and Qt's top-left coordinates, for widgets inside a
 * parent and for screens, and stores them as text. Each flip subtracts both y and the height from
 * a reference height, so the same reference must be used in both directions. The screen functions
 * take the primary display's full height as that reference for every display.
 */
#include "platform/kit/KWGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

KWRect KWIntersection(const KWRect& a, const KWRect& b) {
    const double x0 = std::max(a.x, b.x);
    const double y0 = std::max(a.y, b.y);
    const double x1 = std::min(a.maxX(), b.maxX());
    const double y1 = std::min(a.maxY(), b.maxY());
    // Rectangles that merely touch do not overlap: x ranges 0-10 and 10-20 give x0 = x1 = 10 and
    // so the zero rectangle. The negated form also rejects a NaN that reaches either comparison.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

QRectF KWFlipRect(const KWRect& rect, double containerHeight) {
    // In a container 100 high, y = 10 with height 20 becomes 100 - 10 - 20 = 70, and the same
    // formula turns 70 back into 10.
    return QRectF(rect.x, containerHeight - rect.y - rect.height, rect.width, rect.height);
}

KWRect KWUnflipRect(const QRectF& rect, double containerHeight) {
    return {rect.x(), containerHeight - rect.y() - rect.height(), rect.width(), rect.height()};
}

void KWPlace(QWidget* child, const KWRect& frame) {
    if (child == nullptr) return;
    const QWidget* parent = child->parentWidget();
    // The parent's height is read now and not tracked, so a later resize of the parent needs a new
    // call.
    const double height = parent != nullptr ? parent->height() : 0;
    child->setGeometry(KWFlipRect(frame, height).toRect());
}

KWRect KWScreenRectFromQt(const QRect& rect, double primaryHeight) {
    return {double(rect.x()), primaryHeight - rect.y() - rect.height(), double(rect.width()),
            double(rect.height())};
}

QRect KWQtRectFromScreen(const KWRect& rect, double primaryHeight) {
    // Rounded, not truncated: a frame read back after a round trip stays where it was.
    const int x = int(std::lround(rect.x));
    const int width = int(std::lround(rect.width));
    const int height = int(std::lround(rect.height));
    const int y = int(std::lround(primaryHeight - rect.y - rect.height));
    return QRect(x, y, width, height);
}

double KWPrimaryScreenHeight() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->geometry().height() : 0;
}

std::vector<KWRect> KWVisibleScreenFrames() {
    std::vector<KWRect> frames;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return frames;
    // The flip needs the full height even though the frames are available areas; using the
    // available height would shift every frame by the size of the panels.
    const double height = primary->geometry().height();
    frames.push_back(KWScreenRectFromQt(primary->availableGeometry(), height));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen == primary) continue;
        frames.push_back(KWScreenRectFromQt(screen->availableGeometry(), height));
    }
    return frames;
}

namespace {

std::string number_text(double value) {
    char buffer[64];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, whatever the locale. It adds no terminator, so result.ptr marks the end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool starts_number(const std::string& text, std::size_t at) {
    auto digit_at = [&](std::size_t i) {
        return i < text.size() && text[i] >= '0' && text[i] <= '9';
    };
    std::size_t i = at;
    // A sign or point counts only with a digit behind it: "-.5" starts a number, "-" and "." do
    // not. Words such as "inf" are therefore skipped.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digit_at(i)) return true;
    return i < text.size() && text[i] == '.' && digit_at(i + 1);
}

}  // namespace

std::string KWStringFromRect(const KWRect& rect) {
    return "{{" + number_text(rect.x) + ", " + number_text(rect.y) + "}, {" +
           number_text(rect.width) + ", " + number_text(rect.height) + "}}";
}

KWRect KWRectFromString(const std::string& text) {
    double values[4] = {0, 0, 0, 0};
    int found = 0;
    std::size_t i = 0;
    while (i < text.size() && found < 4) {
        if (!starts_number(text, i)) {
            ++i;
            continue;
        }
        // from_chars takes no leading '+'.
        const std::size_t begin = text[i] == '+' ? i + 1 : i;
        double value = 0;
        const auto result = std::from_chars(text.data() + begin, text.data() + text.size(), value);
        if (result.ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: strtod saturates to infinity or zero, so
            // the number still takes its place and the frame check rejects an infinity.
            value = std::strtod(std::string(text.data() + begin, result.ptr).c_str(), nullptr);
        } else if (result.ec != std::errc()) {
            ++i;
            continue;
        }
        values[found++] = value;
        // Resuming behind the whole number keeps its tail from being read again, as ".5" out of
        // "1.5" would be.
        i = std::size_t(result.ptr - text.data());
    }
    return {values[0], values[1], values[2], values[3]};
}
